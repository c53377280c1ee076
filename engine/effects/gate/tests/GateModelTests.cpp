// The Gate's model: host order, defaults and texts, latency per rate and per change batch, the
// sidechain options per host, and its state block with older and broken chunks.
#include "Gate.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa::gate {
namespace {

using effects::testing::EffectHarness;

// Appends the lowest byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the bit pattern, so comparisons with a saved block are exact and not rounded through
// text.
void putFloat(std::string& s, float f) { put(s, ParameterRawData::fromFloat(f).bits); }
// The length counts bytes, not characters, with no terminator or padding: "Off" takes 4 + 3 = 7
// bytes.
void putText(std::string& s, const std::string& utf8) {
  put(s, static_cast<std::uint32_t>(utf8.size()));
  s += utf8;
}

// Writes the model's part of a chunk alone, without the leading words saveState puts in front. The
// level selects the layout: the two levels tested below differ in size.
std::string modelBlock(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(GateModel, HostParametersNamesDefaultsAndTexts) {
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  struct Row {
    const wchar_t* name;
    float plain;
    const wchar_t* text;
  };
  // The texts contain a narrow no-break space (U+202F) before the unit, so an ordinary space would
  // fail. Tolerance 2 reads 20 x log10(2) = +6.02 dB.
  const Row rows[] = {{L"Attack", 0.005f, L"5.00\u202Fms"},      {L"Hold", 0.025f, L"25.0\u202Fms"},
                      {L"Release", 0.025f, L"25.0\u202Fms"},     {L"Threshold", 1.0f, L"+0.00\u202FdB"},
                      {L"Tolerance", 2.0f, L"+6.02\u202FdB"},    {L"Range", 1.0f, L"Inf dB"},
                      {L"Look-ahead", 1.0f, L"On"},              {L"Flip", 0.0f, L"Off"},
                      {L"Enabled", 1.0f, nullptr}};
  // Eight controls plus "Enabled". The three meters are in the table too but are not offered for
  // automation.
  ASSERT_EQ(m.automatableParameterCount(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    auto p = m.automatableParameter(i);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), rows[i].name);
    // Going through the raw mapper lets float, switch and on/off parameters share one column of
    // plain values.
    EXPECT_FLOAT_EQ(static_cast<float>(p->getRawMapper()->rawToDouble(p->getRawData())), rows[i].plain);
    if (rows[i].text != nullptr) {
      EXPECT_EQ(p->getDisplayText(), rows[i].text);
    }
  }
  // Compares addresses: the last host slot must be the defaults' own parameter object, not another
  // one with the same name.
  EXPECT_EQ(m.automatableParameter(8).get(), &m.defaults().enabled);
  EXPECT_NEAR(h.modelAs<GateEditorModel>().range.getNormalized(), 1.0f, 1e-6f);  // the square root of Range
  EXPECT_EQ(m.parameterCount(), 12);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(h.modelAs<GateEditorModel>().sidechain.selectedName(), L"Off");
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  // Written as a number and not as kModelVersion, so raising the version fails here until the
  // expectation is changed on purpose.
  EXPECT_EQ(d.modelVersion, 1040);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.category, 9);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF99943Cu);
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Gate");
}

// Checks both directions apart from each other, because parsing accepts more spellings than
// formatting produces.
TEST(GateModel, RangeTexts) {
  const RangeFormatter<float> f;
  const struct {
    float value;
    const wchar_t* text;
  } shown[] = {{1.0f, L"Inf dB"}, {0.0f, L"0 dB"}, {0.5f, L"6.02\u202FdB"}, {0.9f, L"20.00\u202FdB"}};
  for (const auto& c : shown) EXPECT_EQ(f.format(c.value), c.text) << c.value;
  const struct {
    const wchar_t* text;
    float value;
  } parsed[] = {{L"Inf dB", 1.0f},
                {L"-INF", 1.0f},
                {L"minus inf", 1.0f},
                {L"6 dB", 1.0f - std::pow(10.0f, -0.3f)},
                {L"6,02", 1.0f - std::pow(10.0f, -0.301f)},
                {L"0 dB", 0.0f},
                {L"deep", 0.0f}};
  // "6,02" shows that a comma is accepted as the decimal sign, and "deep" that text without a
  // number counts as 0 dB.
  for (const auto& c : parsed) EXPECT_FLOAT_EQ(f.parse(c.text), c.value) << c.text;
}

