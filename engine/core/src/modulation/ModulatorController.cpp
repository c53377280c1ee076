/*
 * Manages a fixed pool of modulators: adding one gives a free slot a type, removing one resets it
 * to None. Editing methods write parameters, and the handlers subscribed in connect() react by
 * refreshing the list, names, enabled states and DSP objects. Display order lives in each
 * modulator's index, and active_ is a sorted cache of it, rebuilt when listDirty_ is set. A group
 * is referred to by its slot in modulators_, not by its index, and its members are expected
 * directly behind it in the list.
 */
#include <corvessa/modulation/ModulatorController.h>

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/modulation/CurveFiles.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/model/TreeWalks.h>
#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/runtime/Registry.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace corvessa {

namespace {

constexpr std::uint32_t kFlags = ChangeFlags::Interactive;
constexpr std::uint16_t kOwn = EditorModel::kOwnOwner;

using Type = ModulatorConstants::ModulatorType;

ModulationSourceId sourceOf(const ModulatorEditorModel& m) { return {kOwn, static_cast<std::uint16_t>(m.source.id())}; }

Type typeOf(const ModulatorEditorModel& m) { return m.type.get(); }
bool isActive(const ModulatorEditorModel& m) { return typeOf(m) != Type::None; }

// Visits a component's own parameters first, then its subcomponents recursively; null entries are
// skipped.
void forEachParameter(EditorModelComponent& c, const std::function<void(ParameterBase&)>& f) {
  for (int i = 0; i < c.parameterCount(); ++i)
    if (ParameterBase* p = c.rawParameter(i)) f(*p);
  for (int j = 0; j < c.componentCount(); ++j)
    if (EditorModelComponent* sub = c.rawComponent(j)) forEachParameter(*sub, f);
}

// Listens to real changes of a parameter (formatter swaps and modulation offsets re-announce the
// same value and are not changes of the setting).
template <typename F>
void onChange(ParameterBase& p, const boost::shared_ptr<int>& token, F f) {
  p.changedEvent.then(
      token,
      [f](const ParameterBase&, ParameterRawData oldValue, ParameterRawData newValue, std::uint32_t) {
        if (!(oldValue == newValue)) f();
      },
      ChangeFlags::All);
}

// Types that start bipolar; setModulatorType gives the others range mode 0, unipolar.
bool rangeModeIsBipolar(Type t) {
  switch (t) {
    case Type::Note: case Type::Scale: case Type::Random: case Type::LowerLimit: case Type::UpperLimit:
    case Type::SampleAndHold: case Type::PitchTracker: case Type::PitchWheel: case Type::Remap:
    case Type::MpeTimbre: case Type::SlewLimiter:
      return true;
    default:
      return false;
  }
}

struct BuiltInPoint {
  float x, y, startSlope, endSlope;
  std::int32_t flags;
};

boost::shared_ptr<SegmentedCurve> makeCurve(std::initializer_list<BuiltInPoint> points) {
  auto curve = boost::make_shared<SegmentedCurve>();
  for (const BuiltInPoint& p : points) {
    // Each point gets the current count as its index, so the points must be listed from left to
    // right.
    CurvePoint point(curve->pointCount(), p.x, p.y, p.startSlope, p.endSlope);
    point.setFlags(p.flags);
    curve->insertPoint(curve->pointCount(), point);
  }
  return curve;
}

// The curve a type starts with when its store gives none, with the name and path shown for it.
struct CurveDefault {
  // A function rather than a store, so that looking up a default does not build the store yet.
  boost::shared_ptr<BrowserModel> (*store)();
  BrowserPath factoryPath;
  std::wstring name, path;
  // An initializer_list does not own its elements. The points stay valid because the CurveDefault
  // objects are brace-initialised statics; keep new entries that way.
  std::initializer_list<BuiltInPoint> builtIn;
};

// Returns null for types without a curve. applyDefaultCurve dereferences the result unchecked, so
// its callers pass only Lfo, Remap or Curve.
const CurveDefault* curveDefaultFor(Type type) {
  static const CurveDefault kLfo{&getLfoShapeBrowserModel,
                                 {L"factory", L"Classic", L"Pyramid.lfo"},
                                 L"Pyramid",
                                 L"factory/Classic/Pyramid.lfo",
                                 {{0.0f, -1.0f, 1.0f, 1.0f, 1}, {0.5f, 1.0f, 1.0f, 1.0f, 1}}};
  static const CurveDefault kRemap{&getRemapBrowserModel,
                                   {L"factory", L"Simple", L"Linear.remap"},
                                   L"Linear",
                                   L"factory/Simple/Linear.remap",
                                   {{-1.0f, -1.0f, 1.0f, 1.0f, 3}, {1.0f, 1.0f, 1.0f, 1.0f, 3}}};
  static const CurveDefault kCurve{&getCurveBrowserModel,
                                   {L"factory", L"Simple", L"Slope.lfo"},
                                   L"Slope",
                                   L"factory/Simple/Slope.lfo",
                                   {{0.0f, 1.0f, 0.0f, 0.0f, 2}, {1.0f, -1.0f, 0.0f, 0.0f, 0}}};
  switch (type) {
    case Type::Lfo: return &kLfo;
    case Type::Remap: return &kRemap;
    case Type::Curve: return &kCurve;
    default: return nullptr;
  }
}

}  // namespace

