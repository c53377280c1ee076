// The audio path allocates nothing and takes no lock after warm-up. This binary replaces the
// global allocation functions and interposes pthread_mutex_lock, counting calls made by the
// testing thread while a scope is open, and runs the driver, the knotlet templates and the DSP
// building blocks through many blocks of varied sizes.
#include "../DspFrameFixtures.h"

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/dsp/ModulatorDsp.h>
#include <corvessa/dsp/NoteStack.h>
#include <corvessa/dsp/Oversampler.h>
#include <corvessa/dsp/PitchTracker.h>
#include <corvessa/runtime/DataStream.h>

#include "../../support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

using corvessa::testing::AudioPathScope;

namespace corvessa {
namespace {

using testing::CountingKnotletOf;
using testing::CountingMasterOf;
using testing::PlainKnotletModel;

// The smallest host that processBlock can drive: it hands out the same master for each block and
// does no work of its own, so whatever is counted comes from the driver and the templates. It
// keeps only a reference, so the master must outlive it.
class KnotletHost : public BlockHost {
 public:
  explicit KnotletHost(MasterDsp& m) : master_(m) {}
  void beginBlock(const DspEvent*, std::int32_t, std::int32_t) override {}
  MasterDsp* masterDsp() override { return &master_; }
  void endBlock() override {}

 private:
  MasterDsp& master_;
};

// Guards the other tests here: a counter that saw nothing would let their zero checks pass. The
// vector object and its three elements are two separate heap allocations, and of the mutex calls
// only the lock counts.
TEST(AudioPath, ScopeSeesAllocationsAndLocks) {
  AudioPathScope scope;
  auto* p = new std::vector<int>(3);
  delete p;
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&m);
  pthread_mutex_unlock(&m);
  EXPECT_GE(scope.allocations(), 2);
  EXPECT_EQ(scope.locks(), 1);
}

TEST(AudioPath, DriverAndKnotletTemplatesAllocateNothingAndTakeNoLock) {
  // The plain model runs the real modulation pass and parameter-change queue.
  PlainKnotletModel model;
  model.setLatency(300);
  CountingMasterOf<PlainKnotletModel> master;
  master.addVoice(std::make_unique<CountingKnotletOf<PlainKnotletModel>>(), 48000.0f);
  master.setDspModel(&model);
  KnotletHost host(master);
  DspEventQueue queue;
  queue.reset();

  // Sized for the largest block, 1024 frames, and allocated before the counting scope opens.
  std::vector<float> inL(1024), inR(1024), outL(1024), outR(1024), aux(1024), auxOut(1024);
  const float* in[4] = {inL.data(), inR.data(), aux.data(), nullptr};
  float* out[4] = {outL.data(), outR.data(), auxOut.data(), nullptr};
  const int sizes[] = {1, 17, 64, 65, 128, 200, 333, 512, 1024};

  const auto runBlocks = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int size : sizes) {
        // Every third round is silent, so blocks with and without signal both occur.
        for (int i = 0; i < size; ++i) inL[i] = inR[i] = (round % 3 == 0) ? 0.0f : std::sin(0.01f * i);
        // Disabled when round % 5 is 4. Warm-up runs only rounds 0 and 1, so the disabled path is
        // first taken in round 4 of the counted run and must not allocate even then.
        model.setEnabled(round % 5 != 4);
        model.queueParameterChange(GlobalsDspModel::MonoLegato, ParameterRawData::fromInt(round % 2),
                                   static_cast<std::uint32_t>(size / 2), 0);
        // The three event offsets never descend and stay inside the block: size 17 gives 5, 8 and
        // 16, while size 1 puts all of them on frame 0.
        queue.add(testing::noteOnEvent(size / 3, round));
        queue.add(testing::controllerEvent(size / 2));
        queue.add(testing::noteOffEvent(size - 1, round));
        processBlock(queue, {2, 2}, host, DspTiming{0.0, 0.0, 2.0}, in, 48000.0f, out, size, false, nullptr);
      }
    }
  };
  runBlocks(2);  // warm-up
  AudioPathScope scope;
  runBlocks(20);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

