// A fixed block of values that a DSP fills for its editor side (a spectrum, a curve, a signal
// excerpt) and that some effects also keep in their state. The audio thread fills it only while
// the ready flag is 0 and sets the flag when the block is full; the editor side takes the values
// and clears the flag. Nothing allocates after construction.
//
// The editor side also reads and replaces the whole block at any time (a state saved or loaded,
// a clear), ready or not. Those take the block for themselves with EditorAccess: the audio thread
// never waits for it (a fill that finds the block taken stores nothing, as when the block is
// ready), and the editor side waits at most for the one fill in progress to end.
#pragma once

#include <corvessa/model/ParameterTypes.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Events.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

namespace corvessa {

class DataBlockBase {
 public:
  DataBlockBase() = default;
  DataBlockBase(const DataBlockBase&) = delete;
  DataBlockBase& operator=(const DataBlockBase&) = delete;
  virtual ~DataBlockBase() = default;

  // int32 length, then the values. A length equal to the block's size reads the values (a stream
  // that ends early leaves the rest zero); any other length skips that many bytes and zeroes the
  // block. A negative length, or one beyond the end of the stream, is a short read: the failure
  // state is set and only what the stream holds is skipped. Either way the change counter grows by
  // one and the change event fires.
  virtual void readState(StateReadContext& context);
  // int32 size and the values when any byte of them is non-zero; otherwise only the int32 0.
  virtual void writeState(StateReadContext& context);
  // Sets every value to zero.
  virtual void clear();

  PersistenceLevel persistenceLevel = 0;
  VersionRanges versionRanges;
  EventSlot<DataBlockBase&> changed;

  std::int32_t changeCount() const { return changeCounter_.load(std::memory_order_acquire); }

  // Editor side: a full block waits while this is true; release lets the DSP fill it again.
  bool isReady() const { return ready_.load(std::memory_order_acquire) != 0; }
  void release() { ready_.exchange(0, std::memory_order_acq_rel); }

  // Editor side: while one lives, the audio thread leaves the values alone, so they may be read
  // or written whatever the ready flag says.
  class EditorAccess {
   public:
    explicit EditorAccess(DataBlockBase& block) : block_(block) { block_.acquire(kEditor); }
    ~EditorAccess() { block_.access_.store(kFree, std::memory_order_release); }
    EditorAccess(const EditorAccess&) = delete;
    EditorAccess& operator=(const EditorAccess&) = delete;

   private:
    DataBlockBase& block_;
  };

 protected:
  virtual std::span<std::byte> valueBytes() = 0;

  // Who may touch the values: nobody in particular, the audio thread (inside one fill) or the
  // editor side (inside an EditorAccess).
  enum : std::int32_t { kFree = 0, kDsp = 1, kEditor = 2 };
  bool tryAcquire(std::int32_t who) {
    std::int32_t expected = kFree;
    return access_.compare_exchange_strong(expected, who, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void acquire(std::int32_t who);
  void releaseAccess() { access_.store(kFree, std::memory_order_release); }

  std::atomic<std::int32_t> changeCounter_{0};
  std::atomic<std::int32_t> ready_{0};
  std::atomic<std::int32_t> access_{kFree};
};

template <typename T, int N>
class DataBlock final : public DataBlockBase {
  static_assert(N > 0 && std::is_trivially_copyable_v<T>);
  static_assert(static_cast<long long>(N) * sizeof(T) <= std::numeric_limits<std::int32_t>::max(),
                "the state stores the size as an int32");

 public:
  static constexpr int kSize = N;
  static constexpr std::int32_t kByteSize = static_cast<std::int32_t>(N * sizeof(T));

  DataBlock() { std::memset(values_, 0, sizeof values_); }

  // Audio thread: stores values at the fill position while the block is not ready; storing the
  // last value sets the ready flag, and whatever arrives after that is dropped until the editor
  // side releases the block. Returns how many values were stored.
  // A block the editor side holds (EditorAccess) stores nothing either: the audio thread never
  // waits.
  int fill(const T* values, int n) {
    if (n <= 0 || ready_.load(std::memory_order_acquire) != 0) return 0;
    if (!tryAcquire(kDsp)) return 0;
    const int stored = n < N - position_ ? n : N - position_;
    std::memcpy(&values_[position_], values, sizeof(T) * static_cast<std::size_t>(stored));
    position_ += stored;
    if (position_ == N) {
      position_ = 0;
      ready_.exchange(1, std::memory_order_acq_rel);
    }
    releaseAccess();
    return stored;
  }

  const T* values() const { return values_; }
  T* values() { return values_; }
  int fillPosition() const { return position_; }

 protected:
  std::span<std::byte> valueBytes() override { return {reinterpret_cast<std::byte*>(values_), sizeof values_}; }

 private:
  int position_ = 0;  // audio thread only
  T values_[N];
};

}  // namespace corvessa
