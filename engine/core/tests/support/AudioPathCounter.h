#pragma once

// Counts, per thread, the allocations and mutex locks made while an AudioPathScope is open. A
// test binary that links AudioPathCounter.cpp has the global allocation functions replaced and
// pthread_mutex_lock interposed, so "the audio path allocates nothing and takes no lock" can be
// asserted directly.
namespace corvessa::testing {

class AudioPathScope {
 public:
  AudioPathScope();
  ~AudioPathScope();
  AudioPathScope(const AudioPathScope&) = delete;
  AudioPathScope& operator=(const AudioPathScope&) = delete;

  long allocations() const;
  long locks() const;
};

}  // namespace corvessa::testing
