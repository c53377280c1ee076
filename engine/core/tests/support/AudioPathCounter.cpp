// Replaced allocation functions and an interposed pthread_mutex_lock that count, per thread,
// what happens inside an AudioPathScope.
#include "AudioPathCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free throughout; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Plain thread-local values let the operators below count without atomics or locks of their own,
// and work done by other threads does not show up in a scope's counts.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
thread_local long tLocks = 0;

void* countedAlloc(std::size_t size, std::size_t alignment = 0) {
  if (tCounting) ++tAllocations;
  // malloc(0) may return null, which the throwing operators would take for a failure.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
  // 64 = 128. Alignments that malloc already meets go to malloc.
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size);
  return p;
}

using MutexLock = int (*)(pthread_mutex_t*);
MutexLock realMutexLock() {
  // RTLD_NEXT finds the definition after this one in the lookup order. A plain call by name would
  // come back to the replacement below and recurse.
  static const auto fn = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return fn;
}
// Forces the lookup during static initialisation, so that dlsym does not first run inside a
// counted scope. A lock taken even earlier resolves it on demand.
[[maybe_unused]] const MutexLock gResolvedEarly = realMutexLock();

}  // namespace

namespace corvessa::testing {
AudioPathScope::AudioPathScope() {
  // Opening a scope zeroes this thread's counts and closing it stops the counting, so scopes on
  // one thread must not be nested.
  tAllocations = tLocks = 0;
  tCounting = true;
}
AudioPathScope::~AudioPathScope() { tCounting = false; }
// Reads the calling thread's counter, so ask on the thread that opened the scope.
long AudioPathScope::allocations() const { return tAllocations; }
long AudioPathScope::locks() const { return tLocks; }
}  // namespace corvessa::testing

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  if (tCounting) ++tLocks;
  return realMutexLock()(m);
}

void* operator new(std::size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = countedAlloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = countedAlloc(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
// free accepts memory from both malloc and aligned_alloc, so all the delete forms can be the same.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

