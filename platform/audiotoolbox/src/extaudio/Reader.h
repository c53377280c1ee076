#pragma once

#include "FFmpeg.h"
#include "Fifo.h"
#include "Pcm.h"

#include <vlaudio/CoreAudioTypes.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vl::audio {

// Reads one audio file through FFmpeg and hands out the frames that a Core Audio reader
// delivers (see the priming policy in Reader.cpp).
class Reader {
 public:
  static OSStatus open(const char* path, std::unique_ptr<Reader>& out);

  const AudioStreamBasicDescription& fileFormat() const { return fileFormat_; }
  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  SInt64 lengthFrames() const { return length_ < 0 ? 0 : length_; }
  UInt32 bitRate() const;

  OSStatus setClientFormat(const AudioStreamBasicDescription& format);
  OSStatus read(UInt32& frames, AudioBufferList& list);
  OSStatus seek(SInt64 frame);
  SInt64 tell() const;
  // Whether a read from the file's start found the data damaged: the stream ended before the
  // length the file declares exactly (a header's data size, sample tables, an encoder's frame
  // count), or the decoder refused some of it. Estimated lengths are not judged.
  bool damaged() const { return damaged_; }
  // Decoded float samples that were NaN or infinite, replaced as they came (see Reader.cpp).
  std::uint64_t nonFiniteSamples() const { return nonFinite_; }

 private:
  Reader() = default;
  OSStatus openStream(const char* path);
  OSStatus measure(const char* path);
  OSStatus readWithoutEdits(const char* path);
  bool setupConverter();
  OSStatus restart(SInt64 frame);
  // Decodes until the fifo grows or the stream ends; false on a fatal error.
  OSStatus decodeSome();
  void take(const AVFrame& frame);
  void replaceNonFinite(AVFrame& frame);
  void finish();
  void notePacket(const AVPacket& packet);
  void noteDecodeError();
  void noteDemuxEnd(int status);

  ff::Input fmt_;
  ff::Codec dec_;
  ff::Packet pkt_;
  ff::Frame frame_;
  ff::Swr swr_;
  int stream_ = -1;
  AVRational tb_{1, 1};
  int rate_ = 0;
  unsigned channels_ = 0;
  AVCodecID codec_ = AV_CODEC_ID_NONE;

  AudioStreamBasicDescription fileFormat_{};
  AudioStreamBasicDescription clientFormat_{};
  PcmLayout client_;

  // Positions below are in frames of the file's rate, on the stream's time line.
  SInt64 origin_ = 0;       // time of the file's frame 0
  SInt64 length_ = -1;      // frames the file declares; -1 unknown
  SInt64 preroll_ = 0;      // decoding that a seek starts ahead of its target
  SInt64 firstPts_ = 0;     // time of the first packet
  SInt64 endPadding_ = 0;   // frames of encoder padding at the end that the demuxer keeps
  SInt64 editedLength_ = -1;  // frames a movie file's edit list presents; -1 none
  bool editsIgnored_ = false;  // read on the media's time line, not the edits'
  SInt64 keepFrom_ = 0;     // first file frame to keep after a seek
  SInt64 nextTime_ = 0;     // expected time of the next decoded frame when it carries none
  bool demuxEnded_ = false;
  bool finished_ = false;
  int decodeErrors_ = 0;
  int drainErrors_ = 0;
  int framesDecoded_ = 0;
  SInt64 declaredSpan_ = -1;  // frames from the first packet's time to the declared end; -1 unknown
  SInt64 spanSlack_ = 0;      // frames the declared end may lie past the last packet's end
  SInt64 demuxedEnd_ = 0;     // end time of the last packet read
  bool damaged_ = false;
  bool lengthUnstated_ = false;  // a WAV from a pipe: its data goes to the end of the file
  std::uint64_t nonFinite_ = 0;
  double lastFinite_[2] = {0, 0};  // each channel's last finite decoded sample
  SInt64 countedTo_ = INT64_MIN;  // stream time up to which frames were counted

  PlaneFifo fifo_;           // client rate, the file's channels
  SInt64 seekBase_ = 0;      // file frame of the last seek
  SInt64 delivered_ = 0;     // client frames handed out since then
};

}  // namespace vl::audio
