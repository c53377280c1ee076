// The Etchband EQ's signal path: band counts, the curve fit, the cascade through the frame, the
// stereo-mode ramp, the output gain, the meters and the display streams.
#include "GraphicEq.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa::graphiceq {
namespace {

using effects::testing::EffectHarness;

GraphicEqDspModel& dspModel(EffectHarness& h) { return dynamic_cast<GraphicEqDspModel&>(h.dspModel()); }

// The cascade's dB response at band centre j.
double cascadeDb(const std::array<BiquadSection, kBands>& sections, int n, int j, float rate) {
  double db = 0.0;
  for (int i = 0; i < n; ++i)
    db += 10.0 * std::log10(std::norm(biquadResponse(sections[static_cast<std::size_t>(i)], bandFrequency(static_cast<float>(j)), rate)));
  return db;
}

std::vector<float> sine(std::size_t n, double frequency, double rate, double amplitude = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  return s;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return s;
}

TEST(GraphicEqDsp, BandCountFollowsTheNyquistFrequency) {
  ASSERT_TRUE(registerGraphicEq());
  const struct {
    float rate;
    int bands;
  } cases[] = {{96000.0f, 31}, {44100.0f, 31}, {32000.0f, 29}, {22050.0f, 28}, {16000.0f, 26}, {8000.0f, 23},
               {30.0f, 0},     {1.0f, 0}};
  for (const auto& c : cases) {
    CurveFitter f;
    f.setSampleRate(c.rate);
    EXPECT_EQ(f.bandCount(), c.bands) << c.rate;
    EXPECT_EQ(f.isReady(), c.bands > 0) << c.rate;
  }
  EffectHarness h(kCode, 32000.0f);
  EXPECT_EQ(static_cast<GraphicEqDsp*>(h.master()->dsp(0))->bandCount(), 29);
  EXPECT_NEAR(bandFrequency(17.0f), 1000.0f, 0.01f);
  EXPECT_NEAR(bandFrequency(30.0f), 20158.73f, 0.05f);
  EXPECT_NEAR(bandPosition(2000.0f), 20.0f, 1e-5f);
}

TEST(GraphicEqDsp, FitMeetsTheTargetsAtEveryCentre) {
  const float rate = 44100.0f;
  CurveFitter f;
  f.setSampleRate(rate);
  std::array<float, kBands> targets{};
  targets[17] = 12.0f;
  std::array<double, kBands> gains{};
  f.fitCurve(targets.data(), gains.data());
  std::array<BiquadSection, kBands> sections{};
  f.designSections(gains.data(), 1.0, sections.data());
  for (int j = 0; j < kBands; ++j) EXPECT_NEAR(cascadeDb(sections, kBands, j, rate), targets[static_cast<std::size_t>(j)], 0.01) << j;
  // The section gains alternate around the raised band.
  EXPECT_NEAR(gains[17], 20.5, 0.3);
  EXPECT_NEAR(gains[16], -8.4, 0.3);
  EXPECT_NEAR(gains[18], -8.4, 0.3);

  // One solve with the inverse matrix alone misses by more than 1 dB somewhere.
  std::array<double, kBands * kBands> inverse{};
  buildInverseMatrix(rate, kBands, inverse.data());
  std::array<double, kBands> once{};
  for (int i = 0; i < kBands; ++i)
    for (int j = 0; j < kBands; ++j) once[static_cast<std::size_t>(i)] += inverse[static_cast<std::size_t>(i * kBands + j)] * targets[static_cast<std::size_t>(j)];
  f.designSections(once.data(), 1.0, sections.data());
  double worst = 0.0;
  for (int j = 0; j < kBands; ++j) worst = std::max(worst, std::abs(cascadeDb(sections, kBands, j, rate) - targets[static_cast<std::size_t>(j)]));
  EXPECT_GT(worst, 1.0);

  // Flat targets fit to flat sections; an unready fitter gives zeros.
  targets.fill(0.0f);
  f.fitCurve(targets.data(), gains.data());
  for (double g : gains) EXPECT_NEAR(g, 0.0, 1e-6);
  CurveFitter unready;
  targets[3] = 6.0f;
  unready.fitCurve(targets.data(), gains.data());
  for (double g : gains) EXPECT_EQ(g, 0.0);
}

// The fit as written out: r = t, g = M r, then six passes that design the sections, take the
// cascade's power response at each centre as the single-precision product of the sections'
// |H(e^(i w))|^2 (each in double), add t - 10 log10 P (in single precision) to r and solve again.
// The fitter gives exactly those gains, for curves of many shapes and at several rates.
TEST(GraphicEqDsp, FitHasTheBitsOfTheWrittenOutPasses) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> gain(-20.0f, 20.0f);
  for (const float rate : {44100.0f, 48000.0f, 32000.0f, 96000.0f}) {
    CurveFitter f;
    f.setSampleRate(rate);
    const int n = f.bandCount();
    std::array<double, kBands * kBands> inverse{};
    buildInverseMatrix(rate, n, inverse.data());
    int differ = 0;
    for (int curve = 0; curve < 40; ++curve) {
      std::array<float, kBands> targets{};
      for (int j = 0; j < n; ++j) targets[static_cast<std::size_t>(j)] = curve % 2 == 0 ? gain(random) : std::round(gain(random));
      std::array<double, kBands> gains{};
      f.fitCurve(targets.data(), gains.data());

      std::array<double, kBands> t{}, r{}, expected{};
      for (int j = 0; j < n; ++j) t[static_cast<std::size_t>(j)] = r[static_cast<std::size_t>(j)] = targets[static_cast<std::size_t>(j)];
      const auto solve = [&] {
        for (int i = 0; i < n; ++i) {
          double sum = 0.0;
          for (int j = 0; j < n; ++j) sum += inverse[static_cast<std::size_t>(i * n + j)] * r[static_cast<std::size_t>(j)];
          expected[static_cast<std::size_t>(i)] = sum;
        }
      };
      solve();
      for (int pass = 0; pass < 6; ++pass) {
        std::array<BiquadSection, kBands> sections{};
        for (int i = 0; i < n; ++i)
          designMatchedPeak(sections[static_cast<std::size_t>(i)], rate, static_cast<double>(bandFrequency(static_cast<float>(i))),
                            kBandQ, expected[static_cast<std::size_t>(i)]);
        for (int j = 0; j < n; ++j) {
          float power = 1.0f;
          for (int i = 0; i < n; ++i)
            power *= static_cast<float>(std::norm(biquadResponse(sections[static_cast<std::size_t>(i)],
                                                                 static_cast<double>(bandFrequency(static_cast<float>(j))), rate)));
          r[static_cast<std::size_t>(j)] += t[static_cast<std::size_t>(j)] - static_cast<double>(10.0f * std::log10(power));
        }
        solve();
      }
      for (int i = 0; i < kBands; ++i) differ += std::memcmp(&gains[static_cast<std::size_t>(i)], &expected[static_cast<std::size_t>(i)], sizeof(double)) != 0;
    }
    EXPECT_EQ(differ, 0) << rate;
  }
}

