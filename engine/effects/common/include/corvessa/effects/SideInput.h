// The "Sidechain" selector of the effects whose detector can listen to a side input: the
// editor-side slot with its "Off" option, the one side input a plug-in host offers, the DSP-side
// peer adopted at the start of each sub-block, and the detector block it selects.
#pragma once

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/model/ModelItems.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace corvessa::effects {

// The editor side: the effect's parameters plus the "Sidechain" slot, which detects on the
// effect's own input ("Off") until a source is chosen. `ranges` are the slot's version ranges.
class SidechainEditorModel : public EffectEditorModel {
 public:
  SidechainEditorModel(const PluginDescriptor& descriptor, HostContext context, const VersionRanges& ranges)
      : EffectEditorModel(descriptor, context) {
    sidechain.setup(L"Sidechain", {{L"Off", -1, -1, true}}, 2);
    sidechain.setVersionRanges(ranges);
  }

  int inputSourceSlotCount() const override { return 1; }
  MasterInputSlot* rawInputSourceSlot(int i) override { return i == 0 ? &sidechain : nullptr; }

  MasterInputSlot sidechain;
};

// The DSP side: the selected side-input block index, adopted when a sub-block begins.
class SidechainDspModel : public EffectDspModel {
 public:
  using EffectDspModel::EffectDspModel;

  InputSourceDsp& getInputSource(int i) override {
    if (i != 0) throw std::out_of_range("the effect has one input source");
    return sidechain;
  }
  int getInputSourceCount() const override { return 1; }
  // The master DSP's begin-of-sub-block hook.
  void beginBlock(const ProcessContext&) { sidechain.takeChange(); }
  std::int32_t sidechainIndex() const { return sidechain.current.load(std::memory_order_relaxed); }

  InputSourceDsp sidechain;
};

// Plug-in hosts offer the effect's one stereo side input (the descriptor's two extra input
// channels, block 0); an effect inside an engine host gets its sources from that host.
inline void offerHostSideInput(MasterInputSlot& slot, std::int32_t hostKind) {
  if (hostKind != HostVst2 && hostKind != HostVst3 && hostKind != HostAudioUnit && hostKind != HostAax) return;
  const wchar_t* name = hostKind == HostAax ? L"Key Input" : L"INPUT 3+4";
  slot.setAvailableSources(boost::shared_ptr<const InputSourceOptions>(new InputSourceOptions{{name, 0, 0, true}}));
}

// Gives the slot its DSP peer (the factory's step between the models and the subscriptions).
template <class EditorModelT, class DspModelT>
void connectSidechain(EditorModelT& model, const boost::shared_ptr<DspModelT>& dspModel) {
  model.sidechain.setDspPeer(boost::shared_ptr<InputSourceDsp>(dspModel, &dspModel->sidechain));
}

// The side-input block the selection names when the context carries it, else null: a stored
// selection from a host with more inputs never reads past the blocks this context holds.
inline const StereoBlock* selectedSideInput(const ProcessContext& context, std::int32_t index) {
  const StereoBlock* b = context.auxInput(index);
  return b != nullptr && b->left != nullptr && b->right != nullptr ? b : nullptr;
}

}  // namespace corvessa::effects
