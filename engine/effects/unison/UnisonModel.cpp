// The Ensemble's model: parameters, state order, descriptor and registration.
#include "Unison.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::unison {

namespace {

using namespace effects;
using M = UnisonEditorModel;

const VersionRanges kMotionRanges{{1001, kModelVersion, 2}};  // stored from 1001 on

// The DSP clamps the count to the same 2 to 16, so a wider range here would have no effect without
// more voice slots there.
const boost::shared_ptr<const LinearMapper<std::int32_t>> kVoicesMapper(new LinearMapper<std::int32_t>(2, 16));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kVoicesFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L"voices"));
const boost::shared_ptr<const EnumMapper<UnisonConstants::Motion>> kMotionMapper(new EnumMapper<UnisonConstants::Motion>());
// The names stand in enum order. Parsing ignores case and takes the first name that begins with
// the text: "s" gives Symmetric, "si" gives Sine, and "Sine wave" matches none and falls back to
// Random.
const boost::shared_ptr<const EnumFormatter<UnisonConstants::Motion>> kMotionFormatter(
    new EnumFormatter<UnisonConstants::Motion>({L"Random", L"Symmetric", L"Sine"}));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));

// "Motion" joined between "Use Low Precision Logic Workaround" and "Locked Level 0".
constexpr auto kOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::UseLowPrecisionLogicWorkaround),
    state::own(Place::AfterRouting),
    state::defaults(DefaultsDspModel::LockedLevel0),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::defaults(DefaultsDspModel::Locked),
}, kClosingSteps);

// The host list: the four sound controls, "Enabled", then "Motion".
const ParameterTable kTable({kModelVersion, 0, 0, 1003, 1004}, kOrder, {
    choice<&M::voices>(Voices, L"Voices", 8, kVoicesMapper, kVoicesFormatter, L"Sets the number of unison voices.")
        .fixed().ownUnitsModulation().hostAt(1),
    choice<&M::motion>(MotionParameter, L"Motion", UnisonConstants::Random, kMotionMapper, kMotionFormatter,
                       L"Selects the pattern in which the voices are modulated.")
        .fixed().at(Place::AfterRouting, kMotionRanges).hostAt(5),
    knob<&M::detune>(Detune, L"Detune", 0.0f, kUnitMapper, formatters::percent(),
                     L"Detunes unison voices by modulating their time delay.")
        .ownUnitsModulation().hostAt(2),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kUnitMapper, formatters::percent(),
                     L"Adds stereo width by panning unison voices left and right.")
        .ownUnitsModulation().hostAt(3),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(), kMixDescription).ownUnitsModulation().hostAt(4),
}, 4);

// The tests pin the full name, version, category 5 and the colour, so a change here has to be made
// there too.
const EffectIdentity kIdentity{
    L"qnun", L"Ensemble", L"qRn Ensemble", kModelVersion, 5, 0xFF316283u, 0,
    {0x716E756Eu, 0x456E7365u, 0x6D626C65u, 0x00020100u}};

}  // namespace

// The host kind is ignored: each kind gets the same descriptor.
void getUnisonDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

UnisonEditorModel::UnisonEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Editor and DSP models are both finished from kTable, which keeps their parameter indices and
  // state order in step.
  finishEffect(kTable);
}

// kOwnParameters is the enumerator after Mix, so a new parameter has to go before it to be
// counted.
UnisonDspModel::UnisonDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// The function-local static makes repeated calls harmless: the effect is registered once and later
// calls return the first result.
bool registerUnison() {
  static const bool registered = registerEffect<UnisonUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation. It stands below kTable and kIdentity because
// objects in one source file are initialised from top to bottom.
const bool kRegistered = registerUnison();
}  // namespace

}  // namespace corvessa::unison
