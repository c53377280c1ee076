#pragma once

#include <cstddef>

struct SwrContext;

namespace vl::audio {

class PlaneFifo;

// Sample-rate conversion of planar doubles (libswresample). Output stays in phase with the
// input, so n input frames give about n * to / from output frames once flushed.
class Resampler {
 public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // False when the rates are out of range or memory runs out.
  bool setup(unsigned channels, double fromRate, double toRate);
  // Appends the converted frames to `out`.
  bool process(const double* const* in, std::size_t frames, PlaneFifo& out);
  // Appends what the filter still holds; afterwards the resampler starts afresh.
  bool flush(PlaneFifo& out);
  void reset();

 private:
  bool run(const double* const* in, std::size_t frames, PlaneFifo& out);

  SwrContext* swr_ = nullptr;
  unsigned channels_ = 0;
  int fromRate_ = 0, toRate_ = 0;
};

}  // namespace vl::audio
