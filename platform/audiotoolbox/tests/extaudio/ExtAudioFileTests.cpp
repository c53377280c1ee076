/*
 * Tests reading and writing of audio files by making a file, passing it through the ExtAudioFile
 * calls and comparing samples, lengths, formats and status codes. Sources are signals or click
 * trains, stored by the fixture writers, by the API itself or by lame, ffmpeg and sox; tests that
 * need a missing tool skip themselves. Samples show exactness, and click positions show whether a
 * lossy file's extra frames at the start were removed. A write test disposes its writer and checks
 * the status before it reopens the file, because errors can surface as late as that. The tests of
 * the form size limit pass it through an environment variable that the whole process shares, so it
 * has to be put back afterwards.
 */
#include <vlaudio/AudioFile.h>
#include <vlaudio/ExtAudioFile.h>
#include <vlaudiotest/Fixtures.h>
#include <vlaudiotest/HeAac.h>
#include <vlaudiotest/Read.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <filesystem>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vl::audiotest;

namespace {

// Owns one open file. It is declared after the TempDir in the tests, so it is disposed before the
// folder object goes. Copying it would dispose the same reference twice.
struct File {
  ExtAudioFileRef ref = nullptr;
  ~File() {
    if (ref) ExtAudioFileDispose(ref);
  }
  OSStatus open(const std::string& path) { return ExtAudioFileOpen(path.c_str(), &ref); }
};

// Asks for the format stored in the file, not the client's. A failure is recorded but does not
// stop the test.
AudioStreamBasicDescription fileFormatOf(ExtAudioFileRef f) {
  AudioStreamBasicDescription d;
  UInt32 size = sizeof d;
  EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &size, &d), noErr);
  return d;
}

SInt64 lengthOf(ExtAudioFileRef f) {
  // Starts at -1 so that a failed query cannot pass for an empty file.
  SInt64 n = -1;
  UInt32 size = sizeof n;
  EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileLengthFrames, &size, &n), noErr);
  return n;
}

// Compares interleaved floats bit for value, with no tolerance. The size check comes first because
// the loop indexes got by the source's frame count. A fatal failure here leaves this helper only;
// the calling test goes on.
void expectSamplesEqual(const PcmData& src, const std::vector<float>& got) {
  ASSERT_EQ(got.size(), src.frames() * src.channels);
  for (std::size_t f = 0; f < src.frames(); ++f)
    for (unsigned c = 0; c < src.channels; ++c)
      ASSERT_EQ(got[f * src.channels + c], src.at(f, c)) << "frame " << f << " channel " << c;
}

// ---- Reading linear PCM ----

struct PcmCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Selects the writer and the file extension, and is also the expected big-endian flag.
  bool aiff;
  unsigned bits;
  bool isFloat;
  unsigned channels;
};

class PcmRead : public ::testing::TestWithParam<PcmCase> {};

