// Stereo: width, mid and balance on the signal, the ramps, and the balance and correlation meters.
#include "Stereo.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa::stereo {
namespace {

using effects::testing::EffectHarness;

StereoDsp& voice(EffectHarness& h, int i = 0) { return *static_cast<StereoDsp*>(h.master()->dsp(i)); }

struct Stereo {
  std::vector<float> l, r;
};

// Two unrelated tones, so that every rule below sees real stereo content.
Stereo tones(std::size_t n, float rate = 44100.0f) {
  Stereo s{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    s.l[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 441.0 * i / rate));
    s.r[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1003.0 * i / rate + 0.4));
  }
  return s;
}

TEST(StereoDspTest, ShapesTheImage) {
  struct Case {
    const char* name;
    float width, mid, pan;
    float (*left)(float l, float r);
    float (*right)(float l, float r);
  };
  const Case cases[] = {
      {"defaults return the input", 1.0f, 1.0f, 0.0f, [](float l, float) { return l; }, [](float, float r) { return r; }},
      {"pan -1: right silent, left +3.01 dB", 1.0f, 1.0f, -1.0f,
       [](float l, float) { return std::numbers::sqrt2_v<float> * l; }, [](float, float) { return 0.0f; }},
      {"pan +1: left silent, right +3.01 dB", 1.0f, 1.0f, 1.0f, [](float, float) { return 0.0f; },
       [](float, float r) { return std::numbers::sqrt2_v<float> * r; }},
      {"width 0 folds to mono", 0.0f, 0.5f, 0.0f, [](float l, float r) { return (l + r) * 0.5f * 0.5f; },
       [](float l, float r) { return (l + r) * 0.5f * 0.5f; }},
      {"mid 0 keeps the side only", 2.0f, 0.0f, 0.0f, [](float l, float r) { return (l - r) * 2.0f * 0.5f; },
       [](float l, float r) { return -(l - r) * 2.0f * 0.5f; }},
      {"width 2 doubles the side", 2.0f, 1.0f, 0.0f, [](float l, float r) { return l + 0.5f * (l - r); },
       [](float l, float r) { return r - 0.5f * (l - r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectHarness h(kCode);
    h.setParameter(L"Width", c.width);
    h.setParameter(L"Mid", c.mid);
    h.setParameter(L"Pan", c.pan);
    const Stereo in = tones(4410);
    Stereo out = in;
    h.processAll(out.l, out.r, 64);
    for (std::size_t i = 0; i < in.l.size(); ++i) {
      ASSERT_NEAR(out.l[i], c.left(in.l[i], in.r[i]), 2e-7f) << i;
      ASSERT_NEAR(out.r[i], c.right(in.l[i], in.r[i]), 2e-7f) << i;
    }
  }
}

TEST(StereoDspTest, WidthAndPanRampAcrossABlockMidJumps) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 1.0f), r(64, 0.0f);
  h.process(l.data(), r.data(), 64);
  EXPECT_NEAR(l[0], 1.0f, 1e-7f);

  // Left only: left = 0.5 (mid + side) with mid 1 and the side factor W.
  h.setParameter(L"Width", 3.0f);
  l.assign(64, 1.0f);
  r.assign(64, 0.0f);
  h.process(l.data(), r.data(), 64);
  const float w = h.ownValue(WidthParameter);
  for (int i = 0; i < 64; ++i) {
    const float ramp = 1.0f + (w - 1.0f) * (1.0f / 64.0f) * static_cast<float>(i + 1);
    ASSERT_NEAR(l[static_cast<std::size_t>(i)], 0.5f * (1.0f + ramp), 1e-6f) << i;
  }
  EXPECT_NEAR(l[63], 0.5f * (1.0f + w), 1e-6f);

  // "Mid" holds for the whole block from its first frame.
  h.setParameter(L"Mid", 0.5f);
  l.assign(64, 1.0f);
  r.assign(64, 0.0f);
  h.process(l.data(), r.data(), 64);
  for (float v : l) ASSERT_NEAR(v, 0.5f * (0.5f + w), 1e-6f);
}

TEST(StereoDspTest, MetersFollowTheChannels) {
  struct Case {
    const char* name;
    float rightFactor;
    float pan;
    float correlation;
    float panPosition;
  };
  for (const Case& c : {Case{"equal", 1.0f, 0.0f, 1.0f, 0.5f}, Case{"inverted", -1.0f, 0.0f, -1.0f, 0.5f},
                        Case{"equal, panned right", 1.0f, 0.5f, 1.0f, 0.5f * 0.9238795f / (0.9238795f * 0.5f + 0.3826834f * 0.5f)},
                        Case{"left louder", 0.25f, 0.0f, 1.0f, 0.2f}}) {
    SCOPED_TRACE(c.name);
    EffectHarness h(kCode);
    h.setParameter(L"Pan", c.pan);
    Stereo s = tones(5 * 44100);
    for (std::size_t i = 0; i < s.l.size(); ++i) s.r[i] = c.rightFactor * s.l[i];
    h.processAll(s.l, s.r, 64);
    EXPECT_NEAR(h.ownValue(Correlation), c.correlation, 2e-3f);
    EXPECT_NEAR(h.ownValue(PanPosition), c.panPosition, 2e-3f);
  }
}

// A constant level after a reset: each average covers half its way in 0.5 s and three quarters
// in 1 s, at any rate.
TEST(StereoDspTest, AveragesHalveTheirDistanceEveryHalfSecond) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    EffectHarness h(kCode, rate);
    const auto half = static_cast<std::size_t>(rate / 2);
    std::vector<float> l(half, 0.5f), r(half, 0.5f);  // mid + side = 1 on each side
    h.processAll(l, r, 50);
    EXPECT_NEAR(voice(h).leftPower(), 0.5f, 1e-3f);
    EXPECT_NEAR(voice(h).rightPower(), 0.5f, 1e-3f);
    EXPECT_NEAR(voice(h).crossPower(), 0.5f, 1e-3f);
    l.assign(half, 0.5f);
    r.assign(half, 0.5f);
    h.processAll(l, r, 50);
    EXPECT_NEAR(voice(h).leftPower(), 0.75f, 1e-3f);
  }
}

