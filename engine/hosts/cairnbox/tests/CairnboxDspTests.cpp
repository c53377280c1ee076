// Whole Cairnbox instances through the VST2 adapter, as a host opens them: lanes in sequence and
// in parallel groups, their gain, pan, mix, mute, solo and latency alignment, the output stage,
// the silent pass, the transport phase and the voices the controller builds.
#include "CairnboxFixtures.h"
#include "TestKnotlets.h"

#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace corvessa::cairnbox;
using braidline::test::DelayKnotletModel;
using braidline::test::kDelayKnotletId;

namespace {

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr int kChannelsIn = 4;
constexpr int kChannelsOut = 2;
constexpr float kRate = 48000.0f;
using Signal = std::vector<std::vector<float>>;

// One instance opened through the adapter, run in host blocks.
struct Instance {
  Instance() {
    static const bool registered = registerCairnbox();
    EXPECT_TRUE(registered);
    EXPECT_TRUE(braidline::test::registerTestKnotlets());
    plugin = createVst2Plugin(&versionHost, fourCharId("qcrn"));
    effect = plugin->getAeffect();
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

  CairnboxEditorModel& model() { return static_cast<CairnboxEditorModel&>(*plugin->getComponents().editorModel); }
  CairnboxDspModel& dspModel() { return static_cast<CairnboxDspModel&>(*plugin->getComponents().dspModel); }
  CairnboxController& controller() { return static_cast<CairnboxController&>(*plugin->getComponents().controller); }
  CairnboxMasterDsp* master() { return dynamic_cast<CairnboxMasterDsp*>(plugin->getComponents().dspModel->getMasterDsp()); }

  // A test knotlet in lane `lane` (1..7) that delays by `latency` and scales by `gain`.
  DelayKnotletModel& addKnotlet(int lane, std::int32_t latency, float gain = 1.0f) {
    MasterKnotletList& list = model().lanes[static_cast<std::size_t>(lane - 1)].knotlets;
    auto k = boost::make_shared<KnotletInstance>(kDelayKnotletId, u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + next++)),
                                                 &plugin->getRootContext());
    auto& m = static_cast<DelayKnotletModel&>(*k->getDspModel());
    m.setLatency(latency);
    m.gain = gain;
    k->getEditorModel()->defaults().latency.setValue(latency, ChangeFlags::Interactive);
    list.add(k);
    controller().updateLatency();
    return m;
  }
  LaneEditorModel& lane(int n) { return model().lanes[static_cast<std::size_t>(n - 1)]; }
  void route(int first, bool on) {
    model().routing[static_cast<std::size_t>(first - 1)].setValue(on ? 1 : 0, ChangeFlags::Interactive);
    controller().updateLatency();
  }

  Signal run(const Signal& in, std::size_t frames, int block = 512) {
    Signal out(kChannelsOut, std::vector<float>(frames, 0.0f));
    for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(block)) {
      const auto n = static_cast<VstInt32>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - at));
      std::vector<float*> ins, outs;
      for (int c = 0; c < kChannelsIn; ++c) ins.push_back(const_cast<float*>(in[static_cast<std::size_t>(c)].data()) + at);
      for (int c = 0; c < kChannelsOut; ++c) outs.push_back(out[static_cast<std::size_t>(c)].data() + at);
      effect->processReplacing(effect, ins.data(), outs.data(), n);
    }
    return out;
  }

  Vst2* plugin = nullptr;
  AEffect* effect = nullptr;
  int next = 0;
};

// Ramps settle within the first sub-blocks, so the impulse comes later.
constexpr std::size_t kAt = 256;
constexpr std::size_t kFrames = 2048;

Signal impulse(std::size_t frames = kFrames, std::size_t at = kAt) {
  Signal in(kChannelsIn, std::vector<float>(frames, 0.0f));
  if (at >= frames) return in;
  in[0][at] = 1.0f;
  in[1][at] = 1.0f;
  return in;
}