// Reads a file back and expects its samples, format and length unchanged. 10007 is not a multiple
// of the 1000 passed to readAllFloat, so the end does not fall on a round block.
TEST_P(PcmRead, BitExactWithExactLength) {
  const PcmCase& c = GetParam();
  TempDir dir;
  const PcmData src = makeSignal(10007, c.channels, 44100, c.bits, c.isFloat);
  const std::string path = dir.file(std::string("in.") + (c.aiff ? "aiff" : "wav"));
  c.aiff ? writeAiff(path, src) : writeWav(path, src);

  File f;
  ASSERT_EQ(f.open(path), noErr);
  const auto fmt = fileFormatOf(f.ref);
  EXPECT_EQ(fmt.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(fmt.mBitsPerChannel, c.bits);
  EXPECT_EQ(fmt.mChannelsPerFrame, c.channels);
  EXPECT_EQ(fmt.mSampleRate, 44100);
  EXPECT_EQ(bool(fmt.mFormatFlags & kAudioFormatFlagIsFloat), c.isFloat);
  EXPECT_EQ(bool(fmt.mFormatFlags & kAudioFormatFlagIsBigEndian), c.aiff);
  EXPECT_EQ(lengthOf(f.ref), 10007);
  // A rate of 0 is passed where no rate conversion is wanted.
  expectSamplesEqual(src, readAllFloat(f.ref, c.channels, 0, 1000));
}

// Covers both containers at 16 and 24 bits and as 32-bit float, plus one mono file.
INSTANTIATE_TEST_SUITE_P(Formats, PcmRead,
                         ::testing::Values(PcmCase{"wav16", false, 16, false, 2}, PcmCase{"wav24", false, 24, false, 2},
                                           PcmCase{"wavFloat", false, 32, true, 2},
                                           PcmCase{"wav16mono", false, 16, false, 1},
                                           PcmCase{"aiff16", true, 16, false, 2}, PcmCase{"aiff24", true, 24, false, 2},
                                           PcmCase{"aifcFloat", true, 32, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads a one-channel file as two channels; sample i must appear at 2i and at 2i + 1.
TEST(ExtAudioFileRead, MonoFileIsDuplicatedIntoTwoChannels) {
  TempDir dir;
  const PcmData src = makeSignal(3000, 1, 44100, 16);
  writeWav(dir.file("m.wav"), src);
  File f;
  ASSERT_EQ(f.open(dir.file("m.wav")), noErr);
  const auto got = readAllFloat(f.ref, 2, 0);
  ASSERT_EQ(got.size(), 6000u);
  for (std::size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(got[2 * i], src.at(i, 0));
    ASSERT_EQ(got[2 * i + 1], src.at(i, 0));
  }
}

// Folds two channels into one by their mean: 0.5 and -0.25 would give 0.125. The comparison allows
// a few units in the last place, because the sum and the division may round differently.
TEST(ExtAudioFileRead, StereoFileIsAveragedIntoOneChannel) {
  TempDir dir;
  const PcmData src = makeSignal(3000, 2, 44100, 16);
  writeWav(dir.file("s.wav"), src);
  File f;
  ASSERT_EQ(f.open(dir.file("s.wav")), noErr);
  const auto got = readAllFloat(f.ref, 1, 0);
  ASSERT_EQ(got.size(), 3000u);
  for (std::size_t i = 0; i < 3000; ++i) ASSERT_FLOAT_EQ(got[i], (src.at(i, 0) + src.at(i, 1)) / 2);
}

// Asks for separate channel buffers, which readAllFloat is not used for, so the list is built by
// hand.
TEST(ExtAudioFileRead, NonInterleavedClientGetsOneBufferPerChannel) {
  TempDir dir;
  const PcmData src = makeSignal(2000, 2, 48000, 24);
  writeWav(dir.file("s.wav"), src);
  File f;
  ASSERT_EQ(f.open(dir.file("s.wav")), noErr);
  auto client = makeFloatFormat(48000, 2, false);
  ASSERT_EQ(ExtAudioFileSetProperty(f.ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  std::vector<float> l(4096), r(4096);
  // AudioBufferList declares a single buffer at its end, so a list of two needs storage of a
  // computed size.
  std::vector<std::uint8_t> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, 4096 * 4, l.data()};
  list->mBuffers[1] = {1, 4096 * 4, r.data()};
  // More is asked for than the file has. The count comes back as 2000 and each buffer's size as
  // 2000 * 4 = 8000 bytes.
  UInt32 frames = 4096;
  ASSERT_EQ(ExtAudioFileRead(f.ref, &frames, list), noErr);
  ASSERT_EQ(frames, 2000u);
  EXPECT_EQ(list->mBuffers[0].mDataByteSize, 8000u);
  for (std::size_t i = 0; i < 2000; ++i) {
    ASSERT_EQ(l[i], src.at(i, 0));
    ASSERT_EQ(r[i], src.at(i, 1));
  }
}

// The byte size in the buffer list must limit a read, even when the frame count asks for more.
TEST(ExtAudioFileRead, ReadNeverWritesBeyondTheBuffer) {
  TempDir dir;
  writeWav(dir.file("s.wav"), makeSignal(5000, 2, 44100, 16));
  File f;
  ASSERT_EQ(f.open(dir.file("s.wav")), noErr);
  auto client = makeFloatFormat(44100, 2);
  ASSERT_EQ(ExtAudioFileSetProperty(f.ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  // Holds 400 floats for the read and 8 guard values behind them.
  std::vector<float> buf(2 * 200 + 8, 7.0f);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // States 200 frames of 8 bytes, so the guard is outside what the list offers.
  list.mBuffers[0] = {2, 200 * 8, buf.data()};
  UInt32 frames = 1000;  // more than the buffer holds
  ASSERT_EQ(ExtAudioFileRead(f.ref, &frames, &list), noErr);
  EXPECT_EQ(frames, 200u);
  // Floats 400 to 407 must still hold the 7.0 they were given.
  for (std::size_t i = 400; i < buf.size(); ++i) EXPECT_EQ(buf[i], 7.0f);
}

// Reads a 22050 Hz file at 44100 Hz. The odd count of 22051 frames should give 44102, within one
// frame.
TEST(ExtAudioFileRead, RateConversionGivesTwiceTheFrames) {
  TempDir dir;
  const std::size_t n = 22051;
  writeWav(dir.file("low.wav"), makeSignal(n, 2, 22050, 16));
  File f;
  ASSERT_EQ(f.open(dir.file("low.wav")), noErr);
  const auto got = readAllFloat(f.ref, 2, 44100, 512);
  EXPECT_NEAR(double(got.size() / 2), double(n * 2), 1.0);
  EXPECT_EQ(lengthOf(f.ref), SInt64(n));  // the length stays in frames of the file's rate
  // The converted sine keeps its level (no gain change in the converter).
  double peak = 0;
  // A gain of two or of one half would move a peak between 0.6 and 0.8 out of these bounds.
  for (float v : got) peak = std::max(peak, double(std::fabs(v)));
  EXPECT_GT(peak, 0.6);
  EXPECT_LT(peak, 0.8);
}

// A file that claims a tiny rate cannot make reads balloon: such a conversion is refused.
TEST(ExtAudioFileRead, ExtremeRateRatiosAreRefused) {
  TempDir dir;
  // The signal's content does not matter, only the stated rate: going to 44100 Hz would multiply
  // the frames by 22050.
  writeWav(dir.file("slow.wav"), makeSignal(5000, 2, 2, 16));  // 2 Hz
  File f;
  ASSERT_EQ(f.open(dir.file("slow.wav")), noErr);
  auto client = makeFloatFormat(44100, 2);
  EXPECT_EQ(ExtAudioFileSetProperty(f.ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
            kAudioConverterErr_OutputSampleRateOutOfRange);
  // 128 Hz is 64 times the file's rate and is still accepted, on the same file whose first request
  // was refused.
  auto near = makeFloatFormat(2 * 64, 2);
  EXPECT_EQ(ExtAudioFileSetProperty(f.ref, kExtAudioFileProperty_ClientDataFormat, sizeof near, &near), noErr);
}

// Takes one full read as the reference and compares reads after a seek with the same stretch of
// it.
TEST(ExtAudioFileRead, SeekThenReadEqualsTheSliceOfAFullRead) {
  TempDir dir;
  const PcmData src = makeSignal(20000, 2, 44100, 24);
  writeWav(dir.file("s.wav"), src);
  File f;
  ASSERT_EQ(f.open(dir.file("s.wav")), noErr);
  const auto all = readAllFloat(f.ref, 2, 0);
  // The start, the frame after it, one short of 4096, a place in the middle and the last frame.
  for (SInt64 at : {SInt64(0), SInt64(1), SInt64(4095), SInt64(12345), SInt64(19999)}) {
    ASSERT_EQ(ExtAudioFileSeek(f.ref, at), noErr);
    SInt64 told = -1;
    ExtAudioFileTell(f.ref, &told);
    EXPECT_EQ(told, at);
    std::vector<float> buf(2 * 777);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
    UInt32 frames = 777;
    ASSERT_EQ(ExtAudioFileRead(f.ref, &frames, &list), noErr);
    // Near the end the read is short: from 19999 just 20000 - 19999 = 1 frame is left.
    ASSERT_EQ(frames, UInt32(std::min<SInt64>(777, 20000 - at)));
    // The samples are interleaved, so frame at begins at index at * 2 of the full read.
    for (UInt32 i = 0; i < frames * 2; ++i) ASSERT_EQ(buf[i], all[std::size_t(at) * 2 + i]) << "seek " << at;
  }
  // Seeking beyond the 20000 frames is allowed and the read after it gives zero frames without an
  // error. A negative position is refused.
  ASSERT_EQ(ExtAudioFileSeek(f.ref, 25000), noErr);
  float x[2];
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 8, x};
  UInt32 frames = 1;
  ASSERT_EQ(ExtAudioFileRead(f.ref, &frames, &list), noErr);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(ExtAudioFileSeek(f.ref, -1), kExtAudioFileError_InvalidSeek);
}

// ---- Refusals ----

TEST(ExtAudioFileOpen, RefusesFilesWithMoreThanTwoChannels) {
  TempDir dir;
  writeWav(dir.file("six.wav"), makeSignal(100, 6, 44100, 16));
  // The capture must exist before the open, or the message would be logged unseen.
  vl::log::Capture log;
  File f;
  EXPECT_EQ(f.open(dir.file("six.wav")), kAudioFileUnsupportedDataFormatError);
  // A refused open leaves the reference null, which File's destructor relies on.
  EXPECT_EQ(f.ref, nullptr);
  EXPECT_TRUE(log.contains("more than two channels"));
}

// FFmpeg takes a file of zeros named .mp3 for MPEG audio on its name alone; with no frame to find
// its parser would then read the whole file into memory. The open refuses it after a bounded look.
TEST(ExtAudioFileOpen, LargeFileOfZerosNamedMp3IsRefusedWithoutReadingItIntoMemory) {
  TempDir dir;
  const std::string zeros = dir.file("zeros.mp3");
  {
    std::FILE* f = std::fopen(zeros.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
    // Extending an empty file makes a hole that reads as zeros, so the 200 * 2^20 bytes need
    // hardly any disk space.
    ASSERT_EQ(::truncate(zeros.c_str(), 200L << 20), 0);  // 200 MB of zeros (sparse)
  }
  // Peak memory is a process-wide high-water mark: measure the open in a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since test assertions made here would not reach the
  // parent. It leaves by _exit, so that exit handlers and output buffers copied from the parent do
  // not run twice.
  if (child == 0) {
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    ExtAudioFileRef ref = nullptr;
    const OSStatus s = ExtAudioFileOpen(zeros.c_str(), &ref);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in kilobytes, so the limit of 64 * 1024 is 64 MB. Exit code 2 stands
    // for a successful open, 3 for too much memory and 0 for a good result.
    const long grownKB = after.ru_maxrss - before.ru_maxrss;
    ::_exit(s == noErr ? 2 : grownKB > 64 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code; without this check a crash in the open could be
  // misread.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the file of zeros opened as audio";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the open held more than 64 MB of the file";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ExtAudioFileOpen, ShortMp3WithoutAnInfoFrameStillOpens) {
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  TempDir dir;
  // 2205 frames are 50 ms, less than two MP3 frames of 1152 samples before the encoder adds its
  // delay.
  writeWav(dir.file("s.wav"), makeSignal(2205, 2, 44100, 16));
  // Three frames, no Xing/Info frame: FFmpeg detects this with its lowest score too.
  ASSERT_TRUE(run("lame --quiet -t " + quote(dir.file("s.wav")) + " " + quote(dir.file("s.mp3"))));
  File f;
  EXPECT_EQ(f.open(dir.file("s.mp3")), noErr);
}

// Pairs each bad path with the exact status it must give, so an absent file, an empty one and an
// unknown type stay distinguishable.
TEST(ExtAudioFileOpen, BadFilesGiveErrorsNotCrashes) {
  TempDir dir;
  const std::string empty = dir.file("empty.wav"), garbage = dir.file("garbage.mp3"), cut = dir.file("cut.wav");
  detail::save(empty, "");
  std::string junk;
  // Computed bytes rather than random ones, so the file is the same in each run.
  for (int i = 0; i < 5000; ++i) junk += char((i * 7919) >> 3);
  detail::save(garbage, junk);
  detail::save(cut, "RIFF\x24\x00\x00\x00WAVEfmt ");

  struct Case {
    std::string path;
    OSStatus status;
  } cases[] = {
      {dir.file("missing.wav"), kAudio_FileNotFoundError},
      {empty, kAudioFileInvalidFileError},
      {garbage, kAudioFileUnsupportedFileTypeError},
      {cut, kAudioFileUnsupportedFileTypeError},
      {dir.file(""), kAudioFileUnsupportedFileTypeError},  // a folder
  };
  for (const auto& c : cases) {
    File f;
    EXPECT_EQ(f.open(c.path), c.status) << c.path;
    EXPECT_EQ(f.ref, nullptr);
  }
}

// A valid header with no audio opens normally, states a length of 0 and reads as empty.
TEST(ExtAudioFileOpen, ZeroLengthAudioReadsNothing) {
  TempDir dir;
  writeWav(dir.file("zero.wav"), makeSignal(0, 2, 44100, 16));
  File f;
  ASSERT_EQ(f.open(dir.file("zero.wav")), noErr);
  EXPECT_EQ(lengthOf(f.ref), 0);
  EXPECT_TRUE(readAllFloat(f.ref, 2, 0).empty());
}

// A file shorter than its header says is read as far as it goes, and its length is that of the
// data present.
TEST(ExtAudioFileOpen, TruncatedDataEndsTheReadEarlyWithoutError) {
  TempDir dir;
  const PcmData src = makeSignal(1000, 2, 44100, 16);
  writeWav(dir.file("t.wav"), src);
  // Keeps the 44-byte header, 400 frames of 4 bytes and 3 bytes of the next frame. The incomplete
  // frame must not be counted.
  std::filesystem::resize_file(dir.file("t.wav"), 44 + 400 * 4 + 3);
  File f;
  ASSERT_EQ(f.open(dir.file("t.wav")), noErr);
  EXPECT_EQ(lengthOf(f.ref), 400);
  OSStatus s;
  const auto got = readAllFloat(f.ref, 2, 0, 4096, &s);
  EXPECT_EQ(s, noErr);
  // 400 frames of two channels.
  EXPECT_EQ(got.size(), 800u);
}

// A file cut off inside its data (its header still stating the whole length) read as music
// that simply ends, with nothing to tell it from a whole file.
TEST(ExtAudioFileOpen, DataCutShortOfTheStatedLengthIsReportedDamaged) {
  // The read itself reports no error for a cut file, so the damage property is what tells a cut
  // file from a whole one.
  TempDir dir;
  const PcmData src = makeSignal(1000, 2, 44100, 16);
  struct Case {
    const char* name;
    bool aiff;
    std::uintmax_t keep;  // bytes kept, 0 for all
    UInt32 damaged;
  } cases[] = {
      {"whole.wav", false, 0, 0},
      {"cut.wav", false, 44 + 400 * 4 + 3, 1},
      {"lastframe.wav", false, 44 + 1000 * 4 - 1, 1},  // one byte short of the stated data is short too
      {"whole.aiff", true, 0, 0},
      {"cut.aiff", true, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.aiff ? writeAiff(path, src) : writeWav(path, src);
    // Cuts the finished file from outside, so the sizes in its header keep the original length.
    if (c.keep) std::filesystem::resize_file(path, c.keep);
    File f;
    ASSERT_EQ(f.open(path), noErr);
    // 7 is neither answer, so a query that succeeds without writing a value would be noticed.
    UInt32 damaged = 7, size = sizeof damaged;
    OSStatus s;
    // The file is read to its end before the question is asked; the samples themselves are not
    // needed.
    readAllFloat(f.ref, 2, 0, 4096, &s);
    EXPECT_EQ(s, noErr);
    ASSERT_EQ(ExtAudioFileGetProperty(f.ref, kExtAudioFileProperty_DataDamaged, &size, &damaged), noErr);
    EXPECT_EQ(damaged, c.damaged);
  }
}

// ---- Writing ----

struct WriteCase {
  // Becomes the test's name, as in PcmCase.
  const char* name;
  UInt32 fileType;
  // The format of the file on disk. The client side is interleaved float in every case.
  AudioStreamBasicDescription format;
  unsigned sourceBits;  // precision of the test signal, so that it survives the format exactly
  const char* ext;
};

// Describes packed interleaved PCM at 44100 Hz. A frame spans all channels: 24 bits and 2 channels
// give 24 / 8 * 2 = 6 bytes.
AudioStreamBasicDescription pcmFormat(unsigned bits, bool isFloat, bool big, unsigned channels = 2) {
  AudioStreamBasicDescription d;
  d.mSampleRate = 44100;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsPacked | (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                   (big ? kAudioFormatFlagIsBigEndian : 0u);
  d.mBitsPerChannel = bits;
  d.mChannelsPerFrame = channels;
  d.mFramesPerPacket = 1;
  d.mBytesPerFrame = d.mBytesPerPacket = bits / 8 * channels;
  return d;
}

// For Apple Lossless the source depth is carried by the format flag, so no bits per channel are
// set here.
AudioStreamBasicDescription alacFormat(UInt32 flag) {
  AudioStreamBasicDescription d;
  d.mSampleRate = 44100;
  d.mFormatID = kAudioFormatAppleLossless;
  d.mFormatFlags = flag;
  d.mChannelsPerFrame = 2;
  return d;
}

class WriteRoundTrip : public ::testing::TestWithParam<WriteCase> {};

// Writes float frames and reads them back: exact for every lossless format.
TEST_P(WriteRoundTrip, SamplesComeBackExactly) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string("out.") + c.ext);
  PcmData src = makeSignal(10000, 2, 44100, c.sourceBits);
  // The writer takes interleaved floats, so the signal is laid out as left, right, left, right.
  std::vector<float> in(src.frames() * 2);
  for (std::size_t f = 0; f < src.frames(); ++f)
    for (unsigned ch = 0; ch < 2; ++ch) in[f * 2 + ch] = src.at(f, ch);

  ExtAudioFileRef w = nullptr;
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), c.fileType, &c.format, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  auto client = makeFloatFormat(44100, 2);
  // The client format says what the buffers below hold; the writer converts from it to the file's
  // format.
  ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  // Writes ten blocks of 999 frames and a last one of 10, sizes that do not match the packets of a
  // codec.
  for (std::size_t at = 0; at < src.frames(); at += 999) {
    const UInt32 n = UInt32(std::min<std::size_t>(999, src.frames() - at));
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // A stereo float frame has 8 bytes, and frame at starts at float at * 2.
    list.mBuffers[0] = {2, n * 8, in.data() + at * 2};
    ASSERT_EQ(ExtAudioFileWrite(w, n, &list), noErr);
  }
  // The file is complete only after this call, and its status is part of the result: a late
  // failure would show here.
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);

  File f;
  ASSERT_EQ(f.open(path), noErr);
  const auto fmt = fileFormatOf(f.ref);
  EXPECT_EQ(fmt.mFormatID, c.format.mFormatID);
  EXPECT_EQ(fmt.mChannelsPerFrame, 2u);
  // Apple Lossless reports its source depth as well as its flag.
  EXPECT_EQ(fmt.mBitsPerChannel, c.format.mBitsPerChannel ? c.format.mBitsPerChannel : c.sourceBits);
  if (c.format.mFormatID == kAudioFormatAppleLossless) {
    EXPECT_EQ(fmt.mFormatFlags, c.format.mFormatFlags);
  }
  // No padding from the encoder's last packet may be counted.
  EXPECT_EQ(lengthOf(f.ref), 10000);
  expectSamplesEqual(src, readAllFloat(f.ref, 2, 0));
}

// The float files are fed 24-bit samples, which a 32-bit float holds exactly because its
// significand has 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriteRoundTrip,
    ::testing::Values(WriteCase{"wav16", kAudioFileWAVEType, pcmFormat(16, false, false), 16, "wav"},
                      WriteCase{"wav24", kAudioFileWAVEType, pcmFormat(24, false, false), 24, "wav"},
                      WriteCase{"wav32float", kAudioFileWAVEType, pcmFormat(32, true, false), 24, "wav"},
                      WriteCase{"aiff16", kAudioFileAIFFType, pcmFormat(16, false, true), 16, "aiff"},
                      WriteCase{"aiff24", kAudioFileAIFFType, pcmFormat(24, false, true), 24, "aif"},
                      WriteCase{"cafFloat", kAudioFileCAFType, makeFloatFormat(44100, 2), 24, "caf"},
                      WriteCase{"alac16", kAudioFileM4AType, alacFormat(kAppleLosslessFormatFlag_16BitSourceData), 16,
                                "m4a"},
                      WriteCase{"alac24", kAudioFileM4AType, alacFormat(kAppleLosslessFormatFlag_24BitSourceData), 24,
                                "m4a"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a full disk the ALAC and AAC writers crashed the process inside the muxer (av_write_frame,
// av_write_trailer) and the others reported a failure without its cause.
TEST(ExtAudioFileWrite, AFullDiskFailsEveryFormatWithItsCauseAndNeverCrashes) {
  AudioStreamBasicDescription aac{};
  aac.mSampleRate = 44100;
  aac.mFormatID = kAudioFormatMPEG4AAC;
  aac.mChannelsPerFrame = 2;
  // One entry for each writer path: three PCM containers and two codecs in M4A.
  const struct {
    const char* name;
    UInt32 fileType;
    AudioStreamBasicDescription format;
  } cases[] = {
      {"wav", kAudioFileWAVEType, pcmFormat(16, false, false)},
      {"aiff", kAudioFileAIFFType, pcmFormat(24, false, true)},
      {"caf", kAudioFileCAFType, makeFloatFormat(44100, 2)},
      {"alac", kAudioFileM4AType, alacFormat(kAppleLosslessFormatFlag_16BitSourceData)},
      {"aac", kAudioFileM4AType, aac},
  };
  const PcmData src = makeSignal(100000, 2, 44100, 24);
  std::vector<float> in(src.frames() * 2);
  for (std::size_t f = 0; f < src.frames(); ++f)
    for (unsigned ch = 0; ch < 2; ++ch) in[f * 2 + ch] = src.at(f, ch);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every write of /dev/full fails with "No space left on device".
    const int fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Starts at -1 so that the 0 expected after creation must have been stored by the call. The
    // address is used again later, when the failure happens, so the variable must outlive the
    // writer.
    int ioError = -1;
    ExtAudioFileRef w = nullptr;
    // Creation succeeds although the device takes no data; the failure may surface later, in a
    // write or in the dispose.
    ASSERT_EQ(ExtAudioFileCreateWithDescriptor(fd, c.fileType, &c.format, nullptr, &ioError, &w), noErr);
    EXPECT_EQ(ioError, 0);
    auto client = makeFloatFormat(44100, 2);
    ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    // Holds the first failure. Writes before it may succeed, because the data can still be waiting
    // in a buffer.
    OSStatus first = noErr;
    for (std::size_t at = 0; at < src.frames(); at += 4096) {
      const UInt32 n = UInt32(std::min<std::size_t>(4096, src.frames() - at));
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, n * 8, in.data() + at * 2};
      const OSStatus s = ExtAudioFileWrite(w, n, &list);
      // Recorded before the check below, so the write that fails first is held to the same status
      // as those after it.
      if (first == noErr) first = s;
      if (first != noErr) { EXPECT_EQ(s, dskFulErr) << "every later write answers the failure"; }
    }
    // Dispose must report the full disk even if every write had succeeded.
    EXPECT_EQ(ExtAudioFileDispose(w), dskFulErr);
    EXPECT_TRUE(first == noErr || first == dskFulErr) << first;
    // The system's own error number reaches the caller beside the OSStatus. The descriptor is
    // still the test's to close, after the dispose.
    EXPECT_EQ(ioError, ENOSPC);
    ::close(fd);
  }
}

// Writes 32-bit float into a float file without setting a client format, so the samples are given
// in the file's own format.
TEST(ExtAudioFileWrite, FloatCafKeepsEveryFloatBit) {
  TempDir dir;
  const std::string path = dir.file("t.caf");
  const PcmData src = makeSignal(3000, 2, 44100, 32, true);
  auto format = makeFloatFormat(44100, 2);
  ExtAudioFileRef w = nullptr;
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileCAFType, &format, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // The buffer field is not const, though the data is meant only to be read here; hence the cast.
  list.mBuffers[0] = {2, UInt32(src.floats.size() * 4), const_cast<float*>(src.floats.data())};
  ASSERT_EQ(ExtAudioFileWrite(w, 3000, &list), noErr);
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);
  File f;
  ASSERT_EQ(f.open(path), noErr);
  EXPECT_EQ(fileFormatOf(f.ref).mFormatFlags & kAudioFormatFlagIsFloat, kAudioFormatFlagIsFloat);
  expectSamplesEqual(src, readAllFloat(f.ref, 2, 0));
}

// A lossy file cannot be compared sample by sample, so the length and the place of the first click
// are checked instead.
TEST(ExtAudioFileWrite, AacReadsBackWithTheWrittenLength) {
  TempDir dir;
  const std::string path = dir.file("t.m4a");
  AudioStreamBasicDescription format;
  format.mSampleRate = 44100;
  format.mFormatID = kAudioFormatMPEG4AAC;
  format.mChannelsPerFrame = 2;
  ExtAudioFileRef w = nullptr;
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileM4AType, &format, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  auto client = makeFloatFormat(44100, 2);
  // The client format is set before the converter is fetched, and the bit rate before the first
  // frame is written.
  ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  AudioConverterRef conv = nullptr;
  UInt32 size = sizeof conv;
  ASSERT_EQ(ExtAudioFileGetProperty(w, kExtAudioFileProperty_AudioConverter, &size, &conv), noErr);
  const UInt32 rate = 256000;
  ASSERT_EQ(AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof rate, &rate), noErr);
  const PcmData clicks = makeClicks(100000, 2, 44100, 10000);
  std::vector<float> in(clicks.ints.size());
  // Scales 16-bit samples to the range from -1 to 1: 16384 becomes 0.5.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(clicks.ints[i]) / 32768.0f;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(in.size() * 4), in.data()};
  ASSERT_EQ(ExtAudioFileWrite(w, 100000, &list), noErr);
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);

  File f;
  ASSERT_EQ(f.open(path), noErr);
  EXPECT_EQ(fileFormatOf(f.ref).mFormatID, kAudioFormatMPEG4AAC);
  // AAC works in fixed packets and adds frames at the start and the end; neither may show in the
  // length.
  EXPECT_EQ(lengthOf(f.ref), 100000);
  const auto got = readAllFloat(f.ref, 2, 0);
  EXPECT_EQ(got.size(), 200000u);
  // The source has a click at frame 0, so any frames left from the encoder's start would move it.
  EXPECT_EQ(firstAbove(got, 2), 0);
  AudioFileID af = nullptr;
  // The size is both input and output, so it is set again before each query.
  size = sizeof af;
  ASSERT_EQ(ExtAudioFileGetProperty(f.ref, kExtAudioFileProperty_AudioFile, &size, &af), noErr);
  UInt32 bitRate = 0;
  size = sizeof bitRate;
  ASSERT_EQ(AudioFileGetProperty(af, kAudioFilePropertyBitRate, &size, &bitRate), noErr);
  // The rate reached depends on the encoder and the material, so no exact figure is expected.
  EXPECT_GT(bitRate, 0u);
}

// One client channel is written to both channels of the file.
TEST(ExtAudioFileWrite, MonoClientIsDuplicatedIntoATwoChannelFile) {
  TempDir dir;
  const std::string path = dir.file("d.wav");
  auto format = pcmFormat(16, false, false, 2);
  ExtAudioFileRef w = nullptr;
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileWAVEType, &format, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  auto client = makeFloatFormat(44100, 1);
  ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  // These values have exact 16-bit forms (16384, -8192 and 4096), so the round trip can be
  // compared for equality.
  std::vector<float> mono = {0.5f, -0.25f, 0.125f};
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, 12, mono.data()};
  ASSERT_EQ(ExtAudioFileWrite(w, 3, &list), noErr);
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);
  File f;
  ASSERT_EQ(f.open(path), noErr);
  EXPECT_EQ(readAllFloat(f.ref, 2, 0), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.125f, 0.125f}));
}

// Converts while writing. One second at 48000 Hz must become one second at 44100 Hz.
TEST(ExtAudioFileWrite, ClientRateIsConvertedToTheFileRate) {
  TempDir dir;
  const std::string path = dir.file("r.wav");
  auto format = pcmFormat(24, false, false, 2);  // 44100 Hz
  ExtAudioFileRef w = nullptr;
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileWAVEType, &format, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  auto client = makeFloatFormat(48000, 2);
  ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  const PcmData src = makeSignal(48000, 2, 48000, 32, true);
  // Ten blocks of 4800 frames pass through the same writer, so the resampler has to carry its
  // state from one to the next.
  for (std::size_t at = 0; at < 48000; at += 4800) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, 4800 * 8, const_cast<float*>(src.floats.data()) + at * 2};
    ASSERT_EQ(ExtAudioFileWrite(w, 4800, &list), noErr);
  }
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);
  File f;
  ASSERT_EQ(f.open(path), noErr);
  // Frames that the resampler still held had to be written at the dispose, or the file would be
  // short by more than one frame.
  EXPECT_NEAR(double(lengthOf(f.ref)), 44100.0, 1.0);
}

