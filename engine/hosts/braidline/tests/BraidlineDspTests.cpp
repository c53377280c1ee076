// Whole Braidline instances through the VST2 adapter, as a host opens them: the channel layout,
// the latency every path is aligned to, the output modes, sleep and wake, and the master's
// display exchange.
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineDsp.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/vst2/Vst2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace corvessa::braidline;

namespace {

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr int kChannelsIn = 4;
constexpr int kChannelsOut = 12;

// One instance opened through the adapter, run in host blocks.
struct Instance {
  Instance() {
    static const bool registered = registerBraidline();
    EXPECT_TRUE(registered);
    EXPECT_TRUE(braidline::test::registerTestKnotlets());
    plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
    effect = plugin->getAeffect();
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Instance() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

  BraidlineEditorModel& model() { return static_cast<BraidlineEditorModel&>(*plugin->getComponents().editorModel); }
  BraidlineController& controller() { return static_cast<BraidlineController&>(*plugin->getComponents().controller); }
  BraidlineMasterDsp* master() { return dynamic_cast<BraidlineMasterDsp*>(plugin->getComponents().dspModel->getMasterDsp()); }

  void addDelay(int lane, std::int32_t latency) {
    MasterKnotletList& list = model().lanes[static_cast<std::size_t>(lane - 1)].knotlets;
    auto k = boost::make_shared<KnotletInstance>(braidline::test::kDelayKnotletId, u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + next++)),
                                                 &plugin->getRootContext());
    static_cast<braidline::test::DelayKnotletModel&>(*k->getDspModel()).setLatency(latency);
    k->getEditorModel()->defaults().latency.setValue(latency, ChangeFlags::Interactive);
    list.add(k);
    controller().updateLatency();
  }

  // Runs `frames` samples of the four inputs through host blocks of `block` samples.
  std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& in, std::size_t frames, int block = 512) {
    std::vector<std::vector<float>> out(kChannelsOut, std::vector<float>(frames, 0.0f));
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

std::vector<std::vector<float>> impulse(std::size_t frames, std::size_t at = 0) {
  std::vector<std::vector<float>> in(kChannelsIn, std::vector<float>(frames, 0.0f));
  in[0][at] = 1.0f;
  in[1][at] = 1.0f;
  return in;
}

// The first sample that is not exactly zero, or -1. (A band's low-pass starts very small, so any
// threshold would place it late.)
long firstSound(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) return static_cast<long>(i);
  return -1;
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

}  // namespace

