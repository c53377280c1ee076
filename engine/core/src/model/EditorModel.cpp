/*
 * Holds a model's parameters in one flat list, saves and loads them with the other state, and
 * keeps hosted knotlets and the modulation slots in step with it. buildFlatList must run before
 * connectChildren, which puts edit listeners on that list and on the sub-models. State is a plain
 * sequence of sections, so writeState and readState must walk them in the same order. Adding or
 * removing a modulation ends in increaseModulationConfigVersion, whose change goes on to the
 * knotlets through the configuration listeners; loading_ holds back such steps during a load.
 */
#include <corvessa/model/EditorModel.h>

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/TreeWalks.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/UndoHandler.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace corvessa {

namespace {

// Both ends are inclusive and the first match wins. Null means that a state of this version does
// not hold the item. The result points into ranges and lives no longer than they do.
const VersionRange* findRange(const VersionRanges& ranges, std::int32_t version) {
  for (const auto& r : ranges)
    if (r.firstVersion <= version && version <= r.lastVersion) return &r;
  return nullptr;
}


}  // namespace

EditorModel::EditorModel(DefaultsEditorModel* defaults, GlobalsEditorModel* globals, ParameterBase* globalTimeOffset,
                         const PluginDescriptor& descriptor, HostContext context)
    : defaults_(defaults),
      globals_(globals),
      globalTimeOffset_(globalTimeOffset),
      hostKind_(context.kind),
      descriptor_(descriptor),
      rootContext_(context.rootContext) {
  // loading_ follows the two events, so a load that fires loadBegin must also fire loadEnd on
  // failure, or later edits would still be reported as loading.
  loadBegin.then(getEventToken(), [this](EditorModel&, PersistenceLevel) { loading_ = true; });
  loadEnd.then(getEventToken(), [this](EditorModel&, PersistenceLevel) { loading_ = false; });
}

EditorModel::~EditorModel() = default;

// Indexes 0 to 7 are the globals, then each slot takes six. Index 21 gives (21 - 8) / 6 = 2 and
// (21 - 8) % 6 = 1, the target of slot 2. The caller must keep the index within the configuration.
ParameterBase& EditorModel::modulationConfigParameterRef(int i) {
  if (i < 8) return *globals_->rawParameter(i);
  const int slot = (i - 8) / 6, p = (i - 8) % 6;
  return *globals_->slot(slot).rawParameter(p);
}

boost::shared_ptr<ParameterBase> EditorModel::modulationConfigParameter(int i) {
  return alias(&modulationConfigParameterRef(i));
}

DataSlotEditorBase* EditorModel::rawFlatDataSlot(int i) {
  if (i == 0) return &defaults_->automationMapping;
  if (i == 1) return &defaults_->masterDsp;
  return nullptr;
}

// The order of the rows decides each parameter's index, its target id and its place in the saved
// state. A component number beyond the collected tree throws from at, while a parameter number
// must name an existing entry, since the pointer is dereferenced at once.
void EditorModel::buildFlatList(const std::vector<FlatParameterRow>& rows) {
  std::vector<EditorModelComponent*> components;
  collectComponents(*this, components);
  flatList_.clear();
  flatList_.reserve(rows.size());
  for (const auto& row : rows) {
    ParameterBase* p = components.at(static_cast<std::size_t>(row.component))->rawParameter(row.parameter);
    p->index = static_cast<std::int32_t>(flatList_.size());
    p->targetId = {kOwnOwner, static_cast<std::uint16_t>(p->index)};
    if (row.ranges != nullptr) p->versionRanges = row.ranges;
    flatList_.push_back(p);
  }
  for (int i = 0; i < kModulationConfigCount; ++i) {
    ParameterBase& p = modulationConfigParameterRef(i);
    p.modulationConfigIndex = i;
    // Configuration index 0 is the version, so raising it reaches propagateParameterToKnotlets
    // through this listener as well.
    p.changedEvent.then(getEventToken(),
                        [this, i](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
                          propagateParameterToKnotlets(i);
                        },
                        ChangeFlags::All);
  }
  defaults_->automationMapping.index = 0;
  defaults_->masterDsp.index = 1;
  // Level 0 is written only when the context asks for level 0 or below, so a save at level 1
  // leaves both slots out.
  defaults_->automationMapping.setPersistenceLevel(0);
  defaults_->masterDsp.setPersistenceLevel(0);
}

void EditorModel::buildAutomationList(const std::vector<ParameterBase*>& parameters) {
  automationList_ = parameters;
  for (std::size_t i = 0; i < parameters.size(); ++i) parameters[i]->automationIndex = static_cast<std::int32_t>(i);
}

void EditorModel::fireEdited(const ParameterBase& p) {
  stateEdited.fire(*this, StateEditInfo{p.hidden, p.modulationConfigIndex != -1, loading_, p.level});
}

void EditorModel::setInstanceName(const std::u16string& name) {
  instanceName_ = name;
  for (int l = 0; l < knotletListCount(); ++l)
    if (MasterKnotletList* list = rawKnotletList(l)) list->setBaseName(name);
}

void EditorModel::connectChildren() {
  const auto token = getEventToken();
  // The lists are members of this model: they share its ownership, as the registry expects.
  for (int l = 0; l < knotletListCount(); ++l)
    if (MasterKnotletList* list = rawKnotletList(l)) knotletRegistry_.attachList(alias(list));
  // The knotlets a list builds when it reads a state live in this plug-in's root context; a
  // list without one would build knotlets that cannot run. While this model is attached, its
  // knotlets are too, so that automation and paths can find them by name.
  for (int l = 0; l < knotletListCount(); ++l)
    if (MasterKnotletList* list = rawKnotletList(l)) {
      list->setRootContext(rootContext_);
      list->knotletAdded.then(token, [this](KnotletList&, boost::shared_ptr<KnotletInstance> knotlet, int) {
        if (attached_ && rootContext_ != nullptr) knotlet->attachToRootContext(rootContext_);
        // A knotlet keeps no modulation configuration of its own: it sees its host's, with the
        // owners seen from its side, and the host's source names.
        const auto suffix = static_cast<std::uint16_t>(knotlet->getNameSuffix());
        for (int i = 0; i < kModulationConfigCount; ++i)
          knotlet->setModulationConfigValue(i, modulationConfigValueForKnotlet(i, suffix));
        for (int i = 0; i < modulationSourceCount(); ++i)
          if (auto source = modulationSource(i))
            knotlet->setModulationSourceName({kHostOwner, static_cast<std::uint16_t>(source->id())}, source->name());
        // During a load the version is left to readState, which raises it once at the end if the
        // model keeps its own configuration.
        if (!loading_) increaseModulationConfigVersion();
        stateEdited.fire(*this, StateEditInfo{false, false, true, 2});
        // Moving the knotlet's copy of the version away and back makes it rebuild its routing.
        ParameterBase& version = knotlet->getEditorModel()->globals().modulationConfigurationVersion;
        const ParameterRawData hostVersion = globals_->modulationConfigurationVersion.getRawData();
        // With a host version of 7 the copy goes to 1007 and back to 7, so the value changes even
        // if the copy already held 7.
        version.setRawData(ParameterRawData::fromInt(hostVersion.asInt() + 1000), ChangeFlags::ModulationConfigCopy);
        version.setRawData(hostVersion, ChangeFlags::ModulationConfigCopy);

        // The model's token, asked for anew: a copy held by this listener would keep the model alive.
        const EventToken token = getEventToken();
        // A raw pointer, because the listener is stored in the knotlet's own event: a shared one
        // would make the knotlet keep itself alive. The suffix is read when the event fires, not
        // when the listener is made.
        KnotletInstance* k = knotlet.get();
        knotlet->inputSourcesChanged.then(token, [this](bool silent) {
          stateEdited.fire(*this, StateEditInfo{false, false, silent, 2});
        });
        knotlet->modulationConfigChanged.then(token, [this, k](int index, ParameterRawData raw) {
          mirrorKnotletModulationConfig(static_cast<std::uint16_t>(k->getNameSuffix()), index, raw);
        });
        knotlet->usedInputSourcesChanged.then(token, [this](const std::set<std::uint32_t>&) { rebuildUsedInputSources(); });
        if (!knotlet->getUsedInputSources().empty()) rebuildUsedInputSources();
        stateEdited.fire(*this, StateEditInfo{false, false, loading_, 2});
      });
      list->knotletRemoved.then(token, [this](KnotletList&, boost::shared_ptr<KnotletInstance> knotlet, int) {
        const EventToken token = getEventToken();
        // The knotlet can outlive its place in the list, for instance among the registry's
        // released knotlets, and must no longer report into this model.
        knotlet->inputSourcesChanged.disconnect(token);
        knotlet->modulationConfigChanged.disconnect(token);
        knotlet->usedInputSourcesChanged.disconnect(token);
        if (!knotlet->getUsedInputSources().empty()) rebuildUsedInputSources();
        if (attached_ && rootContext_ != nullptr) knotlet->detachFromRootContext(rootContext_);
        stateEdited.fire(*this, StateEditInfo{false, false, loading_, 2});
      });
    }
  for (ParameterBase* p : flatList_)
    if (p->syncDirection == 1)
      p->changedEvent.then(token,
                           [this](const ParameterBase& param, ParameterRawData, ParameterRawData, std::uint32_t) {
                             fireEdited(param);
                           },
                           ChangeFlags::Interactive | ChangeFlags::FromState | ChangeFlags::FormatterChanged);
  for (int i = 0; i < inputSourceSlotCount(); ++i) {
    MasterInputSlot* slot = rawInputSourceSlot(i);
    slot->selectionChangedEvent.then(token, [this](MasterInputSlot& s) {
      stateEdited.fire(*this, StateEditInfo{false, false, loading_, s.getPersistenceLevel()});
      rebuildUsedInputSources();
    });
  }
  // A sample slot that changes is an edit of the state at the slot's level.
  for (int i = 0; i < sampleSlotCount(); ++i) {
    SampleSlot* slot = rawSampleSlot(i);
    if (slot == nullptr) continue;
    slot->changedEvent.then(
        token,
        [this](SampleSlot& s, std::uint32_t) {
          stateEdited.fire(*this, StateEditInfo{false, false, loading_, s.getPersistenceLevel()});
        },
        ChangeFlags::All);
  }
  for (int i = 0; i < flatDataSlotCount(); ++i) {
    DataSlotEditorBase* slot = rawFlatDataSlot(i);
    slot->changedEvent.then(token,
                            [this](DataSlotEditorBase& s, boost::shared_ptr<const void>, boost::shared_ptr<const void>,
                                   std::uint32_t) {
                              stateEdited.fire(*this, StateEditInfo{false, false, loading_, s.getPersistenceLevel()});
                            },
                            ChangeFlags::All);
  }
  for (int i = 0; i < modulationSourceCount(); ++i) {
    auto source = modulationSource(i);
    if (!source) continue;
    source->changedEvent.then(token, [this](ModulationSourceEditorModel& s) {
      setModulationSourceName({kOwnOwner, static_cast<std::uint16_t>(s.id())}, s.name());
      // The knotlets see the renamed source as their host's.
      for (int l = 0; l < knotletListCount(); ++l)
        if (MasterKnotletList* list = rawKnotletList(l))
          for (int k = 0; k < list->size(); ++k)
            if (const auto knotlet = list->at(k))
              knotlet->setModulationSourceName({kHostOwner, static_cast<std::uint16_t>(s.id())}, s.name());
    });
    // The listener only hears later changes, so the present name is stored once here.
    setModulationSourceName({kOwnOwner, static_cast<std::uint16_t>(source->id())}, source->name());
  }
  defaults_->sampleRate.changedEvent.then(
      token, [this](const ParameterBase&, ParameterRawData, ParameterRawData now, std::uint32_t) {
        setKnotletListsSampleRate(now.asFloat());
      },
      ChangeFlags::All);
  // Leaving out FromState is not enough during a load, because readState resets absent parameters
  // with Interactive; the loading_ test covers those.
  for (int i = 0; i < GlobalsEditorModel::kSlots; ++i)
    globals_->slot(i).enabled.changedEvent.then(
        token, [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
          if (!loading_) increaseModulationConfigVersion();
        },
        ChangeFlags::All & ~ChangeFlags::FromState);
}

void EditorModel::increaseModulationConfigVersion() {
  // Call this after the slots are complete: the knotlets hear of the new version through the
  // listener on configuration index 0.
  auto& v = globals_->modulationConfigurationVersion;
  v.setValue(v.getValue() + 1, ChangeFlags::Interactive);
}

// --- state -----------------------------------------------------------------------------------------

void EditorModel::writeState(StateReadContext& ctx) {
  // The sections carry no names, so their order is the format: configuration flag, parameters,
  // knotlet lists, input slots, extra items, texts, data slots. A new section needs the same place
  // in readState and a way to tell older states apart.
  std::ostream& out = *ctx.out;
  const bool knotlet = leavesModulationConfigToHost();
  // 0 tells the reader that the configuration parameters are absent, as the loop below leaves them
  // out for a knotlet.
  writeInt32(out, knotlet ? 0 : 1);
  for (ParameterBase* p : flatList_) {
    if (p->level < ctx.level) continue;
    if (knotlet && p->modulationConfigIndex != -1) continue;
    p->writeState(ctx);
  }
  writeKnotletLists(ctx);
  for (int i = 0; i < inputSourceSlotCount(); ++i) {
    MasterInputSlot* s = rawInputSourceSlot(i);
    if (s->getPersistenceLevel() >= ctx.level) s->writeState(ctx);
  }
  writeExtraStateItems(ctx);
  for (int i = 0; i < textSlotCount(); ++i) {
    ModelString* s = rawTextSlot(i);
    if (s->persistenceLevel() >= ctx.level) s->writeState(ctx);
  }
  for (int i = 0; i < flatDataSlotCount(); ++i) {
    DataSlotEditorBase* s = rawFlatDataSlot(i);
    if (s->getPersistenceLevel() < ctx.level) continue;
    // Written to a buffer first, so that the block goes out as one unit that a reader can step
    // over without understanding it.
    std::ostringstream block;
    StateReadContext inner{6, ctx.modelVersion, nullptr, &block, ctx.level};
    s->writeState(inner);
    writeDataToStream(block.str(), out);
  }
}

void EditorModel::readState(StateReadContext& ctx, bool loadFlag) {
  std::istream& in = *ctx.in;
  // Fired before the batch opens, with loadEnd after the batch ends, so whatever the end of the
  // batch sets off still sees loading_ as true.
  loadBegin.fire(*this, ctx.level);
  beginChangeBatch();
  try {
    const bool knotlet = leavesModulationConfigToHost();
    bool configPresent = true;
    // Formats below 4 have no flag; their configuration is taken as present.
    if (ctx.format >= 4) configPresent = readInt32(in) != 0;
    // Parameters.
    for (ParameterBase* p : flatList_) {
      const bool config = p->modulationConfigIndex != -1;
      const bool applies = !knotlet || !config;
      if (!configPresent && config) {
        // The stream holds no bytes for these. A model with its own configuration falls back to
        // defaults, while a knotlet leaves its values to the host.
        if (!knotlet && p->level >= ctx.level) p->reset(ChangeFlags::Interactive);
        continue;
      }
      // The range tells whether the writing version stored this parameter and at which level then,
      // which may differ from its level now. Stored at level 2 and now at level 0, with a context
      // level of 1, its four bytes are there and must be skipped. Without a range it had no bytes,
      // and it is reset if its present level applies.
      const VersionRange* r = findRange(*p->versionRanges, ctx.modelVersion);
      if (r != nullptr && r->level >= ctx.level) {
        if (applies && p->level >= ctx.level)
          p->readState(ctx);
        else
          in.ignore(4);
      } else if (applies && p->level >= ctx.level) {
        p->reset(ChangeFlags::Interactive);
      }
    }
    readKnotletLists(ctx, loadFlag);
    for (int i = 0; i < inputSourceSlotCount(); ++i) {
      MasterInputSlot* s = rawInputSourceSlot(i);
      const VersionRange* r = findRange(s->getVersionRanges(), ctx.modelVersion);
      if (r != nullptr && r->level >= ctx.level && s->getPersistenceLevel() >= ctx.level) s->readState(ctx);
    }
    readExtraStateItems(ctx);
    for (int i = 0; i < textSlotCount(); ++i) {
      ModelString* s = rawTextSlot(i);
      const VersionRange* r = findRange(s->versionRanges(), ctx.modelVersion);
      if (r != nullptr && r->level >= ctx.level) {
        if (s->persistenceLevel() >= ctx.level) {
          s->readState(ctx);
        } else {
          // A text has no fixed length to skip, so it is read into a scratch string to move the
          // stream past it.
          ModelString scratch;
          scratch.readState(ctx);
        }
      } else if (s->persistenceLevel() >= ctx.level) {
        s->setValue(L"", ChangeFlags::Interactive);
      }
    }
    for (int i = 0; i < flatDataSlotCount(); ++i) {
      DataSlotEditorBase* s = rawFlatDataSlot(i);
      const VersionRange* r = findRange(s->getVersionRanges(), ctx.modelVersion);
      if (r != nullptr && r->level >= ctx.level) {
        // The block keeps later sections in step whatever the slot does with it; its length is
        // bounded by what the stream holds.
        std::istringstream block(readDataFromStream(in));
        if (s->getPersistenceLevel() >= ctx.level) {
          StateReadContext inner{ctx.format, ctx.modelVersion, &block, nullptr, ctx.level};
          s->readState(inner);
        }
      } else if (s->getPersistenceLevel() >= ctx.level) {
        s->reset(ChangeFlags::Interactive);
      }
    }
    // Whoever keeps its own configuration rebuilds its routing from what was read.
    if (!leavesModulationConfigToHost()) increaseModulationConfigVersion();
  } catch (...) {
    // Both are closed before the exception goes on; otherwise the batch would stay open and
    // loading_ true. What was read so far is not rolled back.
    endChangeBatch();
    loadEnd.fire(*this, ctx.level);
    throw;
  }
  endChangeBatch();
  loadEnd.fire(*this, ctx.level);
}

// --- lookups ---------------------------------------------------------------------------------------

boost::shared_ptr<ParameterBase> EditorModel::getParameter(ModulationTargetId id) {
  // The owner picks the place to look: kOwnOwner is the flat list, 0 is no target, anything else
  // is tried as a knotlet suffix. An index past the list or a suffix without a live knotlet gives
  // null.
  if (id.owner == kOwnOwner) return id.index < flatList_.size() ? flatParameter(id.index) : boost::shared_ptr<ParameterBase>();
  if (id.owner == 0) return {};
  if (const auto knotlet = knotletRegistry_.findKnotlet(id.owner)) return knotlet->getParameterProxy(id.index);
  return {};
}

std::wstring EditorModel::getParameterNameOverride(ModulationTargetId id) const {
  const auto it = parameterNames_.find(key(id));
  return it == parameterNames_.end() ? std::wstring() : it->second;
}

std::wstring EditorModel::getModulationSourceName(ModulationSourceId id) const {
  const auto it = sourceNames_.find(id.packed());
  return it == sourceNames_.end() ? std::wstring() : it->second;
}

std::wstring EditorModel::getParameterName(ModulationTargetId id) {
  // An amount names the target of its slot, which may be another amount: followed hop by hop.
  // Targets come from presets unchecked, so a slot aiming at its own amount (or a longer cycle)
  // would recurse for ever; a chain longer than the slot count is such a cycle.
  for (int hops = 0;; ++hops) {
    if (id.owner == 0) return L"Unknown";
    if (const auto it = parameterNames_.find(key(id)); it != parameterNames_.end()) return it->second;
    if (id.owner != kAmountOwner) break;
    if (id.index >= GlobalsEditorModel::kSlots || hops >= int(GlobalsEditorModel::kSlots)) return L"Unknown";
    id = globals_->slot(id.index).target.getValue();
  }
  auto p = getParameter(id);
  // An index with the top bit set, such as 0x8003, gets a second lookup through the redirect table
  // when the direct one finds nothing. A packed value of 0 means there is no redirect.
  if (!p && (id.index & 0x8000) != 0) {
    const ModulationTargetId redirect = getPathRedirect(id);
    if (redirect.packed() != 0) p = getParameter(redirect);
  }
  return p ? p->getName() : L"Unknown";
}

// Fills both directions: afterwards getPathAlias(b) gives a and getPathRedirect(a) gives b.
// Calling it again with (a, c) turns the redirect of a to c, while the alias entry of b stays.
void EditorModel::setPathAlias(ModulationTargetId a, ModulationTargetId b) {
  pathAliases_[key(b)] = key(a);
  pathRedirects_[key(a)] = key(b);
}

ModulationTargetId EditorModel::getPathAlias(ModulationTargetId id) const {
  const auto it = pathAliases_.find(key(id));
  return it == pathAliases_.end() ? ModulationTargetId{} : ModulationTargetId::fromPacked(it->second);
}

ModulationTargetId EditorModel::getPathRedirect(ModulationTargetId id) const {
  const auto it = pathRedirects_.find(key(id));
  return it == pathRedirects_.end() ? ModulationTargetId{} : ModulationTargetId::fromPacked(it->second);
}

boost::shared_ptr<void> EditorModel::getKeyedObject(ModulationTargetId id) const {
  const auto it = pathObjects_.find(key(id));
  return it == pathObjects_.end() ? boost::shared_ptr<void>() : it->second.lock();
}

bool EditorModel::getParameterPathFlag(ModulationTargetId id) const {
  const auto it = pathFlags_.find(key(id));
  return it != pathFlags_.end() && it->second;
}

void EditorModel::setSampleRate(float rate) { defaults_->sampleRate.setValue(rate, ChangeFlags::Interactive); }
float EditorModel::getSampleRate() const { return defaults_->sampleRate.getValue(); }

boost::shared_ptr<UndoHandler> EditorModel::getUndoHandler() const {
  return rootContext_ != nullptr ? rootContext_->getUndoHandler() : boost::shared_ptr<UndoHandler>();
}

void EditorModel::addUndoRedoOperation(std::function<void(EditorModel&, bool)> action, const std::wstring& name) {
  const boost::shared_ptr<UndoHandler> handler = getUndoHandler();
  // Nothing is recorded while a step is being undone or redone, so an action may call edits that
  // themselves add steps.
  if (!attached_ || !handler || handler->isUndoingOrRedoing()) return;
  // The step captures the root and the instance name instead of this, since the model may be gone
  // by the time it runs. The name is the one at recording; when no model is found under it, the
  // step does nothing.
  RootContext* root = rootContext_;
  const std::u16string instance = instanceName_;
  handler->addStep(Operation(
      [root, instance, action = std::move(action)](bool redo) {
        if (const boost::shared_ptr<EditorModel> found = root->findEditorModel(instance)) action(*found, redo);
      },
      name));
}

decltype(ParameterBase::changedEvent)& EditorModel::getSampleRateChangedEvent() {
  return defaults_->sampleRate.changedEvent;
}

void EditorModel::rebuildUsedInputSources() {
  // Rebuilt from nothing each time: the set folds duplicates, and an input dropped by one holder
  // stays as long as another still selects it. The event fires even when the result is unchanged.
  usedInputSources_.clear();
  for (int i = 0; i < inputSourceSlotCount(); ++i)
    usedInputSources_.insert(static_cast<std::uint32_t>(rawInputSourceSlot(i)->selectedSourceId()));
  // Inputs the hosted knotlets choose are inputs this model must provide too.
  for (int l = 0; l < knotletListCount(); ++l)
    if (MasterKnotletList* list = rawKnotletList(l))
      for (int k = 0; k < list->size(); ++k)
        if (const auto& knotlet = list->at(k)) usedInputSources_.insert(knotlet->getUsedInputSources().begin(),
                                                                         knotlet->getUsedInputSources().end());
  inputSourcesChanged.fire(*this);
}

// The owner sits in the low 16 bits and the upper half passes through. With suffix 7, 0x00030007
// belongs to the knotlet itself and gets kOwnOwner in its low half, while the host's kOwnOwner
// becomes kHostOwner. Other owners stay as they are.
std::uint32_t EditorModel::remapIntoKnotlet(std::uint32_t raw, std::uint16_t suffix) {
  const auto owner = static_cast<std::uint16_t>(raw & 0xFFFF);
  std::uint16_t mapped = owner;
  if (owner == kOwnOwner)
    mapped = kHostOwner;
  else if (owner == suffix)
    mapped = kOwnOwner;
  return (raw & 0xFFFF0000u) | mapped;
}

// Undoes remapIntoKnotlet for both rewritten owners: kHostOwner goes back to kOwnOwner, and
// kOwnOwner back to the suffix. Both directions must use the same suffix, or ids end up at another
// knotlet.
std::uint32_t EditorModel::remapFromKnotlet(std::uint32_t raw, std::uint16_t suffix) {
  const auto owner = static_cast<std::uint16_t>(raw & 0xFFFF);
  std::uint16_t mapped = owner;
  if (owner == kOwnOwner)
    mapped = suffix;
  else if (owner == kHostOwner)
    mapped = kOwnOwner;
  return (raw & 0xFFFF0000u) | mapped;
}

namespace {
// Only values of these two types are remapped by owner; rewriting the low half of a float or an
// integer would change its value.
bool holdsId(const ParameterBase& p) {
  return p.getValueType() == typeid(ModulationSourceId) || p.getValueType() == typeid(ModulationTargetId);
}
}  // namespace

ParameterRawData EditorModel::modulationConfigValueForKnotlet(int index, std::uint16_t suffix) {
  ParameterBase& p = modulationConfigParameterRef(index);
  ParameterRawData raw = p.getRawData();
  if (holdsId(p)) raw.bits = remapIntoKnotlet(raw.bits, suffix);
  return raw;
}

void EditorModel::mirrorKnotletModulationConfig(std::uint16_t suffix, int index, ParameterRawData raw) {
  if (index < 0 || index >= kModulationConfigCount) return;
  ParameterBase& p = modulationConfigParameterRef(index);
  if (holdsId(p)) raw.bits = remapFromKnotlet(raw.bits, suffix);
  p.setRawData(raw, ChangeFlags::ModulationConfigCopy);
}

// --- modulation slots ------------------------------------------------------------------------------

int EditorModel::activeModulations() {
  // The count is a parameter that a state or a knotlet can set, so it is clamped before the loops
  // use it to index slots.
  return std::clamp(globals_->activeModulations.getValue(), 0, GlobalsEditorModel::kSlots);
}

boost::shared_ptr<ModulationEditorModel> EditorModel::slotPointer(int i) { return alias(&globals_->slot(i)); }

boost::shared_ptr<ModulationEditorModel> EditorModel::getModulationSlot(int i) {
  if (i < 0 || i >= GlobalsEditorModel::kSlots) return {};
  return slotPointer(i);
}

std::vector<boost::shared_ptr<ModulationEditorModel>> EditorModel::getModulationsForTarget(ModulationTargetId id,
                                                                                          bool includeDisabled) {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  for (int i = 0, n = activeModulations(); i < n; ++i) {
    ModulationEditorModel& s = globals_->slot(i);
    if (s.target.getValue() == id && (includeDisabled || s.enabled.getValue() != 0)) out.push_back(slotPointer(i));
  }
  return out;
}

std::vector<boost::shared_ptr<ModulationEditorModel>> EditorModel::getModulationsForSource(ModulationSourceId id,
                                                                                          bool includeDisabled) {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  for (int i = 0, n = activeModulations(); i < n; ++i) {
    ModulationEditorModel& s = globals_->slot(i);
    if (s.source.getValue() == id && (includeDisabled || s.enabled.getValue() != 0)) out.push_back(slotPointer(i));
  }
  return out;
}

int EditorModel::countModulationsForTarget(ModulationTargetId id, bool includeDisabled) {
  return static_cast<int>(getModulationsForTarget(id, includeDisabled).size());
}

std::vector<boost::shared_ptr<ModulationEditorModel>> EditorModel::getModulationsForKnotlet(std::uint16_t suffix) {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  for (int i = 0, n = activeModulations(); i < n; ++i)
    if (globals_->slot(i).target.getValue().owner == suffix) out.push_back(slotPointer(i));
  return out;
}

boost::shared_ptr<ModulationEditorModel> EditorModel::findModulation(ModulationSourceId source, ModulationTargetId target) {
  for (int i = 0, n = activeModulations(); i < n; ++i) {
    ModulationEditorModel& s = globals_->slot(i);
    if (s.source.getValue() == source && s.target.getValue() == target) return slotPointer(i);
  }
  return {};
}

// Gives how many slots one source may fill: 100 for a source of another owner, 9 for an own index
// of 0x8000 or above, otherwise the category of its descriptor, which addModulation uses directly
// as the limit.
std::int32_t EditorModel::modulationSourceLimit(ModulationSourceId source) {
  if (source.owner != kOwnOwner) return 100;
  if (source.index >= 0x8000) return 9;
  const auto descriptor = source.index < modulationSourceCount() ? modulationSource(source.index) : nullptr;
  return descriptor ? descriptor->category() : ModulationSourceEditorModel::kDefaultCategory;
}

boost::shared_ptr<ModulationEditorModel> EditorModel::addModulation(ModulationSourceId source, ModulationTargetId target) {
  const int n = activeModulations();
  if (n > 99 || globals_->modulationSourceMaxedOut.getValue() != 0) return {};
  const std::int32_t limit = modulationSourceLimit(source);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    ModulationEditorModel& s = globals_->slot(i);
    if (!(s.source.getValue() == source)) continue;
    if (s.target.getValue() == target) return slotPointer(i);
    // The pair test comes first, so asking again for an existing pair gives its slot as it is.
    // With a limit of 2, the second slot of this source aimed elsewhere ends the search with null.
    if (++count >= limit) return {};
  }
  ChangeBatch::Scope batch(changeBatch());
  ModulationEditorModel& s = globals_->slot(n);
  // The slot may have been used before: removal clears its source and target but leaves amount,
  // curve and enabled, so these are set anew.
  s.amount.setValue(0.0f, ChangeFlags::Interactive);
  s.curve.setValue(0.0f, ChangeFlags::Interactive);
  s.enabled.setValue(1, ChangeFlags::Interactive);
  s.source.setValue(source, ChangeFlags::Interactive);
  s.target.setValue(target, ChangeFlags::Interactive);
  // The count goes up after the slot is filled, so code that walks the active slots does not meet
  // a half-set one. The version comes last to announce the finished slot.
  globals_->activeModulations.setValue(n + 1, ChangeFlags::Interactive);
  increaseModulationConfigVersion();
  return slotPointer(n);
}

