/*
 * Passes audio blocks through a ring of slots from one handing thread to one worker thread. The
 * mutex guards the counters and flags, but slot contents are filled and read outside it: a slot is
 * the hander's until filled_ counts it, then the worker's until filled_ drops. Both sides sleep on
 * one condition variable.
 */
#include "BlockWorker.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vl::pipeline {

BlockWorker::BlockWorker(Work work) : work_(std::move(work)), thread_([this] { run(); }) {}

BlockWorker::~BlockWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between testing its condition and falling
    // asleep.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // After the join, so a line kept during the last blocks is still logged.
  logKeptLine();
}

void BlockWorker::hand(const AudioBufferList* data, UInt32 frames) {
  std::unique_lock lock(mutex_);
  if (filled_ == kSlots) {
    handerWaits_ = true;
    changed_.wait(lock, [&] { return filled_ < kSlots; });
    handerWaits_ = false;
  }
  // With first_ 14 and filled_ 3 this is slot 1. The worker moves first_ up as filled_ drops, so
  // the choice holds while unlocked; a second simultaneous hander would get the same slot.
  Slot& slot = slots_[(first_ + filled_) % kSlots];
  lock.unlock();
  slot.buffers.resize(data->mNumberBuffers);
  std::size_t total = 0;
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) total += data->mBuffers[b].mDataByteSize;
  slot.bytes.resize(total);
  std::size_t at = 0;
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
    const AudioBuffer& in = data->mBuffers[b];
    slot.buffers[b] = {in.mNumberChannels, in.mDataByteSize, in.mData != nullptr};
    if (in.mData) std::memcpy(slot.bytes.data() + at, in.mData, in.mDataByteSize);
    // Advances for a null buffer too, keeping offsets equal to those run() computes.
    at += in.mDataByteSize;
  }
  slot.frames = frames;
  lock.lock();
  ++filled_;
  // A sleeping thread is woken once a few blocks wait, to take them in one go: a wake-up per
  // block would cost more than the work on it. (settle() and the end wake it for fewer.)
  if (workerWaits_ && filled_ >= kWakeAt) changed_.notify_all();
  lock.unlock();
  logKeptLine();
}

void BlockWorker::settle() {
  {
    std::unique_lock lock(mutex_);
    if (filled_ > 0 || working_) {
      handerWaits_ = true;
      if (workerWaits_) changed_.notify_all();
      changed_.wait(lock, [&] { return filled_ == 0 && !working_; });
      handerWaits_ = false;
    }
  }
  logKeptLine();
}

void BlockWorker::keepErrorLine(std::string line) {
  std::lock_guard lock(mutex_);
  if (kept_.empty()) kept_ = std::move(line);
}

void BlockWorker::logKeptLine() {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock, so each line is logged once, with the mutex released.
    line = std::exchange(kept_, {});
  }
  if (!line.empty()) vl::log::printf(vl::log::Level::Error, "%s", line.c_str());
}

void BlockWorker::run() {
  std::vector<std::uint8_t> listStorage;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (filled_ == 0 && !stopping_) {
      workerWaits_ = true;
      changed_.wait(lock, [&] { return filled_ > 0 || stopping_; });
      workerWaits_ = false;
    }
    // Stopping ends the loop only once the queue is drained.
    if (filled_ == 0) return;
    Slot& slot = slots_[first_];
    working_ = true;
    lock.unlock();
    listStorage.resize(AudioBufferListSize(UInt32(std::max<std::size_t>(1, slot.buffers.size()))));
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    list->mNumberBuffers = UInt32(slot.buffers.size());
    std::size_t at = 0;
    for (std::size_t b = 0; b < slot.buffers.size(); ++b) {
      const Buffer& in = slot.buffers[b];
      list->mBuffers[b] = {in.channels, in.bytes, in.present ? slot.bytes.data() + at : nullptr};
      at += in.bytes;
    }
    work_(list, slot.frames);
    lock.lock();
    working_ = false;
    first_ = (first_ + 1) % kSlots;
    // Counted down only after the work, so hand() cannot overwrite a slot in use.
    --filled_;
    if (handerWaits_) changed_.notify_all();
  }
}

}  // namespace vl::pipeline
