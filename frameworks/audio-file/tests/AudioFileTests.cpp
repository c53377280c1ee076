/*
 * Checks the public audio-file calls from outside: which backend a name leads to, what a failed
 * open leaves behind, how errors are printed, and whether samples and lengths come back as
 * written. Tests that need a file write it into a TempDir, open it, usually through Handle, and
 * compare what readAll returns with the source signal. Where a call prints, gtest's stdout capture
 * is put around it, and one capture must end before the next begins. The alignment tests at the
 * end go through external encoders instead and skip themselves where these are not installed.
 */
#include "Support.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <BRVAudio/BRVLameInfoHeader.h>
#include <vlaudio/AudioFile.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace brvtest;

namespace {

// ---- Dispatch ----

struct DispatchCase {
  // File name to create and open; with its dots replaced it is also the name of the test.
  const char* name;
  // Expected type of the opened handle: 1 for the FLAC backend, 0 for the other one.
  std::int32_t type;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// The content matches the expected type, so a wrong choice already fails at open: "d.fla" holds
// WAV data, which the FLAC backend would refuse as it does wav-named.flac further down.
TEST_P(Dispatch, SuffixChoosesTheBackend) {
  TempDir dir;
  const std::string path = dir.file(GetParam().name);
  const PcmData src = makeSignal(1000, 2, 44100, 16);
  // The file's content follows the backend the name leads to.
  if (GetParam().type == BRVAudioFileTypeFLAC) ASSERT_TRUE(writeFlac(path, src));
  else writeWav(path, src);
  Handle h;
  ASSERT_EQ(h.open(path), noErr);
  EXPECT_EQ(h.file->type, GetParam().type);
  expectSamplesEqual(src, readAll(h.file, 2, 0));
}

// The rule these names pin down: the last four letters decide, in either case, and no dot is
// needed. So "trackflac" goes to FLAC, while "d.fla" is a letter short and "flac.wav" has the
// letters in the wrong place.
INSTANTIATE_TEST_SUITE_P(Names, Dispatch,
                         ::testing::Values(DispatchCase{"a.flac", 1}, DispatchCase{"b.FLAC", 1},
                                           DispatchCase{"trackflac", 1}, DispatchCase{"c.Flac", 1},
                                           DispatchCase{"d.fla", 0}, DispatchCase{"e.wav", 0},
                                           DispatchCase{"flac.wav", 0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name, so "a.flac" is registered as "a_flac".
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

TEST(BRVAudioFileOpen, EmptyOrNullPathReturns2AndLeavesTheHandle) {
  // An address that is never dereferenced. It shows that the call left the handle alone; starting
  // from null, an untouched handle and one set to null would look the same.
  BRVAudioFile* sentinel = reinterpret_cast<BRVAudioFile*>(0x1234);
  BRVAudioFile* h = sentinel;
  EXPECT_EQ(BRVAudioFileOpen(&h, ""), BRVAudioFileErrNoPath);
  EXPECT_EQ(h, sentinel);
  EXPECT_EQ(BRVAudioFileOpen(&h, nullptr), BRVAudioFileErrNoPath);
  EXPECT_EQ(h, sentinel);
}

// The rows fail at different points: the file cannot be opened, its metadata cannot be read, or
// its format is read and then refused. Wherever it stops, the handle must end as null, unlike the
// empty-path case above, where it keeps its old value.
TEST(BRVAudioFileOpen, BackendFailuresLeaveANullHandle) {
  TempDir dir;
  std::string junk(3000, '\0');
  // Repeatable noise: the first bytes come out as 0, 221 and 187 (0 >> 3, then 7919 >> 3 = 989 and
  // 15838 >> 3 = 1979, each cut to eight bits), so the file does not begin with FLAC's "fLaC"
  // marker.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = char((i * 7919) >> 3);
  detail::save(dir.file("junk.mp3"), junk);
  detail::save(dir.file("junk.flac"), junk);
  detail::save(dir.file("empty.m4a"), "");
  detail::save(dir.file("empty.flac"), "");
  writeWav(dir.file("wav-named.flac"), makeSignal(100, 2, 44100, 16));
  writeWav(dir.file("six.wav"), makeSignal(100, 6, 44100, 16));
  PcmData six = makeSignal(100, 6, 44100, 16);
  ASSERT_TRUE(writeFlac(dir.file("six.flac"), six));
  const std::string cut = dir.file("cut.flac");
  ASSERT_TRUE(writeFlac(cut, makeSignal(5000, 2, 44100, 16)));
  // Thirty bytes end inside the first metadata block: the marker takes 4 bytes, the block header 4
  // and the stream information 34, so a complete one would reach byte 42.
  std::filesystem::resize_file(cut, 30);

  struct Case {
    std::string name;
    OSStatus status;
    // Looked for anywhere in the captured output, so the text around it is free to change.
    const char* printed;
  } cases[] = {
      {"missing.wav", BRVAudioFileErrUnknownType, "ExtAudioFileOpen failed to open file"},
      {"junk.mp3", BRVAudioFileErrUnknownType, "ExtAudioFileOpen failed to open file"},
      {"empty.m4a", BRVAudioFileErrUnknownType, "'dta?' (OS X error code)"},
      {"six.wav", BRVAudioFileErrUnknownType, "'fmt?' (OS X error code)"},
      {"missing.flac", BRVAudioFileErrFLACDecoderInit, "FLAC__stream_decoder_init_file() failed"},
      {"junk.flac", BRVAudioFileErrFLACMetadata, ""},
      {"empty.flac", BRVAudioFileErrFLACMetadata, ""},
      {"wav-named.flac", BRVAudioFileErrFLACMetadata, ""},
      {"cut.flac", BRVAudioFileErrFLACMetadata, ""},
      {"six.flac", BRVAudioFileErrFLACFormat, "more than two channels"},
      {"pipe.flac", BRVAudioFileErrFLACDecoderInit, "FLAC__stream_decoder_init_file() failed"},
      {"folder.flac", BRVAudioFileErrFLACDecoderInit, "FLAC__stream_decoder_init_file() failed"},
  };
  // Nothing opens this pipe for writing, so a plain blocking open for reading would wait forever
  // and the test would hang instead of failing. The table holds only names, which is why the pipe
  // and the folder can be made after it, as long as they exist before the loop.
  ASSERT_EQ(::mkfifo(dir.file("pipe.flac").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.flac"));
  for (const auto& c : cases) {
    // Not null at the start, so finding null afterwards proves that the failing open wrote it.
    BRVAudioFile* h = reinterpret_cast<BRVAudioFile*>(0x1234);
    testing::internal::CaptureStdout();
    const OSStatus s = BRVAudioFileOpen(&h, dir.file(c.name).c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, c.status) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.name << ": " << out;
  }
}

TEST(BRVAudioFileDispose, NullIsAccepted) { EXPECT_EQ(BRVAudioFileDispose(nullptr), noErr); }

// A real open supplies a handle with a live backend; only then is its type overwritten, so each
// call reaches the choice of backend with otherwise valid arguments and must stop there.
TEST(BRVAudioFileDispatch, AnIllegalTypeReturns1AndPrints) {
  TempDir dir;
  writeWav(dir.file("x.wav"), makeSignal(10, 2, 44100, 16));
  BRVAudioFile* h = nullptr;
  ASSERT_EQ(BRVAudioFileOpen(&h, dir.file("x.wav").c_str()), noErr);
  const std::int32_t real = h->type;
  h->type = 7;
  SInt64 n;
  AudioStreamBasicDescription d;
  float buf[2];
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // Room for one frame of two interleaved floats: 2 * 4 = 8 bytes.
  list.mBuffers[0] = {2, 8, buf};
  UInt32 frames = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BRVAudioFileGetLengthFrames(h, &n), BRVAudioFileErrUnknownType);
  EXPECT_EQ(BRVAudioFileGetFileStreamFormat(h, &d), BRVAudioFileErrUnknownType);
  EXPECT_EQ(BRVAudioFileSetReadStreamFormat(h, &d), BRVAudioFileErrUnknownType);
  EXPECT_EQ(BRVAudioFileSeek(h, 0), BRVAudioFileErrUnknownType);
  EXPECT_EQ(BRVAudioFileRead(h, &frames, &list), BRVAudioFileErrUnknownType);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("illegal audio file type: 7\n"), std::string::npos);
  // Dispose still frees the handle (the backend is released through its real type first).
  BRVExtAudioFileDispose(static_cast<BRVExtAudioFileState*>(h->backend));
  // The state has just been freed by hand, since a type of 7 leads Dispose to no backend. Clearing
  // the pointer keeps the handle from carrying a dead address into that call.
  h->backend = nullptr;
  (void)real;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BRVAudioFileDispose(h), BRVAudioFileErrUnknownType);
  testing::internal::GetCapturedStdout();
}

// The "threadsafe" style runs the test binary again for each death, so the child starts without
// threads left by other tests. The patterns are matched against stderr and fit a line such as
// "BRVAudioFileOpen: precondition failed: audioFile".
TEST(BRVAudioFileDeathTest, PreconditionsNameTheArgument) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(BRVAudioFileOpen(nullptr, "x.wav"), "BRVAudioFileOpen.*audioFile");
  // A handle with a legal type but no backend: the argument checks have to fire before the backend
  // is used. In the read both pointers are null, yet the message must name bufferList.
  BRVAudioFile fake{0, nullptr};
  EXPECT_DEATH(BRVAudioFileGetLengthFrames(&fake, nullptr), "lengthFrames");
  EXPECT_DEATH(BRVAudioFileRead(&fake, nullptr, nullptr), "bufferList");
}

// ---- Printing ----

struct PrintCase {
  OSStatus status;
  const char* message;
  // A std::string and not a char pointer, because one expected text contains zero bytes and would
  // otherwise end at the first of them.
  std::string expected;
};

// The rows show three ways to print a status. Codes with a text of their own give the number and
// that text; other positive ones are shown as four characters, high byte first; negative ones stay
// decimal. Status 2 takes the second way, so its quotes hold the bytes 0, 0, 0, 2. The length 25
// counts them: 6 for the quoted part, 1 space, 17 for the bracketed text and 1 line break.
TEST(BRVAudioFilePrintError, PrintsEveryCodeAsTheTableSays) {
  const PrintCase cases[] = {
      {0, "", "0 (no error)\n"},
      {1, "x", "x: 1 (unknown BRVAudioFile implementation type)\n"},
      {2, "", std::string("'\0\0\0\2' (OS X error code)\n", 25)},
      {3, "m", "m: 3 (out of memory)\n"},
      {1000, "", "1000 (FLAC stream decoder could not be created)\n"},
      {1001, "", "1001 (FLAC stream decoder init failed)\n"},
      {1002, "", "1002 (FLAC stream metadata could not be processed)\n"},
      {1003, "", "1003 (FLAC stream format unsupported)\n"},
      {1004, "", "1004 (FLAC block decoding failed)\n"},
      {1005, "", "1005 (FLAC stream decoder not present)\n"},
      {1006, "", "1006 (FLAC stream seeking failed)\n"},
      {OSStatus(vl::fourcc("typ?")), "", "'typ?' (OS X error code)\n"},
      {OSStatus(vl::fourcc("fmt?")), "open", "open: 'fmt?' (OS X error code)\n"},
      {-43, "", "-43 (OS X error code)\n"},
      {-66566, "y", "y: -66566 (OS X error code)\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    BRVAudioFilePrintError(c.status, "%s", c.message);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.status;
  }
  // A long message (a deep path) is printed whole.
  const std::string deep = "/" + std::string(3000, 'd') + "/song.flac";
  testing::internal::CaptureStdout();
  BRVAudioFilePrintError(OSStatus(vl::fourcc("wht?")), "cannot open '%s'", deep.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot open '" + deep + "': 'wht?' (OS X error code)\n");
  testing::internal::CaptureStdout();
  BRVAudioFilePrintError(1004, "block %d of '%s'", 7, "f.flac");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "block 7 of 'f.flac': 1004 (FLAC block decoding failed)\n");
}

// A file named with a BEL and an escape sequence rang the terminal and changed its colours when
// its decoder's message was printed: the message's control characters are written out as in the
// log, and a line break in a name no longer starts a line of its own.
TEST(BRVAudioFilePrintError, ControlCharactersInTheMessageAreWrittenOut) {
  testing::internal::CaptureStdout();
  // The name holds a BEL, an ESC, a real line break and, near its end, a backslash followed by the
  // letter n.
  BRVAudioFilePrintError(1004, "could not open audio file ('%s')", "/m/\a\x1B[31mred\nnext\\n.flac");
  // The backslash is doubled as well, so the real line break (printed as \n) and the name's own
  // backslash and n (printed as \\n) stay distinguishable. The line break that ends the output
  // belongs to the printer and is not escaped.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "could not open audio file ('/m/\\x07\\x1B[31mred\\nnext\\\\n.flac'): 1004 (FLAC block decoding failed)\n");
}

// ---- Reading through the extended-audio-file backend ----

TEST(BRVExtAudioFile, FormatLengthAndBitExactSamples) {
  TempDir dir;
  const PcmData src = makeSignal(12345, 2, 48000, 24);
  writeAiff(dir.file("s.aiff"), src);
  Handle h;
  ASSERT_EQ(h.open(dir.file("s.aiff")), noErr);
  AudioStreamBasicDescription d;
  ASSERT_EQ(BRVAudioFileGetFileStreamFormat(h.file, &d), noErr);
  EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(d.mBitsPerChannel, 24u);
  EXPECT_EQ(d.mSampleRate, 48000);
  EXPECT_EQ(lengthOf(h.file), 12345);
  expectSamplesEqual(src, readAll(h.file, 2, 0, 512));
  // Past the end: 0 frames, status 0.
  float buf[2];
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 8, buf};
  // The count goes in as the frames wanted and comes out as the frames delivered. The end of the
  // file shows only in that count, not in the status, so a reading loop has to test it.
  UInt32 frames = 1;
  EXPECT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
  EXPECT_EQ(frames, 0u);
  UInt32 bitrate = 0;
  EXPECT_EQ(BRVExtAudioFileGetBitrate(static_cast<BRVExtAudioFileState*>(h.file->backend), &bitrate), noErr);
  // Uncompressed data: 48000 frames * 2 channels * 24 bits = 2304000 bits per second.
  EXPECT_EQ(bitrate, 48000u * 2 * 24);
}

TEST(BRVExtAudioFile, ReadFormatAtAnotherRateConvertsAndLengthStaysInFileFrames) {
  TempDir dir;
  const std::size_t n = 30001;
  writeWav(dir.file("low.wav"), makeSignal(n, 1, 22050, 16));
  Handle h;
  ASSERT_EQ(h.open(dir.file("low.wav")), noErr);
  const auto got = readAll(h.file, 2, 44100, 1000);
  // Twice the rate gives twice the frames, 60002 for 30001, and the converter may be off by one at
  // its ends. The length below still says 30001: a caller who sizes a buffer from it must scale by
  // the rates first.
  EXPECT_NEAR(double(got.size() / 2), std::round(n * 2.0), 1.0);
  EXPECT_EQ(lengthOf(h.file), SInt64(n));
  // Mono is duplicated into both channels.
  for (std::size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]);
}

// A float file's NaN and infinities reached every measurement and filter after the reader: one
// NaN in a rate conversion made the rest of the file NaN. They are replaced as they are read (a
// NaN by 0, an infinity by full scale of its sign) and counted.
TEST(BRVAudioFile, NonFiniteSamplesAreReplacedAndCountedAtAnyReadRate) {
  TempDir dir;
  const std::string path = dir.file("damaged.wav");
  PcmData d = makeSignal(44100, 2, 44100, 32, true);
  for (float& v : d.floats) v *= 0.5f;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  // Indexes into interleaved samples, frame * 2 + channel: 3 is frame 1 on the right, 40001 is
  // frame 20000 on the right, 60000 is frame 30000 on the left. The first one leaves room for a
  // neighbour in its own channel on either side, which the comparison below relies on.
  const std::size_t at[] = {3, 20000 * 2 + 1, 30000 * 2};
  for (int k = 0; k < 3; ++k) d.floats[at[k]] = bad[k];
  writeWav(path, d);
  // At 44100 the samples pass at the file's own rate; the other two go through rate conversion, up
  // and down. The count must be 3 each time, so it has to be taken from the file's samples and not
  // from converted ones.
  for (const double rate : {44100.0, 48000.0, 22050.0}) {
    SCOPED_TRACE(rate);
    Handle h;
    ASSERT_EQ(h.open(path), noErr);
    const std::vector<float> got = readAll(h.file, 2, rate);
    // One second of stereo is about rate * 2 samples; 1.9 allows for a slightly short conversion.
    // At 48000 that means more than 91200 of 96000.
    ASSERT_GT(got.size(), std::size_t(rate * 1.9));
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); }));
    // The music goes on after each of them: no second half in silence.
    double tail = 0;
    // Sum of squares over the second half; divided by its sample count it is the mean power, which
    // would be 0 had the rest turned silent.
    for (std::size_t i = got.size() / 2; i < got.size(); ++i) tail += double(got[i]) * got[i];
    EXPECT_GT(tail / double(got.size() / 2), 0.01);
    std::uint64_t count = 0;
    ASSERT_EQ(BRVAudioFileGetNonFiniteSampleCount(h.file, &count), noErr);
    EXPECT_EQ(count, 3u);
    // Only without conversion does index i of the output still mean the same moment as index i of
    // the source.
    if (rate == 44100.0) {
      // Each one is the music around it: the line between its neighbours in its channel (not
      // silence or full scale, a click either way).
      for (const std::size_t i : at) EXPECT_NEAR(got[i], (d.floats[i - 2] + d.floats[i + 2]) / 2, 1e-6) << i;
    }
  }
  // A clean file counts none.
  const std::string clean = dir.file("clean.wav");
  writeWav(clean, makeSignal(4410, 2, 44100, 32, true));
  Handle h;
  ASSERT_EQ(h.open(clean), noErr);
  readAll(h.file, 2, 0);
  // Any value but 0, so that the 0 expected below must have been written by the call.
  std::uint64_t count = 7;
  ASSERT_EQ(BRVAudioFileGetNonFiniteSampleCount(h.file, &count), noErr);
  EXPECT_EQ(count, 0u);
}

