#pragma once

#include <corvessa/braidline/ParameterTables.h>
#include <corvessa/cairnbox/CairnboxModels.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/modulation/ModulatorDisplayHistory.h>
#include <corvessa/runtime/Services.h>

#include <array>

// The parameter model of a Cairnbox instance: seven lanes of knotlets that run in sequence or,
// joined by six routing switches, in parallel groups; eight macros, 32 modulators, the fixed
// sources of older versions, the per-voice displays, 64 automation slots and the master section,
// with the fixed tables that give every parameter its position in a state (and parameter path)
// and its host index (VST2). The component tree has the same shape as Braidline's.
namespace corvessa::cairnbox {

namespace layout = braidline::layout;

class CairnboxEditorModel : public EditorModel {
 public:
  static constexpr std::int32_t kModelVersion = 1051;
  static constexpr int kLanes = 7;
  static constexpr int kRoutings = kLanes - 1;
  static constexpr int kMacros = 8;
  static constexpr int kModulators = 32;
  static constexpr int kVoices = 64;
  static constexpr int kOwnParameters = 10;
  static constexpr int kSubComponents = 154;
  static constexpr int kFlatParameters = 5105;
  static constexpr int kHostParameters = 174;
  static constexpr int kInputSourceSlots = 37;
  static constexpr int kModelStrings = 104;
  static constexpr int kDataSlots = 258;
  static constexpr int kModulationSources = 57;
  // The flattened position that holds no stored parameter (the Defaults' reserved position).
  static constexpr int kEmptyPosition = 310;

  CairnboxEditorModel(const PluginDescriptor& descriptor, HostContext context);
  ~CairnboxEditorModel() override;

  void connectChildren() override;

  int parameterCount() const override { return kOwnParameters; }
  ParameterBase* rawParameter(int i) override;
  int componentCount() const override { return kSubComponents; }
  EditorModelComponent* rawComponent(int i) override;
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(9); }

  MasterInputSlot* rawInputSourceSlot(int i) override { return inputSlots_.at(static_cast<std::size_t>(i)); }
  int inputSourceSlotCount() const override { return kInputSourceSlots; }
  MasterKnotletList* rawKnotletList(int i) override { return &lanes.at(static_cast<std::size_t>(i)).knotlets; }
  int knotletListCount() const override { return kLanes; }
  ModelString* rawTextSlot(int i) override { return strings_.at(static_cast<std::size_t>(i)); }
  int textSlotCount() const override { return kModelStrings; }
  DataSlotEditorBase* rawFlatDataSlot(int i) override { return dataSlots_.at(static_cast<std::size_t>(i)); }
  int flatDataSlotCount() const override { return kDataSlots; }
  std::int32_t pluginId() const override { return fourCharId("qcrn"); }
  std::int32_t modelVersion() const override { return kModelVersion; }

  void readState(StateReadContext& context, bool loadFlag) override;

  // The modulation sources the model offers: ids 0 to 56 (macros, legacy sources, modulators, the
  // MIDI inputs' mod wheel). The shared form is the list the base model reads for the sources'
  // names (its own and its knotlets' name overrides) and routing limits.
  int modulationSourceCount() const override { return kModulationSources; }
  boost::shared_ptr<ModulationSourceEditorModel> modulationSource(int i) override;
  ModulationSourceEditorModel& modulationSourceDescriptor(int i) { return *sources_.at(static_cast<std::size_t>(i)); }
  int modulationSourceDescriptorCount() const { return kModulationSources; }
  // Every component of the tree, depth first (the model at 0).
  EditorModelComponent* componentAt(int position) { return components_.at(static_cast<std::size_t>(position)); }
  int componentListCount() const { return static_cast<int>(components_.size()); }

  // The display stream the master DSP writes and the modulator controller reads (set by the
  // factory before the controller is made; never stored).
  void setGraphStream(boost::shared_ptr<DspGraphStream> stream) { graphStream_ = std::move(stream); }
  const boost::shared_ptr<DspGraphStream>& graphStream() const { return graphStream_; }

  GlobalsEditorModel globalsModel;
  DefaultsEditorModel defaultsModel;
  std::array<LaneEditorModel, kLanes> lanes;
  std::array<MacroModulatorEditorModel, kMacros> macros;
  std::array<ModulatorEditorModel, kModulators> modulators;
  std::array<LfoModulationSourceEditorModel, 2> lfos;
  std::array<EnvelopeModulationSourceEditorModel, 2> envelopes;
  PitchModulationSourceEditorModel pitch;
  LegacyMidiEditorModel legacyMidi;
  MidiEditorModel midi;
  std::array<VoiceInfoEditorModel, kVoices> voiceInfo;
  std::array<ModulatorHistoryEditorModel, kModulators> histories;
  AutomationEditorModel automation;
  MasterEditorModel master;

  // The MIDI bindings of the plug-in type, shared with the DSP side (set by the factory).
  boost::shared_ptr<MidiBindings> midiBindings;

  IntParameter focusedVoice;
  FloatParameter dspLatency;
  // "Routing 1-2" to "Routing 6-7": on, the two lanes run in parallel.
  std::array<BoolParameter, kRoutings> routing;
  FloatParameter beatPhase;
  IntParameter gto;

 protected:
  void writeKnotletLists(StateReadContext& context) override;
  void readKnotletLists(StateReadContext& context, bool loadFlag) override;
  void clearKnotletLists() override;
  void setKnotletListsSampleRate(float rate) override;
  void propagateParameterToKnotlets(int index) override;
  // A host keeps its own modulation configuration, also when it sits in another host's lane.
  bool leavesModulationConfigToHost() const override { return false; }

 private:
  std::vector<EditorModelComponent*> subComponents_;
  std::vector<EditorModelComponent*> components_;
  std::vector<MasterInputSlot*> inputSlots_;
  std::vector<ModelString*> strings_;
  std::vector<DataSlotEditorBase*> dataSlots_;
  std::vector<ModulationSourceEditorModel*> sources_;
  boost::shared_ptr<DspGraphStream> graphStream_;
};

// The fixed tables: flattened positions (with their range sets) and host indices.
const std::vector<braidline::TableEntry>& flatParameterTable();
const std::vector<braidline::TableEntry>& hostParameterTable();
// Range set n of the flattened table (0: never stored).
const VersionRanges& rangeSet(int set);

}  // namespace corvessa::cairnbox
