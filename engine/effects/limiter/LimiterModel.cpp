#include "Limiter.h"

#include <cmath>

namespace corvessa::limiter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

// Built at load, before any factory runs; immutable and shared by every instance.
const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1039});
// Chunks up to 1003 stored the "Current Gain" meter; the reader skips those 4 bytes.
const VersionRanges kCurrentGainRanges{{0, 1003, 2}};

// The gain and threshold logarithms are stored constants; the release ones are computed.
const boost::shared_ptr<const ExponentialMapper<float>> kGainMapper(
    new ExponentialMapper<float>(0.1f, 10.0f, -2.3025851f, 2.3025851f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kThresholdMapper(
    new ExponentialMapper<float>(0.1f, 1.99526f, -2.3025851f, 0.6907744f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kReleaseMapper(new ExponentialMapper<float>(0.001f, 0.5f));
const boost::shared_ptr<const LinearMapper<float>> kMeterMapper(new LinearMapper<float>(0.0f, 2.0f));
const boost::shared_ptr<const LinearMapper<float>> kAttenuationMapper(new LinearMapper<float>(0.0f, 1.0f));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(InputGain, Release, kRanges.stored)
        .own(CurrentGain, kCurrentGainRanges)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .defaults(DefaultsDspModel::Reserved)
        .own(CurrentPeak, CurrentAttenuation, kRanges.none)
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

const effects::EffectIdentity kIdentity{
    L"qnlt", L"Limiter", L"qRn Limiter", kModelVersion, 2, 0xFFDD4247u, 0,
    {0x6C6E7471u, 0x4C696D69u, 0x74657220u, 0x00010000u}};

}  // namespace

void getLimiterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

std::int32_t lookAheadLength(float rate) {
  const float k = rate * 0.002f + 0.5f;
  std::int32_t n = 1;  // also for a rate that is not a number
  if (k >= 1024.0f)
    n = 1024;
  else if (k >= 1.0f)
    n = static_cast<std::int32_t>(k);
  return n + ((-n) & 3);
}

LimiterEditorModel::LimiterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const auto& db = formatters::db();
  effects::initUserParameter(inputGain, L"Input gain", 1.0f, kGainMapper, db,
                             L"Gain to apply to the input signal before limiting.");
  effects::initUserParameter(outputGain, L"Output gain", 1.0f, kGainMapper, db,
                             L"Gain to apply to the input signal after limiting.");
  effects::initUserParameter(threshold, L"Threshold", 1.0f, kThresholdMapper, db, L"The maximum allowed volume.");
  effects::initUserParameter(release, L"Release", 0.023f, kReleaseMapper, formatters::ms(),
                             L"The release adjust how quickly the limiter returns the volume back to normal after "
                             L"limiting it due to a peak in the input volume.");
  effects::initMeterParameter(currentGain, L"Current Gain", 0.0f, kMeterMapper, db,
                              L"Displays the limiter input's current level.");
  effects::initMeterParameter(currentPeak, L"Current Peak", 0.0f, kMeterMapper, db,
                              L"Displays the limiter input's peak level.");
  effects::initMeterParameter(currentAttenuation, L"Current Attenuation", 1.0f, kAttenuationMapper, db,
                              L"Displays the limiter's current attenuation.");
  finishEffect({&inputGain, &outputGain, &threshold, &release, &currentGain, &currentPeak, &currentAttenuation},
               {&inputGain, &outputGain, &threshold, &release}, layout());
}

LimiterDspModel::LimiterDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(InputGain, *kGainMapper, 1.0f);
  initUserRecord(OutputGain, *kGainMapper, 1.0f);
  initUserRecord(Threshold, *kThresholdMapper, 1.0f);
  initUserRecord(Release, *kReleaseMapper, 0.023f);
  initOutputRecord(CurrentGain, *kMeterMapper, 0.0f);
  initOutputRecord(CurrentPeak, *kMeterMapper, 0.0f);
  initOutputRecord(CurrentAttenuation, *kAttenuationMapper, 1.0f);
  finishEffect(layout());
}

bool registerLimiter() {
  static const bool registered = effects::registerEffect<LimiterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerLimiter();
}  // namespace

}  // namespace corvessa::limiter
