#pragma once

// Number texts that do not depend on the process locale (the toolkit sets the user's locale,
// and stored files must keep "." as the decimal point).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vl::pipeline::text {

// ASCII letters lowered; other bytes (UTF-8 included) as they are.
inline std::string lowercase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// printf's "%.<decimals>f".
inline std::string fixed(double value, int decimals) {
  char buffer[512];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buffer, r.ptr);
}

// printf's "%+<width>.<decimals>f".
inline std::string signedFixed(double value, int decimals, std::size_t width) {
  std::string s = fixed(value, decimals);
  if (s.front() != '-') s.insert(s.begin(), '+');
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Shortest text that reads back as the same value.
inline std::string number(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

// A float in the shortest form that reads back as the same float: -14.04, not the digits of
// its widening to double (-14.039999961853027).
inline std::string number(float value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal float at the start of the text after blanks; 0 when there is none. A number
// followed by other characters reads as that number. Infinities and NaN read as 0: no template
// value means either.
inline float leadingFloat(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  float value = 0.0f;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), value, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(value)) return 0.0f;
  return value;
}

// A 32-bit decimal integer at the start of the text after blanks; 0 when there is none; out
// of range saturates.
inline std::int32_t leadingInt32(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    if (value < (std::int64_t(1) << 40)) value = value * 10 + (s[i] - '0');
  }
  if (!any) return 0;
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace vl::pipeline::text