TEST(GraphicEqDsp, SingularMatrixGivesZeros) {
  std::array<double, 4> singular{1.0, 2.0, 2.0, 4.0}, inverse{9.0, 9.0, 9.0, 9.0};
  EXPECT_FALSE(invertMatrix(singular.data(), 2, inverse.data()));
  for (double v : inverse) EXPECT_EQ(v, 0.0);
  std::array<double, 4> m{0.0, 2.0, 4.0, 0.0};  // needs the pivot swap
  ASSERT_TRUE(invertMatrix(m.data(), 2, inverse.data()));
  EXPECT_DOUBLE_EQ(inverse[0], 0.0);
  EXPECT_DOUBLE_EQ(inverse[1], 0.25);
  EXPECT_DOUBLE_EQ(inverse[2], 0.5);
  EXPECT_DOUBLE_EQ(inverse[3], 0.0);
}

// Flat curves, or a Mix of 0, pass the input times the output gain in either stereo mode.
TEST(GraphicEqDsp, FlatSettingsPassTheInputTimesTheGain) {
  const struct {
    int mode;
    float mix;
    bool curves;
  } cases[] = {{0, 1.0f, false}, {1, 1.0f, false}, {0, 0.0f, true}, {1, 0.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode * 10 + static_cast<int>(c.mix));
    EffectHarness h(kCode);
    GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
    m.eqMode.setValue(c.mode, ChangeFlags::Interactive);
    m.mix.setValue(c.mix, ChangeFlags::Interactive);
    m.gain.setValue(6.0f, ChangeFlags::Interactive);
    if (c.curves)
      for (int n = 1; n <= kBands; ++n) {
        m.band(0, n).bandGain.setValue(static_cast<float>(n % 7) - 3.0f, ChangeFlags::Interactive);
        m.band(1, n).bandGain.setValue(static_cast<float>(n % 5) * 2.0f, ChangeFlags::Interactive);
      }
    h.resetDsps();
    auto l = noise(4096, 1), r = noise(4096, 2);
    const auto inL = l, inR = r;
    h.processAll(l, r, 256);
    const double g = std::pow(10.0, 6.0 / 20.0);
    for (std::size_t i = 0; i < l.size(); ++i) {
      // Sections at 0 dB are flat to within the designer's rounding (about -80 dB of the signal).
      ASSERT_NEAR(l[i], inL[i] * g, 2e-4) << i;
      ASSERT_NEAR(r[i], inR[i] * g, 2e-4) << i;
    }
  }
}

