// Gain: host parameters, texts and the display switch, its state block, the glide and the meters.
#include "Gain.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

namespace corvessa::gain {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qngn");
// The narrow no-break space between number and unit; the texts are compared exactly, so a plain
// space would not match.
const std::wstring kSpace = L"\u202F";

GainEditorModel& modelOf(EffectHarness& h) { return static_cast<GainEditorModel&>(h.model()); }
GainDsp& voice(EffectHarness& h) { return *static_cast<GainDsp*>(h.master()->dsp(0)); }

// Writes the low byte first on every platform: 1003, or 0x3EB, becomes EB 03 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) {
  // memcpy takes the float's bit pattern without breaking the aliasing rules.
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}

// Calls the model directly instead of going through the controller, so the size and the offsets
// below count from the model's own first word.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

TEST(GainModel, HostOrderAndDescriptor) {
  ASSERT_TRUE(registerGain());
  EffectHarness h(kCode);
  const wchar_t* names[] = {L"Enabled", L"Gain", L"mode"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Gain");
  EXPECT_EQ(h.descriptor().category, 9);
  EXPECT_EQ(h.latency(), 0);
}

TEST(GainModel, TextsFollowTheMode) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  // 20 * log10(2) is 6.0206, shown with two decimals and a sign.
  m.gain.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.gain.getText(), L"+6.02" + kSpace + L"dB");
  struct Case {
    float value;
    std::wstring text;
  };
  m.mode.setValue(GainConstants::Percent, ChangeFlags::Interactive);
  for (const Case& c : {Case{1.0f, L"100.0" + kSpace + L"%"}, Case{31.622776f, L"200.0" + kSpace + L"%"},
                        Case{0.031622775f, L"0.0" + kSpace + L"%"}}) {
    m.gain.setValue(c.value, ChangeFlags::Interactive);
    EXPECT_EQ(m.gain.getText(), c.text) << c.value;
  }
  // The number has no unit, so it is read by the formatter now in place: 150 of 200 percent is
  // position 0.75.
  m.gain.setFromText(L"150");
  EXPECT_NEAR(m.gain.getNormalized(), 0.75f, 1e-5f);
  m.mode.setValue(GainConstants::Decibels, ChangeFlags::Interactive);
  m.gain.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.gain.getText(), L"+6.02" + kSpace + L"dB");
}

TEST(GainModel, ModeParsing) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Case {
    const wchar_t* text;
    std::int32_t mode;
  };
  for (const Case& c : {Case{L"d", 0}, Case{L"DB", 0}, Case{L"%", 1}, Case{L"percent", 0}, Case{L"", 0}, Case{L"dB", 0}}) {
    // Starts from the opposite mode, so the text has to cause a change. This shows that unknown or
    // empty text selects decibels and does not just leave the old mode alone.
    m.mode.setValue(c.mode == 0 ? 1 : 0, ChangeFlags::Interactive);
    m.mode.setFromText(c.text);
    EXPECT_EQ(m.mode.getValue(), c.mode) << std::wstring(c.text).size();
  }
}

