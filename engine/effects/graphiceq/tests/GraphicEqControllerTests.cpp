// The Etchband EQ's controller: the chunk preamble, the configuration exchange, the factory
// default, the analyser settings kept per user, bounded state texts and the voices.
#include "GraphicEq.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa::graphiceq {
namespace {

using effects::testing::EffectHarness;

// A cast to a reference throws std::bad_cast when the harness holds some other controller, so a
// wrong registration ends the test instead of reading a foreign object.
GraphicEqController& controller(EffectHarness& h) { return dynamic_cast<GraphicEqController&>(h.controller()); }

// Turns pairs of hex digits into bytes, so "0a04" gives the two bytes 0x0a and 0x04. Spaces may
// stand between pairs but not inside one, and a single character left at the end is dropped
// because the loop needs two.
std::string fromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
    if (*p == ' ') {
      // The loop step adds 2, so stepping back first moves on by one character in total: a space
      // at index 8 sends p to 7 and then to 9, the first digit after it.
      --p;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

// Writes the model alone, without the chunk's preamble, so a test can compare it with the tail of
// a real chunk. The level has to match the third word of that chunk's preamble: 2 for a preset, 1
// for a whole state.
std::string modelBody(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// The metadata record of description "d" and author "a".
const char* kMetadataHex =
    "2f000000 00 7b0a20202020226465736372697074696f6e223a202264222c0a2020202022617574686f72223a202261220a7d0a";

TEST(GraphicEqController, ChunksOpenWithTheMetadata) {
  ASSERT_TRUE(registerGraphicEq());
  // The body's first word depends on the host, so the layout is checked under both.
  for (std::int32_t host : {HostVst2, HostKnotlet}) {
    SCOPED_TRACE(host);
    EffectHarness h(kCode, 44100.0f, 1, host);
    PresetMetadata& meta = h.controller().getPresetMetadata();
    meta.setDescription(L"d");
    meta.setAuthor(L"a");
    const std::string preset = h.savePreset();
    // Integers are stored low byte first: "06000000" is 6 and "02000000" is the 2 that marks a
    // preset. The same place holds 1 in a whole state.
    const std::string preamble = fromHex("06000000 0a040000 02000000") + fromHex(kMetadataHex);
    ASSERT_GT(preset.size(), preamble.size());
    EXPECT_EQ(preset.substr(0, preamble.size()), preamble);
    // Comparing everything after the preamble, not just its start, also proves that a preset
    // carries nothing behind the model body.
    EXPECT_EQ(preset.substr(preamble.size()), modelBody(h.model(), 2));
    EXPECT_EQ(preset.substr(preamble.size(), 4), fromHex(host == HostKnotlet ? "00000000" : "01000000"));

    // A whole state adds the kept configuration, the preset file and the edited mark.
    const std::string whole = h.saveState();
    std::string kept;
    {
      // The kept configuration goes through the stream writer to get its stored form, since the
      // string from the getter is only the content.
      std::ostringstream k(std::ios::binary);
      writeDataToStream(controller(h).getKeptConfiguration(), k);
      kept = k.str();
    }
    // The order is fixed: three header words, metadata, kept configuration, then nine zero bytes
    // for an instance that has no preset file and no edited mark. The load tests below build or
    // patch chunks by this order.
    const std::string start = fromHex("06000000 0a040000 01000000") + fromHex(kMetadataHex) + kept +
                              fromHex("00000000 00000000 00");
    ASSERT_GT(whole.size(), start.size());
    EXPECT_EQ(whole.substr(0, start.size()), start);
    EXPECT_EQ(whole.substr(start.size()), modelBody(h.model(), 1));

    // A second instance that never had the metadata set shows that the text comes from the chunk.
    EffectHarness other(kCode, 44100.0f, 1, host);
    ASSERT_TRUE(other.loadState(whole));
    EXPECT_EQ(other.controller().getPresetMetadata().getDescription(), L"d");
    EXPECT_EQ(controller(other).getKeptConfiguration(), controller(h).getKeptConfiguration());
  }
}

struct Settings {
  float band5, mix, gain;
  std::int32_t mode;
};

// Sets the values as a user would, with Interactive changes. Only band 5 of the first curve is
// touched, as a sample for all the bands.
void apply(GraphicEqEditorModel& m, const Settings& s) {
  m.band(0, 5).bandGain.setValue(s.band5, ChangeFlags::Interactive);
  m.mix.setValue(s.mix, ChangeFlags::Interactive);
  m.gain.setValue(s.gain, ChangeFlags::Interactive);
  m.eqMode.setValue(s.mode, ChangeFlags::Interactive);
}

// The floats are compared exactly, so a value must come back from an exchange or a saved state
// with the same bits; rounding on the way would fail here.
void expectSettings(GraphicEqEditorModel& m, const Settings& s) {
  EXPECT_EQ(m.band(0, 5).bandGain.getValue(), s.band5);
  EXPECT_EQ(m.mix.getValue(), s.mix);
  EXPECT_EQ(m.gain.getValue(), s.gain);
  EXPECT_EQ(m.eqMode.getValue(), s.mode);
}

// Looks through all the slots, not only the active ones, so a target left behind in a vacated slot
// is counted too.
int countTarget(EditorModel& m, ModulationTargetId target) {
  int n = 0;
  for (int i = 0; i < GlobalsEditorModel::kSlots; ++i)
    if (m.getModulationSlot(i)->target.getValue() == target) ++n;
  return n;
}

TEST(GraphicEqController, TwoExchangesGiveBackTheFirstSettings) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  // Each field differs from its default below, so an exchange that forgot any one of them would
  // show.
  const Settings mine{4.0f, 0.6f, -3.0f, 0};
  const Settings defaults{0.0f, 1.0f, 0.0f, 1};
  apply(m, mine);
  const ModulationTargetId own{EditorModel::kOwnOwner, 0};  // "Mix"
  const ModulationTargetId hosted{5, 3};                     // a knotlet's parameter
  auto slot = m.addModulation({1, 2}, own);
  ASSERT_TRUE(slot);
  slot->amount.setValue(0.4f, ChangeFlags::Interactive);
  ASSERT_TRUE(m.addModulation({1, 3}, hosted));
  // Read after both modulations are added, so a higher number later can only come from the
  // exchange.
  const std::int32_t version = m.globals().modulationConfigurationVersion.getValue();

  // Configuration 1 has not been used yet, so it opens with the defaults. The modulation of the
  // unit's own "Mix" leaves with configuration 0, while the one aimed at a hosted knotlet stays in
  // place.
  m.configuration.setValue(1, ChangeFlags::Interactive);
  expectSettings(m, defaults);
  EXPECT_EQ(countTarget(m, own), 0);
  EXPECT_EQ(countTarget(m, hosted), 1);
  EXPECT_GT(m.globals().modulationConfigurationVersion.getValue(), version);

  m.configuration.setValue(0, ChangeFlags::Interactive);
  expectSettings(m, mine);
  EXPECT_EQ(countTarget(m, own), 1);
  EXPECT_EQ(countTarget(m, hosted), 1);
  EXPECT_EQ(m.findModulation({1, 2}, own)->amount.getValue(), 0.4f);
  // The edited mark is expected to be clear after the round trip, although the values were set
  // interactively before it.
  EXPECT_FALSE(h.controller().isPresetEdited());
  EXPECT_EQ(m.configuration.getValue(), 0);
}

// A modulation of another slot's depth names that slot by position, and positions change when an
// exchange moves slots: it follows the slot it named, staying with a hosted one and moving with an
// own one into its configuration and back.
TEST(GraphicEqController, ADepthModulationFollowsTheSlotItNamedAcrossExchanges) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  const ModulationTargetId ownA{EditorModel::kOwnOwner, 0};  // "Mix"
  const ModulationTargetId ownB{EditorModel::kOwnOwner, 1};
  const ModulationTargetId hosted{5, 3};  // a knotlet's parameter
  ASSERT_TRUE(m.addModulation({1, 2}, ownA));                                             // slot 0
  ASSERT_TRUE(m.addModulation({1, 3}, hosted));                                           // slot 1
  ASSERT_TRUE(m.addModulation({1, 4}, {EditorModel::kAmountOwner, 1}));                  // slot 2: depth of 1
  ASSERT_TRUE(m.addModulation({1, 5}, ownB));                                             // slot 3
  auto depthOfB = m.addModulation({1, 6}, {EditorModel::kAmountOwner, 3});                // slot 4: depth of 3
  ASSERT_TRUE(depthOfB);
  depthOfB->amount.setValue(0.25f, ChangeFlags::Interactive);

  // What a depth modulation with source `source` names: the target of the slot it points at.
  auto namedBy = [&](ModulationSourceId source) -> ModulationTargetId {
    for (int i = 0; i < m.globals().activeModulations.getValue(); ++i) {
      const ModulationEditorModel& s = *m.getModulationSlot(i);
      if (!(s.source.getValue() == source)) continue;
      const ModulationTargetId t = s.target.getValue();
      if (t.owner != EditorModel::kAmountOwner || t.index >= m.globals().activeModulations.getValue()) return {};
      return m.getModulationSlot(t.index)->target.getValue();
    }
    return {};
  };

  m.configuration.setValue(1, ChangeFlags::Interactive);
  // Slots 0 and 3 leave as own targets, and slot 4 leaves with slot 3, whose depth it sets. The
  // hosted slot and its depth remain, so the stored index 1 must be rewritten if the hosted slot
  // closes up to position 0.
  EXPECT_EQ(m.globals().activeModulations.getValue(), 2);
  EXPECT_EQ(namedBy({1, 4}), hosted);
  EXPECT_EQ(countTarget(m, ownA) + countTarget(m, ownB), 0);

  m.configuration.setValue(0, ChangeFlags::Interactive);
  // Two slots stayed and three come back. They need not return to their old positions, so the
  // indices inside both depth modulations have to fit the new order.
  EXPECT_EQ(m.globals().activeModulations.getValue(), 5);
  EXPECT_EQ(namedBy({1, 4}), hosted);
  EXPECT_EQ(namedBy({1, 6}), ownB);
  EXPECT_EQ(countTarget(m, ownA), 1);
  for (int i = 0; i < m.globals().activeModulations.getValue(); ++i) {
    if (m.getModulationSlot(i)->source.getValue() == ModulationSourceId{1, 6}) {
      EXPECT_EQ(m.getModulationSlot(i)->amount.getValue(), 0.25f);
    }
  }
}

TEST(GraphicEqController, StatesCarryBothConfigurationsAndPresetsNeither) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  apply(m, {6.0f, 0.5f, 2.0f, 0});
  m.configuration.setValue(1, ChangeFlags::Interactive);  // the settings above are now kept
  // These values belong to configuration 1, so the whole state now holds two different sets and
  // the preset only this one.
  apply(m, {-2.0f, 0.9f, -1.0f, 1});
  const std::string whole = h.saveState();
  const std::string preset = h.savePreset();

