#include "recorders/Recorders.h"

#include <vlplatform/Log.h>

#include <FLAC/metadata.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

std::int32_t flacSampleFromFloat(float s, std::uint32_t bitDepth) {
  // Full scale of the file's own depth (32767 at 16 bits, 8388607 at 24), so that a depth between
  // the two is not written 4 to 7 bits too quiet.
  const float top = float((1u << (bitDepth - 1)) - 1);
  return std::int32_t(std::clamp(s * top, -top - 1.0f, top));
}

VLFLACRecorder::~VLFLACRecorder() {
  stopEncodingThread();
  if (encoder_) FLAC__stream_encoder_delete(encoder_);
  if (paddingBlock_) FLAC__metadata_object_delete(paddingBlock_);
}

bool VLFLACRecorder::initWithFileName(const std::string& name, const std::string& folder,
                                      bool /*writeLameInfoHeader*/, std::uint32_t bitDepth) {
  bool ok = true;
  encoder_ = FLAC__stream_encoder_new();
  if (!encoder_) {
    vl::log::error("could not create FLAC encoder");
    return false;
  }
  if (!FLAC__stream_encoder_set_channels(encoder_, stream().mChannelsPerFrame)) {
    vl::log::error("could not set FLAC channels");
    ok = false;
  }
  if (!FLAC__stream_encoder_set_sample_rate(encoder_, std::uint32_t(stream().mSampleRate))) {
    vl::log::error("could not set FLAC sample rate");
    ok = false;
  }
  bitDepth_ = bitDepth < 17 ? 16 : bitDepth >= 24 ? 24 : bitDepth;
  if (!FLAC__stream_encoder_set_bits_per_sample(encoder_, bitDepth_)) {
    vl::log::error("could not set FLAC bits per sample");
    ok = false;
  }
  if (ok && padding_ > 0) {
    // The room the tags take later, behind the encoder's own comment block.
    paddingBlock_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    // (The encoder writes no block of the full 24-bit length.)
    if (paddingBlock_) paddingBlock_->length = std::min<std::uint32_t>(padding_, (1u << 24) - 8);
    if (!paddingBlock_ || !FLAC__stream_encoder_set_metadata(encoder_, &paddingBlock_, 1)) {
      vl::log::error("could not set FLAC padding");
      ok = false;
    }
  }
  if (!ok) return false;
  if (beginFile(folder, name).empty()) return false;
  // The encoder writes through the hidden file's descriptor, never by its name: it starts on the
  // stream (FLAC__stream_encoder_init_stream) rather than on a path, and its failure line names
  // that call, not "FLAC__stream_encoder_init_file() failed: %s".
  const auto status = FLAC__stream_encoder_init_stream(encoder_, &VLFLACRecorder::writeCallback,
                                                       &VLFLACRecorder::seekCallback, &VLFLACRecorder::tellCallback,
                                                       nullptr, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    vl::log::printf(vl::log::Level::Error, "FLAC__stream_encoder_init_stream() failed: %s",
                    FLAC__StreamEncoderInitStatusString[status]);
    return false;
  }
  return true;
}

FLAC__StreamEncoderWriteStatus VLFLACRecorder::writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                             std::size_t bytes, std::uint32_t, std::uint32_t,
                                                             void* self) {
  return static_cast<VLFLACRecorder*>(self)->writeAll(buffer, bytes, "flac")
             ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus VLFLACRecorder::seekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                           void* self) {
  auto* r = static_cast<VLFLACRecorder*>(self);
  if (::lseek(r->writingDescriptor(), off_t(offset), SEEK_SET) < 0) {
    r->failWrite(errno, "flac");
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus VLFLACRecorder::tellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                           void* self) {
  const off_t at = ::lseek(static_cast<VLFLACRecorder*>(self)->writingDescriptor(), 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = FLAC__uint64(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void VLFLACRecorder::recordDataInternal(const AudioBufferList* data, UInt32 frames) {
  if (!encoder_ || finished_) {
    vl::log::error("no flac encoder to record with");
    return;
  }
  if (frames == 0) {
    vl::log::error("no frames to record");
    return;
  }
  if (!data->mBuffers[0].mData) {
    vl::log::error("invalid recording data");
    return;
  }
  const std::size_t count = std::size_t(frames) * data->mBuffers[0].mNumberChannels;
  if (samples_.size() < count) samples_.resize(count);
  const auto* in = static_cast<const float*>(data->mBuffers[0].mData);
  for (std::size_t i = 0; i < count; ++i) samples_[i] = flacSampleFromFloat(in[i], bitDepth_);
  // An encoder failure of its own loses the file all the same: it fails the recording, whose
  // line carries the encoder's text.
  if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), frames) && writeError() == 0)
    failWrite(EIO, "flac", "could not process FLAC encoding");
}

bool VLFLACRecorder::completeFile() {
  if (!encoder_ || finished_) return false;
  finished_ = true;
  if (!FLAC__stream_encoder_finish(encoder_)) {
    if (writeError() == 0) vl::log::error("finishing FLAC encoding failed");
    return false;
  }
  return writeError() == 0;
}
