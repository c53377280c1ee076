/*
 * Drives the VST2 adapter as a host would, through the entry point and the plain effect record. On
 * one side a fake host answers requests and logs notices; on the other a TestLink replaces the
 * engine's controller and records what the adapter asks of it. An Effect joins the two for the
 * length of a test. A test acts on one side and checks the traces on the other, so the shared host
 * object is reset before each Vst2Test. The last part calls an effect that throws and checks the
 * log and the replies.
 */
#include "TestEffectModel.h"

#include <corvessa/dsp/Dsp.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/vst2/Vst2.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace corvessa;
using corvessa::test::TestEffectModel;

namespace {

// --- the host ------------------------------------------------------------------------------------

struct HostCall {
  VstInt32 opcode;
  VstInt32 index;
  // Holds the float argument for automation, edit, display and I/O calls, but the converted
  // integer argument for vendor and MIDI requests.
  float value;
  // Lets a test compare whole call lists at once. Floats are compared exactly, so expected values
  // must come from the same calculation.
  friend bool operator==(const HostCall&, const HostCall&) = default;
};

// There is one global host because the callback is a plain function and has nowhere to keep a host
// of its own. What a test changes here is seen by all effects open at that time.
struct TestHost {
  VstIntPtr version = 2400;
  std::string product = "Velmora";
  VstTimeInfo* time = nullptr;
  std::vector<HostCall> calls;  // automation, edits, display and I/O notices, vendor requests

  // Assigning a new object restores all the fields, including time, which may still point at a
  // local variable of an earlier test.
  void reset() { *this = TestHost{}; }
  // Returns the calls so far and leaves the list empty, so two checks in a row see separate
  // stretches of activity.
  std::vector<HostCall> take() { return std::exchange(calls, {}); }
} host;

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
  switch (opcode) {
    case audioMasterVersion: return host.version;
    case audioMasterGetProductString: std::strcpy(static_cast<char*>(ptr), host.product.c_str()); return 1;
    // Passes on a null time as it is, which stands for a host without a transport.
    case audioMasterGetTime: return reinterpret_cast<VstIntPtr>(host.time);
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterUpdateDisplay:
    case audioMasterIOChanged: host.calls.push_back({opcode, index, opt}); return 1;
    case audioMasterVendorSpecific:
    // Here the interesting argument is the integer one. It is stored as a float to fit the same
    // record.
    case audioMasterWantMidi: host.calls.push_back({opcode, index, float(value)}); return 0;
    default: return 0;
  }
}

// --- the instance behind the adapter ------------------------------------------------------------------

// One voice that applies the "Gain" value (dB) the DSP side holds.
struct GainDsp : Dsp {
  // Points at the link's raw gain bits, which the TestLink constructor fills in. It must be set
  // before process runs.
  const std::uint32_t* gainBits = nullptr;
  void reset() override {}
  void setSampleRate(float) override {}
  void process(ProcessContext& c) override {
    // The raw bits are a float in dB, turned into a factor: 6 dB gives 10^(6/20), about 1.995.
    const float g = std::pow(10.0f, std::bit_cast<float>(*gainBits) / 20.0f);
    for (int i = 0; i < c.frames; ++i) {
      // Each channel is tested on its own, since a context may come without one of them. The
      // samples are changed in place.
      if (c.main.left != nullptr) c.main.left[i] *= g;
      if (c.main.right != nullptr) c.main.right[i] *= g;
    }
  }
};

struct GainMaster : MasterDsp {
  GainDsp voice;
  std::int32_t count() const override { return 1; }
  Dsp* dsp(std::int32_t) override { return &voice; }
  void beginBlock(ProcessContext&) override {}
};

// Stands in for the controller and the synchroniser: a whole state is {6, version, level} and the
// raw value of every flat parameter; DSP-side values are a plain table.
class TestLink : public Vst2InstanceLink {
 public:
  explicit TestLink(PluginComponents& c) : model(boost::static_pointer_cast<TestEffectModel>(c.editorModel)) {
    // The voice keeps the address of a member of this link, so the link must not be moved or
    // copied while the voice is in use.
    master.voice.gainBits = &gainBits;
    current = this;
  }
  ~TestLink() override {
    // Counts over the whole test run. A test that needs it compares against a value taken earlier.
    ++destroyed;
    current = nullptr;
  }

