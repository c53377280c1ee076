/*
 * Builds FIRCombinedKernel from random stereo responses and checks its parts against the taps they
 * came from. The first 128 taps stay in the time domain as the head; later taps go into segments
 * that double in size, each holding the spectra of two equal partitions. Left and right travel
 * together as the real and imaginary part of one signal, so one transform serves both channels.
 * The spectra are checked by a direct Fourier sum and by IncrementalFft's inverse. The closing
 * tests rebuild and clear a kernel that is already filled.
 */
#include "ConvolverFft.h"
#include "ConvolverKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace corvessa::convolver {
namespace {

// Draws separate values for the two channels, so that swapped channels would show up in the
// comparisons. Zero frames give a buffer without samples.
SampleBuffer randomResponse(std::int32_t frames, unsigned seed) {
  SampleBuffer b(frames, 2, 48000.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::int32_t f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) b.setSample(c, f, d(rng));
  return b;
}

TEST(ConvolverKernel, SegmentsDoubleUntilTheyReachTheEnd) {
  // Segment s has order s + 7 and covers taps 2^(s+7)..2^(s+8) - 1 as two partitions; there are
  // as many as doublings of 128 stay below the frame count.
  struct Case {
    std::int32_t frames;
    std::size_t segments;
  };
  // The counts sit on both sides of the powers of two. For 1024 frames 128, 256 and 512 lie below
  // the count, giving 3 segments; one more frame brings in 1024 and a fourth.
  const Case cases[] = {{0, 0},    {1, 0},     {128, 0},   {129, 1},   {256, 1},    {257, 2},     {1000, 3},
                        {1024, 3}, {1025, 4},  {8192, 6},  {8193, 7},  {16384, 7},  {16385, 8},   {48000, 9},
                        {65536, 9}, {65537, 10}, {240000, 11}};
  for (const auto& [frames, segments] : cases) {
    FIRCombinedKernel k;
    k.build(randomResponse(frames, 1), 64, frames, 1.0f);
    ASSERT_EQ(k.segments().size(), segments) << frames;
    EXPECT_EQ(FIRCombinedKernel::segmentCountFor(frames), static_cast<int>(segments)) << frames;
    // Head and segments tile the taps without gap up to the first power of two at or past the end.
    std::int64_t covered = 128;
    for (std::size_t s = 0; s < segments; ++s) {
      const KernelSegment& seg = k.segments()[s];
      EXPECT_EQ(seg.order(), static_cast<int>(s) + 7) << frames;
      // A segment's size is also the index of its first tap, which the tests below use as an
      // offset.
      EXPECT_EQ(seg.size(), covered) << frames;
      covered *= 2;
    }
    EXPECT_GE(covered, frames);
    // The last segment must start before the end of the response, so none is built without need.
    // For 1000 frames covered ends at 1024, and the last segment starts at 512.
    if (segments > 0) { EXPECT_LT(covered / 2, frames); }
  }
}

TEST(ConvolverKernel, AOneSecondResponseHasNineSegments) {
  // 48,000 frames: orders 7..15, partitions of 64 to 16,384 taps, the last segment covering taps
  // 32,768..65,535 (its second partition from 49,152 on lies wholly past the end).
  FIRCombinedKernel k;
  k.build(randomResponse(48000, 8), 0, 48000, 1.0f);
  ASSERT_EQ(k.segments().size(), 9u);
  const std::int32_t sizes[] = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  for (std::size_t s = 0; s < 9; ++s) EXPECT_EQ(k.segments()[s].size(), sizes[s]);
  const KernelSegment& last = k.segments().back();
  // A partition without taps must come out as exact zeros, not as small rounding residue.
  for (std::int32_t q = 0; q < last.size(); ++q) {
    ASSERT_EQ(last.real2()[q], 0.0f) << q;
    ASSERT_EQ(last.imag2()[q], 0.0f) << q;
  }
}

TEST(ConvolverKernel, HeadHoldsTheFirstTapsInGroupsOfFourReversed) {
  const SampleBuffer r = randomResponse(200, 2);
  FIRCombinedKernel k;
  k.build(r, 64, 200, 0.5f);
  EXPECT_EQ(k.latency(), 64);
  EXPECT_EQ(k.frames(), 200);
  EXPECT_EQ(k.peak(), 0.5f);
  // Index 0 holds tap 3 and index 3 holds tap 0, then index 4 holds tap 7. The right channel
  // follows from index 128 in the same order. The taps match the response exactly although the
  // peak is 0.5, so the peak is stored and not applied.
  for (int g = 0; g < 128; g += 4)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(k.head()[g + i], r.sample(0, g + 3 - i));
      EXPECT_EQ(k.head()[128 + g + i], r.sample(1, g + 3 - i));
    }
  // headTap undoes the reversal and takes the plain tap number.
  for (int d = 0; d < 128; ++d) EXPECT_EQ(k.headTap(1, d), r.sample(1, d));
}

