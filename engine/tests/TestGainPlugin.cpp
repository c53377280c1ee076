// A small gain effect built with the engine's core into a bundle of its own, so that the bridge
// can be driven against a real engine plug-in: the test model's "Gain" (dB) scales the audio.
// It runs on the engine's own controller and model synchroniser, like every engine plug-in.
#include "TestEffectModel.h"

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/state/VoiceController.h>
#include <corvessa/vst2/Vst2.h>

#include <vlplatform/Export.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <stdexcept>

namespace {

using namespace corvessa;
using corvessa::test::TestEffectModel;

// The DSP twin of the test model, its flat list in the editor model's persisted order.
class GainDspModel : public DspModel {
 public:
  GainDspModel() {
    gto_.mapper = &dspmappers::integer(0, 1048576);
    // The editor's range, so that a host's automation slot can set it by its normalised value.
    static const LinearMapper<float> gainMapper(-24.0f, 24.0f);
    gain_.mapper = &gainMapper;
    addFlatParameter(defaults_.getParameter(DefaultsDspModel::Enabled));
    for (DspParameter* p : {&gain_, &mix_, &mode_}) addFlatParameter(*p);
    for (int p = 0; p < globals_.getParameterCount(); ++p) addFlatParameter(globals_.getParameter(p));
    for (int r = 0; r < GlobalsDspModel::kRows; ++r)
      for (int p = 0; p < 6; ++p) addFlatParameter(globals_.row(r).getParameter(p));
    for (int p = 1; p < defaults_.getParameterCount(); ++p) addFlatParameter(defaults_.getParameter(p));
    addFlatParameter(gto_);
    finishParameters();
  }

  DspParameter& getParameter(int i) override {
    DspParameter* own[] = {&gain_, &mix_, &mode_, &gto_};
    if (i < 0 || i >= 4) throw std::out_of_range("the test effect has four parameters");
    return *own[i];
  }
  int getParameterCount() const override { return 4; }
  DspModelComponent& getComponent(int i) override {
    return i == 0 ? static_cast<DspModelComponent&>(globals_) : defaults_;
  }
  int getComponentCount() const override { return 2; }
  DataSlotDspBase& getDataSlot(int i) override {
    return i == 0 ? static_cast<DataSlotDspBase&>(defaults_.automationSlot()) : defaults_.masterDspSlot();
  }
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals_; }
  DefaultsDspModel& getDefaults() override { return defaults_; }

  float gainDb() const { return gain_.value.asFloat(); }

 private:
  GlobalsDspModel globals_;
  DefaultsDspModel defaults_;
  DspParameter gain_, mix_, mode_, gto_;
};

class GainDsp : public KnotletDsp<GainDspModel> {
 public:
  void setSampleRate(float) override { reset(); }

 protected:
  void processAudio(ProcessContext& c) override {
    const float g = model() != nullptr ? std::pow(10.0f, model()->gainDb() / 20.0f) : 1.0f;
    for (int i = 0; i < c.frames; ++i) {
      c.main.left[i] *= g;
      c.main.right[i] *= g;
    }
  }
  void processSilent(ProcessContext&) override {}
  void resetState() override {}
  void onSleep() override {}
  void onWake() override {}
};

class GainMasterDsp : public KnotletMasterDsp<GainDsp, GainDspModel> {};

using GainController = VoiceController<TestEffectModel, GainMasterDsp, GainDsp>;

// Also offered as a knotlet, so that the lanes of an effects host can hold it.
void gainInfo(PluginDescriptor& d, std::int32_t) {
  d = test::testDescriptor();
  d.productInfo.codeText = L"qtst";
  d.productInfo.nameText = L"Test";
  d.productInfo.fullNameText = L"Test Effect";
  d.productInfo.knotlet = true;
}

PluginComponents createGain(HostContext context) {
  PluginDescriptor d;
  gainInfo(d, context.kind);
  auto model = makeEditorModel<TestEffectModel>(d, context);
  auto controller = makeController<GainController>(model, context);
  controller->initPresetState();
  PluginComponents c;
  c.dspModel = boost::make_shared<GainDspModel>();
  c.editorModel = model;
  c.controller = controller;
  return c;
}

const bool gainPluginRegistered = registerPlugin(fourCharId("qtst"), &gainInfo, &createGain);

}  // namespace

VL_EXTERN_C AEffect* VSTPluginMain_qtst(audioMasterCallback host) {
  return gainPluginRegistered ? corvessa::vst2PluginMain(host, corvessa::fourCharId("qtst")) : nullptr;
}
