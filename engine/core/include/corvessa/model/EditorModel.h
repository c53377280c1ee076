#pragma once

#include <corvessa/knotlets/KnotletRegistry.h>
#include <corvessa/model/Components.h>
#include <corvessa/model/ModelItems.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/RootContext.h>

#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <map>
#include <set>
#include <vector>

// The editor-side state model of a plug-in. A concrete model derives from it, owns its
// parameters, its Globals and Defaults sub-models, data slots, text slots and input-source
// slots, and fills the tables below in its constructor (flattened list in persisted order,
// host-automation list). EditorModel holds what every plug-in shares: the root context, the
// load and edit events, lookups by parameter id, the path maps, the automation mappings, the
// descriptor, the state reading and writing pattern and the modulation-slot operations.
//
// Every model owns a knotlet registry. connectChildren attaches the model's knotlet lists to it,
// so a knotlet host needs no wiring of its own: a parameter id whose owner is a knotlet's name
// suffix resolves to that knotlet's parameter proxy.
//
// Models are always owned by boost::shared_ptr (makeEditorModel) and hand out pointers to their
// parts that share that ownership. The self reference exists from the first request on, also
// while the model is still being built; the owner that takes the new model over joins it, so
// pointers and listener tokens handed out during construction stay valid. The model's
// listeners are owned by that self reference: they lapse when the model dies. Everything runs
// on the thread that edits the model.
namespace corvessa {

class MasterKnotletList;
class ModelSynchronizer;

struct StateEditInfo {
  bool hidden = false;
  bool modulationConfig = false;
  bool silent = false;
  std::int32_t level = 0;
};

// One row of a model's flattened parameter table: component (depth-first, 0 = the model),
// parameter within it, and the version ranges of its persisted form.
struct FlatParameterRow {
  int component;
  int parameter;
  const VersionRanges* ranges;
};

class EditorModel : public EditorModelComponent, public boost::enable_shared_from_raw {
 public:
  static constexpr int kModulationConfigCount = 8 + GlobalsEditorModel::kSlots * 6;  // 608
  static constexpr std::uint16_t kOwnOwner = 0xFFFF;
  static constexpr std::uint16_t kHostOwner = 0xFFFE;
  static constexpr std::uint16_t kAmountOwner = 0xFFFD;

  EditorModel(DefaultsEditorModel* defaults, GlobalsEditorModel* globals, ParameterBase* globalTimeOffset,
              const PluginDescriptor& descriptor, HostContext context);
  ~EditorModel() override;

  EventSlot<EditorModel&, PersistenceLevel> loadBegin;
  EventSlot<EditorModel&, PersistenceLevel> loadEnd;
  EventSlot<EditorModel&, const StateEditInfo&> stateEdited;
  EventSlot<EditorModel&> inputSourcesChanged;

 private:
  // Built right after the events, before anything that may reach a knotlet.
  KnotletRegistry knotletRegistry_;

 public:

  // Subscribes the model to the events of its parts (called once by the factory).
  virtual void connectChildren();

