// The Distortion's model: parameters, texts, state order, descriptor and registration.
#include "Distortion.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::distortion {

namespace {

using namespace effects;
using M = DistortionEditorModel;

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

const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1039}, kEnabledFirstOrder, {
    knob<&M::drive>(Drive, L"Drive", 1.0f, kDriveMapper, kDriveFormatter,
                    L"The drive setting will boost the input signal, causing a heavier distortion."),
    knob<&M::bias>(Bias, L"Bias", 0.0f, kBiasMapper, kPercentFormatter,
                   L"The bias will add a DC offset to the signal before distorting. Adding some bias can prevent the "
                   L"distorted audio from sounding hollow and uninteresting.")
        .ownUnitsModulation(),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kUnitMapper, kPercentFormatter,
                     L"The spread will add different amount of bias to the left and right channels. This can give "
                     L"some nice and subtle stereo widening.")
        .ownUnitsModulation(),
    choice<&M::type>(Type, L"Type", DistortionConstants::Overdrive, kTypeMapper, kTypeFormatter,
                     L"The flavor of distortion. Select between overdrive, saturate, foldback, sine, hard clip and "
                     L"quantize.")
        .fixed(),
    knob<&M::dynamics>(Dynamics, L"Dynamics", 0.0f, kUnitMapper, kPercentFormatter,
                       L"A common problem with distortion is that it can remove the dynamic content of the input "
                       L"signal, forcing the output to maximum volume. Turn up this knob to preserve the dynamics of "
                       L"the input.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter, kMixDescription).ownUnitsModulation(),
    choice<&M::dcFilter>(DcFilter, L"DC Filter", 1, kDcFilterMapper, kDcFilterFormatter,
                         L"Enables a DC filter that fixes any DC offset introduced by the distortion.")
        .fixed().at(Place::BeforeMonoLegato, kDcFilterRanges),
});

// Class identifier bytes fa 89 86 f3 70 4c 43 00 a6 30 f4 00 70 fc c8 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qndt", L"Distortion", L"qRn Distortion", kModelVersion, 1, 0xFFBC1A0Bu, 0,
    {0xF38689FAu, 0x00434C70u, 0x00F430A6u, 0x00C8FC70u}};

}  // namespace

void getDistortionDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

DistortionEditorModel::DistortionEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

DistortionDspModel::DistortionDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerDistortion() {
  static const bool registered = registerEffect<DistortionUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerDistortion();
}  // namespace

}  // namespace corvessa::distortion
