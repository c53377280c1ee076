// The Flanger's model: parameters and their two curves, state order, descriptor and registration.
#include "Flanger.h"

#include <cmath>

namespace corvessa::flanger {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 0, 1001, 1002, 1003});

const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0001f, 0.01f));
const boost::shared_ptr<const ExponentialMapper<float>> kDepthMapper(new ExponentialMapper<float>(0.0f, 0.01f, 0.0001f));
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.1f, 10.0f));
const boost::shared_ptr<const LinearMapper<float>> kOffsetMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const ScrollMapper<float>> kMotionMapper(new ScrollMapper<float>());
const boost::shared_ptr<const FeedbackMapper<float>> kFeedbackMapper(new FeedbackMapper<float>());
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PhaseFormatter<float>> kPhase(new PhaseFormatter<float>());
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Delay, Scroll, kRanges.stored)
        .own(CurrentDelay, CurrentPhase, kRanges.none)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
        .defaults(DefaultsDspModel::Reserved)
        .defaults(DefaultsDspModel::Minimized)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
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

const effects::EffectIdentity kIdentity{
    L"qnfl", L"Flanger", L"qRn Flanger", kModelVersion, 5, 0xFF008B78u, 0,
    {0x716E666Cu, 0x466C616Eu, 0x67657220u, 0x00020100u}};

float sign(float u) { return u < 0.0f ? -1.0f : 1.0f; }

// A square root that is 0 below the smallest normal float.
float root(float x) { return x < 1.17549435e-38f ? 0.0f : std::sqrt(x); }

void initSound(FloatParameter& p, const std::wstring& name, float value,
               boost::shared_ptr<const ParameterMapper<float>> mapper,
               boost::shared_ptr<const ParameterFormatter<float>> formatter, bool ownUnits, const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

float ScrollMapper<float>::toNormalized(float v) const {
  return 0.5f + 0.5f * sign(v) * std::pow(std::fabs(v / 10.0f), 0.4f);
}

float ScrollMapper<float>::fromNormalized(float n) const {
  const float u = 2.0f * n - 1.0f;
  return 10.0f * u * u * root(std::fabs(u)) * sign(u);
}

float FeedbackMapper<float>::toNormalized(float v) const {
  const float r = v * 1.0204082f;
  return 0.5f + 0.5f * sign(v) * r * r;
}

float FeedbackMapper<float>::fromNormalized(float n) const {
  const float u = 2.0f * n - 1.0f;
  return 0.98f * sign(u) * root(std::fabs(u));
}

void getFlangerDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

FlangerEditorModel::FlangerEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  initSound(delay, L"Delay", 0.001f, kDelayMapper, formatters::ms(), false, L"Adjusts the minimum delay.");
  initSound(depth, L"Depth", 0.0f, kDepthMapper, formatters::ms(), false,
            L"Depth of delay modulation. Added on top of the minimum delay set by the delay knob.");
  initSound(rate, L"Rate", 1.0f, kRateMapper, formatters::hz(), false, L"Rate of delay modulation.");
  initSound(offset, L"Offset", 0.0f, kOffsetMapper, kPhase, true, L"Phase offset between dry and wet signals.");
  initSound(motion, L"Motion", 0.0f, kMotionMapper, formatters::hz(), false, L"Rate of modulation for the phase offset.");
  initSound(feedback, L"Feedback", 0.0f, kFeedbackMapper, formatters::percent(), false,
            L"Feedback of the wet signal back into the delay line.");
  initSound(spread, L"Spread", 0.0f, kUnitMapper, formatters::percent(), true,
            L"Stereo spread between left and right channels. Affects delay modulation and phase offset.");
  initSound(mix, L"Mix", 1.0f, kUnitMapper, formatters::percent(), true,
            L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  scroll.init(L"Scroll", 0, mappers::boolMapper(), kOnOff, false, L"Enables the phase offset and motion functions of the effect.",
              false, 1, 2, true, true);
  effects::initMeterParameter(currentDelay, L"Current Delay", 0.0f, kUnitMapper, formatters::ms(), L"");
  effects::initMeterParameter(currentPhase, L"Current Phase", 0.0f, kUnitMapper, kPhase, L"");
  finishEffect({&delay, &depth, &rate, &offset, &motion, &feedback, &spread, &mix, &scroll, &currentDelay, &currentPhase},
               {&delay, &depth, &rate, &offset, &motion, &feedback, &spread, &mix, &scroll, &defaultsModel.enabled},
               layout());
}

FlangerDspModel::FlangerDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Delay, *kDelayMapper, 0.001f);
  initUserRecord(Depth, *kDepthMapper, 0.0f);
  initUserRecord(Rate, *kRateMapper, 1.0f);
  initUserRecord(Offset, *kOffsetMapper, 0.0f);
  initUserRecord(Motion, *kMotionMapper, 0.0f);
  initUserRecord(Feedback, *kFeedbackMapper, 0.0f);
  initUserRecord(Spread, *kUnitMapper, 0.0f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  initIntRecord(Scroll, *mappers::boolMapper(), 0, false);
  initOutputRecord(CurrentDelay, *kUnitMapper, 0.0f);
  initOutputRecord(CurrentPhase, *kUnitMapper, 0.0f);
  finishEffect(layout());
}

bool registerFlanger() {
  static const bool registered = effects::registerEffect<FlangerUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerFlanger();
}  // namespace

}  // namespace corvessa::flanger
