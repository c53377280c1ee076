/*
 * Declares the parameter table from which both the editor model and the DSP model are finished,
 * and holds the controller's rules for stored and edited values. Ranges, defaults and host
 * positions are set once in the table, so both sides agree on them. The controller corrects a
 * threshold while its value is still a proposal and stands back during loads, randomising and its
 * own writes. Those end in a separate pass that brings crossed thresholds together. Chunks of
 * older model versions also get their "High Ratio" modulation amounts rescaled, at once or when
 * the running change batch ends.
 */
#include "Dynamics.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <cmath>

namespace corvessa::dynamics {

namespace {

using namespace effects;
using M = DynamicsEditorModel;

// Built at load, before any factory runs; immutable and shared by every instance.
const VersionRanges kAttackRanges{{1001, kModelVersion, 2}};
const VersionRanges kKneeRanges{{1003, kModelVersion, 2}};

const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-24.0f, 24.0f));
// Both thresholds share this range, so a value clamped to the other threshold, or the mean of the
// two, is still in range.
const boost::shared_ptr<const LinearMapper<float>> kThresholdMapper(new LinearMapper<float>(-50.0f, 0.0f));
// The logarithms are stored constants, so the normalised positions stay those stored chunks and
// the pipeline's presets were written with.
const boost::shared_ptr<const ExponentialMapper<float>> kLowRatioMapper(
    new ExponentialMapper<float>(30.0f, 1.0f / 30.0f, 3.4011974f, -3.4011974f, 0.0f));
// The third and fourth arguments are the natural logarithms of the two ends: ln 2 = 0.6931472 and
// ln(1/30) = -3.4011974. Moving an end means changing its logarithm too, and the span used in
// rescaleLegacyRatioModulation.
const boost::shared_ptr<const ExponentialMapper<float>> kHighRatioMapper(
    new ExponentialMapper<float>(2.0f, 1.0f / 30.0f, 0.6931472f, -3.4011974f, 0.0f));
// Attack and Release are factors on times fixed in processAudio. The release half-life is 20 ms
// times the factor, so this range spans 4 ms to 100 ms. The ends are reciprocals, which puts the
// default of 1 at their geometric middle.
const boost::shared_ptr<const ExponentialMapper<float>> kFactorMapper(
    new ExponentialMapper<float>(0.2f, 5.0f, -1.6094379f, 1.6094379f, 0.0f));
// The lower end may be 0 because knee() then returns before it reaches its division by the width.
const boost::shared_ptr<const LinearMapper<float>> kKneeMapper(new LinearMapper<float>(0.0f, 25.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kVuMapper(new LinearMapper<float>(-100.0f, 24.0f));
const boost::shared_ptr<const LinearMapper<float>> kGainMeterMapper(new LinearMapper<float>(-50.0f, 50.0f));
const boost::shared_ptr<const RawFormatter<float>> kDb(new RawFormatter<float>(false, false, 1, L"dB"));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const RatioFormatter<float>> kRatio(new RatioFormatter<float>());

// "Modulation Source Maxed Out" follows the routing globals; "Attack" and "Knee" joined after the
// Defaults up to "Locked".
constexpr auto kOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Locked),
    state::own(Place::AfterLocked),
}, kClosingSteps);

// The host list: the eight controls of the first version, "Enabled", then "Attack" and "Knee".
const ParameterTable kTable({kModelVersion, 0, 0, 0, 1004}, kOrder, {
    knob<&M::inGain>(InGain, L"In Gain", 0.0f, kGainMapper, kDb, L"Adjusts gain for the incoming signal.")
        .ownUnitsModulation().hostAt(1),
    knob<&M::outGain>(OutGain, L"Out Gain", 0.0f, kGainMapper, kDb, L"Adjusts gain after compression.")
        .ownUnitsModulation().hostAt(2),
    knob<&M::lowThreshold>(LowThreshold, L"Low Threshold", -30.0f, kThresholdMapper, kDb,
                           L"Low threshold for upwards compression and expansion.")
        .ownUnitsModulation().hostAt(3),
    knob<&M::lowRatio>(LowRatio, L"Low Ratio", 1.0f, kLowRatioMapper, kRatio,
                       L"Ratio of upwards compression or downward expansion below the low threshold.")
        .hostAt(4),
    knob<&M::highThreshold>(HighThreshold, L"High Threshold", -20.0f, kThresholdMapper, kDb,
                            L"High threshold for downwards compression.")
        .ownUnitsModulation().hostAt(5),
    knob<&M::highRatio>(HighRatio, L"High Ratio", 1.0f, kHighRatioMapper, kRatio,
                        L"Ratio of downwards compression or upward expansion above the high threshold.")
        .hostAt(6),
    knob<&M::attack>(Attack, L"Attack", 1.0f, kFactorMapper, kPercent, L"Adjusts attack time.")
        .at(Place::AfterLocked, kAttackRanges).hostAt(9),
    knob<&M::release>(Release, L"Release", 1.0f, kFactorMapper, kPercent, L"Adjusts release time.").hostAt(7),
    knob<&M::kneeWidth>(Knee, L"Knee", 2.5f, kKneeMapper, kDb,
                        L"Smoothes the knee of the compression curve across the thresholds.")
        .ownUnitsModulation().at(Place::AfterLocked, kKneeRanges).hostAt(10),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kMixMapper, kPercent, L"Dry/wet mix of the effect.").ownUnitsModulation().hostAt(8),
    meter<&M::inVu>(InVu, L"In VU", -100.0f, kVuMapper, kDb, L""),
    meter<&M::gain>(Gain, L"Gain", -0.0f, kGainMeterMapper, kDb, L""),
}, 8);

