// A real effect unit in a Braidline lane, on the knotlet's own controller and synchroniser, with
// Braidline opened through the VST2 entry as a host opens it. A binary of its own: the lane tests
// register stand-in effects for the whole process.
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace corvessa::braidline;

namespace {

const std::int32_t kLimiter = fourCharId("qnlt");
const std::int32_t kGate = fourCharId("qngt");

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

struct Instance {
  Instance() {
    static const bool registered = registerBraidline();
    EXPECT_TRUE(registered);
    plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
    effect = plugin->getAeffect();
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 64, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

  BraidlineEditorModel& model() { return static_cast<BraidlineEditorModel&>(*plugin->getComponents().editorModel); }

  void runBlock() {
    std::vector<std::vector<float>> in(static_cast<std::size_t>(effect->numInputs), std::vector<float>(64, 0.0f));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(effect->numOutputs), std::vector<float>(64, 0.0f));
    std::vector<float*> ins, outs;
    for (auto& c : in) ins.push_back(c.data());
    for (auto& c : out) outs.push_back(c.data());
    effect->processReplacing(effect, ins.data(), outs.data(), 64);
  }

  // A block that takes the main thread's edits, then a control change on channel 1 and a block
  // with it, on a thread of its own as a host's audio thread.
  void sendController(std::uint8_t number, std::uint8_t value) {
    std::thread([&] {
      runBlock();
      VstMidiEvent midi{};
      midi.type = kVstMidiType;
      midi.byteSize = sizeof midi;
      midi.midiData[0] = static_cast<char>(0xB0);
      midi.midiData[1] = static_cast<char>(number);
      midi.midiData[2] = static_cast<char>(value);
      VstEventList<2> events;
      events.numEvents = 1;
      events.events[0] = reinterpret_cast<VstEvent*>(&midi);
      effect->dispatcher(effect, effProcessEvents, 0, 0, events.list(), 0.0f);
      runBlock();
    }).join();
  }

  // Runs `frames` samples of a stereo signal on the main input (the side input silent) and
  // returns the main output's left channel.
  std::vector<float> runSignal(const std::vector<float>& signal) {
    std::vector<float> out(signal.size(), 0.0f);
    std::vector<std::vector<float>> in(static_cast<std::size_t>(effect->numInputs), std::vector<float>(64, 0.0f));
    std::vector<std::vector<float>> outs(static_cast<std::size_t>(effect->numOutputs), std::vector<float>(64, 0.0f));
    for (std::size_t at = 0; at + 64 <= signal.size(); at += 64) {
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), 64, in[0].begin());
      std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), 64, in[1].begin());
      std::vector<float*> ip, op;
      for (auto& c : in) ip.push_back(c.data());
      for (auto& c : outs) op.push_back(c.data());
      effect->processReplacing(effect, ip.data(), op.data(), 64);
      std::copy_n(outs[0].begin(), 64, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
  }

  std::string chunk() {
    void* data = nullptr;
    const auto n = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(std::max<VstIntPtr>(n, 0)));
  }

  Vst2* plugin = nullptr;
  AEffect* effect = nullptr;
};

// The first float control the Limiter's host automates (not Defaults "Enabled", not a meter).
ParameterBase* firstFloatControl(EditorModel& m) {
  for (int i = 0; i < m.automatableParameterCount(); ++i) {
    ParameterBase* p = m.automatableParameter(i).get();
    if (p != &m.defaults().enabled && p->getValueType() == typeid(float) && p->hasMapper() && p->syncDirection == 1)
      return p;
  }
  return nullptr;
}

ParameterBase* namedParameter(EditorModel& m, const std::wstring& name) {
  for (int i = 0; i < m.flatParameterCount(); ++i)
    if (ParameterBase* p = &m.flatParameterRef(i); p->getName() == name) return p;
  return nullptr;
}

}  // namespace

