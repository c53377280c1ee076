// Dual Delay: host order, texts and state block; echo times, spread, rotated feedback, the tone
// tilt, sync, the cross-fade of a new time, ducking, block-split independence and the display.
#include "DualDelay.h"

#include "EffectHarness.h"

#include <corvessa/effects/SyncSteps.h>
#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::dualdelay {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qndd");
constexpr float kRate = 48000.0f;

DualdelayEditorModel& modelOf(EffectHarness& h) { return static_cast<DualdelayEditorModel&>(h.model()); }
DualdelayDsp& voice(EffectHarness& h) { return *static_cast<DualdelayDsp*>(h.master()->dsp(0)); }

void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

std::vector<float> impulse(std::size_t n) {
  std::vector<float> v(n, 0.0f);
  v[0] = 1.0f;
  return v;
}

TEST(DualDelayModel, HostOrderDefaultsAndTexts) {
  ASSERT_TRUE(registerDualdelay());
  EffectHarness h(kCode);
  const wchar_t* names[] = {L"Delay Time (seconds)", L"Ratio", L"Feedback", L"Crosstalk", L"Spread", L"Tone",
                            L"Mix", L"Enabled", L"Delay Time (steps)", L"Delay Denominator", L"Sync Mode", L"Duck"};
  EXPECT_EQ(h.model().automatableParameterCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Dual Delay");
  EXPECT_EQ(h.descriptor().category, 7);
  auto& m = modelOf(h);
  EXPECT_FLOAT_EQ(m.ratio.getValue(), 1.618034f);
  EXPECT_EQ(m.ratio.getText(), L"\u00D7 1.62");
  m.ratio.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.ratio.getText(), L"\u00D7 2.00");
  EXPECT_EQ(MultiplierFormatter<float>().formatOffset(1.618034f), L"+1.62");
  EXPECT_EQ(m.syncMode.getText(), L"time");
  EXPECT_EQ(m.denominator.getText(), L"16");
  EXPECT_EQ(m.timeSteps.getValue(), 3);
  for (auto [text, value] : {std::pair{L"S", 1}, std::pair{L"sy", 1}, std::pair{L"t", 0}, std::pair{L"x", 0},
                             std::pair{L"", 0}}) {
    m.syncMode.setValue(1 - value, ChangeFlags::Interactive);
    m.syncMode.setFromText(text);
    EXPECT_EQ(m.syncMode.getValue(), value) << std::wstring(text);
  }
}

TEST(DualDelayModel, OldChunksResetSyncAndDuck) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.feedback.setValue(0.4f, ChangeFlags::Interactive);
  m.syncMode.setValue(1, ChangeFlags::Interactive);
  m.timeSteps.setValue(7, ChangeFlags::Interactive);
  m.duck.setValue(0.6f, ChangeFlags::Interactive);
  const std::string block = modelBlock(m, 2);
  ASSERT_EQ(block.size(), 4u * (1 + 514));
  m.beatsPerSecond.setValue(3.0f, ChangeFlags::Interactive);
  EXPECT_EQ(modelBlock(m, 2), block);  // "Beatspersecond" and "GTO" are never stored

  struct Case {
    std::int32_t version;
    std::size_t words;
    std::int32_t sync, steps;
    float duck;
  };
  // 1001 holds everything up to "Parent Group"; 1002 adds the sync settings, 1011 "Duck".
  for (const Case& c : {Case{1001, 1 + 510, 0, 3, 0.0f}, Case{1002, 1 + 513, 1, 7, 0.0f}, Case{1013, 1 + 514, 1, 7, 0.6f}}) {
    SCOPED_TRACE(c.version);
    EffectHarness other(kCode);
    auto& o = modelOf(other);
    o.syncMode.setValue(1, ChangeFlags::Interactive);
    o.timeSteps.setValue(9, ChangeFlags::Interactive);
    o.duck.setValue(0.9f, ChangeFlags::Interactive);
    std::string chunk;
    put(chunk, 6);
    put(chunk, static_cast<std::uint32_t>(c.version));
    put(chunk, 2);
    chunk += block.substr(0, 4 * c.words);
    std::istringstream in(chunk, std::ios::binary);
    ASSERT_TRUE(other.controller().loadPreset(in, false));
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_FLOAT_EQ(o.feedback.getValue(), 0.4f);
    EXPECT_EQ(o.syncMode.getValue(), c.sync);
    EXPECT_EQ(o.timeSteps.getValue(), c.steps);
    EXPECT_FLOAT_EQ(o.duck.getValue(), c.duck);
  }
}

