#include <corvessa/effects/DataBlock.h>

#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace corvessa {
namespace {

struct Owner : EventTokenProvider {};

std::string written(DataBlockBase& block) {
  std::ostringstream out;
  StateReadContext context{6, 1000, nullptr, &out, 1};
  block.writeState(context);
  return out.str();
}

std::string withLength(std::int32_t length, std::string_view body) {
  std::ostringstream out;
  writeInt32(out, length);
  out << body;
  return out.str();
}

TEST(DataBlock, ZeroBlockWritesOnlyALengthOfZero) {
  DataBlock<float, 2048> block;
  EXPECT_EQ(written(block), withLength(0, ""));
  // Negative zero is a non-zero byte pattern and is kept.
  block.values()[2047] = -0.0f;
  const std::string bytes = written(block);
  ASSERT_EQ(bytes.size(), 4u + 8192u);
  EXPECT_EQ(bytes.substr(0, 4), withLength(8192, "").substr(0, 4));
}

TEST(DataBlock, StateRoundTripsInBothSizes) {
  auto roundTrip = [](auto& source, auto& target, std::int32_t expectedLength) {
    for (int i = 0; i < source.kSize; ++i) source.values()[i] = 0.5f * static_cast<float>(i % 97) - 3.0f;
    const std::string bytes = written(source);
    ASSERT_EQ(bytes.size(), 4u + static_cast<std::size_t>(expectedLength));
    std::istringstream in(bytes);
    StateReadContext context{6, 1000, &in, nullptr, 1};
    target.readState(context);
    EXPECT_TRUE(in);
    EXPECT_EQ(std::memcmp(source.values(), target.values(), sizeof(float) * source.kSize), 0);
  };
  DataBlock<float, 2048> a, b;
  roundTrip(a, b, 8192);
  auto big = std::make_unique<DataBlock<float, 16388>>();
  auto bigTarget = std::make_unique<DataBlock<float, 16388>>();
  roundTrip(*big, *bigTarget, 65552);
}

TEST(DataBlock, ReadingOtherLengthsSkipsAndClears) {
  struct Case {
    const char* name;
    std::string stream;
    bool ok;                  // stream still good afterwards
    bool markerFollows;       // the int32 0x5A5A after the item is read back
    int keptValues;           // leading values taken from the stream
  };
  std::string full(8192, '\0');
  for (int i = 0; i < 2048; ++i) {
    const float v = static_cast<float>(i + 1);
    std::memcpy(full.data() + 4 * i, &v, 4);
  }
  const std::string marker = withLength(0x5A5A, "");
  const Case cases[] = {
      {"skip 100", withLength(100, std::string(100, '\x7f')) + marker, true, true, 0},
      {"skip 0", withLength(0, "") + marker, true, true, 0},
      {"full", withLength(8192, full) + marker, true, true, 2048},
      {"negative", withLength(-4, "") + marker, false, false, 0},
      {"beyond the stream", withLength(5000, std::string(10, '\x7f')), false, false, 0},
      {"values cut short", withLength(8192, full.substr(0, 400)), false, false, 100},
      {"no length", std::string("\x01\x02", 2), false, false, 0},
  };
  for (const Case& c : cases) {
    DataBlock<float, 2048> block;
    for (int i = 0; i < 2048; ++i) block.values()[i] = -7.0f;  // stale values must not survive
    Owner owner;
    int fired = 0;
    block.changed.then(owner.getEventToken(), [&](DataBlockBase& b) { fired += &b == &block ? 1 : 100; });
    std::istringstream in(c.stream);
    StateReadContext context{6, 1000, &in, nullptr, 1};
    block.readState(context);
    EXPECT_EQ(static_cast<bool>(in), c.ok) << c.name;
    if (c.markerFollows) {
      EXPECT_EQ(readInt32(in), 0x5A5A) << c.name;
    }
    for (int i = 0; i < 2048; ++i) {
      const float want = i < c.keptValues ? static_cast<float>(i + 1) : 0.0f;
      ASSERT_EQ(block.values()[i], want) << c.name << " value " << i;
    }
    EXPECT_EQ(block.changeCount(), 1) << c.name;
    EXPECT_EQ(fired, 1) << c.name;
  }
}

TEST(DataBlock, FillsUntilFullThenWaitsForTheEditor) {
  DataBlock<float, 2048> block;
  std::vector<float> v(3000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
  EXPECT_EQ(block.fill(v.data(), 2000), 2000);
  EXPECT_FALSE(block.isReady());
  EXPECT_EQ(block.fill(v.data() + 2000, 100), 48);  // the rest of this call is dropped
  EXPECT_TRUE(block.isReady());
  EXPECT_EQ(block.fillPosition(), 0);
  EXPECT_EQ(block.fill(v.data(), 10), 0);
  EXPECT_EQ(block.values()[2047], 2047.0f);
  EXPECT_EQ(block.values()[0], 0.0f);
  block.release();
  EXPECT_EQ(block.fill(v.data() + 500, 3), 3);
  EXPECT_EQ(block.values()[0], 500.0f);
  EXPECT_EQ(block.values()[3], 3.0f);  // the rest waits to be overwritten
  EXPECT_EQ(block.fill(v.data(), 0), 0);
  EXPECT_EQ(block.fill(v.data(), -5), 0);
  block.clear();
  EXPECT_EQ(written(block), withLength(0, ""));

  // Blocks of 64 into a block standing at 2020: 28 fit, the rest waits for the next fill.
  block.release();
  DataBlock<float, 2048> spectrum;
  std::vector<float> zeros(2048, 0.0f);
  ASSERT_EQ(spectrum.fill(zeros.data(), 2020), 2020);
  EXPECT_EQ(spectrum.fill(v.data(), 64), 28);
  EXPECT_TRUE(spectrum.isReady());
}

// Run under ThreadSanitizer too: the audio side fills blocks of one value each, the editor side
// takes every ready block and releases it; a taken block never mixes two fills.
TEST(DataBlock, EditorTakesWholeBlocksWhileTheDspFills) {
  auto block = boost::make_shared<DataBlock<float, 256>>();
  std::atomic<bool> done{false};
  int taken = 0;
  bool whole = true;
  std::thread editor([&] {
    while (!done.load(std::memory_order_acquire) || block->isReady()) {
      if (!block->isReady()) {
        std::this_thread::yield();
        continue;
      }
      const float first = block->values()[0];
      for (int i = 1; i < 256; ++i) whole = whole && block->values()[i] == first;
      ++taken;
      block->release();
    }
  });
  float chunk[64];
  int filled = 0;
  for (int round = 0; round < 40000; ++round) {
    // Each fill of 256 values carries one number; a new number starts only at position 0.
    if (block->fillPosition() == 0) ++filled;
    for (float& v : chunk) v = static_cast<float>(filled);
    block->fill(chunk, 64);
  }
  done.store(true, std::memory_order_release);
  editor.join();
  EXPECT_TRUE(whole);
  EXPECT_GT(taken, 0);
}

// Run under ThreadSanitizer too. The persisted block of 16388 values is saved, loaded and
// cleared on the editor side while the audio side keeps filling it in runs of 64 equal values:
// no state sees a run half written, and nothing races (the editor side takes the block for
// itself; the audio side drops what arrives meanwhile).
TEST(DataBlock, StateSavedWhileTheDspFillsTheBlockSeesWholeFills) {
  using Curve = DataBlock<float, 16388>;
  auto block = boost::make_shared<Curve>();
  std::atomic<bool> done{false};
  std::thread dsp([&] {
    float run[64];
    float value = 1.0f;
    while (!done.load(std::memory_order_acquire)) {
      for (float& v : run) v = value;
      if (block->fill(run, 64) > 0) value += 1.0f;
    }
  });
  bool whole = true;
  int saved = 0;
  std::string state = withLength(0, "");
  // 300 rounds of saving, loading and clearing; then, on a machine busy enough that the audio
  // side never filled the whole block meanwhile, saves alone until one sees it full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; (round < 300 || saved == 0) && whole && std::chrono::steady_clock::now() < deadline; ++round) {
    if (round >= 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string bytes = written(*block);
    block->release();  // the audio side may go on filling
    if (bytes.size() == 4 + Curve::kByteSize) {
      ++saved;
      std::vector<float> v(Curve::kSize);
      std::memcpy(v.data(), bytes.data() + 4, static_cast<std::size_t>(Curve::kByteSize));
      for (int i = 0; i < Curve::kSize && whole; ++i) whole = v[static_cast<std::size_t>(i)] == v[static_cast<std::size_t>(i - i % 64)];
      state = bytes;
    }
    if (round >= 300) continue;
    if (round % 3 == 1) {
      std::istringstream in(state);
      StateReadContext context{6, 1000, &in, nullptr, 1};
      block->readState(context);
    } else if (round % 3 == 2) {
      block->clear();
    }
  }
  done.store(true, std::memory_order_release);
  dsp.join();
  EXPECT_TRUE(whole);
  EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace corvessa
