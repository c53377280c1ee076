// Haas's model: parameters, texts, state order, descriptor and registration.
#include "Haas.h"

namespace corvessa::haas {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});

const boost::shared_ptr<const BoolMapper> kChannelMapper(new BoolMapper());
const boost::shared_ptr<const BoolFormatter> kChannelFormatter(new BoolFormatter(L"Right", L"Left"));
const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0001f, 0.1f));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Channel, Delay, kRanges.stored)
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

// Class identifier bytes 3c 50 f3 74 4e 4d b2 00 31 6c 0a 00 95 75 d5 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnha", L"Haas", L"qRn Haas", kModelVersion, 7, 0xFF3D8C30u, 0,
    {0x74F3503Cu, 0x00B24D4Eu, 0x000A6C31u, 0x00D57595u}};

}  // namespace

void getHaasDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

HaasEditorModel::HaasEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  channel.init(L"Channel", 1, kChannelMapper, kChannelFormatter, true, L"Which channel to delay.", false, 1, 2, true,
               true);
  effects::initUserParameter(delay, L"Delay", 0.005f, kDelayMapper, formatters::ms(), L"The delay time.");
  finishEffect({&channel, &delay}, {&channel, &delay}, layout());
}

HaasDspModel::HaasDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(Channel, *kChannelMapper, 1, true);
  initUserRecord(Delay, *kDelayMapper, 0.005f);
  finishEffect(layout());
}

bool registerHaas() {
  static const bool registered = effects::registerEffect<HaasUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerHaas();
}  // namespace

}  // namespace corvessa::haas
