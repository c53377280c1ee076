#include "Convolver.h"

#include "EffectHarness.h"

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace corvessa::convolver {
namespace {

SampleBuffer decayingRandomResponse(std::int32_t frames, unsigned seed) {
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
  // 30000 frames: a last segment (order 14) whose first partition ends past the response; 48000
  // frames: nine segments up to order 15.
  for (std::int32_t frames : {100, 129, 1000, 5000, 30000, 48000}) {
    const SampleBuffer h = decayingRandomResponse(frames, static_cast<unsigned>(frames));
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

TEST(ConvolverDsp, AfterAResetNoEarlierBlockReachesTheOutput) {
  // Loud input first, so that every segment's buffers hold spectra and results (for 30000 frames
  // the last segment's too); after the reset an impulse must bring out exactly
  // the kernel, with nothing of the earlier blocks.
  for (std::int32_t frames : {5000, 30000}) {
    const SampleBuffer h = decayingRandomResponse(frames, 77);
    auto dsp = makeDsp(kernelOf(h));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const auto noiseLength = static_cast<std::size_t>(std::max(20000, frames + 10000));
    Stereo noise{std::vector<float>(noiseLength), std::vector<float>(noiseLength)};
    for (std::size_t i = 0; i < noise.left.size(); ++i) {
      noise.left[i] = d(rng);
      noise.right[i] = d(rng);
    }
    run(*dsp, noise, 64);
    dsp->reset();
    const std::int32_t length = frames + 4000;
    Stereo in{std::vector<float>(static_cast<std::size_t>(length), 0.0f),
              std::vector<float>(static_cast<std::size_t>(length), 0.0f)};
    in.left[0] = 1.0f;
    in.right[0] = 0.5f;
    const Stereo out = run(*dsp, in, 29);
    for (std::int32_t t = 0; t < length; ++t) {
      const float l = t < frames ? h.sample(0, t) : 0.0f;
      const float r = t < frames ? 0.5f * h.sample(1, t) : 0.0f;
      ASSERT_NEAR(out.left[static_cast<std::size_t>(t)], l, 2e-6) << frames << " " << t;
      ASSERT_NEAR(out.right[static_cast<std::size_t>(t)], r, 2e-6) << frames << " " << t;
    }
  }
}

TEST(ConvolverDsp, MatchesADirectConvolution) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::int32_t frames : {129, 1000}) {
    const SampleBuffer h = decayingRandomResponse(frames, 100u + static_cast<unsigned>(frames));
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
  const SampleBuffer h = decayingRandomResponse(48000, 7);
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

// During a pre-delay crossfade p moves toward the old tap by (3 - 2w) x w^2 with w^2 formed first.
// The cleared kernel's one tap at delay 0 and no feedback give p itself as the output, so every
// crossfading sample is checked bit for bit: the new tap (48 samples back) toward the old one (0).
TEST(ConvolverDsp, APreDelayCrossfadeWeighsTheOldTapBySmoothstepOfWSquared) {
  auto kernel = boost::make_shared<FIRCombinedKernel>();
  kernel->clear();
  ConvolutionEngine engine;
  engine.setKernel(kernel);
  engine.setSampleRate(48000.0f);
  engine.reset();
  constexpr std::int32_t kBlock = 64, kDelay = 48;
  const std::int32_t length = engine.crossfadeLength();
  ASSERT_EQ(length, 2400);
  const std::size_t total = static_cast<std::size_t>(kBlock * (2 + length / kBlock));  // whole blocks past it
  std::vector<float> x(total);
  for (std::size_t i = 0; i < total; ++i)
    x[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + 0.25f * std::cos(0.37f * static_cast<float>(i));
  std::vector<float> l = x, r = x;
  for (std::size_t at = 0; at < total; at += kBlock)
    engine.process(l.data() + at, r.data() + at, kBlock, at == 0 ? 0.0f : static_cast<float>(kDelay) / 48000.0f, 0.0f,
                   0.0f);
  ASSERT_EQ(engine.currentDelay(), kDelay);
  int differs = 0;
  for (std::int32_t j = 0; j < length; ++j) {
    const auto k = static_cast<std::size_t>(kBlock + j);
    const float w = std::clamp(static_cast<float>(length - 1 - j) / static_cast<float>(length), 0.0f, 1.0f);
    const float p = x[k - kDelay], old = x[k];
    const float weight = (3.0f - 2.0f * w) * (w * w);
    const float expected = p + weight * (old - p);
    differs += expected != p + (3.0f - 2.0f * w) * w * w * (old - p);
    ASSERT_EQ(l[k], expected) << j;
    ASSERT_EQ(r[k], expected) << j;
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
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

TEST(ConvolverDsp, ThePreDelayInSamplesIsRoundedFromTheSinglePrecisionProduct) {
  // 5.5 / 48000 as a float times 48000 is 5.5 in single precision (5.4999998... in double), and
  // halves round away from zero.
  auto kernel = boost::make_shared<FIRCombinedKernel>();
  kernel->clear();
  struct Case {
    float seconds;
    std::int32_t samples;
  };
  for (const auto& [seconds, samples] : {Case{5.5f / 48000.0f, 6}, Case{0.0f, 0}, Case{-1.0f, 0}, Case{0.375f, 18000},
                                         Case{2.5f, 96000}}) {
    ConvolutionEngine engine;
    engine.setKernel(kernel);
    engine.setSampleRate(48000.0f);
    engine.reset();
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    engine.process(l.data(), r.data(), 64, seconds, 0.0f, 0.0f);
    EXPECT_EQ(engine.currentDelay(), samples) << seconds;
  }
}

TEST(ConvolverDsp, ASegmentsWorkFollowsItsPositionInThePeriod) {
  // Order 7 (N = 64), one sample at a time: nothing in the first period after a reset; in the
  // second, by position p, the forward transform's units min(F, p F / fe) up to the forward end,
  // then all of it and the bins min(N + 1, (p - fe)(N + 1) / (pe - fe)) taken four at a time
  // after bin 0, then all 65 bins and both inverse transforms' units min(I, (p - pe) I / (N - pe)).
  SampleBuffer r(256, 2, 48000.0f);
  r.setSample(0, 130, 1.0f);
  const auto kernel = kernelOf(r);
  ConvolutionSegment seg(7);
  seg.setKernel(&kernel->segments()[0]);
  seg.reset();
  IncrementalFft plan;
  plan.prepare(7);
  const std::int64_t f = plan.forwardCost(), inv = plan.inverseCost(), fe = seg.forwardEnd(), pe = seg.productsEnd();
  float l = 0.0f, rr = 0.0f;
  for (int k = 0; k < 64; ++k) {
    seg.process(0.5f, 0.5f, l, rr);
    seg.advance();
  }
  EXPECT_EQ(seg.unitsDone(), 0);
  EXPECT_EQ(seg.generation(), 0);
  for (std::int64_t p = 1; p <= 64; ++p) {
    seg.process(0.0f, 0.0f, l, rr);  // at p = 64 the block ends and its work is finished
    if (p < 64) seg.advance();
    std::int64_t expected = std::min(f, p * f / fe);
    if (p >= fe) {
      const std::int64_t bins = std::min<std::int64_t>(65, (p - fe) * 65 / (pe - fe));
      expected = f + (bins == 0 ? 0 : 1 + (bins - 1 + 3) / 4 * 4);
    }
    if (p >= pe) expected = f + 65 + 2 * std::min(inv, (p - pe) * inv / (64 - pe));
    ASSERT_EQ(seg.unitsDone(), expected) << p;
  }
  EXPECT_EQ(seg.generation(), 1);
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


TEST(ConvolverDsp, WorkIsSpreadEvenlyOverTheSubBlocks) {
  // A 5 s kernel over 10 s of input: the transform and product units done per 64-frame sub-block
  // never exceed twice their mean once every segment runs.
  const SampleBuffer h = decayingRandomResponse(240000, 9);
  auto dsp = makeDsp(kernelOf(h));
  auto& segments = dsp->engine().segments();
  ASSERT_EQ(segments.size(), 11u);
  EXPECT_EQ(segments.back()->order(), 17);
  // Every segment transforms a block in every period from here on.
  const std::int32_t warmUp = 2 * segments.back()->blockLength();
  std::vector<float> l(64), r(64);
  std::vector<double> perBlock;
  std::int64_t before = 0;
  for (std::int32_t at = 0; at < 480000; at += 64) {
    for (int i = 0; i < 64; ++i) l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = 0.1f;
    ProcessContext c;
    c.main.set(l.data(), r.data());
    c.frames = 64;
    dsp->process(c);
    std::int64_t units = 0;
    for (const auto& s : segments) units += s->unitsDone();
    if (at >= warmUp) perBlock.push_back(static_cast<double>(units - before));
    before = units;
  }
  double mean = 0.0, worst = 0.0;
  for (double u : perBlock) {
    mean += u;
    worst = std::max(worst, u);
  }
  mean /= static_cast<double>(perBlock.size());
  EXPECT_GT(mean, 0.0);
  EXPECT_LE(worst, 2.0 * mean) << "mean " << mean;
}

// --- through the plug-in --------------------------------------------------------------------------------

using effects::testing::EffectHarness;

ConvolverController& controllerOf(EffectHarness& h) { return static_cast<ConvolverController&>(h.controller()); }

// A plug-in at 48 kHz whose response is `ir`, with its master DSP rebuilt around the baked kernel.
void bake(EffectHarness& h, SampleData ir) {
  auto& m = static_cast<ConvolverEditorModel&>(h.model());
  m.responseReferenceSlot.setValue(boost::make_shared<const SampleReference>(ir, ResourcePath{L"User", L"ir.wav"}, true),
                                   ChangeFlags::Interactive);
  ASSERT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return !controllerOf(h).isBaking(); }, std::chrono::seconds(30)));
  h.configure(h.sampleRate(), 1);
}

ConvolverDsp& voice(EffectHarness& h) { return *static_cast<ConvolverMasterDsp*>(h.master())->voice(0); }

TEST(ConvolverPlugin, DryAndWetAreAlignedByTheReportedLatency) {
  EffectHarness h(fourCharId("qnco"), 48000.0f);
  SampleData impulse(1, 1, 48000.0f);
  impulse.setSample(0, 0, 1.0f);
  bake(h, impulse);
  EXPECT_EQ(h.latency(), 64);
  h.setParameter(L"Mix", 0.5f);
  std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
  l[100] = 1.0f;
  r[100] = 1.0f;
  h.processAll(l, r, 256);
  const auto peak = std::max_element(l.begin(), l.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(peak - l.begin(), 164);
  for (std::size_t i = 0; i < l.size(); ++i)
    if (i != 164) { EXPECT_NEAR(l[i], 0.0f, 1e-3f * std::fabs(*peak)) << i; }
}

TEST(ConvolverPlugin, PreDelayAndTail) {
  EffectHarness h(fourCharId("qnco"), 48000.0f);
  SampleData ir(1000, 2, 48000.0f);
  for (std::int32_t f = 0; f < 1000; ++f) ir.setSample(0, f, 1.0f / static_cast<float>(f + 1));
  for (std::int32_t f = 0; f < 1000; ++f) ir.setSample(1, f, 1.0f / static_cast<float>(f + 1));
  bake(h, ir);
  ConvolverDsp& dsp = voice(h);
  EXPECT_EQ(dsp.engine().crossfadeLength(), 2400);
  EXPECT_EQ(dsp.tailSamples(2.0), 64 + 64 + 1128);

  // SYNC: 3 steps of "16" at the host's 2 beats per second.
  h.setParameter(L"Sync Mode", 1.0f);
  h.setParameter(L"Delay Time (steps)", 3.0f);
  std::vector<float> l(64, 0.1f), r(64, 0.1f);  // sound: a silent input would let it sleep
  h.process(l.data(), r.data(), 64);
  EXPECT_EQ(dsp.engine().currentDelay(), 18000);
  EXPECT_EQ(dsp.tailSamples(2.0), 18000 + 64 + 64 + 1128);
}

TEST(ConvolverPlugin, APreDelayChangeCrossfadesWithASmoothstep) {
  EffectHarness h(fourCharId("qnco"), 48000.0f);
  SampleData impulse(1, 1, 48000.0f);
  impulse.setSample(0, 0, 1.0f);
  bake(h, impulse);
  std::vector<float> l(48000, 0.5f), r(48000, 0.5f);
  h.processAll(l, r, 64);
  const float steady = l.back();
  ASSERT_GT(steady, 0.1f);
  // From here the input is silent: the new tap (0.1 s back) still reads the steady level, the
  // old one (no delay) reads silence, and the crossfade moves from the old to the new.
  h.setParameter(L"Delay Time (ms)", 0.1f);
  std::vector<float> a(6400, 0.0f), b(6400, 0.0f);
  h.processAll(a, b, 64);
  EXPECT_EQ(voice(h).engine().currentDelay(), 4800);
  const int length = 2400;
  for (int k = 0; k < 6400 - 64; ++k) {
    double expected = steady;
    if (k < length) {
      const double w = static_cast<double>(length - 1 - k) / length;
      expected = steady * (1.0 - (3.0 - 2.0 * w) * w * w);
    } else if (k >= 4800) {
      expected = 0.0;
    }
    ASSERT_NEAR(a[static_cast<std::size_t>(k + 64)], expected, 1e-4 * steady) << k;
  }
}

}  // namespace
}  // namespace corvessa::convolver