// Goes through the reasons to refuse a new file, then replaces an existing one.
TEST(ExtAudioFileWrite, RefusalsAndReplacement) {
  TempDir dir;
  const std::string path = dir.file("x.wav");
  detail::save(path, "old");
  auto fmt = pcmFormat(16, false, false);
  ExtAudioFileRef w = nullptr;
  // The file exists and the erase flag is not given, so creation is refused.
  EXPECT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &w), kAudioFilePermissionsError);
  // More than two channels are refused for writing, as they are for reading.
  auto six = pcmFormat(16, false, false, 6);
  EXPECT_EQ(ExtAudioFileCreate(dir.file("six.wav").c_str(), kAudioFileWAVEType, &six, nullptr, 0, &w),
            kAudioFileUnsupportedDataFormatError);
  // WAVE stores its samples little-endian, so a big-endian format does not fit the container.
  auto big = pcmFormat(16, false, true);
  EXPECT_EQ(ExtAudioFileCreate(dir.file("b.wav").c_str(), kAudioFileWAVEType, &big, nullptr, 0, &w),
            kAudioFileUnsupportedDataFormatError);
  // The folder does not exist and is not created on the way.
  EXPECT_EQ(ExtAudioFileCreate(dir.file("no/such/dir.wav").c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &w),
            kAudio_FileNotFoundError);
  // MP3 can be read but is no type to write.
  EXPECT_EQ(ExtAudioFileCreate(dir.file("m.mp3").c_str(), kAudioFileMP3Type, &fmt, nullptr, 0, &w),
            kAudioFileUnsupportedFileTypeError);
  // None of the refusals may leave a half-made writer behind.
  EXPECT_EQ(w, nullptr);
  // With the erase flag an existing file is replaced; an empty file is still complete.
  ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, kAudioFileFlags_EraseFile, &w), noErr);
  ASSERT_EQ(ExtAudioFileDispose(w), noErr);
  File f;
  ASSERT_EQ(f.open(path), noErr);
  EXPECT_EQ(lengthOf(f.ref), 0);
}

