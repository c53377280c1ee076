// The Tierband EQ's controller: the chunk preamble, an oldest whole state, the oversampling
// decision and latency, the factory default, the configuration exchange (also under undo and
// redo) and the kept configuration in whole states.
#include "Equalizer.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/UndoHandler.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvessa::equalizer {
namespace {

using effects::testing::EffectHarness;

// The reference cast throws std::bad_cast when the harness runs another unit, so the test that
// runs both units calls this only when the code is kCode.
EqualizerController& controller(EffectHarness& h) { return dynamic_cast<EqualizerController&>(h.controller()); }

// Reads two digits per byte and allows blanks between bytes. Digits must come in pairs, because a
// lone last digit would carry the pointer past the terminator. Words are spelled low byte first:
// "e8030000" is 0x03e8, the model version 1000 used further down.
std::string fromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] != 0; ++p) {
    if (*p == ' ') continue;
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    ++p;
  }
  return out;
}

// Writes the model without a preamble, at the current model version, for comparison with the tail
// of a saved chunk. The level must fit the chunk: 2 for a preset's body, 1 for a whole state's.
std::string modelBody(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

std::string dataRecord(const std::string& bytes) {
  std::ostringstream out(std::ios::binary);
  writeDataToStream(bytes, out);
  return out.str();
}

// The metadata record of description "d" and author "a".
const char* kMetadataHex =
    "2f000000 00 7b0a20202020226465736372697074696f6e223a202264222c0a2020202022617574686f72223a202261220a7d0a";

// Openings are spelled byte by byte and the rest is compared with the model's own output, so a
// shift between preamble and body shows. Both hosts run because the body's first word depends on
// the host.
TEST(TierbandController, ChunksOpenWithTheMetadata) {
  ASSERT_TRUE(registerEqualizer());
  for (std::int32_t host : {HostVst2, HostKnotlet}) {
    SCOPED_TRACE(host);
    EffectHarness h(kCode, 44100.0f, 1, host);
    h.modelAs<EqualizerEditorModel>().section(4).active.setValue(true, ChangeFlags::Interactive);
    PresetMetadata& meta = h.controller().getPresetMetadata();
    meta.setDescription(L"d");
    meta.setAuthor(L"a");
    // Format 6, model version 1032, then the kind: 2 for a preset, 1 for a whole state.
    const std::string preset = h.savePreset();
    const std::string preamble = fromHex("06000000 08040000 02000000") + fromHex(kMetadataHex);
    // substr throws when its start lies past the end, so a fatal size check comes before the chunk
    // is cut.
    ASSERT_GT(preset.size(), preamble.size());
    EXPECT_EQ(preset.substr(0, preamble.size()), preamble);
    EXPECT_EQ(preset.substr(preamble.size()), modelBody(h.model(), 2));
    // The body opens with the modulation configuration's presence word, absent inside a host.
    EXPECT_EQ(preset.substr(preamble.size(), 4), fromHex(host == HostKnotlet ? "00000000" : "01000000"));

    // A whole state adds the kept configuration, the preset file (no name, no reference) and the
    // edited mark.
    const std::string whole = h.saveState();
    const std::string start = fromHex("06000000 08040000 01000000") + fromHex(kMetadataHex) +
                              dataRecord(controller(h).getKeptConfiguration()) + fromHex("00000000 00000000 00");
    ASSERT_GT(whole.size(), start.size());
    EXPECT_EQ(whole.substr(0, start.size()), start);
    EXPECT_EQ(whole.substr(start.size()), modelBody(h.model(), 1));

    EffectHarness other(kCode, 44100.0f, 1, host);
    ASSERT_TRUE(other.loadState(whole));
    EXPECT_EQ(other.controller().getPresetMetadata().getDescription(), L"d");
    EXPECT_TRUE(other.modelAs<EqualizerEditorModel>().section(4).active.getValue());
    EXPECT_EQ(controller(other).getKeptConfiguration(), controller(h).getKeptConfiguration());
    // Saving again must give identical bytes, which also covers the parameters that have no check
    // of their own here.
    EXPECT_EQ(other.saveState(), whole);

    // Ordinary runs leave the corpus alone. Limiting the writing to one host keeps the second
    // round from overwriting the files of the first.
    if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr && host == HostVst2) {
      // Seeds of the chunk fuzz target: the first byte names the unit by its place in the list.
      const auto& codes = effects::testing::effectCodeCandidates();
      // The unit's index in the candidate list becomes the leading byte. Reordering that list
      // makes seeds already on disk name another unit, so they must then be written again.
      const auto unit = static_cast<char>(std::find(codes.begin(), codes.end(), kCode) - codes.begin());
      const auto dir = std::filesystem::path(EFFECTS_SOURCE_DIR) / "common" / "fuzz" / "corpus";
      const std::string truncated = whole.substr(0, whole.size() - 3);
      const std::pair<const char*, const std::string*> files[] = {
          {"equalizer-whole-state", &whole}, {"equalizer-preset", &preset}, {"equalizer-truncated-state", &truncated}};
      for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << unit << *bytes;
    }
  }
}

