#pragma once

// Shared by the enhancer's tests: the test resources tree with the journaling engine, fixtures
// made by code (signals written as WAV or through the recorders), running an enhancer on a task
// thread while the main thread serves its queue, and reading files back.
#include "TestEngineJournal.h"
#include "../SpectrumTestSupport.h"
#include "../TestSupport.h"

#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/Tuning.h>

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudiotest/Fixtures.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace enhancer_test {

namespace fs = std::filesystem;
using namespace vl::pipeline;

inline void useTestResources() {
  static const bool once = [] {
    VLFileEnhancer::setResourcesFolder(VL_ENHANCER_TEST_RESOURCES);
    setFileItemServices(makeTagFileItemServices());
    return true;
  }();
  (void)once;
}

inline EngineJournal& engineJournal() {
  static EngineJournal* journal = [] {
    auto bundle = vl::bundle::Bundle::open(fs::path(VL_ENHANCER_TEST_RESOURCES) / "audio units" / "Corvessa.core");
    EXPECT_TRUE(bundle);
    auto proc = bundle ? bundle->function<EngineJournal*()>(kJournalFunction) : nullptr;
    EXPECT_TRUE(proc);
    static std::shared_ptr<vl::bundle::Bundle> keep = bundle;
    return proc ? proc() : nullptr;
  }();
  return *journal;
}

// Runs `work` on a thread of its own, as a processor task does, while this (the main) thread
// serves the main queue.
template <typename F>
auto onTaskThread(F work) -> decltype(work()) {
  std::atomic<bool> finished{false};
  decltype(work()) result{};
  std::thread task([&] {
    result = work();
    finished = true;
    vl::dispatch::mainQueue().async([] {});
  });
  vl::dispatch::mainQueue().drainUntil([&] { return finished.load(); }, std::chrono::minutes(5));
  task.join();
  vl::dispatch::mainQueue().drain();  // the status posts
  return result;
}

// ---- Signals ------------------------------------------------------------------------------------

// A music-like stereo signal: two tones and noise from a fixed generator, different per channel,
// so that a cross-correlation has one clear peak.
inline std::vector<float> musicSignal(std::size_t frames, unsigned channels, double rate, double level = 0.3,
                                      double tone = 440.0) {
  std::vector<float> out(frames * channels);
  std::uint32_t seed = 987654321u;
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / double(1u << 24) - 0.5);
      const double t = double(f) / rate;
      const double x = 0.6 * std::sin(2 * M_PI * tone * t + c) + 0.25 * std::sin(2 * M_PI * 2.0 * tone * t) +
                       0.5 * noise;
      out[f * channels + c] = float(level * x);
    }
  return out;
}

inline std::vector<float> sineSignal(std::size_t frames, unsigned channels, double rate, double hz, double amp) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c) out[f * channels + c] = float(amp * std::sin(2 * M_PI * hz * f / rate));
  return out;
}

inline void writeWavFile(const std::string& path, const std::vector<float>& samples, unsigned channels, unsigned rate,
                         unsigned bits) {
  vl::audiotest::PcmData d{channels, rate, bits, false, {}, {}};
  const double full = std::ldexp(1.0, int(bits) - 1);
  for (float s : samples) d.ints.push_back(std::int32_t(std::lround(std::clamp(double(s), -1.0, 1.0) * (full - 1))));
  vl::audiotest::writeWav(path, d);
}

// Encodes the samples with one of the recorders and moves the result to `path`.
inline void writeEncoded(const std::string& path, const std::vector<float>& samples, unsigned channels, double rate,
                         std::int32_t format, bool lameTag = true, std::uint32_t bitDepth = 0) {
  VLRecorder::Destination d;
  d.outputOption = 1;
  d.inputPath = (fs::path(path).parent_path() / "fixture.wav").string();
  d.outputFileExtension = "mp3";
  d.mp3Encoding = 0;
  const auto stream = VLFileEnhancer::floatFormat(rate, channels);
  auto r = VLRecorder::recorderForFile(d, stream, stream, format, lameTag, bitDepth);
  ASSERT_TRUE(r);
  std::vector<float> copy = samples;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = channels;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t at = 0; at < frames; at += 1024) {
    const UInt32 n = UInt32(std::min<std::size_t>(1024, frames - at));
    list.mBuffers[0].mData = copy.data() + at * channels;
    list.mBuffers[0].mDataByteSize = n * channels * 4;
    r->recordData(&list, n);
  }
  r->finishRecording();
  const std::string written = r->path();
  r.reset();
  fs::rename(written, path);
}

