/*
 * Gives an effect's editor model and its processing model one matching flat parameter order, built
 * from the component-and-parameter rows of a FlatLayout. StandardRanges holds the version ranges
 * those rows point to, and the layout calls append rows in the order they are made. Both models
 * keep the effect's own parameters first and the time offset directly behind them; the editor
 * alone adds placeholders after that. finishEffect comes last on either side, because it resolves
 * the rows against parameters that must already be in place. A ParameterTable can drive both
 * sides, or an effect can fill in its parameters itself and pass a layout.
 */
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/effects/ParameterTable.h>

#include <algorithm>

#include <stdexcept>

namespace corvessa::effects {

// Each non-empty range ends at v.model; stored starts at 0 and the others at the version given for
// their field. parentGroup and curveEnabled start at the same version and differ only in the third
// number, so they are not interchangeable.
StandardRanges::StandardRanges(const UnitVersions& v)
    : none{},
      stored{{0, v.model, 2}},
      minimized{{v.minimized, v.model, 1}},
      lowPrecision{{v.lowPrecision, v.model, 1}},
      locked{{v.locked, v.model, 2}},
      parentGroup{{v.parentGroup, v.model, 1}},
      curveEnabled{{v.parentGroup, v.model, 2}} {}

// The result points at a member of this object, so it stays valid only as long as the object
// lives. The same holds for slot() and defaults().
const VersionRanges* StandardRanges::globals(int parameter) const {
  return parameter == GlobalsDspModel::ActiveModulations ? &stored : &none;
}

const VersionRanges* StandardRanges::slot(int parameter) const {
  switch (parameter) {
    case ModulationDspModel::Source:
    case ModulationDspModel::Target:
    case ModulationDspModel::Amount: return &stored;
    case ModulationDspModel::Curve:
    case ModulationDspModel::Enabled: return &curveEnabled;
    default: return &none;  // "Multiplier"
  }
}

const VersionRanges* StandardRanges::defaults(int parameter) const {
  switch (parameter) {
    case DefaultsDspModel::Enabled: return &stored;
    case DefaultsDspModel::Minimized: return &minimized;
    case DefaultsDspModel::UseLowPrecisionLogicWorkaround: return &lowPrecision;
    case DefaultsDspModel::Locked: return &locked;
    case DefaultsDspModel::ParentGroup: return &parentGroup;
    default: return &none;
  }
}

// The row keeps the address of `ranges`, not a copy, so the caller's object must outlive the
// layout; a temporary would leave the row dangling.
FlatLayout& FlatLayout::own(int parameter, const VersionRanges& ranges) {
  rows_.push_back({kOwnComponent, parameter, &ranges});
  return *this;
}

// Both ends are inclusive, and first > last adds nothing.
FlatLayout& FlatLayout::own(int first, int last, const VersionRanges& ranges) {
  for (int p = first; p <= last; ++p) own(p, ranges);
  return *this;
}

FlatLayout& FlatLayout::globals(int first, int last) {
  for (int p = first; p <= last; ++p) rows_.push_back({kGlobalsComponent, p, ranges_.globals(p)});
  return *this;
}

// The slot is the outer loop, so a call for parameters a and b yields 0a, 0b, 1a, 1b and so on.
// Two separate calls would instead put a for the whole set of slots before the first b, which is a
// different flat order.
FlatLayout& FlatLayout::slots(int first, int last) {
  for (int s = 0; s < GlobalsEditorModel::kSlots; ++s)
    for (int p = first; p <= last; ++p) rows_.push_back({kFirstSlotComponent + s, p, ranges_.slot(p)});
  return *this;
}

FlatLayout& FlatLayout::defaults(int parameter) {
  rows_.push_back({kDefaultsComponent, parameter, ranges_.defaults(parameter)});
  return *this;
}

FlatLayout& FlatLayout::component(int component, int first, int last, const VersionRanges& ranges) {
  for (int p = first; p <= last; ++p) rows_.push_back({component, p, &ranges});
  return *this;
}

FlatLayout& FlatLayout::component(int component, int parameter, const VersionRanges& ranges) {
  rows_.push_back({component, parameter, &ranges});
  return *this;
}

// Packs four characters into one integer, the first in the highest byte: L"ABCD" gives 0x41424344.
// Each character is cut to its low 8 bits, and `code` must hold at least four characters because
// the length is not checked.
std::int32_t codeOf(const wchar_t* code) {
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<std::uint8_t>(code[i]);
  return static_cast<std::int32_t>(id);
}

void fillEffectDescriptor(PluginDescriptor& d, const EffectIdentity& e) {
  // Start from a fresh descriptor so that no field keeps a value from an earlier use of `d`.
  d = PluginDescriptor{};
  d.displayName = e.displayName;
  d.fullName = e.fullName;
  d.id = codeOf(e.code);
  d.modelVersion = e.modelVersion;
  d.version = 0x00020100;
  d.isInstrument = false;
  d.isEffect = true;
  d.isEffectsHost = false;
  d.receivesMidi = false;
  d.auxInputChannels = e.auxInputChannels;
  d.auxOutputChannels = 0;
  d.category = e.category;
  for (int i = 0; i < 4; ++i) d.classId[i] = e.classId[i];
  d.productInfo.codeText = e.code;
  d.productInfo.fullNameText = e.fullName;
  d.productInfo.nameText = e.displayName;
  d.productInfo.presetTypeText = e.code;
  d.productInfo.colour = static_cast<std::int32_t>(e.colour);
  d.productInfo.knotlet = true;
}

void initUserParameter(FloatParameter& p, const std::wstring& name, float defaultValue,
                       boost::shared_ptr<const ParameterMapper<float>> mapper,
                       boost::shared_ptr<const ParameterFormatter<float>> formatter, const std::wstring& description) {
  // The literals mean, in order: modulatable, the description, not hidden, sync direction 1, level
  // 2, shown in the editor and in menus.
  p.init(name, defaultValue, std::move(mapper), std::move(formatter), true, description, false, 1, 2, true, true);
}

void initMeterParameter(FloatParameter& p, const std::wstring& name, float defaultValue,
                        boost::shared_ptr<const ParameterMapper<float>> mapper,
                        boost::shared_ptr<const ParameterFormatter<float>> formatter, const std::wstring& description) {
  // Unlike a user parameter, a meter is not modulatable, has sync direction 2 and level 0, and is
  // left out of the editor while still shown in menus.
  p.init(name, defaultValue, std::move(mapper), std::move(formatter), false, description, false, 2, 0, false, true);
  p.ownUnitsModulation = true;
}

// The base class is constructed before the members whose addresses it receives, so its constructor
// may keep these pointers but must not use the objects behind them.
EffectEditorModel::EffectEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EditorModel(&defaultsModel, &globalsModel, &gto, descriptor, context) {
  initGlobalTimeOffsetParameter(gto);
  gto.ownUnitsModulation = true;
}

// The indices match EffectDspModel::getComponent: 0 is globals, 1 is defaults. Here an unknown
// index gives null, while the processing side throws.
EditorModelComponent* EffectEditorModel::rawComponent(int i) {
  if (i == 0) return &globalsModel;
  if (i == 1) return &defaultsModel;
  return nullptr;
}

void EffectEditorModel::finishEffect(std::vector<ParameterBase*> own, const std::vector<ParameterBase*>& hostOwn,
                                     const FlatLayout& layout) {
  // The time offset goes directly behind the own parameters, so with N of them its index is N, as
  // in the processing records.
  own.push_back(&gto);
  // Must precede buildFlatList, since layout rows name own parameters by their position in this
  // vector.
  own_ = std::move(own);
  buildFlatList(layout.rows());
  // Defaults "Enabled" leads unless the effect places it in its own host order.
  std::vector<ParameterBase*> automation;
  if (std::find(hostOwn.begin(), hostOwn.end(), &defaultsModel.enabled) == hostOwn.end())
    automation.push_back(&defaultsModel.enabled);
  automation.insert(automation.end(), hostOwn.begin(), hostOwn.end());
  buildAutomationList(automation);
}

// Indices run through own_ first and then on into the placeholders. With 10 table rows, 0 to 9 are
// the rows, 10 is the time offset and 11 is the first placeholder. A vacant row's own index yields
// null.
ParameterBase* EffectEditorModel::rawParameter(int i) {
  if (i < 0) return nullptr;
  const auto at = static_cast<std::size_t>(i);
  if (at < own_.size()) return own_[at];
  if (at - own_.size() < placeholders_.size()) return placeholders_[at - own_.size()].get();
  return nullptr;
}

void EffectEditorModel::finishEffect(const ParameterTable& table) {
  std::vector<ParameterBase*> own, host;
  table.initEditor(*this, own, host);
  // Empty, unstored and unseen: they only hold the vacant rows' positions in the flat list.
  for (int i = 0; i < table.vacancies(); ++i) {
    placeholders_.push_back(std::make_unique<BoolParameter>());
    placeholders_.back()->init(L"", 0, nullptr, nullptr, false, L"", false, 1, 0, false, true);
  }
  // The placeholders have to exist by now, because the table's editor layout refers to them by
  // index.
  finishEffect(std::move(own), host, table.layout());
}

// One extra record at the end holds the time offset. The vector gets its final size here, which
// matters because finishEffect hands out a pointer into it.
EffectDspModel::EffectDspModel(int ownParameters) : own_(static_cast<std::size_t>(ownParameters) + 1) {
  own_.back().mapper = &dspmappers::integer(0, 1048576);  // "GTO"
}

DspParameter& EffectDspModel::getParameter(int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= own_.size()) throw std::out_of_range("no such effect parameter");
  return own_[static_cast<std::size_t>(i)];
}