const EffectIdentity kIdentity{
    L"qnot", L"Dynamics", L"qRn Dynamics", kModelVersion, 2, 0xFFD35324u, 0,
    {0x716E6F74u, 0x44796E61u, 0x6D696373u, 0x00010000u}};

}  // namespace

// The host kind is ignored: every host gets the same descriptor.
void getDynamicsDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// setSampleRate sizes and delays the rings by this result and latencyFor reports it, so both must
// keep using this one function. At 48 kHz the product is 139.32, giving 139 samples; at 96 kHz it
// is 278.64, giving 279.
std::int32_t lookAheadLength(float rate) {
  const float samples = rate * 0.0029024943f;
  if (!(samples > 0.0f)) return 0;  // also for a rate that is not a number
  // The cap also catches infinity; converting a float beyond the integer's range would be
  // undefined.
  if (samples >= 1.0e6f) return 1000000;
  return static_cast<std::int32_t>(std::round(samples));
}

std::wstring RatioFormatter<float>::format(float value) const {
  // Tested first, since the last branch divides by the value.
  if (value == 0.0f) return L"Inf:1";
  std::wstring out;
  if (value > 1.0f) {
    out = L"1:";
    std::wstring number;
    formatWithMetricPrefix(number, false, 2, L"", false, false, value);
    return out + number;
  }
  formatWithMetricPrefix(out, false, 2, L"", false, false, 1.0 / static_cast<double>(value));
  return out + L":1";
}

// The slope is right over left: "4:1" gives 1/4 = 0.25 and "1:2" gives 2. A slash counts as the
// separator only when the text has no colon.
float RatioFormatter<float>::parse(const std::wstring& text) const {
  std::size_t at = text.find(L':');
  if (at == std::wstring::npos) at = text.find(L'/');
  // A bare number is read as the left side of "N:1", so "4" gives 0.25.
  if (at == std::wstring::npos) return 1.0f / parseNumberWithThousands(text);
  const std::wstring left = trim(std::wstring_view(text).substr(0, at));
  const std::wstring right = trim(std::wstring_view(text).substr(at + 1));
  if (right.empty()) return parseNumberWithThousands(left);
  if (toLower(right) == L"inf") return 0.0f;
  return parseNumberWithThousands(right) / parseNumberWithThousands(left);
}

DynamicsEditorModel::DynamicsEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

// The count must match the table's own rows, ten knobs and two meters, and the entries of Own
// before Gto.
DynamicsDspModel::DynamicsDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// --- controller ----------------------------------------------------------------------------------

DynamicsController::DynamicsController(boost::shared_ptr<DynamicsEditorModel> model, HostContext context)
    : Base(model, context) {
  DynamicsEditorModel& m = *model_;
  const auto& token = getEventToken();
  constexpr std::uint32_t kAllButModulation = ~ChangeFlags::ModulationOnly;
  m.lowThreshold.proposedValueEvent.then(
      token, [this](const ParameterBase&, ParameterRawData& v, std::uint32_t) { clampLowThreshold(v); },
      kAllButModulation);
  m.highThreshold.proposedValueEvent.then(
      token, [this](const ParameterBase&, ParameterRawData& v, std::uint32_t) { clampHighThreshold(v); },
      kAllButModulation);
  // While both thresholds are being edited neither clamp acts, so they can cross; the end of
  // either edit settles them.
  m.lowThreshold.editEndEvent.then(token, [this](const ParameterBase&) { separateThresholds(); });
  m.highThreshold.editEndEvent.then(token, [this](const ParameterBase&) { separateThresholds(); });
  m.loadEnd.then(token, [this](EditorModel&, PersistenceLevel) { separateThresholds(); });
  m.getChangeBatchEndedEvent().then(token, [this] { rescaleLegacyRatioModulation(); });
}

