// The Delay's model: parameters, texts, state order, descriptor and registration.
#include "Delay.h"

#include <corvessa/modulation/ModulationFormatters.h>

#include <cmath>

namespace corvessa::delay {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});
// "Tone" joined at 1047; older chunks reset it to 0.
const VersionRanges kToneRanges{{1047, kModelVersion, 2}};

const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, 5.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<DelayConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<DelayConstants::SyncMode>());
const boost::shared_ptr<const LinearMapper<float>> kFeedbackMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kPanMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kBounceMapper(new BoolMapper());
const boost::shared_ptr<const LinearMapper<float>> kDuckMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kToneMapper(new LinearMapper<float>(-1.0f, 1.0f));

const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const EnumFormatter<DelayConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<DelayConstants::SyncMode>({L"time", L"sync"}));
const boost::shared_ptr<const RawFormatter<float>> kBpsFormatter(new RawFormatter<float>(false, false, 3, L""));

// The processing side's own mappers, for the records without an editor parameter or mapper.
const EnumMapper<DelayConstants::ReSyncDenominator> kRetiredDenominatorMapper;
// "BPS" carries a plain value; the record needs some mapper for the frame's generic paths.
const LinearMapper<float> kBpsRecordMapper(0.0f, 1000.0f);

// The empty position of the state order: the editor reaches it as own parameter 13, the
// processing side as its unread record 9.
constexpr int kEditorEmptyPosition = 13;

FlatLayout makeLayout(int emptyPosition) {
  FlatLayout f(kRanges);
  f.defaults(DefaultsDspModel::Enabled)
      .own(TimeSeconds, Mix, kRanges.stored)
      .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
      .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
      .globals(GlobalsDspModel::ModulationConfigurationVersion)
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
  f.globals(GlobalsDspModel::MonoLegato).own(Tone, kToneRanges).own(Bps, kRanges.none);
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
    L"qndl", L"Delay", L"qRn Delay", kModelVersion, 7, 0xFFA4A8B1u, 0,
    {0x716E646Cu, 0x44656C61u, 0x79202020u, 0x00020100u}};

void initParameter(Parameter<std::int32_t, false>& p, const std::wstring& name, std::int32_t value,
                   boost::shared_ptr<const ParameterMapper<std::int32_t>> mapper,
                   boost::shared_ptr<const ParameterFormatter<std::int32_t>> formatter, bool ownUnits,
                   const std::wstring& description) {
  p.init(name, value, std::move(mapper), std::move(formatter), true, description, false, 1, 2, true, true);
  p.ownUnitsModulation = ownUnits;
}

