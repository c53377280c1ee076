#include "Reader.h"

#include <vlaudio/AudioConverter.h>
#include <vlaudio/AudioFile.h>
#include <vlaudio/ExtAudioFile.h>
#include <vlplatform/Log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <cmath>
#include <optional>
#include <vector>

// Priming and padding policy.
//
// The pipeline's alignment arithmetic assumes the frames a Core Audio reader delivers, so this
// reader delivers those, whatever FFmpeg does on its own:
//  - MP3 with a LAME/Xing tag: FFmpeg already drops the encoder delay plus the decoder's 529
//    frames and trims the padding at the end (gapless), as Core Audio does. Nothing to add.
//  - MP3 without a LAME tag: FFmpeg drops nothing, so its output starts with the decoder's 529
//    frames of delay before the encoder's 576 (1105 in all). Core Audio skips the decoder delay
//    only, so the music starts 576 frames in: skip 529 frames.
//  - AAC in M4A: FFmpeg drops the priming named by the edit list, but keeps the padding of the
//    last AAC frame (and the edit list's length is rounded to the movie's millisecond time
//    scale). Core Audio ends at the true length: media duration less the priming. Trim to it.
//  - HE-AAC (AAC with SBR) decodes at twice its core rate, 2048 frames a packet, and the SBR
//    stage delays its output by a further 481 core frames (962 at the output rate), which the
//    file's priming leaves out: Core Audio's decoder compensates it, FFmpeg's does not. Skip it.
//    FFmpeg's decoder, dropping the priming itself, takes the edit list's figure for core frames
//    and doubles it, however the media's time scale states it; so the decoder drops nothing of
//    AAC here, and the priming comes off by time stamp, read in the media's time scale.
//  - Everything else (PCM, Apple Lossless, FLAC) is delivered as decoded.
// The skipped frames come off by time stamp: the frame at time `origin_` is the file's frame 0,
// and `length_` frames are delivered at most. Seeking decodes from ahead of the target and drops
// frames by the same rule, so a seek lands where a full read would be.

namespace vl::audio {
namespace {

constexpr SInt64 kMp3DecoderDelay = 529;
constexpr SInt64 kSbrDecoderDelay = 2 * 481;  // at the output rate
// Ogg only for the FLAC streams it carries (the codecs below refuse Vorbis and Opus).
constexpr const char* kFormats = "wav,w64,aiff,caf,mp3,mov,flac,aac,ogg";

bool allowedCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE: case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE: case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_U8: case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_MP3: case AV_CODEC_ID_MP2: case AV_CODEC_ID_AAC: case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_FLAC:
    // Companded and ADPCM codings in WAV and AIFF-C, decoded to 16-bit samples.
    case AV_CODEC_ID_PCM_MULAW: case AV_CODEC_ID_PCM_ALAW: case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS: case AV_CODEC_ID_ADPCM_IMA_QT:
      return true;
    default:
      return false;
  }
}

struct PcmCodec {
  AVCodecID id;
  unsigned bits, bytes;
  bool isFloat, big, isSigned;
};
constexpr PcmCodec kPcmCodecs[] = {
    {AV_CODEC_ID_PCM_S16LE, 16, 2, false, false, true}, {AV_CODEC_ID_PCM_S16BE, 16, 2, false, true, true},
    {AV_CODEC_ID_PCM_S24LE, 24, 3, false, false, true}, {AV_CODEC_ID_PCM_S24BE, 24, 3, false, true, true},
    {AV_CODEC_ID_PCM_S32LE, 32, 4, false, false, true}, {AV_CODEC_ID_PCM_S32BE, 32, 4, false, true, true},
    {AV_CODEC_ID_PCM_F32LE, 32, 4, true, false, true},  {AV_CODEC_ID_PCM_F32BE, 32, 4, true, true, true},
    {AV_CODEC_ID_PCM_F64LE, 64, 8, true, false, true},  {AV_CODEC_ID_PCM_F64BE, 64, 8, true, true, true},
    {AV_CODEC_ID_PCM_U8, 8, 1, false, false, false},    {AV_CODEC_ID_PCM_S8, 8, 1, false, false, true},
};

const PcmCodec* pcmCodec(AVCodecID id) {
  for (const auto& p : kPcmCodecs)
    if (p.id == id) return &p;
  return nullptr;
}

UInt32 losslessFlag(int bits) {
  if (bits <= 16) return kAppleLosslessFormatFlag_16BitSourceData;
  if (bits <= 20) return kAppleLosslessFormatFlag_20BitSourceData;
  if (bits <= 24) return kAppleLosslessFormatFlag_24BitSourceData;
  return kAppleLosslessFormatFlag_32BitSourceData;
}

