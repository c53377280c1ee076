#pragma once

#include <vlaudio/ExtAudioFile.h>

#include <vector>

namespace vl::audiotest {

// Reads an open file to its end in 32-bit float interleaved frames of `channels` channels at
// `rate` (0: the file's own rate), in blocks of `block` frames.
inline std::vector<float> readAllFloat(ExtAudioFileRef f, unsigned channels, double rate, UInt32 block = 4096,
                                       OSStatus* status = nullptr) {
  AudioStreamBasicDescription fileFormat;
  UInt32 size = sizeof fileFormat;
  ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat);
  AudioStreamBasicDescription client = makeFloatFormat(rate > 0 ? rate : fileFormat.mSampleRate, channels);
  OSStatus s = ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
  std::vector<float> out, buf(std::size_t(block) * channels);
  while (s == noErr) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channels, UInt32(buf.size() * sizeof(float)), buf.data()};
    UInt32 frames = block;
    s = ExtAudioFileRead(f, &frames, &list);
    if (s != noErr || frames == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(frames * channels));
  }
  if (status) *status = s;
  return out;
}

// Index of the first frame whose first channel exceeds `threshold` in magnitude, or -1.
inline long firstAbove(const std::vector<float>& interleaved, unsigned channels, float threshold = 0.4f) {
  for (std::size_t i = 0; i < interleaved.size(); i += channels)
    if (interleaved[i] > threshold || interleaved[i] < -threshold) return long(i / channels);
  return -1;
}

}  // namespace vl::audiotest