TEST(BRVExtAudioFile, SeekThenReadEqualsTheSliceOfAFullRead) {
  TempDir dir;
  writeWav(dir.file("s.wav"), makeSignal(40000, 2, 44100, 16));
  Handle h;
  ASSERT_EQ(h.open(dir.file("s.wav")), noErr);
  const auto all = readAll(h.file, 2, 0);
  // The full read left the position at the end, so this goes backwards. With 31234 + 5000 = 36234
  // of 40000 frames, the read after it can be filled completely.
  ASSERT_EQ(BRVAudioFileSeek(h.file, 31234), noErr);
  std::vector<float> buf(2 * 5000);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
  UInt32 frames = 5000;
  ASSERT_EQ(BRVAudioFileRead(h.file, &frames, &list), noErr);
  ASSERT_EQ(frames, 5000u);
  // Positions are in frames and the vector holds two samples for each, hence 2 * 31234.
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + 2 * 31234));
}

// ---- Lossy files: the frames the pipeline's alignment expects ----

class Alignment : public ::testing::Test {
 protected:
  // Runs before each test of the fixture: 100000 frames of stereo with a click every 10000, the
  // first at frame 0. Sharp clicks show a shift of a single frame.
  void SetUp() override { writeWav(dir_.file("clicks.wav"), makeClicks(100000, 2, 44100, 10000)); }
  std::string encode(const std::string& cmd, const std::string& name) {
    const std::string out = dir_.file(name);
    // An EXPECT because gtest's ASSERT macros can only leave functions that return void. After a
    // failed encoder run the path is still returned, and the open that follows reports it too.
    EXPECT_TRUE(run(cmd + " " + quote(dir_.file("clicks.wav")) + " " + quote(out))) << cmd;
    return out;
  }
  TempDir dir_;
};