TEST(StereoDspTest, ResetAndSleepSettleTheMeters) {
  struct Case {
    float pan;
    float expected;
  };
  // cR / (cL + cR) with cL = cos(theta), cR = sin(theta), theta = n pi / 2.
  for (const Case& c : {Case{0.0f, 0.5f}, Case{-0.5f, 0.3826834f / (0.9238795f + 0.3826834f)}}) {
    SCOPED_TRACE(c.pan);
    EffectHarness h(kCode);
    h.setParameter(L"Pan", c.pan);
    // Silent input after a reset: full correlation and the pan's own balance.
    std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
    h.processAll(l, r, 64);
    EXPECT_EQ(h.ownValue(Correlation), 1.0f);
    EXPECT_NEAR(h.ownValue(PanPosition), c.expected, 1e-5f);

    // Left only, opposite channels: the meters move away...
    Stereo s = tones(44100);
    for (std::size_t i = 0; i < s.l.size(); ++i) s.r[i] = -0.2f * s.l[i];
    h.processAll(s.l, s.r, 64);
    EXPECT_LT(h.ownValue(Correlation), -0.9f);
    EXPECT_LT(h.ownValue(PanPosition), c.expected - 0.1f);

    // ...and asleep they fade back: correlation towards 1, balance towards the pan's.
    l.assign(6 * 44100, 0.0f);
    r.assign(6 * 44100, 0.0f);
    h.processAll(l, r, 64);
    ASSERT_TRUE(voice(h).isSleeping());
    EXPECT_NEAR(h.ownValue(Correlation), 1.0f, 0.05f);
    EXPECT_NEAR(h.ownValue(PanPosition), c.expected, 0.02f);

    // A reset reads full correlation at once.
    s = tones(4410);
    for (std::size_t i = 0; i < s.l.size(); ++i) s.r[i] = -s.l[i];
    h.processAll(s.l, s.r, 64);
    h.resetDsps();
    EXPECT_EQ(h.ownValue(Correlation), 1.0f);
  }
}

}  // namespace
}  // namespace corvessa::stereo
