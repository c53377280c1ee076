/*
 * Tests the FLAC backend through the public calls, against files written on the spot from known
 * signals. The first half covers ordinary reading: depths, channel layouts, rate conversion and
 * seeking. The second half damages or falsifies files and checks which faults leave the rest
 * readable and which fail the read. Several tests patch bytes in place, relying on the fixed
 * layout at the start of a FLAC or WAV file. The last ones also run the other backend, to hold
 * both to the same behaviour.
 */
#include "Support.h"

#include <vlaudio/AudioConverter.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>

using namespace brvtest;

namespace {

struct Depth {
  const char* name;
  unsigned bits;
  unsigned channels;
  unsigned rate;
};

class FlacRead : public ::testing::TestWithParam<Depth> {};

TEST_P(FlacRead, BitExactWithTheDeclaredLength) {
  const Depth& c = GetParam();
  TempDir dir;
  const PcmData src = makeSignal(20011, c.channels, c.rate, c.bits);
  ASSERT_TRUE(writeFlac(dir.file("s.flac"), src));
  Handle h;
  ASSERT_EQ(h.open(dir.file("s.flac")), noErr);
  AudioStreamBasicDescription d;
  ASSERT_EQ(BRVAudioFileGetFileStreamFormat(h.file, &d), noErr);
  EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
  // 36 is 32 + 4, Core Audio's flags for non-interleaved and signed integer.
  EXPECT_EQ(d.mFormatFlags, 36u);
  EXPECT_EQ(d.mBitsPerChannel, c.bits);
  // Non-interleaved data counts a frame per channel, so stereo does not double it: 16 bits give 2
  // bytes, 24 give 3. The division drops the remainder, so 20 bits give 2.
  EXPECT_EQ(d.mBytesPerFrame, c.bits / 8);
  EXPECT_EQ(d.mChannelsPerFrame, c.channels);
  EXPECT_EQ(d.mSampleRate, c.rate);
  EXPECT_EQ(lengthOf(h.file), 20011);
  double duration = 0;
  // The cast holds because the .flac name made this a FLAC handle, whose backend pointer has that
  // type.
  EXPECT_EQ(BRVFLACAudioFileGetDuration(static_cast<BRVFLACAudioFileState*>(h.file->backend), &duration), noErr);
  EXPECT_DOUBLE_EQ(duration, 20011.0 / c.rate);
  expectSamplesEqual(src, readAll(h.file, c.channels, 0, 512));
}

INSTANTIATE_TEST_SUITE_P(Depths, FlacRead,
                         ::testing::Values(Depth{"s16", 16, 2, 44100}, Depth{"s24", 24, 2, 96000},
                                           Depth{"mono16", 16, 1, 44100}, Depth{"s20", 20, 2, 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BRVFLACAudioFile, MonoFileIntoOneAndTwoBufferLists) {
  TempDir dir;
  const PcmData src = makeSignal(3000, 1, 44100, 16);
  ASSERT_TRUE(writeFlac(dir.file("m.flac"), src));
  {
    // Without a read format: one channel into a one-buffer list.
    Handle h;
    ASSERT_EQ(h.open(dir.file("m.flac")), noErr);
    std::vector<float> buf(4000);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 16000, buf.data()};
    UInt32 frames = 4000;
    // More is asked for than the file has. The read still succeeds, lowers the count from 4000 to
    // 3000 and the byte size from 16000 to 12000.
    ASSERT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
    ASSERT_EQ(frames, 3000u);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 12000u);
    for (UInt32 i = 0; i < 3000; ++i) ASSERT_EQ(buf[i], src.at(i, 0));
  }
  {
    // Two buffers: the first gets the channel, the second zeros.
    Handle h;
    ASSERT_EQ(h.open(dir.file("m.flac")), noErr);
    // Filled with 5 beforehand, so the zeros expected on the right must have been written by the
    // read.
    std::vector<float> l(3000, 5), r(3000, 5);
    std::vector<std::uint8_t> storage(AudioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, 12000, l.data()};
    list->mBuffers[1] = {1, 12000, r.data()};
    UInt32 frames = 3000;
    ASSERT_EQ(BRVAudioFileRead(h.file, &frames, list), noErr);
    ASSERT_EQ(frames, 3000u);
    for (UInt32 i = 0; i < 3000; ++i) {
      ASSERT_EQ(l[i], src.at(i, 0));
      ASSERT_EQ(r[i], 0.0f);
    }
  }
  {
    // A two-channel read format duplicates the channel.
    Handle h;
    ASSERT_EQ(h.open(dir.file("m.flac")), noErr);
    const auto got = readAll(h.file, 2, 0);
    ASSERT_EQ(got.size(), 6000u);
    for (UInt32 i = 0; i < 3000; ++i) {
      ASSERT_EQ(got[2 * i], src.at(i, 0));
      ASSERT_EQ(got[2 * i + 1], src.at(i, 0));
    }
  }
}

TEST(BRVFLACAudioFile, ReadFormatRateIsApplied) {
  TempDir dir;
  const std::size_t n = 22050 * 2 + 7;
  ASSERT_TRUE(writeFlac(dir.file("low.flac"), makeSignal(n, 2, 22050, 16)));
  Handle h;
  ASSERT_EQ(h.open(dir.file("low.flac")), noErr);
  const auto got = readAll(h.file, 2, 44100, 512);
  // The file has 44107 frames, so about 88214 are expected at twice the rate, while its length
  // below stays at 44107.
  EXPECT_NEAR(double(got.size() / 2), std::round(n * 2.0), 1.0);
  EXPECT_EQ(lengthOf(h.file), SInt64(n));
}

TEST(BRVFLACAudioFile, ARefusedReadFormatKeepsTheFileReadable) {
  TempDir dir;
  const PcmData src = makeSignal(3000, 2, 100, 16);  // 100 Hz
  ASSERT_TRUE(writeFlac(dir.file("slow.flac"), src));
  Handle h;
  ASSERT_EQ(h.open(dir.file("slow.flac")), noErr);
  auto client = makeFloatFormat(44100, 2);
  // Going from 100 Hz to 44100 is a factor of 441, more than the converter accepts. The read after
  // this passes only if the refused format has left the handle with a working conversion.
  EXPECT_EQ(BRVAudioFileSetReadStreamFormat(h.file, &client), kAudioConverterErr_OutputSampleRateOutOfRange);
  expectSamplesEqual(src, readAll(h.file, 2, 100));
}

TEST(BRVFLACAudioFile, SeekDeliversTheSliceAndZeroStartsAgain) {
  TempDir dir;
  const PcmData src = makeSignal(50000, 2, 44100, 24);
  ASSERT_TRUE(writeFlac(dir.file("s.flac"), src));
  Handle h;
  ASSERT_EQ(h.open(dir.file("s.flac")), noErr);
  const auto all = readAll(h.file, 2, 0, 512);
  ASSERT_EQ(all.size(), 100000u);
  // The full read has reached the end, so 0 tests a return to the start and the others land inside
  // the stream, with 1000 frames still ahead of them.
  for (SInt64 at : {SInt64(0), SInt64(4097), SInt64(33333)}) {
    ASSERT_EQ(BRVAudioFileSeek(h.file, at), noErr);
    std::vector<float> buf(2 * 1000);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
    UInt32 frames = 1000;
    ASSERT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
    ASSERT_EQ(frames, 1000u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + 2 * at)) << at;
  }
  testing::internal::CaptureStdout();
  // Beyond the 50000 frames of the file. The capture just keeps the printed message out of the
  // test log.
  EXPECT_EQ(BRVAudioFileSeek(h.file, 60000), BRVAudioFileErrFLACSeek);
  testing::internal::GetCapturedStdout();
}

