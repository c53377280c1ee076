/*
 * Drives knotlet voices through single sub-blocks and checks when they process, sleep, reset or
 * pass the dry signal. Rig owns a model, a master and one voice, and plays a signal that continues
 * from one call to the next, so an output sample's value tells which input sample it came from.
 * Tests change the model's Defaults between sub-blocks, then read the output and the voice's call
 * counters. The last test exercises the delay ring directly, without a voice.
 */
#include "DspFrameFixtures.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace corvessa {
namespace {

using testing::CountingKnotlet;
using testing::CountingMaster;
using testing::TestKnotletModel;

// Drives one knotlet voice sub-block by sub-block, as the driver would.
struct Rig {
  // Declared before the master, so it is destroyed after it and the pointer given to setDspModel
  // stays valid for the master's whole life.
  TestKnotletModel model;
  CountingMaster master;
  // Points at the voice the master owns.
  CountingKnotlet* voice;
  std::int64_t position = 0;

  // The voice is added first, so installing the model reaches it and resets it once. Tests
  // therefore count resets relative to a starting value or expect that first one.
  Rig() {
    voice = &master.addVoice(std::make_unique<CountingKnotlet>(), 48000.0f);
    master.setDspModel(&model);
  }

  // Runs n frames of signal(position) on both channels; returns the left output.
  template <class Signal>
  std::vector<float> run(int n, Signal signal, bool bypassed = false) {
    std::vector<float> l(n), r(n);
    for (int i = 0; i < n; ++i) l[i] = r[i] = signal(position + i);
    position += n;
    ProcessContext c;
    c.main.set(l.data(), r.data());
    c.frames = n;
    c.bypassed = bypassed;
    // Sets the silence flag from the input; it has to run before process, which overwrites the
    // same buffers.
    detectSilence(c.main, n);
    master.beginBlock(c);
    voice->process(c);
    master.endBlock(c);
    return l;
  }
  std::vector<float> runSilent(int n) { return run(n, [](std::int64_t) { return 0.0f; }); }
  // Starts at 1, not 0, so a zero in the output can only be delay fill. Whole numbers of this size
  // are exact in a float.
  std::vector<float> runRamp(int n) { return run(n, [](std::int64_t p) { return static_cast<float>(p + 1); }); }
};

TEST(KnotletDsp, CreationAssignsRateAndVoiceIndexAndSetModelResetsOnce) {
  TestKnotletModel model;
  CountingMaster master;
  for (int i = 0; i < 3; ++i) master.addVoice(std::make_unique<CountingKnotlet>(), 44100.0f);
  EXPECT_EQ(master.count(), 3);
  EXPECT_EQ(master.voice(2)->voiceIndex(), 2);
  EXPECT_EQ(master.voice(0)->rate, 44100.0f);
  master.setDspModel(&model);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(master.voice(i)->resets, 1);
    EXPECT_EQ(master.voice(i)->modelChanges, 1);
  }
  EXPECT_EQ(master.modelChanges, 1);
  master.setDspModel(&model);  // already installed: nothing happens
  EXPECT_EQ(master.voice(0)->resets, 1);
  EXPECT_EQ(master.modelChanges, 1);
  master.resetDsps();
  EXPECT_EQ(master.voice(1)->resets, 2);
}

TEST(KnotletDsp, EachSubBlockRefreshesParametersAndBeginsTheModel) {
  Rig rig;
  rig.runRamp(64);
  rig.runRamp(32);
  EXPECT_EQ(rig.model.parameterUpdates, 2);
  EXPECT_EQ(rig.model.beginBlocks, 2);
}

struct DryPathCase {
  std::int32_t latency;
  std::int32_t expectedDelay;
};

