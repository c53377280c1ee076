#include "PipelinePresets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/vst2/Vst2.h>

#include <cmath>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace corvessa::pipelinepresets {

namespace {

using braidline::BraidlineEditorModel;

const std::int32_t kBraidline = fourCharId("qbrd");
const std::int32_t kDynamics = fourCharId("qnot");
const std::int32_t kCrunchwell = fourCharId("qcrw");

std::runtime_error failure(const std::string& what) { return std::runtime_error(what); }

std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }
std::wstring wide(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

void setPlain(ParameterBase& p, double plain) {
  ParameterRawData raw;
  p.getRawMapper()->doubleToRaw(plain, raw);
  p.setRawData(raw, ChangeFlags::Interactive);
}

// The flat index of a knotlet's parameter, by name.
int flatIndex(EditorModel& model, const wchar_t* name) {
  for (int i = 0; i < model.flatParameterCount(); ++i)
    if (model.flatParameterRef(i).getName() == name) return i;
  throw failure("knotlet has no parameter " + narrow(name));
}

// A knotlet of `type` appended to lane `lane` (1-based), named as the lane list names the
// knotlets it reads back.
boost::shared_ptr<KnotletInstance> addKnotlet(BraidlineEditorModel& model, RootContext& root, int lane,
                                              std::int32_t type) {
  MasterKnotletList& list = model.lanes[static_cast<std::size_t>(lane - 1)].knotlets;
  const std::uint16_t suffix = model.getKnotletRegistry().nextFreeSuffix();
  if (suffix == 0) throw failure("no knotlet name left");
  auto knotlet = KnotletFactory::instance()->createInstance(type, list.getBaseName() + static_cast<char16_t>(suffix),
                                                            &root);
  list.add(knotlet);
  return knotlet;
}

void setKnotletValue(KnotletInstance& knotlet, const wchar_t* name, double plain) {
  EditorModel& m = *knotlet.getEditorModel();
  setPlain(m.flatParameterRef(flatIndex(m, name)), plain);
}

// Binds automation slot `slot` (1-based) to a knotlet parameter and gives the slot's "Value"
// the parameter's own normalised value, so that the state holds no jump.
void bindSlot(BraidlineEditorModel& model, RootContext& root, int slot, KnotletInstance& knotlet, const wchar_t* name) {
  EditorModel& m = *knotlet.getEditorModel();
  const int index = flatIndex(m, name);
  root.setAutomationSlot(slot - 1, ParameterPath(knotlet.getName(), index));
  const auto* path = static_cast<const ParameterPath*>(model.automation.slot(slot - 1).path.get().get());
  if (path == nullptr || path->getIndex() != index)
    throw failure("automation slot " + std::to_string(slot) + " did not take its binding");
  model.automation.slot(slot - 1).value.setNormalized(m.flatParameterRef(index).getNormalized(),
                                                      ChangeFlags::Interactive);
}

void enableLanes(BraidlineEditorModel& model, std::span<const int> on) {
  for (int lane = 1; lane <= 5; ++lane) {
    bool enabled = false;
    for (int l : on) enabled = enabled || l == lane;
    model.lanes[static_cast<std::size_t>(lane - 1)].enabled.setValue(enabled, ChangeFlags::Interactive);
  }
}

// From the top split down, so that no value passes a neighbour that is still to move.
void setSplits(BraidlineEditorModel& model, const std::array<float, 4>& hertz) {
  for (int i = 3; i >= 0; --i) setPlain(model.splitFrequency[static_cast<std::size_t>(i)], hertz[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 4; ++i) {
    const double now = model.splitFrequency[static_cast<std::size_t>(i)].getValue();
    if (std::abs(now - hertz[static_cast<std::size_t>(i)]) > 1e-3 * hertz[static_cast<std::size_t>(i)])
      throw failure("split " + std::to_string(i + 1) + " was moved by the split ordering");
  }
}

void authorDynamics(BraidlineEditorModel& model, RootContext& root) {
  const int lanes[] = {1, 2, 3, 4};
  enableLanes(model, lanes);
  setSplits(model, kDynamicsSplits);
  for (int b = 0; b < 4; ++b) {
    auto dynamics = addKnotlet(model, root, b + 1, kDynamics);
    // Low Threshold at its floor: the coupling of the two thresholds then never lifts the high
    // one, whatever threshold the pass writes. The rest is neutral until the pass sets it.
    setKnotletValue(*dynamics, L"Low Threshold", -50.0);
    setKnotletValue(*dynamics, L"Low Ratio", 1.0);
    setKnotletValue(*dynamics, L"High Threshold", -20.0);
    setKnotletValue(*dynamics, L"High Ratio", 1.0);
    setKnotletValue(*dynamics, L"Attack", 1.0);
    setKnotletValue(*dynamics, L"Release", 1.0);
    setKnotletValue(*dynamics, L"In Gain", 0.0);
    setKnotletValue(*dynamics, L"Out Gain", 0.0);
    setKnotletValue(*dynamics, L"Knee", 2.5);
    for (const BandBinding& binding : kDynamicsBindings)
      bindSlot(model, root, binding.firstSlot + b, *dynamics, binding.parameter);
  }
}

void authorWarmth(BraidlineEditorModel& model, RootContext& root, std::span<const Saturation> lanes) {
  const int on[] = {1, 2, 3};
  enableLanes(model, on);
  setSplits(model, kWarmthSplits);
  for (const Saturation& s : lanes) {
    auto crunchwell = addKnotlet(model, root, s.lane, kCrunchwell);
    setKnotletValue(*crunchwell, L"Drive", s.drive);
    setKnotletValue(*crunchwell, L"Fuzz", 0.0);
    setKnotletValue(*crunchwell, L"Width", 0.0);
    setKnotletValue(*crunchwell, L"Color", 50.0);  // the bell's lowest position: flat
    setKnotletValue(*crunchwell, L"Mix", s.mix);
  }
}

VstIntPtr bridgeHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

struct EffectCloser {
  void operator()(AEffect* e) const { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }
};

}  // namespace

const char* presetName(Preset preset) {
  switch (preset) {
    case Preset::Gain: return "Gain";
    case Preset::Dynamics: return "Dynamics";
    case Preset::Warmth1: return "Warmth1";
    case Preset::Warmth2: return "Warmth2";
  }
  return "";
}

void author(Preset preset, BraidlineEditorModel& model, Controller& controller, RootContext& root) {
  model.beginChangeBatch();
  // Lanes 6 and 7 stay on and empty: they carry the pass's two gains (hostparams::kLane6Gain and kLane7Gain). Every
  // band goes through Lane 7 ("Post" 1), the master is neutral and the output is the main one.
  for (auto& lane : model.lanes) {
    lane.enabled.setValue(true, ChangeFlags::Interactive);
    lane.gain.setValue(1.0f, ChangeFlags::Interactive);
    lane.mix.setValue(1.0f, ChangeFlags::Interactive);
    lane.post.setValue(1.0f, ChangeFlags::Interactive);
  }
  model.master.mainGain.setValue(1.0f, ChangeFlags::Interactive);
  model.master.mainMix.setValue(1.0f, ChangeFlags::Interactive);
  model.outputMode.setValue(0, ChangeFlags::Interactive);  // "Main"
  switch (preset) {
    case Preset::Gain: {
      // Lane 1 alone: one band, no crossover. The gains are Braidline's own lane gains, so no
      // knotlet is needed.
      const int on[] = {1};
      enableLanes(model, on);
      break;
    }
    case Preset::Dynamics: authorDynamics(model, root); break;
    case Preset::Warmth1: authorWarmth(model, root, kWarmth1); break;
    case Preset::Warmth2: authorWarmth(model, root, kWarmth2); break;
  }
  model.endChangeBatch();

  // The knotlets were set up here, not edited by a user: their own "edited" marks stay clear.
  for (auto& lane : model.lanes)
    for (int i = 0; i < lane.knotlets.size(); ++i)
      if (const auto& c = lane.knotlets.at(i)->getFront().controller) c->setPresetEdited(false);

  // Fixed record and metadata: nothing of the machine or the moment goes into the bytes.
  controller.getPresetMetadata().setAuthor(L"Velmora");
  controller.getPresetMetadata().setDescription(L"Velmora pass two: " + wide(presetName(preset)));
  PresetFile record;
  record.name = wide(presetName(preset));
  controller.setCurrentPresetFile(record);
  controller.setPresetEdited(false);
}

bool registerEngineTypes() {
  // The engine bundle's own registrations (its entry points' file), once per process.
  static const bool registered = getPluginDescriptor(kBraidline, HostVst2).id == kBraidline ||
                                 (hostproxy::registerHostProxy() && knotletgroup::registerKnotletGroup() &&
                                  braidline::registerBraidline());
  return registered;
}

std::string makePreset(Preset preset) {
  if (!registerEngineTypes()) throw failure("Braidline is not registered");
  for (const std::int32_t type : {kDynamics, kCrunchwell})
    if (getPluginDescriptor(type, HostKnotlet).id != type) throw failure("a knotlet type is not registered");

  // Opened as the bridge opens it: through the VST2 entry with a host that answers only the
  // version, then given the rate; the adapter sets one voice.
  std::unique_ptr<AEffect, EffectCloser> effect(vst2PluginMain(&bridgeHost, kBraidline));
  if (!effect) throw failure("Braidline could not be opened");
  effect->dispatcher(effect.get(), effSetSampleRate, 0, 0, nullptr, kSampleRate);
  auto* adapter = static_cast<Vst2*>(Vst2Effect::fromAeffect(effect.get()));
  const PluginComponents& parts = adapter->getComponents();
  auto* model = dynamic_cast<BraidlineEditorModel*>(parts.editorModel.get());
  if (model == nullptr || !parts.controller) throw failure("the instance is not Braidline's");
  author(preset, *model, *parts.controller, adapter->getRootContext());

  void* data = nullptr;
  const VstIntPtr size = effect->dispatcher(effect.get(), effGetChunk, 0, 0, &data, 0.0f);
  if (size <= 0 || data == nullptr) throw failure("Braidline wrote no state");
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace corvessa::pipelinepresets
