/*
 * Turns 32-bit float PCM into MP3 with LAME and writes it to the hidden file the base recorder
 * owns. initWithFileName prepares the encoder and then opens the file; recordDataInternal
 * converts, encodes and writes one block per call; completeFile drains the encoder and fills in
 * the information tag. lameFlags_, converter_ and open_ tell the later steps whether setup went
 * through, and close() resets all three. The descriptor stays with the base class, which puts the
 * file in place or removes it.
 */
#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <lame/lame.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int kFlushBufferSize = 10000;

// The encoder's input: two interleaved 16-bit channels at the stream's rate. A one-channel
// stream fills both (LAME, set to one channel, reads the first of each pair).
void convertToStereo16(const float* in, UInt32 channels, UInt32 frames, std::int16_t* out) {
  for (UInt32 i = 0; i < frames; ++i) {
    for (UInt32 c = 0; c < 2; ++c) {
      const float s = in[std::size_t(i) * channels + (channels == 1 ? 0 : c)];
      // Clamped before the cast, since a float outside the 16-bit range has no defined conversion:
      // 0.5 gives 16384, -1.0 gives -32768, but 1.0 gives 32768 and is cut to 32767.
      const float scaled = std::nearbyint(s * 32768.0f);
      out[2 * std::size_t(i) + c] = std::int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
    }
  }
}
}  // namespace

VLMP3Recorder::~VLMP3Recorder() {
  // The worker has to end before the encoder is freed; the base destructor stops it too, but only
  // once this class's members are gone.
  stopEncodingThread();
  close();
}

// Frees the encoder, not the file. It may run twice, from completeFile and then the destructor,
// because the pointer is cleared.
void VLMP3Recorder::close() {
  if (lameFlags_) lame_close(lameFlags_);
  lameFlags_ = nullptr;
  open_ = false;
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
  // 1 selects an average bitrate of 192 kbps; any other value gives a constant 320 kbps.
  if (mp3Encoding_ == 1) {
    lame_set_VBR(lameFlags_, vbr_abr);
    lame_set_VBR_mean_bitrate_kbps(lameFlags_, 192);
    lame_set_VBR_q(lameFlags_, 5);
  } else {
    lame_set_brate(lameFlags_, 320);
    lame_set_quality(lameFlags_, 4);
  }
  lame_set_bWriteVbrTag(lameFlags_, writeLameInfoHeader ? 1 : 0);
  // On failure the encoder stays allocated until the destructor frees it; open_ is still false, so
  // blocks are refused meanwhile.
  if (lame_init_params(lameFlags_) == -1) {
    vl::log::error("lame_init_params failed");
    return false;
  }

  // Last, so that a refused format or setting leaves no hidden file behind.
  if (beginFile(folder, name).empty()) return false;
  open_ = true;
  return true;
}

void VLMP3Recorder::recordDataInternal(const AudioBufferList* data, UInt32 frames) {
  if (!lameFlags_ || !converter_ || !open_) {
    vl::log::error("no flags, converter, or mp3 file");
    return;
  }
  if (!data->mBuffers[0].mData) {
    vl::log::error("invalid recording data");
    return;
  }
  const UInt32 channels = std::max<UInt32>(1, data->mBuffers[0].mNumberChannels);
  // Whole frames the buffer really holds: 4096 bytes of stereo make 512. A block that claims more
  // is dropped whole rather than read past its end.
  const UInt32 available = data->mBuffers[0].mDataByteSize / (4 * channels);
  if (available < frames) {
    vl::log::printf(vl::log::Level::Error, "audio converter returned ('%s')",
                    vl::fourccToString(std::uint32_t(kAudio_ParamError)).c_str());
    return;
  }
  // Buffers grow to the largest block seen and are reused: no allocation per block.
  if (pcm_.size() < std::size_t(frames) * 2) pcm_.resize(std::size_t(frames) * 2);
  // Room for LAME's worst case and more: 512 frames give 1280 + 7200 = 8480 bytes.
  const std::size_t encodedSize = std::size_t(frames * 2.5 + 7200);
  if (encoded_.size() < encodedSize) encoded_.resize(encodedSize);
  convertToStereo16(static_cast<const float*>(data->mBuffers[0].mData), channels, frames, pcm_.data());

  const int result = lame_encode_buffer_interleaved(lameFlags_, pcm_.data(), int(frames), encoded_.data(),
                                                    int(encodedSize));
  switch (result) {
    // Not an error: LAME keeps samples until it can put out a frame.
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
  // The result can be ignored here: a failed write stays in writeError_, which finishRecording
  // checks.
  writeAll(encoded_.data(), std::size_t(result), "mp3");
}

bool VLMP3Recorder::completeFile() {
  if (!lameFlags_ || !open_) {
    close();
    return false;
  }
  unsigned char flush[kFlushBufferSize] = {};
  const int n = lame_encode_flush(lameFlags_, flush, kFlushBufferSize);
  // The flush holds the last frames of the music: a file without them is short, so it fails the
  // recording rather than go in place as if it were complete.
  bool ok = true;
  if (n < 0) {
    vl::log::printf(vl::log::Level::Error, "lame_encode_flush returned: %d", n);
    ok = false;
  } else if (n > kFlushBufferSize) {
    vl::log::printf(vl::log::Level::Error, "lame_encode_flush returned: %d (> %d)", n, kFlushBufferSize);
    ok = false;
  } else if (n > 0) {
    ok = writeAll(flush, std::size_t(n), "mp3");
  }
  // The information tag takes the place of the empty frame the encoder put first, when it was
  // asked for; written through the descriptor like the rest.
  if (ok && writeLameInfoHeader_) {
    unsigned char frame[2880];
    const std::size_t size = lame_get_lametag_frame(lameFlags_, frame, sizeof frame);
    if (size > sizeof frame) {
      vl::log::printf(vl::log::Level::Error, "lame_get_lametag_frame returned: %zu", size);
      ok = false;
    } else if (size > 0) {
      // Written at offset 0 over the placeholder, so the length stays the same. It comes after the
      // flush, when the encoder's totals are final, and before close() frees them.
      const ssize_t written = ::pwrite(writingDescriptor(), frame, size, 0);
      if (written != ssize_t(size)) ok = failWrite(written < 0 ? errno : EIO, "mp3");
    }
  }
  close();
  return ok;
}
