#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

// 'abcd' as a big-endian 32-bit value, the way Core Audio and VST2 spell their codes.
constexpr std::uint32_t fourcc(const char (&s)[5]) noexcept {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Exactly four bytes, or nothing.
constexpr std::optional<std::uint32_t> fourccFromString(std::string_view s) noexcept {
  if (s.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) v = (v << 8) | std::uint8_t(c);
  return v;
}

// The four characters when all are printable ASCII, otherwise the decimal value
// (status codes such as -10879 print as numbers).
inline std::string fourccToString(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (24 - 8 * i)) & 0xff);
    if (c < 0x20 || c > 0x7e) return std::to_string(std::int32_t(code));
    s[std::size_t(i)] = c;
  }
  return s;
}

}  // namespace vl
