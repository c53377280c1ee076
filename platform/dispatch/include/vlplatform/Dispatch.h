#pragma once

#include <vlplatform/Export.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Main queue and serial queues in the manner of Grand Central Dispatch.
//
// The main queue belongs to the process's main thread, which drains it: the application's
// event loop, or in tests and benchmarks `drainUntil`. Other threads post to it; `sync` from a
// worker waits until the main thread has run the block, and runs inline when called on the
// main thread, so it can never deadlock against itself.
namespace vl::dispatch {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;

// Handle of a delayed block or timer; cancel() keeps it from running (again).
class Cancellation {
 public:
  Cancellation() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Blocks waiting to run, now or at a time; shared by the main queue and the serial queues.
class BlockList {
 public:
  // Returns true if the list was empty of due work before (a sleeper may need waking).
  void push(Block block, Clock::time_point when, Cancellation token);
  // Moves out the blocks due now, in order of their times (then of posting).
  std::size_t takeDue(std::vector<Block>& out);
  // Moves out the first block due now, if any (cancelled ones are dropped on the way).
  bool takeFirstDue(Block& out);
  std::optional<Clock::time_point> nextTime() const;
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

 private:
  struct Item {
    Block block;
    Cancellation token;
  };
  std::multimap<Clock::time_point, Item> items_;  // equal times keep posting order
};

class VL_EXPORT MainQueue {
 public:
  static MainQueue& shared();

  void async(Block block);
  // Runs the block on the main thread and waits for it; an exception thrown by the block is
  // rethrown in the caller.
  void sync(const Block& block);
  Cancellation after(Clock::duration delay, Block block);

  bool isMainThread() const;
  // Makes the calling thread the main thread (the application or a test main calls it first).
  void adoptCurrentThread();

  // Runs the blocks that are due; only on the main thread. Returns how many ran.
  std::size_t drain();
  // The same, but starts no further block once `budget` has passed: an event loop then gets its
  // turn (input, painting) between long blocks. Whether due blocks are left is `hasDueBlocks`.
  std::size_t drain(Clock::duration budget);
  bool hasDueBlocks() const;
  // Drains, waiting for posted work, until `done` is true or the time-out passes.
  bool drainUntil(const std::function<bool()>& done, Clock::duration timeout);
  // When the next delayed block is due, if any.
  std::optional<Clock::time_point> nextTime() const;

  // Called (from any thread) whenever a block is posted: lets an event loop wake up and drain.
  void setWakeup(std::function<void()> wakeup);

 private:
  MainQueue();
  void post(Block block, Clock::time_point when, Cancellation token);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  BlockList blocks_;
  std::function<void()> wakeup_;
  std::atomic<std::thread::id> mainThread_;
};

inline MainQueue& mainQueue() { return MainQueue::shared(); }

// A queue that runs its blocks one at a time, in order, on a thread of its own.
class VL_EXPORT SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the blocks already posted, drops delayed ones, and joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Block block);
  // Runs the block on the queue and waits; inline when called from the queue itself.
  void sync(const Block& block);
  Cancellation after(Clock::duration delay, Block block);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void run();
  void post(Block block, Clock::time_point when, Cancellation token);

  std::string label_;
  std::mutex mutex_;
  std::condition_variable changed_;
  BlockList blocks_;
  bool stopping_ = false;
  std::thread thread_;
};

// A repeating timer on the main queue: fires every interval until stopped or destroyed.
class VL_EXPORT MainTimer {
 public:
  MainTimer() = default;
  ~MainTimer() { stop(); }
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  void start(Clock::duration interval, Block block);
  void stop();
  bool running() const { return token_.has_value(); }

 private:
  std::optional<Cancellation> token_;
};

}  // namespace vl::dispatch
