/*
 * Drives the recorders with made-up audio and checks what comes out: the frames passed on by the
 * shared trimming code, the bytes on disk, and the names those bytes end up under. The usual path
 * is a destination, then recorderForFile, then recordData block by block, then finishRecording,
 * after which the result is read back with flac, ffprobe, ExtAudioFile or plain file access. Until
 * finishRecording succeeds the audio lies under writingPath(), a hidden name beside path(), so
 * tests that look at the half-way state must do so before that call. The trimming tests need no
 * disk, since a recorder that keeps its frames in memory stands at the end of the chain. Later
 * tests make the surroundings hostile with links, a full disk, a killed process or a swapped
 * folder, and check what remains.
 */
#include <vlpipeline/Recorder.h>

#include <vlpipeline/FailureReason.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/OutputNames.h>
#include <vlpipeline/TagServices.h>

#include "recorders/Recorders.h"

#include "tests/Music.h"

#include <BRVAudio/BRVLameInfoHeader.h>
#include <vlaudio/ExtAudioFile.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Declared at the top of a scope, so that it is destroyed after the recorders made below it and
// their open files are gone before the folder is removed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vlrec-XXXXXX").string();
    // mkdtemp replaces the six X's in place and returns the same buffer, which is why the pattern
    // is a mutable local string and the result is copied into path_.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full access back first, because remove_all cannot empty a folder it may not
    // write. Both calls report through ec, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Records which frames reach the encoder, by their first-channel sample values.
class CapturingRecorder : public VLRecorder {
 public:
  // Built directly and not through recorderForFile, so no file or output name is involved:
  // recordData of the base class trims, and recordDataInternal below sees what is left.
  explicit CapturingRecorder(UInt32 channels) : VLRecorder(makeFloatFormat(44100, channels)) {}
  // First-channel values of the frames that got through, silence included. With feed() a value is
  // the input frame's number plus one, so 1001 means that 1000 frames were dropped before it.
  std::vector<float> written;
  // Frames per call of recordDataInternal, which shows how blocks were split as well as how much
  // arrived. A block dropped whole leaves no entry.
  std::vector<UInt32> calls;
  bool completeFile() override { return true; }

 protected:
  bool initWithFileName(const std::string&, const std::string&, bool, std::uint32_t) override { return true; }
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override {
    calls.push_back(frames);
    // Trimming has to shorten the byte size together with the frame count: 24 stereo frames left
    // of a block of 512 must say 192 bytes, not 4096.
    EXPECT_EQ(data->mBuffers[0].mDataByteSize, frames * data->mBuffers[0].mNumberChannels * 4);
    const auto* s = static_cast<const float*>(data->mBuffers[0].mData);
    for (UInt32 i = 0; i < frames; ++i) written.push_back(s[i * data->mBuffers[0].mNumberChannels]);
  }
};

// Feeds `total` frames in blocks of `block`, frame i carrying the value i + 1 (silence is 0).
void feed(VLRecorder& r, UInt32 channels, std::int64_t total, UInt32 block) {
  // The storage is reused for each block, as a render's is. feed() does not finish the recording,
  // so a test can feed more or look at the recorder in between.
  std::vector<float> samples(std::size_t(block) * channels);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = channels;
  list.mBuffers[0].mData = samples.data();
  for (std::int64_t start = 0; start < total; start += block) {
    // The last block may be short: 1300 frames in blocks of 512 come as 512, 512 and 276.
    const UInt32 n = UInt32(std::min<std::int64_t>(block, total - start));
    for (UInt32 i = 0; i < n; ++i)
      for (UInt32 c = 0; c < channels; ++c) samples[i * channels + c] = float(start + i + 1);
    list.mBuffers[0].mDataByteSize = n * channels * 4;
    // A copy of the whole storage, taken before the call, so that a recorder trimming or silencing
    // in place would show in the comparison after it.
    const auto before = samples;
    r.recordData(&list, n);
    EXPECT_EQ(samples, before);  // the caller's audio is never touched
    // The list must come back with its pointer where it was. Skipping leading frames by advancing
    // mData in the caller's list would make the next block start at the wrong place.
    EXPECT_EQ(list.mBuffers[0].mData, samples.data());
  }
}

AudioStreamBasicDescription stereo(double rate = 44100) { return makeFloatFormat(rate, 2); }

// Interleaved, with channel c shifted by c radians. The channels therefore differ, and a recorder
// that swapped or merged them would not pass a sample comparison.
std::vector<float> sine(UInt32 channels, std::size_t frames, double rate, double hz, float amp = 0.5f) {
  std::vector<float> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (UInt32 c = 0; c < channels; ++c)
      s[i * channels + c] = amp * float(std::sin(2 * M_PI * hz * double(i) / rate + c));
  return s;
}

// Feeds everything and finishes. The result of finishRecording is not returned, so tests that care
// about success or refusal call it themselves.
void record(VLRecorder& r, const std::vector<float>& samples, UInt32 channels, UInt32 block = 512) {
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = channels;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t start = 0; start < frames; start += block) {
    const UInt32 n = UInt32(std::min<std::size_t>(block, frames - start));
    // mData is not const in the list's type, hence the cast. The audio stays the caller's and is
    // only lent for the length of recordData.
    list.mBuffers[0].mData = const_cast<float*>(samples.data() + start * channels);
    list.mBuffers[0].mDataByteSize = n * channels * 4;
    r.recordData(&list, n);
  }
  r.finishRecording();
}

// Returns what the command writes to standard output. The exit status is dropped and a pipe that
// cannot be opened gives an empty string, so callers must check the text they expect.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string ffprobe(const std::string& path, const std::string& entries) {
  // nw=1 leaves out the section markers, so the output is plain key=value lines. Standard error is
  // merged in so that a failed expectation prints ffprobe's complaint. The path is put in single
  // quotes and must not contain one.
  return run("ffprobe -v error -show_entries " + entries + " -of default=nw=1 '" + path + "' 2>&1");
}

// A destination beside the input. The input needs an extension, because substr(1), which drops the
// dot, throws on an empty one. The file itself need not exist.
VLRecorder::Destination nextTo(const fs::path& input) {
  VLRecorder::Destination d;
  d.outputOption = 1;
  d.inputPath = input.string();
  d.outputFileExtension = input.extension().string().substr(1);
  return d;
}

}  // namespace

