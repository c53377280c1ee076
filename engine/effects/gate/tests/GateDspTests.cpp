// The Gate's signal path: the look-ahead delay, open and closed gains with hysteresis and Flip,
// the position's ramps and the hold, Range changes, the sidechain, sleep and the meters.
#include "Gate.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace corvessa::gate {
namespace {

using effects::testing::EffectHarness;

GateDsp& voice(EffectHarness& h) { return *static_cast<GateMasterDsp*>(h.master())->voice(0); }

struct Settings {
  float attack = 0.0f, hold = 0.001f, release = 0.0f, threshold = 0.1f, tolerance = 2.0f, range = 1.0f;
  bool lookAhead = false, flip = false;
};

void apply(EffectHarness& h, const Settings& s) {
  auto& m = h.modelAs<GateEditorModel>();
  m.attack.setValue(s.attack, ChangeFlags::Interactive);
  m.hold.setValue(s.hold, ChangeFlags::Interactive);
  m.release.setValue(s.release, ChangeFlags::Interactive);
  m.threshold.setValue(s.threshold, ChangeFlags::Interactive);
  m.tolerance.setValue(s.tolerance, ChangeFlags::Interactive);
  m.range.setValue(s.range, ChangeFlags::Interactive);
  m.lookAhead.setValue(s.lookAhead ? 1 : 0, ChangeFlags::Interactive);
  m.flip.setValue(s.flip ? 1 : 0, ChangeFlags::Interactive);
}

// n samples of a constant on both channels, in blocks of 64; returns the left output.
std::vector<float> run(EffectHarness& h, std::size_t n, float x) {
  std::vector<float> l(n, x), r(n, x);
  h.processAll(l, r, 64);
  return l;
}

TEST(GateDsp, LookAheadDelaysByTheReportedLatency) {
  const struct {
    float rate;
    bool lookAhead;
    std::int32_t delay;
  } cases[] = {{44100.0f, true, 220}, {48000.0f, true, 240}, {96000.0f, true, 480},
               {44100.0f, false, 0},  {96000.0f, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.lookAhead);
    EffectHarness h(kCode, c.rate);
    Settings s;
    s.range = 0.0f;  // gain 1: only the delay remains
    s.lookAhead = c.lookAhead;
    apply(h, s);
    EXPECT_EQ(h.latency(), c.delay);
    h.resetDsps();
    // After a reset the first L samples are zeros, then the input follows.
    const std::vector<float> out = run(h, 2048, 0.5f);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], i < static_cast<std::size_t>(c.delay) ? 0.0f : 0.5f) << i;
    // An impulse comes out L samples later.
    std::vector<float> l(2048, 0.0f), r(2048, 0.0f);
    l[300] = 1.0f;
    h.processAll(l, r, 100);
    EXPECT_EQ(std::max_element(l.begin(), l.end()) - l.begin(), 300 + c.delay);
  }
}

TEST(GateDsp, OpenAndClosedGainsWithHysteresis) {
  // Threshold 0.1, Tolerance 2: a closed gate opens at 0.1, an open one closes below 0.05.
  const struct {
    float level;
    bool open;
  } steps[] = {{0.02f, false}, {0.2f, true},  {0.07f, true},  {0.03f, false},
               {0.07f, false}, {0.1f, true},  {0.051f, true}, {0.049f, false}};
  for (float range : {0.0f, 0.5f, 0.9f, 1.0f}) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "range " << range << " flip " << flip);
      EffectHarness h(kCode);
      Settings s;
      s.range = range;
      s.flip = flip;
      apply(h, s);
      for (const auto& step : steps) {
        const std::vector<float> out = run(h, 4410, step.level);
        const float gain = step.open != flip ? 1.0f : 1.0f - range;
        EXPECT_NEAR(out.back(), step.level * gain, 1e-6f) << step.level;
        EXPECT_EQ(voice(h).isOpen(), step.open) << step.level;
      }
    }
  }
}

// Samples from the first block until `done` holds for the gate after a block of `x`.
int samplesUntil(EffectHarness& h, float x, const std::function<bool(GateDsp&)>& done) {
  for (int block = 1; block <= 4000; ++block) {
    run(h, 64, x);
    if (done(voice(h))) return block * 64;
  }
  return -1;
}

