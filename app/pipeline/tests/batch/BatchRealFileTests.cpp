// Real files through the batch with the application's own file enhancer, units and engine.
#include "BatchTestSupport.h"
#include "../SpectrumTestSupport.h"

#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/Recorder.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/TemplateManager.h>

#include <BRVAudio/BRVAudioFile.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>
#include <taglib/tag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;

// The units register once a process, from the resources folder the first enhancer finds: the
// program names the application's folder before any test runs, so the units are the application's
// whichever test makes the first enhancer.
const bool kRealFileResourcesNamed =
    (VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources"), true);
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

// A tone with noise at any rate, channel count and bit depth (16 or 24), as PCM WAV.
void writePcm(const std::string& path, double seconds, unsigned rate, unsigned channels, unsigned bits) {
  const auto frames = std::size_t(rate * seconds);
  const unsigned bytesPer = bits / 8;
  std::string data;
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.02;
      const double v = 0.25 * std::sin(2 * M_PI * 440 * double(i) / rate + c) + noise;
      const auto q = std::int32_t(std::lround(v * (std::ldexp(1.0, int(bits) - 1) - 1)));
      for (unsigned b = 0; b < bytesPer; ++b) data += char((q >> (8 * b)) & 0xff);
    }
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(std::uint32_t(36 + data.size()));
  out.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(std::uint16_t(channels)), u32(rate), u32(rate * channels * bytesPer),
      u16(std::uint16_t(channels * bytesPer)), u16(std::uint16_t(bits));
  out.write("data", 4);
  u32(std::uint32_t(data.size()));
  out.write(data.data(), std::streamsize(data.size()));
}

// The same tone encoded by one of the recorders (MP3 with or without its information frame,
// AAC, FLAC), moved to `path`.
void writeEncodedTone(const std::string& path, double seconds, std::int32_t format, bool lameTag) {
  const auto frames = std::size_t(kRate * seconds);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] = float(0.25 * std::sin(2 * M_PI * 440 * double(i) / kRate));
  VLRecorder::Destination d;
  d.outputOption = 1;
  d.inputPath = (fs::path(path).parent_path() / "fixture.wav").string();
  d.outputFileExtension = "mp3";
  const auto stream = VLFileEnhancer::floatFormat(kRate, 2);
  auto r = VLRecorder::recorderForFile(d, stream, stream, format, lameTag, format == VLRecorder::kFLAC ? 16 : 0);
  ASSERT_TRUE(r);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  for (std::size_t at = 0; at < frames; at += 1024) {
    const UInt32 n = UInt32(std::min<std::size_t>(1024, frames - at));
    list.mBuffers[0].mData = samples.data() + at * 2;
    list.mBuffers[0].mDataByteSize = n * 8;
    r->recordData(&list, n);
  }
  r->finishRecording();
  const std::string written = r->path();
  r.reset();
  fs::rename(written, path);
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

// The whole file as interleaved float frames at `rate` (0: its own).
struct Samples {
  unsigned channels = 0;
  std::vector<float> data;
  std::size_t frames() const { return channels ? data.size() / channels : 0; }
  float at(std::size_t f, unsigned c) const { return data[f * channels + c]; }
};

Samples readSamples(const std::string& path, double rate = 0) {
  Samples s;
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0) return s;
  AudioStreamBasicDescription format{};
  BRVAudioFileGetFileStreamFormat(file, &format);
  s.channels = format.mChannelsPerFrame;
  const auto client = VLFileEnhancer::floatFormat(rate > 0 ? rate : format.mSampleRate, s.channels);
  BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> block(4096 * std::size_t(s.channels));
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = s.channels;
    list.mBuffers[0].mDataByteSize = UInt32(block.size() * 4);
    list.mBuffers[0].mData = block.data();
    UInt32 n = 4096;
    if (BRVAudioFileRead(file, &n, &list) != 0 || n == 0) break;
    s.data.insert(s.data.end(), block.begin(), block.begin() + std::ptrdiff_t(n * s.channels));
  }
  BRVAudioFileDispose(file);
  return s;
}

// The lag of `out` behind `in` (first channel) within ±maxLag with the largest normalised
// cross-correlation, over `span` frames from `skip`; and that correlation.
std::pair<int, double> bestLag(const Samples& in, const Samples& out, std::size_t skip, std::size_t span,
                               int maxLag = 256) {
  double best = -2;
  int bestAt = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = skip; i < skip + span && i < in.frames(); ++i) {
      const std::ptrdiff_t j = std::ptrdiff_t(i) + lag;
      if (j < 0 || std::size_t(j) >= out.frames()) continue;
      const double x = in.at(i, 0), y = out.at(std::size_t(j), 0);
      xy += x * y, xx += x * x, yy += y * y;
    }
    const double r = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (r > best) best = r, bestAt = lag;
  }
  return {bestAt, best};
}

