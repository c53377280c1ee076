// The Ring Mod's signal path: latency and the half-band response, the sine's rate and stereo
// phase, the noise channels, "Self", source changes, side inputs and sleeping.
#include "RingMod.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include <xmmintrin.h>

namespace corvessa::ringmod {
namespace {

using effects::testing::EffectHarness;

RingModDsp& voice(EffectHarness& h) { return *static_cast<RingModDsp*>(h.master()->dsp(0)); }

struct Stereo {
  std::vector<float> l, r;
};

Stereo run(EffectHarness& h, std::vector<float> l, std::vector<float> r, std::int32_t block = 64) {
  h.processAll(l, r, block);
  return {std::move(l), std::move(r)};
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t from) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = from; i < a.size(); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// The frequency of a signal from its zero crossings after `from`.
double crossingFrequency(const std::vector<float>& x, std::size_t from, double fs) {
  std::size_t first = 0, last = 0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < x.size(); ++i) {
    if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return (crossings - 1) / 2.0 / (static_cast<double>(last - first) / fs);
}

TEST(RingModDsp, MixZeroIsTheHalfbandPairDelayedBySevenSamples) {
  EffectHarness h(kCode);
  h.modelAs<RingModEditorModel>().mix.setValue(0.0f, ChangeFlags::Interactive);
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  l[20] = r[20] = 1.0f;
  const Stereo out = run(h, l, r);
  const auto peak = std::max_element(out.l.begin(), out.l.end()) - out.l.begin();
  EXPECT_EQ(peak, 27);
  const struct {
    int offset;
    float value;
  } taps[] = {{7, 0.9057f}, {6, 0.0883f}, {8, 0.0883f}, {5, -0.0636f}, {9, -0.0636f}};
  // The 15 Hz high-pass takes about 0.003 from each sample after the first taps.
  for (const auto& t : taps) {
    EXPECT_NEAR(out.l[static_cast<std::size_t>(20 + t.offset)], t.value, 0.004f) << t.offset;
    EXPECT_NEAR(out.r[static_cast<std::size_t>(20 + t.offset)], t.value, 0.004f) << t.offset;
  }
  // Nothing comes out before the delayed pair starts.
  for (int i = 0; i < 20 + 7 - 7; ++i) EXPECT_EQ(out.l[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST(RingModDsp, SineRunsAtTheFrequencyAndSpreadOneIsOppositePhase) {
  struct Case {
    float rate;
    float frequency;
  };
  for (const Case& c : {Case{48000.0f, 1000.0f}, Case{44100.0f, 440.0f}, Case{96000.0f, 37.0f}, Case{44100.0f, 10240.0f}}) {
    SCOPED_TRACE(c.frequency);
    EffectHarness h(kCode, c.rate);
    h.modelAs<RingModEditorModel>().frequency.setValue(c.frequency, ChangeFlags::Interactive);
    h.modelAs<RingModEditorModel>().spread.setValue(1.0f, ChangeFlags::Interactive);
    const std::size_t n = static_cast<std::size_t>(2 * c.rate);
    // A DC input shows the modulator itself; the high-pass only lets it settle.
    const Stereo out = run(h, std::vector<float>(n, 0.5f), std::vector<float>(n, 0.5f));
    const std::size_t from = static_cast<std::size_t>(c.rate / 2);
    EXPECT_NEAR(crossingFrequency(out.l, from, c.rate) / c.frequency, 1.0, 0.001);
    EXPECT_LT(correlation(out.l, out.r, from), -0.99);
  }
}

TEST(RingModDsp, NoiseChannelsAreEqualAtSpreadZeroAndIndependentAtOne) {
  for (std::int32_t source : {LowPassNoise, BandPassNoise}) {
    SCOPED_TRACE(source);
    for (float spread : {0.0f, 1.0f}) {
      EffectHarness h(kCode);
      h.modelAs<RingModEditorModel>().modulator.select(source);
      h.modelAs<RingModEditorModel>().frequency.setValue(2000.0f, ChangeFlags::Interactive);
      h.modelAs<RingModEditorModel>().spread.setValue(spread, ChangeFlags::Interactive);
      const Stereo out = run(h, std::vector<float>(44100, 0.5f), std::vector<float>(44100, 0.5f));
      const double c = correlation(out.l, out.r, 4410);
      if (spread == 0.0f)
        EXPECT_GT(c, 0.99999);  // the same mean of two draws, up to rounding
      else
        EXPECT_LT(std::fabs(c), 0.05);
      EXPECT_GT(std::fabs(*std::max_element(out.l.begin() + 4410, out.l.end())), 0.05f);
    }
  }
}

TEST(RingModDsp, SelfSquaresEachChannel) {
  EffectHarness h(kCode, 48000.0f);
  h.modelAs<RingModEditorModel>().modulator.select(Self);
  const std::size_t n = 24000;
  std::vector<float> l(n), r(n);
  for (std::size_t i = 0; i < n; ++i) {
    l[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 500.0 * static_cast<double>(i) / 48000.0));
    r[i] = 0.8f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / 48000.0));
  }
  const Stereo out = run(h, l, r);
  // x^2 without its DC: 0.125 and 0.32 after the high-pass.
  for (std::size_t i = 12000; i < n; ++i) {
    ASSERT_NEAR(out.l[i], l[i - 7] * l[i - 7] - 0.125f, 0.01f) << i;
    ASSERT_NEAR(out.r[i], r[i - 7] * r[i - 7] - 0.32f, 0.01f) << i;
  }
}

// A source change starts the voice afresh: what follows it equals a new instance's output.
TEST(RingModDsp, ASourceChangeRestartsTheGenerators) {
  const std::size_t n = 64 * 40;
  std::vector<float> l(n), r(n);
  for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0.3f + 0.2f * static_cast<float>(std::sin(0.01 * i));
  for (std::int32_t to : {SineOscillator, LowPassNoise, BandPassNoise}) {
    SCOPED_TRACE(to);
    EffectHarness switched(kCode);
    switched.modelAs<RingModEditorModel>().frequency.setValue(3000.0f, ChangeFlags::Interactive);
    switched.modelAs<RingModEditorModel>().modulator.select(to == SineOscillator ? LowPassNoise : SineOscillator);
    run(switched, l, r);  // phase and random state move on
    switched.modelAs<RingModEditorModel>().modulator.select(to);
    const Stereo after = run(switched, l, r);
    EXPECT_EQ(voice(switched).generator().randomState() == 1, to == SineOscillator);

    EffectHarness fresh(kCode);
    fresh.modelAs<RingModEditorModel>().frequency.setValue(3000.0f, ChangeFlags::Interactive);
    fresh.modelAs<RingModEditorModel>().modulator.select(to);
    const Stereo first = run(fresh, l, r);
    EXPECT_EQ(after.l, first.l);
    EXPECT_EQ(after.r, first.r);
  }
}

TEST(RingModDsp, SideInputModulatesAndAnAbsentOneMeansTheInput) {
  const std::size_t n = 4096;
  std::vector<float> l(n), r(n), sideL(n), sideR(n);
  for (std::size_t i = 0; i < n; ++i) {
    l[i] = r[i] = 0.4f * static_cast<float>(std::sin(0.01 * i));
    sideL[i] = sideR[i] = i % 32 < 16 ? 1.0f : -1.0f;
  }
  const auto withSide = [&](EffectHarness& h) {
    std::vector<float> ol = l, orr = r;
    for (std::size_t at = 0; at < n; at += 64) {
      std::vector<float*> aux{sideL.data() + at, sideR.data() + at};
      h.process(ol.data() + at, orr.data() + at, 64, aux);
    }
    return ol;
  };
  EffectHarness side(kCode);
  side.modelAs<RingModEditorModel>().modulator.select(0);
  const std::vector<float> out = withSide(side);
  // A square modulator of +-1 flips the sign of the input every 16 samples; away from its edges
  // the output is the input, delayed by 7, times the square.
  for (std::size_t i = 1024; i < n; ++i) {
    const std::size_t phase = (i - 7) % 32;
    if (phase == 8) { ASSERT_NEAR(out[i], l[i - 7], 0.02f) << i; }
    if (phase == 24) { ASSERT_NEAR(out[i], -l[i - 7], 0.02f) << i; }
  }

  // A source the block does not carry (a host's input beyond those it passes): the input
  // modulates itself, as "Self" does.
  EffectHarness absent(kCode);
  static_cast<RingModDspModel&>(absent.dspModel()).modulator.requested.store(3);
  EffectHarness self(kCode);
  self.modelAs<RingModEditorModel>().modulator.select(Self);
  const std::vector<float> selfOut = run(self, l, r).l;
  EXPECT_EQ(withSide(absent), selfOut);
}

TEST(RingModDsp, ALoudSideInputKeepsTheVoiceAwake) {
  struct Case {
    std::int32_t source;
    bool sideLoud;
    bool asleep;
  };
  for (const Case& c : {Case{0, true, false}, Case{0, false, true}, Case{SineOscillator, true, true}, Case{Self, true, true}}) {
    SCOPED_TRACE(c.source);
    EffectHarness h(kCode);
    h.modelAs<RingModEditorModel>().modulator.select(c.source);
    std::vector<float> l(64, 0.0f), r(64, 0.0f), sl(64, c.sideLoud ? 0.5f : 0.0f), sr = sl;
    std::vector<float*> aux{sl.data(), sr.data()};
    for (int b = 0; b < 8; ++b) h.process(l.data(), r.data(), 64, aux);
    EXPECT_EQ(voice(h).isSleeping(), c.asleep);
  }
}

TEST(RingModDsp, RectifyAndBiasShapeTheModulator) {
  // With Mix 1 the input is multiplied by Bias + f(m): a DC input shows that product directly.
  struct Case {
    float bias;
    float rectify;
    double expectedMean;  // mean of the output over whole cycles of a 0.5 DC input
  };
  // f of a sine: half-wave keeps a mean of 1/pi, full-wave 2/pi, the negative half -1/pi.
  const Case cases[] = {{0.0f, 0.0f, 0.0},           {1.0f, 0.0f, 0.5},
                        {0.0f, 0.5f, 0.5 / M_PI},    {0.0f, 1.0f, 1.0 / M_PI},
                        {0.0f, -0.5f, -0.5 / M_PI},  {0.0f, -1.0f, -1.0 / M_PI}};
  std::vector<double> means;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rectify);
    EffectHarness h(kCode, 48000.0f);
    h.modelAs<RingModEditorModel>().frequency.setValue(1000.0f, ChangeFlags::Interactive);
    h.modelAs<RingModEditorModel>().bias.setValue(c.bias, ChangeFlags::Interactive);
    h.modelAs<RingModEditorModel>().rectify.setValue(c.rectify, ChangeFlags::Interactive);
    // Short enough that the 15 Hz high-pass has not yet removed the mean.
    std::vector<float> l(48 * 4, 0.0f), r(48 * 4, 0.0f);
    std::fill(l.begin() + 48, l.end(), 0.5f);
    std::fill(r.begin() + 48, r.end(), 0.5f);
    const Stereo out = run(h, l, r);
    means.push_back(std::accumulate(out.l.begin() + 96, out.l.begin() + 144, 0.0) / 48.0);
  }
  // Relative to the plain DC of Bias 1, which the high-pass has shrunk as much as the others.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NEAR(means[i] / means[1], cases[i].expectedMean / 0.5, 0.03) << cases[i].rectify;
}

