// The Distortion's model: parameters, texts, state order, descriptor and registration.
#include "Distortion.h"

namespace corvessa::distortion {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1039});
// Chunks before 1047 have no "DC Filter"; reading one turns it on.
const VersionRanges kDcFilterRanges{{1047, kModelVersion, 2}};

const boost::shared_ptr<const ExponentialMapper<float>> kDriveMapper(new ExponentialMapper<float>(0.5f, 10.0f));
const boost::shared_ptr<const DbFormatter<float>> kDriveFormatter(new DbFormatter<float>(2, true));
const boost::shared_ptr<const LinearMapper<float>> kBiasMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercentFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const EnumMapper<DistortionConstants::Type>> kTypeMapper(
    new EnumMapper<DistortionConstants::Type>());
const boost::shared_ptr<const EnumFormatter<DistortionConstants::Type>> kTypeFormatter(
    new EnumFormatter<DistortionConstants::Type>({L"Overdrive", L"Saturate", L"Foldback", L"Sine", L"Hard Clip",
                                                  L"Quantize"}));
const boost::shared_ptr<const BoolMapper> kDcFilterMapper(new BoolMapper());
const boost::shared_ptr<const BoolFormatter> kDcFilterFormatter(new BoolFormatter(L"On", L"Off"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Drive, Mix, kRanges.stored)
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
    f.own(DcFilter, kDcFilterRanges).globals(GlobalsDspModel::MonoLegato);
    return f;
  }();
  return l;
}

// Class identifier bytes fa 89 86 f3 70 4c 43 00 a6 30 f4 00 70 fc c8 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qndt", L"Distortion", L"qRn Distortion", kModelVersion, 1, 0xFFBC1A0Bu, 0,
    {0xF38689FAu, 0x00434C70u, 0x00F430A6u, 0x00C8FC70u}};

}  // namespace

void getDistortionDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

DistortionEditorModel::DistortionEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(drive, L"Drive", 1.0f, kDriveMapper, kDriveFormatter,
                             L"The drive setting will boost the input signal, causing a heavier distortion.");
  effects::initUserParameter(bias, L"Bias", 0.0f, kBiasMapper, kPercentFormatter,
                             L"The bias will add a DC offset to the signal before distorting. Adding some bias can "
                             L"prevent the distorted audio from sounding hollow and uninteresting.");
  effects::initUserParameter(spread, L"Spread", 0.0f, kUnitMapper, kPercentFormatter,
                             L"The spread will add different amount of bias to the left and right channels. This can "
                             L"give some nice and subtle stereo widening.");
  type.init(L"Type", DistortionConstants::Overdrive, kTypeMapper, kTypeFormatter, false,
            L"The flavor of distortion. Select between overdrive, saturate, foldback, sine, hard clip and quantize.",
            false, 1, 2, true, true);
  effects::initUserParameter(dynamics, L"Dynamics", 0.0f, kUnitMapper, kPercentFormatter,
                             L"A common problem with distortion is that it can remove the dynamic content of the input "
                             L"signal, forcing the output to maximum volume. Turn up this knob to preserve the "
                             L"dynamics of the input.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter,
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  dcFilter.init(L"DC Filter", 1, kDcFilterMapper, kDcFilterFormatter, false,
                L"Enables a DC filter that fixes any DC offset introduced by the distortion.", false, 1, 2, true, true);
  bias.ownUnitsModulation = spread.ownUnitsModulation = dynamics.ownUnitsModulation = mix.ownUnitsModulation = true;
  finishEffect({&drive, &bias, &spread, &type, &dynamics, &mix, &dcFilter},
               {&drive, &bias, &spread, &type, &dynamics, &mix, &dcFilter}, layout());
}

DistortionDspModel::DistortionDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Drive, *kDriveMapper, 1.0f);
  initUserRecord(Bias, *kBiasMapper, 0.0f);
  initUserRecord(Spread, *kUnitMapper, 0.0f);
  initIntRecord(Type, *kTypeMapper, DistortionConstants::Overdrive, false);
  initUserRecord(Dynamics, *kUnitMapper, 0.0f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  initIntRecord(DcFilter, *kDcFilterMapper, 1, false);
  finishEffect(layout());
}

bool registerDistortion() {
  static const bool registered = effects::registerEffect<DistortionUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerDistortion();
}  // namespace

}  // namespace corvessa::distortion