TEST(BraidlineEntry, DescriptorAndChannelLayout) {
  PluginDescriptor d;
  getBraidlineDescriptor(d, HostVst2);
  EXPECT_STREQ(d.displayName, L"Braidline");
  EXPECT_STREQ(d.fullName, L"Braidline");
  EXPECT_EQ(d.modelVersion, 1058);
  EXPECT_FALSE(d.isInstrument);
  EXPECT_TRUE(d.isEffect);
  EXPECT_TRUE(d.isEffectsHost);
  EXPECT_TRUE(d.receivesMidi);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.auxOutputChannels, 10);
  EXPECT_EQ(d.category, 6);
  EXPECT_EQ(d.productInfo.presetTypeText, L"braidline");
  EXPECT_TRUE(d.productInfo.knotlet);

  Instance b;
  EXPECT_EQ(b.effect->numParams, 179);
  EXPECT_EQ(b.effect->numInputs, 4);
  EXPECT_EQ(b.effect->numOutputs, 12);
  EXPECT_EQ(b.effect->version, 0x40020100);
  EXPECT_EQ(b.effect->dispatcher(b.effect, effCanDo, 0, 0, const_cast<char*>("MPE"), 0.0f), 1);
  EXPECT_EQ(b.effect->dispatcher(b.effect, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"), 0.0f), 1);
  char name[64] = {};
  b.effect->dispatcher(b.effect, effGetParamName, 149, 0, name, 0.0f);
  EXPECT_STREQ(name, "Main Gain");
  EXPECT_EQ(b.controller().getPluginName(), L"Braidline");
  // The plug-in's MIDI bindings drive the MIDI inputs' wheels.
  BraidlineEditorModel& m = b.model();
  ASSERT_TRUE(m.midiBindings);
  EXPECT_GE(m.midi.modWheel.modWheel.index, 0);
  EXPECT_EQ(m.midiBindings->getParameterForController(1), m.midi.modWheel.modWheel.index);
  EXPECT_EQ(m.midiBindings->getParameterForController(128), m.midi.pitchWheel.index);
}

TEST(BraidlineEntry, FactoryWiresTheDspPeers) {
  Instance b;
  BraidlineEditorModel& m = b.model();
  DspModel& dsp = *b.plugin->getComponents().dspModel;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.lanes[static_cast<std::size_t>(i)].knotlets.getDspPeer().get(), &dsp.getKnotletList(i)) << i;
  // Each editor-side input choice drives its own DSP-side entry, before any block runs.
  for (int i = 0; i < BraidlineEditorModel::kInputSourceSlots; ++i) {
    EXPECT_EQ(dsp.getInputSource(i).requested.load(), m.rawInputSourceSlot(i)->selectedDspSource()) << i;
    m.rawInputSourceSlot(i)->select(0x6D61696E);  // "Main"
    EXPECT_EQ(dsp.getInputSource(i).requested.load(), m.rawInputSourceSlot(i)->selectedDspSource()) << i;
  }
  EXPECT_EQ(dsp.getInputSource(5).requested.load(), 1);  // modulator 1 offers the host's "Main"
  // Both sides hold the same display blocks.
  auto& typed = static_cast<BraidlineDspModel&>(dsp);
  EXPECT_EQ(m.graphStream().get(), typed.graphStream.get());
  EXPECT_EQ(m.displayBlock().get(), typed.spectrumBlock.get());
  EXPECT_EQ(m.lfos[1].valueStream.get(), typed.lfos[1].valueStream.get());
  EXPECT_EQ(m.voiceInfo[63].positions[31].history.get(), typed.voiceInfo[63].historyStreams[31].get());
  ASSERT_TRUE(typed.graphStream);
  b.run(impulse(64), 64);
  ASSERT_NE(b.master(), nullptr);
  EXPECT_EQ(b.master()->count(), 1);
  EXPECT_FALSE(b.master()->voice(0)->polyphonic());
}

// Lane 6 holds a knotlet of latency 64, Lane 2 one of 100 and Lane 4 one of 30: every path of the
// instance leaves 164 samples after it came in.
struct LatencyTest : ::testing::Test {
  void SetUp() override {
    b.addDelay(6, 64);
    b.addDelay(2, 100);
    b.addDelay(4, 30);
    ASSERT_EQ(b.model().defaultsModel.latency.getValue(), 164);
  }
  Instance b;
  static constexpr std::size_t kFrames = 4096;
};

TEST_F(LatencyTest, ReportedAndMetByTheMainOutput) {
  EXPECT_EQ(b.effect->initialDelay, 164);
  const auto out = b.run(impulse(kFrames), kFrames);
  EXPECT_EQ(firstSound(out[0]), 164);
  EXPECT_EQ(firstSound(out[1]), 164);
}

TEST_F(LatencyTest, EveryPathMeetsIt) {
  struct Case {
    const char* name;
    float post;
    float mainMix;
    int mode;
  };
  const Case cases[] = {
      {"bands through Lane 7", 1.0f, 1.0f, 0},
      {"bypass at Post 0", 0.0f, 1.0f, 0},
      {"dry at Main Mix 0", 1.0f, 0.0f, 0},
      {"half and half", 0.5f, 0.5f, 1},
  };
  for (const Case& c : cases) {
    Instance i;
    i.addDelay(6, 64);
    i.addDelay(2, 100);
    i.addDelay(4, 30);
    for (auto& lane : i.model().lanes) lane.post.setValue(c.post, ChangeFlags::Interactive);
    i.model().master.mainMix.setValue(c.mainMix, ChangeFlags::Interactive);
    i.model().outputMode.setValue(c.mode, ChangeFlags::Interactive);
    const auto out = i.run(impulse(kFrames), kFrames);
    EXPECT_EQ(firstSound(out[0]), 164) << c.name;
    EXPECT_EQ(firstSound(out[1]), 164) << c.name;
    if (c.mode == 1) {
      for (int ch = 2; ch < kChannelsOut; ++ch) EXPECT_EQ(firstSound(out[static_cast<std::size_t>(ch)]), 164) << c.name << " aux " << ch;
    } else {
      for (int ch = 2; ch < kChannelsOut; ++ch) EXPECT_EQ(firstSound(out[static_cast<std::size_t>(ch)]), -1) << c.name << " aux " << ch;
    }
  }
}

