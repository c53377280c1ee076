/*
 * Gives tests a temporary folder, small file helpers and a replaceable set of standard user
 * defaults. Both classes work by scope: the constructor sets things up and the destructor undoes
 * them, so a ScopedDefaults is best declared after the TempFolder that holds its file.
 */
#pragma once

#include <vlpipeline/UserDefaults.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vl::pipeline::testing {

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 16-bit stereo PCM WAV file holding `data` (interleaved little-endian samples).
inline void writeStereoPcm16Wav(const std::string& path, std::uint32_t rate, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The bytes after this field: 4 for "WAVE", 8 + 16 for the format chunk and 8 for the data
  // header make 36, plus the samples.
  u32(std::uint32_t(36 + data.size()));
  out.write("WAVEfmt ", 8);
  // A frame is 2 channels x 2 bytes = 4 bytes, so 44100 Hz gives 176400 bytes per second.
  u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
  out.write("data", 4);
  u32(std::uint32_t(data.size()));
  out.write(data.data(), std::streamsize(data.size()));
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Points the standard user defaults at a file in `folder` for the life of the object.
class ScopedDefaults {
 public:
  explicit ScopedDefaults(const TempFolder& folder)
      : defaults_(std::make_shared<UserDefaults>(folder / "defaults.conf")) {
    UserDefaults::setStandard(defaults_);
  }
  // Clears the standard defaults rather than restoring earlier ones, so nested objects do not
  // stack.
  ~ScopedDefaults() { UserDefaults::setStandard(nullptr); }
  UserDefaults& operator*() const { return *defaults_; }
  UserDefaults* operator->() const { return defaults_.get(); }
  const std::shared_ptr<UserDefaults>& shared() const { return defaults_; }

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vl::pipeline::testing
