// The Delay's model: parameters, texts, state order, descriptor and registration.
#include "Delay.h"

#include <corvessa/effects/ParameterTable.h>
#include <corvessa/effects/SyncSteps.h>
#include <corvessa/modulation/ModulationFormatters.h>

#include <cmath>

namespace corvessa::delay {

namespace {

using namespace effects;
using M = DelayEditorModel;

// "Tone" joined at 1047; older chunks reset it to 0.
const VersionRanges kToneRanges{{1047, kModelVersion, 2}};

// The 5 s top matches kMaxDelaySeconds, which sizes the delay lines and caps targetDelayTime; a
// higher top here alone would leave the extra knob travel without effect.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, 5.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
// "Sync Mode" maps through a 0..1 enum of its own, editor and record alike: every modulatable record
// passes its value through its mapper, and a 0..100 mapper would read "sync" (1) as "time" (0).
const boost::shared_ptr<const EnumMapper<DelayConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<DelayConstants::SyncMode>());
// At 1 with Tone at 0 the loop returns each pass at full level, so the echo does not decay; a top
// above 1 would make it grow.
const boost::shared_ptr<const LinearMapper<float>> kFeedbackMapper(new LinearMapper<float>(0.0f, 1.0f));
// The processing reads the normalized value: centre is 0.5, an angle of 45 degrees, and both gains
// come to sqrt(2) x cos(45) = 1.
const boost::shared_ptr<const LinearMapper<float>> kPanMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kBounceMapper(new BoolMapper());
// The processing uses ten times the square: 0.5 gives 2.5, so an input level of 0.4 already mutes
// the wet share.
const boost::shared_ptr<const LinearMapper<float>> kDuckMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
// Positive values cut the lows and negative ones the highs. At 0.5 with a 0.5 s delay each pass
// loses 0.5 x 48 x 0.5 = 12 dB.
const boost::shared_ptr<const LinearMapper<float>> kToneMapper(new LinearMapper<float>(-1.0f, 1.0f));

const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const EnumFormatter<DelayConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<DelayConstants::SyncMode>({L"time", L"sync"}));
const boost::shared_ptr<const RawFormatter<float>> kBpsFormatter(new RawFormatter<float>(false, false, 3, L""));

// The processing side's own mappers, for the records without an editor parameter or mapper.
const EnumMapper<DelayConstants::ReSyncDenominator> kRetiredDenominatorMapper;
// "BPS" carries a plain value; the record needs some mapper for the frame's generic paths.
const LinearMapper<float> kBpsRecordMapper(0.0f, 1000.0f);

const wchar_t* const kHowLong = L"How long the delay is.";
constexpr auto kSixteenth = static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth);

// Both models are finished from this one table, so defaults and mappers agree on the two sides.
// The Own value in a row is the index DelayDsp reads by. The mappers and formatters used here must
// stay above it, since statics in a file are built from top to bottom.
const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstReservedOrder, {
    knob<&M::timeSeconds>(TimeSeconds, L"Delay Time (seconds)", 0.2f, kTimeMapper, formatters::ms(), kHowLong),
    choice<&M::timeSteps>(TimeSteps, L"Delay Time (steps)", 3, kStepsMapper, kStepsFormatter, kHowLong)
        .ownUnitsModulation(),
    choice<&M::denominator>(Denominator, L"Delay Denominator", kSixteenth, kDenominatorMapper,
                            formatters::syncDenominator(), kHowLong),
    choice<&M::syncMode>(SyncModeParameter, L"Sync Mode", 0, kSyncModeMapper, kSyncModeFormatter,
                         L"TIME - Set the delay time in seconds. | SYNC - Set the delay time as a fraction of the "
                         L"song tempo."),
    knob<&M::feedback>(Feedback, L"Feedback", 0.0f, kFeedbackMapper, formatters::percent(),
                       L"The feedback setting will cause the delayed sound to feed back into the delay. This will "
                       L"create an exponentially decaying echo.")
        .ownUnitsModulation(),
    knob<&M::pan>(Pan, L"Pan", 0.0f, kPanMapper, formatters::pan(), L"Adjust the panning of the delayed sound.")
        .ownUnitsModulation(),
    choice<&M::bounce>(Bounce, L"Bounce", 0, kBounceMapper, formatters::onOff(),
                       L"Swaps the left and the right channel of the delayed sound when it is fed back into the "
                       L"delay. When combined with panning this will make the echo bounce back and forth between the "
                       L"speakers."),
    knob<&M::duck>(Duck, L"Duck", 0.0f, kDuckMapper, formatters::percent(),
                   L"When duck is turned up, the output volume from the delay will automatically be lowered when the "
                   L"input volume is high.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 0.5f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    vacant(RetiredDenominator, kRetiredDenominatorMapper, ParameterRawData::fromInt(4))
        .at(Place::AfterMultiplier),
    knob<&M::tone>(Tone, L"Tone", 0.0f, kToneMapper, formatters::percent(),
                   L"Tone attenuates the low or the high frequencies in the feedback. This causes the echo to sound "
                   L"brighter or darker.")
        .ownUnitsModulation().at(Place::Last, kToneRanges),
    meter<&M::bps>(Bps, L"BPS", 2.0f, nullptr, kBpsFormatter, L"")
        .ownUnitsModulation(false).recordMapping(kBpsRecordMapper).at(Place::Last),
});