TEST_F(Alignment, ClickTrainsLandWhereCoreAudioPutsThem) {
  // Has to stand before the table, whose initialisers already run the encoder.
  if (!haveTool("lame") || !haveTool("ffmpeg")) GTEST_SKIP() << "encoders not installed";
  struct Case {
    std::string path;
    UInt32 formatId;
    // Frame at which the first click must appear. The source has it at 0, and so do the files
    // whose encoder delay is trimmed. The switch -t leaves out the tag that records this delay, so
    // 576 extra frames stay in front.
    long firstClick;
    SInt64 length;  // -1: not checked
  } cases[] = {
      {encode("lame --quiet -b 256", "tagged.mp3"), kAudioFormatMPEGLayer3, 0, 100000},
      {encode("lame --quiet -V 2", "vbr.mp3"), kAudioFormatMPEGLayer3, 0, 100000},
      {encode("lame --quiet -t -b 256", "tagless.mp3"), kAudioFormatMPEGLayer3, 576, -1},
      {dir_.file("aac.m4a"), kAudioFormatMPEG4AAC, 0, 100000},
  };
  // The encode helper puts input and output side by side behind the command, but ffmpeg needs its
  // codec options between them. The table already names this file, so it has to be made before the
  // loop.
  ASSERT_TRUE(run("ffmpeg -nostdin -y -i " + quote(dir_.file("clicks.wav")) + " -c:a aac -b:a 256k " +
                  quote(dir_.file("aac.m4a"))));
  for (const auto& c : cases) {
    Handle h;
    ASSERT_EQ(h.open(c.path), noErr) << c.path;
    AudioStreamBasicDescription d;
    ASSERT_EQ(BRVAudioFileGetFileStreamFormat(h.file, &d), noErr);
    EXPECT_EQ(d.mFormatID, c.formatId) << c.path;
    const auto got = readAll(h.file, 2, 0, 512);
    // The check after this one starts half a period behind the first click and so must find the
    // next one 5000 frames on. For the tagless file it starts at 576 + 5000 = 5576 and the click
    // lies at 10576.
    EXPECT_EQ(firstAbove(got, 2), c.firstClick) << c.path;
    // Every later click keeps the spacing.
    EXPECT_EQ(firstAbove(std::vector<float>(got.begin() + 2 * (c.firstClick + 5000), got.end()), 2), 5000) << c.path;
    // With no exact length to expect, the reported length must at least agree with the number of
    // frames that can be read.
    if (c.length >= 0) {
      EXPECT_EQ(SInt64(got.size() / 2), c.length) << c.path;
      EXPECT_EQ(lengthOf(h.file), c.length) << c.path;
    } else {
      EXPECT_EQ(SInt64(got.size() / 2), lengthOf(h.file)) << c.path;
    }
  }
}

