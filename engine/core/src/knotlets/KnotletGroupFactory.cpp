#include <corvessa/knotlets/KnotletGroup.h>

#include <corvessa/state/Controller.h>

// The Group's controller and factory.

namespace corvessa::knotletgroup {

namespace {

class KnotletGroupController : public Controller {
 public:
  KnotletGroupController(boost::shared_ptr<KnotletGroupEditorModel> model, HostContext context)
      : Controller(model, context), model_(std::move(model)) {}

  boost::shared_ptr<MasterDsp> createMasterDsp(float) override {
    const float rate = model_->defaultsModel.sampleRate.getValue();
    const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
    auto master = boost::make_shared<KnotletGroupMasterDsp>();
    for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<KnotletGroupDsp>(), rate);
    return master;
  }

 private:
  boost::shared_ptr<KnotletGroupEditorModel> model_;
};

}  // namespace

PluginComponents createKnotletGroup(HostContext context) {
  PluginComponents c;
  auto dspModel = boost::make_shared<KnotletGroupDspModel>();
  PluginDescriptor d;
  knotletGroupInfo(d, context.kind);
  auto model = makeEditorModel<KnotletGroupEditorModel>(d, context);
  auto controller = makeController<KnotletGroupController>(model, context);
  controller->initPresetState();
  c.dspModel = dspModel;
  c.editorModel = model;
  c.controller = controller;
  return c;
}

bool registerKnotletGroup() { return registerPlugin(kId, &knotletGroupInfo, &createKnotletGroup); }

}  // namespace corvessa::knotletgroup
