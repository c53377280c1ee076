// Pitch of a stereo signal by running, smoothed, normalised autocorrelation at 100 candidate
// periods spaced evenly in pitch over a key range.
#pragma once

#include <corvessa/dsp/DelayLines.h>

#include <array>
#include <cstdint>

namespace corvessa {

class PitchTracker {
 public:
  static constexpr int kCandidates = 100;
  static constexpr int kHistory = 9;

  PitchTracker() { init(); }

  void init();
  void setSampleRate(float rate);
  // Low key limited to 24..108, high key to low + 1..108.
  void setKeyRange(std::int32_t low, std::int32_t high);
  // x in 0..1: averaging half-life from 100 ms down to 2.5 ms.
  void setSmoothing(float x);
  void setThreshold(float t) { threshold_ = t; }
  void process(const float* left, const float* right, int count);
  // count samples of silence without audio: the envelope falls, the rings take zeros and the
  // correlation restarts at the next sample.
  void decay(int count);
  // Once per block after process: the median of the last accepted periods, in samples.
  float estimate();
  float currentPeriod() const { return period_; }

  bool isSilent() const { return silent_; }
  bool isUnclear() const { return unclear_; }
  std::int32_t lowKey() const { return lowKey_; }
  std::int32_t highKey() const { return highKey_; }
  const std::array<std::int32_t, kCandidates>& periods() const { return periods_; }
  float envelope() const { return envelope_; }

 private:
  void computePeriods();
  void push(float p);
  // Vertex of the parabola through the candidate's neighbours at their actual periods; false when
  // they do not form a usable peak.
  bool refine(int index, float& period, float& value) const;

  float coefficientRate_ = 0.0f;
  float attackTime_ = 0.0001f;
  float releaseTime_ = 0.03f;
  float attackCoeff_ = 1.0f;
  float releaseCoeff_ = 1.0f;
  float floor_ = 9.5367431640625e-7f;  // 2^-20
  float envelope_ = 0.0f;
  std::int32_t lowKey_ = 24;
  std::int32_t highKey_ = 108;
  float sampleRate_ = 1.0f;
  float smoothingControl_ = 0.5f;
  float smoothing_ = 0.0f;
  DelayBuffer rings_{0.2f};
  std::array<std::int32_t, kCandidates> periods_{};
  std::array<float, kCandidates> energy_{};
  std::array<float, kCandidates> correlation_{};
  std::array<float, kCandidates> nsdf_{};
  float inputEnergy_ = 0.0f;
  std::array<float, kHistory> history_{};
  std::int32_t historyIndex_ = 0;
  float period_ = 0.0f;
  float threshold_ = 0.00001f;
  bool silent_ = false;
  bool unclear_ = false;
  bool resetPending_ = true;
  bool tableDirty_ = true;
};

// The modulator's pitch for a period: 69 + 12 log2(sampleRate / period / 440); 0 with no period.
float pitchFromPeriod(float sampleRate, float period);

}  // namespace corvessa
