// The Dynamics' model: host order, mappings and texts, the coupled thresholds, the pipeline's
// order of band settings, latency, and its state block with older chunks.
#include "Dynamics.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa::dynamics {
namespace {

using effects::testing::EffectHarness;

// The cast is unchecked, so it holds only for a harness opened on kCode, as in all these tests.
DynamicsEditorModel& model(EffectHarness& h) { return static_cast<DynamicsEditorModel&>(h.model()); }

// Appends the word lowest byte first, whatever the machine's own byte order: 6 becomes the bytes
// 06 00 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Floats go in as their raw bit pattern, so no rounding or text conversion comes between the test
// value and the chunk.
void putFloat(std::string& s, float f) { put(s, ParameterRawData::fromFloat(f).bits); }

// Gives the model's block alone, without the chunk header and the controller's part that saveState
// puts before it. The level decides how much is written: level 1 holds three words more than level
// 2.
std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(DynamicsModel, HostParametersNamesAndDefaults) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  struct Row {
    const wchar_t* name;
    float normalised;
  };
  // Positions follow from each range: -30 dB within -50..0 is 20 / 50 = 0.4. The ratios are
  // geometric, so a High Ratio of 1 within 2..1/30 sits at ln 2 / ln 60 = 0.16929. The row index
  // is the host index, so reordering rows here means reordering what hosts address.
  const Row rows[] = {{L"In Gain", 0.5f},        {L"Out Gain", 0.5f},   {L"Low Threshold", 0.4f},
                      {L"Low Ratio", 0.5f},      {L"High Threshold", 0.6f}, {L"High Ratio", 0.16929f},
                      {L"Release", 0.5f},        {L"Mix", 1.0f},        {L"Enabled", 1.0f},
                      {L"Attack", 0.5f},         {L"Knee", 0.1f}};
  ASSERT_EQ(m.automatableParameterCount(), 11);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    auto p = m.automatableParameter(i);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), rows[i].name);
    EXPECT_NEAR(p->getNormalized(), rows[i].normalised, 2e-5f);
    EXPECT_NEAR(h.getHostParameter(i), rows[i].normalised, 2e-5f);
  }
  // Compares addresses: host index 8 has to be the very parameter object of the shared defaults
  // component, not a second one of the same name.
  EXPECT_EQ(m.automatableParameter(8).get(), &m.defaults().enabled);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.parameterCount(), 13);
  EXPECT_EQ(h.descriptor().modelVersion, kModelVersion);
  EXPECT_EQ(h.descriptor().id, kCode);
}

