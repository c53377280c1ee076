// Reverser: host order, texts and state block; reversed sections in time mode, the silent first
// section, the crossfade, the tail, steering onto a song position's grid and the section bound.
#include "Reverser.h"

#include "EffectHarness.h"

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace corvessa::reverser {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnrr");
constexpr float kRate = 48000.0f;

ReverserEditorModel& modelOf(EffectHarness& h) { return static_cast<ReverserEditorModel&>(h.model()); }
ReverserDsp& voice(EffectHarness& h) { return *static_cast<ReverserDsp*>(h.master()->dsp(0)); }

std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
  return v;
}

// One sub-block straight into the voice with a song position, as a host with a transport sends it.
void runBlock(ReverserDsp& dsp, float* l, float* r, std::int32_t n, double beats, double tempo) {
  ProcessContext c;
  c.main.set(l, r);
  c.frames = n;
  c.beats = beats;
  c.beatsPerSecond = tempo;
  dsp.process(c);
}

TEST(ReverserModel, HostOrderDefaultsAndTexts) {
  ASSERT_TRUE(registerReverser());
  EffectHarness h(kCode);
  const wchar_t* names[] = {L"Delay Time (ms)", L"Delay Time (steps)", L"Delay Denominator", L"Sync Mode",
                            L"Mix", L"Crossfade", L"Enabled"};
  EXPECT_EQ(h.model().automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(h.model().parameter(6), nullptr);
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Reverser");
  EXPECT_EQ(h.latency(), 0);
  auto& m = modelOf(h);
  EXPECT_EQ(m.syncMode.getText(), L"sync");
  EXPECT_EQ(m.delaySteps.getValue(), 4);
  EXPECT_EQ(m.denominator.getText(), L"16");
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.crossfade.getValue(), 0.1f);
  EXPECT_NEAR(m.delayTime.getNormalized(), 0.48205f, 1e-5f);
  m.delayTime.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.delayTime.getValue(), 0.2236068f, 1e-6f);
  for (auto [text, value] : {std::pair{L"SYNC", 1}, std::pair{L"s", 1}, std::pair{L"Ms", 0}, std::pair{L"abc", 0},
                             std::pair{L"syncs", 0}, std::pair{L"", 0}}) {
    m.syncMode.setValue(1 - value, ChangeFlags::Interactive);
    m.syncMode.setFromText(text);
    EXPECT_EQ(m.syncMode.getValue(), value) << std::wstring(text);
  }
  // The state block: the six settings and the frame's rows, nothing for position 413.
  EXPECT_EQ(modelBlock(m, 2).size(), 4u * (1 + 509));
  EXPECT_EQ(modelBlock(m, 1).size(), 4u * (1 + 512));
  EXPECT_EQ(&m.flatParameterRef(312), &m.defaults().reserved);
  EXPECT_TRUE(m.flatParameterRef(413).getName().empty());
  EXPECT_TRUE(m.flatParameterRef(413).versionRanges->empty());
}

TEST(ReverserModel, TruncatedChunksAreRefused) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.crossfade.setValue(0.6f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.crossfade.setValue(0.2f, ChangeFlags::Interactive);
  for (std::size_t cut : {std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.crossfade.getValue(), 0.2f);
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.crossfade.getValue(), 0.6f);
}

// Sections last ceil(g) samples. 0.2 s held exactly as a float gives g = 9600.000143 at 48 kHz,
// 9601-sample sections and a tail of 19266; the value the processing side receives is used below,
// as a host's normalised path may deliver 0.2 s a rounding step low.
TEST(ReverserDspTest, SectionLengthAndTailInTimeMode) {
  EXPECT_NEAR(sectionLength(0, 0.2f, 4, 4, 2.0, kRate), 9600.000143, 1e-6);
  EXPECT_EQ(std::ceil(sectionLength(0, 0.2f, 4, 4, 2.0, kRate)), 9601.0);
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Sync Mode", 0.0f);
  float l[64] = {}, r[64] = {};
  h.process(l, r, 64);
  const double g = sectionLength(0, h.ownValue(DelayTime), 4, 4, 2.0, kRate);
  EXPECT_EQ(voice(h).tailSamples(2.0), 2 * static_cast<int>(std::ceil(g)) + 64);
  EXPECT_EQ(voice(h).ringLength(), 1048576);
}

