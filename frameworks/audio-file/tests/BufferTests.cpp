/*
 * Exercises the two-channel float buffer on its own, without an audio file. Frames enter from
 * another buffer or from an AudioBufferList, leave by copying, and are dropped from the front or
 * the back. The tests watch the split between size, the capacity, and used, the frames held, and
 * expect the space behind the held frames to be zero.
 */
#include <BRVAudio/Buffer.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Frees the buffer even when a failed ASSERT leaves the test early. It must not be copied, as both
// copies would delete the same pointer.
struct Owned {
  Buffer* b;
  explicit Owned(UInt32 n) : b(CreateBuffer(n)) {}
  ~Owned() { DeleteBuffer(b); }
};

// Goes up to the capacity and not just to used, so stale samples behind the held frames are found.
bool allZeroFrom(const Buffer* b, UInt32 from) {
  for (int c = 0; c < 2; ++c)
    for (UInt32 i = from; i < b->size; ++i)
      if (b->channel[c][i] != 0.0f) return false;
  return true;
}

TEST(Buffer, CreateZeroes) {
  Owned o(16);
  ASSERT_NE(o.b, nullptr);
  EXPECT_EQ(o.b->size, 16u);
  EXPECT_EQ(o.b->used, 0u);
  EXPECT_TRUE(allZeroFrom(o.b, 0));
  DeleteBuffer(nullptr);  // ignored
}

TEST(Buffer, AppendingBeyondTheCapacityDoublesIt) {
  Owned o(4096), src(5000);
  for (UInt32 i = 0; i < 5000; ++i) {
    src.b->channel[0][i] = float(i);
    src.b->channel[1][i] = -float(i);
  }
  // The source's used is still 0: the count argument alone says how much to take. As 5000 does not
  // fit in 4096, the capacity doubles to 8192. Doubling cannot help a capacity of 0, so that case
  // below grows to exactly 3.
  EXPECT_EQ(BufferAddBufferFrames(o.b, src.b, 5000), 5000u);
  EXPECT_EQ(o.b->size, 8192u);
  EXPECT_EQ(o.b->channel[0][4999], 4999.0f);
  EXPECT_EQ(o.b->channel[1][4999], -4999.0f);
  EXPECT_TRUE(allZeroFrom(o.b, 5000));
  // A buffer of capacity 0 grows by the count.
  Owned empty(0);
  EXPECT_EQ(BufferAddBufferFrames(empty.b, src.b, 3), 3u);
  EXPECT_EQ(empty.b->size, 3u);
}

TEST(Buffer, OneBufferListFillsChannelZeroOnlyAndCopiesOutOneChannel) {
  Owned o(8);
  std::vector<float> in = {1, 2, 3};
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, 12, in.data()};
  EXPECT_EQ(BufferAddBufferListFrames(o.b, &list, 3), 3u);
  EXPECT_EQ(o.b->channel[1][0], 0.0f);
  std::vector<float> out(3, -1);
  list.mBuffers[0] = {1, 12, out.data()};
  BufferListCopyBufferFrames(&list, o.b, 3);
  EXPECT_EQ(out, in);
  EXPECT_EQ(list.mBuffers[0].mDataByteSize, 12u);
}

TEST(Buffer, CopyIntoAWideBufferInterleavesTwoChannels) {
  Owned o(8);
  for (UInt32 i = 0; i < 4; ++i) {
    o.b->channel[0][i] = float(i);
    o.b->channel[1][i] = float(10 + i);
  }
  o.b->used = 4;
  std::vector<float> out(24, -1);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // Room for 4 frames of 6 floats: 4 * 6 * 4 = 96 bytes. Only two channels are written and they
  // are packed, so the frames lie 2 floats apart and not 6, and the size comes back as 32.
  list.mBuffers[0] = {6, 96, out.data()};
  BufferListCopyBufferFrames(&list, o.b, 4);
  EXPECT_EQ(list.mBuffers[0].mDataByteSize, 4u * 8);
  EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 8)), (std::vector<float>{0, 10, 1, 11, 2, 12, 3, 13}));
  EXPECT_EQ(out[8], -1);
}

TEST(Buffer, CopyIntoTwoBuffersSeparatesChannels) {
  Owned o(4);
  o.b->channel[0][0] = 1;
  o.b->channel[1][0] = 2;
  // AudioBufferList declares a single buffer and continues past its end, so three need storage of
  // a computed size.
  std::vector<std::uint8_t> storage(AudioBufferListSize(3));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  float a[2] = {}, b[2] = {}, c[2] = {7, 7};
  list->mNumberBuffers = 3;
  list->mBuffers[0] = {1, 8, a};
  list->mBuffers[1] = {1, 8, b};
  list->mBuffers[2] = {1, 8, c};
  BufferListCopyBufferFrames(list, o.b, 2);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(c[0], 7);  // further buffers untouched
  EXPECT_EQ(list->mBuffers[0].mDataByteSize, 8u);
}

TEST(Buffer, RemovingMoreThanHeldEmptiesAndZeroes) {
  Owned o(128);
  for (UInt32 i = 0; i < 60; ++i) o.b->channel[0][i] = o.b->channel[1][i] = 1;
  o.b->used = 60;
  // More than the 60 held but within the capacity of 128, which is the limit that counts; the last
  // test exceeds it.
  EXPECT_EQ(BufferRemoveFrames(o.b, 100), 0u);
  EXPECT_TRUE(allZeroFrom(o.b, 0));
}

TEST(Buffer, RemovingMovesTheRestForward) {
  Owned o(8);
  for (UInt32 i = 0; i < 6; ++i) o.b->channel[0][i] = float(i + 1);
  o.b->used = 6;
  // Frames 5 and 6 move to the front, and positions 2 to 7 must be cleared.
  EXPECT_EQ(BufferRemoveFrames(o.b, 4), 2u);
  EXPECT_EQ(o.b->channel[0][0], 5);
  EXPECT_EQ(o.b->channel[0][1], 6);
  EXPECT_TRUE(allZeroFrom(o.b, 2));
}

TEST(Buffer, TruncateToZeroEmpties) {
  Owned o(8);
  o.b->channel[0][3] = o.b->channel[1][5] = 1;
  o.b->used = 6;
  BufferTruncate(o.b, 0);
  EXPECT_EQ(o.b->used, 0u);
  EXPECT_TRUE(allZeroFrom(o.b, 0));
}

TEST(BufferDeathTest, BrokenPreconditionsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Owned o(4);
  // The patterns quote source expressions, so rewording a check in the library breaks them.
  EXPECT_DEATH(BufferRemoveFrames(o.b, 5), "buf->size >= nframes");
  EXPECT_DEATH(BufferTruncate(o.b, 5), "offset <= buf->size");
  AudioBufferList none;
  none.mNumberBuffers = 0;
  EXPECT_DEATH(BufferListCopyBufferFrames(&none, o.b, 1), "list->mNumberBuffers > 0");
  EXPECT_DEATH(BufferAddBufferListFrames(nullptr, &none, 1), "precondition");
}

}  // namespace