TEST(RecorderTrimming, ShiftAndTargetCasesWriteExactlyTheFramesThatBelongToTheInput) {
  const struct {
    const char* name;
    // A negative shift drops that many leading frames and a positive one puts silence before them.
    // A target of 0 sets no limit; otherwise it counts everything written, the silence too.
    std::int64_t shift, target, total;
    UInt32 block;
    // With a shift of -1000 and blocks of 512, the first block goes whole and the second loses the
    // remaining 488 frames, leaving 24. With 600 frames of silence and a target of 700, the
    // silence comes as 512 and 88, and only 100 input frames still fit.
    std::vector<UInt32> calls;  // frames per encoder call
    float first;                // value of the first frame written (0 = inserted silence)
    std::int64_t written;
  } cases[] = {
      {"shift -1000, blocks of 512", -1000, 0, 2048, 512, {24, 512, 512}, 1001, 1048},
      {"no shift, no target", 0, 0, 1300, 512, {512, 512, 276}, 1, 1300},
      {"target 1000", 0, 1000, 2048, 512, {512, 488}, 1, 1000},
      {"shift and target together", -100, 1000, 4096, 512, {412, 512, 76}, 101, 1000},
      {"shift longer than the stream", -5000, 0, 2048, 512, {}, 0, 0},
      {"positive shift leads with silence", 600, 0, 1024, 512, {512, 88, 512, 512}, 0, 1624},
      {"positive shift within the target", 600, 700, 1024, 512, {512, 88, 100}, 0, 700},
  };
  for (const auto& c : cases) {
    CapturingRecorder r(2);
    // Shift and target are set before the first block, since the trimming is worked out as the
    // blocks arrive.
    r.setShiftSampleCount(c.shift);
    r.setTargetSampleCount(c.target);
    feed(r, 2, c.total, c.block);
    EXPECT_EQ(r.calls, c.calls) << c.name;
    // The count covers frames passed on, inserted silence included and dropped frames excluded:
    // 600 + 1024 gives 1624.
    EXPECT_EQ(r.currentSampleCount(), c.written) << c.name;
    ASSERT_EQ(std::int64_t(r.written.size()), c.written) << c.name;
    // The case that drops the whole stream writes nothing, and front() on an empty vector is
    // undefined.
    if (!r.written.empty()) {
      EXPECT_EQ(r.written.front(), c.first) << c.name;
    }
    // Frames after the start are consecutive input frames.
    for (std::size_t i = 1; i < r.written.size(); ++i)
      if (r.written[i - 1] != 0) {
        // Pairs whose first value is 0 are passed over, which exempts the silence and the step out
        // of it. After that each value must be one more than the last, so a frame lost or repeated
        // at a block edge shows.
        EXPECT_EQ(r.written[i], r.written[i - 1] + 1) << c.name << " at " << i;
      }
  }
}

TEST(RecorderTrimming, AnEmptyBufferListIsIgnored) {
  CapturingRecorder r(2);
  r.setShiftSampleCount(-10);
  AudioBufferList empty;
  empty.mNumberBuffers = 0;
  // Both calls claim 512 frames. If those counted, they would use up the shift of 10 and the first
  // value written would be 1.
  r.recordData(&empty, 512);
  r.recordData(nullptr, 512);
  feed(r, 2, 20, 20);
  EXPECT_EQ(r.written.front(), 11.0f);  // the shift still starts with the first real block
}

TEST(FLACRecorder, SampleConversionFollowsTheFileDepth) {
  // The scale is the largest positive value of the depth, and the fraction is cut off towards
  // zero: 0.5 x 32767 is 16383.5 and becomes 16383, its negative -16383. Beyond full scale the
  // result is clamped, and there the negative side reaches one further, -32768 against the -32767
  // of -1.0.
  const struct {
    float in;
    std::uint32_t bits;
    std::int32_t out;
  } cases[] = {
      {1.0f, 16, 32767},    {-1.0f, 16, -32767},    {1.5f, 16, 32767},     {-1.5f, 16, -32768},
      {1.0f, 24, 8388607},  {-1.0f, 24, -8388607},  {1.5f, 24, 8388607},   {-1.5f, 24, -8388608},
      {0.5f, 16, 16383},    {-0.5f, 16, -16383},    {1.0f, 20, 524287},    {0.0f, 24, 0},
      // The product is formed in single precision: 0.7f x 8388607 is 5872024.8 exactly, 5872025
      // as a float, and the file holds the float's value.
      {0.7f, 24, 5872025},
  };
  for (const auto& c : cases) EXPECT_EQ(flacSampleFromFloat(c.in, c.bits), c.out) << c.in << " at " << c.bits;
}

TEST(FLACRecorder, WritesAValidFileThatDecodesToTheRenderedSamplesAtEachDepth) {
  TempDir dir;
  const fs::path input = dir.path() / "Song.flac";
  for (std::uint32_t requested : {0u, 16u, 24u, 32u}) {
    // A request below 24 bits, 0 included, gives 16, and one of 24 or more gives 24.
    const std::uint32_t expectBits = requested >= 24 ? 24 : 16;
    auto r = VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), VLRecorder::kFLAC, false, requested);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path(), (dir.path() / "Song_VL.flac").string());
    const auto samples = sine(2, 44100, 44100, 440);
    record(*r, samples, 2);
    // -t decodes the file without writing anything and fails on a damaged frame or a wrong
    // checksum. It says nothing of whether the samples are the right ones, which the comparison
    // below does.
    EXPECT_EQ(std::system(("flac -s -t '" + r->path() + "'").c_str()), 0);
    // ffprobe prints the fields in its own order, so the expected text has the rate first although
    // it is asked for second.
    EXPECT_NE(ffprobe(r->path(), "stream=channels,sample_rate,bits_per_raw_sample")
                  .find("sample_rate=44100\nchannels=2\nbits_per_raw_sample=" + std::to_string(expectBits)),
              std::string::npos);
    // Decode to raw little-endian integers and compare with the conversion, sample for sample.
    const std::string raw = run("flac -s -d -c --force-raw-format --endian=little --sign=signed '" + r->path() + "'");
    const std::size_t bytes = expectBits / 8;
    // Checked before the loop, which indexes raw by sample and would run past the end of a shorter
    // decode.
    ASSERT_EQ(raw.size(), samples.size() * bytes) << requested;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::int32_t v = 0;
      std::memcpy(&v, raw.data() + i * bytes, bytes);
      // Only the low two or three bytes were copied, so a negative sample still looks positive.
      // Moving it to the top and back spreads its sign bit: at 24 bits, 0xFFFFFF is shifted by 8
      // each way and becomes -1.
      v = (v << (32 - 8 * bytes)) >> (32 - 8 * bytes);  // sign-extend
      if (v != flacSampleFromFloat(samples[i], expectBits)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << requested;
  }
}

