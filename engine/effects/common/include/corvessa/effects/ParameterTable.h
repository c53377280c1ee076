// One table per effect, the only place an own parameter is declared: its id, name, default,
// mapper, formatter, description, flags by name, where it sits in the flattened state and where
// in the host's list. The editor rows, the processing records, the state layout and the host
// order are all built from it, so a default or a position cannot drift between them.
//
//   using M = HaasEditorModel;
//   const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstOrder, {
//       choice<&M::channel>(Channel, L"Channel", 1, kChannelMapper, kChannelFormatter, L"Which channel..."),
//       knob<&M::delay>(Delay, L"Delay", 0.005f, kDelayMapper, formatters::ms(), L"The delay time."),
//   });
//
// Rows come in id order (the effect's enum); the frame's "GTO" follows them.
#pragma once

#include <corvessa/effects/EffectUnit.h>

#include <boost/pointer_cast.hpp>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

namespace corvessa::effects {

// The gaps between the standard parameters of an effect's state where its own parameters sit.
// Named after the standard order (kEnabledFirstOrder); an effect with an order of its own puts
// the same names where it needs them.
enum class Place : std::uint8_t {
  Front,             // after the leading standard entries
  AfterRouting,      // after Globals "Modulation Configuration Version"
  AfterMultiplier,   // after the slots' "Multiplier"
  AfterMaxedOut,     // after Globals "Modulation Source Maxed Out"
  AfterLocked,       // after Defaults "Locked"
  BeforeMonoLegato,  // after Defaults "Global Time Offset"
  Last,              // after Globals "Mono Legato"
  // Gaps of no standard meaning, for orders that store own parameters out of id order.
  Further1,
  Further2,
  Further3,
};

// One step of a flattened state order.
struct StateStep {
  enum Kind : std::uint8_t { Own, Globals, Slots, Defaults, TimeOffset, Components, EmptyPosition } kind;
  int first;
  int last;
  // Components: the sub-components firstComponent..lastComponent, each with its parameters
  // first..last, stored at `versions` (null: every version, level 2).
  int firstComponent = 0;
  int lastComponent = 0;
  const VersionRanges* versions = nullptr;
};

namespace state {
// The table's rows placed at `place`, in id order.
constexpr StateStep own(Place place) { return {StateStep::Own, static_cast<int>(place), static_cast<int>(place)}; }
constexpr StateStep globals(int first, int last) { return {StateStep::Globals, first, last}; }
constexpr StateStep globals(int parameter) { return globals(parameter, parameter); }
// For each modulation slot in turn, its parameters first..last.
constexpr StateStep slots(int first, int last) { return {StateStep::Slots, first, last}; }
constexpr StateStep defaults(int first, int last) { return {StateStep::Defaults, first, last}; }
constexpr StateStep defaults(int parameter) { return defaults(parameter, parameter); }
// The frame's "GTO", never stored.
constexpr StateStep gto() { return {StateStep::TimeOffset, 0, 0}; }
// For each of the effect's further sub-components firstComponent..lastComponent in turn (numbered
// after the Defaults, from 103 on), its parameters first..last.
constexpr StateStep components(int firstComponent, int lastComponent, int first, int last,
                               const VersionRanges* versions = nullptr) {
  return {StateStep::Components, first, last, firstComponent, lastComponent, versions};
}
// A position of a further sub-component that holds no editor parameter: never stored; the editor
// side holds it with an empty placeholder (numbered after the vacant rows' ones), the processing
// side with the sub-component's own record at `parameter`.
constexpr StateStep emptyPosition(int component, int parameter) {
  return {StateStep::EmptyPosition, parameter, parameter, component, component};
}
}  // namespace state

// Two runs of steps one after the other.
template <std::size_t A, std::size_t B>
constexpr std::array<StateStep, A + B> join(const std::array<StateStep, A>& a, const std::array<StateStep, B>& b) {
  std::array<StateStep, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

// How every order but one ends: the slots' "Curve" and "Enabled", the last Defaults and globals
// and "GTO".
inline constexpr std::array kClosingSteps{
    state::slots(ModulationDspModel::Curve, ModulationDspModel::Enabled),
    state::defaults(DefaultsDspModel::ParentGroup),
    state::globals(GlobalsDspModel::HighlightedModulationAuxSource),
    state::gto(),
    state::defaults(DefaultsDspModel::SampleRate, DefaultsDspModel::GlobalTimeOffset),
    state::own(Place::BeforeMonoLegato),
    state::globals(GlobalsDspModel::MonoLegato),
    state::own(Place::Last),
};

// How nearly every order ends: the Defaults from "Minimized" on, the remaining globals, then the
// closing steps, with gaps where later versions added own parameters.
inline constexpr auto kModulationTail = join(std::array{
    state::defaults(DefaultsDspModel::Minimized, DefaultsDspModel::LockedLevel0),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::own(Place::AfterMaxedOut),
    state::defaults(DefaultsDspModel::Locked),
    state::own(Place::AfterLocked),
}, kClosingSteps);

// The order most effects store: Defaults "Enabled", the own parameters, the modulation globals
// and slots, then the tail.
inline constexpr auto kEnabledFirstOrder = join(std::array{
    state::defaults(DefaultsDspModel::Enabled),
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion),
    state::own(Place::AfterRouting),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
    state::own(Place::AfterMultiplier),
}, kModulationTail);

// The same order for the effects that kept a position for a retired parameter (Defaults
// "Reserved") after the routing version.
inline constexpr auto kEnabledFirstReservedOrder = join(std::array{
    state::defaults(DefaultsDspModel::Enabled),
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion),
    state::defaults(DefaultsDspModel::Reserved),
    state::own(Place::AfterRouting),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
    state::own(Place::AfterMultiplier),
}, kModulationTail);

