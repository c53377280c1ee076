#include <corvessa/braidline/BraidlineDsp.h>

#include <corvessa/effects/DataBlock.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/ModulatorSettingsReader.h>

#include <algorithm>

namespace corvessa::braidline {

namespace {
enum : int { kFirstModulatorComponent = 17 };
constexpr int kModulators = 32;
}  // namespace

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
  if (m != nullptr) {
    legato_ = m->getGlobals().getParameter(GlobalsDspModel::MonoLegato).value.asInt() != 0;
    for (int k = 0; k < kModulators; ++k) {
      auto& slot = static_cast<ModulatorDspModel&>(m->getComponent(kFirstModulatorComponent + k));
      const ModulatorDsp* dsp = slot.dsp.get();
      if (dsp == nullptr) continue;
      ModulatorSettings& settings = settings_[static_cast<std::size_t>(k)];
      readModulatorSettings(slot, settings);
      // The slot hands the audio thread the modulator's running state; only this thread changes it.
      const_cast<ModulatorDsp*>(dsp)->bind(&settings, &legato_);
    }
  }
  display_->voiceCount = 0;
  display_->displayRow = -1;
  if (m != nullptr) schedule_.refresh(*m, parentProxy_, owners_);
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
    if (DspGraphStream* stream = m->graphStream().get()) stream->push(*display_);
    if (auto* block = m->displayBlock().get()) {
      const std::int32_t n = std::clamp(context.frames, 0, kMaxSubBlock);
      block->fill(spectrum_.data(), n);
    }
  }
  MasterDsp::endBlock(context);
}

void BraidlineMasterDsp::onModelChanged() {
  BraidlineDspModel* m = typedModel();
  if (m != nullptr) schedule_.bindModel(*m, parentProxy_);
  for (std::int32_t i = 0; i < count(); ++i) {
    voice(i)->setSchedule(&schedule_);
    voice(i)->setVoiceDisplay(display_.get());
  }
}

}  // namespace corvessa::braidline
