// The Flanger's model: parameters and their two curves, state order, descriptor and registration.
#include "Flanger.h"

#include <corvessa/effects/ParameterTable.h>

#include <cmath>

#include <xmmintrin.h>

namespace corvessa::flanger {

namespace {

using namespace effects;
using M = FlangerEditorModel;

// "Delay" and "Depth" each reach 10 ms, so their sum of 20 ms stays inside the 30 ms a delay line
// is sized for. Raising either limit means checking kMaxTime too.
const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0001f, 0.01f));
const boost::shared_ptr<const ExponentialMapper<float>> kDepthMapper(new ExponentialMapper<float>(0.0f, 0.01f, 0.0001f));
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.1f, 10.0f));
const boost::shared_ptr<const LinearMapper<float>> kOffsetMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const ScrollMapper<float>> kMotionMapper(new ScrollMapper<float>());
const boost::shared_ptr<const FeedbackMapper<float>> kFeedbackMapper(new FeedbackMapper<float>());
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PhaseFormatter<float>> kPhase(new PhaseFormatter<float>());
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

// "Modulation Source Maxed Out" sits between "Minimized" and the other Defaults.
constexpr auto kOrder = join(kOwnFirstMaxedOutHead, kClosingSteps);

// Both models are finished from this table, so the index in each row ties an editor member to the
// value the DSP reads. Hosts number the parameters in row order, "Depth" 1, "Motion" 4 and
// "Scroll" 8, with "Enabled" after them; the two meters are left out.
const ParameterTable kTable({kModelVersion, 0, 1001, 1002, 1003}, kOrder, {
    knob<&M::delay>(Delay, L"Delay", 0.001f, kDelayMapper, formatters::ms(), L"Adjusts the minimum delay."),
    knob<&M::depth>(Depth, L"Depth", 0.0f, kDepthMapper, formatters::ms(),
                    L"Depth of delay modulation. Added on top of the minimum delay set by the delay knob."),
    knob<&M::rate>(Rate, L"Rate", 1.0f, kRateMapper, formatters::hz(), L"Rate of delay modulation."),
    knob<&M::offset>(Offset, L"Offset", 0.0f, kOffsetMapper, kPhase, L"Phase offset between dry and wet signals.")
        .ownUnitsModulation(),
    knob<&M::motion>(Motion, L"Motion", 0.0f, kMotionMapper, formatters::hz(), L"Rate of modulation for the phase offset."),
    knob<&M::feedback>(Feedback, L"Feedback", 0.0f, kFeedbackMapper, formatters::percent(),
                       L"Feedback of the wet signal back into the delay line."),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kUnitMapper, formatters::percent(),
                     L"Stereo spread between left and right channels. Affects delay modulation and phase offset.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    choice<&M::scroll>(Scroll, L"Scroll", 0, mappers::boolMapper(), kOnOff,
                       L"Enables the phase offset and motion functions of the effect.")
        .fixed(),
    meter<&M::currentDelay>(CurrentDelay, L"Current Delay", 0.0f, kUnitMapper, formatters::ms(), L""),
    meter<&M::currentPhase>(CurrentPhase, L"Current Phase", 0.0f, kUnitMapper, kPhase, L""),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qnfl", L"Flanger", L"qRn Flanger", kModelVersion, 5, 0xFF008B78u, 0,
    {0x716E666Cu, 0x466C616Eu, 0x67657220u, 0x00020100u}};

// Zero counts as positive. In the curves the factor beside it is then zero as well, so the centre
// still maps to exactly 0.5 and back.
float sign(float u) { return u < 0.0f ? -1.0f : 1.0f; }

}  // namespace

// x times its reciprocal square root, the processor's estimate refined by one Newton step (its
// last bits are the processor maker's); 0 below the smallest normal float.
float refinedSquareRoot(float x) {
  // The processor's estimate is infinite for zero and for denormals, and zero times infinity would
  // give NaN.
  if (x < 1.17549435e-38f) return 0.0f;
  const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
  // A test compares this bit for bit, so the factors must not be regrouped. For x = 0.25 an
  // estimate near 2 gives 0.25 x 2 x (3 - 1) / 2 = 0.5.
  return x * r0 * (3.0f - x * (r0 * r0)) / 2.0f;
}

namespace {
float root(float x) { return refinedSquareRoot(x); }


}  // namespace

float ScrollMapper<float>::toNormalized(float v) const {
  // The exponent 0.4 undoes the 2.5 of fromNormalized: 1 Hz gives 0.1 to the power 0.4, about
  // 0.398, and so 0.699.
  return 0.5f + 0.5f * sign(v) * std::pow(std::fabs(v / 10.0f), 0.4f);
}

float ScrollMapper<float>::fromNormalized(float n) const {
  const float u = 2.0f * n - 1.0f;
  // The product is |u| to the power 2.5: 0.75 gives u = 0.5 and about 1.77 Hz.
  return 10.0f * sign(u) * (u * u * root(std::fabs(u)));
}

float FeedbackMapper<float>::toNormalized(float v) const {
  // The factor is 1 / 0.98. For -0.49, r is -0.5; squaring loses the sign, so sign(v) restores it
  // and the result is 0.5 - 0.125 = 0.375.
  const float r = v * 1.0204082f;
  return 0.5f + 0.5f * sign(v) * r * r;
}

float FeedbackMapper<float>::fromNormalized(float n) const {
  const float u = 2.0f * n - 1.0f;
  // The root undoes the square of toNormalized: 0.625 gives u = 0.25, root 0.5 and a feedback of
  // 0.49.
  return 0.98f * sign(u) * root(std::fabs(u));
}

void getFlangerDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

FlangerEditorModel::FlangerEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

FlangerDspModel::FlangerDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerFlanger() {
  static const bool registered = registerEffect<FlangerUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation. It has to stay below kTable and kIdentity,
// since objects in one source are initialised in order of definition.
const bool kRegistered = registerFlanger();
}  // namespace

}  // namespace corvessa::flanger
