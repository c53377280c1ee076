#include "Writer.h"

#include <string_view>

#include <vlaudio/AudioFile.h>
#include <vlaudio/ExtAudioFile.h>
#include <vlplatform/FileIO.h>
#include <vlplatform/Log.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <unistd.h>
#include <cmath>
#include <cstring>

namespace vl::audio {
namespace {

// The FFmpeg codec that stores linear PCM of `l` in a file of `fileType`.
AVCodecID pcmCodecFor(UInt32 fileType, const PcmLayout& l) {
  const bool wav = fileType == kAudioFileWAVEType;
  const bool aiff = fileType == kAudioFileAIFFType || fileType == kAudioFileAIFCType;
  if ((wav && l.bigEndian) || (aiff && !l.bigEndian)) return AV_CODEC_ID_NONE;
  if (l.bits != l.bytes * 8 && !l.isFloat) return AV_CODEC_ID_NONE;  // packed samples only
  const bool big = l.bigEndian;
  if (l.isFloat) {
    if (l.bits == 32) return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
    return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
  }
  switch (l.bits) {
    case 8:
      if (wav) return l.isSigned ? AV_CODEC_ID_NONE : AV_CODEC_ID_PCM_U8;
      return l.isSigned ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_NONE;
    case 16: return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
    case 24: return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
    case 32: return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
  }
}

AVSampleFormat sampleFormatFor(AVCodecID id, int bits) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8: return AV_SAMPLE_FMT_U8;
    case AV_CODEC_ID_PCM_S8: return AV_SAMPLE_FMT_U8;  // FFmpeg's s8 encoder takes unsigned input
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: return AV_SAMPLE_FMT_S16;
    case AV_CODEC_ID_PCM_S24LE: case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE: return AV_SAMPLE_FMT_S32;
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE: return AV_SAMPLE_FMT_FLT;
    case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE: return AV_SAMPLE_FMT_DBL;
    case AV_CODEC_ID_ALAC: return bits > 16 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
    case AV_CODEC_ID_AAC: return AV_SAMPLE_FMT_FLTP;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

inline double clampRound(double x, double scale) {
  double s = std::nearbyint(x * scale);
  if (!(s >= -scale)) s = -scale;
  if (s > scale - 1) s = scale - 1;
  return s;
}

// Frames [first, first + n) of planar doubles into an encoder frame of format `fmt`. 24-bit
// samples travel in the upper bits of 32-bit ones, as FFmpeg's encoders expect.
void fillFrame(AVFrame& f, const Planes& planes, std::size_t first, std::size_t n, int bits) {
  const auto fmt = AVSampleFormat(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const unsigned channels = unsigned(planes.size());
  const AVSampleFormat packedFmt = av_get_packed_sample_fmt(fmt);
  for (unsigned c = 0; c < channels; ++c) {
    const double* src = planes[c].data() + first;
    const std::size_t stride = planar ? 1 : channels;
    const std::size_t offset = planar ? 0 : c;
    std::uint8_t* base = f.extended_data[planar ? c : 0];
    switch (packedFmt) {
      case AV_SAMPLE_FMT_U8: {
        auto* d = base + offset;
        for (std::size_t i = 0; i < n; ++i) d[i * stride] = std::uint8_t(int(clampRound(src[i], 128)) + 128);
        break;
      }
      case AV_SAMPLE_FMT_S16: {
        auto* d = reinterpret_cast<std::int16_t*>(base) + offset;
        for (std::size_t i = 0; i < n; ++i) d[i * stride] = std::int16_t(clampRound(src[i], 32768.0));
        break;
      }
      case AV_SAMPLE_FMT_S32: {
        auto* d = reinterpret_cast<std::int32_t*>(base) + offset;
        if (bits == 24) {
          for (std::size_t i = 0; i < n; ++i)
            d[i * stride] = std::int32_t(std::uint32_t(std::int32_t(clampRound(src[i], 8388608.0))) << 8);
        } else {
          for (std::size_t i = 0; i < n; ++i) d[i * stride] = std::int32_t(clampRound(src[i], 2147483648.0));
        }
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        auto* d = reinterpret_cast<float*>(base) + offset;
        for (std::size_t i = 0; i < n; ++i) d[i * stride] = float(src[i]);
        break;
      }
      case AV_SAMPLE_FMT_DBL: {
        auto* d = reinterpret_cast<double*>(base) + offset;
        for (std::size_t i = 0; i < n; ++i) d[i * stride] = src[i];
        break;
      }
      default:
        break;
    }
  }
}


std::uint32_t rf64Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void rf64PutLe(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// A finished WAV file whose form has grown past `limit` becomes RF64: the JUNK chunk the muxer
// reserved right after "WAVE" turns into the ds64 chunk with the real sizes, and the form and the
// data chunk state 0xFFFFFFFF. A file the muxer made RF64 itself (past 4 GiB) and a file within
// the limit stay as they are. Returns false (errno set) when the file cannot be made right.
bool promoteWavToRf64(int fd, std::uint64_t limit, std::uint32_t blockAlign) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::int64_t size = st.st_size;
  if (size < 12 || std::uint64_t(size - 8) <= limit) return true;
  std::uint8_t head[48];
  if (!vl::readAllAt(fd, head, sizeof head, 0)) return false;
  if (std::memcmp(head, "RF64", 4) == 0) return true;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
      std::memcmp(head + 12, "JUNK", 4) != 0 || rf64Le32(head + 16) < 28) {
    errno = EINVAL;  // no room kept for the sizes: not a file of ours
    return false;
  }
  // The data chunk, and its size as it will stand in the ds64 chunk.
  std::int64_t at = 12;
  std::int64_t dataSize = -1;
  while (at + 8 <= size) {
    std::uint8_t h[8];
    if (!vl::readAllAt(fd, h, 8, at)) return false;
    const std::uint32_t stated = rf64Le32(h + 4);
    if (std::memcmp(h, "data", 4) == 0) {
      dataSize = stated == 0xFFFFFFFFu ? size - at - 8 : std::int64_t(stated);
      break;
    }
    at += 8 + std::int64_t(stated) + std::int64_t(stated & 1);
  }
  if (dataSize < 0 || at + 8 + dataSize > size) {
    errno = EINVAL;
    return false;
  }
  std::uint8_t ds64[8 + 28] = {'d', 's', '6', '4'};
  rf64PutLe(ds64 + 4, 28, 4);
  rf64PutLe(ds64 + 8, std::uint64_t(size - 8), 8);
  rf64PutLe(ds64 + 16, std::uint64_t(dataSize), 8);
  rf64PutLe(ds64 + 24, blockAlign ? std::uint64_t(dataSize) / blockAlign : 0, 8);
  rf64PutLe(ds64 + 32, 0, 4);  // no other chunk is that large
  const std::uint8_t form[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t unstated[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The sizes first, the form's name last: until then the file is the plain RIFF it was.
  return vl::writeAllAt(fd, ds64, sizeof ds64, 12) && vl::writeAllAt(fd, unstated, 4, at + 4) &&
         vl::writeAllAt(fd, form, sizeof form, 0);
}

}  // namespace

OSStatus EncoderSettings::getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* out) {
  if (!ioSize || !out) return kAudio_ParamError;
  if (id != kAudioConverterEncodeBitRate) return kAudioConverterErr_PropertyNotSupported;
  if (*ioSize < sizeof(UInt32)) return kAudioConverterErr_BadPropertySizeError;
  const UInt32 v = writer_.bitRate();
  std::memcpy(out, &v, sizeof v);
  *ioSize = sizeof v;
  return noErr;
}

OSStatus EncoderSettings::setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) {
  if (id != kAudioConverterEncodeBitRate) return kAudioConverterErr_PropertyNotSupported;
  if (!data || size != sizeof(UInt32)) return kAudioConverterErr_BadPropertySizeError;
  UInt32 v;
  std::memcpy(&v, data, sizeof v);
  return writer_.setBitRate(v);
}

OSStatus Writer::setUp(const char* name, UInt32 fileType, const AudioStreamBasicDescription& format,
                       std::unique_ptr<Writer>& w) {
  ff::quietLogs();
  w.reset(new Writer);
  w->path_ = name;
  w->fileFormat_ = format;
  w->channels_ = format.mChannelsPerFrame;
  w->rate_ = int(std::lround(format.mSampleRate));
  if (w->channels_ > 2) {
    log::printf(log::Level::Error, "cannot write '%s' with %u channels: files with more than two channels are not supported",
                name, w->channels_);
    return kAudioFileUnsupportedDataFormatError;
  }
  if (w->channels_ == 0 || w->rate_ <= 0 || w->rate_ > 384000) return kAudioFileUnsupportedDataFormatError;

  if (fileType == kAudioFileM4AType) {
    w->muxer_ = "ipod";
    if (format.mFormatID == kAudioFormatAppleLossless) {
      w->codecId_ = AV_CODEC_ID_ALAC;
      // FFmpeg's encoder stores 16 or 24 bits; deeper sources are written with 24.
      w->bits_ = format.mFormatFlags == kAppleLosslessFormatFlag_16BitSourceData || format.mFormatFlags == 0 ? 16 : 24;
      w->fileFormat_.mFormatFlags = w->bits_ == 16 ? kAppleLosslessFormatFlag_16BitSourceData
                                                   : kAppleLosslessFormatFlag_24BitSourceData;
      w->fileFormat_.mFramesPerPacket = 4096;
      w->fileFormat_.mBitsPerChannel = UInt32(w->bits_);
    } else if (format.mFormatID == kAudioFormatMPEG4AAC) {
      w->codecId_ = AV_CODEC_ID_AAC;
      w->fileFormat_.mFramesPerPacket = 1024;
    } else {
      return kAudioFileUnsupportedDataFormatError;
    }
  } else if (fileType == kAudioFileWAVEType || fileType == kAudioFileAIFFType || fileType == kAudioFileAIFCType ||
             fileType == kAudioFileCAFType) {
    const auto l = PcmLayout::from(format);
    if (!l || !l->interleaved) return kAudioFileUnsupportedDataFormatError;
    w->codecId_ = pcmCodecFor(fileType, *l);
    if (w->codecId_ == AV_CODEC_ID_NONE) return kAudioFileUnsupportedDataFormatError;
    w->bits_ = int(l->bits);
    w->muxer_ = fileType == kAudioFileWAVEType ? "wav" : fileType == kAudioFileCAFType ? "caf" : "aiff";
  } else {
    return kAudioFileUnsupportedFileTypeError;
  }
  AVFormatContext* ctx = nullptr;
  if (avformat_alloc_output_context2(&ctx, nullptr, w->muxer_, name) < 0 || !ctx) return memFullErr;
  w->out_.reset(ctx);
  return noErr;
}

OSStatus Writer::finishSetUp() {
  pkt_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!pkt_ || !frame_) return memFullErr;
  // Linear PCM files take their own format from the client until told otherwise; compressed
  // ones take 32-bit float.
  const AudioStreamBasicDescription client =
      fileFormat_.mFormatID == kAudioFormatLinearPCM ? fileFormat_ : makeFloatFormat(rate_, channels_);
  // (fileFormat_ of a linear PCM file is the format asked for.)
  if (const OSStatus s = setClientFormat(client); s != noErr) return s;
  ready_ = true;
  return noErr;
}

