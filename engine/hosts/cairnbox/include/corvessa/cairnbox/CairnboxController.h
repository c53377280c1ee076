#pragma once

#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/lanehost/LaneHostController.h>

// The controller of one Cairnbox instance: the lane-host controller (see LaneHostController.h)
// that also offers every knotlet of its lanes the side inputs "External" and "Main" and aligns the
// latencies of lanes that run in parallel whenever the routing changes.
namespace corvessa::cairnbox {

class CairnboxController : public lanehost::LaneHostController<CairnboxEditorModel> {
 public:
  // The legacy conversion prefers the instance's own MIDI bindings, and a missing audio follower
  // does not stop the rest of a source's conversion.
  static constexpr lanehost::LaneHostControllerTraits kTraits{L"Cairnbox", "Cairnbox", 1037, 1001, 1038, 1046, 1047,
                                                              true, true};
  CairnboxController(boost::shared_ptr<CairnboxEditorModel> model, HostContext context);
  ~CairnboxController() override;

  std::vector<std::wstring> getDefaultPresetFolder() override { return {L"factory", L"Examples"}; }
  void updateLatency() override;
  // The master DSP with one voice DSP per voice, at the instance's sample rate.
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  // The side inputs every knotlet of a lane is offered: "External", then "Main".
  const boost::shared_ptr<const InputSourceOptions>& publishedInputs() const { return publishedInputs_; }

 private:
  void onKnotletAdded(const boost::shared_ptr<KnotletInstance>& knotlet);
  void requestLatencyUpdate();

  boost::shared_ptr<const InputSourceOptions> publishedInputs_;
};

}  // namespace corvessa::cairnbox