TEST_F(LatencyTest, AuxOnlySilencesTheMainOutput) {
  b.model().outputMode.setValue(static_cast<int>(BraidlineConstants::OutputMode::AuxOnly), ChangeFlags::Interactive);
  const auto out = b.run(impulse(kFrames), kFrames);
  EXPECT_EQ(firstSound(out[0]), -1);
  EXPECT_EQ(firstSound(out[1]), -1);
  // The bands still reach their aux pairs, and together they are the whole signal.
  std::vector<float> sum(kFrames, 0.0f);
  for (int band = 0; band < 5; ++band) {
    const auto& aux = out[static_cast<std::size_t>(2 + 2 * band)];
    EXPECT_EQ(firstSound(aux), 164) << band;
    for (std::size_t t = 0; t < kFrames; ++t) sum[t] += aux[t];
  }
  EXPECT_GT(energy(sum), 0.5);
}

TEST_F(LatencyTest, SleepsAfterTheTailAndWakesAtOnce) {
  b.run(impulse(8192), 8192);
  BraidlineMasterDsp* master = b.master();
  ASSERT_NE(master, nullptr);
  EXPECT_TRUE(master->voice(0)->isSleeping());
  // A new impulse is heard at once and as a fresh instance plays it (the filters kept only what
  // lies below the silence threshold).
  const auto out = b.run(impulse(1024), 1024);
  EXPECT_FALSE(master->voice(0)->isSleeping());
  Instance fresh;
  fresh.addDelay(6, 64);
  fresh.addDelay(2, 100);
  fresh.addDelay(4, 30);
  const auto expected = fresh.run(impulse(1024), 1024);
  for (std::size_t t = 0; t < 1024; ++t) ASSERT_NEAR(out[0][t], expected[0][t], 1e-5f) << t;
  EXPECT_EQ(firstSound(expected[0]), 164);
  EXPECT_GT(energy(out[0]), 0.1);
}

TEST(BraidlineDsp, NeutralLanesPassTheSignalThroughTheAllPassPath) {
  // Without knotlets the instance has no latency; the output is the input through the crossover's
  // all-passes, whose band sum and dry path agree, so Main Mix does not change it.
  const std::size_t frames = 8192;
  std::vector<std::vector<float>> in(kChannelsIn, std::vector<float>(frames, 0.0f));
  std::uint32_t seed = 5;
  for (std::size_t t = 0; t < frames; ++t) {
    seed = seed * 1664525u + 1013904223u;
    in[0][t] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    in[1][t] = 0.5f * in[0][t];
  }
  Instance wet;
  Instance half;
  half.model().master.mainMix.setValue(0.5f, ChangeFlags::Interactive);
  const auto a = wet.run(in, frames);
  const auto c = half.run(in, frames, 37);
  double diff = 0.0;
  for (std::size_t t = 0; t < frames; ++t) diff += std::pow(static_cast<double>(a[0][t]) - c[0][t], 2);
  EXPECT_LT(diff, 1e-8 * energy(a[0]));
  EXPECT_GT(energy(a[0]), 0.1 * energy(in[0]));
}

TEST(BraidlineMaster, DisplayStreamDropsEntriesWhileFull) {
  Instance b;
  const auto& stream = b.model().graphStream();
  ASSERT_TRUE(stream);
  std::vector<std::vector<float>> in(kChannelsIn, std::vector<float>(64 * 150, 0.1f));
  b.run(in, 64 * 150, 64);
  // Nobody reads: the stream holds its 99 entries and the rest were dropped; processing went on.
  EXPECT_EQ(stream->writable(), 0);
}

