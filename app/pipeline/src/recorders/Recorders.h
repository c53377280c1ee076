#pragma once

#include <vlpipeline/Recorder.h>

#include <FLAC/stream_encoder.h>

#include <cstdio>
#include <vector>

struct lame_global_struct;

// MP3 through LAME: float frames become 16-bit two-channel frames, encoded at a constant 320
// kbit/s or an average 192 kbit/s ("mp3 encoding" 1), with or without the LAME information tag.
class VLMP3Recorder final : public VLRecorder {
 public:
  VLMP3Recorder(const AudioStreamBasicDescription& stream, int mp3Encoding)
      : VLRecorder(stream), mp3Encoding_(mp3Encoding) {}
  ~VLMP3Recorder() override;
  void finishRecording() override;

 protected:
  bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                        std::uint32_t bitDepth) override;
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override;

 private:
  void close();

  int mp3Encoding_;
  lame_global_struct* lameFlags_ = nullptr;
  bool converter_ = false;  // float → 16-bit stereo conversion set up for the stream
  std::FILE* mp3file_ = nullptr;
  bool writeLameInfoHeader_ = false;
  std::vector<std::int16_t> pcm_;
  std::vector<unsigned char> encoded_;
};

// FLAC through libFLAC at 16 or 24 bits.
class VLFLACRecorder final : public VLRecorder {
 public:
  explicit VLFLACRecorder(const AudioStreamBasicDescription& stream) : VLRecorder(stream) {}
  ~VLFLACRecorder() override;
  void finishRecording() override;
  std::uint32_t bitDepth() const { return bitDepth_; }

 protected:
  bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                        std::uint32_t bitDepth) override;
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override;

 private:
  FLAC__StreamEncoder* encoder_ = nullptr;
  bool finished_ = false;
  std::uint32_t bitDepth_ = 16;
  std::vector<FLAC__int32> samples_;
};

// Float to the FLAC recorder's integers: scaled in single precision, clamped, truncated.
std::int32_t flacSampleFromFloat(float s, std::uint32_t bitDepth);
