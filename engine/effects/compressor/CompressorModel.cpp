// The Compressor's model: parameters, texts, state order, descriptor, controller and
// registration.
#include "Compressor.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <locale>
#include <sstream>

namespace corvessa::compressor {

namespace {

using namespace effects;
using M = CompressorEditorModel;

// Built at load, before any factory runs; immutable and shared by every instance.
// Chunks up to 1003 carry four bytes for the "Current Gain" meter, which are skipped.
const VersionRanges kCurrentGainRanges{{0, 1003, 2}};

// The logarithms are stored constants, so normalised positions stay those stored chunks were
// written with.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(
    new ExponentialMapper<float>(0.001f, 0.5f, -6.9077554f, -0.6931472f, 0.0f));
// The value is e^(3.4011974 p), so position 0 gives ratio 1, position 1 gives 30, and the default
// ratio of 2 sits near 0.204 (0.6931 / 3.4012). The DSP works from the position and takes the top
// end as the infinite ratio, so a change of range here also moves that end.
const boost::shared_ptr<const ExponentialMapper<float>> kRatioMapper(
    new ExponentialMapper<float>(1.0f, 30.0f, 0.0f, 3.4011974f, 0.0f));
// The range runs from -40 dB to about +6 dB, with 0 dB near position 0.87. The lower end stays
// above zero, which keeps the DSP's power of the threshold finite and nonzero.
const boost::shared_ptr<const ExponentialMapper<float>> kThresholdMapper(
    new ExponentialMapper<float>(0.01f, 1.99526f, -4.6051702f, 0.6907744f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kLevelMapper(new LinearMapper<float>(0.0f, 2.0f));
using ModeMapper = EnumMapper<CompressorConstants::Mode>;
const boost::shared_ptr<const ModeMapper> kModeMapper(new ModeMapper());
// The texts follow the enumerators' order Rms, Peak, Fast; a new mode needs its text at the
// matching place.
const boost::shared_ptr<const EnumFormatter<CompressorConstants::Mode>> kModeFormatter(
    new EnumFormatter<CompressorConstants::Mode>({L"RMS", L"Peak", L"Fast"}));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const RatioFormatter<float>> kRatioFormatter(new RatioFormatter<float>());

// Both models are finished from this one table, and each row's index is the one the DSP uses to
// read or publish that value. The rows take the mappers and formatters above as they are when the
// table is built, so those must stay defined before it.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1039, 1040}, kEnabledFirstReservedOrder, {
    knob<&M::attack>(Attack, L"Attack", 0.023f, kTimeMapper, formatters::ms(),
                     L"The attack time is the time it takes to lower the volume when the input volume is over the "
                     L"threshold."),
    knob<&M::release>(Release, L"Release", 0.023f, kTimeMapper, formatters::ms(),
                      L"The release time is the time it takes to return the volume to normal when the input volume "
                      L"is under the threshold."),
    choice<&M::mode>(ModeParameter, L"Mode", CompressorConstants::Peak, kModeMapper, kModeFormatter,
                     L"In RMS mode the compressor will measure the volume using the root mean square method, which "
                     L"gives an accurate measurement of audio power. In peak mode the compressor will follow the "
                     L"peaks in the audio waveform, which makes it more responsive to transients. Fast mode is like "
                     L"Peak, but allows for faster reaction.")
        .fixed(),
    knob<&M::ratio>(Ratio, L"Ratio", 2.0f, kRatioMapper, kRatioFormatter,
                    L"The ratio decides how much the compressor will reduce the audio volume. At 1:2, for example, "
                    L"the volume will be lowered until it is halfway between the input volume and the threshold."),
    knob<&M::threshold>(Threshold, L"Threshold", 1.0f, kThresholdMapper, formatters::db(),
                        L"The threshold for when the compressor will start lowering the volume."),
    knob<&M::makeup>(Makeup, L"Makeup", 0.0f, kUnitMapper, kPercent,
                     L"The makeup gain will increase the volume of the output signal to compensate for the loss in "
                     L"overall volume that the compressor causes.")
        .ownUnitsModulation(),
    meter<&M::currentGain>(CurrentGain, L"Current Gain", 0.0f, kLevelMapper, formatters::db(),
                           L"Displays the compressor input's current level.")
        .storedIn(kCurrentGainRanges),
    meter<&M::currentPeak>(CurrentPeak, L"Current Peak", 0.0f, kLevelMapper, formatters::db(),
                           L"Displays the compressor input's peak level.")
        .at(Place::AfterRouting),
    meter<&M::currentAttenuation>(CurrentAttenuation, L"Current Attenuation", 1.0f, kUnitMapper, formatters::db(),
                                  L"Displays the compressor's current attenuation.")
        .at(Place::AfterRouting),
});

const EffectIdentity kIdentity{
    L"qncp", L"Compressor", L"qRn Compressor", kModelVersion, 2, 0xFFB9553Bu, 2,
    {0x716E6370u, 0x436F6D70u, 0x72657373u, 0x00010500u}};

}  // namespace

void getCompressorDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

const ParameterMapper<float>& ratioMapper() { return *kRatioMapper; }

std::wstring RatioFormatter<float>::format(float value) const {
  // The DSP switches to the infinite ratio at the same limit. A ratio of 29.96 is still finite
  // there, although rounding to one decimal shows it as "30.0:1".
  if (value >= 30.0f) return L"Inf:1";
  std::wostringstream s;
  s.imbue(std::locale::classic());  // a point as decimal separator, whatever the user's locale
  s << std::fixed;
  s.precision(1);
  s << static_cast<double>(value) << L":1";
  return s.str();
}

float RatioFormatter<float>::parse(const std::wstring& text) const {
  // Upper and lower case both match, so the text "Inf:1" made by format reads back as 30.
  if (startsWith(toLower(text), L"inf")) return 30.0f;
  return parseNumberWithThousands(text);
}

CompressorEditorModel::CompressorEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : SidechainEditorModel(descriptor, context, VersionRanges{{0, kModelVersion, 2}}) {
  // The table refers to the parameters by member pointer, so this runs in the body, once they have
  // been constructed.
  finishEffect(kTable);
}

CompressorDspModel::CompressorDspModel() : SidechainDspModel(kOwnParameters) {
  // The DSP reads the ratio by its normalised position: start it at the default's.
  DspParameter& r = own(Ratio);
  // The position becomes about 0.204. Position 0 would mean ratio 1, whose curve exponent is 0,
  // and so no compression at all. The 2.0 repeats the table's default for the ratio and must
  // change with it.
  r.normalized = r.normalizedBase = kRatioMapper->toNormalized(2.0f);
  finishEffect(kTable);
}

CompressorController::CompressorController(boost::shared_ptr<CompressorEditorModel> model, HostContext context)
    : Base(model, context) {
  // The slot is reached through the base's model pointer, which is set by the time the body runs.
  effects::offerHostSideInput(model_->sidechain, context.kind);
}

bool registerCompressor() {
  // The local static makes registration run once, however many callers there are; later calls
  // return the first result.
  static const bool registered = registerEffect<CompressorUnit>();
  return registered;
}

namespace {
// Registration also happens when this file's statics are initialised. It stays last because
// initialisation follows the order of definition, so the table and the identity exist before the
// effect is registered.
const bool kRegistered = registerCompressor();
}  // namespace

}  // namespace corvessa::compressor
