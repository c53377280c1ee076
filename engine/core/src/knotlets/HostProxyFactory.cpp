#include <corvessa/knotlets/HostProxy.h>

#include <corvessa/state/Controller.h>

// The Host Proxy's controller and factory.

namespace corvessa::hostproxy {

namespace {

class HostProxyController : public Controller {
 public:
  HostProxyController(boost::shared_ptr<HostProxyEditorModel> model, HostContext context)
      : Controller(model, context), model_(std::move(model)) {}

  boost::shared_ptr<MasterDsp> createMasterDsp(float) override {
    const float rate = model_->defaultsModel.sampleRate.getValue();
    const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
    auto master = boost::make_shared<HostProxyMasterDsp>();
    for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<HostProxyDsp>(), rate);
    return master;
  }

 private:
  boost::shared_ptr<HostProxyEditorModel> model_;
};

}  // namespace

PluginComponents createHostProxy(HostContext context) {
  PluginComponents c;
  auto dspModel = boost::make_shared<HostProxyDspModel>();
  PluginDescriptor d;
  hostProxyInfo(d, context.kind);
  auto model = boost::make_shared<HostProxyEditorModel>(d, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());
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
