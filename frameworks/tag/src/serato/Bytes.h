/*
 * Reads and appends big-endian integers and floats byte by byte, so results do not depend on host
 * byte order, and tests file type names and UTF-8 text.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Big-endian helpers shared by the Serato codecs.
namespace brvtag::be {

// Callers must guarantee four readable bytes; widening before the shift keeps a top byte of 0x80
// or more out of int's sign bit.
inline std::uint32_t read32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
inline std::uint16_t read16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline float readFloat(const std::uint8_t* p) {
  const std::uint32_t u = read32(p);
  float f;
  // Copies the bit pattern, since a cast would convert the integer's value instead.
  std::memcpy(&f, &u, 4);
  return f;
}
inline void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
inline void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

inline bool isM4AFileType(std::string_view fileType) {
  if (fileType.size() != 3) return false;
  // The casts matter: tolower is undefined for negative char values.
  return std::tolower(std::uint8_t(fileType[0])) == 'm' && fileType[1] == '4' &&
         std::tolower(std::uint8_t(fileType[2])) == 'a';
}

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
inline bool isValidUtf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // Runs before the continuation bytes are read, so a sequence cut off at the end fails without
    // reading past n.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // C0 80 decodes to 0 with len 2, below 0x80, so it is rejected as overlong.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += len;
  }
  return true;
}

}  // namespace brvtag::be
