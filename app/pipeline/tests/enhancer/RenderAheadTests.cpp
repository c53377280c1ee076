// Pass two's front (reading, repair, pitch) rendered on a thread of its own: the result, the
// processing information and the log are the same as a render in one thread, and a front
// rendered ahead ends cleanly however the pass ends.
#include "EnhancerTestSupport.h"

#include "enhancer/RenderAhead.h"

#include <vlpipeline/FailureReason.h>
#include <vlplatform/Log.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace enhancer_test;

// ---- The mechanism, on two generic output units ----------------------------------------------

AudioUnit outputUnit(UInt32 channels) {
  const AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                    kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent c = AudioComponentFindNext(nullptr, &d);
  EXPECT_NE(c, nullptr);
  AudioUnit unit = nullptr;
  EXPECT_EQ(AudioComponentInstanceNew(c, &unit), noErr);
  const auto f = VLFileEnhancer::floatFormat(44100, channels);
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f), noErr);
  return unit;
}

// The front's source: block k holds the value k + 1 in every sample, is logged, and fails at
// `failAt`. At `waitAt` it waits for the taker as the read callback's end test does and notes
// how many blocks the taker had finished by then.
struct Generator {
  vl::pipeline::RenderAhead* ahead = nullptr;
  std::atomic<std::int64_t> block{0};
  std::int64_t failAt = -1;
  std::int64_t waitAt = -1;
  std::atomic<std::int64_t> takerFinished{0};
  std::int64_t finishedWhenWaited = -1;
  bool onAheadThread = true;

  static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* stamp, UInt32,
                         UInt32 frames, AudioBufferList* data) {
    auto& g = *static_cast<Generator*>(refCon);
    g.onAheadThread = g.onAheadThread && g.ahead->isAheadThread();
    EXPECT_EQ(stamp->mSampleTime, double(g.block.load()) * frames);
    const std::int64_t k = g.block++;
    if (k == g.waitAt) {
      EXPECT_TRUE(g.ahead->waitForTaker());
      g.finishedWhenWaited = g.takerFinished.load();
    }
    vl::log::printf(vl::log::Level::Info, "front block %lld", static_cast<long long>(k));
    if (k == g.failAt) {
      vl::log::printf(vl::log::Level::Error, "front failed at block %lld", static_cast<long long>(k));
      return 4242;
    }
    auto* out = static_cast<float*>(data->mBuffers[0].mData);
    std::fill(out, out + frames * data->mBuffers[0].mNumberChannels, float(k + 1));
    return noErr;
  }
};

struct Pair {
  AudioUnit front = outputUnit(2), taker = outputUnit(2);
  Generator generator;
  std::unique_ptr<vl::pipeline::RenderAhead> ahead;

  Pair() {
    AURenderCallbackStruct source{&Generator::render, &generator};
    EXPECT_EQ(AudioUnitSetProperty(front, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &source,
                                   sizeof source),
              noErr);
    EXPECT_EQ(AudioUnitInitialize(front), noErr);
    EXPECT_EQ(AudioUnitInitialize(taker), noErr);
    ahead = std::make_unique<vl::pipeline::RenderAhead>(front, 512);
    generator.ahead = ahead.get();
    EXPECT_EQ(ahead->attach(taker), noErr);
  }
  ~Pair() {
    ahead.reset();
    AudioComponentInstanceDispose(front);
    AudioComponentInstanceDispose(taker);
  }
  // Renders one block of `frames` frames of the taker into `samples`; the status of the render.
  OSStatus render(std::int64_t block, std::vector<float>& samples, UInt32 frames = 512) {
    samples.assign(std::size_t(frames) * 2, -1.0f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mDataByteSize = frames * 2 * 4;
    list.mBuffers[0].mData = samples.data();
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    stamp.mSampleTime = double(block) * 512;
    return AudioUnitRender(taker, &flags, &stamp, 0, frames, &list);
  }
};

TEST(RenderAhead, TheTakerGetsEveryBlockInOrderWithTheFrontsLinesOnItsOwnThread) {
  Pair pair;
  pair.generator.failAt = 40;
  pair.generator.waitAt = 25;
  const vl::pipeline::FirstErrorLine firstError;  // sees only this thread's lines
  vl::log::Capture capture;
  pair.ahead->start();
  std::vector<float> samples;
  std::int64_t k = 0;
  OSStatus status = noErr;
  for (; k < 100; ++k) {
    status = pair.render(k, samples);
    if (status != noErr) break;
    for (float s : samples) ASSERT_EQ(s, float(k + 1)) << "block " << k;
    vl::log::printf(vl::log::Level::Info, "taker block %lld", static_cast<long long>(k));
    // Noted before the front is told, so the front never sees a finished block not yet noted.
    pair.generator.takerFinished = k + 1;
    pair.ahead->finished(k + 1);
  }
  EXPECT_EQ(k, 40);
  EXPECT_EQ(status, 4242) << "the front's failure reaches the taker with its block";
  pair.ahead->stop();
  EXPECT_TRUE(pair.generator.onAheadThread);
  EXPECT_EQ(pair.generator.finishedWhenWaited, 25) << "the front waited for every earlier block";
  EXPECT_EQ(firstError.line(), "front failed at block 40");

  // The lines come as a render in one thread writes them: each front block before the taker's.
  std::vector<std::string> expected;
  for (int b = 0; b < 40; ++b) {
    expected.push_back("front block " + std::to_string(b));
    expected.push_back("taker block " + std::to_string(b));
  }
  expected.push_back("front block 40");
  expected.push_back("front failed at block 40");
  EXPECT_EQ(capture.lines(), expected);
}

// The front knows its own thread from its very first render, however soon after the start that
// render comes, and no other thread is ever taken for it: what the answer decides (the end test's
// wait, who sets the end) must not depend on when the starter stores the thread's handle.
TEST(RenderAhead, TheFrontKnowsItsThreadFromItsFirstRender) {
  for (int run = 0; run < 200; ++run) {
    Pair pair;
    pair.generator.failAt = 0;  // one block is enough
    vl::log::Capture capture;
    pair.ahead->start();
    std::vector<float> samples;
    EXPECT_EQ(pair.render(0, samples), 4242);
    pair.ahead->stop();
    ASSERT_TRUE(pair.generator.onAheadThread) << "the first render did not know its thread, run " << run;
  }
}

TEST(RenderAhead, StoppingAFrontThatRanAheadDropsWhatWasNotTaken) {
  Pair pair;
  vl::log::Capture capture;
  pair.ahead->start();
  std::vector<float> samples;
  ASSERT_EQ(pair.render(0, samples), noErr);
  // The front fills every slot and waits for room; stopping it does not wait for the taker.
  // The ceiling is only for a front that never fills them (a loaded machine may be slow to).
  for (int i = 0; i < 12000 && pair.generator.block < 32; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(pair.generator.block.load(), 32);
  EXPECT_LE(pair.generator.block.load(), 33) << "one block taken, at most 32 waiting";
  pair.ahead->stop();
  pair.ahead->stop();  // twice is harmless
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"front block 0"});
  EXPECT_NE(pair.render(1, samples), noErr) << "nothing more comes once stopped";
}