// Something like music at any rate: a bass line, two tones, and noise different per channel (so
// that a cross-correlation has one clear peak), as 16-bit PCM WAV.
void writeMusic(const std::string& path, double seconds, unsigned rate) {
  const auto frames = std::size_t(rate * seconds);
  std::string data;
  std::uint32_t seed = 987654321u;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
      const double t = double(i) / rate;
      const double v = 0.3 * std::sin(2 * M_PI * 55.0 * t) * (0.6 + 0.4 * std::cos(2 * M_PI * 2.0 * t)) +
                       0.15 * std::sin(2 * M_PI * 440.0 * t + c) + 0.08 * std::sin(2 * M_PI * 3520.0 * t) +
                       0.15 * noise;
      const auto q = std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
      data += char(q & 0xff);
      data += char((q >> 8) & 0xff);
    }
  writeStereoPcm16Wav(path, rate, data);
}

// The M4A at `path` rewritten with its movie box ahead of the media data (as a streaming
// ("fast start") file is laid out), the chunk offsets moved along.
void moveMovieBoxFirst(const std::string& path) {
  std::string bytes = readFile(path);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  struct Box {
    std::string type;
    std::size_t at, size;
  };
  std::vector<Box> boxes;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = u32(at);
    if (size == 1) size = std::size_t(std::uint64_t(u32(at + 8)) << 32 | u32(at + 12));
    if (size == 0) size = bytes.size() - at;
    ASSERT_GE(size, 8u);
    boxes.push_back({bytes.substr(at + 4, 4), at, size});
    at += size;
  }
  const auto moov = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "moov"; });
  ASSERT_NE(moov, boxes.end());
  std::string movie = bytes.substr(moov->at, moov->size);
  // Every chunk offset inside the movie box grows by the movie box's size.
  std::function<void(std::size_t, std::size_t)> shift = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at + 8 <= to;) {
      auto get = [&](std::size_t i) {
        return std::uint32_t(std::uint8_t(movie[i])) << 24 | std::uint32_t(std::uint8_t(movie[i + 1])) << 16 |
               std::uint32_t(std::uint8_t(movie[i + 2])) << 8 | std::uint32_t(std::uint8_t(movie[i + 3]));
      };
      auto put = [&](std::size_t i, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) movie[i + std::size_t(k)] = char(v >> (24 - 8 * k));
      };
      const std::size_t size = get(at);
      const std::string type = movie.substr(at + 4, 4);
      if (size < 8 || at + size > to) return;
      if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl") shift(at + 8, at + size);
      if (type == "stco")
        for (std::uint32_t i = 0, n = get(at + 12); i < n; ++i)
          put(at + 16 + 4 * i, get(at + 16 + 4 * i) + std::uint32_t(moov->size));
      if (type == "co64")
        for (std::uint32_t i = 0, n = get(at + 12); i < n; ++i)
          put(at + 20 + 8 * i, get(at + 20 + 8 * i) + std::uint32_t(moov->size));
      at += size;
    }
  };
  shift(8, movie.size());
  std::string out;
  for (const auto& b : boxes)
    if (b.type == "ftyp") out += bytes.substr(b.at, b.size);
  out += movie;
  for (const auto& b : boxes)
    if (b.type != "ftyp" && b.type != "moov") out += bytes.substr(b.at, b.size);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(out.data(), std::streamsize(out.size()));
}

// The file keeps its first half only.
void cutInHalf(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }

// The data chunk of a PCM WAV written above claims twice the audio it holds.
void doubleTheStatedData(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t size = 0;
  f.seekg(40);
  f.read(reinterpret_cast<char*>(&size), 4);
  size *= 2;
  f.seekp(40);
  f.write(reinterpret_cast<const char*>(&size), 4);
  const std::uint32_t riff = 36 + size;
  f.seekp(4);
  f.write(reinterpret_cast<const char*>(&riff), 4);
}

struct SubtitleNotifier : brv::UserNotifier {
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
  std::shared_ptr<SubtitleNotifier> notifier = std::make_shared<SubtitleNotifier>();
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