TEST(GraphicEqDsp, ABandBoostShowsAtItsCentre) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  m.eqMode.setValue(0, ChangeFlags::Interactive);
  m.band(0, 18).bandGain.setValue(12.0f, ChangeFlags::Interactive);  // 1 kHz, left only
  h.resetDsps();
  auto l = sine(22050, 1000.0, 44100.0), r = sine(22050, 1000.0, 44100.0);
  h.processAll(l, r, 512);
  const auto ref = sine(22050, 1000.0, 44100.0);
  EXPECT_NEAR(20.0 * std::log10(rms(l, 11025, 22050) / rms(ref, 11025, 22050)), 12.0, 0.05);
  EXPECT_NEAR(20.0 * std::log10(rms(r, 11025, 22050) / rms(ref, 11025, 22050)), 0.0, 0.05);
}

TEST(GraphicEqDsp, StereoModeSwitchTakesATenthOfASecond) {
  // Curve A raised, curve B flat, a tone on the left only: in left/right mode the right output
  // stays silent; in mid/side mode half the raised mid reaches it.
  auto run = [](int startMode, int switchTo, std::vector<float>& right) {
    EffectHarness h(kCode);
    GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
    m.eqMode.setValue(startMode, ChangeFlags::Interactive);
    m.band(0, 18).bandGain.setValue(12.0f, ChangeFlags::Interactive);
    h.resetDsps();
    std::vector<float> l = sine(8820, 1000.0, 44100.0);
    right.assign(8820, 0.0f);
    h.processAll(l, right, 64);
    m.eqMode.setValue(switchTo, ChangeFlags::Interactive);
    l = sine(13230, 1000.0, 44100.0);
    right.assign(13230, 0.0f);
    h.processAll(l, right, 64);
  };
  std::vector<float> switched, steady;
  run(0, 1, switched);
  run(1, 1, steady);
  EXPECT_LT(rms(switched, 0, 441), 0.1 * rms(steady, 0, 441));             // still mostly left/right
  EXPECT_NEAR(rms(switched, 8820, 13230), rms(steady, 8820, 13230), 0.01 * rms(steady, 8820, 13230));
  EXPECT_GT(rms(steady, 8820, 13230), 0.1);
}

