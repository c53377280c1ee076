/*
 * Builds small MP3 files in memory, saves them in a temporary folder and checks what loading and
 * updating the information frame report and which bytes end up on disk. An Mp3 value describes one
 * file, and bytes() renders it as an information frame followed by audio frames that have valid
 * headers and zero bodies. The tests change single fields from working defaults, save the result,
 * call the library, and then load again or compare raw bytes. Offsets in the assertions repeat the
 * layout used in bytes(), so the two must change together. The last test works on a file made by
 * the lame tool and is skipped without it.
 */
#include "Support.h"

#include <BRVAudio/BRVLameInfoHeader.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

using namespace brvtest;

namespace {

// 144 * 128000 / 44100 is 417.96, rounded down to 417. That number is written out as the stride of
// the audio frames in Mp3::bytes and in the frame search test, so another header here needs
// another stride there.
constexpr std::uint32_t kHeader128 = 0xFFFB9000;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes
constexpr std::uint32_t kHeader56 = 0xFFFB4000;   // the same at 56 kbit/s: 182 bytes

// Stores the low n bytes of v with the highest byte first, filling from the last byte backwards.
// The vector must already reach at + n, since nothing here makes it grow.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + std::size_t(i)] = std::uint8_t(v);
}

// Bitwise CRC-16 that starts at 0, takes the low bit first and has no final inversion. Working it
// out here keeps the expected checksum independent of the library under test.
std::uint16_t crcArc(const std::uint8_t* p, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
  }
  return crc;
}

struct Mp3 {
  std::uint32_t infoHeader = kHeader128;
  // Both modes are the two-bit channel mode of an MPEG header, 0 to 3, shifted to bits 6 and 7.
  // Mode 3 is mono, which also moves the marker in the information frame.
  int infoMode = 0;
  int audioMode = 0;
  const char* marker = "Info";  // nullptr: the first frame is plain audio
  const char* tag = "LAME3.100";  // nullptr: no encoder tag
  // Each value gets 12 bits in the tag, so it must stay within 0 to 4095; a larger padding would
  // run into the bits of the delay.
  int delay = 576, padding = 1234;
  bool goodCrc = true;
  int audioFrames = 6;

  std::vector<std::uint8_t> bytes() const {
    const int size1 = GetMpegFrameSize(infoHeader);
    std::vector<std::uint8_t> b(std::size_t(size1) + std::size_t(audioFrames) * 417, 0);
    put(b, 0, infoHeader | std::uint32_t(infoMode) << 6, 4);
    // The marker follows the 4 header bytes and the side information, which takes 17 bytes in mono
    // and 32 otherwise in MPEG-1. X is therefore 21 or 36, and the tests that look at raw bytes
    // use 36.
    const std::size_t s = infoMode == 3 ? 17 : 32, X = 4 + s;
    if (marker) std::memcpy(&b[X], marker, 4);
    for (int i = 0; i < audioFrames; ++i)
      put(b, std::size_t(size1) + std::size_t(i) * 417, kHeader128 | std::uint32_t(audioMode) << 6, 4);
    if (marker && tag) {
      // The encoder name has a field of nine bytes; a shorter one such as "GOGO1.00" leaves the
      // rest zero.
      std::memcpy(&b[X + 120], tag, std::min<std::size_t>(9, std::strlen(tag)));
      // Packs two 12-bit numbers into three bytes: 576 is 0x240 and 1234 is 0x4D2, which gives 24
      // 04 D2.
      put(b, X + 141, std::uint32_t(delay) << 12 | std::uint32_t(padding), 3);
      // Covers everything before the checksum itself: with s = 32 that is bytes 0 to 189, and the
      // checksum goes to 190. It has to be computed after all other writes. In a 182-byte
      // information frame the range even takes in the next frame's header, so the audio headers
      // must be in place too.
      const std::uint16_t crc = crcArc(b.data(), s + 158);
      put(b, X + 154, goodCrc ? crc : crc ^ 0xffff, 2);
    }
    return b;
  }
};