  // Holds every task at its first block of pass three until `tasks` of them are there (or a
  // while has passed), so that their output files are open at the same time.
  void meetInPassThree(int tasks) {
    auto meeting = std::make_shared<Meeting>();
    VLFileEnhancer::setRenderObserver([meeting, tasks](VLFileEnhancer&, VLFileEnhancer::Pass pass, std::int64_t blocks) {
      if (pass != VLFileEnhancer::Pass::Three || blocks != 1) return;
      std::unique_lock lock(meeting->mutex);
      ++meeting->arrived;
      meeting->changed.notify_all();
      meeting->changed.wait_for(lock, std::chrono::seconds(30), [&] { return meeting->arrived >= tasks; });
    });
  }
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
  };

  static std::shared_ptr<VLFile> named(VLProcessor& batch, const std::string& path) {
    for (const auto& file : batch.files())
      if (file->path() == path) return file;
    return nullptr;
  }
};

// Replacing originals with WAV results failed every file ("could not mark processed file"): the
// result, stamped once before it took the original's place, could not take its second stamp
// naming the backup.
TEST_F(BatchRealFileTest, ReplacingStampsEveryFormatsResultWithItsBackup) {
  defaults->setInteger("output option", 2);
  const std::pair<int, const char*> formats[] = {{0, "wav"}, {1, "mp3"}, {2, "m4a"}, {3, "aiff"}, {4, "flac"}, {6, "m4a"}};
  for (const auto& [format, extension] : formats) {
    SCOPED_TRACE(format);
    defaults->setInteger("output file format", format);
    const std::string name = "Song" + std::to_string(format);
    writeWav(music + "/" + name + ".wav", 2, 440);
    {
      // Tags that the result's writer puts beside the first stamp.
      TagLib::FileRef ref((music + "/" + name + ".wav").c_str());
      ASSERT_FALSE(ref.isNull());
      ref.tag()->setTitle(name);
      ASSERT_TRUE(ref.save());
    }
    auto batch = processor();
    runBatch(*batch, {music + "/" + name + ".wav"});
    ASSERT_EQ(batch->files().size(), 1u);
    EXPECT_EQ(batch->files().front()->status(), VLFile::Finished) << batch->files().front()->statusString();
    const std::string result = music + "/" + name + "." + extension;
    const auto own = tags->readVelmoraTag(result);
    ASSERT_TRUE(own) << result;
    EXPECT_TRUE(own->isProcessed);
    EXPECT_EQ(own->backupFileName, backups + "/" + name + ".wav");
    TagLib::FileRef ref(result.c_str());
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(ref.tag()->title().to8Bit(true), name);
    if (format == 0) {
      const std::string bytes = readFile(result);
      std::size_t stamps = 0;
      for (auto at = bytes.find("VLMR"); at != std::string::npos; at = bytes.find("VLMR", at + 4)) ++stamps;
      EXPECT_EQ(stamps, 1u) << "one own-tag chunk";
      EXPECT_EQ(bytes.size(), std::size_t(std::uint32_t(std::uint8_t(bytes[4])) | std::uint32_t(std::uint8_t(bytes[5])) << 8 |
                                          std::uint32_t(std::uint8_t(bytes[6])) << 16 | std::uint32_t(std::uint8_t(bytes[7])) << 24) + 8)
          << "the form is the whole file";
    }
  }
}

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