// The room for the tags: a FLAC result starts with the stream description, the encoder's comment
// block and a padding block of the size asked for (none when none is asked), and decodes whole.
TEST(FLACRecorder, LeavesThePaddingItIsAskedForAfterItsComment) {
  TempDir dir;
  const auto samples = sine(2, 44100, 44100, 440);
  struct Case {
    // The last two cases mark the upper limit: a request of 2^24 is cut to 2^24 - 8, which still
    // fits the 24-bit length field of a FLAC block.
    std::uint32_t asked;
    std::int64_t padding;  // -1: no padding block
  } const cases[] = {{0, -1}, {1, 1}, {101028, 101028}, {(1u << 24) - 8, (1u << 24) - 8}, {1u << 24, (1u << 24) - 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto d = nextTo(dir.path() / "Song.flac");
    d.flacPadding = c.asked;
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16);
    ASSERT_TRUE(r);
    record(*r, samples, 2);
    EXPECT_EQ(std::system(("flac -s -t '" + r->path() + "'").c_str()), 0);
    std::ifstream in(r->path(), std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.substr(0, 4), "fLaC");
    std::vector<int> types;
    std::int64_t padding = -1;
    // Walks the metadata blocks that follow the four-byte marker. The condition keeps the four
    // header bytes inside the data, so a cut file ends the loop with too few types instead of
    // reading past the end.
    for (std::size_t pos = 4; pos + 4 <= b.size();) {
      // Goes through unsigned char first. A plain char may be signed, and a byte such as 0x8A
      // would then widen to a huge number and spoil the length.
      const auto u = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b[pos + i])); };
      const int type = int(u(0) & 0x7F);
      const bool last = (u(0) & 0x80) != 0;
      // Three bytes, highest first: 01 8A A4 is 65536 + 35328 + 164 = 101028.
      const std::int64_t length = (std::int64_t(u(1)) << 16) | (u(2) << 8) | u(3);
      types.push_back(type);
      if (type == 1) padding = length;
      // Skips the header and the body. The length field does not include the four header bytes.
      pos += 4 + std::size_t(length);
      if (last) break;
    }
    // Type 0 is the stream description, 4 the comment and 1 the padding. The exact list also rules
    // out a second padding block or one in another place.
    EXPECT_EQ(types, c.padding < 0 ? std::vector<int>({0, 4}) : std::vector<int>({0, 4, 1}));
    EXPECT_EQ(padding, c.padding);
    // The cases share one input name and so one output name. Removing the result makes sure that
    // the next case reads its own file.
    fs::remove(r->path());
  }
}

TEST(MP3Recorder, ConstantAndAverageBitRatesFollowTheSetting) {
  TempDir dir;
  const auto samples = sine(2, 44100 * 4, 44100, 1000);
  // Setting 1 asks for an average bit rate. 0 and 7 must both end at a constant 320 kbit/s, so a
  // value with no meaning of its own behaves like 0.
  for (int encoding : {0, 1, 7}) {
    auto d = nextTo(dir.path() / ("Track" + std::to_string(encoding) + ".mp3"));
    d.mp3Encoding = encoding;
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kMP3, true, 16);
    ASSERT_TRUE(r);
    record(*r, samples, 2);
    const std::string info = ffprobe(r->path(), "stream=codec_name,sample_rate,channels,bit_rate");
    EXPECT_NE(info.find("codec_name=mp3"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
    // The information tag sits in the first MPEG frame, so the head of the file is enough. strings
    // makes the binary bytes searchable as text.
    const std::string header = run("head -c 200 '" + r->path() + "' | strings");
    // LAME marks an average-rate file "Xing" and a constant-rate one "Info".
    if (encoding == 1) {
      EXPECT_NE(header.find("Xing"), std::string::npos);
      // Guards against a file that is marked as average but was in fact encoded at the constant
      // rate.
      EXPECT_EQ(info.find("bit_rate=320000"), std::string::npos) << info;
    } else {
      EXPECT_NE(header.find("Info"), std::string::npos);
      EXPECT_NE(info.find("bit_rate=320000"), std::string::npos) << info;
    }
    EXPECT_NE(header.find("LAME"), std::string::npos) << "information tag written";
  }
}

TEST(MP3Recorder, WithoutTheInformationTagAndForMonoStreams) {
  TempDir dir;
  // The stream's rate has a fraction, which an MP3 header cannot hold. The file must say 44100.
  auto mono = makeFloatFormat(44100.5, 1);
  auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "Mono.wav"), mono, mono, VLRecorder::kMP3, false, 16);
  ASSERT_TRUE(r);
  record(*r, sine(1, 44100, 44100, 440), 1);
  const std::string info = ffprobe(r->path(), "stream=sample_rate,channels");
  EXPECT_NE(info.find("sample_rate=44100\nchannels=1"), std::string::npos) << info;
  const std::string header = run("head -c 200 '" + r->path() + "' | strings");
  // Neither marker may appear, since the writeLameInfoHeader argument was false.
  EXPECT_EQ(header.find("Info"), std::string::npos);
  EXPECT_EQ(header.find("Xing"), std::string::npos);
}

TEST(RecorderPlaces, OutputFolderMirroringAndFailures) {
  TempDir dir;
  const fs::path input = dir.path() / "in" / "a" / "b" / "song.flac";
  fs::create_directories(input.parent_path());
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);

  VLRecorder::Destination d = nextTo(input);
  d.outputOption = 0;
  d.outputFolder = out.string();
  // Includes the file name. It has no effect until mirrorInputFolders is set below: the first
  // recorder writes straight into the output folder.
  d.relativePath = "a/b/song.flac";
  {
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path(), (out / "song_VL.flac").string());
  }
  d.mirrorInputFolders = true;
  {
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16);
    ASSERT_TRUE(r);
    // The test made only the output folder itself, so the recorder has to create a/b below it.
    EXPECT_EQ(r->path(), (out / "a" / "b" / "song_VL.flac").string());
  }
  {
    vl::log::Capture log;
    // The output folder itself is not created when it is missing, unlike the mirrored folders
    // inside it: the recorder is refused and the log says why.
    d.outputFolder = (dir.path() / "missing").string();
    EXPECT_FALSE(VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16));
    EXPECT_TRUE(log.contains("output folder '" + d.outputFolder + "' does not exist!"));
  }
  {
    vl::log::Capture log;
    d.outputFolder = out.string();
    // Mirroring is still on from above, so this relative path is used, and its climb out of the
    // output folder must be refused.
    d.relativePath = "../../escape/song.flac";
    EXPECT_FALSE(VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16));
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  }
  // Numbers that belong to no format give no recorder and one fixed message, whose spelling is
  // part of what is compared.
  for (int format : {5, 7, -1}) {
    vl::log::Capture log;
    EXPECT_FALSE(VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), format, false, 16));
    EXPECT_TRUE(log.contains(
        "invalid file fromat in "
        "+[VLRecorder recorderForFile:withStream:originalStream:outputFormat:writeLameInfoHeader:bitDepth:]"))
        << format;
  }
  {
    // A folder that cannot be made (a file stands in its way): an error, and no partial file.
    vl::log::Capture log;
    // A regular file where the mirrored path needs a folder, so creating the folders below it
    // fails.
    std::ofstream(out / "blocker") << "x";
    d.outputFolder = out.string();
    d.relativePath = "blocker/sub/song.flac";
    EXPECT_FALSE(VLRecorder::recorderForFile(d, stereo(), stereo(), VLRecorder::kFLAC, false, 16));
    EXPECT_TRUE(log.contains("could not be created"));
  }
  {
    // Next to an input whose folder has gone: the encoder cannot create its file.
    EXPECT_FALSE(VLRecorder::recorderForFile(nextTo(dir.path() / "gone" / "x.flac"), stereo(), stereo(),
                                             VLRecorder::kFLAC, false, 16));
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  }
}