// The file's own format as Core Audio describes it. Apple Lossless and FLAC also carry their
// source bit depth in mBitsPerChannel: the pipeline chooses its output depth from it.
AudioStreamBasicDescription describe(const AVCodecParameters& p, unsigned channels) {
  AudioStreamBasicDescription d;
  d.mSampleRate = p.sample_rate;
  d.mChannelsPerFrame = channels;
  const int rawBits = p.bits_per_raw_sample > 0 ? p.bits_per_raw_sample : 16;
  if (const PcmCodec* pcm = pcmCodec(p.codec_id)) {
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsPacked | (pcm->isFloat ? kAudioFormatFlagIsFloat : 0u) |
                     (pcm->isSigned && !pcm->isFloat ? kAudioFormatFlagIsSignedInteger : 0u) |
                     (pcm->big ? kAudioFormatFlagIsBigEndian : 0u);
    d.mBitsPerChannel = pcm->bits;
    d.mBytesPerFrame = d.mBytesPerPacket = pcm->bytes * channels;
    d.mFramesPerPacket = 1;
    return d;
  }
  switch (p.codec_id) {
    case AV_CODEC_ID_MP3:
      d.mFormatID = kAudioFormatMPEGLayer3;
      d.mFramesPerPacket = p.frame_size > 0 ? UInt32(p.frame_size) : (p.sample_rate >= 32000 ? 1152 : 576);
      break;
    case AV_CODEC_ID_MP2:
      d.mFormatID = kAudioFormatMPEGLayer2;
      d.mFramesPerPacket = 1152;
      break;
    case AV_CODEC_ID_AAC:
      d.mFormatID = kAudioFormatMPEG4AAC;
      d.mFramesPerPacket = p.frame_size > 0 ? UInt32(p.frame_size) : 1024;
      break;
    case AV_CODEC_ID_ALAC:
      d.mFormatID = kAudioFormatAppleLossless;
      d.mFormatFlags = losslessFlag(rawBits);
      d.mFramesPerPacket = p.frame_size > 0 ? UInt32(p.frame_size) : 4096;
      d.mBitsPerChannel = UInt32(rawBits);
      break;
    case AV_CODEC_ID_PCM_MULAW: case AV_CODEC_ID_PCM_ALAW:
      d.mFormatID = p.codec_id == AV_CODEC_ID_PCM_MULAW ? kAudioFormatULaw : kAudioFormatALaw;
      d.mBitsPerChannel = 8;
      d.mBytesPerFrame = d.mBytesPerPacket = channels;
      d.mFramesPerPacket = 1;
      break;
    case AV_CODEC_ID_ADPCM_IMA_WAV: case AV_CODEC_ID_ADPCM_MS: case AV_CODEC_ID_ADPCM_IMA_QT:
      d.mFormatID = p.codec_id == AV_CODEC_ID_ADPCM_MS       ? kAudioFormatMicrosoftADPCM
                    : p.codec_id == AV_CODEC_ID_ADPCM_IMA_WAV ? kAudioFormatDVIIntelIMA
                                                              : kAudioFormatAppleIMA4;
      d.mBytesPerPacket = p.block_align > 0 ? UInt32(p.block_align) : 0;
      d.mFramesPerPacket = p.frame_size > 0 ? UInt32(p.frame_size) : 0;
      break;
    case AV_CODEC_ID_FLAC:
      d.mFormatID = kAudioFormatFLAC;
      d.mFramesPerPacket = p.frame_size > 0 ? UInt32(p.frame_size) : 4096;
      d.mBitsPerChannel = UInt32(rawBits);
      break;
    default:
      break;
  }
  return d;
}

// Format probing reads at most this much, and stream analysis looks at most this long.
constexpr const char* kProbeSize = "5000000";         // bytes
constexpr const char* kAnalyzeDuration = "5000000";   // microseconds

AVDictionary* inputOptions(bool ignoreEditList, bool ignoreLength = false) {
  AVDictionary* opts = nullptr;
  if (ignoreLength) av_dict_set(&opts, "ignore_length", "1", 0);
  av_dict_set(&opts, "format_whitelist", kFormats, 0);
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "probesize", kProbeSize, 0);
  av_dict_set(&opts, "analyzeduration", kAnalyzeDuration, 0);
  if (ignoreEditList) av_dict_set(&opts, "ignore_editlist", "1", 0);
  return opts;
}

// MPEG audio and ADTS frame headers: the length of the frame at p, 0 when none starts there.
int mpegAudioFrameLength(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int kBitrates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  static const int kRates[3] = {44100, 48000, 32000};
  const bool v1 = version == 3;
  const int row = v1 ? (3 - layer) : (layer == 3 ? 3 : 4);
  const long bitrate = long(kBitrates[row][bitrateIndex - 1]) * 1000;
  const long rate = kRates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) return int((12 * bitrate / rate + padding) * 4);
  if (layer == 1 && !v1) return int(72 * bitrate / rate + padding);
  return int(144 * bitrate / rate + padding);
}

int adtsFrameLength(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  const int length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
  return length >= 7 ? length : 0;
}

// Whether the first MiB of the file (after an ID3v2 tag) holds two chained frames, or one that
// ends the file. Headerless streams that FFmpeg took for audio on little evidence are refused
// otherwise: with no frame to find, its parser would take the whole file in as one packet.
bool hasAudioFrames(const char* path, bool adts) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::uint8_t id3[10];
  long start = 0;
  if (std::fread(id3, 1, 10, f) == 10 && std::memcmp(id3, "ID3", 3) == 0)
    start = 10 + ((long(id3[6] & 0x7F) << 21) | (long(id3[7] & 0x7F) << 14) | (long(id3[8] & 0x7F) << 7) |
                  long(id3[9] & 0x7F));
  std::fseek(f, 0, SEEK_END);
  const long fileSize = std::ftell(f);
  // Only what the file holds past the tag is searched: a short file gets a short buffer.
  constexpr long kSearchBytes = 1 << 20;
  std::vector<std::uint8_t> head(std::size_t(fileSize < 0 ? kSearchBytes : std::clamp(fileSize - start, 0L, kSearchBytes)));
  std::size_t n = 0;
  if (std::fseek(f, start, SEEK_SET) == 0) n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  for (std::size_t i = 0; i + 8 <= n; ++i) {
    const int length = adts ? adtsFrameLength(&head[i]) : mpegAudioFrameLength(&head[i]);
    if (length <= 0) continue;
    const std::size_t next = i + std::size_t(length);
    if (start + long(next) == fileSize) return true;
    if (next + 8 <= n && (adts ? adtsFrameLength(&head[next]) : mpegAudioFrameLength(&head[next])) > 0) return true;
  }
  return false;
}

