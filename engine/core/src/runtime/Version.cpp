/*
 * Packs version numbers and four-character codes into 32-bit integers and unpacks them again, and
 * draws bounded random integers from a generator's state.
 */
#include <corvessa/runtime/Version.h>

#include <locale>
#include <sstream>
#include <vector>

namespace corvessa {

// Major goes to the upper 16 bits, the other two parts get a byte each and must stay below 256:
// "1.2.3" becomes 0x010203. With fewer than three parts the result is 0, and parts beyond the
// third are ignored.
std::uint32_t parseVersion(std::wstring_view text) {
  const std::locale& classic = std::locale::classic();
  std::vector<std::wstring> pieces(1);
  for (wchar_t c : text) {
    if (std::ispunct(c, classic))
      pieces.emplace_back();
    else
      pieces.back().push_back(c);
  }
  if (pieces.size() < 3) return 0;
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    std::wistringstream in(pieces[i]);
    in.imbue(classic);
    unsigned long v = 0;
    in >> v;
    // Reading stops after the leading digits, so "3rc1" counts as 3, and an empty piece as 0.
    parts[i] = in.fail() ? 0 : static_cast<std::uint32_t>(v);
  }
  return (parts[0] << 16) | (parts[1] << 8) | parts[2];
}

std::wstring formatVersion(std::uint32_t v) {
  return std::to_wstring(v >> 16) + L"." + std::to_wstring((v >> 8) & 255) + L"." + std::to_wstring(v & 255);
}

// The first character ends up in the highest byte: "smpl" gives 0x736D706C. A text of another
// length gives 0.
std::uint32_t fourCharCodeFromString(std::wstring_view t) {
  if (t.size() != 4) return 0;
  return (static_cast<std::uint32_t>(t[0]) << 24) | ((static_cast<std::uint32_t>(t[1]) & 255) << 16) |
         ((static_cast<std::uint32_t>(t[2]) & 255) << 8) | (static_cast<std::uint32_t>(t[3]) & 255);
}

std::wstring fourCharCodeToString(std::uint32_t code) {
  return {static_cast<wchar_t>(code >> 24), static_cast<wchar_t>((code >> 16) & 255),
          static_cast<wchar_t>((code >> 8) & 255), static_cast<wchar_t>(code & 255)};
}

// Expects a positive n and returns a value from 0 to n - 1. A power of two needs no more than a
// bit mask.
std::int32_t LinearCongruentialRandom::nextInt(std::int32_t n) {
  if ((n & (n - 1)) == 0) return static_cast<std::int32_t>((advance() >> 17) & static_cast<std::uint32_t>(n - 1));
  std::int32_t bits, r;
  // Draws from the last, incomplete block of n values are repeated, since they would favour small
  // remainders. With n = 10 a draw of 2147483647 has r = 7, and 2147483640 + 9 exceeds INT32_MAX,
  // so it is discarded. The 64-bit sum cannot overflow.
  do {
    bits = static_cast<std::int32_t>(advance() >> 17);
    r = bits % n;
  } while (static_cast<std::int64_t>(bits) - r + (n - 1) > INT32_MAX);
  return r;
}

}  // namespace corvessa