TEST(RecorderPlaces, AnExistingFileOfTheOutputNameIsReplaced) {
  TempDir dir;
  const fs::path input = dir.path() / "song.mp3";
  std::ofstream(dir.path() / "song_VL.mp3") << std::string(100000, 'x');
  auto r = VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), VLRecorder::kMP3, false, 16);
  ASSERT_TRUE(r);
  record(*r, sine(2, 4410, 44100, 440), 2);
  // A tenth of a second of MP3 is far smaller than the 100000 bytes that lay there, so the size
  // tells a replaced file from one that was appended to or written over from the start.
  EXPECT_LT(fs::file_size(r->path()), 100000u);
}

// Within one batch run no two items write one file: the second item of a name gets the next
// numbered name, the same item gets its own name back, and a file left by an earlier run is
// replaced as before.
TEST(RecorderPlaces, ItemsOfOneRunNeverShareAnOutputFile) {
  TempDir dir;
  const fs::path music = dir.path() / "music";
  const fs::path out = dir.path() / "out";
  fs::create_directories(music / "a");
  fs::create_directories(music / "b");
  fs::create_directories(out);
  std::ofstream(music / "Song_VL.mp3") << std::string(100000, 'x');  // from an earlier run
  // One object for the whole run, shared by every destination below. The names already given out
  // are kept here, not read from the disk.
  auto names = std::make_shared<VLOutputNames>();

  struct Case {
    const char* what;
    // The order of the cases matters, as each builds on the names claimed before it. The last one
    // gets number 4 because three MP3 results of that stem are already claimed in the same folder.
    fs::path input;
    int format;
    int option;  // 0: output folder, 1: next to the input
    bool mirror;
    fs::path expected;
  };
  const Case cases[] = {
      {"first of the name: the earlier run's file is replaced", music / "Song.m4a", VLRecorder::kMP3, 1, false,
       music / "Song_VL.mp3"},
      {"second input of the stem", music / "Song.flac", VLRecorder::kMP3, 1, false, music / "Song_VL 2.mp3"},
      {"third input of the stem", music / "Song.wav", VLRecorder::kMP3, 1, false, music / "Song_VL 3.mp3"},
      {"the same item again keeps its name", music / "Song.flac", VLRecorder::kMP3, 1, false,
       music / "Song_VL 2.mp3"},
      {"another extension is another file", music / "Song.flac", VLRecorder::kFLAC, 1, false,
       music / "Song_VL.flac"},
      {"one output folder for two input folders", music / "a" / "Take.flac", VLRecorder::kFLAC, 0, false,
       out / "Take_VL.flac"},
      {"the other folder's input of that name", music / "b" / "Take.flac", VLRecorder::kFLAC, 0, false,
       out / "Take_VL 2.flac"},
      {"mirrored folders keep them apart", music / "b" / "Take.flac", VLRecorder::kFLAC, 0, true,
       out / "b" / "Take_VL.flac"},
      {"the folder spelled another way is the same folder", music / "a" / ".." / "Song.aiff", VLRecorder::kMP3, 1,
       false, music / "a" / ".." / "Song_VL 4.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VLRecorder::Destination d = nextTo(c.input);
    d.outputOption = c.option;
    d.outputFolder = out.string();
    d.mirrorInputFolders = c.mirror;
    // The input's last folder and its name, for example b/Take.flac. Only the mirrored case makes
    // use of it.
    d.relativePath = (c.input.parent_path().filename() / c.input.filename()).string();
    d.outputNames = names;
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), c.format, false, 16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path(), c.expected.string());
    // Finishes each result before the next is claimed, so the files do exist when later names are
    // chosen. A file alone does not cause a number, as the first case shows.
    record(*r, sine(2, 4410, 44100, 440), 2);
  }
  EXPECT_LT(fs::file_size(music / "Song_VL.mp3"), 100000u);
  // Without a run, the name is the plain one, as for a single file.
  auto alone = VLRecorder::recorderForFile(nextTo(music / "Song.flac"), stereo(), stereo(), VLRecorder::kMP3, false, 16);
  ASSERT_TRUE(alone);
  // The plain name is given although a finished file of that name lies there and another run had
  // claimed it.
  EXPECT_EQ(alone->path(), (music / "Song_VL.mp3").string());
}

