/*
 * Encodes float samples, with an artist name, loop information and extra chunks, into a complete
 * WAV or FLAC file held in a string; an empty string means failure. For WAV, chunk bodies are
 * built first and then wrapped by makeRiffChunk, the RIFF chunk last, because a chunk's size comes
 * before its data. For FLAC, libFLAC writes through callbacks into a MemoryStream, and the chunks
 * travel as APPLICATION metadata blocks. WAV keeps the sample level, while FLAC scales to the peak
 * and stores that peak beside the audio.
 */
#include "SampleIo.h"

#include <corvessa/runtime/Text.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <memory>

namespace corvessa {

using namespace samples;

// The size field leaves out the pad byte: 3 bytes of data give a size of 3 and a chunk of 12
// bytes, so a chunk appended after this one starts at an even offset.
std::string makeRiffChunk(std::uint32_t id, std::string_view data) {
  std::string s;
  s.reserve(data.size() + 9);
  putFourCC(s, id);
  putLe32(s, static_cast<std::uint32_t>(data.size()));
  s.append(data);
  if (data.size() % 2 != 0) s.push_back('\0');
  return s;
}

std::string makeSmplChunk(const SampleLoopInfo& loop, float sampleRate) {
  return makeRiffChunk(fourCC("smpl"), encodeSmplBody(loop, sampleRate));
}

std::string makeLoopInfoChunk(const SampleLoopInfo& loop) { return makeRiffChunk(fourCC("qRnS"), encodeLoopInfoBody(loop)); }

namespace {

// Writes 28 bits as four bytes of 7 bits, high part first, so that no byte has its top bit set:
// 257 becomes 00 00 02 01. Higher bits are dropped.
void putSynchsafe(std::string& s, std::uint32_t size) {
  for (int shift = 21; shift >= 0; shift -= 7) s.push_back(static_cast<char>((size >> shift) & 0x7F));
}

// An ID3v2.4 tag holding one UTF-8 TPE1 frame.
std::string id3ArtistTag(const std::wstring& artist) {
  const std::string text = toUtf8(artist);
  // Counts the encoding byte in front of the text. A 3-byte name gives a body of 4 and a tag size
  // of 14 with the 10-byte frame header; the tag's own 10 bytes are not counted, though the whole
  // string has 24.
  const auto body = static_cast<std::uint32_t>(text.size() + 1);
  std::string s = "ID3";
  s += {4, 0, 0};
  putSynchsafe(s, body + 10);
  s += "TPE1";
  putSynchsafe(s, body);
  // Two zero flag bytes, then encoding 3, which means UTF-8.
  s += {0, 0, 3};
  s += text;
  return s;
}

// round(x * scale), halves away from zero, clamped to lo..hi; not-a-number becomes 0.
std::int64_t quantize(double x, double scale, std::int64_t lo, std::int64_t hi) {
  const double v = std::round(x * scale);
  // This test and the two range tests must precede the cast, since converting a NaN or an
  // out-of-range double to an integer is undefined. Infinities end at lo or hi.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::string writeWavFile(const SampleData& sample, int bitsPerSample, const std::wstring& artist,
                         const std::vector<SampleChunk>& chunks, const SampleLoopInfo& loop) {
  // Only the depths the reader reads back are written.
  const int b = bitsPerSample;
  if (b != 8 && b != 16 && b != 24 && b != 32 && b != 64) return {};
  std::string tail;
  // One loop chunk at most is written here, whereas writeFlacFile writes smpl for any non-zero
  // source and adds qRnS for source 2.
  if (loop.source == 1) tail += makeSmplChunk(loop, sample.sampleRate());
  else if (loop.source == 2) tail += makeLoopInfoChunk(loop);
  for (const SampleChunk& c : chunks) tail += makeRiffChunk(static_cast<std::uint32_t>(c.id), c.data);

  const auto channels = static_cast<std::uint16_t>(sample.channels());
  const std::uint32_t rate = truncateToU32(sample.sampleRate());
  std::string fmt;
  // Format tag 3 marks IEEE float (32 and 64 bits), 1 integer PCM.
  putLe16(fmt, b > 31 ? 3 : 1);
  putLe16(fmt, channels);
  putLe32(fmt, rate);
  // Bits per frame: 24-bit stereo at 48000 Hz gives 48, hence 288000 bytes per second and 6 bytes
  // per frame below.
  const std::uint32_t bc = std::uint32_t{static_cast<std::uint16_t>(b)} * channels;
  putLe32(fmt, bc * rate / 8);
  putLe16(fmt, bc / 8);
  putLe16(fmt, static_cast<std::uint32_t>(b));

  // Counts single values over all channels, not frames. Null data still yields a valid header with
  // an empty data chunk.
  const std::size_t count = sample.data() == nullptr ? 0 : static_cast<std::size_t>(sample.sampleCount());
  const float* x = sample.data();
  std::string data;
  data.reserve(count * static_cast<std::size_t>((b + 7) / 8));
  for (std::size_t i = 0; i < count; ++i) {
    if (b == 32) {
      putLe32(data, std::bit_cast<std::uint32_t>(x[i]));
    } else if (b == 64) {
      putLe64(data, std::bit_cast<std::uint64_t>(static_cast<double>(x[i])));
    } else if (b == 8) {
      // 8-bit WAV samples are unsigned: -1 becomes 0, silence 128 (127.5 rounded up) and 1 becomes
      // 255.
      data.push_back(static_cast<char>(quantize(static_cast<double>(x[i]) * 127.5 + 127.5, 1.0, 0, 255)));
    } else {
      const std::int64_t n = std::int64_t{1} << (b - 1);
      // Scaling by n - 1 keeps the range symmetric: at 16 bits, 1.0 gives 32767 and -1.0 gives
      // -32767. Only input below -1.0 can reach -32768.
      const std::int64_t v = quantize(x[i], static_cast<double>(n - 1), -n, n - 1);
      for (int k = 0; k < (b + 7) / 8; ++k) data.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * k)) & 0xFF));
    }
  }

  std::string body = "WAVE";
  body += makeRiffChunk(fourCC("fmt "), fmt);
  body += makeRiffChunk(fourCC("data"), data);
  if (!artist.empty()) body += makeRiffChunk(fourCC("ID3 "), id3ArtistTag(artist));
  body += tail;
  return makeRiffChunk(fourCC("RIFF"), body);
}

