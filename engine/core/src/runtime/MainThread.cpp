#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Platform.h>

#include <vlplatform/Dispatch.h>

#include <chrono>

namespace corvessa {

namespace {

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    logException(e);
  } catch (...) {
    logUnknownException();
  }
}

}  // namespace

// --- Timer -----------------------------------------------------------------------------------

Timer::~Timer() { stop(); }

void Timer::start(std::int32_t intervalMs, bool repeat) {
  stop();
  // The interval goes through single precision, as the platform timer took it.
  intervalSeconds_ = static_cast<double>(static_cast<float>(intervalMs) * 0.001f);
  // A repeat interval of 0 is a one-shot timer, as for the platform's run-loop timer.
  repeat_ = repeat && intervalSeconds_ > 0.0;
  alive_ = std::make_shared<bool>(true);
  nextFire_ = vl::dispatch::Clock::now() + intervalDuration();
  schedule(alive_);
}

void Timer::stop() {
  if (alive_) *alive_ = false;
  alive_.reset();
}

vl::dispatch::Clock::duration Timer::intervalDuration() const {
  return std::chrono::duration_cast<vl::dispatch::Clock::duration>(std::chrono::duration<double>(intervalSeconds_));
}

void Timer::schedule(std::shared_ptr<bool> alive) {
  const auto now = vl::dispatch::Clock::now();
  const auto delay = nextFire_ > now ? nextFire_ - now : vl::dispatch::Clock::duration::zero();
  vl::dispatch::mainQueue().after(delay, [this, alive] {
    if (!*alive) return;  // stopped or destroyed since
    if (repeat_) {
      // The next firing on the grid that still lies ahead; firings missed meanwhile are skipped.
      const auto step = intervalDuration();
      const auto now = vl::dispatch::Clock::now();
      do nextFire_ += step;
      while (nextFire_ <= now && step > vl::dispatch::Clock::duration::zero());
      schedule(alive);
    }
    guarded([&] { fired.fire(*this); });
    if (*alive && !repeat_ && alive_ == alive) alive_.reset();
  });
}

// --- ThreadCallback --------------------------------------------------------------------------

ThreadCallback::ThreadCallback() : cell_(std::make_shared<ThreadCallback*>(this)) {
  // The first listener: a trigger from now on queues a new call.
  callback.then(getEventToken(), [this](ThreadCallback&) { posted_.store(0); });
}

ThreadCallback::~ThreadCallback() { *cell_ = nullptr; }

void ThreadCallback::trigger() {
  if (posted_.exchange(1) != 0) return;
  std::shared_ptr<ThreadCallback*> cell = cell_;
  vl::dispatch::mainQueue().async([cell] {
    if (ThreadCallback* self = *cell) self->call();
  });
}

void ThreadCallback::call() {
  guarded([&] { callback.fire(*this); });
}

// --- HeartBeat -------------------------------------------------------------------------------

namespace {
HeartBeat* globalHeartBeat = nullptr;
}

HeartBeat::HeartBeat() : lastBeat_(currentTimeMillis()) {
  timer_.fired.then(getEventToken(), [this](Timer&) { onTimer(); });
  timer_.start(500, true);
}

HeartBeat::~HeartBeat() {
  releaseEventToken();
  timer_.stop();
}

void HeartBeat::beat() {
  lastBeat_ = currentTimeMillis();
  beatEvent.fire();
}

void HeartBeat::onTimer() {
  if (currentTimeMillis() > lastBeat_ + 300) {
    lastBeat_ = currentTimeMillis();
    beatEvent.fire();
  }
}

HeartBeat* HeartBeat::getInstance() { return globalHeartBeat; }

void startHeartBeat() {
  HeartBeat* previous = globalHeartBeat;
  globalHeartBeat = new HeartBeat();
  delete previous;
}

void stopHeartBeat() {
  delete globalHeartBeat;
  globalHeartBeat = nullptr;
}

}  // namespace corvessa