  bool loadState(std::istream& in) override { return read(in, "state"); }
  bool loadPreset(std::istream& in) override { return read(in, "preset"); }
  void saveState(std::ostream& out) override { write(out, 1); }
  void savePreset(std::ostream& out) override { write(out, 2); }
  std::int32_t getProgramCount() override { return 1; }
  std::int32_t getProgram() override { return 0; }
  void setProgram(std::int32_t) override {}
  std::wstring getPresetName() override { return presetName; }
  void setPresetName(const std::wstring& name) override {
    presetName = name;
    // Announces the new name, because listeners would not otherwise learn of a change made through
    // this setter.
    presetInfoChanged.fire();
  }
  void loadDefaultPreset() override { loads.push_back("default"); }
  void clearUndoHistory() override { ++undoClears; }
  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, PushMode mode) override {
    // Keeps the last raw value per parameter but the mode of each push, so a test can tell both
    // the result and the way it came.
    dspValues[index] = raw;
    dspModes.push_back(mode);
    // Gain is also copied to the bits that the voice reads, so a push is heard in the next
    // processed block.
    if (index == model->gain.index) gainBits = raw;
  }
  void pushParameterToEditor(std::int32_t index, std::uint32_t raw, PushMode) override {
    // Flag 0x1 marks a value that came from the host side. Such a change is not reported back to
    // the host.
    model->flatParameterRef(index).setRawData(ParameterRawData{raw}, 0x1);
  }
  void resetDsp() override { ++resets; }
  std::int32_t getDspLatency() override { return dspLatency; }
  void beginBlock(const DspEvent*, std::int32_t count, std::int32_t frames) override {
    blockFrames.push_back(frames);
    // Adds up over blocks, whereas blockFrames keeps one entry for each.
    eventsSeen += count;
  }
  MasterDsp* masterDsp() override { return &master; }
  void endBlock() override {}

  // Names the link created last. With two effects open, link() and model() of both lead to the
  // newer one, and destroying either link sets this to null.
  static inline TestLink* current = nullptr;
  static inline int destroyed = 0;

  boost::shared_ptr<TestEffectModel> model;
  GainMaster master;
  std::uint32_t gainBits = 0;
  std::map<std::int32_t, std::uint32_t> dspValues;
  std::vector<PushMode> dspModes;
  std::vector<std::string> loads;
  std::wstring presetName = L"Init";
  std::vector<std::int32_t> blockFrames;
  int eventsSeen = 0;
  int undoClears = 0;
  int resets = 0;
  std::int32_t dspLatency = 0;

 private:
  void write(std::ostream& out, std::int32_t level) {
    // Three 32-bit integers make a 12-byte header, with the level at offset 8. Then 4 bytes follow
    // for each flat parameter, in index order.
    writeInt32(out, 6);
    writeInt32(out, model->modelVersion());
    writeInt32(out, level);
    for (int i = 0; i < model->flatParameterCount(); ++i) writeUInt32(out, model->flatParameterRef(i).getRawData().bits);
  }
  bool read(std::istream& in, const char* what) {
    // Logged before anything is read, so a load shows up even when the data ends early. The
    // routing test depends on this.
    loads.push_back(what);
    readInt32(in);
    readInt32(in);
    readInt32(in);
    for (int i = 0; i < model->flatParameterCount(); ++i) {
      const std::uint32_t raw = readUInt32(in);
      // Stops at the first value that is not there. Parameters read before that point keep their
      // new values.
      if (!in) return false;
      model->flatParameterRef(i).setRawData(ParameterRawData{raw}, 0x2);
    }
    return true;
  }
};

// Handed to the entry point as the link factory. Without it the entry point uses the engine's own
// link.
std::unique_ptr<Vst2InstanceLink> makeTestLink(PluginComponents& c) { return std::make_unique<TestLink>(c); }

// Registration takes plain functions, so the channel counts are template arguments and not
// captured values. A non-zero AuxOut also selects the long name and MIDI input.
template <int AuxIn, int AuxOut>
void info(PluginDescriptor& d, std::int32_t) {
  d = test::testDescriptor();
  d.fullName = AuxOut == 0 ? L"Test Effect" : L"Test Effect with a long name beyond the limit";
  d.auxInputChannels = AuxIn;
  d.auxOutputChannels = AuxOut;
  d.receivesMidi = AuxOut != 0;
}

template <int AuxIn, int AuxOut>
PluginComponents create(HostContext context) {
  PluginDescriptor d;
  // Builds the descriptor with the same function that was registered, so the model and the
  // registered description agree on the channels.
  info<AuxIn, AuxOut>(d, context.kind);
  PluginComponents c;
  c.editorModel = makeEditorModel<TestEffectModel>(d, context);
  return c;
}

// An instrument that does not answer canDo "receiveVstMidiEvent".
void synthInfo(PluginDescriptor& d, std::int32_t kind) {
  info<0, 0>(d, kind);
  // The base description leaves receivesMidi off, so when this plug-in asks the host for MIDI,
  // this flag is the reason.
  d.isInstrument = true;
}

