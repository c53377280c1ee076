// The thread that encoders and meters take their blocks on: every block, whole and in order,
// however the hander and the work race; settle() waits for all of them; a line the work keeps is
// logged by the hander, on the hander's thread.
#include "BlockWorker.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using vl::pipeline::BlockWorker;

struct Taken {
  UInt32 frames = 0;
  std::vector<UInt32> channels;
  std::vector<std::vector<float>> buffers;  // empty for a buffer without data
};

TEST(BlockWorker, TakesEveryBlockWholeAndInOrderWhileTheHanderRunsOn) {
  std::vector<Taken> taken;
  std::atomic<int> slowEvery{7};
  BlockWorker worker([&](const AudioBufferList* data, UInt32 frames) {
    Taken t;
    t.frames = frames;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
      const AudioBuffer& buffer = data->mBuffers[b];
      t.channels.push_back(buffer.mNumberChannels);
      const auto* s = static_cast<const float*>(buffer.mData);
      t.buffers.emplace_back(s ? std::vector<float>(s, s + buffer.mDataByteSize / 4) : std::vector<float>());
    }
    // Now and then slower than the hander, so that every slot fills and the hander waits.
    if (taken.size() % std::size_t(slowEvery.load()) == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    taken.push_back(std::move(t));
  });
  // Blocks of one interleaved buffer, of two buffers, and with a buffer without data; the
  // hander's storage is overwritten at once after each hand, as a render's is.
  std::vector<float> storage(2 * 1024);
  std::vector<Taken> handed;
  for (UInt32 k = 0; k < 400; ++k) {
    const UInt32 frames = 1 + (k * 37) % 600;
    const UInt32 buffers = k % 5 == 0 ? 2 : 1;
    alignas(AudioBufferList) std::uint8_t raw[AudioBufferListSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(raw);
    list->mNumberBuffers = buffers;
    Taken expected;
    expected.frames = frames;
    for (UInt32 b = 0; b < buffers; ++b) {
      const UInt32 channels = buffers == 1 ? 2 : 1;
      const bool present = !(k % 11 == 0 && b == 1);
      float* at = storage.data() + b * 1024;
      std::iota(at, at + frames * channels, float(k * 1000 + b));
      list->mBuffers[b] = {channels, frames * channels * 4, present ? at : nullptr};
      expected.channels.push_back(channels);
      expected.buffers.emplace_back(present ? std::vector<float>(at, at + frames * channels) : std::vector<float>());
    }
    worker.hand(list, frames);
    std::fill(storage.begin(), storage.end(), -1.0f);
    handed.push_back(std::move(expected));
  }
  worker.settle();
  ASSERT_EQ(taken.size(), handed.size());
  for (std::size_t k = 0; k < handed.size(); ++k) {
    ASSERT_EQ(taken[k].frames, handed[k].frames) << k;
    ASSERT_EQ(taken[k].channels, handed[k].channels) << k;
    ASSERT_EQ(taken[k].buffers, handed[k].buffers) << k;
  }
  // Settled with nothing handed since: at once.
  worker.settle();
}

// The thread sleeps until a few blocks wait; fewer than that are still all taken, by settle()
// and by the end of the worker, the last blocks of a file among them.
TEST(BlockWorker, AFewBlocksAreTakenBySettleAndByTheEnd) {
  for (const bool settle : {true, false}) {
    SCOPED_TRACE(settle ? "settled" : "ended");
    for (const int count : {1, 3, 7}) {
      std::atomic<int> taken{0};
      {
        BlockWorker worker([&](const AudioBufferList*, UInt32) { ++taken; });
        // Past any start-up of the thread, so that it sleeps while the blocks come.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        float sample[2] = {0.5f, -0.5f};
        AudioBufferList list{1, {{2, 8, sample}}};
        for (int k = 0; k < count; ++k) worker.hand(&list, 1);
        if (settle) {
          worker.settle();
          EXPECT_EQ(taken.load(), count);
        }
      }
      EXPECT_EQ(taken.load(), count);
    }
  }
}

TEST(BlockWorker, ALineTheWorkKeepsIsLoggedOnTheHandersThread) {
  const auto hander = std::this_thread::get_id();
  std::vector<std::thread::id> loggedOn;
  std::mutex mutex;
  const auto token = vl::log::addObserver([&](vl::log::Level, std::string_view m) {
    if (m.find("could not record test data") == std::string_view::npos) return;
    std::lock_guard lock(mutex);
    loggedOn.push_back(std::this_thread::get_id());
  });
  {
    BlockWorker* self = nullptr;
    BlockWorker worker([&](const AudioBufferList*, UInt32) {
      self->keepErrorLine("could not record test data (No space left on device)");
      self->keepErrorLine("could not record test data (a second failure, not logged)");
    });
    self = &worker;
    AudioBufferList list{1, {{2, 8, nullptr}}};
    worker.hand(&list, 1);
    worker.settle();
  }
  vl::log::removeObserver(token);
  ASSERT_EQ(loggedOn.size(), 1u) << "the first kept line, once";
  EXPECT_EQ(loggedOn.front(), hander);
}

}  // namespace