TEST(DualDelayModel, TruncatedChunksAreRefused) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.crosstalk.setValue(0.7f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.crosstalk.setValue(0.2f, ChangeFlags::Interactive);
  for (std::size_t cut : {std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.crosstalk.getValue(), 0.2f);
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.crosstalk.getValue(), 0.7f);
}

// "Duck" d gives the duck amount 10 x d^2: the square first, then the factor ten, which decides
// the last bit for about a third of the values.
TEST(DualDelayDspTest, DuckAmountIsTenTimesTheSquare) {
  EffectHarness h(kCode, kRate);
  int differs = 0;
  for (const float duck : {0.009f, 0.013f, 0.017f, 0.3f, 0.71f, 0.137f, 0.62f}) {
    h.setParameter(L"Duck", duck);
    std::vector<float> l(64, 0.25f), r = l;
    h.process(l.data(), r.data(), 64);
    const float d = h.ownValue(Duck);
    EXPECT_EQ(voice(h).duckAmount(), 10.0f * (d * d)) << duck;
    differs += 10.0f * (d * d) != 10.0f * d * d;
  }
  EXPECT_GT(differs, 0) << "no case tells the two groupings apart";
}

TEST(DualDelayDspTest, DefaultsEchoAtBothTapsBesideTheDry) {
  EffectHarness h(kCode, kRate);
  auto l = impulse(20000), r = impulse(20000);
  h.processAll(l, r, 64);
  EXPECT_EQ(voice(h).tap(0), 9600);
  EXPECT_EQ(voice(h).tap(1), 15533);
  for (std::size_t i = 0; i < l.size(); ++i) {
    const float expected = i == 0 || i == 9601 || i == 15534 ? 0.5f : 0.0f;
    ASSERT_NEAR(l[i], expected, 1e-7f) << i;
    ASSERT_NEAR(r[i], expected, 1e-7f) << i;
  }
  EXPECT_EQ(voice(h).tailSamples(2.0), 15533 + 64);
}

TEST(DualDelayDspTest, FullSpreadSendsLineOneLeftAndLineTwoRight) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Spread", 1.0f);
  h.setParameter(L"Mix", 1.0f);
  auto l = impulse(20000), r = impulse(20000);
  h.processAll(l, r, 64);
  EXPECT_NEAR(l[9601], 1.4142135f, 1e-6f);
  EXPECT_NEAR(r[9601], 0.0f, 1e-7f);
  EXPECT_NEAR(r[15534], 1.4142135f, 1e-6f);
  EXPECT_NEAR(l[15534], 0.0f, 1e-7f);
}