// The most frames an ID3v2 tag may hold for FFmpeg to read it. Its reading of a tag grows with the
// square of the frame count (0.5 s at 5,000 frames, 5 s at 20,000, minutes at 100,000), and no
// tagger writes more than a few hundred: a tag with more is skipped whole, as FFmpeg's option
// "skip_initial_bytes" skips it, and the audio after it is read as in any other file. The tags
// themselves are the tag library's to read.
constexpr long kMaxTagFramesForDecoder = 4096;

// The length of the ID3v2 tag at the start of the file when it holds more frames than the
// decoder is given (its frame headers are counted, up to the first that does not fit); 0 otherwise.
long oversizedTagLength(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::uint8_t h[10];
  long length = 0;
  if (std::fread(h, 1, 10, f) == 10 && std::memcmp(h, "ID3", 3) == 0 && h[3] >= 2 && h[3] <= 4) {
    const long size = (long(h[6] & 0x7F) << 21) | (long(h[7] & 0x7F) << 14) | (long(h[8] & 0x7F) << 7) | long(h[9] & 0x7F);
    const int version = h[3];
    const long header = version == 2 ? 6 : 10;
    const auto be = [](const std::uint8_t* p, bool syncsafe) {
      return syncsafe ? (long(p[0] & 0x7F) << 21 | long(p[1] & 0x7F) << 14 | long(p[2] & 0x7F) << 7 | long(p[3] & 0x7F))
                      : (long(p[0]) << 24 | long(p[1]) << 16 | long(p[2]) << 8 | long(p[3]));
    };
    long at = 0;  // within the tag, after its header
    std::uint8_t frame[10];
    if (version >= 3 && (h[5] & 0x40) && std::fread(frame, 1, 4, f) == 4) {  // an extended header
      at = version == 4 ? be(frame, true) : be(frame, false) + 4;
    }
    // Only the frame headers are read; each frame's body is stepped over.
    long frames = 0;
    while (frames <= kMaxTagFramesForDecoder && at + header <= size && std::fseek(f, 10 + at, SEEK_SET) == 0 &&
           std::fread(frame, 1, std::size_t(header), f) == std::size_t(header) && frame[0] != 0) {
      const long body = version == 2 ? (long(frame[3]) << 16 | long(frame[4]) << 8 | long(frame[5]))
                                     : be(frame + 4, version == 4);
      if (body > size - at - header) break;
      at += header + body;
      ++frames;
    }
    if (frames > kMaxTagFramesForDecoder) length = 10 + size + ((h[5] & 0x10) ? 10 : 0);
  }
  std::fclose(f);
  return length;
}

// The name a file read through its descriptor ("/proc/self/fd/<n>") has; empty for any other path.
std::string descriptorName(const char* path) {
  if (std::strncmp(path, "/proc/self/fd/", 14) != 0) return {};
  char name[4096];
  const ssize_t length = ::readlink(path, name, sizeof name - 1);
  return length > 0 ? std::string(name, std::size_t(length)) : std::string();
}

OSStatus openInput(const char* path, bool ignoreEditList, ff::Input& out, bool ignoreLength = false) {
  AVDictionary* opts = inputOptions(ignoreEditList, ignoreLength);
  const long skippedTag = oversizedTagLength(path);
  if (skippedTag > 0) av_dict_set(&opts, "skip_initial_bytes", std::to_string(skippedTag).c_str(), 0);
  AVFormatContext* ctx = nullptr;
  // The "file:" prefix keeps a name with a colon from being taken for another protocol.
  const std::string url = std::string("file:") + path;
  // A file read through its descriptor is probed under the name it has, as by its path: its
  // extension counts where its first bytes say little (a tag larger than the probe).
  const AVInputFormat* probed = nullptr;
  int probeScore = -1;
  if (const std::string name = descriptorName(path); !name.empty()) {
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, url.c_str(), AVIO_FLAG_READ) >= 0) {
      probeScore = av_probe_input_buffer2(pb, &probed, name.c_str(), nullptr, unsigned(skippedTag), 0);
      avio_closep(&pb);
    }
    if (probeScore < 0) probed = nullptr;
  }
  const int rc = avformat_open_input(&ctx, url.c_str(), probed, &opts);
  av_dict_free(&opts);
  if (rc < 0) return ff::openStatus(rc);
  out.reset(ctx);
  const std::string_view format = ctx->iformat->name;
  if ((format == "mp3" || format == "aac") && (probed ? probeScore : ctx->probe_score) <= AVPROBE_SCORE_RETRY &&
      !hasAudioFrames(path, format == "aac"))
    return kAudioFileInvalidFileError;
  return noErr;
}

// The encoder delay and padding of an MP3's Xing/Info frame, when `packet` is one (with a LAME
// tag's figures, else LAME's usual delay of 576 and no padding known).
struct InfoFrame {
  SInt64 delay = 576, padding = 0;
};
std::optional<InfoFrame> infoFrame(const AVPacket& packet) {
  if (!packet.data || packet.size < 4 || packet.data[0] != 0xFF || (packet.data[1] & 0xE0) != 0xE0) return std::nullopt;
  const std::uint8_t* p = packet.data;
  const bool mpeg1 = ((p[1] >> 3) & 3) == 3, mono = ((p[3] >> 6) & 3) == 3;
  if (((p[1] >> 1) & 3) != 1) return std::nullopt;  // Layer III only
  const int x = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (packet.size < x + 4 || (std::memcmp(p + x, "Xing", 4) != 0 && std::memcmp(p + x, "Info", 4) != 0)) return std::nullopt;
  InfoFrame info;
  const std::uint8_t* tag = p + x + 120;
  if (packet.size >= x + 144 &&
      (!std::memcmp(tag, "LAME", 4) || !std::memcmp(tag, "Lavf", 4) || !std::memcmp(tag, "Lavc", 4))) {
    const std::uint32_t v = std::uint32_t(p[x + 141]) << 16 | std::uint32_t(p[x + 142]) << 8 | p[x + 143];
    info.delay = SInt64(v >> 12);
    info.padding = SInt64(v & 0xFFF);
  }
  return info;
}

