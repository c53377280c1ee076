/*
 * Describes the effect's parameters once, in a table from which both the editor model and the DSP
 * model are finished, so the two agree on indices, ranges and stored layout. The table refers to
 * the version ranges and mappers above it; objects at namespace scope are initialised in the order
 * they are written, so these have to stay in front of it. Registration runs last, while the
 * program's static objects are being set up.
 */
#include "Stereo.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::stereo {

namespace {

using namespace effects;
using M = StereoEditorModel;

// "Mid" joined at 1007; chunks up to 1003 stored the two meters after "Pan".
const VersionRanges kMidRanges{{1007, kModelVersion, 2}};
const VersionRanges kMeterRanges{{0, 1003, 2}};

const boost::shared_ptr<const PowMapper<float>> kWidthMapper(new PowMapper<float>(0.0f, 6.0f, kPowExponent));
const boost::shared_ptr<const PowMapper<float>> kMidMapper(new PowMapper<float>(0.0f, 1.0f, kPowExponent));
const boost::shared_ptr<const LinearMapper<float>> kPanMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kPanPositionMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kCorrelationMapper(new LinearMapper<float>(-1.0f, 1.0f));

const wchar_t* const kMeterDescription =
    L"Displays the current balance and channel correlation. When the meter moves into the red area the correlation "
    L"is less than zero, which can cause problems with mono compatibility.";

// hostAt() sets the hosts' order, "Width", "Pan", "Mid" after "Enabled", apart from the Own
// indices, where "Mid" precedes "Pan". Changing these numbers would move existing automation to
// another parameter.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kEnabledFirstOrder, {
    knob<&M::width>(WidthParameter, L"Width", 1.0f, kWidthMapper, formatters::percent(),
                    L"Adjusts the stereo width. The input audio must have at least a little stereo information "
                    L"for this knob to do anything.")
        .hostAt(1),
    knob<&M::mid>(MidParameter, L"Mid", 1.0f, kMidMapper, formatters::percent(), L"Adjusts the gain of the mono content.")
        .at(Place::AfterRouting, kMidRanges).hostAt(3),
    knob<&M::pan>(PanParameter, L"Pan", 0.0f, kPanMapper, formatters::pan(), L"Adjusts the panning.")
        .ownUnitsModulation().hostAt(2),
    meter<&M::panPosition>(PanPosition, L"Pan Position", 0.0f, kPanPositionMapper, formatters::percent(), kMeterDescription)
        .storedIn(kMeterRanges),
    meter<&M::correlation>(Correlation, L"Correlation", 0.0f, kCorrelationMapper, formatters::percent(), kMeterDescription)
        .storedIn(kMeterRanges),
});

// Class identifier bytes 92 78 9e 2a c6 49 1c 00 a0 52 35 00 e9 1c f2 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnst", L"Stereo", L"qRn Stereo", kModelVersion, 9, 0xFF993C84u, 0,
    {0x2A9E7892u, 0x001C49C6u, 0x003552A0u, 0x00F21CE9u}};

}  // namespace

void getStereoDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

StereoEditorModel::StereoEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs in the constructor's body, when the parameter members the table points to already exist.
  finishEffect(kTable);
}

StereoDspModel::StereoDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerStereo() {
  // The static is initialised once, so later calls return the first result without registering
  // again.
  static const bool registered = registerEffect<StereoUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerStereo();
}  // namespace

}  // namespace corvessa::stereo