// Every sample but the one at `at` is zero, and that one is `value`.
::testing::AssertionResult onlyAt(const std::vector<float>& x, std::size_t at, float value) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float expected = i == at ? value : 0.0f;
    if (std::fabs(x[i] - expected) > 1e-5f)
      return ::testing::AssertionFailure() << "sample " << i << " is " << x[i] << ", expected " << expected;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CairnboxEntry, ChannelLayoutAndVoices) {
  Instance c;
  EXPECT_EQ(c.effect->numInputs, 4);
  EXPECT_EQ(c.effect->numOutputs, 2);
  c.run(impulse(64, 0), 64);
  ASSERT_NE(c.master(), nullptr);
  EXPECT_EQ(c.master()->count(), 1);
  EXPECT_FALSE(c.master()->voice(0)->polyphonic());
  // "Voice Count" rebuilds the master with that many voices, polyphonic when more than one.
  struct Case {
    int voices;
    bool polyphonic;
  };
  for (const Case& v : {Case{4, true}, Case{1, false}}) {
    c.model().defaultsModel.voiceCount.setValue(v.voices, ChangeFlags::Interactive);
    c.run(impulse(64, 0), 64);
    CairnboxMasterDsp* master = c.master();
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->count(), v.voices);
    for (int i = 0; i < v.voices; ++i) {
      EXPECT_EQ(master->voice(i)->polyphonic(), v.polyphonic) << v.voices;
      EXPECT_EQ(master->voice(i)->voiceIndex(), i);
      EXPECT_EQ(master->voice(i)->sampleRate(), kRate);
    }
  }
}

