#pragma once

#include <corvessa/runtime/DspModel.h>

#include <array>
#include <stdexcept>

// The DSP twins of the standard sub-models that every plug-in's DSP model contains: the
// modulation configuration (Globals: 8 records and 100 modulation rows) and the Defaults (11
// records and two data slots: the automation bindings and the master DSP).
namespace corvessa {

// A component whose records are an inline array (the common shape of the twins).
template <int N>
class DspRecordComponent : public DspModelComponent {
 public:
  DspParameter& getParameter(int index) override { return records_[static_cast<std::size_t>(index)]; }
  int getParameterCount() const override { return N; }
  // Defined here so that every size an effect picks has it (the pre-delay's 4 as much as the
  // standard twins' 6 and 11), in every build type.
  DspModelComponent& getComponent(int) override { throw std::out_of_range("DspModelComponent: no sub-components"); }
  int getComponentCount() const override { return 0; }

 protected:
  std::array<DspParameter, N> records_{};
};

// One modulation row: Source, Target, Amount, Multiplier, Curve, Enabled.
class ModulationDspModel : public DspRecordComponent<6> {
 public:
  enum : int { Source, Target, Amount, Multiplier, Curve, Enabled };
  ModulationDspModel();
  DspParameter& source() { return records_[Source]; }
  DspParameter& target() { return records_[Target]; }
  DspParameter& amount() { return records_[Amount]; }
  DspParameter& multiplier() { return records_[Multiplier]; }
  DspParameter& curve() { return records_[Curve]; }
  DspParameter& enabled() { return records_[Enabled]; }
};

class GlobalsDspModel : public DspModelComponent {
 public:
  static constexpr int kRows = 100;
  enum : int {
    ModulationConfigurationVersion,
    ActiveModulations,
    SelectedModulationSource,
    HighlightedModulationSource,
    HighlightedModulationTarget,
    HighlightedModulationAuxSource,
    ModulationSourceMaxedOut,
    MonoLegato,
    kParameterCount
  };
  GlobalsDspModel();
  DspParameter& getParameter(int index) override { return records_[static_cast<std::size_t>(index)]; }
  int getParameterCount() const override { return kParameterCount; }
  DspModelComponent& getComponent(int index) override { return rows_[static_cast<std::size_t>(index)]; }
  int getComponentCount() const override { return kRows; }
  ModulationDspModel& row(int r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  std::array<ModulationDspModel, kRows> rows_;  // built first, as the layout puts them first
  std::array<DspParameter, kParameterCount> records_{};
};

class DefaultsDspModel : public DspRecordComponent<11> {
 public:
  // Position 1 is reserved: it keeps every later position where stored paths expect it.
  enum : int {
    Enabled,
    Reserved,
    Minimized,
    UseLowPrecisionLogicWorkaround,
    LockedLevel0,
    Locked,
    ParentGroup,
    SampleRate,
    VoiceCount,
    Latency,
    GlobalTimeOffset,
  };
  DefaultsDspModel();
  DataSlotDsp<AutomationMapping>& automationSlot() { return automation_; }
  DataSlotDsp<MasterDsp>& masterDspSlot() { return masterDsp_; }

 private:
  DataSlotDsp<AutomationMapping> automation_;
  DataSlotDsp<MasterDsp> masterDsp_;
};

// Shared mappers of the twins (static, never destroyed before the models).
namespace dspmappers {
const RawParameterMapper& linear(float minimum, float maximum);  // only the ranges in use
const RawParameterMapper& boolean();
const RawParameterMapper& integer(std::int32_t minimum, std::int32_t maximum);
}  // namespace dspmappers

}  // namespace corvessa