// A converter cannot take samples below 8 bits, so such a stream stops at open with the
// converter's status (were it to get past open, the write callback would abort its first read).
TEST(BRVFLACAudioFile, StreamsBelowEightBitsAreRefusedByTheConverter) {
  TempDir dir;
  ASSERT_TRUE(writeFlac(dir.file("tiny.flac"), makeSignal(1000, 2, 44100, 4)));
  BRVAudioFile* h = reinterpret_cast<BRVAudioFile*>(0x1234);
  testing::internal::CaptureStdout();
  EXPECT_EQ(BRVAudioFileOpen(&h, dir.file("tiny.flac").c_str()), kAudioConverterErr_FormatNotSupported);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(out.find("AudioConverterNew failed"), std::string::npos);
}

TEST(BRVFLACAudioFile, CorruptBlocksAreReportedNotFatal) {
  TempDir dir;
  const PcmData src = makeSignal(30000, 2, 44100, 16);
  const std::string path = dir.file("bad.flac");
  ASSERT_TRUE(writeFlac(path, src));
  // Damage bytes in the middle of the audio data.
  {
    // Both in and out are needed: opening with out alone would empty the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Halfway through lies well behind the metadata, so the open below still succeeds. The bytes
    // are overwritten and not inserted, which keeps the file's size.
    f.seekp(std::streamoff(std::filesystem::file_size(path) / 2));
    const std::string noise(64, '\x5a');
    f.write(noise.data(), std::streamsize(noise.size()));
  }
  Handle h;
  ASSERT_EQ(h.open(path), noErr);
  testing::internal::CaptureStdout();
  // Neither success nor a code used here, so noErr must come from the reads.
  OSStatus s = -1;
  const auto got = readAll(h.file, 2, 0, 4096, &s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s, noErr);
  EXPECT_NE(out.find("FLAC error: "), std::string::npos);
  EXPECT_GT(got.size(), 0u);
  // Blocks that cannot be decoded may be missing from the result, but nothing may be added: at
  // most 30000 frames * 2.
  EXPECT_LE(got.size(), 60000u);
}