TEST(RenderAhead, ATakerAskingForAnotherBlockSizeIsRefused) {
  Pair pair;
  pair.ahead->start();
  std::vector<float> samples;
  EXPECT_EQ(pair.render(0, samples, 256), kAudio_ParamError);
}

// ---- Pass two with and without its front rendered ahead ---------------------------------------

class RenderAheadEnhancerTest : public EnhancerTest {
 protected:
  void TearDown() override {
    VLFileEnhancer::setRenderAhead(true);
    VLFileEnhancer::setRenderObserver(nullptr);
    EnhancerTest::TearDown();
  }

  struct Run {
    Audio audio;
    std::vector<std::string> lines;
    bool pitchCorrected = false;
    std::int64_t fixedPeaks = 0;
    double tempo = 0;
    bool ahead = false;  // pass two rendered its front ahead
    std::int64_t passTwoBlocks = 0, passTwoRecorded = 0;  // the temporary file's length
  };

  Run runOnce(const std::string& name, const std::shared_ptr<VLTemplate>& t, bool ahead) {
    VLFileEnhancer::setRenderAhead(ahead);
    Run run;
    std::atomic<bool> sawAhead{false};
    VLFileEnhancer::setRenderObserver([&](VLFileEnhancer& e, VLFileEnhancer::Pass pass, std::int64_t blocks) {
      if (pass != VLFileEnhancer::Pass::Two) return;
      if (e.rendersFrontAhead()) sawAhead = true;
      run.passTwoBlocks = blocks;
      if (auto r = e.recorder()) run.passTwoRecorded = r->currentSampleCount();
    });
    auto file = VLFile::fileWithPath(path(name), name);
    {
      vl::log::Capture capture;
      EXPECT_TRUE(enhance(file, t)) << name;
      // Every line but those a first use of the temporary folder may write.
      for (auto& line : capture.lines())
        if (line.find("temporar") == std::string::npos) run.lines.push_back(line);
    }
    VLFileEnhancer::setRenderObserver(nullptr);
    run.ahead = sawAhead;
    run.audio = readAudio(file->resultPath);
    run.pitchCorrected = file->processingInfo->pitchCorrected;
    run.fixedPeaks = file->processingInfo->fixedPeaks;
    run.tempo = file->processingInfo->tempoAdjustmentFactor;
    fs::remove(file->resultPath);
    return run;
  }
};

