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
      : VLRecorder(stream), mp3Encoding_(mp3Encoding) {
    encodeOnItsOwnThread([this](const AudioBufferList* data, UInt32 frames) { VLMP3Recorder::recordDataInternal(data, frames); });
  }
  ~VLMP3Recorder() override;

 protected:
  bool completeFile() override;
  bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                        std::uint32_t bitDepth) override;
  std::string fileExtension() const override { return "mp3"; }
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override;

 private:
  void close();

  int mp3Encoding_;
  lame_global_struct* lameFlags_ = nullptr;
  bool converter_ = false;  // float → 16-bit stereo conversion set up for the stream
  bool open_ = false;        // the hidden file is created
  bool writeLameInfoHeader_ = false;
  std::vector<std::int16_t> pcm_;
  std::vector<unsigned char> encoded_;
};

// FLAC through libFLAC at 16 or 24 bits; with a padding of `padding` bytes after the stream
// description when it is not 0.
class VLFLACRecorder final : public VLRecorder {
 public:
  VLFLACRecorder(const AudioStreamBasicDescription& stream, std::uint32_t padding)
      : VLRecorder(stream), padding_(padding) {
    encodeOnItsOwnThread([this](const AudioBufferList* data, UInt32 frames) { VLFLACRecorder::recordDataInternal(data, frames); });
  }
  ~VLFLACRecorder() override;
  std::uint32_t bitDepth() const { return bitDepth_; }

 protected:
  bool completeFile() override;
  bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                        std::uint32_t bitDepth) override;
  std::string fileExtension() const override { return "flac"; }
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override;

 private:
  static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                      std::size_t bytes, std::uint32_t samples,
                                                      std::uint32_t frame, void* self);
  static FLAC__StreamEncoderSeekStatus seekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self);
  static FLAC__StreamEncoderTellStatus tellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self);

  FLAC__StreamEncoder* encoder_ = nullptr;
  std::uint32_t padding_ = 0;
  FLAC__StreamMetadata* paddingBlock_ = nullptr;  // the encoder's until it is deleted
  bool finished_ = false;
  std::uint32_t bitDepth_ = 16;
  std::vector<FLAC__int32> samples_;
};

// Float to the FLAC recorder's integers: scaled in single precision, clamped, truncated.
std::int32_t flacSampleFromFloat(float s, std::uint32_t bitDepth);

// The recorders that write through an extended audio file. Each format differs only in its file
// type, extension, file data format and the words of its log lines.
class VLExtAudioFileRecorder : public VLRecorder {
 public:
  ~VLExtAudioFileRecorder() override;

 protected:
  bool completeFile() override;
  struct Kind {
    const char* className;   // for log lines, e.g. "VLWAVRecorder"
    const char* shortName;   // "wav", "aiff", "alac", "aac", "caf"
    UInt32 fileType;
    bool setClientFormat;    // every format but the temporary CAF converts from the stream
  };
  VLExtAudioFileRecorder(const AudioStreamBasicDescription& stream, Kind kind) : VLRecorder(stream), kind_(kind) {
    // Encoding and writing on a thread of their own, beside the rendering.
    encodeOnItsOwnThread([this](const AudioBufferList* data, UInt32 frames) {
        VLExtAudioFileRecorder::recordDataInternal(data, frames);
      });
  }

  std::string fileExtension() const override { return kind_.shortName; }
  virtual AudioStreamBasicDescription fileDataFormat(std::uint32_t bitDepth) const = 0;
  // After creation: the AAC recorder sets its encoder's bit rate here.
  virtual void configure(struct OpaqueExtAudioFile*) {}

  bool initWithFileName(const std::string& name, const std::string& folder, bool writeLameInfoHeader,
                        std::uint32_t bitDepth) override;
  void recordDataInternal(const AudioBufferList* data, UInt32 frames) override;

 private:
  void noteFailure(OSStatus status);

  Kind kind_;
  struct OpaqueExtAudioFile* file_ = nullptr;
  int ioError_ = 0;  // the errno of the file's first failed write
};

// Integer PCM at the requested depth (16 when 16 or less), little-endian.
class VLWAVRecorder final : public VLExtAudioFileRecorder {
 public:
  explicit VLWAVRecorder(const AudioStreamBasicDescription& stream)
      : VLExtAudioFileRecorder(stream, {"VLWAVRecorder", "wav", kAudioFileWAVEType, true}) {}

 protected:
  AudioStreamBasicDescription fileDataFormat(std::uint32_t bitDepth) const override;
};

// As WAV, big-endian, extension "aiff".
class VLAIFFRecorder : public VLExtAudioFileRecorder {
 public:
  explicit VLAIFFRecorder(const AudioStreamBasicDescription& stream)
      : VLExtAudioFileRecorder(stream, {"VLAIFFRecorder", "aiff", kAudioFileAIFFType, true}) {}

 protected:
  std::string fileExtension() const override { return "aiff"; }
  AudioStreamBasicDescription fileDataFormat(std::uint32_t bitDepth) const override;
};

class VLAIFRecorder final : public VLAIFFRecorder {
 public:
  using VLAIFFRecorder::VLAIFFRecorder;

 protected:
  std::string fileExtension() const override { return "aif"; }
};

// Apple Lossless in M4A.
class VLALACRecorder final : public VLExtAudioFileRecorder {
 public:
  explicit VLALACRecorder(const AudioStreamBasicDescription& stream)
      : VLExtAudioFileRecorder(stream, {"VLALACRecorder", "alac", kAudioFileM4AType, true}) {}

 protected:
  std::string fileExtension() const override { return "m4a"; }
  AudioStreamBasicDescription fileDataFormat(std::uint32_t bitDepth) const override;
};

// AAC in M4A at 256 kbit/s.
class VLAACRecorder final : public VLExtAudioFileRecorder {
 public:
  explicit VLAACRecorder(const AudioStreamBasicDescription& stream)
      : VLExtAudioFileRecorder(stream, {"VLAACRecorder", "aac", kAudioFileM4AType, true}) {}

 protected:
  std::string fileExtension() const override { return "m4a"; }
  AudioStreamBasicDescription fileDataFormat(std::uint32_t bitDepth) const override;
  void configure(struct OpaqueExtAudioFile* file) override;
};

// Pass two's temporary file: the stream's own 32-bit float frames, unconverted.
class VLCAFRecorder final : public VLExtAudioFileRecorder {
 public:
  explicit VLCAFRecorder(const AudioStreamBasicDescription& stream)
      : VLExtAudioFileRecorder(stream, {"VLCAFRecorder", "caf", kAudioFileCAFType, false}) {}

 protected:
  AudioStreamBasicDescription fileDataFormat(std::uint32_t) const override { return stream(); }
};
