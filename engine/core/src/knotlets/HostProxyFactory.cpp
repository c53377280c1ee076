#include <corvessa/knotlets/HostProxy.h>

#include <corvessa/runtime/Services.h>

#include <boost/make_shared.hpp>

// The Host Proxy's controller and factory.

namespace corvessa::hostproxy {

PluginComponents createHostProxy(HostContext context) {
  PluginComponents c;
  auto dspModel = boost::make_shared<HostProxyDspModel>();
  PluginDescriptor d;
  hostProxyInfo(d, context.kind);
  auto model = boost::make_shared<HostProxyEditorModel>(d, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());
  model->midiBindings = boost::make_shared<MidiBindings>(L"prox.midi");
  dspModel->midiBindings = model->midiBindings;
  model->externalInput.setDspPeer(boost::shared_ptr<InputSourceDsp>(dspModel, &dspModel->externalInput));
  model->connectChildren();
  auto controller = makeController<HostProxyController>(model, context);
  controller->initPresetState();
  c.dspModel = dspModel;
  c.editorModel = model;
  c.controller = controller;
  return c;
}

bool registerHostProxy() { return registerPlugin(kId, &hostProxyInfo, &createHostProxy); }

}  // namespace corvessa::hostproxy
