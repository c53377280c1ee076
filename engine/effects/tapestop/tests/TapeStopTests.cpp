// Tape Stop: host order, texts, latency and state block; the 7-sample direct path, the stop and
// start heads' lags along the speed curve, "Current Speed", the tail and the block split.
#include "TapeStop.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace corvessa::tapestop {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnts");
// At this rate a block of 64 lasts 1.33 ms, the 5 ms gains take 240 samples and 0.2 s is 9600
// samples, exactly 150 blocks.
constexpr float kRate = 48000.0f;

TapeStopEditorModel& modelOf(EffectHarness& h) { return static_cast<TapeStopEditorModel&>(h.model()); }
// The cast holds only for a harness created with kCode; index 0 picks the first voice of the
// master.
TapeStopDsp& voice(EffectHarness& h) { return *static_cast<TapeStopDsp*>(h.master()->dsp(0)); }

// Appends the word lowest byte first, whatever the machine's own order: 1045 (0x415) becomes 15 04
// 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Returns the model's values without a chunk header, so a test can put its own header with another
// version in front.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    // Unsigned overflow wraps by definition, so a seed gives the same sequence on each run.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, which gives values from -0.5 up to but not including
    // 0.5.
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// One 64-frame block of a constant.
void block(EffectHarness& h, float value = 0.25f) {
  float l[64], r[64];
  std::fill(l, l + 64, value);
  std::fill(r, r + 64, value);
  h.process(l, r, 64);
}

TEST(TapeStopModel, HostOrderTextsAndLatency) {
  ASSERT_TRUE(registerTapeStop());
  EffectHarness h(kCode, kRate);
  const wchar_t* names[] = {L"Play", L"Start Time", L"Stop Time", L"Enabled", L"Curve"};
  EXPECT_EQ(h.model().automatableParameterCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(h.model().parameterCount(), 9);
  // Slots 6 and 7 lie within the count of 9 but hold no parameter, so code that walks by index has
  // to expect null.
  EXPECT_EQ(h.model().parameter(6), nullptr);
  EXPECT_EQ(h.model().parameter(7), nullptr);
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Tape Stop");
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFFB47E6Du));
  EXPECT_EQ(h.latency(), kLatency);

  auto& m = modelOf(h);
  EXPECT_EQ(m.play.getText(), L"Play");
  m.play.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(m.play.getText(), L"Pause");
  // 0.1 x 21^n - 0.1 = 0.2 needs 21^n = 3, so n = ln 3 / ln 21 = 0.36085.
  EXPECT_NEAR(m.startTime.getNormalized(), 0.36085f, 1e-5f);
  // (1 - 0.25) / (4 - 0.25) = 0.2.
  EXPECT_NEAR(m.curve.getNormalized(), 0.2f, 1e-6f);
  for (auto [n, s] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 2.0f}}) {
    m.stopTime.setNormalized(n, ChangeFlags::Interactive);
    EXPECT_NEAR(m.stopTime.getValue(), s, 1e-6f) << n;
  }
  // "Curve" is stored after the modulation rows; 413 and 414 hold nothing that is stored.
  EXPECT_EQ(&m.flatParameterRef(311), &m.curve);
  EXPECT_EQ(&m.flatParameterRef(310), &m.defaults().reserved);
  for (int p : {413, 414}) {
    EXPECT_TRUE(m.flatParameterRef(p).getName().empty()) << p;
    EXPECT_TRUE(m.flatParameterRef(p).versionRanges->empty()) << p;
  }
}

TEST(TapeStopModel, CurveIsReadOnlyFromChunksThatHoldIt) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.curve.setValue(3.0f, ChangeFlags::Interactive);
  m.stopTime.setValue(1.5f, ChangeFlags::Interactive);
  const std::string block = modelBlock(m, 2);
  ASSERT_EQ(block.size(), 4u * (1 + 507));
  // A meter is not part of a level 2 block, so moving it must leave the bytes unchanged.
  m.currentSpeed.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_EQ(modelBlock(m, 2), block);
  EXPECT_EQ(modelBlock(m, 1).size(), 4u * (1 + 510));

  struct Case {
    std::int32_t version;
    std::size_t words;  // the presence word and the values a chunk of that version holds
    float curve;
  };
  // Up to 1033 a chunk ends before "Locked" and the modulation curves; "Curve" came at 1001.
  for (const Case& c : {Case{1000, 306, 1.0f}, Case{1001, 307, 3.0f}, Case{1045, 508, 3.0f}}) {
    SCOPED_TRACE(c.version);
    EffectHarness other(kCode);
    auto& o = modelOf(other);
    // Neither the default 1 nor the saved 3, so a load that leaves "Curve" untouched cannot pass
    // for a reset or a read.
    o.curve.setValue(0.5f, ChangeFlags::Interactive);
    std::string chunk;
    put(chunk, 6);
    put(chunk, static_cast<std::uint32_t>(c.version));
    put(chunk, 2);
    // An older chunk is a prefix of the current one. 306 words are the presence word and 305
    // values; word 307 is "Curve", and 508 words are the whole block.
    chunk += block.substr(0, 4 * c.words);
    std::istringstream in(chunk, std::ios::binary);
    ASSERT_TRUE(other.controller().loadPreset(in, false));
    // The reader must use up exactly what that version holds; leftover bytes would mean it stopped
    // early.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_FLOAT_EQ(o.curve.getValue(), c.curve);
    EXPECT_FLOAT_EQ(o.stopTime.getValue(), 1.5f);
  }
}

