/*
 * Checks the audio converter by pulling PCM through AudioConverterFillComplexBuffer and comparing
 * samples, frame counts and status codes. Each conversion test fills a Block, and the converter
 * calls supply, which lends the Block's memory once and from then on reports either a pause or the
 * end of the stream. The Block and the output buffers must therefore outlive the fill call. The
 * last test covers format pairs that AudioConverterNew has to refuse.
 */
#include <vlaudio/AudioConverter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Input handed to the converter once, then 'more' (the way the FLAC reader feeds blocks).
struct Block {
  // One byte vector per buffer of the converter's list; supply hands out pointers into them.
  std::vector<std::vector<std::uint8_t>> channels;
  UInt32 frames = 0;
  UInt32 bytesPerSample = 0;
  bool consumed = false;
  // Chooses the answer once the data is gone: true ends the stream, false says that more may come
  // later.
  bool endWhenConsumed = false;
};

// Any status other than noErr would do to tell "nothing now" from the end; the converter is
// expected to pass it on to the caller.
constexpr OSStatus kMore = OSStatus(vl::fourcc("more"));

// Input callback. The first call delivers the whole block whatever number of frames was asked for;
// later calls deliver nothing.
OSStatus supply(AudioConverterRef, UInt32* io, AudioBufferList* list, AudioStreamPacketDescription**, void* user) {
  auto* b = static_cast<Block*>(user);
  if (b->consumed) {
    *io = 0;
    // Zero frames with noErr means the end of the stream, while zero frames with kMore means that
    // the input has paused.
    return b->endWhenConsumed ? noErr : kMore;
  }
  for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
    // Nothing is copied: the list is pointed at the Block's own bytes. With 3 frames of 3 bytes,
    // each buffer is 9 bytes long.
    list->mBuffers[c].mData = b->channels[c].data();
    list->mBuffers[c].mDataByteSize = b->frames * b->bytesPerSample;
  }
  *io = b->frames;
  b->consumed = true;
  return noErr;
}

// Describes integer PCM with one buffer per channel, so the bytes per frame are those of a single
// channel. Bits and bytes are separate so that 20 bits can sit in 3 bytes.
AudioStreamBasicDescription intNonInterleaved(unsigned bits, unsigned bytes, unsigned channels, double rate) {
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonInterleaved;
  d.mBytesPerPacket = d.mBytesPerFrame = bytes;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = bits;
  return d;
}

// Owns a buffer list and the float memory behind it. The list pointer refers to this object's own
// bytes, so a copy would still point into the original.
struct ListStorage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<float>> data;
  AudioBufferList* list;
  ListStorage(UInt32 buffers, UInt32 channelsPerBuffer, UInt32 frames)
      : bytes(AudioBufferListSize(buffers)), data(buffers, std::vector<float>(frames * channelsPerBuffer)) {
    list = reinterpret_cast<AudioBufferList*>(bytes.data());
    list->mNumberBuffers = buffers;
    // Buffer sizes are in bytes, 4 for each float: 16 frames of one channel make 64.
    for (UInt32 b = 0; b < buffers; ++b)
      list->mBuffers[b] = {channelsPerBuffer, UInt32(data[b].size() * 4), data[b].data()};
  }
};

// A sample as an integer in the low bits of its container, and the float it must become, which is
// value / 2^(bits - 1). For 20 bits, 262144 / 524288 = 0.5.
struct IntCase {
  unsigned bits, bytes;
  std::int32_t value;
  float expected;
};

class IntToFloat : public ::testing::TestWithParam<IntCase> {};

// Converts three stereo frames of integers and expects exact floats, with no tolerance, since the
// chosen values have exact float forms.
TEST_P(IntToFloat, PackedLowBytesBecomeExactFloats) {
  const IntCase c = GetParam();
  AudioStreamBasicDescription from = intNonInterleaved(c.bits, c.bytes, 2, 44100);
  AudioStreamBasicDescription to = makeFloatFormat(44100, 2, false);
  AudioConverterRef conv = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &conv), noErr);
  Block b;
  b.frames = 3;
  b.bytesPerSample = c.bytes;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<std::uint8_t> bytes;
    for (UInt32 f = 0; f < 3; ++f) {
      // Channel 1 carries half the value, so swapped channels would show, and the middle frame is
      // silent. With -32768 the channels hold -32768, 0, -32768 and -16384, 0, -16384.
      const std::int32_t v = (ch == 0 ? c.value : c.value / 2) * (f == 1 ? 0 : 1);
      // Writes the low bytes first, as many as the container has: -8388608 in 3 bytes becomes 00
      // 00 80.
      for (unsigned i = 0; i < c.bytes; ++i) bytes.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    }
    b.channels.push_back(bytes);
  }
  ListStorage out(2, 1, 16);
  UInt32 frames = 16;
  // Room for 16 frames is offered but only 3 exist. The call must return the callback's kMore and
  // still deliver those 3.
  EXPECT_EQ(AudioConverterFillComplexBuffer(conv, supply, &b, &frames, out.list, nullptr), kMore);
  ASSERT_EQ(frames, 3u);
  EXPECT_EQ(out.data[0][0], c.expected);
  EXPECT_EQ(out.data[0][1], 0.0f);
  EXPECT_EQ(out.data[1][0], c.expected / 2);
  // The byte size is cut from the 64 offered to the 3 * 4 that were filled.
  EXPECT_EQ(out.list->mBuffers[0].mDataByteSize, 12u);
  AudioConverterDispose(conv);
}

