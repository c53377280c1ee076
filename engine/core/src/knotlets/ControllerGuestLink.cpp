/*
 * Joins a guest's controller and a private ModelSynchronizer behind the single KnotletGuestLink
 * interface. State, latency and preset calls go to the controller; parameter pushes, polling, DSP
 * events and queues go to the synchroniser, which works between the guest's editor and DSP models.
 */
#include <corvessa/knotlets/KnotletInstance.h>

#include <corvessa/model/EditorModel.h>
#include <corvessa/state/Controller.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <stdexcept>

// The instance's link over the guest's controller and its own model synchroniser.

namespace corvessa {

namespace {

class ControllerGuestLink final : public KnotletGuestLink {
 public:
  // Checks the controller and both models before the synchroniser sees them, so an incomplete
  // guest throws and no half-connected link ever exists.
  explicit ControllerGuestLink(const PluginComponents& c) : controller_(c.controller) {
    if (!controller_ || !c.editorModel || !c.dspModel) throw std::runtime_error("knotlet guest is incomplete");
    synchronizer_.init(c.editorModel, c.dspModel);
  }
  bool loadState(std::istream& in, bool loadFlag) override { return controller_->loadState(in, loadFlag); }
  void saveState(std::ostream& out) override { controller_->saveState(out); }
  void updateLatency() override { controller_->updateLatency(); }
  void loadDefaultPreset() override { controller_->loadDefaultPreset(); }
  // Hands out shared ownership: the controller can outlive this link.
  boost::shared_ptr<RootContextController> rootContextController() override { return controller_; }
  void pushParameterToDsp(std::int32_t index, std::uint32_t raw, std::int32_t mode) override {
    synchronizer_.pushParameterToDsp(index, raw, mode);
  }
  void poll() override { synchronizer_.poll(); }
  void applyDspEvents(const DspEvent* events, std::int32_t count) override { synchronizer_.applyDspEvents(events, count); }
  void processQueues(std::int32_t frames) override { synchronizer_.processQueues(frames); }
  void publishDspChanges() override { synchronizer_.publishDspChanges(); }

 private:
  boost::shared_ptr<Controller> controller_;
  // Declared after the controller, so it is destroyed first, while the link still holds its
  // controller reference.
  ModelSynchronizer synchronizer_;
};

}  // namespace

std::unique_ptr<KnotletGuestLink> makeControllerGuestLink(const PluginComponents& components) {
  return std::make_unique<ControllerGuestLink>(components);
}

}  // namespace corvessa