TEST(BraidlineMaster, SpectrumStoresUntilTheBlockIsFullThenWaits) {
  Instance b;
  DataBlock<float, 2048>* block = b.model().displayBlock().get();
  ASSERT_NE(block, nullptr);
  std::vector<std::vector<float>> in(kChannelsIn, std::vector<float>(2020, 0.25f));
  b.run(in, 2020, 2020);
  EXPECT_EQ(block->fillPosition(), 2020);
  EXPECT_FALSE(block->isReady());
  std::vector<std::vector<float>> more(kChannelsIn, std::vector<float>(64, 0.25f));
  b.run(more, 64, 64);
  // 28 of the 64 samples fill the block, the other 36 are dropped.
  EXPECT_TRUE(block->isReady());
  EXPECT_EQ(block->fillPosition(), 0);
  EXPECT_FLOAT_EQ(block->values()[0], 0.5f);  // L + R of the input, as "Lane 6" left it
  EXPECT_FLOAT_EQ(block->values()[2047], 0.5f);
  b.run(more, 64, 64);
  EXPECT_EQ(block->fillPosition(), 0);  // nothing collected while the reader has not taken it
  block->release();
  b.run(more, 64, 64);
  EXPECT_EQ(block->fillPosition(), 64);
}

TEST(BraidlineDsp, NoteEventsReachTheKnotletsOfEveryLane) {
  Instance b;
  std::vector<braidline::test::DelayKnotletModel*> knotlets;
  for (int lane = 1; lane <= 7; ++lane) {
    b.addDelay(lane, 0);
    const auto& list = b.model().lanes[static_cast<std::size_t>(lane - 1)].knotlets;
    knotlets.push_back(&static_cast<braidline::test::DelayKnotletModel&>(*list.at(list.size() - 1)->getDspModel()));
  }
  b.run(impulse(64), 64);  // builds the master DSP
  VstMidiEvent on{};
  on.type = kVstMidiType;
  on.byteSize = sizeof on;
  on.midiData[0] = static_cast<char>(0x90);
  on.midiData[1] = 60;
  on.midiData[2] = 100;
  VstEventList<2> events;
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<VstEvent*>(&on);
  b.effect->dispatcher(b.effect, effProcessEvents, 0, 0, events.list(), 0.0f);
  b.run(impulse(128), 128);
  for (std::size_t lane = 0; lane < knotlets.size(); ++lane) EXPECT_EQ(knotlets[lane]->noteOns, 1) << "lane " << lane + 1;
}

