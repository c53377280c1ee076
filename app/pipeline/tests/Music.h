#pragma once
// Audio the pipeline's tests hand to recorders and write as input files.

#include "TestSupport.h"

#include <vlpipeline/Recorder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::pipeline::testing {

// Every output format, with its file name extension.
struct FormatCase {
  std::int32_t format;
  const char* extension;
};
inline constexpr FormatCase kEveryFormat[] = {
    {VLRecorder::kWAV, "wav"}, {VLRecorder::kAIFF, "aiff"}, {VLRecorder::kALAC, "m4a"},
    {VLRecorder::kAAC, "m4a"}, {VLRecorder::kMP3, "mp3"},   {VLRecorder::kFLAC, "flac"},
};

// Hands interleaved stereo float frames to the recorder in blocks of 1024 frames.
inline void recordAll(VLRecorder& r, const std::vector<float>& samples) {
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t at = 0; at < frames; at += 1024) {
    const UInt32 n = UInt32(std::min<std::size_t>(1024, frames - at));
    list.mBuffers[0].mData = const_cast<float*>(samples.data() + at * 2);
    list.mBuffers[0].mDataByteSize = n * 8;
    r.recordData(&list, n);
  }
}

// Something like music: a tone (its phase a little apart in the two channels) over noise, as
// 16-bit stereo PCM WAV at 44.1 kHz.
inline void writeMusic(const std::string& path, double seconds, double hertz = 110.0, std::uint32_t seed = 12345u) {
  constexpr unsigned rate = 44100;
  const auto frames = std::size_t(rate * seconds);
  std::string data;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
      const double v = 0.3 * std::sin(2 * M_PI * hertz * double(i) / rate + c) + 0.1 * noise;
      const auto q = std::int16_t(std::lround(v * 32767));
      data += char(q & 0xff);
      data += char((q >> 8) & 0xff);
    }
  writeStereoPcm16Wav(path, rate, data);
}

}  // namespace vl::pipeline::testing
