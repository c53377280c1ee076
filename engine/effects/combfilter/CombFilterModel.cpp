#include "CombFilter.h"

namespace corvessa::combfilter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1039});

const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(20.0f, 20480.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kPolarityMapper(new BoolMapper());
const boost::shared_ptr<const BoolMapper> kStereoMapper(new BoolMapper());
const boost::shared_ptr<const HzFormatter<float>> kCutoffFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const BoolFormatter> kPolarityFormatter(new BoolFormatter(L"Minus", L"Plus"));
const boost::shared_ptr<const BoolFormatter> kStereoFormatter(new BoolFormatter(L"On", L"Off"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(CutoffParameter, StereoParameter, kRanges.stored)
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

// Class identifier bytes 80 b9 fc 5b 2c 40 01 00 e8 ba b7 00 ae 3f 3a 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qncf", L"Comb Filter", L"qRn Comb Filter", kModelVersion, 4, 0xFF008E42u, 0,
    {0x5BFCB980u, 0x0001402Cu, 0x00B7BAE8u, 0x003A3FAEu}};

}  // namespace

void getCombFilterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

CombFilterEditorModel::CombFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(cutoff, L"Cutoff", 440.0f, kCutoffMapper, kCutoffFormatter,
                             L"Cutoff setting for the filter, the distance between each peak.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kMixMapper, formatters::percent(),
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  mix.ownUnitsModulation = true;
  polarity.init(L"Polarity", 0, kPolarityMapper, kPolarityFormatter, true,
                L"The polarity setting swaps troughs for peaks and vice versa, with the plus setting having a peak at "
                L"0 Hz, and the minus setting a trough at 0 Hz.",
                false, 1, 2, true, true);
  stereo.init(L"Stereo", 0, kStereoMapper, kStereoFormatter, true,
              L"The stereo setting flips the polarity setting for the right channel, allowing the the comb filter to be "
              L"used for mono compatible stereo widening.",
              false, 1, 2, true, true);
  finishEffect({&cutoff, &mix, &polarity, &stereo}, {&cutoff, &mix, &polarity, &stereo}, layout());
}

CombFilterDspModel::CombFilterDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(CutoffParameter, *kCutoffMapper, 440.0f);
  initUserRecord(MixParameter, *kMixMapper, 1.0f);
  initIntRecord(PolarityParameter, *kPolarityMapper, 0, true);
  initIntRecord(StereoParameter, *kStereoMapper, 0, true);
  finishEffect(layout());
}

bool registerCombFilter() {
  static const bool registered = effects::registerEffect<CombFilterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerCombFilter();
}  // namespace

}  // namespace corvessa::combfilter
