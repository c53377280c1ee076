#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Packed versions (major << 16 | minor << 8 | patch), four-character codes (first character in
// the top byte) and the engine's 48-bit random generator.
namespace corvessa {

// "2.10.1" gives 0x020A01; fewer than three pieces give 0. Pieces are split at punctuation of
// the classic locale, so the result never depends on the user's locale.
std::uint32_t parseVersion(std::wstring_view text);
std::wstring formatVersion(std::uint32_t version);

// 0 unless the text has exactly four characters.
std::uint32_t fourCharCodeFromString(std::wstring_view text);
std::wstring fourCharCodeToString(std::uint32_t code);

// The linear congruential generator of POSIX drand48: state' = (state * 0x5DEECE66D + 11) mod 2^48.
// Every draw advances first and derives its result from the new state. A plain value: a copy
// repeats the sequence.
class LinearCongruentialRandom {
 public:
  explicit LinearCongruentialRandom(std::uint64_t state = 0) : state_(state) {}

  void setSeed(std::uint64_t seed) { state_ = seed & kMask; }
  std::uint64_t getState() const { return state_; }

  bool nextBool() { return ((advance() >> 47) & 1) != 0; }
  std::int32_t nextInt() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(advance() >> 16)); }
  // [0, bound) for a positive bound.
  std::int32_t nextInt(std::int32_t bound);
  std::int32_t nextInt(std::int32_t min, std::int32_t max) { return min + nextInt(max - min); }
  float nextFloat() { return static_cast<float>(advance() >> 24) * 0x1p-24f; }
  float nextFloat(float max) { return max * 0x1p-24f * static_cast<float>(advance() >> 24); }
  float nextFloat(float min, float max) {
    return min + static_cast<float>(advance() >> 24) * ((max - min) * 0x1p-24f);
  }

 private:
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t advance() {
    state_ = (state_ * 0x5DEECE66DULL + 11) & kMask;
    return state_;
  }
  std::uint64_t state_;
};

}  // namespace corvessa
