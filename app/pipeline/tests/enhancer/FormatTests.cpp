// Every input kind into every output format through the whole enhancer: the result is named and
// placed as the recorders say, reads back aligned with the input read at the output's rate and
// complete, takes the input's tags and the system's own tag, and is skipped when run again.
#include "EnhancerTestSupport.h"

#include "enhancer/EnhancerSupport.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <gtest/gtest.h>

using namespace enhancer_test;

namespace {

struct InputKind {
  const char* name;
  unsigned channels;
  unsigned rate;
  std::int32_t encoder;  // -1: a PCM WAV of `bits`
  unsigned bits;
  bool lameTag;
};

const InputKind kInputs[] = {
    {"W16.wav", 2, 44100, -1, 16, false},  {"W24.wav", 2, 44100, -1, 24, false},
    {"Mono.wav", 1, 44100, -1, 16, false}, {"Low.wav", 2, 22050, -1, 16, false},
    {"High.wav", 2, 96000, -1, 24, false}, {"Lame.mp3", 2, 44100, VLRecorder::kMP3, 0, true},
    {"Plain.mp3", 2, 44100, VLRecorder::kMP3, 0, false}, {"Song.m4a", 2, 44100, VLRecorder::kAAC, 0, false},
    {"Song.flac", 2, 44100, VLRecorder::kFLAC, 16, false},
};
const std::int64_t kOutputs[] = {5, 0, 1, 2, 3, 4, 6};

bool isLossy(std::int32_t format) { return format == VLRecorder::kMP3 || format == VLRecorder::kAAC; }

std::string extensionOf(const std::string& path) {
  std::string e = fs::path(path).extension().string();
  return e.empty() ? e : e.substr(1);
}

class FormatTest : public EnhancerTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(FormatTest, ReadsBackAlignedTaggedAndSkippedTheSecondTime) {
  const InputKind& kind = kInputs[std::get<0>(GetParam())];
  const std::int64_t setting = kOutputs[std::get<1>(GetParam())];
  (*defaults)->setInteger("output file format", setting);

  const std::string input = path(kind.name);
  const std::size_t frames = std::size_t(kind.rate) * 3 / 2;
  const auto signal = musicSignal(frames, kind.channels, kind.rate);
  if (kind.encoder < 0)
    writeWavFile(input, signal, kind.channels, kind.rate, kind.bits);
  else
    writeEncoded(input, signal, kind.channels, kind.rate, kind.encoder, kind.lameTag, kind.bits);
  {
    TagLib::FileRef ref(input.c_str());
    ASSERT_FALSE(ref.isNull());
    ref.tag()->setTitle("A Title");
    ref.tag()->setArtist("An Artist");
    ASSERT_TRUE(ref.save());
  }

  auto file = VLFile::fileWithPath(input, kind.name);
  ASSERT_TRUE(file);
  ASSERT_TRUE(enhance(file, plainTemplate()));
  ASSERT_FALSE(file->resultPath.empty());

  // Named and placed.
  const AudioStreamBasicDescription inFormat = file->processingInfo->inputFormatDescription;
  const std::int32_t format = outputFormatFor(setting, inFormat, kind.name);
  const fs::path result(file->resultPath);
  EXPECT_EQ(result.parent_path(), folder.path());
  EXPECT_EQ(result.stem().string(), fs::path(kind.name).stem().string() + "_VL");
  const std::string ext = extensionOf(file->resultPath);
  switch (format) {
    case VLRecorder::kWAV: EXPECT_EQ(ext, "wav"); break;
    case VLRecorder::kMP3: EXPECT_EQ(ext, "mp3"); break;
    case VLRecorder::kALAC:
    case VLRecorder::kAAC: EXPECT_EQ(ext, "m4a"); break;
    case VLRecorder::kAIFF: EXPECT_TRUE(ext == "aif" || ext == "aiff") << ext; break;
    case VLRecorder::kFLAC: EXPECT_EQ(ext, "flac"); break;
    default: ADD_FAILURE() << format;
  }

  // Read back at the output's rate, aligned and complete.
  const double processingRate = processingRateFor(inFormat);
  const double outputRate = outputSampleRateFor(format, processingRate);
  const Audio in = readAudio(input, outputRate);
  const Audio out = readAudio(file->resultPath);
  ASSERT_GT(out.frames(), 0u);
  EXPECT_EQ(out.fileFormat.mSampleRate, outputRate);
  EXPECT_EQ(out.channels, kind.channels);
  EXPECT_EQ(bestLag(in, out), 0);
  // An MP3 result carries its information frame, also for an input without one: it reads back
  // with exactly the input's frames.
  if (outputRate != processingRate || double(kind.rate) != processingRate) {
    EXPECT_NEAR(double(out.frames()), double(in.frames()), 2.0);
  } else {
    EXPECT_EQ(out.frames(), in.frames());
  }
  if (!isLossy(format) && kind.encoder < 0 && double(kind.rate) == outputRate) {
    // Every stage passes the audio through here: the samples come back as they went in.
    float worst = 0;
    for (std::size_t i = 0; i < std::min(in.samples.size(), out.samples.size()); ++i)
      worst = std::max(worst, std::fabs(in.samples[i] - out.samples[i]));
    EXPECT_LT(worst, 1e-3f);
  }

  // Tags copied, own tag stamped, as the task does on the main thread.
  file->copyID3TagIfNeeded();
  {
    TagLib::FileRef ref(file->resultPath.c_str());
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(ref.tag()->title().to8Bit(true), "A Title");
    EXPECT_EQ(ref.tag()->artist().to8Bit(true), "An Artist");
  }
  auto again = VLFile::fileWithPath(file->resultPath, result.filename().string());
  ASSERT_TRUE(again);
  const auto own = again->velmoraTag();
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->isProcessed);

  // Run again, also under a name without "_VL": already processed.
  EXPECT_FALSE(enhance(again, plainTemplate()));
  EXPECT_EQ(again->error, 1);
  const std::string renamed = path("Renamed." + ext);
  fs::copy_file(file->resultPath, renamed);
  auto renamedFile = VLFile::fileWithPath(renamed, "Renamed." + ext);
  EXPECT_FALSE(enhance(renamedFile, plainTemplate()));
  EXPECT_EQ(renamedFile->error, 1);
  EXPECT_TRUE(renamedFile->isProcessed);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  std::string name = kInputs[std::get<0>(info.param)].name;
  for (char& c : name)
    if (c == '.') c = '_';
  static const char* kOut[] = {"Own", "WAV", "MP3", "ALAC", "AIFF", "FLAC", "AAC"};
  return name + "_to_" + kOut[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kInputs))),
                                            ::testing::Range(0, int(std::size(kOutputs)))),
                         caseName);

}  // namespace