TEST_F(RenderAheadEnhancerTest, PassTwoGivesTheSameResultWithItsFrontRenderedAhead) {
  (*defaults)->setInteger("output file format", 0);  // WAV: the samples as rendered
  struct Case {
    const char* name;
    unsigned rate, channels;
    double seconds;
    double silenceFirst;  // seconds of digital silence before the music
    bool repair, dynamics, warmth;
    std::int32_t pitchOption;
  } cases[] = {
      {"Everything.wav", 44100, 2, 3.0, 0.0, true, true, true, 0},
      {"PitchOnly.wav", 48000, 2, 2.0, 0.0, false, false, false, 0},
      {"Mono.wav", 44100, 1, 2.0, 0.0, true, true, false, 0},
      {"Tempo.wav", 44100, 2, 2.5, 0.0, true, false, true, 1},
      {"SilenceFirst.wav", 44100, 2, 2.0, 1.0, true, true, true, 0},
      {"Short.wav", 44100, 2, 0.7, 0.0, true, true, true, 0},
      {"High.wav", 96000, 2, 1.5, 0.0, true, true, true, 0},
  };
  for (const auto& c : cases) {
    const auto frames = std::size_t(c.seconds * c.rate);
    std::vector<float> signal = musicSignal(frames, c.channels, c.rate, 0.45, 436.0);
    std::fill(signal.begin(), signal.begin() + std::ptrdiff_t(std::size_t(c.silenceFirst * c.rate) * c.channels),
              0.0f);
    for (auto& s : signal) s = std::clamp(s * 1.6f, -0.5f, 0.5f);  // flat tops for the repair
    writeWavFile(path(c.name), signal, c.channels, c.rate, 16);
    auto t = plainTemplate();
    t->correctPitch = true;
    t->pitchThreshold = 5;
    t->pitchOption = c.pitchOption;
    t->repairClippedPeaks = c.repair;
    t->clipThreshold = 49.0f;
    if (c.dynamics) {
      t->multibandExpansion = true;
      t->setExpansionThresholdVolumeLow(-100);
      t->setExpansionThresholdVolumeHigh(0);
      t->multibandCompression = true;
      t->compressionThresholdVolumeLow = -100;
      t->compressionThresholdVolumeHigh = 0;
    }
    if (c.warmth) t->exciterOption = 1;

    const Run one = runOnce(c.name, t, false);
    const Run two = runOnce(c.name, t, true);
    EXPECT_FALSE(one.ahead) << c.name;
    EXPECT_TRUE(two.ahead) << c.name << ": the front ran on a thread of its own";
    EXPECT_TRUE(two.pitchCorrected) << c.name;
    EXPECT_EQ(one.pitchCorrected, two.pitchCorrected) << c.name;
    EXPECT_EQ(one.fixedPeaks, two.fixedPeaks) << c.name;
    if (c.repair) {
      EXPECT_GT(two.fixedPeaks, 0) << c.name;
    }
    EXPECT_EQ(one.tempo, two.tempo) << c.name;
    EXPECT_EQ(one.passTwoBlocks, two.passTwoBlocks) << c.name;
    EXPECT_EQ(one.passTwoRecorded, two.passTwoRecorded) << c.name;
    EXPECT_EQ(one.lines, two.lines) << c.name;

    ASSERT_GT(two.audio.frames(), 0u) << c.name;
    ASSERT_EQ(one.audio.frames(), two.audio.frames()) << c.name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < one.audio.samples.size(); ++i)
      if (std::memcmp(&one.audio.samples[i], &two.audio.samples[i], sizeof(float)) != 0) ++differing;
    EXPECT_EQ(differing, 0u) << c.name << ": samples that differ";
  }
}

// A cancellation while the front runs ahead, at its first blocks and at the pass's end, ends the
// pass at once and leaves nothing behind.
TEST_F(RenderAheadEnhancerTest, ACancellationEndsAFrontRenderedAheadAndLeavesNothing) {
  (*defaults)->setInteger("output file format", 1);
  writeWavFile(path("Song.wav"), musicSignal(44100 * 3, 2, 44100, 0.3, 436.0), 2, 44100, 16);
  for (const bool atTheEnd : {false, true}) {
    auto file = VLFile::fileWithPath(path("Song.wav"), "Song.wav");
    std::atomic<bool> sawAhead{false};
    std::string temp;
    VLFileEnhancer::setRenderObserver([&](VLFileEnhancer& e, VLFileEnhancer::Pass pass, std::int64_t blocks) {
      if (pass != VLFileEnhancer::Pass::Two) return;
      temp = e.tempFilePath();
      sawAhead = sawAhead || e.rendersFrontAhead();
      if (atTheEnd ? blocks == 44100 * 3 / 512 - 2 : blocks == 3) e.setCancelled(true);
    });
    {
      VLFileEnhancer e;
      auto t = plainTemplate();
      t->correctPitch = true;
      e.setVlTemplate(t);
      EXPECT_TRUE(onTaskThread([&] { return e.enhanceFile(file); }));
      EXPECT_TRUE(e.isCancelled());
    }
    VLFileEnhancer::setRenderObserver(nullptr);
    EXPECT_TRUE(sawAhead) << atTheEnd;
    EXPECT_TRUE(file->resultPath.empty()) << atTheEnd;
    EXPECT_FALSE(temp.empty());
    EXPECT_FALSE(fs::exists(temp)) << atTheEnd;
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().string().rfind("defaults.conf", 0) != 0) ++entries;  // the settings and their lock
    EXPECT_EQ(entries, 1u) << "only the input";
  }
}

}  // namespace