void initParameter(FloatParameter& p, const std::wstring& name, float value,
                   boost::shared_ptr<const ParameterMapper<float>> mapper,
                   boost::shared_ptr<const ParameterFormatter<float>> formatter, bool ownUnits,
                   const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

void getDelayDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

std::int32_t displayFrameSamples(float rate) {
  const float p = std::round(rate * 0.016666668f);
  // At rates below 30 Hz the period would be 0: one record per frame instead.
  return p >= 1.0f ? static_cast<std::int32_t>(p) : 1;
}

float displayFrameRate(float rate) { return rate == 0.0f ? 0.0f : rate / static_cast<float>(displayFrameSamples(rate)); }

double targetDelayTime(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, float tempo) {
  double t = seconds;
  if (mode == static_cast<std::int32_t>(DelayConstants::SyncMode::Sync)) {
    const double beats = static_cast<double>(steps) * static_cast<double>(RateConstants::beatValue(denominator));
    t = tempo > 0.0f ? beats / static_cast<double>(tempo) : kMaxDelaySeconds;
  }
  if (!(t > 0.0)) t = 0.0;  // a NaN from a broken tempo reads as 0 as well
  return t < kMaxDelaySeconds ? t : kMaxDelaySeconds;
}

DelayEditorModel::DelayEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const std::wstring howLong = L"How long the delay is.";
  initParameter(timeSeconds, L"Delay Time (seconds)", 0.2f, kTimeMapper, formatters::ms(), false, howLong);
  initParameter(timeSteps, L"Delay Time (steps)", 3, kStepsMapper, kStepsFormatter, true, howLong);
  initParameter(denominator, L"Delay Denominator", static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth),
                kDenominatorMapper, formatters::syncDenominator(), false, howLong);
  initParameter(syncMode, L"Sync Mode", 0, kSyncModeMapper, kSyncModeFormatter, false,
                L"TIME - Set the delay time in seconds. | SYNC - Set the delay time as a fraction of the song tempo.");
  initParameter(feedback, L"Feedback", 0.0f, kFeedbackMapper, formatters::percent(), true,
                L"The feedback setting will cause the delayed sound to feed back into the delay. This will create an "
                L"exponentially decaying echo.");
  initParameter(pan, L"Pan", 0.0f, kPanMapper, formatters::pan(), true, L"Adjust the panning of the delayed sound.");
  initParameter(bounce, L"Bounce", 0, kBounceMapper, formatters::onOff(), false,
                L"Swaps the left and the right channel of the delayed sound when it is fed back into the delay. When "
                L"combined with panning this will make the echo bounce back and forth between the speakers.");
  initParameter(duck, L"Duck", 0.0f, kDuckMapper, formatters::percent(), true,
                L"When duck is turned up, the output volume from the delay will automatically be lowered when the "
                L"input volume is high.");
  initParameter(mix, L"Mix", 0.5f, kMixMapper, formatters::percent(), true,
                L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  initParameter(tone, L"Tone", 0.0f, kToneMapper, formatters::percent(), true,
                L"Tone attenuates the low or the high frequencies in the feedback. This causes the echo to sound "
                L"brighter or darker.");
  bps.init(L"BPS", 2.0f, nullptr, kBpsFormatter, false, L"", false, 2, 0, false, true);
  emptyPosition_.init(L"", 0, nullptr, nullptr, false, L"", false, 1, 0, false, true);
  finishEffect({&timeSeconds, &timeSteps, &denominator, &syncMode, &feedback, &pan, &bounce, &duck, &mix, nullptr, &tone,
                &bps},
               {&timeSeconds, &timeSteps, &denominator, &syncMode, &feedback, &pan, &bounce, &duck, &mix, &tone},
               editorLayout());
}

ParameterBase* DelayEditorModel::rawParameter(int i) {
  if (i == kEditorEmptyPosition) return &emptyPosition_;
  return EffectEditorModel::rawParameter(i);
}

DelayDspModel::DelayDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(TimeSeconds, *kTimeMapper, 0.2f);
  initIntRecord(TimeSteps, *kStepsMapper, 3, true);
  initIntRecord(Denominator, *kDenominatorMapper, static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth), true);
  initIntRecord(SyncModeParameter, *kSyncModeMapper, 0, true);
  initUserRecord(Feedback, *kFeedbackMapper, 0.0f);
  initUserRecord(Pan, *kPanMapper, 0.0f);
  initIntRecord(Bounce, *kBounceMapper, 0, true);
  initUserRecord(Duck, *kDuckMapper, 0.0f);
  initUserRecord(Mix, *kMixMapper, 0.5f);
  initIntRecord(RetiredDenominator, kRetiredDenominatorMapper, 4, true);
  initUserRecord(Tone, *kToneMapper, 0.0f);
  initOutputRecord(Bps, kBpsRecordMapper, 2.0f);
  finishEffect(dspLayout());
}

void DelayUnit::connectPeers(DelayEditorModel& model, const boost::shared_ptr<DelayDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

boost::shared_ptr<MasterDsp> DelayController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<DelayMasterDsp>();
  master->setSampleRate(rate);
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<DelayDsp>(master.get()), rate);
  return master;
}

bool registerDelay() {
  static const bool registered = effects::registerEffect<DelayUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerDelay();
}  // namespace

}  // namespace corvessa::delay