// ---- Priming and padding of lossy files (click trains) ----

class LossyAlignment : public ::testing::Test {
 protected:
  // Runs before each test: ten clicks, at frames 0, 10000 and so on to 90000, in 100000 frames.
  // The clicks mark positions that survive lossy coding.
  void SetUp() override {
    clicks_ = makeClicks(100000, 2, 44100, 10000);
    writeWav(dir_.file("clicks.wav"), clicks_);
  }
  TempDir dir_;
  PcmData clicks_;
};

// The tag written by lame states the encoder's delay and padding, so the reader can cut both and
// return the exact source length.
TEST_F(LossyAlignment, LameTaggedMp3StartsAtFrameZeroWithTheSourceLength) {
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  ASSERT_TRUE(run("lame --quiet -b 192 " + quote(dir_.file("clicks.wav")) + " " + quote(dir_.file("t.mp3"))));
  File f;
  ASSERT_EQ(f.open(dir_.file("t.mp3")), noErr);
  EXPECT_EQ(fileFormatOf(f.ref).mFormatID, kAudioFormatMPEGLayer3);
  EXPECT_EQ(lengthOf(f.ref), 100000);
  const auto got = readAllFloat(f.ref, 2, 0, 512);
  EXPECT_EQ(got.size() / 2, 100000u);
  EXPECT_EQ(firstAbove(got, 2), 0);
  // Seeking back to the start gives the same frames again.
  ASSERT_EQ(ExtAudioFileSeek(f.ref, 0), noErr);
  const auto again = readAllFloat(f.ref, 2, 0, 512);
  EXPECT_EQ(again.size(), got.size());
  EXPECT_EQ(firstAbove(again, 2), 0);
}

