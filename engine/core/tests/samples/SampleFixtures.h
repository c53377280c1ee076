/*
 * Builds sample files in memory as byte strings, so a test can set header fields, chunk order and
 * defects by hand. The integer helpers fix the byte order, the chunk builders put an id and a size
 * in front of a body, and the WAV and AIFF helpers nest such chunks inside an outer one. FLAC data
 * comes from libFLAC instead, collected in a string through stream callbacks. The builders write
 * what they are given without checking it, which is how tests get malformed files from the same
 * pieces.
 */
#pragma once

#include <corvessa/samples/SampleFiles.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

// Sample files made by code: RIFF and AIFF chunk builders and a direct libFLAC encoder whose
// metadata the test chooses.
namespace corvessa::test {

// Bits above the low 16 are dropped. le32 puts the low half first, so le32(0x0A0B0C0D) gives the
// bytes 0D 0C 0B 0A.
inline std::string le16(std::uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(std::uint32_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string bytesOf(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A RIFF-style chunk (little-endian size, padded) or an AIFF one (big-endian size, padded).
inline std::string chunkLe(const std::string& id, const std::string& body, bool pad = true) {
  // The stored size counts the body alone. A 3-byte body stores 3 but takes 8 + 3 + 1 = 12 bytes,
  // the pad keeping the next chunk on an even offset.
  std::string s = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (pad && body.size() % 2) s.push_back('\0');
  return s;
}
inline std::string chunkBe(const std::string& id, const std::string& body, bool pad = true) {
  std::string s = id + be32(static_cast<std::uint32_t>(body.size())) + body;
  if (pad && body.size() % 2) s.push_back('\0');
  return s;
}
inline std::string riff(const std::string& chunks, const std::string& form = "WAVE") {
  // The form type belongs to the outer body, so the stored RIFF size is 4 plus the length of the
  // chunks.
  return chunkLe("RIFF", form + chunks);
}
inline std::string fmtBody(int tag, int channels, std::uint32_t rate, int bits) {
  // For 2 channels of 16 bits at 44100 the byte rate is 176400 and the block size 4. The divisions
  // truncate: one 4-bit channel gives a block size of 0.
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits);
}
inline std::string wav16(const std::vector<std::int16_t>& samples, int channels = 1, const std::string& extra = {}) {
  std::string data;
  for (std::int16_t s : samples) data += le16(static_cast<std::uint16_t>(s));
  // extra lands after the data chunk and inside the RIFF size, so it has to consist of whole
  // chunks.
  return riff(chunkLe("fmt ", fmtBody(1, channels, 44100, 16)) + chunkLe("data", data) + extra);
}

// 80-bit extended of a positive whole rate below 2^31.
inline std::string extended(std::uint32_t rate) {
  // The shift puts bit 31 of the rate at bit 63, where a set top bit means 2^31, hence bias 16383
  // plus 31. Each later shift lowers the exponent by one: 44100 has its top bit at 15, takes 16
  // shifts and ends as exponent 0x400E with mantissa AC44 followed by zeros.
  int exponent = 16383 + 31;
  std::uint64_t mantissa = std::uint64_t{rate} << 32;
  // Without the zero test a rate of 0 would never get a top bit and the loop would not end.
  while (mantissa != 0 && (mantissa >> 63) == 0) {
    mantissa <<= 1;
    --exponent;
  }
  return be16(static_cast<std::uint32_t>(exponent)) + be32(static_cast<std::uint32_t>(mantissa >> 32)) +
         be32(static_cast<std::uint32_t>(mantissa));
}
// The rate comes in already encoded, so tests can pass zero, negative or infinite ones.
inline std::string commBody(int channels, std::uint32_t frames, int bits, const std::string& rate) {
  return be16(channels) + be32(frames) + be16(bits) + rate;
}
inline std::string aiff(const std::string& chunks, const std::string& form = "AIFF") { return chunkBe("FORM", form + chunks); }
// The two zero words are the offset and block size; sound starts 8 bytes into the body.
inline std::string ssnd(const std::string& data) { return chunkBe("SSND", be32(0) + be32(0) + data); }

// An ID3v2 tag of the given version with one artist frame.
inline std::string id3Tag(int major, const std::string& frameId, const std::string& payload, int flags = 0) {
  std::string frame = frameId;
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Frame sizes differ by version: three plain bytes, four plain bytes, or four bytes of 7 bits. A
  // payload of 200 is stored as 00 00 00 C8 in version 3 and 00 00 01 48 in version 4.
  if (major == 2) frame += std::string{char(n >> 16), char(n >> 8), char(n)};
  else if (major == 3) frame += be32(n);
  else frame += std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
  if (major > 2) frame += std::string(2, '\0');
  frame += payload;
  const auto size = static_cast<std::uint32_t>(frame.size());
  // The tag size uses 7 bits per byte in every version and leaves out this ten-byte header.
  return "ID3" + std::string{char(major), 0, char(flags)} +
         std::string{char((size >> 21) & 0x7F), char((size >> 14) & 0x7F), char((size >> 7) & 0x7F), char(size & 0x7F)} + frame;
}

struct FlacMetadata {
  std::vector<std::string> comments;  // "NAME=value"
  std::vector<std::pair<std::string, std::string>> applications;  // id bytes as stored, payload
};

// Encodes integer samples (interleaved) with libFLAC and the chosen metadata.
inline std::string encodeFlac(const std::vector<std::int32_t>& samples, unsigned channels, unsigned bits,
                              const FlacMetadata& meta = {}) {
  // The write position is kept apart from the length because libFLAC seeks back to rewrite its
  // stream header; such a write must overwrite bytes, not append.
  struct Out {
    std::string bytes;
    std::size_t position = 0;
  } out;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  std::vector<FLAC__StreamMetadata*> blocks;
  if (!meta.comments.empty()) {
    FLAC__StreamMetadata* vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const std::string& c : meta.comments) {
      FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(c.size()),
                                                     reinterpret_cast<FLAC__byte*>(const_cast<char*>(c.data()))};
      // The last argument makes libFLAC copy the entry, so the block does not point into meta.
      FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, true);
    }
    blocks.push_back(vc);
  }
  for (const auto& [id, payload] : meta.applications) {
    FLAC__StreamMetadata* app = FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION);
    std::memcpy(app->data.application.id, id.data(), 4);
    std::string copy = payload;
    FLAC__metadata_object_application_set_data(app, reinterpret_cast<FLAC__byte*>(copy.data()),
                                               static_cast<unsigned>(copy.size()), true);
    blocks.push_back(app);
  }
  // Metadata has to be set before the stream is initialised, and the encoder keeps using these
  // blocks until it finishes.
  if (!blocks.empty()) FLAC__stream_encoder_set_metadata(e, blocks.data(), static_cast<unsigned>(blocks.size()));
  FLAC__stream_encoder_init_stream(
      e,
      [](const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t, uint32_t, void* d) {
        auto& o = *static_cast<Out*>(d);
        if (o.position + n > o.bytes.size()) o.bytes.resize(o.position + n);
        std::memcpy(o.bytes.data() + o.position, b, n);
        o.position += n;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
      },
      [](const FLAC__StreamEncoder*, FLAC__uint64 at, void* d) {
        static_cast<Out*>(d)->position = static_cast<std::size_t>(at);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
      },
      [](const FLAC__StreamEncoder*, FLAC__uint64* at, void* d) {
        *at = static_cast<Out*>(d)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
      },
      nullptr, &out);
  if (!samples.empty())
    FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<unsigned>(samples.size() / channels));
  // Finishing flushes the last block and updates the header through the callbacks, so it must
  // precede both deleting the blocks and returning the bytes.
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  for (FLAC__StreamMetadata* b : blocks) FLAC__metadata_object_delete(b);
  return out.bytes;
}

inline SampleData makeSample(std::int32_t frames, std::int32_t channels, float rate, auto&& value) {
  SampleData s(frames, channels, rate);
  for (std::int32_t f = 0; f < frames; ++f)
    for (std::int32_t c = 0; c < channels; ++c) s.setSample(c, f, static_cast<float>(value(c, f)));
  return s;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written before a
  // test reopens the path.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvessa::test