  EffectHarness b(kCode);
  ASSERT_TRUE(b.loadState(whole));
  GraphicEqEditorModel& n = b.modelAs<GraphicEqEditorModel>();
  EXPECT_EQ(n.configuration.getValue(), 1);
  expectSettings(n, {-2.0f, 0.9f, -1.0f, 1});
  // Switching back does two jobs: it proves that the kept set was loaded, and it leaves values in
  // place that differ from the preset's, so the preset load below has a visible effect.
  n.configuration.setValue(0, ChangeFlags::Interactive);
  expectSettings(n, {6.0f, 0.5f, 2.0f, 0});

  // A preset changes neither "Configuration" nor the kept configuration.
  const std::string kept = controller(b).getKeptConfiguration();
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(b.controller().loadPreset(in, true));
  EXPECT_EQ(n.configuration.getValue(), 0);
  EXPECT_EQ(controller(b).getKeptConfiguration(), kept);
  // The preset was saved under configuration 1 but lands in configuration 0, the one now active.
  expectSettings(n, {-2.0f, 0.9f, -1.0f, 1});
}

TEST(GraphicEqController, FactoryDefaultKeepsTheStereoModeAndTheModulations) {
  EffectHarness h(kCode);
  GraphicEqEditorModel& m = h.modelAs<GraphicEqEditorModel>();
  // The stereo mode is 0 here while its default is 1, so the 0 expected after the reset can only
  // mean that it was kept.
  apply(m, {5.0f, 0.3f, 7.0f, 0});
  m.band(1, 31).bandGain.setValue(-9.0f, ChangeFlags::Interactive);
  m.falloff.setValue(0, ChangeFlags::Interactive);
  ASSERT_TRUE(m.addModulation({1, 2}, {EditorModel::kOwnOwner, 447}));
  h.controller().loadFactoryDefaultPreset();
  expectSettings(m, {0.0f, 1.0f, 0.0f, 0});
  EXPECT_EQ(m.band(1, 31).bandGain.getValue(), 0.0f);
  EXPECT_EQ(m.falloff.getValue(), 0);
  EXPECT_EQ(countTarget(m, {EditorModel::kOwnOwner, 447}), 1);
}

