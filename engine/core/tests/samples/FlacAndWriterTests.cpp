/*
 * Tests reading FLAC and writing WAV and FLAC, mostly in memory. Reader tests assemble streams
 * with chosen tags and application blocks, then check which of them take effect. Writer tests look
 * at the encoded bytes directly and also read the result back, so that a matching mistake in
 * writer and reader would not go unnoticed. The last test hands a file to the flac command-line
 * tool when it is installed.
 */
#include "SampleFixtures.h"
#include "TestSupport.h"

#include <corvessa/samples/SampleFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace corvessa {
namespace {

using namespace test;

DecodedSampleFile readFlac(const std::string& bytes, std::wstring& error, bool headerOnly = false) {
  std::istringstream in(bytes);
  return readFlacFile(in, error, headerOnly);
}

// Reversing the code gives the byte order found in the file, so qRnM appears there as MnRq. The
// searches in the writer tests below use these reversed forms.
std::string appId(const char* code) { return {code[3], code[2], code[1], code[0]}; }  // stored little-endian

std::uint32_t u32At(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Starting at the last byte makes the first one the lowest. The unsigned cast prevents sign
  // extension, which would overwrite the higher bytes.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// --- FLAC reading --------------------------------------------------------------------------------

TEST(FlacReader, ArtistPrefersArtistOverAlbumArtist) {
  struct Case {
    std::vector<std::string> comments;
    std::wstring artist;
  } cases[] = {
      {{"ALBUMARTIST=x", "Artist=y"}, L"y"},
      {{"ALBUMARTIST=x"}, L"x"},
      {{"ARTIST=a", "ALBUMARTIST=x", "artist=b"}, L"b"},
      {{"TITLE=t"}, L""},
  };
  // Tag names match regardless of case, a later artist tag replaces an earlier one, and the album
  // artist is only a fallback whatever the order.
  for (const Case& c : cases) {
    std::wstring error;
    const DecodedSampleFile d = readFlac(encodeFlac({0, 1, 2}, 1, 16, {c.comments, {}}), error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(d.artist, c.artist);
  }
}

TEST(FlacReader, PeakBlockScalesAndOtherVersionsAreIgnored) {
  const auto peakBlock = [](std::uint32_t version, float peak) {
    // The body is two little-endian words: the version, then the bit pattern of the float peak.
    return std::pair{appId("qRnM"), le32(version) + le32(std::bit_cast<std::uint32_t>(peak))};
  };
  std::wstring error;
  const DecodedSampleFile scaled = readFlac(encodeFlac({8388607, -4194304}, 1, 24, {{}, {peakBlock(1, 0.5f)}}), error);
  ASSERT_TRUE(error.empty());
  EXPECT_FLOAT_EQ(scaled.sample.data()[0], 8388607.0f / 8388608.0f * 0.5f);
  // -4194304 / 8388608 is -0.5, and the peak of 0.5 halves that to -0.25.
  EXPECT_FLOAT_EQ(scaled.sample.data()[1], -0.25f);
  const DecodedSampleFile ignored = readFlac(encodeFlac({8388607}, 1, 24, {{}, {peakBlock(2, 0.5f)}}), error);
  EXPECT_FLOAT_EQ(ignored.sample.data()[0], 8388607.0f / 8388608.0f);
  // This body ends after the version, so there is no peak to apply and the samples keep their
  // plain scale.
  const DecodedSampleFile tooShort = readFlac(encodeFlac({8388607}, 1, 24, {{}, {{appId("qRnM"), le32(1)}}}), error);
  EXPECT_FLOAT_EQ(tooShort.sample.data()[0], 8388607.0f / 8388608.0f);
}

TEST(FlacReader, LoopBlocksPrivateOverSmpl) {
  SampleLoopInfo smpl;
  smpl.source = 1;
  smpl.rootKey = 55;
  SampleLoopInfo priv;
  priv.source = 2;
  priv.rootKey = 70;
  std::wstring error;
  // The private block comes first in the stream, so the smpl block read after it must not replace
  // its values.
  const auto both = readFlac(encodeFlac({0}, 1, 16, {{}, {{appId("qRnS"), encodeLoopInfoBody(priv)}, {appId("smpl"), encodeSmplBody(smpl, 44100)}}}), error);
  EXPECT_EQ(both.loop.source, 2);
  EXPECT_EQ(both.loop.rootKey, 70.0);
  const auto only = readFlac(encodeFlac({0}, 1, 16, {{}, {{appId("smpl"), encodeSmplBody(smpl, 44100)}}}), error);
  EXPECT_EQ(only.loop.source, 1);
  EXPECT_EQ(only.loop.rootKey, 55.0);
}

TEST(FlacReader, HeaderOnlyAndStreamsWithoutAudio) {
  std::wstring error;
  const DecodedSampleFile header = readFlac(encodeFlac({1, 2, 3, 4, 5, 6}, 2, 16, {{"ARTIST=h"}, {}}), error, true);
  ASSERT_TRUE(error.empty());
  // Six interleaved values in two channels make three frames. Info and tags are filled in, while
  // the sample data stays null.
  EXPECT_EQ(header.info, (SampleFileInfo{2, 3, 2, 16, 44100.0f}));
  EXPECT_EQ(header.artist, L"h");
  EXPECT_EQ(header.sample.data(), nullptr);

  readFlac(encodeFlac({}, 1, 16), error);
  EXPECT_EQ(error, L"0 channels");
  // Clearing the text ensures that the next check cannot pass or fail on the previous message.
  error.clear();
  readFlac("fLaC" + std::string(40, '\x7f'), error);
  // Only the start is compared, because the rest depends on the decoder's own status text.
  EXPECT_EQ(error.rfind(L"Error decoding FLAC stream: ", 0), 0u);
}

// --- writers ------------------------------------------------------------------------------------

TEST(WavWriter, LayoutOfTheSmallestFileAndTheArtistChunk) {
  const SampleData three = makeSample(3, 1, 44100, [](int, int f) { return f * 0.25; });
  const std::string wav = writeWavFile(three, 32, L"", {}, SampleLoopInfo());
  // 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 + 12 for three 32-bit samples make
  // 56. The RIFF size field leaves out its own first 8 bytes, hence 48.
  ASSERT_EQ(wav.size(), 56u);
  EXPECT_EQ(u32At(wav, 4), 48u);
  EXPECT_EQ(wav.substr(12, 4), "fmt ");
  EXPECT_EQ(static_cast<unsigned char>(wav[20]), 3);  // IEEE float
  const std::string withArtist = writeWavFile(three, 32, L"A", {}, SampleLoopInfo());
  EXPECT_EQ(withArtist.size(), 56u + 30u);
  EXPECT_EQ(withArtist.substr(56, 4), "ID3 ");
  // The tag itself begins after the 8-byte chunk header, at 56 + 8 = 64, and the byte after its
  // marker is the major version, 4.
  EXPECT_EQ(withArtist.substr(64, 4), std::string("ID3\x04", 4));
  std::wstring error;
  std::istringstream in(withArtist);
  const DecodedSampleFile back = readWavFile(in, error, false);
  ASSERT_TRUE(error.empty());
  EXPECT_EQ(back.artist, L"A");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.sample.data()[i], three.data()[i]);  // 32 bits: exact
}

TEST(WavWriter, IntegerEncodingsRoundAndClamp) {
  const SampleData values = makeSample(4, 1, 44100, [](int, int f) { return std::array{1.0, -1.0, 0.0, -1.5}[f]; });
  const std::string eight = writeWavFile(values, 8, L"", {}, SampleLoopInfo());
  // 8-bit WAV is unsigned with silence at 128. Full scale gives 255, and both -1.0 and the
  // out-of-range -1.5 end at 0.
  EXPECT_EQ(eight.substr(44, 4), bytesOf({255, 0, 128, 0}));
  const std::string sixteen = writeWavFile(values, 16, L"", {}, SampleLoopInfo());
  // The scale is 32767, so -1.0 becomes -32767; only the overshooting -1.5 is clamped to the
  // lowest value, 0x8000.
  EXPECT_EQ(sixteen.substr(44, 8), le16(32767) + le16(static_cast<std::uint16_t>(-32767)) + le16(0) + le16(0x8000));
  // 64 bits are written as doubles and read back; depths the reader cannot read are not written.
  const std::string sixtyFour = writeWavFile(values, 64, L"", {}, SampleLoopInfo());
  std::wstring error;
  std::istringstream in(sixtyFour);
  const DecodedSampleFile back = readWavFile(in, error, false);
  ASSERT_TRUE(error.empty());
  EXPECT_EQ(back.info.bitsPerSample, 64);
  // Floating-point depths are not clamped, so the value beyond full scale survives.
  EXPECT_EQ(back.sample.data()[3], -1.5f);
  for (int bits : {0, 12, 40, 48, 56, 65}) EXPECT_TRUE(writeWavFile(values, bits, L"", {}, SampleLoopInfo()).empty()) << bits;
}

TEST(WavWriter, LoopAndKeptChunks) {
  SampleLoopInfo loop;
  loop.source = 2;
  loop.rootKey = 62.25;
  const SampleData one = makeSample(1, 1, 44100, [](int, int) { return 0.0; });
  const std::string wav = writeWavFile(one, 16, L"", {{static_cast<std::int32_t>(fourCC("LIST")), "abc"}}, loop);
  // For this loop source, WAV carries just the private chunk, and the fractional root key has to
  // come back from it.
  EXPECT_EQ(wav.find("smpl"), std::string::npos);
  EXPECT_NE(wav.find("qRnS"), std::string::npos);
  std::wstring error;
  std::istringstream in(wav);
  const DecodedSampleFile back = readWavFile(in, error, false);
  EXPECT_EQ(back.loop, loop);
  // The loop chunk is consumed as loop data, so only the kept one is listed. Its odd length must
  // come back as 3, without the RIFF padding byte.
  ASSERT_EQ(back.chunks.size(), 1u);
  EXPECT_EQ(back.chunks[0].data, "abc");
}

TEST(FlacWriter, ScalesToThePeakAndKeepsItsBlocks) {
  const SampleData quiet = makeSample(5, 1, 44100, [](int, int f) { return std::array{0.0, 0.25, -0.125, 0.1, -0.25}[f]; });
  SampleLoopInfo loop;
  loop.source = 2;
  loop.rootKey = 57.0;
  const std::string flac = writeFlacFile(quiet, 24, L"Ann", {{static_cast<std::int32_t>(fourCC("LIST")), "xyz"}}, loop);
  ASSERT_FALSE(flac.empty());
  EXPECT_NE(flac.find("TSIL"), std::string::npos);
  EXPECT_NE(flac.find("lpms"), std::string::npos);  // both loop blocks in FLAC
  EXPECT_NE(flac.find("SnRq"), std::string::npos);
  const std::size_t peakAt = flac.find("MnRq");
  ASSERT_NE(peakAt, std::string::npos);
  EXPECT_EQ(u32At(flac, peakAt + 4), 1u);
  EXPECT_EQ(std::bit_cast<float>(u32At(flac, peakAt + 8)), 0.25f);

  // The peak sample is stored at full scale.
  std::wstring error;
  std::istringstream in(flac);
  // The raw integers are decoded with libFLAC itself, because readFlacFile would multiply the peak
  // back in and hide the stored scale.
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  struct Probe {
    std::istream* in;
    std::vector<std::int32_t> values;
  } probe{&in, {}};
  // Captureless lambdas convert to the C callbacks, so their state travels through the client
  // pointer. The probe must therefore outlive the decoding.
  FLAC__stream_decoder_init_stream(
      d,
      [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* p) {
        auto& s = *static_cast<Probe*>(p)->in;
        s.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(*n));
        *n = static_cast<size_t>(s.gcount());
        // A short read at the end still delivers its bytes; the end is reported only once a read
        // yields nothing.
        return *n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
      },
      nullptr, nullptr, nullptr, nullptr,
      [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const b[], void* p) {
        for (unsigned i = 0; i < f->header.blocksize; ++i) static_cast<Probe*>(p)->values.push_back(b[0][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
      },
      nullptr, [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}, &probe);
  FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_delete(d);
  // Values are divided by the peak 0.25 and multiplied by 8388607: 0.1 becomes 0.4 * 8388607,
  // rounded to 3355443, and -0.125 becomes -4194303.5, rounded away from zero.
  EXPECT_EQ(probe.values, (std::vector<std::int32_t>{0, 8388607, -4194304, 3355443, -8388607}));

  std::istringstream again(flac);
  const DecodedSampleFile back = readFlacFile(again, error, false);
  ASSERT_TRUE(error.empty());
  EXPECT_EQ(back.artist, L"Ann");
  EXPECT_EQ(back.loop.source, 2);
  EXPECT_EQ(back.loop.rootKey, 57.0);
  EXPECT_TRUE(back.chunks.empty());  // kept chunks are not delivered back from FLAC
  // The tolerance is one 24-bit step, scaled down by the peak.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(back.sample.data()[i], quiet.data()[i], 0.25 / 8388607) << i;
}

TEST(FlacWriter, SilenceHasNoPeakBlockAndBadFormatsGiveNothing) {
  const SampleData silent = makeSample(10, 2, 44100, [](int, int) { return 0.0; });
  const std::string flac = writeFlacFile(silent, 24, L"", {}, SampleLoopInfo());
  ASSERT_FALSE(flac.empty());
  // Silence offers no peak to divide by, so the samples are stored without a scale block.
  EXPECT_EQ(flac.find("MnRq"), std::string::npos);
  // FLAC allows at most eight channels, so nine are refused. This case, the zero sample rate and
  // the depth of 40 bits each yield an empty string.
  EXPECT_TRUE(writeFlacFile(makeSample(4, 9, 44100, [](int, int) { return 0.1; }), 24, L"", {}, SampleLoopInfo()).empty());
  EXPECT_TRUE(writeFlacFile(makeSample(4, 1, 0, [](int, int) { return 0.1; }), 24, L"", {}, SampleLoopInfo()).empty());
  EXPECT_TRUE(writeFlacFile(makeSample(4, 1, 44100, [](int, int) { return 0.1; }), 40, L"", {}, SampleLoopInfo()).empty());
  // Other depths are scaled to their own full scale.
  std::wstring error;
  std::istringstream in(writeFlacFile(makeSample(2, 1, 44100, [](int, int f) { return f ? -0.5 : 0.5; }), 16, L"", {}, SampleLoopInfo()));
  const DecodedSampleFile back = readFlacFile(in, error, false);
  EXPECT_EQ(back.info.bitsPerSample, 16);
  EXPECT_NEAR(back.sample.data()[0], 0.5f, 0.5 / 32767);
}

TEST(FlacWriter, FilesPassTheReferenceDecoderCheck) {
  if (std::system("command -v flac >/dev/null 2>&1") != 0) GTEST_SKIP() << "the flac tool is not installed";
  const SampleData stereo = makeSample(10000, 2, 48000, [](int c, int f) { return 0.7 * std::sin(0.01 * f + c); });
  SampleLoopInfo loop;
  loop.source = 1;
  loop.loopType = 0;
  loop.loopStart = 10;
  loop.loopEnd = 9000;
  const auto path = dataHome() / "flac-check.flac";
  // A loop and a kept chunk are included so that the tool also has to get past the application
  // blocks. The file lies in the process's data folder, which is removed at exit.
  writeFile(path, writeFlacFile(stereo, 24, L"Ann", {{static_cast<std::int32_t>(fourCC("LIST")), "abc"}}, loop));
  // The -t option decodes without writing output and returns nonzero on an error. The quotes keep
  // the path a single shell argument.
  EXPECT_EQ(std::system(("flac -t -s '" + path.string() + "'").c_str()), 0);
}

}  // namespace
}  // namespace corvessa
