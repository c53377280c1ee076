#pragma once

#include <corvessa/runtime/Events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

// Work on the main thread (the process's main queue, platform/dispatch): a run-loop timer and
// a callback that any thread, the audio thread included, can trigger without waiting.
namespace corvessa {

// A periodic or one-shot timer on the main queue. Started, stopped and destroyed on the main
// thread, whose queue delivers its firings; listeners run there. A listener's exception is
// logged ("Exception caught: ...") and the timer keeps firing.
class Timer : public EventTokenProvider {
 public:
  Timer() = default;
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  EventSlot<Timer&> fired;

  // Stops a running timer first, so at most one schedule exists.
  void start(std::int32_t intervalMs, bool repeat);
  void stop();
  bool isRunning() const { return alive_ != nullptr; }

 private:
  void schedule(std::shared_ptr<bool> alive);
  std::chrono::steady_clock::duration intervalDuration() const;

  std::shared_ptr<bool> alive_;  // the schedule of the current start; cleared by stop
  double intervalSeconds_ = 0.0;
  bool repeat_ = false;
  // The next firing: the start time plus whole intervals, so that a repeating timer keeps its
  // grid however late the queue delivers a firing.
  std::chrono::steady_clock::time_point nextFire_{};
};

// Any thread asks for the listeners of `callback` to run on the main thread, without waiting
// and without piling up: however often it is triggered before the main thread gets to it, the
// work runs once. A trigger that arrives while the listeners run queues one more call.
class ThreadCallback : public EventTokenProvider {
 public:
  ThreadCallback();
  ~ThreadCallback() override;  // main thread; a call still queued then does nothing
  ThreadCallback(const ThreadCallback&) = delete;
  ThreadCallback& operator=(const ThreadCallback&) = delete;

  EventSlot<ThreadCallback&> callback;

  void trigger();
  bool isPosted() const { return posted_.load() != 0; }

 private:
  void call();

  std::atomic<std::uint8_t> posted_{0};
  // The queued block reaches the callback through this cell, cleared at destruction.
  std::shared_ptr<ThreadCallback*> cell_;
};

// The engine's process-wide 500 ms tick on the main thread. A beat forced by `beat` makes the
// next timer tick within 300 ms of it do nothing.
class HeartBeat : public EventTokenProvider {
 public:
  HeartBeat();
  ~HeartBeat() override;

  EventSlot<> beatEvent;

  // Fires at once, on the calling thread.
  void beat();
  static HeartBeat* getInstance();

  // The timer tick (public for tests that drive it directly).
  void onTimer();

 private:
  Timer timer_;
  std::int64_t lastBeat_;
};

void startHeartBeat();
void stopHeartBeat();

}  // namespace corvessa
