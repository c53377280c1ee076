// The Chorus's model: parameters, state order, descriptor and registration.
#include "Chorus.h"

namespace corvessa::chorus {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});

const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0005f, 0.1f));
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.05f, 10.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kDepthMapper(new ExponentialMapper<float>(0.0005f, 0.1f));
const boost::shared_ptr<const LinearMapper<float>> kSpreadMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kTapsMapper(new BoolMapper());
const boost::shared_ptr<const HzFormatter<float>> kRateFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const BoolFormatter> kTapsFormatter(new BoolFormatter(L"3", L"2"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Delay, Taps, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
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
    L"qnch", L"Chorus", L"qRn Chorus", kModelVersion, 5, 0xFF5665ADu, 0,
    {0x716E6368u, 0x43686F72u, 0x75732032u, 0x00020100u}};

}  // namespace

void getChorusDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

ChorusEditorModel::ChorusEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(delay, L"Delay", 0.004f, kDelayMapper, formatters::ms(),
                             L"The average delay for the delayed voices.");
  effects::initUserParameter(rate, L"Rate", 0.6f, kRateMapper, kRateFormatter,
                             L"The frequency of how fast to vary the delay.");
  effects::initUserParameter(depth, L"Depth", 0.004f, kDepthMapper, formatters::ms(), L"How much to vary the delay.");
  effects::initUserParameter(spread, L"Spread", 1.0f, kSpreadMapper, formatters::percent(),
                             L"Stereo width of the effect. A lower value will go towards a mono output.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kMixMapper, formatters::percent(),
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  taps.init(L"Taps", 0, kTapsMapper, kTapsFormatter, true, L"The number of chorus voices.", false, 1, 2, true, true);
  spread.ownUnitsModulation = true;
  mix.ownUnitsModulation = true;
  finishEffect({&delay, &rate, &depth, &spread, &mix, &taps}, {&delay, &rate, &depth, &spread, &mix, &taps}, layout());
}

ChorusDspModel::ChorusDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Delay, *kDelayMapper, 0.004f);
  initUserRecord(Rate, *kRateMapper, 0.6f);
  initUserRecord(Depth, *kDepthMapper, 0.004f);
  initUserRecord(Spread, *kSpreadMapper, 1.0f);
  initUserRecord(Mix, *kMixMapper, 1.0f);
  initIntRecord(Taps, *kTapsMapper, 0, true);
  finishEffect(layout());
}

bool registerChorus() {
  static const bool registered = effects::registerEffect<ChorusUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerChorus();
}  // namespace

}  // namespace corvessa::chorus