  // --- tables ----------------------------------------------------------------------------------
  boost::shared_ptr<ParameterBase> automatableParameter(int i) { return alias(automationList_.at(static_cast<std::size_t>(i))); }
  int automatableParameterCount() const { return static_cast<int>(automationList_.size()); }
  boost::shared_ptr<ParameterBase> flatParameter(int i) { return alias(flatList_.at(static_cast<std::size_t>(i))); }
  ParameterBase& flatParameterRef(int i) { return *flatList_.at(static_cast<std::size_t>(i)); }
  int flatParameterCount() const { return static_cast<int>(flatList_.size()); }
  boost::shared_ptr<ParameterBase> modulationConfigParameter(int i);
  ParameterBase& modulationConfigParameterRef(int i);
  int modulationConfigParameterCount() const { return kModulationConfigCount; }
  virtual MasterInputSlot* rawInputSourceSlot(int) { return nullptr; }
  boost::shared_ptr<MasterInputSlot> inputSourceSlot(int i) { return alias(rawInputSourceSlot(i)); }
  virtual int inputSourceSlotCount() const { return 0; }
  virtual MasterKnotletList* rawKnotletList(int) { return nullptr; }
  virtual int knotletListCount() const { return 0; }
  virtual SampleSlot* rawSampleSlot(int) { return nullptr; }
  boost::shared_ptr<SampleSlot> sampleSlot(int i) { return alias(rawSampleSlot(i)); }
  virtual int sampleSlotCount() const { return 0; }
  virtual ModelString* rawTextSlot(int) { return nullptr; }
  boost::shared_ptr<ModelString> textSlot(int i) { return alias(rawTextSlot(i)); }
  virtual int textSlotCount() const { return 0; }
  // Every data slot of the tree in persisted order; the first two are the Defaults' slots.
  virtual DataSlotEditorBase* rawFlatDataSlot(int i);
  boost::shared_ptr<DataSlotEditorBase> flatDataSlot(int i) { return alias(rawFlatDataSlot(i)); }
  virtual int flatDataSlotCount() const { return 2; }
  virtual int extraStateItemCount() const { return 0; }

  virtual std::int32_t pluginId() const = 0;
  virtual std::int32_t modelVersion() const = 0;

  // --- state (persisted model data) --------------------------------------------------------------
  virtual void writeState(StateReadContext& context);
  virtual void readState(StateReadContext& context, bool loadFlag);

  // --- lookups ---------------------------------------------------------------------------------
  // Own parameters by flattened index (owner 0xFFFF); a knotlet's by its name suffix as owner,
  // through the knotlet's parameter proxy. Empty for no parameter, an unknown knotlet or an
  // index beyond the knotlet's list.
  boost::shared_ptr<ParameterBase> getParameter(ModulationTargetId id);
  std::wstring getParameterName(ModulationTargetId id);
  std::wstring getParameterNameOverride(ModulationTargetId id) const;
  void setParameterNameOverride(ModulationTargetId id, const std::wstring& name) { parameterNames_[key(id)] = name; }
  // The names of modulation sources: the model's own ({0xFFFF, source id}) and, in a knotlet,
  // its host's ({0xFFFE, source id}). Sources and parameters number themselves independently
  // (source 5 and parameter 5 are unrelated), so their names live in separate tables.
  std::wstring getModulationSourceName(ModulationSourceId id) const;
  void setModulationSourceName(ModulationSourceId id, const std::wstring& name) { sourceNames_[id.packed()] = name; }
  void setPathText(ModulationTargetId id, const std::wstring& text) { pathTexts_[key(id)] = text; }
  void setPathAlias(ModulationTargetId a, ModulationTargetId b);
  ModulationTargetId getPathAlias(ModulationTargetId id) const;
  ModulationTargetId getPathRedirect(ModulationTargetId id) const;
  void setKeyedObject(ModulationTargetId id, const boost::shared_ptr<void>& object) { pathObjects_[key(id)] = object; }
  boost::shared_ptr<void> getKeyedObject(ModulationTargetId id) const;
  void setParameterPathFlag(ModulationTargetId id, bool flag) { pathFlags_[key(id)] = flag; }
  bool getParameterPathFlag(ModulationTargetId id) const;

  void setSampleRate(float rate);
  float getSampleRate() const;
  // Effects that depend on the rate subscribe here.
  decltype(ParameterBase::changedEvent)& getSampleRateChangedEvent();