// The noise amplitude is 150 / sqrt(F) through the refined reciprocal-square-root estimate: the
// formula's bits on this processor, and within two single-precision steps of the exact value.
TEST(RingModDsp, NoiseAmplitudeRefinesTheReciprocalSquareRootOnce) {
  for (float f : {1.0f, 20.0f, 440.0f, 1000.0f, 5000.0f, 20000.0f}) {
    volatile float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(f)));
    volatile float r0sq = r0 * r0;
    volatile float inner = 3.0f - f * r0sq;
    volatile float g = 150.0f * r0;
    g = g * inner;
    EXPECT_EQ(RingModGenerator::noiseAmplitude(f), g / 2.0f) << f;
    EXPECT_NEAR(RingModGenerator::noiseAmplitude(f), 150.0 / std::sqrt(static_cast<double>(f)),
                2.5e-7 * 150.0 / std::sqrt(static_cast<double>(f)))
        << f;
  }
}

// The rectifier's mean: the antiderivative difference (each slope times the square) times the
// refined reciprocal estimate of the step; below a step of 5e-6 the slope at the midpoint.
TEST(RingModDsp, RectifierMeanUsesTheRefinedReciprocalOfTheStep) {
  struct Case {
    float x, p, kp, kn;
  };
  const Case cases[] = {{0.7f, -0.3f, 1.0f, 0.0f}, {0.3f, 0.1f, 1.0f, 1.0f}, {-0.9f, 0.2f, 1.0f, -1.0f},
                        {0.123f, -0.456f, 0.4f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f}, {-0.2f, -0.2f + 1e-6f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    volatile float d = c.x - c.p;
    float want;
    if (std::fabs(d) >= 5e-6f) {
      const auto anti = [&](float v) {
        volatile float hi = std::max(v, 0.0f), lo = std::min(v, 0.0f);
        volatile float hh = hi * hi, ll = lo * lo;
        volatile float a = c.kp * hh, b = c.kn * ll;
        return 0.5f * (a + b);
      };
      volatile float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
      volatile float dr = d * r0;
      volatile float r1 = r0 * (2.0f - dr);
      volatile float num = anti(c.x) - anti(c.p);
      want = num * r1;
    } else {
      const float a = 0.5f * (c.x + c.p);
      want = (a >= 0.0f ? c.kp : c.kn) * a;
    }
    EXPECT_EQ(RingModGenerator::rectifierMean(c.x, c.p, c.kp, c.kn), want) << c.x << " " << c.p;
  }
  // The half-wave rectifier over a step from -0.3 to 0.7 averages 0.49 / 2 / 1.
  EXPECT_NEAR(RingModGenerator::rectifierMean(0.7f, -0.3f, 1.0f, 0.0f), 0.245f, 1e-6f);
}

}  // namespace
}  // namespace corvessa::ringmod