// The spread pair ramps as start + (target - start) x count x step, formed left to right like the
// scalar ramps. A steady input of ones reaches line one's tap (0.05 s, 2400 frames) before line
// two's (3883), so while line two is still empty the wet outputs are the spread gains themselves.
TEST(DualDelayDspTest, SpreadRampFormsTheDifferenceTimesTheCountFirst) {
  constexpr int kFrames = 43;
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Delay Time (seconds)", 0.05f);
  h.setParameter(L"Mix", 1.0f);
  const auto gains = [&h] {
    const float theta = 0.7853982f * h.ownValue(Spread) + 0.7853982f;
    return std::array<float, 2>{1.4142135f * std::sin(theta), 1.4142135f * std::cos(theta)};
  };
  const auto start = gains();
  std::vector<float> l(70 * kFrames, 1.0f), r = l;  // frames 0..3009
  h.processAll(l, r, kFrames);
  ASSERT_EQ(voice(h).tap(0), 2400);
  ASSERT_EQ(voice(h).tap(1), 3883);
  h.setParameter(L"Spread", 0.8f);
  std::vector<float> bl(kFrames, 1.0f), br = bl;  // frames 3010..3052
  h.process(bl.data(), br.data(), kFrames);
  const auto target = gains();
  const float step = 1.0f / static_cast<float>(kFrames);
  int differs = 0;
  for (int i = 0; i < kFrames; ++i) {
    const auto count = static_cast<float>(i + 1);
    std::array<float, 2> expected{};
    for (int c = 0; c < 2; ++c) {
      const auto ci = static_cast<std::size_t>(c);
      const float d = target[ci] - start[ci];
      expected[ci] = start[ci] + d * count * step;
      differs += expected[ci] != start[ci] + d * (count * step);
    }
    EXPECT_EQ(bl[static_cast<std::size_t>(i)], expected[0]) << i;
    EXPECT_EQ(br[static_cast<std::size_t>(i)], expected[1]) << i;
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
}

// The scalar ramps keep start + (target - start) x count x step on the last frame of the sub-block
// too, where it need not give the target's bits. Before the lines hold anything (a 0.2 s tap) the
// output of an input of 1 is the dry gain 1 - "Mix" alone.
TEST(DualDelayDspTest, RampsKeepTheirFormOnTheLastFrame) {
  constexpr int kFrames = 43;
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Delay Time (seconds)", 0.2f);
  std::vector<float> l(4 * kFrames, 1.0f), r = l;
  h.processAll(l, r, kFrames);
  const float step = 1.0f / static_cast<float>(kFrames);
  int lastDiffers = 0;
  for (const float mix : {0.3f, 0.71f, 0.137f, 0.9f, 0.45f, 0.62f, 0.2f, 0.83f}) {
    const float start = 1.0f - h.ownValue(Mix);
    h.setParameter(L"Mix", mix);
    std::vector<float> bl(kFrames, 1.0f), br = bl;
    h.process(bl.data(), br.data(), kFrames);
    const float target = 1.0f - h.ownValue(Mix);
    ASSERT_NE(target, start);
    for (int i = 0; i < kFrames; ++i) {
      const float dry = start + (target - start) * static_cast<float>(i + 1) * step;
      EXPECT_EQ(bl[static_cast<std::size_t>(i)], dry) << mix << " frame " << i;
      EXPECT_EQ(br[static_cast<std::size_t>(i)], dry) << mix << " frame " << i;
    }
    lastDiffers += start + (target - start) * static_cast<float>(kFrames) * step != target;
  }
  EXPECT_GT(lastDiffers, 0) << "no case tells the formula's last frame from the target";
}

// The tone tilt's coefficients are single-precision values (mean delay, decibels, cut, band gain)
// and the filter divides by 1 + 2g + g^2. The first echo of an impulse on line one is the filter's
// answer to that impulse, times the spread gain: bit for bit, for tones where working the
// coefficients in double and multiplying by the reciprocal gives other bits.
TEST(DualDelayDspTest, ToneCoefficientsAreSinglePrecisionAndTheFilterDivides) {
  const float gs = 1.4142135f * std::sin(0.7853982f);
  const double g = std::tan(3.141592653589793 * static_cast<double>(800.0f) / static_cast<double>(kRate));
  const double denominator = 1.0 + 2.0 * g + g * g;
  int told = 0;
  for (float tone : {0.37f, -0.61f, 0.9f, -0.23f}) {
    SCOPED_TRACE(tone);
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Delay Time (seconds)", 0.01f);
    h.setParameter(L"Tone", tone);
    h.setParameter(L"Mix", 1.0f);
    auto l = impulse(700), r = impulse(700);
    h.processAll(l, r, 64);
    const auto cur1 = voice(h).tap(0), cur2 = voice(h).tap(1);
    const float decibels = 48.0f * h.ownValue(Tone) * (static_cast<float>(cur1 + cur2) / 2.0f / kRate);
    const float cut = std::pow(10.0f, -std::fabs(decibels) / 20.0f);
    const auto answer = [&](double high, double low, double band, bool divide) {
      const double hp = divide ? 1.0 / denominator : 1.0 * (1.0 / denominator);
      const double bp = g * hp;
      const double lp = g * bp;
      return static_cast<float>(high * hp + low * lp + band * bp);
    };
    const float high = decibels >= 0.0f ? 1.0f : cut, low = decibels >= 0.0f ? cut : 1.0f;
    const float expected = gs * answer(high, low, 1.4142135f + 0.58578646f * cut, true);
    const double cutDouble = std::pow(10.0, -std::fabs(48.0 * static_cast<double>(h.ownValue(Tone)) *
                                                        ((cur1 + cur2) / 2.0 / static_cast<double>(kRate))) / 20.0);
    const float before = gs * answer(decibels >= 0.0f ? 1.0 : cutDouble, decibels >= 0.0f ? cutDouble : 1.0,
                                     1.4142135 + 0.58578646 * cutDouble, false);
    told += before != expected;
    EXPECT_EQ(l[static_cast<std::size_t>(cur1) + 1], expected);
  }
  EXPECT_GT(told, 0) << "no case tells the two precisions apart";
}

TEST(DualDelayDspTest, FullFeedbackIsARotationThatKeepsTheEnergy) {
  for (float crosstalk : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(crosstalk);
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Delay Time (seconds)", 0.01f);
    h.setParameter(L"Feedback", 1.0f);
    h.setParameter(L"Crosstalk", crosstalk);
    h.setParameter(L"Mix", 1.0f);
    std::vector<float> l(96000, 0.0f), r(96000, 0.0f);
    for (std::size_t i = 0; i < 200; ++i) l[i] = r[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    h.processAll(l, r, 64);
    auto energy = [&](std::size_t from) {
      double e = 0.0;
      for (std::size_t i = from; i < from + 4800; ++i) e += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
      return e;
    };
    // Wet output is the lines' sum; with a rotation their joint energy stays, so the output's
    // average over many passes neither dies away nor grows.
    const double early = energy(4800), late = energy(91000);
    EXPECT_GT(late, 0.5 * early);
    EXPECT_LT(late, 2.0 * early);
    EXPECT_FALSE(voice(h).isSleeping());
  }
}

TEST(DualDelayDspTest, ToneCutsTheLowBandPerPassByTheMeanDelay) {
  // Times 0.5 s and 0.5 s (ratio 1): 24 dB per pass at Tone +1, against the analytic shelf.
  const double rate = kRate, g = std::tan(std::numbers::pi * 800.0 / rate);
  for (double hz : {60.0, 800.0, 10000.0}) {
    SCOPED_TRACE(hz);
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Delay Time (seconds)", 0.5f);
    h.setParameter(L"Ratio", 1.0f);
    h.setParameter(L"Tone", 1.0f);
    h.setParameter(L"Mix", 1.0f);
    std::vector<float> l(48000, 0.0f);
    for (std::size_t i = 0; i < 12000; ++i) l[i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    auto r = l;
    h.processAll(l, r, 64);
    std::complex<double> s = 0.0;
    for (std::size_t i = 27000; i < 36600; ++i)
      s += static_cast<double>(l[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    // Both lines carry the same echo: 2 x 0.25 x |H| at the first pass.
    const double measured = 2.0 * std::abs(s) / 9600.0 / 0.5;
    const double v = std::pow(10.0, -24.0 / 20.0);
    const double band = 1.4142135 + 0.58578646 * v;
    const std::complex<double> z(0.0, std::tan(std::numbers::pi * hz / rate) / g);
    const double expected = std::abs((z * z + band * z + v) / ((z + 1.0) * (z + 1.0)));
    EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 1.0);
  }
}

// The synced first time is worked out in single precision, (steps x the step's beats) / tempo:
// for triplet steps the double quotient rounded to a float has other bits.
TEST(DualDelayDspTest, SyncedTimeIsSinglePrecision) {
  int differs = 0;
  for (const float tempo : {2.0f, 1.5f, 2.2f})
    for (std::int32_t denominator = 0; denominator < 7; ++denominator)
      for (std::int32_t steps = 1; steps <= 12; ++steps) {
        float t1, t2;
        delayTimes(1, 0.2f, steps, denominator, 1.0f, tempo, t1, t2);
        const float beats = static_cast<float>(effects::syncStepBeats(denominator));
        const float expected = std::min(static_cast<float>(steps) * beats / tempo, 2.56f);
        EXPECT_EQ(t1, expected) << steps << " of " << denominator << " at " << tempo;
        const auto wide = static_cast<float>(static_cast<double>(steps) * effects::syncStepBeats(denominator) /
                                             static_cast<double>(tempo));
        differs += std::min(wide, 2.56f) != expected;
      }
  EXPECT_GT(differs, 0) << "no case tells the two precisions apart";
}

TEST(DualDelayDspTest, SyncTimesAndLimits) {
  float t1, t2;
  delayTimes(1, 0.2f, 3, 4, 1.618034f, 2.0f, t1, t2);
  EXPECT_FLOAT_EQ(t1, 0.375f);
  delayTimes(0, 2.56f, 3, 4, 2.0f, 2.0f, t1, t2);
  EXPECT_FLOAT_EQ(t2, 5.12f);
  delayTimes(1, 0.2f, 64, 0, 2.0f, 0.0f, t1, t2);
  EXPECT_FLOAT_EQ(t1, 2.56f);
  EXPECT_FLOAT_EQ(t2, 5.12f);
  // Through the stand-in host, which reports no tempo: the driver's 2 beats per second.
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Sync Mode", 1.0f);
  auto l = impulse(64), r = impulse(64);
  h.processAll(l, r, 64);
  EXPECT_EQ(voice(h).tap(0), 18000);
}

TEST(DualDelayDspTest, ANewTimeCrossFadesOverFiftyMilliseconds) {
  EffectHarness h(kCode, kRate);
  std::vector<float> l(640, 0.1f), r(640, 0.1f);
  h.processAll(l, r, 64);
  h.setParameter(L"Delay Time (seconds)", 0.3f);
  float bl[64], br[64];
  std::fill(bl, bl + 64, 0.1f);
  std::fill(br, br + 64, 0.1f);
  h.process(bl, br, 64);
  EXPECT_EQ(voice(h).crossfadeLeft(), 2400 - 64);
  EXPECT_EQ(voice(h).tap(0), 14400);
  // A change during the fade waits for it to end.
  h.setParameter(L"Delay Time (seconds)", 0.4f);
  for (int b = 0; b < 36; ++b) h.process(bl, br, 64);
  EXPECT_EQ(voice(h).tap(0), 14400);
  h.process(bl, br, 64);  // the fade ends inside this block
  h.process(bl, br, 64);
  EXPECT_EQ(voice(h).tap(0), 19200);
}

TEST(DualDelayDspTest, DuckAndMix) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Duck", 1.0f);
  h.setParameter(L"Delay Time (seconds)", 0.05f);
  std::vector<float> l(24000), r;
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  r = l;
  const auto in = l;
  h.processAll(l, r, 64);
  // RMS 0.141: the wet share is 0 once the follower has settled; the dry half remains.
  for (std::size_t i = 12000; i < l.size(); ++i) ASSERT_NEAR(l[i], 0.5f * in[i], 1e-7f) << i;

  EffectHarness dry(kCode, kRate);
  dry.setParameter(L"Mix", 0.0f);
  auto dl = impulse(20000), dr = impulse(20000);
  dry.processAll(dl, dr, 64);
  EXPECT_EQ(dl, impulse(20000));
}

TEST(DualDelayDspTest, OutputDoesNotDependOnTheHostBlockSplit) {
  auto render = [](int size) {
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Delay Time (seconds)", 0.011f);
    h.setParameter(L"Feedback", 0.7f);
    h.setParameter(L"Crosstalk", 0.4f);
    h.setParameter(L"Spread", 0.6f);
    h.setParameter(L"Tone", -0.5f);
    h.setParameter(L"Duck", 0.3f);
    std::vector<float> l(20000), r(20000);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < l.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      l[i] = i < 4000 ? static_cast<float>(seed >> 8) / 16777216.0f - 0.5f : 0.0f;
      r[i] = -0.5f * l[i];
    }
    h.processAll(l, r, size);
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  EXPECT_EQ(render(64), render(37));
}

TEST(DualDelayDisplay, SixtyRecordsASecond) {
  EffectHarness h(kCode, kRate);
  std::vector<float> l(48000, 0.5f), r(48000, 0.5f);
  h.processAll(l, r, 64);
  auto& m = modelOf(h);
  EXPECT_EQ(m.display->readable(), 60);
  DisplayRecord records[60];
  ASSERT_EQ(m.display->pop(records, 60), 60);
  EXPECT_NEAR(records[59][0][0], 0.25f, 1e-3f);  // the input's mean square
  EXPECT_GT(records[59][1][0], 0.2f);            // line one echoes the constant
}

}  // namespace
}  // namespace corvessa::dualdelay
