#pragma once
// CPU-time clocks shared by the effect benchmarks: our own work on the calling thread, and a peer
// command's processes (CPU time, so the peer's start-up and a loaded machine skew less than wall time).

#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <time.h>

namespace corvessa::bench {

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The CPU time a command's processes used, or -1 when it failed.
inline double timeCommand(const std::string& command) {
  const double before = childrenCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1.0;
  return childrenCpuSeconds() - before;
}

}  // namespace corvessa::bench