TEST(GateDsp, PositionRampsAndTheHoldTime) {
  const float rate = 48000.0f;
  // Attack 0.25 s: about 12000 samples from closed to open; Release 0.3 s back.
  {
    EffectHarness h(kCode, rate);
    Settings s;
    s.attack = 0.25f;
    s.release = 0.3f;
    apply(h, s);
    const int opening = samplesUntil(h, 0.5f, [](GateDsp& g) { return g.position() >= 1.0f; });
    EXPECT_NEAR(opening, 12000, 1200);
    const int closing = samplesUntil(h, 0.0f, [](GateDsp& g) { return g.position() <= 0.0f; });
    EXPECT_NEAR(closing, 0.3f * rate + 0.0065f * rate, 0.1f * 0.3f * rate);  // after the hold
  }
  // Hold 25 ms: the gate stays open for Hold + 5 ms (about 1440 samples) after the last loud
  // sample, then the gain starts to fall.
  {
    EffectHarness h(kCode, rate);
    Settings s;
    s.hold = 0.025f;
    s.release = 0.01f;
    apply(h, s);
    run(h, 4800, 0.5f);
    const std::vector<float> out = run(h, 4800, 0.01f);
    const auto held = std::find_if(out.begin(), out.end(), [](float v) { return v < 0.01f * (1.0f - 1e-6f); });
    EXPECT_NEAR(static_cast<float>(held - out.begin()), 1440.0f, 144.0f);
  }
}

TEST(GateDsp, RangeChangesRampAcrossOneBlockAndJumpAfterSleep) {
  EffectHarness h(kCode);
  Settings s;
  s.range = 0.5f;
  apply(h, s);
  run(h, 640, 0.02f);  // closed: gain 1 - Range
  h.modelAs<GateEditorModel>().range.setValue(1.0f, ChangeFlags::Interactive);
  const std::vector<float> out = run(h, 64, 0.02f);
  for (int i = 0; i < 64; ++i)
    EXPECT_NEAR(out[static_cast<std::size_t>(i)], 0.02f * (1.0f - (0.5f + 0.5f * static_cast<float>(i) / 64.0f)), 1e-7f)
        << i;
  // Asleep on silence; woken, a changed Range applies at once.
  run(h, 64 * 10, 0.0f);
  ASSERT_TRUE(voice(h).isSleeping());
  h.modelAs<GateEditorModel>().range.setValue(0.25f, ChangeFlags::Interactive);
  const std::vector<float> woken = run(h, 64, 0.02f);
  EXPECT_NEAR(woken[0], 0.02f * 0.75f, 1e-7f);
}