TEST(GateModel, LatencyIsTheLookAheadAtEachRate) {
  const struct {
    float rate;
    std::int32_t samples;
  } cases[] = {{44100.0f, 220}, {48000.0f, 240}, {96000.0f, 480}, {192000.0f, 960}};
  for (const auto& c : cases) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(h.latency(), c.samples) << c.rate;
    // Switching off and on again checks that the length is worked out anew and comes back to the
    // same count.
    h.modelAs<GateEditorModel>().lookAhead.setValue(0, ChangeFlags::Interactive);
    EXPECT_EQ(h.latency(), 0) << c.rate;
    h.modelAs<GateEditorModel>().lookAhead.setValue(1, ChangeFlags::Interactive);
    EXPECT_EQ(h.latency(), c.samples) << c.rate;
  }
  // Neither product is greater than zero, so both return before the conversion to an integer.
  EXPECT_EQ(lookAheadLength(std::nanf("")), 0);
  EXPECT_EQ(lookAheadLength(-48000.0f), 0);
}

TEST(GateModel, LookAheadChangesInOneBatchUpdateTheLatencyOnce) {
  // Declared before the plug-in's components, so it is destroyed after them; the controller
  // reaches it through the model.
  RootContext root;
  HostContext context;
  context.kind = HostVst2;
  context.rootContext = &root;
  PluginComponents c = createPlugin(kCode, context);
  ASSERT_TRUE(c.editorModel && c.controller);
  auto& m = static_cast<GateEditorModel&>(*c.editorModel);
  // This first latency update happens before the listener below is attached, so it is not counted.
  m.defaults().sampleRate.setValue(44100.0f, ChangeFlags::Interactive);
  EXPECT_EQ(m.defaults().latency.getValue(), 220);  // a new Gate looks ahead

  int updates = 0;
  EventTokenProvider listener;
  m.defaults().latency.changedEvent.then(
      listener.getEventToken(), [&](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { ++updates; },
      ChangeFlags::All);
  m.beginChangeBatch();
  m.lookAhead.setValue(0, ChangeFlags::Interactive);
  m.lookAhead.setValue(1, ChangeFlags::Interactive);
  // The switch goes 1, 0, 1, 0 and ends at a value different from the start, so the single update
  // at the end of the batch has a real change to report.
  m.lookAhead.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(updates, 0);
  m.endChangeBatch();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(m.defaults().latency.getValue(), 0);
  // Adds exactly one to the count, so updates goes from 1 to 2 with no batch to close.
  m.lookAhead.setValue(1, ChangeFlags::Interactive);  // outside a batch: at once
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(m.defaults().latency.getValue(), 220);
}

TEST(GateModel, SidechainOptionsPerHostKind) {
  const struct {
    std::int32_t kind;
    std::vector<std::wstring> names;
  } cases[] = {{HostVst2, {L"Off", L"INPUT 3+4"}},
               {HostVst3, {L"Off", L"INPUT 3+4"}},
               {HostAudioUnit, {L"Off", L"INPUT 3+4"}},
               {HostAax, {L"Off", L"Key Input"}},
               {HostKnotlet, {L"Off"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The options are chosen when the controller is built, so each host kind needs an instance of
    // its own.
    EffectHarness h(kCode, 44100.0f, 1, c.kind);
    std::vector<std::wstring> names;
    for (const auto& o : *h.modelAs<GateEditorModel>().sidechain.options()) names.push_back(o.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(GateModel, StateHoldsTheEightUserValuesFirst) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<GateEditorModel>();
  // Each value differs from its parameter's default, as do the two switches below, so a field that
  // was skipped or written from defaults would show.
  const float values[] = {0.01f, 0.1f, 0.2f, 0.05f, 3.0f, 0.5f};
  FloatParameter* floats[] = {&m.attack, &m.hold, &m.release, &m.threshold, &m.tolerance, &m.range};
  for (int i = 0; i < 6; ++i) floats[i]->setValue(values[i], ChangeFlags::Interactive);
  m.lookAhead.setValue(0, ChangeFlags::Interactive);
  m.flip.setValue(1, ChangeFlags::Interactive);
  for (std::int32_t level : {1, 2}) {
    const std::string block = modelBlock(m, level);
    std::string head;
    // The leading word marks the modulation configuration as present; the user values start right
    // after it.
    put(head, 1);
    for (float v : values) putFloat(head, v);
    put(head, 0);
    put(head, 1);
    // Compares only the first 36 bytes: the leading word, six floats and two switches, in that
    // order.
    EXPECT_EQ(block.substr(0, head.size()), head) << level;
    // Level 2 comes to 4 + 2044 + 11 = 2059 bytes and level 1 to 2071, three words more. The final
    // 11 bytes are the sidechain id, the name's length and "Off".
    EXPECT_EQ(block.size(), 4u + (level == 2 ? 511u : 514u) * 4u + 4u + 4u + 3u) << level;  // then "Off"
  }
}

// A chunk of model version 1020, as the controller reads it: no "Use Low Precision Logic
// Workaround", no stored "Locked", no slot "Curve" or "Enabled", no "Parent Group".
std::string chunk1020(EffectHarness& h, std::int32_t sidechainId = 0, const std::string& sidechainName = "INPUT 3+4") {
  const std::string current = h.saveState();
  const std::string block = modelBlock(h.model(), 1);
  std::string old;
  put(old, 6);
  put(old, 1020);
  put(old, 1);
  // Keeps what lies between the three leading words, rewritten above, and the model block, rebuilt
  // below. This relies on a saved chunk ending with the level 1 block.
  old += current.substr(12, current.size() - 12 - block.size());
  put(old, 1);  // modulation configuration present
  for (float v : {0.02f, 0.3f, 0.4f, 0.01f, 4.0f, 0.75f}) putFloat(old, v);
  put(old, 0);  // "Look-ahead"
  put(old, 1);  // "Flip"
  put(old, 0);  // "Active modulations"
  ModulationEditorModel slot;
  // Each of the 100 slots takes 12 bytes here: source, target and a zero float. Source and target
  // come from a freshly built slot, and the count must match or every later field shifts.
  for (int s = 0; s < 100; ++s) {
    put(old, slot.source.getRawData().bits);
    put(old, slot.target.getRawData().bits);
    putFloat(old, 0.0f);
  }
  put(old, 1);  // Defaults "Enabled"
  put(old, 1);  // "Minimized"
  put(old, static_cast<std::uint32_t>(sidechainId));  // "Sidechain"
  putText(old, sidechainName);
  return old;
}

TEST(GateModel, Version1020ChunksResetWhatTheyDoNotCarry) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<GateEditorModel>();
  // Taken before the settings below are changed, so none of them can slip into the old chunk.
  const std::string old = chunk1020(h);
  // These four settings are moved off their defaults first; otherwise a load that left them alone
  // would pass too.
  m.defaults().useLowPrecisionLogicWorkaround.setValue(1, ChangeFlags::Interactive);
  m.defaults().locked.setValue(1, ChangeFlags::Interactive);
  m.defaults().parentGroup.setValue(5, ChangeFlags::Interactive);
  m.globals().slot(2).enabled.setValue(0, ChangeFlags::Interactive);
  ASSERT_TRUE(h.loadState(old));
  EXPECT_FLOAT_EQ(m.attack.getValue(), 0.02f);
  EXPECT_FLOAT_EQ(m.hold.getValue(), 0.3f);
  EXPECT_FLOAT_EQ(m.release.getValue(), 0.4f);
  EXPECT_FLOAT_EQ(m.threshold.getValue(), 0.01f);
  EXPECT_FLOAT_EQ(m.tolerance.getValue(), 4.0f);
  EXPECT_FLOAT_EQ(m.range.getValue(), 0.75f);
  EXPECT_EQ(m.lookAhead.getValue(), 0);
  EXPECT_EQ(m.flip.getValue(), 1);
  EXPECT_EQ(m.defaults().minimized.getValue(), 1);
  EXPECT_EQ(m.sidechain.selectedSourceId(), 0);
  EXPECT_EQ(m.sidechain.selectedName(), L"INPUT 3+4");
  EXPECT_EQ(m.defaults().useLowPrecisionLogicWorkaround.getValue(), 0);
  EXPECT_EQ(m.defaults().locked.getValue(), 0);
  EXPECT_EQ(m.defaults().parentGroup.getValue(), m.defaults().parentGroup.getDefaultValue());
  EXPECT_EQ(m.globals().slot(2).enabled.getValue(), m.globals().slot(2).enabled.getDefaultValue());
  EXPECT_EQ(h.latency(), 0);  // the loaded "Look-ahead" is off

  // One byte short: refused, nothing changed.
  const std::string before = h.saveState();
  // The missing byte is the last letter of the sidechain name, so everything before it is readable
  // and the load must still leave no trace.
  EXPECT_FALSE(h.loadState(old.substr(0, old.size() - 1)));
  EXPECT_EQ(h.saveState(), before);
}

TEST(GateModel, UnknownStoredSidechainKeepsItsIdAndName) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<GateEditorModel>();
  // Id 7 is not among the sources this host offers, so the selection cannot be resolved but must
  // not be lost.
  ASSERT_TRUE(h.loadState(chunk1020(h, 7, "Drums")));
  EXPECT_EQ(m.sidechain.selectedSourceId(), 7);
  EXPECT_EQ(m.sidechain.selectedName(), L"Drums");
  EXPECT_EQ(m.sidechain.selectedDspSource(), -1);  // detects on its own input
  auto& dsp = static_cast<GateDspModel&>(h.dspModel());
  EXPECT_EQ(dsp.sidechain.requested.load(), -1);
  // A second instance loads the saved state, which shows that the unresolved id and name are
  // written out again and not replaced by "Off".
  EffectHarness again(kCode);
  ASSERT_TRUE(again.loadState(h.saveState()));
  EXPECT_EQ(again.modelAs<GateEditorModel>().sidechain.selectedSourceId(), 7);
  EXPECT_EQ(again.modelAs<GateEditorModel>().sidechain.selectedName(), L"Drums");
  // Once a source with id 7 appears, the kept selection resolves by itself: its DSP source 2
  // replaces -1 without another select.
  m.sidechain.setAvailableSources(
      boost::make_shared<const InputSourceOptions>(InputSourceOptions{{L"Drums", 7, 2, false}}));
  EXPECT_EQ(dsp.sidechain.requested.load(), 2);
}

TEST(GateModel, TruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& m = h.modelAs<GateEditorModel>();
  m.range.setValue(0.25f, ChangeFlags::Interactive);
  m.sidechain.select(0);
  const std::string good = h.saveState();
  // Range and sidechain now differ from the good chunk, so a load that applied even part of it
  // would change the saved state.
  m.range.setValue(0.5f, ChangeFlags::Interactive);
  m.sidechain.select(-1);
  const std::string before = h.saveState();
  // The cuts fall halfway, close to the end, one byte past the 12 leading bytes, and at nothing at
  // all.
  for (const std::string& bad : {good.substr(0, good.size() / 2), good.substr(0, good.size() - 3),
                                 good.substr(0, good.size() - 12), good.substr(0, 13), std::string()}) {
    EXPECT_FALSE(h.loadState(bad)) << bad.size();
    EXPECT_EQ(h.saveState(), before);
  }
  // The whole chunk still loads after the refusals, so it was the cuts that were rejected and no
  // failed load left the model stuck.
  ASSERT_TRUE(h.loadState(good));
  EXPECT_FLOAT_EQ(m.range.getValue(), 0.25f);
  EXPECT_EQ(m.sidechain.selectedSourceId(), 0);
}

}  // namespace
}  // namespace corvessa::gate
