/*
 * Decodes FLAC streams, and separately a small chunk-based wavetable file, from a std::istream
 * into float samples. For FLAC, readFlacFile gives libFLAC a set of C callbacks and the address of
 * one FlacReadState: some callbacks serve bytes from the stream, while the metadata and write
 * callbacks fill the state. Metadata has to be processed before audio, because the peak found
 * there scales samples as they are decoded. readWavetableFile uses no callbacks; it scans the
 * chunk headers first, then goes back to the two it needs. Both report failure through the error
 * text together with an empty result.
 */
#include "SampleIo.h"

#include <corvessa/runtime/Text.h>

#include <FLAC/stream_decoder.h>

#include <array>
#include <memory>
#include <optional>

namespace corvessa {

using namespace samples;

namespace {

// Lives on readFlacFile's stack for one decode; the callbacks reach it through libFLAC's untyped
// client pointer. channels stays 0 until a first frame is accepted, which is how a stream without
// audio is recognised.
struct FlacReadState {
  std::istream* stream = nullptr;
  std::vector<float> samples;
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bitsPerSample = 0;
  SampleLoopInfo loop;
  std::int32_t peakVersion = 1;
  // Multiplier applied to each decoded sample; 1 leaves the integer scaling unchanged when no
  // usable qRnM block is found.
  float peak = 1.0f;
  std::wstring artist;
  std::vector<SampleChunk> chunks;
};

FlacReadState& stateOf(void* data) { return *static_cast<FlacReadState*>(data); }

// The id of an APPLICATION block: the four-character code stored little-endian.
std::array<FLAC__byte, 4> applicationId(std::uint32_t code) {
  return {FLAC__byte(code & 0xFF), FLAC__byte((code >> 8) & 0xFF), FLAC__byte((code >> 16) & 0xFF), FLAC__byte(code >> 24)};
}

std::uint32_t codeOf(const FLAC__byte* id) { return id[0] | id[1] << 8 | id[2] << 16 | std::uint32_t(id[3]) << 24; }

FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  std::istream& in = *stateOf(data).stream;
  // A zero-byte request can make no progress, so it aborts instead of passing for the end of the
  // stream.
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(*bytes));
  *bytes = static_cast<size_t>(in.gcount());
  if (in.bad()) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  // A short last read still delivers its bytes with CONTINUE; the end is reported by the next
  // call, which gets none.
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  std::istream& in = *stateOf(data).stream;
  // Reading up to the end leaves the fail bit set, and seekg fails on such a stream, so the flags
  // are cleared first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return in ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  std::istream& in = *stateOf(data).stream;
  const auto p = in.tellg();
  if (!in || p < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(p);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  std::istream& in = *stateOf(data).stream;
  // streamLength puts the read position back, so the decoder's next read continues where it was.
  const std::int64_t n = in ? streamLength(in) : -1;
  if (n < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(n);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* data) { return stateOf(data).stream->eof(); }

FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
  FlacReadState& s = stateOf(data);
  const FLAC__FrameHeader& h = frame->header;
  // libFLAC numbers the frames it delivers by sample, so number 0 marks the first one and fixes
  // the format. Other frames must match it: a change of channels, depth or rate aborts, and so
  // does a stream whose first delivered frame is not sample 0, since channels is still 0 then.
  if (h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER && h.number.sample_number == 0) {
    s.channels = h.channels;
    s.sampleRate = h.sample_rate;
    s.bitsPerSample = h.bits_per_sample;
  } else if (h.channels != s.channels || h.bits_per_sample != s.bitsPerSample || h.sample_rate != s.sampleRate) {
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // The decoded samples count in int32 like every sample array.
  if (!sampleCountFits(1, s.samples.size() + std::size_t{h.blocksize} * h.channels))
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // Right-justified integers of any depth are scaled so that full scale is 1; for 8, 16, 24 and
  // 32 bits this equals the stored-integer rule of the other formats.
  const float scale = h.bits_per_sample / 8 == 0 ? 0.0f : std::ldexp(1.0f, -static_cast<int>(h.bits_per_sample - 1));
  // One buffer per channel becomes interleaved frames. At 16 bits the scale is 2^-15, so -32768
  // turns into -1 and 16384 into 0.5 before peak is applied; depths below 8 bits have scale 0 and
  // give silence.
  for (unsigned i = 0; i < h.blocksize; ++i)
    for (unsigned c = 0; c < h.channels; ++c) s.samples.push_back(static_cast<float>(buffer[c][i]) * scale * s.peak);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
  FlacReadState& s = stateOf(data);
  if (block->type == FLAC__METADATA_TYPE_APPLICATION) {
    const std::uint32_t code = codeOf(block->data.application.id);
    // The block length includes the four id bytes: length 12 means an 8-byte payload. The test
    // keeps a shorter length from wrapping around.
    const std::size_t size = block->length >= 4 ? block->length - 4 : 0;
    const std::string_view payload(reinterpret_cast<const char*>(block->data.application.data),
                                   block->data.application.data != nullptr ? size : 0);
    if (code == fourCC("qRnM")) {
      // A block too short for both fields is ignored like one of another version.
      if (payload.size() >= 8 && le32(reinterpret_cast<const unsigned char*>(payload.data())) == 1)
        s.peak = std::bit_cast<float>(le32(reinterpret_cast<const unsigned char*>(payload.data()) + 4));
    } else if (code == fourCC("qRnS")) {
      s.loop = decodeLoopInfoBody(payload);
    } else if (code == fourCC("smpl")) {
      // qRnS takes priority in either block order: it overwrites what smpl set, while smpl is used
      // only as long as source is 0. Both decoders set source to a nonzero value, so a second smpl
      // block is ignored too.
      if (s.loop.source == 0) s.loop = decodeSmplBody(payload);
    }
  } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    const auto& vc = block->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
      const auto& e = vc.comments[i];
      const std::wstring text = fromUtf8(std::string_view(reinterpret_cast<const char*>(e.entry), e.entry != nullptr ? e.length : 0));
      // Names match in any letter case. The last ARTIST comment wins; ALBUMARTIST only fills an
      // artist that is still empty, and a later ARTIST replaces it.
      if (toLower(text.substr(0, 7)) == L"artist=") s.artist = text.substr(7);
      else if (s.artist.empty() && toLower(text.substr(0, 12)) == L"albumartist=") s.artist = text.substr(12);
    }
  }
}