TEST(RecorderPlaces, TasksClaimingOneNameAtOnceEachGetTheirOwn) {
  TempDir dir;
  VLOutputNames names;
  constexpr int kTasks = 8;
  // Sized beforehand so that each thread writes an element of its own. No lock is needed and no
  // reallocation can happen; the joins below make the reads afterwards valid.
  std::vector<std::string> claimed(kTasks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTasks; ++i)
    threads.emplace_back([&, i] {
      // The last argument names the item that claims. It differs per thread, since the same item
      // asking again would get its earlier name back. The returned name has no extension.
      claimed[std::size_t(i)] = names.claim(dir.path().string(), "Song_VL", "mp3", "input " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  // Which thread gets which number depends on the race, so both lists are sorted and compared as
  // sets of names.
  std::sort(claimed.begin(), claimed.end());
  std::vector<std::string> expected{"Song_VL"};
  for (int n = 2; n <= kTasks; ++n) expected.push_back("Song_VL " + std::to_string(n));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(claimed, expected);
}

TEST(RecorderPlaces, ResultNamesAreRecognisedWithTheirNumber) {
  // The suffix may end the name or be followed by one space and digits up to the end. An empty
  // stem before it is accepted; a trailing space, a letter or a second number is not.
  const std::pair<const char*, bool> cases[] = {
      {"Song_VL", true},      {"Song_VL 2", true},  {"Song_VL 12", true}, {"_VL", true},
      {"Song", false},        {"Song 2", false},    {"Song_VL ", false},  {"Song_VL 2a", false},
      {"Song_VLX 2", false},  {"Song_VL 2 3", false}, {"", false},
  };
  for (const auto& [name, result] : cases) EXPECT_EQ(VLRecorder::isResultName(name), result) << '"' << name << '"';
}

namespace {

// Reads a whole file back as float frames in `channels` channels at the file's rate.
std::vector<float> readBack(const std::string& path, UInt32 channels, AudioStreamBasicDescription* fileFormat = nullptr) {
  ExtAudioFileRef file = nullptr;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one. The check for null then ends the function.
  EXPECT_EQ(ExtAudioFileOpen(path.c_str(), &file), noErr) << path;
  if (!file) return {};
  AudioStreamBasicDescription own;
  UInt32 size = sizeof(own);
  ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &own);
  if (fileFormat) *fileFormat = own;
  // Reads at the file's own rate so that nothing is resampled. The caller gives the channel count,
  // and the converter delivers interleaved floats whatever the file holds.
  const auto client = makeFloatFormat(own.mSampleRate, channels);
  ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
  std::vector<float> out, block(4096 * channels);
  for (;;) {
    // Built anew on each pass, because a read stores the size it delivered in the list, and a
    // short read would otherwise shrink the room offered to the next.
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mData = block.data();
    list.mBuffers[0].mDataByteSize = UInt32(block.size() * 4);
    UInt32 frames = 4096;
    // frames is the room on the way in and the number delivered on the way out; 0 means the end.
    // An error ends the loop as well, and the caller sees it as a result that is too short.
    if (ExtAudioFileRead(file, &frames, &list) != noErr || frames == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(frames * channels));
  }
  ExtAudioFileDispose(file);
  return out;
}

// The value the file holds for `s` at `bits` (integer PCM, round to nearest as the converter does).
float quantised(float s, int bits) {
  // 32768 at 16 bits, one more than the largest positive value, so 0.5 maps to 16384 exactly and
  // 1.0 is clamped to 32767. The FLAC conversion scales by 32767 instead, so the two are not
  // interchangeable.
  const float scale = float(1 << (bits - 1));
  return std::clamp(std::nearbyint(s * scale), -scale, scale - 1) / scale;
}

}  // namespace

TEST(ExtAudioFileRecorders, LosslessFormatsRoundTripAtTheirDepth) {
  TempDir dir;
  const struct {
    const char* name;
    std::int32_t format;
    const char* inputExt;
    // The depth asked for. Requests of 8 and 20 bits end at 16, and 32 ends at 24.
    std::uint32_t bits;
    int expectBits;
    // AIFF results keep the input's spelling of the extension in lower case: AIFF gives aiff and
    // AiF gives aif.
    const char* ext;
  } cases[] = {
      {"wav 16", VLRecorder::kWAV, "wav", 8, 16, "wav"},     {"wav 24", VLRecorder::kWAV, "wav", 24, 24, "wav"},
      {"aiff 16", VLRecorder::kAIFF, "AIFF", 16, 16, "aiff"}, {"aif 24", VLRecorder::kAIFF, "AiF", 24, 24, "aif"},
      {"alac 16", VLRecorder::kALAC, "m4a", 20, 16, "m4a"},   {"alac 24", VLRecorder::kALAC, "m4a", 24, 24, "m4a"},
      {"alac 32 as 24", VLRecorder::kALAC, "m4a", 32, 24, "m4a"},
  };
  for (UInt32 channels : {1u, 2u}) {
    const auto samples = sine(channels, 30000, 44100, 997, 0.7f);
    const auto format = makeFloatFormat(44100, channels);
    for (const auto& c : cases) {
      const fs::path input = dir.path() / (std::string("in") + std::to_string(channels) + "." + c.inputExt);
      auto r = VLRecorder::recorderForFile(nextTo(input), format, format, c.format, false, c.bits);
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(fs::path(r->path()).filename().string(), "in" + std::to_string(channels) + "_VL." + c.ext) << c.name;
      record(*r, samples, channels);
      AudioStreamBasicDescription own;
      const auto back = readBack(r->path(), channels, &own);
      EXPECT_EQ(own.mChannelsPerFrame, channels) << c.name;
      EXPECT_EQ(own.mSampleRate, 44100) << c.name;
      ASSERT_EQ(back.size(), samples.size()) << c.name;
      std::size_t mismatches = 0;
      // Exact equality is meant: both sides are a whole number divided by the same power of two,
      // which a float holds without rounding at these depths.
      for (std::size_t i = 0; i < samples.size(); ++i)
        if (back[i] != quantised(samples[i], c.expectBits)) ++mismatches;
      EXPECT_EQ(mismatches, 0u) << c.name << " channels " << channels;
    }
  }
}

namespace {
// Normalised correlation of two interleaved signals at a lag of `lag` frames.
double correlation(const std::vector<float>& a, const std::vector<float>& b, UInt32 channels, long lag) {
  double dot = 0, ea = 0, eb = 0;
  const long frames = long(std::min(a.size(), b.size()) / channels);
  // Leaves out 4096 frames at each end. That keeps i + lag inside b for small lags of either sign
  // and ignores the codec's run-in and run-out. Signals of 8192 frames or fewer would leave
  // nothing to sum and give 0/0.
  for (long i = 4096; i < frames - 4096; ++i)
    for (UInt32 c = 0; c < channels; ++c) {
      const double x = a[std::size_t(i) * channels + c], y = b[std::size_t(i + lag) * channels + c];
      dot += x * y;
      ea += x * x;
      eb += y * y;
    }
  // 1 for signals of the same shape, whatever their loudness, so a small change of level by the
  // encoder does not count as a shift in time.
  return dot / std::sqrt(ea * eb);
}

// Noise bursts: any misalignment shows as a drop in correlation.
std::vector<float> bursts(UInt32 channels, std::size_t frames) {
  std::vector<float> s(frames * channels);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    // Changes between quiet and loud every 2000 frames.
    const float envelope = (i / 2000) % 2 ? 0.5f : 0.05f;
    for (UInt32 c = 0; c < channels; ++c) {
      // A fixed seed and unsigned arithmetic that wraps at 2^32, so the signal is the same on each
      // run and a failure can be repeated.
      seed = seed * 1664525u + 1013904223u;
      // Uses the upper 24 bits, which a float holds exactly, and maps them from [0, 1) to [-1, 1)
      // before the envelope.
      s[i * channels + c] = envelope * (float(seed >> 8) / float(1u << 24) * 2 - 1);
    }
  }
  return s;
}
}  // namespace

TEST(ExtAudioFileRecorders, LossyFilesReadBackAlignedWithTheirWrittenLength) {
  TempDir dir;
  const auto samples = bursts(2, 100000);
  for (auto format : {VLRecorder::kAAC, VLRecorder::kMP3}) {
    auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "x.wav"), stereo(), stereo(), format, true, 16);
    ASSERT_TRUE(r);
    record(*r, samples, 2);
    const std::string info = ffprobe(r->path(), "stream=codec_name");
    EXPECT_NE(info.find(format == VLRecorder::kAAC ? "codec_name=aac" : "codec_name=mp3"), std::string::npos) << info;
    const auto back = readBack(r->path(), 2);
    // A lossy encoder adds frames at the start and the end. Equal lengths mean that the file
    // records how many and that the reader removes them.
    ASSERT_EQ(back.size(), samples.size()) << info;
    const double at0 = correlation(samples, back, 2, 0);
    EXPECT_GT(at0, 0.9) << info;
    // A threshold alone could pass with a small offset, so the score at lag 0 must also beat its
    // neighbours on both sides.
    for (long lag : {-2L, -1L, 1L, 2L}) EXPECT_GT(at0, correlation(samples, back, 2, lag)) << info << " lag " << lag;
  }
}

