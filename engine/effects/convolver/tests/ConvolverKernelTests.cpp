#include "ConvolverFft.h"
#include "ConvolverKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace corvessa::convolver {
namespace {

SampleBuffer randomResponse(std::int32_t frames, unsigned seed) {
  SampleBuffer b(frames, 2, 48000.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::int32_t f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) b.setSample(c, f, d(rng));
  return b;
}

TEST(ConvolverKernel, SegmentCountFollowsTheLength) {
  // Segments double up to order 13 (taps 8192..16383 as two partitions of 4096); past that the
  // order-13 segment takes as many partitions of 4096 taps as the response needs, up to 32;
  // longer responses double further until 32 partitions of the last order suffice.
  struct Case {
    std::int32_t frames;
    std::size_t segments;
    int lastPartitions;
  };
  const Case cases[] = {{0, 0, 0},      {1, 0, 0},      {128, 0, 0},    {129, 1, 2},     {256, 1, 2},
                        {257, 2, 2},    {1000, 3, 2},   {1024, 3, 2},   {1025, 4, 2},    {8192, 6, 2},
                        {8193, 7, 2},   {16384, 7, 2},  {16385, 7, 3},  {20480, 7, 3},   {20481, 7, 4},
                        {48000, 7, 10}, {48128, 7, 10}, {139264, 7, 32}, {139265, 8, 16},
                        {240128, 8, 28}, {1048704, 10, 31}};
  for (const auto& [frames, segments, lastPartitions] : cases) {
    FIRCombinedKernel k;
    k.build(randomResponse(frames, 1), 64, frames, 1.0f);
    ASSERT_EQ(k.segments().size(), segments) << frames;
    for (std::size_t s = 0; s < segments; ++s) {
      EXPECT_EQ(k.segments()[s].order(), static_cast<int>(s) + 7);
      EXPECT_EQ(k.segments()[s].partitions(), s + 1 == segments ? lastPartitions : 2) << frames << " " << s;
    }
    // Every tap lies in the head or in exactly one partition.
    std::int64_t covered = 128;
    for (const KernelSegment& s : k.segments()) {
      EXPECT_EQ(s.size(), covered) << frames;
      covered += std::int64_t{s.size() / 2} * s.partitions();
    }
    EXPECT_GE(covered, frames);
    // A segment with more than two partitions takes none beyond the response's end.
    if (lastPartitions > 2) {
      EXPECT_LT(covered - k.segments().back().size() / 2, frames);
    }
  }
}

TEST(ConvolverKernel, HeadHoldsTheFirstTapsInGroupsOfFourReversed) {
  const SampleBuffer r = randomResponse(200, 2);
  FIRCombinedKernel k;
  k.build(r, 64, 200, 0.5f);
  EXPECT_EQ(k.latency(), 64);
  EXPECT_EQ(k.frames(), 200);
  EXPECT_EQ(k.peak(), 0.5f);
  for (int g = 0; g < 128; g += 4)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(k.head()[g + i], r.sample(0, g + 3 - i));
      EXPECT_EQ(k.head()[128 + g + i], r.sample(1, g + 3 - i));
    }
  for (int d = 0; d < 128; ++d) EXPECT_EQ(k.headTap(1, d), r.sample(1, d));
}

TEST(ConvolverKernel, PartitionSpectraAreTheSpectraOfTheirTaps) {
  // Bins 0..N of each channel of every partition against a direct DFT (size M) of its N taps;
  // the 20000-frame response has a three-partition last segment whose third partition ends past
  // the response (zero taps).
  for (std::int32_t frames : {1000, 20000}) {
    const SampleBuffer r = randomResponse(frames, 3);
    FIRCombinedKernel k;
    k.build(r, 0, frames, 1.0f);
    for (const KernelSegment& s : k.segments()) {
      if (frames == 20000 && s.order() < 13) continue;  // the short response covers those
      const std::int32_t m = s.size(), n = m / 2;
      const double pi = std::acos(-1.0);
      for (int p = 0; p < s.partitions(); ++p)
        for (int c = 0; c < 2; ++c)
          for (std::int32_t q = 0; q <= n; q += (m > 1024 ? 97 : 1)) {
            std::complex<double> x = 0.0;
            for (std::int32_t t = 0; t < n; ++t) {
              const std::int64_t tap = m + std::int64_t{n} * p + t;
              if (tap >= frames) break;
              x += static_cast<double>(r.sample(c, static_cast<std::int32_t>(tap))) *
                   std::polar(1.0, -2.0 * pi * static_cast<double>(std::int64_t{q} * t % m) / m);
            }
            const std::complex<float> got = s.bin(p, c, q);
            const double tolerance = 1e-5 * std::sqrt(static_cast<double>(n)) * 4.0;
            EXPECT_NEAR(got.real(), x.real(), tolerance) << m << " " << p << " " << c << " " << q;
            EXPECT_NEAR(got.imag(), x.imag(), tolerance) << m << " " << p << " " << c << " " << q;
          }
    }
  }
}

TEST(ConvolverKernel, ASecondBuildShrinksTheSegmentList) {
  FIRCombinedKernel k;
  k.build(randomResponse(1000, 4), 64, 1000, 1.0f);
  ASSERT_EQ(k.segments().size(), 3u);
  k.build(randomResponse(129, 5), 64, 129, 1.0f);
  EXPECT_EQ(k.segments().size(), 1u);
  k.build(randomResponse(300, 6), 64, 300, 1.0f);
  EXPECT_EQ(k.segments().size(), 2u);
}

TEST(ConvolverKernel, TheClearedKernelPassesItsInputUndelayed) {
  FIRCombinedKernel k;
  k.build(randomResponse(1000, 7), 64, 1000, 2.0f);
  k.clear();
  EXPECT_EQ(k.latency(), 0);
  EXPECT_EQ(k.frames(), 0);
  EXPECT_TRUE(k.segments().empty());
  EXPECT_EQ(k.peak(), 2.0f);  // left as it was
  for (int c = 0; c < 2; ++c)
    for (int d = 0; d < 128; ++d) EXPECT_EQ(k.headTap(c, d), d == 0 ? 1.0f : 0.0f) << c << " " << d;
}

}  // namespace
}  // namespace corvessa::convolver
