// The Frequency Shifter's model: "Shift", state order, descriptor and registration.
#include "FrequencyShifter.h"

namespace corvessa::frequencyshifter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});

const boost::shared_ptr<const LinearMapper<float>> kShiftMapper(new LinearMapper<float>(-5000.0f, 5000.0f));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Shift, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .defaults(DefaultsDspModel::Reserved)
        .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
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
    L"qnfs", L"Frequency Shifter", L"qRn Frequency Shifter", kModelVersion, 8, 0xFFD45523u, 0,
    {0x716E6673u, 0x46726571u, 0x53686966u, 0x00020100u}};

}  // namespace

void getFrequencyShifterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

FrequencyShifterEditorModel::FrequencyShifterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(shift, L"Shift", 0.0f, kShiftMapper, formatters::hz(), L"How much to shift all frequencies by.");
  shift.ownUnitsModulation = true;
  finishEffect({&shift}, {&shift}, layout());
}

FrequencyShifterDspModel::FrequencyShifterDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Shift, *kShiftMapper, 0.0f);
  finishEffect(layout());
}

bool registerFrequencyShifter() {
  static const bool registered = effects::registerEffect<FrequencyShifterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerFrequencyShifter();
}  // namespace

}  // namespace corvessa::frequencyshifter
