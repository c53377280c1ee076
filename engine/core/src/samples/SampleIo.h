#pragma once

#include <corvessa/samples/SampleFiles.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <string>

// Byte helpers shared by the sample-file readers and writers.
namespace corvessa::samples {

// The stream's length, or -1 when it cannot seek; the position is kept.
inline std::int64_t streamLength(std::istream& in) {
  const auto here = in.tellg();
  if (here < 0) return -1;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

// Seeks to an absolute position; a position beyond the end fails the stream, whatever the kind of
// stream (a file stream would otherwise accept it).
inline void seekWithin(std::istream& in, std::int64_t position, std::int64_t length) {
  if (position < 0 || position > length) {
    in.setstate(std::ios::failbit);
    return;
  }
  in.seekg(position);
}

// Reads up to n bytes; the missing ones stay zero.
inline std::string readBytes(std::istream& in, std::size_t n) {
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

inline std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

inline void putLe16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void putLe32(std::string& s, std::uint32_t v) {
  putLe16(s, v & 0xFFFF);
  putLe16(s, v >> 16);
}
inline void putLe64(std::string& s, std::uint64_t v) {
  putLe32(s, static_cast<std::uint32_t>(v));
  putLe32(s, static_cast<std::uint32_t>(v >> 32));
}
inline void putFourCC(std::string& s, std::uint32_t id) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((id >> shift) & 0xFF));
}

// A double to a 32-bit field as C code on this platform truncates it, without undefined
// behaviour: not-a-number and out-of-range values saturate through 64 bits, then wrap to 32.
inline std::uint32_t truncateToU32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return 0xFFFFFFFFu;
  if (v <= -9.2e18) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// Stored sample counts stay below 2^31 (the sample arrays count in int32).
inline bool sampleCountFits(std::uint64_t channels, std::uint64_t frames) {
  if (frames >= (std::uint64_t{1} << 40) || channels >= (std::uint64_t{1} << 20)) return channels == 0 || frames == 0;
  return channels * frames < (std::uint64_t{1} << 31);
}

}  // namespace corvessa::samples