TEST(CairnboxEntry, AKnotletAddedInAnEditorLaneReachesTheDspLane) {
  Instance c;
  c.run(impulse(64, 0), 64);
  EXPECT_EQ(c.dspModel().lanes[2].knotlets.size(), 0);
  DelayKnotletModel& added = c.addKnotlet(3, 0, 2.0f);
  c.run(impulse(64, 0), 64);
  KnotletList& lane = c.dspModel().lanes[2].knotlets;
  ASSERT_EQ(lane.size(), 1);
  EXPECT_EQ(lane.at(0)->getDspModel().get(), &added);
  for (int other : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(c.dspModel().lanes[static_cast<std::size_t>(other)].knotlets.size(), 0) << other;
  // And it plays there.
  const auto out = c.run(impulse(), kFrames);
  EXPECT_TRUE(onlyAt(out[0], kAt, 2.0f));
}

// Each lane holds one test knotlet of a known gain (latency 0); the output is the input scaled
// by what the lanes make of it.
TEST(CairnboxDsp, LanesInSequenceAndInGroups) {
  struct Case {
    const char* name;
    std::vector<float> gains;  // knotlet gain of lanes 1.. (lanes beyond hold nothing)
    std::vector<int> routings;  // first lane of each switch on
    std::vector<int> muted, soloed, disabled;
    float expected;
  };
  const Case cases[] = {
      {"serial lanes multiply", {2.0f, 3.0f, 0.5f}, {}, {}, {}, {}, 3.0f},
      {"1-2 and 2-3 sum, lane 4 takes the sum", {1.0f, 2.0f, 3.0f, 0.5f}, {1, 2}, {}, {}, {}, 3.0f},
      {"a group of muted lanes passes its dry input", {2.0f, 3.0f}, {1}, {1, 2}, {}, {}, 1.0f},
      {"a muted lane in a group adds silence", {2.0f, 3.0f}, {1}, {2}, {}, {}, 2.0f},
      {"the first muted lane of a group with a later audible lane is silent", {2.0f, 3.0f}, {1}, {1}, {}, {}, 3.0f},
      {"a muted serial lane is transparent", {2.0f, 3.0f}, {}, {2}, {}, {}, 2.0f},
      {"one soloed serial lane: the others pass dry", {2.0f, 3.0f, 5.0f}, {}, {}, {2}, {}, 3.0f},
      {"a soloed lane plays though muted", {2.0f, 3.0f}, {}, {1}, {1}, {}, 2.0f},
      {"solo in a group silences the others", {2.0f, 3.0f, 5.0f}, {1, 2}, {}, {3}, {}, 5.0f},
      {"a disabled lane between serial lanes only delays", {2.0f, 3.0f, 5.0f}, {}, {}, {}, {2}, 10.0f},
      {"a disabled lane inside a group is skipped", {2.0f, 3.0f, 5.0f}, {1, 2}, {}, {}, {2}, 7.0f},
      {"a soloed but disabled lane does not count", {2.0f, 3.0f}, {}, {}, {2}, {2}, 2.0f},
  };
  for (const Case& t : cases) {
    Instance c;
    for (std::size_t i = 0; i < t.gains.size(); ++i) c.addKnotlet(static_cast<int>(i) + 1, 0, t.gains[i]);
    for (int r : t.routings) c.route(r, true);
    for (int l : t.muted) c.lane(l).mute.setValue(1, ChangeFlags::Interactive);
    for (int l : t.soloed) c.lane(l).solo.setValue(1, ChangeFlags::Interactive);
    for (int l : t.disabled) c.lane(l).enabled.setValue(0, ChangeFlags::Interactive);
    const auto out = c.run(impulse(), kFrames);
    EXPECT_TRUE(onlyAt(out[0], kAt, t.expected)) << t.name;
    EXPECT_TRUE(onlyAt(out[1], kAt, t.expected)) << t.name;
  }
}

TEST(CairnboxDsp, ParallelLanesComeOutAlignedAtTheReportedLatency) {
  Instance c;
  c.addKnotlet(1, 0, 1.0f);
  c.addKnotlet(2, 64, 0.5f);
  c.addKnotlet(3, 30, 1.0f);
  c.route(1, true);
  // The group is as late as its slowest lane; lane 3 follows it.
  EXPECT_EQ(c.model().defaultsModel.latency.getValue(), 94);
  EXPECT_EQ(c.effect->initialDelay, 94);
  const auto out = c.run(impulse(), kFrames);
  EXPECT_TRUE(onlyAt(out[0], kAt + 94, 1.5f));
  EXPECT_TRUE(onlyAt(out[1], kAt + 94, 1.5f));
}

TEST(CairnboxDsp, LaneAndMainControls) {
  struct Case {
    const char* name;
    std::int32_t latency;
    float knotletGain;
    float laneGain, pan, mix, mainGain, mainMix;
    std::size_t delay;
    float left, right;
  };
  const float root2 = std::sqrt(2.0f);
  const Case cases[] = {
      {"pan -1: right silent, left sqrt 2 x gain", 0, 1.0f, 0.5f, -1.0f, 1.0f, 1.0f, 1.0f, 0, root2 * 0.5f, 0.0f},
      {"pan 1: left silent", 0, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0.0f, root2 * 0.5f},
      {"pan 0 leaves both at gain", 0, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0, 0.5f, 0.5f},
      {"lane mix 0: the input, delayed by the chain", 40, 3.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 40, 1.0f, 1.0f},
      {"lane mix 0.25", 0, 3.0f, 1.0f, 0.0f, 0.25f, 1.0f, 1.0f, 0, 1.5f, 1.5f},
      {"main gain", 20, 2.0f, 1.0f, 0.0f, 1.0f, 0.25f, 1.0f, 20, 0.5f, 0.5f},
      {"main mix 0: the input, delayed by the latency", 30, 4.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 30, 1.0f, 1.0f},
      {"main mix 0.5", 30, 4.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 30, 2.5f, 2.5f},
  };
  for (const Case& t : cases) {
    Instance c;
    c.addKnotlet(1, t.latency, t.knotletGain);
    c.lane(1).gain.setValue(t.laneGain, ChangeFlags::Interactive);
    c.lane(1).pan.setValue(t.pan, ChangeFlags::Interactive);
    c.lane(1).mix.setValue(t.mix, ChangeFlags::Interactive);
    c.model().master.mainGain.setValue(t.mainGain, ChangeFlags::Interactive);
    c.model().master.mainMix.setValue(t.mainMix, ChangeFlags::Interactive);
    const auto out = c.run(impulse(), kFrames);
    EXPECT_TRUE(onlyAt(out[0], kAt + t.delay, t.left)) << t.name;
    EXPECT_TRUE(onlyAt(out[1], kAt + t.delay, t.right)) << t.name;
  }
}

TEST(CairnboxDsp, PanFactorsAreFormedGainFirst) {
  // Gain 0.7 at pan -0.4: gain x sqrt 2 x cos theta is 0.882051408 in single precision, where
  // sqrt 2 x cos theta x gain gives 0.882051468 (and likewise with sin theta for the right).
  const float gain = 0.7f, pan = -0.4f;
  const float theta = (pan * 0.5f + 0.5f) * 1.57079632679f, root2 = 1.41421356237f;
  const float left = gain * root2 * std::cos(theta), right = gain * root2 * std::sin(theta);
  ASSERT_NE(left, root2 * std::cos(theta) * gain) << "the case does not tell the two orders apart";
  ASSERT_NE(right, root2 * std::sin(theta) * gain) << "the case does not tell the two orders apart";
  Instance c;
  c.addKnotlet(1, 0, 1.0f);
  c.lane(1).gain.setValue(gain, ChangeFlags::Interactive);
  c.lane(1).pan.setValue(pan, ChangeFlags::Interactive);
  const auto out = c.run(impulse(), kFrames);
  EXPECT_EQ(out[0][kAt], left);
  EXPECT_EQ(out[1][kAt], right);
}

TEST(CairnboxDsp, ASilentVoiceTakesTheSilentPassAndItsLaneMetersDecay) {
  Instance c;
  c.addKnotlet(1, 10, 1.0f);
  Signal loud(kChannelsIn, std::vector<float>(512, 0.5f));
  c.run(loud, 512, 64);
  CairnboxDsp& voice = *c.master()->voice(0);
  EXPECT_FALSE(voice.silent());
  Signal quiet(kChannelsIn, std::vector<float>(64, 0.0f));
  // The knotlet's delay still rings for a block, then everything is silent.
  for (int i = 0; i < 4 && !voice.silent(); ++i) c.run(quiet, 64, 64);
  ASSERT_TRUE(voice.silent());
  const float k = 1.0f - std::pow(2.0f, -1.0f / (kRate * 0.1f));
  for (int i = 0; i < 3; ++i) {
    const float before = voice.lane(0).vuState();
    ASSERT_GT(before, 0.0f);
    c.run(quiet, 64, 64);
    EXPECT_NEAR(voice.lane(0).vuState(), before * std::pow(1.0f - k, 64.0f), before * 1e-5f);
    EXPECT_TRUE(voice.silent());
  }
  // Sound wakes it at once, and it plays as before.
  const auto out = c.run(impulse(64, 36), 64, 64);
  EXPECT_FALSE(voice.silent());
  EXPECT_TRUE(onlyAt(out[0], 46, 1.0f));
}

TEST(CairnboxDsp, BeatPhaseIsThePositionInsideTheBar) {
  Instance c;
  c.run(impulse(64, 0), 64);
  CairnboxDsp& voice = *c.master()->voice(0);
  CairnboxDspModel& m = c.dspModel();
  struct Case {
    double beats;
    float phase;
  };
  std::vector<float> left(64, 0.0f), right(64, 0.0f);
  // 0 is what a host without time information gives; negative positions are a pre-roll; a
  // phase that rounds up to 1 in single precision is the next bar's start.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{6.0, 0.5f},  {4.0, 0.0f},   {9.5, 0.375f},         {0.0, 0.0f},    {-1.0, 0.75f},
                        {-0.5, 0.875f}, {-1e-10, 0.0f}, {15.99999999, 0.0f}, {1.0, 0.25f},  {inf, 0.0f},
                        {std::nan(""), 0.0f}};
  for (const Case& t : cases) {
    ProcessContext block;
    block.main.set(left.data(), right.data());
    block.frames = 64;
    block.beats = t.beats;
    c.master()->beginBlock(block);
    voice.process(block);
    c.master()->endBlock(block);
    EXPECT_EQ(m.beatPhase(), t.phase) << t.beats;
    // Queued for the editor each sub-block, once.
    const auto& queued = m.publishList();
    EXPECT_EQ(std::count(queued.begin(), queued.end(), m.getParameter(CairnboxDspModel::BeatPhase).index), 1) << t.beats;
    for (int i : queued) m.flatParameter(i).publishQueued = false;
    m.publishList().clear();
  }
}