// Blocks that do not match the stream information (here: two channels where it says one)
// abort decoding, and the read reports it.
TEST(BRVFLACAudioFile, BlocksUnlikeTheStreamInformationFailTheRead) {
  TempDir dir;
  const std::string path = dir.file("liar.flac");
  ASSERT_TRUE(writeFlac(path, makeSignal(8000, 2, 44100, 16)));
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(20);
    char b = 0;
    f.read(&b, 1);
    // The stream information starts at byte 8, and 10 bytes of block and frame sizes come first.
    // Then follow 20 bits of rate, 3 of channels minus 1 and 5 of depth minus 1, so byte 20 holds
    // the end of the rate, the channels in bits 3 to 1 and the top bit of the depth. For 44100 Hz,
    // stereo, 16 bits it is 0x42 and becomes 0x40.
    b = char(b & ~0x0E);  // channels - 1 = 0
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing anyway.
    f.seekp(20);
    f.write(&b, 1);
  }
  Handle h;
  ASSERT_EQ(h.open(path), noErr);
  testing::internal::CaptureStdout();
  OSStatus s = noErr;
  // One channel is asked for, as the altered header now promises; the first block then brings two.
  readAll(h.file, 1, 0, 512, &s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s, BRVAudioFileErrFLACDecode);
  EXPECT_NE(out.find("FLAC__stream_decoder_process_single() failed -- FATAL"), std::string::npos);
}

// An aborted decoder stays aborted: every later read fails instead of spinning (a fuzzer found
// the endless loop: libFLAC reports success while aborted).
TEST(BRVFLACAudioFile, AnAbortedDecoderKeepsFailingReads) {
  TempDir dir;
  const std::string path = dir.file("depth.flac");
  ASSERT_TRUE(writeFlac(path, makeSignal(8000, 2, 44100, 16)));
  {
    // The stream information says 24 bits; the blocks say 16.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char b[2];
    f.seekg(20);
    f.read(b, 2);
    // Depth minus 1 goes from 15 (01111) to 23 (10111). Its top bit is the lowest bit of byte 20
    // and its other four are the upper half of byte 21, so 0x42 becomes 0x43 and the upper half of
    // byte 21 goes from F to 7. The lower half belongs to the total frame count and is kept.
    b[0] = char(b[0] | 0x01);
    b[1] = char((b[1] & 0x0F) | 0x70);
    f.seekp(20);
    f.write(b, 2);
  }
  Handle h;
  ASSERT_EQ(h.open(path), noErr);
  testing::internal::CaptureStdout();
  OSStatus s = noErr;
  readAll(h.file, 2, 0, 512, &s);
  EXPECT_EQ(s, BRVAudioFileErrFLACDecode);
  // Its status is not checked: what matters is that even after a seek the next read fails and
  // returns, rather than looping.
  BRVAudioFileSeek(h.file, 4000);
  readAll(h.file, 2, 0, 512, &s);
  EXPECT_EQ(s, BRVAudioFileErrFLACDecode);
  testing::internal::GetCapturedStdout();
}