boost::shared_ptr<ModulatorController> ModulatorController::create(boost::shared_ptr<PreCalculator> preCalculator,
                                                                   std::vector<ModulatorPtr> modulators,
                                                                   std::vector<MacroPtr> macros, InputSourceOptions inputs,
                                                                   boost::shared_ptr<DspGraphStream> graphStream,
                                                                   std::vector<ProxyMacroPtr> proxyMacros,
                                                                   TaskQueue* tableQueue) {
  boost::shared_ptr<ModulatorController> c(new ModulatorController(std::move(preCalculator), std::move(modulators),
                                                                   std::move(macros), std::move(inputs),
                                                                   std::move(graphStream), std::move(proxyMacros),
                                                                   tableQueue));
  // The subscriptions are made in a second step, after the constructor has checked its arguments
  // and the object is complete.
  c->connect();
  return c;
}

// The lfoTableGeneration_ initialiser reads the member preCalculator_, because the parameter has
// been moved from. That works only while preCalculator_ is declared before it in the class.
ModulatorController::ModulatorController(boost::shared_ptr<PreCalculator> preCalculator,
                                         std::vector<ModulatorPtr> modulators, std::vector<MacroPtr> macros,
                                         InputSourceOptions inputs, boost::shared_ptr<DspGraphStream> graphStream,
                                         std::vector<ProxyMacroPtr> proxyMacros, TaskQueue* tableQueue)
    : token_(new int(0)),
      preCalculator_(std::move(preCalculator)),
      modulators_(std::move(modulators)),
      macros_(std::move(macros)),
      proxyMacros_(std::move(proxyMacros)),
      inputs_(new InputSourceOptions(std::move(inputs))),
      history_(std::move(graphStream)),
      lfoTableGeneration_(preCalculator_ ? preCalculator_ : boost::make_shared<PreCalculator>(), tableQueue) {
  if (modulators_.empty() || !modulators_.front()) throw std::invalid_argument("ModulatorController needs modulators");
  model_ = modulators_.front()->getRoot();
  if (!model_) throw std::invalid_argument("ModulatorController needs modulators attached to a model");
}

ModulatorController::~ModulatorController() = default;