TEST(AudioPath, DspBuildingBlocksAllocateNothingAndTakeNoLock) {
  Oversampler os(176400.0f, 18000.0, 18000.0, 90.0f);
  os.setSampleRate(44100.0f);
  UnisonDelayLine unison(0.05f);
  unison.setSampleRate(44100.0f);
  unison.clear();
  DelayBuffer delay(1.0f);
  delay.setSampleRate(44100.0f);
  PitchTracker tracker;
  tracker.setSampleRate(44100.0f);
  NoteStack notes;
  StereoModeMatrix matrix;
  matrix.reset();

  // Sized once for all 23 types: bind() below receives addresses of its elements, which would
  // dangle if the vector grew.
  std::vector<ModulatorSettings> settings(23);
  std::vector<std::unique_ptr<ModulatorDsp>> modulators;
  bool legato = false;
  for (int t = 0; t <= 22; ++t) {
    modulators.push_back(std::make_unique<ModulatorDsp>(static_cast<ModulatorType>(t), 4, 3, true, 44100.0f));
    settings[t].randomSpread = 0.5f;
    settings[t].triggerMode = t % 4;
    modulators.back()->bind(&settings[t], &legato);
  }

  // Four floats per frame for 64 frames, and four times that for the upsampled data, matching the
  // ratio of 176400 to 44100.
  std::vector<float> frames(64 * 4), up(64 * 4 * 4), l(64), r(64);
  const auto runBlocks = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < 64; ++i) {
        // The phase runs on from block to block, since round 1 starts at sample 64, so the filters
        // and delay lines see a continuous sine.
        l[i] = std::sin(0.05f * (round * 64 + i));
        r[i] = 0.5f * l[i];
      }
      interleaveStereo(frames.data(), l.data(), r.data(), 64);
      os.upsample(up.data(), frames.data(), 64);
      os.downsample(frames.data(), up.data(), 64);
      // The first cutoff moves with each round, from 12000 up to 12600 and back, so the glide
      // keeps getting new targets.
      os.glideCutoffs(64, 12000.0 + 100.0 * (round % 7), 15000.0);
      float* pair[2] = {l.data(), r.data()};
      matrix.encodePair(pair, 64, 0.5f);
      matrix.decodePair(pair, 64, 0.5f);
      for (int i = 0; i < 64; ++i) {
        unison.write(l[i], r[i]);
        (void)unison.readCubic(0.01f, 0.5f);
        delay.write(l[i], r[i]);
        (void)delay.readLeft(300);
      }
      tracker.process(l.data(), r.data(), 64);
      tracker.estimate();
      notes.noteOn(testing::noteOnEvent(0, round, static_cast<std::uint8_t>(round % 128)).noteOn);
      // Note-offs come only in even rounds and carry the previous round's number, so there are
      // half as many as note-ons. Round 0 sends -1, a number that no note-on here uses.
      if (round % 2 == 0) notes.noteOff(testing::noteOffEvent(0, round - 1).noteOff);
      (void)notes.currentPitch();
      for (auto& m : modulators) {
        // Voice and gate cycle with periods 3 and 2, so six rounds cover each voice with the gate
        // both open and closed. The three warm-up rounds reach each voice once; voice 1 first gets
        // an open gate in round 4, inside the counted run.
        const int v = round % 3;
        m->copyVoiceFrom(v);
        m->setGate(v, round % 2 == 0);
        m->noteOn(v, testing::noteOnEvent(0, round).noteOn);
        m->controller(v, testing::controllerEvent(0, kPitchBendController, 0.7f).controller);
        m->render(v, l.data(), r.data(), 64);
        (void)m->process(v, 64.0 / 44100.0, 2.0, round * 0.01);
        (void)m->currentValue(v);
      }
    }
  };
  runBlocks(3);
  AudioPathScope scope;
  runBlocks(200);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

TEST(AudioPath, DisplayStreamPushAllocatesNothingAndTakesNoLock) {
  // Created before the scope opens, because only push() has to be free of allocations.
  auto stream = DataStream<float, 65536>::create();
  std::vector<float> block(64, 0.25f);
  AudioPathScope scope;
  int taken = 0;
  // Past the point where the unread stream is full, so the dropping path runs too.
  for (int round = 0; round < 1100; ++round) taken += stream->push(block.data(), 64);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
  // 70400 values are offered and nothing reads them. The first 1023 pushes take 65472, the next
  // takes the last 63, and the remaining 76 take none: the stream holds one value fewer than its
  // size, and a push may be accepted in part.
  EXPECT_EQ(taken, 65535);
}

}  // namespace
}  // namespace corvessa