// libFLAC refuses to initialise without an error callback, so this one has to exist even though it
// does nothing.
void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

DecodedSampleFile readFlacFile(std::istream& in, std::wstring& error, bool headerOnly) {
  in.clear();
  in.seekg(0);
  // Declared before the decoder, so it is destroyed after it and the address given to libFLAC
  // stays valid for the decoder's whole life.
  FlacReadState state;
  state.stream = &in;
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) {
    error = L"Could not allocate FLAC decoder.";
    return {};
  }
  FLAC__StreamDecoder* d = decoder.get();
  // By default libFLAC reports only STREAMINFO. Other blocks must be requested one by one, and
  // before initialisation, or metadataCallback never sees them.
  FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (std::uint32_t code : {fourCC("smpl"), fourCC("qRnS"), fourCC("qRnM")})
    FLAC__stream_decoder_set_metadata_respond_application(d, applicationId(code).data());
  const FLAC__StreamDecoderInitStatus status =
      FLAC__stream_decoder_init_stream(d, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                       writeCallback, metadataCallback, errorCallback, &state);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    error = L"Error initializing FLAC decoder: " + latin1ToWide(FLAC__StreamDecoderInitStatusString[status]);
    return {};
  }
  const auto decodeFailed = [&] {
    error = L"Error decoding FLAC stream: " + latin1ToWide(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)]);
    return DecodedSampleFile{};
  };
  // Stops in front of the first audio frame. Artist and loop are complete in the state from here
  // on, and peak is set before writeCallback needs it.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(d)) return decodeFailed();
  DecodedSampleFile file;
  file.artist = state.artist;
  file.loop = state.loop;
  file.chunks = state.chunks;
  // Channels, depth and rate are taken from a decoded frame header, so one frame is decoded before
  // info is filled, even for headerOnly. Its samples stay in the state, and the later call appends
  // the rest.
  if (!FLAC__stream_decoder_process_single(d)) return decodeFailed();
  file.info = {static_cast<std::int32_t>(SampleFormat::Flac), FLAC__stream_decoder_get_total_samples(d),
               static_cast<std::int32_t>(FLAC__stream_decoder_get_channels(d)),
               static_cast<std::int32_t>(FLAC__stream_decoder_get_bits_per_sample(d)),
               static_cast<float>(FLAC__stream_decoder_get_sample_rate(d))};
  if (headerOnly) return file;
  if (!FLAC__stream_decoder_process_until_end_of_stream(d)) return decodeFailed();
  if (state.channels == 0) {
    error = L"0 channels";
    return {};
  }
  // writeCallback appends whole frames only, so the division is exact: 88200 stored values in 2
  // channels are 44100 frames.
  const std::size_t frames = state.samples.size() / state.channels;
  float* samples = allocateSampleData(static_cast<std::int64_t>(frames), static_cast<std::int32_t>(state.channels));
  if (samples != nullptr) std::memcpy(samples, state.samples.data(), frames * state.channels * sizeof(float));
  file.sample = SampleData(static_cast<std::int32_t>(frames), samples, static_cast<std::int32_t>(state.channels),
                           static_cast<float>(state.sampleRate));
  return file;
}

