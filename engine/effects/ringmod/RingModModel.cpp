// The Ring Mod's model: parameters, the "Modulator" slot, state order, descriptor, controller and
// registration.
#include "RingMod.h"

#include <stdexcept>

namespace corvessa::ringmod {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

// Built at load, before any factory runs; immutable and shared by every instance.
const StandardRanges kRanges({kModelVersion, 1006, 1024, 1032, 1033});

const boost::shared_ptr<const ExponentialMapper<float>> kFrequencyMapper(new ExponentialMapper<float>(10.0f, 10240.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kRectifyMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kUnusedMapper(new LinearMapper<std::int32_t>(0, 3));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Frequency, Rectify, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .defaults(DefaultsDspModel::Reserved)
        .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
        .own(Unused, kRanges.none)
        .defaults(DefaultsDspModel::Minimized)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .defaults(DefaultsDspModel::Locked)
        .slots(ModulationDspModel::Curve, ModulationDspModel::Enabled)
        .defaults(DefaultsDspModel::ParentGroup)
        .globals(GlobalsDspModel::HighlightedModulationAuxSource)
        .own(Gto, kRanges.none);
    for (int d = DefaultsDspModel::SampleRate; d <= DefaultsDspModel::GlobalTimeOffset; ++d) f.defaults(d);
    f.globals(GlobalsDspModel::MonoLegato);
    return f;
  }();
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qnrm", L"Ring Mod", L"qRn Ring Mod", kModelVersion, 5, 0xFF6A4EFFu, 2,
    {0x716E726Du, 0x52696E67u, 0x4D6F6420u, 0x00020100u}};

void initSound(FloatParameter& p, const std::wstring& name, float value,
               boost::shared_ptr<const ParameterMapper<float>> mapper,
               boost::shared_ptr<const ParameterFormatter<float>> formatter, bool ownUnits, const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getRingModDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

RingModEditorModel::RingModEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  initSound(frequency, L"Frequency", 440.0f, kFrequencyMapper, formatters::hz(), false,
            L"The base frequency of the internal oscillator or filter cutoff for the internal noise generator.");
  initSound(spread, L"Spread", 0.0f, kUnitMapper, formatters::percent(), true,
            L"Shifts the frequency of the internal generator slightly for left and right channels to achieve a stereo "
            L"effect.");
  initSound(mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(), true,
            L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  initSound(bias, L"Bias", 0.0f, kUnitMapper, formatters::percent(), true,
            L"Amount of positive bias to add to the secondary input.");
  initSound(rectify, L"Rectify", 0.0f, kRectifyMapper, formatters::percent(), true,
            L"Amount of positive or negative rectification to apply to the of the secondary input.");
  // A position that holds no parameter: never stored, never reset, never shown.
  unused.init(L"", 0, nullptr, nullptr, false, L"", true, 0, 0, false, false);
  modulator.setup(L"Modulator",
                  {{L"Sine Oscillator", SineOscillator, SineOscillator, true},
                   {L"Low-pass Noise", LowPassNoise, LowPassNoise, true},
                   {L"Band-pass Noise", BandPassNoise, BandPassNoise, true},
                   {L"Self", Self, Self, true}},
                  2);
  modulator.setVersionRanges({{0, kModelVersion, 2}});
  finishEffect({&frequency, &spread, &mix, &bias, &rectify, &unused}, {&frequency, &spread, &mix, &bias, &rectify},
               layout());
}

RingModDspModel::RingModDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Frequency, *kFrequencyMapper, 440.0f);
  initUserRecord(Spread, *kUnitMapper, 0.0f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  initUserRecord(Bias, *kUnitMapper, 0.0f);
  initUserRecord(Rectify, *kRectifyMapper, 0.0f);
  initIntRecord(Unused, *kUnusedMapper, 0, false);
  modulator.init();
  finishEffect(layout());
}

InputSourceDsp& RingModDspModel::getInputSource(int index) {
  if (index != 0) throw std::out_of_range("the Ring Mod has one input source");
  return modulator;
}

RingModController::RingModController(boost::shared_ptr<RingModEditorModel> model, HostContext context)
    : Base(model, context) {
  const std::int32_t kind = context.kind;
  if (kind == HostVst2 || kind == HostVst3 || kind == HostAudioUnit || kind == HostAax) {
    const wchar_t* name = kind == HostAax ? L"Key Input" : L"INPUT 3+4";
    model_->modulator.setAvailableSources(
        boost::shared_ptr<const InputSourceOptions>(new InputSourceOptions{{name, 0, 0, true}}));
  }
}

bool registerRingMod() {
  static const bool registered = effects::registerEffect<RingModUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerRingMod();
}  // namespace

}  // namespace corvessa::ringmod