OSStatus Writer::create(const char* path, UInt32 fileType, const AudioStreamBasicDescription& format, UInt32 flags,
                        std::unique_ptr<Writer>& out) {
  if (!path || !*path) return kAudio_ParamError;
  std::unique_ptr<Writer> w;
  if (const OSStatus s = setUp(path, fileType, format, w); s != noErr) return s;
  // Not followed: erasing a file never writes through a symbolic link into whatever it names.
  struct stat st{};
  if (::lstat(path, &st) == 0) {
    if (!(flags & kAudioFileFlags_EraseFile) || !S_ISREG(st.st_mode)) return kAudioFilePermissionsError;
  }
  AVFormatContext* ctx = w->out_.get();
  // The "file:" prefix keeps a name with a colon from being taken for another protocol.
  const std::string url = std::string("file:") + path;
  const int rc = avio_open(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) {
    ctx->pb = nullptr;
    return ff::openStatus(rc) == kAudioFileUnsupportedFileTypeError ? kAudioFilePermissionsError : ff::openStatus(rc);
  }
  if (const OSStatus s = w->finishSetUp(); s != noErr) return s;
  out = std::move(w);
  return noErr;
}

OSStatus Writer::createOnDescriptor(int fd, UInt32 fileType, const AudioStreamBasicDescription& format, int* ioError,
                                    std::unique_ptr<Writer>& out) {
  if (fd < 0) return kAudio_ParamError;
  std::unique_ptr<Writer> w;
  const std::string name = "descriptor " + std::to_string(fd);
  if (const OSStatus s = setUp(name.c_str(), fileType, format, w); s != noErr) return s;
  w->fd_ = fd;
  if (ioError) {
    w->ioError_ = ioError;
    *ioError = 0;
  }
  // From the start of an empty file (a device such as /dev/full is written as it is).
  struct stat st{};
  if (::fstat(fd, &st) != 0 || ::lseek(fd, 0, SEEK_SET) < 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0))
    return kAudioFilePermissionsError;
  constexpr int kBufferSize = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return memFullErr;
  AVIOContext* pb = avio_alloc_context(buffer, kBufferSize, 1, w.get(), nullptr, &Writer::writePacket,
                                       &Writer::seekPacket);
  if (!pb) {
    av_free(buffer);
    return memFullErr;
  }
  w->out_->pb = pb;
  w->out_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (const OSStatus s = w->finishSetUp(); s != noErr) return s;
  out = std::move(w);
  return noErr;
}

