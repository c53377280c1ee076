/*
 * Checks sample storage and rate conversion with buffers whose values mostly encode their own
 * position, so that a wrong channel or frame shows up as a wrong number. The SampleBuffer tests
 * take small buffers through construction, copying, moving, out-of-range reads and channel
 * changes. The Resample tests read the converted buffer relative to its lead-in, because a
 * non-empty result carries 64 extra frames on each side of the source's span.
 */
#include <corvessa/dsp/SampleBuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>

namespace corvessa {
namespace {

// Each value is frame * 10 + channel, so channel 1 of frame 4 holds 41.
SampleBuffer ramp(std::int32_t frames, std::int32_t channels, float rate = 44100.0f) {
  SampleBuffer b(frames, channels, rate);
  for (std::int32_t f = 0; f < frames; ++f)
    for (std::int32_t c = 0; c < channels; ++c) b.setSample(c, f, static_cast<float>(f * 10 + c));
  return b;
}

TEST(SampleBuffer, DefaultAndPaddedAlignedStorage) {
  SampleBuffer d;
  EXPECT_EQ(d.sampleRate(), 44100.0f);
  EXPECT_EQ(d.channels(), 1);
  EXPECT_EQ(d.frameCount(), 0);
  EXPECT_EQ(d.data(), nullptr);

  SampleBuffer b(3, 1, 48000.0f);
  b.setSample(0, 2, 5.0f);
  ASSERT_NE(b.data(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 32, 0u);
  EXPECT_EQ(b.data()[3], 0.0f);  // the fourth float of the group exists and is zero
  // Three floats of four bytes: the padding float read above is not counted.
  EXPECT_EQ(b.byteSize(), 12);
  EXPECT_EQ(b.sampleCount(), 3);
}

TEST(SampleBuffer, CopyMoveAndAssign) {
  SampleBuffer a = ramp(5, 2);
  SampleBuffer copy(a);
  EXPECT_NE(copy.data(), a.data());
  EXPECT_EQ(copy.sample(1, 4), 41.0f);
  SampleBuffer moved(std::move(copy));
  // A moved-from buffer must give up its pointer, or two buffers would own the same storage.
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(moved.sample(0, 3), 30.0f);
  SampleBuffer target = ramp(2, 1);
  target = a;
  EXPECT_EQ(target.channels(), 2);
  EXPECT_EQ(target.sample(1, 4), 41.0f);
  SampleBuffer other = ramp(7, 1);
  // Taken before the move, this pointer shows that move assignment hands over the storage itself
  // instead of copying the samples.
  const float* previous = target.data();
  other = std::move(target);
  EXPECT_EQ(other.data(), previous);
  EXPECT_EQ(other.frameCount(), 5);
  SampleBuffer empty(0, 2, 44100.0f);
  SampleBuffer emptyCopy(empty);
  EXPECT_EQ(emptyCopy.data(), nullptr);
}

TEST(SampleBuffer, ClampedAndCubicReads) {
  SampleBuffer b = ramp(4, 1);  // 0, 10, 20, 30
  EXPECT_EQ(b.sampleClamped(0, -1, true), 0.0f);
  EXPECT_EQ(b.sampleClamped(0, 7, true), 30.0f);
  EXPECT_EQ(b.sampleClamped(0, 7, false), 0.0f);
  // A mono buffer has no channel 1, which reads as zero even with edge holding on.
  EXPECT_EQ(b.sampleClamped(1, 1, true), 0.0f);
  // The ramp starts at 0, which looks the same as silence. Raising frame 0 to 5 tells holding the
  // edge value (true) from reading zero outside the buffer (false).
  SampleBuffer c = ramp(4, 1);
  c.setSample(0, 0, 5.0f);
  EXPECT_EQ(c.sampleClamped(0, -1, true), 5.0f);
  EXPECT_EQ(c.sampleClamped(0, -1, false), 0.0f);
  for (int f = 0; f < 4; ++f) EXPECT_EQ(b.sampleCubic(0, f, true), b.sample(0, f));
  EXPECT_FLOAT_EQ(b.sampleCubic(0, 1.5, true), 15.0f);  // a line stays a line inside
  EXPECT_EQ(b.sampleCubic(3, 1.5, true), 0.0f);
}

TEST(SampleBuffer, ChannelTransformations) {
  SampleBuffer mono(2, 1, 32000.0f);
  mono.setSample(0, 0, 1.0f);
  mono.setSample(0, 1, 2.0f);
  const SampleBuffer stereo = mono.toStereo();
  ASSERT_EQ(stereo.channels(), 2);
  EXPECT_EQ(stereo.sampleRate(), 32000.0f);
  EXPECT_EQ(stereo.stereoFrame(0), (std::pair{1.0f, 1.0f}));
  EXPECT_EQ(stereo.stereoFrame(1), (std::pair{2.0f, 2.0f}));
  EXPECT_EQ(stereo.stereoFrame(2), (std::pair{0.0f, 0.0f}));
  const SampleBuffer four = ramp(3, 4);
  const SampleBuffer two = four.toStereo();
  // Channels 0 and 1 are kept and the other two are dropped, not mixed in.
  EXPECT_EQ(two.stereoFrame(2), (std::pair{20.0f, 21.0f}));
  const SampleBuffer third = four.extractChannel(2);
  EXPECT_EQ(third.channels(), 1);
  EXPECT_EQ(third.sample(0, 1), 12.0f);
  const SampleBuffer back = four.reversed();
  EXPECT_EQ(back.sample(3, 0), 23.0f);
  EXPECT_EQ(back.sample(0, 2), 0.0f);
  SampleBuffer dst(4, 4, 44100.0f);
  // Source frames 1 and 2 land on destination frames 1 and 2; frame 3 lies outside the range and
  // keeps the zero of a new buffer.
  dst.copyFrames(1, four, 1, 2);
  EXPECT_EQ(dst.sample(2, 1), 12.0f);
  EXPECT_EQ(dst.sample(3, 2), 23.0f);
  EXPECT_EQ(dst.sample(0, 3), 0.0f);
}

TEST(Resample, SameRateReproducesTheSource) {
  SampleBuffer src(1000, 1, 44100.0f);
  for (int f = 0; f < 1000; ++f) src.setSample(0, f, static_cast<float>(std::sin(0.05 * f)));
  const ResampledBuffer out = resampleSampleBuffer(src, 44100.0f, 1.0, 1.0f);
  EXPECT_EQ(out.leadIn, 64);
  EXPECT_EQ(out.buffer.frameCount(), 1128);
  EXPECT_EQ(out.buffer.sampleRate(), 44100.0f);
  for (int k = 0; k < 1000; k += 37) EXPECT_NEAR(out.buffer.sample(0, 64 + k), src.sample(0, k), 1e-6f);
}

TEST(Resample, DownsamplingKeepsTheSumAndScalesAmplitude) {
  SampleBuffer src(2000, 2, 48000.0f);
  for (int f = 0; f < 2000; ++f) {
    src.setSample(0, f, static_cast<float>(std::exp(-f / 300.0)));
    // A lone impulse of 1 makes this channel's sum exactly 1, so the sum check below reads
    // directly as gain.
    src.setSample(1, f, f == 100 ? 1.0f : 0.0f);
  }
  const ResampledBuffer out = resampleSampleBuffer(src, 44100.0f, 1.0, 1.0f);
  // 44100 / 48000 is 0.91875, so 2000 frames become 1837.5, rounded up to 1838; the padding makes
  // it 1966.
  EXPECT_EQ(out.buffer.frameCount(), static_cast<int>(std::ceil(0.91875 * 2000)) + 128);
  EXPECT_EQ(out.buffer.channels(), 2);
  for (int c = 0; c < 2; ++c) {
    double in = 0.0, res = 0.0;
    for (int f = 0; f < src.frameCount(); ++f) in += src.sample(c, f);
    for (int f = 0; f < out.buffer.frameCount(); ++f) res += out.buffer.sample(c, f);
    EXPECT_NEAR(res, in, 0.01 * std::fabs(in)) << c;
  }
  // A slow decay keeps its shape, raised by 48000/44100 in amplitude (fewer samples, same sum).
  EXPECT_NEAR(out.buffer.sample(0, 64 + 441), std::exp(-480.0 / 300.0) * 48000.0 / 44100.0, 2e-3);
}

TEST(Resample, StretchAndEmptySource) {
  SampleBuffer src(100, 1, 44100.0f);
  const ResampledBuffer stretched = resampleSampleBuffer(src, 44100.0f, 2.0, 1.0f);
  // A stretch of 2 at an unchanged rate turns 100 frames into 200, plus 128 of padding.
  EXPECT_EQ(stretched.buffer.frameCount(), 328);
  const ResampledBuffer empty = resampleSampleBuffer(SampleBuffer(0, 2, 44100.0f), 96000.0f, 1.0, 1.0f);
  // An empty source gets no padding at all, yet the result still carries its channel count and the
  // requested rate.
  EXPECT_EQ(empty.leadIn, 0);
  EXPECT_EQ(empty.buffer.frameCount(), 0);
  EXPECT_EQ(empty.buffer.channels(), 2);
  EXPECT_EQ(empty.buffer.sampleRate(), 96000.0f);
  EXPECT_EQ(resampleSampleBuffer(src, 44100.0f, 0.0, 1.0f).buffer.frameCount(), 0);
}

}  // namespace
}  // namespace corvessa
