#include <corvessa/cairnbox/CairnboxController.h>

#include <corvessa/braidline/HostLinks.h>
#include <corvessa/braidline/LegacyModulationConversion.h>
#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/ModelSynchronizer.h>
#include <corvessa/state/PresetMetadata.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace corvessa::cairnbox {

namespace {

// The side input of the instance and its main input, as knotlets and modulators choose them.
InputSourceOptions inputs() { return {{L"External", 0x00657874, 0, true}, {L"Main", 0x6D61696E, 1, true}}; }

// Closes what a state read opened, also when the read throws.
struct LoadScope {
  EditorModel& model;
  UndoHandler* undo = nullptr;
  std::int32_t* depth = nullptr;
  ~LoadScope() {
    if (depth != nullptr) --*depth;
    if (undo != nullptr) undo->endAtomicBlock();
    model.endChangeBatch();
  }
};

}  // namespace

CairnboxController::CairnboxController(boost::shared_ptr<CairnboxEditorModel> model, HostContext context)
    : Controller(model, context), editorModel_(std::move(model)) {
  CairnboxEditorModel& m = *editorModel_;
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
  boost::shared_ptr<PreCalculator> preCalculator;
  if (RootContext* root = m.getRootContext()) preCalculator = root->getPreCalculator();
  if (!preCalculator) preCalculator = boost::make_shared<PreCalculator>();
  const InputSourceOptions published = inputs();
  modulatorController_ = ModulatorController::create(preCalculator, std::move(modulators), std::move(macros), published,
                                                     m.graphStream(), std::move(proxyMacros));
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
  for (auto& lane : m.lanes)
    lane.knotlets.knotletAdded.then(
        token, [this](KnotletList&, boost::shared_ptr<KnotletInstance> k, int) { onKnotletAdded(k); });
  publishedInputs_ = boost::make_shared<const InputSourceOptions>(published);
  for (auto& r : m.routing)
    r.changedEvent.then(
        token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { requestLatencyUpdate(); },
        ChangeFlags::All);
  m.defaultsModel.voiceCount.changedEvent.then(
      token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { onVoiceCountChanged(); },
      ChangeFlags::All);
  onVoiceCountChanged();
  if (proxyModel_) braidline::linkHostProxy(token, *proxyModel_, m.master.mainGain, m.master.mainMix, m.macros);
}

CairnboxController::~CairnboxController() = default;

std::wstring CairnboxController::getPluginName() {
  const std::wstring& name = editorModel_->getDescriptor().productInfo.fullNameText;
  return name.empty() ? std::wstring(L"Cairnbox") : name;
}

boost::shared_ptr<MasterDsp> CairnboxController::createMasterDsp(float) {
  return createCairnboxMasterDsp(*editorModel_, getHostContext());
}

// --- lanes ------------------------------------------------------------------------------------------

void CairnboxController::onKnotletAdded(const boost::shared_ptr<KnotletInstance>& knotlet) {
  if (knotlet) knotlet->setAvailableInputs(publishedInputs_);
}

void CairnboxController::onVoiceCountChanged() {
  const std::int32_t voices = editorModel_->defaultsModel.voiceCount.getValue();
  for (auto& lane : editorModel_->lanes) lane.knotlets.setVoiceCount(voices);
}

void CairnboxController::requestLatencyUpdate() {
  // The root context runs the update at once, or when the open change batch ends.
  if (RootContext* root = editorModel_->getRootContext())
    root->getLatencyUpdateHandler().onChange();
  else if (!editorModel_->isInChangeBatch())
    updateLatency();
}