void ModulatorController::connect() {
  // This runs the rebuild that requestDspRebuild() puts off while a change batch is open.
  model().getChangeBatchEndingEvent().then(token_, [this] { rebuildModulatorDsps(); });

  for (const ModulatorPtr& mp : modulators_) {
    // The handlers capture a raw pointer; modulators_ holds the owning one.
    ModulatorEditorModel* m = mp.get();
    onChange(m->type, token_, [this, m] { onTypeChanged(*m); });
    onChange(m->index, token_, [this, m] { onIndexChanged(*m); });
    onChange(m->enabled, token_, [this, m] { updateFullyEnabled(*m); });
    onChange(m->parentGroupModulator, token_, [this, m] { onParentGroupChanged(*m); });

    // The aliasing pointer refers to a part of the modulator but shares ownership of the whole, so
    // the clamper keeps the modulator alive.
    pitchTrackerClampers_.push_back(boost::make_shared<PitchTrackerClamper>(
        boost::shared_ptr<PitchTrackerEditorModel>(mp, &m->pitchTracker)));
    curveLoopClampers_.push_back(boost::make_shared<CurveLoopClamper>(
        boost::shared_ptr<CurveModulatorEditorModel>(mp, &m->curveModulator)));

    lfoTableGeneration_.attach(mp);
    lfoTableLoader_.attach(mp);

    model().setParameterPathFlag(ownTarget(m->inputA), true);
    model().setParameterPathFlag(ownTarget(m->trigger.trigger), true);
    // The cast to ParameterBase comes before the conversion to void, so a reader of this keyed
    // object must cast it back to exactly ParameterBase.
    model().setKeyedObject({kOwn, static_cast<std::uint16_t>(m->source.id())},
                           boost::shared_ptr<void>(mp, static_cast<ParameterBase*>(&m->rangeMode)));

    m->audioSource.setAvailableSources(inputs_);
  }

  for (std::size_t i = 0; i < macros_.size(); ++i) {
    const MacroPtr& macro = macros_[i];
    MacroModulatorEditorModel* mm = macro.get();
    mm->name.changedEvent.then(
        token_,
        [mm](ModelString& s, const std::wstring&, const std::wstring&, std::uint32_t) {
          if (mm->getName() != s.value()) mm->setName(s.value());
          mm->source.setName(s.value());
        },
        ChangeFlags::All);
    // Set after subscribing, so the handler above also passes the name to the macro and its
    // source. Numbering starts at 1.
    mm->name.setValue(L"Macro " + std::to_wstring(i + 1), kFlags);
    onChange(mm->rangeMode, token_, [this] { installMacroFormatters(); });
    model().setKeyedObject({kOwn, static_cast<std::uint16_t>(mm->source.id())},
                           boost::shared_ptr<void>(macro, static_cast<ParameterBase*>(&mm->rangeMode)));
  }

  // The subscriptions react only to later changes, so the formatters, and below them the trigger
  // connections, are set up once by hand.
  installMacroFormatters();
  onChange(model().globals().modulationConfigurationVersion, token_, [this] { updateTriggerConnections(); });
  updateTriggerConnections();
  onChange(model().defaults().sampleRate, token_, [this] { onVoiceLayoutChanged(); });
  onChange(model().defaults().voiceCount, token_, [this] { onVoiceLayoutChanged(); });
}

// --- queries ---------------------------------------------------------------------------------------

const std::vector<ModulatorController::ModulatorPtr>& ModulatorController::getActiveModulators() {
  // Rebuilds the list only when it is dirty, then numbers the indices without gaps: 0, 2, 2, 5
  // become 0, 1, 2, 3, with equal indices staying in slot order. The result is a reference to the
  // cache, so methods that change indices or types while walking it take a copy.
  if (listDirty_) {
    listDirty_ = false;
    active_.clear();
    for (const ModulatorPtr& m : modulators_)
      if (isActive(*m)) active_.push_back(m);
    std::stable_sort(active_.begin(), active_.end(),
                     [](const ModulatorPtr& a, const ModulatorPtr& b) { return a->index.getValue() < b->index.getValue(); });
    // Renumbering fires change events that mark the list dirty again; it is in order now.
    const std::vector<ModulatorPtr> list = active_;
    for (std::size_t k = 0; k < list.size(); ++k) list[k]->index.setValue(static_cast<std::int32_t>(k), kFlags);
    listDirty_ = false;
  }
  return active_;
}

// Null and unknown modulators give the slot count, which modulatorAtSlot() turns back into a null
// pointer.
int ModulatorController::indexOfModulator(const ModulatorPtr& m) const { return m ? slotOf(*m) : getModulatorCount(); }

int ModulatorController::slotOf(const ModulatorEditorModel& m) const {
  for (std::size_t i = 0; i < modulators_.size(); ++i)
    if (modulators_[i].get() == &m) return static_cast<int>(i);
  return static_cast<int>(modulators_.size());
}

ModulatorController::ModulatorPtr ModulatorController::modulatorAtSlot(int slot) const {
  return slot >= 0 && slot < getModulatorCount() ? modulators_[static_cast<std::size_t>(slot)] : ModulatorPtr();
}

bool ModulatorController::isMember(const ModulatorEditorModel& m, int groupSlot) const {
  return m.parentGroupModulator.getValue() == groupSlot;
}

