// A unit as a host holds it, with the real synchroniser between its two models: the parts the
// factory makes, one voice at `rate` after `setUp` has adjusted the editor model, and the first
// values passed down to the DSP model.
#pragma once

#include <corvessa/dsp/Dsp.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/Controller.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace corvessa::effects::testing {

struct SynchronisedUnit {
  SynchronisedUnit(std::int32_t code, float rate, const std::function<void(EditorModel&)>& setUp = {})
      : parts(createPlugin(code, HostContext{HostVst2, &root, nullptr})) {
    if (!parts.editorModel || !parts.dspModel || !parts.controller) throw std::runtime_error("the unit was not made");
    parts.editorModel->defaults().sampleRate.setValue(rate, ChangeFlags::Interactive);
    parts.editorModel->defaults().voiceCount.setValue(1, ChangeFlags::Interactive);
    if (setUp) setUp(*parts.editorModel);
    master = parts.controller->createMasterDsp(rate);
    if (!master) throw std::runtime_error("no master DSP");
    master->setDspModel(parts.dspModel.get());
    sync.init(parts.editorModel, parts.dspModel);
    sync.getChangeBatch()->markProcessed();
    sync.processQueues(64);
    parts.dspModel->processParameterChanges(64);
  }

  // Passes what the DSP side published on to the editor model.
  void publish() {
    sync.publishDspChanges();
    sync.poll();
  }

  RootContext root;
  PluginComponents parts;
  boost::shared_ptr<MasterDsp> master;
  ModelSynchronizer sync;
};

}  // namespace corvessa::effects::testing
