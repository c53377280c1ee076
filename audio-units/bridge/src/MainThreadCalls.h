#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

struct AEffect;

// Work that the bridge must do on the main thread (opening plug-ins, giving them their state,
// closing them) while it is driven from file-task threads; the deferred closing of plug-ins; and
// the process-wide shutdown that stops all of it. One set of lists and locks serves every bridge
// unit of the process.
namespace BRV {

// Lets a block posted to the main queue call into an object that may die before the block runs:
// the block holds the sentry, the object invalidates it when it dies, and the read-write lock
// makes that invalidation wait for a call in progress.
template <typename T>
class PointerSentry {
 public:
  explicit PointerSentry(T* pointer) : pointer_(pointer) {}

  template <typename F>
  void call(F&& f) {
    if (dying_.load()) return;
    std::shared_lock lock(lock_);
    if (pointer_) f(*pointer_);
  }

  void invalidate() {
    dying_.store(true);
    std::unique_lock lock(lock_);
    pointer_ = nullptr;
  }

 private:
  std::shared_mutex lock_;
  T* pointer_;
  std::atomic<bool> dying_{false};
};

}  // namespace BRV

namespace quarrion {

class EffectWrapper;
class VSTHost;

class TimerOneShotCallbackImpl {
 public:
  explicit TimerOneShotCallbackImpl(std::function<void()> function);
  ~TimerOneShotCallbackImpl();
  TimerOneShotCallbackImpl(const TimerOneShotCallbackImpl&) = delete;
  TimerOneShotCallbackImpl& operator=(const TimerOneShotCallbackImpl&) = delete;

  void Fire() { function_(); }
  const std::function<void()>& function() const { return function_; }
  const std::shared_ptr<BRV::PointerSentry<TimerOneShotCallbackImpl>>& sentry() const { return sentry_; }

 private:
  std::function<void()> function_;
  std::shared_ptr<BRV::PointerSentry<TimerOneShotCallbackImpl>> sentry_;
};

// Runs a function once on the main thread after a delay. Destroying the timer before the call
// means it never happens; destroying it during the call waits until the call has returned.
class TimerOneShotCallback {
 public:
  TimerOneShotCallback(std::function<void()> function, std::int32_t delayMilliseconds);
  ~TimerOneShotCallback();
  TimerOneShotCallback(const TimerOneShotCallback&) = delete;
  TimerOneShotCallback& operator=(const TimerOneShotCallback&) = delete;

 private:
  std::shared_ptr<TimerOneShotCallbackImpl> impl_;
};

// One call through RunOnMainThread: done when the function has run, cancelled when shutdown came
// first. The two exclude each other.
class CancellableMainCallback {
 public:
  // Waits until the call is done or cancelled; true when it was not cancelled. On return the
  // function has either run to completion or will never run.
  bool Wait();
  void Cancel();

 private:
  friend bool RunOnMainThread(const std::function<void()>& function);

  std::condition_variable condition_;
  std::mutex mutex_;
  bool cancelled_ = false;
  bool done_ = false;
  std::shared_ptr<TimerOneShotCallback> timer_;
};

// Runs the function on the main thread and waits for it. False when shutdown cancelled it (then
// it has not run and never will). On the main thread itself the function runs inline, since a
// posted block could only run after the caller stopped waiting.
bool RunOnMainThread(const std::function<void()>& function);
void CancelPendingMainCallbacks();

// Hands a plug-in over to be closed later on the main thread.
void AddEffectToGarbage(std::unique_ptr<EffectWrapper> wrapper);
// Closes the plug-in handed over last; false when the list is empty.
bool CloseOneGarbageEffect();

// The registry of loaded plug-ins and their hosts.
void RegisterEffectHost(AEffect* effect, VSTHost* host);
void UnregisterEffectHost(AEffect* effect);
VSTHost* FindEffectHost(AEffect* effect);
// Held by a host while it is destroyed and by the shutdown while it unloads the hosts, so that
// the shutdown never reaches a host that is being freed. Taken before any host's mutex.
std::recursive_mutex& RegistryMutex();

bool ShutdownBegun();
// Stops all loading and state setting for the rest of the process and closes every plug-in on
// the calling thread.
void ShutdownHostsImpl();

// For tests and diagnostics.
std::size_t GarbageCount();
std::size_t RegisteredHostCount();
std::size_t PendingMainCallbackCount();

}  // namespace quarrion
