// The Compressor's signal path: the static curve in each detector mode against its formula,
// makeup, the gain smoother's times, the sidechain, sleep and the level estimate after it.
#include "Compressor.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace corvessa::compressor {
namespace {

using effects::testing::EffectHarness;

float amplitudeOf(float decibels) { return std::pow(10.0f, decibels / 20.0f); }
float decibelsOf(float gain) { return 20.0f * std::log10(gain); }

CompressorDsp& voice(EffectHarness& h) { return *static_cast<CompressorMasterDsp*>(h.master())->voice(0); }

struct Settings {
  CompressorConstants::Mode mode = CompressorConstants::Peak;
  float thresholdDb = 0.0f;
  float ratio = 2.0f;  // 30 or more: the top of the range (infinite)
  float makeup = 0.0f;
  float attack = 0.001f;
  float release = 0.001f;
};

void apply(EffectHarness& h, const Settings& s) {
  auto& m = static_cast<CompressorEditorModel&>(h.model());
  m.mode.setValue(s.mode, ChangeFlags::Interactive);
  m.threshold.setValue(amplitudeOf(s.thresholdDb), ChangeFlags::Interactive);
  if (s.ratio >= 30.0f)
    m.ratio.setNormalized(1.0f, ChangeFlags::Interactive);
  else
    m.ratio.setValue(s.ratio, ChangeFlags::Interactive);
  m.makeup.setValue(s.makeup, ChangeFlags::Interactive);
  m.attack.setValue(s.attack, ChangeFlags::Interactive);
  m.release.setValue(s.release, ChangeFlags::Interactive);
}

// The curve's gain at a steady level x, makeup included.
float expectedGainDb(const Settings& s, float x) {
  const double t = amplitudeOf(s.thresholdDb);
  const double e = s.ratio >= 30.0f ? -1.0 : 1.0 / s.ratio - 1.0;
  const double makeup = std::pow(std::pow(t, e), s.makeup);  // (1 / T^-e)^k
  const double curve = x <= t ? 1.0 : std::pow(x / t, e);
  return static_cast<float>(20.0 * std::log10(curve * makeup));
}

// Runs a steady level (DC on both channels: its RMS and its peak are the level) and gives the
// gain the output shows at the end, in dB.
float settledGainDb(EffectHarness& h, float x, float seconds = 0.6f) {
  const auto n = static_cast<std::size_t>(h.sampleRate() * seconds);
  std::vector<float> l(n, x), r(n, x);
  h.processAll(l, r, 512);
  return decibelsOf(std::fabs(l.back()) / x);
}

TEST(CompressorDsp, StaticCurveInEveryModeFollowsTheFormula) {
  const Settings curves[] = {
      {CompressorConstants::Peak, -20.0f, 2.0f, 0.0f},  {CompressorConstants::Peak, -10.0f, 4.0f, 1.0f},
      {CompressorConstants::Peak, -30.0f, 30.0f, 0.5f}, {CompressorConstants::Peak, 0.0f, 8.0f, 1.0f},
      {CompressorConstants::Rms, -20.0f, 2.0f, 0.0f},   {CompressorConstants::Rms, -10.0f, 4.0f, 1.0f},
      {CompressorConstants::Rms, -30.0f, 30.0f, 0.5f},  {CompressorConstants::Fast, -20.0f, 2.0f, 1.0f},
      {CompressorConstants::Fast, -40.0f, 30.0f, 0.0f}, {CompressorConstants::Fast, -6.0f, 1.5f, 0.25f},
  };
  for (const Settings& s : curves) {
    EffectHarness h(kCode);
    apply(h, s);
    for (float level = -60.0f; level <= 0.01f; level += 3.0f) {
      SCOPED_TRACE(::testing::Message() << "mode " << s.mode << " T " << s.thresholdDb << " r " << s.ratio << " k "
                                      << s.makeup << " at " << level << " dB");
      const float x = amplitudeOf(level);
      EXPECT_NEAR(settledGainDb(h, x), expectedGainDb(s, x), 0.05f);
    }
  }
}

TEST(CompressorDsp, NamedCases) {
  // 0.5 against a threshold of 0.25 at 4:1: the gain is 2^-0.75 in either detector mode.
  for (auto mode : {CompressorConstants::Peak, CompressorConstants::Rms}) {
    EffectHarness h(kCode);
    apply(h, {mode, decibelsOf(0.25f), 4.0f, 0.0f});
    settledGainDb(h, 0.5f, 1.0f);
    EXPECT_NEAR(h.ownValue(CurrentAttenuation), std::pow(2.0f, -0.75f), 1e-4f) << mode;
    EXPECT_NEAR(h.ownValue(CurrentGain), 0.5f, 1e-4f) << mode;
  }
  // At the infinite ratio the output settles at the threshold times the makeup.
  {
    EffectHarness h(kCode);
    apply(h, {CompressorConstants::Peak, -20.0f, 30.0f, 0.5f});
    const float makeup = std::pow(10.0f, 0.5f);  // T^-1 = +20 dB, half of it
    std::vector<float> l(44100, 0.8f), r(44100, 0.8f);
    h.processAll(l, r);
    EXPECT_NEAR(l.back(), 0.1f * makeup, 1e-4f);
    EXPECT_NEAR(voice(h).makeupGain(), makeup, 1e-4f);
  }
  // Ratio 1 (the bottom of the range) passes the signal unchanged, whatever the makeup.
  {
    EffectHarness h(kCode);
    apply(h, {CompressorConstants::Peak, -40.0f, 1.0f, 1.0f});
    std::vector<float> l(4096), r(4096);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.9f * std::sin(0.01f * static_cast<float>(i));
    const std::vector<float> in = l;
    h.processAll(l, r);
    EXPECT_EQ(l, in);
  }
  // Makeup: 1 at a 0 dB threshold; +10 dB for -20 dB at 2:1; half of that in dB at 0.5.
  const struct {
    float thresholdDb, ratio, makeup, expectedDb;
  } makeups[] = {{0.0f, 4.0f, 1.0f, 0.0f}, {-20.0f, 2.0f, 1.0f, 10.0f}, {-20.0f, 2.0f, 0.5f, 5.0f},
                 {-20.0f, 30.0f, 1.0f, 20.0f}};
  for (const auto& c : makeups) {
    EffectHarness h(kCode);
    apply(h, {CompressorConstants::Peak, c.thresholdDb, c.ratio, c.makeup});
    settledGainDb(h, 0.01f, 0.01f);
    EXPECT_NEAR(decibelsOf(voice(h).makeupGain()), c.expectedDb, 1e-3f) << c.thresholdDb << " " << c.makeup;
  }
}

// Samples until the gain's remaining distance to `target` has halved, read from a steady input.
int halfLifeSamples(EffectHarness& h, float x, float target) {
  std::vector<float> l(64), r(64);
  const float start = voice(h).gainState();
  for (int block = 0; block < 4000; ++block) {
    std::fill(l.begin(), l.end(), x);
    std::fill(r.begin(), r.end(), x);
    h.process(l.data(), r.data(), 64);
    for (int i = 0; i < 64; ++i)
      if (std::fabs(l[static_cast<std::size_t>(i)] / x - target) <= 0.5f * std::fabs(start - target))
        return block * 64 + i + 1;
  }
  return -1;
}

TEST(CompressorDsp, AttackAndReleaseAreHalfLivesOfTheGain) {
  const struct {
    CompressorConstants::Mode mode;
    float attack, release, attackSeconds;
  } cases[] = {{CompressorConstants::Fast, 0.02f, 0.1f, 0.02f * 1.002004f - 0.001002004f},
               {CompressorConstants::Fast, 0.2f, 0.3f, 0.2f * 1.002004f - 0.001002004f},
               {CompressorConstants::Peak, 0.01f, 0.05f, 0.01f},
               {CompressorConstants::Rms, 0.05f, 0.2f, 0.05f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EffectHarness h(kCode, 48000.0f);
    auto& m = static_cast<CompressorEditorModel&>(h.model());
    // The detector settles on 0.8 at ratio 1 (gain 1); then the ratio jumps to infinity at a
    // threshold of 0.1, so the curve asks for 1/8 at once, and later back to 1.
    apply(h, {c.mode, -20.0f, 1.0f, 0.0f, c.attack, c.release});
    settledGainDb(h, 0.8f, 1.0f);
    ASSERT_FLOAT_EQ(voice(h).gainState(), 1.0f);
    m.ratio.setNormalized(1.0f, ChangeFlags::Interactive);
    const int attack = halfLifeSamples(h, 0.8f, 0.125f);
    EXPECT_NEAR(attack, c.attackSeconds * 48000.0f, 0.1f * c.attackSeconds * 48000.0f);
    settledGainDb(h, 0.8f, 10.0f * c.attackSeconds);
    m.ratio.setNormalized(0.0f, ChangeFlags::Interactive);
    const int release = halfLifeSamples(h, 0.8f, 1.0f);
    EXPECT_NEAR(release, c.release * 48000.0f, 0.1f * c.release * 48000.0f);
  }
  // "Fast" at the shortest attack follows at once.
  EffectHarness h(kCode, 48000.0f);
  apply(h, {CompressorConstants::Fast, -20.0f, 30.0f, 0.0f, 0.001f, 0.1f});
  std::vector<float> l(64, 0.8f), r(64, 0.8f);
  h.process(l.data(), r.data(), 64);
  EXPECT_NEAR(l[0], 0.1f, 1e-5f);
}

TEST(CompressorDsp, MakeupChangesRampAcrossOneBlock) {
  EffectHarness h(kCode);
  auto& m = static_cast<CompressorEditorModel&>(h.model());
  apply(h, {CompressorConstants::Peak, -20.0f, 1.0f, 0.0f});  // ratio 1: only the makeup acts
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  h.process(l.data(), r.data(), 64);
  m.ratio.setValue(2.0f, ChangeFlags::Interactive);  // a curve, far below its threshold
  m.threshold.setValue(1.0f, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 64);
  m.threshold.setValue(0.5f, ChangeFlags::Interactive);
  m.makeup.setValue(1.0f, ChangeFlags::Interactive);
  std::fill(l.begin(), l.end(), 0.25f);
  std::fill(r.begin(), r.end(), 0.25f);
  h.process(l.data(), r.data(), 64);
  const float target = std::sqrt(2.0f);  // (1 / 0.5^0.5)^1
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(l[static_cast<std::size_t>(i)], 0.25f * (1.0f + (target - 1.0f) * static_cast<float>(i + 1) / 64.0f),
                1e-6f)
        << i;
}

TEST(CompressorDsp, SideInputDrivesTheGainAndKeepsTheVoiceAwake) {
  EffectHarness h(kCode);
  auto& m = static_cast<CompressorEditorModel&>(h.model());
  apply(h, {CompressorConstants::Peak, -20.0f, 30.0f, 0.0f});
  m.sidechain.select(0);
  std::vector<float> l(64), r(64), sl(64), sr(64);
  auto block = [&](float main, float side) {
    std::fill(l.begin(), l.end(), main);
    std::fill(r.begin(), r.end(), main);
    std::fill(sl.begin(), sl.end(), side);
    std::fill(sr.begin(), sr.end(), -side);
    h.process(l.data(), r.data(), 64, {sl.data(), sr.data()});
  };
  // A quiet main input under a loud side input is held at 0.05 x (0.1 / 0.8).
  for (int b = 0; b < 100; ++b) block(0.05f, 0.8f);
  EXPECT_NEAR(l.back(), 0.05f * 0.125f, 1e-5f);
  // A silent main input stays awake while the side input sounds, and the gain follows it.
  for (int b = 0; b < 200; ++b) block(0.0f, 0.8f);
  EXPECT_FALSE(voice(h).isSleeping());
  EXPECT_NEAR(h.ownValue(CurrentAttenuation), 0.125f, 1e-4f);
  // Both silent: the gain recovers, then the voice sleeps.
  for (int b = 0; b < 400; ++b) block(0.0f, 0.0f);
  EXPECT_TRUE(voice(h).isSleeping());
  // Off again: the side input no longer matters.
  m.sidechain.select(-1);
  for (int b = 0; b < 100; ++b) block(0.05f, 0.8f);
  EXPECT_NEAR(l.back(), 0.05f, 1e-6f);
}

TEST(CompressorDsp, ASelectionBeyondTheCarriedInputsDetectsOnTheOwnInput) {
  // A knotlet whose host offers a source at block 5; this context carries one side block only.
  EffectHarness h(kCode, 44100.0f, 1, HostKnotlet);
  auto& m = static_cast<CompressorEditorModel&>(h.model());
  m.sidechain.setAvailableSources(
      boost::make_shared<const InputSourceOptions>(InputSourceOptions{{L"Lane 6", 6, 5, false}}));
  m.sidechain.select(6);
  ASSERT_EQ(static_cast<CompressorDspModel&>(h.dspModel()).sidechain.requested.load(), 5);
  apply(h, {CompressorConstants::Peak, -20.0f, 30.0f, 0.0f});
  std::vector<float> l(64, 0.05f), r(64, 0.05f), sl(64, 0.9f), sr(64, 0.9f);
  for (int b = 0; b < 20; ++b) {
    std::fill(l.begin(), l.end(), 0.05f);
    std::fill(r.begin(), r.end(), 0.05f);
    h.process(l.data(), r.data(), 64, {sl.data(), sr.data()});
  }
  EXPECT_EQ(static_cast<CompressorDspModel&>(h.dspModel()).sidechainIndex(), 5);
  EXPECT_FLOAT_EQ(l.back(), 0.05f);  // below the threshold on its own input
}

TEST(CompressorDsp, AfterASleepTheRmsEstimateNeverOvershoots) {
  EffectHarness h(kCode);
  apply(h, {CompressorConstants::Rms, decibelsOf(0.25f), 4.0f, 0.0f, 0.001f, 0.001f});
  std::vector<float> l(64), r(64);
  // Two seconds of silence: the voice sleeps at once after a reset.
  for (int b = 0; b < 2 * 44100 / 64; ++b) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    h.process(l.data(), r.data(), 64);
  }
  ASSERT_TRUE(voice(h).isSleeping());
  EXPECT_GE(voice(h).rmsEstimate(), 0x1p-10f);
  // A second of 0.5: the estimate rises to the RMS from below, so the gain never falls under
  // its steady value.
  const float steady = std::pow(2.0f, -0.75f);
  float highest = 0.0f, lowestGain = 1.0f;
  for (int b = 0; b < 44100 / 64; ++b) {
    std::fill(l.begin(), l.end(), 0.5f);
    std::fill(r.begin(), r.end(), 0.5f);
    h.process(l.data(), r.data(), 64);
    highest = std::max({highest, voice(h).rmsEstimate(), h.ownValue(CurrentGain)});
    lowestGain = std::min(lowestGain, voice(h).gainState());
  }
  EXPECT_LE(highest, 0.5f);
  EXPECT_GE(lowestGain, steady - 1e-4f);
  EXPECT_NEAR(voice(h).rmsEstimate(), 0.5f, 0.01f);
}

TEST(CompressorDsp, MetersWhileAsleep) {
  EffectHarness h(kCode);
  apply(h, {CompressorConstants::Peak, -20.0f, 2.0f, 0.0f});
  std::vector<float> l(64), r(64);
  auto run = [&](float x, int blocks) {
    for (int b = 0; b < blocks; ++b) {
      std::fill(l.begin(), l.end(), x);
      std::fill(r.begin(), r.end(), x);
      h.process(l.data(), r.data(), 64);
    }
  };
  run(0.5f, 50);
  EXPECT_NEAR(h.ownValue(CurrentPeak), 0.5f, 1e-4f);
  // The peak holds for 0.5 s after it last rose, then falls; attenuation reads 1 while asleep.
  run(0.0f, 150);  // about 0.22 s
  ASSERT_TRUE(voice(h).isSleeping());
  EXPECT_NEAR(h.ownValue(CurrentPeak), 0.5f, 1e-3f);
  EXPECT_EQ(h.ownValue(CurrentAttenuation), 1.0f);
  EXPECT_LT(h.ownValue(CurrentGain), 0.5f * 0.2f);
  run(0.0f, 600);  // well past the hold
  EXPECT_LT(h.ownValue(CurrentPeak), 0.01f);
}

TEST(CompressorDsp, InputsThatAreNotNumbersLeaveTheDetectorFinite) {
  for (auto mode : {CompressorConstants::Rms, CompressorConstants::Peak}) {
    EffectHarness h(kCode);
    apply(h, {mode, -20.0f, 4.0f, 0.0f});
    std::vector<float> l(4096, 0.5f), r(4096, 0.5f);
    l[100] = std::numeric_limits<float>::quiet_NaN();
    r[200] = std::numeric_limits<float>::infinity();
    h.processAll(l, r);
    EXPECT_TRUE(std::isfinite(voice(h).gainState())) << mode;
    EXPECT_TRUE(std::isfinite(l.back())) << mode;
  }
}

}  // namespace
}  // namespace corvessa::compressor
