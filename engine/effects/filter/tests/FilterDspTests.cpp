// The Filter's signal path: every type and slope against its analytic response, the design
// details users hear (peak gain, section Qs, the cutoff limit) and the cross-fade on a type or
// slope change.
#include "Filter.h"

#include "EffectHarness.h"

#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa::filter {
namespace {

using effects::testing::EffectHarness;

constexpr double kPi = std::numbers::pi;

// The cascade's impulse response, in blocks of 64 frames.
std::vector<double> impulseResponse(SvfCascade& c, std::size_t n) {
  std::vector<double> h(n, 0.0);
  float frames[64][4] = {};
  for (std::size_t start = 0; start < n; start += 64) {
    for (int k = 0; k < 64; ++k) frames[k][0] = frames[k][1] = (start + k == 0) ? 1.0f : 0.0f;
    c.process(frames, 64);
    for (int k = 0; k < 64 && start + k < n; ++k) {
      EXPECT_EQ(frames[k][0], frames[k][1]);
      h[start + k] = frames[k][0];
    }
  }
  return h;
}

double measuredDb(const std::vector<double>& h, double f, double fs) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * kPi * f / fs;
  for (std::size_t i = 0; i < h.size(); ++i) sum += h[i] * std::polar(1.0, w * static_cast<double>(i));
  return 20.0 * std::log10(std::abs(sum));
}

// The bilinear image of the analog Butterworth response of the given order.
double butterworthDb(bool lowPass, int order, double f, double fc, double fs) {
  const double ratio = std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
  const double x = lowPass ? ratio : 1.0 / ratio;
  return -10.0 * std::log10(1.0 + std::pow(x, 2.0 * order));
}

double designDb(const SvfCascade& c, double f, double fs) {
  std::complex<double> h = 1.0;
  for (int i = 0; i < c.sectionCount(); ++i) h *= biquadResponse(c.sections()[static_cast<std::size_t>(i)], f, fs);
  return 20.0 * std::log10(std::abs(h));
}

std::vector<double> probeFrequencies(double fs) {
  std::vector<double> f;
  for (double x = 20.0; x < 0.45 * fs; x *= 1.12) f.push_back(x);
  return f;
}

// Type x slope x rate: the measured magnitude follows the analytic response within 0.05 dB
// wherever the response is above -60 dB.
TEST(FilterDsp, EveryTypeAndSlopeFollowsItsAnalyticResponse) {
  const float cutoff = 1000.0f;
  for (float fs : {44100.0f, 48000.0f})
    for (int type = 0; type < 7; ++type)
      for (int slope = 1; slope <= 6; ++slope) {
        SCOPED_TRACE(::testing::Message() << "fs " << fs << " type " << type << " slope " << slope);
        const float q = 0.707f, gain = 6.0f;
        SvfCascade c;
        c.reset();
        c.design(type, 2 * slope, cutoff, q, gain, fs);
        EXPECT_EQ(c.sectionCount(), slope);
        const auto h = impulseResponse(c, 1 << 15);
        int checked = 0;
        for (double f : probeFrequencies(fs)) {
          double expected;
          if (type == FilterConstants::LowPass || type == FilterConstants::HighPass)
            expected = butterworthDb(type == FilterConstants::LowPass, 2 * slope, f, cutoff, fs);
          else
            expected = designDb(c, f, fs);
          if (expected < -60.0) continue;
          ++checked;
          EXPECT_NEAR(measuredDb(h, f, fs), expected, 0.05) << f << " Hz";
        }
        EXPECT_GE(checked, 10);
      }
}