TEST(GainModel, OldChunksSkipMetersAndResetTheMode) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.gain.setValue(2.0f, ChangeFlags::Interactive);
  m.mode.setValue(1, ChangeFlags::Interactive);
  const std::string block = modelBlock(m, 2);
  // 506 words of 4 bytes, 2024 bytes in all.
  EXPECT_EQ(block.size(), 4u * (1 + 505));
  // A preset never holds the meters or "GTO".
  m.vuLeft.setValue(3.0f, ChangeFlags::Interactive);
  m.gto.setValue(5, ChangeFlags::Interactive);
  EXPECT_EQ(modelBlock(m, 2), block);

  struct Case {
    std::int32_t version;
    bool meters;
    std::int32_t mode;
  };
  // The versions sit on the edges of the stored ranges: 1003 is the last with meters, 1004 the
  // first without them, and 1037 the last before "mode" was stored.
  for (const Case& c : {Case{1003, true, 0}, Case{1004, false, 0}, Case{1037, false, 0}}) {
    SCOPED_TRACE(c.version);
    EffectHarness other(kCode);
    auto& o = modelOf(other);
    // Set away from the default, so that the reset to decibels by a chunk without "mode" is
    // visible.
    o.mode.setValue(1, ChangeFlags::Interactive);
    std::string chunk;
    put(chunk, 6);
    put(chunk, static_cast<std::uint32_t>(c.version));
    put(chunk, 2);
    put(chunk, 1);          // modulation configuration present
    put(chunk, 1);          // "Enabled"
    putFloat(chunk, 2.0f);  // "Gain"
    if (c.meters) {
      putFloat(chunk, 0.7f);
      putFloat(chunk, 0.6f);
    }
    // Skips the first three words of the new block, for which the chunk has just written its own,
    // and copies the next 301 words, or 1204 bytes.
    chunk += block.substr(4 * 3, 4 * 301);  // "Active modulations" and the rows
    std::istringstream in(chunk, std::ios::binary);
    ASSERT_TRUE(other.controller().loadPreset(in, false));
    // Reaching the end exactly proves that the meter words were read where present and not
    // expected elsewhere; a mistake would leave bytes over or run short.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_FLOAT_EQ(o.gain.getValue(), 2.0f);
    EXPECT_EQ(o.mode.getValue(), c.mode);
    // Stays 0 even for 1003, whose chunk holds 0.7: the stored meter is read and dropped.
    EXPECT_EQ(o.vuLeft.getValue(), 0.0f);
  }
}

TEST(GainModel, TruncatedChunksAreRefused) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.gain.setValue(3.0f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.gain.setValue(0.5f, ChangeFlags::Interactive);
  // Cuts inside an early word, in the middle and one byte before the end. The gain must stay 0.5,
  // as a partly applied state would bring back the 3.
  for (std::size_t cut : {std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.gain.getValue(), 0.5f);
  }
  // The uncut bytes load, so the refusals above come from the missing part alone.
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.gain.getValue(), 3.0f);
}

// Every sample of a glide, the last one included, is (t - s) x (1/n) x position + s in single
// precision: the last sample lands on the target or within a rounding step of it.
TEST(GainDspTest, AChangeGlidesAndLandsOnTheLastSample) {
  for (int n : {1, 7, 49, 64}) {
    SCOPED_TRACE(n);
    EffectHarness h(kCode);
    std::vector<float> l(static_cast<std::size_t>(n), 1.0f), r(static_cast<std::size_t>(n), 1.0f);
    // The first block jumps to the default gain of 1, which gives the glide below a known start.
    h.process(l.data(), r.data(), n);
    EXPECT_EQ(l[0], 1.0f);
    h.setParameter(L"Gain", 4.0f);
    std::fill(l.begin(), l.end(), 1.0f);
    std::fill(r.begin(), r.end(), 1.0f);
    h.process(l.data(), r.data(), n);
    const float t = h.ownValue(GainParameter);  // the DSP side's value of the new position
    EXPECT_NEAR(t, 4.0f, 1e-5f);
    for (int i = 0; i < n; ++i) {
      // The volatile variables force each step to be rounded to single precision and keep the
      // compiler from merging them. The order of operations must match the DSP for an exact
      // comparison: with a target of 4 and n = 64, the first sample is 3 / 64 + 1 = 1.046875.
      volatile float step = 1.0f / static_cast<float>(n);
      volatile float span = t - 1.0f;
      volatile float part = span * step;
      part = part * static_cast<float>(i + 1);
      const float expected = part + 1.0f;
      EXPECT_EQ(l[static_cast<std::size_t>(i)], expected) << i;
      EXPECT_EQ(r[static_cast<std::size_t>(i)], expected) << i;
    }
    EXPECT_NEAR(l.back(), t, 4e-7f);
    // An unchanged target (a difference below 1e-15) holds without a glide.
    std::fill(l.begin(), l.end(), 1.0f);
    h.process(l.data(), r.data(), n);
    for (float v : l) EXPECT_EQ(v, t);
  }
  // Over seven samples from 1 the ramp's own last value misses some targets by a step, and the
  // next glide still starts from the target itself.
  int missed = 0;
  for (float gain : {3.3f, 7.1f, 0.7f, 12.3f, 1.5f}) {
    SCOPED_TRACE(gain);
    EffectHarness h(kCode);
    std::vector<float> l(7, 1.0f), r(7, 1.0f);
    h.process(l.data(), r.data(), 7);
    h.setParameter(L"Gain", gain);
    std::fill(l.begin(), l.end(), 1.0f);
    h.process(l.data(), r.data(), 7);
    const float t = h.ownValue(GainParameter);
    // Counts the ramps whose last sample differs from the target; the comparison adds 0 or 1.
    missed += l.back() != t;
    h.setParameter(L"Gain", 1.0f);
    std::fill(l.begin(), l.end(), 1.0f);
    h.process(l.data(), r.data(), 7);
    volatile float span = h.ownValue(GainParameter) - t;
    volatile float part = span * (1.0f / 7.0f);
    // The way back must start from t. Had it started from the last sample heard, the exact
    // comparison could fail for the gains counted as missed.
    EXPECT_EQ(l[0], part + t);
  }
  // At least one gain must miss its target, or the check above could not tell the two starting
  // points apart.
  EXPECT_GT(missed, 0);
}