PluginComponents createSynth(HostContext context) {
  PluginDescriptor d;
  synthInfo(d, context.kind);
  PluginComponents c;
  c.editorModel = makeEditorModel<TestEffectModel>(d, context);
  return c;
}

const std::int32_t kPlain = fourCharId("qtst");
const std::int32_t kWide = fourCharId("qaux");
const std::int32_t kSynth = fourCharId("qsyn");
// Initialised after the ids, since the variables of one file are set up in the order they are
// written. A failed registration stops the chain, and SetUp then fails the tests.
const bool testPluginsRegistered = registerPlugin(kPlain, &info<0, 0>, &create<0, 0>) &&
                                   registerPlugin(kWide, &info<2, 10>, &create<2, 10>) &&
                                   registerPlugin(kSynth, &synthInfo, &createSynth);

// An effect as a host holds it: opened through the entry point, closed with effClose.
struct Effect {
  // The entry point may refuse and return null. In that case neither effOpen nor effClose is sent,
  // and the test has to check the effect.
  explicit Effect(std::int32_t id = kPlain) : effect(vst2PluginMain(&hostCallback, id, &makeTestLink)) {
    if (effect != nullptr) dispatch(effOpen);
  }
  ~Effect() {
    if (effect != nullptr) dispatch(effClose);
  }
  VstIntPtr dispatch(VstInt32 op, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, op, index, value, ptr, opt);
  }
  std::string text(VstInt32 op, VstInt32 index = 0) {
    char buffer[1032];
    // Filled with a character other than zero, so the plug-in must write the terminator itself. An
    // untouched buffer cannot pass for an empty text.
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(op, index, 0, buffer);
    return buffer;
  }
  std::string chunk(bool preset) {
    void* data = nullptr;
    // Index 1 asks for a preset and 0 for the whole state. The bytes are copied before another
    // request can replace them.
    const auto n = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  Vst2& adapter() { return *static_cast<Vst2*>(Vst2Effect::fromAeffect(effect)); }
  TestEffectModel& model() { return *TestLink::current->model; }
  TestLink& link() { return *TestLink::current; }

  AEffect* effect;
};

class Vst2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testPluginsRegistered);
    host.reset();
  }
};

