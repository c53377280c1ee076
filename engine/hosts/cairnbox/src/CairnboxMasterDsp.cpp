#include <corvessa/braidline/ParameterOwnerTable.h>
#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>

#include <boost/make_shared.hpp>

#include <mutex>
#include <vector>

namespace corvessa::cairnbox {

CairnboxMasterDsp::CairnboxMasterDsp(const HostContext& context)
    : parentProxy_(braidline::parentProxyModel(context)),
      display_(std::make_unique<DspGraphStreamEntry>()) {
  schedule_.init();
  display_->voiceCount = 0;
  display_->displayRow = -1;
}

CairnboxMasterDsp::~CairnboxMasterDsp() = default;

void CairnboxMasterDsp::beginBlock(ProcessContext& context) {
  CairnboxDspModel* m = typedModel();
  if (m != nullptr) m->takeInputSourceChanges();
  beginNestedKnotlets(context);
  // The modulators take their settings from their models when the schedule runs them.
  display_->voiceCount = 0;
  display_->displayRow = -1;
  if (m != nullptr) schedule_.refresh(owners_);
}

void CairnboxMasterDsp::endBlock(ProcessContext& context) {
  // At most one entry per sub-block; a stalled reader loses entries, never the audio.
  if (CairnboxDspModel* m = typedModel()) m->publishGraphEntry(*display_);
  MasterDsp::endBlock(context);
}

void CairnboxMasterDsp::onModelChanged() {
  CairnboxDspModel* m = typedModel();
  schedule_.bindModel(m != nullptr ? &m->scheduledSources() : nullptr, parentProxy_);
  for (std::int32_t i = 0; i < count(); ++i) {
    voice(i)->setSchedule(&schedule_);
    voice(i)->setVoiceDisplay(display_.get());
  }
}

std::span<const std::int32_t> parameterOwnerTable(CairnboxEditorModel& model) {
  static std::once_flag once;
  static std::vector<std::int32_t>* table = nullptr;  // kept for the life of the process
  std::call_once(once, [&] {
    auto* t = new std::vector<std::int32_t>(static_cast<std::size_t>(model.flatParameterCount()), -1);
    for (auto& macro : model.macros) braidline::assignParameterOwner(*t, macro, macro.source.id());
    for (auto& modulator : model.modulators) braidline::assignParameterOwner(*t, modulator, modulator.source.id());
    table = t;
  });
  return {table->data(), table->size()};
}

boost::shared_ptr<CairnboxMasterDsp> createCairnboxMasterDsp(CairnboxEditorModel& model, const HostContext& context) {
  const float rate = model.defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model.defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<CairnboxMasterDsp>(context);
  master->setParameterOwners(parameterOwnerTable(model));
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<CairnboxDsp>(voices != 1, context), rate);
  return master;
}

}  // namespace corvessa::cairnbox
