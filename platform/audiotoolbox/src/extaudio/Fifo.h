#pragma once

#include "Pcm.h"

#include <algorithm>

namespace vl::audio {

// Planar frames waiting to be handed out, consumed from the front without moving the rest
// on every read.
class PlaneFifo {
 public:
  void reset(unsigned channels) {
    planes_.assign(channels, {});
    head_ = 0;
  }
  std::size_t size() const { return planes_.empty() ? 0 : planes_[0].size() - head_; }
  unsigned channels() const { return unsigned(planes_.size()); }
  const Planes& planes() const { return planes_; }
  std::size_t head() const { return head_; }

  // Appends frames [first, first + frames) of `in`, which has the same channel count.
  void append(const Planes& in, std::size_t first, std::size_t frames) {
    for (std::size_t c = 0; c < planes_.size(); ++c)
      planes_[c].insert(planes_[c].end(), in[c].begin() + std::ptrdiff_t(first),
                        in[c].begin() + std::ptrdiff_t(first + frames));
  }
  void append(const double* const* in, std::size_t frames) {
    for (std::size_t c = 0; c < planes_.size(); ++c) planes_[c].insert(planes_[c].end(), in[c], in[c] + frames);
  }
  void consume(std::size_t frames) {
    head_ += std::min(frames, size());
    if (head_ > 65536 && head_ * 2 > planes_[0].size()) {
      for (auto& p : planes_) p.erase(p.begin(), p.begin() + std::ptrdiff_t(head_));
      head_ = 0;
    }
  }
  void clear() {
    for (auto& p : planes_) p.clear();
    head_ = 0;
  }

 private:
  Planes planes_;
  std::size_t head_ = 0;
};

}  // namespace vl::audio