// One harness supplies the parameter bytes for a hand-built chunk of version 1000, and a second
// one, with its settings moved, loads it. What the chunk holds must be read; what it lacks must
// return to the defaults instead of keeping the moved values.
TEST(TierbandController, OldestWholeStateResetsLaterSettings) {
  // What the first version wrote: the preamble, then the parameters whose ranges start at 0.
  EffectHarness source(kCode);
  EqualizerEditorModel& s = source.modelAs<EqualizerEditorModel>();
  s.section(1).active.setValue(true, ChangeFlags::Interactive);
  s.section(1).cutoff.setValue(2000.0f, ChangeFlags::Interactive);
  // Switching exchanges the live settings with the kept ones, so the image read next holds the
  // filter just set and differs from that of a new unit.
  s.configuration.setValue(1, ChangeFlags::Interactive);  // some kept configuration
  const std::string kept = controller(source).getKeptConfiguration();
  std::ostringstream body(std::ios::binary);
  // The modulation configuration's presence word, written by hand because the loop below writes
  // parameters alone. The value 1 stands for absent.
  writeInt32(body, 1);
  StateReadContext w{6, 1000, nullptr, &body, 1};
  // The exchange above put the other configuration's defaults in place, so the two settings are
  // made again before they are written.
  s.section(1).active.setValue(true, ChangeFlags::Interactive);
  s.section(1).cutoff.setValue(2000.0f, ChangeFlags::Interactive);
  for (int i = 0; i < s.flatParameterCount(); ++i) {
    ParameterBase& p = s.flatParameterRef(i);
    // The first range that covers version 1000 decides, and the break keeps a parameter from being
    // written twice. A parameter whose ranges all begin at 1001 or later matches nothing and adds
    // no bytes.
    for (const VersionRange& r : *p.versionRanges)
      if (r.firstVersion <= 1000 && r.lastVersion >= 1000) {
        if (r.level >= 1) p.writeState(w);
        break;
      }
  }
  // The version word is 1000, matching the context the body was written with. The 01 before the
  // body sets the edited mark.
  const std::string chunk = fromHex("06000000 e8030000 01000000") + fromHex(kMetadataHex) + dataRecord(kept) +
                            fromHex("00000000 00000000 01") + body.str();

  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  // From here to the load, values are moved away from those expected afterwards; otherwise a load
  // that reset nothing would pass too.
  m.oversample.setValue(EqualizerConstants::OversampleOff, ChangeFlags::Interactive);
  m.mix.setValue(0.5f, ChangeFlags::Interactive);
  m.offset.setValue(12.0f, ChangeFlags::Interactive);
  m.eqMode.setValue(EqualizerConstants::LeftRight, ChangeFlags::Interactive);
  m.gain.setValue(3.0f, ChangeFlags::Interactive);
  m.section(20).cutoff.setValue(1000.0f, ChangeFlags::Interactive);
  m.section(5).stereo.setValue(FilterSectionConstants::B, ChangeFlags::Interactive);
  m.falloff.setValue(EqualizerConstants::FalloffOff, ChangeFlags::Interactive);
  m.frequencyAxisMin.setValue(500.0f, ChangeFlags::Interactive);
  m.reference.text.setValue(L"pink", ChangeFlags::Interactive);
  m.referenceBlock->values()[9] = 0.5f;
  ASSERT_TRUE(h.loadState(chunk));

  EXPECT_EQ(h.controller().getPresetMetadata().getAuthor(), L"a");
  EXPECT_EQ(controller(h).getKeptConfiguration(), kept);
  // Read: the first eight filters' settings but "Stereo", and "Oversample".
  EXPECT_TRUE(m.section(1).active.getValue());
  EXPECT_EQ(m.section(1).cutoff.getValue(), 2000.0f);
  EXPECT_EQ(m.oversample.getValue(), EqualizerConstants::Auto);
  // Reset: everything later.
  EXPECT_EQ(m.configuration.getValue(), 0);
  EXPECT_EQ(m.mix.getValue(), 1.0f);
  EXPECT_EQ(m.offset.getValue(), 0.0f);
  EXPECT_EQ(m.eqMode.getValue(), EqualizerConstants::MidSide);
  EXPECT_EQ(m.gain.getValue(), 0.0f);
  EXPECT_EQ(m.section(20).cutoff.getValue(), 440.0f);
  // Section 5 is among the eight filters read, yet its channel choice came later: one filter can
  // be read in part and reset in part.
  EXPECT_EQ(m.section(5).stereo.getValue(), FilterSectionConstants::Stereo);
  EXPECT_EQ(m.falloff.getValue(), EqualizerConstants::Medium);
  EXPECT_EQ(m.frequencyAxisMin.getValue(), 21000.0f);
  EXPECT_EQ(m.reference.text.value(), L"");
  EXPECT_EQ(m.referenceBlock->values()[9], 0.0f);
  // Oversample was off in this harness before the load, so 15 shows that the decision and the
  // latency follow a loaded setting as well.
  EXPECT_EQ(h.latency(), 15);  // "Auto" at 44.1 kHz
  // Saved again, it is today's state and reads back the same.
  const std::string again = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(again));
  EXPECT_EQ(other.saveState(), again);
}

