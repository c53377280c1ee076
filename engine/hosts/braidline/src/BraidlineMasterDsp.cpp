/*
 * Gathers one mono spectrum signal per block from all voices. beginBlock must clear the buffer
 * before any voice adds to it, and publishBlock passes the sum to the model once they are done.
 */
#include <corvessa/braidline/BraidlineDsp.h>

#include <algorithm>

namespace corvessa::braidline {

BraidlineMasterDsp::BraidlineMasterDsp(const HostContext& context) : LaneHostMasterDsp(context) {}

BraidlineMasterDsp::~BraidlineMasterDsp() = default;

void BraidlineMasterDsp::beginBlock(ProcessContext& context) {
  LaneHostMasterDsp::beginBlock(context);
  const std::int32_t n = std::clamp(context.frames, 0, kMaxSubBlock);
  std::fill_n(spectrum_.begin(), n, 0.0f);
}

void BraidlineMasterDsp::accumulateSpectrum(const float* left, const float* right, std::int32_t n) {
  n = std::clamp(n, 0, kMaxSubBlock);
  // Left and right are summed, not averaged: 0.25 and 0.5 add 0.75.
  for (std::int32_t i = 0; i < n; ++i) spectrum_[static_cast<std::size_t>(i)] += left[i] + right[i];
}

void BraidlineMasterDsp::publishBlock(BraidlineDspModel& model, ProcessContext& context) {
  model.fillSpectrum(spectrum_.data(), std::clamp(context.frames, 0, kMaxSubBlock));
}

}  // namespace corvessa::braidline
