// Crunchwell's audio path: latency and the dry path, the bell, the shaping stages, the clipper,
// the width delay and the tail.
#include "Crunchwell.h"

#include "EffectHarness.h"
#include "SynchronisedUnit.h"

#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

namespace corvessa::crunchwell {
namespace {

using effects::testing::EffectHarness;

// A linear congruential generator, so one seed gives one sequence on every run and a failing
// sample index can be reproduced. Different seeds for left and right let a test notice swapped
// channels.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> v(n);
  unsigned x = seed;
  for (auto& s : v) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which is the generator's modulus; a
    // signed type would overflow here.
    x = x * 1664525u + 1013904223u;
    // The shift drops the low byte and leaves 24 bits, which a float holds exactly. The result
    // lies between -0.4 and 0.4.
    s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.8f;
  }
  return v;
}

// The phase comes from the index in double precision, not from a running sum, so long signals
// gather no drift. The first sample is zero.
std::vector<float> sine(std::size_t n, double f, double rate, double amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate));
  return v;
}

// The cast is unchecked, so the harness must have been made with kCode.
CrunchwellDsp& voice(EffectHarness& h) { return *static_cast<CrunchwellDsp*>(h.master()->dsp(0)); }

// The levels the processing side measures reach the editor's meter sub-models once the
// synchroniser has passed them on: the input meter shows the input, the output meter the result
// (here Mix 0, the input delayed), a steady |x| settling at its square root; asleep, both show 0.
TEST(CrunchwellDsp, MetersReachTheVuSubModels) {
  effects::testing::SynchronisedUnit unit(kCode, 48000.0f, [](EditorModel& model) {
    dynamic_cast<CrunchwellEditorModel&>(model).mix.setValue(0.0f, ChangeFlags::Interactive);
  });
  auto& m = dynamic_cast<CrunchwellEditorModel&>(*unit.parts.editorModel);
  auto& dsp = *static_cast<CrunchwellDsp*>(unit.master->dsp(0));
  const auto run = [&](float left, float right) {
    // 200 blocks of 64 frames are 12800 samples, about 0.27 s at 48 kHz, which is time enough for
    // the levels to settle within the 0.01 tolerance.
    for (int block = 0; block < 200; ++block) {
      // The buffers are filled anew for each block, so the input stays constant whatever process
      // leaves in them.
      std::vector<float> l(64, left), r(64, right);
      ProcessContext c;
      c.main.set(l.data(), r.data());
      c.frames = 64;
      // The test sets the silence flag itself, and only when both sides are zero; the second run
      // depends on it to reach sleep.
      c.main.silent = left == 0.0f && right == 0.0f;
      dsp.process(c);
      unit.publish();
    }
  };
  // Unequal sides expose swapped channels: the left meters should read about 0.707 and the right
  // ones 0.5.
  run(0.5f, 0.25f);
  for (VuEditorModel* meter : {&m.inputMeter, &m.outputMeter}) {
    EXPECT_NEAR(meter->left.getValue(), std::sqrt(0.5f), 0.01f);
    EXPECT_NEAR(meter->right.getValue(), std::sqrt(0.25f), 0.01f);
  }
  EXPECT_TRUE(unit.parts.dspModel->publishList().empty());
  run(0.0f, 0.0f);
  // Sleep is asserted first because the exact zeros below are promised for the sleeping state; a
  // level that was still decaying would only come near zero.
  ASSERT_TRUE(dsp.isSleeping());
  for (VuEditorModel* meter : {&m.inputMeter, &m.outputMeter}) {
    EXPECT_EQ(meter->left.getValue(), 0.0f);
    EXPECT_EQ(meter->right.getValue(), 0.0f);
  }
}