TEST(ConvolverKernel, PartitionSpectraAreThePackedSpectraOfTheirTaps) {
  // All M bins of both partitions of every segment against a direct DFT of the packed signal
  // left + i right (N taps, then N zeros); the 1000-frame response ends inside segment 2.
  const SampleBuffer r = randomResponse(1000, 3);
  FIRCombinedKernel k;
  k.build(r, 0, 1000, 1.0f);
  ASSERT_EQ(k.segments().size(), 3u);
  const double pi = std::acos(-1.0);
  for (const KernelSegment& s : k.segments()) {
    const std::int32_t m = s.size(), n = m / 2;
    for (int p = 0; p < 2; ++p) {
      const float* re = p == 0 ? s.real1() : s.real2();
      const float* im = p == 0 ? s.imag1() : s.imag2();
      for (std::int32_t q = 0; q < m; ++q) {
        std::complex<double> x = 0.0;
        for (std::int32_t t = 0; t < n; ++t) {
          // Segment 2 has m = 512 and n = 256: partition 0 starts at tap 512 and partition 1 at
          // tap 768, where the sum stops at tap 1000 and leaves the rest as zeros.
          const std::int32_t tap = m + n * p + t;
          if (tap >= 1000) break;
          const std::complex<double> v(r.sample(0, tap), r.sample(1, tap));
          // The factor repeats every m steps, so reducing q * t modulo m keeps the angle within
          // one turn and the reference accurate. The product is formed in 64 bits so that it
          // cannot overflow for large m.
          x += v * std::polar(1.0, -2.0 * pi * static_cast<double>(std::int64_t{q} * t % m) / m);
        }
        const double tolerance = 1e-5 * std::sqrt(static_cast<double>(n)) * 4.0;
        ASSERT_NEAR(re[q], x.real(), tolerance) << m << " " << p << " " << q;
        ASSERT_NEAR(im[q], x.imag(), tolerance) << m << " " << p << " " << q;
      }
    }
  }
}

TEST(ConvolverKernel, TheInverseOfASegmentGivesBackItsTaps) {
  const SampleBuffer r = randomResponse(3000, 9);
  FIRCombinedKernel k;
  k.build(r, 0, 3000, 1.0f);
  for (const KernelSegment& s : k.segments()) {
    const std::int32_t m = s.size(), n = m / 2;
    // The kernel's spectra are read-only and the inverse works in place, so it runs on copies.
    std::vector<float> re(s.real1(), s.real1() + m), im(s.imag1(), s.imag1() + m);
    float* a = allocateFftArray(m);
    float* b = allocateFftArray(m);
    std::copy(re.begin(), re.end(), a);
    std::copy(im.begin(), im.end(), b);
    IncrementalFft plan;
    plan.prepare(s.order());
    plan.inverse(a, b, kRunToCompletion, FftProgress{});
    for (std::int32_t i = 0; i < m; ++i) {
      const float l = i < n ? r.stereoFrame(m + i).first : 0.0f;
      const float rr = i < n ? r.stereoFrame(m + i).second : 0.0f;
      EXPECT_NEAR(a[i], l, 1e-5f) << m << " " << i;
      EXPECT_NEAR(b[i], rr, 1e-5f) << m << " " << i;
    }
    // The checks above use EXPECT, which does not leave the function, so both arrays are freed
    // even after a mismatch.
    freeFftArray(a);
    freeFftArray(b);
  }
}

TEST(ConvolverKernel, A129FrameResponseHasOneSegmentHoldingTap128) {
  SampleBuffer r(129, 2, 48000.0f);
  r.setSample(0, 128, 0.5f);
  r.setSample(1, 128, -0.25f);
  FIRCombinedKernel k;
  k.build(r, 0, 129, 1.0f);
  ASSERT_EQ(k.segments().size(), 1u);
  const KernelSegment& s = k.segments()[0];
  ASSERT_EQ(s.order(), 7);
  // A unit tap at the partition's start: every bin of partition 1 is 0.5 - 0.25i, partition 2 zero.
  for (std::int32_t q = 0; q < 128; ++q) {
    // The tap is the first one of its partition, so its phase factor is 1 in all bins and the
    // spectrum is flat.
    EXPECT_FLOAT_EQ(s.real1()[q], 0.5f) << q;
    EXPECT_FLOAT_EQ(s.imag1()[q], -0.25f) << q;
    EXPECT_EQ(s.real2()[q], 0.0f) << q;
    EXPECT_EQ(s.imag2()[q], 0.0f) << q;
  }
}

TEST(ConvolverKernel, ASecondBuildShrinksTheSegmentList) {
  FIRCombinedKernel k;
  k.build(randomResponse(1000, 4), 64, 1000, 1.0f);
  ASSERT_EQ(k.segments().size(), 3u);
  // A shorter response must not leave segments of the longer one behind, which would still add
  // their tail. The third build checks that the list can grow again, from 1 to 2.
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
  // A single 1 at tap 0 in both channels is the identity for convolution, and with no segments
  // nothing else is added.
  for (int c = 0; c < 2; ++c)
    for (int d = 0; d < 128; ++d) EXPECT_EQ(k.headTap(c, d), d == 0 ? 1.0f : 0.0f) << c << " " << d;
}

}  // namespace
}  // namespace corvessa::convolver
