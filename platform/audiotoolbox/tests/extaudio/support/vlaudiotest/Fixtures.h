#pragma once

// Test fixtures made by code: temporary folders, PCM files written byte by byte, signals,
// and runs of the command-line encoders.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vl::audiotest {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vlaudio-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline bool haveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command quietly; true when it exits 0. Paths in tests come from TempDir.
inline bool run(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Interleaved integer samples, full scale 2^(bits-1).
struct PcmData {
  unsigned channels = 2;
  unsigned rate = 44100;
  unsigned bits = 16;
  bool isFloat = false;
  std::vector<std::int32_t> ints;  // for integer data
  std::vector<float> floats;       // for float data
  std::size_t frames() const { return (isFloat ? floats.size() : ints.size()) / channels; }
  // Sample as a float in [-1, 1).
  float at(std::size_t frame, unsigned ch) const {
    const std::size_t i = frame * channels + ch;
    return isFloat ? floats[i] : float(double(ints[i]) / double(1u << (bits - 1)));
  }
};

// A deterministic signal that uses every bit: a sine plus noise from a fixed generator.
inline PcmData makeSignal(std::size_t frames, unsigned channels, unsigned rate, unsigned bits, bool isFloat = false) {
  PcmData d{channels, rate, bits, isFloat, {}, {}};
  std::uint32_t seed = 12345;
  const double full = std::ldexp(1.0, int(bits) - 1);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.2;
      const double x = 0.6 * std::sin(2 * M_PI * 441.0 * (c + 1) * double(f) / rate) + noise;
      if (isFloat) d.floats.push_back(float(x));
      else d.ints.push_back(std::int32_t(std::lround(x * (full - 1))));
    }
  return d;
}

// Silence with single-sample clicks of `amp` every `period` frames, from frame 0.
inline PcmData makeClicks(std::size_t frames, unsigned channels, unsigned rate, std::size_t period, double amp = 0.9) {
  PcmData d{channels, rate, 16, false, std::vector<std::int32_t>(frames * channels, 0), {}};
  for (std::size_t f = 0; f < frames; f += period)
    for (unsigned c = 0; c < channels; ++c) d.ints[f * channels + c] = std::int32_t(amp * 32767);
  return d;
}

// The frames where a decoded click train peaks: in the first channel, each run above `threshold`
// in magnitude gives the frame of its largest sample; runs closer than `gap` frames are one click.
inline std::vector<long> clickFrames(const std::vector<float>& interleaved, unsigned channels, float threshold = 0.3f,
                                     std::size_t gap = 1000) {
  std::vector<long> out;
  const std::size_t frames = channels ? interleaved.size() / channels : 0;
  std::size_t f = 0;
  while (f < frames) {
    if (std::fabs(interleaved[f * channels]) <= threshold) {
      ++f;
      continue;
    }
    std::size_t best = f;
    for (std::size_t g = f; g < std::min(frames, f + gap); ++g)
      if (std::fabs(interleaved[g * channels]) > std::fabs(interleaved[best * channels])) best = g;
    out.push_back(long(best));
    f = best + gap;
  }
  return out;
}

namespace detail {
inline void le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
}
inline void be(std::string& s, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
}
inline void save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
// 80-bit extended float of an integer sample rate (AIFF's COMM chunk).
inline void extended(std::string& s, unsigned rate) {
  int exp = 0;
  std::uint64_t m = rate;
  while (!(m & (1ull << 63))) {
    m <<= 1;
    ++exp;
  }
  be(s, std::uint64_t(16383 + 63 - exp), 2);
  be(s, m, 8);
}
inline std::string sampleBytes(const PcmData& d, bool bigEndian) {
  std::string s;
  const unsigned bytes = d.isFloat ? 4 : d.bits / 8;
  const std::size_t n = d.isFloat ? d.floats.size() : d.ints.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    if (d.isFloat) std::memcpy(&v, &d.floats[i], 4);
    else v = std::uint32_t(d.ints[i]);
    if (bigEndian) be(s, v, int(bytes));
    else le(s, v, int(bytes));
  }
  return s;
}
}  // namespace detail

inline void writeWav(const std::string& path, const PcmData& d) {
  using namespace detail;
  const unsigned bytes = d.isFloat ? 4 : d.bits / 8;
  const std::string data = sampleBytes(d, false);
  std::string s = "RIFF";
  le(s, 36 + data.size(), 4);
  s += "WAVEfmt ";
  le(s, 16, 4);
  le(s, d.isFloat ? 3 : 1, 2);
  le(s, d.channels, 2);
  le(s, d.rate, 4);
  le(s, d.rate * bytes * d.channels, 4);
  le(s, bytes * d.channels, 2);
  le(s, d.isFloat ? 32 : d.bits, 2);
  s += "data";
  le(s, data.size(), 4);
  save(path, s + data);
}

// AIFF for integers, AIFF-C 'fl32' for floats.
inline void writeAiff(const std::string& path, const PcmData& d) {
  using namespace detail;
  const std::string data = sampleBytes(d, true);
  std::string comm;
  be(comm, d.channels, 2);
  be(comm, d.frames(), 4);
  be(comm, d.isFloat ? 32 : d.bits, 2);
  extended(comm, d.rate);
  if (d.isFloat) {
    comm += "fl32";
    comm += char(0);  // empty Pascal string, padded
    comm += char(0);
  }
  std::string body = d.isFloat ? "AIFC" : "AIFF";
  if (d.isFloat) {
    body += "FVER";
    be(body, 4, 4);
    be(body, 0xA2805140u, 4);
  }
  body += "COMM";
  be(body, comm.size(), 4);
  body += comm;
  body += "SSND";
  be(body, data.size() + 8, 4);
  be(body, 0, 8);
  body += data;
  if (body.size() % 2) body += char(0);
  std::string s = "FORM";
  be(s, body.size(), 4);
  save(path, s + body);
}

}  // namespace vl::audiotest
