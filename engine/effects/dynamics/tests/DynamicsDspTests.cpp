// The Dynamics' signal path: latency, the static curve against its formula, envelope times,
// the dry/wet mix, meters, sleep and inputs that are not numbers.
#include "Dynamics.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace corvessa::dynamics {
namespace {

using effects::testing::EffectHarness;

float amplitudeOf(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

struct Settings {
  float lowThreshold = -30.0f, lowRatio = 1.0f, highThreshold = -20.0f, highRatio = 1.0f, knee = 2.5f;
  float attack = 1.0f, release = 1.0f, mix = 1.0f, inGain = 0.0f, outGain = 0.0f;
};

void apply(EffectHarness& h, const Settings& s) {
  // High first while Low is at the bottom, so the coupling never moves either.
  h.setParameter(L"Low Threshold", -50.0f);
  h.setParameter(L"High Threshold", s.highThreshold);
  h.setParameter(L"Low Threshold", s.lowThreshold);
  h.setParameter(L"Low Ratio", s.lowRatio);
  h.setParameter(L"High Ratio", s.highRatio);
  h.setParameter(L"Knee", s.knee);
  h.setParameter(L"Attack", s.attack);
  h.setParameter(L"Release", s.release);
  h.setParameter(L"Mix", s.mix);
  h.setParameter(L"In Gain", s.inGain);
  h.setParameter(L"Out Gain", s.outGain);
}

// The gain change of the static curve for a detector level e, from the DSP-side values.
float expectedGain(EffectHarness& h, float e) {
  const float tl = h.ownValue(LowThreshold), rl = h.ownValue(LowRatio);
  const float th = h.ownValue(HighThreshold), rh = h.ownValue(HighRatio), k = h.ownValue(Knee);
  return (1.0f - rl) * knee(tl - e, k / (rl + 1.0f)) + (rh - 1.0f) * knee(e - th, k / (rh + 1.0f));
}

// Settles on a steady level (DC on both channels: its mean square is the level) and gives the
// gain the output shows, in dB.
float settledGainDb(EffectHarness& h, float levelDb, float seconds = 0.6f) {
  const auto n = static_cast<std::size_t>(h.sampleRate() * seconds);
  const float x = amplitudeOf(levelDb);
  std::vector<float> l(n, x), r(n, x);
  h.processAll(l, r, 512);
  return 20.0f * std::log10(std::fabs(l.back()) / x);
}

TEST(DynamicsDsp, DefaultsPassTheInputDelayedByTheLatency) {
  for (const auto& [rate, latency] : {std::pair{44100.0f, 128}, std::pair{48000.0f, 139}, std::pair{96000.0f, 279},
                                      std::pair{192000.0f, 557}, std::pair{384000.0f, 1115}}) {
    SCOPED_TRACE(rate);
    EffectHarness h(kCode, rate);
    EXPECT_EQ(h.latency(), latency);
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    l[1000] = 0.5f;
    r[1000] = -0.25f;
    h.processAll(l, r, 300);
    const auto at = std::max_element(l.begin(), l.end()) - l.begin();
    EXPECT_EQ(at, 1000 + latency);
    EXPECT_FLOAT_EQ(l[static_cast<std::size_t>(at)], 0.5f);
    EXPECT_FLOAT_EQ(r[static_cast<std::size_t>(at)], -0.25f);
  }
}

TEST(DynamicsDsp, FirstSamplesAfterResetAreSilentThenTheInputIsUnchanged) {
  EffectHarness h(kCode);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  std::vector<float> in(20000);
  for (float& v : in) v = u(rng);
  std::vector<float> l = in, r = in;
  h.processAll(l, r, 333);
  for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(l[i], 0.0f) << i;
  for (std::size_t i = 0; i + 128 < in.size(); ++i) ASSERT_NEAR(l[i + 128], in[i], 1e-6f) << i;
}

TEST(DynamicsDsp, NamedCasesSettleOnTheirGain) {
  struct Case {
    Settings s;
    float level;
    float gain;
  };
  Settings lowHalf;
  lowHalf.lowRatio = 0.5f;
  lowHalf.knee = 0.0f;
  Settings lowTwo = lowHalf;
  lowTwo.lowRatio = 2.0f;
  Settings highQuarter;
  highQuarter.highRatio = 0.25f;
  highQuarter.knee = 0.0f;
  Settings kneeQuarter = highQuarter;
  kneeQuarter.knee = 2.5f;
  const Case cases[] = {{lowHalf, -50.0f, 10.0f}, {lowTwo, -50.0f, -20.0f}, {highQuarter, -8.0f, -9.0f},
                        {kneeQuarter, -20.0f, -0.375f}};
  for (const Case& c : cases) {
    EffectHarness h(kCode);
    apply(h, c.s);
    EXPECT_NEAR(settledGainDb(h, c.level), c.gain, 0.05f) << c.level;
    EXPECT_NEAR(h.ownValue(Gain), c.gain, 0.05f);
    EXPECT_NEAR(h.ownValue(InVu), c.level, 0.05f);
  }
}

// Braidline lanes hold it as a knotlet: the same delay and the same curve.
TEST(DynamicsDsp, AsAKnotlet) {
  EffectHarness h(kCode, 48000.0f, 1, HostKnotlet);
  EXPECT_EQ(h.latency(), 139);
  Settings s;
  s.highRatio = 0.25f;
  s.knee = 0.0f;
  apply(h, s);
  EXPECT_NEAR(settledGainDb(h, -8.0f), -9.0f, 0.05f);
}

TEST(DynamicsDsp, StaticCurveFollowsTheFormula) {
  struct Curve {
    float lowThreshold, lowRatio, highThreshold, highRatio;
  };
  const Curve curves[] = {{-30, 0.5f, -20, 0.25f}, {-40, 2.0f, -10, 1.0f / 30}, {-25, 1.0f / 3, -15, 1.5f},
                          {-45, 30.0f, -5, 2.0f},   {-20, 1.0f / 30, -20, 0.5f}};
  for (const Curve& c : curves)
    for (float k : {0.0f, 2.5f, 10.0f}) {
      EffectHarness h(kCode);
      Settings s;
      s.lowThreshold = c.lowThreshold;
      s.lowRatio = c.lowRatio;
      s.highThreshold = c.highThreshold;
      s.highRatio = c.highRatio;
      s.knee = k;
      apply(h, s);
      for (float level = -60.0f; level <= 0.0f; level += 3.0f) {
        const float got = settledGainDb(h, level, 0.4f);
        // Outputs far below anything a float carries are left out (a 1:30 expansion at -60 dB).
        if (level + expectedGain(h, level) < -120.0f) continue;
        ASSERT_NEAR(got, expectedGain(h, level), 0.05f)
            << "level " << level << " knee " << k << " thresholds " << c.lowThreshold << "/" << c.highThreshold;
      }
    }
}

// The time the detector level needs to cover half a 4 dB step, which a one-pole with the given
// half-life takes once the mean square has followed.
double halfwaySeconds(EffectHarness& h, float from, float to) {
  settledGainDb(h, from, 1.0f);
  const float x = amplitudeOf(to);
  const float middle = 0.5f * (from + to);
  for (int i = 0; i < static_cast<int>(h.sampleRate()); ++i) {
    float l = x, r = x;
    h.process(&l, &r, 1);
    const float e = h.ownValue(InVu);
    if ((to < from && e <= middle) || (to > from && e >= middle)) return (i + 1) / static_cast<double>(h.sampleRate());
  }
  return -1.0;
}

TEST(DynamicsDsp, ReleaseHalfLife) {
  for (const auto& [release, seconds] : {std::pair{1.0f, 0.020}, std::pair{5.0f, 0.100}}) {
    EffectHarness h(kCode, 48000.0f);
    Settings s;
    s.release = release;
    apply(h, s);
    EXPECT_NEAR(halfwaySeconds(h, -30.0f, -34.0f), seconds, seconds * 0.1) << release;
  }
}

TEST(DynamicsDsp, AttackIsTwiceAsFastBelowTheHighThreshold) {
  // Attack 5: half-lives of 2.5 ms below the high threshold and 5 ms above it. The detector's own
  // 0.73 ms half-life comes first, so the halfway times differ by the envelope's share alone.
  EffectHarness below(kCode, 48000.0f), above(kCode, 48000.0f);
  Settings s;
  s.attack = 5.0f;
  s.highThreshold = -10.0f;
  apply(below, s);
  s.highThreshold = -45.0f;
  s.lowThreshold = -50.0f;
  apply(above, s);
  below.setParameter(L"High Ratio", 1.0f);
  const double fast = halfwaySeconds(below, -40.0f, -36.0f);
  const double slow = halfwaySeconds(above, -40.0f, -36.0f);
  ASSERT_GT(fast, 0.0);
  // A one-pole of half-life T behind the detector: about T plus the detector's lag.
  EXPECT_NEAR(fast, 0.0025 + 0.0007, 0.0025 * 0.2);
  EXPECT_NEAR(slow, 0.0050 + 0.0007, 0.0050 * 0.15);
  EXPECT_NEAR((slow - 0.0007) / (fast - 0.0007), 2.0, 0.3);
}

TEST(DynamicsDsp, MixZeroPassesTheDelayedInput) {
  EffectHarness h(kCode);
  Settings s;
  s.lowRatio = 30.0f;
  s.highRatio = 1.0f / 30;
  s.inGain = 12.0f;
  s.outGain = -6.0f;
  s.mix = 0.0f;
  apply(h, s);
  std::vector<float> in(6000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
  std::vector<float> l = in, r = in;
  h.processAll(l, r, 256);
  for (std::size_t i = 0; i + 128 < in.size(); ++i) ASSERT_FLOAT_EQ(l[i + 128], in[i]) << i;
}

TEST(DynamicsDsp, GainsActInTheWetPath) {
  EffectHarness h(kCode);
  Settings s;
  s.outGain = 6.0f;
  s.mix = 0.5f;
  apply(h, s);
  std::vector<float> l(2000, 0.1f), r(2000, 0.1f);
  h.processAll(l, r, 64);
  EXPECT_NEAR(l.back(), 0.1f * (0.5f + 0.5f * amplitudeOf(6.0f)), 1e-6f);
}

TEST(DynamicsDsp, ParameterChangeRampsAcrossOneBlock) {
  EffectHarness h(kCode);
  std::vector<float> l(1024, 0.25f), r(1024, 0.25f);
  h.processAll(l, r, 64);
  h.setParameter(L"Out Gain", 6.0f);
  float bl[64], br[64];
  std::fill_n(bl, 64, 0.25f);
  std::fill_n(br, 64, 0.25f);
  h.process(bl, br, 64);
  const float target = amplitudeOf(6.0f);
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(bl[i], 0.25f * (1.0f + (target - 1.0f) * (i + 1) / 64.0f), 1e-5f) << i;
}

// A gain change ramps as start + (target - start) x (counter x step). Unit ratios leave the gain
// computer at 0 dB and a DC input of 1 through the look-ahead, so each output frame of the ramping
// sub-block is 1 + (gi - 1) bit for bit; 43 frames make 1/n inexact, where the grouping matters.
TEST(DynamicsDsp, GainRampsMultiplyCounterByStepFirst) {
  constexpr int kFrames = 43;
  EffectHarness h(kCode);
  ASSERT_EQ(h.ownValue(LowRatio), 1.0f);
  ASSERT_EQ(h.ownValue(HighRatio), 1.0f);
  ASSERT_EQ(h.ownValue(Mix), 1.0f);
  std::vector<float> l(512, 1.0f), r(512, 1.0f);
  h.processAll(l, r, 64);
  const float start = std::pow(10.0f, h.ownValue(InGain) * 0.05f);
  ASSERT_EQ(start, 1.0f);
  h.setParameter(L"In Gain", 7.3f);
  float bl[kFrames], br[kFrames];
  std::fill_n(bl, kFrames, 1.0f);
  std::fill_n(br, kFrames, 1.0f);
  h.process(bl, br, kFrames);
  const float target = std::pow(10.0f, h.ownValue(InGain) * 0.05f);
  const float step = 1.0f / static_cast<float>(kFrames);
  int differs = 0;
  for (int i = 0; i < kFrames; ++i) {
    const auto counter = static_cast<float>(i + 1);
    const float gi = start + (target - start) * (counter * step);
    differs += gi != start + (target - start) * step * counter;
    EXPECT_EQ(bl[i], 1.0f + (gi - 1.0f)) << i;
    EXPECT_EQ(br[i], bl[i]) << i;
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
}

// A ratio change moves the running slope 1 - Low Ratio by (new - old) / n per sample, the quotient
// and not the product with the reciprocal 1/n. From Low Ratio 1 the slope starts at 0, so its
// first step is the increment itself. A steady DC input holds the detector level E still, a hinge
// knee (Knee 0) leaves G = s1 x (Tl - E), and unit gains and mix make each output frame
// x (1 + (10^(G / 20) - 1)) bit for bit.
TEST(DynamicsDsp, SlopeRampsStepByTheQuotientOfTheBlockLength) {
  constexpr int kFrames = 15;
  const float x = amplitudeOf(-50.0f);
  int differs = 0;
  for (const float ratio : {0.37f, 0.61f, 0.23f, 0.83f, 2.7f}) {
    EffectHarness h(kCode);
    Settings s;
    s.lowThreshold = -30.0f;
    s.highThreshold = 0.0f;
    s.knee = 0.0f;
    apply(h, s);
    std::vector<float> l(44100, x), r(44100, x);
    h.processAll(l, r, 64);
    const float e = h.ownValue(InVu);
    std::vector<float> more(256, x), moreR(256, x);
    h.processAll(more, moreR, 64);
    ASSERT_EQ(h.ownValue(InVu), e) << "the detector level has not settled";
    ASSERT_EQ(h.ownValue(LowRatio), 1.0f);
    h.setParameter(L"Low Ratio", ratio);
    float bl[kFrames], br[kFrames];
    std::fill_n(bl, kFrames, x);
    std::fill_n(br, kFrames, x);
    h.process(bl, br, kFrames);
    ASSERT_EQ(h.ownValue(InVu), e);
    const float tl = h.ownValue(LowThreshold);
    const float distance = (1.0f - h.ownValue(LowRatio)) - 0.0f;
    const float quotient = distance / static_cast<float>(kFrames);
    const float product = distance * (1.0f / static_cast<float>(kFrames));
    float slope = 0.0f, other = 0.0f;
    for (int i = 0; i < kFrames; ++i) {
      slope += quotient;
      other += product;
      const auto frame = [&](float s1) {
        return x * (1.0f + 1.0f * (std::pow(10.0f, s1 * knee(tl - e, 0.0f) * 0.05f) * 1.0f * 1.0f - 1.0f));
      };
      EXPECT_EQ(bl[i], frame(slope)) << ratio << " frame " << i;
      EXPECT_EQ(br[i], bl[i]) << ratio << " frame " << i;
      differs += frame(other) != frame(slope);
    }
  }
  EXPECT_GT(differs, 0) << "no case tells the quotient from the product";
}

TEST(DynamicsDsp, MetersHoldWhileAsleepAndFallWhileRunning) {
  EffectHarness h(kCode);
  std::vector<float> l(44100, 0.3f), r(44100, 0.3f);
  h.processAll(l, r, 64);
  const float loud = h.ownValue(InVu);
  EXPECT_NEAR(loud, 20.0f * std::log10(0.3f), 0.05f);
  // Silence: the level falls at the release rate, never below the floor, and holds once asleep.
  std::vector<float> quiet(128, 0.0f), quietR(128, 0.0f);
  h.processAll(quiet, quietR, 64);
  const float falling = h.ownValue(InVu);
  EXPECT_LT(falling, loud);
  std::vector<float> s(44100, 0.0f), sr(44100, 0.0f);
  h.processAll(s, sr, 64);
  const float held = h.ownValue(InVu);
  EXPECT_GE(held, -68.1648f - 1e-3f);
  h.processAll(s, sr, 64);
  EXPECT_EQ(h.ownValue(InVu), held);
}

TEST(DynamicsDsp, NonFiniteInputGivesFiniteOutput) {
  EffectHarness h(kCode);
  Settings s;
  s.highRatio = 0.25f;
  apply(h, s);
  std::vector<float> l(20000, 0.2f), r(20000, 0.2f);
  l[5000] = NAN;
  r[5001] = INFINITY;
  l[6000] = -INFINITY;
  h.processAll(l, r, 512);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_TRUE(std::isfinite(l[i])) << i;
    ASSERT_TRUE(std::isfinite(r[i])) << i;
  }
  EXPECT_NEAR(l.back(), r.back(), 1e-6f);
  EXPECT_GT(l.back(), 0.05f);
}

}  // namespace
}  // namespace corvessa::dynamics
