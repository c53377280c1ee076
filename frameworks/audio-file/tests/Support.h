/*
 * Writes FLAC test files, reads audio files back as interleaved floats and compares them with the
 * samples they were made from. A test typically writes a file, opens it through a Handle, passes
 * the handle's file to readAll and checks the result. The GoogleTest checks inside these helpers
 * record failures in the running test, so they belong inside a test body.
 */
#pragma once

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudiotest/Fixtures.h>

#include <FLAC/stream_encoder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brvtest {

using namespace vl::audiotest;

// Encodes integer samples as FLAC with libFLAC (any depth libFLAC takes, 4 to 24 bits).
inline bool writeFlac(const std::string& path, const PcmData& d) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (!e) return false;
  FLAC__stream_encoder_set_channels(e, d.channels);
  FLAC__stream_encoder_set_bits_per_sample(e, d.bits);
  FLAC__stream_encoder_set_sample_rate(e, d.rate);
  FLAC__stream_encoder_set_total_samples_estimate(e, d.frames());
  // Depths outside the subset's list (such as 4 bits) need the full format.
  if (d.bits % 4 != 0 || d.bits < 8) FLAC__stream_encoder_set_streamable_subset(e, false);
  bool ok = FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  // With no samples nothing is processed, but the encoder is still finished below.
  if (ok && d.frames() > 0)
    ok = FLAC__stream_encoder_process_interleaved(e, d.ints.data(), unsigned(d.frames()));
  // Finish stands first so that it runs even after an earlier failure; the other way round, &&
  // would skip it.
  ok = FLAC__stream_encoder_finish(e) && ok;
  FLAC__stream_encoder_delete(e);
  return ok;
}

// Owns one open file and disposes of it at the end of the scope, also when an assertion leaves the
// test early. Use one Handle for each file, since open() replaces the pointer.
struct Handle {
  BRVAudioFile* file = nullptr;
  ~Handle() { BRVAudioFileDispose(file); }
  OSStatus open(const std::string& path) { return BRVAudioFileOpen(&file, path.c_str()); }
};

// Reads to the end as float interleaved frames of `channels` channels at `rate` (0: the
// file's rate) in blocks of `block` frames.
inline std::vector<float> readAll(BRVAudioFile* f, unsigned channels, double rate, UInt32 block = 4096,
                                  OSStatus* status = nullptr) {
  AudioStreamBasicDescription fileFormat;
  BRVAudioFileGetFileStreamFormat(f, &fileFormat);
  AudioStreamBasicDescription client = makeFloatFormat(rate > 0 ? rate : fileFormat.mSampleRate, channels);
  OSStatus s = BRVAudioFileSetReadStreamFormat(f, &client);
  std::vector<float> out, buf(std::size_t(block) * channels);
  while (s == noErr) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channels, UInt32(buf.size() * 4), buf.data()};
    // Goes in as the room in the buffer and comes back as the frames read, so it is set anew on
    // each round.
    UInt32 frames = block;
    s = BRVAudioFileRead(f, &frames, &list);
    // Zero frames without an error is the end of the file. After an error the frames read so far
    // are still returned, and status tells the two apart.
    if (s != noErr || frames == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(frames * channels));
  }
  if (status) *status = s;
  return out;
}

inline SInt64 lengthOf(BRVAudioFile* f) {
  // Stays -1 if the call fails without setting it.
  SInt64 n = -1;
  EXPECT_EQ(BRVAudioFileGetLengthFrames(f, &n), noErr);
  return n;
}

// Compares floats exactly, without a tolerance. The size check comes first because it guards the
// indexing, and a failed ASSERT leaves just this helper, not the calling test.
inline void expectSamplesEqual(const PcmData& src, const std::vector<float>& got) {
  ASSERT_EQ(got.size(), src.frames() * src.channels);
  for (std::size_t f = 0; f < src.frames(); ++f)
    for (unsigned c = 0; c < src.channels; ++c)
      ASSERT_EQ(got[f * src.channels + c], src.at(f, c)) << "frame " << f << " channel " << c;
}

// Looks at the first channel alone and returns a frame number: in stereo, a hit at index 6 is
// frame 3. It gives -1 if nothing exceeds the threshold.
inline long firstAbove(const std::vector<float>& interleaved, unsigned channels, float threshold = 0.4f) {
  for (std::size_t i = 0; i < interleaved.size(); i += channels)
    if (interleaved[i] > threshold || interleaved[i] < -threshold) return long(i / channels);
  return -1;
}

}  // namespace brvtest
