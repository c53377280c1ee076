// The crossover and the lanes allocate nothing and take no lock while they run. This binary
// replaces the global allocation functions and interposes pthread_mutex_lock.
#include "DspModelHelpers.h"
#include "TestKnotlets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>
#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/vst2/Vst2.h>

#include "../../../../core/tests/support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace corvessa::braidline {
namespace {

TEST(AudioPath, CrossoverAndLanesAllocateNothingAndTakeNoLock) {
  ASSERT_TRUE(test::registerTestKnotlets());
  RootContext root;
  test::TestLaneModel model;
  // The first delay names the switched-off Group by its suffix as parent and the second has no
  // parent, so the lane meets both a grouped and a free knotlet.
  model.addGroup(root, u'G', false);
  model.addDelay(root, 64, 0.5f, u'G');
  model.addDelay(root, 100, 0.7f);
  model.compensation = 30;
  model.mixValue = 0.6f;
  LaneProcessor lane;
  lane.setSampleRate(48000.0f);
  lane.bind(&model, 0);
  Crossover crossover;
  crossover.init();
  crossover.setSampleRate(48000.0f);
  crossover.activeCount = 5;
  // One buffer holds five bands of two channels with 64 samples each, 640 floats. Band k's left
  // channel starts at 128 * k and its right channel 64 later, so band 4 uses 512 to 639. No block
  // may therefore exceed 64 samples.
  std::vector<float> l(64), r(64), bands(5 * 2 * 64);
  float* pl[5];
  float* pr[5];
  for (int k = 0; k < 5; ++k) {
    pl[k] = bands.data() + 128 * k;
    pr[k] = pl[k] + 64;
  }

  auto runBlocks = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const int n = round % 3 == 0 ? 37 : 64;
      for (int i = 0; i < n; ++i) l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(round * 64 + i));
      // Odd rounds raise every boundary by 10 percent and even rounds restore it, so the crossover
      // gets new frequencies with each block.
      for (int m = 0; m < 4; ++m) crossover.boundaryFrequencies[static_cast<std::size_t>(m)] = kDefaultSplitFrequencies[static_cast<std::size_t>(m)] * (1.0f + 0.1f * static_cast<float>(round % 2));
      splitBands(crossover, l.data(), r.data(), pl, pr, n);
      ProcessContext block;
      block.main.set(pl[0], pr[0]);
      block.frames = n;
      model.muted = round % 7 == 0;
      model.panValue = round % 5 == 0 ? -0.5f : 0.2f;
      lane.run(block, round % 11 == 0);
      // Rounds 10, 60 and so on run the silent path, and rounds 20, 70 and so on reset the lane.
      // The five warm-up rounds reach neither, so their first use is counted too.
      if (round % 50 == 10) lane.processSilent(block);
      if (round % 50 == 20) lane.reset();
    }
  };
  // The warm-up stays outside the scope, so what the first blocks set up is not counted. Rounds
  // start again from 0 in the counted run.
  runBlocks(5);
  AudioPathScope scope;
  runBlocks(400);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