const EffectIdentity kIdentity{
    L"qndl", L"Delay", L"qRn Delay", kModelVersion, 7, 0xFFA4A8B1u, 0,
    {0x716E646Cu, 0x44656C61u, 0x79202020u, 0x00020100u}};

}  // namespace

// The host kind is ignored: every host gets the same descriptor.
void getDelayDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

// 44100 Hz gives 735 frames and 48000 Hz gives 800. The master takes its frame counter modulo this
// value, so it must never be 0.
std::int32_t displayFrameSamples(float rate) {
  const float p = std::round(rate * 0.016666668f);
  // At rates below 30 Hz the period would be 0: one record per frame instead.
  return p >= 1.0f ? static_cast<std::int32_t>(p) : 1;
}

// Rounding the period shifts the rate slightly: 11025 Hz gives 184 frames, or about 59.92 records
// a second.
float displayFrameRate(float rate) { return rate == 0.0f ? 0.0f : rate / static_cast<float>(displayFrameSamples(rate)); }

// Serves both the running glide and the tail length, so the two agree. Tempo is in beats per
// second: steps worth 0.75 beats at a tempo of 2 last 0.375 s.
double targetDelayTime(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator, float tempo) {
  double t = seconds;
  if (mode == static_cast<std::int32_t>(DelayConstants::SyncMode::Sync)) {
    const double beats = static_cast<double>(steps) * effects::syncStepBeats(denominator);
    // A tempo that is zero, negative or NaN fails the comparison and selects the full 5 s, so
    // nothing is divided by zero.
    t = tempo > 0.0f ? beats / static_cast<double>(tempo) : kMaxDelaySeconds;
  }
  // The negated test matters: NaN seconds fail every comparison, so t <= 0.0 would let them
  // through and the return below would turn them into 5 s.
  if (!(t > 0.0)) t = 0.0;  // a NaN from a broken tempo reads as 0 as well
  return t < kMaxDelaySeconds ? t : kMaxDelaySeconds;
}

DelayEditorModel::DelayEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs in the body because the table points at the parameter members, which are constructed by
  // then.
  finishEffect(kTable);
}

// The count is 12, one more than the editor's parameters, because the retired slot 9 still holds a
// record.
DelayDspModel::DelayDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Both models share ownership of one stream: the master pushes records through the processing
// model's pointer and the editor model holds the other end. While that pointer is null, the master
// skips the push but keeps counting frames.
void DelayUnit::connectPeers(DelayEditorModel& model, const boost::shared_ptr<DelayDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

boost::shared_ptr<MasterDsp> DelayController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<DelayMasterDsp>();
  // Must come before processing: the master's smoothing coefficient starts at 0, which would hold
  // the display at silence.
  master->setSampleRate(rate);
  // Each voice keeps a plain pointer back to the master that owns it, so a voice must not be used
  // after its master is gone.
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<DelayDsp>(master.get()), rate);
  return master;
}

bool registerDelay() {
  // The function-local static registers once, however often this is called; later calls return the
  // first result.
  static const bool registered = effects::registerEffect<DelayUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialization. It stays last so that the table and identity
// above are already built.
const bool kRegistered = registerDelay();
}  // namespace

}  // namespace corvessa::delay