// With -t there is no tag to state the delay, so lame's 576 frames stay in front of the music.
TEST_F(LossyAlignment, TaglessMp3StartsAfterTheEncoderDelay) {
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  ASSERT_TRUE(run("lame --quiet -t -b 192 " + quote(dir_.file("clicks.wav")) + " " + quote(dir_.file("n.mp3"))));
  File f;
  ASSERT_EQ(f.open(dir_.file("n.mp3")), noErr);
  const auto got = readAllFloat(f.ref, 2, 0, 512);
  EXPECT_EQ(firstAbove(got, 2), 576);
  // The padding stays as well, so the length is not compared with the source but with what the
  // read delivered.
  EXPECT_EQ(SInt64(got.size() / 2), lengthOf(f.ref));
  // A seek lands where the full read has the same click.
  ASSERT_EQ(ExtAudioFileSeek(f.ref, 20000), noErr);
  const auto tail = readAllFloat(f.ref, 2, 0, 512);
  // The click from source frame 20000 lies at 20576 in this file, 576 frames after the seek.
  EXPECT_EQ(firstAbove(tail, 2), 576);
}

// Makes the file with another encoder than the API's own, so its start and length are marked by a
// different writer.
TEST_F(LossyAlignment, AacInM4aStartsAtFrameZeroAndEndsAtTheSourceLength) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + quote(dir_.file("clicks.wav")) + " -c:a aac -b:a 192k " +
                  quote(dir_.file("a.m4a"))));
  File f;
  ASSERT_EQ(f.open(dir_.file("a.m4a")), noErr);
  EXPECT_EQ(fileFormatOf(f.ref).mFormatID, kAudioFormatMPEG4AAC);
  EXPECT_EQ(lengthOf(f.ref), 100000);
  const auto got = readAllFloat(f.ref, 2, 0, 512);
  EXPECT_EQ(got.size() / 2, 100000u);
  EXPECT_EQ(firstAbove(got, 2), 0);
  ASSERT_EQ(ExtAudioFileSeek(f.ref, 15000), noErr);
  const auto tail = readAllFloat(f.ref, 2, 0, 512);
  // 100000 - 15000 frames are left, and the next click, at 20000, is 5000 frames into them.
  EXPECT_EQ(tail.size() / 2, 85000u);
  EXPECT_EQ(firstAbove(tail, 2), 5000);
}

// HE-AAC decodes at twice its core rate with the SBR stage's own delay; FFmpeg's decoder doubles
// the edit list's priming on top, taking it for core frames. The music lost its first frames and
// the read its last ones (2048 frames short, the last click 1086 frames early).
struct HeAacCase {
  // Used both as the test's name and in failure messages.
  const char* name;
  HeAacTimeScale timeScale;
};
// googletest finds this function by the type of its argument, so it must stay in the namespace of
// HeAacCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const HeAacCase& c, std::ostream* os) { *os << c.name; }

