#include <corvessa/state/Controller.h>

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/TreeWalks.h>
#include <corvessa/modulation/ModulationFormatters.h>

#include <corvessa/presets/BrowserModel.h>
#include <corvessa/presets/PresetStore.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvessa {

namespace {

// A change batch on the model for the lifetime of the scope (closed also on exceptions).
class BatchScope {
 public:
  explicit BatchScope(EditorModel& model) : model_(model) { model_.beginChangeBatch(); }
  ~BatchScope() { model_.endChangeBatch(); }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;

 private:
  EditorModel& model_;
};

struct Header {
  std::int32_t format = 0;
  std::int32_t modelVersion = 0;
  std::int32_t level = 0;
  bool hasLevel = false;
};

// False when the stream cannot hold the two first words.
bool readHeader(std::istream& in, Header& h) {
  h.format = readInt32(in);
  h.modelVersion = readInt32(in);
  if (!in) return false;
  h.hasLevel = h.format >= 2 && h.format <= 999;
  if (h.hasLevel) h.level = readInt32(in);
  return static_cast<bool>(in);
}

void writeHeader(std::ostream& out, std::int32_t version, std::int32_t level) {
  writeInt32(out, Controller::kFormat);
  writeInt32(out, version);
  writeInt32(out, level);
}

// The stem of a file path: the last component without the part from its last "."; a last
// component of "." or ".." stays whole.
std::wstring pathStem(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (last == L"." || last == L"..") return last;
  const auto dot = last.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? last : last.substr(0, dot);
}

}  // namespace

Controller::Controller(boost::shared_ptr<EditorModel> model, HostContext context)
    : hostContext_(context), random_(static_cast<std::uint64_t>(std::time(nullptr))), model_(std::move(model)) {
  random_.setSeed(static_cast<std::uint64_t>(std::time(nullptr)));
  // Each modulation slot's amount is shown in its target's own units where the target asks. The
  // formatters go in before the listeners below, as they always have: the change of formatter is
  // no edit of the preset.
  for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
    const boost::shared_ptr<ModulationEditorModel> slot = model_->getModulationSlot(i);
    if (!slot) continue;
    const boost::shared_ptr<ModulationFormatter> formatter(new ModulationFormatter());
    formatter->setModel(slot);
    slot->amount.setFormatter(formatter);
  }

  // The listeners are owned by the controller's self reference, which exists already while the
  // controller is being built: they stop calling in once it is destroyed, also when a derived
  // constructor throws after this one.
  const EventToken token = getEventToken();
  model_->stateEdited.then(token, [this](EditorModel& m, const StateEditInfo& info) { onStateEdited(m, info); });
  auto& globals = model_->globals();
  globals.modulationConfigurationVersion.changedEvent.thenPlain(
      token, [this] { updateModulationSourceMaxedOut(); },
      ChangeFlags::All);
  globals.selectedModulationSource.changedEvent.thenPlain(
      token, [this] { updateModulationSourceMaxedOut(); },
      ChangeFlags::All);
  auto& defaults = model_->defaults();
  defaults.sampleRate.changedEvent.thenPlain(
      token, [this] { onSampleRateOrVoiceCountChanged(); },
      ChangeFlags::All);
  defaults.voiceCount.changedEvent.thenPlain(
      token, [this] { onSampleRateOrVoiceCountChanged(); },
      ChangeFlags::All);
  model_->getChangeBatchEndingEvent().thenPlain(token, [this] { rebuildMasterDsp(); });

  // A modulation aimed at the amount of another modulation never has a negative amount.
  constexpr std::uint32_t kSlotMask = 0xFFFFFF8F;
  for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
    ModulationEditorModel& slot = globals.slot(i);
    slot.target.changedEvent.then(
        token,
        [&slot](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
          if (slot.target.getValue().owner == EditorModel::kAmountOwner && slot.amount.getValue() < 0.0f)
            slot.amount.setValue(0.0f, ChangeFlags::Interactive);
        },
        kSlotMask);
    slot.amount.proposedValueEvent.then(
        token,
        [&slot](const ParameterBase&, ParameterRawData& proposed, std::uint32_t) {
          if (slot.target.getValue().owner == EditorModel::kAmountOwner && proposed.asFloat() < 0.0f)
            proposed = ParameterRawData::fromFloat(0.0f);
        },
        kSlotMask);
    model_->setParameterPathFlag(ModulationTargetId{EditorModel::kAmountOwner, static_cast<std::uint16_t>(i)}, true);
  }

  // An effect added to or removed from a lane, or one whose own latency changed, moves the lanes'
  // time offsets, their compensation and the latency the host is told.
  for (int l = 0; l < model_->knotletListCount(); ++l)
    if (MasterKnotletList* list = model_->rawKnotletList(l))
      list->listChanged.thenPlain(token, [this] { onKnotletListChanged(); });
}