// Range ramps as start + (target - start) x counter x step, formed left to right, each frame
// reading the value before the ramp advances. With the gate closed the gain is 1 - current, so the
// output of a constant input over a 43-frame sub-block shows every step bit for bit.
TEST(GateDsp, RangeRampFormsTheDifferenceTimesTheCounterFirst) {
  constexpr int kFrames = 43;
  EffectHarness h(kCode);
  Settings s;
  s.range = 0.3f;
  apply(h, s);
  run(h, 640, 0.02f);
  const float start = h.ownValue(Range);
  h.modelAs<GateEditorModel>().range.setValue(0.95f, ChangeFlags::Interactive);
  std::vector<float> l(kFrames, 0.02f), r(kFrames, 0.02f);
  h.process(l.data(), r.data(), kFrames);
  const float target = h.ownValue(Range);
  const float step = 1.0f / static_cast<float>(kFrames);
  int differs = 0;
  for (int i = 0; i < kFrames; ++i) {
    const auto counter = static_cast<float>(i);
    const float current = start + (target - start) * counter * step;
    differs += current != start + (target - start) * step * counter;
    EXPECT_EQ(l[static_cast<std::size_t>(i)], 0.02f * (1.0f - current)) << i;
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
}

// The gate's position u shapes the gain as (3 - 2u) x u^2, the square formed first. With Range
// at 1 the gain is that value itself, so the output of a constant 0.5, one frame per block, shows
// it bit for bit while the gate opens.
TEST(GateDsp, PositionShapesTheGainWithTheSquareFirst) {
  EffectHarness h(kCode, 48000.0f);
  Settings s;
  s.attack = 0.01f;
  apply(h, s);
  int rising = 0, differs = 0;
  for (int i = 0; i < 4800; ++i) {
    float l = 0.5f, r = 0.5f;
    h.process(&l, &r, 1);
    const float u = voice(h).position();
    if (!(u > 0.0f && u < 1.0f)) continue;
    ++rising;
    const float expected = (3.0f - 2.0f * u) * (u * u);
    EXPECT_EQ(l, 0.5f * expected) << i;
    differs += expected != (3.0f - 2.0f * u) * u * u;
  }
  EXPECT_GT(rising, 400);
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
}

TEST(GateDsp, SideInputOpensTheGateAndKeepsTheVoiceAwake) {
  EffectHarness h(kCode);
  Settings s;
  s.release = 0.01f;
  apply(h, s);
  std::vector<float> l(64), r(64), sl(64), sr(64);
  auto block = [&](float main, float side) {
    std::fill(l.begin(), l.end(), main);
    std::fill(r.begin(), r.end(), main);
    std::fill(sl.begin(), sl.end(), side);
    std::fill(sr.begin(), sr.end(), -side);
    h.process(l.data(), r.data(), 64, {sl.data(), sr.data()});
  };
  // Off: a quiet main input stays shut whatever the side input does.
  for (int b = 0; b < 20; ++b) block(0.05f, 0.5f);
  EXPECT_EQ(l.back(), 0.0f);
  h.modelAs<GateEditorModel>().sidechain.select(0);
  for (int b = 0; b < 20; ++b) block(0.05f, 0.5f);
  EXPECT_FLOAT_EQ(l.back(), 0.05f);
  // A silent main input stays awake while the side input sounds.
  for (int b = 0; b < 100; ++b) block(0.0f, 0.5f);
  EXPECT_FALSE(voice(h).isSleeping());
  EXPECT_GE(voice(h).position(), 1.0f);
  // Both silent: the gate closes, then the voice sleeps.
  for (int b = 0; b < 100; ++b) block(0.0f, 0.0f);
  EXPECT_TRUE(voice(h).isSleeping());
  EXPECT_EQ(h.ownValue(CurrentGate), 0.0f);
}

TEST(GateDsp, FlippedGateOpensOnSilenceBeforeItSleeps) {
  EffectHarness h(kCode, 48000.0f);
  Settings s;
  s.flip = true;
  s.attack = 0.01f;
  s.range = 0.8f;
  apply(h, s);
  const std::vector<float> out = run(h, 64, 0.0f);
  EXPECT_FALSE(voice(h).isSleeping());  // the position is still rising
  const int rising = samplesUntil(h, 0.0f, [](GateDsp& g) { return g.isSleeping(); });
  EXPECT_NEAR(rising, 480, 2 * 64 + 64);
  EXPECT_GE(voice(h).position(), 0.9999f);
  // A loud input then lowers the gain to 1 - Range.
  const std::vector<float> loud = run(h, 4800, 0.5f);
  EXPECT_NEAR(loud.back(), 0.5f * 0.2f, 1e-6f);
}

TEST(GateDsp, MetersWhileAsleep) {
  EffectHarness h(kCode);
  apply(h, {});
  run(h, 4410, 0.5f);
  EXPECT_NEAR(h.ownValue(CurrentPeak), 0.5f, 1e-5f);
  EXPECT_NEAR(h.ownValue(CurrentGain), 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(h.ownValue(CurrentGate), 1.0f);
  run(h, 64 * 20, 0.0f);  // about 30 ms
  ASSERT_TRUE(voice(h).isSleeping());
  EXPECT_EQ(h.ownValue(CurrentGate), 0.0f);
  EXPECT_LT(h.ownValue(CurrentGain), 0.5f * 0.25f);  // 10 ms half-life
  EXPECT_NEAR(h.ownValue(CurrentPeak), 0.5f, 1e-3f);  // held for 0.5 s
  run(h, 64 * 600, 0.0f);
  EXPECT_LT(h.ownValue(CurrentPeak), 0.01f);
}

TEST(GateDsp, RingsFollowTheRate) {
  const struct {
    float rate;
    std::int32_t length;
  } cases[] = {{44100.0f, 16384}, {48000.0f, 16384}, {96000.0f, 32768}, {384000.0f, 131072}};
  for (const auto& c : cases) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(voice(h).ringLength(), c.length) << c.rate;
  }
}

}  // namespace
}  // namespace corvessa::gate