// Reuses the click fixture and adds a parameter. WithParamInterface is needed because
// LossyAlignment already derives from Test, and TestWithParam would bring in a second one.
class HeAacAlignment : public LossyAlignment, public ::testing::WithParamInterface<HeAacCase> {};

TEST_P(HeAacAlignment, HeAacInM4aStartsAtFrameZeroAndEndsAtTheSourceLength) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(writeHeAacM4a(dir_.file("he.m4a"), clicks_, GetParam().timeScale));
  File f;
  ASSERT_EQ(f.open(dir_.file("he.m4a")), noErr);
  const AudioStreamBasicDescription format = fileFormatOf(f.ref);
  EXPECT_EQ(format.mFormatID, kAudioFormatMPEG4AAC);
  EXPECT_EQ(format.mSampleRate, 44100.0);
  // A core packet has 1024 frames, and the SBR stage doubles them at the output rate.
  EXPECT_EQ(format.mFramesPerPacket, 2048u);
  EXPECT_EQ(lengthOf(f.ref), 100000);
  const auto got = readAllFloat(f.ref, 2, 0, 512);
  EXPECT_EQ(got.size() / 2, 100000u);
  const std::vector<long> clicks = clickFrames(got, 2);
  // The count is checked before the positions, so a lost or doubled click is reported together
  // with the whole list.
  ASSERT_EQ(clicks.size(), 10u) << "clicks at " << ::testing::PrintToString(clicks);
  // Click i belongs at i * 10000; two frames of play are allowed for the smearing of the lossy
  // coding.
  for (std::size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(double(clicks[i]), double(i) * 10000, 2.0) << "click " << i;
  // A seek lands where the full read has the same frames: its clicks in their places, and the
  // frames just after it as the full read has them (the decoder's noise substitution draws other
  // noise after another start, so later frames may differ by a little).
  for (const SInt64 at : {SInt64(15000), SInt64(44444), SInt64(97000)}) {
    ASSERT_EQ(ExtAudioFileSeek(f.ref, at), noErr);
    const auto tail = readAllFloat(f.ref, 2, 0, 512);
    // The length after a seek is exact, unlike the click positions.
    ASSERT_EQ(SInt64(tail.size() / 2), 100000 - at) << "seek to " << at;
    // The clicks of the full read, moved to the new start. After a seek to 44444 the one near
    // 50000 is expected near 5556; after 97000 none is left and the tail must hold none.
    std::vector<long> expected;
    for (const long c : clicks)
      if (c >= at) expected.push_back(c - long(at));
    const std::vector<long> found = clickFrames(tail, 2);
    ASSERT_EQ(found.size(), expected.size()) << "seek to " << at << ": clicks at " << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(double(found[i]), double(expected[i]), 1.0) << "seek to " << at;
    float worst = 0;
    // Compares the first 2048 frames of both channels, one packet, with the same place in the full
    // read. The shortest tail has 3000 frames, so it covers this too.
    for (std::size_t i = 0; i < std::min<std::size_t>(tail.size(), 2 * 2048); ++i)
      worst = std::max(worst, std::fabs(tail[i] - got[std::size_t(at) * 2 + i]));
    EXPECT_LT(worst, 1e-3f) << "seek to " << at;
  }
}

// Runs the same checks with the file's times counted at the full output rate and at the core rate,
// which is half of it.
INSTANTIATE_TEST_SUITE_P(TimeScales, HeAacAlignment,
                         ::testing::Values(HeAacCase{"MediaAtTheOutputRate", HeAacTimeScale::Output},
                                           HeAacCase{"MediaAtTheCoreRate", HeAacTimeScale::Core}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Unusual but valid inputs ----

// A quiet float tone (the music at 0.05) with NaN, infinities and a run of them here and there.
TEST(ExtAudioFileRead, NonFiniteSamplesArriveAsTheMusicAroundThem) {
  TempDir dir;
  // The undamaged twin gives the values that the damaged file should come close to.
  PcmData clean{2, 44100, 32, true, {}, {}};
  for (std::size_t f = 0; f < 20000; ++f)
    for (unsigned c = 0; c < 2; ++c) clean.floats.push_back(float(0.05 * std::sin(2 * M_PI * 440.0 * double(f) / 44100 + c)));
  PcmData damaged = clean;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Places the bad samples at the first two frames, in a run of three, on both sides of frame
  // 4096, alone, and at the last frame, where there is no later neighbour.
  const std::size_t at[] = {0, 1, 500, 501, 502, 4095, 4096, 9000, 19999};
  const float bad[] = {inf, -inf, nan, inf, inf, -inf, inf, nan, inf};
  // Alternates between the channels: frame 0 is hit on the left, frame 1 on the right, frame 500
  // on the left.
  for (std::size_t k = 0; k < std::size(at); ++k) damaged.floats[at[k] * 2 + (k % 2)] = bad[k];
  writeWav(dir.file("damaged.wav"), damaged);
  File f;
  ASSERT_EQ(f.open(dir.file("damaged.wav")), noErr);
  const auto got = readAllFloat(f.ref, 2, 0, 1000);
  ASSERT_EQ(got.size(), clean.floats.size());
  // The music's own largest step from one sample to the next.
  const double step = 0.05 * 2 * M_PI * 440.0 / 44100;
  double worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - clean.floats[i]));
  std::printf("largest difference from the clean twin: %.6f (music's step %.6f)\n", worst, step);
  // About 0.0094 at most. Replacing a bad sample by silence near a crest of the 0.05 tone would
  // miss by about 0.05 and fail.
  EXPECT_LE(worst, 3 * step);
}

// An MP3 with bytes before its first frame (a stream cut, a broken tag): the Xing/Info frame
// there was decoded as silence and its encoder delay kept, so every frame came 1728 late.
TEST_F(LossyAlignment, AnMp3WithJunkBeforeItsFirstFrameStartsAtFrameZero) {
  // The same MP3 is read twice, plain and with 3000 bytes in front, and both reads must agree.
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  ASSERT_TRUE(run("lame --quiet -b 192 " + quote(dir_.file("clicks.wav")) + " " + quote(dir_.file("t.mp3"))));
  std::ifstream in(dir_.file("t.mp3"), std::ios::binary);
  const std::string mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string junk;
  // Letters contain no 0xFF byte, with which an MPEG frame header begins, so the junk cannot look
  // like a frame.
  for (int i = 0; junk.size() < 3000; ++i) junk += char('a' + i % 26);
  detail::save(dir_.file("junk.mp3"), junk + mp3);
  File clean, cut;
  ASSERT_EQ(clean.open(dir_.file("t.mp3")), noErr);
  ASSERT_EQ(cut.open(dir_.file("junk.mp3")), noErr);
  // The junk must not be counted as audio, even where a length is worked out from the file's size.
  EXPECT_EQ(lengthOf(cut.ref), lengthOf(clean.ref));
  const auto a = readAllFloat(clean.ref, 2, 0, 512);
  const auto b = readAllFloat(cut.ref, 2, 0, 512);
  std::printf("junk MP3: %zu frames (clean %zu), first click at %ld (clean %ld)\n", b.size() / 2, a.size() / 2,
              firstAbove(b, 2), firstAbove(a, 2));
  EXPECT_EQ(b.size(), a.size());
  EXPECT_EQ(firstAbove(b, 2), 0);
  // Beyond the first click, all the others must lie on the same frames as in the plain file.
  EXPECT_EQ(clickFrames(b, 2), clickFrames(a, 2));
}

