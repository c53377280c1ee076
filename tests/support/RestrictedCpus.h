#pragma once

// Narrows the calling thread's CPU set for the life of the object, as taskset or a container's
// cpuset narrows a process: the first `wanted` CPUs of the set it had. The old set comes back at
// the end. `count()` is how many it now has (fewer than wanted where there were fewer).
#include <sched.h>

namespace vl::test {

class RestrictedCpus {
 public:
  explicit RestrictedCpus(int wanted) {
    CPU_ZERO(&old_);
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    had_ = CPU_COUNT(&old_);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0; cpu < CPU_SETSIZE && count_ < wanted; ++cpu)
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &narrow);
        ++count_;
      }
    restored_ = ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    if (!restored_) count_ = 0;
  }
  ~RestrictedCpus() {
    if (restored_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  RestrictedCpus(const RestrictedCpus&) = delete;
  RestrictedCpus& operator=(const RestrictedCpus&) = delete;

  // The CPUs now in the set; 0 when it could not be narrowed.
  int count() const { return count_; }
  // The CPUs of the set before.
  int before() const { return had_; }
 private:
  cpu_set_t old_;
  int had_ = 0;
  int count_ = 0;
  bool restored_ = false;
};

}  // namespace vl::test