// The latency is limited to the range 0 to 10112. 200 sub-blocks of 64 give 12800 samples, so even
// the longest delay leaves 2688 samples of the ramp to compare.
TEST(KnotletDsp, DisabledDryPathIsDelayedByTheLatency) {
  for (const DryPathCase c : {DryPathCase{0, 0}, DryPathCase{100, 100}, DryPathCase{20000, 10112}, DryPathCase{-5, 0}}) {
    SCOPED_TRACE(c.latency);
    Rig rig;
    rig.model.setLatency(c.latency);
    rig.model.setEnabled(false);
    rig.voice->gain = 3.0f;  // would show if the knotlet processed
    std::vector<float> out;
    for (int block = 0; block < 200; ++block) {
      const auto o = rig.runRamp(64);
      out.insert(out.end(), o.begin(), o.end());
    }
    for (int i = 0; i < static_cast<int>(out.size()); ++i) {
      const float expected = i < c.expectedDelay ? 0.0f : static_cast<float>(i - c.expectedDelay + 1);
      ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(rig.voice->audioCalls, 0);
  }
}

// The silent count is compared before the current sub-block is added. With a tail of 64, the
// counts at the start of three silent sub-blocks are 0, 64 and 128, and only 128 exceeds 64.
TEST(KnotletDsp, SleepsAfterTailPlusLatencyOfSilence) {
  Rig rig;
  rig.runSilent(64);  // right after the reset a silent input sleeps at once
  EXPECT_TRUE(rig.voice->isSleeping());
  EXPECT_EQ(rig.voice->sleeps, 1);
  rig.runRamp(64);
  EXPECT_FALSE(rig.voice->isSleeping());
  EXPECT_EQ(rig.voice->wakes, 1);
  rig.runSilent(64);
  rig.runSilent(64);
  EXPECT_FALSE(rig.voice->isSleeping());
  rig.runSilent(64);  // the third silent sub-block after sound
  EXPECT_TRUE(rig.voice->isSleeping());
  const int audio = rig.voice->audioCalls;
  rig.runSilent(64);
  EXPECT_EQ(rig.voice->audioCalls, audio);
  // One call right after the reset, one on falling asleep again and one for the sub-block just
  // run.
  EXPECT_EQ(rig.voice->silentCalls, 3);

  Rig latent;
  // The counts at the start of the sub-blocks are 0, 64, 128 and 192, so the fourth is the first
  // above 164.
  latent.model.setLatency(100);  // tail 64 + latency 100: asleep once more than 164 silent samples passed
  latent.runRamp(64);
  for (int i = 0; i < 3; ++i) latent.runSilent(64);
  EXPECT_FALSE(latent.voice->isSleeping());
  latent.runSilent(64);
  EXPECT_TRUE(latent.voice->isSleeping());
}

TEST(KnotletDsp, NegativeTailNeverSleeps) {
  Rig rig;
  rig.voice->tail = -1;
  for (int i = 0; i < 50; ++i) rig.runSilent(64);
  EXPECT_FALSE(rig.voice->isSleeping());
  EXPECT_EQ(rig.voice->audioCalls, 50);
}

TEST(KnotletDsp, RingingOutputDelaysTheSleepCount) {
  Rig rig;
  rig.runRamp(64);
  // The effect keeps sounding after its input fell silent.
  rig.voice->gain = 1.0f;
  for (int i = 0; i < 5; ++i) {
    // Builds the context by hand, because run() offers no way to change the buffer after silence
    // detection.
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    ProcessContext c;
    c.main.set(l.data(), r.data());
    c.frames = 64;
    detectSilence(c.main, 64);
    l[0] = 0.5f;  // what an echo tail would leave in the output
    rig.voice->process(c);
    EXPECT_EQ(rig.voice->silentCount(), 0);
  }
  EXPECT_FALSE(rig.voice->isSleeping());
}

// Disabling and locking must behave alike. The ramp continues throughout, so the four sub-blocks
// begin with 1, 65, 129 and 193, and a factor of 2 shows which of them were processed.
TEST(KnotletDsp, SwitchingOffProcessesOnceMoreThenResets) {
  for (bool viaLock : {false, true}) {
    SCOPED_TRACE(viaLock);
    Rig rig;
    rig.voice->gain = 2.0f;
    rig.runRamp(64);
    const int resets = rig.voice->resets;
    if (viaLock)
      rig.model.setLocked(true);
    else
      rig.model.setEnabled(false);
    const auto last = rig.runRamp(64);
    EXPECT_EQ(last[0], 2.0f * 65.0f);  // processed normally
    // The reset follows the last processed sub-block, so no old state is left for the next time it
    // is switched on.
    EXPECT_EQ(rig.voice->resets, resets + 1);
    const auto dry = rig.runRamp(64);
    EXPECT_EQ(dry[0], 129.0f);  // latency 0: the input unchanged
    EXPECT_EQ(rig.voice->resets, resets + 1);
    if (viaLock)
      rig.model.setLocked(false);
    else
      rig.model.setEnabled(true);
    const int audioBefore = rig.voice->audioCalls;
    const auto on = rig.runRamp(64);
    EXPECT_EQ(rig.voice->resets, resets + 2);  // resetState before the first processed sub-block
    EXPECT_EQ(rig.voice->audioCalls, audioBefore + 1);
    EXPECT_EQ(on[0], 2.0f * 193.0f);
  }
}

TEST(KnotletDsp, BypassedContextCountsAsDisabled) {
  Rig rig;
  rig.voice->gain = 2.0f;
  // The model stays enabled; only the context flag is set. A processed sample would be 2.
  const auto out = rig.run(64, [](std::int64_t) { return 1.0f; }, true);
  EXPECT_EQ(out[0], 1.0f);
}

TEST(KnotletDsp, DisabledKnotletSleepsOnlyWhileItsDryPathIsSilent) {
  Rig rig;
  rig.model.setEnabled(false);
  rig.model.setLatency(100);
  rig.runSilent(64);
  EXPECT_TRUE(rig.voice->isSleeping());
  // Sound returns: the first 100 output samples are still the delayed silence.
  rig.runRamp(64);
  EXPECT_TRUE(rig.voice->isSleeping());
  // Of the 100 delayed zeros, 64 came out in the sub-block before, so this one starts to sound at
  // its sample 36.
  rig.runRamp(64);
  EXPECT_FALSE(rig.voice->isSleeping());  // its output sounds: a host must not take it for silence
  rig.model.setEnabled(true);
  rig.runRamp(64);
  EXPECT_FALSE(rig.voice->isSleeping());
}

TEST(KnotletDsp, ResetEventResetsBeforeProcess) {
  Rig rig;
  rig.runRamp(64);
  const int resets = rig.voice->resets;
  const DspEvent events[] = {testing::plainEvent(DspEventType::Reset, 3), testing::controllerEvent(4),
                             testing::plainEvent(static_cast<DspEventType>(42), 0)};
  // No process call follows, so the reset must happen while the events are handled. The count
  // rises by exactly one: neither the controller nor the unknown type 42 resets.
  rig.voice->handleEvents(events, 3, DspTiming{});
  EXPECT_EQ(rig.voice->resets, resets + 1);
}

// With a delay of 10 and blocks of 8, the first block leaves all eight ones in the ring. The
// second gives two zeros and six ones, leaving a tail of 2, which comes out at the start of the
// third.
TEST(LatencyBuffer, SilentInputBypassesOnceTheTailHasComeOut) {
  LatencyBuffer ring;
  ring.delay = 10;
  std::vector<float> in(8, 1.0f), out(8);
  ring.process(out.data(), in.data(), 8, false);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
  std::vector<float> quiet(8, 0.0f);
  ring.process(out.data(), quiet.data(), 8, true);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(ring.tail, 2);
  ring.process(out.data(), quiet.data(), 8, true);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(ring.tail, 0);
  ring.process(out.data(), quiet.data(), 8, true);  // bypassed: the ring counts as empty
  EXPECT_EQ(ring.filled, 0);
  // The emptied ring must start over with zeros, not with samples left from the earlier sound.
  ring.process(out.data(), in.data(), 8, false);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));  // the first `delay` samples after sound are zeros
}

}  // namespace
}  // namespace corvessa
