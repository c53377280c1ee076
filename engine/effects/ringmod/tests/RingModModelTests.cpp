// The Ring Mod's model: identity, host order and texts, the "Modulator" options each host kind
// offers, and its state block with unknown sources and damaged chunks.
#include "RingMod.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa::ringmod {
namespace {

using effects::testing::EffectHarness;

// Checks the model from outside, through a harness that holds the editor model, the DSP model and
// the controller together. Tests change the editor side and read modulator.requested on the DSP
// side to see what arrived there. State tests save from one instance and load into another, so a
// value can only have travelled through the bytes. The three helpers below reach the DSP model,
// list a slot's option names and write a bare model block for size checks.
RingModDspModel& dspModel(EffectHarness& h) { return static_cast<RingModDspModel&>(h.dspModel()); }

std::vector<std::wstring> optionNames(const MasterInputSlot& slot) {
  std::vector<std::wstring> names;
  for (const InputSourceOption& o : *slot.options()) names.push_back(o.name);
  return names;
}

std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(RingModModel, Identity) {
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(std::wstring(d.displayName), L"Ring Mod");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Ring Mod");
  EXPECT_EQ(d.id, kCode);
  // Written as literals instead of the constants, so that a changed constant fails here.
  EXPECT_EQ(d.modelVersion, 1043);
  EXPECT_EQ(d.version, 0x00020100);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.category, 5);
  EXPECT_EQ(std::wstring(d.productInfo.presetTypeText), L"qnrm");
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF6A4EFFu);
  EXPECT_TRUE(d.productInfo.knotlet);
  // The same seven samples by which the signal path delays its input.
  EXPECT_EQ(h.latency(), 7);
}

TEST(RingModModel, HostOrderAndTexts) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Frequency", L"Spread", L"Mix", L"Bias", L"Rectify"};
  // "Enabled" and the five sound parameters; neither the modulator slot nor the vacant position is
  // offered to the host. The audio path test relies on this order when it sets parameters 1 and 5.
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  // Compares addresses: the host's parameter 0 has to be the shared defaults object itself, not
  // another one of the same name.
  EXPECT_EQ(m.automatableParameter(0).get(), &m.defaults().enabled);
  auto& r = h.modelAs<RingModEditorModel>();
  EXPECT_EQ(r.frequency.getValue(), 440.0f);
  EXPECT_EQ(r.mix.getValue(), 1.0f);
  EXPECT_EQ(r.rectify.getMapper()->getMinimum(), -1.0f);
  // Every sound parameter except "Frequency" shows modulation amounts in its own units.
  EXPECT_FALSE(r.frequency.ownUnitsModulation);
  // These four call ownUnitsModulation() in the table; "Frequency" does not.
  for (FloatParameter* p : {&r.spread, &r.mix, &r.bias, &r.rectify}) EXPECT_TRUE(p->ownUnitsModulation);
  // The exponential "Frequency" knob: the middle of its travel is the geometric mean of 10 and 10240.
  EXPECT_NEAR(r.frequency.getMapper()->fromNormalized(0.5f), 320.0f, 0.01f);
  // Own position 5 holds no parameter, so no walk of the own list meets a nameless one.
  EXPECT_EQ(m.parameter(Unused), nullptr);
}

TEST(RingModModel, ModulatorOptionsByHostKind) {
  const std::vector<std::wstring> fixed = {L"Sine Oscillator", L"Low-pass Noise", L"Band-pass Noise", L"Self"};
  struct Case {
    std::int32_t kind;
    const wchar_t* extra;  // null: the fixed options only
  };
  // HostKnotlet stands for the kinds to which the controller adds nothing.
  for (const Case& c : {Case{HostVst2, L"INPUT 3+4"}, Case{HostVst3, L"INPUT 3+4"}, Case{HostAudioUnit, L"INPUT 3+4"},
                        Case{HostAax, L"Key Input"}, Case{HostKnotlet, nullptr}}) {
    SCOPED_TRACE(c.kind);
    EffectHarness h(kCode, 44100.0f, 1, c.kind);
    std::vector<std::wstring> want = fixed;
    if (c.extra != nullptr) want.push_back(c.extra);
    // Compares order as well as names: the host's input comes after the fixed four.
    EXPECT_EQ(optionNames(h.modelAs<RingModEditorModel>().modulator), want);
    // The added option must not move the selection, on the editor side or in the DSP.
    EXPECT_EQ(h.modelAs<RingModEditorModel>().modulator.selectedSourceId(), SineOscillator);
    EXPECT_EQ(dspModel(h).modulator.requested.load(), SineOscillator);
  }
  EffectHarness h(kCode);
  // In list order: sine, low-pass noise, band-pass noise, "Self". Saved states hold these ids, so
  // renumbering them would change what old states select.
  const std::int32_t ids[] = {-4, -3, -2, -1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((*h.modelAs<RingModEditorModel>().modulator.options())[static_cast<std::size_t>(i)].sourceId, ids[i]);
    EXPECT_EQ((*h.modelAs<RingModEditorModel>().modulator.options())[static_cast<std::size_t>(i)].dspSource, ids[i]);
  }
  h.modelAs<RingModEditorModel>().modulator.select(0);
  EXPECT_EQ(dspModel(h).modulator.requested.load(), 0);
  // An id no option has keeps the name and hands the DSP the input itself.
  h.modelAs<RingModEditorModel>().modulator.select(5);
  // Still the name of the option chosen just before, id 0, while the DSP gets -1, which is "Self".
  EXPECT_EQ(h.modelAs<RingModEditorModel>().modulator.selectedName(), L"INPUT 3+4");
  EXPECT_EQ(dspModel(h).modulator.requested.load(), -1);
}

