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
  // Which configuration each slot in use belongs to (see slotHomes).
  enum class SlotHome { Unused, Configuration, Stays };
  std::vector<SlotHome> slotHomes();
  // After put-back slots landed: each depth modulation names the slot its named one became.
  template <class Routings>
  void fixDepthTargets(const Routings& routings, const std::vector<boost::shared_ptr<ModulationEditorModel>>& landed) {
    std::vector<boost::shared_ptr<ModulationEditorModel>> orphans;
    for (std::size_t i = 0; i < routings.size(); ++i) {
      const int named = routings[i].named;
      if (!landed[i] || named < 0) continue;
      if (named >= static_cast<int>(landed.size()) || !landed[static_cast<std::size_t>(named)]) {
        orphans.push_back(landed[i]);  // the slot it named found no room: it would name another
        continue;
      }
      const ModulationTargetId t{EditorModel::kAmountOwner, static_cast<std::uint16_t>(landed[static_cast<std::size_t>(named)]->getIndex())};
      if (!(landed[i]->target.getValue() == t)) landed[i]->target.setValue(t, ChangeFlags::Interactive);
    }
    // Removal moves later slots into the gaps and renames the depth targets that followed them.
    if (!orphans.empty()) this->model_->removeModulations(orphans);
  }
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

// A modulation of an own parameter belongs to the active configuration and moves with it; one of
// any other owner (a hosted parameter) belongs to neither and stays. A modulation of another
// slot's depth names that slot by its position, and positions change when slots move: it belongs
// where the slot it names belongs, and its position is translated wherever that slot lands. A
// chain that never ends at a parameter (damaged data) stays as it is.
template <class Model, class Master, class Voice, bool ExchangeWhileUndoing>
auto EqualiserController<Model, Master, Voice, ExchangeWhileUndoing>::slotHomes() -> std::vector<SlotHome> {
  const int n = slotsInUse();
  std::vector<SlotHome> homes(static_cast<std::size_t>(n), SlotHome::Unused);
  for (int i = 0; i < n; ++i) {
    int at = i;
    SlotHome home = SlotHome::Stays;
    for (int step = 0; step <= n; ++step) {
      const ModulationTargetId t = this->model_->globals().slot(at).target.getValue();
      if (t.owner == 0) {
        home = step == 0 ? SlotHome::Unused : SlotHome::Stays;
        break;
      }
      if (t.owner == EditorModel::kOwnOwner) {
        home = SlotHome::Configuration;
        break;
      }
      if (t.owner != EditorModel::kAmountOwner || t.index >= n) break;
      at = t.index;
    }
    homes[static_cast<std::size_t>(i)] = home;
  }
  return homes;
}