Controller::~Controller() = default;

void Controller::attachKnotlets(RootContext& context) {
  for (int l = 0; l < model_->knotletListCount(); ++l)
    if (MasterKnotletList* list = model_->rawKnotletList(l))
      for (int i = 0; i < list->size(); ++i) list->at(i)->attachToRootContext(&context);
}

void Controller::detachKnotlets(RootContext& context) {
  for (int l = 0; l < model_->knotletListCount(); ++l)
    if (MasterKnotletList* list = model_->rawKnotletList(l))
      for (int i = 0; i < list->size(); ++i) list->at(i)->detachFromRootContext(&context);
}

void Controller::connect(const boost::shared_ptr<Controller>& self) {
  // Registering hands the root context a shared pointer to the controller, which a derived
  // constructor that throws afterwards would leave pointing at a destroyed object: the factory
  // registers the controller once it is complete.
  if (hostContext_.kind != HostKnotlet && hostContext_.rootContext != nullptr)
    hostContext_.rootContext->setMainController(self);
}

UndoHandler* Controller::undoHandler() const {
  RootContext* root = model_->getRootContext();
  return root != nullptr ? root->getUndoHandler().get() : nullptr;
}

boost::shared_ptr<PreCalculator> Controller::getPreCalculator() const {
  RootContext* root = model_->getRootContext();
  return root != nullptr ? root->getPreCalculator() : boost::shared_ptr<PreCalculator>();
}

// --- listeners ---------------------------------------------------------------------------------

void Controller::onStateEdited(EditorModel&, const StateEditInfo& info) {
  if (info.silent || presetEdited_ || info.hidden || info.level < 2) return;
  if (hostContext_.kind == HostKnotlet && info.modulationConfig) return;
  setPresetEdited(true);
}

std::int32_t Controller::getProxiedParameterIndex(std::int32_t index) {
  if (getPluginId() != RootContext::kHostProxyId || index < 0 || index >= model_->flatParameterCount()) return -1;
  RootContext* root = model_->getRootContext();
  if (root == nullptr) return -1;
  const auto nested = boost::dynamic_pointer_cast<Controller>(root->findController(getInstanceName() + u'\x0001'));
  if (!nested) return -1;
  const auto target = nested->getDspParameter(model_->flatParameter(index));
  if (!target) return -1;
  EditorModel& host = *nested->getModel();
  for (int i = 0; i < host.flatParameterCount(); ++i)
    if (&host.flatParameterRef(i) == target.get()) return i;
  return -1;
}

void Controller::updateModulationSourceMaxedOut() {
  auto& globals = model_->globals();
  const ModulationSourceId selected = globals.selectedModulationSource.getValue();
  if (selected.owner == 0) {
    globals.modulationSourceMaxedOut.setValue(0, ChangeFlags::Interactive);
    return;
  }
  if (selected.owner != EditorModel::kOwnOwner) return;
  const std::int32_t limit = model_->modulationSourceLimit(selected);
  const auto used = model_->getModulationsForSource(selected, true);
  globals.modulationSourceMaxedOut.setValue(static_cast<std::int32_t>(used.size()) >= limit ? 1 : 0,
                                            ChangeFlags::Interactive);
}

void Controller::onSampleRateOrVoiceCountChanged() {
  masterDspRebuildPending_ = true;
  if (!model_->isInChangeBatch()) rebuildMasterDsp();
  if (RootContext* root = model_->getRootContext()) root->getLatencyUpdateHandler().onChange();
}

void Controller::onKnotletListChanged() {
  if (RootContext* root = model_->getRootContext()) root->getLatencyUpdateHandler().onChange();
}

void Controller::rebuildMasterDsp() {
  if (!masterDspRebuildPending_) return;
  masterDspRebuildPending_ = false;
  auto& defaults = model_->defaults();
  const std::int32_t voices = defaults.voiceCount.getValue();
  const float rate = defaults.sampleRate.getValue();
  boost::shared_ptr<MasterDsp> dsp;
  if (voices >= 1 && rate > 0.0f) dsp = createMasterDsp(rate);
  defaults.masterDsp.setValue(dsp, ChangeFlags::Interactive);
}