// Every kind of input in one batch, into its own format and into MP3: each finishes with its
// result beside it under "_VL" at the output's rate, with the input's tags and the own tag, and
// a batch of the results finds every one already processed.
TEST_F(BatchRealFileTest, EveryInputKindFinishesTaggedAndIsSkippedTheSecondTime) {
  struct Input {
    const char* name;
    unsigned rate, channels, bits;
    std::int32_t encoder;  // -1: PCM WAV
    bool lameTag;
    const char* ownExtension;
  } inputs[] = {
      {"W16.wav", 44100, 2, 16, -1, false, "wav"},   {"W24.wav", 44100, 2, 24, -1, false, "wav"},
      {"Mono.wav", 44100, 1, 16, -1, false, "wav"},  {"Low.wav", 22050, 2, 16, -1, false, "wav"},
      {"High.wav", 96000, 2, 24, -1, false, "wav"},  {"Lame.mp3", 44100, 2, 0, VLRecorder::kMP3, true, "mp3"},
      {"Plain.mp3", 44100, 2, 0, VLRecorder::kMP3, false, "mp3"},
      {"Aac.m4a", 44100, 2, 0, VLRecorder::kAAC, false, "m4a"},
      {"Lossless.flac", 44100, 2, 16, VLRecorder::kFLAC, false, "flac"},
  };
  defaults->setInteger("output option", 1);
  defaults->setInteger("maximum parallel tasks", 4);
  for (std::int64_t setting : {5, 1}) {
    const std::string folder = music + "/" + std::to_string(setting);
    fs::create_directories(folder);
    Paths paths;
    for (const auto& in : inputs) {
      const std::string path = folder + "/" + in.name;
      if (in.encoder < 0)
        writePcm(path, 2, in.rate, in.channels, in.bits);
      else
        writeEncodedTone(path, 2, in.encoder, in.lameTag);
      TagLib::FileRef ref(path.c_str());
      ASSERT_FALSE(ref.isNull()) << path;
      ref.tag()->setTitle(in.name);
      ASSERT_TRUE(ref.save()) << path;
      paths.push_back(path);
    }
    defaults->setInteger("output file format", setting);
    auto batch = processor();
    runBatch(*batch, paths);
    Paths results;
    for (const auto& in : inputs) {
      const auto file = named(*batch, folder + "/" + in.name);
      ASSERT_TRUE(file) << in.name;
      EXPECT_EQ(file->status(), VLFile::Finished) << in.name << " → " << setting;
      const std::string extension = setting == 1 ? "mp3" : in.ownExtension;
      const std::string result = folder + "/" + fs::path(in.name).stem().string() + "_VL." + extension;
      EXPECT_EQ(file->resultPath, result) << in.name;
      ASSERT_TRUE(fs::exists(result)) << result;
      const Decoded decoded = decode(result);
      // PCM at 22.05 kHz or below is processed at 44.1 kHz; MP3 takes 44.1 kHz for 96 kHz.
      const double processing = in.rate > 22050 ? in.rate : 44100;
      const double rate = setting == 1 && processing == 96000 ? 44100 : processing;
      EXPECT_EQ(decoded.format.mSampleRate, rate) << result;
      EXPECT_EQ(decoded.format.mChannelsPerFrame, in.channels) << result;
      EXPECT_NEAR(double(decoded.frames), 2.0 * rate, 1152.0 + 576.0 + 1152.0) << result;
      EXPECT_GT(decoded.peak, 0.05f) << result;
      TagLib::FileRef ref(result.c_str());
      ASSERT_FALSE(ref.isNull()) << result;
      EXPECT_EQ(ref.tag()->title().to8Bit(true), in.name) << result;
      const auto own = tags->readVelmoraTag(result);
      ASSERT_TRUE(own) << result;
      EXPECT_TRUE(own->isProcessed) << result;
      results.push_back(result);
    }
    auto again = processor();
    runBatch(*again, results);
    ASSERT_EQ(again->files().size(), results.size());
    for (const auto& file : again->files()) EXPECT_EQ(file->statusString(), "Already Processed") << file->path();
  }
}

// A small file system of the test's own (tmpfs) that fills up quickly; only root may mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, std::size_t bytes) : path_(path) {
    fs::create_directories(path_);
    if (::geteuid() != 0) return;
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