// The section length the voice of `h` runs with, in whole samples.
std::size_t sectionOf(EffectHarness& h) {
  return static_cast<std::size_t>(std::ceil(sectionLength(0, h.ownValue(DelayTime), 4, 4, 2.0, kRate)));
}

TEST(ReverserDspTest, TimeModeSectionsPlayBackwardsAfterASilentFirstOne) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Sync Mode", 0.0f);  // the default 0.2 s
  h.setParameter(L"Mix", 1.0f);
  auto l = ramp(40000), r = ramp(40000);
  const auto in = l;
  h.processAll(l, r, 64);
  const std::size_t s = sectionOf(h);
  ASSERT_GE(s, 9600u);
  // The first section (crossfade 10 %) is silent.
  for (std::size_t i = 0; i < s; ++i) ASSERT_EQ(l[i], 0.0f) << i;
  // Past the crossfade only head A sounds: the section that just ended, newest sample first.
  for (std::size_t j = s / 10 + 1; j < s; ++j) ASSERT_NEAR(l[s + j], in[s - j], 1e-6f) << j;
  for (std::size_t j = s / 10 + 1; j < s; ++j) ASSERT_NEAR(l[2 * s + j], in[2 * s - j], 1e-6f) << j;
}

TEST(ReverserDspTest, CrossfadeIsEqualPowerBetweenTheHeads) {
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Sync Mode", 0.0f);
  h.setParameter(L"Mix", 1.0f);
  h.setParameter(L"Crossfade", 0.5f);
  // A constant input: both heads read the same value once the ring holds it, so the output is
  // (sin + cos) x the input across the fade. Head B holds audio from the fourth section on
  // (before that it reads the emptied ring).
  std::vector<float> l(40000, 0.5f), r(40000, 0.5f);
  h.processAll(l, r, 64);
  const std::size_t s = sectionOf(h);
  const double g = sectionLength(0, h.ownValue(DelayTime), 4, 4, 2.0, kRate);
  for (std::size_t j = 0; j < s; j += 480) {
    const double x = std::min(1.0, (static_cast<double>(j) / g) / 0.5);
    const double expected = 0.5 * (std::sin(x * std::numbers::pi / 2) + std::cos(x * std::numbers::pi / 2));
    EXPECT_NEAR(l[3 * s + j], expected, 2e-4) << j;
  }
}

TEST(ReverserDspTest, MixZeroLeavesTheInputAndTheSplitDoesNotMatter) {
  EffectHarness dry(kCode, kRate);
  dry.setParameter(L"Mix", 0.0f);
  auto l = ramp(5000), r = ramp(5000);
  const auto in = l;
  dry.processAll(l, r, 64);
  EXPECT_EQ(l, in);

  auto render = [](int size) {
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Sync Mode", 0.0f);
    h.setParameter(L"Delay Time (ms)", 0.013f);
    h.setParameter(L"Crossfade", 0.3f);
    auto a = ramp(20000), b = ramp(20000);
    h.processAll(a, b, size);
    return a;
  };
  EXPECT_EQ(render(64), render(37));
}