// Answers the version query with 2400, for VST 2.4, and every other request with 0.
VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// A whole instance with a knotlet in every lane, in "Main + Aux", run by a host in blocks of 512,
// 37 and 64 samples with parameter changes from the host between them.
TEST(AudioPath, ProcessReplacingAllocatesNothingAndTakesNoLock) {
  ASSERT_TRUE(test::registerTestKnotlets());
  ASSERT_TRUE(registerBraidline());
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  AEffect* e = plugin->getAeffect();
  auto& model = static_cast<BraidlineEditorModel&>(*plugin->getComponents().editorModel);
  for (int lane = 0; lane < 7; ++lane) {
    auto k = boost::make_shared<KnotletInstance>(test::kDelayKnotletId, u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + lane)),
                                                 &plugin->getRootContext());
    // The latency, 5 in the first lane up to 65 in the last, is set on the DSP model and the
    // editor model alike so that the two agree from the start.
    static_cast<test::DelayKnotletModel&>(*k->getDspModel()).setLatency(10 * lane + 5);
    k->getEditorModel()->defaults().latency.setValue(10 * lane + 5, ChangeFlags::Interactive);
    model.lanes[static_cast<std::size_t>(lane)].knotlets.add(k);
  }
  // Called once every lane holds its knotlet and latency, so that the controller works from the
  // full set.
  static_cast<BraidlineController&>(*plugin->getComponents().controller).updateLatency();
  model.outputMode.setValue(1, ChangeFlags::Interactive);
  model.lanes[2].post.setValue(0.5f, ChangeFlags::Interactive);
  // Sample rate and block size are given before the plugin is switched on, the order a VST2 host
  // follows.
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<std::vector<float>> in(4, std::vector<float>(512)), out(12, std::vector<float>(512));
  for (std::size_t i = 0; i < 512; ++i) {
    in[0][i] = std::sin(0.01f * static_cast<float>(i));
    in[1][i] = 0.5f * in[0][i];
    in[2][i] = 0.1f;
  }
  std::vector<float*> ins, outs;
  for (auto& c : in) ins.push_back(c.data());
  for (auto& c : out) outs.push_back(c.data());
  const VstInt32 sizes[] = {512, 37, 64};
  // Two blocks of each size run before counting starts.
  for (int warm = 0; warm < 6; ++warm) e->processReplacing(e, ins.data(), outs.data(), sizes[warm % 3]);

  long allocations = 0, locks = 0;
  for (int round = 0; round < 60; ++round) {
    // The split changes every round and the gain every second round, so four rounds go through all
    // four combinations.
    e->setParameter(e, 0, (round & 1) != 0 ? 0.3f : 0.4f);   // "Split 1 Frequency"
    e->setParameter(e, 149, (round & 2) != 0 ? 0.6f : 0.7f);  // "Main Gain"
    // A new scope for each block keeps the setParameter calls above, made as the host, out of the
    // totals.
    AudioPathScope scope;
    e->processReplacing(e, ins.data(), outs.data(), sizes[round % 3]);
    allocations += scope.allocations();
    locks += scope.locks();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(locks, 0);
  // Guards against passing on silence. Only blocks of 512 reach sample 500, so this value was
  // written in round 57, the last with that size.
  EXPECT_NE(out[0][500], 0.0f);
  EXPECT_NE(out[2][500], 0.0f);  // band 1 on its aux pair
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

// The model's block work and the modulation schedule, rebuilds included.
TEST(AudioPath, ModulationScheduleAndModelAllocateNothingAndTakeNoLock) {
  RootContext root;
  PluginDescriptor d;
  d.id = fourCharId("qbrd");
  d.modelVersion = BraidlineEditorModel::kModelVersion;
  // This editor model serves only to build the owner table that the schedule's refresh reads.
  auto editor = makeEditorModel<BraidlineEditorModel>(d, HostContext{HostVst2, &root, nullptr});
  const std::span<const std::int32_t> owners = buildParameterOwnerTable(*editor);
  auto model = std::make_unique<BraidlineDspModel>();
  BraidlineDspModel& m = *model;
  std::vector<std::unique_ptr<ModulatorDsp>> dsps;
  for (int slot = 0; slot < 6; ++slot) {
    // Slots 0, 2 and 4 are Random, 1 and 3 are Lfo, and 5 is AudioFollower.
    const ModulatorType type = slot == 5 ? ModulatorType::AudioFollower : slot % 2 ? ModulatorType::Lfo : ModulatorType::Random;
    test::setModulatorType(m, slot, type);
    dsps.push_back(std::make_unique<ModulatorDsp>(type, 65, -1, true, 48000.0f));
    // The slot gets a plain pointer while `dsps` keeps ownership, which is why the slots are
    // emptied at the end of the test.
    DataSlotTransfer t{dsps.back().get(), nullptr, nullptr};
    m.modulators[static_cast<std::size_t>(slot)].dsp.takeOver(t);
  }
  // The targets include parameters of modulators as well as a lane's gain, so some modulators are
  // themselves modulated.
  test::route(m, 0, 0, m.modulators[2].rate.getParameter(0).index, 0.5f);
  test::route(m, 1, 26, m.lanes[1].getParameter(LaneDspModel::Gain).index, 0.25f);
  test::route(m, 2, 24, m.modulators[1].getParameter(6).index, 0.5f);
  test::route(m, 3, 25, m.modulators[0].getParameter(6).index, 0.5f);
  test::route(m, 4, 27, 1, 0.5f, true);
  ModulationSchedule schedule;
  schedule.bindModel(&m.scheduledSources(), nullptr);
  std::array<ParameterSourceState, 8> states;
  for (int i = 0; i < 8; ++i) states[static_cast<std::size_t>(i)].bind(&m.macroValues[static_cast<std::size_t>(i)]);
  // The record, the graph stream and the spectrum block are created here because creating them
  // allocates; the rounds then reuse them.
  auto record = std::make_unique<DspGraphStreamEntry>();
  m.graphStream = DspGraphStream::create();
  m.spectrumBlock = boost::make_shared<SpectrumBlock>();
  std::vector<float> spectrum(64, 0.5f);

  auto runBlocks = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      // Slot 3 becomes an Envelope in rounds 7, 47 and so on and an Lfo again in rounds 27, 67 and
      // so on. The first switch falls after the warm-up, so it is counted.
      if (round % 20 == 7) test::setModulatorType(m, 3, round % 40 == 7 ? ModulatorType::Envelope : ModulatorType::Lfo);
      if (round % 30 == 11) m.modulatorAudioSources[5].requested = 2 + round % 5;
      // Route 5 keeps moving: round 3 uses 3 as its source and lane index 3, round 28 uses 4 and
      // lane index 0.
      if (round % 25 == 3) test::route(m, 5, round % 8, m.lanes[round % 7].getParameter(LaneDspModel::Pan).index, 0.1f);
      m.takeInputSourceChanges();
      // Refreshed after the edits above and before the voices, so that each round runs on the
      // schedule its own edits call for.
      schedule.refresh(owners);
      m.processParameterChanges(64);
      record->voiceCount = 0;
      for (int voice = 0; voice < 4; ++voice) {
        ProcessContext c = test::blockOf(round % 3 == 0 ? 37 : 64);
        // Publishing is on in even rounds only, so both paths are counted.
        c.publish = round % 2 == 0;
        updateScheduledParameters(schedule, c, voice, states.data(), 60.0f, 48000.0f, *record);
        m.applyVoiceModulation(c, voice);
        m.lanes[static_cast<std::size_t>(voice)].publishVuLevel(0.1f);
      }
      m.publishGraphEntry(*record);
      m.fillSpectrum(spectrum.data(), 64);
      m.publishFocusedVoice(round % 4);
      if (round % 50 == 49) m.resetVoiceRings(round % 4);
      // Empties the publish list as its reader would. The flags are reset first, because clearing
      // the list loses the indices that say which parameters were queued.
      for (std::int32_t i : m.publishList()) m.flatParameter(i).publishQueued = false;
      m.publishList().clear();
    }
  };
  runBlocks(5);
  AudioPathScope scope;
  runBlocks(400);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
  // `dsps` is declared after `model` and so is destroyed first; without this the slots would still
  // point at freed modulators when the model goes.
  for (auto& slot : m.modulators) {
    DataSlotTransfer none{};
    slot.dsp.takeOver(none);
  }
}

}  // namespace
}  // namespace corvessa::braidline
