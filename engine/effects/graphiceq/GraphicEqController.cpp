// The Etchband EQ's controller: two configurations exchanged on "Configuration", its own factory
// default, the preset metadata in every state, the analyser settings kept per user, and the
// master DSP whose voices sum their display data in it.
#include "GraphicEq.h"

#include <corvessa/model/TreeWalks.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>

#include <sstream>

namespace corvessa::graphiceq {

namespace {

// The metadata text and the kept configuration of a state are outside input: neither is ever
// near this size, so a longer one fails the load instead of being allocated.
constexpr std::uint32_t kMaxStateText = 1048576;

const VersionRange* findRange(const VersionRanges& ranges, std::int32_t version) {
  for (const VersionRange& r : ranges)
    if (r.firstVersion <= version && version <= r.lastVersion) return &r;
  return nullptr;
}

struct ChangeBatchScope {
  explicit ChangeBatchScope(EditorModel& m) : model(m) { model.beginChangeBatch(); }
  ~ChangeBatchScope() { model.endChangeBatch(); }
  ChangeBatchScope(const ChangeBatchScope&) = delete;
  ChangeBatchScope& operator=(const ChangeBatchScope&) = delete;
  EditorModel& model;
};

struct FlagScope {
  explicit FlagScope(bool& f) : flag(f) { flag = true; }
  ~FlagScope() { flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  bool& flag;
};

}  // namespace

GraphicEqController::GraphicEqController(boost::shared_ptr<GraphicEqEditorModel> model, HostContext context)
    : GraphicEqBaseController(std::move(model), context) {
  const auto& token = getEventToken();
  GraphicEqEditorModel& m = *model_;
  m.configuration.changedEvent.thenPlain(token, [this] { onConfigurationChanged(); }, ChangeFlags::All);
  m.loadBegin.then(token, [this](EditorModel&, PersistenceLevel) { readingState_ = true; });
  m.loadEnd.then(token, [this](EditorModel&, PersistenceLevel) { readingState_ = false; });

  // The other configuration starts as the default settings.
  kept_ = makeConfigurationImage();

  // The analyser settings follow the user from one instance to the next.
  const auto settings = getSettingsFile();
  const int view = settings->getInt(L"spectrumViewMode", -1);
  if (view >= 0 && view <= 3) m.spectrum.setValue(view, ChangeFlags::Interactive);
  const int fall = settings->getInt(L"spectrumFalloff", -1);
  if (fall >= 0 && fall <= 3) m.falloff.setValue(fall, ChangeFlags::Interactive);
  m.spectrum.changedEvent.thenPlain(
      token,
      [this] {
        if (readDepth_ == 0) getSettingsFile()->setInt(L"spectrumViewMode", model_->spectrum.getValue());
      },
      ChangeFlags::Interactive);
  m.falloff.changedEvent.thenPlain(
      token,
      [this] {
        if (readDepth_ == 0) getSettingsFile()->setInt(L"spectrumFalloff", model_->falloff.getValue());
      },
      ChangeFlags::Interactive);
}

std::vector<boost::shared_ptr<ModulationEditorModel>> GraphicEqController::ownTargetModulations() {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
    auto slot = model_->getModulationSlot(i);
    if (slot && slot->target.getValue().owner == EditorModel::kOwnOwner) out.push_back(std::move(slot));
  }
  return out;
}

std::string GraphicEqController::makeConfigurationImage() {
  FlagScope image(inImage_);
  std::ostringstream out(std::ios::binary);
  const std::int32_t version = model_->modelVersion();
  writeInt32(out, kFormat);
  writeInt32(out, version);
  writeInt32(out, 2);
  StateReadContext context{kFormat, version, nullptr, &out, 2};
  writeState(context);
  const auto slots = ownTargetModulations();
  writeInt32(out, static_cast<std::int32_t>(slots.size()));
  ModulationEditorModel& first = model_->globals().slot(0);
  for (const auto& slot : slots)
    for (int i = 0; i < first.parameterCount(); ++i)
      if (first.rawParameter(i)->level >= 2) slot->rawParameter(i)->writeState(context);
  return out.str();
}

void GraphicEqController::onConfigurationChanged() {
  if (UndoHandler* undo = undoHandler(); undo != nullptr && undo->isUndoingOrRedoing()) return;
  if (readingState_ || readDepth_ > 0) return;
  ChangeBatchScope batch(*model_);
  const std::string old = kept_;
  kept_ = makeConfigurationImage();
  FlagScope image(inImage_);
  try {
    std::istringstream in(old, std::ios::binary);
    const std::int32_t format = readInt32(in);
    const std::int32_t version = readInt32(in);
    if (!in) return;
    if (format >= 2 && format <= 999) {
      const std::int32_t kind = readInt32(in);
      if (!in || kind != 2) return;
    }
    // Modulations of hosted knotlets' parameters belong to neither configuration: the preset
    // body brings the old image's slots with it, so the current ones are put back after it.
    struct Routing {
      std::array<ParameterRawData, 6> values;
    };
    std::vector<Routing> hosted;
    for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
      ModulationEditorModel& s = model_->globals().slot(i);
      const ModulationTargetId t = s.target.getValue();
      if (t.owner == EditorModel::kOwnOwner || t.owner == 0) continue;
      Routing r;
      for (int k = 0; k < 6; ++k) r.values[static_cast<std::size_t>(k)] = s.rawParameter(k)->getRawData();
      hosted.push_back(r);
    }

    StateReadContext context{format, version, &in, nullptr, 2};
    readState(context, false);

    std::vector<boost::shared_ptr<ModulationEditorModel>> stale;
    for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
      auto slot = model_->getModulationSlot(i);
      if (slot && slot->target.getValue().owner != 0) stale.push_back(std::move(slot));
    }
    model_->removeModulations(stale);
    for (const Routing& r : hosted) {
      ModulationEditorModel fresh;
      for (int k = 0; k < 6; ++k) fresh.rawParameter(k)->setRawData(r.values[static_cast<std::size_t>(k)], ChangeFlags::Interactive);
      if (auto slot = model_->addModulation(fresh.source.getValue(), fresh.target.getValue()))
        copyParameterValues(fresh, *slot);
    }
    ModulationEditorModel& first = model_->globals().slot(0);
    const std::int32_t count = readInt32(in);
    // Each record is read from what the stream holds; a count beyond it ends at the first failure.
    for (std::int32_t r = 0; r < count && in; ++r) {
      ModulationEditorModel fresh;
      for (int i = 0; i < fresh.parameterCount(); ++i) {
        ParameterBase& p = *fresh.rawParameter(i);
        const VersionRange* range = findRange(*first.rawParameter(i)->versionRanges, version);
        if (range != nullptr && range->level >= 2) {
          if (p.level >= 2)
            p.readState(context);
          else
            in.ignore(p.getRawDataSize());
        } else if (p.level >= 2) {
          p.reset(ChangeFlags::Interactive);
        }
      }
      if (!in) break;
      // Images hold modulations of the effect's own parameters only; any other record is damage.
      if (fresh.target.getValue().owner != EditorModel::kOwnOwner) continue;
      if (auto slot = model_->addModulation(fresh.source.getValue(), fresh.target.getValue()))
        copyParameterValues(fresh, *slot);
    }
    model_->increaseModulationConfigVersion();
  } catch (const std::exception& e) {
    // What was read so far stays; the kept configuration already holds the settings left behind.
    logWarningMessageAndString("Configuration exchange stopped:", fromUtf8(e.what()));
  }
}

