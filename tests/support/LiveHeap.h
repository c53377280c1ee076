#pragma once
// The bytes a program holds on the heap right now, for tests that check that repeating an
// operation holds no more memory than doing it once. Sanitizers replace malloc with allocators of
// their own, which glibc's counters never see, so those builds ask the sanitizer; the resident size
// (ru_maxrss) would count the sanitizers' own shadow and quarantine instead.

#include <cstddef>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VL_LIVE_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VL_LIVE_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef VL_LIVE_HEAP_FROM_SANITIZER
// Every sanitizer runtime exports it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vl::test {

inline std::size_t liveHeapBytes() {
#ifdef VL_LIVE_HEAP_FROM_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  // Summed over every arena: the small blocks in use and the large ones mapped on their own.
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace vl::test
