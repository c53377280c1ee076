// What the controllers of Braidline and Cairnbox have in common: the modulator controller (and,
// at top level, the automation controller) over the model's modulators and macros, the MIDI
// wheels, the lanes kept at the instance's voice count, the Host Proxy in front of a nested
// instance, the preset metadata in front of the state and the conversions that bring states of
// older versions up to date. What differs between the hosts is data (LaneHostControllerTraits);
// each host adds its own lane routing, latency alignment and input choices.
#pragma once

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/lanehost/HostLinks.h>
#include <corvessa/lanehost/LegacyModulationConversion.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/AutomationController.h>
#include <corvessa/state/Controller.h>
#include <corvessa/state/ModelSynchronizer.h>
#include <corvessa/state/PresetMetadata.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvessa::lanehost {

// How one host names itself and which of its state versions need which conversion.
struct LaneHostControllerTraits {
  const wchar_t* name;  // the plug-in name when the descriptor has none
  const char* stateName;  // the host's name in error texts
  // States older than this carry the macro names in front of the model's state.
  std::int32_t macroNamesInModel;
  // States from this version on carry the "edited" byte (in formats up to 2).
  std::int32_t editedFlag;
  // The last versions whose states need the fixed legacy sources turned into modulators, the
  // envelope falloffs converted and the remap curves converted.
  std::int32_t lastLegacySources;
  std::int32_t lastFalloffEnvelopes;
  std::int32_t lastLegacyRemapCurves;
  // Where the legacy conversion finds the MIDI bindings: the model's own first (else only the
  // synchroniser's), and whether a missing audio follower leaves the rest of a source to convert.
  bool ownMidiBindingsFirst;
  bool followerOptional;
};

template <class Model>
class LaneHostController : public Controller {
 public:
  ~LaneHostController() override = default;

  std::wstring getParameterDisplayName(const ParameterBase& parameter) override {
    std::wstring name = braidline::hostDisplayName(parameter, editorModel_->macros, editorModel_->legacyMidi);
    return name.empty() ? Controller::getParameterDisplayName(parameter) : name;
  }
  boost::shared_ptr<ParameterBase> getDspParameter(const boost::shared_ptr<ParameterBase>& parameter) override {
    if (!proxyModel_) return {};
    Model& m = *editorModel_;
    return braidline::proxiedParameter(editorModel_, *proxyModel_, parameter.get(), m.master.mainGain, m.master.mainMix,
                                       m.macros);
  }
  bool hasPresetMetadata() override { return true; }
  std::wstring getPluginName() override {
    const std::wstring& name = editorModel_->getDescriptor().productInfo.fullNameText;
    return name.empty() ? std::wstring(traits_.name) : name;
  }
  void writeState(const StateReadContext& context) override {
    writeStringToStream(getPresetMetadata().toText(), *context.out);
    Controller::writeState(context);
  }
  void readState(const StateReadContext& context, bool loadFlag) override;

  const boost::shared_ptr<ModulatorController>& getModulatorController() const { return modulatorController_; }
  const boost::shared_ptr<AutomationController>& getAutomationController() const { return automationController_; }

 protected:
  // `modulatorInputs`: the audio sources the instance's audio-driven modulators may listen to.
  LaneHostController(boost::shared_ptr<Model> model, HostContext context, const LaneHostControllerTraits& traits,
                     const InputSourceOptions& modulatorInputs);

  // After the model's state and the macro names are read, before the edited flag is set: the
  // host's own corrections of older states.
  virtual void afterStateBody(int /*version*/) {}

  bool loadingState() const { return loadingState_; }

  boost::shared_ptr<Model> editorModel_;
  boost::shared_ptr<hostproxy::HostProxyEditorModel> proxyModel_;
  boost::shared_ptr<ModulatorController> modulatorController_;
  boost::shared_ptr<AutomationController> automationController_;

 private:
  void onVoiceCountChanged() {
    const std::int32_t voices = editorModel_->defaultsModel.voiceCount.getValue();
    for (auto& lane : editorModel_->lanes) lane.knotlets.setVoiceCount(voices);
  }
  void convertLegacyModulation() {
    Model& m = *editorModel_;
    MidiBindings* bindings = traits_.ownMidiBindingsFirst ? m.midiBindings.get() : nullptr;
    if (bindings == nullptr)
      if (ModelSynchronizer* sync = m.getSynchronizer()) bindings = sync->getMidiBindings();
    braidline::convertLegacyModulation(
        {m, m.lfos, m.envelopes, m.pitch, m.legacyMidi, m.midi, bindings, traits_.followerOptional},
        *modulatorController_);
  }

  // Closes the undo block a state read opened (when the model has an undo handler).
  void endLoadUndoBlock() {
    if (UndoHandler* undo = undoHandler()) undo->endAtomicBlock();
  }

  // Closes what a state read opened, also when the read throws.
  struct LoadScope {
    EditorModel& model;
    bool& loading;
    LaneHostController* undoOpenedBy = nullptr;
    std::int32_t* depth = nullptr;
    ~LoadScope() {
      if (depth != nullptr) --*depth;
      if (undoOpenedBy != nullptr) undoOpenedBy->endLoadUndoBlock();
      loading = false;
      model.endChangeBatch();
    }
  };

