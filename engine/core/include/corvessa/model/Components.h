#pragma once

#include <corvessa/model/Parameter.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <string>
#include <vector>

// The component tree of an editor-side model: the model itself, its sub-models and the two
// standard sub-models every plug-in has (Globals: the modulation configuration; Defaults: the
// standard settings), and the editor-side data slots that carry non-numeric values to the DSP.
//
// Elements are handed out as shared pointers that share the root model's ownership: they stay
// valid exactly as long as the root model, and are empty once it is gone.
namespace corvessa {

class EditorModel;
class MasterDsp;
class ModulationSourceEditorModel;
class DataSlotEditorBase;

class EditorModelComponent {
 public:
  EditorModelComponent() = default;
  EditorModelComponent(const EditorModelComponent&) = delete;
  EditorModelComponent& operator=(const EditorModelComponent&) = delete;
  virtual ~EditorModelComponent() = default;

  EventSlot<EditorModelComponent&> nameChangedEvent;

  virtual boost::shared_ptr<ParameterBase> parameter(int i);
  virtual int parameterCount() const = 0;
  virtual boost::shared_ptr<DataSlotEditorBase> dataSlot(int i);
  virtual int dataSlotCount() const { return 0; }
  virtual int componentCount() const { return 0; }
  virtual boost::shared_ptr<EditorModelComponent> component(int i);
  virtual boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() { return {}; }
  // Modulation-source descriptors of the component (none by default).
  virtual boost::shared_ptr<ModulationSourceEditorModel> modulationSource(int) { return {}; }
  virtual int modulationSourceCount() const { return 0; }

  void setName(const std::wstring& name) {
    name_ = name;
    nameChangedEvent.fire(*this);
  }
  const std::wstring& getName() const { return name_; }
  void setIndex(int index) { index_ = index; }
  int getIndex() const { return index_; }
  boost::shared_ptr<EditorModel> getRoot() const { return root_.lock(); }
  boost::shared_ptr<EditorModelComponent> getParent() const { return parent_.lock(); }

  // Stores root and parent, then attaches every sub-component and sets itself as the owner of
  // every own parameter.
  void attach(const boost::weak_ptr<EditorModel>& root, const boost::weak_ptr<EditorModelComponent>& parent);

  // The plain members behind the shared accessors.
  virtual ParameterBase* rawParameter(int i) = 0;
  virtual EditorModelComponent* rawComponent(int) { return nullptr; }
  virtual DataSlotEditorBase* rawDataSlot(int) { return nullptr; }

 protected:
  // A pointer to `member` that shares the root model's ownership (empty when it is gone).
  template <typename T>
  boost::shared_ptr<T> alias(T* member) const;

 private:
  std::wstring name_;
  boost::weak_ptr<EditorModel> root_;
  boost::weak_ptr<EditorModelComponent> parent_;
  int index_ = 0;
};

template <typename T>
boost::shared_ptr<T> EditorModelComponent::alias(T* member) const {
  boost::shared_ptr<EditorModel> root = root_.lock();
  if (!root || member == nullptr) return {};
  return boost::shared_ptr<T>(root, member);
}

// Appends the component and its sub-components in pre-order.
void collectComponents(EditorModelComponent& component, std::vector<EditorModelComponent*>& out);

// --- data slots ----------------------------------------------------------------------------------

class DataSlotEditorBase {
 public:
  DataSlotEditorBase() = default;
  DataSlotEditorBase(const DataSlotEditorBase&) = delete;
  DataSlotEditorBase& operator=(const DataSlotEditorBase&) = delete;
  virtual ~DataSlotEditorBase() = default;

  MaskedEventSlot<DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>> changedEvent;

  virtual void readState(StateReadContext&) {}
  virtual void writeState(StateReadContext&) const {}
  const void* getUntyped() const { return getShared().get(); }
  virtual boost::shared_ptr<const void> getShared() const = 0;
  virtual void setUntyped(boost::shared_ptr<const void> value, std::uint32_t flags) = 0;
  // Empties the slot.
  void reset(std::uint32_t flags) { setUntyped({}, flags); }
  void setPersistenceLevel(PersistenceLevel level) { level_ = level; }
  PersistenceLevel getPersistenceLevel() const { return level_; }
  void setVersionRanges(VersionRanges ranges) { versionRanges_ = std::move(ranges); }
  const VersionRanges& getVersionRanges() const { return versionRanges_; }

  std::int32_t index = -1;
  std::int32_t persisted = 0;  // 1 on the slots a component stores in states

 private:
  PersistenceLevel level_ = 0;
  VersionRanges versionRanges_;
};

template <typename T>
class DataSlotEditor : public DataSlotEditorBase {
 public:
  const boost::shared_ptr<const T>& get() const { return value_; }
  void setValue(boost::shared_ptr<const T> value, std::uint32_t flags) {
    if (value == value_) return;
    boost::shared_ptr<const void> old = value_;
    value_ = std::move(value);
    changedEvent.fire(*this, old, value_, flags);
  }
  boost::shared_ptr<const void> getShared() const override { return value_; }
  void setUntyped(boost::shared_ptr<const void> value, std::uint32_t flags) override {
    setValue(boost::static_pointer_cast<const T>(value), flags);
  }