// Counts the group itself plus the members directly behind it: for the list G, a, b, x with a and
// b in G it gives 3. Counting stops at the first non-member, and a modulator that is no group
// gives 0.
int ModulatorController::getGroupSize(const ModulatorPtr& m) {
  if (!m || typeOf(*m) != Type::Group) return 0;
  const auto& list = getActiveModulators();
  const int slot = indexOfModulator(m);
  const auto at = std::find(list.begin(), list.end(), m);
  if (at == list.end()) return 1;
  int size = 1;
  for (auto it = at + 1; it != list.end() && isMember(**it, slot); ++it) ++size;
  return size;
}

std::wstring ModulatorController::getTypeName(Type type) const {
  const auto& formatter = modulators_.front()->type.getFormatter();
  return formatter ? formatter->format(static_cast<std::int32_t>(type)) : std::wstring();
}

// --- change handlers -------------------------------------------------------------------------------

void ModulatorController::onTypeChanged(ModulatorEditorModel& m) {
  // Marked before the events fire, so a listener asking for the active modulators gets a fresh
  // list.
  listDirty_ = true;
  const ModulatorPtr mp = modulatorAtSlot(slotOf(m));
  if (isActive(m))
    modulatorAdded.fire(*this, mp);
  else
    modulatorRemoved.fire(*this, mp);
  const std::wstring name = getTypeName(typeOf(m));
  m.setName(name);
  m.source.setName(name);
  // rebuildModulatorDsps() skips modulators that still hold a DSP object, so the one of the old
  // type has to go before the request below.
  m.dspSlot.reset(kFlags);
  const std::wstring prefix = name + L" > ";
  forEachParameter(m, [&prefix](ParameterBase& p) { p.setNamePrefix(prefix); });
  requestDspRebuild();
}

void ModulatorController::onIndexChanged(ModulatorEditorModel& m) {
  // The index of an unused slot has no meaning, so setModulatorType can write it before the type
  // without a move being announced.
  if (!isActive(m)) return;
  listDirty_ = true;
  modulatorMoved.fire(*this, modulatorAtSlot(slotOf(m)));
}

void ModulatorController::onParentGroupChanged(ModulatorEditorModel& m) {
  if (isActive(m)) {
    listDirty_ = true;
    modulatorMoved.fire(*this, modulatorAtSlot(slotOf(m)));
  }
  updateFullyEnabled(m);
}

// Refreshes m and its direct members, since a group's switch also counts for what it contains. If
// the group in slot 3 is turned off, it and each modulator whose parent is 3 get 0, while the
// members' own enabled values stay untouched.
void ModulatorController::updateFullyEnabled(ModulatorEditorModel& m) {
  const int slot = slotOf(m);
  for (const ModulatorPtr& q : modulators_) {
    if (q.get() != &m && !isMember(*q, slot)) continue;
    const int parent = q->parentGroupModulator.getValue();
    // A parent that names no slot (a damaged state) counts as no parent.
    const ModulatorPtr group = modulatorAtSlot(parent);
    const bool parentOn = parent == -1 || !group || group->enabled.get();
    q->fullyEnabled.setValue(parentOn && q->enabled.get() ? 1 : 0, kFlags);
  }
}

// --- DSP state objects -----------------------------------------------------------------------------

void ModulatorController::requestDspRebuild() {
  // Inside a batch only the flag is set and the batch-ending event does the work, so several type
  // changes share one rebuild.
  dspRebuildPending_ = true;
  if (!model().isInChangeBatch()) rebuildModulatorDsps();
}

void ModulatorController::rebuildModulatorDsps() {
  if (!dspRebuildPending_) return;
  dspRebuildPending_ = false;
  for (const ModulatorPtr& m : modulators_) {
    // Only active modulators without a DSP object get one; existing objects stay in place.
    if (!isActive(*m) || m->dspSlot.get()) continue;
    // With extraVoice_ the count is fixed at 65 whatever the voice setting. The third constructor
    // argument is then 64, the last voice index; with fewer than two voices it is -1.
    const std::int32_t voices = extraVoice_ ? 65 : model().defaults().voiceCount.getValue();
    boost::shared_ptr<const ModulatorDsp> dsp(new ModulatorDsp(typeOf(*m), voices, voices < 2 ? -1 : voices - 1,
                                                               voices > 1, model().defaults().sampleRate.getValue()));
    m->dspSlot.setValue(dsp, kFlags);
  }
}

void ModulatorController::onVoiceLayoutChanged() {
  // The DSP objects are built with the voice count and sample rate, so a change of either discards
  // them all.
  for (const ModulatorPtr& m : modulators_) m->dspSlot.reset(kFlags);
  requestDspRebuild();
}