// A WAV written to a pipe cannot go back to state its length: FFmpeg leaves the RIFF and data
// sizes at 0xFFFFFFFF, sox at 0x7FFFF000 (its largest). Such a size is no length at all: the
// data goes on to the end of the file, however far that is, and its last block is cut where the
// file ends. The RIFF form's data chunk size and where its data starts, read through `pb` (left
// where it was); nothing for other forms (RF64 states its sizes elsewhere).
struct StatedData {
  std::uint32_t size = 0;
  int64_t offset = 0;
};
std::optional<StatedData> wavDataChunk(AVIOContext* pb) {
  if (!pb) return std::nullopt;
  const int64_t here = avio_tell(pb);
  std::optional<StatedData> found;
  std::uint8_t h[12];
  if (avio_seek(pb, 0, SEEK_SET) == 0 && avio_read(pb, h, 12) == 12 && std::memcmp(h, "RIFF", 4) == 0 &&
      std::memcmp(h + 8, "WAVE", 4) == 0) {
    int64_t at = 12;
    // The data chunk follows a few small chunks; a walk that finds none soon gives up.
    for (int chunks = 0; chunks < 64; ++chunks) {
      if (avio_seek(pb, at, SEEK_SET) != at || avio_read(pb, h, 8) != 8) break;
      const std::uint32_t size = std::uint32_t(h[4]) | std::uint32_t(h[5]) << 8 | std::uint32_t(h[6]) << 16 |
                                 std::uint32_t(h[7]) << 24;
      if (std::memcmp(h, "data", 4) == 0) {
        found = StatedData{size, at + 8};
        break;
      }
      at += 8 + int64_t(size) + (size & 1);
    }
  }
  avio_seek(pb, here, SEEK_SET);
  return found;
}
constexpr std::uint32_t kUnknownSizeFFmpeg = 0xFFFFFFFFu, kUnknownSizeSox = 0x7FFFF000u;

// Start skip and end discard that the demuxer attached to a packet.
std::pair<SInt64, SInt64> skipSamples(const AVPacket& pkt) {
  size_t size = 0;
  const std::uint8_t* d = av_packet_get_side_data(&pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (!d || size < 10) return {0, 0};
  auto rl32 = [](const std::uint8_t* p) { return SInt64(std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24)); };
  return {rl32(d), rl32(d + 4)};
}

bool isMovFamily(const AVFormatContext& fmt) {
  return std::string_view(fmt.iformat->name).find("mov") != std::string_view::npos;
}

}  // namespace

OSStatus Reader::open(const char* path, std::unique_ptr<Reader>& out) {
  ff::quietLogs();
  if (!path || !*path) return kAudio_ParamError;
  struct stat st{};
  if (::stat(path, &st) != 0) return errno == EACCES ? kAudioFilePermissionsError : kAudio_FileNotFoundError;
  if (!S_ISREG(st.st_mode)) return kAudioFileUnsupportedFileTypeError;
  if (st.st_size == 0) return kAudioFileInvalidFileError;
  std::unique_ptr<Reader> r(new Reader);
  OSStatus s = r->openStream(path);
  if (s == noErr) s = r->measure(path);
  if (s != noErr) return s;
  // Decode the first frames now: a file that probes as audio but does not decode is refused here.
  if ((s = r->decodeSome()) != noErr) return s;
  if (r->framesDecoded_ == 0 && r->decodeErrors_ > 0) return kAudioFileInvalidFileError;
  out = std::move(r);
  return noErr;
}