// --- services ----------------------------------------------------------------------------------

std::wstring Controller::getPluginName() { return fourCharCodeToString(static_cast<std::uint32_t>(model_->pluginId())); }

boost::shared_ptr<SettingsFile> Controller::getSettingsFile() {
  if (!settingsFile_) settingsFile_ = boost::shared_ptr<SettingsFile>(new SettingsFile(getPluginName()));
  return settingsFile_;
}

boost::shared_ptr<BrowserModel> Controller::getPresetBrowserModel() {
  PluginProductInfo info = model_->getDescriptor().productInfo;
  if (info.codeText.empty()) info.codeText = getPluginName();
  return makePresetBrowserModel(getSettingsFile(), info, hasPresetMetadata());
}

void Controller::randomizeParameters() {
  BatchScope batch(*model_);
  for (int i = 0; i < model_->automatableParameterCount(); ++i) {
    ParameterBase& p = *model_->automatableParameter(i);
    if (!p.hasMapper() || &p == &model_->defaults().enabled) continue;
    p.setNormalized(random_.nextFloat(), ChangeFlags::Interactive);
  }
}

std::wstring Controller::getParameterDisplayName(const ParameterBase& parameter) {
  std::wstring text = parameter.getName();
  for (auto c = parameter.getOwner(); c; c = c->getParent()) {
    if (!c->getName().empty()) text = c->getName() + L" > " + text;
  }
  return text;
}

void Controller::addUndoRedoOperation(std::function<void(Controller&, bool)> action, const std::wstring& name) {
  UndoHandler* handler = undoHandler();
  if (!model_->isAttached() || handler == nullptr || handler->isUndoingOrRedoing() || restoring_) return;
  RootContext* root = model_->getRootContext();
  const std::u16string instance = model_->getInstanceName();
  handler->addStep(Operation(
      [root, instance, action = std::move(action)](bool redo) {
        const auto found = boost::dynamic_pointer_cast<Controller>(root->findController(instance));
        if (found) action(*found, redo);
      },
      name));
}

// --- state chunks ------------------------------------------------------------------------------

std::string Controller::snapshot() {
  std::ostringstream out;
  writeHeader(out, model_->modelVersion(), 1);
  // Through the plug-in's own writeState, so that restore's readState finds what it expects.
  writeState(StateReadContext{kFormat, model_->modelVersion(), nullptr, &out, 1});
  return out.str();
}

void Controller::restore(const std::string& snapshot) {
  // Put back what the failed load disturbed; no undo step is recorded for it.
  restoring_ = true;
  try {
    std::istringstream in(snapshot);
    Header h;
    readHeader(in, h);
    StateReadContext context{h.format, h.modelVersion, &in, nullptr, 1};
    readState(context, false);
  } catch (const std::exception& e) {
    logWarningMessageAndString("Could not restore the state after a failed load:", fromUtf8(e.what()));
  }
  restoring_ = false;
}

template <typename Load>
bool Controller::guardedLoad(std::istream& in, Load&& load) {
  const std::string before = snapshot();
  bool ok = false;
  try {
    ok = load();
  } catch (const std::exception& e) {
    logWarningMessageAndString("State chunk refused:", fromUtf8(e.what()));
  }
  if (!ok || in.fail() || in.bad()) {
    restore(before);
    return false;
  }
  return true;
}

bool Controller::loadState(std::istream& in, bool loadFlag) {
  const std::streampos start = in.tellg();
  Header h;
  if (!readHeader(in, h)) return false;  // too short for its header: nothing changes
  // No build writes a format word below 1: such a header is damage, not a newer chunk to keep.
  if (h.format <= 0) return false;
  if (h.hasLevel && h.level != 1) return true;
  const std::int32_t effective = h.format > 1000 ? h.format : h.modelVersion;
  if ((h.format < 7 || h.format > 1000) &&
      static_cast<std::uint32_t>(effective) <= static_cast<std::uint32_t>(model_->modelVersion())) {
    if (!guardedLoad(in, [&] {
          readState(StateReadContext{h.format, effective, &in, nullptr, 1}, loadFlag);
          return true;
        }))
      return false;
    // The model's reset leaves level-0 parameters alone, so the lock of a kept newer chunk is
    // lifted here: otherwise the next save would hand back the kept chunk instead of this state.
    model_->defaults().lockedRuntime.setValue(0, ChangeFlags::Interactive);
    return true;
  }
  // A newer build's chunk: kept whole, written back unchanged by the next whole-state save.
  keptChunk_.clear();
  in.clear();
  in.seekg(start);
  if (!in) return false;
  keptChunk_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  model_->defaults().lockedRuntime.setValue(1, ChangeFlags::Interactive);
  return true;
}