// A formatter takes the range mode when it is built, so a mode change needs new ones. The proxy
// macro at the same position shares its macro's formatter; the proxy list may be shorter or
// contain null.
void ModulatorController::installMacroFormatters() {
  for (std::size_t i = 0; i < macros_.size(); ++i) {
    const boost::shared_ptr<const MacroFormatter> f(new MacroFormatter(macros_[i]->rangeMode.getValue()));
    macros_[i]->value.setFormatter(f);
    if (i < proxyMacros_.size() && proxyMacros_[i]) proxyMacros_[i]->value.setFormatter(f);
  }
}

void ModulatorController::updateTriggerConnections() {
  for (const ModulatorPtr& m : modulators_) {
    const bool connected = model().countModulationsForTarget(ownTarget(m->trigger.trigger), true) > 0;
    m->trigger.hasConnection.setValue(connected ? 1 : 0, kFlags);
  }
}

// --- editing ---------------------------------------------------------------------------------------

ModulatorController::ModulatorPtr ModulatorController::addModulator(Type type) {
  // Takes the first unused slot and puts it at the end of the list; returns null when no slot is
  // free.
  for (const ModulatorPtr& m : modulators_)
    if (!isActive(*m)) {
      setModulatorType(m, type, getActiveModulatorCount());
      return m;
    }
  return {};
}

ModulatorController::ModulatorPtr ModulatorController::insertModulator(Type type, const ModulatorPtr& before,
                                                                       const ModulatorPtr& group) {
  ModulatorPtr m = addModulator(type);
  // addModulator gave m the highest index, so back() is m.
  if (m) moveModulator(getActiveModulators().back(), before, group);
  return m;
}

// The order matters. The reset comes first because it would wipe the values set after it, and the
// index precedes the type because the type change announces the modulator, which should have its
// place by then. The batch holds back the DSP rebuild until the end.
void ModulatorController::setModulatorType(const ModulatorPtr& m, Type type, int index) {
  ChangeBatch::Scope batch(model().changeBatch());
  resetModulator(m);
  m->audioSource.select(fourCharId("main"));
  m->index.setValue(index, kFlags);
  m->type.setValue(static_cast<std::int32_t>(type), kFlags);
  applyTypeDefaults(*m, type);
  m->rangeMode.setValue(rangeModeIsBipolar(type) ? 1 : 0, kFlags);
}

void ModulatorController::applyTypeDefaults(ModulatorEditorModel& m, Type type) {
  switch (type) {
    case Type::Lfo:
      // Mode 1 is "Infinite" in the loop mode texts.
      m.curveModulator.loop.mode.setValue(1, kFlags);
      applyDefaultCurve(m, type);
      break;
    case Type::Remap:
    case Type::Curve:
      applyDefaultCurve(m, type);
      break;
    case Type::LfoTable:
      m.curveModulator.loop.mode.setValue(1, kFlags);
      applyDefaultTable(m);
      break;
    case Type::Scale:
      m.inputB.setValue(1.0f, kFlags);
      break;
    case Type::PitchTracker:
      m.trigger.threshold.setValue(0.0031622776f, kFlags);  // -50 dB
      break;
    default:
      break;
  }
}

// Tries the user's default preset, then the factory file, then the built-in points. The last step
// also covers a file that opens but holds no valid curve, where no exception is thrown.
void ModulatorController::applyDefaultCurve(ModulatorEditorModel& m, Type type) {
  const CurveDefault& d = *curveDefaultFor(type);
  boost::shared_ptr<SegmentedCurve> curve;
  CurveFileContents contents;
  QrnFileNode entry;
  try {
    BrowserModel& store = *d.store();
    entry = store.defaultPreset();
    if (entry.path.empty()) entry = store.resolve(d.factoryPath);
    // Only curve files carry loop settings, so the whole contents are kept for the writes further
    // down.
    if (type == Type::Curve) {
      contents = loadCurve(entry.path);
      curve = contents.curve;
    } else {
      curve = type == Type::Lfo ? loadLfoShape(entry.path) : loadRemap(entry.path);
    }
  } catch (const std::exception& e) {
    // A store that cannot be read gives the built-in curve; the editor keeps working.
    logWarning(L"Modulator default curve not available: " + fromUtf8(e.what()));
    curve.reset();
  }
  if (curve) {
    m.lfo.curve.setValue(curve, kFlags);
    m.curveName().setValue(entry.info.name, kFlags);
    m.curvePath().setValue(joinResourcePath(entry.path), kFlags);
    m.presetEdited.setValue(0, kFlags);
    if (type == Type::Curve) {
      auto& loop = m.curveModulator.loop;
      loop.mode.setValue(contents.loopMode, kFlags);
      loop.start.setValue(contents.loopStart, kFlags);
      loop.length.setValue(contents.loopLength, kFlags);
    }
    return;
  }
  m.lfo.curve.setValue(makeCurve(d.builtIn), kFlags);
  m.curveName().setValue(d.name, kFlags);
  m.curvePath().setValue(d.path, kFlags);
}

