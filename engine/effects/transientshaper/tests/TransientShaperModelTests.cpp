// The Transient Shaper's model: identity, parameter table, host order and texts, the "Sidechain"
// options each host kind offers, and its state block with older and damaged chunks.
#include "TransientShaper.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa::transientshaper {
namespace {

using effects::testing::EffectHarness;

// Appends the four bytes of v lowest first, whatever the byte order of the machine. 1038, which is
// 0x040E, becomes 0E 04 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the float's bit pattern, not a converted number, so 0.5f goes in as 0x3F000000 and comes
// back exactly.
void putFloat(std::string& s, float f) { put(s, ParameterRawData::fromFloat(f).bits); }
// The length counts UTF-8 bytes, not characters, and no terminator follows. "Off" takes 4 + 3 = 7
// bytes.
void putName(std::string& s, const std::string& utf8) {
  put(s, static_cast<std::uint32_t>(utf8.size()));
  s += utf8;
}

// Gives the model's own part of a saved state, without the header and controller part that
// saveState() puts before it. The level decides which values are written, so the size of the
// result depends on it.
std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Keeps the order of the slot's list, so a comparison of the result also checks that "Off" comes
// first. The list pointer is dereferenced unchecked; the slot must already have its options.
std::vector<std::wstring> optionNames(const MasterInputSlot& slot) {
  std::vector<std::wstring> names;
  for (const InputSourceOption& o : *slot.options()) names.push_back(o.name);
  return names;
}

TEST(TransientShaperModel, Identity) {
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(std::wstring(d.displayName), L"Transient Shaper");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Transient Shaper");
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1038);
  EXPECT_EQ(d.version, 0x00020100);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.auxOutputChannels, 0);
  EXPECT_EQ(d.category, 2);
  EXPECT_FALSE(d.isInstrument);
  EXPECT_EQ(std::wstring(d.productInfo.codeText), L"qntr");
  EXPECT_EQ(std::wstring(d.productInfo.presetTypeText), L"qntr");
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF446799u);
  EXPECT_TRUE(d.productInfo.knotlet);
  EXPECT_EQ(h.model().pluginId(), kCode);
  EXPECT_EQ(h.model().modelVersion(), 1038);
  EXPECT_EQ(h.latency(), 0);
  EXPECT_EQ(h.dspModel().getInputSourceCount(), 1);
  // There is one input source, so 0 is the last valid index and 1 is the first that must throw.
  EXPECT_THROW(h.dspModel().getInputSource(1), std::out_of_range);
}

TEST(TransientShaperModel, ParameterTable) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  struct Row {
    const wchar_t* name;
    float value;
    bool modulatable;
    std::int32_t direction;
    PersistenceLevel level;
    bool editor;
    bool ownUnits;
  };
  // A row's position is the parameter's index. "Pump" and "Sustain" each appear twice, first as an
  // amount and later as a meter, so a row can't be found by its name.
  const Row rows[] = {
      {L"Attack", 0.0f, true, 1, 2, true, true},      {L"Pump", 0.0f, true, 1, 2, true, true},
      {L"Sustain", 0.0f, true, 1, 2, true, true},     {L"Speed", 1.0f, true, 1, 2, true, false},
      {L"Clip", 0.0f, true, 1, 2, true, false},       {L"Transient", 0.0f, false, 2, 0, false, true},
      {L"Pump", 0.0f, false, 2, 0, false, true},      {L"Sustain", 0.0f, false, 2, 0, false, true},
      {L"GTO", 0.0f, false, 1, 0, false, true},
  };
  ASSERT_EQ(m.parameterCount(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    auto p = m.parameter(i);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), rows[i].name);
    EXPECT_EQ(p->modulatable, rows[i].modulatable);
    EXPECT_FALSE(p->hidden);
    EXPECT_EQ(p->syncDirection, rows[i].direction);
    EXPECT_EQ(p->level, rows[i].level);
    EXPECT_EQ(p->showInEditor, rows[i].editor);
    EXPECT_TRUE(p->showInMenus);
    EXPECT_EQ(p->ownUnitsModulation, rows[i].ownUnits);
    const ParameterRawData raw = p->getRawData();
    // Clip and Gto keep an integer in the raw bits, the rest a float. The wrong reading would go
    // unnoticed at 0 but not elsewhere: an integer 1 read as a float is about 1.4e-45.
    EXPECT_EQ(i == Clip || i == Gto ? static_cast<float>(raw.asInt()) : raw.asFloat(), rows[i].value);
  }
  EXPECT_EQ(m.parameter(Attack)->getDescription(), L"The amount of amplification or attenuation of the transient.");
  EXPECT_EQ(m.parameter(Speed)->getDescription(),
            L"Higher values results in snappier transient modification, and lower values result in smoother curves.");
  EXPECT_EQ(m.parameter(Clip)->getDescription(), L"When enabled, the output signal is clipped to 0dB.");
  EXPECT_EQ(m.parameter(TransientMeter)->getDescription(), L"");

  // The DSP side starts from the same values; "Clip" takes modulation but no ramp.
  DspModel& d = h.dspModel();
  EXPECT_FLOAT_EQ(d.getParameter(Speed).value.asFloat(), 1.0f);
  EXPECT_TRUE(d.getParameter(Speed).smoothed);
  EXPECT_TRUE(d.getParameter(Clip).modulatable);
  EXPECT_FALSE(d.getParameter(Clip).smoothed);
  EXPECT_FALSE(d.getParameter(PumpMeter).modulatable);
}