// The order of the effects whose own parameters lead: the own parameters, the modulation globals
// and every slot's routing, Defaults "Enabled", then the tail.
inline constexpr auto kOwnFirstOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled),
    state::own(Place::AfterRouting),
}, kModulationTail);

// The same with Defaults "Reserved" kept after "Enabled".
inline constexpr auto kOwnFirstReservedOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Reserved),
    state::own(Place::AfterRouting),
}, kModulationTail);

// The own-first order whose slots store their routing before Defaults "Enabled" and "Reserved"
// and their "Multiplier" after them.
inline constexpr auto kOwnFirstSplitOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Reserved),
    state::own(Place::AfterRouting),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
    state::own(Place::AfterMultiplier),
}, kModulationTail);

// The head of the own-first orders that store Globals "Modulation Source Maxed Out" between
// Defaults "Minimized" and the Defaults after it; closing steps or own gaps follow.
inline constexpr std::array kOwnFirstMaxedOutHead{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Minimized),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround, DefaultsDspModel::Locked),
};

// The text most effects give their dry/wet "Mix".
inline constexpr const wchar_t* kMixDescription =
    L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.";

// One own parameter. Made by knob, meter or choice below, then adjusted by name.
struct ParameterRow {
  // How the processing record behaves.
  enum class Record : std::uint8_t {
    Ramped,  // glides across a block and takes modulation
    Output,  // written by the processing side (a meter)
    Plain,   // taken as it is at the block start
  };

  int id = 0;
  ParameterBase& (*field)(EffectEditorModel&) = nullptr;
  bool isFloat = true;
  const wchar_t* name = L"";
  const wchar_t* description = L"";
  ParameterRawData defaultValue;
  boost::shared_ptr<const RawParameterMapper> mapper;
  boost::shared_ptr<const RawParameterFormatter> formatter;
  // The processing record's mapper and first value where the editor row has none (a retired
  // position).
  const RawParameterMapper* recordMapper = nullptr;
  ParameterRawData recordValue;
  Record record = Record::Ramped;
  // Editor flags.
  bool modulatable = true;
  bool hidden = false;
  std::int32_t syncDirection = 1;
  PersistenceLevel level = 2;
  bool showInEditor = true;
  bool showInMenus = true;
  bool ownUnits = false;  // modulation amounts shown in the parameter's own units
  // State: the gap it sits in and the versions that stored it (null: every version, level 2).
  Place place = Place::Front;
  const VersionRanges* versions = nullptr;
  bool neverStored = false;
  // Host list: 0 not automated; -1 in table order; n > 0 the n-th own entry.
  int host = -1;
  // No editor parameter: the own list holds null at the id (see vacant below).
  bool vacant = false;

