/*
 * Defines the parameter tables of the modulation DSP models. Each constructor hands its rows to
 * the table base, and initRecords turns a row into a parameter record with its start value, flags
 * and mapper. Mappers come from twinMapper, which shares one object among all rows with the same
 * kind and range. Models with parts register them through addComponent in the constructor body.
 */
#include <corvessa/model/ModulationDspModels.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace corvessa {

// Returns a mapper the caller does not own. The map is allocated once and never deleted, so the
// pointers kept in parameter records stay valid until the process ends, even during static
// destruction. Name, start value and flags are not part of the key: Attack and Decay of the slew
// limiter share one Exp mapper for 0 to 10 with offset 0.005.
const RawParameterMapper* twinMapper(const TwinRow& row) {
  if (row.mapper == TwinMapper::None) return nullptr;
  static std::mutex mutex;
  static auto* cache = new std::map<std::tuple<int, float, float, float>, std::unique_ptr<RawParameterMapper>>();
  // Models may be constructed on several threads; the lock covers both the lookup and the
  // creation, so a key never gets two mappers.
  std::lock_guard lock(mutex);
  // The lookup inserts an empty slot for a new key. If creating the mapper throws, the slot stays
  // empty and the next call tries again.
  auto& slot = (*cache)[{static_cast<int>(row.mapper), row.a, row.b, row.offset}];
  if (!slot) {
    switch (row.mapper) {
      case TwinMapper::Lin: slot = std::make_unique<LinearMapper<float>>(row.a, row.b); break;
      case TwinMapper::Int:
        slot = std::make_unique<LinearMapper<std::int32_t>>(static_cast<std::int32_t>(row.a), static_cast<std::int32_t>(row.b));
        break;
      case TwinMapper::Exp: slot = std::make_unique<ExponentialMapper<float>>(row.a, row.b, row.offset); break;
      case TwinMapper::LinExp: slot = std::make_unique<LinExpMapper<float>>(row.a, row.b); break;
      case TwinMapper::None: break;
    }
  }
  return slot.get();
}

// Row i fills record i and name i, so the order of a table fixes the parameter indices, and
// inserting a row shifts those behind it. records and names must be at least as long as rows.
void TableDspModel::initRecords(std::span<DspParameter> records, std::span<const wchar_t*> names,
                                std::span<const TwinRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TwinRow& row = rows[i];
    DspParameter& p = records[i];
    p.mapper = twinMapper(row);
    // The raw value must be stored in the type its mapper works with, so Int rows are converted
    // from the float in the table. Rows without a mapper are stored as integers too.
    p.value = row.mapper == TwinMapper::Int || row.mapper == TwinMapper::None
                  ? ParameterRawData::fromInt(static_cast<std::int32_t>(row.initial))
                  : ParameterRawData::fromFloat(row.initial);
    // Base and current value start out equal, and so do their normalized forms below, so a new
    // model shows no modulation.
    p.baseValue = p.value;
    p.smoothed = row.ramped;
    p.modulatable = row.modulatable;
    // Without a mapper there is no range to normalize against, and both normalized fields keep
    // what they had.
    if (p.mapper != nullptr) p.normalized = p.normalizedBase = p.mapper->rawToNormalized(p.value);
    names[i] = row.name;
  }
}

namespace {
constexpr auto Lin = TwinMapper::Lin;
constexpr auto Int = TwinMapper::Int;
constexpr auto Exp = TwinMapper::Exp;
constexpr auto LinExp = TwinMapper::LinExp;
TwinRow boolRow(const wchar_t* name, int initial) { return {name, Int, 0, 1, 0, static_cast<float>(initial)}; }
// The highest value is count - 1, as choices are numbered from 0: 5 choices give the range 0 to 4.
// Changing the number of choices therefore also changes how each one is normalized.
TwinRow enumRow(const wchar_t* name, int count, int initial, bool mod = false) {
  return {name, Int, 0, static_cast<float>(count - 1), 0, static_cast<float>(initial), false, mod};
}
}  // namespace