TEST_F(Vst2Test, EntryPointGivesNoEffectWithoutAHostOrForUnknownIds) {
  // Without a callback there is no host to ask, so the entry point must return before it makes any
  // call.
  EXPECT_EQ(vst2PluginMain(nullptr, kPlain, &makeTestLink), nullptr);
  host.version = 0;
  EXPECT_EQ(vst2PluginMain(&hostCallback, kPlain, &makeTestLink), nullptr);
  host.version = 2400;
  EXPECT_EQ(vst2PluginMain(&hostCallback, fourCharId("none"), &makeTestLink), nullptr);
  // The engine's own link needs a controller, which this test plug-in does not have.
  EXPECT_EQ(vst2PluginMain(&hostCallback, kPlain), nullptr);
  // A host that throws while it is asked for its version gets no effect and no exception.
  const audioMasterCallback throwing[] = {
      [](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr { throw std::runtime_error("host"); },
      [](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr { throw 7; }};
  // One callback throws a standard exception and the other a plain int, so catching std::exception
  // alone would not be enough.
  for (const audioMasterCallback callback : throwing) EXPECT_EQ(vst2PluginMain(callback, kPlain, &makeTestLink), nullptr);
}

TEST_F(Vst2Test, RecordDescribesThePlugin) {
  Effect e;
  ASSERT_NE(e.effect, nullptr);
  EXPECT_EQ(e.effect->magic, kEffectMagic);
  // With the beta marker on, the first letter of the id goes from q to r, so both builds can be
  // told apart by a host.
  EXPECT_EQ(e.effect->uniqueID, Vst2::kBetaMarker ? fourCharId("rtst") : kPlain);
  EXPECT_EQ(e.effect->version, 0x40020100);
  EXPECT_EQ(e.effect->numParams, 4);  // the host-automation list
  EXPECT_EQ(e.effect->numPrograms, 1);
  EXPECT_EQ(e.effect->numInputs, 2);
  EXPECT_EQ(e.effect->numOutputs, 2);
  EXPECT_EQ(e.effect->flags, effFlagsCanReplacing | effFlagsProgramChunks);
  EXPECT_EQ(e.dispatch(effGetPlugCategory), kPlugCategEffect);
  const std::string name = Vst2::kBetaMarker ? "Test Effect Beta" : "Test Effect";
  EXPECT_EQ(e.text(effGetEffectName), name);
  EXPECT_EQ(e.text(effGetProductString), name);
  EXPECT_EQ(e.text(effGetVendorString), "Quarrion");
  // With no buffer to write to, the answer is 0 instead of a write through null.
  EXPECT_EQ(e.dispatch(effGetEffectName, 0, 0, nullptr), 0);
  EXPECT_EQ(e.dispatch(effGetVstVersion), 2400);
  // The default preset was loaded and cannot be undone; one voice.
  EXPECT_EQ(e.link().loads, std::vector<std::string>{"default"});
  EXPECT_EQ(e.link().undoClears, 1);
  EXPECT_EQ(e.model().defaults().voiceCount.getValue(), 1);
  EXPECT_FALSE(e.adapter().isOwnWrapperHost());
}

TEST_F(Vst2Test, NamesAreCutToTheHostLimits) {
  Effect e(kWide);
  const std::string full = std::string("Test Effect with a long name beyond the limit") + (Vst2::kBetaMarker ? " Beta" : "");
  // The effect name is limited to 31 characters plus the terminator, giving "Test Effect with a
  // long name be". The cut falls before any beta suffix, while the product string has room for the
  // full text.
  EXPECT_EQ(e.text(effGetEffectName), full.substr(0, 31));
  EXPECT_EQ(e.text(effGetProductString), full);
}

TEST_F(Vst2Test, CanDoAnswers) {
  Effect plain;
  Effect wide(kWide);
  struct Case {
    const char* text;
    // The second number is for the plug-in that receives MIDI. Only two of the five answers
    // differ, and the general "receiveVstEvents" stays 0 even there.
    VstIntPtr plain, midi;
  } cases[] = {{"supportsViewResize", 1, 1}, {"receiveVstMidiEvent", 0, 1}, {"MPE", 0, 1},
               {"receiveVstEvents", 0, 0},   {"supportsViewDpiScaling", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(plain.dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.plain) << c.text;
    EXPECT_EQ(wide.dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.midi) << c.text;
  }
}

TEST_F(Vst2Test, ResumeAsksTheHostForMidiOnlyWhenThePluginTakesIt) {
  struct Case {
    std::int32_t id;
    bool asks;
  } cases[] = {{kPlain, false}, {kWide, true}, {kSynth, true}};
  for (const Case& c : cases) {
    Effect e(c.id);
    // Throws away what opening the effect produced, so the list below holds just the calls made on
    // resume.
    host.take();
    e.dispatch(effMainsChanged, 0, 1);
    const std::vector<HostCall> expected =
        c.asks ? std::vector<HostCall>{{audioMasterWantMidi, 0, float(kVstMidiType)}} : std::vector<HostCall>{};
    EXPECT_EQ(host.take(), expected) << c.id;
    EXPECT_EQ(e.link().resets, 1);  // and the DSP is reset as before
  }
}

TEST_F(Vst2Test, OwnWrapperHostIsRecognisedExactly) {
  host.product = "qRnA";
  Effect own;
  EXPECT_TRUE(own.adapter().isOwnWrapperHost());
  // One extra character at the end is enough to be refused, so a comparison by prefix would fail
  // this test.
  host.product = "qRnAx";
  Effect other;
  EXPECT_FALSE(other.adapter().isOwnWrapperHost());
}

TEST_F(Vst2Test, ParametersByHostAutomationIndex) {
  Effect e;
  const char* names[] = {"Enabled", "Gain", "Mix", "Mode"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e.text(effGetParamName, i), names[i]);

  // The host value maps linearly to the range: -24 + 0.75 * 48 = 12 dB.
  e.effect->setParameter(e.effect, 1, 0.75f);  // Gain: -24..24 dB
  EXPECT_FLOAT_EQ(e.model().gain.getValue(), 12.0f);
  EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 1), 0.75f);
  // The DSP side receives the bits of the real value, 12.0, and not the 0.75 the host sent.
  EXPECT_EQ(e.link().dspValues.at(e.model().gain.index), std::bit_cast<std::uint32_t>(12.0f));
  EXPECT_EQ(e.text(effGetParamDisplay, 1), toAsciiText(e.model().gain.getDisplayText()));

  // Out of range: ignored, 0 and empty texts.
  for (VstInt32 bad : {-1, 4}) {
    e.effect->setParameter(e.effect, bad, 1.0f);
    EXPECT_EQ(e.effect->getParameter(e.effect, bad), 0.0f);
    EXPECT_EQ(e.text(effGetParamName, bad), "");
    EXPECT_EQ(e.text(effGetParamDisplay, bad), "");
  }
}

// A host's value far outside 0..1 lands at the end of the range (converting it to an integer
// step unclamped was undefined); a value that is no number changes nothing.
TEST_F(Vst2Test, HostValuesFarOutsideTheRangeLandAtItsEnds) {
  Effect e;
  struct Case {
    float value;
    std::int32_t mode;  // "Mode": 0..2
    float gain;         // "Gain": -24..24 dB
  };
  const Case cases[] = {{1e30f, 2, 24.0f}, {-1e30f, 0, -24.0f}, {INFINITY, 2, 24.0f}, {-INFINITY, 0, -24.0f}, {1.5f, 2, 24.0f}};
  for (const Case& c : cases) {
    // Puts Mode at its middle value, 1, before each extreme. Reaching 0 or 2 is then a real change
    // and not a leftover from the row before.
    e.effect->setParameter(e.effect, 3, 0.5f);
    e.effect->setParameter(e.effect, 3, c.value);
    EXPECT_EQ(e.model().mode.getValue(), c.mode) << c.value;
    // For Mode the raw value is the integer itself, unlike Gain, whose raw value is the bit
    // pattern of a float.
    EXPECT_EQ(e.link().dspValues.at(e.model().mode.index), static_cast<std::uint32_t>(c.mode)) << c.value;
    e.effect->setParameter(e.effect, 1, c.value);
    EXPECT_FLOAT_EQ(e.model().gain.getValue(), c.gain) << c.value;
  }
  e.effect->setParameter(e.effect, 3, 0.5f);
  e.effect->setParameter(e.effect, 3, NAN);
  EXPECT_EQ(e.model().mode.getValue(), 1);
}

TEST_F(Vst2Test, StateChunkRoundTripsByteIdentically) {
  Effect e;
  e.effect->setParameter(e.effect, 1, 0.25f);
  e.effect->setParameter(e.effect, 3, 1.0f);
  const std::string saved = e.chunk(false);
  ASSERT_GT(saved.size(), 12u);

  // Moves Gain away from the saved value, so the checks after loading can pass only if the chunk
  // brings it back.
  e.effect->setParameter(e.effect, 1, 0.9f);
  EXPECT_NE(e.chunk(false), saved);

  // The dispatcher takes a non-const pointer. It gets a copy, so the original is certain to be
  // unchanged for the comparison.
  std::string copy = saved;
  EXPECT_EQ(e.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()), 1);
  EXPECT_EQ(e.chunk(false), saved);
  EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 1), 0.25f);
  // The loaded state reached the DSP side through the model's change listeners.
  EXPECT_EQ(e.link().dspValues.at(e.model().gain.index), std::bit_cast<std::uint32_t>(-12.0f));
}