TEST(TapeStopModel, TruncatedChunksAreRefused) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.curve.setValue(2.5f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.curve.setValue(0.5f, ChangeFlags::Interactive);
  // The last cut lacks a single byte. A refused load must also leave the model as it was, hence
  // the check for 0.5 after each try.
  for (std::size_t cut : {std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.curve.getValue(), 0.5f);
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.curve.getValue(), 2.5f);
}

TEST(TapeStopDspTest, AtFullSpeedTheInputComesSevenSamplesLate) {
  EffectHarness h(kCode, kRate);
  // Different seeds per channel, so swapped channels would show.
  auto l = noise(6000, 3), r = noise(6000, 4);
  const auto inL = l, inR = r;
  h.processAll(l, r, 64);
  // After the direct path's 5 ms fade-in: exact, unfiltered.
  for (std::size_t i = 300; i < l.size(); ++i) {
    ASSERT_EQ(l[i], inL[i - 7]) << i;
    ASSERT_EQ(r[i], inR[i - 7]) << i;
  }
  EXPECT_FLOAT_EQ(h.ownValue(CurrentSpeed), 1.0f);
}

// The motor falls linearly from 1 to 0 over T seconds while the lag grows by (1 - motor)^curve per
// second, which adds up to T / (curve + 1). For 0.2 s and curve 1 that is 0.1 s; for 0.5 s and
// curve 2 it is 0.167 s.
TEST(TapeStopDspTest, StoppingLeavesTheHeadBehindByTimeOverCurvePlusOne) {
  struct Case {
    float seconds, curve;
  };
  for (const Case& c : {Case{0.2f, 1.0f}, Case{0.5f, 2.0f}, Case{0.3f, 0.5f}, Case{1.0f, 4.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " " << c.curve);
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Stop Time", c.seconds);
    h.setParameter(L"Curve", c.curve);
    // The first block after a reset sets the motor straight to the state of "Play". Without a
    // block in "Play" first, the motor would begin at 0 and there would be no slowdown to measure.
    for (int b = 0; b < 20; ++b) block(h);
    h.setParameter(L"Play", 0.0f);
    int blocks = 0;
    // The cap ends the loop if the motor never halts; the block count below then fails instead of
    // the test hanging.
    while (voice(h).motorPosition() > 0.0 && blocks < 100000) {
      block(h);
      ++blocks;
    }
    // The last block ran up to 64 samples at standstill (full lag speed) after the halt.
    const double expected = c.seconds / (c.curve + 1.0);
    EXPECT_NEAR(voice(h).stopLag(), expected, 66.0 / kRate);
    EXPECT_NEAR(blocks, std::ceil(c.seconds * kRate / 64.0), 1.0);
    EXPECT_FLOAT_EQ(h.ownValue(CurrentSpeed), 0.0f);
    // Held in "Pause": once the stop head has faded out the output is silent.
    for (int b = 0; b < 10; ++b) block(h);
    // Targets are set once per block, so the fade begins in the block after the halt. Ten blocks
    // are 640 samples, well over the 240 it takes, and every gain is then exactly 0.
    float l[64], r[64];
    std::fill(l, l + 64, 0.5f);
    std::fill(r, r + 64, 0.5f);
    h.process(l, r, 64);
    for (float x : l) EXPECT_EQ(x, 0.0f);
  }
}

TEST(TapeStopDspTest, CurrentSpeedFollowsTheCurve) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Stop Time", 0.2f);
  h.setParameter(L"Curve", 2.0f);
  block(h);
  h.setParameter(L"Play", 0.0f);
  for (int b = 0; b < 75; ++b) block(h);  // 4800 samples: half of the 0.2 s stop
  EXPECT_NEAR(voice(h).motorPosition(), 0.5, 1e-6);
  // 1 - (1 - 0.5)^2 = 0.75.
  EXPECT_NEAR(h.ownValue(CurrentSpeed), 0.75f, 1e-5f);
}