OSStatus Reader::openStream(const char* path) {
  OSStatus s = openInput(path, false, fmt_);
  if (s != noErr) return s;
  if (std::string_view(fmt_->iformat->name) == "wav")
    if (const auto data = wavDataChunk(fmt_->pb); data && (data->size == kUnknownSizeFFmpeg || data->size == kUnknownSizeSox)) {
      lengthUnstated_ = true;
      // FFmpeg reads past 0xFFFFFFFF on its own, but stops at sox's size: told to ignore it.
      const int64_t size = avio_size(fmt_->pb);
      if (data->size == kUnknownSizeSox && size > data->offset + int64_t(data->size)) {
        fmt_.reset();
        if ((s = openInput(path, false, fmt_, true)) != noErr) return s;
      }
    }
  if (avformat_find_stream_info(fmt_.get(), nullptr) < 0) return kAudioFileInvalidFileError;
  stream_ = av_find_best_stream(fmt_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_ < 0) return kAudioFileUnsupportedDataFormatError;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i)
    if (int(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
  AVStream* st = fmt_->streams[stream_];
  const AVCodecParameters& par = *st->codecpar;
  channels_ = unsigned(std::max(0, par.ch_layout.nb_channels));
  rate_ = par.sample_rate;
  codec_ = par.codec_id;
  tb_ = st->time_base;
  if (channels_ > 2) {
    log::printf(log::Level::Error, "'%s' has %u channels: files with more than two channels are not supported", path,
                channels_);
    return kAudioFileUnsupportedDataFormatError;
  }
  if (channels_ == 0 || rate_ <= 0 || rate_ > 1000000 || tb_.num <= 0 || tb_.den <= 0)
    return kAudioFileUnsupportedDataFormatError;
  const AVCodec* codec = allowedCodec(codec_) ? avcodec_find_decoder(codec_) : nullptr;
  if (!codec) {
    // Audio, but in a coding no decoder here reads: said as such, not as a file that is no audio.
    log::printf(log::Level::Error, "'%s' is audio in an unsupported audio coding (%s)", path,
                codec_ == AV_CODEC_ID_NONE ? "unknown" : avcodec_get_name(codec_));
    return kAudioFileUnsupportedDataFormatError;
  }
  dec_.reset(avcodec_alloc_context3(codec));
  pkt_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!dec_ || !pkt_ || !frame_) return memFullErr;
  if (avcodec_parameters_to_context(dec_.get(), &par) < 0) return kAudioFileUnsupportedDataFormatError;
  dec_->pkt_timebase = tb_;
  if (codec_ == AV_CODEC_ID_AAC) dec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  // SBR's output has twice the core's 1024 frames a packet.
  const bool sbr = codec_ == AV_CODEC_ID_AAC && par.frame_size == 2048;
  if (avcodec_open2(dec_.get(), codec, nullptr) < 0) return kAudioFileUnsupportedDataFormatError;
  fileFormat_ = describe(par, channels_);

  // The first packet tells where the file's frame 0 lies.
  SInt64 skip = 0;
  bool found = false;
  while (av_read_frame(fmt_.get(), pkt_.get()) >= 0) {
    if (pkt_->stream_index == stream_) {
      found = true;
      if (pkt_->pts != AV_NOPTS_VALUE) firstPts_ = av_rescale_q(pkt_->pts, tb_, AVRational{1, rate_});
      skip = skipSamples(*pkt_).first;
      demuxedEnd_ = firstPts_;
      notePacket(*pkt_);
      break;
    }
    av_packet_unref(pkt_.get());
  }
  // An edit list's priming is counted in the media's time scale.
  if (isMovFamily(*fmt_)) skip = av_rescale_q(skip, tb_, AVRational{1, rate_});
  origin_ = firstPts_ + skip;
  if (found && codec_ == AV_CODEC_ID_MP3 && skip == 0) {
    origin_ += kMp3DecoderDelay;
    // FFmpeg looks for the Xing/Info frame only where the data starts: bytes before the first
    // frame (a stream cut, a broken tag) leave it to be decoded as a frame of silence, its delay
    // kept and its padding played. It is the first packet wherever it starts.
    if (const auto info = infoFrame(*pkt_)) {
      SInt64 frameLength = av_rescale_q(pkt_->duration, tb_, AVRational{1, rate_});
      if (frameLength <= 0) frameLength = fileFormat_.mFramesPerPacket;
      origin_ += frameLength + info->delay;
      // The padding counts the decoder's delay too: that much of it is music still.
      endPadding_ = std::max<SInt64>(0, info->padding - kMp3DecoderDelay);
    }
  }
  if (found && sbr) origin_ += kSbrDecoderDelay;
  if (!found) demuxEnded_ = true;
  nextTime_ = firstPts_;
  if (isMovFamily(*fmt_) && st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    editedLength_ = av_rescale_q(st->duration, tb_, AVRational{1, rate_});
  // The demuxer drops the packets past the edit's end, but SBR's delay leaves the music's last
  // frames in the packet after it: HE-AAC in a movie file is read on the media's own time line.
  if (found && sbr && isMovFamily(*fmt_))
    if (const OSStatus s = readWithoutEdits(path); s != noErr) return s;
  switch (codec_) {
    case AV_CODEC_ID_MP3: case AV_CODEC_ID_MP2: preroll_ = kMp3DecoderDelay + 3 * 1152; break;
    // SBR's envelopes are coded against the previous packet's: one more packet, and its delay.
    case AV_CODEC_ID_AAC: preroll_ = sbr ? 3 * 2048 + kSbrDecoderDelay : 2 * 1024; break;
    default: preroll_ = 0;
  }

  // Until told otherwise, linear PCM files read in their own format, others as float.
  clientFormat_ = fileFormat_.mFormatID == kAudioFormatLinearPCM ? fileFormat_ : makeFloatFormat(rate_, channels_);
  client_ = PcmLayout::from(clientFormat_).value_or(PcmLayout{});
  if (!PcmLayout::from(clientFormat_)) {
    clientFormat_ = makeFloatFormat(rate_, channels_);
    client_ = *PcmLayout::from(clientFormat_);
  }
  if (!setupConverter()) return memFullErr;
  return noErr;
}

// Opens the file again with its edit list ignored and goes on from the packet read first under
// the edits (the same bytes of the file); the file's frame 0 keeps its place in the media.
OSStatus Reader::readWithoutEdits(const char* path) {
  ff::Input raw;
  if (OSStatus s = openInput(path, true, raw); s != noErr) return s;
  if (avformat_find_stream_info(raw.get(), nullptr) < 0 || stream_ >= int(raw->nb_streams)) return kAudioFileInvalidFileError;
  const AVRational tb = raw->streams[stream_]->time_base;
  if (av_cmp_q(tb, tb_) != 0) return kAudioFileInvalidFileError;
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (int(i) != stream_) raw->streams[i]->discard = AVDISCARD_ALL;
  const int64_t editedPos = pkt_->pos;
  av_packet_unref(pkt_.get());
  while (av_read_frame(raw.get(), pkt_.get()) >= 0) {
    if (pkt_->stream_index == stream_ && (editedPos < 0 || pkt_->pos >= editedPos)) {
      const SInt64 first = pkt_->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt_->pts, tb_, AVRational{1, rate_}) : 0;
      origin_ += first - firstPts_;
      firstPts_ = nextTime_ = demuxedEnd_ = first;
      notePacket(*pkt_);
      fmt_ = std::move(raw);
      editsIgnored_ = true;
      return noErr;
    }
    av_packet_unref(pkt_.get());
  }
  return kAudioFileInvalidFileError;
}