// Gives an empty vector when the file cannot be opened.
std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The stream is a temporary, so the file is flushed and closed when this statement ends and can be
// loaded right after.
void save(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(MpegFrames, SizesAndValidity) {
  EXPECT_EQ(GetMpegFrameSize(kHeader128), 417);
  EXPECT_EQ(GetMpegFrameSize(kHeader128 | 0x200), 418);  // padding
  EXPECT_EQ(GetMpegFrameSize(0xFFF3A000), 96 * 144000 / (22050 * 2));  // MPEG-2 Layer III, 96 kbit/s, 22050 Hz
  EXPECT_EQ(GetMpegFrameSize(0xFFE3A000), 96 * 144000 / (11025 * 2));  // MPEG-2.5 at 11025 Hz
  EXPECT_EQ(GetMpegFrameSize(0xFFFD9000), 160 * 144000 / 44100);       // MPEG-1 Layer II, 160 kbit/s
  EXPECT_EQ(GetMpegFrameSize(0xFFFF9000), (288 * 12000 / 44100) * 4);  // MPEG-1 Layer I, 288 kbit/s
  EXPECT_EQ(GetMpegFrameSize(0xFFFB0000), 0);                            // free format
  EXPECT_EQ(GetMpegFrameSize(0xFFFBF000), 0);                            // bad bit rate
  EXPECT_EQ(GetMpegFrameSize(0xFFFB9C00), 0);                            // bad sample rate
  EXPECT_EQ(GetMpegFrameSize(0xFFF99000), 0);                            // reserved layer
  EXPECT_EQ(GetMpegFrameSize(0x7FFB9000), 0);                            // no sync
  // A free format header is valid although no size follows from it, so a size of 0 alone does not
  // mean a bad header.
  EXPECT_TRUE(CheckHeader(0xFFFB0000));
  const std::uint8_t b[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(Read4Bytes(b, 5, 1), 0x02030405u);
  // Offset 2 would need bytes 2 to 5 of a five-byte buffer. Out of range reads answer 0, as does
  // the negative offset below.
  EXPECT_EQ(Read4Bytes(b, 5, 2), 0u);
  EXPECT_EQ(Read3Bytes(b, 5, 1), 0x020304u);
  EXPECT_EQ(Read3Bytes(b, 5, 2), 0u);  // also needs four bytes
  EXPECT_EQ(Read4Bytes(b, 5, -1), 0u);
}

TEST(MpegFrames, FirstFrameNeedsThreeChainedFramesEndingInside) {
  std::vector<std::uint8_t> buf(65536, 0);
  const std::size_t at = 65535 - 3 * 417;  // the third frame ends at byte 65535
  for (int i = 0; i < 3; ++i) put(buf, at + std::size_t(i) * 417, kHeader128, 4);
  EXPECT_EQ(FindMp3Data(buf.data(), buf.size()), long(at));
  std::vector<std::uint8_t> later(65536, 0);
  // One byte further on, the third frame ends exactly at the buffer size and is no longer
  // accepted: the end must be smaller than the size, not equal to it.
  for (int i = 0; i < 3; ++i) put(later, at + 1 + std::size_t(i) * 417, kHeader128, 4);  // ends at 65536
  EXPECT_EQ(FindMp3Data(later.data(), later.size()), -1);
  // Eight valid headers at an even distance still make no chain, because free format gives no size
  // to step by.
  std::vector<std::uint8_t> freeFormat(4000, 0);
  for (int i = 0; i < 8; ++i) put(freeFormat, std::size_t(i) * 400, 0xFFFB0000, 4);
  EXPECT_EQ(FindMp3Data(freeFormat.data(), freeFormat.size()), -1);
  EXPECT_EQ(FindMp3Data(buf.data(), 4), -1);
}

TEST(BRVLameInfoHeaderLoad, ReadsTheTagAfterAnId3Tag) {
  TempDir dir;
  // The four size bytes of an ID3 tag carry seven bits each, so 2, 1 means 2 * 128 + 1 = 257. With
  // the 10-byte header the audio starts at 267; read as plain bytes the size would be 513.
  std::vector<std::uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
  file.resize(267, 0);
  Mp3 m;
  m.delay = 576;
  m.padding = 1234;
  const auto mp3 = m.bytes();
  file.insert(file.end(), mp3.begin(), mp3.end());
  save(dir.file("t.mp3"), file);
  const BRVLameInfoHeader r = BRVLameInfoHeaderLoad(dir.file("t.mp3").c_str());
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.hasInfoHeader);
  EXPECT_FALSE(r.hasXingHeader);
  EXPECT_TRUE(r.hasLameTag);
  EXPECT_EQ(std::string(r.lameTag, 9), "LAME3.100");
  EXPECT_EQ(r.lameInfoLatency, 576);
  EXPECT_EQ(r.lameInfoPadding, 1234);
  // The samples to skip are the latency plus 529, here 576 + 529.
  EXPECT_EQ(r.lameStartSkipSamples, 1105);
  EXPECT_TRUE(r.lameInfoHasCorrectCrc);
  EXPECT_FALSE(r.vbrHeaderStereoModeChange);

  // The update writes at 267 + the frame's offsets: the delay lands at 267 + 36 + 141.
  BRVLameInfoHeaderUpdate(dir.file("t.mp3").c_str(), 0, 0, nullptr, 1000, -1, 0, 0, 0, 1);
  const auto after = slurp(dir.file("t.mp3"));
  // The delay fills one byte and the upper half of the next: 1000 is 0x3E8, so 0x3E and 0x8. The
  // lower half already belongs to the padding.
  EXPECT_EQ((after[267 + 36 + 141] << 4) | (after[267 + 36 + 142] >> 4), 1000);
}

struct LoadCase {
  // Becomes the suffix of the test name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  Mp3 mp3;
  bool found, xing, info, lame;
  int latency, padding, skip;
  bool crc;
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, Fields) {
  const LoadCase& c = GetParam();
  TempDir dir;
  save(dir.file("t.mp3"), c.mp3.bytes());
  const BRVLameInfoHeader r = BRVLameInfoHeaderLoad(dir.file("t.mp3").c_str());
  EXPECT_EQ(bool(r.found), c.found);
  EXPECT_EQ(bool(r.hasXingHeader), c.xing);
  EXPECT_EQ(bool(r.hasInfoHeader), c.info);
  EXPECT_EQ(bool(r.hasLameTag), c.lame);
  EXPECT_EQ(r.lameInfoLatency, c.latency);
  EXPECT_EQ(r.lameInfoPadding, c.padding);
  EXPECT_EQ(r.lameStartSkipSamples, c.skip);
  EXPECT_EQ(bool(r.lameInfoHasCorrectCrc), c.crc);
}

// Returns the default file with the changes made by f, so a case spells out just what differs.
Mp3 with(auto f) {
  Mp3 m;
  f(m);
  return m;
}

// With a marker but no accepted encoder tag, the latency is 576 and the padding 0, even for
// "otherEncoder", whose bytes do hold 1234. Without a marker all the numbers are 0. A wrong
// checksum is reported, but the values are still used.
INSTANTIATE_TEST_SUITE_P(
    Files, Load,
    ::testing::Values(
        LoadCase{"lame", Mp3{}, true, false, true, true, 576, 1234, 1105, true},
        LoadCase{"xing", with([](Mp3& m) { m.marker = "Xing"; }), true, true, false, true, 576, 1234, 1105, true},
        LoadCase{"lavf", with([](Mp3& m) { m.tag = "Lavf58.76"; m.delay = 1105; }), true, false, true, true, 1105,
                 1234, 1634, true},
        LoadCase{"lavc", with([](Mp3& m) { m.tag = "Lavc59.37"; }), true, false, true, true, 576, 1234, 1105, true},
        LoadCase{"otherEncoder", with([](Mp3& m) { m.tag = "GOGO1.00"; }), true, false, true, false, 576, 0, 1105, false},
        LoadCase{"noTag", with([](Mp3& m) { m.tag = nullptr; }), true, false, true, false, 576, 0, 1105, false},
        LoadCase{"badCrc", with([](Mp3& m) { m.goodCrc = false; }), true, false, true, true, 576, 1234, 1105, false},
        LoadCase{"noXing", with([](Mp3& m) { m.marker = nullptr; }), true, false, false, false, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BRVLameInfoHeaderLoad, ModeChangeAndMissingFiles) {
  TempDir dir;
  save(dir.file("t.mp3"), with([](Mp3& m) { m.audioMode = 1; }).bytes());
  BRVLameInfoHeader r = BRVLameInfoHeaderLoad(dir.file("t.mp3").c_str());
  EXPECT_TRUE(r.vbrHeaderStereoModeChange);
  // The mode reported is that of the audio frames, not the 0 in the information frame.
  EXPECT_EQ(r.channelMode, 1);
  // A small information frame before larger ones also counts as a change.
  save(dir.file("s.mp3"), with([](Mp3& m) {
         m.infoHeader = 0xFFFB3000;  // 48 kbit/s: 156 bytes, too short for a tag
         // A tag would start at offset 36 + 120 = 156, the first byte of the next frame, and
         // overwrite its header.
         m.tag = nullptr;
       }).bytes());
  EXPECT_TRUE(BRVLameInfoHeaderLoad(dir.file("s.mp3").c_str()).vbrHeaderStereoModeChange);
  r = BRVLameInfoHeaderLoad(dir.file("missing.mp3").c_str());
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.lameStartSkipSamples, 0);
}

TEST(BRVLameInfoHeaderUpdate, ClampsKeepsAndChecksums) {
  TempDir dir;
  const std::string p = dir.file("t.mp3");
  save(p, Mp3{}.bytes());
  BRVLameInfoHeader r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, 5000, -1, 0, 0, 0, 1);
  // 5000 does not fit into 12 bits and is cut to the largest value, 4095. The -1 for the padding
  // keeps the 1234 on disk.
  EXPECT_EQ(r.lameInfoLatency, 4095);
  EXPECT_EQ(r.lameInfoPadding, 1234);
  EXPECT_EQ(r.lameStartSkipSamples, 4095 + 529);
  BRVLameInfoHeader l = BRVLameInfoHeaderLoad(p.c_str());
  EXPECT_EQ(l.lameInfoLatency, 4095);
  EXPECT_EQ(l.lameInfoPadding, 1234);
  EXPECT_TRUE(l.lameInfoHasCorrectCrc);

  // Any negative number keeps the stored value, not just -1, so the delay stays at 4095 while the
  // padding changes.
  r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, -7, 99, 0, 0, 0, 0);
  EXPECT_EQ(r.lameInfoLatency, 4095);
  EXPECT_EQ(r.lameInfoPadding, 99);
  l = BRVLameInfoHeaderLoad(p.c_str());
  EXPECT_EQ(l.lameInfoPadding, 99);
  EXPECT_FALSE(l.lameInfoHasCorrectCrc);  // asked for a checksum that does not match
}

