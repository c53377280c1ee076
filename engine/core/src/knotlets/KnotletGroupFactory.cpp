#include <corvessa/knotlets/KnotletGroup.h>

#include <corvessa/runtime/Services.h>

#include <boost/make_shared.hpp>

// The Group's controller and factory.

namespace corvessa::knotletgroup {

PluginComponents createKnotletGroup(HostContext context) {
  PluginComponents c;
  auto dspModel = boost::make_shared<KnotletGroupDspModel>();
  PluginDescriptor d;
  knotletGroupInfo(d, context.kind);
  auto model = makeEditorModel<KnotletGroupEditorModel>(d, context);
  model->midiBindings = boost::make_shared<MidiBindings>(L"grup.midi");
  dspModel->midiBindings = model->midiBindings;
  auto controller = makeController<KnotletGroupController>(model, context);
  controller->initPresetState();
  c.dspModel = dspModel;
  c.editorModel = model;
  c.controller = controller;
  return c;
}

bool registerKnotletGroup() { return registerPlugin(kId, &knotletGroupInfo, &createKnotletGroup); }

}  // namespace corvessa::knotletgroup