int Writer::writePacket(void* opaque, std::uint8_t* data, int size) {
  auto* w = static_cast<Writer*>(opaque);
  if (w->failed_) return AVERROR(*w->ioError_ ? *w->ioError_ : EIO);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(w->fd_, data + done, std::size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      if (*w->ioError_ == 0) *w->ioError_ = error;
      w->failed_ = true;
      return AVERROR(error);
    }
    done += int(n);
  }
  return size;
}

std::int64_t Writer::seekPacket(void* opaque, std::int64_t offset, int whence) {
  auto* w = static_cast<Writer*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st{};
    return ::fstat(w->fd_, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(w->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) {
    const int error = errno;
    if (*w->ioError_ == 0) *w->ioError_ = error;
    w->failed_ = true;
    return AVERROR(error);
  }
  return at;
}

OSStatus Writer::writeFailure() const {
  const int error = *ioError_;
  return error == ENOSPC || error == EDQUOT ? OSStatus(dskFulErr) : OSStatus(ioErr);
}

void Writer::releaseOutput() {
  if (!out_ || !out_->pb) return;
  if (fd_ >= 0) {
    // Our own context over the caller's descriptor: freed here, the descriptor stays open.
    av_freep(&out_->pb->buffer);
    avio_context_free(&out_->pb);
  }
}

Writer::~Writer() {
  if (ready_) close();
  releaseOutput();
}

OSStatus Writer::setClientFormat(const AudioStreamBasicDescription& format) {
  if (closed_) return kAudioFileNotOpenError;
  if (format.mFormatID != kAudioFormatLinearPCM) return kExtAudioFileError_NonPCMClientFormat;
  const auto l = PcmLayout::from(format);
  if (!l || !channelsConvertible(l->channels, channels_)) return kAudioConverterErr_FormatNotSupported;
  if (!ratesConvertible(l->rate, rate_)) return kAudioConverterErr_InputSampleRateOutOfRange;
  client_ = *l;
  clientFormat_ = format;
  resample_ = std::lround(l->rate) != rate_;
  if (resample_ && !resampler_.setup(channels_, l->rate, rate_)) return kAudioConverterErr_InputSampleRateOutOfRange;
  if (fifo_.channels() != channels_) fifo_.reset(channels_);
  return noErr;
}

OSStatus Writer::setBitRate(UInt32 bitsPerSecond) {
  if (opened_) return kAudioConverterErr_OperationNotSupported;  // the encoder has started
  bitRate_ = bitsPerSecond;
  return noErr;
}

OSStatus Writer::openEncoder() {
  opened_ = true;
  const AVCodec* codec = avcodec_find_encoder(codecId_);
  if (!codec) return kAudioFileUnsupportedDataFormatError;
  enc_.reset(avcodec_alloc_context3(codec));
  if (!enc_) return memFullErr;
  enc_->sample_rate = rate_;
  av_channel_layout_default(&enc_->ch_layout, int(channels_));
  enc_->sample_fmt = sampleFormatFor(codecId_, bits_);
  enc_->time_base = AVRational{1, rate_};
  if (codecId_ == AV_CODEC_ID_ALAC || bits_ == 24) enc_->bits_per_raw_sample = bits_;
  if (codecId_ == AV_CODEC_ID_AAC && bitRate_ > 0) enc_->bit_rate = bitRate_;
  if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(enc_.get(), codec, nullptr) < 0) return kAudioFileUnsupportedDataFormatError;
  stream_ = avformat_new_stream(out_.get(), nullptr);
  if (!stream_) return memFullErr;
  if (avcodec_parameters_from_context(stream_->codecpar, enc_.get()) < 0) return memFullErr;
  stream_->time_base = enc_->time_base;
  // The movie's time scale is the sample rate: at the muxer's 1000 per second the edit list that
  // trims the encoder's priming says the length in milliseconds, rounded, and a file of less than
  // half a millisecond (one sample) came out with a length of 0, nothing for a player to play.
  AVDictionary* options = nullptr;
  const std::string_view muxer = out_->oformat->name ? out_->oformat->name : "";
  const bool movie = muxer.find("mp4") != std::string_view::npos || muxer.find("ipod") != std::string_view::npos ||
                     muxer.find("mov") != std::string_view::npos;
  if (movie) av_dict_set_int(&options, "movie_timescale", rate_, 0);
  // Room for a ds64 chunk is kept at the start, so that a file that grows past what a RIFF form
  // states is completed as RF64 (see promoteWavToRf64); a shorter one stays plain RIFF WAVE.
  if (muxer == "wav") av_dict_set(&options, "rf64", "auto", 0);
  const int header = avformat_write_header(out_.get(), &options);
  av_dict_free(&options);
  if (header < 0)
    return failed_ ? writeFailure() : kAudioFileUnsupportedDataFormatError;
  frameSize_ = enc_->frame_size > 0 ? enc_->frame_size : 4096;
  return noErr;
}

