/*
 * Checks the convolver's parameter model through EffectHarness, which pairs a ConvolverEditorModel
 * with a DSP model and saves and loads states. The first tests fix the parameter counts, list
 * positions, value curves and texts. The others follow the stored form: the byte layout of the
 * model block, presets of an older model version, an embedded response and damaged chunks. Values
 * set as Interactive obey the edit rules, while values set as FromState are taken as stored.
 */
#include "Convolver.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvessa::convolver {
namespace {

using effects::testing::EffectHarness;

TEST(ConvolverModel, ListsAndIdentity) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  EXPECT_EQ(m.parameterCount(), 10);
  EXPECT_EQ(m.automatableParameterCount(), 8);
  EXPECT_EQ(m.flatParameterCount(), 633);
  EXPECT_EQ(m.modulationConfigParameterCount(), 608);
  EXPECT_EQ(m.textSlotCount(), 1);
  EXPECT_EQ(m.flatDataSlotCount(), 5);
  EXPECT_EQ(m.pluginId(), kCode);
  EXPECT_EQ(m.modelVersion(), 1018);
  EXPECT_EQ(h.descriptor().modelVersion, 1018);
  EXPECT_EQ(h.descriptor().category, 7);
  // The order matters as well as the content: each automatable parameter is compared by address
  // with the one at the same place here.
  const ParameterBase* host[] = {&m.defaults().enabled, &m.mix, &m.feedback, &m.tone, &m.preDelay.time,
                                 &m.preDelay.steps, &m.preDelay.denominator, &m.preDelay.syncMode};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.automatableParameter(i).get(), host[i]) << i;
  // Positions stored states and modulation paths rely on.
  const std::pair<int, const ParameterBase*> flat[] = {
      {0, &m.mix}, {1, &m.stretch}, {414, &m.end}, {415, &m.fadeOut}, {416, &m.feedback}, {417, &m.tone},
      {418, &m.start}, {419, &m.fadeIn}, {420, &m.preDelay.time}, {423, &m.preDelay.syncMode},
      {424, &m.reverse}, {627, &m.gto}, {407, &m.defaults().enabled}, {408, &m.defaults().reserved}};
  for (const auto& [i, p] : flat) EXPECT_EQ(&m.flatParameterRef(i), p) << i;
  EXPECT_EQ(h.dspModel().getComponentCount(), 3);
  EXPECT_EQ(h.dspModel().getDataSlotCount(), 5);
  // The DSP model uses the same flat positions as the editor model: 0 is Mix and 414 is End, and
  // both default to 1.
  EXPECT_FLOAT_EQ(h.dspModel().flatParameter(0).valueAsFloat(), 1.0f);
  EXPECT_FLOAT_EQ(h.dspModel().flatParameter(414).valueAsFloat(), 1.0f);
  EXPECT_EQ(h.dspModel().flatParameter(422).valueAsInt(), 4);
  EXPECT_EQ(m.preDelay.denominator.formatValue(), L"16");
}

TEST(ConvolverModel, MappingsAndTexts) {
  EffectHarness h(kCode);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  // The same middle position gives 0.0306 for Fade in, 0.5 for Fade out and 0.632 for Stretch, so
  // a normalized value cannot be carried over from one of them to another.
  m.fadeIn.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.fadeIn.getValue(), 0.0306, 1e-4);
  m.fadeOut.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.fadeOut.getValue(), 0.5f);
  m.stretch.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.stretch.getValue(), 0.632, 1e-3);

  const FadeFormatter<float> fade;
  // Texts keep three digits: two decimals for 0.50, one for 12.3 and none for 100. The gap before
  // the percent sign is a narrow no-break space, yet parse below also takes a plain one.
  const std::pair<float, const wchar_t*> texts[] = {{0.0f, L"0.00\u202F%"}, {0.005f, L"0.50\u202F%"},
                                                    {0.123f, L"12.3\u202F%"}, {0.5f, L"50.0\u202F%"},
                                                    {1.0f, L"100\u202F%"}};
  for (const auto& [v, text] : texts) EXPECT_EQ(fade.format(v), text) << v;
  EXPECT_FLOAT_EQ(fade.parse(L"25 %"), 0.25f);
  // The same reader as the percent parameters': "k" after the number means thousands.
  const PercentFormatter<float> percent(0, true);
  for (const wchar_t* text : {L"5k", L"0.05 k", L"25 %", L"12.5", L"-3k"})
    EXPECT_FLOAT_EQ(fade.parse(text), percent.parse(text)) << text;
  // 5k reads as 5000 percent, which is the value 50; parse does not limit it to the range of a
  // fade.
  EXPECT_FLOAT_EQ(fade.parse(L"5k"), 50.0f);

  const auto& mode = *m.preDelay.syncMode.getRawFormatter();
  // A lower-case s is enough for SYNC. Empty and unknown text give 0, which is TIME, rather than
  // an error.
  const std::pair<const wchar_t*, std::int32_t> parses[] = {{L"s", 1}, {L"SYNC", 1}, {L"T", 0}, {L"", 0}, {L"xyz", 0}};
  for (const auto& [text, value] : parses) {
    ParameterRawData raw;
    mode.parseRaw(text, raw);
    EXPECT_EQ(raw.asInt(), value) << text;
  }
  EXPECT_EQ(mode.formatRaw(ParameterRawData::fromInt(1)), L"SYNC");
  EXPECT_EQ(mode.formatRaw(ParameterRawData::fromInt(0)), L"TIME");
}

