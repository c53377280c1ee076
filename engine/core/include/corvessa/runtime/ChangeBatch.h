#pragma once

#include <corvessa/runtime/Events.h>

#include <atomic>
#include <cstdint>

// The nesting bracket around edits of a model: the DSP side applies the edits of one batch
// together, and work that needs a consistent model runs when the outermost batch closes.
//
// Batch ids: the batch opened while `completed` is n has id n + 1; a change stamped with id k
// belongs to the batch that completes when `completed` reaches k. Everything but markProcessed
// and isCompleted runs on the model's thread; the two counters are atomics because the audio
// thread reads `completed` (markProcessed) and owns `processed`.
namespace corvessa {

class ChangeBatch {
 public:
  EventSlot<std::uint64_t> begin;  // the id of the batch being opened
  EventSlot<> ending;              // the outermost batch is about to close (depth still 1)
  EventSlot<> completed;           // the outermost batch closed and was counted

  void beginBatch() {
    if (depth_++ == 0) begin.fire(completed_.load(std::memory_order_relaxed) + 1);
  }
  void endBatch() {
    // Listeners of `ending` may open and close nested batches; the depth is read again after.
    if (depth_ == 1) ending.fire();
    if (depth_-- == 1) {
      completed_.store(completed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      completed.fire();
    }
  }

  class Scope {
   public:
    explicit Scope(ChangeBatch& batch) : batch_(batch) { batch_.beginBatch(); }
    ~Scope() { batch_.endBatch(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ChangeBatch& batch_;
  };

  bool isActive() const { return depth_ != 0; }
  std::int32_t depth() const { return depth_; }
  std::uint64_t nextId() const { return completed_.load(std::memory_order_relaxed) + 1; }
  std::uint64_t completedCount() const { return completed_.load(std::memory_order_acquire); }

  // Audio thread, at the start of every block: the edits completed so far belong to it.
  void markProcessed() { processed_.store(completed_.load(std::memory_order_acquire), std::memory_order_relaxed); }
  bool isCompleted(std::uint64_t id) const { return processed_.load(std::memory_order_relaxed) >= id; }
  std::uint64_t processedCount() const { return processed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> processed_{0};
  std::int32_t depth_ = 0;
};

}  // namespace corvessa