OSStatus Writer::sendFrame(AVFrame* frame) {
  int r = avcodec_send_frame(enc_.get(), frame);
  if (r < 0 && r != AVERROR_EOF) return kAudioFileUnspecifiedError;
  while ((r = avcodec_receive_packet(enc_.get(), pkt_.get())) == 0) {
    av_packet_rescale_ts(pkt_.get(), enc_->time_base, stream_->time_base);
    pkt_->stream_index = stream_->index;
    const int w = av_write_frame(out_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    if (failed_) return writeFailure();
    if (w < 0) return kAudioFilePermissionsError;
  }
  return (r == AVERROR(EAGAIN) || r == AVERROR_EOF) ? noErr : kAudioFileUnspecifiedError;
}

OSStatus Writer::encode(std::size_t frames) {
  while (frames > 0) {
    std::size_t n = std::min<std::size_t>(frames, std::size_t(frameSize_));
    std::size_t padded = n;
    // Encoders of fixed frame size without a short last frame get silence to fill it.
    if (n < std::size_t(frameSize_) && enc_->frame_size > 0 &&
        !(enc_->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
      padded = std::size_t(frameSize_);
    AVFrame* f = frame_.get();
    f->nb_samples = int(padded);
    f->format = enc_->sample_fmt;
    f->sample_rate = rate_;
    if (av_channel_layout_copy(&f->ch_layout, &enc_->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
      av_frame_unref(f);
      return memFullErr;
    }
    if (padded > n) av_samples_set_silence(f->extended_data, 0, int(padded), int(channels_), enc_->sample_fmt);
    fillFrame(*f, fifo_.planes(), fifo_.head(), n, bits_);
    f->pts = pts_;
    pts_ += SInt64(padded);
    const OSStatus s = sendFrame(f);
    av_frame_unref(f);
    fifo_.consume(n);
    frames -= n;
    if (s != noErr) return s;
  }
  return noErr;
}

OSStatus Writer::write(UInt32 frames, const AudioBufferList& list) {
  if (closed_) return kAudioFileNotOpenError;
  if (failed_) return writeFailure();
  if (frames == 0) return noErr;
  if (!listMatches(client_, list) || bufferCapacity(client_, list) < frames) return kAudio_ParamError;
  if (!opened_) {
    if (const OSStatus s = openEncoder(); s != noErr) return s;
  }
  if (!enc_ || !stream_) return kAudioFileNotOpenError;
  scratch_.assign(client_.channels, {});
  unpack(client_, list, frames, scratch_);
  mapChannels(scratch_, channels_);
  if (resample_) {
    const double* p[2] = {scratch_[0].data(), channels_ > 1 ? scratch_[1].data() : nullptr};
    if (!resampler_.process(p, frames, fifo_)) return kAudioFileUnspecifiedError;
  } else {
    fifo_.append(scratch_, 0, frames);
  }
  written_ += frames;
  const std::size_t whole = fifo_.size() - fifo_.size() % std::size_t(frameSize_);
  return encode(whole);
}

OSStatus Writer::close() {
  if (closed_) return closeStatus_;
  closed_ = true;
  OSStatus s = noErr;
  // A file whose write failed is given up as it is: the muxer is not asked to complete a file
  // it could not write (its trailer would only fail again, or worse).
  if (failed_) s = writeFailure();
  if (s == noErr && !opened_) s = openEncoder();  // an empty file is still a complete one
  if (s == noErr && enc_ && stream_) {
    if (resample_ && !resampler_.flush(fifo_)) s = kAudioFileUnspecifiedError;
    if (s == noErr) s = encode(fifo_.size());
    if (s == noErr) s = sendFrame(nullptr);
    if (s == noErr && !failed_ && av_write_trailer(out_.get()) < 0) s = kAudioFilePermissionsError;
  }
  if (out_ && out_->pb) {
    if (fd_ >= 0) {
      if (!failed_) avio_flush(out_->pb);
      releaseOutput();
    } else if (avio_closep(&out_->pb) < 0 && s == noErr) {
      s = kAudioFilePermissionsError;
    }
  }
  if (s == noErr && !failed_ && muxer_ && std::strcmp(muxer_, "wav") == 0) {
    const std::uint32_t blockAlign = channels_ * std::uint32_t((bits_ + 7) / 8);
    const int fd = fd_ >= 0 ? fd_ : ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool promoted = fd >= 0 && promoteWavToRf64(fd, formSizeLimit(), blockAlign);
    if (!promoted) {
      if (*ioError_ == 0) *ioError_ = errno ? errno : EIO;
      failed_ = true;
    }
    if (fd >= 0 && fd != fd_) ::close(fd);
  }
  if (failed_) s = writeFailure();
  closeStatus_ = s;
  return s;
}

}  // namespace vl::audio
