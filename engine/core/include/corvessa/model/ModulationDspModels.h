#pragma once

#include <corvessa/model/ParameterPath.h>
#include <corvessa/model/StandardDspModels.h>

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

// The DSP twins of the modulation system's editor components: for each editor parameter, in the
// same order, one DspParameter with the same kind of mapper and the same initial value; then the
// twin's sub-components and data slots. Records are built once at construction.
namespace corvessa {

class ModulatorDsp;
class SegmentedCurve;
class WavetableReference;
class LfoTableMipMaps;

// How a twin's record maps values: Lin(a, b) float, Int(a, b) int32 (also Bool and Enum),
// Exp(a, b, o) exponential with offset, LinExp(0, b), or None (raw values).
enum class TwinMapper { None, Lin, Int, Exp, LinExp };

struct TwinRow {
  const wchar_t* name;
  TwinMapper mapper;
  float a = 0.0f, b = 0.0f, offset = 0.0f;
  float initial = 0.0f;  // an int32 value for Int records
  bool ramped = false;
  bool modulatable = false;
};

// A shared mapper for a row (one instance per kind and range, kept for the process).
const RawParameterMapper* twinMapper(const TwinRow& row);

// A twin whose records and sub-component table live inline, in the component itself: one
// plug-in's model is one block, and nothing of it is allocated apart. `TableDspModelOf<P, C>`
// holds P records and C sub-component pointers; this base lets tests and tools read a twin's
// parameter names whatever its size.
class TableDspModel : public DspModelComponent {
 public:
  // The editor twin's name of record i.
  std::wstring_view nameOf(int i) const {
    const std::span<const wchar_t* const> n = names();
    return n[checkedIndex(i, n.size(), "no such parameter")];
  }

 protected:
  TableDspModel() = default;
  // Sets each record's mapper, value, base value and flags from its row, and keeps its name.
  static void initRecords(std::span<DspParameter> records, std::span<const wchar_t*> names, std::span<const TwinRow> rows);
  static std::size_t checkedIndex(int i, std::size_t size, const char* what) {
    if (i < 0 || static_cast<std::size_t>(i) >= size) throw std::out_of_range(what);
    return static_cast<std::size_t>(i);
  }

 private:
  virtual std::span<const wchar_t* const> names() const = 0;
};

template <std::size_t kParameters, std::size_t kComponents = 0>
class TableDspModelOf : public TableDspModel {
 public:
  template <std::size_t kRows>
  explicit TableDspModelOf(const TwinRow (&rows)[kRows]) {
    static_assert(kRows == kParameters, "one row per record");
    initRecords(records_, names_, rows);
  }
  DspParameter& getParameter(int i) override { return records_[checkedIndex(i, kParameters, "no such parameter")]; }
  int getParameterCount() const override { return static_cast<int>(kParameters); }
  DspModelComponent& getComponent(int i) override {
    DspModelComponent* c = components_[checkedIndex(i, added_, "no such component")];
    return *c;
  }
  int getComponentCount() const override { return static_cast<int>(added_); }

 protected:
  // The derived constructor adds its embedded sub-components, in order.
  void addComponent(DspModelComponent& c) { components_.at(added_++) = &c; }

 private:
  std::span<const wchar_t* const> names() const override { return names_; }

  std::array<DspParameter, kParameters> records_{};
  std::array<DspModelComponent*, kComponents> components_{};
  std::size_t added_ = 0;
  std::array<const wchar_t*, kParameters> names_{};
};

#define CORVESSA_TWIN(Name, kParameters) \
  class Name : public TableDspModelOf<kParameters> { \
   public: \
    Name(); \
  };
CORVESSA_TWIN(AudioFollowerDspModel, 1)
CORVESSA_TWIN(SlewLimiterDspModel, 3)
CORVESSA_TWIN(VelocityDspModel, 1)
CORVESSA_TWIN(MidiCcDspModel, 1)
CORVESSA_TWIN(NoteModulatorDspModel, 2)
CORVESSA_TWIN(CurveLoopDspModel, 4)
CORVESSA_TWIN(TriggerDspModel, 7)
CORVESSA_TWIN(MidiModWheelDspModel, 1)
CORVESSA_TWIN(ModulatorHistoryDspModel, 1)
CORVESSA_TWIN(GridSettingsDspModel, 3)
CORVESSA_TWIN(MacroModulatorDspModel, 2)
CORVESSA_TWIN(RateDspModel, 5)
CORVESSA_TWIN(EnvelopeDspModel, 10)
CORVESSA_TWIN(PitchTrackerDspModel, 4)
CORVESSA_TWIN(UtilityMultiplyDspModel, 1)
#undef CORVESSA_TWIN

class RandomDspModel : public TableDspModelOf<5> {
 public:
  RandomDspModel();
  DataSlotDsp<SegmentedCurve> curve;  // the random curve slot
};

class ReferenceDspModel : public TableDspModelOf<2> {
 public:
  ReferenceDspModel();
  boost::shared_ptr<void> reference;
};

class MidiDspModel : public TableDspModelOf<1, 1> {
 public:
  MidiDspModel();
  MidiModWheelDspModel modWheel;
  boost::shared_ptr<void> first, second;
};

class CurveModulatorDspModel : public TableDspModelOf<1, 1> {
 public:
  CurveModulatorDspModel();
  CurveLoopDspModel loop;
};

class LfoDspModel : public TableDspModelOf<4, 1> {
 public:
  LfoDspModel();
  GridSettingsDspModel grid;
  DataSlotDsp<SegmentedCurve> curve;
  DataSlotDsp<WavetableReference> persistedReference;
  DataSlotDsp<WavetableReference> loadedReference;
  DataSlotDsp<LfoTableMipMaps> table;
};

class ModulatorDspModel : public TableDspModelOf<14, 13> {
 public:
  ModulatorDspModel();
  RateDspModel rate;
  EnvelopeDspModel envelope;
  LfoDspModel lfo;
  UtilityMultiplyDspModel multiply;
  RandomDspModel random;
  NoteModulatorDspModel note;
  TriggerDspModel trigger;
  AudioFollowerDspModel follower;
  PitchTrackerDspModel pitchTracker;
  MidiCcDspModel midiCc;
  VelocityDspModel velocity;
  CurveModulatorDspModel curveModulator;
  SlewLimiterDspModel slew;
  DataSlotDsp<ModulatorDsp> dsp;
  std::array<std::int32_t, 2> changeMarker{-1, -1};
};

class AutomationSlotDspModel : public TableDspModelOf<2> {
 public:
  AutomationSlotDspModel();
  DataSlotDsp<ParameterPath> path;
};

class AutomationDspModel : public DspModelComponent {
 public:
  AutomationDspModel();
  DspParameter& getParameter(int) override;
  int getParameterCount() const override { return 0; }
  DspModelComponent& getComponent(int i) override { return slots_.at(static_cast<std::size_t>(i)); }
  int getComponentCount() const override { return 64; }
  AutomationSlotDspModel& slot(int i) { return slots_.at(static_cast<std::size_t>(i)); }

 private:
  std::array<AutomationSlotDspModel, 64> slots_;
};

}  // namespace corvessa