void CairnboxController::updateLatency() {
  CairnboxEditorModel& m = *editorModel_;
  const std::uint32_t host = ChangeFlags::Interactive;
  bool joined[CairnboxEditorModel::kRoutings];
  for (int i = 0; i < CairnboxEditorModel::kRoutings; ++i) joined[i] = m.routing[static_cast<std::size_t>(i)].getValue() != 0;
  const int t = m.gto.getValue();
  int accumulated = 0;
  int first = 0;
  while (first < CairnboxEditorModel::kLanes) {
    // A group runs from `first` to `last` while the routing between neighbours is on.
    int last = first;
    while (last < CairnboxEditorModel::kLanes - 1 && joined[last]) ++last;
    int chain[CairnboxEditorModel::kLanes] = {};
    int longest = 0;
    for (int i = first; i <= last; ++i) {
      LaneEditorModel& lane = m.lanes[static_cast<std::size_t>(i)];
      lane.gto.setValue(t + accumulated, host);
      chain[i] = static_cast<int>(lane.knotlets.updateTimeOffsets(t + accumulated));
      longest = std::max(longest, chain[i]);
    }
    for (int i = first; i <= last; ++i)
      m.lanes[static_cast<std::size_t>(i)].latencyCompensationDelay.setValue(longest - chain[i], host);
    accumulated += longest;
    first = last + 1;
  }
  m.defaultsModel.latency.setValue(accumulated, host);
  if (automationController_) automationController_->refreshSlots();
}

// --- names and links ---------------------------------------------------------------------------------

std::wstring CairnboxController::getParameterDisplayName(const ParameterBase& parameter) {
  std::wstring name = braidline::hostDisplayName(parameter, editorModel_->macros, editorModel_->legacyMidi);
  return name.empty() ? Controller::getParameterDisplayName(parameter) : name;
}

boost::shared_ptr<ParameterBase> CairnboxController::getDspParameter(const boost::shared_ptr<ParameterBase>& parameter) {
  if (!proxyModel_) return {};
  CairnboxEditorModel& m = *editorModel_;
  return braidline::proxiedParameter(editorModel_, *proxyModel_, parameter.get(), m.master.mainGain, m.master.mainMix,
                                     m.macros);
}

// --- state -------------------------------------------------------------------------------------------

void CairnboxController::writeState(const StateReadContext& context) {
  writeStringToStream(getPresetMetadata().toText(), *context.out);
  Controller::writeState(context);
}

void CairnboxController::readState(const StateReadContext& context, bool loadFlag) {
  CairnboxEditorModel& m = *editorModel_;
  std::istream& in = *context.in;
  const int f = context.format, v = context.modelVersion, k = context.level;
  m.beginChangeBatch();
  LoadScope scope{m};
  if (f <= 1 && k <= 1) setCurrentPresetFile(readPresetFile(context));
  getPresetMetadata().readFromStream(context);
  std::vector<std::wstring> macroNames;
  if (v <= 1036)
    for (int i = 0; i < CairnboxEditorModel::kMacros; ++i)
      macroNames.push_back(readStringFromStream(in, PresetMetadata::kMaxStreamLength));
  if (UndoHandler* undo = undoHandler()) {
    undo->beginAtomicBlock(L"");
    scope.undo = undo;
  }
  bool edited = true;
  if (v >= 1001 && f <= 2) edited = in.get() > 0;
  if (!in) throw std::runtime_error("Cairnbox state ends before its content");
  if (f > 1) {
    Controller::readState(context, loadFlag);
  } else {
    StateReadContext body = context;
    m.readState(body, loadFlag);
    if (k <= 1) firePresetInfoChanged();
  }
  if (v <= 1036)
    for (int i = 0; i < CairnboxEditorModel::kMacros; ++i)
      m.macros[static_cast<std::size_t>(i)].name.setValue(macroNames[static_cast<std::size_t>(i)], ChangeFlags::Interactive);
  if (f <= 2) setPresetEdited(edited && k < 2);
  ++suppressEditedDepth_;
  scope.depth = &suppressEditedDepth_;
  if (v <= 1038) {
    MidiBindings* bindings = m.midiBindings.get();
    if (bindings == nullptr)
      if (ModelSynchronizer* sync = m.getSynchronizer()) bindings = sync->getMidiBindings();
    braidline::convertLegacySources({m, m.lfos, m.envelopes, m.pitch, m.legacyMidi, m.midi, bindings, true},
                                    *modulatorController_);
  }
  if (v <= 1046) braidline::convertModulatorEnvelopes(m, m.modulators);
  if (v <= 1047) modulatorController_->convertLegacyRemapCurves();
}

}  // namespace corvessa::cairnbox