void DynamicsController::clampLowThreshold(ParameterRawData& proposed) {
  DynamicsEditorModel& m = *model_;
  // During a load the other threshold may still hold its old value. With an old high of -40, a
  // stored pair of -30 and -20 would have its low pulled down to -40. The loadEnd handler checks
  // the finished pair instead.
  if (adjustingThresholds_ || m.highThreshold.editing || m.isLoading()) return;
  adjustingThresholds_ = true;
  // The proposal is rewritten in place: with the high threshold at -20, a proposed -10 becomes
  // -20.
  proposed = ParameterRawData::fromFloat(std::min(m.highThreshold.getValue(), proposed.asFloat()));
  adjustingThresholds_ = false;
}

// The mirror of clampLowThreshold: with the low threshold at -30, a proposed -45 becomes -30.
void DynamicsController::clampHighThreshold(ParameterRawData& proposed) {
  DynamicsEditorModel& m = *model_;
  if (adjustingThresholds_ || m.lowThreshold.editing || m.isLoading()) return;
  adjustingThresholds_ = true;
  proposed = ParameterRawData::fromFloat(std::max(m.lowThreshold.getValue(), proposed.asFloat()));
  adjustingThresholds_ = false;
}

void DynamicsController::separateThresholds() {
  DynamicsEditorModel& m = *model_;
  if (adjustingThresholds_ || m.isLoading()) return;
  // Keeps the clamps out of the two writes below. For low -10 and high -30 the mean is -20, but a
  // clamped first write would put low at -30, the old high.
  adjustingThresholds_ = true;
  const float low = m.lowThreshold.getValue();
  const float high = m.highThreshold.getValue();
  // Equal thresholds are allowed, so a second call after a correction changes nothing.
  if (low > high) {
    const float mean = (low + high) * 0.5f;
    m.lowThreshold.setValue(mean, ChangeFlags::Interactive);
    m.highThreshold.setValue(mean, ChangeFlags::Interactive);
  }
  adjustingThresholds_ = false;
}

void DynamicsController::readState(const StateReadContext& context, bool loadFlag) {
  Base::readState(context, loadFlag);
  // -1 needs its own test because it would also pass the comparison with 1014. The base class
  // reads first, so that the amounts to rescale are already the stored ones.
  if (context.modelVersion != -1 && context.modelVersion <= 1014) {
    legacyRatioScalePending_ = true;
    // Outside any batch nobody would end one for this read: rescale now.
    if (!model_->isInChangeBatch()) rescaleLegacyRatioModulation();
  }
}

void DynamicsController::randomizeParameters() {
  // Random values arrive one at a time, and clamping each against the other would skew them; the
  // pair is put in order once both are drawn.
  adjustingThresholds_ = true;
  Base::randomizeParameters();
  adjustingThresholds_ = false;
  if (!model_->isLoading()) separateThresholds();
}

void DynamicsController::rescaleLegacyRatioModulation() {
  if (!legacyRatioScalePending_) return;
  // Cleared before the writes, so that a batch ending because of them cannot scale the amounts a
  // second time.
  legacyRatioScalePending_ = false;
  // From the span of the older range (1 to 1/30, ln 30 wide) to the current one (2 to 1/30).
  const float k = 3.4011974f / 4.0943446f;
  DynamicsEditorModel& m = *model_;
  // Amounts are scaled so that they cover the same logarithmic distance as before. The factor is
  // about 0.8307: an amount of 0.5 becomes 0.4154, and 0.5 * 3.4012 and 0.4154 * 4.0943 are both
  // about 1.70.
  for (const auto& slot : m.getModulationsForTarget(m.highRatio.targetId, true))
    slot->amount.setValue(k * slot->amount.getValue(), ChangeFlags::Interactive);
}

bool registerDynamics() {
  // The local static registers on the first call only; later calls return that first result, even
  // if it was false.
  static const bool registered = registerEffect<DynamicsUnit>();
  return registered;
}

namespace {
// Must stay below the tables: objects in one source file are initialised in order, so these are
// built before the effect is registered.
const bool kRegistered = registerDynamics();
}  // namespace

}  // namespace corvessa::dynamics