Paths entriesOf(const std::string& folder) {
  Paths names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// On a full output disk FLAC rows said "Finished" over empty or cut results under their final
// names, MP3 rows said "Error: 2", WAV and AIFF rows gave no cause, and ALAC and AAC took the
// whole application down inside the muxer.
TEST_F(BatchRealFileTest, AFullOutputDiskFailsEveryFormatWithItsCauseAndPutsNothingInPlace) {
  writeMusic(music + "/Song.wav", 4, kRate);
  defaults->setInteger("output option", 0);
  for (std::int64_t format : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(format);
    const std::string out = folder / ("full-" + std::to_string(format));
    SmallDisk disk(out, 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "a small disk of the test's own needs root";
    defaults->setString("output folder bookmark", out);
    defaults->setInteger("output file format", format);
    auto batch = processor();
    runBatch(*batch, {music + "/Song.wav"});
    ASSERT_EQ(batch->files().size(), 1u);
    const auto file = batch->files().front();
    EXPECT_EQ(file->status(), VLFile::Failed);
    EXPECT_EQ(file->statusString(), "Disk full");
    EXPECT_TRUE(entriesOf(out).empty()) << "nothing in place and nothing hidden left";
  }
}

// The result was tagged after it took its name, and a tag save that failed for want of room left
// an untagged result there that a later run took for a processed one.
TEST_F(BatchRealFileTest, TagsThatNoLongerFitFailTheResultBeforeItTakesItsName) {
  writePcm(music + "/Cover.wav", 4, kRate, 2, 16);
  {
    TagLib::RIFF::WAV::File wav((music + "/Cover.wav").c_str());
    ASSERT_TRUE(wav.isValid());
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    std::string bytes(300 * 1024, '\0');
    std::uint32_t seed = 5;
    for (auto& b : bytes) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    picture->setPicture(TagLib::ByteVector(bytes.data(), unsigned(bytes.size())));
    picture->setMimeType("image/jpeg");
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    wav.ID3v2Tag()->addFrame(picture);
    wav.ID3v2Tag()->setTitle("Cover");
    ASSERT_TRUE(wav.save());
  }
  const std::string out = folder / "almost-full";
  // Room for the sound (about 690 KiB) but not for the sound and the picture.
  SmallDisk disk(out, 800 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "a small disk of the test's own needs root";
  defaults->setInteger("output option", 0);
  defaults->setString("output folder bookmark", out);
  defaults->setInteger("output file format", 0);
  auto batch = processor();
  runBatch(*batch, {music + "/Cover.wav"});
  ASSERT_EQ(batch->files().size(), 1u);
  const auto file = batch->files().front();
  EXPECT_EQ(file->status(), VLFile::Failed);
  EXPECT_EQ(file->statusString(), "Disk full") << file->errorDetail;
  EXPECT_TRUE(entriesOf(out).empty()) << "nothing in place and nothing hidden left";
}

// Two inputs of one name in one folder, into one format, processed side by side: each keeps its
// own result ("Song_VL.mp3" and "Song_VL 2.mp3"), and running them again replaces those two
// results rather than adding more.
TEST_F(BatchRealFileTest, InputsOfOneNameIntoOneFormatKeepBothResults) {
  defaults->setInteger("output option", 1);
  defaults->setInteger("output file format", 1);
  defaults->setInteger("maximum parallel tasks", 2);
  struct Input {
    std::string path;
    std::int32_t encoder;
    double seconds;  // different lengths tell the results apart besides their titles
  };
  const Input inputs[] = {{music + "/Song.m4a", VLRecorder::kAAC, 2.0}, {music + "/Song.flac", VLRecorder::kFLAC, 3.0}};
  Paths paths;
  for (const auto& in : inputs) {
    writeEncodedTone(in.path, in.seconds, in.encoder, false);
    TagLib::FileRef ref(in.path.c_str());
    ASSERT_FALSE(ref.isNull()) << in.path;
    ref.tag()->setTitle(fs::path(in.path).filename().string());
    ASSERT_TRUE(ref.save()) << in.path;
    paths.push_back(in.path);
  }
  const Paths expectedResults{music + "/Song_VL 2.mp3", music + "/Song_VL.mp3"};

  // The results of a run: each item Finished with a result of its own input.
  auto checkRun = [&](VLProcessor& batch) {
    Paths results;
    for (const auto& in : inputs) {
      const auto file = named(batch, in.path);
      ASSERT_TRUE(file) << in.path;
      EXPECT_EQ(file->status(), VLFile::Finished) << in.path;
      results.push_back(file->resultPath);
      const Decoded decoded = decode(file->resultPath);
      EXPECT_EQ(decoded.format.mSampleRate, kRate) << file->resultPath;
      EXPECT_NEAR(double(decoded.frames), in.seconds * kRate, 1152.0 + 576.0 + 1152.0) << file->resultPath;
      EXPECT_GT(decoded.peak, 0.05f) << file->resultPath;
      TagLib::FileRef ref(file->resultPath.c_str());
      ASSERT_FALSE(ref.isNull()) << file->resultPath;
      EXPECT_EQ(ref.tag()->title().to8Bit(true), fs::path(in.path).filename().string()) << file->resultPath;
      const auto own = tags->readVelmoraTag(file->resultPath);
      ASSERT_TRUE(own) << file->resultPath;
      EXPECT_TRUE(own->isProcessed);
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, expectedResults);
    Paths present;
    for (const auto& entry : fs::directory_iterator(music)) present.push_back(entry.path().string());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, (Paths{music + "/Song.flac", music + "/Song.m4a", music + "/Song_VL 2.mp3",
                              music + "/Song_VL.mp3"}));
  };

  auto batch = processor();
  meetInPassThree(2);
  runBatch(*batch, paths);
  checkRun(*batch);

  // The earlier results in both places: the next run writes both results again, each a new file
  // under the same name. (A file there that is not a result is never replaced.)
  std::vector<ino_t> earlier;
  for (const auto& result : expectedResults) {
    struct stat st {};
    ASSERT_EQ(::stat(result.c_str(), &st), 0) << result;
    earlier.push_back(st.st_ino);
  }
  auto again = processor();
  meetInPassThree(2);
  runBatch(*again, paths);
  checkRun(*again);
  for (std::size_t i = 0; i < expectedResults.size(); ++i) {
    struct stat st {};
    ASSERT_EQ(::stat(expectedResults[i].c_str(), &st), 0) << expectedResults[i];
    EXPECT_NE(st.st_ino, earlier[i]) << expectedResults[i] << " was written again";
  }
}

// Replacing the originals: the two results are written apart, so the one that takes "Song.mp3"
// holds its own input's audio; the other cannot take that place and fails with its original
// untouched and its own result kept beside it.
TEST_F(BatchRealFileTest, ReplacingInputsOfOneNameNeverMixesTheirResults) {
  defaults->setInteger("output option", 2);
  defaults->setInteger("output file format", 1);
  defaults->setInteger("maximum parallel tasks", 2);
  const std::pair<std::string, std::int32_t> inputs[] = {{"Song.m4a", VLRecorder::kAAC}, {"Song.flac", VLRecorder::kFLAC}};
  std::map<std::string, std::string> originals;  // title → bytes
  Paths paths;
  double seconds = 2.0;
  std::map<std::string, double> lengths;
  for (const auto& [name, encoder] : inputs) {
    const std::string path = music + "/" + name;
    writeEncodedTone(path, seconds, encoder, false);
    {
      TagLib::FileRef ref(path.c_str());
      ASSERT_FALSE(ref.isNull()) << path;
      ref.tag()->setTitle(name);
      ASSERT_TRUE(ref.save()) << path;
    }
    originals[name] = readFile(path);
    lengths[name] = seconds;
    seconds += 1.0;
    paths.push_back(path);
  }

  auto batch = processor();
  meetInPassThree(2);
  runBatch(*batch, paths);
  ASSERT_EQ(batch->files().size(), 2u);
  const auto replaced = named(*batch, music + "/Song.mp3");
  ASSERT_TRUE(replaced) << "one of them took the original's place";
  EXPECT_EQ(replaced->status(), VLFile::Finished);
  ASSERT_TRUE(replaced->backupPath);
  const std::string winner = fs::path(*replaced->backupPath).filename().string();
  ASSERT_TRUE(originals.count(winner)) << winner;
  const std::string loser = winner == "Song.m4a" ? "Song.flac" : "Song.m4a";

  TagLib::FileRef ref((music + "/Song.mp3").c_str());
  ASSERT_FALSE(ref.isNull());
  EXPECT_EQ(ref.tag()->title().to8Bit(true), winner) << "Song.mp3 holds the result of the original it replaced";
  EXPECT_NEAR(double(decode(music + "/Song.mp3").frames), lengths[winner] * kRate, 1152.0 + 576.0 + 1152.0);

  const auto failed = named(*batch, music + "/" + loser);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status(), VLFile::Failed);
  EXPECT_EQ(failed->error, 2);
  // Its result did not take the original's place and is not left beside it either.
  EXPECT_TRUE(failed->resultPath.empty());
  for (const auto& entry : fs::directory_iterator(music))
    EXPECT_FALSE(VLRecorder::isResultName(entry.path().stem().string())) << entry.path();
  for (const auto& [name, bytes] : originals) {
    const std::string home = name == winner ? backups + "/" + name : music + "/" + name;
    EXPECT_EQ(filesWithBytes({music, backups}, bytes), Paths{home}) << name;
  }
}

// Both dynamics stages and the warmth stage run in the engine's real Braidline, whose crossovers
// the bridge units compensate; the result still lines up with the input (read at the result's
// rate): lag 0 and the input's length, N·r_out/r_in when the rate is converted, round(N/k) when
// the pitch is corrected by speed. A 436 Hz piece leaves at 440 Hz, by pitch or by speed.
TEST_F(BatchRealFileTest, TheRealDynamicsAndWarmthStagesKeepTheResultAligned) {
  struct Case {
    const char* name;
    unsigned rate;
    std::int64_t outputFormat;
    std::int32_t exciterOption;
    int tuning;  // 0: music; 1, 2: a 436 Hz piece with the pitch corrected by pitch or by speed
    unsigned outputRate;
  } cases[] = {
      {"Warmth1.wav", 44100, VLRecorder::kWAV, 1, 0, 44100},
      {"Warmth2.wav", 44100, VLRecorder::kInputFormat, 2, 0, 44100},
      {"At48k.wav", 48000, VLRecorder::kWAV, 2, 0, 48000},
      {"At96k.wav", 96000, VLRecorder::kMP3, 2, 0, 44100},
      {"Pitch.wav", 44100, VLRecorder::kWAV, 2, 1, 44100},
      {"Speed.wav", 44100, VLRecorder::kWAV, 2, 2, 44100},
  };
  defaults->setInteger("output option", 1);
  const double seconds = 4.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = music + "/" + c.name;
    if (c.tuning != 0) {
      const auto frames = std::size_t(c.rate * seconds);
      std::string data;
      for (std::size_t i = 0; i < frames; ++i) {
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * 436.0 * h * double(i) / c.rate) / h;
        const auto q = std::int16_t(std::lround(0.3 * v * 32767));
        for (int ch = 0; ch < 2; ++ch) data += char(q & 0xff), data += char((q >> 8) & 0xff);
      }
      std::ofstream out(path, std::ios::binary);
      auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
      auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
      out.write("RIFF", 4);
      u32(std::uint32_t(36 + data.size()));
      out.write("WAVEfmt ", 8);
      u32(16), u16(1), u16(2), u32(c.rate), u32(c.rate * 4), u16(4), u16(16);
      out.write("data", 4);
      u32(std::uint32_t(data.size()));
      out.write(data.data(), std::streamsize(data.size()));
    } else {
      writeMusic(path, seconds, c.rate);
    }
    auto t = std::make_shared<VLTemplate>(*selected);
    t->repairClippedPeaks = false;
    t->multibandExpansion = true;
    t->setExpansionThresholdVolumeLow(-100);
    t->setExpansionThresholdVolumeHigh(0);
    t->multibandCompression = true;
    t->compressionThresholdVolumeLow = -100;
    t->compressionThresholdVolumeHigh = 0;
    t->exciterOption = c.exciterOption;
    t->correctPitch = c.tuning != 0;
    t->pitchThreshold = 5;
    t->pitchOption = c.tuning == 2 ? 1 : 0;
    selected = t;
    defaults->setInteger("output file format", c.outputFormat);
    auto batch = processor();
    runBatch(*batch, {path});
    const auto file = named(*batch, path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status(), VLFile::Finished);
    EXPECT_EQ(file->processingInfo->expansionApplied, 1);
    EXPECT_EQ(file->processingInfo->compressionApplied, 1);

    const Samples in = readSamples(path, c.outputRate), out = readSamples(file->resultPath);
    ASSERT_EQ(out.channels, 2u);
    const double n = double(std::size_t(c.rate * seconds));
    if (c.tuning != 0) {
      EXPECT_TRUE(file->processingInfo->pitchCorrected);
      EXPECT_NEAR(file->processingInfo->inputPitch, 436.0, 0.1);
      const double k = file->processingInfo->tempoAdjustmentFactor;
      EXPECT_NEAR(k, c.tuning == 2 ? 440.0 / file->processingInfo->inputPitch : 1.0, 1e-6);
      EXPECT_EQ(double(out.frames()), double(std::llround(n / k)));
      EXPECT_NEAR(peakFrequency(out, c.rate, 8192, 430, 450), 440.0, 0.1);
      continue;
    }
    if (c.outputRate == c.rate)
      EXPECT_EQ(out.frames(), std::size_t(n));
    else
      EXPECT_NEAR(double(out.frames()), n * c.outputRate / c.rate, 1.0);
    // Past the stages' first half second, over two seconds.
    const auto [lag, correlation] = bestLag(in, out, c.outputRate / 2, 2 * c.outputRate);
    EXPECT_EQ(lag, 0);
    EXPECT_GT(correlation, 0.9);
  }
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