TEST(DynamicsModel, NormalisedToPlain) {
  EffectHarness h(kCode);
  struct Case {
    int host;
    float normalised;
    float plain;
  };
  // The ratio ranges run downwards, with position 0 at the largest ratio. Halfway through Low
  // Ratio is the geometric middle, 30 x (1/900)^0.5 = 1, where an arithmetic middle would give
  // about 15.
  const Case cases[] = {{0, 0.0f, -24.0f},  {0, 1.0f, 24.0f},   {1, 0.75f, 12.0f},  {2, 0.0f, -50.0f},
                        {3, 0.0f, 30.0f},   {3, 1.0f, 1.0f / 30}, {3, 0.5f, 1.0f},  {5, 0.0f, 2.0f},
                        {5, 1.0f, 1.0f / 30}, {6, 0.0f, 0.2f},  {6, 1.0f, 5.0f},    {7, 0.25f, 0.25f},
                        {10, 0.2f, 5.0f},   {9, 0.5f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    h.setHostParameter(2, 0.0f);  // keep the coupled thresholds out of the way
    h.setHostParameter(4, 1.0f);
    h.setHostParameter(c.host, c.normalised);
    auto p = h.model().automatableParameter(c.host);
    // The tolerance is relative with a small absolute floor, so that 1/30 is checked about as
    // strictly for its size as 24 dB.
    EXPECT_NEAR(static_cast<FloatParameter&>(*p).getValue(), c.plain, std::fabs(c.plain) * 1e-5f + 1e-5f);
  }
}

TEST(DynamicsModel, RatioTexts) {
  const RatioFormatter<float> f;
  // The value is output change per input change. Above 1 it prints as 1:v, otherwise as its
  // reciprocal to 1, so 0.25 reads 4.0:1 and 0 reads Inf:1.
  const std::pair<float, const wchar_t*> texts[] = {
      {2.0f, L"1:2.0"}, {1.5f, L"1:1.5"}, {0.25f, L"4.0:1"}, {1.0f, L"1.0:1"}, {1.0f / 30, L"30:1"},
      {0.0f, L"Inf:1"}, {30.0f, L"1:30"}};
  for (const auto& [v, text] : texts) EXPECT_EQ(f.format(v), text) << v;
  // A pair reads as second over first, so 3/1 gives 1/3. A bare 4 means 4:1, while 4 with a
  // trailing colon gives the value 4.
  const std::pair<const wchar_t*, float> parsed[] = {{L"4:", 4.0f},   {L"4", 0.25f},  {L"1:inf", 0.0f},
                                                     {L"1:INF", 0.0f}, {L"4:1", 0.25f}, {L"1:2", 2.0f},
                                                     {L"3/1", 1.0f / 3}, {L" 2 : 1 ", 0.5f}};
  for (const auto& [text, v] : parsed) EXPECT_FLOAT_EQ(f.parse(text), v) << text;

  // Through the parameters, which clamp into their ranges.
  EffectHarness h(kCode);
  auto& m = model(h);
  // The formatter alone parses this as 0; the parameter then stops it at the end of its range,
  // 1/30.
  m.highRatio.setFromText(L"1:inf");
  EXPECT_FLOAT_EQ(m.highRatio.getValue(), 1.0f / 30);
  m.lowRatio.setFromText(L"0:1");
  EXPECT_FLOAT_EQ(m.lowRatio.getValue(), 30.0f);
  m.lowRatio.setNormalized(0.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.lowRatio.getText(), L"1:30");
  m.lowRatio.setNormalized(1.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.lowRatio.getText(), L"30:1");
  m.kneeWidth.setFromText(L"6 dB");
  EXPECT_FLOAT_EQ(m.kneeWidth.getValue(), 6.0f);
  // Texts are compared character by character: a narrow no-break space stands before the unit and
  // a true minus sign before negative values, though an ordinary space is accepted when typing.
  EXPECT_EQ(m.kneeWidth.getText(), L"6.0\u202FdB");
  EXPECT_EQ(m.lowThreshold.getText(), L"\u221230.0\u202FdB");
  EXPECT_EQ(m.attack.getText(), L"100\u202F%");
}

TEST(DynamicsModel, ThresholdsStayInOrder) {
  struct Case {
    float low, high;          // starting values
    bool setLow;              // which one is set
    float to;                 // the value set
    float wantLow, wantHigh;  // the result
  };
  // The threshold being set gives way and the other never moves: Low sent to -10 with High at -20
  // stops at -20. Meeting exactly is allowed.
  const Case cases[] = {
      {-30, -20, true, -10, -20, -20},  {-30, -20, false, -40, -30, -30}, {-30, -20, true, -25, -25, -20},
      {-30, -20, false, -5, -30, -5},   {-30, -30, true, -30, -30, -30},
  };
  for (const Case& c : cases) {
    EffectHarness h(kCode);
    auto& m = model(h);
    // From the defaults of -30 and -20 these two calls at most make the thresholds meet, so each
    // case starts at exactly the values it names.
    m.highThreshold.setValue(c.high, ChangeFlags::Interactive);
    m.lowThreshold.setValue(c.low, ChangeFlags::Interactive);
    (c.setLow ? m.lowThreshold : m.highThreshold).setValue(c.to, ChangeFlags::Interactive);
    EXPECT_FLOAT_EQ(m.lowThreshold.getValue(), c.wantLow);
    EXPECT_FLOAT_EQ(m.highThreshold.getValue(), c.wantHigh);
  }

  // A drag of both together may cross them; the end of the gesture puts both at their mean.
  EffectHarness h(kCode);
  auto& m = model(h);
  // Both gestures have to be open before the first value is set; without them, Low would stop at
  // -20 as in the cases above.
  m.lowThreshold.beginEdit();
  m.highThreshold.beginEdit();
  m.lowThreshold.setValue(-10.0f, ChangeFlags::Interactive);
  m.highThreshold.setValue(-20.0f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.lowThreshold.getValue(), -10.0f);
  m.highThreshold.endEdit();
  m.lowThreshold.endEdit();
  EXPECT_FLOAT_EQ(m.lowThreshold.getValue(), -15.0f);
  EXPECT_FLOAT_EQ(m.highThreshold.getValue(), -15.0f);
}

TEST(DynamicsModel, CrossedThresholdsInAStateLoadAtTheirMean) {
  EffectHarness writer(kCode);
  auto& w = model(writer);
  w.lowThreshold.beginEdit();
  w.highThreshold.beginEdit();
  // Neither gesture is ended, so the writer never settles on the mean itself and the reader has to
  // do it while loading.
  w.highThreshold.setValue(-20.0f, ChangeFlags::Interactive);
  w.lowThreshold.setValue(-10.0f, ChangeFlags::Interactive);
  const std::string chunk = writer.saveState();  // written while still crossed
  EffectHarness h(kCode);
  ASSERT_TRUE(h.loadState(chunk));
  EXPECT_FLOAT_EQ(model(h).lowThreshold.getValue(), -15.0f);
  EXPECT_FLOAT_EQ(model(h).highThreshold.getValue(), -15.0f);
}

// The pipeline's second pass sets each band's "High Threshold" first, then "Low Threshold" at
// -50 dB; its preset stores -50 dB, so every wanted High Threshold lands exactly.
TEST(DynamicsModel, PipelineOrderLandsEveryHighThreshold) {
  EffectHarness h(kCode);
  h.setHostParameter(2, 0.0f);  // the preset's -50 dB
  for (float high : {-50.0f, -45.5f, -30.0f, -20.0f, -12.25f, -3.0f, 0.0f}) {
    // For example, -45.5 dB is sent as 4.5 / 50 = 0.09. If Low were still at its default of -30
    // dB, High would stop there instead.
    h.setHostParameter(4, (high + 50.0f) / 50.0f);
    h.setHostParameter(2, 0.0f);
    EXPECT_NEAR(model(h).highThreshold.getValue(), high, 1e-5f);
    EXPECT_FLOAT_EQ(model(h).lowThreshold.getValue(), -50.0f);
  }
}

TEST(DynamicsModel, LatencyFollowsTheRate) {
  // The lengths are 128 samples at 44.1 kHz scaled with the rate and rounded to the nearest: 96000
  // x 128 / 44100 = 278.6 gives 279.
  const std::pair<float, std::int32_t> cases[] = {{44100.0f, 128}, {48000.0f, 139}, {96000.0f, 279},
                                                  {192000.0f, 557}, {384000.0f, 1115}, {22050.0f, 64}};
  for (const auto& [rate, latency] : cases) {
    EXPECT_EQ(lookAheadLength(rate), latency) << rate;
    EffectHarness h(kCode, rate);
    EXPECT_EQ(h.latency(), latency) << rate;
  }
  EXPECT_EQ(lookAheadLength(0.0f), 0);
  // NaN needs its own answer, because converting it to an integer is undefined in C++.
  EXPECT_EQ(lookAheadLength(NAN), 0);
}

TEST(DynamicsModel, ChunksLeaveOutMetersAndRoundTrip) {
  EffectHarness h(kCode);
  auto& m = model(h);
  // All three values differ from their defaults, so a load that skipped them would show.
  m.inGain.setValue(3.5f, ChangeFlags::Interactive);
  m.highRatio.setValue(0.25f, ChangeFlags::Interactive);
  m.kneeWidth.setValue(7.0f, ChangeFlags::Interactive);
  // Own values, Active modulations, 100 x 3 slot values, Enabled, Locked, Attack, Knee, 100 x 2.
  EXPECT_EQ(modelBlock(m, 2).size(), 4u + 513u * 4u);
  EXPECT_EQ(modelBlock(m, 1).size(), 4u + 516u * 4u);
  const std::string chunk = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(chunk));
  // Comparing the saved bytes covers the whole state, beyond the two values read below.
  EXPECT_EQ(other.saveState(), chunk);
  EXPECT_FLOAT_EQ(model(other).highRatio.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(model(other).kneeWidth.getValue(), 7.0f);
}

TEST(DynamicsModel, TruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = model(h);
  m.mix.setValue(0.3f, ChangeFlags::Interactive);
  const std::string good = h.saveState();
  // The live value now differs from the stored 0.3, so even a partly applied chunk would change
  // the state compared below.
  m.mix.setValue(0.7f, ChangeFlags::Interactive);
  const std::string before = h.saveState();
  // The cuts fall halfway, inside the last word, one byte past the 12-byte header, and before
  // anything at all.
  for (const std::string& bad : {good.substr(0, good.size() / 2), good.substr(0, good.size() - 3), good.substr(0, 13),
                                 std::string()}) {
    EXPECT_FALSE(h.loadState(bad)) << bad.size();
    EXPECT_EQ(h.saveState(), before);
  }
}

// A chunk of the first model version: no "Attack", "Knee", "Curve" or "Enabled" yet, and "High
// Ratio" modulation amounts measured on the older, narrower range.
std::string legacyChunk(EffectHarness& h, std::int32_t version, float amount) {
  const std::string current = h.saveState();
  const std::string block = modelBlock(h.model(), 1);
  // The controller's part is what remains between the 12-byte header and the model block. This
  // relies on saveState ending with the model block at level 1; a change to that layout breaks the
  // cut.
  const std::string controllerPart = current.substr(12, current.size() - 12 - block.size());
  std::string old;
  put(old, 6);
  put(old, static_cast<std::uint32_t>(version));
  put(old, 1);
  old += controllerPart;
  put(old, 1);
  // In host order from In Gain to Mix, each value unlike its default so that the test can tell it
  // was read.
  for (float v : {2.0f, -3.0f, -40.0f, 0.5f, -10.0f, 0.25f, 1.5f, 0.5f}) putFloat(old, v);
  put(old, 1);  // "Active modulations"
  // Supplies the raw source and target of an unused slot, so the 99 idle slots carry the model's
  // own defaults.
  ModulationEditorModel slot;
  for (int s = 0; s < 100; ++s) {
    put(old, slot.source.getRawData().bits);
    // Only slot 0 points at High Ratio, so exactly one modulation should be found after loading.
    put(old, s == 0 ? ModulationTargetId{0xFFFF, HighRatio}.packed() : slot.target.getRawData().bits);
    putFloat(old, s == 0 ? amount : 0.0f);
  }
  put(old, 1);  // Defaults "Enabled"
  put(old, 0);  // "Minimized"
  put(old, 0);  // "Use Low Precision Logic Workaround"
  put(old, 0);  // "Locked"
  return old;
}

TEST(DynamicsModel, FirstVersionChunksRescaleHighRatioAmounts) {
  EffectHarness h(kCode);
  auto& m = model(h);
  // Attack and Knee are moved off their defaults first: the old chunk lacks them, and the load has
  // to bring back 1 and 2.5 instead of keeping 3 and 9.
  m.attack.setValue(3.0f, ChangeFlags::Interactive);
  m.kneeWidth.setValue(9.0f, ChangeFlags::Interactive);
  ASSERT_TRUE(h.loadState(legacyChunk(h, 1000, 0.5f)));
  EXPECT_FLOAT_EQ(m.attack.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(m.kneeWidth.getValue(), 2.5f);
  EXPECT_FLOAT_EQ(m.inGain.getValue(), 2.0f);
  EXPECT_FLOAT_EQ(m.highRatio.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(m.release.getValue(), 1.5f);
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.5f);
  const auto slots = m.getModulationsForTarget(m.highRatio.targetId, true);
  ASSERT_EQ(slots.size(), 1u);
  // 0.8307062 is ln 30 / ln 60, the share that the span from 1 to 1/30 takes of today's geometric
  // span from 2 to 1/30. The amount 0.5 thus becomes about 0.415 and still moves the ratio equally
  // far.
  EXPECT_FLOAT_EQ(slots[0]->amount.getValue(), 0.5f * 0.8307062f);
  EXPECT_FALSE(static_cast<DynamicsController&>(h.controller()).legacyRatioScalePending());

  // The current version is read as stored.
  const std::string current = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(current));
  const auto again = model(other).getModulationsForTarget(model(other).highRatio.targetId, true);
  ASSERT_EQ(again.size(), 1u);
  // Rescaling a second time would give about 0.345, so this shows that the scale is applied to the
  // old version only.
  EXPECT_FLOAT_EQ(again[0]->amount.getValue(), 0.5f * 0.8307062f);
}

}  // namespace
}  // namespace corvessa::dynamics
