// The frame every effect unit shares, checked on every registered unit where the check is
// general and on the Limiter where it needs a unit's numbers.
#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace corvessa::effects::testing {
namespace {

const std::int32_t kLimiter = fourCharId("qnlt");
const std::int32_t kDynamics = fourCharId("qnot");
const std::int32_t kFilter = fourCharId("qnfi");
const std::int32_t kLadder = fourCharId("qnla");

struct ExpectedLayout {
  int flatCount;
  std::vector<int> placeholders;
  int presetValues;
  int stateValues;
  int enabledHostIndex = 0;  // the host index of Defaults "Enabled"
  std::vector<int> dataSlotLevels = {0, 0};  // persistence level of each data slot in state order
};

// Every unit's layout as its state format fixes it.
const std::map<std::int32_t, ExpectedLayout> kLayouts = {
    {kLimiter, {627, {311}, 507, 510}},
    {kDynamics, {632, {417}, 513, 516, 8}},
    {fourCharId("qntr"), {628, {414}, 508, 511, 5}},
    {kFilter, {625, {310}, 508, 511}},
    {kLadder, {626, {412}, 509, 512, 6}},
    {fourCharId("qnvf"), {627, {311}, 508, 511}},
    {fourCharId("qspw"), {624, {310}, 507, 510, 4}},
    {fourCharId("qcrw"), {633, {313}, 508, 511, 5}},
    {fourCharId("qngn"), {624, {309}, 505, 508}},
    {fourCharId("qncm"), {624, {614}, 507, 510, 4}},
    {fourCharId("qncp"), {629, {313}, 509, 512}},
    {fourCharId("qngt"), {631, {417}, 511, 514, 8}},
    {fourCharId("qndl"), {632, {315}, 513, 516}},
    {fourCharId("qnts"), {628, {310}, 507, 510, 3}},
    {fourCharId("qnrr"), {627, {312}, 509, 512, 6}},
    {fourCharId("qndd"), {632, {414}, 514, 517, 7}},
    {fourCharId("qnrm"), {626, {311}, 508, 511}},
    {fourCharId("qnfs"), {621, {307}, 504, 507}},
    {fourCharId("qnfl"), {631, {417}, 512, 515, 9}},
    {fourCharId("qnun"), {625, {410}, 508, 511, 4}},
    {fourCharId("qnqe"), {624, {}, 508, 511, 5}},
    {fourCharId("qnbc"), {626, {}, 510, 513}},
    {fourCharId("qnha"), {621, {}, 505, 508}},
    {fourCharId("qnst"), {624, {}, 506, 509}},
    {fourCharId("qncf"), {623, {}, 507, 510}},
    {fourCharId("qnre"), {624, {}, 508, 511}},
    {fourCharId("qnch"), {625, {}, 509, 512}},
    {fourCharId("qnph"), {625, {}, 509, 512}},
    {fourCharId("qndt"), {626, {}, 510, 513}},
    {fourCharId("qnrv"), {625, {}, 509, 512, 6}},
    {fourCharId("qnpd"), {625, {}, 509, 512, 6}},
    {fourCharId("qnps"), {625, {}, 509, 512}},
    {fourCharId("qnco"), {633, {408}, 516, 519, 0, {2, 0, 0, 0, 0}}},
    {fourCharId("qnge"), {697, {}, 568, 579, 1}},
    {fourCharId("qndf"), {624, {}, 508, 511, 5}},
    {fourCharId("qntg"), {1659, {}, 1542, 1545}},
    {fourCharId("qteq"), {926, {}, 796, 808, 1}},
};

TEST(EffectUnits, EveryRegisteredUnitHasItsLayout) {
  const auto codes = registeredEffectCodes();
  ASSERT_FALSE(codes.empty());
  for (std::int32_t code : codes) {
    EffectHarness h(code);
    EditorModel& m = h.model();
    SCOPED_TRACE(code);
    const UnitLayout l = describeLayout(m);
    auto expected = kLayouts.find(code);
    ASSERT_NE(expected, kLayouts.end()) << "a unit without a layout entry";
    EXPECT_EQ(l.flatCount, expected->second.flatCount);
    EXPECT_EQ(l.placeholders, expected->second.placeholders);
    EXPECT_EQ(l.presetBytes, expected->second.presetValues * 4);
    EXPECT_EQ(l.stateBytes, expected->second.stateValues * 4);

    // Both sides list the same parameters in the same order, each once, with ids from the order.
    ASSERT_EQ(h.dspModel().flatParameterCount(), m.flatParameterCount());
    std::set<const ParameterBase*> seen;
    for (int i = 0; i < m.flatParameterCount(); ++i) {
      ParameterBase& p = m.flatParameterRef(i);
      EXPECT_TRUE(seen.insert(&p).second) << i;
      EXPECT_EQ(p.index, i);
      EXPECT_EQ(p.targetId.owner, 0xFFFF);
      EXPECT_EQ(p.targetId.index, i);
      EXPECT_EQ(h.dspModel().flatParameter(i).index, i);
    }
    for (int i = 0; i < m.parameterCount(); ++i)
      if (auto p = m.parameter(i)) { EXPECT_TRUE(seen.count(p.get())) << "own " << i; }  // empty positions are null
    EXPECT_EQ(m.modulationConfigParameterCount(), 608);
    EXPECT_EQ(m.automatableParameter(expected->second.enabledHostIndex).get(), &m.defaults().enabled);
    EXPECT_EQ(m.parameter(m.parameterCount() - 1)->getName(), L"GTO");
    EXPECT_EQ(m.globalTimeOffsetParameter(), m.parameter(m.parameterCount() - 1));
    EXPECT_EQ(h.dspModel().getParameterCount(), m.parameterCount());
    const std::vector<int>& levels = expected->second.dataSlotLevels;
    ASSERT_EQ(m.flatDataSlotCount(), static_cast<int>(levels.size()));
    for (int i = 0; i < m.flatDataSlotCount(); ++i)
      EXPECT_EQ(m.flatDataSlot(i)->getPersistenceLevel(), levels[static_cast<std::size_t>(i)]) << "data slot " << i;
    // Every own record points at the "GTO" value as its time offset.
    const ParameterRawData* gto = &h.dspModel().getParameter(m.parameterCount() - 1).value;
    for (int i = 0; i < h.dspModel().flatParameterCount(); ++i) EXPECT_EQ(h.dspModel().flatParameter(i).delay, gto);
    EXPECT_THROW(h.dspModel().getKnotletList(0), std::out_of_range);
    EXPECT_THROW(h.dspModel().getInputSource(h.dspModel().getInputSourceCount()), std::out_of_range);
  }
}

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

// Runs 64-frame blocks of a constant; returns the concatenated left output.
std::vector<float> run(EffectHarness& h, int blocks, float value) {
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    auto l = constant(64, value), r = constant(64, value);
    h.process(l.data(), r.data(), 64);
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

// Own positions that hold no parameter answer none, so no walk of the own list meets a nameless
// one; their state positions stay held by unstored placeholders, so the flat numbering and the
// chunks (checked above) do not move.
TEST(EffectUnits, EmptyOwnPositionsHoldNoParameter) {
  struct Case {
    std::int32_t code;
    std::vector<int> own;   // empty own indices
    std::vector<int> flat;  // their state positions
  };
  const Case cases[] = {
      {fourCharId("qnvf"), {5, 6}, {412, 413}},
      {fourCharId("qnrm"), {5}, {412}},
      {fourCharId("qcrw"), {5, 6}, {5, 6, 314, 317}},  // 314 and 317: the meters' empty first positions
  };
  for (const Case& c : cases) {
    EffectHarness h(c.code);
    EditorModel& m = h.model();
    SCOPED_TRACE(c.code);
    for (int i : c.own) EXPECT_EQ(m.parameter(i), nullptr) << i;
    for (int i : c.flat) {
      ParameterBase& p = m.flatParameterRef(i);
      EXPECT_EQ(p.getName(), L"") << i;
      EXPECT_EQ(p.level, 0) << i;
    }
  }
}

TEST(EffectFrame, BypassedLatencyIsCappedAtTheRingSize) {
  EffectHarness h(kLimiter);
  h.model().defaults().enabled.setValue(0, ChangeFlags::Interactive);
  h.model().defaults().latency.setValue(20000, ChangeFlags::Interactive);
  std::vector<float> l(12000, 0.0f), r(12000, 0.0f);
  l[100] = 0.5f;
  h.processAll(l, r, 512);
  EXPECT_EQ(std::max_element(l.begin(), l.end()) - l.begin(), 100 + 10112);
}

TEST(EffectFrame, LatencyZeroPassesBypassedAudioUnchanged) {
  EffectHarness h(kLimiter);
  h.model().defaults().enabled.setValue(0, ChangeFlags::Interactive);
  h.model().defaults().latency.setValue(0, ChangeFlags::Interactive);
  const auto out = run(h, 4, 0.3f);
  for (float v : out) EXPECT_EQ(v, 0.3f);
}

TEST(EffectFrame, SwitchingOffRendersOneMoreBlockThenTheDelayedDryPath) {
  EffectHarness h(kLimiter);
  run(h, 10, 0.25f);
  h.model().defaults().enabled.setValue(0, ChangeFlags::Interactive);
  const auto out = run(h, 4, 0.25f);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.25f) << i;   // the effect's last block
  for (int i = 64; i < 64 + 87; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;  // the ring refills
  for (int i = 64 + 87; i < 256; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.25f) << i;
}

TEST(EffectFrame, SwitchingOnStartsFromAResetState) {
  EffectHarness h(kLimiter);
  h.model().defaults().enabled.setValue(0, ChangeFlags::Interactive);
  run(h, 10, 0.25f);
  h.model().defaults().enabled.setValue(1, ChangeFlags::Interactive);
  const auto out = run(h, 3, 0.5f);
  for (int i = 0; i < 87; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
  for (int i = 87; i < 192; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.5f) << i;
}

TEST(EffectFrame, ALockedUnitPassesTheDrySignal) {
  EffectHarness h(kLimiter);
  h.setParameter(L"Output gain", 0.5f);
  h.model().defaults().lockedRuntime.setValue(1, ChangeFlags::Interactive);
  h.resetDsps();
  const auto out = run(h, 4, 0.8f);
  for (int i = 87; i < 256; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.8f) << i;
}

TEST(EffectFrame, SleepsOnSilenceAndWakes) {
  EffectHarness h(kLimiter);
  run(h, 4, 0.25f);
  auto* dsp = h.master()->dsp(0);
  // Silence is counted once the output is silent too, that is after the latency.
  run(h, 5, 0.0f);
  EXPECT_FALSE(dsp->isSleeping());  // the count passes 64 + 87 during the fifth block
  run(h, 1, 0.0f);
  EXPECT_TRUE(dsp->isSleeping());
  run(h, 1, 0.1f);
  EXPECT_FALSE(dsp->isSleeping());
}

int flatIndexOf(EditorModel& m, const std::wstring& name) {
  for (int i = 0; i < m.flatParameterCount(); ++i)
    if (m.flatParameterRef(i).getName() == name) return i;
  return -1;
}

// However an editor-side value changes, the DSP record has it after the next block; a record
// the editor side did not change since is left as it is.
TEST(EffectHarnessSync, EditorChangesReachTheDspOnTheNextBlock) {
  const std::vector<std::pair<const char*, std::function<void(EffectHarness&)>>> ways = {
      {"by name", [](EffectHarness& h) { h.setParameter(L"Output gain", 0.5f); }},
      {"on the model", [](EffectHarness& h) {
         h.parameterNamed(L"Output gain")->setRawData(ParameterRawData::fromFloat(0.5f), ChangeFlags::Interactive);
       }},
      {"from a state", [](EffectHarness& h) {
         EffectHarness other(kLimiter);
         other.setParameter(L"Output gain", 0.5f);
         ASSERT_TRUE(h.loadState(other.saveState()));
       }},
  };
  for (const auto& [label, change] : ways) {
    SCOPED_TRACE(label);
    EffectHarness h(kLimiter);
    const int i = flatIndexOf(h.model(), L"Output gain");
    ASSERT_GE(i, 0);
    run(h, 2, 0.1f);
    EXPECT_NEAR(h.dspModel().flatParameter(i).value.asFloat(), 1.0f, 1e-5f);
    h.dspModel().setParameterValue(static_cast<std::uint32_t>(i), ParameterRawData::fromFloat(0.25f));
    run(h, 1, 0.1f);
    EXPECT_NEAR(h.dspModel().flatParameter(i).value.asFloat(), 0.25f, 1e-5f);  // nothing changed on the editor side
    change(h);
    run(h, 1, 0.1f);
    EXPECT_NEAR(h.dspModel().flatParameter(i).value.asFloat(), 0.5f, 1e-5f);
  }
}

std::string block(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

void read(EditorModel& m, const std::string& bytes, std::int32_t format, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{format, m.modelVersion(), &in, nullptr, level};
  m.readState(ctx, true);
}

TEST(EffectFrame, PresetsLeaveWholeStateValuesAlone) {
  EffectHarness h(kLimiter);
  EditorModel& m = h.model();
  const std::string preset = block(m, 2);
  const std::string whole = block(m, 1);
  m.defaults().minimized.setValue(1, ChangeFlags::Interactive);
  read(m, preset, 6, 2);
  EXPECT_EQ(m.defaults().minimized.getValue(), 1);
  read(m, whole, 6, 1);
  EXPECT_EQ(m.defaults().minimized.getValue(), 0);
}

TEST(EffectFrame, AbsentModulationConfigurationIsReset) {
  EffectHarness h(kLimiter);
  EditorModel& m = h.model();
  EffectHarness hosted(kLimiter, 44100.0f, 1, HostKnotlet);
  EditorModel& k = hosted.model();
  // Inside a host: the word is 0 and the configuration is left out.
  k.parameter(0)->setNormalized(0.25f, ChangeFlags::Interactive);
  const std::string inHost = block(k, 2);
  ASSERT_GE(inHost.size(), 4u);
  EXPECT_EQ(inHost.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(inHost.size(), 4u + (507u - 501u) * 4u);

  m.globals().slot(3).amount.setValue(0.5f, ChangeFlags::Interactive);
  read(m, inHost, 6, 2);
  EXPECT_EQ(m.globals().slot(3).amount.getValue(), 0.0f);  // reset outside a host
  EXPECT_FLOAT_EQ(m.parameter(0)->getNormalized(), 0.25f);

  k.globals().slot(3).amount.setValue(0.5f, ChangeFlags::Interactive);
  read(k, inHost, 6, 2);
  EXPECT_EQ(k.globals().slot(3).amount.getValue(), 0.5f);  // left alone inside a host
}

TEST(EffectFrame, OldFormatsCarryNoPresenceWord) {
  EffectHarness source(kLimiter);
  source.model().parameter(1)->setNormalized(0.75f, ChangeFlags::Interactive);
  const std::string withWord = block(source.model(), 2);
  EffectHarness h(kLimiter);
  read(h.model(), withWord.substr(4), 3, 2);
  EXPECT_FLOAT_EQ(h.model().parameter(1)->getNormalized(), 0.75f);
}


// --- MIDI controllers through the VST2 entry -----------------------------------------------------------

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// One block of silence.
void runBlock(AEffect* e) {
  std::vector<std::vector<float>> in(static_cast<std::size_t>(e->numInputs), std::vector<float>(64, 0.0f));
  std::vector<std::vector<float>> out(static_cast<std::size_t>(e->numOutputs), std::vector<float>(64, 0.0f));
  std::vector<float*> ins, outs;
  for (auto& c : in) ins.push_back(c.data());
  for (auto& c : out) outs.push_back(c.data());
  e->processReplacing(e, ins.data(), outs.data(), 64);
}

// A block that takes the main thread's edits, then two control changes on channel 1 and a block
// with them, on a thread of its own as a host's audio thread runs them.
void sendControllers(AEffect* e, std::uint8_t first, std::uint8_t firstValue, std::uint8_t second,
                     std::uint8_t secondValue) {
  std::thread([&] {
    runBlock(e);
    VstMidiEvent midi[2]{};
    const std::uint8_t numbers[2][2] = {{first, firstValue}, {second, secondValue}};
    VstEventList<2> events;
    VstEvent* list[2] = {};
    for (int i = 0; i < 2; ++i) {
      midi[i].type = kVstMidiType;
      midi[i].byteSize = sizeof midi[i];
      midi[i].midiData[0] = static_cast<char>(0xB0);
      midi[i].midiData[1] = static_cast<char>(numbers[i][0]);
      midi[i].midiData[2] = static_cast<char>(numbers[i][1]);
      list[i] = reinterpret_cast<VstEvent*>(&midi[i]);
    }
    events.numEvents = 1;
    events.events[0] = list[0];
    e->dispatcher(e, effProcessEvents, 0, 0, events.list(), 0.0f);
    events.events[0] = list[1];
    e->dispatcher(e, effProcessEvents, 0, 0, events.list(), 0.0f);
    runBlock(e);
  }).join();
}

// The first float control the host automates (not Defaults "Enabled", not a meter).
ParameterBase* firstFloatHostParameter(EditorModel& m) {
  for (int i = 0; i < m.automatableParameterCount(); ++i) {
    ParameterBase* p = m.automatableParameter(i).get();
    if (p != &m.defaults().enabled && p->getValueType() == typeid(float) && p->hasMapper() && p->syncDirection == 1)
      return p;
  }
  return nullptr;
}

TEST(EffectUnits, BoundControllersDriveTheirParametersThroughTheVst2Entry) {
  for (std::int32_t code : registeredEffectCodes()) {
    SCOPED_TRACE(code);
    Vst2* plugin = createVst2Plugin(&versionHost, code);
    ASSERT_NE(plugin, nullptr);
    AEffect* e = plugin->getAeffect();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effSetBlockSize, 0, 64, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    const PluginComponents& c = plugin->getComponents();
    // The editor and DSP sides share the bindings of the plug-in type.
    ASSERT_TRUE(c.dspModel->midiBindings);
    MidiBindings& bindings = *c.dspModel->midiBindings;
    ParameterBase* p = firstFloatHostParameter(*c.editorModel);
    ASSERT_NE(p, nullptr);
    bindings.bind(7, p->index);

    for (const float target : {0.0f, 1.0f}) {
      p->setNormalized(target == 0.0f ? 1.0f : 0.0f, ChangeFlags::Interactive);
      const float before = p->getNormalized();
      // Controller 8 is bound to nothing and changes nothing; controller 7 sets the value.
      sendControllers(e, 8, 64, 7, target == 0.0f ? 0 : 127);
      ParameterRawData expected;
      p->getRawMapper()->normalizedToRaw(target, expected);
      const float dsp = c.dspModel->flatParameter(p->index).value.asFloat();
      EXPECT_NEAR(dsp, expected.asFloat(), 1e-4f * std::max(1.0f, std::fabs(expected.asFloat()))) << target;
      EXPECT_EQ(bindings.getLastController(), 7);
      // The editor side takes it when the main thread polls.
      EXPECT_EQ(p->getNormalized(), before) << target;
      e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
      EXPECT_NEAR(p->getNormalized(), target, 1e-5f) << target;
    }
    bindings.bind(-1, p->index);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  }
}

}  // namespace
}  // namespace corvessa::effects::testing