TEST(GraphicEqController, AnalyserSettingsFollowTheUser) {
  // The test and the controllers reach the same stored settings through this name, so values set
  // here are seen by a new instance and its writes are seen here.
  SettingsFile settings(L"qnge");
  const struct {
    int stored;
    std::int32_t expected;
  } cases[] = {{0, GraphicEqConstants::Exact}, {7, GraphicEqConstants::ThirdOctave}, {3, GraphicEqConstants::Octave}};
  for (const auto& c : cases) {
    settings.setInt(L"spectrumViewMode", c.stored);
    settings.setInt(L"spectrumFalloff", -1);
    // The instance is made after the values are stored, because it takes them up when it is built.
    EffectHarness h(kCode);
    EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().spectrum.getValue(), c.expected) << c.stored;
    EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().falloff.getValue(), GraphicEqConstants::Medium);
    // The stored number stays as it was even where the model shows a mapped value: 7 is still 7
    // after it was read as ThirdOctave.
    EXPECT_EQ(settings.getInt(L"spectrumViewMode", -2), c.stored);  // applying it writes nothing back
  }
  EffectHarness h(kCode);
  // An Interactive change is what writes to the file; the FromState change below must not, or the
  // file would hold Slow before the load and the last check would fail.
  h.modelAs<GraphicEqEditorModel>().falloff.setValue(GraphicEqConstants::Fast, ChangeFlags::Interactive);
  EXPECT_EQ(settings.getInt(L"spectrumFalloff", -2), GraphicEqConstants::Fast);
  // A state read leaves the file alone.
  EffectHarness other(kCode);
  other.modelAs<GraphicEqEditorModel>().falloff.setValue(GraphicEqConstants::Slow, ChangeFlags::FromState);
  ASSERT_TRUE(h.loadState(other.saveState()));
  EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().falloff.getValue(), GraphicEqConstants::Slow);
  EXPECT_EQ(settings.getInt(L"spectrumFalloff", -2), GraphicEqConstants::Fast);
}

