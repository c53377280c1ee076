// The Ladder Filter's model: parameters, texts, state order, descriptor and registration.
#include "Ladder.h"

namespace corvessa::ladder {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1003, 1021, 1029, 1030});

const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(
    new ExponentialMapper<float>(20.0f, 20480.0f, 2.9957323f, 9.927204f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kResonanceMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kDriveMapper(
    new ExponentialMapper<float>(1.0f, 177.82794f, 0.0f, 5.1808167f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kBiasMapper(new LinearMapper<float>(-1.0f, 1.0f));
using TopologyMapper = EnumMapper<LadderConstants::Topology>;
const boost::shared_ptr<const TopologyMapper> kTopologyMapper(new TopologyMapper());
const boost::shared_ptr<const EnumFormatter<LadderConstants::Topology>> kTopologyFormatter(
    new EnumFormatter<LadderConstants::Topology>({L"Transistor", L"Diode"}));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Cutoff, Saturate, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
        .defaults(DefaultsDspModel::Reserved)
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
    L"qnla", L"Ladder Filter", L"qRn Ladder Filter", kModelVersion, 4, 0xFFB40D66u, 0,
    {0x716E6C61u, 0x4C616464u, 0x65724669u, 0x00020100u}};

}  // namespace

void getLadderDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

LadderEditorModel::LadderEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(cutoff, L"Cutoff", 440.0f, kCutoffMapper, formatters::hz(), L"The filter cutoff frequency.");
  effects::initUserParameter(resonance, L"Resonance", 0.0f, kResonanceMapper, kPercent,
                             L"Adjusts filter resonance at the cutoff frequency.");
  resonance.ownUnitsModulation = true;
  effects::initUserParameter(drive, L"Drive", 1.0f, kDriveMapper, formatters::db(),
                             L"Simulates overdrive of the components in analog mode.");
  effects::initUserParameter(bias, L"Bias", 0.0f, kBiasMapper, kPercent,
                             L"Simulates bias voltage over the components in analog mode.");
  bias.ownUnitsModulation = true;
  topology.init(L"Topology", LadderConstants::Transistor, kTopologyMapper, kTopologyFormatter, false,
                L"Selects between transistor ladder and diode ladder filter toplogies.", false, 1, 2, true, true);
  saturate.init(L"Saturate", 0, mappers::boolMapper(), kOnOff, false,
                L"Simulate saturation of electronic components in the filter.", false, 1, 2, true, true);
  std::vector<ParameterBase*> own{&cutoff, &resonance, &drive, &bias, &topology, &saturate};
  std::vector<ParameterBase*> host = own;
  host.push_back(&defaultsModel.enabled);  // the host list ends with "Enabled"
  finishEffect(own, host, layout());
}

LadderDspModel::LadderDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Cutoff, *kCutoffMapper, 440.0f);
  initUserRecord(Resonance, *kResonanceMapper, 0.0f);
  initUserRecord(Drive, *kDriveMapper, 1.0f);
  initUserRecord(Bias, *kBiasMapper, 0.0f);
  initIntRecord(Topology, *kTopologyMapper, 0, false);
  initIntRecord(Saturate, *mappers::boolMapper(), 0, false);
  finishEffect(layout());
}

bool registerLadder() {
  static const bool registered = effects::registerEffect<LadderUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerLadder();
}  // namespace

}  // namespace corvessa::ladder
