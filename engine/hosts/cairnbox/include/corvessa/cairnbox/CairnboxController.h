#pragma once

#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/state/AutomationController.h>
#include <corvessa/state/Controller.h>

namespace corvessa::hostproxy {
class HostProxyEditorModel;
}

// The controller of one Cairnbox instance. Beside what every controller does it owns the modulator
// controller (and, at top level, the automation controller), offers every knotlet of its lanes the
// side inputs "External" and "Main", keeps the lanes at the instance's voice count, aligns the
// latencies of lanes that run in parallel, mirrors gain, mix and macros with the Host Proxy in
// front of a nested instance, writes the preset metadata in front of its state and brings states
// of older versions up to date.
namespace corvessa::cairnbox {

class CairnboxController : public Controller {
 public:
  CairnboxController(boost::shared_ptr<CairnboxEditorModel> model, HostContext context);
  ~CairnboxController() override;

  std::vector<std::wstring> getDefaultPresetFolder() override { return {L"factory", L"Examples"}; }
  std::wstring getParameterDisplayName(const ParameterBase& parameter) override;
  void updateLatency() override;
  boost::shared_ptr<ParameterBase> getDspParameter(const boost::shared_ptr<ParameterBase>& parameter) override;
  bool hasPresetMetadata() override { return true; }
  void readState(const StateReadContext& context, bool loadFlag) override;
  void writeState(const StateReadContext& context) override;
  std::wstring getPluginName() override;
  // The signal path joins with the DSP side of the plug-in; until then there is no master DSP.
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  const boost::shared_ptr<ModulatorController>& getModulatorController() const { return modulatorController_; }
  const boost::shared_ptr<AutomationController>& getAutomationController() const { return automationController_; }
  // The side inputs every knotlet of a lane is offered: "External", then "Main".
  const boost::shared_ptr<const InputSourceOptions>& publishedInputs() const { return publishedInputs_; }

 private:
  void onKnotletAdded(const boost::shared_ptr<KnotletInstance>& knotlet);
  void onVoiceCountChanged();
  void requestLatencyUpdate();

  boost::shared_ptr<CairnboxEditorModel> editorModel_;
  boost::shared_ptr<hostproxy::HostProxyEditorModel> proxyModel_;
  boost::shared_ptr<ModulatorController> modulatorController_;
  boost::shared_ptr<AutomationController> automationController_;
  boost::shared_ptr<const InputSourceOptions> publishedInputs_;
};

}  // namespace corvessa::cairnbox
