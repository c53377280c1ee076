// The Tierband EQ's controller (the equalisers' shared one, plus the oversampling decision) and
// its registration.
#include "Equalizer.h"

#include <corvessa/runtime/RootContext.h>

namespace corvessa::equalizer {

bool oversamplesAt(std::int32_t oversample, float sampleRate) {
  switch (oversample) {
    case EqualizerConstants::X2: return true;
    case EqualizerConstants::Auto: return sampleRate < 70000.5f;
    default: return false;
  }
}

EqualizerController::EqualizerController(boost::shared_ptr<EqualizerEditorModel> model, HostContext context)
    : EqualiserController(std::move(model), context) {
  model_->oversample.changedEvent.then(
      getEventToken(),
      [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
        if (RootContext* root = model_->getRootContext())
          root->getLatencyUpdateHandler().onChange();  // at once, or when the open batch closes
        else
          updateLatency();
      },
      ChangeFlags::All);
}

void EqualizerController::updateLatency() {
  EqualizerEditorModel& m = *model_;
  const bool on = oversamplesAt(m.oversample.getValue(), m.defaultsModel.sampleRate.getValue());
  m.performOversampling.setValue(on, ChangeFlags::Interactive);
  m.defaultsModel.latency.setValue(on ? kOversamplingLatency : 0, ChangeFlags::Interactive);
}

bool registerEqualizer() {
  static const bool registered = effects::registerEffect<EqualizerUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerEqualizer();
}  // namespace

}  // namespace corvessa::equalizer