  const LaneHostControllerTraits& traits_;
  bool loadingState_ = false;
};

template <class Model>
LaneHostController<Model>::LaneHostController(boost::shared_ptr<Model> model, HostContext context,
                                              const LaneHostControllerTraits& traits,
                                              const InputSourceOptions& modulatorInputs)
    : Controller(model, context), editorModel_(std::move(model)), traits_(traits) {
  Model& m = *editorModel_;
  std::vector<ModulatorController::ModulatorPtr> modulators;
  for (auto& x : m.modulators) modulators.push_back(boost::shared_ptr<ModulatorEditorModel>(editorModel_, &x));
  std::vector<ModulatorController::MacroPtr> macros;
  for (auto& x : m.macros) macros.push_back(boost::shared_ptr<MacroModulatorEditorModel>(editorModel_, &x));
  std::vector<ModulatorController::ProxyMacroPtr> proxyMacros;
  if (context.parent != nullptr)
    proxyModel_ = boost::dynamic_pointer_cast<hostproxy::HostProxyEditorModel>(context.parent->editorModel);
  if (proxyModel_)
    for (auto& x : proxyModel_->macros)
      proxyMacros.push_back(boost::shared_ptr<hostproxy::ProxyMacroModulationSourceEditorModel>(proxyModel_, &x));
  // The instance's pre-calculation tracker when it has a root context; a private one otherwise.
  boost::shared_ptr<PreCalculator> preCalculator = getPreCalculator();
  if (!preCalculator) preCalculator = boost::make_shared<PreCalculator>();
  modulatorController_ = ModulatorController::create(preCalculator, std::move(modulators), std::move(macros),
                                                     modulatorInputs, m.graphStream(), std::move(proxyMacros));
  if (context.kind != HostKnotlet) {
    automationController_ = boost::make_shared<AutomationController>();
    automationController_->setModel(editorModel_, boost::shared_ptr<AutomationEditorModel>(editorModel_, &m.automation));
  }
  // The mod wheel and the pitch wheel drive the MIDI inputs' parameters of the same names.
  if (m.midiBindings) {
    m.midiBindings->bind(1, m.midi.modWheel.modWheel.index);
    m.midiBindings->bind(128, m.midi.pitchWheel.index);
  }

  const auto token = getEventToken();
  m.defaultsModel.voiceCount.changedEvent.then(
      token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { onVoiceCountChanged(); },
      ChangeFlags::All);
  onVoiceCountChanged();
  if (proxyModel_) braidline::linkHostProxy(token, *proxyModel_, m.master.mainGain, m.master.mainMix, m.macros);
}

template <class Model>
void LaneHostController<Model>::readState(const StateReadContext& context, bool loadFlag) {
  Model& m = *editorModel_;
  std::istream& in = *context.in;
  const int f = context.format, v = context.modelVersion, k = context.level;
  m.beginChangeBatch();
  loadingState_ = true;
  LoadScope scope{m, loadingState_};
  if (f <= 1 && k <= 1) takePresetFileFromState(readPresetFile(context));
  // The metadata text and the old macro names are read under the store's 1 MiB bound: a state
  // comes from a host or a file, and a forged length must not make it allocate what it never holds.
  getPresetMetadata().readFromStream(context);
  const bool namesInFront = v < traits_.macroNamesInModel;
  std::vector<std::wstring> macroNames;
  if (namesInFront)
    for (int i = 0; i < Model::kMacros; ++i)
      macroNames.push_back(readStringFromStream(in, PresetMetadata::kMaxStreamLength));
  bool edited = true;
  if (v >= traits_.editedFlag && f <= 2) edited = in.get() > 0;
  if (!in) throw std::runtime_error(std::string(traits_.stateName) + " state ends before its content");
  // The whole load is one undo step; a state that ends early never opens one.
  if (UndoHandler* undo = undoHandler()) {
    undo->beginAtomicBlock(L"");
    scope.undoOpenedBy = this;
  }
  if (f <= 1) {
    StateReadContext body = context;
    m.readState(body, loadFlag);
    if (k <= 1) firePresetInfoChanged();
  } else {
    Controller::readState(context, loadFlag);
  }
  if (namesInFront)
    for (int i = 0; i < Model::kMacros; ++i)
      m.macros[static_cast<std::size_t>(i)].name.setValue(macroNames[static_cast<std::size_t>(i)], ChangeFlags::Interactive);
  afterStateBody(v);
  if (f <= 2) setPresetEdited(edited && k < 2);
  ++suppressEditedDepth_;
  scope.depth = &suppressEditedDepth_;
  if (v <= traits_.lastLegacySources) convertLegacyModulation();
  if (v <= traits_.lastFalloffEnvelopes) braidline::convertModulatorEnvelopes(m, m.modulators);
  if (v <= traits_.lastLegacyRemapCurves) modulatorController_->convertLegacyRemapCurves();
}

}  // namespace corvessa::lanehost