TEST(BRVLameInfoHeaderUpdate, EncoderText) {
  // Longer text is cut to nine bytes, shorter text is filled up with zeros, and empty text keeps
  // the name in the file. The expected "Lavc" needs an explicit length, since a plain literal
  // would end at its first zero.
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {{"LAME3.99r", "LAME3.99r"}, {"LAME3.100beta", "LAME3.100"},
               {"Lavc", std::string("Lavc\0\0\0\0\0", 9)}, {"", "LAME3.100"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string p = dir.file("t.mp3");
    save(p, Mp3{}.bytes());
    const BRVLameInfoHeader r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 1, c.text, -1, -1, 0, 0, 0, 1);
    EXPECT_EQ(std::string(r.lameTag, 9), c.expected);
    EXPECT_EQ(std::string(BRVLameInfoHeaderLoad(p.c_str()).lameTag, 9), c.expected);
  }
}

TEST(BRVLameInfoHeaderUpdate, RemovingTheTagStopsAtTheEndOfTheFrame) {
  TempDir dir;
  const std::string p = dir.file("t.mp3");
  const auto before = with([](Mp3& m) { m.infoHeader = kHeader56; }).bytes();  // ends 26 bytes after X+120
  save(p, before);
  const BRVLameInfoHeader r = BRVLameInfoHeaderUpdate(p.c_str(), 1, 0, nullptr, -1, -1, 0, 0, 0, 1);
  EXPECT_FALSE(r.hasLameTag);
  const auto after = slurp(p);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 36 + 120; i < 182; ++i) EXPECT_EQ(after[i], 0) << i;
  // Starts in the next frame, which must not be touched. It includes offsets 190 and 191, where
  // bytes() put the checksum because the 182-byte frame is too short for it.
  for (std::size_t i = 182; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << i;
}