// The editor side changes splits, lanes and knotlets on the main thread while a host's audio
// thread runs the instance: the audio stays finite and the changes arrive.
TEST(BraidlineDsp, TheMainThreadEditsWhileTheAudioThreadRuns) {
  Instance b;
  b.run(impulse(64), 64);
  std::atomic<bool> done{false};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    std::vector<std::vector<float>> in(kChannelsIn, std::vector<float>(512, 0.0f));
    for (std::size_t t = 0; t < 512; ++t) in[0][t] = in[1][t] = 0.25f * std::sin(0.05f * static_cast<float>(t));
    while (!done.load()) {
      const auto out = b.run(in, 512, 37);
      for (float v : out[0])
        if (!std::isfinite(v)) finite = false;
    }
  });
  for (int round = 0; round < 40; ++round) {
    b.model().splitFrequency[static_cast<std::size_t>(round % 4)].setNormalized(0.2f + 0.01f * static_cast<float>(round),
                                                                                  ChangeFlags::Interactive);
    b.model().lanes[1].gain.setValue(round % 2 == 0 ? 0.5f : 1.0f, ChangeFlags::Interactive);
    b.model().lanes[static_cast<std::size_t>(round % 5)].enabled.setValue(round % 3 == 0 ? 0 : 1, ChangeFlags::Interactive);
    if (round % 10 == 0) b.addDelay(2, 10 + round);
    if (round % 10 == 5) b.model().lanes[1].knotlets.remove(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  audio.join();
  EXPECT_TRUE(finite.load());
  EXPECT_EQ(b.model().lanes[1].knotlets.size(), 0);
}

// --- values from other threads and MIDI controllers, through the VST2 entry -----------------------

namespace {

float hostValue(AEffect* e, int index) { return e->getParameter(e, index); }

// Sets a host value the way the bridge does: from a thread that is not the instance's own.
void setFromOtherThread(AEffect* e, int index, float value) {
  std::thread([&] { e->setParameter(e, index, value); }).join();
}

constexpr int kMainGain = 149;

}  // namespace

TEST(BraidlineEntry, HostValuesFromOtherThreadsReachTheModelAtEveryMainThreadPoint) {
  struct Case {
    const char* what;
    void (*poll)(AEffect*);
  };
  const Case cases[] = {
      {"editor idle", [](AEffect* e) { e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f); }},
      {"plain idle", [](AEffect* e) { e->dispatcher(e, effIdle, 0, 0, nullptr, 0.0f); }},
      {"heartbeat", [](AEffect*) { HeartBeat::getInstance()->beat(); }},
      {"read-back", [](AEffect* e) { hostValue(e, 0); }},
  };
  for (const Case& c : cases) {
    Instance b;
    ASSERT_NE(HeartBeat::getInstance(), nullptr);  // started with the first instance
    ParameterBase& gain = *b.model().automatableParameter(kMainGain);
    const float before = gain.getNormalized();
    setFromOtherThread(b.effect, kMainGain, 0.25f);
    b.run(impulse(64), 64);
    // The DSP side has it at once; the editor model only once the main thread polls.
    ParameterRawData raw;
    gain.getRawMapper()->normalizedToRaw(0.25f, raw);
    EXPECT_EQ(b.plugin->getComponents().dspModel->flatParameter(gain.index).value.bits, raw.bits) << c.what;
    EXPECT_EQ(gain.getNormalized(), before) << c.what;
    c.poll(b.effect);
    EXPECT_NEAR(gain.getNormalized(), 0.25f, 1e-5f) << c.what;
  }
}

TEST(BraidlineEntry, HostReadsAndSavesTheValueItSetFromAnotherThread) {
  Instance a;
  setFromOtherThread(a.effect, kMainGain, 0.25f);
  setFromOtherThread(a.effect, 0, 0.4f);  // Split 1
  EXPECT_NEAR(hostValue(a.effect, kMainGain), 0.25f, 1e-5f);
  char text[64] = {};
  a.effect->dispatcher(a.effect, effGetParamDisplay, kMainGain, 0, text, 0.0f);
  EXPECT_STREQ(text, toAsciiText(a.model().automatableParameter(kMainGain)->getDisplayText()).c_str());

  // A state saved right after off-thread writes (nothing polled in between) holds them.
  Instance fresh;
  setFromOtherThread(fresh.effect, kMainGain, 0.75f);
  void* data = nullptr;
  const auto size = fresh.effect->dispatcher(fresh.effect, effGetChunk, 0, 0, &data, 0.0f);
  ASSERT_GT(size, 0);
  std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
  Instance loaded;
  loaded.effect->dispatcher(loaded.effect, effSetChunk, 0, static_cast<VstIntPtr>(bytes.size()), bytes.data(), 0.0f);
  EXPECT_NEAR(hostValue(loaded.effect, kMainGain), 0.75f, 1e-5f);
}

