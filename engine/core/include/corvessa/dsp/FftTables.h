// Process-wide twiddle and bit-reversal tables for power-of-two FFTs, indexed by order (log2 of
// the size). Each order is built once, under one mutex, on first use; a built table never changes,
// so a caller that has made sure of an order reads it without the lock.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace corvessa {

constexpr int kMaxFftOrder = 31;

struct FftTwiddleTable {
  std::span<const std::complex<float>> twiddles;  // e^(-2 pi i k / n), k = 0..n-1
  const float* real = nullptr;                    // the real parts, 32-byte aligned
  const float* imag = nullptr;                    // the imaginary parts, 32-byte aligned
  std::size_t size = 0;
};

// Builds the complex, real and imaginary twiddle tables of the order when missing and returns
// them. Throws std::out_of_range for an order outside 0..31.
FftTwiddleTable getFftTwiddles(int order);

// Builds the bit-reversal permutation of the order when missing and returns it: entry i is i
// with its `order` low bits reversed.
std::span<const std::int32_t> getFftBitReversal(int order);

}  // namespace corvessa