TEST_F(Vst2Test, GetChunkKeepsOnlyTheLastChunk) {
  Effect e;
  void* first = nullptr;
  void* second = nullptr;
  const auto n1 = e.dispatch(effGetChunk, 0, 0, &first);
  const auto n2 = e.dispatch(effGetChunk, 1, 0, &second);
  // Both forms have the same header size and the same parameters, so the lengths match. The
  // content behind the first pointer is not read, because the second request may have replaced it.
  EXPECT_EQ(n1, n2);
  // The leading 6 is written with its low byte first, so it appears as 06 00 00 00.
  EXPECT_EQ(std::memcmp(second, "\x06\0\0\0", 4), 0);
  EXPECT_EQ(static_cast<const char*>(second)[8], 2);  // a preset is level 2
}

TEST_F(Vst2Test, SetChunkRoutesByHeaderAndPresetFlag) {
  struct Case {
    std::int32_t format, level;
    bool isPreset;
    const char* expected;
  } cases[] = {
      {6, 1, true, "state"},  {6, 2, true, "preset"}, {6, 2, false, "state"}, {0, 1, true, "preset"},
      {0, 1, false, "state"}, {1000, 1, true, "preset"}, {1000, 1, false, "state"},
  };
  for (const Case& c : cases) {
    Effect e;
    std::ostringstream out;
    writeInt32(out, c.format);
    writeInt32(out, 1010);
    writeInt32(out, c.level);
    std::string bytes = out.str();
    // Opening the effect has already logged "default", which would otherwise stand first in the
    // list.
    e.link().loads.clear();
    const int clears = e.link().undoClears;
    // The data is just the 12-byte header, so the link fails at the first parameter and returns
    // false. The dispatcher still answers 1, and the undo history is cleared all the same.
    EXPECT_EQ(e.dispatch(effSetChunk, c.isPreset ? 1 : 0, static_cast<VstIntPtr>(bytes.size()), bytes.data()), 1);
    EXPECT_EQ(e.link().loads, std::vector<std::string>{c.expected}) << c.format << " " << c.level << " " << c.isPreset;
    EXPECT_EQ(e.link().undoClears, clears + 1);
  }
}