// Failures are logged and do not leave this method as standard exceptions; the modulator then
// keeps its type without a default table.
void ModulatorController::applyDefaultTable(ModulatorEditorModel& m) {
  try {
    BrowserModel& store = *getLfoTableBrowserModel();
    QrnFileNode entry = store.defaultPreset();
    bool usable = !entry.path.empty();
    if (usable) {
      try {
        usable = store.exists(entry.path);
      } catch (const std::filesystem::filesystem_error& e) {
        // The user's default cannot be examined (a folder without access): the factory table serves.
        logWarning(L"LFO table: default table unavailable: " + fromUtf8(e.what()));
        usable = false;
      }
    }
    if (!usable) entry = store.resolve({L"factory", L"LFOs", L"Simple", L"Morph.flac"});
    std::unique_ptr<std::istream> stream = store.openInputStream(entry.path);
    if (!stream) {
      logWarning(L"LFO table: no default table: " + joinResourcePath(entry.path));
      return;
    }
    // The loader attached in connect() takes over the stream; nothing is written to the table
    // here.
    lfoTableLoader_.load(m, entry.path, std::move(stream), entry.info.name, {});
  } catch (const std::exception& e) {
    logWarning(L"LFO table: no default table: " + fromUtf8(e.what()));
  }
}

void ModulatorController::resetModulator(const ModulatorPtr& m) {
  ChangeBatch::Scope batch(model().changeBatch());
  m->curvePath().setValue(L"", kFlags);
  m->curveName().setValue(L"", kFlags);
  // Setting type 0 while the slot is in use fires modulatorRemoved, before the parameters and
  // routings are cleared.
  m->type.setValue(0, kFlags);
  resetAllParameters(*m);

  // Collects the modulations driven by this modulator and those aimed at its parameters. One that
  // modulates itself is found both ways, so duplicates are left out before the removal.
  std::vector<boost::shared_ptr<ModulationEditorModel>> involved = model().getModulationsForSource(sourceOf(*m), true);
  for (auto& slot : collectModulationsForComponent(*m))
    if (std::find(involved.begin(), involved.end(), slot) == involved.end()) involved.push_back(slot);
  if (!involved.empty()) model().removeModulations(involved);

  m->lfo.curve.reset(kFlags);
  m->lfo.persistedReference.reset(kFlags);
  m->lfo.loadedReference.reset(kFlags);
  m->lfo.table.reset(kFlags);
}

// Places m, with its members if it is a group, before the given modulator, or at the end when
// before is null. If it already stands there, only the group assignment changes.
void ModulatorController::moveModulator(const ModulatorPtr& m, const ModulatorPtr& before, const ModulatorPtr& group) {
  const ModulatorPtr oldGroup = modulatorAtSlot(m->parentGroupModulator.getValue());
  if (m == before && group == oldGroup) return;
  // A copy, because each index written below marks the cached list dirty.
  const std::vector<ModulatorPtr> list = getActiveModulators();
  const int count = static_cast<int>(list.size());
  const int i = m->index.getValue();
  int a = before ? before->index.getValue() : count;
  const int slot = indexOfModulator(m);

  std::vector<ModulatorPtr> moving{m};
  if (typeOf(*m) == Type::Group)
    for (int k = i + 1; k < count && isMember(*list[static_cast<std::size_t>(k)], slot); ++k)
      moving.push_back(list[static_cast<std::size_t>(k)]);
  const int K = static_cast<int>(moving.size());

  // Moving towards the end closes the gap first. For A, B, C, D with A moved before D, i = 0, a =
  // 3 and K = 1: B and C become 0 and 1, a drops to 2 and A gets 2, giving B, C, A, D.
  if (i < a) {
    for (int p = i + K; p < a && p < count; ++p) {
      auto& q = list[static_cast<std::size_t>(p)];
      q->index.setValue(q->index.getValue() - K, kFlags);
    }
    a -= K;
  } else if (a < i) {
    // Moving towards the front makes room. For A, B, C, D with D moved before B, B and C become 2
    // and 3 and D gets 1, giving A, D, B, C.
    for (int p = std::max(a, 0); p < i && p < count; ++p) {
      auto& q = list[static_cast<std::size_t>(p)];
      q->index.setValue(q->index.getValue() + K, kFlags);
    }
  }
  for (int j = 0; j < K; ++j) moving[static_cast<std::size_t>(j)]->index.setValue(a + j, kFlags);
  m->parentGroupModulator.setValue(group ? indexOfModulator(group) : -1, kFlags);
}

