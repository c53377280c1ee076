// The Phase Distortion's model: parameters, the "Sidechain" slot, state order, descriptor and
// registration.
#include "PhaseDistortion.h"

namespace corvessa::phasedistortion {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 0, 1015, 1023, 1024});
const VersionRanges kSidechainRanges{{kFirstSidechainVersion, kModelVersion, 2}};

const boost::shared_ptr<const LinearMapper<float>> kDriveMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kSpreadMapper(new LinearMapper<float>(0.0f, 0.25f));
const boost::shared_ptr<const PhaseFormatter<float>> kSpreadFormatter(new PhaseFormatter<float>());
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kNormalizeMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kToneMapper(
    new ExponentialMapper<float>(20.0f, 10000.0f, 2.9957323f, 9.2103405f, 0.0f));
const boost::shared_ptr<const HzFormatter<float>> kToneFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const LinearMapper<float>> kBiasMapper(new LinearMapper<float>(-0.5f, 0.5f));
const boost::shared_ptr<const PhaseFormatter<float>> kBiasFormatter(new PhaseFormatter<float>());

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Drive, Bias, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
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
    L"qnpd", L"Phase Distortion", L"qRn Phase Distortion", kModelVersion, 1, 0xFFBD1F4Cu, 2,
    {0x716E7064u, 0x50686173u, 0x65446973u, 0x00020100u}};

void initPhaseParameter(FloatParameter& p, const std::wstring& name, float value,
                        boost::shared_ptr<const ParameterMapper<float>> mapper,
                        boost::shared_ptr<const ParameterFormatter<float>> formatter, bool ownUnits,
                        const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getPhaseDistortionDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

PhaseDistortionEditorModel::PhaseDistortionEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : SidechainEditorModel(descriptor, context, kSidechainRanges) {
  initPhaseParameter(drive, L"Drive", 0.0f, kDriveMapper, formatters::percent(), true, L"Amount of distortion.");
  initPhaseParameter(spread, L"Spread", 0.0f, kSpreadMapper, kSpreadFormatter, true,
                     L"Spreads phase offset for left and right channels.");
  initPhaseParameter(mix, L"Mix", 1.0f, kMixMapper, formatters::percent(), true,
                     L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  initPhaseParameter(normalize, L"Normalize", 0.0f, kNormalizeMapper, formatters::percent(), true,
                     L"Normalizes the signal, making the effect insensitive to input gain.");
  initPhaseParameter(tone, L"Tone", 440.0f, kToneMapper, kToneFormatter, false, L"Filters the modulation.");
  initPhaseParameter(bias, L"Bias", 0.0f, kBiasMapper, kBiasFormatter, true, L"Adds a constant phase offset.");
  finishEffect({&drive, &spread, &mix, &normalize, &tone, &bias},
               {&drive, &spread, &mix, &normalize, &tone, &bias, &defaultsModel.enabled}, layout());
}

PhaseDistortionDspModel::PhaseDistortionDspModel() : SidechainDspModel(kOwnParameters) {
  sidechain.init();
  initUserRecord(Drive, *kDriveMapper, 0.0f);
  initUserRecord(Spread, *kSpreadMapper, 0.0f);
  initUserRecord(Mix, *kMixMapper, 1.0f);
  initUserRecord(Normalize, *kNormalizeMapper, 0.0f);
  initUserRecord(Tone, *kToneMapper, 440.0f);
  initUserRecord(Bias, *kBiasMapper, 0.0f);
  finishEffect(layout());
}

bool registerPhaseDistortion() {
  static const bool registered = effects::registerEffect<PhaseDistortionUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerPhaseDistortion();
}  // namespace

}  // namespace corvessa::phasedistortion
