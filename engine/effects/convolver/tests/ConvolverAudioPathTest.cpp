// The Convolver processing sub-blocks allocates nothing and takes no lock, with its parameters
// moving, through silence (sleep) and back.
#include "Convolver.h"

#include "AudioPathCounter.h"
#include "EffectHarness.h"

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace corvessa::convolver {
namespace {

// Bakes a response, builds a voice on its kernel, then runs 3000 sub-blocks of varying size inside
// a counting scope that must end with both counts at zero.
TEST(ConvolverAudioPath, ProcessingAllocatesNothingAndTakesNoLock) {
  effects::testing::EffectHarness h(fourCharId("qnco"), 48000.0f);
  auto& m = static_cast<ConvolverEditorModel&>(h.model());
  // The response is at 44.1 kHz while the plug-in runs at 48 kHz, so the bake has to resample it.
  SampleData ir(12000, 2, 44100.0f);
  for (std::int32_t f = 0; f < ir.frameCount(); ++f)
    for (int c = 0; c < 2; ++c) ir.setSample(c, f, std::sin(0.3f * static_cast<float>(f + c)) * std::exp(-0.0005f * static_cast<float>(f)));
  m.responseReferenceSlot.setValue(boost::make_shared<const SampleReference>(ir, ResourcePath{L"User", L"ir.wav"}, true),
                                   ChangeFlags::Interactive);
  auto& controller = static_cast<ConvolverController&>(h.controller());
  ASSERT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return !controller.isBaking(); }, std::chrono::seconds(30)));
  // Must follow the finished bake: a voice keeps the kernel it was built with.
  h.configure(48000.0f, 1);
  ASSERT_NE(h.master(), nullptr);
  auto* dsp = static_cast<ConvolverMasterDsp*>(h.master())->voice(0);
  // Without segments the loop would exercise none of the partitioned convolution, and the zero
  // counts would prove little.
  ASSERT_FALSE(dsp->engine().segments().empty());
  DspModel& model = h.dspModel();

  // Allocated before the scope opens and sized for the largest sub-block, so the test's own
  // buffers add nothing to the counts.
  std::vector<float> left(64), right(64);
  auto block = [&](std::int32_t n, float level, std::size_t round) {
    for (std::int32_t i = 0; i < n; ++i) {
      left[static_cast<std::size_t>(i)] = level * std::sin(0.01f * static_cast<float>(round * 64 + static_cast<std::size_t>(i)));
      right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }
    ProcessContext c;
    c.main.set(left.data(), right.data());
    c.main.silent = level == 0.0f;
    c.frames = n;
    c.beatsPerSecond = 2.0;
    dsp->process(c);
  };
  // One block runs before counting starts, so work done only on the first call is left out.
  block(64, 0.5f, 0);

  testing::AudioPathScope scope;
  const std::int32_t sizes[] = {64, 1, 17, 64, 33};
  for (std::size_t round = 0; round < 3000; ++round) {
    // x steps through 0, 0.1 up to 0.9 every 400 rounds, so Feedback runs from -0.5 to 0.4; Sync
    // Mode flips every 400 rounds. These writes are counted too.
    if (round % 40 == 0) {
      const float x = static_cast<float>(round % 400) / 400.0f;
      model.setParameterValue(0, ParameterRawData::fromFloat(0.2f + 0.7f * x));    // "Mix"
      model.setParameterValue(416, ParameterRawData::fromFloat(x - 0.5f));         // "Feedback"
      model.setParameterValue(417, ParameterRawData::fromFloat(0.5f - x));         // "Tone"
      model.setParameterValue(420, ParameterRawData::fromFloat(0.1f * x));         // "Delay Time (ms)"
      model.setParameterValue(423, ParameterRawData::fromInt(round % 800 < 400 ? 0 : 1));  // "Sync Mode"
    }
    // Mostly sound, with stretches of silence long enough to sleep.
    const float level = (round / 500) % 3 == 2 ? 0.0f : 0.5f;
    // Five rounds make 179 frames, so a silent stretch of 500 rounds lasts 17900 frames; rounds
    // 1000 to 1499 are silent and sound returns at 1500.
    block(sizes[round % 5], level, round);
  }
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
}

}  // namespace
}  // namespace corvessa::convolver