void GraphicEqController::loadFactoryDefaultPreset() {
  ChangeBatchScope batch(*model_);
  auto list = collectParameters(*model_, false, false, true, false, false);
  std::erase_if(list, [this](const boost::shared_ptr<ParameterBase>& p) { return p.get() == &model_->eqMode; });
  for (const auto& p : list)
    if (!p->editing) p->beginEdit();
  for (const auto& p : list) p->reset(ChangeFlags::Interactive);
  for (const auto& p : list)
    if (p->editing) p->endEdit();
}

void GraphicEqController::readState(const StateReadContext& context, bool loadFlag) {
  std::istream& in = *context.in;
  // The frame's reset before a read also returns whole-state settings to their defaults; a preset
  // carries none of them, so they are put back afterwards. Meanwhile nothing that the read
  // changes may start an exchange or rewrite the analyser settings.
  struct Depth {
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
    int& depth;
  } depth(readDepth_);
  std::vector<std::pair<ParameterBase*, ParameterRawData>> wholeStateValues;
  if (context.level >= 2)
    for (int i = 0; i < model_->flatParameterCount(); ++i) {
      ParameterBase& p = model_->flatParameterRef(i);
      if (p.level == 1) wholeStateValues.emplace_back(&p, p.getRawData());
    }
  getPresetMetadata().setFromText(readStringFromStream(in, kMaxStateText));
  if (context.level <= 1) kept_ = readDataFromStream(in, kMaxStateText);
  GraphicEqBaseController::readState(context, loadFlag);
  for (const auto& [p, raw] : wholeStateValues) p->setRawData(raw, ChangeFlags::FromState);
  if (inImage_) {
    setCurrentPresetFile(readPresetFile(context));
    const int edited = in.get();
    setPresetEdited(edited == std::char_traits<char>::eof() ? isPresetEdited() : edited != 0);
  }
}

void GraphicEqController::writeState(const StateReadContext& context) {
  std::ostream& out = *context.out;
  writeStringToStream(getPresetMetadata().toText(), out);
  if (context.level <= 1) writeDataToStream(kept_, out);
  GraphicEqBaseController::writeState(context);
  if (inImage_) {
    writePresetFile(context, getPresetFile());
    out.put(isPresetEdited() ? 1 : 0);
  }
}

boost::shared_ptr<MasterDsp> GraphicEqController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<GraphicEqMasterDsp>();
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<GraphicEqDsp>(master.get()), rate);
  return master;
}

}  // namespace corvessa::graphiceq