TEST(BRVLameInfoHeaderUpdate, NoXingTagChangesNothing) {
  TempDir dir;
  const std::string p = dir.file("t.mp3");
  const auto before = with([](Mp3& m) { m.marker = nullptr; }).bytes();
  save(p, before);
  // Every change is asked for at once, so the missing marker alone has to stop the write.
  BRVLameInfoHeaderUpdate(p.c_str(), 1, 1, "NEW", 100, 100, 1, 1, 1, 1);
  EXPECT_EQ(slurp(p), before);
}

// The rewrite of a result's information frame was never checked: a write the file system refused
// left a half-rewritten frame in a result that was then put in place as finished.
TEST(BRVLameInfoHeaderUpdate, AWriteOrOpenThatFailsIsReported) {
  TempDir dir;
  const std::string p = dir.file("t.mp3");
  save(p, Mp3{}.bytes());
  EXPECT_EQ(BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, 1000, -1, 0, 0, 0, 1).ioError, 0);
  {
    // Writes past the first byte fail (EFBIG), as a file system that cannot take them would.
    struct Limit {
      rlimit old{};
      // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
      // This initializer runs before the constructor body sets the limit, and the destructor lifts
      // the limit before it restores the handler, so the two never meet the wrong way round.
      void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
      Limit() {
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit one = old;
        // Lowering just the soft limit lets the destructor raise it again without special rights.
        one.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &one);
      }
      ~Limit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
      }
    } limit;
    EXPECT_EQ(BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, 900, -1, 0, 0, 0, 1).ioError, EFBIG);
  }
  EXPECT_EQ(BRVLameInfoHeaderUpdate(dir.file("missing.mp3").c_str(), 0, 0, nullptr, 900, -1, 0, 0, 0, 1).ioError,
            ENOENT);
  // Nothing to rewrite is no failure.
  save(p, with([](Mp3& m) { m.marker = nullptr; }).bytes());
  EXPECT_EQ(BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, 900, -1, 0, 0, 0, 1).ioError, 0);
}