  ParameterRow& at(Place p) { place = p; return *this; }
  ParameterRow& at(Place p, const VersionRanges& v) { place = p; versions = &v; neverStored = false; return *this; }
  ParameterRow& storedIn(const VersionRanges& v) { versions = &v; neverStored = false; return *this; }
  ParameterRow& notStored() { versions = nullptr; neverStored = true; return *this; }
  ParameterRow& hostAt(int position) { host = position; return *this; }
  ParameterRow& notAutomated() { host = 0; return *this; }
  ParameterRow& ownUnitsModulation(bool on = true) { ownUnits = on; return *this; }
  // Neither the editor nor the processing side takes modulation.
  ParameterRow& fixed() { modulatable = false; return *this; }
  ParameterRow& hiddenFromHost() { hidden = true; return *this; }
  ParameterRow& sync(std::int32_t direction) { syncDirection = direction; return *this; }
  ParameterRow& persistence(PersistenceLevel l) { level = l; return *this; }
  ParameterRow& notInEditor() { showInEditor = false; return *this; }
  ParameterRow& notInMenus() { showInMenus = false; return *this; }
  ParameterRow& plainRecord() { record = Record::Plain; return *this; }
  ParameterRow& outputRecord() { record = Record::Output; return *this; }
  // The processing record converts with `m` (the editor row has none of its own).
  ParameterRow& recordMapping(const RawParameterMapper& m) { recordMapper = &m; recordValue = defaultValue; return *this; }
};

namespace tablerow {

template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto Member>
ParameterBase& fieldOf(EffectEditorModel& model) {
  return static_cast<typename MemberOf<decltype(Member)>::Class&>(model).*Member;
}

template <auto Member>
ParameterRow rowFor(int id, const wchar_t* name, const wchar_t* description) {
  using P = typename MemberOf<decltype(Member)>::Type;
  static_assert(std::is_base_of_v<corvessa::detail::ParameterImpl<float>, P> ||
                    std::is_base_of_v<corvessa::detail::ParameterImpl<std::int32_t>, P>,
                "a table row names a float or int parameter");
  ParameterRow r;
  r.id = id;
  r.field = &fieldOf<Member>;
  r.isFloat = std::is_base_of_v<corvessa::detail::ParameterImpl<float>, P>;
  r.name = name;
  r.description = description;
  return r;
}

}  // namespace tablerow

// A user parameter the host automates: ramped and modulatable, stored at every version.
template <auto Member>
ParameterRow knob(int id, const wchar_t* name, float defaultValue,
                  boost::shared_ptr<const ParameterMapper<float>> mapper,
                  boost::shared_ptr<const ParameterFormatter<float>> formatter, const wchar_t* description) {
  ParameterRow r = tablerow::rowFor<Member>(id, name, description);
  r.defaultValue = ParameterRawData::fromFloat(defaultValue);
  r.mapper = std::move(mapper);
  r.formatter = std::move(formatter);
  return r;
}

// A read-only display the processing side writes: not stored, not automated, not shown as a
// control, modulation amounts in its own units.
template <auto Member>
ParameterRow meter(int id, const wchar_t* name, float defaultValue,
                   boost::shared_ptr<const ParameterMapper<float>> mapper,
                   boost::shared_ptr<const ParameterFormatter<float>> formatter, const wchar_t* description) {
  ParameterRow r = knob<Member>(id, name, defaultValue, std::move(mapper), std::move(formatter), description);
  r.record = ParameterRow::Record::Output;
  r.modulatable = false;
  r.syncDirection = 2;
  r.level = 0;
  r.showInEditor = false;
  r.ownUnits = true;
  r.neverStored = true;
  r.host = 0;
  return r;
}