TEST_F(Vst2Test, ProgramNameIsTheCurrentPresetName) {
  Effect e;
  EXPECT_EQ(e.text(effGetProgramName), "Init");
  char name[] = "A preset name longer than twenty-three bytes";
  e.dispatch(effSetProgramName, 0, 0, name);
  // The full name is kept. The limit of 23 bytes plus terminator applies to the reply to the host
  // in the next check.
  EXPECT_EQ(e.link().presetName, L"A preset name longer than twenty-three bytes");
  EXPECT_EQ(e.text(effGetProgramName), "A preset name longer th");
  EXPECT_EQ(e.dispatch(effGetProgram), 0);
  EXPECT_EQ(e.dispatch(effBeginLoadBank), 1);
  EXPECT_EQ(e.dispatch(effBeginLoadProgram), 1);
}

TEST_F(Vst2Test, ProcessesAudioInBlocks) {
  Effect e;
  e.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_FLOAT_EQ(e.model().defaults().sampleRate.getValue(), 48000.0f);
  e.dispatch(effSetBlockSize, 0, 512);
  e.dispatch(effMainsChanged, 0, 1);
  EXPECT_EQ(e.link().resets, 1);

  // -24 + 0.625 * 48 = 6 dB, which matches the factor computed below.
  e.effect->setParameter(e.effect, 1, 0.625f);  // +6 dB
  const float gain = std::pow(10.0f, 6.0f / 20.0f);
  // Sizes that grow, shrink and reach the announced 512 frames. Each must arrive at the link as
  // one block of that length, without being split or padded.
  for (VstInt32 frames : {200, 37, 512}) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(l.size()), ol(l.size()), orr(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = 0.25f * std::sin(0.05f * float(i));
      // The right channel is the inverse of the left, so swapped or duplicated channels would not
      // pass.
      r[i] = -l[i];
    }
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    e.link().blockFrames.clear();
    e.effect->processReplacing(e.effect, ins, outs, frames);
    EXPECT_EQ(e.link().blockFrames, std::vector<std::int32_t>{frames});
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_NEAR(ol[i], l[i] * gain, 1e-6f) << frames << " " << i;
      ASSERT_NEAR(orr[i], r[i] * gain, 1e-6f) << frames << " " << i;
    }
  }
}

TEST_F(Vst2Test, MonoOutputPassesOnlyTheFirstChannel) {
  Effect e;
  VstSpeakerArrangement in{}, out{};
  in.type = kSpeakerArrStereo;
  in.numChannels = 2;
  out.type = kSpeakerArrMono;
  out.numChannels = 1;
  // The answer is 0 although the mono setting takes effect. The return value therefore does not
  // tell whether the output mode changed.
  EXPECT_EQ(e.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out), 0);
  EXPECT_TRUE(e.adapter().isMonoOutput());

  e.effect->setParameter(e.effect, 1, 0.625f);
  // The 7.0 in the second output is a marker: if it survives, nothing was written to that channel.
  std::vector<float> l(64, 0.5f), r(64, 0.5f), ol(64, 0.0f), orr(64, 7.0f);
  float* ins[] = {l.data(), r.data()};
  float* outs[] = {ol.data(), orr.data()};
  e.effect->processReplacing(e.effect, ins, outs, 64);
  // With +6 dB the 0.5 becomes about 0.998, so the first channel has been processed and not just
  // copied.
  EXPECT_GT(ol[10], 0.5f);
  EXPECT_EQ(orr[10], 7.0f);  // channel 1 is not touched

  out.type = kSpeakerArrStereo;
  out.numChannels = 2;
  EXPECT_EQ(e.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out), 1);
  EXPECT_FALSE(e.adapter().isMonoOutput());
}