void Controller::saveState(std::ostream& out) {
  if (model_->defaults().lockedRuntime.getValue() != 0) {
    out.write(keptChunk_.data(), static_cast<std::streamsize>(keptChunk_.size()));
    return;
  }
  writeHeader(out, model_->modelVersion(), 1);
  writeState(StateReadContext{kFormat, model_->modelVersion(), nullptr, &out, 1});
}

bool Controller::loadPreset(std::istream& in, bool loadFlag) {
  BatchScope batch(*model_);
  UndoHandler::Block block(undoHandler(), L"Load preset");
  Header h;
  if (!readHeader(in, h)) return false;
  const std::int32_t level = h.hasLevel ? h.level : 2;
  if (level != 2) return true;
  return guardedLoad(in, [&] {
    readState(StateReadContext{h.format, h.modelVersion, &in, nullptr, 2}, loadFlag);
    return true;
  });
}

void Controller::savePreset(std::ostream& out) {
  writeHeader(out, model_->modelVersion(), 2);
  writeState(StateReadContext{kFormat, model_->modelVersion(), nullptr, &out, 2});
}

void Controller::readState(const StateReadContext& context, bool loadFlag) {
  UndoHandler::Block block(restoring_ ? nullptr : undoHandler(), L"Load data");
  BatchScope batch(*model_);
  const bool keepConfig = model_->getHostKind() == HostKnotlet && !model_->getDescriptor().isEffectsHost;
  // A preset holds no whole-state settings (level 1), so it leaves them as they are; a whole state
  // resets and reads them.
  EditorModel::resetToDefaults(*model_, !keepConfig, context.level <= 1);
  masterDspRebuildPending_ = true;
  if (RootContext* root = model_->getRootContext()) root->getLatencyUpdateHandler().onChange();
  bool edited = false;
  if (context.level <= 1) {
    presetFile_ = readPresetFile(context);
    if (context.format >= 3) edited = context.in->get() > 0 && context.in->good() ? true : false;
  }
  StateReadContext modelContext = context;
  model_->readState(modelContext, loadFlag);
  if (context.level <= 1) {
    presetFileChanged.fire(*this);
    if (context.format >= 3) setPresetEdited(edited);
  } else if (context.level == 2) {
    setPresetEdited(false);
  }
  if (HeartBeat* beat = HeartBeat::getInstance()) beat->beat();
}

void Controller::writeState(const StateReadContext& context) {
  if (context.level <= 1) {
    writePresetFile(context, presetFile_);
    context.out->put(presetEdited_ ? 1 : 0);
  }
  StateReadContext modelContext = context;
  model_->writeState(modelContext);
  if (context.level == 2) setPresetEdited(false);
}

PresetFile Controller::readPresetFile(const StateReadContext& context) {
  std::istream& in = *context.in;
  PresetFile record;
  if (context.format > 5) {
    record.name = readStringFromStream(in);
    const std::uint32_t n = readUInt32(in);
    // Each string takes at least its 4-byte count, so a count beyond what the stream holds
    // ends at the first failed read instead of sizing a list from it.
    for (std::uint32_t i = 0; i < n && in; ++i) {
      std::wstring s = readStringFromStream(in);
      if (in) record.reference.push_back(std::move(s));
    }
  } else {
    const std::wstring path = readStringFromStream(in);
    record.name = pathStem(path);
    try {
      if (const auto store = getPresetBrowserModel()) {
        if (const auto found = store->findReference(pathFromWide(path))) record.reference = *found;
      }
    } catch (const std::exception& e) {
      logWarningMessageAndString("Preset store lookup failed:", fromUtf8(e.what()));
    }
  }
  return record;
}

void Controller::writePresetFile(const StateReadContext& context, const PresetFile& record) {
  std::ostream& out = *context.out;
  writeStringToStream(record.name, out);
  writeInt32(out, static_cast<std::int32_t>(record.reference.size()));
  for (const auto& s : record.reference) writeStringToStream(s, out);
}

