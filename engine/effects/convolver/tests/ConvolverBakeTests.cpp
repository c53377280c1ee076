#include "Convolver.h"

#include "EffectHarness.h"

#include <corvessa/runtime/DataFolders.h>

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace corvessa::convolver {
namespace {

using effects::testing::EffectHarness;

ConvolverController& convolverController(EffectHarness& h) { return static_cast<ConvolverController&>(h.controller()); }

// Delivers finished bakes until none is pending, as an offline host does before it renders.
void waitForKernel(EffectHarness& h) {
  ASSERT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return !convolverController(h).isBaking(); },
                                                    std::chrono::seconds(30)));
}

SampleData response(std::int32_t frames, std::int32_t channels, float rate) {
  SampleData d(frames, channels, rate);
  for (std::int32_t f = 0; f < frames; ++f)
    for (std::int32_t c = 0; c < channels; ++c)
      d.setSample(c, f, (c + 1) * 0.1f * std::cos(0.05f * static_cast<float>(f)) * std::exp(-0.01f * static_cast<float>(f)));
  return d;
}

void setResponse(ConvolverEditorModel& m, SampleData data) {
  m.responseReferenceSlot.setValue(boost::make_shared<const SampleReference>(data, ResourcePath{L"User", L"ir.wav"}, true),
                                   ChangeFlags::Interactive);
}

TEST(ConvolverBake, SpectralMeasuresTakeTheLargestChannel) {
  // A five-frame response: each channel analysed on its own at 32 points. The weighted magnitude
  // is 0.8750987 for the first channel and 0.2736179 for the second; the largest bin magnitude
  // 1.875 and 1.3975214. Swapping the channels changes neither measure.
  const float a[5] = {1.0f, -0.5f, 0.25f, 0.0f, 0.125f};
  const float b[5] = {0.25f, 0.5f, -1.0f, 0.0f, 0.0f};
  for (bool swap : {false, true}) {
    SampleBuffer r(5, 2, 48000.0f);
    for (std::int32_t f = 0; f < 5; ++f) {
      r.setSample(swap ? 1 : 0, f, a[f]);
      r.setSample(swap ? 0 : 1, f, b[f]);
    }
    EXPECT_NEAR(weightedSpectralMagnitude(r, 48000.0), 0.8750987483, 1e-6) << swap;
    EXPECT_NEAR(peakSpectralMagnitude(r), 1.875f, 2e-6f) << swap;
  }
  EXPECT_EQ(weightedSpectralMagnitude(SampleBuffer(0, 2, 48000.0f), 48000.0), 0.0);
  EXPECT_EQ(peakSpectralMagnitude(SampleBuffer(0, 2, 48000.0f)), 0.0f);
  // Squares below the smallest normal float count as silence.
  SampleBuffer tiny(1, 2, 48000.0f);
  tiny.setSample(0, 0, 1e-20f);
  EXPECT_EQ(peakSpectralMagnitude(tiny), 0.0f);
}

TEST(ConvolverBake, WithoutAResponseTheEmptyKernelIsPublished) {
  EffectHarness h(kCode, 48000.0f);
  waitForKernel(h);
  const auto& k = h.modelAs<ConvolverEditorModel>().kernelSlot.get();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->latency(), 0);
  EXPECT_EQ(k->frames(), 0);
  EXPECT_TRUE(k->segments().empty());
  h.configure(48000.0f, 1);
  EXPECT_EQ(h.latency(), 0);
}

TEST(ConvolverBake, AResponseAtTheProcessingRateGainsTheResamplersFrames) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  setResponse(m, response(1000, 2, 48000.0f));
  waitForKernel(h);
  const auto& k = m.kernelSlot.get();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->frames(), 1128);
  EXPECT_EQ(k->latency(), 64);
  EXPECT_EQ(k->segments().size(), 4u);
  EXPECT_GE(k->peak(), 0.1f);
  for (int d = 0; d < 64; ++d) EXPECT_NEAR(k->headTap(0, d), 0.0f, 1e-6) << d;  // the resampler's delay
  h.configure(48000.0f, 4);
  EXPECT_EQ(h.latency(), 64);
  auto* master = static_cast<ConvolverMasterDsp*>(h.master());
  ASSERT_EQ(master->count(), 4);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(master->voice(v)->voiceIndex(), v);
    EXPECT_EQ(master->voice(v)->engine().kernel(), k);
  }
}

