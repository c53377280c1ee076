#pragma once

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/lanehost/LaneHostController.h>

// The controller of one Braidline instance: the lane-host controller (see LaneHostController.h)
// that also offers each knotlet the side inputs of its lane, aligns the lanes' latencies around
// the crossover, keeps the splits in order and corrects the split modulation of older states.
namespace corvessa::braidline {

// 10 ln 2 / (ln 12000 - ln 60): modulation aimed at a split moves it by this many octaves per unit.
float splitModulationMultiplier();

class BraidlineController : public lanehost::LaneHostController<BraidlineEditorModel> {
 public:
  static constexpr float kMinimumSplitDistance = 0.014f;
  static constexpr lanehost::LaneHostControllerTraits kTraits{
      L"Braidline", "Braidline", 1043, 1007, 1044, 1052, 1053, true, false};

  BraidlineController(boost::shared_ptr<BraidlineEditorModel> model, HostContext context);
  ~BraidlineController() override;

  std::vector<std::wstring> getDefaultPresetFolder() override { return {L"factory", L"Mixing"}; }
  void updateLatency() override;
  // Every knotlet of every lane joins (leaves) the root context with the instance.
  void attachKnotlets(RootContext& root) override;
  void detachKnotlets(RootContext& root) override;
  // The master DSP with one voice DSP per voice, at the instance's sample rate.
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  const boost::shared_ptr<const InputSourceOptions>& preSplitInputs() const { return preSplitInputs_; }
  const boost::shared_ptr<const InputSourceOptions>& bandLaneInputs() const { return bandLaneInputs_; }
  const boost::shared_ptr<const InputSourceOptions>& postSumInputs() const { return postSumInputs_; }

  // Split ordering (also run by the model's events).
  void resolveSplitOrder();
  void onSplitChanged(const ParameterBase& split);
  void onModulationRoutingChanged(int slot);

 protected:
  void afterStateBody(int version) override;

 private:
  void onKnotletAdded(KnotletList& list, const boost::shared_ptr<KnotletInstance>& knotlet);
  bool splitsIdle() const { return adjustingSplits_ || modelReading_ || loadingState(); }

  bool adjustingSplits_ = false;
  bool modelReading_ = false;
  boost::shared_ptr<const InputSourceOptions> preSplitInputs_;
  boost::shared_ptr<const InputSourceOptions> bandLaneInputs_;
  boost::shared_ptr<const InputSourceOptions> postSumInputs_;
};

}  // namespace corvessa::braidline
