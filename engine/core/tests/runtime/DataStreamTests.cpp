#include <corvessa/runtime/DataStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace corvessa {
namespace {

std::vector<float> ramp(int n, float first) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(DataStream, NewStreamIsEmptyAndZeroed) {
  auto stream = DataStream<float, 1000>::create();
  EXPECT_EQ(stream->readIndex(), 0);
  EXPECT_EQ(stream->writeIndex(), 0);
  EXPECT_EQ(stream->readable(), 0);
  EXPECT_EQ(stream->writable(), 999);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.get());
  for (std::size_t i = 0; i < 8 + 1000 * sizeof(float); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(stream.get()) % 8, 0u);
}

TEST(DataStream, UnreadStreamTakes65535ValuesThenDrops) {
  auto stream = DataStream<float, 65536>::create();
  const auto values = ramp(70000, 1.0f);
  // One value at a time up to the last free slot, then a block that no longer fits at all.
  int taken = 0;
  for (int i = 0; i < 65535; ++i) taken += stream->push(values[static_cast<std::size_t>(i)]) ? 1 : 0;
  EXPECT_EQ(taken, 65535);
  EXPECT_EQ(stream->writeIndex(), 65535);
  EXPECT_FALSE(stream->push(-1.0f));
  EXPECT_EQ(stream->push(values.data(), 100), 0);
  EXPECT_EQ(stream->writable(), 0);
  EXPECT_EQ(stream->readable(), 65535);

  // What was kept comes out unchanged; the dropped values never appear.
  std::vector<float> out(70000);
  EXPECT_EQ(stream->pop(out.data(), 70000), 65535);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 65535, values.begin()));
}