TEST(ConvolverModel, StartStaysAtOrBelowEndForEdits) {
  EffectHarness h(kCode);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  // The value being edited gives way, not its partner: Start asks for 0.8 and stops at End's 0.5,
  // then End asks for 0.1 and stops at Start's 0.3.
  m.end.setValue(0.5f, ChangeFlags::Interactive);
  m.start.setValue(0.8f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.start.getValue(), 0.5f);
  m.start.setValue(0.3f, ChangeFlags::Interactive);
  m.end.setValue(0.1f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.end.getValue(), 0.3f);

  // A state may store them the other way round.
  EffectHarness source(kCode);
  ConvolverEditorModel& s = source.modelAs<ConvolverEditorModel>();
  s.start.setValue(0.7f, ChangeFlags::FromState);
  s.end.setValue(0.2f, ChangeFlags::FromState);
  ASSERT_FLOAT_EQ(s.start.getValue(), 0.7f);
  // Start and End both stand at 0.3 in the target here. If loading applied the edit rule, both
  // would stay at 0.3 whichever was read first, so 0.7 and 0.2 show that it does not.
  ASSERT_TRUE(h.loadState(source.saveState()));
  EXPECT_FLOAT_EQ(m.start.getValue(), 0.7f);
  EXPECT_FLOAT_EQ(m.end.getValue(), 0.2f);
}

// Writes the model's own block to memory, without what saveState may put around it. The input
// stream is null because this context only writes. The level decides which values are included, as
// the next test shows.
std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(ConvolverModel, AnEmptyReferenceIsOneZeroByte) {
  EffectHarness h(kCode);
  for (std::int32_t level : {1, 2}) {
    const std::string b = modelBlock(h.model(), level);
    // Level 2 stores three values fewer than level 1. The block is then 4 + 4 * 516 + 4 + 5 = 2077
    // bytes against 2089 at level 1.
    const std::int32_t values = level == 2 ? 516 : 519;
    ASSERT_EQ(b.size(), 4u + 4u * static_cast<std::size_t>(values) + 4u + 5u) << level;
    // The last nine bytes are a name length of 0, the integer 1 with its low byte first, and one
    // zero byte. The length 9 has to be given, since the string would otherwise end at its first
    // zero.
    EXPECT_EQ(b.substr(b.size() - 9), std::string("\0\0\0\0\1\0\0\0\0", 9));  // empty name, {1, 0}
  }
}

TEST(ConvolverModel, AnOldPresetResetsTheParametersAddedSince) {
  EffectHarness h(kCode);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  // Start, End and Reverse are moved off their defaults first, or the reset checked below could
  // not be seen.
  m.end.setValue(0.6f, ChangeFlags::Interactive);
  m.start.setValue(0.3f, ChangeFlags::Interactive);
  m.reverse.setValue(1, ChangeFlags::Interactive);
  // Model version 1002 at preset level: Mix, Stretch, Active modulations, the slots' sources,
  // targets and amounts, Enabled and the stored Locked, then the name and the reference block.
  std::ostringstream out(std::ios::binary);
  writeInt32(out, 1);
  // Floats are stored as their raw 32 bits in an integer, so they come back exactly.
  auto f = [&](float v) { writeInt32(out, static_cast<std::int32_t>(ParameterRawData::fromFloat(v).bits)); };
  f(0.25f);
  f(2.0f);
  writeInt32(out, 0);
  // The slots make up 300 of the 305 values in this layout. Values are found by position alone, so
  // one written too many or too few would shift all that follow.
  for (int s = 0; s < 100; ++s) {
    writeInt32(out, 0);
    writeInt32(out, 0);
    f(0.0f);
  }
  writeInt32(out, 1);
  writeInt32(out, 0);
  // The same nine bytes as in the test above close the block: an empty name, the integer 1 and a
  // zero byte.
  writeInt32(out, 0);
  writeInt32(out, 1);
  out.put('\0');
  std::istringstream in(out.str(), std::ios::binary);
  // The context carries the stored version, 1002, not the model's current 1018. It tells readState
  // which values the stream holds; with the current version it would read on into values that are
  // not there.
  StateReadContext ctx{6, 1002, &in, nullptr, 2};
  m.readState(ctx, true);
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(m.stretch.getValue(), 2.0f);
  // These three are not in the stream, so they must go to their defaults and not keep 0.3, 0.6 and
  // 1.
  EXPECT_FLOAT_EQ(m.start.getValue(), 0.0f);
  EXPECT_FLOAT_EQ(m.end.getValue(), 1.0f);
  EXPECT_EQ(m.reverse.getValue(), 0);
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());  // every byte read, none beyond
}

