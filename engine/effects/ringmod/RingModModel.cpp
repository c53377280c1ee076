// The Ring Mod's model: parameters, the "Modulator" slot, state order, descriptor, controller and
// registration.
#include "RingMod.h"

#include <corvessa/effects/ParameterTable.h>

#include <stdexcept>

namespace corvessa::ringmod {

namespace {

using namespace effects;
using M = RingModEditorModel;

// Ties one parameter table and one identity to the editor model, the DSP model and the
// registration. Both model constructors prepare their modulator slot and then finish with the same
// kTable, so the two sides share one layout. The controller afterwards extends the editor's source
// list to suit the host. Objects at namespace scope are initialised in the order written here, so
// the mappers must stay above kTable, which copies their pointers, and kRegistered must stay below
// everything it relies on.
const boost::shared_ptr<const ExponentialMapper<float>> kFrequencyMapper(new ExponentialMapper<float>(10.0f, 10240.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
// The sign picks the half of the modulator that is kept: for a sine, 0.5 gives a half-wave with
// mean 1/pi, 1 a full wave with mean 2/pi, and negative values mirror this.
const boost::shared_ptr<const LinearMapper<float>> kRectifyMapper(new LinearMapper<float>(-1.0f, 1.0f));
const LinearMapper<std::int32_t> kUnusedMapper(0, 3);

// The routing version leads the modulation globals here, and the retired position follows the
// slots' "Multiplier".
constexpr auto kOrder = join(std::array{
    state::defaults(DefaultsDspModel::Enabled),
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion),
    state::globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
    state::defaults(DefaultsDspModel::Reserved),
    state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
    state::own(Place::AfterMultiplier),
}, kModulationTail);

// Built at load, before any factory runs; immutable and shared by every instance.
const ParameterTable kTable({kModelVersion, 1006, 1024, 1032, 1033}, kOrder, {
    knob<&M::frequency>(Frequency, L"Frequency", 440.0f, kFrequencyMapper, formatters::hz(),
                        L"The base frequency of the internal oscillator or filter cutoff for the internal noise "
                        L"generator."),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kUnitMapper, formatters::percent(),
                     L"Shifts the frequency of the internal generator slightly for left and right channels to achieve "
                     L"a stereo effect.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    knob<&M::bias>(Bias, L"Bias", 0.0f, kUnitMapper, formatters::percent(),
                   L"Amount of positive bias to add to the secondary input.")
        .ownUnitsModulation(),
    knob<&M::rectify>(Rectify, L"Rectify", 0.0f, kRectifyMapper, formatters::percent(),
                      L"Amount of positive or negative rectification to apply to the of the secondary input.")
        .ownUnitsModulation(),
    // A position without a parameter; its unread record keeps the records numbered as before.
    vacant(Unused, kUnusedMapper, ParameterRawData::fromInt(0)).fixed().at(Place::AfterMultiplier),
});

// The 5 is reported as the category and the 2 as the auxiliary input channels, which give a VST2
// host four inputs in all.
const EffectIdentity kIdentity{
    L"qnrm", L"Ring Mod", L"qRn Ring Mod", kModelVersion, 5, 0xFF6A4EFFu, 2,
    {0x716E726Du, 0x52696E67u, 0x4D6F6420u, 0x00020100u}};

}  // namespace

void getRingModDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

RingModEditorModel::RingModEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Each option has the same number as its stored id and its DSP source. These ids are negative,
  // which leaves 0 free for the host's side input.
  modulator.setup(L"Modulator",
                  {{L"Sine Oscillator", SineOscillator, SineOscillator, true},
                   {L"Low-pass Noise", LowPassNoise, LowPassNoise, true},
                   {L"Band-pass Noise", BandPassNoise, BandPassNoise, true},
                   {L"Self", Self, Self, true}},
                  2);
  modulator.setVersionRanges({{0, kModelVersion, 2}});
  finishEffect(kTable);
}

RingModDspModel::RingModDspModel() : EffectDspModel(kOwnParameters) {
  modulator.init();
  finishEffect(kTable);
}

// The slot is the only source, so an index other than 0, negative ones included, throws.
InputSourceDsp& RingModDspModel::getInputSource(int index) {
  if (index != 0) throw std::out_of_range("the Ring Mod has one input source");
  return modulator;
}

RingModController::RingModController(boost::shared_ptr<RingModEditorModel> model, HostContext context)
    : Base(model, context) {
  const std::int32_t kind = context.kind;
  // Other host kinds, such as HostKnotlet, keep just the four fixed options.
  if (kind == HostVst2 || kind == HostVst3 || kind == HostAudioUnit || kind == HostAax) {
    const wchar_t* name = kind == HostAax ? L"Key Input" : L"INPUT 3+4";
    // Adds to the fixed options. Id 0 is written to saved states, so it has to be the same under
    // both names.
    model_->modulator.setAvailableSources(
        boost::shared_ptr<const InputSourceOptions>(new InputSourceOptions{{name, 0, 0, true}}));
  }
}

// The function-local static registers on the first call; later calls return that first result.
bool registerRingMod() {
  static const bool registered = registerEffect<RingModUnit>();
  return registered;
}

namespace {
// Registers while the module loads, after kIdentity and kTable above have been built.
const bool kRegistered = registerRingMod();
}  // namespace

}  // namespace corvessa::ringmod