// --- FLAC --------------------------------------------------------------------------------------

namespace {

// An in-memory file for libFLAC. position never passes the end of bytes: seekCallback refuses such
// offsets and writeCallback grows bytes as needed.
struct MemoryStream {
  std::string bytes;
  std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t,
                                             uint32_t, void* data) {
  auto& s = *static_cast<MemoryStream*>(data);
  // Part of a write may replace old bytes and the rest extend the stream: with 100 bytes stored
  // and position 90, a 34-byte write overwrites 10, appends 24 and leaves position at 124.
  const std::size_t overlap = std::min(n, s.bytes.size() - std::min(s.position, s.bytes.size()));
  std::memcpy(s.bytes.data() + s.position, buffer, overlap);  // rewriting the header blocks
  s.bytes.append(reinterpret_cast<const char*>(buffer) + overlap, n - overlap);
  s.position += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto& s = *static_cast<MemoryStream*>(data);
  if (offset > s.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s.position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<const MemoryStream*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

// Owns the metadata objects for the encoder's whole life.
struct MetadataList {
  std::vector<FLAC__StreamMetadata*> blocks;
  MetadataList() = default;
  MetadataList(const MetadataList&) = delete;
  MetadataList& operator=(const MetadataList&) = delete;
  ~MetadataList() {
    for (FLAC__StreamMetadata* m : blocks) FLAC__metadata_object_delete(m);
  }
  bool addApplication(std::uint32_t code, std::string_view data) {
    FLAC__StreamMetadata* m = FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION);
    if (m == nullptr) return false;
    // Stored before it is filled, so the destructor also frees a block whose data could not be
    // set.
    blocks.push_back(m);
    // The id goes out low byte first: 0x64636261 is stored as "abcd".
    for (int i = 0; i < 4; ++i) m->data.application.id[i] = static_cast<FLAC__byte>((code >> (8 * i)) & 0xFF);
    std::string copy(data);  // libFLAC copies from a non-const buffer
    return FLAC__metadata_object_application_set_data(m, reinterpret_cast<FLAC__byte*>(copy.data()),
                                                      static_cast<unsigned>(copy.size()), true);
  }
};

}  // namespace

std::string writeFlacFile(const SampleData& sample, int bitsPerSample, const std::wstring& artist,
                          const std::vector<SampleChunk>& chunks, const SampleLoopInfo& loop) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder) return {};
  FLAC__StreamEncoder* e = encoder.get();
  const std::uint32_t rate = truncateToU32(sample.sampleRate());
  if (!FLAC__stream_encoder_set_compression_level(e, 5) ||
      !FLAC__stream_encoder_set_channels(e, static_cast<std::uint32_t>(sample.channels())) ||
      !FLAC__stream_encoder_set_bits_per_sample(e, static_cast<std::uint32_t>(bitsPerSample)) ||
      !FLAC__stream_encoder_set_sample_rate(e, rate))
    return {};

  MetadataList metadata;
  if (!artist.empty()) {
    FLAC__StreamMetadata* vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (vc == nullptr) return {};
    metadata.blocks.push_back(vc);
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    // The final false makes the comment block take over the entry's memory instead of copying it,
    // so entry is not freed here.
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "ARTIST", toUtf8(artist).c_str()) ||
        !FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, false))
      return {};
  }
  if (loop.source != 0 && !metadata.addApplication(fourCC("smpl"), encodeSmplBody(loop, sample.sampleRate()))) return {};
  if (loop.source == 2 && !metadata.addApplication(fourCC("qRnS"), encodeLoopInfoBody(loop))) return {};
  for (const SampleChunk& c : chunks)
    if (!metadata.addApplication(static_cast<std::uint32_t>(c.id), c.data)) return {};

  const std::size_t count = sample.data() == nullptr ? 0 : static_cast<std::size_t>(sample.sampleCount());
  const float* x = sample.data();
  float peak = 0.0f;
  // A NaN sample leaves the peak unchanged, because its comparison inside std::max is false.
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(x[i]));
  if (peak != 0.0f) {
    std::string block;
    putLe32(block, 1);
    putLe32(block, std::bit_cast<std::uint32_t>(peak));
    if (!metadata.addApplication(fourCC("qRnM"), block)) return {};
  } else {
    // Silence gets no qRnM block, and a divisor of 1 avoids dividing zero by zero below.
    peak = 1.0f;
  }
  if (!metadata.blocks.empty() &&
      !FLAC__stream_encoder_set_metadata(e, metadata.blocks.data(), static_cast<std::uint32_t>(metadata.blocks.size())))
    return {};

  MemoryStream out;
  out.bytes.reserve(std::min<std::size_t>(std::size_t{1} << 30, count * 3 + 65536));  // a typical ratio, bounded
  // libFLAC checks channels, depth and rate here, not in the setters. The shifts and the division
  // by channels below rely on that, so they must stay after this call.
  if (FLAC__stream_encoder_init_stream(e, writeCallback, seekCallback, tellCallback, nullptr, &out) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return {};

  // Full scale of the requested depth (24 bits: 8388607, the depth every caller asks for). A
  // 24-bit scale in a narrower stream would hand the encoder samples its depth cannot hold.
  const double scale = static_cast<double>((std::int64_t{1} << (bitsPerSample - 1)) - 1);
  const std::int64_t lo = -(std::int64_t{1} << (bitsPerSample - 1)), hi = (std::int64_t{1} << (bitsPerSample - 1)) - 1;
  const std::size_t channels = static_cast<std::size_t>(sample.channels());
  // Whole frames that fit the 4096-value buffer: 6 channels give 682 frames, or 4092 values.
  const std::size_t blockFrames = 4096 / channels;
  std::vector<FLAC__int32> buffer(4096);
  // An incomplete last frame is left out: 7 stereo values make 3 frames.
  const std::size_t frames = count / channels;
  for (std::size_t f = 0; f < frames; f += blockFrames) {
    const std::size_t n = std::min(blockFrames, frames - f);
    // Dividing by the peak brings the loudest sample to full scale, so values beyond 1.0 do not
    // clip. At 24 bits with a peak of 0.5, 0.25 becomes 4194304.
    for (std::size_t i = 0; i < n * channels; ++i)
      buffer[i] = static_cast<FLAC__int32>(quantize(static_cast<double>(x[f * channels + i]) * scale / peak, 1.0, lo, hi));
    if (!FLAC__stream_encoder_process_interleaved(e, buffer.data(), static_cast<std::uint32_t>(n))) {
      // The encoder is declared first and so destroyed last; finishing here ends the stream while
      // out and metadata still exist.
      FLAC__stream_encoder_finish(e);
      return {};
    }
  }
  // Finishing flushes the last block and seeks back to rewrite the stream header, so out.bytes is
  // not complete before this succeeds.
  if (!FLAC__stream_encoder_finish(e)) return {};
  return std::move(out.bytes);
}

}  // namespace corvessa