// A position of the state that no longer holds a parameter: never stored, shown or automated; the
// processing side keeps an unread record with `recordMapper` (value 0 unless given).
template <auto Member>
ParameterRow retired(int id, const RawParameterMapper& recordMapper, float recordValue = 0.0f) {
  ParameterRow r = tablerow::rowFor<Member>(id, L"", L"");
  r.recordMapper = &recordMapper;
  r.recordValue = ParameterRawData::fromFloat(recordValue);
  r.record = ParameterRow::Record::Plain;
  r.modulatable = false;
  r.hidden = true;
  r.syncDirection = 0;
  r.level = 0;
  r.showInEditor = false;
  r.showInMenus = false;
  r.neverStored = true;
  r.host = 0;
  return r;
}

// A processing record the editor has no parameter for, kept so the records number as they always
// did: the editor's own list holds null at its id, and its position in the state (never stored)
// is held on the editor side by an empty placeholder the frame numbers after "GTO" (the first
// vacant row GTO + 1, the next GTO + 2, in id order; the order's empty sub-component positions
// after them). A plain, modulatable record unless adjusted.
inline ParameterRow vacant(int id, const RawParameterMapper& recordMapper, ParameterRawData recordValue) {
  ParameterRow r;
  r.id = id;
  r.vacant = true;
  r.recordMapper = &recordMapper;
  r.recordValue = recordValue;
  r.record = ParameterRow::Record::Plain;
  r.neverStored = true;
  r.host = 0;
  return r;
}

// A whole-number or enumerated parameter: taken as it is at the block start.
template <auto Member>
ParameterRow choice(int id, const wchar_t* name, std::int32_t defaultValue,
                    boost::shared_ptr<const ParameterMapper<std::int32_t>> mapper,
                    boost::shared_ptr<const ParameterFormatter<std::int32_t>> formatter, const wchar_t* description) {
  ParameterRow r = tablerow::rowFor<Member>(id, name, description);
  r.defaultValue = ParameterRawData::fromInt(defaultValue);
  r.mapper = std::move(mapper);
  r.formatter = std::move(formatter);
  r.record = ParameterRow::Record::Plain;
  return r;
}

// Defaults "Enabled" after every own entry of the host list.
inline constexpr int kEnabledHostLast = 1 << 16;

class ParameterTable {
 public:
  // `enabledHost`: where Defaults "Enabled" stands among the host entries (0: before the own ones).
  ParameterTable(const UnitVersions& versions, std::span<const StateStep> order, std::vector<ParameterRow> rows,
                 int enabledHost = 0);
  ParameterTable(const ParameterTable&) = delete;
  ParameterTable& operator=(const ParameterTable&) = delete;

  int size() const { return static_cast<int>(rows_.size()); }
  const ParameterRow& row(int id) const { return rows_.at(static_cast<std::size_t>(id)); }
  const StandardRanges& ranges() const { return ranges_; }
  // The state order as the editor reaches it, and as the processing records do (the two differ
  // only at vacant rows).
  const FlatLayout& layout() const { return layout_; }
  const FlatLayout& recordLayout() const { return recordLayout_; }
  // How many placeholders the editor holds after "GTO": one per vacant row, then one per empty
  // sub-component position of the order.
  int vacancies() const { return vacancies_; }

  // Sets up the editor rows of `model`; returns them in id order and in host order.
  void initEditor(EffectEditorModel& model, std::vector<ParameterBase*>& own, std::vector<ParameterBase*>& host) const;

 private:
  StandardRanges ranges_;
  std::vector<ParameterRow> rows_;
  int enabledHost_;
  int vacancies_;
  FlatLayout layout_;
  FlatLayout recordLayout_;
};

}  // namespace corvessa::effects