TEST(CrunchwellDsp, MixZeroIsTheInputDelayedByTheLatency) {
  // 4000 Hz is included because the latency is shorter there, 23 samples instead of 38, so a fixed
  // delay would fail.
  for (float rate : {44100.0f, 48000.0f, 96000.0f, 4000.0f}) {
    SCOPED_TRACE(rate);
    EffectHarness h(kCode, rate);
    h.setParameter(L"Mix", 0.0f);
    // Full drive makes any leak of the processed path into the output show up in the exact
    // comparisons below.
    h.setParameter(L"Drive", 1.0f);
    const std::int32_t latency = h.latency();
    const auto inL = noise(3000, 1), inR = noise(3000, 2);
    auto l = inL, r = inR;
    // 30 blocks of 100, a size that is neither a power of two nor a multiple of 64.
    h.processAll(l, r, 100);
    for (std::size_t i = 0; i < l.size(); ++i) {
      // The first `latency` outputs have no input behind them yet and must be exactly zero. After
      // that, output i equals input i - latency bit for bit.
      const float el = i >= static_cast<std::size_t>(latency) ? inL[i - static_cast<std::size_t>(latency)] : 0.0f;
      const float er = i >= static_cast<std::size_t>(latency) ? inR[i - static_cast<std::size_t>(latency)] : 0.0f;
      ASSERT_EQ(l[i], el) << i;
      ASSERT_EQ(r[i], er) << i;
    }
  }
}

// The gain of the bell at frequency f (rate R), measured by running a steady sine through it.
double bellGainDb(float position, double f, double rate) {
  SmoothedBiquad b;
  b.setRate(static_cast<float>(rate));
  b.reset();
  // The length is cut to whole blocks of 128, since the loop below always hands over 128 samples:
  // at 88200 Hz it is 689 blocks, or 88192 samples.
  auto x = sine(static_cast<std::size_t>(rate) / 128 * 128, f, rate, 0.5);
  for (std::size_t i = 0; i < x.size(); i += 128) b.process(x.data() + i, 128, position);
  double peak = 0.0;
  // Only the second half is measured, after the filter's start-up and any smoothing towards the
  // position have died away.
  for (std::size_t i = x.size() / 2; i < x.size(); ++i) peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
  return 20.0 * std::log10(peak / 0.5);
}

// The same section evaluated on the unit circle.
double designGainDb(float position, double f, double rate) {
  // Position 0.5 gives 537.5 Hz. The gain factor on the next line grows from 1 to 2 over the first
  // tenth of the travel and then stays at 2.
  const double fc = 50.0 + 1950.0 * position * position;
  const double g = 1.0 + std::min(10.0 * position, 1.0);
  const auto c = SmoothedBiquad::design(fc / rate * 2.0 * std::numbers::pi, g);
  // This is the delay operator, e^(-jw), despite its name, so c[1] and c[3] weigh one sample of
  // delay and c[2] and c[4] two. The leading denominator coefficient is taken as 1.
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
  const auto h = (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z);
  return 20.0 * std::log10(std::abs(h));
}

TEST(CrunchwellDsp, ColorBell) {
  const double rate = 88200.0;
  struct Case {
    float position;
    double frequency;
    double expected;
  };
  const double fAtHalf = 50.0 + 1950.0 * 0.25;
  // At position 0 the factor is 1 and the response is flat. From 0.1 on, the centre is doubled
  // (+6.02 dB) and frequencies far away are halved (-6.02 dB), so turning the bell up also lowers
  // the rest.
  for (const Case& c : {Case{0.0f, 50.0, 0.0}, Case{0.0f, 1000.0, 0.0}, Case{0.0f, 15000.0, 0.0},
                        Case{0.1f, 50.0 + 19.5, 6.02}, Case{0.1f, 15000.0, -6.02}, Case{0.5f, fAtHalf, 6.02},
                        Case{0.5f, 20.0, -6.02}, Case{0.5f, 18000.0, -6.02}, Case{1.0f, 2000.0, 6.02}}) {
    SCOPED_TRACE(c.position);
    SCOPED_TRACE(c.frequency);
    const double measured = bellGainDb(c.position, c.frequency, rate);
    // The flat case must hold almost exactly. The others get 0.5 dB because their frequencies are
    // near the centre or far from it, not at a limit.
    EXPECT_NEAR(designGainDb(c.position, c.frequency, rate), c.expected, c.expected == 0.0 ? 1e-9 : 0.5);
    EXPECT_NEAR(measured, designGainDb(c.position, c.frequency, rate), 0.5);
  }
}