TEST_F(Vst2Test, PinsAreLabelledByPair) {
  Effect e(kWide);
  EXPECT_EQ(e.effect->numInputs, 4);
  EXPECT_EQ(e.effect->numOutputs, 12);
  struct Case {
    bool output;
    VstInt32 index;
    const char* label;
    const char* shortLabel;
    VstInt32 flags;
  } cases[] = {
      {false, 0, "In L", "In L", 7},       {false, 1, "In R", "In R", 5},       {false, 2, "Aux 1 L", "Aux 1L", 7},
      {false, 3, "Aux 1 R", "Aux 1R", 5},  {true, 0, "Out L", "Out L", 7},      {true, 1, "Out R", "Out R", 5},
      {true, 2, "Aux 1 L", "Aux 1L", 7},   {true, 11, "Aux 5 R", "Aux 5R", 5},
  };
  for (const Case& c : cases) {
    VstPinProperties p;
    // As with the text helper, the filler makes a missing terminator or an unset field visible.
    std::memset(&p, 'x', sizeof p);
    ASSERT_EQ(e.dispatch(c.output ? effGetOutputProperties : effGetInputProperties, c.index, 0, &p), 1);
    EXPECT_STREQ(p.label, c.label);
    EXPECT_STREQ(p.shortLabel, c.shortLabel);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.arrangementType, kSpeakerArrStereo);
  }
  VstPinProperties p;
  // The plug-in has 4 inputs and 12 outputs, so these indexes are the first ones past the end.
  EXPECT_EQ(e.dispatch(effGetInputProperties, 4, 0, &p), 0);
  EXPECT_EQ(e.dispatch(effGetOutputProperties, 12, 0, &p), 0);
}

TEST_F(Vst2Test, ChangesInsideABatchReachTheHostWhenItEnds) {
  Effect e;
  TestEffectModel& m = e.model();
  // Drops the calls made while opening, so that the empty list checked inside the batch means that
  // nothing was sent.
  host.take();
  m.beginChangeBatch();
  m.gain.beginEdit();
  m.gain.setValue(6.0f, ChangeFlags::Interactive);
  m.gain.endEdit();
  EXPECT_TRUE(host.calls.empty());
  m.endChangeBatch();
  // Reads the value from the parameter itself, since the recorded float is compared exactly. For 6
  // dB it is 0.625.
  const float n = m.gain.getNormalized();
  const std::vector<HostCall> expected{{audioMasterBeginEdit, 1, 0.0f}, {audioMasterAutomate, 1, n},
                                       {audioMasterEndEdit, 1, 0.0f}};
  EXPECT_EQ(host.take(), expected);
  // The editor-side change went to the DSP in editor mode.
  EXPECT_EQ(e.link().dspModes.back(), PushMode::EditingThread);
  EXPECT_EQ(e.link().dspValues.at(m.gain.index), std::bit_cast<std::uint32_t>(6.0f));

  // A host value applied to the model (flag 0x1) is not sent back to the host.
  e.effect->setParameter(e.effect, 2, 0.1f);
  EXPECT_TRUE(host.take().empty());
}