// ---- Reading back ----------------------------------------------------------------------------------

struct Audio {
  AudioStreamBasicDescription fileFormat{};
  unsigned channels = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  float at(std::size_t f, unsigned c) const { return samples[f * channels + c]; }
};

// The whole file as float frames at `rate` (0: its own) with its own channel count.
inline Audio readAudio(const std::string& path, double rate = 0) {
  Audio a;
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0) return a;
  BRVAudioFileGetFileStreamFormat(file, &a.fileFormat);
  a.channels = a.fileFormat.mChannelsPerFrame;
  const auto client = VLFileEnhancer::floatFormat(rate > 0 ? rate : a.fileFormat.mSampleRate, a.channels);
  BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> block(4096 * std::size_t(a.channels));
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = a.channels;
    list.mBuffers[0].mDataByteSize = UInt32(block.size() * 4);
    list.mBuffers[0].mData = block.data();
    UInt32 n = 4096;
    if (BRVAudioFileRead(file, &n, &list) != 0 || n == 0) break;
    a.samples.insert(a.samples.end(), block.begin(), block.begin() + std::ptrdiff_t(n * a.channels));
  }
  BRVAudioFileDispose(file);
  return a;
}

// The lag (output against input, first channel) in [-maxLag, maxLag] with the largest normalised
// cross-correlation, over the first `span` frames after `skip`.
inline int bestLag(const Audio& in, const Audio& out, int maxLag = 64, std::size_t skip = 2048,
                   std::size_t span = 32768) {
  double best = -2;
  int bestAt = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = skip; i < skip + span; ++i) {
      const std::ptrdiff_t j = std::ptrdiff_t(i) + lag;
      if (i >= in.frames() || j < 0 || std::size_t(j) >= out.frames()) continue;
      const double x = in.at(i, 0), y = out.at(std::size_t(j), 0);
      xy += x * y, xx += x * x, yy += y * y;
    }
    const double r = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (r > best) best = r, bestAt = lag;
  }
  return bestAt;
}

// Frequency of a steady tone by counting rising zero crossings between the first and the last.
inline double toneFrequency(const Audio& a, double rate, std::size_t skip) {
  std::ptrdiff_t first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = skip + 1; i + skip < a.frames(); ++i) {
    if (a.at(i - 1, 0) < 0 && a.at(i, 0) >= 0) {
      const double frac = a.at(i - 1, 0) / (a.at(i - 1, 0) - a.at(i, 0));
      const std::ptrdiff_t pos = std::ptrdiff_t(i);
      (void)frac;
      if (first < 0) first = pos;
      last = pos;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / double(last - first);
}

using vl::pipeline::testing::peakFrequency;

// A template with every stage off except what the test turns on.
inline std::shared_ptr<VLTemplate> plainTemplate() {
  auto t = VLTemplate::templateWithName(std::string("test"));
  t->exciterOption = -1;
  t->volumeLimiterThreshold = -14.0f;
  t->volumeLimiterHeadroom = -1.0f;
  t->pitchThreshold = 5;
  t->clipHeadroom = 1.5f;
  t->clipThreshold = 99.7f;
  t->setClipThresholdVolumeLow(-100.0f);
  t->setClipThresholdVolumeHigh(0.0f);
  return t;
}

class EnhancerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useTestResources();
    engineJournal().clear();
    defaults = std::make_unique<vl::pipeline::testing::ScopedDefaults>(folder);
    (*defaults)->setInteger("output option", 1);
    (*defaults)->setInteger("output file format", 5);
    (*defaults)->setInteger("mp3 encoding", 0);
  }
  void TearDown() override { defaults.reset(); }

  std::string path(const std::string& name) const { return folder / name; }

  // Runs the whole enhancer on a task thread.
  bool enhance(const std::shared_ptr<VLFile>& file, std::shared_ptr<VLTemplate> t, bool replace = false) {
    VLFileEnhancer e;
    e.setVlTemplate(std::move(t));
    e.replaceOriginal = replace;
    return onTaskThread([&] { return e.enhanceFile(file); });
  }

  vl::pipeline::testing::TempFolder folder;
  std::unique_ptr<vl::pipeline::testing::ScopedDefaults> defaults;
};

}  // namespace enhancer_test