// The peak reaches exactly "Gain" at the cutoff for every slope; the notch has its zeros there.
TEST(FilterDsp, PeakGainAndNotchDepthAtTheCutoff) {
  const double fs = 48000.0;
  for (int slope = 1; slope <= 6; ++slope)
    for (float gain : {-9.0f, 4.0f, 12.0f}) {
      SvfCascade peak;
      peak.reset();
      peak.design(FilterConstants::Peak, 2 * slope, 2000.0f, 1.5f, gain, static_cast<float>(fs));
      EXPECT_NEAR(measuredDb(impulseResponse(peak, 1 << 15), 2000.0, fs), gain, 0.01) << slope << " " << gain;
      SvfCascade notch;
      notch.reset();
      notch.design(FilterConstants::Notch, 2 * slope, 2000.0f, 1.5f, gain, static_cast<float>(fs));
      EXPECT_LT(measuredDb(impulseResponse(notch, 1 << 15), 2000.0, fs), -60.0) << slope;
    }
}

TEST(FilterDsp, GainAffectsOnlyShelvesAndPeak) {
  for (int type = 0; type < 7; ++type) {
    SvfCascade a, b;
    a.reset();
    b.reset();
    a.design(type, 6, 700.0f, 2.0f, 0.0f, 44100.0f);
    b.design(type, 6, 700.0f, 2.0f, 9.0f, 44100.0f);
    const auto ha = impulseResponse(a, 4096), hb = impulseResponse(b, 4096);
    const bool gainful = type == FilterConstants::LowShelf || type == FilterConstants::Peak ||
                         type == FilterConstants::HighShelf;
    EXPECT_EQ(ha != hb, gainful) << type;
  }
}

// Section Qs from the designed sections: a section's damping gives its Q.
TEST(FilterDsp, SlopeTwoLowPassHasButterworthSectionQs) {
  SvfCascade c;
  c.reset();
  c.design(FilterConstants::LowPass, 4, 1000.0f, 0.707f, 0.0f, 44100.0f);
  ASSERT_EQ(c.sectionCount(), 2);
  SvfCoefficients s0, s1;
  stageCoefficients(s0, c.sections()[0]);
  stageCoefficients(s1, c.sections()[1]);
  EXPECT_NEAR(1.0 / (2.0 * s0.r), 1.3064, 5e-4);
  EXPECT_NEAR(1.0 / (2.0 * s1.r), 0.5412, 5e-4);
  // Slope 1 is the single section with the exact Q.
  SvfCascade one;
  one.reset();
  one.design(FilterConstants::LowPass, 2, 1000.0f, 3.0f, 0.0f, 44100.0f);
  BiquadSection direct;
  designBiquad(direct, BiquadType::LowPass, 44100.0, 1000.0, 3.0f, 0.0);
  ASSERT_EQ(one.sectionCount(), 1);
  EXPECT_EQ(one.sections()[0].a1, direct.a1);
  EXPECT_EQ(one.sections()[0].b0, direct.b0);
}

bool sameSections(const SvfCascade& a, const SvfCascade& b) {
  if (a.sectionCount() != b.sectionCount()) return false;
  for (int i = 0; i < a.sectionCount(); ++i) {
    const auto& x = a.sections()[static_cast<std::size_t>(i)];
    const auto& y = b.sections()[static_cast<std::size_t>(i)];
    if (x.b0 != y.b0 || x.b1 != y.b1 || x.b2 != y.b2 || x.a1 != y.a1 || x.a2 != y.a2) return false;
  }
  return true;
}

// 20480 Hz lies above half of 32 kHz: every design uses 0.49 x 32000 = 15680 Hz, the band designs
// of notch and peak included, and the cascade stays stable.
TEST(FilterDsp, CutoffAboveHalfTheRateIsLimited) {
  for (int type = 0; type < 7; ++type)
    for (int slope : {1, 2, 4, 6}) {
      SvfCascade high, limit;
      high.reset();
      limit.reset();
      high.design(type, 2 * slope, 20480.0f, 0.707f, 6.0f, 32000.0f);
      limit.design(type, 2 * slope, 15680.0f, 0.707f, 6.0f, 32000.0f);
      EXPECT_TRUE(sameSections(high, limit)) << type << " " << slope;
      const auto h = impulseResponse(high, 1 << 14);
      double tail = 0.0;
      for (std::size_t i = h.size() - 1024; i < h.size(); ++i) tail = std::max(tail, std::fabs(h[i]));
      EXPECT_TRUE(std::isfinite(tail) && tail < 1e-6) << type << " " << slope;
    }
  // Below the limit the cutoff is used as it is.
  SvfCascade a, b;
  a.reset();
  b.reset();
  a.design(FilterConstants::Peak, 4, 20480.0f, 1.0f, 6.0f, 44100.0f);
  b.design(FilterConstants::Peak, 4, 0.49f * 44100.0f, 1.0f, 6.0f, 44100.0f);
  EXPECT_FALSE(sameSections(a, b));
}

