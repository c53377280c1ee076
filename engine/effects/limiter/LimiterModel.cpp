/*
 * Describes the limiter to the engine and registers it. One parameter table ties the knobs and
 * meters to the editor model's members, and both the editor and the DSP model finish construction
 * from it. Loading runs top to bottom: mappers, then table, then identity, then registration. The
 * look-ahead length is computed separately, from the sample rate alone.
 */
#include "Limiter.h"

#include <corvessa/effects/ParameterTable.h>

#include <cmath>

namespace corvessa::limiter {

namespace {

using namespace effects;
using M = LimiterEditorModel;

// Built at load, before any factory runs; immutable and shared by every instance.
// Chunks up to 1003 stored the "Current Gain" meter; the reader skips those 4 bytes.
const VersionRanges kCurrentGainRanges{{0, 1003, 2}};

// The gain and threshold logarithms are stored constants; the release ones are computed.
const boost::shared_ptr<const ExponentialMapper<float>> kGainMapper(
    new ExponentialMapper<float>(0.1f, 10.0f, -2.3025851f, 2.3025851f, 0.0f));
// The last bounds are natural logarithms of the first two, so change them together. The top,
// 1.99526, is about +6 dB.
const boost::shared_ptr<const ExponentialMapper<float>> kThresholdMapper(
    new ExponentialMapper<float>(0.1f, 1.99526f, -2.3025851f, 0.6907744f, 0.0f));
// In seconds: 1 ms to 500 ms, with the default 0.023 being 23 ms.
const boost::shared_ptr<const ExponentialMapper<float>> kReleaseMapper(new ExponentialMapper<float>(0.001f, 0.5f));
const boost::shared_ptr<const LinearMapper<float>> kMeterMapper(new LinearMapper<float>(0.0f, 2.0f));
const boost::shared_ptr<const LinearMapper<float>> kAttenuationMapper(new LinearMapper<float>(0.0f, 1.0f));

// Must stay below the mappers: objects in one source file are initialized in order of definition,
// and the entries take these pointers while the table is built.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kEnabledFirstReservedOrder, {
    knob<&M::inputGain>(InputGain, L"Input gain", 1.0f, kGainMapper, formatters::db(),
                        L"Gain to apply to the input signal before limiting."),
    knob<&M::outputGain>(OutputGain, L"Output gain", 1.0f, kGainMapper, formatters::db(),
                         L"Gain to apply to the input signal after limiting."),
    knob<&M::threshold>(Threshold, L"Threshold", 1.0f, kThresholdMapper, formatters::db(), L"The maximum allowed volume."),
    knob<&M::release>(Release, L"Release", 0.023f, kReleaseMapper, formatters::ms(),
                      L"The release adjust how quickly the limiter returns the volume back to normal after limiting "
                      L"it due to a peak in the input volume."),
    meter<&M::currentGain>(CurrentGain, L"Current Gain", 0.0f, kMeterMapper, formatters::db(),
                           L"Displays the limiter input's current level.")
        .storedIn(kCurrentGainRanges),
    meter<&M::currentPeak>(CurrentPeak, L"Current Peak", 0.0f, kMeterMapper, formatters::db(),
                           L"Displays the limiter input's peak level.")
        .at(Place::AfterRouting),
    meter<&M::currentAttenuation>(CurrentAttenuation, L"Current Attenuation", 1.0f, kAttenuationMapper,
                                  formatters::db(), L"Displays the limiter's current attenuation.")
        .at(Place::AfterRouting),
});

const EffectIdentity kIdentity{
    L"qnlt", L"Limiter", L"qRn Limiter", kModelVersion, 2, 0xFFDD4247u, 0,
    {0x6C6E7471u, 0x4C696D69u, 0x74657220u, 0x00010000u}};

}  // namespace

// The index is ignored, so each value yields the same descriptor.
void getLimiterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

std::int32_t lookAheadLength(float rate) {
  // Two milliseconds in frames; the added half makes the later truncation round to nearest.
  const float k = rate * 0.002f + 0.5f;
  std::int32_t n = 1;  // also for a rate that is not a number
  // The bounds are tested before the cast, because converting an out-of-range float to an integer
  // is undefined.
  if (k >= 1024.0f)
    n = 1024;
  else if (k >= 1.0f)
    n = static_cast<std::int32_t>(k);
  // Rounds up to a multiple of four: 11025 Hz gives 22.55, then 22, plus 2 is 24. Results run from
  // 4 to 1024.
  return n + ((-n) & 3);
}

LimiterEditorModel::LimiterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Called in the body, once the members the table points to are constructed.
  finishEffect(kTable);
}

LimiterDspModel::LimiterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerLimiter() {
  // The local static makes repeated calls register once and return the first result.
  static const bool registered = registerEffect<LimiterUnit>();
  return registered;
}

namespace {
// Kept last so that the table and identity exist before registration runs at load.
const bool kRegistered = registerLimiter();
}  // namespace

}  // namespace corvessa::limiter
