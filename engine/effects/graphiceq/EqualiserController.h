// The controller both equalisers share: two configurations exchanged on "Configuration", a
// factory default that leaves the stereo mode alone, the preset metadata in every state, the
// analyser settings kept per user, and the master DSP whose voices sum their display data in it.
#pragma once

#include <corvessa/effects/EffectUnit.h>
#include <corvessa/model/TreeWalks.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace corvessa::graphiceq {

namespace eqdetail {

// The metadata text and the kept configuration of a state are outside input: neither is ever
// near this size, so a longer one fails the load instead of being allocated.
inline constexpr std::uint32_t kMaxStateText = 1048576;

inline const VersionRange* findRange(const VersionRanges& ranges, std::int32_t version) {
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

}  // namespace eqdetail

// Model needs "Configuration", "Spectrum", "Falloff" and "EQ Mode" under the names below.
// ExchangeWhileUndoing: whether undoing or redoing a change of "Configuration" exchanges too.
template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
class EqualiserController : public effects::EffectController<Model, Master, Voice> {
 public:
  using Base = effects::EffectController<Model, Master, Voice>;

  EqualiserController(boost::shared_ptr<Model> model, HostContext context);

  bool hasPresetMetadata() override { return true; }
  void loadFactoryDefaultPreset() override;
  void readState(const StateReadContext& context, bool loadFlag) override;
  void writeState(const StateReadContext& context) override;
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  // The active configuration as an image: a preset chunk, the preset file, the edited mark and
  // the modulations of the effect's own parameters.
  std::string makeConfigurationImage();
  const std::string& getKeptConfiguration() const { return kept_; }
  void setKeptConfiguration(const std::string& image) { kept_ = image; }

 protected:
  // Whether a state is being read (an exchange or a settings write must not start then).
  bool isReadingState() const { return readingState_ || readDepth_ > 0; }

 private:
  void onConfigurationChanged();
  std::vector<boost::shared_ptr<ModulationEditorModel>> ownTargetModulations();
  // Slots past this count hold whatever a state left there: no modulation.
  int slotsInUse() {
    return std::clamp(this->model_->globals().activeModulations.getValue(), 0, GlobalsEditorModel::kSlots);
  }