// Between 0.49 and 0.5 times the rate only the single-section design is limited: the band designs
// of notch and peak take the cutoff as it is, and stay stable.
TEST(FilterDsp, BandDesignsTakeACutoffJustBelowHalfTheRate) {
  for (int type : {static_cast<int>(FilterConstants::Notch), static_cast<int>(FilterConstants::Peak)})
    for (int slope : {2, 3, 6}) {
      SvfCascade near, limit;
      near.reset();
      limit.reset();
      near.design(type, 2 * slope, 20480.0f, 0.707f, 6.0f, 41000.0f);
      limit.design(type, 2 * slope, 0.49f * 41000.0f, 0.707f, 6.0f, 41000.0f);
      EXPECT_FALSE(sameSections(near, limit)) << type << " " << slope;
      // Narrow bands next to the Nyquist frequency ring long, but every section is stable: its
      // poles lie inside the unit circle.
      ASSERT_EQ(near.sectionCount(), slope);
      for (int i = 0; i < near.sectionCount(); ++i) {
        const BiquadSection& sec = near.sections()[static_cast<std::size_t>(i)];
        EXPECT_LT(std::fabs(sec.a2), 1.0) << type << " " << slope << " " << i;
        EXPECT_LT(std::fabs(sec.a1), 1.0 + sec.a2) << type << " " << slope << " " << i;
      }
      const auto h = impulseResponse(near, 1 << 14);
      for (double v : h) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0) << type << " " << slope;
    }
  // The single section is limited as before.
  SvfCascade one, oneLimit;
  one.reset();
  oneLimit.reset();
  one.design(FilterConstants::Peak, 2, 20480.0f, 0.707f, 6.0f, 41000.0f);
  oneLimit.design(FilterConstants::Peak, 2, 0.49f * 41000.0f, 0.707f, 6.0f, 41000.0f);
  EXPECT_TRUE(sameSections(one, oneLimit));
}

FilterDsp& voice(EffectHarness& h) { return *static_cast<FilterMasterDsp*>(h.master())->voice(0); }

std::vector<float> noiseBlock(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(64);
  for (float& x : v) x = u(rng);
  return v;
}

// Blocks of 64 frames after a type change until the cross-fade ends.
int fadeBlocks(EffectHarness& h, std::mt19937& rng) {
  int blocks = 0;
  do {
    auto l = noiseBlock(rng), r = noiseBlock(rng);
    h.process(l.data(), r.data(), 64);
    ++blocks;
  } while (voice(h).crossfading() && blocks < 1000);
  return blocks;
}

TEST(FilterDsp, TypeChangeCrossFadesOverAboutATenthOfASecond) {
  struct Case {
    float rate;
    int blocks;
  } cases[] = {{44100.0f, 69}, {48000.0f, 75}};
  for (const auto& c : cases) {
    EffectHarness h(kCode, c.rate);
    std::mt19937 rng(3);
    for (int b = 0; b < 4; ++b) {
      auto l = noiseBlock(rng), r = noiseBlock(rng);
      h.process(l.data(), r.data(), 64);
    }
    EXPECT_FALSE(voice(h).crossfading());
    EXPECT_EQ(voice(h).currentCascade(), 0);
    h.setParameter(L"Type", FilterConstants::HighPass);
    auto l = noiseBlock(rng), r = noiseBlock(rng);
    h.process(l.data(), r.data(), 64);
    EXPECT_TRUE(voice(h).crossfading());
    EXPECT_EQ(voice(h).currentCascade(), 1);
    EXPECT_EQ(1 + fadeBlocks(h, rng), c.blocks) << c.rate;
    // The old cascade is clean and undesigned for the next change.
    EXPECT_EQ(voice(h).cascade(0).sectionCount(), 0);
  }
}

