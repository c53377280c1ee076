#pragma once

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// A single-writer, single-reader ring through which a DSP hands display values (signal excerpts,
// modulator curves, graph records) to its editor side without a lock.
//
// One block holds the whole stream: an int32 read index, an int32 write index and N values. The
// writer (audio thread) owns the write index, the reader (editor side) the read index; each
// publishes its own index with one atomic exchange after it has copied the values, so the other
// side never sees a slot before its contents. Indices run from 0 to N, N standing for slot 0. One
// slot always stays free, so equal indices mean empty and a stream that nobody reads takes N - 1
// values; values that do not fit are dropped and the writer never waits.
//
// The DSP model and the editor model share the block through a shared pointer made by `create`.
namespace corvessa {

template <typename T, int N>
class DataStream {
  static_assert(N >= 2, "a stream needs one free slot besides its values");
  static_assert(std::is_trivially_copyable_v<T>, "values are copied bytewise");
  static_assert(std::atomic<std::int32_t>::is_always_lock_free, "the audio side must not lock");
  static_assert(sizeof(std::atomic<std::int32_t>) == 4, "the header is two int32 words");

 public:
  using Value = T;
  static constexpr int kCapacity = N;

  // A zero-filled stream (both indices 0, every value zero) in one allocation aligned for T and at
  // least 8 bytes, freed when the last owner lets go.
  static boost::shared_ptr<DataStream> create() {
    constexpr std::size_t align = std::max<std::size_t>(8, alignof(DataStream));
    constexpr std::size_t size = (sizeof(DataStream) + align - 1) / align * align;
    void* memory = std::aligned_alloc(align, size);
    if (memory == nullptr) throw std::bad_alloc();
    std::memset(memory, 0, size);
    auto* stream = ::new (memory) DataStream();
    return boost::shared_ptr<DataStream>(stream, [](DataStream* s) {
      s->~DataStream();
      std::free(s);
    });
  }

  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // --- writer (audio thread) -----------------------------------------------------------------

  // Copies as many of the n values as fit, wrapping at the end of the ring, then publishes the new
  // write index. Returns how many were taken; the rest are dropped.
  int push(const T* values, int n) noexcept {
    if (n <= 0) return 0;
    const std::int32_t read = position(readIndex_.load(std::memory_order_acquire));
    const std::int32_t write = position(writeIndex_.load(std::memory_order_relaxed));
    const int taken = std::min(room(read, write), n);
    if (taken == 0) return 0;
    const int first = std::min(taken, N - write);
    std::memcpy(&values_[write], values, sizeof(T) * static_cast<std::size_t>(first));
    if (taken > first) std::memcpy(&values_[0], values + first, sizeof(T) * static_cast<std::size_t>(taken - first));
    writeIndex_.exchange(advanced(write, taken), std::memory_order_acq_rel);
    return taken;
  }
  bool push(const T& value) noexcept { return push(&value, 1) == 1; }

  // The free room as the writer sees it.
  int writable() const noexcept {
    return room(position(readIndex_.load(std::memory_order_acquire)), position(writeIndex_.load(std::memory_order_relaxed)));
  }

  // --- reader (editor side) ------------------------------------------------------------------

  // Copies up to max waiting values in order and publishes the new read index. Returns the count.
  int pop(T* out, int max) noexcept {
    if (max <= 0) return 0;
    const std::int32_t write = position(writeIndex_.load(std::memory_order_acquire));
    const std::int32_t read = position(readIndex_.load(std::memory_order_relaxed));
    const int taken = std::min(waiting(read, write), max);
    if (taken == 0) return 0;
    const int first = std::min(taken, N - read);
    std::memcpy(out, &values_[read], sizeof(T) * static_cast<std::size_t>(first));
    if (taken > first) std::memcpy(out + first, &values_[0], sizeof(T) * static_cast<std::size_t>(taken - first));
    readIndex_.exchange(advanced(read, taken), std::memory_order_acq_rel);
    return taken;
  }

  // The number of values waiting, as the reader sees it.
  int readable() const noexcept {
    return waiting(position(readIndex_.load(std::memory_order_relaxed)), position(writeIndex_.load(std::memory_order_acquire)));
  }

  // The raw indices, for displays and tests.
  std::int32_t readIndex() const noexcept { return readIndex_.load(std::memory_order_acquire); }
  std::int32_t writeIndex() const noexcept { return writeIndex_.load(std::memory_order_acquire); }

 private:
  DataStream() = default;

  // An index of N (a ring filled up to its last slot) stands for slot 0.
  static std::int32_t position(std::int32_t i) noexcept { return i >= N ? i - N : i; }
  // A side that ends exactly at the end of the ring publishes N, not 0: readers written against
  // the stored layout take N as "at the end, wrap before the next value", and both sides here load
  // it back through position().
  static std::int32_t advanced(std::int32_t i, int k) noexcept { return i + k > N ? i + k - N : i + k; }
  static int room(std::int32_t read, std::int32_t write) noexcept {
    return read > write ? read - write - 1 : read + N - write - 1;
  }
  static int waiting(std::int32_t read, std::int32_t write) noexcept {
    return write >= read ? write - read : write + N - read;
  }

  std::atomic<std::int32_t> readIndex_{0};
  std::atomic<std::int32_t> writeIndex_{0};
  T values_[N];
};

}  // namespace corvessa
