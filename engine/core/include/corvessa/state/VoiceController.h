#pragma once

#include <corvessa/state/Controller.h>

#include <boost/make_shared.hpp>

#include <memory>

namespace corvessa {

// The controller of a plug-in whose master DSP holds one `Voice` per Defaults "Voice Count",
// all at the Defaults "Sample Rate": the common case, so each plug-in names only its types. A
// voice that adds into a block of its master DSP while it runs (a display sum) names that class
// as its `OwningMasterDsp` and is built with a pointer to it; the master DSP owns it and so
// outlives it.
template <typename Model, typename Master, typename Voice>
class VoiceController : public Controller {
 public:
  VoiceController(boost::shared_ptr<Model> model, HostContext context)
      : Controller(model, context), model_(std::move(model)) {}

  boost::shared_ptr<MasterDsp> createMasterDsp(float) override {
    const float rate = model_->defaultsModel.sampleRate.getValue();
    const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
    auto master = boost::make_shared<Master>();
    for (std::int32_t v = 0; v < voices; ++v) {
      if constexpr (requires { typename Voice::OwningMasterDsp; })
        master->addVoice(std::make_unique<Voice>(master.get()), rate);
      else
        master->addVoice(std::make_unique<Voice>(), rate);
    }
    return master;
  }

 protected:
  boost::shared_ptr<Model> model_;
};

}  // namespace corvessa