TEST(GraphicEqDsp, GainChangeRampsOverOneBlock) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  h.process(l.data(), r.data(), 64);
  h.modelAs<GraphicEqEditorModel>().gain.setValue(6.0f, ChangeFlags::Interactive);
  l.assign(64, 0.5f);
  r.assign(64, 0.5f);
  h.process(l.data(), r.data(), 64);
  const double g = std::pow(10.0, 0.3);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(l[static_cast<std::size_t>(k)], 0.5 * (1.0 + k * (g - 1.0) / 64.0), 1e-5) << k;
  l.assign(64, 0.5f);
  r.assign(64, 0.5f);
  h.process(l.data(), r.data(), 64);
  for (float v : l) EXPECT_NEAR(v, 0.5 * g, 1e-5);
}

TEST(GraphicEqDsp, PeakMeterRisesHoldsAndFalls) {
  EffectHarness h(kCode);
  auto peakAfter = [&h](int blocks, float first) {
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> l(64, 0.0f), r(64, 0.0f);
      l[0] = b == 0 ? first : 0.0f;
      h.process(l.data(), r.data(), 64);
    }
    return h.ownValue(CurrentPeakLeft);
  };
  EXPECT_NEAR(peakAfter(1, 1.0f), 1.0f, 1e-6f);              // at once
  EXPECT_NEAR(peakAfter(300, 0.0f), 1.0f, 1e-6f);            // 0.44 s later: held
  EXPECT_LT(h.ownValue(CurrentPeakRight), 0.01f);  // a silent channel: the follower's start value decaying
  // Then the 0.05 s release, from the first block whose hold time passes 0.5 s (block 345 of
  // 64 samples) to block 404: 60 blocks of decay.
  const float later = peakAfter(103, 0.0f);
  EXPECT_NEAR(later, std::exp2(-3840.0 / (0.05 * 44100.0)), 0.002);
  EXPECT_TRUE(h.master()->dsp(0)->isSleeping());
}

TEST(GraphicEqDsp, AnalysisStreamCarriesInputWhileMeasuring) {
  for (bool measuring : {false, true}) {
    SCOPED_TRACE(measuring);
    EffectHarness h(kCode);
    GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
    m.profile.measuring.setValue(measuring ? 1 : 0, ChangeFlags::Interactive);
    std::vector<float> l(64, 0.5f), r(64, 0.25f);
    h.process(l.data(), r.data(), 64);
    const auto& streams = dspModel(h).streams;
    std::array<float2, 128> frames{};
    ASSERT_EQ(streams.analysis->pop(frames.data(), 128), 64);
    // Measuring: the input as it came, left/right; otherwise the output in the encoded domain
    // (mid (L + R) / 2 and side (R - L) / 2).
    EXPECT_NEAR(frames[10].left, measuring ? 0.5f : 0.375f, 1e-5f);
    EXPECT_NEAR(frames[10].right, measuring ? 0.25f : -0.125f, 1e-5f);
    std::array<float, 128> level{};
    ASSERT_EQ(streams.level->pop(level.data(), 128), 64);
    EXPECT_NEAR(level[10], 0.375f, 1e-5f);
  }
}