TEST(FilterDsp, ASecondChangeWaitsForTheFirstFade) {
  EffectHarness h(kCode);
  std::mt19937 rng(5);
  auto l = noiseBlock(rng), r = noiseBlock(rng);
  h.process(l.data(), r.data(), 64);
  h.setParameter(L"Type", FilterConstants::HighPass);
  l = noiseBlock(rng), r = noiseBlock(rng);
  h.process(l.data(), r.data(), 64);
  h.setParameter(L"Slope", 3);
  EXPECT_EQ(1 + fadeBlocks(h, rng), 69);
  EXPECT_EQ(voice(h).cascade(1).sectionCount(), 1);  // still the high pass of slope 1
  l = noiseBlock(rng), r = noiseBlock(rng);
  h.process(l.data(), r.data(), 64);
  EXPECT_TRUE(voice(h).crossfading());
  EXPECT_EQ(voice(h).currentCascade(), 0);
  EXPECT_EQ(voice(h).cascade(0).sectionCount(), 3);
}

// A cross-fade mixes old into new: its first block starts on the old output, and after the fade
// the output is the new filter's alone.
TEST(FilterDsp, CrossFadeStartsOnTheOldOutputAndEndsOnTheNew) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.25f), r(64, 0.25f);
  for (int b = 0; b < 200; ++b) {
    std::fill(l.begin(), l.end(), 0.25f), std::fill(r.begin(), r.end(), 0.25f);
    h.process(l.data(), r.data(), 64);
  }
  EXPECT_NEAR(l[63], 0.25f, 1e-4);  // low pass passes DC
  h.setParameter(L"Type", FilterConstants::HighPass);
  std::fill(l.begin(), l.end(), 0.25f), std::fill(r.begin(), r.end(), 0.25f);
  h.process(l.data(), r.data(), 64);
  EXPECT_NEAR(l[0], 0.25f, 1e-4);  // weight 0 on the new (high-pass) output
  for (int b = 0; b < 400; ++b) {
    std::fill(l.begin(), l.end(), 0.25f), std::fill(r.begin(), r.end(), 0.25f);
    h.process(l.data(), r.data(), 64);
  }
  EXPECT_FALSE(voice(h).crossfading());
  EXPECT_NEAR(l[63], 0.0f, 1e-4);  // high pass blocks DC
}

TEST(FilterDsp, CutoffMovesGlideWithoutACrossFade) {
  EffectHarness h(kCode);
  std::mt19937 rng(9);
  auto l = noiseBlock(rng), r = noiseBlock(rng);
  h.process(l.data(), r.data(), 64);
  h.setParameter(L"Cutoff", 880.0f);
  h.setParameter(L"Q", 2.0f);
  for (int b = 0; b < 3; ++b) {
    l = noiseBlock(rng), r = noiseBlock(rng);
    h.process(l.data(), r.data(), 64);
    EXPECT_FALSE(voice(h).crossfading());
    EXPECT_EQ(voice(h).currentCascade(), 0);
  }
  SvfCascade expected;
  expected.reset();
  EXPECT_NEAR(h.ownValue(Cutoff), 880.0f, 0.01f);
  EXPECT_NEAR(h.ownValue(Q), 2.0f, 1e-4f);
  expected.design(FilterConstants::LowPass, 2, h.ownValue(Cutoff), h.ownValue(Q), 0.0f, 44100.0f);
  EXPECT_TRUE(sameSections(voice(h).cascade(0), expected));
}

