// Bitcrush's model: parameters, texts, state order, descriptor and registration.
#include "Bitcrush.h"

namespace corvessa::bitcrush {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1039});
// Chunks before 1009 have no "Mix"; reading one leaves it fully wet.
const VersionRanges kMixRanges{{1009, kModelVersion, 2}};

const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(172.265625f, 44100.0f));
const boost::shared_ptr<const LinearMapper<float>> kBitsMapper(new LinearMapper<float>(1.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kBitsFormatter(new RawFormatter<float>(false, false, 2, L""));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Rate, Quantize, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .own(Mix, kMixRanges)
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

// Class identifier bytes 7d 69 fe 71 6f 48 c0 00 14 2e 49 00 99 e9 51 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnbc", L"Bitcrush", L"qRn Bitcrush", kModelVersion, 1, 0xFFAE6820u, 0,
    {0x71FE697Du, 0x00C0486Fu, 0x00492E14u, 0x0051E999u}};

}  // namespace

void getBitcrushDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

BitcrushEditorModel::BitcrushEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const auto& percent = formatters::percent();
  effects::initUserParameter(rate, L"Rate", 44100.0f, kRateMapper, formatters::hz(),
                             L"Down sample the signal to a minimum of 200 Hz.");
  effects::initUserParameter(bits, L"Bits", 16.0f, kBitsMapper, kBitsFormatter,
                             L"Quantize the amplitude of each sample of the signal. A lower value will result in a "
                             L"more distorted sound.");
  effects::initUserParameter(adcQuality, L"ADC Quality", 1.0f, kUnitMapper, percent,
                             L"Quality of the analog-to-digital conversion. A lower value will add dissonant aliasing "
                             L"in the low frequencies.");
  effects::initUserParameter(dacQuality, L"DAC Quality", 0.0f, kUnitMapper, percent,
                             L"Quality of the digital-to-analog conversion. A lower value will add dissonant aliasing "
                             L"in the high frequencies.");
  effects::initUserParameter(dither, L"Dither", 0.0f, kUnitMapper, percent,
                             L"Adds noise to the signal in order to reduce distortion caused by quantization.");
  effects::initUserParameter(quantize, L"Quantize", 1.0f, kUnitMapper, percent,
                             L"Adjust dry/wet mix for the quantization part of the algorithm.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kUnitMapper, percent,
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  for (FloatParameter* p : {&bits, &adcQuality, &dacQuality, &dither, &quantize, &mix}) p->ownUnitsModulation = true;
  finishEffect({&rate, &bits, &adcQuality, &dacQuality, &dither, &quantize, &mix},
               {&rate, &bits, &adcQuality, &dacQuality, &dither, &quantize, &mix}, layout());
}

BitcrushDspModel::BitcrushDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Rate, *kRateMapper, 44100.0f);
  initUserRecord(Bits, *kBitsMapper, 16.0f);
  initUserRecord(AdcQuality, *kUnitMapper, 1.0f);
  initUserRecord(DacQuality, *kUnitMapper, 0.0f);
  initUserRecord(Dither, *kUnitMapper, 0.0f);
  initUserRecord(Quantize, *kUnitMapper, 1.0f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  finishEffect(layout());
}

bool registerBitcrush() {
  static const bool registered = effects::registerEffect<BitcrushUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerBitcrush();
}  // namespace

}  // namespace corvessa::bitcrush
