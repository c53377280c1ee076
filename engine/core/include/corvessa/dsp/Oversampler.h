// Integer-factor oversampling stage for nonlinear DSP, with 10th-order inverse-Chebyshev
// anti-aliasing filters (five sections, Direct Form I, double precision) on the way up and down.
#pragma once

#include <corvessa/dsp/FilterDesign.h>

#include <array>
#include <cstdint>

namespace corvessa {

class Oversampler {
 public:
  static constexpr int kSections = 5;
  static constexpr int kMaxFactor = 16;
  // Audio buffers hold frames of four floats: left, right and two lanes carried along unfiltered.
  static constexpr int kFrameWidth = 4;

  Oversampler(float targetRate, double upCutoff, double downCutoff, float stopbandDb);

  std::int32_t factor() const { return factor_; }
  float oversampledRate() const { return static_cast<float>(factor_) * sampleRate_; }
  float sampleRate() const { return sampleRate_; }
  double upCutoff() const { return upCutoff_; }
  double downCutoff() const { return downCutoff_; }

  void setSampleRate(float rate);
  void setCutoffs(double up, double down);
  // Moves both cutoffs toward their targets in the log domain, at most n x factor x 0.00025 per call.
  void glideCutoffs(int n, double upTarget, double downTarget);
  void reset();

  // count input frames -> count x factor frames: sample and hold, then the up filter in place.
  void upsample(float* out, const float* in, int count);
  // Runs the down filter in place over count x factor frames of `in`, then keeps the first frame
  // of each group.
  void downsample(float* out, float* in, int count);

  const std::array<BiquadSection, kSections>& upSections() const { return up_.sections; }
  const std::array<BiquadSection, kSections>& downSections() const { return down_.sections; }
  // How often the filters were designed; lets callers see that an unchanged setting costs nothing.
  std::uint64_t designCount() const { return designCount_; }

 private:
  struct Filter {
    std::array<BiquadSection, kSections> sections;
    // x1, x2, y1, y2 per section, each a (left, right) pair.
    std::array<std::array<double, 8>, kSections> state{};
    void clear() { state = {}; }
    void run(float* frames, int count);
  };

  void designIfDirty();
  double designFrequency(double cutoff) const;

  bool dirty_ = true;
  std::int32_t factor_ = 1;
  float sampleRate_ = 1.0f;
  float targetRate_;
  double upCutoff_;
  double downCutoff_;
  float stopbandDb_;
  Filter up_;
  Filter down_;
  std::uint64_t designCount_ = 0;
};

}  // namespace corvessa