TEST(GraphicEqDsp, ReferenceStreamShowsTheSideInputOnlyWhenPassed) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.1f), r(64, 0.1f), sideL(64, 0.8f), sideR(64, 0.2f);
  h.process(l.data(), r.data(), 64, {sideL.data(), sideR.data()});
  const auto& streams = dspModel(h).streams;
  std::array<float2, 128> frames{};
  ASSERT_EQ(streams.reference->pop(frames.data(), 128), 64);
  EXPECT_NEAR(frames[5].left, 0.5f, 1e-6f);   // mid
  EXPECT_NEAR(frames[5].right, 0.3f, 1e-6f);  // side
  h.process(l.data(), r.data(), 64);
  ASSERT_EQ(streams.reference->pop(frames.data(), 128), 64);
  EXPECT_EQ(frames[5].left, 0.0f);
  EXPECT_EQ(frames[5].right, 0.0f);
  h.modelAs<GraphicEqEditorModel>().reference.mode.setValue(0, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 64, {sideL.data(), sideR.data()});
  EXPECT_EQ(streams.reference->pop(frames.data(), 128), 0);
}

// The two-lane cascade against the sections run one after another over each channel in turn, as
// plain loops: the same samples bit for bit, also when a section filters one channel only, over
// several blocks (the states carry over) and for cascade lengths from none to many.
TEST(EqualiserCascade, SameSamplesAsOneSectionAfterAnother) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> pole(0.05, 0.97), angle(0.01, 3.1), zero(-1.5, 1.5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> which(1, 3);
  for (const int count : {0, 1, 2, 8, 31, 96}) {
    for (const bool partial : {false, true}) {
      SCOPED_TRACE(::testing::Message() << count << (partial ? " partial" : " both"));
      std::vector<StereoBiquad> sections(static_cast<std::size_t>(count));
      std::vector<std::uint8_t> filters(static_cast<std::size_t>(count), 3);
      for (int i = 0; i < count; ++i) {
        StereoBiquad& c = sections[static_cast<std::size_t>(i)];
        for (int ch = 0; ch < 2; ++ch) {
          // A stable section: poles at radius r and angle w, numerator free.
          const double r = pole(rng), w = angle(rng);
          c.a1[ch] = -2.0 * r * std::cos(w);
          c.a2[ch] = r * r;
          c.b0[ch] = 0.5 + 0.5 * std::abs(zero(rng));
          c.b1[ch] = zero(rng);
          c.b2[ch] = zero(rng) * 0.5;
        }
        if (partial) filters[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(which(rng));
      }
      std::vector<StereoBiquadState> states(static_cast<std::size_t>(count));
      std::vector<StereoBiquadState*> pointers;
      for (auto& z : states) pointers.push_back(&z);
      std::vector<StereoBiquadState> plainStates(static_cast<std::size_t>(count));
      for (const std::int32_t n : {64, 1, 37, 64}) {
        std::vector<float> left(static_cast<std::size_t>(n)), right(left.size());
        for (std::size_t k = 0; k < left.size(); ++k) {
          left[k] = u(rng);
          right[k] = u(rng);
        }
        std::vector<float> plain[2] = {left, right};
        runStereoCascade(sections.data(), pointers.data(), count, left.data(), right.data(), n,
                         partial ? filters.data() : nullptr);
        for (int i = 0; i < count; ++i) {
          const StereoBiquad& c = sections[static_cast<std::size_t>(i)];
          StereoBiquadState& z = plainStates[static_cast<std::size_t>(i)];
          for (int ch = 0; ch < 2; ++ch) {
            if ((filters[static_cast<std::size_t>(i)] & (1 << ch)) == 0) continue;
            for (float& v : plain[ch]) {
              const double x = v;
              const double y = c.b0[ch] * x + c.b1[ch] * z.x1[ch] + c.b2[ch] * z.x2[ch] - c.a1[ch] * z.y1[ch] -
                               c.a2[ch] * z.y2[ch];
              z.x2[ch] = z.x1[ch];
              z.x1[ch] = x;
              z.y2[ch] = z.y1[ch];
              z.y1[ch] = y;
              v = static_cast<float>(y);
            }
          }
        }
        for (std::size_t k = 0; k < left.size(); ++k) {
          ASSERT_EQ(left[k], plain[0][k]) << n << " " << k;
          ASSERT_EQ(right[k], plain[1][k]) << n << " " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvessa::graphiceq
