#pragma once

#include <corvessa/model/EditorModel.h>
#include <corvessa/model/PreCalculator.h>
#include <corvessa/modulation/LfoTableLoading.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/modulation/ModulatorModels.h>
#include <corvessa/modulation/ParameterClampers.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

// The bookkeeping of a host's modulators that no single modulator model can do: which slots are
// in use and in which order, adding, re-typing, moving, removing and duplicating modulators with
// each type's factory defaults, groups, the derived "Fully Enabled" and "Has Connection", names,
// macro names and formatters, and the per-modulator DSP state objects. Main thread only; edits
// are grouped in change batches so DSP state objects are rebuilt once when the batch ends.
namespace corvessa {

namespace hostproxy {
class ProxyMacroModulationSourceEditorModel;
}

class ModulatorController : public boost::enable_shared_from_this<ModulatorController> {
 public:
  using ModulatorPtr = boost::shared_ptr<ModulatorEditorModel>;
  using MacroPtr = boost::shared_ptr<MacroModulatorEditorModel>;
  using ProxyMacroPtr = boost::shared_ptr<hostproxy::ProxyMacroModulationSourceEditorModel>;
  using Type = ModulatorConstants::ModulatorType;
  using TableLoader = modulatorcontrollerdetail::LfoTableReferenceLoader<ModulatorEditorModel>;

  // Built through create(): its subscriptions hold the controller's own token. LFO tables are
  // built on `tableQueue`, by default the shared pre-calculation queue.
  static boost::shared_ptr<ModulatorController> create(boost::shared_ptr<PreCalculator> preCalculator,
                                                       std::vector<ModulatorPtr> modulators, std::vector<MacroPtr> macros,
                                                       InputSourceOptions inputs,
                                                       boost::shared_ptr<DspGraphStream> graphStream,
                                                       std::vector<ProxyMacroPtr> proxyMacros = {},
                                                       TaskQueue* tableQueue = nullptr);
  ~ModulatorController();

  EventSlot<ModulatorController&, ModulatorPtr> modulatorAdded;
  EventSlot<ModulatorController&, ModulatorPtr> modulatorRemoved;
  EventSlot<ModulatorController&, ModulatorPtr> modulatorMoved;

  // --- queries ---------------------------------------------------------------------------------
  int getModulatorCount() const { return static_cast<int>(modulators_.size()); }
  const ModulatorPtr& getModulator(int i) const { return modulators_[static_cast<std::size_t>(i)]; }
  // The modulators in use, in "Index" order (renumbered 0..n-1 when the list was stale).
  const std::vector<ModulatorPtr>& getActiveModulators();
  int getActiveModulatorCount() { return static_cast<int>(getActiveModulators().size()); }
  // Throws std::out_of_range outside the active list.
  ModulatorPtr getActiveModulator(int i) { return getActiveModulators().at(static_cast<std::size_t>(i)); }
  // The slot position, or the slot count for a modulator of another controller.
  int indexOfModulator(const ModulatorPtr& m) const;
  // 0 unless a group; else 1 plus the members directly behind it in the active list.
  int getGroupSize(const ModulatorPtr& m);
  std::wstring getTypeName(Type type) const;
  TableLoader& getLfoTableLoader() { return lfoTableLoader_; }
  // LFO tables being built in the background.
  std::size_t getPendingTableCount() const { return lfoTableGeneration_.pendingCount(); }

  // --- editing ---------------------------------------------------------------------------------
  // The new modulator, or null when every slot is in use.
  ModulatorPtr addModulator(Type type);
  ModulatorPtr insertModulator(Type type, const ModulatorPtr& before, const ModulatorPtr& group);
  void setModulatorType(const ModulatorPtr& m, Type type, int index);
  void moveModulator(const ModulatorPtr& m, const ModulatorPtr& before, const ModulatorPtr& group);
  void removeModulator(const ModulatorPtr& m);
  void resetModulator(const ModulatorPtr& m);
  void duplicateModulator(const ModulatorPtr& m, const ModulatorPtr& before, const ModulatorPtr& group);
  void matchRangeModeToSource(const boost::shared_ptr<ModulationEditorModel>& slot, const ModulatorPtr& m);
  void convertLegacyRemapCurves();
  // DSP state objects made from now on get 65 voices.
  void enableExtraVoice() { extraVoice_ = true; }

  // --- display history (the editor calls updateDisplayHistory before it draws) ------------------
  void updateDisplayHistory() { history_.update(); }
  const std::vector<DspGraphStreamEntry>& getDisplayEntries() const { return history_.entries(); }
  const std::vector<float>& getDisplayRows() const { return history_.rows(); }
  std::uint64_t getDisplayEntryTotal() const { return history_.entryTotal(); }
  std::int32_t getVoiceActivity(int voice) const { return history_.voiceActivity(voice); }

 private:
  ModulatorController(boost::shared_ptr<PreCalculator> preCalculator, std::vector<ModulatorPtr> modulators,
                      std::vector<MacroPtr> macros, InputSourceOptions inputs,
                      boost::shared_ptr<DspGraphStream> graphStream, std::vector<ProxyMacroPtr> proxyMacros,
                      TaskQueue* tableQueue);
  void connect();

  EditorModel& model() const { return *model_; }
  bool isMember(const ModulatorEditorModel& m, int groupSlot) const;
  int slotOf(const ModulatorEditorModel& m) const;
  ModulatorPtr modulatorAtSlot(int slot) const;
  void applyTypeDefaults(ModulatorEditorModel& m, Type type);
  void applyDefaultCurve(ModulatorEditorModel& m, Type type);
  void applyDefaultTable(ModulatorEditorModel& m);

  void onTypeChanged(ModulatorEditorModel& m);
  void onIndexChanged(ModulatorEditorModel& m);
  void onParentGroupChanged(ModulatorEditorModel& m);
  void updateFullyEnabled(ModulatorEditorModel& m);
  void requestDspRebuild();
  void rebuildModulatorDsps();
  void onVoiceLayoutChanged();
  void installMacroFormatters();
  void updateTriggerConnections();

  boost::shared_ptr<int> token_;
  boost::shared_ptr<PreCalculator> preCalculator_;
  std::vector<ModulatorPtr> modulators_;
  std::vector<MacroPtr> macros_;
  std::vector<ProxyMacroPtr> proxyMacros_;
  boost::shared_ptr<const InputSourceOptions> inputs_;
  boost::shared_ptr<EditorModel> model_;
  std::vector<ModulatorPtr> active_;
  bool listDirty_ = true;
  ModulatorDisplayHistory history_;
  TableLoader lfoTableLoader_;
  LfoTableGeneration<ModulatorEditorModel> lfoTableGeneration_;
  std::vector<boost::shared_ptr<PitchTrackerClamper>> pitchTrackerClampers_;
  std::vector<boost::shared_ptr<CurveLoopClamper>> curveLoopClampers_;
  bool dspRebuildPending_ = false;
  bool extraVoice_ = false;
};

}  // namespace corvessa