TEST(ReverserDspTest, SyncBoundariesFallOnTheHostGrid) {
  // 4 steps of "16" at 2 quarter notes per second: one quarter note, 24000 samples.
  for (double startBeats : {10.3, 0.0, 7.95}) {
    SCOPED_TRACE(startBeats);
    EffectHarness h(kCode, kRate);
    h.setParameter(L"Mix", 1.0f);
    float l[64] = {}, r[64] = {};
    h.process(l, r, 64);  // brings the settings to the voice
    h.resetDsps();
    ReverserDsp& dsp = voice(h);
    const double tempo = 2.0, perSample = tempo / kRate;
    double beats = startBeats;
    int boundaries = 0;
    for (int b = 0; b < 1500; ++b) {
      std::fill(l, l + 64, 0.1f);
      std::fill(r, r + 64, 0.1f);
      const std::int32_t before = dsp.currentCount();
      runBlock(dsp, l, r, 64, beats, tempo);
      const std::int32_t after = dsp.currentCount();
      if (b > 0 && after < before + 64) {
        // The section began at sample 64 - after of this block.
        const double at = beats + (64 - after) * perSample;
        EXPECT_NEAR(at, std::round(at), 1.5 * perSample) << b;
        ++boundaries;
      }
      beats += 64 * perSample;
      if (b == 700) beats += 2.37;  // a transport jump
    }
    EXPECT_GE(boundaries, 3);
  }
}

TEST(ReverserDspTest, SlowTempoSectionsAreHeldToFiveSeconds) {
  struct Case {
    std::int32_t steps, denominator;
    double tempo;
  };
  for (const Case& c : {Case{64, 0, 2.0}, Case{64, 0, 1e-9}, Case{1, 4, 0.0},
                        Case{8, 2, std::numeric_limits<double>::quiet_NaN()}})
    EXPECT_EQ(sectionLength(1, 0.2f, c.steps, c.denominator, c.tempo, kRate), 5.0 * kRate) << c.steps;
  EXPECT_NEAR(sectionLength(1, 0.2f, 4, 4, 2.0, kRate), 24000.0, 1e-9);
  EXPECT_NEAR(sectionLength(1, 0.2f, 3, 0, 2.0, kRate), 72000.0, 1e-9);  // "4" counts one beat a step

  // Driven at a vanishing tempo far into a song the section state stays in range.
  EffectHarness h(kCode, kRate);
  h.setParameter(L"Mix", 1.0f);
  float l[64] = {}, r[64] = {};
  h.process(l, r, 64);
  ReverserDsp& dsp = voice(h);
  for (int b = 0; b < 8000; ++b) {
    std::fill(l, l + 64, 0.3f);
    std::fill(r, r + 64, 0.3f);
    runBlock(dsp, l, r, 64, 1.0e6 + b, 1e-9);
    ASSERT_TRUE(std::isfinite(l[63])) << b;
    ASSERT_GE(dsp.currentCount(), 0);
    ASSERT_LE(dsp.currentCount(), 2 * 5 * static_cast<int>(kRate) + 2);
  }
}

// A head far behind its section's start stops at the oldest place written since the reset: the
// zeroed head of a ring that is still filling, the newest sample once the ring is full (the place
// the full ring's clamp wraps round to), never the sample about to be overwritten.
TEST(ReverserDspTest, HeadsBeyondTheRingStopAtTheZeroedStartOrTheNewestSample) {
  struct Case {
    std::int32_t written;  // samples written after the reset, valued 1, 2, 3, ...
    std::int32_t count;    // the head's count into its section
    float expected;
  };
  // At 1000 Hz the 20 s ring holds 32768 samples.
  const Case cases[] = {
      {100, 0, 100.0f},       {100, 10, 80.0f},         {100, 60, 0.0f},
      {40000, 0, 40000.0f},   {40000, 16383, 7234.0f},  // the oldest sample still held
      {40000, 16384, 40000.0f}, {40000, 20000, 40000.0f},
  };
  for (const Case& c : cases) {
    DelayBuffer ring(20.0f);
    ring.setSampleRate(1000.0f);
    ASSERT_EQ(ring.length, 32768);
    for (std::int32_t i = 1; i <= c.written; ++i) ring.write(static_cast<float>(i), -static_cast<float>(i));
    const std::int32_t d = headDistance(c.count, ring);
    EXPECT_EQ(ring.readLeft(d), c.expected) << c.written << "/" << c.count;
    EXPECT_EQ(ring.readRight(d), -c.expected) << c.written << "/" << c.count;
  }
}

}  // namespace
}  // namespace corvessa::reverser