TEST(ConvolverBake, ChannelsBecomeTwo) {
  for (std::int32_t channels : {1, 4}) {
    EffectHarness h(kCode, 48000.0f);
    ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
    setResponse(m, response(300, channels, 48000.0f));
    waitForKernel(h);
    const auto& k = m.kernelSlot.get();
    ASSERT_TRUE(k);
    for (int d = 64; d < 128; ++d) {
      const float l = k->headTap(0, d), r = k->headTap(1, d);
      if (channels == 1)
        EXPECT_EQ(l, r) << d;
      else
        EXPECT_NEAR(r, 2.0f * l, 1e-5f + 1e-4f * std::fabs(l)) << d;  // the second channel, not the fourth
    }
  }
}

TEST(ConvolverBake, ChangesDuringABakeStartExactlyOneMore) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  waitForKernel(h);
  FIRKernelLoader& loader = convolverController(h).getKernelLoader();
  const std::int32_t before = loader.bakeCount();
  setResponse(m, response(2000, 2, 48000.0f));
  EXPECT_EQ(loader.bakeCount(), before + 1);
  for (float s : {1.5f, 2.0f, 0.5f}) m.stretch.setValue(s, ChangeFlags::Interactive);
  EXPECT_EQ(loader.bakeCount(), before + 1);
  waitForKernel(h);
  EXPECT_EQ(loader.bakeCount(), before + 2);
  // The last bake read the last Stretch: half as long, plus the resampler's frames.
  EXPECT_EQ(m.kernelSlot.get()->frames(), 1000 + 128);

  m.beginChangeBatch();
  m.stretch.setValue(1.0f, ChangeFlags::Interactive);
  m.start.setValue(0.1f, ChangeFlags::Interactive);
  m.fadeIn.setValue(0.2f, ChangeFlags::Interactive);
  EXPECT_EQ(loader.bakeCount(), before + 2);
  m.endChangeBatch();
  EXPECT_EQ(loader.bakeCount(), before + 3);
  waitForKernel(h);
  EXPECT_EQ(loader.bakeCount(), before + 3);

  // Every change of a shaping parameter counts, a replaced formatter too.
  m.start.setFormatter(boost::make_shared<const EndFormatter<float>>(1.0f));
  EXPECT_EQ(loader.bakeCount(), before + 4);
  waitForKernel(h);
}

// Playback keeps running on its own thread while a new response is baked and delivered; the
// running voices keep the kernel they were built with (run under ThreadSanitizer as well).
TEST(ConvolverBake, ABakeDuringPlaybackLeavesTheRunningVoicesAlone) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  setResponse(m, response(3000, 2, 48000.0f));
  waitForKernel(h);
  h.configure(48000.0f, 1);
  const auto first = m.kernelSlot.get();
  ASSERT_TRUE(first);

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> blocks{0};
  bool finite = true;
  std::thread player([&] {
    std::vector<float> left(64), right(64);
    std::int64_t n = 0;
    while (!stop.load() || n < 200) {
      for (std::size_t i = 0; i < 64; ++i) {
        left[i] = 0.5f * std::sin(0.01f * static_cast<float>(n * 64 + static_cast<std::int64_t>(i)));
        right[i] = -left[i];
      }
      h.process(left.data(), right.data(), 64);
      for (std::size_t i = 0; i < 64; ++i) finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      blocks.store(++n);
    }
  });
  while (blocks.load() < 20) std::this_thread::yield();
  setResponse(m, response(40000, 1, 44100.0f));
  waitForKernel(h);
  setResponse(m, response(20000, 2, 48000.0f));
  waitForKernel(h);
  stop.store(true);
  player.join();

  EXPECT_TRUE(finite);
  const auto last = m.kernelSlot.get();
  ASSERT_TRUE(last);
  EXPECT_NE(last, first);
  EXPECT_EQ(last->frames(), 20000 + 128);
}

TEST(ConvolverBake, AMissingOrRefusedFactoryFileKeepsTheKernel) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  setResponse(m, response(500, 2, 48000.0f));
  waitForKernel(h);
  const auto kernel = m.kernelSlot.get();
  const auto loaded = m.loadedResponseSlot.get();
  m.responseReferenceSlot.setValue(
      boost::make_shared<const SampleReference>(SampleData(), ResourcePath{L"factory", L"no such file.wav"}, false),
      ChangeFlags::Interactive);
  waitForKernel(h);
  EXPECT_EQ(m.loadedResponseSlot.get(), loaded);
  EXPECT_EQ(m.kernelSlot.get(), kernel);
}