  const std::u16string& getInstanceName() const { return instanceName_; }
  // Also the base name of every knotlet list of the model.
  virtual void setInstanceName(const std::u16string& name);
  KnotletRegistry& getKnotletRegistry() { return knotletRegistry_; }
  RootContext* getRootContext() const { return rootContext_; }
  std::int32_t getHostKind() const { return hostKind_; }
  bool isLoading() const { return loading_; }
  // Resource loaders mark their work as loading, like a state load, while they store a resource.
  void setLoading(bool loading) { loading_ = loading; }
  const PluginDescriptor& getDescriptor() const { return descriptor_; }
  void setSynchronizer(ModelSynchronizer* s) { synchronizer_ = s; }
  ModelSynchronizer* getSynchronizer() const { return synchronizer_; }
  void setAttached(bool attached) { attached_ = attached; }
  bool isAttached() const { return attached_; }
  const std::set<std::uint32_t>& getUsedInputSources() const { return usedInputSources_; }
  std::array<ParameterPath, 64>& getAutomationMappings() { return automationMappings_; }
  DefaultsEditorModel& defaults() { return *defaults_; }
  GlobalsEditorModel& globals() { return *globals_; }
  ParameterBase* globalTimeOffset() { return globalTimeOffset_; }

  // --- change batches ----------------------------------------------------------------------------
  // The root context's batch; a model built without a root context (tools) uses one of its own.
  ChangeBatch& changeBatch() { return rootContext_ != nullptr ? rootContext_->getChangeBatch() : ownBatch_; }
  void beginChangeBatch() { changeBatch().beginBatch(); }
  void endChangeBatch() { changeBatch().endBatch(); }
  bool isInChangeBatch() { return changeBatch().isActive(); }
  EventSlot<>& getChangeBatchEndingEvent() { return changeBatch().ending; }
  EventSlot<>& getChangeBatchEndedEvent() { return changeBatch().completed; }

  // --- undo ------------------------------------------------------------------------------------
  // The instance's undo history; empty without a root context or when the instance keeps none.
  boost::shared_ptr<UndoHandler> getUndoHandler() const;
  // Records a reversible change of this model. The step finds the model again by instance name
  // when it runs, so a step that outlives its model (or a renamed one) does nothing.
  void addUndoRedoOperation(std::function<void(EditorModel&, bool)> action, const std::wstring& name);

  void rebuildUsedInputSources();
  void increaseModulationConfigVersion();

  // Owner remapping of modulation ids copied between a host and the knotlet with name suffix
  // `suffix` (a raw id value: owner in the low half).
  static std::uint32_t remapIntoKnotlet(std::uint32_t raw, std::uint16_t suffix);
  static std::uint32_t remapFromKnotlet(std::uint32_t raw, std::uint16_t suffix);

  // The value a knotlet with name suffix `suffix` receives for modulation-configuration
  // parameter `index` (ids remapped into the knotlet's view); knotlet hosts set it with flag 64.
  ParameterRawData modulationConfigValueForKnotlet(int index, std::uint16_t suffix);
  // A knotlet reported a change of its own configuration: mirror it here (flag 64).
  void mirrorKnotletModulationConfig(std::uint16_t suffix, int index, ParameterRawData raw);

  // --- modulation slots ----------------------------------------------------------------------------
  boost::shared_ptr<ModulationEditorModel> getModulationSlot(int i);
  std::vector<boost::shared_ptr<ModulationEditorModel>> getModulationsForTarget(ModulationTargetId id, bool includeDisabled);
  std::vector<boost::shared_ptr<ModulationEditorModel>> getModulationsForSource(ModulationSourceId id, bool includeDisabled);
  int countModulationsForTarget(ModulationTargetId id, bool includeDisabled);
  // The used slots whose target owner is the knotlet with that name suffix.
  std::vector<boost::shared_ptr<ModulationEditorModel>> getModulationsForKnotlet(std::uint16_t suffix);
  boost::shared_ptr<ModulationEditorModel> findModulation(ModulationSourceId source, ModulationTargetId target);
  // The most modulations that one source may feed: 100 for another knotlet's source; for one of
  // this model's own, 9 above 0x7FFF, else the limit number of its source descriptor, and a fresh
  // descriptor's 14 when the model has none of that number (a state or a host can name a source
  // the model never made; it gets the limit a newly made one would have, not a read through
  // nothing). Adding a modulation and the controller's maxed-out flag both judge by it.
  std::int32_t modulationSourceLimit(ModulationSourceId source);
  boost::shared_ptr<ModulationEditorModel> addModulation(ModulationSourceId source, ModulationTargetId target);
  void removeModulations(const std::vector<boost::shared_ptr<ModulationEditorModel>>& slots);
  void removeModulation(const boost::shared_ptr<ModulationEditorModel>& slot) { removeModulations({slot}); }
  void removeModulationAt(int k);