AudioFollowerDspModel::AudioFollowerDspModel() : TableDspModelOf({boolRow(L"Mode", 1)}) {}
// A row reads name, mapper, minimum, maximum, offset, start value, ramped, modulatable. Attack
// thus runs from 0 to 10 and starts at 0.1. The Exp rows that begin at 0 carry an offset of 0.005,
// since a logarithm has no value at 0; those with a positive minimum use 0.
SlewLimiterDspModel::SlewLimiterDspModel()
    : TableDspModelOf({{L"Attack", Exp, 0, 10, 0.005f, 0.1f, true, true},
                       {L"Decay", Exp, 0, 10, 0.005f, 0.1f, true, true},
                       boolRow(L"Link", 1)}) {}
VelocityDspModel::VelocityDspModel() : TableDspModelOf({enumRow(L"Velocity Mode", 3, 0)}) {}
// The start value -1 lies below the MIDI controller numbers 0 to 127, so it cannot be mistaken for
// a real controller.
MidiCcDspModel::MidiCcDspModel() : TableDspModelOf({{L"CC", Int, -1, 127, 0, -1}}) {}
NoteModulatorDspModel::NoteModulatorDspModel()
    : TableDspModelOf({{L"Center", Int, 12, 120, 0, 69}, {L"Range", Int, 12, 120, 0, 120}}) {}
ReferenceDspModel::ReferenceDspModel() : TableDspModelOf({enumRow(L"Mode", 3, 1), boolRow(L"Stereo", 0)}) {}
CurveLoopDspModel::CurveLoopDspModel()
    : TableDspModelOf({enumRow(L"Mode", 5, 0),
                       {L"Start", Lin, 0, 1, 0, 0, true, true},
                       {L"Length", Lin, 0, 1, 0, 1, true, true},
                       boolRow(L"Lock", 0)}) {}
RandomDspModel::RandomDspModel()
    : TableDspModelOf({{L"Smoothness", Lin, 0, 1, 0, 0, true, true},
                       {L"Jitter", Lin, 0, 1, 0, 0, true, true},
                       {L"Chaos", Lin, 0, 1, 0, 1, true, true},
                       {L"Depth", Lin, 0, 1, 0, 1, true, true},
                       enumRow(L"Voice Mode", 2, 0)}) {}
TriggerDspModel::TriggerDspModel()
    : TableDspModelOf({{L"Trigger", Lin, -1, 1, 0, 0, true, true},
                       boolRow(L"Manual Trigger", 0),
                       {L"Threshold", Lin, -1, 1, 0, 0.5f, true, true},
                       {L"Time Since Trigger", Lin, 0, 10, 0, 0},
                       boolRow(L"Has Connection", 0),
                       enumRow(L"Note Trigger", 4, 3),
                       enumRow(L"Unused Voice Mode", 2, 0)}) {}
MidiModWheelDspModel::MidiModWheelDspModel() : TableDspModelOf({{L"Mod Wheel", Lin, 0, 1, 0, 0, true}}) {}
ModulatorHistoryDspModel::ModulatorHistoryDspModel() : TableDspModelOf({{L"Modulator Position", Lin, -1, 200, 0, 0}}) {}
GridSettingsDspModel::GridSettingsDspModel()
    : TableDspModelOf({{L"X Divisions", Int, 1, 128, 0, 8}, {L"Y Divisions", Int, 1, 128, 0, 4}, boolRow(L"Snap", 0)}) {}
MacroModulatorDspModel::MacroModulatorDspModel()
    : TableDspModelOf({{L"Value", Lin, 0, 1, 0, 0, true, true}, enumRow(L"Range Mode", 3, 0)}) {}
// The numerator and the two choices can be modulated but are not ramped, unlike the continuous
// Rate and Length.
RateDspModel::RateDspModel()
    : TableDspModelOf({{L"Rate", LinExp, 0, 100, 0, 1, true, true},
                       {L"Length", LinExp, 0, 100, 0, 1, true, true},
                       {L"Rate Numerator", Int, 1, 64, 0, 4, false, true},
                       enumRow(L"Rate Denominator", 7, 4, true),
                       enumRow(L"Sync Mode", 2, 0, true)}) {}
