/*
 * Defines the pieces a model is made of: constructors give each parameter its name, default,
 * mapper and formatter, and the rawParameter tables give it a fixed position within its component.
 * attach passes the root down the tree and makes each component the owner of its parameters, while
 * collectComponents lists the same tree in the order that flat parameter rows refer to. Table
 * positions serve as addresses for the flat list and the modulation configuration, so an entry
 * cannot move without changing its users.
 */
#include <corvessa/model/Components.h>
#include <corvessa/runtime/Text.h>

#include <sstream>

namespace corvessa {

boost::shared_ptr<ParameterBase> EditorModelComponent::parameter(int i) { return alias(rawParameter(i)); }
boost::shared_ptr<DataSlotEditorBase> EditorModelComponent::dataSlot(int i) { return alias(rawDataSlot(i)); }
boost::shared_ptr<EditorModelComponent> EditorModelComponent::component(int i) { return alias(rawComponent(i)); }

// Works from the top down: each child gets the same root and this component as its parent, and is
// fully attached before this component's parameters get their owner. Null entries are skipped.
void EditorModelComponent::attach(const boost::weak_ptr<EditorModel>& root, const boost::weak_ptr<EditorModelComponent>& parent) {
  root_ = root;
  parent_ = parent;
  const boost::shared_ptr<EditorModelComponent> self = alias(this);
  for (int i = 0; i < componentCount(); ++i)
    if (EditorModelComponent* c = rawComponent(i)) c->attach(root, self);
  for (int i = 0; i < parameterCount(); ++i)
    if (ParameterBase* p = rawParameter(i)) p->setOwner(self);
}

// Depth first, parents before children. A root with children A and B, where A holds A1, gives 0
// root, 1 A, 2 A1, 3 B. buildFlatList indexes its rows into this order, and a null child takes up
// no position.
void collectComponents(EditorModelComponent& component, std::vector<EditorModelComponent*>& out) {
  out.push_back(&component);
  for (int i = 0; i < component.componentCount(); ++i)
    if (EditorModelComponent* c = component.rawComponent(i)) collectComponents(*c, out);
}

// --- persisted parameter paths ---------------------------------------------------------------------

void PersistedDataSlotEditor<ParameterPath>::readState(StateReadContext& context) {
  // The stored form is one flag byte, followed by the path only when the flag is not 0.
  if (context.in == nullptr) return;
  char flag = 0;
  context.in->get(flag);
  // A stream that ends before the flag counts as no path, so the slot is cleared rather than left
  // with its old value.
  if (!*context.in || flag == 0) {
    setValue({}, ChangeFlags::FromState);
    return;
  }
  setValue(ParameterPath::read(*context.in), ChangeFlags::FromState);
}

void PersistedDataSlotEditor<ParameterPath>::writeState(StateReadContext& context) const {
  if (context.out == nullptr) return;
  const auto& path = get();
  context.out->put(path ? 1 : 0);
  if (path) ParameterPath::write(*context.out, *path);
}

// --- standard sub-models ---------------------------------------------------------------------------

namespace {

// Tells apart three ranges only: a low end of -1 picks -1 to 1, a high end of 100 picks 0 to 100,
// and anything else gets 0 to 1048576. A new range needs its own mapper and branch here.
const boost::shared_ptr<const LinearMapper<float>>& linear(float lo, float hi) {
  static const boost::shared_ptr<const LinearMapper<float>> m11(new LinearMapper<float>(-1, 1)),
      m0100(new LinearMapper<float>(0, 100)), rate(new LinearMapper<float>(0, 1048576));
  return lo == -1 ? m11 : (hi == 100 ? m0100 : rate);
}
// Any high end other than 128 gets the 0 to 1048576 mapper.
const boost::shared_ptr<const LinearMapper<std::int32_t>>& integer(std::int32_t hi) {
  static const boost::shared_ptr<const LinearMapper<std::int32_t>> voices(new LinearMapper<std::int32_t>(0, 128)),
      samples(new LinearMapper<std::int32_t>(0, 1048576));
  return hi == 128 ? voices : samples;
}
template <typename T>
const boost::shared_ptr<const NullFormatter<T>>& nullFormatter() {
  static const boost::shared_ptr<const NullFormatter<T>> f(new NullFormatter<T>());
  return f;
}

}  // namespace

ModulationEditorModel::ModulationEditorModel() {
  source.init(L"Source", {}, nullFormatter<ModulationSourceId>(), false, L"", false, 1, 2, true, true);
  target.init(L"Target", {}, nullFormatter<ModulationTargetId>(), false, L"", false, 1, 2, true, true);
  amount.init(L"Amount", 0.0f, linear(-1, 1), formatters::percent(), true, L"", false, 1, 2, true, true);
  multiplier.init(L"Multiplier", 1.0f, linear(0, 100), formatters::percent(), false, L"", false, 1, 0, false, true);
  curve.init(L"Curve", 0.0f, linear(-1, 1), formatters::percent(), false, L"", false, 1, 2, true, true);
  enabled.init(L"Enabled", 1, mappers::boolMapper(), formatters::onOff(), false, L"Enable/disable this modulation.",
               false, 1, 2, true, true);
  amount.ownUnitsModulation = multiplier.ownUnitsModulation = curve.ownUnitsModulation = true;
}

// The order fixes the modulation configuration index: modulationConfigParameterRef takes (i - 8) %
// 6 as the position here, so index 10 is the amount of slot 0. A position outside 0 to 5 gives
// null.
ParameterBase* ModulationEditorModel::rawParameter(int i) {
  ParameterBase* table[] = {&source, &target, &amount, &multiplier, &curve, &enabled};
  return i >= 0 && i < 6 ? table[i] : nullptr;
}

GlobalsEditorModel::GlobalsEditorModel() {
  // Each slot must know its position, because removeModulations works from getIndex of the slots
  // it is given.
  for (int i = 0; i < kSlots; ++i) slots_[static_cast<std::size_t>(i)].setIndex(i);
  modulationConfigurationVersion.init(L"Modulation configuration version", 0, nullptr, nullFormatter<std::int32_t>(),
                                      false, L"", false, 1, 0, false, true);
  activeModulations.init(L"Active modulations", 0, nullptr, nullFormatter<std::int32_t>(), false, L"", false, 1, 2, true,
                         true);
  selectedModulationSource.init(L"Selected modulation source", {}, nullFormatter<ModulationSourceId>(), false, L"",
                                false, 1, 0, false, true);
  highlightedModulationSource.init(L"Highlighted modulation source", {}, nullFormatter<ModulationSourceId>(), false,
                                   L"", false, 1, 0, false, true);
  highlightedModulationTarget.init(L"Highlighted modulation target", {}, nullFormatter<ModulationTargetId>(), false,
                                   L"", false, 1, 0, false, true);
  highlightedModulationAuxSource.init(L"Highlighted modulation AUX source", {}, nullFormatter<ModulationSourceId>(),
                                      false, L"", false, 1, 0, false, true);
  modulationSourceMaxedOut.init(L"Modulation Source Maxed Out", 0, mappers::boolMapper(), formatters::emptyBool(), false,
                                L"", false, 1, 0, false, true);
  monoLegato.init(L"Mono Legato", 0, mappers::boolMapper(), formatters::emptyBool(), false, L"", false, 1, 0, false, true);
}

GlobalsEditorModel::~GlobalsEditorModel() = default;

// These eight are configuration indexes 0 to 7. modulationConfigParameterRef has the 8 built in
// and starts the slots right after them, so a change of this count must be made there too.
ParameterBase* GlobalsEditorModel::rawParameter(int i) {
  ParameterBase* table[] = {&modulationConfigurationVersion, &activeModulations,           &selectedModulationSource,
                            &highlightedModulationSource,    &highlightedModulationTarget, &highlightedModulationAuxSource,
                            &modulationSourceMaxedOut,       &monoLegato};
  return i >= 0 && i < 8 ? table[i] : nullptr;
}

DefaultsEditorModel::DefaultsEditorModel() {
  const auto& b = mappers::boolMapper();
  enabled.init(L"Enabled", 1, b, formatters::onOff(), true,
               L"Enable/disable this knotlet. A disabled knotlet may still cause a CPU load.", false, 1, 2, true, true);
  // Has no name, mapper or formatter, yet holds position 1 in the table below, so the later
  // positions depend on it.
  reserved.init(L"", 1, nullptr, nullptr, false, L"", false, 1, 0, false, true);
  minimized.init(L"Minimized", 0, b, formatters::emptyBool(), false, L"", false, 1, 1, true, true);
  useLowPrecisionLogicWorkaround.init(L"Use Low Precision Logic Workaround", 0, b, formatters::onOff(), false, L"", false,
                                     1, 1, true, true);
  lockedRuntime.init(L"Locked", 0, b, formatters::onOff(), false, L"None", false, 1, 0, false, true);
  // Shares its name with lockedRuntime, so the two are told apart by table position: 4 for that
  // one, 5 for this one.
  locked.init(L"Locked", 0, b, formatters::onOff(), false, L"None", false, 1, 2, true, true);
  parentGroup.init(L"Parent Group", 0, nullptr, nullFormatter<std::int32_t>(), false, L"", false, 1, 1, true, true);
  sampleRate.init(L"Sample Rate", 0.0f, linear(0, 1048576), formatters::hz(), false, L"", false, 1, 0, false, true);
  voiceCount.init(L"Voice Count", 0, integer(128), formatters::plainInt(), false, L"", false, 1, 0, false, true);
  latency.init(L"Latency", 0, integer(1048576), formatters::plainInt(), false, L"", false, 1, 0, false, true);
  globalTimeOffset.init(L"Global Time Offset", 0, integer(1048576), formatters::plainInt(), false, L"", false, 1, 0, false,
                        true);
  sampleRate.ownUnitsModulation = voiceCount.ownUnitsModulation = latency.ownUnitsModulation =
      globalTimeOffset.ownUnitsModulation = true;
}

ParameterBase* DefaultsEditorModel::rawParameter(int i) {
  ParameterBase* table[] = {&enabled,   &reserved,   &minimized,  &useLowPrecisionLogicWorkaround,
                            &lockedRuntime, &locked, &parentGroup, &sampleRate,
                            &voiceCount, &latency,   &globalTimeOffset};
  return i >= 0 && i < 11 ? table[i] : nullptr;
}

// Gives the same range and default as globalTimeOffset above but leaves ownUnitsModulation as the
// caller has it.
void initGlobalTimeOffsetParameter(IntParameter& gto) {
  gto.init(L"GTO", 0, integer(1048576), formatters::plainInt(), false, L"", false, 1, 0, false, true);
}

}  // namespace corvessa

namespace corvessa {

AutomationSlotEditorModel::AutomationSlotEditorModel() {
  // linear has no 0 to 1 range and would answer with 0 to 1048576, hence the separate mapper.
  static const boost::shared_ptr<const LinearMapper<float>> unit(new LinearMapper<float>(0, 1));
  static const boost::shared_ptr<const LinearMapper<std::int32_t>> samples(new LinearMapper<std::int32_t>(0, 1048576));
  value.init(L"Value", 0.0f, unit, formatters::percent(), false, L"", false, 1, 1, false, true);
  gto.init(L"GTO", 0, samples, formatters::plainInt(), false, L"", false, 1, 0, false, true);
  value.ownUnitsModulation = gto.ownUnitsModulation = true;
}

}  // namespace corvessa
