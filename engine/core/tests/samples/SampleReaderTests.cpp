/*
 * Feeds hand-built byte strings to format detection, the chunk and value helpers, the
 * loop-information codecs and the WAV, AIFF, ID3 and wavetable readers. The file readers report
 * failure through a wstring that the caller passes in and return an empty sample with it, so the
 * failure tables check both. The ID3 reader has no such string and answers with an empty name.
 * Expected values are mostly worked out by hand from the bytes, and the encoders are used where a
 * round trip is the point.
 */
#include "SampleFixtures.h"

#include <corvessa/samples/SampleFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa {
namespace {

using namespace test;

// An empty error after the call means success. The stream ends with this function, so the returned
// value has to own its data.
DecodedSampleFile readWav(const std::string& bytes, std::wstring& error, bool headerOnly = false) {
  std::istringstream in(bytes);
  return readWavFile(in, error, headerOnly);
}
DecodedSampleFile readAiff(const std::string& bytes, std::wstring& error, bool headerOnly = false) {
  std::istringstream in(bytes);
  return readAiffFile(in, error, headerOnly);
}

// --- detection and the chunk header -------------------------------------------------------------

TEST(SampleFormatDetection, ByFirstBytesAndOuterSize) {
  // This body is 4 + 8 + 4 = 16 bytes long, so 16 is the exact RIFF size.
  const std::string wavBody = "WAVE" + chunkLe("data", "abcd");
  // Only the stored size changes, never the bytes. With 8 extra the field says 24, which is the
  // length of the whole file including its own header.
  const auto withRiffSize = [&](std::uint32_t extra) {
    return "RIFF" + le32(static_cast<std::uint32_t>(wavBody.size()) + extra) + wavBody;
  };
  // A size that is exact or too large by 4 or 8 is accepted, while 5 and 12 are refused. "fLa" is
  // too short to hold a four-byte id. The COMM bodies are all zeros, so detection goes by the
  // outer type and not by their content.
  struct Case {
    const char* name;
    std::string bytes;
    SampleFormat expected;
  } cases[] = {
      {"three bytes", "fLa", SampleFormat::Unknown},
      {"flac", "fLaC" + std::string(30, '\0'), SampleFormat::Flac},
      {"riff exact", withRiffSize(0), SampleFormat::Wav},
      {"riff size +4", withRiffSize(4), SampleFormat::Wav},
      {"riff size +8", withRiffSize(8), SampleFormat::Wav},
      {"riff size +5", withRiffSize(5), SampleFormat::Unknown},
      {"riff size +12", withRiffSize(12), SampleFormat::Unknown},
      {"riff not wave", riff(chunkLe("data", "ab"), "AVI "), SampleFormat::Unknown},
      {"aiff", aiff(chunkBe("COMM", std::string(18, '\0'))), SampleFormat::Aiff},
      {"aifc", aiff(chunkBe("COMM", std::string(18, '\0')), "AIFC"), SampleFormat::Aiff},
      {"form other", aiff(chunkBe("COMM", std::string(18, '\0')), "8SVX"), SampleFormat::Unknown},
      {"wavetable", chunkLe("QRWT", std::string(8, '\0')), SampleFormat::Wavetable},
      {"noise", std::string(64, 'x'), SampleFormat::Unknown},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    // Starting at offset 2 shows that detection goes to the beginning by itself. The min keeps the
    // start inside very short inputs.
    in.seekg(static_cast<std::streamoff>(std::min<std::size_t>(2, c.bytes.size())));
    EXPECT_EQ(detectSampleFormat(in), c.expected) << c.name;
    // Detection must leave the stream ready for a reader. tellg gives -1 on a failed stream, so
    // the three-byte case also needs the error state cleared after the short read.
    EXPECT_EQ(in.tellg(), 0) << c.name;
  }
}

TEST(SampleFormatDetection, UnopenableFileIsUnknown) {
  // Failure to open is an ordinary result here, not an exception.
  EXPECT_EQ(detectSampleFileFormat("/nonexistent/file.wav"), SampleFormat::Unknown);
}

TEST(ChunkHeader, ReadsIdBigEndianAndSizeEitherWay) {
  std::istringstream le("data" + le32(4) + "abcd");
  const ChunkHeader h = readChunkHeader(le, false);
  EXPECT_EQ(h.id, fourCC("data"));
  EXPECT_EQ(h.size, 4u);
  // The offset is where the body starts: four id bytes plus four size bytes.
  EXPECT_EQ(h.dataOffset, 8u);
  std::istringstream be("COMM" + be32(2) + "ab");
  EXPECT_EQ(readChunkHeader(be, true).size, 2u);
  // The chunk claims 100 bytes and 4 remain. The whole header is then zeroed instead of the size
  // being cut to fit, so callers never see a size that runs past the end.
  std::istringstream tooLong("data" + le32(100) + "abcd");
  const ChunkHeader zero = readChunkHeader(tooLong, false);
  EXPECT_EQ(zero.id, 0u);
  EXPECT_EQ(zero.size, 0u);
  std::istringstream empty("");
  EXPECT_EQ(readChunkHeader(empty, false).id, 0u);
}

TEST(SampleValues, StoredIntegersScaleToUnitRange) {
  // A value of n bytes is divided by 2^(8n - 1). 0x7FFF becomes 32767 / 32768, and the five-byte
  // 0x40 followed by zeros becomes 2^38 / 2^39 = 0.5. Unsigned input is centred first, so the byte
  // 0x80 gives (128 - 128) / 128 = 0.
  struct Case {
    std::string bytes;
    bool little, isUnsigned;
    float expected;
  } cases[] = {
      {bytesOf({0x00, 0x80}), true, false, -1.0f},
      {bytesOf({0x80, 0x00}), false, false, -1.0f},
      {bytesOf({0xFF, 0x7F}), true, false, 32767.0f / 32768.0f},
      {bytesOf({0x00}), true, true, -1.0f},
      {bytesOf({0x80}), true, true, 0.0f},
      {bytesOf({0xFF, 0xFF, 0x7F}), true, false, 8388607.0f / 8388608.0f},
      {bytesOf({0x00, 0x00, 0x00, 0x80}), true, false, -1.0f},
      {bytesOf({0, 0, 0, 0, 0, 0, 0, 0x40}), true, false, 0.5f},
      {bytesOf({0x40, 0, 0, 0, 0}), false, false, 0.5f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(convertSampleValue(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size()),
                                       c.little, c.isUnsigned),
                    c.expected)
        << c.bytes.size() << " bytes";
  // Widths outside 1 to 8 give silence instead of a conversion.
  const unsigned char nine[9] = {};
  EXPECT_EQ(convertSampleValue(nine, 9, true, false), 0.0f);
  EXPECT_EQ(convertSampleValue(nine, 0, true, false), 0.0f);
}

// --- loop information ------------------------------------------------------------------------------

TEST(LoopInfo, SmplMovesTheStartFractionOntoTheEnd) {
  // The smpl layout has one fraction field, for the end of the loop. Start 10.25 is stored as 10
  // and its 0.25 is taken off the end, 100.75 - 0.25 = 100.5, so the loop keeps its length of
  // 90.5.
  SampleLoopInfo loop;
  loop.source = 1;
  loop.rootKey = 60.5;
  loop.loopType = 0;
  loop.loopStart = 10.25;
  loop.loopEnd = 100.75;
  const std::string body = encodeSmplBody(loop, 44100.0f);
  // 36 fixed bytes plus 24 for the one loop.
  ASSERT_EQ(body.size(), 60u);
  const auto field = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down, since the fields are little-endian.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(body[at + static_cast<std::size_t>(i)]);
    return v;
  };
  // 1e9 / 44100 is 22675.7, cut off and not rounded.
  EXPECT_EQ(field(8), 22675u);  // nanoseconds per sample
  EXPECT_EQ(field(12), 60u);
  // Fractions are in units of 2^-32, so a half is 0x80000000, here for the key 60.5 and at offset
  // 52 for the end 100.5.
  EXPECT_EQ(field(16), 0x80000000u);
  EXPECT_EQ(field(28), 1u);
  EXPECT_EQ(field(44), 10u);
  EXPECT_EQ(field(48), 100u);
  EXPECT_EQ(field(52), 0x80000000u);
  const SampleLoopInfo back = decodeSmplBody(body);
  EXPECT_EQ(back.source, 1);
  EXPECT_DOUBLE_EQ(back.rootKey, 60.5);
  // The start does not get its fraction back. Positions shift by 0.25 in a round trip, but the
  // loop length stays the same.
  EXPECT_DOUBLE_EQ(back.loopStart, 10.0);
  EXPECT_DOUBLE_EQ(back.loopEnd, 100.5);
  EXPECT_EQ(back.extraA, -1.0);
}

TEST(LoopInfo, NoLoopAndUnsafeValuesEncodeWithoutTrouble) {
  SampleLoopInfo loop;  // fresh: root key -1, no loop
  const std::string body = encodeSmplBody(loop, 0.0f);  // a rate of 0 has no period
  // Without a loop the 24-byte loop record is left out, and decoding then leaves both positions at
  // -1.
  ASSERT_EQ(body.size(), 36u);
  const SampleLoopInfo back = decodeSmplBody(body);
  EXPECT_EQ(back.loopType, -1);
  EXPECT_EQ(back.loopStart, -1.0);
  EXPECT_EQ(back.loopEnd, -1.0);
  // A short private chunk leaves the fields it does not reach fresh.
  SampleLoopInfo full;
  full.rootKey = 61;
  full.loopType = 2;
  full.loopStart = 5;
  // The first 19 bytes cover the root key and the loop type, but not all of loopStart, so the 5 is
  // dropped and the fresh -1 remains.
  const SampleLoopInfo shortRead = decodeLoopInfoBody(encodeLoopInfoBody(full).substr(0, 19));
  // The decoder sets the source itself: 2 for the private chunk, 1 for smpl.
  EXPECT_EQ(shortRead.source, 2);
  EXPECT_EQ(shortRead.rootKey, 61.0);
  EXPECT_EQ(shortRead.loopType, 2);
  EXPECT_EQ(shortRead.loopStart, -1.0);
}

// --- WAV ---------------------------------------------------------------------------------------

TEST(WavReader, DataBeforeFormatReadsNormally) {
  // The samples come before the format that describes them, so the reader has to locate both
  // chunks before it decodes. 0x4000 is 16384 / 32768 = 0.5, and 0xC000 is -16384 as a signed
  // value, giving -0.5.
  const std::string file = riff(chunkLe("data", le16(0x4000) + le16(0xC000)) + chunkLe("fmt ", fmtBody(1, 1, 48000, 16)));
  std::wstring error;
  const DecodedSampleFile d = readWav(file, error);
  ASSERT_TRUE(error.empty()) << std::string(error.begin(), error.end());
  EXPECT_EQ(d.info, (SampleFileInfo{1, 2, 1, 16, 48000.0f}));
  ASSERT_EQ(d.sample.frameCount(), 2);
  EXPECT_EQ(d.sample.data()[0], 0.5f);
  EXPECT_EQ(d.sample.data()[1], -0.5f);
}

TEST(WavReader, LoopSourcesKeptChunksAndArtist) {
  // The two sources get different root keys, 64 and 50, so the result shows which one was used.
  SampleLoopInfo priv;
  priv.source = 2;
  priv.rootKey = 64.0;
  priv.extraA = 3.0;
  SampleLoopInfo smpl;
  smpl.source = 1;
  smpl.rootKey = 50.0;
  const std::string smplChunk = chunkLe("smpl", encodeSmplBody(smpl, 44100));
  const std::string privChunk = chunkLe("qRnS", encodeLoopInfoBody(priv));
  const std::string list = chunkLe("LIST", "INFOabc");
  const std::string id3 = chunkLe("ID3 ", id3Tag(3, "TPE1", bytesOf({0}) + "Ann"));
  // Both orders are tried because the private chunk must win whether it comes before or after
  // smpl.
  for (const std::string& order : {smplChunk + privChunk, privChunk + smplChunk}) {
    std::wstring error;
    const DecodedSampleFile d = readWav(wav16({1, 2}, 1, order + list + id3), error);
    ASSERT_TRUE(error.empty());
    EXPECT_EQ(d.loop.source, 2);
    EXPECT_EQ(d.loop.rootKey, 64.0);
    EXPECT_EQ(d.loop.extraA, 3.0);
    ASSERT_EQ(d.chunks.size(), 1u);  // fmt, data, smpl, qRnS and ID3 never come back
    EXPECT_EQ(d.chunks[0].id, static_cast<std::int32_t>(fourCC("LIST")));
    // The seven-byte body was padded in the file; the pad byte is not part of the kept data.
    EXPECT_EQ(d.chunks[0].data, "INFOabc");
    EXPECT_EQ(d.artist, L"Ann");
  }
  std::wstring error;
  // With no private chunk present, smpl supplies the loop.
  EXPECT_EQ(readWav(wav16({1}, 1, smplChunk), error).loop.source, 1);
}

TEST(WavReader, FrameCountsIgnorePartialFrames) {
  std::wstring error;
  // Three data bytes at two bytes per frame make one frame; the single byte left over is ignored.
  const std::string odd = riff(chunkLe("fmt ", fmtBody(1, 1, 44100, 16)) + chunkLe("data", le16(0x1000) + "\x01"));
  EXPECT_EQ(readWav(odd, error).sample.frameCount(), 1);
  // A frame is 3 channels of 3 bytes, so 20 bytes hold two frames and leave 2 over. The count in
  // the info and the decoded count have to agree.
  const std::string threeCh = riff(chunkLe("fmt ", fmtBody(1, 3, 44100, 24)) + chunkLe("data", std::string(20, '\0')));
  const DecodedSampleFile d = readWav(threeCh, error);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(d.info.frames, 2u);
  EXPECT_EQ(d.sample.frameCount(), 2);
  EXPECT_EQ(d.sample.channels(), 3);
}

TEST(WavReader, EncodingsAndFailures) {
  // Eight bytes of silence by default, enough for at least one frame of the encodings used here,
  // so a failure comes from the format and not from missing data.
  const auto file = [](int tag, int channels, int bits, const std::string& data = std::string(8, '\0')) {
    return riff(chunkLe("fmt ", fmtBody(tag, channels, 44100, bits)) + chunkLe("data", data));
  };
  // The first four cases break the file structure and the others the format fields. The "adpcm"
  // case also has a depth of 4 bits, yet the message names the tag, so the tag is judged before
  // the depth.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring error;
  } failures[] = {
      {"not riff", "RIFX" + le32(4) + "WAVE", L"File does not seem to be a valid WAV file."},
      {"not wave", riff(chunkLe("fmt ", fmtBody(1, 1, 44100, 16)), "WAVX"), L"WAV file is not in a supported format."},
      {"no fmt", riff(chunkLe("data", "ab")), L"Could not find format chunk in WAV file."},
      {"no data", riff(chunkLe("fmt ", fmtBody(1, 1, 44100, 16))), L"Could not find data chunk in WAV file."},
      {"adpcm", file(2, 1, 4), L"Unsupported WAV data format '2'."},
      {"12-bit", file(1, 1, 12), L"Unsupported WAV bit depth '12'."},
      {"48-bit", file(1, 1, 48), L"Unsupported WAV bit depth '48'."},
      {"16-bit float", file(3, 1, 16), L"Unsupported WAV float bit depth '16'."},
      {"zero channels", file(1, 0, 16), L"Invalid WAV data format (zero channels)."},
  };
  for (const Case& c : failures) {
    // A fresh string for each case, so that a message from the case before cannot pass as this
    // one's.
    std::wstring error;
    const DecodedSampleFile d = readWav(c.bytes, error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(d.info, SampleFileInfo{}) << c.name;
    EXPECT_EQ(d.sample.data(), nullptr) << c.name;
  }
  // Header-only reads report the header of an unsupported encoding.
  std::wstring error;
  const DecodedSampleFile header = readWav(file(2, 2, 16), error, true);
  EXPECT_TRUE(error.empty());
  // Two frames, because 8 data bytes are divided by 2 channels of 2 bytes.
  EXPECT_EQ(header.info, (SampleFileInfo{1, 2, 2, 16, 44100.0f}));

  // One-byte WAV samples are unsigned with 0x80 as silence, wider ones signed. 0xC0000000 is
  // -2^30, and divided by 2^31 that is -0.5. The double 0.25 has the high half 0x3FD00000 and a
  // low half of zero, written low half first.
  struct Value {
    const char* name;
    std::string bytes;
    float expected;
  } values[] = {
      {"8-bit 0x80", file(1, 1, 8, "\x80"), 0.0f},
      {"8-bit 0x00", file(1, 1, 8, std::string(1, '\0')), -1.0f},
      {"24-bit max", file(1, 1, 24, bytesOf({0xFF, 0xFF, 0x7F})), 8388607.0f / 8388608.0f},
      {"32-bit int", file(1, 1, 32, le32(0xC0000000)), -0.5f},
      {"float32", file(3, 1, 32, le32(std::bit_cast<std::uint32_t>(0.25f))), 0.25f},
      {"float64", file(3, 1, 64, le32(0) + le32(0x3FD00000)), 0.25f},
  };
  for (const Value& v : values) {
    std::wstring e;
    const DecodedSampleFile d = readWav(v.bytes, e);
    ASSERT_TRUE(e.empty()) << v.name;
    // The one-byte and three-byte bodies are followed by a pad byte, which must not be decoded as
    // sound.
    ASSERT_EQ(d.sample.frameCount(), 1) << v.name;
    EXPECT_FLOAT_EQ(d.sample.data()[0], v.expected) << v.name;
  }
}

TEST(WavReader, ExtensibleSubFormats) {
  // The tag 0xFFFE says that the real format is in the extension: a size of 22, the valid bits, a
  // channel mask and a 16-byte identifier whose first byte is kind. The byte rate is written as 0,
  // so these reads cannot depend on it.
  const auto extensible = [](std::uint8_t kind, int bits, const std::string& data) {
    std::string body = le16(0xFFFE) + le16(1) + le32(44100) + le32(0) + le16(bits / 8) + le16(bits) + le16(22) + le16(bits) +
                       le32(4) + std::string{char(kind), 0, 0, 0, 0, 0, 0x10, 0, char(0x80), 0, 0, char(0xAA), 0, 0x38,
                                             char(0x9B), 0x71};
    return riff(chunkLe("fmt ", body) + chunkLe("data", data));
  };
  std::wstring error;
  // Kind 1 is decoded as integers and kind 3 as floats, just like the plain tags 1 and 3.
  EXPECT_FLOAT_EQ(readWav(extensible(1, 16, le16(0x4000)), error).sample.data()[0], 0.5f);
  EXPECT_FLOAT_EQ(readWav(extensible(3, 32, le32(std::bit_cast<std::uint32_t>(-0.75f))), error).sample.data()[0], -0.75f);
  EXPECT_TRUE(error.empty());
  readWav(extensible(7, 16, le16(0)), error);
  // For another kind the message gives the outer tag, 0xFFFE = 65534, and not the 7 from the
  // identifier.
  EXPECT_EQ(error, L"Unsupported WAV data format '65534'.");
}

// --- AIFF --------------------------------------------------------------------------------------

TEST(AiffReader, ReadsBigAndLittleEndianAndFloats) {
  std::wstring error;
  // Frames are interleaved: the first holds 0x4000 and 0xC000, the second 0 and 0x8000. sample()
  // takes the channel first, so sample(1, 0) is -0.5.
  const DecodedSampleFile d =
      readAiff(aiff(chunkBe("COMM", commBody(2, 2, 16, extended(44100))) + ssnd(be16(0x4000) + be16(0xC000) + be16(0) + be16(0x8000))),
               error);
  ASSERT_TRUE(error.empty());
  EXPECT_EQ(d.info, (SampleFileInfo{4, 2, 2, 16, 44100.0f}));
  ASSERT_EQ(d.sample.frameCount(), 2);
  EXPECT_EQ(d.sample.sample(0, 0), 0.5f);
  EXPECT_EQ(d.sample.sample(1, 0), -0.5f);
  EXPECT_EQ(d.sample.sample(1, 1), -1.0f);

  // AIFC extends the 18-byte COMM body with a four-letter compression type and a name; the two
  // zero bytes are an empty name with its padding.
  const auto aifc = [](const std::string& type, int bits, const std::string& data) {
    return aiff(chunkBe("COMM", commBody(1, 1, bits, extended(48000)) + type + std::string(2, '\0')) + ssnd(data), "AIFC");
  };
  // "sowt" means little-endian samples inside an otherwise big-endian file, hence le16 here.
  EXPECT_EQ(readAiff(aifc("sowt", 16, le16(0x4000)), error).sample.data()[0], 0.5f);
  EXPECT_EQ(readAiff(aifc("fl32", 32, be32(std::bit_cast<std::uint32_t>(0.125f))), error).sample.data()[0], 0.125f);
  // Split into two 32-bit halves with the high one first, as be32 writes only 32 bits.
  const std::uint64_t quarter = std::bit_cast<std::uint64_t>(0.25);
  EXPECT_EQ(readAiff(aifc("FL64", 64, be32(quarter >> 32) + be32(static_cast<std::uint32_t>(quarter))), error).sample.data()[0],
            0.25f);
  // A 12-bit sample in two bytes scales as 16-bit.
  EXPECT_EQ(readAiff(aifc("NONE", 12, be16(0x4000)), error).sample.data()[0], 0.5f);
  EXPECT_TRUE(error.empty());
  // Plain AIFF ignores what follows a long COMM chunk.
  const DecodedSampleFile longComm =
      readAiff(aiff(chunkBe("COMM", commBody(1, 1, 16, extended(44100)) + "ulaw" + std::string(2, '\0')) + ssnd(be16(0x2000))), error);
  // The "ulaw" after the 18 standard bytes counts only in an AIFC form. With the form type AIFF
  // the sample is plain 16-bit: 0x2000 / 32768 = 0.25.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(longComm.sample.data()[0], 0.25f);
}

TEST(AiffReader, RateFromEightyBitExtended) {
  std::wstring error;
  // Written out by hand to check the extended() fixture as well. Exponent 0x400E is 15 above the
  // bias, and AC44 with its top bit worth 2^15 is 44100.
  const std::string rate44100 = bytesOf({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rate44100, extended(44100));
  const DecodedSampleFile d = readAiff(aiff(chunkBe("COMM", commBody(1, 1, 16, rate44100)) + ssnd(be16(0))), error, true);
  EXPECT_EQ(d.info.sampleRate, 44100.0f);
}

TEST(AiffReader, Failures) {
  // Valid for one 16-bit mono frame, so the cases that use it fail for the one thing they change.
  const std::string comm = chunkBe("COMM", commBody(1, 1, 16, extended(44100)));
  const std::wstring unsupported = L"AIFF file is not in a supported format.";
  const std::wstring unexpected = L"Unexpected error when loading AIFF file.";
  // The "missing pad" file ends right after a three-byte body and is the only case with the
  // unexpected-error text. The "ssnd" cases show that a nonzero offset or block size is refused,
  // not applied. Frame counts are checked against the sound present: 4 frames need 8 bytes where 2
  // exist, and four billion stereo frames would need 16 billion. The rate cases use an all-zero
  // value, the top exponent 0x7FFF, and 44100 with its sign bit set.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring error;
  } cases[] = {
      {"not form", chunkBe("FORX", "AIFF"), L"File does not seem to be a valid AIFF file."},
      {"form type", aiff(comm + ssnd(be16(0)), "AIFX"), unsupported},
      {"short comm", aiff(chunkBe("COMM", std::string(16, '\0')) + ssnd(be16(0))), unsupported},
      {"mu-law", aiff(chunkBe("COMM", commBody(1, 1, 16, extended(44100)) + "ulaw" + std::string(2, '\0')) + ssnd(be16(0)), "AIFC"),
       unsupported},
      {"ssnd offset", aiff(comm + chunkBe("SSND", be32(2) + be32(0) + be16(0) + be16(0))), unsupported},
      {"ssnd block size", aiff(comm + chunkBe("SSND", be32(0) + be32(4) + be16(0))), unsupported},
      {"no ssnd", aiff(comm), unsupported},
      {"missing pad", chunkBe("FORM", "AIFF" + comm + chunkBe("APPL", "abc", false), false), unexpected},
      {"frames beyond sound data", aiff(chunkBe("COMM", commBody(1, 4, 16, extended(44100))) + ssnd(be16(0))), unsupported},
      {"four billion frames", aiff(chunkBe("COMM", commBody(2, 4000000000u, 16, extended(44100))) + ssnd(be16(0))), unsupported},
      {"zero rate", aiff(chunkBe("COMM", commBody(1, 1, 16, std::string(10, '\0'))) + ssnd(be16(0))), unsupported},
      {"infinite rate", aiff(chunkBe("COMM", commBody(1, 1, 16, bytesOf({0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}))) + ssnd(be16(0))),
       unsupported},
      {"negative rate", aiff(chunkBe("COMM", commBody(1, 1, 16, bytesOf({0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}))) + ssnd(be16(0))),
       unsupported},
      {"float of wrong size", aiff(chunkBe("COMM", commBody(1, 1, 24, extended(44100)) + "fl32" + std::string(2, '\0')) + ssnd("abc"),
                                   "AIFC"),
       unsupported},
  };
  for (const Case& c : cases) {
    std::wstring error;
    const DecodedSampleFile d = readAiff(c.bytes, error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(d.sample.data(), nullptr) << c.name;
  }
}

TEST(AiffReader, KeepsChunksSkipsMarkersAndReadsLoopAndArtist) {
  SampleLoopInfo loop;
  loop.rootKey = 48.0;
  std::wstring error;
  // COMM, SSND, qRnS and ID3 are used up by the reader, and MARK and INST are dropped, which
  // leaves NAME and the chunk with the zero id. The second qRnS has a five-byte body and must not
  // replace the loop read from the first.
  const DecodedSampleFile d =
      readAiff(aiff(chunkBe("COMM", commBody(1, 1, 16, extended(44100))) + chunkBe("MARK", "xx") + chunkBe("INST", "yy") +
                    chunkBe("NAME", "abc") + chunkBe("qRnS", encodeLoopInfoBody(loop)) + chunkBe("qRnS", "short") +
                    chunkBe("ID3 ", id3Tag(4, "TPE1", bytesOf({3}) + "Zoë")) + chunkBe(std::string(4, '\0'), "zero") +
                    ssnd(be16(0))),
               error);
  ASSERT_TRUE(error.empty());
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_EQ(d.chunks[0].data, "abc");
  EXPECT_EQ(d.chunks[1].id, 0);  // an unknown id, kept like any other
  // Since a stored id can be 0, and readChunkHeader also gives 0 for an unusable header, the id
  // alone cannot mark the end of the chunks.
  EXPECT_EQ(d.chunks[1].data, "zero");
  // The source was not set on the loop that was encoded; it comes from reading the private chunk.
  EXPECT_EQ(d.loop.source, 2);
  EXPECT_EQ(d.loop.rootKey, 48.0);
  EXPECT_EQ(d.artist, L"Zo\u00EB");
}

// --- ID3 ---------------------------------------------------------------------------------------

TEST(Id3, ArtistFramesAndTextEncodings) {
  // The first payload byte picks the encoding: 0 Latin-1, 1 UTF-16 with a byte-order mark, 2
  // big-endian UTF-16, 3 UTF-8. For encoding 1 the first two bytes are taken as the mark whatever
  // they hold. In 00 41 00 42 the 00 41 is therefore consumed, and 00 42 is read as big-endian,
  // giving "B". The flag 0x80 marks an unsynchronised tag, which gives no artist.
  struct Case {
    const char* name;
    std::string tag;
    std::wstring artist;
  } cases[] = {
      {"v2.2 TP1", id3Tag(2, "TP1", bytesOf({0}) + "Bo"), L"Bo"},
      {"v2.3 latin-1", id3Tag(3, "TPE1", bytesOf({0, 0xE9})), L"\u00E9"},
      {"v2.4 utf-8", id3Tag(4, "TPE1", bytesOf({3, 0xC3, 0xA9})), L"\u00E9"},
      {"utf-16 with mark", id3Tag(3, "TPE1", bytesOf({1, 0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00})), L"AB"},
      {"utf-16 without mark", id3Tag(3, "TPE1", bytesOf({1, 0x00, 0x41, 0x00, 0x42})), L"B"},
      {"utf-16be", id3Tag(3, "TPE1", bytesOf({2, 0x00, 0x43})), L"C"},
      {"unknown encoding", id3Tag(3, "TPE1", bytesOf({9, 0x41})), L""},
      {"unsynchronised", id3Tag(3, "TPE1", bytesOf({0}) + "X", 0x80), L""},
      {"version 5", id3Tag(5, "TPE1", bytesOf({0}) + "X"), L""},
      {"other frame", id3Tag(3, "TIT2", bytesOf({0}) + "X"), L""},
      {"not id3", "XYZ" + std::string(20, '\0'), L""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.tag);
    EXPECT_EQ(readId3Artist(in), c.artist) << c.name;
  }
}

// --- wavetable file ------------------------------------------------------------------------------

std::string wavetableFile(int version, std::size_t dataBytes) {
  std::string data;
  // A ramp of i / 2048 makes a sample's position readable from its value. 8192 bytes hold 2048
  // floats, and number 1024 is 0.5.
  for (std::size_t i = 0; i < dataBytes / 4; ++i) data += le32(std::bit_cast<std::uint32_t>(static_cast<float>(i) / 2048.0f));
  // The three-byte junk chunk has no pad byte. A reader that rounded sizes up to even, as for
  // RIFF, would start one byte late and miss the data chunk after it.
  const std::string chunks = std::string(8, '\0') + chunkLe("fmt ", le32(static_cast<std::uint32_t>(version)), false) +
                             chunkLe("junk", "abc", false) + chunkLe("data", data, false);
  return chunkLe("QRWT", chunks, false);
}

TEST(WavetableFile, ReadsOneFrameAndRefusesOthers) {
  std::wstring error;
  std::istringstream ok(wavetableFile(1, 8192));
  const SampleData s = readWavetableFile(ok, error);
  ASSERT_TRUE(error.empty());
  EXPECT_EQ(s.frameCount(), 2048);
  EXPECT_EQ(s.channels(), 1);
  // The file stores no sample rate, so 44100 is the value the reader supplies.
  EXPECT_EQ(s.sampleRate(), 44100.0f);
  EXPECT_EQ(s.data()[1024], 0.5f);
  // Each file is wrong in one respect. The case without a format chunk has a full 8192 data bytes,
  // so its size cannot be the reason for the refusal, and the last case has a valid version but no
  // data.
  struct Case {
    std::string bytes;
    std::wstring error;
  } cases[] = {
      {wavetableFile(1, 4096), L"Incorrect data size (4096) in Quarrion Wavetable file."},
      {wavetableFile(2, 8192), L"Unsupported Quarrion Wavetable file version: 2."},
      {"RIFF" + le32(0), L"File does not seem to be a valid Quarrion Wavetable file."},
      {chunkLe("QRWT", std::string(8, '\0') + chunkLe("data", std::string(8192, '\0'))),
       L"Could not find format chunk in Quarrion Wavetable file."},
      {chunkLe("QRWT", std::string(8, '\0') + chunkLe("fmt ", le32(1))), L"Could not find data chunk in Quarrion Wavetable file."},
  };
  for (const Case& c : cases) {
    std::wstring e;
    std::istringstream in(c.bytes);
    EXPECT_EQ(readWavetableFile(in, e).data(), nullptr);
    EXPECT_EQ(e, c.error);
  }
}

}  // namespace
}  // namespace corvessa
