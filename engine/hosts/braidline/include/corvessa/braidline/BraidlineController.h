#pragma once

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/state/AutomationController.h>
#include <corvessa/state/Controller.h>

namespace corvessa::hostproxy {
class HostProxyEditorModel;
}

// The controller of one Braidline instance. Beside what every controller does it owns the
// modulator controller (and, at top level, the automation controller), offers each knotlet the
// side inputs of its lane, keeps the lanes at the instance's voice count, aligns the lanes'
// latencies, keeps the splits in order, writes the preset metadata in front of its state and
// brings states of older versions up to date.
namespace corvessa::braidline {

// 10 ln 2 / (ln 12000 - ln 60): modulation aimed at a split moves it by this many octaves per unit.
float splitModulationMultiplier();

class BraidlineController : public Controller {
 public:
  static constexpr float kMinimumSplitDistance = 0.014f;

  BraidlineController(boost::shared_ptr<BraidlineEditorModel> model, HostContext context);
  ~BraidlineController() override;

  std::vector<std::wstring> getDefaultPresetFolder() override { return {L"factory", L"Mixing"}; }
  std::wstring getParameterDisplayName(const ParameterBase& parameter) override;
  void updateLatency() override;
  boost::shared_ptr<ParameterBase> getDspParameter(const boost::shared_ptr<ParameterBase>& parameter) override;
  bool hasPresetMetadata() override { return true; }
  void readState(const StateReadContext& context, bool loadFlag) override;
  void writeState(const StateReadContext& context) override;
  std::wstring getPluginName() override;
  // Every knotlet of every lane joins (leaves) the root context with the instance.
  void attachKnotlets(RootContext& root) override;
  void detachKnotlets(RootContext& root) override;
  // The master DSP with one voice DSP per voice, at the instance's sample rate.
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  const boost::shared_ptr<ModulatorController>& getModulatorController() const { return modulatorController_; }
  const boost::shared_ptr<AutomationController>& getAutomationController() const { return automationController_; }
  const boost::shared_ptr<const InputSourceOptions>& preSplitInputs() const { return preSplitInputs_; }
  const boost::shared_ptr<const InputSourceOptions>& bandLaneInputs() const { return bandLaneInputs_; }
  const boost::shared_ptr<const InputSourceOptions>& postSumInputs() const { return postSumInputs_; }

  // Split ordering (also run by the model's events).
  void resolveSplitOrder();
  void onSplitChanged(const ParameterBase& split);
  void onModulationRoutingChanged(int slot);

 private:
  void onKnotletAdded(KnotletList& list, const boost::shared_ptr<KnotletInstance>& knotlet);
  void onVoiceCountChanged();
  void linkProxy();
  bool splitsIdle() const { return adjustingSplits_ || modelReading_ || loadingState_; }

  bool adjustingSplits_ = false;
  bool modelReading_ = false;
  bool loadingState_ = false;
  boost::shared_ptr<const InputSourceOptions> preSplitInputs_;
  boost::shared_ptr<const InputSourceOptions> bandLaneInputs_;
  boost::shared_ptr<const InputSourceOptions> postSumInputs_;
  boost::shared_ptr<BraidlineEditorModel> editorModel_;
  boost::shared_ptr<hostproxy::HostProxyEditorModel> proxyModel_;
  boost::shared_ptr<ModulatorController> modulatorController_;
  boost::shared_ptr<AutomationController> automationController_;
};

// Turns the fixed modulation sources of states up to version 1044 into modulators.
void convertLegacyModulation(BraidlineEditorModel& model, ModulatorController& modulators);

}  // namespace corvessa::braidline
