#include <corvessa/braidline/BraidlineDsp.h>

#include <algorithm>

namespace corvessa::braidline {

BraidlineMasterDsp::BraidlineMasterDsp(const HostContext& context)
    : parentProxy_(parentProxyModel(context)), display_(std::make_unique<DspGraphStreamEntry>()) {
  schedule_.init();
  *display_ = DspGraphStreamEntry{};
  display_->voiceCount = 0;
  display_->displayRow = -1;
}

BraidlineMasterDsp::~BraidlineMasterDsp() = default;

void BraidlineMasterDsp::beginBlock(ProcessContext& context) {
  BraidlineDspModel* m = typedModel();
  if (m != nullptr) m->takeInputSourceChanges();
  beginNestedKnotlets(context);
  // The modulators take their settings from their models when the schedule runs them.
  display_->voiceCount = 0;
  display_->displayRow = -1;
  if (m != nullptr) schedule_.refresh(owners_);
  const std::int32_t n = std::clamp(context.frames, 0, kMaxSubBlock);
  std::fill_n(spectrum_.begin(), n, 0.0f);
}

void BraidlineMasterDsp::accumulateSpectrum(const float* left, const float* right, std::int32_t n) {
  n = std::clamp(n, 0, kMaxSubBlock);
  for (std::int32_t i = 0; i < n; ++i) spectrum_[static_cast<std::size_t>(i)] += left[i] + right[i];
}

void BraidlineMasterDsp::endBlock(ProcessContext& context) {
  BraidlineDspModel* m = typedModel();
  if (m != nullptr) {
    // At most one record per block; a stalled reader loses records, never the audio.
    m->publishGraphEntry(*display_);
    m->fillSpectrum(spectrum_.data(), std::clamp(context.frames, 0, kMaxSubBlock));
  }
  MasterDsp::endBlock(context);
}

void BraidlineMasterDsp::onModelChanged() {
  BraidlineDspModel* m = typedModel();
  schedule_.bindModel(m != nullptr ? &m->scheduledSources() : nullptr, parentProxy_);
  for (std::int32_t i = 0; i < count(); ++i) {
    voice(i)->setSchedule(&schedule_);
    voice(i)->setVoiceDisplay(display_.get());
  }
}

}  // namespace corvessa::braidline