 private:
  boost::shared_ptr<const T> value_;
};

// A data slot whose value is stored in states; the value type supplies the stream form.
template <typename T>
class PersistedDataSlotEditor : public DataSlotEditor<T> {};

// Automation slots store a parameter path: one byte (1 = a path follows) and the path.
template <>
class PersistedDataSlotEditor<ParameterPath> : public DataSlotEditor<ParameterPath> {
 public:
  PersistedDataSlotEditor() { persisted = 1; }
  void readState(StateReadContext& context) override;
  void writeState(StateReadContext& context) const override;
};

class SegmentedCurve;
class SampleReference;
class WavetableReference;

// Curves store one byte (1 = a curve follows) and the curve record.
template <>
class PersistedDataSlotEditor<SegmentedCurve> : public DataSlotEditor<SegmentedCurve> {
 public:
  PersistedDataSlotEditor() { persisted = 1; }
  void readState(StateReadContext& context) override;
  void writeState(StateReadContext& context) const override;
};

// Sample and wavetable references store one byte (1 = a reference follows) and the reference.
template <>
class PersistedDataSlotEditor<SampleReference> : public DataSlotEditor<SampleReference> {
 public:
  PersistedDataSlotEditor() { persisted = 1; }
  void readState(StateReadContext& context) override;
  void writeState(StateReadContext& context) const override;
};

template <>
class PersistedDataSlotEditor<WavetableReference> : public DataSlotEditor<WavetableReference> {
 public:
  PersistedDataSlotEditor() { persisted = 1; }
  void readState(StateReadContext& context) override;
  void writeState(StateReadContext& context) const override;
};

// --- standard sub-models ---------------------------------------------------------------------------

// One modulation slot: Source, Target, Amount, Multiplier, Curve, Enabled.
class ModulationEditorModel : public EditorModelComponent {
 public:
  ModulationEditorModel();
  int parameterCount() const override { return 6; }
  ParameterBase* rawParameter(int i) override;

  Parameter<ModulationSourceId, false> source;
  Parameter<ModulationTargetId, false> target;
  FloatParameter amount;
  FloatParameter multiplier;
  FloatParameter curve;
  BoolParameter enabled;
};

class GlobalsEditorModel : public EditorModelComponent {
 public:
  static constexpr int kSlots = 100;
  GlobalsEditorModel();
  ~GlobalsEditorModel() override;

  int parameterCount() const override { return 8; }
  int componentCount() const override { return kSlots; }
  ParameterBase* rawParameter(int i) override;
  EditorModelComponent* rawComponent(int i) override { return &slots_[static_cast<std::size_t>(i)]; }
  ModulationEditorModel& slot(int i) { return slots_[static_cast<std::size_t>(i)]; }

 private:
  std::array<ModulationEditorModel, kSlots> slots_;

 public:
  IntParameter modulationConfigurationVersion;
  IntParameter activeModulations;
  Parameter<ModulationSourceId, false> selectedModulationSource;
  Parameter<ModulationSourceId, false> highlightedModulationSource;
  Parameter<ModulationTargetId, false> highlightedModulationTarget;
  Parameter<ModulationSourceId, false> highlightedModulationAuxSource;
  BoolParameter modulationSourceMaxedOut;
  BoolParameter monoLegato;
};

// Position 1 is reserved: nothing reads or stores it, and it keeps every later position where
// stored parameter paths expect it.
class DefaultsEditorModel : public EditorModelComponent {
 public:
  DefaultsEditorModel();
  int parameterCount() const override { return 11; }
  ParameterBase* rawParameter(int i) override;

  BoolParameter enabled;
  BoolParameter reserved;
  BoolParameter minimized;
  BoolParameter useLowPrecisionLogicWorkaround;
  BoolParameter lockedRuntime;  // level 0: set when a state is kept that cannot be read
  BoolParameter locked;         // level 2: stored with presets
  IntParameter parentGroup;
  FloatParameter sampleRate;
  IntParameter voiceCount;
  IntParameter latency;
  IntParameter globalTimeOffset;

  DataSlotEditor<AutomationMapping> automationMapping;
  DataSlotEditor<MasterDsp> masterDsp;
};

// The "GTO" parameter every effect owns: samples of time offset, 0..1048576, level 0.
void initGlobalTimeOffsetParameter(IntParameter& gto);

}  // namespace corvessa

namespace corvessa {

// One of a host's 64 automation slots: "Value", "GTO" and the path of the bound parameter.
class AutomationSlotEditorModel : public EditorModelComponent {
 public:
  AutomationSlotEditorModel();
  int parameterCount() const override { return 2; }
  ParameterBase* rawParameter(int i) override { return i == 0 ? static_cast<ParameterBase*>(&value) : (i == 1 ? &gto : nullptr); }
  int dataSlotCount() const override { return 1; }
  DataSlotEditorBase* rawDataSlot(int i) override { return i == 0 ? &path : nullptr; }
  boost::shared_ptr<ParameterBase> globalTimeOffsetParameter() override { return parameter(1); }

  FloatParameter value;
  IntParameter gto;
  PersistedDataSlotEditor<ParameterPath> path;
};

// The 64 automation slots of an effect host, slot i at sub-component i.
class AutomationEditorModel : public EditorModelComponent {
 public:
  static constexpr int kSlots = 64;
  AutomationEditorModel() {
    for (int i = 0; i < kSlots; ++i) slots_[static_cast<std::size_t>(i)].setIndex(i);
  }
  int parameterCount() const override { return 0; }
  ParameterBase* rawParameter(int) override { return nullptr; }
  int componentCount() const override { return kSlots; }
  EditorModelComponent* rawComponent(int i) override {
    return i >= 0 && i < kSlots ? &slots_[static_cast<std::size_t>(i)] : nullptr;
  }
  AutomationSlotEditorModel& slot(int i) { return slots_.at(static_cast<std::size_t>(i)); }

 private:
  std::array<AutomationSlotEditorModel, kSlots> slots_;
};

}  // namespace corvessa