TEST(TransientShaperModel, HostOrderDefaultsAndTexts) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  // These are normalised defaults. Attack runs from -1 to 1, so its plain 0 sits at 0.5. Speed
  // runs from 0.2 to 5 on a ratio scale, so its plain 1 sits at 0.5 too, since 0.2 x 5 = 1 x 1.
  // "Enabled" is not among the effect's nine own parameters and comes after them.
  const std::pair<const wchar_t*, float> rows[] = {{L"Attack", 0.5f}, {L"Pump", 0.0f}, {L"Sustain", 0.5f},
                                                   {L"Speed", 0.5f},  {L"Clip", 0.0f}, {L"Enabled", 1.0f}};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.automatableParameter(i)->getName(), rows[i].first);
    EXPECT_NEAR(h.getHostParameter(i), rows[i].second, 1e-6f);
  }
  // Compares addresses, because a name can't tell the amount "Pump" from the meter "Pump".
  EXPECT_EQ(m.automatableParameter(5).get(), &m.defaults().enabled);
  EXPECT_EQ(m.automatableParameter(1).get(), m.parameter(Pump).get());  // the amount, not the meter

  auto& t = h.modelAs<TransientShaperEditorModel>();
  // The host value maps to 0.2 x 25^x: 0 gives 0.2, 0.5 gives 0.2 x 5 = 1, and 1 gives 5. The
  // tolerance scales with the plain value to suit that range. The order matters as well: the last
  // round leaves Speed at 5, which the "500 %" text check below relies on.
  for (const auto& [normalised, plain] : {std::pair{0.0f, 0.2f}, std::pair{0.5f, 1.0f}, std::pair{1.0f, 5.0f}}) {
    h.setHostParameter(3, normalised);
    EXPECT_NEAR(t.speed.getValue(), plain, plain * 1e-5f) << normalised;
  }
  h.setHostParameter(0, 0.0f);
  EXPECT_FLOAT_EQ(t.attack.getValue(), -1.0f);
  // The text uses the true minus sign U+2212 and a narrow no-break space U+202F before the percent
  // sign. A plain hyphen or space here would fail the comparison.
  EXPECT_EQ(t.attack.getText(), L"\u2212100\u202F%");
  EXPECT_EQ(t.speed.getText(), L"500\u202F%");
  EXPECT_EQ(t.clip.getText(), L"Off");
  // Lower case on purpose: parsing must accept "on" although the parameter shows itself as "On".
  t.clip.setFromText(L"on");
  EXPECT_EQ(t.clip.getValue(), 1);
  EXPECT_EQ(t.clip.getText(), L"On");
  t.sustain.setFromText(L"45 %");
  EXPECT_FLOAT_EQ(t.sustain.getValue(), 0.45f);
  t.pump.setFromText(L"250");
  EXPECT_FLOAT_EQ(t.pump.getValue(), 1.0f);  // clamped to the range
  EXPECT_EQ(t.pumpMeter.getText(), L"0\u202F%");
}