// A new read format mid-stream takes effect from where reading stands, in both backends.
TEST(BRVAudioFile, ReadFormatChangedMidStreamContinuesInPlace) {
  TempDir dir;
  const PcmData src = makeSignal(20000, 2, 44100, 16);
  ASSERT_TRUE(writeFlac(dir.file("s.flac"), src));
  writeWav(dir.file("s.wav"), src);
  for (const char* name : {"s.flac", "s.wav"}) {
    Handle h;
    ASSERT_EQ(h.open(dir.file(name)), noErr);
    auto stereo = makeFloatFormat(44100, 2);
    ASSERT_EQ(BRVAudioFileSetReadStreamFormat(h.file, &stereo), noErr);
    std::vector<float> buf(2 * 3000);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
    UInt32 frames = 3000;
    ASSERT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
    ASSERT_EQ(frames, 3000u);
    auto mono = makeFloatFormat(44100, 1);
    // Whatever the backend has decoded ahead must survive this change. Frames lost or repeated
    // here would move the mono samples away from source frame 3000, where the comparison below
    // begins.
    ASSERT_EQ(BRVAudioFileSetReadStreamFormat(h.file, &mono), noErr);
    // The entry is set again because a read changes its byte size, and the channel count must now
    // match the mono format. The 24000 bytes hold 6000 mono frames, more than the 2000 asked for.
    list.mBuffers[0] = {1, UInt32(buf.size() * 4), buf.data()};
    frames = 2000;
    ASSERT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
    ASSERT_EQ(frames, 2000u);
    for (UInt32 i = 0; i < 2000; ++i)
      ASSERT_FLOAT_EQ(buf[i], (src.at(3000 + i, 0) + src.at(3000 + i, 1)) / 2) << name << " " << i;
  }
}

TEST(BRVFLACAudioFile, ZeroLengthStreamReadsNothing) {
  TempDir dir;
  ASSERT_TRUE(writeFlac(dir.file("z.flac"), makeSignal(0, 2, 44100, 16)));
  Handle h;
  ASSERT_EQ(h.open(dir.file("z.flac")), noErr);
  // A total of 0 in the stream information stands for an unknown length; it is reported as 0 and
  // not as an error.
  EXPECT_EQ(lengthOf(h.file), 0);
  EXPECT_TRUE(readAll(h.file, 2, 0).empty());
}

// A FLAC cut in half (its stream information still saying the whole length), a WAV whose
// header claims twice its data and a FLAC with damaged blocks all read as music that simply
// ends: nothing told the caller that part of it was missing.
TEST(BRVAudioFile, DataCutShortOfItsStatedLengthOrUndecodableIsReportedDamaged) {
  TempDir dir;
  const PcmData src = makeSignal(60000, 2, 44100, 16);
  struct Case {
    const char* name;
    // Writes the file for this row, whole or damaged, to the given path.
    std::function<void(const std::string&)> make;
    // What the handle must report once the file has been read from its start to its end.
    bool damaged;
  };
  // A failed ASSERT leaves only this lambda, not the test, so the loop would go on and stop at the
  // open.
  const auto flac = [&](const std::string& path) { ASSERT_TRUE(writeFlac(path, src)); };
  const auto wav = [&](const std::string& path) { writeWav(path, src); };
  const Case cases[] = {
      {"whole.flac", flac, false},
      {"cut.flac",
       [&](const std::string& path) {
         flac(path);
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       true},
      {"noisy.flac",
       [&](const std::string& path) {
         flac(path);
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(std::streamoff(std::filesystem::file_size(path) / 2));
         const std::string noise(64, '\x5a');
         f.write(noise.data(), std::streamsize(noise.size()));
       },
       true},
      {"whole.wav", wav, false},
      {"claims.wav",
       [&](const std::string& path) {
         wav(path);
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         // A frame is 2 channels * 2 bytes, so the file holds 60000 * 4 = 240000 bytes of samples
         // and the header will claim 480000. The size of the data chunk stands at byte 40, the
         // last field before the samples.
         const std::uint32_t claimed = 60000 * 4 * 2;
         f.seekp(40);
         f.write(reinterpret_cast<const char*>(&claimed), 4);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.make(path);
    Handle h;
    ASSERT_EQ(h.open(path), noErr);
    // Starts as true, so the false expected next has to be written by the call.
    bool damaged = true;
    ASSERT_EQ(BRVAudioFileGetDataDamaged(h.file, &damaged), noErr);
    EXPECT_FALSE(damaged) << "nothing is known before the end is read";
    testing::internal::CaptureStdout();
    OSStatus status = -1;
    const auto got = readAll(h.file, 2, 0, 4096, &status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, noErr) << "what is there still reads";
    EXPECT_GT(got.size(), 0u);
    ASSERT_EQ(BRVAudioFileGetDataDamaged(h.file, &damaged), noErr);
    EXPECT_EQ(damaged, c.damaged);
    // A read from the middle judges nothing: a seek's start proves nothing either way.
    ASSERT_EQ(BRVAudioFileSeek(h.file, 1000), noErr);
    // Reads to the end once more, now from frame 1000. The three damaged files must report false
    // here too, so the seek has to discard the earlier verdict, and a caller who wants one must
    // read from the start without seeking.
    readAll(h.file, 2, 0, 4096);
    ASSERT_EQ(BRVAudioFileGetDataDamaged(h.file, &damaged), noErr);
    EXPECT_FALSE(damaged);
  }
}

}  // namespace
