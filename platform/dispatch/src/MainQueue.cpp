/*
 * Implements the main queue, the serial queues and the repeating timer on one time-ordered
 * BlockList. Posting puts a block in the list under the queue's mutex and wakes whoever waits; the
 * owning thread takes out due blocks and runs them with the mutex released, so blocks may post to
 * the same queue. A sync call posts a wrapper and waits on a SyncCall. MainTimer has no thread and
 * posts itself again after each run.
 */
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <exception>

namespace vl::dispatch {

// BlockList has no lock of its own; the queues call it with their mutex held.
void BlockList::push(Block block, Clock::time_point when, Cancellation token) {
  items_.emplace(when, Item{std::move(block), std::move(token)});
}

// The time is read once, so blocks that come due during the loop stay for the next call. Cancelled
// blocks are removed without being counted.
std::size_t BlockList::takeDue(std::vector<Block>& out) {
  const auto now = Clock::now();
  std::size_t n = 0;
  auto it = items_.begin();
  while (it != items_.end() && it->first <= now) {
    if (!it->second.token.cancelled()) {
      out.push_back(std::move(it->second.block));
      ++n;
    }
    it = items_.erase(it);
  }
  return n;
}

bool BlockList::takeFirstDue(Block& out) {
  const auto now = Clock::now();
  for (auto it = items_.begin(); it != items_.end() && it->first <= now; it = items_.erase(it)) {
    if (it->second.token.cancelled()) continue;
    out = std::move(it->second.block);
    // Erased here because the return skips the loop's own erase step.
    items_.erase(it);
    return true;
  }
  return false;
}

// A cancelled block stays in the list until its time comes, so this may name a moment at which
// nothing will run.
std::optional<Clock::time_point> BlockList::nextTime() const {
  if (items_.empty()) return std::nullopt;
  return items_.begin()->first;
}

namespace {
// Blocks posted without waiting have nobody to report to: log and carry on.
void runLogged(Block& block, const char* queue) {
  try {
    block();
  } catch (const std::exception& e) {
    vl::log::printf(vl::log::Level::Error, "%s: a block threw: %s", queue, e.what());
  } catch (...) {
    vl::log::printf(vl::log::Level::Error, "%s: a block threw an unknown exception", queue);
  }
}

// Wraps a block for sync(): runs it, remembers its exception, signals the waiter.
struct SyncCall {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;

  Block wrap(const Block& block) {
    return [this, &block] {
      std::exception_ptr e;
      try {
        block();
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard lock(mutex);
      error = e;
      finished = true;
      // Notified under the lock, so that the waiter cannot return and destroy the condition
      // variable while it is still in use here.
      done.notify_all();
    };
  }
  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return finished; });
    if (error) std::rethrow_exception(error);
  }
};
}  // namespace

// The thread that first calls shared() counts as the main thread until another one adopts the
// role.
MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

MainQueue& MainQueue::shared() {
  static MainQueue queue;
  return queue;
}

bool MainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

void MainQueue::adoptCurrentThread() { mainThread_ = std::this_thread::get_id(); }

void MainQueue::post(Block block, Clock::time_point when, Cancellation token) {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    blocks_.push(std::move(block), when, std::move(token));
    // Copied under the lock but called after it is released, so the callback may itself use the
    // queue without deadlock.
    wakeup = wakeup_;
    // Notified under the lock: the main thread can only take the block after the poster is done
    // with the queue, so a poster that then ends (a task's detached thread) never touches the
    // queue after the main thread has moved on, up to destroying it at exit.
    posted_.notify_all();
  }
  if (wakeup) wakeup();
}

void MainQueue::async(Block block) { post(std::move(block), Clock::now(), Cancellation()); }

Cancellation MainQueue::after(Clock::duration delay, Block block) {
  Cancellation token;
  post(std::move(block), Clock::now() + delay, token);
  return token;
}

void MainQueue::sync(const Block& block) {
  if (isMainThread()) {
    block();
    return;
  }
  SyncCall call;
  post(call.wrap(block), Clock::now(), Cancellation());
  call.wait();
}

// Takes the whole batch first, then runs it unlocked. A block posted by one of these waits for the
// next drain, so blocks that keep posting cannot hold this call forever.
std::size_t MainQueue::drain() {
  if (!isMainThread()) {
    vl::log::error("MainQueue::drain called off the main thread; ignored");
    return 0;
  }
  std::vector<Block> due;
  {
    std::lock_guard lock(mutex_);
    blocks_.takeDue(due);
  }
  for (auto& b : due) runLogged(b, "main queue");
  return due.size();
}