TEST(ExtAudioFileRecorders, TheTemporaryFileHoldsTheFloatFramesUnchanged) {
  TempDir dir;
  const auto samples = sine(2, 5000, 48000, 100, 1.3f);  // beyond full scale: floats keep it
  // The path is given without an extension and caf is added. The folder tmp does not exist yet, so
  // the recorder has to make it.
  auto r = VLRecorder::recorderForTempFile((dir.path() / "tmp" / "pass2").string(), makeFloatFormat(48000, 2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path(), (dir.path() / "tmp" / "pass2.caf").string());
  record(*r, samples, 2);
  AudioStreamBasicDescription own;
  const auto back = readBack(r->path(), 2, &own);
  EXPECT_EQ(own.mFormatFlags & kAudioFormatFlagIsFloat, kAudioFormatFlagIsFloat);
  // Equality bit for bit, including values above 1.0 that an integer format would have clamped.
  EXPECT_EQ(back, samples);
}

TEST(ExtAudioFileRecorders, FramesAfterFinishingAreNotWritten) {
  TempDir dir;
  auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "x.wav"), stereo(), stereo(), VLRecorder::kWAV, false, 16);
  ASSERT_TRUE(r);
  record(*r, sine(2, 1000, 44100, 440), 2);
  vl::log::Capture log;
  // record() has already finished the file, so these ten frames have nowhere to go: they are
  // logged and dropped. Finishing a second time must leave the result as it is.
  feed(*r, 2, 10, 10);
  r->finishRecording();
  EXPECT_TRUE(log.contains("no audio file to record to! -[VLWAVRecorder recordDataInternal:frames:]"));
  // 1000 frames of two channels are 2000 values. Ten late frames would have made it 2020.
  EXPECT_EQ(readBack(r->path(), 2).size(), 2000u);
}

TEST(MP3Recorder, TheLameTagCarriesEncoderDelayAndPadding) {
  TempDir dir;
  const std::size_t frames = 44100;
  auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "tagged.wav"), stereo(), stereo(), VLRecorder::kMP3, true, 16);
  ASSERT_TRUE(r);
  record(*r, sine(2, frames, 44100, 440), 2);
  const BRVLameInfoHeader h = BRVLameInfoHeaderLoad(r->path().c_str());
  ASSERT_TRUE(h.found);
  EXPECT_TRUE(h.hasInfoHeader);  // constant bit rate
  EXPECT_TRUE(h.hasLameTag);
  EXPECT_TRUE(h.lameInfoHasCorrectCrc);
  EXPECT_EQ(h.lameInfoLatency, 576);  // LAME's encoder delay
  // Delay + frames + padding fill whole 1152-frame MPEG frames.
  EXPECT_GT(h.lameInfoPadding, 0);
  // 576 + 44100 is 44676, and the next multiple of 1152 is 44928, so the padding is 252 or that
  // plus whole MPEG frames. A player uses both numbers to cut the decoded audio back to 44100
  // frames.
  EXPECT_EQ((std::size_t(h.lameInfoLatency) + frames + std::size_t(h.lameInfoPadding)) % 1152, 0u);
}

// ---- The output name only ever holds a complete file ----------------------------------------------------------

namespace {

using vl::pipeline::testing::kEveryFormat;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the folder itself, not below it. The iterator leaves out the entries for the folder and
// its parent, so a leading dot means a real hidden file.
std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

// A killed recording used to leave a truncated file under the output name, which a later run
// took for a finished result; and a symbolic link lying at the output name was written through.
TEST(RecorderPlaces, EveryFormatWritesUnderAHiddenNameAndReplacesALinkNeverItsTarget) {
  for (const auto& c : kEveryFormat) {
    SCOPED_TRACE(c.extension);
    TempDir dir;
    const fs::path input = dir.path() / "song.wav";
    const fs::path output = dir.path() / (std::string("song_VL.") + c.extension);
    const fs::path target = dir.path() / "precious.txt";
    std::ofstream(target) << "keep me";
    // The output name is taken by a link. Opening that name for writing would follow it and
    // destroy the target's content, so the target is compared at the end.
    fs::create_symlink(target, output);

    auto r = VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), c.format, true, 16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path(), output.string());
    ASSERT_FALSE(r->writingPath().empty());
    EXPECT_EQ(fs::path(r->writingPath()).parent_path(), dir.path()) << "beside the output: one rename puts it in place";
    EXPECT_TRUE(VLRecorder::isWritingName(fs::path(r->writingPath()).filename().string()));
    EXPECT_FALSE(vl::pipeline::VLFile::canInitWithPath(r->writingPath())) << "never taken for an input";

    const auto samples = sine(2, 44100, 44100, 440);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mData = const_cast<float*>(samples.data());
    // Half of the frames: 22050 x 2 channels x 4 bytes. The recording is split by hand so that the
    // folder can be looked at in the middle.
    list.mBuffers[0].mDataByteSize = 22050 * 2 * 4;
    r->recordData(&list, 22050);
    // Half recorded: the output name still holds what it held.
    EXPECT_TRUE(fs::is_symlink(output));
    // symlink_status does not follow links, so a link standing at the hidden name would fail here
    // even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r->writingPath())));