// --- presets -----------------------------------------------------------------------------------

void Controller::setPresetEdited(bool edited) {
  if (!model_->isAttached()) return;
  if (edited && (model_->isLoading() || suppressEditedDepth_ > 0)) return;
  if (edited == presetEdited_) return;
  const bool old = presetEdited_;
  addUndoRedoOperation([old, edited](Controller& c, bool redo) { c.setPresetEdited(redo ? edited : old); },
                       L"Edit preset");
  presetEdited_ = edited;
  presetEditedChanged.fire(*this);
}

void Controller::setCurrentPresetFile(const PresetFile& record) {
  const PresetFile old = presetFile_;
  const PresetFile next = record;
  addUndoRedoOperation([old, next](Controller& c, bool redo) { c.setCurrentPresetFile(redo ? next : old); },
                       L"Change preset file");
  if (&record != &presetFile_) presetFile_ = next;
  presetFileChanged.fire(*this);
}

void Controller::initPresetState() {
  presetMetadata_.setFromText(L"");
  setCurrentPresetFile(PresetFile{});
  loadFactoryDefaultPreset();
  presetMetadata_.setAuthor(getDefaultAuthor());
}

void Controller::loadFactoryDefaultPreset() {
  const std::wstring code = fourCharCodeToString(static_cast<std::uint32_t>(model_->pluginId()));
  // A resource too short for its fixed header counts as missing.
  auto body = [](const std::wstring& name, std::size_t header) -> const std::string* {
    if (!Resource::exists(name)) return nullptr;
    const Resource* r = Resource::get(name);
    return r != nullptr && r->data().size() >= header ? &r->data() : nullptr;
  };
  if (hostContext_.kind == HostVst2) {
    if (const std::string* bank = body(code + L"/defaultpresets.fxb", kBankHeaderSize)) {
      std::istringstream in(bank->substr(kBankHeaderSize));
      if (loadState(in, false)) return;
      logWarningMessageAndString("Damaged factory default bank:", code);
    }
  }
  if (const std::string* program = body(code + L"/defaultpreset.fxp", kProgramHeaderSize)) {
    std::istringstream in(program->substr(kProgramHeaderSize));
    if (loadPreset(in, false)) return;
    logWarningMessageAndString("Damaged factory default program:", code);
  }
  {
    // Without a default of its own every parameter of the tree returns to its default, the
    // runtime ones too; the lanes and the data slots stay as they are.
    BatchScope batch(*model_);
    resetAllParameters(*model_);
  }
  setPresetEdited(false);
}

void Controller::loadDefaultPreset() {
  UndoHandler::Block block(undoHandler(), L"Load default preset");
  BatchScope batch(*model_);
  const auto store = getPresetBrowserModel();
  if (!store) return;
  QrnFileNode entry;
  std::unique_ptr<std::istream> in;
  try {
    // Finding the default reads the user's folders, whose names are the user's own: whatever
    // fails there loads nothing and must not stop the plug-in's creation.
    entry = store->defaultPreset();
    if (entry.path.empty()) return;
    in = store->openInputStream(entry.path);
  } catch (const std::exception& e) {
    // A default inside a damaged bank loads nothing; it must not stop the plug-in's creation.
    logWarningMessageAndString("Default preset not readable:", fromUtf8(e.what()));
    return;
  }
  if (!in || !in->good()) return;
  if (loadPreset(*in, false)) setCurrentPresetFile(PresetFile{entry.path, entry.info.name});
}

bool Controller::loadPresetFile(const std::string& path, bool loadFlag) {
  PresetFile record;
  record.name = pathStem(fromUtf8(path));
  try {
    if (const auto store = getPresetBrowserModel()) {
      if (const auto found = store->findReference(path)) record.reference = *found;
    }
  } catch (const std::exception& e) {
    logWarningMessageAndString("Preset store lookup failed:", fromUtf8(e.what()));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return false;
  if (!loadPreset(in, loadFlag)) return false;
  setCurrentPresetFile(record);
  return true;
}

bool Controller::loadPresetFromStream(std::istream& in, const PresetFile& record, bool loadFlag) {
  if (!loadPreset(in, loadFlag)) return false;
  setCurrentPresetFile(record);
  return true;
}

}  // namespace corvessa