TEST(CrunchwellDsp, ShapingCurves) {
  const auto& f = foldTable();
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[64], 0.0f);
  EXPECT_NEAR(f[8], 0.909f, 0.002f);
  for (int i = 1; i < 64; ++i) EXPECT_LE(f[static_cast<std::size_t>(i)], f[8]) << i;
  EXPECT_NEAR(f[63], 0.073f, 0.002f);
  // One table step stands for 1/4.2666667, about 0.234, of input, so this quotient is the slope
  // between the first two entries.
  EXPECT_NEAR(f[1] / (1.0f / 4.2666667f), 1.0f, 0.1f);  // slope about 1 near 0
  const auto& t = tanhTable();
  EXPECT_EQ(t[0], 0.0f);
  // Entry 32 is tanh(1.5), so entry 64 would be tanh(3), about 0.995. The table ends on exactly 1
  // instead, and this pins that.
  EXPECT_EQ(t[64], 1.0f);
  EXPECT_FLOAT_EQ(t[32], static_cast<float>(std::tanh(1.5)));
}

// The stages' gain and normaliser move across a block exactly as a ramp read before advancing:
// start + (target - start) x step x i.
TEST(CrunchwellDsp, StageValuesMoveAsTheirRamp) {
  int differsFromFraction = 0;
  // For 128 and 2 the step 1/m is exact in binary. For 74 and 98 it is rounded, and there the
  // order of the operations shows in the last bit.
  for (std::int32_t m : {128, 74, 98, 2})
    for (float target : {0.3f, 0.77f, 1.0f, 0.123f}) {
      effects::BlockRamp ramp;
      ramp.setTarget(0.05f, m);
      ramp.setTarget(target, m);
      const float g0 = 5.0f * ramp.start()[0] + 0.1f, g1 = 5.0f * ramp.target()[0] + 0.1f;
      const float step = ramp.step();
      for (std::int32_t i = 0; i < m; ++i) {
        const float v = ramp.nextBeforeAdvance();
        EXPECT_EQ(stageRampValue(ramp.start()[0], ramp.target()[0], step, i), v) << m << " " << i;
        // Volatile forces each intermediate to be rounded to float and keeps the compiler from
        // fusing the multiply and the add, which could change the last bit and break the exact
        // comparison.
        volatile float span = g1 - g0;
        volatile float part = span * step;
        part = part * static_cast<float>(i);
        EXPECT_EQ(stageRampValue(g0, g1, step, i), g0 + part) << m << " " << i;
        volatile float fraction = static_cast<float>(i) / static_cast<float>(m);
        volatile float other = span * fraction;
        // Counts how often the tempting alternative, span x (i / m), gives another value. Without
        // a difference somewhere, the equalities above could not tell the two formulas apart.
        differsFromFraction += (g0 + other) != stageRampValue(g0, g1, step, i);
      }
    }
  // Over blocks that are not a power of two long, i / m gives other last bits.
  EXPECT_GT(differsFromFraction, 0);
}

TEST(CrunchwellDsp, FuzzGate) {
  struct Case {
    float previous, sample, weight;
  };
  // With both samples equal, the band from 0.1 to 0.5 passes fully, edges included. A step between
  // 0.2 and 0.4 gives one half in either direction, and pairs with a sample outside the band give
  // 0.
  for (const Case& c : {Case{0.3f, 0.3f, 1.0f}, Case{0.6f, 0.6f, 0.0f}, Case{0.05f, 0.05f, 0.0f}, Case{0.1f, 0.1f, 1.0f},
                        Case{0.5f, 0.5f, 1.0f}, Case{0.0f, 0.6f, 0.0f}, Case{0.2f, 0.4f, 0.5f}, Case{0.4f, 0.2f, 0.5f}, Case{0.0f, 0.2f, 0.0f},
                        Case{-0.3f, 0.3f, 0.0f}}) {
    EXPECT_NEAR(fuzzWeight(c.previous, c.sample), c.weight, 1e-6f) << c.previous << " " << c.sample;
  }
  // Fuzz 1 turns a steady 0.3 into -0.7 and leaves 0.6.
  EXPECT_FLOAT_EQ(0.3f - 1.0f * fuzzWeight(0.3f, 0.3f), -0.7f);
  EXPECT_FLOAT_EQ(0.6f - 1.0f * fuzzWeight(0.6f, 0.6f), 0.6f);
}

