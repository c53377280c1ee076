#include "ConvolverFft.h"
#include "ConvolverKernel.h"

#include <gtest/gtest.h>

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
  const std::pair<std::int32_t, std::size_t> cases[] = {{0, 0}, {1, 0}, {128, 0}, {129, 1}, {256, 1}, {257, 2},
                                                        {1000, 3}, {1024, 3}, {1025, 4}, {48000, 9}};
  for (const auto& [frames, segments] : cases) {
    FIRCombinedKernel k;
    k.build(randomResponse(frames, 1), 64, frames, 1.0f);
    ASSERT_EQ(k.segments().size(), segments) << frames;
    for (std::size_t s = 0; s < segments; ++s) EXPECT_EQ(k.segments()[s].order(), static_cast<int>(s) + 7);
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

TEST(ConvolverKernel, SegmentSpectraTransformBackToTheirPartitions) {
  const SampleBuffer r = randomResponse(1000, 3);
  FIRCombinedKernel k;
  k.build(r, 0, 1000, 1.0f);
  for (const KernelSegment& s : k.segments()) {
    const std::int32_t m = s.size(), n = m / 2;
    IncrementalFft plan;
    plan.prepare(s.order());
    std::vector<float> re(s.re1(), s.re1() + m), im(s.im1(), s.im1() + m);
    float* a = allocateFftArray(m);
    float* b = allocateFftArray(m);
    std::copy(re.begin(), re.end(), a);
    std::copy(im.begin(), im.end(), b);
    plan.inverse(a, b, kRunToCompletion, FftProgress{});
    for (std::int32_t i = 0; i < m; ++i) {
      const auto [l, rr] = i < n ? r.stereoFrame(m + i) : std::pair<float, float>{0.0f, 0.0f};
      EXPECT_NEAR(a[i], l, 1e-5) << m << " " << i;
      EXPECT_NEAR(b[i], rr, 1e-5) << m << " " << i;
    }
    freeFftArray(a);
    freeFftArray(b);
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