TEST(ConvolverBake, AStateLoadKeepsTheKernelUntilItsOwnBakeIsPublished) {
  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  setResponse(m, response(500, 2, 48000.0f));
  waitForKernel(h);
  const std::string state = h.saveState();
  setResponse(m, response(3000, 2, 48000.0f));
  waitForKernel(h);
  h.configure(48000.0f, 1);
  const auto before = m.kernelSlot.get();
  ASSERT_EQ(before->frames(), 3000 + 128);

  // The load resets the model and starts a bake; until it is delivered the voices keep the
  // kernel they have, with its latency.
  ASSERT_TRUE(h.loadState(state));
  EXPECT_EQ(m.kernelSlot.get(), before);
  h.configure(48000.0f, 1);
  EXPECT_EQ(h.latency(), 64);
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  l[0] = r[0] = 1.0f;
  h.process(l.data(), r.data(), 256);
  EXPECT_EQ(l[0], 0.0f) << "the input came through undelayed, without a kernel";

  waitForKernel(h);
  ASSERT_NE(m.kernelSlot.get(), before);
  EXPECT_EQ(m.kernelSlot.get()->frames(), 500 + 128);
}

TEST(ConvolverBake, FactoryPathsStayInsideTheFactoryFolder) {
  const auto base = (getDataFolder().dataFolder / "dependencies" / "factory_samples").lexically_normal();
  EXPECT_EQ(factoryResponsePath({L"factory", L"Halls", L"Big.wav"}), base / "Halls" / "Big.wav");
  const ResourcePath refused[] = {{L"factory"},          {L"factory", L".."},       {L"factory", L"."},
                                  {L"factory", L""},     {L"factory", L"a/../../x"}, {L"factory", L"..", L"x.wav"},
                                  {L"factory", L"a\\b"}, {L"factory", std::wstring(L"a\0b", 3)}};
  for (const ResourcePath& p : refused) EXPECT_TRUE(factoryResponsePath(p).empty()) << toUtf8(joinResourcePath(p));
}

TEST(ConvolverBake, TrimmingAndFades) {
  SampleBuffer in(100, 1, 48000.0f);
  for (std::int32_t i = 0; i < 100; ++i) in.setSample(0, i, 1.0f);
  const SampleBuffer trimmed = trimAndFadeResponse(in, 0.1, 1.0, 0.0, 0.0);
  ASSERT_EQ(trimmed.frameCount(), 90);
  EXPECT_EQ(trimmed.sample(0, 0), 0.0f);  // the first frame is always silent
  EXPECT_EQ(trimmed.sample(0, 1), 1.0f);
  EXPECT_EQ(trimmed.sample(0, 89), 1.0f);
  const SampleBuffer faded = trimAndFadeResponse(in, 0.0, 1.0, 0.5, 0.5);
  ASSERT_EQ(faded.frameCount(), 100);
  EXPECT_LT(faded.sample(0, 10), faded.sample(0, 40));  // rising
  EXPECT_EQ(faded.sample(0, 50), 1.0f);
  EXPECT_GT(faded.sample(0, 60), faded.sample(0, 90));  // falling
  EXPECT_EQ(trimAndFadeResponse(in, 0.5, 0.25, 0.0, 0.0).frameCount(), 0);
}