TEST(CairnboxDsp, NoteEventsReachTheKnotletsOfEveryLane) {
  Instance c;
  std::vector<DelayKnotletModel*> knotlets;
  for (int lane = 1; lane <= 7; ++lane) knotlets.push_back(&c.addKnotlet(lane, 0));
  c.lane(5).enabled.setValue(0, ChangeFlags::Interactive);  // disabled lanes hear them too
  c.run(impulse(64, 0), 64);
  VstMidiEvent on{};
  on.type = kVstMidiType;
  on.byteSize = sizeof on;
  on.midiData[0] = static_cast<char>(0x90);
  on.midiData[1] = 60;
  on.midiData[2] = 100;
  VstEventList<2> events;
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<VstEvent*>(&on);
  c.effect->dispatcher(c.effect, effProcessEvents, 0, 0, events.list(), 0.0f);
  c.run(impulse(128, 0), 128);
  for (std::size_t lane = 0; lane < knotlets.size(); ++lane) EXPECT_EQ(knotlets[lane]->noteOns, 1) << "lane " << lane + 1;
}

// A disabled lane holding a knotlet of latency 20 between two serial lanes: its delays still
// carry the signal, and the instance reports and meets that latency.
TEST(CairnboxDsp, ADisabledLaneOnlyDelays) {
  Instance c;
  c.addKnotlet(1, 0, 2.0f);
  c.addKnotlet(2, 20, 7.0f);
  c.addKnotlet(3, 0, 5.0f);
  c.lane(2).enabled.setValue(0, ChangeFlags::Interactive);
  c.controller().updateLatency();
  const std::int32_t latency = c.model().defaultsModel.latency.getValue();
  EXPECT_EQ(latency, 20);
  const auto out = c.run(impulse(), kFrames);
  EXPECT_TRUE(onlyAt(out[0], kAt + 20, 10.0f));
}