// The number of frames the file holds, without decoding it.
OSStatus Reader::measure(const char* path) {
  AVStream* st = fmt_->streams[stream_];
  const AVRational perFrame{1, rate_};
  const bool declared = fmt_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && !lengthUnstated_;
  // A WAV from a pipe: its frames are what the file holds from the data's start.
  if (lengthUnstated_ && pcmCodec(codec_) && fileFormat_.mBytesPerFrame > 0 && pkt_->pos >= 0 && avio_size(fmt_->pb) > 0) {
    length_ = (avio_size(fmt_->pb) - pkt_->pos) / fileFormat_.mBytesPerFrame;
    return noErr;
  }
  if (pcmCodec(codec_) && st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    length_ = av_rescale_q(st->duration, tb_, perFrame);
    // The header's data size is exact.
    if (declared) {
      declaredSpan_ = length_;
      spanSlack_ = 0;
    }
    // A header may claim more than a cut-off file holds.
    const int64_t size = avio_size(fmt_->pb);
    if (size > 0 && pkt_->pos >= 0 && fileFormat_.mBytesPerFrame > 0)
      length_ = std::min<SInt64>(length_, (size - pkt_->pos) / fileFormat_.mBytesPerFrame);
    return noErr;
  }
  if (isMovFamily(*fmt_)) {
    // Media duration without the edit list, less the priming the edit list skips.
    ff::Input raw;
    if (openInput(path, true, raw) == noErr && avformat_find_stream_info(raw.get(), nullptr) >= 0 &&
        stream_ < int(raw->nb_streams)) {
      AVStream* rs = raw->streams[stream_];
      ff::Packet p(av_packet_alloc());
      SInt64 rawFirst = 0;
      while (p && av_read_frame(raw.get(), p.get()) >= 0) {
        const bool mine = p->stream_index == stream_;
        if (mine && p->pts != AV_NOPTS_VALUE) rawFirst = av_rescale_q(p->pts, rs->time_base, perFrame);
        av_packet_unref(p.get());
        if (mine) break;
      }
      if (rs->duration > 0 && rs->duration != AV_NOPTS_VALUE) {
        const SInt64 mediaEnd = rawFirst + av_rescale_q(rs->duration, rs->time_base, perFrame);
        // Under the edits the first packet's time is shifted from its time in the media.
        const SInt64 shift = editsIgnored_ ? 0 : firstPts_ - rawFirst;
        length_ = std::max<SInt64>(0, mediaEnd + shift - origin_);
        // An edit that cuts the end short on purpose (beyond the rounding of its time scale) wins.
        if (editedLength_ >= 0 && editedLength_ + rate_ / 500 < length_) length_ = editedLength_;
        // The sample tables declare every packet: those read must reach the last frame delivered.
        declaredSpan_ = length_ + origin_ - firstPts_;
        spanSlack_ = fileFormat_.mFramesPerPacket > 0 ? SInt64(fileFormat_.mFramesPerPacket) : 4096;
        return noErr;
      }
    }
  }
  // ADPCM fills its last block: the sample count the header states (a WAV's fact chunk) ends it.
  const bool adpcm = codec_ == AV_CODEC_ID_ADPCM_IMA_WAV || codec_ == AV_CODEC_ID_ADPCM_MS;
  if (adpcm && declared && st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    length_ = av_rescale_q(st->duration, tb_, perFrame);
    return noErr;
  }
  // A length the stream's header states (an encoder's frame count, FLAC stream information);
  // one estimated from the bit rate says nothing about a file cut short.
  if (declared && st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    declaredSpan_ = av_rescale_q(st->duration, tb_, perFrame);
    spanSlack_ = 2 * SInt64(fileFormat_.mFramesPerPacket > 0 ? fileFormat_.mFramesPerPacket : 4096);
  }
  // Otherwise count the packets (demuxing only) in a second look at the file.
  ff::Input scan;
  if (openInput(path, false, scan) != noErr || avformat_find_stream_info(scan.get(), nullptr) < 0 ||
      stream_ >= int(scan->nb_streams)) {
    length_ = -1;
    return noErr;
  }
  for (unsigned i = 0; i < scan->nb_streams; ++i)
    if (int(i) != stream_) scan->streams[i]->discard = AVDISCARD_ALL;
  const AVRational stb = scan->streams[stream_]->time_base;
  ff::Packet p(av_packet_alloc());
  if (!p) return memFullErr;
  SInt64 end = firstPts_, discard = 0, next = firstPts_;
  bool any = false;
  while (av_read_frame(scan.get(), p.get()) >= 0) {
    if (p->stream_index == stream_) {
      const SInt64 t = p->pts != AV_NOPTS_VALUE ? av_rescale_q(p->pts, stb, perFrame) : next;
      SInt64 d = av_rescale_q(p->duration, stb, perFrame);
      if (d <= 0 && fileFormat_.mFramesPerPacket > 0) d = fileFormat_.mFramesPerPacket;
      next = t + d;
      end = std::max(end, next);
      discard += skipSamples(*p).second;
      any = true;
    }
    av_packet_unref(p.get());
  }
  length_ = any ? std::max<SInt64>(0, end - discard - endPadding_ - origin_) : 0;
  return noErr;
}

bool Reader::setupConverter() {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(channels_));
  SwrContext* swr = nullptr;
  const int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_DBLP, int(std::lround(client_.rate)), &layout,
                                     dec_->sample_fmt, rate_, 0, nullptr);
  av_channel_layout_uninit(&layout);
  swr_.reset(swr);
  if (rc < 0 || !swr || swr_init(swr) < 0) return false;
  fifo_.reset(channels_);
  return true;
}

UInt32 Reader::bitRate() const {
  const int64_t nominal = fmt_->streams[stream_]->codecpar->bit_rate;
  const int64_t b = nominal > 0 ? nominal : fmt_->bit_rate;
  return UInt32(std::clamp<int64_t>(b, 0, UINT32_MAX));
}