TEST(ConvolverModel, WholeStatesKeepTheEmbeddedResponse) {
  EffectHarness source(kCode, 48000.0f);
  ConvolverEditorModel& s = source.modelAs<ConvolverEditorModel>();
  SampleData data(100, 1, 48000.0f);
  // A short repeating pattern from 0 to 0.06; sample 3 is 0.03, which is looked up again after
  // loading.
  for (std::int32_t i = 0; i < 100; ++i) data.setSample(0, i, 0.01f * static_cast<float>(i % 7));
  s.responseName.setValue(L"Room", ChangeFlags::Interactive);
  s.responseReferenceSlot.setValue(boost::make_shared<const SampleReference>(data, ResourcePath{L"User", L"Room.wav"}, true),
                                   ChangeFlags::Interactive);
  s.mix.setValue(0.4f, ChangeFlags::Interactive);
  // This instance is never given the samples itself, so finding them in its loaded slot shows that
  // the state carried them.
  EffectHarness h(kCode, 48000.0f);
  ASSERT_TRUE(h.loadState(source.saveState()));
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  EXPECT_EQ(m.responseName.value(), L"Room");
  // The assertion stops the test here if the slot is empty, before the lines below use its
  // content.
  ASSERT_TRUE(m.loadedResponseSlot.get());
  EXPECT_EQ(m.loadedResponseSlot.get()->data().frameCount(), 100);
  EXPECT_NEAR(m.loadedResponseSlot.get()->data().sample(0, 3), 0.03f, 1e-4);
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.4f);
  // Start and End now read as times within the response.
  m.end.setValue(0.5f, ChangeFlags::Interactive);
  // 100 frames at 48,000 Hz last 2.083 ms, and half of that is shown as 1.04 ms.
  EXPECT_EQ(m.end.formatValue(), L"1.04\u202Fms");
}

// Chunks load back unchanged; a damaged one leaves the plug-in as it was. With
// VELMORA_UPDATE_FIXTURES=1 they are written to the chunk fuzz corpus.
TEST(ConvolverModel, ChunksRoundTripAndSeedTheFuzzCorpus) {
  // Sets a name, plain values, the sync mode and a modulation amount, so that different kinds of
  // stored data take part in the round trip.
  EffectHarness source(kCode, 48000.0f);
  ConvolverEditorModel& s = source.modelAs<ConvolverEditorModel>();
  s.responseName.setValue(L"Plate", ChangeFlags::Interactive);
  s.tone.setValue(-0.5f, ChangeFlags::Interactive);
  s.start.setValue(0.25f, ChangeFlags::Interactive);
  s.preDelay.syncMode.setValue(1, ChangeFlags::Interactive);
  s.globals().slot(2).amount.setValue(0.5f, ChangeFlags::Interactive);
  const std::string whole = source.saveState();
  const std::string preset = source.savePreset();

  EffectHarness h(kCode, 48000.0f);
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(h.saveState(), whole);
  EXPECT_EQ(h.modelAs<ConvolverEditorModel>().responseName.value(), L"Plate");
  // Cutting three bytes leaves most of the chunk readable. The load must still fail as a whole:
  // the state saved afterwards equals the earlier one byte for byte, so no part of the damaged
  // chunk was kept.
  const std::string truncated = whole.substr(0, whole.size() - 3);
  EXPECT_FALSE(h.loadState(truncated));
  EXPECT_EQ(h.saveState(), whole);

  // Only the presence of the variable is tested, so any value turns the writing on, even 0.
  if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr) {
    const auto& codes = effects::testing::effectCodeCandidates();
    // A corpus file starts with one byte giving the position of kCode in the candidate list,
    // followed by the chunk. Reordering that list would make existing files name another effect.
    const auto unit = static_cast<char>(std::find(codes.begin(), codes.end(), kCode) - codes.begin());
    const auto dir = std::filesystem::path(EFFECTS_SOURCE_DIR) / "common" / "fuzz" / "corpus";
    const std::pair<const char*, const std::string*> files[] = {
        {"convolver-whole-state", &whole}, {"convolver-preset", &preset}, {"convolver-truncated-state", &truncated}};
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << unit << *bytes;
  }
}

}  // namespace
}  // namespace corvessa::convolver