EnvelopeDspModel::EnvelopeDspModel()
    : TableDspModelOf({{L"Delay", Exp, 0, 1, 0.005f, 0, true, true},
                       {L"Attack", Exp, 0, 10, 0.005f, 0.01f, true, true},
                       {L"Attack Curve", Lin, -1, 1, 0, 0, true, true},
                       {L"Hold", Exp, 0, 1, 0.005f, 0, true, true},
                       {L"Decay", Exp, 0, 10, 0.005f, 0.1f, true, true},
                       {L"Decay Falloff", Lin, -1, 1, 0, 0, true, true},
                       {L"Sustain", Lin, 0, 1, 0, 1, true, true},
                       {L"Release", Exp, 0, 10, 0.005f, 0.1f, true, true},
                       {L"Release Falloff", Lin, -1, 1, 0, 0, true, true},
                       boolRow(L"Seamless", 0)}) {}
PitchTrackerDspModel::PitchTrackerDspModel()
    : TableDspModelOf({{L"Lowest Note", Int, 24, 108, 0, 36},
                       {L"Highest Note", Int, 24, 108, 0, 84},
                       {L"Sensitivity", Lin, 0, 1, 0, 0.5f, true},
                       {L"Root", Int, 24, 108, 0, 69}}) {}
UtilityMultiplyDspModel::UtilityMultiplyDspModel() : TableDspModelOf({{L"Multiplier", Lin, 0, 1000, 0, 1, true}}) {}

// The part is registered in the body because members are constructed only after the base that
// takes the table.
MidiDspModel::MidiDspModel() : TableDspModelOf({{L"Pitch Wheel", Lin, -1, 1, 0, 0, true}}) { addComponent(modWheel); }
CurveModulatorDspModel::CurveModulatorDspModel() : TableDspModelOf({{L"Speed", LinExp, 0, 100, 0, 1, true, true}}) {
  addComponent(loop);
}

LfoDspModel::LfoDspModel()
    : TableDspModelOf({{L"Phase Offset", Lin, -0.5f, 0.5f, 0, 0, true, true},
                       boolRow(L"1-Shot", 0),
                       {L"Smooth", Exp, 0.0005f, 0.2f, 0, 0.002f, true, true},
                       {L"Frame", Lin, 0, 255, 0, 0, true, true}}) {
  addComponent(grid);
}

// The two Gain limits are reciprocals of each other, so the start value 1 is the middle of the
// range on a logarithmic scale. Parent Group Modulator starts at -1, outside the indices from 0
// up.
ModulatorDspModel::ModulatorDspModel()
    : TableDspModelOf({enumRow(L"Type", 23, 0),
                       {L"Index", Int, 0, 1000, 0, 0},
                       boolRow(L"Enabled", 1),
                       boolRow(L"Minimized", 0),
                       {L"Input A", Lin, -1, 1, 0, 0, true, true},
                       {L"Input B", Lin, -1, 1, 0, 0, true, true},
                       {L"Depth", Lin, 0, 1, 0, 1, true, true},
                       boolRow(L"Retrigger", 1),
                       enumRow(L"Range Mode", 3, 0),
                       {L"Gain", Exp, 0.031622775f, 31.622776f, 0, 1, true, true},
                       {L"Input Level", Lin, 0, 1, 0, 0},
                       {L"Parent Group Modulator", Int, -1, 100000, 0, -1},
                       boolRow(L"Fully Enabled", 1),
                       boolRow(L"Preset Edited", 0)}) {
  // The parts have different types, so the list holds pointers to their common base and one loop
  // can register them all. A new part has to be added here as well.
  for (DspModelComponent* c : std::initializer_list<DspModelComponent*>{
           &rate, &envelope, &lfo, &multiply, &random, &note, &trigger, &follower, &pitchTracker, &midiCc, &velocity,
           &curveModulator, &slew})
    addComponent(*c);
}

// Row limits are floats, which hold whole numbers exactly up to 16777216, so 1048576 survives the
// conversion to an integer mapper. A limit above that could be rounded.
AutomationSlotDspModel::AutomationSlotDspModel()
    : TableDspModelOf({{L"Value", Lin, 0, 1, 0, 0, true}, {L"GTO", Int, 0, 1048576, 0, 0}}) {}

AutomationDspModel::AutomationDspModel() = default;
// This model has no table, and a reference return leaves no way to say "none", so every index
// throws.
DspParameter& AutomationDspModel::getParameter(int) { throw std::out_of_range("AutomationDspModel has no parameters"); }

}  // namespace corvessa