namespace {

// Replaces every non-finite sample of one channel (`count` samples `stride` apart) by the line
// between its finite neighbours; `last` is the channel's last finite sample before these, and
// is updated. A run that reaches the end of the buffer holds the last finite value.
template <class T>
std::uint64_t replaceNonFiniteSamples(T* samples, std::size_t count, std::size_t stride, double& last) {
  std::uint64_t replaced = 0;
  for (std::size_t i = 0; i < count;) {
    if (std::isfinite(samples[i * stride])) {
      last = double(samples[i * stride]);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < count && !std::isfinite(samples[j * stride])) ++j;
    const double next = j < count ? double(samples[j * stride]) : last;
    const double steps = double(j - i + 1);
    for (std::size_t k = i; k < j; ++k) samples[k * stride] = T(last + (next - last) * double(k - i + 1) / steps);
    replaced += j - i;
    i = j;
  }
  return replaced;
}

template <class T>
bool allFinite(const T* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(samples[i])) return false;
  return true;
}

}  // namespace

// A float file can hold NaN and infinities. Passed on, one of them turns a rate conversion, a
// loudness measurement or a filter into NaN for the rest of the file. Each is replaced, before
// anything reads the frame, by the music around it: the line between its finite neighbours.
// (Full scale in its place would be a one-sample click that the limiter keeps at its ceiling;
// silence a click of the music's size.)
void Reader::replaceNonFinite(AVFrame& frame) {
  const auto fmt = AVSampleFormat(frame.format);
  const bool isFloat = fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP;
  const bool isDouble = fmt == AV_SAMPLE_FMT_DBL || fmt == AV_SAMPLE_FMT_DBLP;
  if ((!isFloat && !isDouble) || frame.nb_samples <= 0 || frame.ch_layout.nb_channels <= 0) return;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int planes = planar ? frame.ch_layout.nb_channels : 1;
  const std::size_t perPlane = std::size_t(frame.nb_samples) * std::size_t(planar ? 1 : frame.ch_layout.nb_channels);
  bool clean = true;
  for (int p = 0; p < planes && clean; ++p)
    clean = isFloat ? allFinite(reinterpret_cast<const float*>(frame.extended_data[p]), perPlane)
                    : allFinite(reinterpret_cast<const double*>(frame.extended_data[p]), perPlane);
  if (clean) return;
  // The decoder may share the frame's buffers: a copy of its own before changing them.
  if (av_frame_make_writable(&frame) < 0) return;
  std::uint64_t replaced = 0;
  const std::size_t channels = std::size_t(frame.ch_layout.nb_channels);
  const std::size_t perChannel = std::size_t(frame.nb_samples);
  for (std::size_t c = 0; c < channels && c < 2; ++c) {
    std::uint8_t* base = frame.extended_data[planar ? c : 0];
    const std::size_t first = planar ? 0 : c, stride = planar ? 1 : channels;
    replaced += isFloat ? replaceNonFiniteSamples(reinterpret_cast<float*>(base) + first, perChannel, stride, lastFinite_[c])
                        : replaceNonFiniteSamples(reinterpret_cast<double*>(base) + first, perChannel, stride, lastFinite_[c]);
  }
  // Counted once per place in the file: priming and seeks decode some frames again.
  const SInt64 t = frame.pts != AV_NOPTS_VALUE ? av_rescale_q(frame.pts, tb_, AVRational{1, rate_}) : nextTime_;
  if (t >= countedTo_) nonFinite_ += replaced;
  countedTo_ = std::max(countedTo_, t + frame.nb_samples);
}

void Reader::take(const AVFrame& frame) {
  if (frame.format != dec_->sample_fmt || frame.ch_layout.nb_channels != int(channels_) ||
      frame.sample_rate != rate_) {
    noteDecodeError();  // a change of format mid-stream; such frames are dropped
    return;
  }
  ++framesDecoded_;
  const SInt64 t = frame.pts != AV_NOPTS_VALUE ? av_rescale_q(frame.pts, tb_, AVRational{1, rate_}) : nextTime_;
  const SInt64 n = frame.nb_samples;
  nextTime_ = t + n;
  const SInt64 pos = t - origin_;  // file frame of the frame's first sample
  const SInt64 from = std::max<SInt64>(0, keepFrom_ - pos);
  SInt64 to = n;
  if (length_ >= 0) to = std::min(to, length_ - pos);
  if (to > from) {
    const auto fmt = AVSampleFormat(frame.format);
    const int bps = av_get_bytes_per_sample(fmt);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const std::uint8_t* in[2] = {nullptr, nullptr};
    for (unsigned c = 0; c < (planar ? channels_ : 1u); ++c)
      in[c] = frame.extended_data[c] + from * bps * (planar ? 1 : channels_);
    const int count = int(to - from);
    const int room = swr_get_out_samples(swr_.get(), count) + 16;
    std::vector<std::vector<double>> tmp(channels_, std::vector<double>(std::size_t(std::max(room, 16))));
    std::uint8_t* outs[2] = {nullptr, nullptr};
    for (unsigned c = 0; c < channels_; ++c) outs[c] = reinterpret_cast<std::uint8_t*>(tmp[c].data());
    const int made = swr_convert(swr_.get(), outs, room, in, count);
    if (made > 0) {
      const double* ptrs[2] = {tmp[0].data(), channels_ > 1 ? tmp[1].data() : nullptr};
      fifo_.append(ptrs, std::size_t(made));
    }
  }
  if (length_ >= 0 && pos + n >= length_) finish();
}

void Reader::notePacket(const AVPacket& packet) {
  if (packet.stream_index != stream_) return;
  const AVRational perFrame{1, rate_};
  const SInt64 t = packet.pts != AV_NOPTS_VALUE ? av_rescale_q(packet.pts, tb_, perFrame) : demuxedEnd_;
  SInt64 d = av_rescale_q(packet.duration, tb_, perFrame);
  if (d <= 0 && pcmCodec(codec_) && fileFormat_.mBytesPerFrame > 0) d = packet.size / SInt64(fileFormat_.mBytesPerFrame);
  if (d <= 0 && fileFormat_.mFramesPerPacket > 0) d = fileFormat_.mFramesPerPacket;
  demuxedEnd_ = std::max(demuxedEnd_, t + d);
  // FFmpeg flags a block cut short by the end of the file; where no length is stated, that end
  // is where the data ends.
  if ((packet.flags & AV_PKT_FLAG_CORRUPT) && !lengthUnstated_) noteDecodeError();
}

