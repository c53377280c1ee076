// Real files through the batch with the application's own file enhancer, units and engine.
#include "BatchTestSupport.h"

#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/TemplateManager.h>

#include <BRVAudio/BRVAudioFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr int kRate = 44100;

void writeWav(const std::string& path, double seconds, double frequency) {
  const auto frames = std::size_t(kRate * seconds);
  std::vector<std::int16_t> pcm(frames * 2);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
    const double v = 0.25 * std::sin(2 * M_PI * frequency * double(i) / kRate) + noise;
    pcm[i * 2] = std::int16_t(std::lround(v * 32767));
    pcm[i * 2 + 1] = std::int16_t(std::lround(v * 0.8 * 32767));
  }
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(pcm.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
}

// The file's format and its frame count as decoded.
struct Decoded {
  AudioStreamBasicDescription format{};
  std::size_t frames = 0;
  float peak = 0;
};

Decoded decode(const std::string& path) {
  Decoded d;
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0) return d;
  BRVAudioFileGetFileStreamFormat(file, &d.format);
  const unsigned channels = d.format.mChannelsPerFrame;
  const auto client = VLFileEnhancer::floatFormat(d.format.mSampleRate, channels);
  BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> block(4096 * std::size_t(channels));
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = UInt32(block.size() * 4);
    list.mBuffers[0].mData = block.data();
    UInt32 n = 4096;
    if (BRVAudioFileRead(file, &n, &list) != 0 || n == 0) break;
    d.frames += n;
    for (std::size_t i = 0; i < std::size_t(n) * channels; ++i) d.peak = std::max(d.peak, std::fabs(block[i]));
  }
  BRVAudioFileDispose(file);
  return d;
}

struct RecordingNotifier : brv::UserNotifier {
  std::vector<std::string> subtitles;
  void deliverNotification(const std::string&, const std::string& subtitle) override { subtitles.push_back(subtitle); }
};

class BatchRealFileTest : public ::testing::Test {
 public:
  TempFolder folder;
  ScopedDefaults defaults{folder};
  std::shared_ptr<FileItemServices> tags = makeTagFileItemServices();
  NotificationCenter center;
  brv::BRVCrashMonitor monitor;
  BRVLogger logger{folder / "Logs"};
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::string music = folder / "music";
  std::string backups = folder / "backups";
  std::shared_ptr<VLTemplate> selected;

  void SetUp() override {
    fs::create_directories(music);
    fs::create_directories(backups);
    setFileItemServices(tags);
    useDefaultsForCrashMonitor(monitor, defaults.shared());
    VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
    const auto templates = VLTemplateManager::loadTemplatesFromFile(
        (fs::path(VL_APP_CONTENTS_DIR) / "Resources" / "Templates.xml").string());
    ASSERT_FALSE(templates.empty());
    selected = templates.front();
    defaults->setInteger("maximum parallel tasks", 2);
    defaults->setString("backup folder bookmark", backups);
  }
  void TearDown() override {
    VLFileEnhancer::setRenderObserver(nullptr);
    setFileItemServices(nullptr);
  }

  std::unique_ptr<VLProcessor> processor() {
    VLProcessor::Services s;
    s.taskServices.makeEnhancer = fileEnhancerFactory();
    s.taskServices.fileOperations = FileOperations::system();
    s.taskServices.defaults = defaults.shared();
    s.taskServices.selectedTemplate = [this] { return selected; };
    s.taskServices.notificationCenter = &center;
    s.crashMonitor = &monitor;
    s.logger = &logger;
    s.notifier = notifier;
    s.processorCount = [] { return 4u; };
    return std::make_unique<VLProcessor>(std::move(s));
  }

  void runBatch(VLProcessor& batch, const Paths& paths) {
    batch.addPaths(paths);
    batch.start();
    ASSERT_TRUE(drainUntil([&] { return !batch.isProcessing(); }, std::chrono::seconds(300)));
  }

  static std::shared_ptr<VLFile> named(VLProcessor& batch, const std::string& path) {
    for (const auto& file : batch.files())
      if (file->path() == path) return file;
    return nullptr;
  }
};

TEST_F(BatchRealFileTest, ReplacingRunsRestoresAndSkipsProcessedFiles) {
  defaults->setInteger("output option", 2);
  defaults->setInteger("output file format", 1);
  writeWav(music + "/Song.wav", 3, 440);
  writeWav(music + "/Other.wav", 2, 436);
  const std::string original = readFile(music + "/Song.wav");

  auto batch = processor();
  runBatch(*batch, {music + "/Song.wav", music + "/Other.wav"});
  ASSERT_EQ(batch->files().size(), 2u);
  for (const auto& file : batch->files()) EXPECT_EQ(file->status(), VLFile::Finished) << file->path();
  auto song = named(*batch, music + "/Song.mp3");
  ASSERT_TRUE(song) << "the result took the original's place under the output's extension";
  EXPECT_TRUE(named(*batch, music + "/Other.mp3"));
  EXPECT_FALSE(fs::exists(music + "/Song.wav"));
  EXPECT_FALSE(fs::exists(music + "/Song_VL.mp3"));
  EXPECT_EQ(filesWithBytes({music, backups}, original), Paths{backups + "/Song.wav"});

  // The result is real audio of the input's length (within an MP3 frame), at the input's rate.
  const Decoded result = decode(music + "/Song.mp3");
  EXPECT_EQ(result.format.mSampleRate, kRate);
  EXPECT_EQ(result.format.mChannelsPerFrame, 2u);
  EXPECT_NEAR(double(result.frames), 3.0 * kRate, 1152.0);
  EXPECT_GT(result.peak, 0.05f);

  const auto own = tags->readVelmoraTag(music + "/Song.mp3");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->isProcessed);
  EXPECT_EQ(own->backupFileName, backups + "/Song.wav");
  EXPECT_EQ(monitor.paths(), std::nullopt);
  EXPECT_EQ(notifier->subtitles, Paths{"Finished processing 2 files"});

  // The result, run again (also renamed without "_VL"), is recognised as processed.
  auto again = processor();
  runBatch(*again, {music + "/Song.mp3"});
  ASSERT_EQ(again->files().size(), 1u);
  EXPECT_EQ(again->files().front()->statusString(), "Already Processed");

  batch->restoreOriginalFileInternal(*song);
  EXPECT_EQ(song->status(), VLFile::RestoredOriginal);
  EXPECT_EQ(filesWithBytes({music, backups}, original), Paths{music + "/Song.wav"});
  EXPECT_FALSE(fs::exists(music + "/Song.mp3"));
}

TEST_F(BatchRealFileTest, CancellingInsideARealPassLeavesNoOutput) {
  defaults->setInteger("output option", 1);
  defaults->setInteger("output file format", 0);
  writeWav(music + "/Song.wav", 3, 440);
  const std::string original = readFile(music + "/Song.wav");
  auto batch = processor();
  VLProcessor* running = batch.get();
  std::atomic<bool> asked{false};
  VLFileEnhancer::setRenderObserver([&](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t blocks) {
    if (pass == VLFileEnhancer::Pass::Three && blocks == 10 && !asked.exchange(true))
      vl::dispatch::mainQueue().sync([running] { running->cancel(); });
  });
  runBatch(*batch, {music + "/Song.wav"});
  EXPECT_TRUE(asked);
  ASSERT_EQ(batch->files().size(), 1u);
  EXPECT_EQ(batch->files().front()->status(), VLFile::ReadyToProcess);
  EXPECT_FALSE(fs::exists(music + "/Song_VL.wav"));
  EXPECT_EQ(readFile(music + "/Song.wav"), original);
}

}  // namespace