  bool readingState_ = false;
  int readDepth_ = 0;
  bool inImage_ = false;
  std::string kept_;
};

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::EqualiserController(boost::shared_ptr<Model> model, HostContext context)
    : Base(std::move(model), context) {
  const auto& token = this->getEventToken();
  Model& m = *this->model_;
  m.configuration.changedEvent.thenPlain(token, [this] { onConfigurationChanged(); }, ChangeFlags::All);
  m.loadBegin.then(token, [this](EditorModel&, PersistenceLevel) { readingState_ = true; });
  m.loadEnd.then(token, [this](EditorModel&, PersistenceLevel) { readingState_ = false; });

  // The other configuration starts as the default settings.
  kept_ = makeConfigurationImage();

  // The analyser settings follow the user from one instance to the next.
  const auto settings = this->getSettingsFile();
  const int view = settings->getInt(L"spectrumViewMode", -1);
  if (view >= 0 && view <= 3) m.spectrum.setValue(view, ChangeFlags::Interactive);
  const int fall = settings->getInt(L"spectrumFalloff", -1);
  if (fall >= 0 && fall <= 3) m.falloff.setValue(fall, ChangeFlags::Interactive);
  m.spectrum.changedEvent.thenPlain(
      token,
      [this] {
        if (readDepth_ == 0) this->getSettingsFile()->setInt(L"spectrumViewMode", this->model_->spectrum.getValue());
      },
      ChangeFlags::Interactive);
  m.falloff.changedEvent.thenPlain(
      token,
      [this] {
        if (readDepth_ == 0) this->getSettingsFile()->setInt(L"spectrumFalloff", this->model_->falloff.getValue());
      },
      ChangeFlags::Interactive);
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
std::vector<boost::shared_ptr<ModulationEditorModel>> EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::ownTargetModulations() {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  for (int i = 0, n = slotsInUse(); i < n; ++i) {
    auto slot = this->model_->getModulationSlot(i);
    if (slot && slot->target.getValue().owner == EditorModel::kOwnOwner) out.push_back(std::move(slot));
  }
  return out;
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
std::string EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::makeConfigurationImage() {
  eqdetail::FlagScope image(inImage_);
  std::ostringstream out(std::ios::binary);
  const std::int32_t version = this->model_->modelVersion();
  writeInt32(out, Base::kFormat);
  writeInt32(out, version);
  writeInt32(out, 2);
  StateReadContext context{Base::kFormat, version, nullptr, &out, 2};
  writeState(context);
  const auto slots = ownTargetModulations();
  writeInt32(out, static_cast<std::int32_t>(slots.size()));
  ModulationEditorModel& first = this->model_->globals().slot(0);
  for (const auto& slot : slots)
    for (int i = 0; i < first.parameterCount(); ++i)
      if (first.rawParameter(i)->level >= 2) slot->rawParameter(i)->writeState(context);
  return out.str();
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
void EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::onConfigurationChanged() {
  if constexpr (!ExchangeWhileUndoing)
    if (UndoHandler* undo = this->undoHandler(); undo != nullptr && undo->isUndoingOrRedoing()) return;
  if (readingState_ || readDepth_ > 0) return;
  eqdetail::ChangeBatchScope batch(*this->model_);
  const std::string old = kept_;
  kept_ = makeConfigurationImage();
  eqdetail::FlagScope image(inImage_);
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
    for (int i = 0, n = slotsInUse(); i < n; ++i) {
      ModulationEditorModel& s = this->model_->globals().slot(i);
      const ModulationTargetId t = s.target.getValue();
      if (t.owner == EditorModel::kOwnOwner || t.owner == 0) continue;
      Routing r;
      for (int k = 0; k < 6; ++k) r.values[static_cast<std::size_t>(k)] = s.rawParameter(k)->getRawData();
      hosted.push_back(r);
    }

    StateReadContext context{format, version, &in, nullptr, 2};
    readState(context, false);

    // Every slot the body brought goes: the hosted ones come back below, the image's own ones
    // from its records. A slot counted in use but without a target holds nothing (only damaged
    // data has one); left behind, it would stay in both configurations.
    std::vector<boost::shared_ptr<ModulationEditorModel>> stale;
    const int inUse = slotsInUse();
    for (int i = 0; i < GlobalsEditorModel::kSlots; ++i) {
      auto slot = this->model_->getModulationSlot(i);
      if (slot && (i < inUse || slot->target.getValue().owner != 0)) stale.push_back(std::move(slot));
    }
    this->model_->removeModulations(stale);
    for (const Routing& r : hosted) {
      ModulationEditorModel fresh;
      for (int k = 0; k < 6; ++k) fresh.rawParameter(k)->setRawData(r.values[static_cast<std::size_t>(k)], ChangeFlags::Interactive);
      if (auto slot = this->model_->addModulation(fresh.source.getValue(), fresh.target.getValue()))
        copyParameterValues(fresh, *slot);
    }
    ModulationEditorModel& first = this->model_->globals().slot(0);
    const std::int32_t count = readInt32(in);
    // Each record is read from what the stream holds; a count beyond it ends at the first failure.
    // A record of a version that stores no slot fields reads nothing: all the rest would be the
    // same empty record (and a damaged count could run for billions of them), so it ends there.
    for (std::int32_t r = 0; r < count && in; ++r) {
      const auto start = in.tellg();
      ModulationEditorModel fresh;
      for (int i = 0; i < fresh.parameterCount(); ++i) {
        ParameterBase& p = *fresh.rawParameter(i);
        const VersionRange* range = eqdetail::findRange(*first.rawParameter(i)->versionRanges, version);
        if (range != nullptr && range->level >= 2) {
          if (p.level >= 2)
            p.readState(context);
          else
            in.ignore(p.getRawDataSize());
        } else if (p.level >= 2) {
          p.reset(ChangeFlags::Interactive);
        }
      }
      if (!in || in.tellg() == start) break;
      // Images hold modulations of the effect's own parameters only; any other record is damage.
      if (fresh.target.getValue().owner != EditorModel::kOwnOwner) continue;
      if (auto slot = this->model_->addModulation(fresh.source.getValue(), fresh.target.getValue()))
        copyParameterValues(fresh, *slot);
    }
    this->model_->increaseModulationConfigVersion();
  } catch (const std::exception& e) {
    // What was read so far stays; the kept configuration already holds the settings left behind.
    logWarningMessageAndString("Configuration exchange stopped:", fromUtf8(e.what()));
  }
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
void EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::loadFactoryDefaultPreset() {
  eqdetail::ChangeBatchScope batch(*this->model_);
  auto list = collectParameters(*this->model_, false, false, true, false, false);
  std::erase_if(list, [this](const boost::shared_ptr<ParameterBase>& p) { return p.get() == &this->model_->eqMode; });
  for (const auto& p : list)
    if (!p->editing) p->beginEdit();
  for (const auto& p : list) p->reset(ChangeFlags::Interactive);
  for (const auto& p : list)
    if (p->editing) p->endEdit();
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
void EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::readState(const StateReadContext& context, bool loadFlag) {
  std::istream& in = *context.in;
  // Nothing the read changes may start an exchange or rewrite the analyser settings.
  struct Depth {
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
    int& depth;
  } depth(readDepth_);
  this->getPresetMetadata().setFromText(readStringFromStream(in, eqdetail::kMaxStateText));
  if (context.level <= 1) kept_ = readDataFromStream(in, eqdetail::kMaxStateText);
  Base::readState(context, loadFlag);
  if (inImage_) {
    this->setCurrentPresetFile(this->readPresetFile(context));
    const int edited = in.get();
    this->setPresetEdited(edited == std::char_traits<char>::eof() ? this->isPresetEdited() : edited != 0);
  }
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
void EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::writeState(const StateReadContext& context) {
  std::ostream& out = *context.out;
  writeStringToStream(this->getPresetMetadata().toText(), out);
  if (context.level <= 1) writeDataToStream(kept_, out);
  Base::writeState(context);
  if (inImage_) {
    this->writePresetFile(context, this->getPresetFile());
    out.put(this->isPresetEdited() ? 1 : 0);
  }
}

template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
boost::shared_ptr<MasterDsp> EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::createMasterDsp(float) {
  const float rate = this->model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = this->model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<Master>();
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<Voice>(master.get()), rate);
  return master;
}

}  // namespace corvessa::graphiceq