// Where the fades overlap, each sample is the input x the fade-in gain x the fade-out gain, left
// to right; 37 frames faded in and out over their whole length show it in the last bit.
TEST(ConvolverBake, OverlappingFadesScaleTheSampleByEachGainInTurn) {
  constexpr std::int32_t kFrames = 37;
  const float x = 0.3f;
  SampleBuffer in(kFrames, 1, 48000.0f);
  for (std::int32_t i = 0; i < kFrames; ++i) in.setSample(0, i, x);
  const SampleBuffer faded = trimAndFadeResponse(in, 0.0, 1.0, 1.0, 1.0);
  ASSERT_EQ(faded.frameCount(), kFrames);
  const float f = static_cast<float>(kFrames);
  const float a = 1.0f / (1.0f * f), b = 1.0f / f;
  constexpr float c = 0.13533528f;
  int differs = 0;
  for (std::int32_t i = 1; i < kFrames; ++i) {
    const float p = std::clamp(static_cast<float>(i) * a, 0.0f, 1.0f);
    const float fadeIn = (1.5f - 0.5f * p * p) * p;
    const float q = std::clamp((std::exp(-2.0f * static_cast<float>(i) * b) - c) / (1.0f - c), 0.0f, 1.0f);
    const float fadeOut = q * q * (3.0f - 2.0f * q);
    EXPECT_EQ(faded.sample(0, i), x * fadeIn * fadeOut) << i;
    differs += x * fadeIn * fadeOut != x * (fadeIn * fadeOut);
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two orders apart";
}

TEST(ConvolverBake, StartAboveEndBakesTheSilentKernel) {
  FIRBakingTask task(response(500, 2, 48000.0f).toStereo(), false, 48000.0, 1.0, 0.5, 0.25, 0.0, 0.0);
  EXPECT_EQ(task.run(), Task::Done);
  const auto& k = task.kernel();
  EXPECT_EQ(k->frames(), 0);
  EXPECT_EQ(k->latency(), 0);
  EXPECT_FLOAT_EQ(k->peak(), 0.1f);
  EXPECT_TRUE(k->segments().empty());
  for (int d = 0; d < 128; ++d) EXPECT_EQ(k->headTap(0, d), 0.0f);
}

// A response longer than the kernel can hold is refused whole, never cut: the kernel in use
// stays, and the editor model says why until a response (or a trim) that fits is baked.
TEST(ConvolverBake, ALongResponseIsRefusedWithAMessageInTheEditor) {
  FIRBakingTask exact(SampleBuffer(kMaxResponseFrames, 2, 48000.0f), false, 48000.0, 1.0, 0.0, 1.0, 0.0, 0.0);
  EXPECT_EQ(exact.run(), Task::Done);
  FIRBakingTask over(SampleBuffer(kMaxResponseFrames + 1, 2, 48000.0f), false, 48000.0, 1.0, 0.0, 1.0, 0.0, 0.0);
  EXPECT_EQ(over.run(), Task::Failed);
  EXPECT_NE(over.getErrorMessage().find(L"too long"), std::wstring::npos);
  EXPECT_FALSE(over.kernel() && over.kernel()->frames() > 0);

  EffectHarness h(kCode, 48000.0f);
  ConvolverEditorModel& m = h.modelAs<ConvolverEditorModel>();
  setResponse(m, response(500, 2, 48000.0f));
  waitForKernel(h);
  const auto kernel = m.kernelSlot.get();
  EXPECT_EQ(m.responseStatus.value(), L"");
  setResponse(m, response(kMaxResponseFrames + 1000, 2, 48000.0f));
  waitForKernel(h);
  EXPECT_EQ(m.kernelSlot.get(), kernel);
  EXPECT_NE(m.responseStatus.value().find(std::to_wstring(kMaxResponseFrames + 1000)), std::wstring::npos)
      << toUtf8(m.responseStatus.value());
  // Trimmed within the bound, it is baked and the message goes.
  m.end.setValue(0.01f, ChangeFlags::Interactive);
  waitForKernel(h);
  ASSERT_NE(m.kernelSlot.get(), kernel);
  EXPECT_LE(m.kernelSlot.get()->frames(), kMaxResponseFrames / 50);
  EXPECT_EQ(m.responseStatus.value(), L"");
}

// The bound was once judged on the loaded sample's frames: a response that fit there but grew in
// the resampling (a lower rate, a stretch) baked a kernel far past it, and one that shrank (a higher
// rate) was refused although its kernel would have fit.
TEST(ConvolverBake, TheLengthBoundCountsFramesAtTheProcessingRateStretched) {
  const std::int32_t under = kMaxResponseFrames - 1000, over = kMaxResponseFrames + 1000;
  const struct {
    std::int32_t frames;
    float fileRate;
    double stretch;
    int state;
  } cases[] = {
      {under, 24000.0f, 1.0, Task::Failed},  // doubled at 48 kHz
      {under, 48000.0f, 1.5, Task::Failed},  // stretched
      {over, 96000.0f, 1.0, Task::Done},     // halved at 48 kHz
      {over, 48000.0f, 0.5, Task::Done},     // stretched shorter
  };
  for (const auto& c : cases) {
    FIRBakingTask task(SampleBuffer(c.frames, 2, c.fileRate), false, 48000.0, c.stretch, 0.0, 1.0, 0.0, 0.0);
    EXPECT_EQ(task.run(), c.state) << c.frames << " frames at " << c.fileRate << ", stretch " << c.stretch;
    if (c.state == Task::Done) {
      ASSERT_TRUE(task.kernel());
      EXPECT_LE(task.kernel()->frames(), kMaxResponseFrames + 128);
    } else {
      EXPECT_NE(task.getErrorMessage().find(L"too long"), std::wstring::npos);
    }
  }
}

}  // namespace
}  // namespace corvessa::convolver
