#pragma once
// CPU-time clocks shared by the effect benchmarks: our own work on the calling thread, and a peer
// command's processes (CPU time, so the peer's start-up and a loaded machine skew less than wall time).

#include <algorithm>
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

// ffmpeg running `filter` over `file` (`fileSeconds` of audio at `rate`) read `loops` times over
// into the null muxer, one thread, timed as a whole process: next to minutes of audio its start-up
// is small, and counting it only flatters ours. CPU ns per frame, or -1 when ffmpeg failed.
inline double loopedFfmpegNsPerFrame(const std::string& file, double fileSeconds, double rate, const std::string& filter,
                                     int loops = 30) {
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -stream_loop " +
                              std::to_string(loops - 1) + " -i '" + file + "' -af " + filter +
                              " -f null - >/dev/null 2>&1";
  const double s = timeCommand(command);
  return s < 0 ? -1.0 : s * 1e9 / (rate * fileSeconds * loops);
}

// A command's CPU time per second of input with its fixed cost taken out. The same command runs
// over a short and a long excerpt of one input; the best time of each length is kept (a loaded
// machine only ever adds time), and the slope between the two lengths is the processing. What
// is left at length zero is the fixed cost: program and library loading, plug-in discovery,
// opening the files.
class CommandCost {
 public:
  CommandCost(double shortSeconds, double longSeconds) : shortSeconds_(shortSeconds), longSeconds_(longSeconds) {}

  // One run at each length; false when either command failed.
  bool measure(const std::string& shortCommand, const std::string& longCommand) {
    const double s = timeCommand(shortCommand);
    const double l = timeCommand(longCommand);
    if (s < 0 || l < 0) return false;
    shortBest_ = std::min(shortBest_, s);
    longBest_ = std::min(longBest_, l);
    return true;
  }

  bool measured() const { return longBest_ < kNone && shortBest_ < kNone && longSeconds_ > shortSeconds_; }
  // CPU seconds per second of input; not positive when the processing was lost in the noise.
  double perInputSecond() const { return measured() ? (longBest_ - shortBest_) / (longSeconds_ - shortSeconds_) : 0.0; }
  double fixedSeconds() const { return measured() ? shortBest_ - shortSeconds_ * perInputSecond() : 0.0; }

 private:
  static constexpr double kNone = 1e300;
  double shortSeconds_;
  double longSeconds_;
  double shortBest_ = kNone;
  double longBest_ = kNone;
};

}  // namespace corvessa::bench
