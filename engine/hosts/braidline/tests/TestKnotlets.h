#pragma once

// Knotlets of set latencies for the lane tests: "tdly" delays its input by the latency its
// Defaults report, as a look-ahead effect does, and scales it by a gain; the engine's Group
// ("grup") is registered beside it. The delay's editor model is the small test model and its DSP
// model that model's twin, so the knotlet's own synchroniser carries each editor value to the DSP
// parameter of the same index; it has no controller, so it keeps no state of its own.
#include "DspFrameFixtures.h"
#include "TestEffectDspModel.h"
#include "TestEffectModel.h"

#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <string>

namespace corvessa::braidline::test {

inline constexpr std::int32_t kDelayKnotletId = fourCharId("tdly");

class DelayKnotletModel : public corvessa::test::TestEffectDspModel {
 public:
  float gain = 1.0f;
  int resets = 0;
  int noteOns = 0;
  std::unique_ptr<MasterDsp> master;

  DelayKnotletModel() { setEnabled(true); }
  void setParentGroup(std::int32_t id) { setDefault(DefaultsDspModel::ParentGroup, id); }
};

class DelayKnotletDsp : public KnotletDsp<DelayKnotletModel> {
 public:
  void setSampleRate(float) override {}
  void noteOn(const NoteOnPayload&, const DspTiming&) override { ++model()->noteOns; }

 protected:
  void processAudio(ProcessContext& c) override {
    const std::int32_t d = std::clamp(Traits::latency(*model()), 0, LatencyBuffer::kMaxDelay);
    for (LatencyBuffer* line : {&left_, &right_})
      if (line->delay != d) {
        line->delay = d;
        line->writePos = line->filled = line->tail = 0;
      }
    left_.process(c.main.left, c.main.left, c.frames, false);
    right_.process(c.main.right, c.main.right, c.frames, false);
    for (int i = 0; i < c.frames; ++i) {
      c.main.left[i] *= model()->gain;
      c.main.right[i] *= model()->gain;
    }
  }
  void resetState() override {
    if (model() != nullptr) ++model()->resets;
    left_.filled = left_.tail = right_.filled = right_.tail = 0;
  }

 private:
  LatencyBuffer left_, right_;
};

using DelayKnotletMaster = KnotletMasterDsp<DelayKnotletDsp, DelayKnotletModel>;

inline void delayKnotletInfo(PluginDescriptor& d, std::int32_t) {
  d.displayName = L"Delay";
  d.fullName = L"Delay";
  d.id = kDelayKnotletId;
  d.version = 0x00020100;
  d.modelVersion = corvessa::test::TestEffectModel::kVersion;
  d.isEffect = true;
  d.productInfo.codeText = L"tdly";
  d.productInfo.nameText = L"Delay";
  d.productInfo.knotlet = true;
}

inline PluginComponents createDelayKnotlet(HostContext context) {
  PluginDescriptor d;
  delayKnotletInfo(d, context.kind);
  PluginComponents c;
  c.editorModel = makeEditorModel<corvessa::test::TestEffectModel>(d, context);
  auto model = boost::make_shared<DelayKnotletModel>();
  auto master = std::make_unique<DelayKnotletMaster>();
  master->addVoice(std::make_unique<DelayKnotletDsp>(), 48000.0f);
  master->setDspModel(model.get());
  DataSlotTransfer t{master.get(), nullptr, nullptr};
  model->getDefaults().masterDspSlot().takeOver(t);
  model->master = std::move(master);
  c.dspModel = model;
  return c;
}

inline bool registerTestKnotlets() {
  static const bool registered = registerPlugin(kDelayKnotletId, &delayKnotletInfo, &createDelayKnotlet) &&
                                 knotletgroup::registerKnotletGroup();
  return registered;
}

// Registered as the test program starts, before any test builds the knotlet factory, whose type
// list is fixed when it is made: a test that needs them passes whichever test ran first.
inline const bool testKnotletsRegisteredAtStart = registerTestKnotlets();

// A lane model whose values the tests set directly.
class TestLaneModel : public LaneModel {
 public:
  bool on = true;
  float gainValue = 1.0f, panValue = 0.0f, mixValue = 1.0f;
  bool muted = false, soloed = false;
  std::int32_t compensation = 0;
  KnotletList list;
  int publishCount = 0;
  float lastVu = -1.0f;

  bool enabled() const override { return on; }
  float gain() const override { return gainValue; }
  float pan() const override { return panValue; }
  float mix() const override { return mixValue; }
  bool mute() const override { return muted; }
  bool solo() const override { return soloed; }
  std::int32_t latencyCompensationDelay() const override { return compensation; }
  KnotletList& knotletList() override { return list; }
  void publishVuLevel(float v) override {
    ++publishCount;
    lastVu = v;
  }

  DelayKnotletModel& addDelay(RootContext& root, std::int32_t latency, float gain = 1.0f, std::int32_t parent = 0) {
    auto k = boost::make_shared<KnotletInstance>(kDelayKnotletId, u"Delay" + std::u16string(1, static_cast<char16_t>(u'a' + list.size())), &root);
    auto& m = static_cast<DelayKnotletModel&>(*k->getDspModel());
    m.setLatency(latency);
    m.gain = gain;
    m.setParentGroup(parent);
    list.add(k);
    return m;
  }
  // A Group whose name ends in `suffix`; returns its DSP model for switching it.
  DspModel& addGroup(RootContext& root, char16_t suffix, bool enabled) {
    auto k = boost::make_shared<KnotletInstance>(knotletgroup::kId, std::u16string(u"Group") + suffix, &root);
    DspModel& m = *k->getDspModel();
    m.getDefaults().getParameter(DefaultsDspModel::Enabled).value = ParameterRawData::fromInt(enabled ? 1 : 0);
    list.add(k);
    return m;
  }
};

}  // namespace corvessa::braidline::test