    list.mBuffers[0].mData = const_cast<float*>(samples.data() + 22050 * 2);
    r->recordData(&list, 22050);
    ASSERT_TRUE(r->finishRecording());
    EXPECT_FALSE(fs::is_symlink(output)) << "the link itself was replaced";
    EXPECT_EQ(bytesOf(target), "keep me");
    // Once the file is in place there is no hidden name any more, and an empty path says so.
    EXPECT_TRUE(r->writingPath().empty());
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());
    const std::string duration = ffprobe(output.string(), "format=duration");
    // Only the first decimal is compared, because some formats report the encoder's added frames
    // in the duration.
    EXPECT_NE(duration.find("duration=1.0"), std::string::npos) << duration;
  }
}

TEST(RecorderPlaces, AnAbandonedOrUnfinishedRecordingLeavesNothingAndKeepsTheOutputName) {
  for (const auto& c : kEveryFormat) {
    for (bool abandon : {true, false}) {
      SCOPED_TRACE(std::string(c.extension) + (abandon ? " abandoned" : " released unfinished"));
      TempDir dir;
      const fs::path input = dir.path() / "song.wav";
      const fs::path output = dir.path() / (std::string("song_VL.") + c.extension);
      std::ofstream(output) << "an earlier result";
      {
        // The inner scope matters: the recorder is destroyed before the folder is checked, and in
        // the unfinished case that destruction alone has to remove the hidden file.
        auto r = VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), c.format, false, 16);
        ASSERT_TRUE(r);
        const auto samples = sine(2, 4410, 44100, 440);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 2;
        list.mBuffers[0].mData = const_cast<float*>(samples.data());
        list.mBuffers[0].mDataByteSize = UInt32(samples.size() * 4);
        r->recordData(&list, 4410);
        if (abandon) {
          r->abandon();
          EXPECT_FALSE(r->finishRecording()) << "an abandoned recording is never put in place";
        }
      }
      EXPECT_EQ(bytesOf(output), "an earlier result");
      EXPECT_TRUE(hiddenFiles(dir.path()).empty());
    }
  }
}

TEST(RecorderPlaces, ARefusedFinishKeepsTheFileOutOfPlace) {
  TempDir dir;
  auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "song.wav"), stereo(), stereo(), VLRecorder::kMP3, true, 16);
  ASSERT_TRUE(r);
  std::string seen;
  // Called by finishRecording once the hidden file is complete and before the rename; it receives
  // the hidden path, and returning false stops the rename.
  r->setBeforeCommit([&](const std::string& writing) {
    seen = writing;
    EXPECT_FALSE(fs::exists(r->path()));
    EXPECT_GT(fs::file_size(writing), 0u) << "complete before it is put in place";
    return false;
  });
  const auto samples = sine(2, 4410, 44100, 440);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  list.mBuffers[0].mData = const_cast<float*>(samples.data());
  list.mBuffers[0].mDataByteSize = UInt32(samples.size() * 4);
  r->recordData(&list, 4410);
  EXPECT_FALSE(r->finishRecording());
  // Shows that the callback did run. Without this, a finish that failed earlier for another reason
  // would also pass.
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(fs::exists(r->path()));
  EXPECT_TRUE(hiddenFiles(dir.path()).empty());
}

