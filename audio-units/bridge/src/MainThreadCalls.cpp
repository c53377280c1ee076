#include "MainThreadCalls.h"

#include "VSTHost.h"
#include "VstModule.h"

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <vector>

namespace quarrion {

namespace {

struct BridgeState {
  std::atomic<bool> shutdown{false};

  std::mutex pendingMutex;
  std::vector<std::shared_ptr<CancellableMainCallback>> pending;

  std::mutex garbageMutex;
  std::vector<std::unique_ptr<EffectWrapper>> garbage;
  bool drainArmed = false;

  std::recursive_mutex registryMutex;
  std::map<AEffect*, VSTHost*> registry;
};

// Created on first use and never destroyed: plug-in code must not run from static destructors
// at process exit, when the plug-in's own statics may already be gone.
BridgeState& state() {
  static BridgeState* s = new BridgeState;
  return *s;
}

void drainGarbage() {
  while (CloseOneGarbageEffect()) {
  }
  {
    std::lock_guard lock(state().garbageMutex);
    state().drainArmed = false;
  }
  // A plug-in handed over between the last close and disarming would otherwise wait for the
  // next hand-over.
  CloseOneGarbageEffect();
}

}  // namespace

// ---- TimerOneShotCallback ----

TimerOneShotCallbackImpl::TimerOneShotCallbackImpl(std::function<void()> function)
    : function_(std::move(function)),
      sentry_(std::make_shared<BRV::PointerSentry<TimerOneShotCallbackImpl>>(this)) {}

TimerOneShotCallbackImpl::~TimerOneShotCallbackImpl() { sentry_->invalidate(); }

TimerOneShotCallback::TimerOneShotCallback(std::function<void()> function, std::int32_t delayMilliseconds)
    : impl_(std::make_shared<TimerOneShotCallbackImpl>(std::move(function))) {
  if (!impl_->function()) return;
  auto block = [sentry = impl_->sentry()] { sentry->call([](TimerOneShotCallbackImpl& impl) { impl.Fire(); }); };
  if (delayMilliseconds <= 0)
    vl::dispatch::mainQueue().async(std::move(block));
  else
    vl::dispatch::mainQueue().after(std::chrono::milliseconds(delayMilliseconds), std::move(block));
}

TimerOneShotCallback::~TimerOneShotCallback() = default;

// ---- CancellableMainCallback ----

bool CancellableMainCallback::Wait() {
  {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return done_ || cancelled_; });
  }
  // Waits for a call in progress on the main thread; a call not yet started never starts.
  timer_.reset();
  std::lock_guard lock(mutex_);
  return !cancelled_;
}

void CancellableMainCallback::Cancel() {
  {
    std::lock_guard lock(mutex_);
    if (done_ || cancelled_) return;
    cancelled_ = true;
  }
  condition_.notify_one();
}

bool RunOnMainThread(const std::function<void()>& function) {
  if (vl::dispatch::mainQueue().isMainThread()) {
    if (state().shutdown.load()) return false;
    function();
    return true;
  }

  auto callback = std::make_shared<CancellableMainCallback>();
  // The timer lives inside the callback and dies before it (Wait releases it), so the function
  // can refer to the callback by plain pointer without keeping it alive in a cycle.
  CancellableMainCallback* raw = callback.get();
  callback->timer_ = std::make_shared<TimerOneShotCallback>(
      [raw, &function] {
        {
          // Cancelled while the block waited its turn: the caller has been told it did not run.
          std::lock_guard lock(raw->mutex_);
          if (raw->cancelled_) return;
        }
        try {
          function();
        } catch (const std::exception& e) {
          vl::log::printf(vl::log::Level::Error, "Bridgeling: a main-thread call threw: %s", e.what());
        } catch (...) {
          vl::log::error("Bridgeling: a main-thread call threw an unknown exception");
        }
        {
          std::lock_guard lock(raw->mutex_);
          raw->done_ = true;
        }
        raw->condition_.notify_one();
      },
      0);

  {
    std::lock_guard lock(state().pendingMutex);
    if (state().shutdown.load()) {
      callback->Cancel();
      return false;
    }
    state().pending.push_back(callback);
  }
  const bool ran = callback->Wait();
  // Finished calls leave the list, so it does not grow over a long batch.
  {
    std::lock_guard lock(state().pendingMutex);
    auto& pending = state().pending;
    pending.erase(std::remove(pending.begin(), pending.end(), callback), pending.end());
  }
  return ran;
}

void CancelPendingMainCallbacks() {
  std::lock_guard lock(state().pendingMutex);
  for (auto& callback : state().pending) callback->Cancel();
}

// ---- Garbage list ----

void AddEffectToGarbage(std::unique_ptr<EffectWrapper> wrapper) {
  if (!wrapper) return;
  bool wasArmed;
  {
    std::lock_guard lock(state().garbageMutex);
    state().garbage.push_back(std::move(wrapper));
    wasArmed = state().drainArmed;
    state().drainArmed = true;
  }
  if (!wasArmed) vl::dispatch::mainQueue().async(drainGarbage);
}

bool CloseOneGarbageEffect() {
  std::unique_ptr<EffectWrapper> wrapper;
  {
    std::lock_guard lock(state().garbageMutex);
    if (state().garbage.empty()) return false;
    wrapper = std::move(state().garbage.back());
    state().garbage.pop_back();
  }
  wrapper.reset();  // sends effClose outside the lock
  return true;
}

std::size_t GarbageCount() {
  std::lock_guard lock(state().garbageMutex);
  return state().garbage.size();
}

// ---- Registry ----

void RegisterEffectHost(AEffect* effect, VSTHost* host) {
  std::lock_guard lock(state().registryMutex);
  state().registry[effect] = host;
}

void UnregisterEffectHost(AEffect* effect) {
  std::lock_guard lock(state().registryMutex);
  state().registry.erase(effect);
}

VSTHost* FindEffectHost(AEffect* effect) {
  std::lock_guard lock(state().registryMutex);
  auto it = state().registry.find(effect);
  return it == state().registry.end() ? nullptr : it->second;
}

std::recursive_mutex& RegistryMutex() { return state().registryMutex; }

std::size_t RegisteredHostCount() {
  std::lock_guard lock(state().registryMutex);
  return state().registry.size();
}

std::size_t PendingMainCallbackCount() {
  std::lock_guard lock(state().pendingMutex);
  return state().pending.size();
}

// ---- Shutdown ----

bool ShutdownBegun() { return state().shutdown.load(); }

void ShutdownHostsImpl() {
  state().shutdown.store(true);
  CancelPendingMainCallbacks();

  {
    // The registry mutex stays held while the hosts unload: a host being destroyed on a
    // file-task thread takes it before it unloads (~VSTHost), so it cannot be freed under us.
    // Nothing takes the registry mutex while holding a host's mutex, so this order is safe.
    std::lock_guard lock(state().registryMutex);
    std::map<AEffect*, VSTHost*> taken;
    taken.swap(state().registry);
    // std::map keeps the entries in ascending order of the effect pointer.
    for (auto& [effect, host] : taken) host->Unload();
  }

  while (CloseOneGarbageEffect()) {
  }
}

}  // namespace quarrion
