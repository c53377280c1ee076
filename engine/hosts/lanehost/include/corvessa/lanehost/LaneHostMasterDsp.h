// The master DSP of a lane host: it brackets every sub-block of the instance's voices. It takes
// the input-source changes, refreshes the modulation schedule the voices run, resets the display
// record they fill and publishes it once per block (a stalled reader loses records, never the
// audio). A host adds what else it publishes per block.
#pragma once

#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/lanehost/LaneHostDsp.h>
#include <corvessa/lanehost/ModulationSchedule.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <memory>
#include <span>

namespace corvessa::lanehost {

// `Schedule` is the shared schedule or a host's type over it that names its operations its own way.
template <class Voice, class Model, class Schedule = braidline::ModulationSchedule>
class LaneHostMasterDsp : public KnotletMasterDsp<Voice, Model> {
 public:
  explicit LaneHostMasterDsp(const HostContext& context)
      : parentProxy_(braidline::parentProxyModel(context)), display_(std::make_unique<DspGraphStreamEntry>()) {
    schedule_.init();
    schedule_.reserveForwarding(Model::kFlatParameters);  // here, not on the audio thread
    display_->voiceCount = 0;
    display_->displayRow = -1;
  }

  void beginBlock(ProcessContext& context) override {
    Model* m = this->typedModel();
    if (m != nullptr) m->takeInputSourceChanges();
    this->beginNestedKnotlets(context);
    // The schedule reads the settings again before each modulator runs, after the routing that
    // modulates them.
    if (m != nullptr) braidline::bindModulators(m->scheduledSources());
    display_->voiceCount = 0;
    display_->displayRow = -1;
    if (m != nullptr) refreshSchedule(*m);
  }

  void endBlock(ProcessContext& context) override {
    if (Model* m = this->typedModel()) {
      m->publishGraphEntry(*display_);
      publishBlock(*m, context);
    }
    MasterDsp::endBlock(context);
  }

  void onModelChanged() override {
    bindSchedule(this->typedModel());
    for (std::int32_t i = 0; i < this->count(); ++i) {
      this->voice(i)->setSchedule(&schedule_);
      this->voice(i)->setVoiceDisplay(display_.get());
    }
  }

  void setParameterOwners(std::span<const std::int32_t> owners) { owners_ = owners; }

  Schedule& schedule() { return schedule_; }
  hostproxy::HostProxyDspModel* parentProxy() const { return parentProxy_; }
  const DspGraphStreamEntry& display() const { return *display_; }

 protected:
  // What the host publishes beside the display record at the end of a block.
  virtual void publishBlock(Model& /*model*/, ProcessContext& /*context*/) {}
  // The schedule follows the model (or none) and the Host Proxy in front; and at each block start
  // it is rebuilt when what it was built from changed. A host whose schedule names these
  // operations its own way calls them by those names.
  virtual void bindSchedule(Model* m) { schedule_.bindModel(m != nullptr ? &m->scheduledSources() : nullptr, parentProxy_); }
  virtual void refreshSchedule(Model& /*model*/) { schedule_.refresh(owners_); }
  std::span<const std::int32_t> parameterOwners() const { return owners_; }

 private:
  Schedule schedule_;
  std::span<const std::int32_t> owners_;
  hostproxy::HostProxyDspModel* parentProxy_ = nullptr;
  std::unique_ptr<DspGraphStreamEntry> display_;  // 25 kB: kept off the master's own block
};

// A master DSP with one voice per "Voice Count" at the editor model's sample rate (polyphonic
// voices when there is more than one), made by `makeVoice(polyphonic, master)`, for the controller.
template <class Master, class Editor, class MakeVoice>
boost::shared_ptr<Master> createLaneHostMaster(Editor& model, const HostContext& context, MakeVoice&& makeVoice) {
  const float rate = model.defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model.defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<Master>(context);
  master->setParameterOwners(parameterOwnerTable(model));
  for (std::int32_t v = 0; v < voices; ++v) {
    if constexpr (requires { master->addDsp(makeVoice(voices != 1, *master), rate); })
      master->addDsp(makeVoice(voices != 1, *master), rate);  // a host's own name for it
    else
      master->addVoice(makeVoice(voices != 1, *master), rate);
  }
  return master;
}

}  // namespace corvessa::lanehost