// Inputs cut off after half their music (FLAC whose stream information says more, an MP3 with
// a LAME frame count, a streaming M4A, a WAV whose header claims twice its data) ended
// "Finished" with half the music, and in replace mode took the originals' places.
TEST_F(BatchRealFileTest, InputsCutShortOfTheirStatedLengthAreDamagedAndReplaceNothing) {
  defaults->setInteger("output option", 2);
  defaults->setInteger("output file format", 5);
  const Paths damaged = {music + "/Cut.flac", music + "/Cut.mp3", music + "/Cut.m4a", music + "/Claims.wav"};
  writeEncodedTone(damaged[0], 6, VLRecorder::kFLAC, false);
  writeEncodedTone(damaged[1], 6, VLRecorder::kMP3, true);
  writeEncodedTone(damaged[2], 6, VLRecorder::kAAC, false);
  moveMovieBoxFirst(damaged[2]);
  ASSERT_EQ(decode(damaged[2]).frames, std::size_t(6 * kRate)) << "the rewritten M4A reads whole";
  for (int i = 0; i < 3; ++i) cutInHalf(damaged[std::size_t(i)]);
  writePcm(damaged[3], 3, kRate, 2, 16);
  doubleTheStatedData(damaged[3]);
  writeEncodedTone(music + "/Whole.mp3", 2, VLRecorder::kMP3, true);  // whole: it still finishes
  std::map<std::string, std::string> before;
  for (const auto& path : damaged) before[path] = readFile(path);

  auto batch = processor();
  Paths all = damaged;
  all.push_back(music + "/Whole.mp3");
  runBatch(*batch, all);
  for (const auto& path : damaged) {
    const auto file = named(*batch, path);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(file->status(), VLFile::Failed) << path;
    EXPECT_EQ(file->errorReason, "Damaged audio data") << path;
    EXPECT_EQ(readFile(path), before[path]) << path << " stays as it was";
    EXPECT_FALSE(fs::exists(music + "/" + stemOf(path) + "_VL." + fs::path(path).extension().string().substr(1)));
  }
  const auto whole = named(*batch, music + "/Whole.mp3");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status(), VLFile::Finished);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1)
      << "only the whole file's original was backed up";
}

}  // namespace