namespace {

// A small file system of the test's own (tmpfs) that fills up quickly. Only root may mount one;
// elsewhere mounted() is false and the test skips.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    // Leaves mounted_ false, and the folder is then an ordinary one without a size limit, so a
    // test must ask mounted() before relying on it.
    if (::geteuid() != 0) return;
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // Runs before dir_ is destroyed, so TempDir removes the bare mount point and not a mounted
    // file system. MNT_DETACH lets the unmount succeed even while a file on it is still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The error lines the process writes while it lives.
class ErrorLines {
 public:
  ErrorLines() {
    // The observer keeps a pointer to this object, so the object must stay where it is. The
    // destructor takes the observer away before the members it uses are gone.
    token_ = vl::log::addObserver([this](vl::log::Level level, std::string_view message) {
      if (level != vl::log::Level::Error) return;
      // Lines may be logged from other threads than the test's, so writing and reading share the
      // lock.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~ErrorLines() { vl::log::removeObserver(token_); }
  std::vector<std::string> lines() {
    // Returns a copy made under the lock, so the caller can walk through it while more lines
    // arrive.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view fragment) {
    const auto all = lines();
    return std::size_t(std::count_if(all.begin(), all.end(),
                                     [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Takes the type from addObserver itself. The call inside decltype is not evaluated, so no
  // observer is added here.
  decltype(vl::log::addObserver(nullptr)) token_{};
};

// Noise: neither lossless format can make it much smaller than it is.
std::vector<float> noise(std::size_t frames) {
  std::vector<float> s(frames * 2);
  std::uint32_t seed = 12345;
  for (auto& v : s) {
    seed = seed * 1664525u + 1013904223u;
    // Stereo values in [-0.5, 0.5), so nothing is clamped.
    v = float(double(seed >> 8) / double(1u << 24) - 0.5);
  }
  return s;
}

using vl::pipeline::testing::recordAll;

}  // namespace

// On a full disk the FLAC recorder logged every failed block (some 59,000 lines) and put a 0-byte
// or cut file in place as finished; the MP3 recorder's line named no cause; the ALAC and AAC
// writers crashed the process inside the muxer.
TEST(RecorderFullDisk, EveryFormatFailsOnceWithTheCauseAndPutsNothingInPlace) {
  // Five seconds, 882000 bytes as 16-bit stereo, against a disk of 65536. The disk fills while
  // recording, well before the finish.
  const auto samples = noise(5 * 44100);
  for (const auto& c : kEveryFormat) {
    SCOPED_TRACE(c.extension);
    SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "a small disk of the test's own needs root";
    // The input lies on another disk, so that the small one holds nothing but what the recorder
    // writes and can be expected to be empty afterwards.
    TempDir inputs;
    const fs::path input = inputs.path() / "song.wav";
    std::ofstream(input) << "an input";
    VLRecorder::Destination d;
    d.outputOption = 0;
    d.outputFolder = disk.path().string();
    d.inputPath = input.string();
    d.outputFileExtension = c.extension;
    ErrorLines errors;
    // Set up before the recorder so that it is listening when the first write fails. Its line is
    // what failureReasonFor turns into the short reason.
    const vl::pipeline::FirstErrorLine first;
    auto r = VLRecorder::recorderForFile(d, stereo(), stereo(), c.format, true, 16);
    ASSERT_TRUE(r);
    recordAll(*r, samples);
    EXPECT_FALSE(r->finishRecording());
    // The system's error number is kept until after the finish, although many blocks may have come
    // in since the write that failed.
    EXPECT_EQ(r->writeError(), ENOSPC);
    EXPECT_EQ(errors.count("could not record"), 1u) << "said once";
    EXPECT_EQ(vl::pipeline::failureReasonFor(input.string(), first.line()), "Disk full") << first.line();
    // Releases the recorder first, as its clean-up may still have a hidden file to remove.
    r.reset();
    EXPECT_TRUE(fs::is_empty(disk.path())) << "nothing in place, nothing hidden left";
  }
}

// The hidden file was closed after it was made and every encoder opened its name again: another
// user who can write the folder swapped the name for a link in between, and the audio went into
// the file the link named (any file the user can write).
TEST(RecorderPlaces, AHiddenNameSwappedForALinkLeavesTheLinkedFileAsItWas) {
  const auto samples = sine(2, 22050, 44100, 440);
  for (const auto& c : kEveryFormat) {
    SCOPED_TRACE(c.extension);
    TempDir dir;
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "the user's own file";
    auto r = VLRecorder::recorderForFile(nextTo(dir.path() / "song.wav"), stereo(), stereo(), c.format, true, 16);
    ASSERT_TRUE(r);
    const fs::path link = dir.path() / "link";
    fs::create_symlink(victim, link);
    // A link cannot be created over an existing name, but a rename replaces one in a single step.
    // The recorder still has its file open, while the name now leads to the victim.
    fs::rename(link, r->writingPath());
    recordAll(*r, samples);
    EXPECT_FALSE(r->finishRecording()) << "a name that is no longer the file is never put in place";
    r.reset();
    EXPECT_EQ(bytesOf(victim), "the user's own file");
    // Looks at the name itself, so a link moved into place would be found even if its target were
    // missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / (std::string("song_VL.") + c.extension))));
  }
}

// The result was renamed into place first and tagged afterwards: a kill in between left a
// complete but untagged result under its final name, which a later run took as processed.
TEST(RecorderPlaces, AKillWhileTaggingLeavesTheFinalNameEmptyAndATaggedResultOtherwise) {
  const auto samples = sine(2, 44100, 44100, 440);
  for (const auto& c : kEveryFormat) {
    SCOPED_TRACE(c.extension);
    // The kill comes before the tags are written, after they are written but before the rename, or
    // not at all. The first two must look the same from outside.
    for (const char* when : {"before", "after", "never"}) {
      SCOPED_TRACE(when);
      TempDir dir;
      const fs::path input = dir.path() / "song.wav";
      std::ofstream(input) << "an input";
      const fs::path output = dir.path() / (std::string("song_VL.") + c.extension);
      const vl::pipeline::VLFile::ResultTagging tagging{vl::pipeline::TagCopyFunction::None, input.string(),
                                                        vl::pipeline::VelmoraTag{std::nullopt, true}};
      auto services = vl::pipeline::makeTagFileItemServices();
      // One whole recording as the process would do it. It is run directly for the undisturbed
      // case and in a child for the two kills.
      auto run = [&] {
        vl::pipeline::setFileItemServices(services);
        auto r = VLRecorder::recorderForFile(nextTo(input), stereo(), stereo(), c.format, true, 16);
        if (!r) return false;
        r->setBeforeCommit([&](const std::string& writing) {
          // SIGKILL cannot be caught, so no destructor tidies up, as when the process is killed
          // from outside.
          if (std::string_view(when) == "before") ::raise(SIGKILL);
          const auto tagged = vl::pipeline::VLFile::tagResultBeforePlacing(tagging, writing, output.string());
          if (std::string_view(when) == "after") ::raise(SIGKILL);
          // No answer from the tagging counts as a refusal, so a result that could not be tagged
          // does not get its final name.
          return tagged.value_or(false);
        });
        recordAll(*r, samples);
        const bool placed = r->finishRecording();
        vl::pipeline::setFileItemServices(nullptr);
        return placed;
      };
      if (std::string_view(when) == "never") {
        ASSERT_TRUE(run());
        const auto own = services->readVelmoraTag(output.string());
        ASSERT_TRUE(own) << "the result took its name with the own tag";
        EXPECT_TRUE(own->isProcessed);
        EXPECT_TRUE(hiddenFiles(dir.path()).empty());
        continue;
      }
      // The kill has to hit a process other than the test's. The child has its own copy of
      // everything, including dir, and the folder on disk is shared.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // _exit skips destructors and exit handlers, so a child that does get this far cannot remove
      // the parent's folder or print a second test report.
      if (child == 0) _exit(run() ? 0 : 1);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // An ordinary exit would mean that the callback was not reached, and the checks below would
      // then prove nothing about a kill.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "the final name stays empty";
      const auto left = hiddenFiles(dir.path());
      // One file stays behind because nobody was left to remove it. Its name must be recognisable
      // so that it can be cleared away later.
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(VLRecorder::isWritingName(left.front())) << "what is left is a hidden file the next start removes";
    }
  }
}

// The output folder was used by its path for every file: replaced by a link mid-run, the later
// results landed in the link's target and replaced same-named files there.
TEST(RecorderPlaces, AnOutputFolderSwappedForALinkMidRunKeepsTakingTheRunsResults) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  // Has the very name that the second result will get, so a recorder following the new link would
  // replace it.
  std::ofstream(elsewhere / "second_VL.flac") << "someone else's file";
  auto names = std::make_shared<VLOutputNames>();
  auto destination = [&](const char* input) {
    VLRecorder::Destination d;
    d.outputOption = 0;
    d.outputFolder = out.string();
    d.inputPath = (dir.path() / input).string();
    // The names object is what the two destinations have in common. Without it the second recorder
    // would be a run of its own with no tie to the folder used first.
    d.outputNames = names;
    return d;
  };
  const auto samples = sine(2, 4410, 44100, 440);
  auto first = VLRecorder::recorderForFile(destination("first.wav"), stereo(), stereo(), VLRecorder::kFLAC, false, 16);
  ASSERT_TRUE(first);
  recordAll(*first, samples);
  // The first result is finished before the swap, so the run has already used the real folder when
  // its path changes meaning.
  ASSERT_TRUE(first->finishRecording());

  // Renaming keeps the folder itself and changes only its path, so a folder already open goes on
  // taking files. The old path is then given to a link that leads elsewhere.
  fs::rename(out, dir.path() / "out-moved");
  fs::create_directory_symlink(elsewhere, out);
  auto second = VLRecorder::recorderForFile(destination("second.wav"), stereo(), stereo(), VLRecorder::kFLAC, false, 16);
  ASSERT_TRUE(second);
  recordAll(*second, samples);
  ASSERT_TRUE(second->finishRecording());
  EXPECT_EQ(bytesOf(elsewhere / "second_VL.flac"), "someone else's file");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out-moved" / "first_VL.flac"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out-moved" / "second_VL.flac")) << "the folder the run opened";
}
