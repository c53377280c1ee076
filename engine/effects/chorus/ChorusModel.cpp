// The Chorus's model: parameters, state order, descriptor and registration.
#include "Chorus.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::chorus {

namespace {

using namespace effects;
using M = ChorusEditorModel;

// An exponential curve needs a lower end above zero. The top of 0.1 s here and in kDepthMapper
// adds up to ChorusDsp::kMaxTime, so raising either one calls for a longer delay line too.
const boost::shared_ptr<const ExponentialMapper<float>> kDelayMapper(new ExponentialMapper<float>(0.0005f, 0.1f));
// Equal knob steps multiply the rate: halfway between 0.05 and 10 Hz lies their geometric mean,
// about 0.71 Hz.
const boost::shared_ptr<const ExponentialMapper<float>> kRateMapper(new ExponentialMapper<float>(0.05f, 10.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kDepthMapper(new ExponentialMapper<float>(0.0005f, 0.1f));
const boost::shared_ptr<const LinearMapper<float>> kSpreadMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
// Off, the default, selects the two-voice branch in processAudio, and on selects three.
const boost::shared_ptr<const BoolMapper> kTapsMapper(new BoolMapper());
const boost::shared_ptr<const HzFormatter<float>> kRateFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const BoolFormatter> kTapsFormatter(new BoolFormatter(L"3", L"2"));

// The enumerators tie each row to the index that ChorusDsp reads through ownFloat and ownInt, so
// rows and Own must change together.
const ParameterTable kTable({kModelVersion, 1011, 1029, 1037, 1038}, kEnabledFirstOrder, {
    knob<&M::delay>(Delay, L"Delay", 0.004f, kDelayMapper, formatters::ms(), L"The average delay for the delayed voices."),
    knob<&M::rate>(Rate, L"Rate", 0.6f, kRateMapper, kRateFormatter, L"The frequency of how fast to vary the delay."),
    knob<&M::depth>(Depth, L"Depth", 0.004f, kDepthMapper, formatters::ms(), L"How much to vary the delay."),
    knob<&M::spread>(Spread, L"Spread", 1.0f, kSpreadMapper, formatters::percent(),
                     L"Stereo width of the effect. A lower value will go towards a mono output.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    choice<&M::taps>(Taps, L"Taps", 0, kTapsMapper, kTapsFormatter, L"The number of chorus voices."),
});

const EffectIdentity kIdentity{
    L"qnch", L"Chorus", L"qRn Chorus", kModelVersion, 5, 0xFF5665ADu, 0,
    {0x716E6368u, 0x43686F72u, 0x75732032u, 0x00020100u}};

}  // namespace

// The host kind is ignored; the descriptor is the same for each host.
void getChorusDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

ChorusEditorModel::ChorusEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

// Using the editor model's table here gives both sides the same parameters and defaults.
ChorusDspModel::ChorusDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Repeated calls are harmless: the static is initialised once and its result returned again.
bool registerChorus() {
  static const bool registered = registerEffect<ChorusUnit>();
  return registered;
}

namespace {
// Registers the unit during static initialisation, after kTable and kIdentity above have been
// built.
const bool kRegistered = registerChorus();
}  // namespace

}  // namespace corvessa::chorus