TEST(TransientShaperModel, SidechainOptionsPerHostKind) {
  struct Case {
    std::int32_t kind;
    std::vector<std::wstring> options;
  };
  const Case cases[] = {{HostVst2, {L"Off", L"INPUT 3+4"}},     {HostVst3, {L"Off", L"INPUT 3+4"}},
                        {HostAudioUnit, {L"Off", L"INPUT 3+4"}}, {HostAax, {L"Off", L"Key Input"}},
                        {HostKnotlet, {L"Off"}},                 {4, {L"Off"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EffectHarness h(kCode, 44100.0f, 1, c.kind);
    const MasterInputSlot& slot = h.modelAs<TransientShaperEditorModel>().sidechain;
    EXPECT_EQ(slot.name(), L"Sidechain");
    EXPECT_EQ(optionNames(slot), c.options);
    // Offering the host's source leaves the selection on "Off".
    EXPECT_EQ(slot.selectedSourceId(), -1);
    EXPECT_EQ(slot.selectedName(), L"Off");
    EXPECT_EQ(static_cast<TransientShaperDspModel&>(h.dspModel()).sidechain.requested.load(), -1);
    // Hosts that offer just "Off" have a list of one entry, so reading index 1 without this check
    // would run past its end.
    if (c.options.size() > 1) {
      // The two numbers are separate things that happen to be equal here. sourceId is what a saved
      // state stores; dspSource is what the DSP side is told to read. They part when a stored id
      // has no matching input, as in the knotlet test below.
      EXPECT_EQ((*slot.options())[1].sourceId, 0);
      EXPECT_EQ((*slot.options())[1].dspSource, 0);
    }
  }
}

TEST(TransientShaperModel, SelectingTheSideInputReachesTheDspSide) {
  EffectHarness h(kCode);
  auto& dsp = static_cast<TransientShaperDspModel&>(h.dspModel());
  h.modelAs<TransientShaperEditorModel>().sidechain.select(0);
  EXPECT_EQ(h.modelAs<TransientShaperEditorModel>().sidechain.selectedName(), L"INPUT 3+4");
  // The selection crosses to the DSP side in two steps. select() sets requested at once, and
  // processing copies it to current, so current still holds -1 until a block has run.
  EXPECT_EQ(dsp.sidechain.requested.load(), 0);
  EXPECT_EQ(dsp.sidechain.current.load(), -1);  // adopted at the next sub-block
  std::vector<float> l(64, 0.0f), r(64, 0.0f);
  h.process(l.data(), r.data(), 64);
  EXPECT_EQ(dsp.sidechain.current.load(), 0);
  h.modelAs<TransientShaperEditorModel>().sidechain.select(-1);
  // No block follows this change, so just requested can be checked; current would still lag
  // behind.
  EXPECT_EQ(dsp.sidechain.requested.load(), -1);
}

TEST(TransientShaperModel, ChunksCarryTheSelectionButNoMeters) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<TransientShaperEditorModel>();
  m.attack.setValue(0.75f, ChangeFlags::Interactive);
  m.speed.setValue(2.5f, ChangeFlags::Interactive);
  m.clip.setValue(1, ChangeFlags::Interactive);
  m.sidechain.select(0);
  // Own values, Active modulations, 100 x 3 slot values, Enabled, Locked, 100 x 2, then the slot:
  // its id and its name "INPUT 3+4" (9 bytes).
  const std::size_t slotBytes = 4 + 4 + 9;
  // The first 4 bytes are a leading word. Then come 5 own values + 1 + 300 + 1 + 1 + 200 = 508
  // words, and the slot's 17 bytes, 2053 in all. The five own values are the nine parameters less
  // the three meters and "GTO", which have level 0. A meter that slipped in would add 4 bytes.
  EXPECT_EQ(modelBlock(m, 2).size(), 4u + 508u * 4u + slotBytes);
  // Level 1 writes three words more than level 2, so this block is 12 bytes longer: 2065.
  EXPECT_EQ(modelBlock(m, 1).size(), 4u + 511u * 4u + slotBytes);
  const std::string chunk = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(chunk));
  // Saving again must give the same bytes, which also covers the fields that are not compared one
  // by one below.
  EXPECT_EQ(other.saveState(), chunk);
  EXPECT_FLOAT_EQ(other.modelAs<TransientShaperEditorModel>().attack.getValue(), 0.75f);
  EXPECT_FLOAT_EQ(other.modelAs<TransientShaperEditorModel>().speed.getValue(), 2.5f);
  EXPECT_EQ(other.modelAs<TransientShaperEditorModel>().clip.getValue(), 1);
  EXPECT_EQ(other.modelAs<TransientShaperEditorModel>().sidechain.selectedSourceId(), 0);
  // No block has been processed in this instance, so the load itself must have passed the
  // selection on to the DSP side.
  EXPECT_EQ(static_cast<TransientShaperDspModel&>(other.dspModel()).sidechain.requested.load(), 0);

  // A preset carries the selection as well.
  const std::string preset = h.savePreset();
  EffectHarness third(kCode);
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(third.controller().loadPreset(in, true));
  EXPECT_EQ(third.modelAs<TransientShaperEditorModel>().sidechain.selectedSourceId(), 0);
  EXPECT_FLOAT_EQ(third.modelAs<TransientShaperEditorModel>().attack.getValue(), 0.75f);
}

