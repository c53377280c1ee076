// The Dual Delay's model: parameters, texts, state order, descriptor and registration.
#include "DualDelay.h"

#include <corvessa/modulation/ModulationFormatters.h>

namespace corvessa::dualdelay {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 0, 0, 0, 1001});
// The sync settings joined at 1002 and "Duck" at 1011; older chunks reset them.
const VersionRanges kSyncRanges{{1002, kModelVersion, 2}};
const VersionRanges kDuckRanges{{1011, kModelVersion, 2}};

const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, kMaxFirst));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<DualdelayConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<DualdelayConstants::SyncMode>());
const boost::shared_ptr<const ExponentialMapper<float>> kRatioMapper(new ExponentialMapper<float>(0.2f, 2.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kToneMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<float>> kBpsFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const EnumFormatter<DualdelayConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<DualdelayConstants::SyncMode>({L"time", L"sync"}));
const boost::shared_ptr<const MultiplierFormatter<float>> kRatioFormatter(new MultiplierFormatter<float>());
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
// "Beatspersecond" carries a plain value; the record needs some mapper for the frame's generic paths.
const LinearMapper<float> kBpsRecordMapper(0.0f, 1000.0f);

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(TimeSeconds, kRanges.stored)
        .own(Ratio, Mix, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
        .defaults(DefaultsDspModel::Reserved)
        .defaults(DefaultsDspModel::Minimized)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
        .defaults(DefaultsDspModel::Locked)
        .slots(ModulationDspModel::Curve, ModulationDspModel::Enabled)
        .defaults(DefaultsDspModel::ParentGroup)
        .own(TimeSteps, SyncModeParameter, kSyncRanges)
        .own(Bps, kRanges.none)
        .globals(GlobalsDspModel::HighlightedModulationAuxSource)
        .own(Gto, kRanges.none);
    for (int d = DefaultsDspModel::SampleRate; d <= DefaultsDspModel::GlobalTimeOffset; ++d) f.defaults(d);
    f.globals(GlobalsDspModel::MonoLegato).own(Duck, kDuckRanges);
    return f;
  }();
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qndd", L"Dual Delay", L"qRn Dual Delay", kModelVersion, 7, 0xFF8899CCu, 0,
    {0x716E6464u, 0x4475616Cu, 0x44656C61u, 0x00020100u}};

void initSetting(Parameter<std::int32_t, false>& p, const std::wstring& name, std::int32_t value,
                 boost::shared_ptr<const ParameterMapper<std::int32_t>> mapper,
                 boost::shared_ptr<const ParameterFormatter<std::int32_t>> formatter, bool ownUnits,
                 const std::wstring& description) {
  p.init(name, value, std::move(mapper), std::move(formatter), true, description, false, 1, 2, true, true);
  p.ownUnitsModulation = ownUnits;
}

void initLevel(FloatParameter& p, const std::wstring& name, float value,
               boost::shared_ptr<const ParameterMapper<float>> mapper, bool ownUnits, const std::wstring& description,
               boost::shared_ptr<const ParameterFormatter<float>> formatter = kPercent) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getDualdelayDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

std::wstring MultiplierFormatter<float>::format(float v) const {
  std::wstring out;
  formatNumber(out, false, 2, L"", v);
  return L"\u00D7 " + out;
}

std::wstring MultiplierFormatter<float>::formatOffset(float v) const {
  std::wstring out;
  formatNumber(out, true, 2, L"", v);
  return out;
}

float MultiplierFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

DualdelayEditorModel::DualdelayEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const std::wstring howLong = L"How long the delay is.";
  initLevel(timeSeconds, L"Delay Time (seconds)", 0.2f, kTimeMapper, false, howLong, formatters::ms());
  initSetting(timeSteps, L"Delay Time (steps)", 3, kStepsMapper, kStepsFormatter, true, howLong);
  initSetting(denominator, L"Delay Denominator", static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth),
              kDenominatorMapper, formatters::syncDenominator(), false, howLong);
  initSetting(syncMode, L"Sync Mode", 0, kSyncModeMapper, kSyncModeFormatter, false,
              L"TIME - Set the delay time in seconds. | SYNC - Set the delay time as a fraction of the song tempo.");
  initLevel(ratio, L"Ratio", 1.618034f, kRatioMapper, false,
            L"The length of the second delay, expressed as a ratio of the length of the first delay.", kRatioFormatter);
  initLevel(feedback, L"Feedback", 0.0f, kUnitMapper, true,
            L"The feedback setting will cause the delayed sound to feed back into the delay. This will create an "
            L"exponentially decaying echo.");
  initLevel(crosstalk, L"Crosstalk", 0.0f, kUnitMapper, true,
            L"Crosstalk adjusts how much of the feedback crosses over from one delay line to the other. This will "
            L"create a more full and complex echo.");
  initLevel(spread, L"Spread", 0.0f, kUnitMapper, true,
            L"Spread pans the output of the two delay lines left and right respectively. Increasing it will widen the "
            L"stereo image.");
  initLevel(tone, L"Tone", 0.0f, kToneMapper, true,
            L"Tone attenuates the low or the high frequencies in the feedback. This causes the echo to sound brighter "
            L"or darker.");
  initLevel(mix, L"Mix", 0.5f, kUnitMapper, true,
            L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  beatsPerSecond.init(L"Beatspersecond", 2.0f, nullptr, kBpsFormatter, false, L"", false, 2, 0, false, true);
  initLevel(duck, L"Duck", 0.0f, kUnitMapper, true,
            L"When duck is turned up, the output volume from the delay will automatically be lowered when the input "
            L"volume is high.");
  finishEffect({&timeSeconds, &timeSteps, &denominator, &syncMode, &ratio, &feedback, &crosstalk, &spread, &tone, &mix,
                &beatsPerSecond, &duck},
               {&timeSeconds, &ratio, &feedback, &crosstalk, &spread, &tone, &mix, &defaultsModel.enabled, &timeSteps,
                &denominator, &syncMode, &duck},
               layout());
}

DualdelayDspModel::DualdelayDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(TimeSeconds, *kTimeMapper, 0.2f);
  initIntRecord(TimeSteps, *kStepsMapper, 3, true);
  initIntRecord(Denominator, *kDenominatorMapper, static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth), true);
  initIntRecord(SyncModeParameter, *kSyncModeMapper, 0, true);
  initUserRecord(Ratio, *kRatioMapper, 1.618034f);
  initUserRecord(Feedback, *kUnitMapper, 0.0f);
  initUserRecord(Crosstalk, *kUnitMapper, 0.0f);
  initUserRecord(Spread, *kUnitMapper, 0.0f);
  initUserRecord(Tone, *kToneMapper, 0.0f);
  initUserRecord(Mix, *kUnitMapper, 0.5f);
  initOutputRecord(Bps, kBpsRecordMapper, 2.0f);
  initUserRecord(Duck, *kUnitMapper, 0.0f);
  finishEffect(layout());
}

void DualdelayUnit::connectPeers(DualdelayEditorModel& model, const boost::shared_ptr<DualdelayDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

boost::shared_ptr<MasterDsp> DualdelayController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<DualdelayMasterDsp>();
  master->setSampleRate(rate);
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<DualdelayDsp>(master.get()), rate);
  return master;
}

bool registerDualdelay() {
  static const bool registered = effects::registerEffect<DualdelayUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerDualdelay();
}  // namespace

}  // namespace corvessa::dualdelay