// Removes m and whatever names it as parent. A modulator that is no group normally has no members,
// so it goes alone.
void ModulatorController::removeModulator(const ModulatorPtr& m) {
  ChangeBatch::Scope batch(model().changeBatch());
  const std::vector<ModulatorPtr> list = getActiveModulators();
  const int f = m->index.getValue();
  const int slot = indexOfModulator(m);
  std::vector<ModulatorPtr> removed{m};
  int h = 1;
  for (std::size_t p = static_cast<std::size_t>(std::max(f + 1, 0)); p < list.size(); ++p) {
    if (isMember(*list[p], slot)) {
      removed.push_back(list[p]);
      ++h;
    } else {
      // h counts the entries removed so far. With G, a, b, x and a and b in G, h is 3 when x is
      // reached, so x moves from 3 to 0.
      list[p]->index.setValue(list[p]->index.getValue() - h, kFlags);
    }
  }
  // Done last because a reset clears the parent and index values that the loop above reads.
  for (const ModulatorPtr& r : removed) resetModulator(r);
}

// Copies m, with its members if it is a group, into unused slots. Without enough free slots it
// returns without changing anything.
void ModulatorController::duplicateModulator(const ModulatorPtr& m, const ModulatorPtr& before,
                                             const ModulatorPtr& group) {
  const std::vector<ModulatorPtr> list = getActiveModulators();
  const int count = static_cast<int>(list.size());
  const int L = m->index.getValue();
  const int insertion = before ? before->index.getValue() : count;
  const int slot = indexOfModulator(m);

  std::vector<ModulatorPtr> sources{m};
  if (typeOf(*m) == Type::Group)
    for (int k = L + 1; k < count && isMember(*list[static_cast<std::size_t>(k)], slot); ++k)
      sources.push_back(list[static_cast<std::size_t>(k)]);
  // The copies need as many free slots as sources, and one more.
  if (static_cast<int>(sources.size()) + count >= getModulatorCount()) return;

  std::vector<ModulatorPtr> targets;
  // The check above makes sure that there is a target for each source.
  for (const ModulatorPtr& q : modulators_)
    if (!isActive(*q) && targets.size() < sources.size()) targets.push_back(q);

  // Opens a gap at the insertion point: copying a group of three before index 2 moves the entries
  // from 2 onwards up by 3.
  for (int p = std::max(insertion, 0); p < count; ++p) {
    auto& q = list[static_cast<std::size_t>(p)];
    q->index.setValue(q->index.getValue() + static_cast<std::int32_t>(sources.size()), kFlags);
  }

  ChangeBatch::Scope batch(model().changeBatch());
  int parent = group ? indexOfModulator(group) : -1;
  std::map<std::uint32_t, std::uint32_t> sourceMap;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    ModulatorEditorModel& from = *sources[k];
    ModulatorEditorModel& to = *targets[k];
    copyParameterValues(from, to);
    switch (typeOf(from)) {
      case Type::Lfo: case Type::Remap: case Type::Curve:
        to.lfo.curve.setValue(from.lfo.curve.get(), kFlags);
        break;
      case Type::LfoTable:
        // Only the persisted reference is handed on, not the loaded reference or the table.
        to.lfo.persistedReference.setValue(from.lfo.persistedReference.get(), kFlags);
        break;
      default:
        break;
    }
    to.curveName().setValue(from.curveName().value(), kFlags);
    to.curvePath().setValue(from.curvePath().value(), kFlags);
    // Index and parent are written after copyParameterValues, so the copy ends up with its own
    // place and not that of its source.
    to.index.setValue(insertion + static_cast<std::int32_t>(k), kFlags);
    to.parentGroupModulator.setValue(parent, kFlags);
    // The first copy goes into the requested group. If more follow, it is itself the copied group,
    // so the rest get its slot as their parent.
    if (k == 0) parent = indexOfModulator(targets[0]);
    sourceMap[sourceOf(from).packed()] = sourceOf(to).packed();
  }
  // Runs after the first loop because a routing may come from a modulator copied later. With the
  // complete sourceMap, routings between copied modulators can be pointed at the copies.
  for (std::size_t k = 0; k < sources.size(); ++k) copyModulationRoutings(*sources[k], *targets[k], sourceMap);
}