TEST_F(Vst2Test, LatencyChangesReachTheHost) {
  Effect e;
  host.take();
  // A change in the model is reported at once on this thread, with a single I/O notice, and the
  // new delay is already in the record.
  e.model().defaults().latency.setValue(128, 2);
  EXPECT_EQ(e.effect->initialDelay, 128);
  EXPECT_EQ(host.take(), (std::vector<HostCall>{{audioMasterIOChanged, 0, 0.0f}}));

  // Seen by the DSP while processing: the delay changes at once, the notice comes on the main thread.
  e.link().dspLatency = 64;
  std::vector<float> buffer(32, 0.0f);
  // Both channels, as input and output, share one buffer. The sound is irrelevant here, as only
  // the latency check during the block matters.
  float* io[] = {buffer.data(), buffer.data()};
  e.effect->processReplacing(e.effect, io, io, 32);
  EXPECT_EQ(e.effect->initialDelay, 64);
  // Runs queued main-thread work until the notice has arrived. After five seconds without one it
  // gives up and the test fails.
  EXPECT_TRUE(vl::dispatch::mainQueue().drainUntil([] { return !host.calls.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(host.take(), (std::vector<HostCall>{{audioMasterIOChanged, 0, 0.0f}}));
}

TEST_F(Vst2Test, MidiEventsReachTheBlock) {
  Effect e(kWide);
  // More events than the interface's placeholder declaration of two: a host sends as many as it has.
  VstMidiEvent notes[4]{};
  VstEventList<5> events;
  for (int i = 0; i < 4; ++i) {
    notes[i].type = kVstMidiType;
    notes[i].byteSize = sizeof notes[i];
    // The offsets 3 to 6 lie inside the block of 16 frames that is processed below.
    notes[i].deltaFrames = 3 + i;
    notes[i].midiData[0] = char(0x90);
    notes[i].midiData[1] = char(60 + i);
    notes[i].midiData[2] = 100;
    // Notes 0 and 1 take slots 0 and 1, while notes 2 and 3 take slots 3 and 4. Slot 2 is left
    // free for the SysEx event, so the list is not broken off at an event of another type.
    events.events[i < 2 ? i : i + 1] = reinterpret_cast<VstEvent*>(&notes[i]);
  }
  VstEvent sysex{};
  sysex.type = kVstSysExType;
  events.events[2] = &sysex;
  events.numEvents = 5;
  EXPECT_EQ(e.dispatch(effProcessEvents, 0, 0, events.list()), 0);

  std::vector<float> buffer(16, 0.0f);
  std::vector<float*> io(12, buffer.data());
  e.effect->processReplacing(e.effect, io.data(), io.data(), 16);
  // Five events were sent and four arrive: the SysEx event is skipped and the notes after it still
  // count.
  EXPECT_EQ(e.link().eventsSeen, 4);
}

TEST_F(Vst2Test, TransportComesFromTheHost) {
  Effect e;
  VstTimeInfo t{};
  // The fields agree with each other: 88200 samples at 44100 Hz are 2 seconds, and at 120 beats
  // per minute that makes 4 quarter notes.
  t.samplePos = 44100.0 * 2;
  t.ppqPos = 4.0;
  t.tempo = 120.0;
  host.time = &t;
  e.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
  std::vector<float> buffer(8, 0.0f);
  float* io[] = {buffer.data(), buffer.data()};
  e.effect->processReplacing(e.effect, io, io, 8);  // runs with and without a transport
  // Removes the transport between two blocks of the same effect, so the second block has to cope
  // with a null time.
  host.time = nullptr;
  e.effect->processReplacing(e.effect, io, io, 8);
  EXPECT_EQ(e.link().blockFrames.size(), 2u);
}

TEST_F(Vst2Test, CloseDestroysTheInstance) {
  const int before = TestLink::destroyed;
  {
    Effect e;
    EXPECT_EQ(TestLink::destroyed, before);
  }
  EXPECT_EQ(TestLink::destroyed, before + 1);
}

// --- failures inside an operation stay inside the plug-in --------------------------------------------

struct NotAStdException {};

// An effect whose operations fail: with a standard exception when `standard`, otherwise with a foreign one.
struct ThrowingEffect : Vst2Effect {
  bool standard = true;
  // There is no host callback here, so the failures come from the overrides alone.
  ThrowingEffect() : Vst2Effect(nullptr, 1, 2) {}
  void fail(const char* what) const {
    if (standard) throw std::runtime_error(what);
    throw NotAStdException{};
  }
  void processReplacing(float**, float**, VstInt32) override { fail("render failed"); }
  void setParameter(VstInt32, float) override { fail("set failed"); }
  float getParameter(VstInt32) override {
    fail("get failed");
    // Never reached, because both paths of fail throw. Its value differs from the neutral 0 that
    // the test expects from the wrapper.
    return 1.0f;
  }
  VstInt32 setChunk(void*, VstInt32, bool) override {
    fail("chunk failed");
    return 1;
  }
};

std::size_t countLines(const vl::log::Capture& capture, std::string_view fragment) {
  std::size_t n = 0;
  // Counts lines and not occurrences, so a line holding the fragment twice still adds one.
  for (const auto& line : capture.lines()) n += line.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

TEST(Vst2Entry, FailingOperationsAreLoggedAndAnswerNeutrally) {
  ThrowingEffect plugin;
  AEffect* e = plugin.getAeffect();
  vl::log::Capture capture;
  char chunk[4] = {};
  float left[4] = {}, right[4] = {};
  float* io[2] = {left, right};

  // The calls go through the function pointers of the record, the boundary a host uses. The
  // exceptions must stop there, and the reply is 0.
  EXPECT_EQ(e->dispatcher(e, effSetChunk, 0, sizeof chunk, chunk, 0.0f), 0);
  e->processReplacing(e, io, io, 4);
  e->setParameter(e, 0, 0.5f);
  EXPECT_EQ(e->getParameter(e, 0), 0.0f);

  for (const char* message : {"chunk failed", "render failed", "set failed", "get failed"})
    EXPECT_EQ(countLines(capture, std::string(":WARN] Exception caught: ") + message), 1u) << message;

  // Repeats the four calls with a type that is not derived from std::exception. It carries no
  // text, so the log repeats one general message, and four such lines are expected.
  plugin.standard = false;
  EXPECT_EQ(e->dispatcher(e, effSetChunk, 0, sizeof chunk, chunk, 0.0f), 0);
  e->processReplacing(e, io, io, 4);
  e->setParameter(e, 0, 0.5f);
  EXPECT_EQ(e->getParameter(e, 0), 0.0f);
  EXPECT_EQ(countLines(capture, ":WARN] Unknown exception caught!"), 4u);
}

}  // namespace
