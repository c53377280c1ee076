/*
 * Checks a two-channel sample buffer as frames go in, are dropped from the front or cut from the
 * end, and are copied out. The samples live in local vectors that hand-built AudioBufferList
 * values point to, either as one buffer per channel or as a single interleaved one. Counts past a
 * limit must end the process with a message naming the method.
 */
#include "TwoChannelBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using transpona::Buffer;

namespace {

TEST(TwoChannelBuffer, GrowsByItsCapacityAndKeepsTheContents) {
  Buffer b(4);
  std::vector<float> l{1, 2, 3}, r{-1, -2, -3};
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, 12, l.data()};
  list->mBuffers[1] = {1, 12, r.data()};
  EXPECT_EQ(b.addBufferListFrames(*list, 3), 3u);
  EXPECT_EQ(b.addBufferListFrames(*list, 3), 6u);
  // The second add needs 6 frames where 4 fit, so the capacity goes from 4 to 8.
  EXPECT_EQ(b.capacity(), 8u);
  EXPECT_EQ(b.channel(0)[3], 1.0f);
  EXPECT_EQ(b.channel(1)[5], -3.0f);
  EXPECT_EQ(b.channel(0)[6], 0.0f);

  EXPECT_EQ(b.removeFrames(2), 4u);
  EXPECT_EQ(b.channel(0)[0], 3.0f);
  EXPECT_EQ(b.channel(0)[4], 0.0f);  // the freed tail is zero
  // Seven exceeds the 4 frames held but not the capacity of 8, so the buffer just empties; the
  // death test below shows that a count past the capacity ends the process.
  EXPECT_EQ(b.removeFrames(7), 0u);

  Buffer empty(0);
  EXPECT_EQ(empty.addBufferFrames(b, 2), 2u);
  EXPECT_EQ(empty.capacity(), 2u);
}

TEST(TwoChannelBuffer, CopiesOutAsTwoBuffersOrInterleaved) {
  Buffer b(8);
  std::vector<float> inter{1, -1, 2, -2};
  std::vector<std::byte> oneStorage(AudioBufferListSize(2));  // room the compiler can see
  auto& one = *reinterpret_cast<AudioBufferList*>(oneStorage.data());
  one.mNumberBuffers = 1;
  one.mBuffers[0] = {2, 16, inter.data()};
  b.addBufferListFrames(one, 2);
  std::vector<float> l(2), r(2);
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* two = reinterpret_cast<AudioBufferList*>(storage.data());
  two->mNumberBuffers = 2;
  two->mBuffers[0] = {1, 0, l.data()};
  two->mBuffers[1] = {1, 0, r.data()};
  b.copyToBufferList(*two, 2);
  EXPECT_EQ(l, (std::vector<float>{1, 2}));
  EXPECT_EQ(r, (std::vector<float>{-1, -2}));
  // The copy sets the byte size itself: 2 frames of 4 bytes give 8, though 0 went in.
  EXPECT_EQ(two->mBuffers[1].mDataByteSize, 8u);
  std::vector<float> back(4);
  one.mBuffers[0].mData = back.data();
  b.copyToBufferList(one, 2);
  EXPECT_EQ(back, inter);
  b.truncate(1);
  EXPECT_EQ(b.frames(), 1u);
  EXPECT_EQ(b.channel(0)[1], 0.0f);
}

TEST(TwoChannelBufferDeathTest, CountsBeyondTheLimitsStop) {
  Buffer b(4);
  EXPECT_DEATH(b.truncate(5), "truncate");
  EXPECT_DEATH(b.removeFrames(5), "removeFrames");
  AudioBufferList three[2];
  three[0].mNumberBuffers = 3;
  // Only the count is set, so the call must stop on it before it reads a buffer.
  EXPECT_DEATH(b.addBufferListFrames(three[0], 1), "addBufferListFrames");
}

}  // namespace