TEST(BRVLameInfoHeaderUpdate, MarkerWithoutTagWritesOnlyMarkerAndHeader) {
  TempDir dir;
  const std::string p = dir.file("t.mp3");
  const auto before = with([](Mp3& m) { m.tag = nullptr; m.audioMode = 1; }).bytes();
  save(p, before);
  const BRVLameInfoHeader r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, 100, 100, 1, 1, 1, 1);
  EXPECT_TRUE(r.hasXingHeader);
  // Without a tag there is nowhere to store the delay, so the requested 100 does not count; with
  // it the sum would be 629.
  EXPECT_EQ(r.lameStartSkipSamples, 529);
  const auto after = slurp(p);
  EXPECT_EQ(std::string(after.begin() + 36, after.begin() + 40), "Xing");
  EXPECT_EQ(after[3] >> 6 & 3, 0);  // the modes already differ: the information frame keeps its own
  for (std::size_t i = 40; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << i;
}

TEST(BRVLameInfoHeaderUpdate, StereoModeChangeFlipsTheLowBit) {
  // A set flag asks for modes that differ. If they are equal, the information frame gets the audio
  // mode with its low bit flipped: 0 becomes 1, 1 becomes 0 and 3 becomes 2. If they differ
  // already, it stays as it is. A cleared flag copies the audio mode, so 0 against 1 is written as
  // 1.
  struct Case {
    int infoMode, audioMode;
    std::uint8_t flag;
    int written;
  } cases[] = {{0, 0, 1, 1}, {1, 1, 1, 0}, {3, 3, 1, 2}, {0, 1, 1, 0}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string p = dir.file("t.mp3");
    save(p, with([&](Mp3& m) { m.infoMode = c.infoMode; m.audioMode = c.audioMode; }).bytes());
    const BRVLameInfoHeader r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, -1, -1, c.flag, 0, 0, 1);
    EXPECT_EQ(r.vbrHeaderStereoModeChange, c.flag);
    EXPECT_EQ(slurp(p)[3] >> 6 & 3, c.written) << c.infoMode << c.audioMode << int(c.flag);
  }
}

