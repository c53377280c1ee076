// The Reverser's model: parameters, texts, state order, descriptor and registration.
#include "Reverser.h"

#include <corvessa/modulation/ModulationFormatters.h>

namespace corvessa::reverser {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1006, 1025, 1033, 1034});

const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, 5.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<ReverserConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<ReverserConstants::SyncMode>());
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kCrossfadeMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const EnumFormatter<ReverserConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<ReverserConstants::SyncMode>({L"ms", L"sync"}));
const EnumMapper<ReverserConstants::ReSyncDenominator> kRetiredDenominatorMapper;

constexpr int kEditorEmptyPosition = 8;

FlatLayout makeLayout(int emptyPosition) {
  FlatLayout f(kRanges);
  f.own(DelayTime, Crossfade, kRanges.stored)
      .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
      .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
      .defaults(DefaultsDspModel::Enabled)
      .defaults(DefaultsDspModel::Reserved)
      .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
      .own(emptyPosition, kRanges.none)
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
}

const FlatLayout& editorLayout() {
  static const FlatLayout l = makeLayout(kEditorEmptyPosition);
  return l;
}

const FlatLayout& dspLayout() {
  static const FlatLayout l = makeLayout(RetiredDenominator);
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qnrr", L"Reverser", L"qRn Reverser", kModelVersion, 0, 0xFF008478u, 0,
    {0x716E7272u, 0x52657665u, 0x72736572u, 0x00020100u}};

void initSetting(Parameter<std::int32_t, false>& p, const std::wstring& name, std::int32_t value,
                 boost::shared_ptr<const ParameterMapper<std::int32_t>> mapper,
                 boost::shared_ptr<const ParameterFormatter<std::int32_t>> formatter, bool ownUnits,
                 const std::wstring& description) {
  p.init(name, value, std::move(mapper), std::move(formatter), true, description, false, 1, 2, true, true);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getReverserDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

ReverserEditorModel::ReverserEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const std::wstring howLong = L"How long sections to reverse.";
  effects::initUserParameter(delayTime, L"Delay Time (ms)", 0.2f, kTimeMapper, formatters::ms(), howLong);
  initSetting(delaySteps, L"Delay Time (steps)", 4, kStepsMapper, kStepsFormatter, true, howLong);
  initSetting(denominator, L"Delay Denominator", static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth),
              kDenominatorMapper, formatters::syncDenominator(), false, howLong);
  initSetting(syncMode, L"Sync Mode", 1, kSyncModeMapper, kSyncModeFormatter, false,
              L"MS - Set the reversed section time in milliseconds. | Sync - Set the reversed section time as a "
              L"fraction of song tempo.");
  effects::initUserParameter(mix, L"Mix", 0.5f, kMixMapper, formatters::percent(),
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  mix.ownUnitsModulation = true;
  effects::initUserParameter(crossfade, L"Crossfade", 0.1f, kCrossfadeMapper, formatters::percent(),
                             L"Time to ramp in/out the reversed audio to avoid pops, in percent of the reversed "
                             L"section length.");
  crossfade.ownUnitsModulation = true;
  emptyPosition_.init(L"", 0, nullptr, nullptr, false, L"", false, 1, 0, false, true);
  finishEffect({&delayTime, &delaySteps, &denominator, &syncMode, &mix, &crossfade, nullptr},
               {&delayTime, &delaySteps, &denominator, &syncMode, &mix, &crossfade, &defaultsModel.enabled},
               editorLayout());
}

ParameterBase* ReverserEditorModel::rawParameter(int i) {
  if (i == kEditorEmptyPosition) return &emptyPosition_;
  return EffectEditorModel::rawParameter(i);
}

ReverserDspModel::ReverserDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(DelayTime, *kTimeMapper, 0.2f);
  initIntRecord(DelaySteps, *kStepsMapper, 4, true);
  initIntRecord(Denominator, *kDenominatorMapper, static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth), true);
  initIntRecord(SyncModeParameter, *kSyncModeMapper, 1, true);
  initUserRecord(Mix, *kMixMapper, 0.5f);
  initUserRecord(Crossfade, *kCrossfadeMapper, 0.1f);
  initIntRecord(RetiredDenominator, kRetiredDenominatorMapper, 4, true);
  finishEffect(dspLayout());
}

bool registerReverser() {
  static const bool registered = effects::registerEffect<ReverserUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerReverser();
}  // namespace

}  // namespace corvessa::reverser