TEST(RingModModel, PresetRestoresSoundAndModulatorButNotGto) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<RingModEditorModel>();
  m.frequency.setValue(1234.0f, ChangeFlags::Interactive);
  m.spread.setValue(0.25f, ChangeFlags::Interactive);
  m.mix.setValue(0.5f, ChangeFlags::Interactive);
  m.bias.setValue(0.75f, ChangeFlags::Interactive);
  m.rectify.setValue(-0.5f, ChangeFlags::Interactive);
  // Not the default source, so that the checks after loading cannot pass on a fresh instance's own
  // value.
  m.modulator.select(BandPassNoise);
  // Enabled, five sound values, Active modulations, 100 x 3, Locked, 100 x 2, then the slot's id
  // and its name "Band-pass Noise" (15 bytes).
  const std::size_t slotBytes = 4 + 4 + 15;
  // 1 + 5 + 1 + 300 + 1 + 200 = 508 values of four bytes, so the block has 4 + 2032 + 23 = 2059
  // bytes.
  EXPECT_EQ(modelBlock(m, 2).size(), 4u + 508u * 4u + slotBytes);
  // Level 1 writes three values more than level 2, 12 bytes, for 2071 in all.
  EXPECT_EQ(modelBlock(m, 1).size(), 4u + 511u * 4u + slotBytes);

  const std::string preset = h.savePreset();
  EffectHarness other(kCode);
  // Set on the receiving instance, so a preset that carried or reset "GTO" would replace the 77.
  other.modelAs<RingModEditorModel>().gto.setValue(77, ChangeFlags::Interactive);
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, true));
  auto& o = other.modelAs<RingModEditorModel>();
  EXPECT_FLOAT_EQ(o.frequency.getValue(), 1234.0f);
  EXPECT_FLOAT_EQ(o.spread.getValue(), 0.25f);
  EXPECT_FLOAT_EQ(o.mix.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(o.bias.getValue(), 0.75f);
  EXPECT_FLOAT_EQ(o.rectify.getValue(), -0.5f);
  EXPECT_EQ(o.modulator.selectedSourceId(), BandPassNoise);
  EXPECT_EQ(o.modulator.selectedName(), L"Band-pass Noise");
  // Loading has to reach the DSP too, not just the editor's selection.
  EXPECT_EQ(dspModel(other).modulator.requested.load(), BandPassNoise);
  EXPECT_EQ(o.gto.getValue(), 77);

  const std::string state = h.saveState();
  EffectHarness third(kCode);
  ASSERT_TRUE(third.loadState(state));
  // Saving again must give identical bytes, which also covers values not checked one by one above.
  EXPECT_EQ(third.saveState(), state);
}

TEST(RingModModel, AnUnknownStoredModulatorKeepsItsIdAndName) {
  EffectHarness plugin(kCode);
  plugin.modelAs<RingModEditorModel>().modulator.select(0);
  const std::string chunk = plugin.saveState();

  // This host kind has no option with id 0, so the stored source is unknown to it.
  EffectHarness knotlet(kCode, 44100.0f, 1, HostKnotlet);
  ASSERT_TRUE(knotlet.loadState(chunk));
  const MasterInputSlot& slot = knotlet.modelAs<RingModEditorModel>().modulator;
  EXPECT_EQ(slot.selectedSourceId(), 0);
  EXPECT_EQ(slot.selectedName(), L"INPUT 3+4");
  // The DSP falls back to the input itself, while the slot goes on holding the stored id and name.
  EXPECT_EQ(dspModel(knotlet).modulator.requested.load(), -1);

  EffectHarness back(kCode);
  // Passes through the host that lacks the option and returns: had the fallback -1 been saved in
  // place of 0, the side input would be lost here.
  ASSERT_TRUE(back.loadState(knotlet.saveState()));
  EXPECT_EQ(back.modelAs<RingModEditorModel>().modulator.selectedSourceId(), 0);
  EXPECT_EQ(back.modelAs<RingModEditorModel>().modulator.selectedName(), L"INPUT 3+4");
  EXPECT_EQ(dspModel(back).modulator.requested.load(), 0);
}

TEST(RingModModel, TruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<RingModEditorModel>();
  m.bias.setValue(0.3f, ChangeFlags::Interactive);
  m.modulator.select(LowPassNoise);
  const std::string good = h.saveState();
  // Moves both values away from the saved ones; otherwise a partly applied chunk would write what
  // is already there and go unnoticed.
  m.bias.setValue(0.9f, ChangeFlags::Interactive);
  m.modulator.select(Self);
  const std::string before = h.saveState();
  // Cut inside the parameters, inside the slot's name, inside its id, in the header, and empty.
  for (std::size_t keep : {good.size() / 2, good.size() - 2, good.size() - 17, std::size_t{13}, std::size_t{0}}) {
    EXPECT_FALSE(h.loadState(good.substr(0, keep))) << keep;
    // A cut near the end leaves the parameters readable, so this fails if bias 0.3 is applied
    // before the whole chunk has been read. "before" is the same for every cut, so no failed load
    // may leave a trace for the next.
    EXPECT_EQ(h.saveState(), before) << keep;
    EXPECT_EQ(dspModel(h).modulator.requested.load(), Self) << keep;
  }
}

}  // namespace
}  // namespace corvessa::ringmod