// ---- Against LAME's own files ----

TEST(BRVLameInfoHeader, ReadsWhatLameWroteAndSurvivesARewrite) {
  if (!haveTool("lame")) GTEST_SKIP() << "lame not installed";
  TempDir dir;
  const std::size_t frames = 100000;
  writeWav(dir.file("c.wav"), makeClicks(frames, 2, 44100, 10000));
  const std::string p = dir.file("c.mp3");
  ASSERT_TRUE(run("lame --quiet -b 192 " + quote(dir.file("c.wav")) + " " + quote(p)));
  BRVLameInfoHeader r = BRVLameInfoHeaderLoad(p.c_str());
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.hasInfoHeader);  // constant bit rate
  EXPECT_TRUE(r.hasLameTag);
  EXPECT_EQ(std::string(r.lameTag, 4), "LAME");
  EXPECT_EQ(r.lameInfoLatency, 576);
  // Delay, sound and padding together fill whole frames of 1152 samples. Here 576 + 100000 leaves
  // 352 over, so the padding must be 800 or 800 plus whole frames.
  EXPECT_EQ((r.lameInfoLatency + r.lameInfoPadding + frames) % 1152, 0u);
  EXPECT_TRUE(r.lameInfoHasCorrectCrc);

  // As the pipeline rewrites an output after its input: another delay, a wrong checksum.
  r = BRVLameInfoHeaderUpdate(p.c_str(), 0, 1, "LAME3.99r", 1000, -1, 0, 1, 1, 0);
  BRVLameInfoHeader l = BRVLameInfoHeaderLoad(p.c_str());
  EXPECT_TRUE(l.hasXingHeader);
  EXPECT_EQ(l.lameInfoLatency, 1000);
  EXPECT_EQ(l.lameStartSkipSamples, 1529);
  EXPECT_EQ(std::string(l.lameTag, 9), "LAME3.99r");
  EXPECT_FALSE(l.lameInfoHasCorrectCrc);
  Handle h;
  ASSERT_EQ(h.open(p), noErr);
  // The rewritten file must still decode: at least 90000 of the 100000 stereo frames, with a
  // margin for what the changed delay trims.
  EXPECT_GT(readAll(h.file, 2, 0).size(), 2 * 90000u);

  // Negative numbers keep delay and padding, so this call can put the checksum right without
  // knowing them.
  BRVLameInfoHeaderUpdate(p.c_str(), 0, 0, nullptr, -1, -1, 0, 0, 0, 1);
  EXPECT_TRUE(BRVLameInfoHeaderLoad(p.c_str()).lameInfoHasCorrectCrc);
}

}  // namespace