// Coefficients glide linearly across the block after a change: a cascade that jumps to the new
// design differs within the block and the glide starts from the old coefficients.
TEST(FilterDsp, SectionCoefficientsMoveAcrossTheNextBlock) {
  SvfCascade glide, jump;
  glide.reset();
  jump.reset();
  glide.design(FilterConstants::LowPass, 2, 440.0f, 0.707f, 0.0f, 44100.0f);
  float frames[64][4] = {};
  glide.process(frames, 64);
  glide.design(FilterConstants::LowPass, 2, 880.0f, 0.707f, 0.0f, 44100.0f);
  jump.design(FilterConstants::LowPass, 2, 880.0f, 0.707f, 0.0f, 44100.0f);
  float a[64][4] = {}, b[64][4] = {};
  a[0][0] = b[0][0] = 1.0f;
  glide.process(a, 64);
  jump.process(b, 64);
  EXPECT_NE(a[0][0], b[0][0]);
  SvfCascade old;
  old.reset();
  old.design(FilterConstants::LowPass, 2, 440.0f, 0.707f, 0.0f, 44100.0f);
  float c[64][4] = {};
  c[0][0] = 1.0f;
  old.process(c, 64);
  EXPECT_EQ(a[0][0], c[0][0]);  // frame 0 uses the old coefficients
}

// The display excerpt is the filtered block's (left + right) / 2, summed over the voices that
// filtered the block; an idle voice adds nothing.
TEST(FilterDsp, DisplayCarriesTheFilteredSignal) {
  std::vector<float> single;
  for (int voices : {1, 2}) {
    EffectHarness h(kCode, 44100.0f, voices);
    auto& m = dynamic_cast<FilterDspModel&>(h.dspModel());
    ASSERT_TRUE(m.display);
    ASSERT_EQ(static_cast<FilterMasterDsp*>(h.master())->count(), voices);
    std::vector<float> l(64), r(64);
    for (int k = 0; k < 64; ++k) l[k] = 0.5f, r[k] = k % 2 ? 0.1f : -0.1f;
    h.process(l.data(), r.data(), 64);
    float out[64];
    ASSERT_EQ(m.display->pop(out, 64), 64);
    if (voices == 1) {
      for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], (l[k] + r[k]) * 0.5f) << k;
      single.assign(out, out + 64);
    } else {
      for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], single[k]) << k;
    }
  }
}

// Every voice adds its own output to the master's display sum when its block ends: driven as a
// host drives them, two voices give the sum of both (left + right) / 2 in voice order.
TEST(FilterDsp, EveryVoiceAddsItsOutputToTheDisplay) {
  EffectHarness h(kCode, 44100.0f, 2);
  auto& m = dynamic_cast<FilterDspModel&>(h.dspModel());
  auto* master = static_cast<FilterMasterDsp*>(h.master());
  std::mt19937 rng(5);
  std::vector<float> io[2][2];
  ProcessContext context[2];
  for (int v = 0; v < 2; ++v) {
    io[v][0] = noiseBlock(rng);
    io[v][1] = noiseBlock(rng);
    context[v].main.left = io[v][0].data();
    context[v].main.right = io[v][1].data();
    context[v].frames = 64;
  }
  master->beginBlock(context[0]);
  master->voice(0)->process(context[0]);
  master->voice(1)->process(context[1]);
  master->endBlock(context[0]);
  float out[64];
  ASSERT_EQ(m.display->pop(out, 64), 64);
  for (std::size_t k = 0; k < 64; ++k) {
    volatile float first = (io[0][0][k] + io[0][1][k]) * 0.5f;
    volatile float second = (io[1][0][k] + io[1][1][k]) * 0.5f;
    volatile float sum = 0.0f;
    sum = sum + first;
    sum = sum + second;
    EXPECT_EQ(out[k], sum) << k;
  }
}

}  // namespace
}  // namespace corvessa::filter