TEST(GainDspTest, LowestPositionPerMode) {
  struct Case {
    std::int32_t mode;
    float expected;
  };
  for (const Case& c : {Case{0, 0.031622775f}, Case{1, 0.0f}}) {
    EffectHarness h(kCode);
    // A new effect jumps to its target in the first block, so no glide from the default gain
    // disturbs the last sample. Host index 2 is "mode" and 1 is "Gain".
    h.setHostParameter(2, static_cast<float>(c.mode));
    h.setHostParameter(1, 0.0f);
    std::vector<float> l(64, 0.5f), r(64, -0.5f);
    h.process(l.data(), r.data(), 64);
    EXPECT_NEAR(l[63], 0.5f * c.expected, 1e-8f) << c.mode;
    EXPECT_NEAR(r[63], -0.5f * c.expected, 1e-8f) << c.mode;
  }
}

TEST(GainDspTest, MetersSettleNearHalfAndHalveAsleep) {
  EffectHarness h(kCode);
  std::vector<float> l(44100), r(44100);
  // A full-scale sine has a mean square of 0.5. One second spans ten half-lives of the meter,
  // which leaves under 0.1 percent of the way to go; the tolerance of 0.02 also covers the ripple
  // within each cycle.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 441.0 * i / 44100.0));
  h.processAll(l, r, 64);
  EXPECT_NEAR(h.ownValue(VuLeft), 0.5f, 0.02f);
  EXPECT_NEAR(h.ownValue(VuRight), 0.5f, 0.02f);
  // Silence: once asleep the meters fall by half every 0.1 s.
  std::vector<float> zl(4410, 0.0f), zr(4410, 0.0f);
  h.processAll(zl, zr, 63);
  ASSERT_TRUE(voice(h).isSleeping());
  // Read only once the voice sleeps, so the next stretch runs wholly through the silent path: 70
  // blocks of 63 make 4410 frames, exactly 0.1 s and one halving.
  const float before = h.ownValue(VuLeft);
  ASSERT_GT(before, 0.0f);
  zl.assign(4410, 0.0f);
  zr.assign(4410, 0.0f);
  h.processAll(zl, zr, 63);
  EXPECT_NEAR(h.ownValue(VuLeft) / before, 0.5f, 0.001f);
  // A reset reads 0 at once.
  h.resetDsps();
  EXPECT_EQ(h.ownValue(VuLeft), 0.0f);
  EXPECT_EQ(h.ownValue(VuRight), 0.0f);
}

}  // namespace
}  // namespace corvessa::gain
