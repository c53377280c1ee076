#pragma once

#include <corvessa/model/ParameterPath.h>
#include <corvessa/model/StandardDspModels.h>

#include <array>
#include <initializer_list>
#include <vector>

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

class TableDspModel : public DspModelComponent {
 public:
  explicit TableDspModel(std::initializer_list<TwinRow> rows);
  DspParameter& getParameter(int i) override { return records_.at(static_cast<std::size_t>(i)); }
  int getParameterCount() const override { return static_cast<int>(records_.size()); }
  DspModelComponent& getComponent(int i) override { return *components_.at(static_cast<std::size_t>(i)); }
  int getComponentCount() const override { return static_cast<int>(components_.size()); }
  const std::wstring& nameOf(int i) const { return names_.at(static_cast<std::size_t>(i)); }

 protected:
  void addComponent(DspModelComponent& c) { components_.push_back(&c); }

 private:
  std::vector<DspParameter> records_;
  std::vector<std::wstring> names_;
  std::vector<DspModelComponent*> components_;
};

#define CORVESSA_TWIN(Name) \
  class Name : public TableDspModel { \
   public: \
    Name(); \
  };
CORVESSA_TWIN(AudioFollowerDspModel)
CORVESSA_TWIN(SlewLimiterDspModel)
CORVESSA_TWIN(VelocityDspModel)
CORVESSA_TWIN(MidiCcDspModel)
CORVESSA_TWIN(NoteModulatorDspModel)
CORVESSA_TWIN(CurveLoopDspModel)
CORVESSA_TWIN(TriggerDspModel)
CORVESSA_TWIN(MidiModWheelDspModel)
CORVESSA_TWIN(ModulatorHistoryDspModel)
CORVESSA_TWIN(GridSettingsDspModel)
CORVESSA_TWIN(MacroModulatorDspModel)
CORVESSA_TWIN(RateDspModel)
CORVESSA_TWIN(EnvelopeDspModel)
CORVESSA_TWIN(PitchTrackerDspModel)
CORVESSA_TWIN(UtilityMultiplyDspModel)
#undef CORVESSA_TWIN

class RandomDspModel : public TableDspModel {
 public:
  RandomDspModel();
  DataSlotDsp<SegmentedCurve> curve;  // the random curve slot
};

class ReferenceDspModel : public TableDspModel {
 public:
  ReferenceDspModel();
  boost::shared_ptr<void> reference;
};

class MidiDspModel : public TableDspModel {
 public:
  MidiDspModel();
  MidiModWheelDspModel modWheel;
  boost::shared_ptr<void> first, second;
};

class CurveModulatorDspModel : public TableDspModel {
 public:
  CurveModulatorDspModel();
  CurveLoopDspModel loop;
};

class LfoDspModel : public TableDspModel {
 public:
  LfoDspModel();
  GridSettingsDspModel grid;
  DataSlotDsp<SegmentedCurve> curve;
  DataSlotDsp<WavetableReference> persistedReference;
  DataSlotDsp<WavetableReference> loadedReference;
  DataSlotDsp<LfoTableMipMaps> table;
};

class ModulatorDspModel : public TableDspModel {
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

class AutomationSlotDspModel : public TableDspModel {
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