std::size_t MainQueue::drain(Clock::duration budget) {
  if (!isMainThread()) {
    vl::log::error("MainQueue::drain called off the main thread; ignored");
    return 0;
  }
  const auto end = Clock::now() + budget;
  std::size_t ran = 0;
  // Only what was due when the drain began: blocks posted meanwhile wait for the next turn, as
  // with the drain of everything.
  const auto start = Clock::now();
  for (;;) {
    Block block;
    {
      std::lock_guard lock(mutex_);
      const auto next = blocks_.nextTime();
      if (!next || *next > start || !blocks_.takeFirstDue(block)) break;
    }
    // An empty function would throw when called; it is dropped and not counted.
    if (!block) continue;
    runLogged(block, "main queue");
    ++ran;
    // Checked after running, so even a zero budget lets one due block through.
    if (Clock::now() >= end) break;
  }
  return ran;
}

bool MainQueue::hasDueBlocks() const {
  std::lock_guard lock(mutex_);
  const auto next = blocks_.nextTime();
  return next && *next <= Clock::now();
}

// Drains and tests `done` before looking at the clock, so both happen at least once even with a
// zero time-out. `done` is called without the lock and may use the queue.
bool MainQueue::drainUntil(const std::function<bool()>& done, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    drain();
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(mutex_);
    auto wakeAt = deadline;
    if (auto next = blocks_.nextTime()) wakeAt = std::min(wakeAt, *next);
    // Wake at least every few milliseconds: `done` may depend on other threads' work.
    wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(5));
    posted_.wait_until(lock, wakeAt, [&] {
      auto next = blocks_.nextTime();
      return next && *next <= Clock::now();
    });
  }
}

std::optional<Clock::time_point> MainQueue::nextTime() const {
  std::lock_guard lock(mutex_);
  return blocks_.nextTime();
}

// A post already under way may still call the previous callback, having copied it before.
void MainQueue::setWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(mutex_);
  wakeup_ = std::move(wakeup);
}

// -- SerialQueue ------------------------------------------------------------------------------

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    // Set under the lock, so that run() cannot miss it between its check and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    if (isCurrent())
      thread_.detach();  // destroyed from one of its own blocks: it cannot join itself
    else
      thread_.join();
  }
}

void SerialQueue::post(Block block, Clock::time_point when, Cancellation token) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push(std::move(block), when, std::move(token));
  }
  changed_.notify_all();
}

void SerialQueue::async(Block block) { post(std::move(block), Clock::now(), Cancellation()); }

Cancellation SerialQueue::after(Clock::duration delay, Block block) {
  Cancellation token;
  post(std::move(block), Clock::now() + delay, token);
  return token;
}

void SerialQueue::sync(const Block& block) {
  if (isCurrent()) {
    block();
    return;
  }
  SyncCall call;
  post(call.wrap(block), Clock::now(), Cancellation());
  call.wait();
}

// The body of the queue's thread. thread_ is the last member declared, so the mutex and the list
// exist before this starts.
void SerialQueue::run() {
  std::vector<Block> due;
  std::unique_lock lock(mutex_);
  for (;;) {
    due.clear();
    blocks_.takeDue(due);
    if (!due.empty()) {
      lock.unlock();
      for (auto& b : due) runLogged(b, label_.c_str());
      lock.lock();
      // Looks again before sleeping: a block posted while the lock was free has already sent its
      // notification.
      continue;
    }
    if (stopping_) {
      // Work posted for now still runs; delayed work is dropped.
      auto next = blocks_.nextTime();
      if (!next || *next > Clock::now()) break;
      continue;
    }
    // No condition is needed on these waits, as each wake-up, even a spurious one, goes back to
    // the top and checks the list again.
    if (auto next = blocks_.nextTime())
      changed_.wait_until(lock, *next);
    else
      changed_.wait(lock);
  }
  blocks_.clear();
}

// -- MainTimer --------------------------------------------------------------------------------

namespace {
// Posts one run, which posts the next after it ends, so runs never pile up. The interval counts
// from the end of the block: 100 ms with a block of 30 ms gives starts at least 130 ms apart. The
// shared pointer keeps one block, with its state, for all runs.
void schedule(Clock::duration interval, std::shared_ptr<Block> block, Cancellation token) {
  mainQueue().after(interval, [interval, block, token] {
    // Checked here because this token is the timer's own, not the one that after() made for the
    // posted block. The second check covers a block that stops its own timer.
    if (token.cancelled()) return;
    (*block)();
    if (!token.cancelled()) schedule(interval, block, token);
  });
}
}  // namespace

// Each start makes a new token, so a run left over from an earlier start stays cancelled and
// cannot revive.
void MainTimer::start(Clock::duration interval, Block block) {
  stop();
  Cancellation token;
  token_ = token;
  schedule(interval, std::make_shared<Block>(std::move(block)), token);
}

void MainTimer::stop() {
  if (token_) token_->cancel();
  token_.reset();
}

}  // namespace vl::dispatch