// Covers full scale negative and half scale, with 20 bits in 3 bytes as the one case whose
// container is wider than its sample.
INSTANTIATE_TEST_SUITE_P(Depths, IntToFloat,
                         ::testing::Values(IntCase{16, 2, -32768, -1.0f}, IntCase{16, 2, 16384, 0.5f},
                                           IntCase{24, 3, 4194304, 0.5f}, IntCase{24, 3, -8388608, -1.0f},
                                           IntCase{20, 3, 262144, 0.5f}, IntCase{8, 1, 64, 0.5f},
                                           IntCase{32, 4, 1073741824, 0.5f}));

// Combines three steps in one conversion: float to integer, clipping, and one channel copied into
// two.
TEST(AudioConverter, MonoFloatBecomesTwoChannelInterleavedInt16) {
  AudioStreamBasicDescription from = makeFloatFormat(44100, 1);
  AudioStreamBasicDescription to;
  to.mSampleRate = 44100;
  to.mFormatID = kAudioFormatLinearPCM;
  to.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  to.mBytesPerFrame = to.mBytesPerPacket = 4;
  to.mFramesPerPacket = 1;
  to.mChannelsPerFrame = 2;
  to.mBitsPerChannel = 16;
  AudioConverterRef conv = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &conv), noErr);
  std::vector<float> in = {0.5f, -1.0f, 2.0f};  // the last one clips
  Block b;
  b.frames = 3;
  b.bytesPerSample = 4;
  b.channels.push_back(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(in.data()),
                                                 reinterpret_cast<std::uint8_t*>(in.data()) + 12));
  b.endWhenConsumed = true;
  std::vector<std::int16_t> out(8);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // Two interleaved channels in 16 bytes, which is room for 4 frames of 4 bytes.
  list.mBuffers[0] = {2, 16, out.data()};
  UInt32 frames = 4;
  ASSERT_EQ(AudioConverterFillComplexBuffer(conv, supply, &b, &frames, &list, nullptr), noErr);
  ASSERT_EQ(frames, 3u);
  // 0.5 * 32768 = 16384, and both channels of the frame get it. -1.0 gives -32768, and 2.0 is held
  // at 32767 instead of wrapping.
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[1], 16384);
  EXPECT_EQ(out[2], -32768);
  EXPECT_EQ(out[4], 32767);
  EXPECT_EQ(out[5], 32767);
  AudioConverterDispose(conv);
}

// Doubles the rate of a finite input and counts the output, so frames that a resampler holds back
// until the input ends must come out too.
TEST(AudioConverter, RateConversionDeliversAllFramesAfterTheEnd) {
  AudioStreamBasicDescription from = intNonInterleaved(16, 2, 1, 22050);
  AudioStreamBasicDescription to = makeFloatFormat(44100, 1, false);
  AudioConverterRef conv = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &conv), noErr);
  Block b;
  b.frames = 10000;
  b.bytesPerSample = 2;
  // 10000 frames of 2 silent bytes; only the count matters here.
  b.channels.emplace_back(20000, 0);
  b.endWhenConsumed = true;
  std::size_t total = 0;
  // Keeps asking until a call succeeds with zero frames. The Block must end with noErr for this,
  // since a kMore would fail the assertion.
  for (;;) {
    ListStorage out(1, 1, 4096);
    UInt32 frames = 4096;
    ASSERT_EQ(AudioConverterFillComplexBuffer(conv, supply, &b, &frames, out.list, nullptr), noErr);
    if (frames == 0) break;
    total += frames;
  }
  // 10000 frames at 22050 Hz become 20000 at 44100 Hz, give or take one for rounding.
  EXPECT_NEAR(double(total), 20000.0, 1.0);
  AudioConverterDispose(conv);
}

// Six channels to two, a compressed source and an all-zero description are all refused, and the
// reference stays null throughout.
TEST(AudioConverter, RefusesWhatItCannotConvert) {
  AudioConverterRef conv = nullptr;
  AudioStreamBasicDescription six = makeFloatFormat(44100, 6);
  AudioStreamBasicDescription two = makeFloatFormat(44100, 2);
  EXPECT_EQ(AudioConverterNew(&six, &two, &conv), kAudioConverterErr_FormatNotSupported);
  AudioStreamBasicDescription mp3 = two;
  mp3.mFormatID = kAudioFormatMPEGLayer3;
  EXPECT_EQ(AudioConverterNew(&mp3, &two, &conv), kAudioConverterErr_FormatNotSupported);
  AudioStreamBasicDescription zero{};
  EXPECT_EQ(AudioConverterNew(&zero, &two, &conv), kAudioConverterErr_FormatNotSupported);
  EXPECT_EQ(conv, nullptr);
}

}  // namespace