// The editor side edits lanes, routing switches and knotlets on the main thread while a host's
// audio thread runs the instance: the audio stays finite and the changes arrive.
TEST(CairnboxDsp, TheMainThreadEditsWhileTheAudioThreadRuns) {
  Instance c;
  c.addKnotlet(1, 5, 1.0f);
  c.run(impulse(64, 0), 64);
  std::atomic<bool> done{false};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    Signal in(kChannelsIn, std::vector<float>(512, 0.0f));
    for (std::size_t t = 0; t < 512; ++t) in[0][t] = in[1][t] = 0.25f * std::sin(0.05f * static_cast<float>(t));
    while (!done.load()) {
      const auto out = c.run(in, 512, 37);
      for (float v : out[0])
        if (!std::isfinite(v)) finite = false;
    }
  });
  for (int round = 0; round < 40; ++round) {
    c.model().routing[static_cast<std::size_t>(round % 6)].setValue(round % 4 < 2 ? 1 : 0, ChangeFlags::Interactive);
    c.lane(2).gain.setValue(round % 2 == 0 ? 0.5f : 1.0f, ChangeFlags::Interactive);
    c.lane(round % 7 + 1).mute.setValue(round % 3 == 0 ? 1 : 0, ChangeFlags::Interactive);
    if (round % 10 == 0) c.addKnotlet(2, 10 + round);
    if (round % 10 == 5) c.lane(2).knotlets.remove(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  audio.join();
  EXPECT_TRUE(finite.load());
  EXPECT_EQ(c.lane(2).knotlets.size(), 0);
}


// --- the model's modulation sources: their names for the host and its knotlets, their limits -------

TEST(CairnboxModulation, SourceNamesReachTheHostAndItsKnotlets) {
  Instance c;
  CairnboxEditorModel& m = c.model();
  const boost::shared_ptr<EditorModel> owner = c.plugin->getComponents().editorModel;
  ASSERT_EQ(m.modulationSourceCount(), 57);
  EXPECT_FALSE(m.modulationSource(57));
  EXPECT_FALSE(m.modulationSource(-1));

  c.addKnotlet(3, 0);
  EditorModel& front = *c.lane(3).knotlets.at(0)->getEditorModel();
  struct Case {
    std::uint16_t id;
    const wchar_t* name;
  };
  // Macros carry the names the controller gives them; the other sources keep the model's.
  const Case cases[] = {{0, L"Macro 1"},        {7, L"Macro 8"},  {9, L"LFO"},  {11, L"ENV"},
                        {12, L"Pitch"},          {14, L"Pitch Wheel"}, {23, L"MIDI"}, {24, L"Modulation Source"},
                        {56, L"Mod Wheel"}};
  for (const Case& k : cases) {
    const auto source = m.modulationSource(k.id);
    ASSERT_TRUE(source) << k.id;
    EXPECT_EQ(source.get(), &m.modulationSourceDescriptor(k.id));
    // The descriptor keeps the whole model alive, like every element the model hands out.
    EXPECT_FALSE(source.owner_before(owner) || owner.owner_before(source)) << k.id;
    EXPECT_EQ(m.getModulationSourceName({EditorModel::kOwnOwner, k.id}), k.name) << k.id;
    EXPECT_EQ(front.getModulationSourceName({EditorModel::kHostOwner, k.id}), k.name) << k.id;
  }

  // A modulator given a type takes the type's name: for the host, the knotlets it has and those it
  // gets later.
  m.modulators[0].type.setValue(static_cast<int>(ModulatorConstants::ModulatorType::Lfo), ChangeFlags::Interactive);
  const std::wstring renamed = m.modulationSourceDescriptor(24).name();
  EXPECT_NE(renamed, L"Modulation Source");
  EXPECT_EQ(m.getModulationSourceName({EditorModel::kOwnOwner, 24}), renamed);
  EXPECT_EQ(front.getModulationSourceName({EditorModel::kHostOwner, 24}), renamed);
  c.addKnotlet(5, 0);
  EXPECT_EQ(c.lane(5).knotlets.at(0)->getEditorModel()->getModulationSourceName({EditorModel::kHostOwner, 24}), renamed);
}

// Sources and parameters number themselves independently: the 57 source names leave parameters
// 0 to 56 their own names, in the model and through the host in its knotlets.
TEST(CairnboxModulation, SourceNamesLeaveTheParametersOfTheSameNumberTheirNames) {
  Instance c;
  CairnboxEditorModel& m = c.model();
  c.addKnotlet(3, 0);
  EditorModel& front = *c.lane(3).knotlets.at(0)->getEditorModel();
  for (int i = 0; i < m.modulationSourceCount(); ++i) {
    const auto id = static_cast<std::uint16_t>(i);
    EXPECT_EQ(m.getParameterName({EditorModel::kOwnOwner, id}), m.flatParameterRef(i).getName()) << i;
    EXPECT_EQ(m.getParameterNameOverride({EditorModel::kOwnOwner, id}), L"") << i;
    EXPECT_EQ(front.getParameterNameOverride({EditorModel::kHostOwner, id}), L"") << i;
  }
}

TEST(CairnboxModulation, OwnSourcesTakeRoutingsUpToTheirLimit) {
  Instance c;
  CairnboxEditorModel& m = c.model();
  GlobalsEditorModel& g = m.globals();
  // A macro, a legacy envelope and a modulator: each may feed 14 routings.
  for (const std::uint16_t id : {std::uint16_t{3}, std::uint16_t{10}, std::uint16_t{40}}) {
    const ModulationSourceId source{EditorModel::kOwnOwner, id};
    g.selectedModulationSource.setValue(source, ChangeFlags::Interactive);
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 0) << id;
    for (std::uint16_t t = 0; t < 14; ++t)
      EXPECT_TRUE(m.addModulation(source, {EditorModel::kOwnOwner, static_cast<std::uint16_t>(320 + t)})) << id << " " << t;
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 1) << id;
    EXPECT_FALSE(m.addModulation(source, {EditorModel::kOwnOwner, 400})) << id;
    while (g.activeModulations.getValue() > 0) m.removeModulationAt(0);
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 0) << id;
  }
}