// The oversized length stands in turn for the metadata and, after a valid metadata text, for the
// kept configuration. It is 1,048,577, one more than 1 MiB. A refused load must leave the band at
// 3 dB.
TEST(GraphicEqController, OversizedStateTextsFailTheLoad) {
  for (bool metadata : {true, false}) {
    SCOPED_TRACE(metadata);
    EffectHarness h(kCode);
    h.modelAs<GraphicEqEditorModel>().band(0, 2).bandGain.setValue(3.0f, ChangeFlags::Interactive);
    std::ostringstream chunk(std::ios::binary);
    writeInt32(chunk, 6);
    writeInt32(chunk, kModelVersion);
    writeInt32(chunk, 1);
    if (!metadata) writeStringToStream(L"fine", chunk);
    writeInt32(chunk, 0x100001);  // beyond 1 MiB
    chunk << std::string(64, 'x');
    EXPECT_FALSE(h.loadState(chunk.str()));
    EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().band(0, 2).bandGain.getValue(), 3.0f);
  }
}

// A curve block whose stored length is negative ends the read as a short stream: the load fails
// and the unit keeps what it had.
TEST(GraphicEqController, NegativeBlockLengthFailsTheLoad) {
  EffectHarness source(kCode);
  source.modelAs<GraphicEqEditorModel>().band(0, 9).bandGain.setValue(-5.0f, ChangeFlags::Interactive);
  source.modelAs<GraphicEqEditorModel>().reference.text.setValue(L"ref", ChangeFlags::Interactive);
  std::string chunk = source.saveState();
  // The state ends with the two empty blocks and the text "ref".
  const std::size_t at = chunk.size() - 4 - 4 - 4 - 3;
  ASSERT_EQ(chunk.substr(at, 8), std::string(8, '\0'));
  // Four 0xff bytes read as a signed 32-bit integer are -1.
  chunk.replace(at, 4, std::string("\xff\xff\xff\xff", 4));
  EffectHarness h(kCode);
  h.modelAs<GraphicEqEditorModel>().band(0, 9).bandGain.setValue(2.0f, ChangeFlags::Interactive);
  // The block gets a value of its own, so clearing it during the failed load would be noticed.
  h.modelAs<GraphicEqEditorModel>().referenceBlock->values()[3] = 1.5f;
  EXPECT_FALSE(h.loadState(chunk));
  // The bad length comes near the end of the chunk, after the band gains. The source's -5 dB must
  // therefore not reach the live model before the whole read has succeeded.
  EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().band(0, 9).bandGain.getValue(), 2.0f);
  EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().reference.text.value(), L"");
  EXPECT_EQ(h.modelAs<GraphicEqEditorModel>().referenceBlock->values()[3], 1.5f);
}

TEST(GraphicEqController, OneVoiceForEachOfTheVoiceCount) {
  EffectHarness h(kCode, 48000.0f, 2);
  ASSERT_EQ(h.master()->count(), 2);
  for (int i = 0; i < 2; ++i) {
    auto* v = static_cast<GraphicEqDsp*>(h.master()->dsp(i));
    EXPECT_EQ(v->voiceIndex(), i);
    // At 48 kHz the Nyquist frequency is 24 kHz, above the highest band centre of about 20.2 kHz,
    // so all 31 bands run.
    EXPECT_EQ(v->bandCount(), 31);
  }
}

}  // namespace
}  // namespace corvessa::graphiceq
