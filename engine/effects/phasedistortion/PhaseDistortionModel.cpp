// The Phase Distortion's model: parameters, the "Sidechain" slot, state order, descriptor and
// registration.
#include "PhaseDistortion.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::phasedistortion {

namespace {

using namespace effects;
using M = PhaseDistortionEditorModel;

// Describes the effect's parameters once, in a table that both the editor model and the DSP model
// hand to finishEffect, so the two sides agree on indices, ranges and order. The side input slot
// is added separately, with the range of state versions that contain it. Registration ties these
// types to the identity and runs on loading as well as on request.
const VersionRanges kSidechainRanges{{kFirstSidechainVersion, kModelVersion, 2}};

const boost::shared_ptr<const LinearMapper<float>> kDriveMapper(new LinearMapper<float>(0.0f, 1.0f));
// In turns: 0.25 is 90 degrees between the channels, as the DSP moves each of them by half of it,
// 45 degrees, in opposite directions.
const boost::shared_ptr<const LinearMapper<float>> kSpreadMapper(new LinearMapper<float>(0.0f, 0.25f));
const boost::shared_ptr<const PhaseFormatter<float>> kSpreadFormatter(new PhaseFormatter<float>());
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kNormalizeMapper(new LinearMapper<float>(0.0f, 1.0f));
// The third and fourth arguments are the natural logarithms of the first two and must change with
// them. Halfway lies the geometric mean, sqrt(20 * 10000) = 447.2 Hz.
const boost::shared_ptr<const ExponentialMapper<float>> kToneMapper(
    new ExponentialMapper<float>(20.0f, 10000.0f, 2.9957323f, 9.2103405f, 0.0f));
const boost::shared_ptr<const HzFormatter<float>> kToneFormatter(new HzFormatter<float>(false));
// Also in turns, so the ends are -180 and +180 degrees.
const boost::shared_ptr<const LinearMapper<float>> kBiasMapper(new LinearMapper<float>(-0.5f, 0.5f));
const boost::shared_ptr<const PhaseFormatter<float>> kBiasFormatter(new PhaseFormatter<float>());

// Has to stay below the mappers and formatters: statics of one file are built from top to bottom,
// and the entries take those pointers. The entries stand in host order, with "Enabled" following
// as the last.
const ParameterTable kTable({kModelVersion, 0, 1015, 1023, 1024}, kOwnFirstOrder, {
    knob<&M::drive>(Drive, L"Drive", 0.0f, kDriveMapper, formatters::percent(), L"Amount of distortion.")
        .ownUnitsModulation(),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kSpreadMapper, kSpreadFormatter,
                     L"Spreads phase offset for left and right channels.")
        .ownUnitsModulation(),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    knob<&M::normalize>(Normalize, L"Normalize", 0.0f, kNormalizeMapper, formatters::percent(),
                        L"Normalizes the signal, making the effect insensitive to input gain.")
        .ownUnitsModulation(),
    knob<&M::tone>(Tone, L"Tone", 440.0f, kToneMapper, kToneFormatter, L"Filters the modulation."),
    knob<&M::bias>(Bias, L"Bias", 0.0f, kBiasMapper, kBiasFormatter, L"Adds a constant phase offset.").ownUnitsModulation(),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qnpd", L"Phase Distortion", L"qRn Phase Distortion", kModelVersion, 1, 0xFFBD1F4Cu, 2,
    {0x716E7064u, 0x50686173u, 0x65446973u, 0x00020100u}};

}  // namespace

void getPhaseDistortionDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

PhaseDistortionEditorModel::PhaseDistortionEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : SidechainEditorModel(descriptor, context, kSidechainRanges) {
  finishEffect(kTable);
}

PhaseDistortionDspModel::PhaseDistortionDspModel() : SidechainDspModel(kOwnParameters) {
  sidechain.init();
  finishEffect(kTable);
}

bool registerPhaseDistortion() {
  // A function-local static registers once; later calls return the first result.
  static const bool registered = registerEffect<PhaseDistortionUnit>();
  return registered;
}

namespace {
// Stands last so that the table and the identity are already built when registration runs.
const bool kRegistered = registerPhaseDistortion();
}  // namespace

}  // namespace corvessa::phasedistortion