// The table pins the boundary of "Auto": 70000 Hz still oversamples and 70001 Hz does not. X2 is
// expected on, and Off expected off, at both 44.1 and 96 kHz.
TEST(TierbandController, OversamplingAndLatencyFollowTheSettingAndRate) {
  ASSERT_TRUE(registerEqualizer());
  const struct {
    int oversample;
    float rate;
    bool on;
  } cases[] = {{EqualizerConstants::Auto, 44100.0f, true},  {EqualizerConstants::Auto, 96000.0f, false},
               {EqualizerConstants::Auto, 70000.0f, true},  {EqualizerConstants::Auto, 70001.0f, false},
               {EqualizerConstants::Auto, 48000.0f, true},  {EqualizerConstants::X2, 96000.0f, true},
               {EqualizerConstants::X2, 44100.0f, true},    {EqualizerConstants::OversampleOff, 44100.0f, false},
               {EqualizerConstants::OversampleOff, 96000.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oversample << " at " << c.rate);
    EXPECT_EQ(oversamplesAt(c.oversample, c.rate), c.on);
    EffectHarness h(kCode, c.rate);
    EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
    m.oversample.setValue(c.oversample, ChangeFlags::Interactive);
    EXPECT_EQ(m.performOversampling.getValue(), c.on);
    EXPECT_EQ(h.latency(), c.on ? 15 : 0);
    // A change of rate decides again.
    h.configure(c.rate > 70000.0f ? 44100.0f : 96000.0f, 1);
    // The new rate lies across the boundary: 70000 goes to 96000 and 70001 to 44100, so the
    // decision flips in the "Auto" rows. The table holds both new rates for each setting, so the
    // function's answer used here is itself checked.
    const bool after = oversamplesAt(c.oversample, h.sampleRate());
    EXPECT_EQ(m.performOversampling.getValue(), after);
    EXPECT_EQ(h.latency(), after ? 15 : 0);
  }
}

TEST(TierbandController, FactoryDefaultKeepsTheStereoModeAndResetsOversampling) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  m.eqMode.setValue(EqualizerConstants::MidSide, ChangeFlags::Interactive);
  m.oversample.setValue(EqualizerConstants::X2, ChangeFlags::Interactive);
  m.offset.setValue(5.0f, ChangeFlags::Interactive);
  m.section(3).cutoff.setValue(321.0f, ChangeFlags::Interactive);
  h.controller().loadFactoryDefaultPreset();
  EXPECT_EQ(m.eqMode.getValue(), EqualizerConstants::MidSide);
  EXPECT_EQ(m.oversample.getValue(), EqualizerConstants::Auto);
  EXPECT_EQ(m.offset.getValue(), 0.0f);
  // The factory value is not spelled out; what counts is that the 321 Hz set by hand is gone.
  EXPECT_NE(m.section(3).cutoff.getValue(), 321.0f);
  EXPECT_EQ(h.latency(), 15);  // "Auto" at 44.1 kHz
}