// Adopts the range mode of the source that drives the slot's target, but only if that target has
// exactly one modulation and its source is a modulator or macro of this model.
void ModulatorController::matchRangeModeToSource(const boost::shared_ptr<ModulationEditorModel>& slot,
                                                 const ModulatorPtr& m) {
  if (!slot || !m) return;
  const auto modulations = model().getModulationsForTarget(slot->target.getValue(), true);
  if (modulations.size() != 1) return;
  const ModulationSourceId source = modulations.front()->source.getValue();
  if (source.owner != kOwn) return;
  const ParameterBase* rangeMode = nullptr;
  for (const ModulatorPtr& q : modulators_)
    if (q->source.id() == source.index) {
      rangeMode = &q->rangeMode;
      break;
    }
  if (rangeMode == nullptr)
    for (const MacroPtr& q : macros_)
      if (q->source.id() == source.index) {
        rangeMode = &q->rangeMode;
        break;
      }
  if (rangeMode == nullptr) return;
  const std::int32_t r = rangeMode->getRawData().asInt();
  ChangeBatch::Scope batch(model().changeBatch());
  // An inverted source counts as unipolar: mode 2 becomes 0, while 0 and 1 are taken as they are.
  m->rangeMode.setValue(r == 2 ? 0 : r, kFlags);
}

// Run this once per old state: the mapping is applied without checking the present range, so a
// second pass would turn x = -1 into -3.
void ModulatorController::convertLegacyRemapCurves() {
  for (const ModulatorPtr& m : modulators_) {
    if (typeOf(*m) != Type::Remap) continue;
    auto curve = boost::make_shared<SegmentedCurve>();
    // Works on a copy, so the old curve object stays unchanged until the new one replaces it.
    if (const auto old = m->lfo.curve.get()) *curve = *old;
    // Old remap curves ran over 0..1; they run over -1..1 now.
    for (int i = 0; i < curve->pointCount(); ++i) curve->point(i).setX(2.0f * curve->point(i).x() - 1.0f);
    // An empty curve becomes the straight line from (-1, -1) to (1, 1). Otherwise a missing end is
    // added at the matching corner, so the curve covers the full range.
    if (curve->pointCount() == 0) {
      CurvePoint low(0, -1.0f, -1.0f, 1.0f, 1.0f), high(1, 1.0f, 1.0f, 1.0f, 1.0f);
      low.setFlags(3);
      high.setFlags(3);
      curve->insertPoint(0, low);
      curve->insertPoint(1, high);
    } else {
      if (curve->point(0).x() > -1.0f) curve->insertPoint(0, CurvePoint(0, -1.0f, -1.0f, 1.0f, 1.0f));
      if (curve->point(curve->pointCount() - 1).x() < 1.0f)
        curve->insertPoint(curve->pointCount(), CurvePoint(0, 1.0f, 1.0f, 1.0f, 1.0f));
    }
    // Inserted end points carry a provisional index and shift those behind them, so the points are
    // renumbered.
    for (int i = 0; i < curve->pointCount(); ++i) curve->point(i).setIndex(i);
    CurvePoint& first = curve->point(0);
    CurvePoint& last = curve->point(curve->pointCount() - 1);
    // Adds the flag to those already set, so an end point keeps its other settings.
    first.setFlags(first.flags() | CurvePoint::FixedEnd);
    last.setFlags(last.flags() | CurvePoint::FixedEnd);
    // The old slopes belonged to the old points; smooth them for the converted shape (two free ends).
    curve->updateTangents(0.0f);
    m->lfo.curve.setValue(curve, kFlags);
  }
}

}  // namespace corvessa