TEST(TapeStopDspTest, StartingFromStandstillEndsOnTheDirectPath) {
  EffectHarness h(kCode, kRate);
  // Set before the first block, so the motor starts at standstill without a ramp.
  h.setParameter(L"Play", 0.0f);
  h.setParameter(L"Start Time", 0.3f);
  h.setParameter(L"Curve", 1.0f);
  for (int b = 0; b < 10; ++b) block(h);
  EXPECT_EQ(voice(h).motorPosition(), 0.0);
  h.setParameter(L"Play", 1.0f);
  double lagAtFullSpeed = -1.0;
  for (int b = 0; b < 400; ++b) {
    block(h);
    // The lag has to be caught in the block where the motor arrives: once the start head has faded
    // out, the next block sets it back to 0.
    if (lagAtFullSpeed < 0.0 && voice(h).motorPosition() == 1.0) lagAtFullSpeed = voice(h).startLag();
  }
  EXPECT_NEAR(lagAtFullSpeed, 0.3 / 2.0, 66.0 / kRate);
  // Afterwards the direct path alone: the input 7 samples late.
  auto l = noise(2000, 9), r = noise(2000, 10);
  const auto in = l;
  h.processAll(l, r, 64);
  // The first 7 outputs still come from the constant blocks before.
  for (std::size_t i = 7; i < l.size(); ++i) ASSERT_EQ(l[i], in[i - 7]) << i;
}

// The slope becomes minus infinity, and the clamp turns the sum into 0 after one sample. The lag
// adds only powers of 1 - motor, which stay between 0 and 1, so it remains finite.
TEST(TapeStopDspTest, ZeroStopTimeHaltsInOneSample) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Stop Time", 0.0f);
  block(h);
  h.setParameter(L"Play", 0.0f);
  block(h);
  EXPECT_EQ(voice(h).motorPosition(), 0.0);
  EXPECT_TRUE(std::isfinite(voice(h).stopLag()));
}

// A tap's weight is the sinc times the window, in that order: for some distances the window times
// the sine, divided afterwards, gives other bits.
TEST(TapeStopDspTest, TapWeightIsTheSincTimesTheWindow) {
  constexpr float pi = 3.14159265358979f;
  int differs = 0;
  for (int k = 0; k < 16; ++k)
    for (const float f : {0.0f, 0.125f, 0.3f, 0.5f, 0.77f, 0.9375f}) {
      // The same distances the heads use: a fraction below 1 and 16 taps give -8 up to just under
      // 8.
      const float x = f - 8.0f + static_cast<float>(k);
      const float w = 0.5f + 0.5f * std::cos(std::clamp(x * pi / 8.0f, -pi, pi));
      const float sinc = x == 0.0f ? 1.0f : std::sin(pi * x) / (pi * x);
      EXPECT_EQ(detail::tapWeight(x), sinc * w) << x;
      // At 0 the second form is 0 / 0, and a NaN would wrongly count as a difference.
      differs += x != 0.0f && sinc * w != w * std::sin(pi * x) / (pi * x);
    }
  EXPECT_EQ(detail::tapWeight(0.0f), 1.0f);
  // If the two orders agreed everywhere, the comparison above could not notice a swap.
  EXPECT_GT(differs, 0) << "no distance tells the two orders apart";
}

TEST(TapeStopDspTest, TailCoversTheLongerTime) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Stop Time", 0.2f);
  h.setParameter(L"Start Time", 0.5f);
  block(h);
  // Read back because the trip through the normalised value may not return exactly 0.5; the fixed
  // 24064 is checked only if it does.
  const float longest = std::max(h.ownValue(StopTime), h.ownValue(StartTime));
  EXPECT_EQ(voice(h).tailSamples(2.0), static_cast<std::int32_t>(longest * kRate) + 64);
  if (longest == 0.5f) {
    EXPECT_EQ(voice(h).tailSamples(2.0), 24064);
  }
  // 2 s are 96000 samples, plus 16 makes 96016; the next power of two is 131072.
  EXPECT_EQ(voice(h).ringLength(), 131072);
  // The product is truncated, not rounded: a time one step below 0.5 s is one sample short of 24000.
  h.dspModel().getParameter(StartTime).value = ParameterRawData::fromFloat(std::nextafter(0.5f, 0.0f));
  EXPECT_EQ(voice(h).tailSamples(2.0), 23999 + 64);
}

TEST(TapeStopDspTest, OutputDoesNotDependOnTheHostBlockSplit) {
  auto render = [](int size) {
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Curve", 2.0f);
    auto l = noise(20000, 5), r = noise(20000, 6);
    h.processAll(l, r, size);
    // Both channels are joined so that one comparison covers them.
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  // Neither size divides 20000, so both runs also end on a short block. The comparison is exact,
  // with no tolerance.
  EXPECT_EQ(render(64), render(37));
}

}  // namespace
}  // namespace corvessa::tapestop