TEST(BraidlineEntry, ControllerBindingsDriveTheMidiInputsThroughTheAdapter) {
  struct Case {
    const char* what;
    std::uint8_t status, data1, data2;
    float expected;  // normalised
    bool pitch;
  };
  const Case cases[] = {
      {"CC 1 full", 0xB0, 1, 127, 1.0f, false},
      {"CC 1 zero", 0xB0, 1, 0, 0.0f, false},
      {"pitch bend 3/4", 0xE0, 0, 96, 0.75f, true},
  };
  for (const Case& c : cases) {
    Instance b;
    ParameterBase& p = c.pitch ? static_cast<ParameterBase&>(b.model().midi.pitchWheel)
                               : static_cast<ParameterBase&>(b.model().midi.modWheel.modWheel);
    // Start away from the value the event sets.
    p.setNormalized(c.expected > 0.5f ? 0.0f : 0.5f, ChangeFlags::Interactive);
    b.run(impulse(64), 64);
    const float before = p.getNormalized();

    VstMidiEvent midi{};
    midi.type = kVstMidiType;
    midi.byteSize = sizeof midi;
    midi.midiData[0] = static_cast<char>(c.status);
    midi.midiData[1] = static_cast<char>(c.data1);
    midi.midiData[2] = static_cast<char>(c.data2);
    VstEventList<2> events;
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&midi);
    // Events and audio on a thread of their own, as a host's audio thread.
    std::thread([&] {
      b.effect->dispatcher(b.effect, effProcessEvents, 0, 0, events.list(), 0.0f);
      b.run(impulse(64), 64);
    }).join();

    ParameterRawData expected;
    p.getRawMapper()->normalizedToRaw(c.expected, expected);
    EXPECT_EQ(b.plugin->getComponents().dspModel->flatParameter(p.index).value.bits, expected.bits) << c.what;
    EXPECT_EQ(p.getNormalized(), before) << c.what;
    b.effect->dispatcher(b.effect, effEditIdle, 0, 0, nullptr, 0.0f);
    EXPECT_NEAR(p.getNormalized(), c.expected, 1e-5f) << c.what;
    EXPECT_EQ(b.model().midiBindings->getLastController(), c.pitch ? kPitchBendController : 1) << c.what;
  }
}

// --- knotlets added later see the host's modulation configuration ----------------------------------

TEST(BraidlineKnotlets, AKnotletAddedLaterSharesTheHostsConfiguration) {
  Instance b;
  BraidlineEditorModel& m = b.model();
  ModulationEditorModel& slot = m.globals().slot(0);
  // The host's own parameter 7, and a parameter of the knotlet-to-be (suffix 'a').
  slot.target.setValue(ModulationTargetId{EditorModel::kOwnOwner, 7}, ChangeFlags::Interactive);
  m.globals().slot(1).target.setValue(ModulationTargetId{u'a', 3}, ChangeFlags::Interactive);
  const std::int32_t versionBefore = m.globals().modulationConfigurationVersion.getValue();

  b.addDelay(2, 0);
  const auto knotlet = m.lanes[1].knotlets.at(0);
  ASSERT_TRUE(knotlet);
  ASSERT_EQ(knotlet->getNameSuffix(), u'a');
  EditorModel& front = *knotlet->getEditorModel();
  // Seen from the knotlet: the host's parameter is its host's, its own is its own.
  EXPECT_EQ(front.globals().slot(0).target.getValue(), (ModulationTargetId{EditorModel::kHostOwner, 7}));
  EXPECT_EQ(front.globals().slot(1).target.getValue(), (ModulationTargetId{EditorModel::kOwnOwner, 3}));
  EXPECT_GT(m.globals().modulationConfigurationVersion.getValue(), versionBefore);
  EXPECT_EQ(front.globals().modulationConfigurationVersion.getValue(), m.globals().modulationConfigurationVersion.getValue());

  // A change the knotlet makes comes back to the host with the owners seen from the host.
  front.globals().slot(2).target.setValue(ModulationTargetId{EditorModel::kOwnOwner, 4}, ChangeFlags::Interactive);
  EXPECT_EQ(m.globals().slot(2).target.getValue(), (ModulationTargetId{u'a', 4}));

  // Once removed, the knotlet no longer writes into the host.
  m.lanes[1].knotlets.remove(0);
  front.globals().slot(3).target.setValue(ModulationTargetId{EditorModel::kOwnOwner, 9}, ChangeFlags::Interactive);
  EXPECT_NE(m.globals().slot(3).target.getValue(), (ModulationTargetId{u'a', 9}));
}

// --- the model's modulation sources: their names for the host and its knotlets, their limits -------

