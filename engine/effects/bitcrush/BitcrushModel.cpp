// Bitcrush's model: parameters, texts, state order, descriptor and registration.
#include "Bitcrush.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::bitcrush {

namespace {

using namespace effects;
using M = BitcrushEditorModel;

// Chunks before 1009 have no "Mix"; reading one leaves it fully wet.
const VersionRanges kMixRanges{{1009, kModelVersion, 2}};

// The ends are exactly eight octaves apart (44100 / 256 = 172.265625). At the upper end the DSP
// stops holding.
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(172.265625f, 44100.0f));
// Fractions are allowed. The DSP uses 2^(bits - 1) levels per unit of amplitude: 1 at the lower
// end, 8 at 4 bits; at 16 it skips the quantiser.
const boost::shared_ptr<const LinearMapper<float>> kBitsMapper(new LinearMapper<float>(1.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kBitsFormatter(new RawFormatter<float>(false, false, 2, L""));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));

// Each row ties an editor member to its index in Own, which the DSP passes to ownFloat, so the two
// must agree. The mappers, formatter and version ranges stand above because objects at namespace
// scope in one file are initialised in order of definition.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kEnabledFirstOrder, {
    knob<&M::rate>(Rate, L"Rate", 44100.0f, kRateMapper, formatters::hz(), L"Down sample the signal to a minimum of 200 Hz."),
    knob<&M::bits>(Bits, L"Bits", 16.0f, kBitsMapper, kBitsFormatter,
                   L"Quantize the amplitude of each sample of the signal. A lower value will result in a more "
                   L"distorted sound.")
        .ownUnitsModulation(),
    knob<&M::adcQuality>(AdcQuality, L"ADC Quality", 1.0f, kUnitMapper, formatters::percent(),
                         L"Quality of the analog-to-digital conversion. A lower value will add dissonant aliasing in "
                         L"the low frequencies.")
        .ownUnitsModulation(),
    knob<&M::dacQuality>(DacQuality, L"DAC Quality", 0.0f, kUnitMapper, formatters::percent(),
                         L"Quality of the digital-to-analog conversion. A lower value will add dissonant aliasing in "
                         L"the high frequencies.")
        .ownUnitsModulation(),
    knob<&M::dither>(Dither, L"Dither", 0.0f, kUnitMapper, formatters::percent(),
                     L"Adds noise to the signal in order to reduce distortion caused by quantization.")
        .ownUnitsModulation(),
    knob<&M::quantize>(Quantize, L"Quantize", 1.0f, kUnitMapper, formatters::percent(),
                       L"Adjust dry/wet mix for the quantization part of the algorithm.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(),
                  L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.")
        .ownUnitsModulation().at(Place::AfterRouting, kMixRanges),
});

// Class identifier bytes 7d 69 fe 71 6f 48 c0 00 14 2e 49 00 99 e9 51 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnbc", L"Bitcrush", L"qRn Bitcrush", kModelVersion, 1, 0xFFAE6820u, 0,
    {0x71FE697Du, 0x00C0486Fu, 0x00492E14u, 0x0051E999u}};

}  // namespace

// The host kind is ignored: each host gets the same descriptor.
void getBitcrushDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

BitcrushEditorModel::BitcrushEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // The knob members are already constructed when this body runs, so the table's member pointers
  // refer to live parameters.
  finishEffect(kTable);
}

// The same table serves this model, which has no named members: its seven values are reached by
// index.
BitcrushDspModel::BitcrushDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerBitcrush() {
  // The local static runs the registration once, even with concurrent callers; later calls return
  // the stored result.
  static const bool registered = registerEffect<BitcrushUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation. It stays below the table and the identity, so
// both are built first.
const bool kRegistered = registerBitcrush();
}  // namespace

}  // namespace corvessa::bitcrush
