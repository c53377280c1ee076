#pragma once

// Saved states and presets of the lane hosts kept as small hex files beside the tests: what a
// build writes must match them byte for byte, and must read back into a fresh instance that
// writes the same bytes again. Setting VELMORA_UPDATE_FIXTURES rewrites the files (only ever
// on purpose, when the stored format itself changes).
#include <corvessa/state/Controller.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvessa::lanehost::golden {

inline std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
    if (i % 32 == 31) out += '\n';
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The first line on which two hex texts differ (1-based), for a readable failure.
inline long firstDifferingLine(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  const auto at = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first;
  return std::count(a.begin(), at, '\n') + 1;
}

// Whole state (kind 1) or preset (kind 2) as the controller writes it.
inline std::string save(Controller& c, bool preset) {
  std::ostringstream out;
  if (preset)
    c.savePreset(out);
  else
    c.saveState(out);
  return out.str();
}

inline bool load(Controller& c, const std::string& bytes, bool preset) {
  std::istringstream in(bytes);
  return preset ? c.loadPreset(in, true) : c.loadState(in, true);
}

// `bytes` equals the stored file `folder/name`.
inline void expectMatchesFile(const std::string& bytes, const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr) std::ofstream(path, std::ios::binary) << toHex(bytes);
  const std::string expected = readText(path), actual = toHex(bytes);
  ASSERT_FALSE(expected.empty()) << path << " is missing";
  EXPECT_TRUE(actual == expected) << name << ": differs from line " << firstDifferingLine(actual, expected);
}

}  // namespace corvessa::lanehost::golden