void EditorModel::removeModulations(const std::vector<boost::shared_ptr<ModulationEditorModel>>& slots) {
  std::set<int> remove;
  for (const auto& s : slots)
    if (s) remove.insert(s->getIndex());
  for (int i = 0, n = activeModulations(); i < n; ++i) {
    const ModulationTargetId t = globals_->slot(i).target.getValue();
    // A slot that drives the amount of a slot in the set is removed with it: taking out 3 also
    // takes out slot 5 when its target is {kAmountOwner, 3}.
    if (t.owner == kAmountOwner && remove.count(t.index) != 0) remove.insert(i);
  }
  // Highest first, because removal fills the gap with the last slot. With five slots and {1, 4}, 4
  // goes and then slot 3 moves to 1; starting with 1 would move slot 4 there, and its modulation
  // would survive.
  for (auto it = remove.rbegin(); it != remove.rend(); ++it) removeModulationAt(*it);
}

// Keeps the active slots free of gaps by moving the last one into the hole. The order of
// modulations is therefore not kept, and a pointer to a slot stays with the position, not with the
// modulation.
void EditorModel::removeModulationAt(int k) {
  const int n = activeModulations();
  if (k < 0 || k >= n) return;
  constexpr auto mode = ChangeFlags::Interactive;
  ModulationEditorModel& slot = globals_->slot(k);
  slot.source.setValue({}, mode);
  slot.target.setValue({}, mode);
  if (n > 1 && k < n - 1) {
    const int m = n - 1;
    ModulationEditorModel& last = globals_->slot(m);
    const auto source = last.source.getValue();
    const auto target = last.target.getValue();
    const float amount = last.amount.getValue(), curve = last.curve.getValue();
    const std::int32_t enabled = last.enabled.getValue();
    last.source.setValue({}, mode);
    last.target.setValue({}, mode);
    slot.amount.setValue(amount, mode);
    slot.curve.setValue(curve, mode);
    slot.source.setValue(source, mode);
    slot.target.setValue(target, mode);
    slot.enabled.setValue(enabled != 0 ? 1 : 0, mode);
    // Amount targets name a slot by position, so those aimed at the moved slot must follow it:
    // with six slots and k = 2, {kAmountOwner, 5} becomes {kAmountOwner, 2}.
    const ModulationTargetId moved{kAmountOwner, static_cast<std::uint16_t>(m)};
    for (int i = 0; i < m; ++i)
      if (globals_->slot(i).target.getValue() == moved)
        globals_->slot(i).target.setValue({kAmountOwner, static_cast<std::uint16_t>(k)}, mode);
  }
  globals_->activeModulations.setValue(n - 1, mode);
  increaseModulationConfigVersion();
}

void EditorModel::resetToDefaults(EditorModel& model, bool includeModulationConfig, bool includeLevel1) {
  model.clearKnotletLists();
  for (int i = 0; i < model.flatDataSlotCount(); ++i) model.rawFlatDataSlot(i)->reset(ChangeFlags::Interactive);
  // The selection takes the level 1 flag before the configuration flag, the reverse of this
  // method's parameters.
  resetParameters(model, ParameterSelection{true, false, true, includeLevel1, includeModulationConfig});
}

}  // namespace corvessa