// Configuration 0 gets a filter, a gain and a modulation. The first switch must bring up defaults
// and the second must return all three. Between the switches, while the kept image differs from a
// new unit's, a whole state and a preset are tried.
TEST(TierbandController, TwoExchangesGiveBackTheFirstSettingsAndStatesKeepBoth) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  m.section(0).active.setValue(true, ChangeFlags::Interactive);
  m.section(0).gain.setValue(7.5f, ChangeFlags::Interactive);
  m.gain.setValue(-2.0f, ChangeFlags::Interactive);
  const ModulationTargetId own{EditorModel::kOwnOwner, Mix};
  auto slot = m.addModulation({1, 2}, own);
  ASSERT_TRUE(slot);
  slot->amount.setValue(0.3f, ChangeFlags::Interactive);

  m.configuration.setValue(1, ChangeFlags::Interactive);
  EXPECT_FALSE(m.section(0).active.getValue());
  EXPECT_EQ(m.gain.getValue(), 0.0f);
  EXPECT_EQ(m.findModulation({1, 2}, own), nullptr);

  // A whole state carries the kept configuration; a preset does not.
  const std::string state = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(state));
  EXPECT_EQ(controller(other).getKeptConfiguration(), controller(h).getKeptConfiguration());
  EXPECT_EQ(other.modelAs<EqualizerEditorModel>().configuration.getValue(), 1);
  EffectHarness third(kCode);
  // Taken before the load: h's kept image holds the filter and the gain of -2, a new unit's does
  // not, so equality afterwards shows that the preset left it alone.
  const std::string keptBefore = controller(third).getKeptConfiguration();
  ASSERT_TRUE(third.loadState(h.savePreset()));
  EXPECT_EQ(controller(third).getKeptConfiguration(), keptBefore);

  // The second exchange brings the values back from the stored image, so they are compared
  // exactly, 0.3f included.
  m.configuration.setValue(0, ChangeFlags::Interactive);
  EXPECT_TRUE(m.section(0).active.getValue());
  EXPECT_EQ(m.section(0).gain.getValue(), 7.5f);
  EXPECT_EQ(m.gain.getValue(), -2.0f);
  ASSERT_NE(m.findModulation({1, 2}, own), nullptr);
  EXPECT_EQ(m.findModulation({1, 2}, own)->amount.getValue(), 0.3f);
  // Switching is an interactive change, yet it must leave the preset unmarked.
  EXPECT_FALSE(h.controller().isPresetEdited());

  if (std::getenv("VELMORA_UPDATE_FIXTURES") != nullptr) {
    // Seeds of the kept-configuration fuzz target: an image with filters, oversampling and an
    // own-target modulation, and the damaged forms a state could hold.
    m.section(5).active.setValue(true, ChangeFlags::Interactive);
    m.section(5).type.setValue(FilterSectionConstants::LowCut, ChangeFlags::Interactive);
    m.section(5).rollOff.setValue(FilterSectionConstants::Order96, ChangeFlags::Interactive);
    m.section(6).active.setValue(true, ChangeFlags::Interactive);
    m.section(6).stereo.setValue(FilterSectionConstants::B, ChangeFlags::Interactive);
    m.oversample.setValue(EqualizerConstants::X2, ChangeFlags::Interactive);
    m.offset.setValue(-5.0f, ChangeFlags::Interactive);
    const std::string image = controller(h).makeConfigurationImage();
    // Removed after the first image was taken, so that the next one ends with a modulation count
    // of zero.
    m.removeModulation(m.findModulation({1, 2}, own));
    std::string hugeCount = controller(h).makeConfigurationImage();
    // Confirms that the last word is that count before it is overwritten. Should a field ever
    // follow it, the test stops here instead of damaging something else. The new value is
    // 0x7fffffff, or 2147483647, the largest signed 32-bit number.
    ASSERT_EQ(hugeCount.substr(hugeCount.size() - 4), fromHex("00000000"));
    hugeCount.replace(hugeCount.size() - 4, 4, fromHex("ffffff7f"));
    std::string kind1 = image;
    // Bytes 8 to 11 are the third word, which holds the kind, as in a chunk's preamble; 1 is the
    // kind of a whole state.
    kind1.replace(8, 4, fromHex("01000000"));
    const auto dir = std::filesystem::path(EFFECTS_SOURCE_DIR) / "equalizer" / "fuzz" / "corpus";
    const std::pair<const char*, std::string> files[] = {{"empty", ""},
                                                         {"image", image},
                                                         {"image-truncated", image.substr(0, image.size() / 2)},
                                                         {"image-kind-1", kind1},
                                                         {"image-huge-modulation-count", hugeCount}};
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  }
}