TEST(DataStream, BlockPushesAreCutAtTheFreeRoom) {
  struct Case {
    int readFirst;   // values pushed and read before the test push (moves both indices)
    int pending;     // values pushed and left unread
    int pushed;      // size of the test push
    int expected;    // values it takes
  };
  // N = 16: room = 15 - pending, wherever the indices stand.
  const Case cases[] = {
      {0, 0, 15, 15}, {0, 0, 16, 15}, {0, 0, 40, 15}, {0, 5, 10, 10}, {0, 5, 11, 10},
      {12, 0, 15, 15},  // wraps at the end of the ring
      {12, 3, 13, 12}, {15, 0, 15, 15}, {14, 1, 20, 14}, {7, 8, 9, 7}, {0, 15, 1, 0},
  };
  for (const Case& c : cases) {
    auto stream = DataStream<float, 16>::create();
    std::vector<float> scratch(64);
    const auto before = ramp(c.readFirst + c.pending, 100.0f);
    ASSERT_EQ(stream->push(before.data(), c.readFirst), c.readFirst);
    ASSERT_EQ(stream->pop(scratch.data(), 64), c.readFirst);
    ASSERT_EQ(stream->push(before.data() + c.readFirst, c.pending), c.pending);
    const auto fresh = ramp(c.pushed, 1.0f);
    EXPECT_EQ(stream->push(fresh.data(), c.pushed), c.expected)
        << c.readFirst << "/" << c.pending << "/" << c.pushed;
    // A push that ends exactly at the end of the ring leaves 16 in place ({0, 0, 16} and
    // {12, 0, 15} fill up to the last slot); only a push that wrapped keeps the remainder.
    const int end = c.readFirst + c.pending + c.expected;
    EXPECT_EQ(stream->writeIndex(), end > 16 ? end - 16 : end);

    // The reader sees the pending values, then the taken prefix of the push, in order.
    std::vector<float> want(before.begin() + c.readFirst, before.end());
    want.insert(want.end(), fresh.begin(), fresh.begin() + c.expected);
    std::vector<float> got(64);
    ASSERT_EQ(stream->pop(got.data(), 64), static_cast<int>(want.size()));
    got.resize(want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(stream->readable(), 0);
  }
}

// Readers outside this class follow the stored layout: an index of N means "at the end of the
// ring", and the next value goes to slot 0.
TEST(DataStream, BlockEndingAtTheRingsEndLeavesIndexNThenWrapsToSlotZero) {
  auto stream = DataStream<float, 65536>::create();
  std::vector<float> sink(65536);
  const auto first = ramp(65530, 1.0f);
  ASSERT_EQ(stream->push(first.data(), 65530), 65530);
  ASSERT_EQ(stream->pop(sink.data(), 65536), 65530);
  const float six[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(stream->push(six, 6), 6);
  EXPECT_EQ(stream->writeIndex(), 65536);
  EXPECT_EQ(stream->readable(), 6);
  const float four[] = {7, 8, 9, 10};
  ASSERT_EQ(stream->push(four, 4), 4);
  EXPECT_EQ(stream->writeIndex(), 4);
  const auto* values = reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(stream.get()) + 8);
  EXPECT_EQ(std::vector<float>(values, values + 4), std::vector<float>({7, 8, 9, 10}));
  EXPECT_EQ(std::vector<float>(values + 65530, values + 65536), std::vector<float>({1, 2, 3, 4, 5, 6}));

  // The reader stops at the end of the ring the same way, then goes on from slot 0.
  ASSERT_EQ(stream->pop(sink.data(), 6), 6);
  EXPECT_EQ(stream->readIndex(), 65536);
  EXPECT_EQ(stream->readable(), 4);
  EXPECT_EQ(stream->writable(), 65531);
  ASSERT_EQ(stream->pop(sink.data(), 65536), 4);
  EXPECT_EQ(std::vector<float>(sink.begin(), sink.begin() + 4), std::vector<float>({7, 8, 9, 10}));
  EXPECT_EQ(stream->readIndex(), 4);
  EXPECT_EQ(stream->readable(), 0);
}

TEST(DataStream, HeaderAndValuesLieWhereTheEditorReadsThem) {
  auto stream = DataStream<float, 8>::create();
  const float values[] = {0.5f, -2.0f, 3.25f};
  ASSERT_EQ(stream->push(values, 3), 3);
  float first;
  ASSERT_EQ(stream->pop(&first, 1), 1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(stream.get());
  std::int32_t read, write;
  std::memcpy(&read, bytes, 4);
  std::memcpy(&write, bytes + 4, 4);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(write, 3);
  float stored[3];
  std::memcpy(stored, bytes + 8, sizeof stored);
  EXPECT_EQ(stored[0], 0.5f);
  EXPECT_EQ(stored[1], -2.0f);
  EXPECT_EQ(stored[2], 3.25f);
}

TEST(DataStream, RecordValuesAndPartialPops) {
  using Record = float[2][2];
  auto stream = DataStream<Record, 4>::create();
  const Record a = {{1, 2}, {3, 4}}, b = {{5, 6}, {7, 8}};
  EXPECT_TRUE(stream->push(a));
  EXPECT_TRUE(stream->push(b));
  Record out[2];
  EXPECT_EQ(stream->pop(out, 1), 1);
  EXPECT_EQ(out[0][1][1], 4.0f);
  EXPECT_EQ(stream->pop(out, 0), 0);
  EXPECT_EQ(stream->pop(out, 2), 1);
  EXPECT_EQ(out[0][0][0], 5.0f);
  EXPECT_EQ(stream->pop(out, 2), 0);
  EXPECT_EQ(stream->push(nullptr, 0), 0);
  EXPECT_EQ(stream->push(nullptr, -3), 0);
}

// Run under ThreadSanitizer too: the writer pushes a counting sequence in blocks of varied sizes
// while a reader thread drains it. Every accepted value must arrive once, in order; dropped ones
// never arrive, so the reader sees exactly 0, 1, 2, ... up to the number accepted.
TEST(DataStream, ConcurrentReaderSeesEveryAcceptedValueInOrder) {
  auto stream = DataStream<std::int32_t, 256>::create();
  std::atomic<bool> done{false};
  std::int64_t received = 0;
  bool inOrder = true;
  std::thread reader([&] {
    std::int32_t buffer[97];
    for (;;) {
      const bool finished = done.load(std::memory_order_acquire);
      const int n = stream->pop(buffer, 97);
      for (int i = 0; i < n; ++i) inOrder = inOrder && buffer[i] == received++;
      if (n == 0 && finished) break;
      if (n == 0) std::this_thread::yield();
    }
  });

  std::int32_t next = 0;
  std::int32_t block[64];
  for (int round = 0; round < 200000; ++round) {
    const int n = 1 + round % 64;
    for (int i = 0; i < n; ++i) block[i] = next + i;
    const int taken = stream->push(block, n);
    next += taken;
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, next);
  EXPECT_GT(next, 0);
}

}  // namespace
}  // namespace corvessa