// --- wavetable file ----------------------------------------------------------------------------

SampleData readWavetableFile(std::istream& in, std::wstring& error) {
  in.clear();
  in.seekg(0);
  if (readChunkHeader(in, false).id != fourCC("QRWT")) {
    error = L"File does not seem to be a valid Quarrion Wavetable file.";
    return {};
  }
  // The result is dropped, so it does not matter whether the size check accepts these bytes; the
  // position moves from 8 to 16 either way.
  readChunkHeader(in, false);  // eight bytes that carry nothing
  const std::int64_t length = streamLength(in);
  std::optional<ChunkHeader> fmt, data;
  // Only the places of the chunks are noted, so they may come in any order; of duplicates the last
  // one counts. The scan ends at a header that readChunkHeader rejects or at a seek beyond the
  // end.
  while (in.good()) {
    const ChunkHeader h = readChunkHeader(in, false);
    if (h.id == 0) break;
    if (h.id == fourCC("fmt ")) fmt = h;
    else if (h.id == fourCC("data")) data = h;
    seekWithin(in, std::int64_t{h.dataOffset} + h.size, length);
  }
  if (!fmt) {
    error = L"Could not find format chunk in Quarrion Wavetable file.";
    return {};
  }
  if (!data) {
    error = L"Could not find data chunk in Quarrion Wavetable file.";
    return {};
  }
  // The scan normally ends with the stream in a failed state, which would block this seek.
  in.clear();
  in.seekg(fmt->dataOffset);
  const auto version = static_cast<std::int32_t>(le32(bytes(readBytes(in, 4))));
  if (version != 1) {
    error = L"Unsupported Quarrion Wavetable file version: " + std::to_wstring(version) + L".";
    return {};
  }
  // 2048 floats of 4 bytes each. readChunkHeader tolerates a size 4 or 8 bytes past the end, so
  // with 8184 bytes present the last two samples are read as zero.
  if (data->size != 8192) {
    error = L"Incorrect data size (" + std::to_wstring(data->size) + L") in Quarrion Wavetable file.";
    return {};
  }
  in.clear();
  in.seekg(data->dataOffset);
  const std::string raw = readBytes(in, 8192);
  float* samples = allocateSampleData(2048, 1);
  for (std::size_t i = 0; i < 2048; ++i) samples[i] = std::bit_cast<float>(le32(bytes(raw) + 4 * i));
  return SampleData(2048, samples, 1, 44100.0f);
}

}  // namespace corvessa