namespace eqdetail {

// The position of slot `named` among the slots of `homes` that are `home`, or -1.
template <typename Home>
int rankAmong(const std::vector<Home>& homes, Home home, int named) {
  if (named < 0 || named >= static_cast<int>(homes.size()) || homes[static_cast<std::size_t>(named)] != home) return -1;
  int rank = 0;
  for (int i = 0; i < named; ++i) rank += homes[static_cast<std::size_t>(i)] == home ? 1 : 0;
  return rank;
}

}  // namespace eqdetail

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
  // The configuration's modulations in slot order; a depth modulation names its slot by the
  // slot's position among these records.
  const std::vector<SlotHome> homes = slotHomes();
  writeInt32(out, static_cast<std::int32_t>(std::count(homes.begin(), homes.end(), SlotHome::Configuration)));
  ModulationEditorModel& first = this->model_->globals().slot(0);
  for (int s = 0; s < static_cast<int>(homes.size()); ++s) {
    if (homes[static_cast<std::size_t>(s)] != SlotHome::Configuration) continue;
    ModulationEditorModel record;
    copyParameterValues(this->model_->globals().slot(s), record);
    const ModulationTargetId t = record.target.getValue();
    if (t.owner == EditorModel::kAmountOwner)
      record.target.setValue({t.owner, static_cast<std::uint16_t>(eqdetail::rankAmong(homes, SlotHome::Configuration, t.index))},
                             ChangeFlags::Interactive);
    for (int i = 0; i < first.parameterCount(); ++i)
      if (first.rawParameter(i)->level >= 2) record.rawParameter(i)->writeState(context);
  }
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
    // body brings the old image's slots with it, so the current ones are put back after it, a
    // depth modulation among them naming the slot it named wherever that one lands.
    struct Routing {
      std::array<ParameterRawData, 6> values;
      int named = -1;  // for a depth modulation: the position of the slot it names among `hosted`
    };
    std::vector<Routing> hosted;
    {
      const std::vector<SlotHome> homes = slotHomes();
      for (int i = 0; i < static_cast<int>(homes.size()); ++i) {
        if (homes[static_cast<std::size_t>(i)] != SlotHome::Stays) continue;
        ModulationEditorModel& s = this->model_->globals().slot(i);
        Routing r;
        for (int k = 0; k < 6; ++k) r.values[static_cast<std::size_t>(k)] = s.rawParameter(k)->getRawData();
        if (const ModulationTargetId t = s.target.getValue(); t.owner == EditorModel::kAmountOwner)
          r.named = eqdetail::rankAmong(homes, SlotHome::Stays, t.index);
        hosted.push_back(r);
      }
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
    // Put back in order; a depth modulation first names where its slot is expected (the slots
    // land in order in the emptied list) and is corrected once all have landed.
    std::vector<boost::shared_ptr<ModulationEditorModel>> landed;
    for (std::size_t h = 0; h < hosted.size(); ++h) {
      const Routing& r = hosted[h];
      ModulationEditorModel fresh;
      for (int k = 0; k < 6; ++k) fresh.rawParameter(k)->setRawData(r.values[static_cast<std::size_t>(k)], ChangeFlags::Interactive);
      if (r.named >= 0)
        fresh.target.setValue({EditorModel::kAmountOwner, static_cast<std::uint16_t>(r.named)}, ChangeFlags::Interactive);
      auto slot = this->model_->addModulation(fresh.source.getValue(), fresh.target.getValue());
      if (slot) copyParameterValues(fresh, *slot);
      landed.push_back(std::move(slot));
    }
    fixDepthTargets(hosted, landed);
    ModulationEditorModel& first = this->model_->globals().slot(0);
    const std::int32_t count = readInt32(in);
    // Each record is read from what the stream holds; a count beyond it ends at the first failure.
    // A record of a version that stores no slot fields reads nothing: all the rest would be the
    // same empty record (and a damaged count could run for billions of them), so it ends there.
    // Depth modulations name a record by its position and are added once the records they name
    // have landed.
    std::vector<Routing> records;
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
      Routing record;
      for (int k = 0; k < 6; ++k) record.values[static_cast<std::size_t>(k)] = fresh.rawParameter(k)->getRawData();
      if (const ModulationTargetId t = fresh.target.getValue(); t.owner == EditorModel::kAmountOwner) record.named = t.index;
      records.push_back(record);
    }
    // Images hold modulations of the effect's own parameters and of their depths; any other
    // record is damage.
    std::vector<boost::shared_ptr<ModulationEditorModel>> added(records.size());
    auto addRecord = [&](std::size_t r) {
      ModulationEditorModel fresh;
      for (int k = 0; k < 6; ++k)
        fresh.rawParameter(k)->setRawData(records[r].values[static_cast<std::size_t>(k)], ChangeFlags::Interactive);
      if (auto slot = this->model_->addModulation(fresh.source.getValue(), fresh.target.getValue())) {
        copyParameterValues(fresh, *slot);
        added[r] = std::move(slot);
      }
    };
    for (std::size_t r = 0; r < records.size(); ++r) {
      ModulationEditorModel probe;
      probe.target.setRawData(records[r].values[1], ChangeFlags::Interactive);
      if (probe.target.getValue().owner == EditorModel::kOwnOwner) addRecord(r);
    }
    // Depth records in order, each once the record it names has a slot (a chain resolves in as
    // many passes as it is long; one that never does is damage and is dropped).
    for (bool progress = true; progress;) {
      progress = false;
      for (std::size_t r = 0; r < records.size(); ++r) {
        const int named = records[r].named;
        if (added[r] || named < 0 || named >= static_cast<int>(records.size()) || !added[static_cast<std::size_t>(named)])
          continue;
        ModulationEditorModel probe;
        probe.target.setRawData(records[r].values[1], ChangeFlags::Interactive);
        if (probe.target.getValue().owner != EditorModel::kAmountOwner) continue;
        probe.target.setValue({EditorModel::kAmountOwner, static_cast<std::uint16_t>(added[static_cast<std::size_t>(named)]->getIndex())},
                              ChangeFlags::Interactive);
        records[r].values[1] = probe.target.getRawData();
        addRecord(r);
        progress = progress || added[r] != nullptr;
      }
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