// Companded and ADPCM codings that FFmpeg decodes were "Not an audio file".
TEST(ExtAudioFileOpen, CompandedAndAdpcmCodingsAreDecoded) {
  // Encodes one source with five codecs and checks that each is recognised and really decoded.
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const PcmData src = makeSignal(22050, 2, 44100, 16);
  writeWav(dir.file("src.wav"), src);
  struct Case {
    const char* codec;
    const char* name;
    UInt32 formatID;
  } cases[] = {
      {"pcm_mulaw", "mulaw.wav", kAudioFormatULaw},          {"pcm_alaw", "alaw.wav", kAudioFormatALaw},
      {"adpcm_ima_wav", "ima.wav", kAudioFormatDVIIntelIMA}, {"adpcm_ms", "ms.wav", kAudioFormatMicrosoftADPCM},
      {"adpcm_ima_qt", "ima4.aif", kAudioFormatAppleIMA4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(std::string("ffmpeg -nostdin -v error -y -i ") + quote(dir.file("src.wav")) + " -c:a " + c.codec + " " +
                    quote(dir.file(c.name))));
    File f;
    // The codec must be identified by its own format ID, not reported as linear PCM.
    ASSERT_EQ(f.open(dir.file(c.name)), noErr);
    EXPECT_EQ(fileFormatOf(f.ref).mFormatID, c.formatID);
    const auto got = readAllFloat(f.ref, 2, 0);
    // ADPCM fills its last block.
    ASSERT_GE(got.size() / 2, src.frames());
    // Allows for the padding of the last block; the length must still equal what was read.
    EXPECT_LE(got.size() / 2, src.frames() + 2048);
    EXPECT_EQ(SInt64(got.size() / 2), lengthOf(f.ref));
    // Sums the squared error and the squared signal over the source's frames; padding behind them
    // is left out.
    double error = 0, power = 0;
    for (std::size_t i = 0; i < src.frames() * 2; ++i) {
      // Index i of the interleaved data is frame i / 2, channel i % 2.
      const double d = double(got[i]) - src.at(i / 2, unsigned(i % 2));
      error += d * d;
      power += double(src.at(i / 2, unsigned(i % 2))) * src.at(i / 2, unsigned(i % 2));
    }
    // 20 dB means that the error has less than a hundredth of the signal's power. Lossy codecs
    // pass this, while noise from a wrong decoder does not.
    EXPECT_GT(10 * std::log10(power / error), 20.0) << "decoded as something else";
  }
  // A coding no decoder here reads: refused as such, not as a file that is no audio.
  std::ifstream in(dir.file("src.wav"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 12 bytes of the RIFF header and the 8 of the "fmt " chunk's head put the two-byte format
  // code at offset 20. Both bytes are replaced, and the rest of the file stays valid.
  bytes[20] = char(0x77);
  bytes[21] = char(0x77);
  detail::save(dir.file("unknown.wav"), bytes);
  File f;
  EXPECT_EQ(f.open(dir.file("unknown.wav")), kAudioFileUnsupportedDataFormatError);
}

}  // namespace

namespace {

// Starts from 7 so that an answer that was never written fails either expected value.
UInt32 damagedOf(ExtAudioFileRef f) {
  UInt32 damaged = 7, size = sizeof damaged;
  EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_DataDamaged, &size, &damaged), noErr);
  return damaged;
}

// A WAV written to a pipe states no length (FFmpeg's sizes 0xFFFFFFFF, sox's 0x7FFFF000): it
// said "Damaged audio data". Its data goes to the end of the file.
TEST(ExtAudioFileOpen, AWavFromAPipeIsReadToTheEndOfTheFile) {
  if (!haveTool("ffmpeg") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg or sox not installed";
  TempDir dir;
  const PcmData src = makeSignal(30000, 2, 44100, 16);
  writeWav(dir.file("src.wav"), src);
  const std::string in = quote(dir.file("src.wav"));
  // In braces: run() sends the output of the whole command away, the pipe's end writes the file.
  ASSERT_TRUE(run("{ ffmpeg -nostdin -v error -i " + in + " -f wav - | cat > " + quote(dir.file("ffmpeg.wav")) + "; }"));
  // Raw samples in, so that sox knows no length either.
  ASSERT_TRUE(run("{ sox " + in + " -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t wav - 2>/dev/null | cat > " +
                  quote(dir.file("sox.wav")) + "; }"));
  // An RF64 file keeps its true sizes in a chunk of their own, with placeholders in the usual
  // fields; it is checked beside the piped ones.
  ASSERT_TRUE(run("ffmpeg -nostdin -v error -i " + in + " -rf64 always " + quote(dir.file("rf64.wav"))));
  for (const char* name : {"ffmpeg.wav", "sox.wav", "rf64.wav"}) {
    SCOPED_TRACE(name);
    File f;
    ASSERT_EQ(f.open(dir.file(name)), noErr);
    EXPECT_EQ(lengthOf(f.ref), SInt64(src.frames()));
    const auto got = readAllFloat(f.ref, 2, 0);
    std::printf("%s: %zu frames of %zu\n", name, got.size() / 2, src.frames());
    expectSamplesEqual(src, got);
    // Sizes that state no length must not be taken for missing data.
    EXPECT_EQ(damagedOf(f.ref), 0u);
  }
  // sox's size where the file goes on past it (a long recording): read on to the end. The
  // file is sparse, so it takes next to no room on the disk.
  std::string header = "RIFF";
  // The form size is the data size plus 36, the header bytes that follow this field: 0x7FFFF000 +
  // 0x24.
  detail::le(header, 0x7FFFF024u, 4);
  header += "WAVEfmt ";
  // The format chunk has 16 bytes: PCM, 2 channels, 44100 Hz, 176400 bytes per second, 4 bytes per
  // frame and 16 bits.
  detail::le(header, 16, 4);
  detail::le(header, 1, 2);
  detail::le(header, 2, 2);
  detail::le(header, 44100, 4);
  detail::le(header, 44100 * 4, 4);
  detail::le(header, 4, 2);
  detail::le(header, 16, 2);
  header += "data";
  detail::le(header, 0x7FFFF000u, 4);
  const std::string big = dir.file("long.wav");
  detail::save(big, header);
  // One second more than the header states: (2147479552 + 176400) / 4 = 536913988 frames. The
  // arithmetic is in 64 bits because the byte count exceeds a signed 32-bit integer.
  const std::int64_t frames = (std::int64_t(0x7FFFF000) + 4 * 44100) / 4;
  std::filesystem::resize_file(big, 44 + std::uintmax_t(frames) * 4);
  {
    // The last frame holds a mark.
    std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
    // Skips the 44-byte header and all frames but the last.
    out.seekp(std::streamoff(44 + (frames - 1) * 4));
    // Little-endian 0x4000 in both channels, 16384 / 32768 = 0.5.
    const char mark[4] = {0x00, 0x40, 0x00, 0x40};
    out.write(mark, 4);
  }
  File f;
  ASSERT_EQ(f.open(big), noErr);
  EXPECT_EQ(lengthOf(f.ref), frames);
  // Seeking close to the end avoids reading gigabytes of silence.
  ASSERT_EQ(ExtAudioFileSeek(f.ref, frames - 10), noErr);
  const auto tail = readAllFloat(f.ref, 2, 0);
  ASSERT_EQ(tail.size(), 20u);
  // Ten frames give 20 floats, so index 18 is the left sample of the last frame. Finding the mark
  // there proves that the seek reached data past the stated size.
  EXPECT_EQ(tail[18], 0.5f);
}

}  // namespace