TEST(TransientShaperModel, AnUnknownStoredSourceKeepsItsIdAndName) {
  // Saved under a plug-in host with its side input selected, loaded as a knotlet (no such input).
  EffectHarness plugin(kCode);
  plugin.modelAs<TransientShaperEditorModel>().sidechain.select(0);
  const std::string chunk = plugin.saveState();

  EffectHarness knotlet(kCode, 44100.0f, 1, HostKnotlet);
  ASSERT_TRUE(knotlet.loadState(chunk));
  const MasterInputSlot& slot = knotlet.modelAs<TransientShaperEditorModel>().sidechain;
  EXPECT_EQ(slot.selectedSourceId(), 0);
  EXPECT_EQ(slot.selectedName(), L"INPUT 3+4");
  // The id survives, but this host kind has no input to go with it. The DSP source is therefore
  // -1, and the audio side behaves as if "Off" were selected.
  EXPECT_EQ(slot.selectedDspSource(), -1);
  EXPECT_EQ(static_cast<TransientShaperDspModel&>(knotlet.dspModel()).sidechain.requested.load(), -1);

  // The next save writes them back unchanged, and a plug-in host finds its input again.
  const std::string again = knotlet.saveState();
  EffectHarness back(kCode);
  ASSERT_TRUE(back.loadState(again));
  EXPECT_EQ(back.modelAs<TransientShaperEditorModel>().sidechain.selectedSourceId(), 0);
  EXPECT_EQ(back.modelAs<TransientShaperEditorModel>().sidechain.selectedName(), L"INPUT 3+4");
  EXPECT_EQ(static_cast<TransientShaperDspModel&>(back.dspModel()).sidechain.requested.load(), 0);
}

