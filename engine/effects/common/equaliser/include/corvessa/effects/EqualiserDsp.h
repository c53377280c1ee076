// The DSP pieces both equalisers share: the output meters, the output gain ramp, the frames of
// the reference curve and the master DSP in which the voices sum their display data.
#pragma once

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/EffectUnit.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvessa::graphiceq {

inline constexpr int kMaxBlock = 64;

// One stereo frame of the display streams.
struct float2 {
  float left;
  float right;
};

// The four output meters of a voice: a mean square per channel over 0.1 s, and a peak follower
// per channel that rises at once, holds 0.5 s and falls with a 0.05 s release.
class OutputMeters {
 public:
  void setSampleRate(float rate);
  void reset();
  void update(const float* left, const float* right, std::int32_t n);
  // A sleeping voice's meters fall as if it ran silence.
  void decay(std::int32_t n);
  // "Current MS Left", "Current Peak Left", "Current MS Right" and "Current Peak Right" are four
  // own parameters in a row, the first at `first`.
  void publish(effects::EffectDspModel& model, int first) const;

 private:
  struct PeakFollower {
    double state = 0.01;
    double published = 0.0;
    // Samples since the follower last rose: the hold is counted in samples, so that a block
    // taken at once and the same samples one by one agree on when it runs out.
    std::int64_t held = 0;
  };

  float rate_ = 1.0f;
  double msCoefficient_ = 0.0;
  double releaseCoefficient_ = 0.0;
  double attackCoefficient_ = 1.0;
  float coefficientRate_ = -1.0f;
  std::array<double, 2> meanSquare_{};
  std::array<PeakFollower, 2> peaks_{};
  // The mean square's weights for a block of weightCount_ samples, and (1 - c)^weightCount_.
  std::array<double, kMaxBlock> weights_{};
  double carry_ = 1.0;
  std::int32_t weightCount_ = -1;
  double weightCoefficient_ = -1.0;
  // The same for the peak followers' release.
  std::array<double, kMaxBlock> releaseWeights_{};
  double releaseCarry_ = 1.0;
  std::int32_t releaseCount_ = -1;
  double releaseWeightCoefficient_ = -1.0;
};

// One second-order section for both channels (index 0 the first channel), and its state: the
// last two inputs and outputs of each channel.
struct StereoBiquad {
  double b0[2], b1[2], b2[2], a1[2], a2[2];
};
struct StereoBiquadState {
  double x1[2], x2[2], y1[2], y2[2];
};

// Runs `count` sections (states[i] the state of sections[i]) in order over n frames in place: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// in double precision, each section's output rounded to float before the next takes it, so the
// samples are those of running the sections one after another over the block. Both channels go
// through one pair of lanes, and sections run two at a time on successive frames. With `filters`, section i filters only the channels whose bit (1 the first, 2 the
// second) is set in filters[i]; the other channel passes it unchanged.
void runStereoCascade(const StereoBiquad* sections, StereoBiquadState* const* states, int count, float* left, float* right,
                      std::int32_t n, const std::uint8_t* filters = nullptr);

// The output gain: a change moves linearly over one block; the first block takes it at once.
class GainRamp {
 public:
  void reset() { first_ = true; }
  void apply(float* left, float* right, std::int32_t n, double gain);

 private:
  bool first_ = true;
  double target_ = 1.0;
};

// The reference curve's frames of a block: side input 0 when the host passed it (as mid/side when
// asked), else silence.
void referenceFrames(const ProcessContext& context, std::int32_t n, bool midSide, float2* frames);

// The master DSP: the voices add their analysis frames and mono output here, and the sums go to
// the model's "analysis" and "level" streams at the end of the block. Model needs `streams`.
template <class Voice, class Model>
class EqualiserMasterDsp : public KnotletMasterDsp<Voice, Model> {
 public:
  void beginBlock(ProcessContext& context) override {
    KnotletMasterDsp<Voice, Model>::beginBlock(context);
    const std::int32_t n = std::clamp(context.frames, 0, kMaxBlock);
    std::fill(analysis_.begin(), analysis_.begin() + n, float2{0.0f, 0.0f});
    std::fill(level_.begin(), level_.begin() + n, 0.0f);
  }

  void endBlock(ProcessContext& context) override {
    const std::int32_t n = std::clamp(context.frames, 0, kMaxBlock);
    if (n > 0)
      if (Model* m = this->typedModel()) {
        // Held for the pushes, so the rings outlive a model released meanwhile (the two pushed, not
        // every stream: each hold is two atomic counts).
        if (const auto level = m->streams.level) level->push(level_.data(), n);
        if (const auto analysis = m->streams.analysis) analysis->push(analysis_.data(), n);
      }
    KnotletMasterDsp<Voice, Model>::endBlock(context);
  }

  // n frames taken every `stride` samples (2 picks the odd frames of an oversampled block when
  // called from the second sample).
  void addAnalysisFrames(const float* left, const float* right, std::int32_t n, std::int32_t stride = 1) {
    if (stride == 1) {
      // The same sums, in a loop the compiler can run in lanes.
      for (std::int32_t k = 0; k < std::min(n, kMaxBlock); ++k) {
        analysis_[static_cast<std::size_t>(k)].left += left[k];
        analysis_[static_cast<std::size_t>(k)].right += right[k];
      }
      return;
    }
    for (std::int32_t k = 0; k < n && k < kMaxBlock; ++k) {
      analysis_[static_cast<std::size_t>(k)].left += left[k * stride];
      analysis_[static_cast<std::size_t>(k)].right += right[k * stride];
    }
  }

  void addLevelSamples(const float* left, const float* right, std::int32_t n) {
    // One bound, so that the compiler runs the loop in lanes.
    const std::int32_t count = std::min(n, kMaxBlock);
    for (std::int32_t k = 0; k < count; ++k) level_[static_cast<std::size_t>(k)] += (left[k] + right[k]) * 0.5f;
  }

  // Display writes of a sleeping voice go straight to the streams.
  Model* displayModel() const { return this->typedModel(); }

 private:
  std::array<float2, kMaxBlock> analysis_{};
  std::array<float, kMaxBlock> level_{};
};

}  // namespace corvessa::graphiceq