namespace {

// The form size limit lowered for one test, as it was again afterwards.
class LoweredFormLimit {
 public:
  // Takes effect for the whole process until the object is destroyed, so tests that use it must
  // not run side by side in one process.
  explicit LoweredFormLimit(std::uint64_t bytes) {
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid after it.
    if (const char* v = std::getenv(kName)) old_ = v;
    ::setenv(kName, std::to_string(bytes).c_str(), 1);
  }
  // Restores the old value, or removes the variable if there was none.
  ~LoweredFormLimit() {
    if (old_)
      ::setenv(kName, old_->c_str(), 1);
    else
      ::unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "VELMORA_TEST_FORM_SIZE_LIMIT";
  // Empty when the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> old_;
};

// Reads n bytes, up to 8, as a little-endian number. The caller must make sure that they lie
// within the string. The cast to an unsigned byte comes first, since a char such as 0xFF could
// otherwise be sign-extended over the higher bits.
std::uint64_t leAt(const std::string& bytes, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t(std::uint8_t(bytes[at + std::size_t(i)])) << (8 * i);
  return v;
}

// Reads in binary so that no byte is changed. A file that cannot be opened gives an empty string.
std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What ffprobe says of the file's one stream ("" without ffprobe or an answer).
std::string ffprobeStream(const std::string& path, const char* entries) {
  if (!haveTool("ffprobe")) return {};
  // csv=p=0 prints the bare value without the section's name, so the answer can be compared as
  // text.
  const std::string cmd = "ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entries) +
                          " -of csv=p=0 " + quote(path) + " 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  // The callers treat an empty answer as "not checked", not as a failure.
  if (!p) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

// Checks the limit in the order lowered, raised, unset. Each scope ends before the next begins, so
// the settings do not overlap.
TEST(ExtAudioFileRead, TheFormSizeLimitIsFourGibUnlessATestLowersIt) {
  {
    LoweredFormLimit lowered(4096);
    EXPECT_EQ(vl::audio::formSizeLimit(), 4096u);
  }
  {
    // 2^40 does not fit the 32-bit size field of a RIFF form, so the setting is held at
    // 0xFFFFFFFF.
    LoweredFormLimit raised(std::uint64_t(1) << 40);  // never above what 32 bits state
    EXPECT_EQ(vl::audio::formSizeLimit(), 0xFFFFFFFFu);
  }
  ::unsetenv("VELMORA_TEST_FORM_SIZE_LIMIT");
  EXPECT_EQ(vl::audio::formSizeLimit(), 0xFFFFFFFFu);
}

// Writes `src` as a WAV of `bits`-bit samples, by name or through a descriptor.
static void writeTestWav(const std::string& path, const PcmData& src, unsigned bits, bool descriptor) {
  // The assertions in this helper leave only the helper, so a caller that goes on after a failure
  // finds an incomplete file or none.
  const unsigned channels = src.channels;
  std::vector<float> in(src.frames() * channels);
  for (std::size_t f = 0; f < src.frames(); ++f)
    for (unsigned ch = 0; ch < channels; ++ch) in[f * channels + ch] = src.at(f, ch);
  const auto format = pcmFormat(bits, false, false, channels);
  ExtAudioFileRef w = nullptr;
  int fd = -1;
  int ioError = 0;
  // Both ways lead to the same kind of writer. The descriptor is opened for reading and writing
  // and truncated, which matches the erase flag of the other branch.
  if (descriptor) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ExtAudioFileCreateWithDescriptor(fd, kAudioFileWAVEType, &format, nullptr, &ioError, &w), noErr);
  } else {
    ASSERT_EQ(ExtAudioFileCreate(path.c_str(), kAudioFileWAVEType, &format, nullptr, kAudioFileFlags_EraseFile, &w),
              noErr);
  }
  auto client = makeFloatFormat(44100, channels);
  ASSERT_EQ(ExtAudioFileSetProperty(w, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
  // Blocks of 1000 frames; 10001 frames end with a block of a single one.
  for (std::size_t at = 0; at < src.frames(); at += 1000) {
    const UInt32 n = UInt32(std::min<std::size_t>(1000, src.frames() - at));
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // Sizes and offsets scale with the channel count, so mono is written as well: 1000 frames take
    // 4000 bytes.
    list.mBuffers[0] = {channels, n * 4 * channels, in.data() + at * channels};
    ASSERT_EQ(ExtAudioFileWrite(w, n, &list), noErr);
  }
  EXPECT_EQ(ExtAudioFileDispose(w), noErr);
  // The descriptor must stay open until the dispose has completed the file.
  if (fd >= 0) ::close(fd);
}

// A 2 h 10 min 24-bit 96 kHz mix written as WAV wrapped its 32-bit form and data sizes past 4 GiB,
// and nothing could read or tag the result. A WAV that grows past what a RIFF form states is
// completed as RF64 (ds64 in the room kept for it, sizes 0xFFFFFFFF); a shorter one stays plain
// RIFF WAVE. The limit is lowered here so that a small file steps past it; -1 and 0 place it one
// byte under and right at the form's size.
TEST(ExtAudioFileWrite, AWavPastTheFormLimitIsCompletedAsRf64AndReadsBackWhole) {
  struct Case {
    const char* name;
    std::int64_t limit;  // > 0: bytes; 0 and -1: the form's own size, less that; none: the real one
    bool lowered;
    unsigned channels, bits;
    std::size_t frames;
    bool descriptor;
    bool rf64;
  } cases[] = {
      {"short stereo stays RIFF", 0, false, 2, 24, 10000, false, false},
      {"stereo 24 past the limit", 4096, true, 2, 24, 10000, false, true},
      {"through a descriptor", 4096, true, 2, 16, 10000, true, true},
      {"odd mono 24 past the limit", 4096, true, 1, 24, 10001, true, true},
      {"the form right at the limit", 0, true, 2, 24, 10000, true, false},
      {"the form a byte past it", -1, true, 2, 24, 10000, true, true},
  };
  ::unsetenv("VELMORA_TEST_FORM_SIZE_LIMIT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("out.wav");
    const PcmData src = makeSignal(c.frames, c.channels, 44100, c.bits);
    // Stays empty for the case with the real limit. It is destroyed at the end of each round, so
    // one case's limit does not reach the next.
    std::optional<LoweredFormLimit> lowered;
    if (c.lowered) {
      std::int64_t limit = c.limit;
      if (limit <= 0) {
        // Writes the file once under the real limit to learn the size of its form, which is the
        // file without its first 8 bytes. The second write replaces it. With 0 the limit equals
        // the form and the file stays RIFF; with -1 the form is one byte too large and becomes
        // RF64.
        writeTestWav(path, src, c.bits, c.descriptor);
        limit += std::int64_t(std::filesystem::file_size(path)) - 8;
      }
      lowered.emplace(std::uint64_t(limit));
    }
    writeTestWav(path, src, c.bits, c.descriptor);

    const std::string bytes = wholeFile(path);
    // The exact sample bytes: 10000 * 2 * 3 = 60000 for the 24-bit stereo cases. The odd mono case
    // has 10001 * 3 = 30003, and RIFF's padding to an even length is not part of that number.
    const std::uint64_t dataBytes = std::uint64_t(c.frames) * c.channels * (c.bits / 8);
    // The fixed offsets read below all lie within the first 48 bytes.
    ASSERT_GT(bytes.size(), 48u);
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // The chunk at offset 12 moves the data behind its usual place, so its head is searched for by
    // name.
    const std::size_t data = bytes.find("data", 36);
    ASSERT_NE(data, std::string::npos);
    if (c.rf64) {
      EXPECT_EQ(bytes.substr(0, 4), "RF64");
      // 0xFFFFFFFF in a 32-bit size field sends the reader to the 64-bit value in ds64.
      EXPECT_EQ(leAt(bytes, 4, 4), 0xFFFFFFFFu);
      EXPECT_EQ(bytes.substr(12, 4), "ds64");
      // Three 64-bit numbers and a 32-bit table length: 3 * 8 + 4 = 28 bytes, from offset 20 to
      // 48.
      EXPECT_EQ(leAt(bytes, 16, 4), 28u);
      EXPECT_EQ(leAt(bytes, 20, 8), bytes.size() - 8);  // the form
      EXPECT_EQ(leAt(bytes, 28, 8), dataBytes);         // the data
      EXPECT_EQ(leAt(bytes, 36, 8), c.frames);          // the frames
      EXPECT_EQ(leAt(bytes, data + 4, 4), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
      EXPECT_EQ(leAt(bytes, 4, 4), bytes.size() - 8);
      EXPECT_EQ(bytes.substr(12, 4), "JUNK");  // the room a longer file would have needed
      EXPECT_EQ(leAt(bytes, data + 4, 4), dataBytes);
    }
    File f;
    ASSERT_EQ(f.open(path), noErr);
    // The project's own reader must take the length from the right place in both layouts.
    EXPECT_EQ(lengthOf(f.ref), SInt64(c.frames));
    expectSamplesEqual(src, readAllFloat(f.ref, c.channels, 0));
    // Another reader reads it whole as well.
    const std::string probed = ffprobeStream(path, "duration_ts");
    if (!probed.empty()) {
      // For a WAV the stream's time unit is one sample, so duration_ts is the number of frames.
      EXPECT_EQ(probed, std::to_string(c.frames));
    }
  }
}