void Reader::noteDecodeError() {
  ++decodeErrors_;
  if (seekBase_ == 0) damaged_ = true;
}

void Reader::finish() {
  if (finished_) return;
  finished_ = true;
  // Judged only on a read from the start: a seek's preroll proves nothing either way.
  if (seekBase_ == 0 && declaredSpan_ >= 0 && demuxedEnd_ - firstPts_ + spanSlack_ < declaredSpan_) damaged_ = true;
  if (std::lround(client_.rate) == rate_) return;
  const int room = swr_get_out_samples(swr_.get(), 0) + 64;
  std::vector<std::vector<double>> tmp(channels_, std::vector<double>(std::size_t(std::max(room, 64))));
  std::uint8_t* outs[2] = {nullptr, nullptr};
  for (unsigned c = 0; c < channels_; ++c) outs[c] = reinterpret_cast<std::uint8_t*>(tmp[c].data());
  const int made = swr_convert(swr_.get(), outs, room, nullptr, 0);
  if (made > 0) {
    const double* ptrs[2] = {tmp[0].data(), channels_ > 1 ? tmp[1].data() : nullptr};
    fifo_.append(ptrs, std::size_t(made));
  }
}

OSStatus Reader::decodeSome() {
  const std::size_t before = fifo_.size();
  while (!finished_ && fifo_.size() == before) {
    int r = avcodec_receive_frame(dec_.get(), frame_.get());
    if (r == 0) {
      replaceNonFinite(*frame_);
      take(*frame_);
      av_frame_unref(frame_.get());
      continue;
    }
    if (r == AVERROR_EOF) {
      finish();
      break;
    }
    if (r == AVERROR(ENOMEM)) return memFullErr;
    if (r != AVERROR(EAGAIN)) noteDecodeError();  // damaged data: go on with the next packet
    if (demuxEnded_) {
      // Draining: only frames or the end may follow; anything else ends the stream.
      if (r == AVERROR(EAGAIN) ? avcodec_send_packet(dec_.get(), nullptr) < 0 : ++drainErrors_ > 64) finish();
      continue;
    }
    // The packet read at open comes first; later ones from the demuxer.
    if (!pkt_->data) {
      if (const int status = av_read_frame(fmt_.get(), pkt_.get()); status < 0) {
        if (status == AVERROR(EIO)) noteDecodeError();  // the disk, not the end of the file
        demuxEnded_ = true;
        avcodec_send_packet(dec_.get(), nullptr);
        continue;
      }
      notePacket(*pkt_);
    }
    if (pkt_->stream_index == stream_) {
      r = avcodec_send_packet(dec_.get(), pkt_.get());
      if (r == AVERROR(ENOMEM)) return memFullErr;
      if (r < 0 && r != AVERROR(EAGAIN)) noteDecodeError();
    }
    av_packet_unref(pkt_.get());
  }
  return noErr;
}

OSStatus Reader::read(UInt32& frames, AudioBufferList& list) {
  if (!listMatches(client_, list)) {
    frames = 0;
    return kAudio_ParamError;
  }
  const std::size_t cap = std::min<std::size_t>(frames, bufferCapacity(client_, list));
  while (fifo_.size() < cap && !finished_) {
    const OSStatus s = decodeSome();
    if (s != noErr) {
      frames = 0;
      return s;
    }
  }
  const std::size_t n = std::min(cap, fifo_.size());
  pack(client_, fifo_.planes(), fifo_.head(), n, list);
  fifo_.consume(n);
  delivered_ += SInt64(n);
  frames = UInt32(n);
  return noErr;
}

SInt64 Reader::tell() const {
  return seekBase_ + SInt64(std::llround(double(delivered_) * rate_ / client_.rate));
}

OSStatus Reader::restart(SInt64 frame) {
  av_packet_unref(pkt_.get());
  const SInt64 target = std::max(firstPts_, origin_ + frame - preroll_);
  const int64_t ts = av_rescale_q(target, AVRational{1, rate_}, tb_);
  if (av_seek_frame(fmt_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(fmt_.get(), stream_, INT64_MIN, ts, ts, 0) < 0)
    return kExtAudioFileError_InvalidSeek;
  avcodec_flush_buffers(dec_.get());
  if (!setupConverter()) return memFullErr;
  keepFrom_ = frame;
  lastFinite_[0] = lastFinite_[1] = 0;
  nextTime_ = target;
  demuxedEnd_ = target;
  damaged_ = false;
  demuxEnded_ = false;
  drainErrors_ = 0;
  finished_ = length_ >= 0 && frame >= length_;
  seekBase_ = frame;
  delivered_ = 0;
  return noErr;
}

OSStatus Reader::seek(SInt64 frame) {
  if (frame < 0) return kExtAudioFileError_InvalidSeek;
  return restart(frame);
}

OSStatus Reader::setClientFormat(const AudioStreamBasicDescription& format) {
  if (format.mFormatID != kAudioFormatLinearPCM) return kExtAudioFileError_NonPCMClientFormat;
  const auto layout = PcmLayout::from(format);
  if (!layout || !channelsConvertible(channels_, layout->channels)) return kAudioConverterErr_FormatNotSupported;
  if (!ratesConvertible(rate_, layout->rate)) return kAudioConverterErr_OutputSampleRateOutOfRange;
  const SInt64 at = tell();
  client_ = *layout;
  clientFormat_ = format;
  return restart(at);
}

}  // namespace vl::audio
