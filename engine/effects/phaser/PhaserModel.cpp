// The Phaser's model: parameters, texts, state order, descriptor and registration.
#include "Phaser.h"

#include <algorithm>
#include <cmath>

namespace corvessa::phaser {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});

const boost::shared_ptr<const LinearMapper<std::int32_t>> kOrderMapper(new LinearMapper<std::int32_t>(1, 7));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kOrderFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(40.0f, 10000.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.05f, 6.0f));
const boost::shared_ptr<const HzFormatter<float>> kHzFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercentFormatter(new PercentFormatter<float>(0, true));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Order, Mix, kRanges.stored)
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

// Class identifier bytes d3 45 b2 38 52 49 41 00 bf a9 ac 00 28 c8 84 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnph", L"Phaser", L"qRn Phaser", kModelVersion, 5, 0xFF8955B7u, 0,
    {0x38B245D3u, 0x00414952u, 0x00ACA9BFu, 0x0084C828u}};

}  // namespace

void getPhaserDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

float phaserFrequency(float x, float sampleRate) {
  const float f = std::exp(x * (kCutoffMapper->logMaximum - kCutoffMapper->logMinimum) + kCutoffMapper->logMinimum);
  return std::min(f, 0.49f * sampleRate);
}

PhaserEditorModel::PhaserEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  order.init(L"Order", 3, kOrderMapper, kOrderFormatter, false,
             L"A higher order setting will increase the order of the filters used by the phaser, creating a more "
             L"pronounced effect with more peaks and troughs.",
             false, 1, 2, true, true);
  effects::initUserParameter(cutoff, L"Cutoff", 500.0f, kCutoffMapper, kHzFormatter,
                             L"Sets the cutoff of the filters in the phaser, moving the peaks and troughs in the audio "
                             L"spectrum.");
  effects::initUserParameter(depth, L"Depth", 0.5f, kUnitMapper, kPercentFormatter,
                             L"Adjusts the depth of modulation of the cutoff.");
  effects::initUserParameter(rate, L"Rate", 0.6f, kRateMapper, kHzFormatter,
                             L"Adjusts the rate of modulation of the cutoff.");
  effects::initUserParameter(spread, L"Spread", 0.5f, kUnitMapper, kPercentFormatter,
                             L"Adds a phase offset for the cutoff modulation between the left and right channels, for "
                             L"a stereo widening effect.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter,
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  order.ownUnitsModulation = depth.ownUnitsModulation = spread.ownUnitsModulation = mix.ownUnitsModulation = true;
  finishEffect({&order, &cutoff, &depth, &rate, &spread, &mix}, {&order, &cutoff, &depth, &rate, &spread, &mix},
               layout());
}

PhaserDspModel::PhaserDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(Order, *kOrderMapper, 3, false);
  initUserRecord(Cutoff, *kCutoffMapper, 500.0f);
  initUserRecord(Depth, *kUnitMapper, 0.5f);
  initUserRecord(Rate, *kRateMapper, 0.6f);
  initUserRecord(Spread, *kUnitMapper, 0.5f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  finishEffect(layout());
}

bool registerPhaser() {
  static const bool registered = effects::registerEffect<PhaserUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerPhaser();
}  // namespace

}  // namespace corvessa::phaser