// `from` must be at least 15, because the kernel reaches 15 samples back; the callers pass 2000.
// The last 16 positions are left out for the same reason at the other end.
double truePeak4x(const std::vector<float>& x, std::size_t from) {
  // Windowed-sinc interpolation at three points between samples.
  double peak = 0.0;
  for (std::size_t i = from; i + 16 < x.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      const double t = k / 4.0;
      double s = 0.0;
      for (int j = -15; j <= 16; ++j) {
        const double d = j - t;
        // The offset is zero only for j = 0 and k = 0, where the quotient would be 0/0; its limit
        // is 1.
        const double sinc = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
        // A raised cosine that would reach zero at 16.5. The farthest offset used is 16, so every
        // tap keeps some weight.
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d / 16.5);
        // A negative j wraps when converted to an unsigned size, and the addition wraps it back,
        // so i = 2000 and j = -15 read sample 1985.
        s += x[i + static_cast<std::size_t>(j)] * sinc * w;
      }
      peak = std::max(peak, std::fabs(s));
    }
  return peak;
}

TEST(CrunchwellDsp, SustainedLoudSineStaysBelowFullScale) {
  EffectHarness h(kCode, 44100.0f);
  auto l = sine(44100, 997.0, 44100.0, 2.0), r = sine(44100, 443.0, 44100.0, 2.0);
  h.processAll(l, r, 64);
  EXPECT_LT(voice(h).clipPeak(), 1.0f);
  double samplePeak = 0.0;
  // The first 2000 samples, which hold the latency and the onset, are left out so that the figure
  // describes the sustained state.
  for (std::size_t i = 2000; i < l.size(); ++i) samplePeak = std::max({samplePeak, std::fabs(double(l[i])), std::fabs(double(r[i]))});
  const double tp = std::max(truePeak4x(l, 2000), truePeak4x(r, 2000));
  std::printf("[ crunchwell ] sine peaking at 2.0: clipper peak %.6f, output sample peak %.6f (%.3f dBFS), 4x true peak %.6f (%.3f dBFS)\n",
              voice(h).clipPeak(), samplePeak, 20.0 * std::log10(samplePeak), tp, 20.0 * std::log10(tp));
  // The decimator's ripple may lift the output a little above the clipper's ceiling.
  EXPECT_LT(samplePeak, 1.1);
}

TEST(CrunchwellDsp, ClipperReleaseHalvesEveryTenMilliseconds) {
  EffectHarness h(kCode, 48000.0f);
  auto l = sine(4800, 1000.0, 48000.0, 2.0), r = l;
  h.processAll(l, r, 64);
  // Silence after the burst: the envelope decays by 2^(-1 / (0.01 * 2r)) per oversampled sample.
  // First let the loud samples still in the look-ahead pass.
  std::vector<float> zl(64, 0.0f), zr(64, 0.0f);
  // 64 samples exceed the latency of 38 at this rate, so the burst has left the look-ahead before
  // the reference is taken.
  h.processAll(zl, zr, 64);
  const float before = voice(h).clipEnvelope();
  ASSERT_GT(before, 0.0f);
  // The buffers were processed in place and now hold output, so they are cleared as well as
  // resized.
  zl.assign(480, 0.0f);
  zr.assign(480, 0.0f);
  // 480 samples are 10 ms at 48 kHz, or 960 oversampled ones. The exponent is then -960 / 960,
  // which gives one half.
  h.processAll(zl, zr, 60);
  EXPECT_NEAR(voice(h).clipEnvelope() / before, 0.5f, 0.01f);
}

// Returns the size when everything is zero, so a lost impulse shows as a plain mismatch.
std::size_t firstNonZero(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) return i;
  return x.size();
}