DspModelComponent& EffectDspModel::getComponent(int i) {
  if (i == 0) return globals_;
  if (i == 1) return defaults_;
  throw std::out_of_range("an effect has two components");
}

// Both slots belong to the defaults component; the effect itself has none.
DataSlotDspBase& EffectDspModel::getDataSlot(int i) {
  if (i == 0) return defaults_.automationSlot();
  if (i == 1) return defaults_.masterDspSlot();
  throw std::out_of_range("an effect has two data slots");
}

// Reached for layout rows whose component number lies above kDefaultsComponent, so a layout that
// names a sub-component this model lacks fails during setup.
DspParameter& EffectDspModel::componentRecord(int, int) {
  throw std::out_of_range("the effect has no further components");
}

void EffectDspModel::initUserRecord(int i, const RawParameterMapper& mapper, float value) {
  DspParameter& p = own(i);
  p.mapper = &mapper;
  p.smoothed = true;
  p.modulatable = true;
  p.value = p.baseValue = ParameterRawData::fromFloat(value);
}

// Leaves the smoothed and modulatable flags untouched, unlike initUserRecord.
void EffectDspModel::initOutputRecord(int i, const RawParameterMapper& mapper, float value) {
  DspParameter& p = own(i);
  p.mapper = &mapper;
  p.value = p.baseValue = ParameterRawData::fromFloat(value);
}