// A chunk of an older model version: own values, the slot values present then, the standard
// values of that version, and the "Sidechain" slot from 1002 on.
std::string legacyChunk(EffectHarness& h, std::int32_t version, std::int32_t sourceId, const std::string& name) {
  const std::string current = h.saveState();
  // The level must match the one saveState() uses, because the next line finds the controller part
  // by subtracting this block's length. With level 2 the block would be 12 bytes shorter, and 12
  // bytes of model data would end up in the controller part.
  const std::string block = modelBlock(h.model(), 1);
  const std::string controllerPart = current.substr(12, current.size() - 12 - block.size());
  std::string old;
  // Three words, format, model version and level, replace the 12 header bytes cut off above.
  put(old, 6);
  put(old, static_cast<std::uint32_t>(version));
  put(old, 1);
  old += controllerPart;
  put(old, 1);
  // Attack, Pump, Sustain and Speed in index order; OlderChunks expects exactly these numbers
  // back.
  for (float v : {0.5f, 0.25f, -0.5f, 2.0f}) putFloat(old, v);
  put(old, 1);  // "Clip"
  put(old, 0);  // "Active modulations"
  // A default-constructed slot supplies the raw bits for "no source" and "no target", so the
  // hundred slots below load as unused.
  ModulationEditorModel slot;
  for (int s = 0; s < 100; ++s) {
    put(old, slot.source.getRawData().bits);
    put(old, slot.target.getRawData().bits);
    putFloat(old, 0.0f);
  }
  put(old, 1);  // Defaults "Enabled"
  // Written for every version, so this helper suits 1001 and later. The 200 words that a current
  // block has after its standard values are left out.
  put(old, 0);  // "Minimized" (from 1001)
  // A 1001 chunk ends before this point, and sourceId and name are then ignored. A sourceId of -1
  // is stored as four FF bytes.
  if (version >= 1002) {
    put(old, static_cast<std::uint32_t>(sourceId));
    putName(old, name);
  }
  return old;
}

TEST(TransientShaperModel, OlderChunks) {
  struct Case {
    std::int32_t version;
    std::int32_t wantSource;  // the selection after the load; it was on the host's input before
  };
  // 1001 has no slot data, so the load must leave the selection at 0. The other two carry -1 and
  // "Off", which must replace it.
  const Case cases[] = {{1001, 0}, {1002, -1}, {1018, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EffectHarness h(kCode);
    auto& m = h.modelAs<TransientShaperEditorModel>();
    m.sidechain.select(0);
    // Differs from the 2.0 in the chunk, so the Speed check below can't pass on a value that was
    // already there.
    m.speed.setValue(4.0f, ChangeFlags::Interactive);
    ASSERT_TRUE(h.loadState(legacyChunk(h, c.version, -1, "Off")));
    EXPECT_FLOAT_EQ(m.attack.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(m.pump.getValue(), 0.25f);
    EXPECT_FLOAT_EQ(m.sustain.getValue(), -0.5f);
    EXPECT_FLOAT_EQ(m.speed.getValue(), 2.0f);
    EXPECT_EQ(m.clip.getValue(), 1);
    EXPECT_EQ(m.sidechain.selectedSourceId(), c.wantSource);
  }
}

TEST(TransientShaperModel, TruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<TransientShaperEditorModel>();
  m.sustain.setValue(0.3f, ChangeFlags::Interactive);
  const std::string good = h.saveState();
  // The live state must differ from the good chunk. Otherwise a load that applied some values
  // before failing would leave no trace.
  m.sustain.setValue(-0.7f, ChangeFlags::Interactive);
  m.sidechain.select(0);
  const std::string before = h.saveState();
  // Cut inside the parameters, inside the slot's name ("Off"), inside its id, in the header, and
  // empty.
  for (std::size_t keep : {good.size() / 2, good.size() - 2, good.size() - 9, std::size_t{13}, std::size_t{0}}) {
    // With "Off" selected the slot fills the last 4 + 4 + 3 = 11 bytes. Dropping 2 leaves one
    // letter of the name, and dropping 9 leaves two of the id's four bytes. Both cuts come after
    // all the parameters, so values applied while reading would already have changed.
    EXPECT_FALSE(h.loadState(good.substr(0, keep))) << keep;
    EXPECT_EQ(h.saveState(), before) << keep;
    // The DSP side's request is held apart from the editor's selection, so equal saved bytes alone
    // would not show that it was left untouched.
    EXPECT_EQ(static_cast<TransientShaperDspModel&>(h.dspModel()).sidechain.requested.load(), 0) << keep;
  }
}

}  // namespace
}  // namespace corvessa::transientshaper