TEST(CrunchwellDsp, WidthDelaysOneChannel) {
  struct Case {
    float rate, width;
    std::size_t left, right;
  };
  // Full width is 10 ms: 0.5 at 48 kHz delays the left side by 240 samples, -1 the right side by
  // 480. The sign picks the side, and the other side keeps only the latency.
  for (const Case& c : {Case{48000.0f, 0.5f, 240, 0}, Case{48000.0f, -1.0f, 0, 480}, Case{44100.0f, 1.0f, 441, 0},
                        Case{48000.0f, 0.0f, 0, 0}}) {
    SCOPED_TRACE(c.width);
    EffectHarness h(kCode, c.rate);
    h.setParameter(L"Mix", 0.0f);
    h.setParameter(L"Width", c.width);
    const std::size_t latency = static_cast<std::size_t>(h.latency());
    std::vector<float> l(4000, 0.0f), r(4000, 0.0f);
    l[1000] = r[1000] = 1.0f;
    h.processAll(l, r, 64);
    EXPECT_EQ(firstNonZero(l), 1000 + latency + c.left);
    EXPECT_EQ(firstNonZero(r), 1000 + latency + c.right);
  }
}

// Ratio of harmonics 2 to 10 to the fundamental, from one Fourier sum per frequency under a Hann
// window that keeps the strong fundamental from leaking into the others. The tenth harmonic must
// stay below half the rate.
double thd(const std::vector<float>& x, double f, double rate) {
  auto power = [&](double freq) {
    std::complex<double> s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / x.size());
      s += w * x[i] * std::polar(1.0, -2.0 * std::numbers::pi * freq * i / rate);
    }
    return std::norm(s);
  };
  double harmonics = 0.0;
  for (int k = 2; k <= 10; ++k) harmonics += power(k * f);
  return std::sqrt(harmonics / power(f));
}

TEST(CrunchwellDsp, DriveRaisesDistortion) {
  std::vector<double> results;
  for (float drive : {0.0f, 0.5f, 1.0f}) {
    EffectHarness h(kCode, 44100.0f);
    h.setParameter(L"Drive", drive);
    auto l = sine(22050, 1000.0, 44100.0, 0.5), r = l;
    h.processAll(l, r, 64);
    // The second half is 11025 samples, exactly 250 periods of 1 kHz, and lies well past the
    // onset.
    results.push_back(thd(std::vector<float>(l.begin() + 11025, l.end()), 1000.0, 44100.0));
  }
  EXPECT_LT(results[0], results[1]);
  EXPECT_LT(results[1], results[2]);
}

TEST(CrunchwellDsp, TailAndClipperLength) {
  EffectHarness h(kCode, 44100.0f);
  EXPECT_EQ(voice(h).tailSamples(2.0), 505);
  EXPECT_EQ(voice(h).clipLength(), 63);
  // The window (3 - 2t) x t^2 with t = (63 - j) / 63, squared before the product: entries where
  // the other grouping, ((3 - 2t) x t) x t, lands one bit away.
  struct WindowEntry {
    std::int32_t j;
    std::uint32_t bits;
  };
  for (const WindowEntry e : {WindowEntry{0, 0x3F800000u}, WindowEntry{1, 0x3F7FCEFDu}, WindowEntry{6, 0x3F7979EEu},
                              WindowEntry{14, 0x3F5FB156u}, WindowEntry{32, 0x3EF9E7C0u}, WindowEntry{61, 0x3B41F33Cu},
                              WindowEntry{63, 0u}})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(voice(h).clipWindow(e.j)), e.bits) << e.j;
  // A rate where the rounded look-ahead would be empty still clips with one sample.
  EXPECT_EQ(clipperLength(50.0f), 1);
  EXPECT_EQ(clipperLength(4000.0f), 32);
}

// Checks that no stage adds an offset of its own at full drive and fuzz: both shaping tables are 0
// at 0, and the fuzz gate is closed below 0.1.
TEST(CrunchwellDsp, SilenceIsSilent) {
  EffectHarness h(kCode, 44100.0f);
  h.setParameter(L"Drive", 1.0f);
  h.setParameter(L"Fuzz", 1.0f);
  h.setParameter(L"Color", 800.0f);
  std::vector<float> l(5000, 0.0f), r(5000, 0.0f);
  h.processAll(l, r, 64);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], 0.0f) << i;
    ASSERT_EQ(r[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace corvessa::crunchwell
