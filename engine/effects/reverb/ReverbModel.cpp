#include "Reverb.h"

namespace corvessa::reverb {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1006, 1024, 1032, 1033});

// One mapper and one formatter per parameter, in the order of the parameters.
const boost::shared_ptr<const ExponentialMapper<float>> kSizeMapper(new ExponentialMapper<float>(0.5f, 2.0f));
const boost::shared_ptr<const PercentFormatter<float>> kSizeFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const ExponentialMapper<float>> kDecayMapper(new ExponentialMapper<float>(0.5f, 30.0f));
const boost::shared_ptr<const MsFormatter<float>> kDecayFormatter(new MsFormatter<float>());
const boost::shared_ptr<const LinearMapper<float>> kDampenMapper(new LinearMapper<float>(0.0f, 100.0f));
const boost::shared_ptr<const RawFormatter<float>> kDampenFormatter(new RawFormatter<float>(false, false, 1, L"dB/s"));
const boost::shared_ptr<const LinearMapper<float>> kWidthMapper(new LinearMapper<float>(0.0f, 2.0f));
const boost::shared_ptr<const PercentFormatter<float>> kWidthFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kMixFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const LinearMapper<float>> kEarlyMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kEarlyFormatter(new PercentFormatter<float>(0, true));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(SizeParameter, EarlyParameter, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .defaults(DefaultsDspModel::Enabled)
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

// Class identifier bytes 7f c0 c6 57 16 42 65 00 2a 48 bf 00 7a fa 3a 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnrv", L"Reverb", L"qRn Reverb", kModelVersion, 7, 0xFFB566C4u, 0,
    {0x57C6C07Fu, 0x00654216u, 0x00BF482Au, 0x003AFA7Au}};

}  // namespace

void getReverbDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

ReverbEditorModel::ReverbEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(size, L"Size", 1.0f, kSizeMapper, kSizeFormatter,
                             L"Adjust the size of the virtual room that reverb simulates. Ranges from closet to church.");
  effects::initUserParameter(decay, L"Decay", 3.0f, kDecayMapper, kDecayFormatter,
                             L"The reverberation time, i.e. the time it takes for the reverb to go silent after sound "
                             L"has passed through it.");
  effects::initUserParameter(dampen, L"Dampen", 24.0f, kDampenMapper, kDampenFormatter,
                             L"Adds damping to high frequencies so that they decay faster than low frequencies.");
  dampen.ownUnitsModulation = true;
  effects::initUserParameter(width, L"Width", 1.0f, kWidthMapper, kWidthFormatter,
                             L"Adjusts the stereo width of the reverb. At 100% the left and right channels are "
                             L"completely uncorrelated in the wet sound.");
  width.ownUnitsModulation = true;
  effects::initUserParameter(mix, L"Mix", 1.0f, kMixMapper, kMixFormatter,
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  mix.ownUnitsModulation = true;
  effects::initUserParameter(early, L"Early", 0.0f, kEarlyMapper, kEarlyFormatter,
                             L"Adjusts the balance between early and late reflections. A higher value will give a "
                             L"brighter and more responsive reverb.");
  early.ownUnitsModulation = true;
  // The host sees the six own parameters first and "Enabled" at index 6.
  finishEffect({&size, &decay, &dampen, &width, &mix, &early},
               {&size, &decay, &dampen, &width, &mix, &early, &defaultsModel.enabled}, layout());
}

ReverbDspModel::ReverbDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(SizeParameter, *kSizeMapper, 1.0f);
  initUserRecord(DecayParameter, *kDecayMapper, 3.0f);
  initUserRecord(DampenParameter, *kDampenMapper, 24.0f);
  initUserRecord(WidthParameter, *kWidthMapper, 1.0f);
  initUserRecord(MixParameter, *kMixMapper, 1.0f);
  initUserRecord(EarlyParameter, *kEarlyMapper, 0.0f);
  finishEffect(layout());
}

bool registerReverb() {
  static const bool registered = effects::registerEffect<ReverbUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerReverb();
}  // namespace

}  // namespace corvessa::reverb