// A Gate in "Lane 7" keyed from a band or "Main" listens to that source, not to its own input:
// the lanes see all seven of the voice's audio sources, whatever the outer host's side inputs.
TEST(BraidlineEffectKnotlets, AGateKeyedFromABandOpensOnThatBandsSignal) {
  struct Case {
    const char* name;
    std::int32_t source;
    bool open;
  };
  // A 60 Hz tone lies in band 1 (below 169 Hz); band 5 (above 4040 Hz) holds next to nothing of it.
  const Case cases[] = {
      {"Band 1", 0x62643030, true},
      {"Band 5", 0x62643034, false},
      {"Main", 0x6D61696E, true},
  };
  std::vector<float> tone(8192);
  for (std::size_t t = 0; t < tone.size(); ++t) tone[t] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 60.0 * t / 44100.0));
  for (const Case& c : cases) {
    Instance b;
    auto knotlet = boost::make_shared<KnotletInstance>(kGate, u"Gatea", &b.plugin->getRootContext());
    b.model().lanes[6].knotlets.add(knotlet);
    EditorModel& gate = *knotlet->getEditorModel();
    ASSERT_EQ(gate.inputSourceSlotCount(), 1);
    gate.rawInputSourceSlot(0)->select(c.source);
    ASSERT_EQ(gate.rawInputSourceSlot(0)->selectedName(), std::wstring(c.name, c.name + std::strlen(c.name)));
    ParameterBase* threshold = namedParameter(gate, L"Threshold");
    ASSERT_NE(threshold, nullptr);
    threshold->setNormalized(0.0f, ChangeFlags::Interactive);  // -60 dB
    const std::vector<float> out = b.runSignal(tone);
    double energy = 0.0;
    for (std::size_t t = 4096; t < out.size(); ++t) energy += static_cast<double>(out[t]) * out[t];
    if (c.open)
      EXPECT_GT(energy, 100.0) << c.name;
    else
      EXPECT_LT(energy, 1e-3) << c.name;
  }
}

TEST(BraidlineEffectKnotlets, BoundControllersDriveAKnotletsOwnParameters) {
  Instance b;
  auto knotlet = boost::make_shared<KnotletInstance>(kLimiter, u"Limitera", &b.plugin->getRootContext());
  b.model().lanes[1].knotlets.add(knotlet);
  EditorModel& guest = *knotlet->getEditorModel();
  DspModel& guestDsp = *knotlet->getDspModel();
  // The knotlet's synchroniser uses the bindings of its own type.
  ASSERT_TRUE(guestDsp.midiBindings);
  ParameterBase* p = firstFloatControl(guest);
  ASSERT_NE(p, nullptr);
  guestDsp.midiBindings->bind(7, p->index);

  for (const float target : {0.0f, 1.0f}) {
    p->setNormalized(target == 0.0f ? 1.0f : 0.0f, ChangeFlags::Interactive);
    const float before = p->getNormalized();
    b.sendController(7, target == 0.0f ? 0 : 127);
    ParameterRawData expected;
    p->getRawMapper()->normalizedToRaw(target, expected);
    EXPECT_NEAR(guestDsp.flatParameter(p->index).value.asFloat(), expected.asFloat(),
                1e-4f * std::max(1.0f, std::fabs(expected.asFloat())))
        << target;
    EXPECT_EQ(guestDsp.midiBindings->getLastController(), 7);
    // The knotlet's editor model takes it when the main thread polls the host.
    EXPECT_EQ(p->getNormalized(), before) << target;
    b.effect->dispatcher(b.effect, effEditIdle, 0, 0, nullptr, 0.0f);
    EXPECT_NEAR(p->getNormalized(), target, 1e-5f) << target;
  }

  // A state saved right after a controller moved the value (nothing polled in between) holds it.
  p->setNormalized(1.0f, ChangeFlags::Interactive);
  b.sendController(7, 0);
  const std::string saved = b.chunk();
  ASSERT_FALSE(saved.empty());
  guestDsp.midiBindings->bind(-1, p->index);

  Instance loaded;
  ASSERT_EQ(loaded.effect->dispatcher(loaded.effect, effSetChunk, 0, static_cast<VstIntPtr>(saved.size()),
                                      const_cast<char*>(saved.data()), 0.0f),
            1);
  MasterKnotletList& lane = loaded.model().lanes[1].knotlets;
  ASSERT_EQ(lane.size(), 1);
  EXPECT_NEAR(lane.at(0)->getEditorModel()->flatParameterRef(p->index).getNormalized(), 0.0f, 1e-5f);
}