void EffectDspModel::initIntRecord(int i, const RawParameterMapper& mapper, std::int32_t value, bool modulatable) {
  DspParameter& p = own(i);
  p.mapper = &mapper;
  p.modulatable = modulatable;
  p.value = p.baseValue = ParameterRawData::fromInt(value);
}

void EffectDspModel::finishEffect(const ParameterTable& table) {
  // The extra one is the time offset record, which has no table row: 12 rows need 13 records.
  if (table.size() + 1 != static_cast<int>(own_.size())) throw std::logic_error("the table and the records differ in size");
  initRecords(table);
  finishEffect(table.recordLayout());
}

void EffectDspModel::initRecords(const ParameterTable& table) {
  for (int i = 0; i < table.size(); ++i) {
    const ParameterRow& r = table.row(i);
    DspParameter& p = own(i);
    // The record holds a plain pointer, so whatever owns the mapper, such as the table row, must
    // outlive this model.
    p.mapper = r.recordMapper != nullptr ? r.recordMapper : r.mapper.get();
    p.smoothed = r.record == ParameterRow::Record::Ramped;
    p.modulatable = r.record != ParameterRow::Record::Output && r.modulatable;
    // A row's recordValue counts only together with its recordMapper; without one, the record
    // shares the editor's mapper and default value.
    p.value = p.baseValue = r.recordMapper != nullptr ? r.recordValue : r.defaultValue;
  }
}

// Turns each row into a record and registers it in row order, which fixes the flat index. That
// order has to match the editor's flat list for the two sides to agree on an index.
void EffectDspModel::finishEffect(const FlatLayout& layout) {
  for (const FlatParameterRow& row : layout.rows()) {
    DspParameter* p = nullptr;
    if (row.component == kOwnComponent)
      p = &own(row.parameter);
    else if (row.component == kGlobalsComponent)
      p = &globals_.getParameter(row.parameter);
    else if (row.component == kDefaultsComponent)
      p = &defaults_.getParameter(row.parameter);
    else if (row.component > kDefaultsComponent)
      p = &componentRecord(row.component, row.parameter);
    else
      p = &globals_.row(row.component - kFirstSlotComponent).getParameter(row.parameter);
    if (p == nullptr) throw std::logic_error("a layout row names no parameter");
    // The registered records share the time offset's value by address, so a change to it reaches
    // them without another pass.
    p->delay = &own_.back().value;
    addFlatParameter(*p);
  }
  // Set before finishParameters so that the flag is in place when the list is completed.
  globals_.getParameter(GlobalsDspModel::ModulationConfigurationVersion).changesRouting = true;
  finishParameters();
}

}  // namespace corvessa::effects