// MPEG-2 (576-frame packets) and an ID3v2 tag in front: the same frames.
TEST_F(Alignment, LowRateMp3WithId3Tag) {
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  writeWav(dir_.file("low.wav"), makeClicks(50000, 1, 22050, 5000));
  const std::string out = dir_.file("low.mp3");
  ASSERT_TRUE(run("lame --quiet -b 64 --tt Title --ta Artist --add-id3v2 " + quote(dir_.file("low.wav")) + " " +
                  quote(out)));
  Handle h;
  ASSERT_EQ(h.open(out), noErr);
  AudioStreamBasicDescription d;
  ASSERT_EQ(BRVAudioFileGetFileStreamFormat(h.file, &d), noErr);
  EXPECT_EQ(d.mSampleRate, 22050);
  EXPECT_EQ(d.mChannelsPerFrame, 1u);
  EXPECT_EQ(d.mFramesPerPacket, 576u);
  const auto got = readAll(h.file, 1, 0, 512);
  EXPECT_EQ(firstAbove(got, 1), 0);
  EXPECT_EQ(got.size(), 50000u);
  EXPECT_EQ(lengthOf(h.file), 50000);
  // Reads the header from the path, independently of the open handle, and has to get past the
  // ID3v2 tag to find it.
  const BRVLameInfoHeader r = BRVLameInfoHeaderLoad(out.c_str());
  EXPECT_TRUE(r.hasLameTag);
  EXPECT_TRUE(r.lameInfoHasCorrectCrc);
  // In an MPEG audio header mode 3 is a single channel, which agrees with the one channel reported
  // above.
  EXPECT_EQ(r.channelMode, 3);
}

}  // namespace
