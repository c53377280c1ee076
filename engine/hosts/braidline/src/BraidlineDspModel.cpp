/*
 * Sets up the DSP side's own parameter records and passes spectrum samples on to a block attached
 * from outside. The split ranges and defaults match those in the editor model's constructor, so
 * change both together.
 */
#include <corvessa/braidline/BraidlineDspModel.h>

namespace corvessa::braidline {

void BraidlineDspTraits::initOwnParameters(std::array<DspParameter, kOwnParameters>& own) {
  using M = BraidlineDspModel;
  lanehost::initSharedOwnRecords(own, M::DspLatency);
  static constexpr float kSplitDefaults[4] = {169.0f, 488.0f, 1400.0f, 4040.0f};
  for (int s = 0; s < 4; ++s)
    lanehost::initRecord(own[static_cast<std::size_t>(M::Split1Frequency + s)],
                         {L"Split Frequency", TwinMapper::Exp, 60, 12000, 0, kSplitDefaults[s], true, true});
  lanehost::initRecord(own[M::Speed], {L"Speed", TwinMapper::Exp, 4, 16, 0, 8, true, true});
  lanehost::initRecord(own[M::OutputMode], {L"Output Mode", TwinMapper::Int, 0, 2, 0, 0, false, true});
}

BraidlineDspModel::~BraidlineDspModel() = default;

// Returns 0 and drops the samples while no spectrum block is attached.
int BraidlineDspModel::fillSpectrum(const float* values, int n) {
  return spectrumBlock ? spectrumBlock->fill(values, n) : 0;
}

}  // namespace corvessa::braidline
