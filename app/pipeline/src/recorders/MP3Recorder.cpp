#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <lame/lame.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {
constexpr int kFlushBufferSize = 10000;

// The encoder's input: two interleaved 16-bit channels at the stream's rate. A one-channel
// stream fills both (LAME, set to one channel, reads the first of each pair).
void convertToStereo16(const float* in, UInt32 channels, UInt32 frames, std::int16_t* out) {
  for (UInt32 i = 0; i < frames; ++i) {
    for (UInt32 c = 0; c < 2; ++c) {
      const float s = in[std::size_t(i) * channels + (channels == 1 ? 0 : c)];
      const float scaled = std::nearbyint(s * 32768.0f);
      out[2 * std::size_t(i) + c] = std::int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
    }
  }
}
}  // namespace

VLMP3Recorder::~VLMP3Recorder() { close(); }

void VLMP3Recorder::close() {
  if (lameFlags_) lame_close(lameFlags_);
  if (mp3file_) std::fclose(mp3file_);
  lameFlags_ = nullptr;
  mp3file_ = nullptr;
  converter_ = false;
}

bool VLMP3Recorder::initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                                     std::uint32_t /*bitDepth*/) {
  const auto& s = stream();
  const bool convertible = s.mFormatID == kAudioFormatLinearPCM && (s.mFormatFlags & kAudioFormatFlagIsFloat) &&
                           !(s.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && s.mBitsPerChannel == 32 &&
                           (s.mChannelsPerFrame == 1 || s.mChannelsPerFrame == 2) && s.mSampleRate > 0;
  if (!convertible) {
    vl::log::printf(vl::log::Level::Error, "Could not create converter ('%s')",
                    vl::fourccToString(std::uint32_t(kAudio_ParamError)).c_str());
    return false;
  }
  converter_ = true;
  writeLameInfoHeader_ = writeLameInfoHeader;

  lameFlags_ = lame_init();
  if (!lameFlags_) {
    vl::log::error("lame_init_params failed");
    return false;
  }
  lame_set_num_channels(lameFlags_, int(s.mChannelsPerFrame));
  lame_set_in_samplerate(lameFlags_, int(s.mSampleRate));
  lame_set_mode(lameFlags_, s.mChannelsPerFrame == 1 ? MONO : STEREO);
  if (mp3Encoding_ == 1) {
    lame_set_VBR(lameFlags_, vbr_abr);
    lame_set_VBR_mean_bitrate_kbps(lameFlags_, 192);
    lame_set_VBR_q(lameFlags_, 5);
  } else {
    lame_set_brate(lameFlags_, 320);
    lame_set_quality(lameFlags_, 4);
  }
  lame_set_bWriteVbrTag(lameFlags_, writeLameInfoHeader ? 1 : 0);
  if (lame_init_params(lameFlags_) == -1) {
    vl::log::error("lame_init_params failed");
    return false;
  }

  const std::string file = beginFile(folder, name);
  if (file.empty()) return false;
  // The hidden file was just made ours, exclusively: opening it again by name truncates nothing else.
  mp3file_ = std::fopen(file.c_str(), "w+be");
  if (!mp3file_) {
    vl::log::printf(vl::log::Level::Error, "could not open new mp3 file: %s %s", file.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void VLMP3Recorder::recordDataInternal(const AudioBufferList* data, UInt32 frames) {
  if (!lameFlags_ || !converter_ || !mp3file_) {
    vl::log::error("no flags, converter, or mp3 file");
    return;
  }
  if (!data->mBuffers[0].mData) {
    vl::log::error("invalid recording data");
    return;
  }
  const UInt32 channels = std::max<UInt32>(1, data->mBuffers[0].mNumberChannels);
  const UInt32 available = data->mBuffers[0].mDataByteSize / (4 * channels);
  if (available < frames) {
    vl::log::printf(vl::log::Level::Error, "audio converter returned ('%s')",
                    vl::fourccToString(std::uint32_t(kAudio_ParamError)).c_str());
    return;
  }
  // Buffers grow to the largest block seen and are reused: no allocation per block.
  if (pcm_.size() < std::size_t(frames) * 2) pcm_.resize(std::size_t(frames) * 2);
  const std::size_t encodedSize = std::size_t(frames * 2.5 + 7200);
  if (encoded_.size() < encodedSize) encoded_.resize(encodedSize);
  convertToStereo16(static_cast<const float*>(data->mBuffers[0].mData), channels, frames, pcm_.data());

  const int result = lame_encode_buffer_interleaved(lameFlags_, pcm_.data(), int(frames), encoded_.data(),
                                                    int(encodedSize));
  switch (result) {
    case 0: return;
    case -1: vl::log::error("LAME : buffer too small"); return;
    case -2: vl::log::error("LAME : malloc() problem"); return;
    case -3: vl::log::error("LAME : lame_init_params() not called"); return;
    case -4: vl::log::error("LAME : psycho acoustic problems"); return;
    default: break;
  }
  if (result < 0) {
    vl::log::printf(vl::log::Level::Error, "LAME : encoder error %d", result);
    return;
  }
  if (std::fwrite(encoded_.data(), 1, std::size_t(result), mp3file_) != std::size_t(result)) {
    vl::log::error("error writing mp3 data");
    writeFailed_ = true;
  }
}

bool VLMP3Recorder::completeFile() {
  if (!lameFlags_ || !mp3file_) {
    close();
    return false;
  }
  unsigned char flush[kFlushBufferSize] = {};
  const int n = lame_encode_flush(lameFlags_, flush, kFlushBufferSize);
  if (n < 0) {
    vl::log::printf(vl::log::Level::Error, "lame_encode_flush returned: %d", n);
  } else if (n > kFlushBufferSize) {
    vl::log::printf(vl::log::Level::Error, "lame_encode_flush returned: %d (> %d)", n, kFlushBufferSize);
  } else if (n > 0 && std::fwrite(flush, 1, std::size_t(n), mp3file_) != std::size_t(n)) {
    vl::log::error("error writing mp3 data");
    writeFailed_ = true;
  }
  // Writes the information tag into the first frame when it was asked for; otherwise a no-op.
  lame_mp3_tags_fid(lameFlags_, mp3file_);
  if (std::fflush(mp3file_) != 0) {
    vl::log::error("error writing mp3 data");
    writeFailed_ = true;
  }
  const bool closed = std::fclose(mp3file_) == 0;
  mp3file_ = nullptr;
  close();
  return closed && !writeFailed_;
}