TEST(BraidlineKnotlets, SourceNamesReachTheHostAndItsKnotlets) {
  Instance b;
  BraidlineEditorModel& m = b.model();
  const boost::shared_ptr<EditorModel> owner = b.plugin->getComponents().editorModel;
  ASSERT_EQ(m.modulationSourceCount(), 57);
  EXPECT_FALSE(m.modulationSource(57));
  EXPECT_FALSE(m.modulationSource(-1));

  b.addDelay(3, 0);
  EditorModel& front = *m.lanes[2].knotlets.at(0)->getEditorModel();
  struct Case { std::uint16_t id; const wchar_t* name; };
  // Macros carry the names the controller gives them; the other sources keep the model's.
  const Case cases[] = {{0, L"Macro 1"},   {7, L"Macro 8"},  {9, L"LFO #"},  {10, L"ENV"},  {12, L"Pitch"},
                        {14, L"Pitch Wheel"},      {15, L"MIDI"},   {55, L"Modulation Source"},
                        {56, L"Mod Wheel"}};
  for (const Case& c : cases) {
    const auto source = m.modulationSource(c.id);
    ASSERT_TRUE(source) << c.id;
    EXPECT_EQ(source.get(), &m.modulationSourceDescriptor(c.id));
    // The descriptor keeps the whole model alive, like every element the model hands out.
    EXPECT_FALSE(source.owner_before(owner) || owner.owner_before(source)) << c.id;
    EXPECT_EQ(m.getModulationSourceName({EditorModel::kOwnOwner, c.id}), c.name) << c.id;
    EXPECT_EQ(front.getModulationSourceName({EditorModel::kHostOwner, c.id}), c.name) << c.id;
  }

  // A renamed source is renamed for the host, for the knotlets it has and for those it gets later.
  m.modulationSourceDescriptor(24).setName(L"Wobble");
  EXPECT_EQ(m.getModulationSourceName({EditorModel::kOwnOwner, 24}), L"Wobble");
  EXPECT_EQ(front.getModulationSourceName({EditorModel::kHostOwner, 24}), L"Wobble");
  b.addDelay(5, 0);
  EXPECT_EQ(m.lanes[4].knotlets.at(0)->getEditorModel()->getModulationSourceName({EditorModel::kHostOwner, 24}),
            L"Wobble");
}

// Sources and parameters number themselves independently: the 57 source names leave parameters
// 0 to 56 their own names, in the model and through the host in its knotlets.
TEST(BraidlineKnotlets, SourceNamesLeaveTheParametersOfTheSameNumberTheirNames) {
  Instance b;
  BraidlineEditorModel& m = b.model();
  b.addDelay(3, 0);
  EditorModel& front = *m.lanes[2].knotlets.at(0)->getEditorModel();
  m.modulationSourceDescriptor(5).setName(L"Wobble");
  for (int i = 0; i < m.modulationSourceCount(); ++i) {
    const auto id = static_cast<std::uint16_t>(i);
    EXPECT_EQ(m.getParameterName({EditorModel::kOwnOwner, id}), m.flatParameterRef(i).getName()) << i;
    EXPECT_EQ(m.getParameterNameOverride({EditorModel::kOwnOwner, id}), L"") << i;
    EXPECT_EQ(front.getParameterNameOverride({EditorModel::kHostOwner, id}), L"") << i;
  }
  EXPECT_EQ(m.getModulationSourceName({EditorModel::kOwnOwner, 5}), L"Wobble");
  EXPECT_EQ(front.getModulationSourceName({EditorModel::kHostOwner, 5}), L"Wobble");
}

TEST(BraidlineModulation, OwnSourcesTakeRoutingsUpToTheirLimit) {
  Instance b;
  BraidlineEditorModel& m = b.model();
  GlobalsEditorModel& g = m.globals();
  // A macro, a legacy LFO and a modulator: each may feed 14 routings.
  for (const std::uint16_t id : {std::uint16_t{0}, std::uint16_t{8}, std::uint16_t{30}}) {
    const ModulationSourceId source{EditorModel::kOwnOwner, id};
    g.selectedModulationSource.setValue(source, ChangeFlags::Interactive);
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 0) << id;
    for (std::uint16_t t = 0; t < 14; ++t)
      EXPECT_TRUE(m.addModulation(source, {EditorModel::kOwnOwner, static_cast<std::uint16_t>(100 + t)})) << id << " " << t;
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 1) << id;
    EXPECT_FALSE(m.addModulation(source, {EditorModel::kOwnOwner, 200})) << id;
    while (g.activeModulations.getValue() > 0) m.removeModulationAt(0);
    EXPECT_EQ(g.modulationSourceMaxedOut.getValue(), 0) << id;
  }
}