namespace {

// results followed the umask whatever their input: a private 0600 original became a 0644 result
// that every user could read (its backup stayed 0600), and so did results beside the input and
// in the output folder. A result is now readable by no more users than its input, and a
// replacing result takes its original's mode.
TEST_F(BatchRealFileTest, AResultIsReadableByNoMoreUsersThanItsInputInEveryOutputMode) {
  const mode_t umaskBefore = ::umask(022);
  const std::string out = folder / "out";
  fs::create_directories(out);
  defaults->setString("output folder bookmark", out);
  defaults->setInteger("output file format", 4);  // FLAC
  struct Case {
    int option;
    mode_t input;
    const char* name;
    std::string result;
  };
  const std::vector<Case> cases = {
      {0, 0600, "private-out", out + "/private-out_VL.flac"},
      {0, 0640, "group-out", out + "/group-out_VL.flac"},
      {1, 0600, "private-beside", music + "/private-beside_VL.flac"},
      {1, 0640, "group-beside", music + "/group-beside_VL.flac"},
      {2, 0600, "private-replaced", music + "/private-replaced.flac"},
      {2, 0640, "group-replaced", music + "/group-replaced.flac"},
      {2, 0444, "read-only-replaced", music + "/read-only-replaced.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->setInteger("output option", c.option);
    const std::string input = music + "/" + c.name + ".wav";
    writeWav(input, 1, 440);
    ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
    auto batch = processor();
    runBatch(*batch, {input});
    ASSERT_EQ(batch->files().size(), 1u);
    ASSERT_EQ(batch->files().front()->status(), VLFile::Finished) << batch->files().front()->statusString();
    struct stat result {};
    ASSERT_EQ(::stat(c.result.c_str(), &result), 0) << c.result;
    const mode_t mode = result.st_mode & 07777;
    if (c.option == 2) {
      EXPECT_EQ(mode, c.input) << std::oct << "the result's mode " << mode;
    } else {
      // Read by nobody the input keeps out.
      const mode_t readers = mode & 0044, allowed = c.input & 0044;
      EXPECT_EQ(readers & ~allowed, 0u) << std::oct << "the result's mode " << mode;
    }
  }
  ::umask(umaskBefore);
}

// an original with a second link (another user's, who could write the file) or that others
// could write was moved into the backup folder as it was: the other name still reached the
// backup, so what Restore would put back could be rewritten by someone else. Such an original is
// now backed up as a new file of the user's alone, and the other name keeps the old file.
TEST_F(BatchRealFileTest, AnOriginalOthersCanStillChangeIsBackedUpAsAPrivateCopy) {
  defaults->setInteger("output option", 2);
  defaults->setInteger("output file format", 4);  // FLAC
  const mode_t umaskBefore = ::umask(022);
  struct Case {
    const char* name;
    bool secondLink;
    mode_t mode;
  };
  const std::vector<Case> cases = {{"linked", true, 0644}, {"group-writable", false, 0664}, {"world-writable", false, 0666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = music + "/" + c.name + ".wav", other = folder / (std::string(c.name) + "-other-name.wav");
    writeWav(original, 1, 440);
    const std::string bytes = readFile(original);
    ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);
    if (c.secondLink) {
      ASSERT_EQ(::link(original.c_str(), other.c_str()), 0);
    }
    // Group-writable counts only for a group of more than the user: the file gets such a group.
    // (Only root may give it one; elsewhere that case has nothing to show.)
    if (c.mode & 020) {
      if (::geteuid() != 0) continue;
      ASSERT_EQ(::chown(original.c_str(), uid_t(-1), gid_t(4242)), 0);
    }
    auto batch = processor();
    runBatch(*batch, {original});
    ASSERT_EQ(batch->files().size(), 1u);
    ASSERT_EQ(batch->files().front()->status(), VLFile::Finished) << batch->files().front()->statusString();
    const std::string backup = backups + "/" + c.name + ".wav";
    struct stat info {};
    ASSERT_EQ(::stat(backup.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u) << "no other name reaches the backup";
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(readFile(backup), bytes);
    if (c.secondLink) {
      struct stat kept {};
      ASSERT_EQ(::stat(other.c_str(), &kept), 0);
      EXPECT_NE(kept.st_ino, info.st_ino);
      EXPECT_EQ(readFile(other), bytes);
    }
  }
  ::umask(umaskBefore);
}

}  // namespace
