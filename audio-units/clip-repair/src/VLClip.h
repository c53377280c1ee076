#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Clipped-peak repair of one channel. The channel is delayed by exactly 2560 frames; runs of
// samples at or beyond the threshold level (the flat tops clipping leaves) are found as they
// enter the delay line, rebuilt with a cubic that joins the slopes on both sides, limited in how
// far they may rise, and the whole output is scaled down by the headroom gain so that the rebuilt
// peaks fit. Every repaired run's time (seconds, input time line) is kept in `peakTimes`.
struct VLClip {
  static constexpr int kRingSize = 4096;
  static constexpr int kDelay = 2560;

  std::array<float, kRingSize> ring{};
  std::int32_t writeIndex = -1;  // kept within the ring (positions are taken modulo its size)
  std::int32_t holdOff = 0;
  // A flat top found above the threshold level (a float file clipped past full scale): its level,
  // and the frames left in which its flank may still reach it; 0 when none is pending.
  float plateau = 0.0f;
  std::int32_t plateauWait = 0;
  std::vector<double> peakTimes;
  double negHeadroomDb = 0;
  double sampleRate = 0;
  double thresholdPercent = 0;
  double recoverPercent = 90.0;
  // Frames processed in earlier calls. 64-bit so that time stamps stay right on any length.
  std::int64_t framesDone = 0;
};

// A state for `sampleRate`, the headroom in dB and the threshold in percent of full scale.
std::unique_ptr<VLClip> VLClipInit(double sampleRate, double headroomDb, double thresholdPercent);

// Processes `frameCount` samples from `input` into `output` (distinct arrays); nothing for a
// count below 1. Allocates only when `peakTimes` grows.
void VLClipProcess(VLClip& state, const float* input, float* output, int frameCount);

// Roughness of `count` ring samples starting at offset `start` from the newest sample, relative
// to the level range `range`.
float VLClipRoughness(const VLClip& state, int start, int count, float range);
