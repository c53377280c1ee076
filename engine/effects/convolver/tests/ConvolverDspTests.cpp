#include "Convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace corvessa::convolver {
namespace {

SampleBuffer randomResponse(std::int32_t frames, unsigned seed) {
  SampleBuffer b(frames, 2, 48000.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::int32_t f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) b.setSample(c, f, d(rng) * std::exp(-3.0f * static_cast<float>(f) / frames));
  return b;
}

boost::shared_ptr<const FIRCombinedKernel> kernelOf(const SampleBuffer& r) {
  auto k = boost::make_shared<FIRCombinedKernel>();
  k->build(r, 0, r.frameCount(), 1.0f);
  return k;
}

struct Stereo {
  std::vector<float> left, right;
};

// Runs a DSP without a model (mix 1, no feedback, flat tone, no pre-delay) in blocks.
Stereo run(ConvolverDsp& dsp, Stereo in, std::int32_t block) {
  const std::size_t n = in.left.size();
  for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(block)) {
    ProcessContext c;
    c.main.set(in.left.data() + at, in.right.data() + at);
    c.frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), n - at));
    dsp.process(c);
  }
  return in;
}

std::unique_ptr<ConvolverDsp> makeDsp(boost::shared_ptr<const FIRCombinedKernel> kernel) {
  auto dsp = std::make_unique<ConvolverDsp>();
  dsp->setKernel(std::move(kernel));
  dsp->setSampleRate(48000.0f);
  dsp->reset();
  return dsp;
}

// y[t] = sum h[d] x[t - d] in double precision.
std::vector<double> directConvolution(const std::vector<float>& x, const SampleBuffer& h, int channel) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (x[t] == 0.0f) continue;
    for (std::int32_t d = 0; d < h.frameCount() && t + static_cast<std::size_t>(d) < x.size(); ++d)
      y[t + static_cast<std::size_t>(d)] += static_cast<double>(x[t]) * h.sample(channel, d);
  }
  return y;
}

void expectMatchesDirect(const Stereo& out, const Stereo& in, const SampleBuffer& h) {
  for (int c = 0; c < 2; ++c) {
    const std::vector<double> ref = directConvolution(c == 0 ? in.left : in.right, h, c);
    double peak = 0.0, error = 0.0;
    const std::vector<float>& y = c == 0 ? out.left : out.right;
    for (std::size_t t = 0; t < ref.size(); ++t) {
      peak = std::max(peak, std::fabs(ref[t]));
      error = std::max(error, std::fabs(ref[t] - y[t]));
    }
    EXPECT_LE(error, 1e-5 * peak) << "channel " << c << " kernel " << h.frameCount();
  }
}

TEST(ConvolverDsp, EveryTapComesOutAtItsExactDelay) {
  for (std::int32_t frames : {100, 129, 1000, 5000}) {
    const SampleBuffer h = randomResponse(frames, static_cast<unsigned>(frames));
    auto dsp = makeDsp(kernelOf(h));
    Stereo in{std::vector<float>(static_cast<std::size_t>(frames) + 3000, 0.0f),
              std::vector<float>(static_cast<std::size_t>(frames) + 3000, 0.0f)};
    in.left[0] = 1.0f;
    in.right[0] = -1.0f;
    const Stereo out = run(*dsp, in, 64);
    for (std::int32_t d = 0; d < frames + 3000; ++d) {
      const float l = d < frames ? h.sample(0, d) : 0.0f;
      const float r = d < frames ? -h.sample(1, d) : 0.0f;
      ASSERT_NEAR(out.left[static_cast<std::size_t>(d)], l, 2e-6) << frames << " tap " << d;
      ASSERT_NEAR(out.right[static_cast<std::size_t>(d)], r, 2e-6) << frames << " tap " << d;
    }
  }
}

TEST(ConvolverDsp, MatchesADirectConvolution) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::int32_t frames : {129, 1000}) {
    const SampleBuffer h = randomResponse(frames, 100u + static_cast<unsigned>(frames));
    auto dsp = makeDsp(kernelOf(h));
    Stereo in{std::vector<float>(6000), std::vector<float>(6000)};
    for (std::size_t i = 0; i < in.left.size(); ++i) {
      in.left[i] = d(rng);
      in.right[i] = d(rng);
    }
    // Odd host blocks: the sub-blocks do not line up with the segments' periods.
    expectMatchesDirect(run(*dsp, in, 37), in, h);
  }
  // A one-second kernel with a sparse input, so that the reference stays cheap.
  const SampleBuffer h = randomResponse(48000, 7);
  auto dsp = makeDsp(kernelOf(h));
  Stereo in{std::vector<float>(120000), std::vector<float>(120000)};
  for (int i = 0; i < 40; ++i) {
    const auto at = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 119999)(rng));
    in.left[at] = d(rng);
    in.right[at] = d(rng);
  }
  expectMatchesDirect(run(*dsp, in, 64), in, h);
}

TEST(ConvolverDsp, WithoutAKernelTheInputPasses) {
  auto dsp = makeDsp({});
  Stereo in{std::vector<float>(256, 0.25f), std::vector<float>(256, -0.5f)};
  const Stereo out = run(*dsp, in, 64);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_NEAR(out.left[i], 0.25f, 1e-6);
    EXPECT_NEAR(out.right[i], -0.5f, 1e-6);
  }
}

TEST(ConvolverDsp, TheEmptyResponseKernelPassesTheInputUndelayed) {
  auto k = boost::make_shared<FIRCombinedKernel>();
  k->clear();
  auto dsp = makeDsp(k);
  Stereo in{std::vector<float>(200, 0.0f), std::vector<float>(200, 0.0f)};
  in.left[10] = 1.0f;
  in.right[20] = 0.5f;
  const Stereo out = run(*dsp, in, 64);
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_NEAR(out.left[i], i == 10 ? 1.0f : 0.0f, 1e-6) << i;
    EXPECT_NEAR(out.right[i], i == 20 ? 0.5f : 0.0f, 1e-6) << i;
  }
}

TEST(ConvolverDsp, ScheduleSpreadsEachSegmentsWork) {
  const SegmentSchedule& s = segmentSchedule();
  ConvolutionSegment seg(7);
  if (s.forward == 120) {
    EXPECT_EQ(s.total(), 425);
    EXPECT_EQ(seg.forwardEnd(), 18);
    EXPECT_EQ(seg.productsEnd(), 27);
  } else {
    EXPECT_EQ(s.forward, 88);
    EXPECT_EQ(s.total(), 329);
    EXPECT_EQ(seg.forwardEnd(), 17);
    EXPECT_EQ(seg.productsEnd(), 29);
  }
}

TEST(ConvolverDsp, PreDelayTimes) {
  // TIME takes the seconds; SYNC steps x beats of the denominator / beats per second.
  EXPECT_FLOAT_EQ(preDelaySeconds(0, 0.3f, 5, 2, 2.0), 0.3f);
  EXPECT_FLOAT_EQ(preDelaySeconds(1, 0.3f, 3, 4, 2.0), 0.375f);
  EXPECT_FLOAT_EQ(preDelaySeconds(1, 0.0f, 3, 1, 2.0), 1.0f);
  EXPECT_FLOAT_EQ(preDelaySeconds(1, 0.0f, 2, 0, 2.0), 1.0f);
  EXPECT_FLOAT_EQ(preDelaySeconds(1, 0.0f, 2, 7, 2.0), 1.0f);
  EXPECT_FLOAT_EQ(preDelaySeconds(1, 0.0f, 8, 6, 4.0), 0.25f);
}

}  // namespace
}  // namespace corvessa::convolver