// Undoing a change of "Configuration" as an editor records it: the Tierband EQ exchanges again
// (its settings follow the switch), the Etchband EQ leaves the exchange to the other undone steps.
TEST(EqualiserController, UndoAndRedoOfTheConfigurationSwitch) {
  ASSERT_TRUE(graphiceq::registerGraphicEq());
  const struct {
    std::int32_t code;
    bool exchanges;
  } cases[] = {{fourCharId("qteq"), true}, {fourCharId("qnge"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto undo = boost::make_shared<UndoHandler>();
    EffectHarness h(c.code, undo);
    auto& m = dynamic_cast<graphiceq::EqualiserEditorModel&>(h.model());
    m.gain.setValue(-2.0f, ChangeFlags::Interactive);
    m.mix.setValue(0.5f, ChangeFlags::Interactive);
    {
      UndoHandler::Block step(undo.get(), L"Configuration");
      m.configuration.setValue(1, ChangeFlags::Interactive);
      // The step records the switch alone, not the settings it changed. The function holds a
      // reference to the model, so it must not run after the harness has gone.
      undo->addStep(Operation([&m](bool redo) { m.configuration.setValue(redo ? 1 : 0, ChangeFlags::Interactive); },
                              L"Configuration"));
    }
    ASSERT_EQ(m.gain.getValue(), 0.0f);  // the other configuration: the defaults

    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(m.configuration.getValue(), 0);
    // The switch is back at 0 for both units. The one that exchanges gets -2 and 0.5 back; the
    // other stays at the defaults 0 and 1, since the undone step does not restore them.
    EXPECT_EQ(m.gain.getValue(), c.exchanges ? -2.0f : 0.0f);
    EXPECT_EQ(m.mix.getValue(), c.exchanges ? 0.5f : 1.0f);

    ASSERT_TRUE(undo->canRedo());
    // The first unit exchanges once more and the second still has the defaults, so both are
    // expected to end alike.
    undo->redo();
    EXPECT_EQ(m.configuration.getValue(), 1);
    EXPECT_EQ(m.gain.getValue(), 0.0f);
    EXPECT_EQ(m.mix.getValue(), 1.0f);
  }
}

// A slot past the in-use count holds no modulation, whatever a damaged state left in it: two
// exchanges through an image that carries such leftovers give back the settings unchanged.
TEST(EqualiserController, LeftoversPastTheSlotsInUseStayOutOfBothConfigurations) {
  ASSERT_TRUE(graphiceq::registerGraphicEq());
  const ModulationTargetId leftovers[] = {{0x2000, 0}, {EditorModel::kOwnOwner, Mix}};
  for (const std::int32_t code : {fourCharId("qteq"), fourCharId("qnge")}) {
    for (const ModulationTargetId target : leftovers) {
      SCOPED_TRACE(::testing::Message() << code << " target owner " << target.owner);
      EffectHarness h(code);
      auto& m = dynamic_cast<graphiceq::EqualiserEditorModel&>(h.model());
      // Both controllers come from one template; each unit is reached through its own type.
      auto makeImage = [&] {
        return code == kCode ? controller(h).makeConfigurationImage()
                             : dynamic_cast<graphiceq::GraphicEqController&>(h.controller()).makeConfigurationImage();
      };
      auto keep = [&](const std::string& image) {
        if (code == kCode)
          controller(h).setKeptConfiguration(image);
        else
          dynamic_cast<graphiceq::GraphicEqController&>(h.controller()).setKeptConfiguration(image);
      };
      const std::string before = h.savePreset();
      // Slot 5 is written directly and the in-use count stays at 0, which is what makes its
      // contents a leftover.
      ModulationEditorModel& slot = m.globals().slot(5);
      slot.source.setValue({1, 2}, ChangeFlags::Interactive);
      slot.target.setValue(target, ChangeFlags::Interactive);
      ASSERT_EQ(m.globals().activeModulations.getValue(), 0);
      const std::string image = makeImage();
      // Cleared again so that the live settings are as they were at the start and the leftover
      // exists in the image alone.
      slot.source.setValue({}, ChangeFlags::Interactive);
      slot.target.setValue({}, ChangeFlags::Interactive);
      keep(image);

      // This exchange brings in the image with the leftover and sends the clean settings to the
      // kept side; the next one trades them back.
      m.configuration.setValue(1, ChangeFlags::Interactive);
      EXPECT_EQ(m.globals().activeModulations.getValue(), 0);
      m.configuration.setValue(0, ChangeFlags::Interactive);
      EXPECT_EQ(m.globals().activeModulations.getValue(), 0);
      EXPECT_EQ(m.findModulation({1, 2}, target), nullptr);
      // Comparing inside EXPECT_TRUE keeps a failure from printing two long binary strings.
      EXPECT_TRUE(h.savePreset() == before) << "the settings changed";
    }
  }
}

TEST(TierbandController, VoicesFollowTheVoiceCount) {
  EffectHarness h(kCode, 48000.0f, 3);
  ASSERT_NE(h.master(), nullptr);
  EXPECT_EQ(h.master()->count(), 3);
}

}  // namespace
}  // namespace corvessa::equalizer