  // Prepares a model for a load: empties its knotlet lists and data slots and resets its
  // level-2 parameters (level 1 and the modulation configuration when asked; never level 0).
  static void resetToDefaults(EditorModel& model, bool includeModulationConfig, bool includeLevel1);

 protected:
  // Construction helpers for concrete models, called at the end of their constructors.
  void buildFlatList(const std::vector<FlatParameterRow>& rows);
  void buildAutomationList(const std::vector<ParameterBase*>& parameters);

  // Knotlet hosts read and write their lists and extra items (sections 3 and 5 of the model data).
  virtual void writeKnotletLists(StateReadContext&) {}
  virtual void readKnotletLists(StateReadContext&, bool /*loadFlag*/) {}
  virtual void clearKnotletLists() {}
  // The Defaults "Sample Rate" changed: knotlet hosts hand it to their lists.
  virtual void setKnotletListsSampleRate(float /*rate*/) {}
  virtual void writeExtraStateItems(StateReadContext&) {}
  virtual void readExtraStateItems(StateReadContext&) {}
  // Copies modulation-configuration parameter `index` into the live knotlets (hosts answer it).
  virtual void propagateParameterToKnotlets(int /*index*/) {}
  // Whether this model leaves its modulation configuration to its host (kind 3, not a host).
  virtual bool leavesModulationConfigToHost() const { return hostKind_ == HostKnotlet; }

  template <typename T>
  boost::shared_ptr<T> alias(T* member) {
    if (member == nullptr) return {};
    return boost::shared_ptr<T>(boost::shared_from_raw(this), member);
  }

 public:
  // The owner token of the model's listeners: its own self reference.
  EventToken getEventToken() const { return boost::shared_from_raw(this); }

 private:
  static std::uint32_t key(ModulationTargetId id) { return id.packed(); }
  boost::shared_ptr<ModulationEditorModel> slotPointer(int i);
  void fireEdited(const ParameterBase& p);
  int activeModulations();

  DefaultsEditorModel* defaults_;
  GlobalsEditorModel* globals_;
  ParameterBase* globalTimeOffset_;
  std::map<std::uint32_t, std::wstring> parameterNames_;
  std::map<std::uint32_t, std::wstring> sourceNames_;
  std::map<std::uint32_t, std::wstring> pathTexts_;
  std::map<std::uint32_t, std::uint32_t> pathAliases_;
  std::map<std::uint32_t, std::uint32_t> pathRedirects_;
  std::map<std::uint32_t, boost::weak_ptr<void>> pathObjects_;
  std::map<std::uint32_t, bool> pathFlags_;
  std::array<ParameterPath, 64> automationMappings_;
  std::u16string instanceName_;
  std::int32_t hostKind_;
  bool loading_ = false;
  PluginDescriptor descriptor_;
  ModelSynchronizer* synchronizer_ = nullptr;
  RootContext* rootContext_;
  std::set<std::uint32_t> usedInputSources_;
  bool attached_ = false;
  std::vector<ParameterBase*> flatList_;
  std::vector<ParameterBase*> automationList_;
  ChangeBatch ownBatch_;
};

// Creates a model, owns it, attaches its component tree and connects its children.
template <typename M, typename... A>
boost::shared_ptr<M> makeEditorModel(A&&... args) {
  boost::shared_ptr<M> model = boost::make_shared<M>(std::forward<A>(args)...);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());
  model->connectChildren();
  return model;
}

}  // namespace corvessa
