// The Pitch Shifter's model: parameters, the semitone text, state order, descriptor and
// registration.
#include "PitchShift.h"

#include <corvessa/effects/ParameterTable.h>

#include <iomanip>
#include <sstream>

namespace corvessa::pitchshift {

namespace {

using namespace effects;
using M = PitchShiftEditorModel;

// The upper bound follows kModelVersion, so raising the version extends both ranges.
const VersionRanges kAlgorithmRanges{{1006, kModelVersion, 2}};
const VersionRanges kLatencyRanges{{1039, kModelVersion, 2}};

// The DSP turns semitones into a ratio of 2^(v/12), from 1/4 at -24 to 4 at +24. A higher upper
// limit has to respect the room CorrelatedShifter keeps: its old read position falls 3 samples per
// sample at +24 and can afford 4 over one crossfade.
const boost::shared_ptr<const LinearMapper<float>> kPitchMapper(new LinearMapper<float>(-24.0f, 24.0f));
const boost::shared_ptr<const PitchFormatter<float>> kPitchFormatter(new PitchFormatter<float>());
// Shown as a percentage but used as semitones: 1 lets a grain deviate by up to one semitone either
// way.
const boost::shared_ptr<const LinearMapper<float>> kJitterMapper(new LinearMapper<float>(0.0f, 1.0f));
// In seconds. The lower limit must stay above 0 because both algorithms divide by the size. At the
// upper limit the longest correlation lag is about 0.102 s, which fits the correlator's 0.2 s
// line.
const boost::shared_ptr<const ExponentialMapper<float>> kGrainSizeMapper(new ExponentialMapper<float>(0.02f, 0.2f));
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const EnumMapper<PitchShiftConstants::Algorithm>> kAlgorithmMapper(
    new EnumMapper<PitchShiftConstants::Algorithm>());
const boost::shared_ptr<const EnumFormatter<PitchShiftConstants::Algorithm>> kAlgorithmFormatter(
    new EnumFormatter<PitchShiftConstants::Algorithm>({L"Grains", L"Correlated"}));
const boost::shared_ptr<const EnumMapper<PitchShiftConstants::LatencyMode>> kLatencyMapper(
    new EnumMapper<PitchShiftConstants::LatencyMode>());
const boost::shared_ptr<const EnumFormatter<PitchShiftConstants::LatencyMode>> kLatencyFormatter(
    new EnumFormatter<PitchShiftConstants::LatencyMode>({L"Off", L"Low", L"High"}));

// Both models are built from this table. It has to stay below the mappers and formatters it takes
// as arguments, since such objects in one source file are constructed in the order of their
// definitions. The grain size default of 0.08 s matches the correlator's starting base, 4 / 0.08 =
// 50 Hz.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1040}, kEnabledFirstOrder, {
    knob<&M::pitch>(Pitch, L"Pitch", 0.0f, kPitchMapper, kPitchFormatter, L"How much to adjust the pitch, in semitones.")
        .ownUnitsModulation(),
    knob<&M::jitter>(Jitter, L"Jitter", 0.0f, kJitterMapper, formatters::percent(),
                     L"How much randomness to add to the pitch. A high jitter setting can give a unison-like effect.")
        .ownUnitsModulation(),
    knob<&M::grainSize>(GrainSize, L"Grain Size", 0.08f, kGrainSizeMapper, formatters::ms(),
                        L"During processing the pitch shifter chops up the audio into small snippets called grains. "
                        L"This setting adjusts the length of the grains, which can influence the sound."),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    choice<&M::algorithm>(Algorithm, L"Algorithm", PitchShiftConstants::Grains, kAlgorithmMapper, kAlgorithmFormatter,
                          L"Switch between the classic and the autocorrelating algorithm.")
        .fixed().at(Place::AfterRouting, kAlgorithmRanges),
    choice<&M::latencyCompensation>(LatencyCompensation, L"Latency Compensation", PitchShiftConstants::Low,
                                    kLatencyMapper, kLatencyFormatter, L"Change the amount of latency compensation to perform.")
        .fixed().at(Place::AfterLocked, kLatencyRanges),
});

// Colour: alpha 255, red 102, green 149, blue 0.
const EffectIdentity kIdentity{
    L"qnps", L"Pitch Shifter", L"qRn Pitch Shifter", kModelVersion, 8, 0xFF669500u, 0,
    {0x716E7073u, 0x50697463u, 0x68536866u, 0x00020100u}};

}  // namespace

std::wstring PitchFormatter<float>::format(float v) const {
  std::wostringstream out;
  out << std::fixed << std::setprecision(2) << v;
  std::wstring text = out.str();
  // The sign is decided on the rounded text as well: 0.004 becomes "0.00" and stays unsigned,
  // 0.006 becomes "+0.01".
  if (v > 0.0f && text != L"0.00") text.insert(text.begin(), L'+');
  return text;
}

float PitchFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

void getPitchShiftDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

PitchShiftEditorModel::PitchShiftEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Called in the constructor body because the table refers to the parameter members, which are
  // constructed by then.
  finishEffect(kTable);
}

PitchShiftDspModel::PitchShiftDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

PitchShiftController::PitchShiftController(boost::shared_ptr<PitchShiftEditorModel> model, HostContext context)
    : Base(model, context) {
  model_->latencyCompensation.changedEvent.then(
      getEventToken(),
      [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
        if (RootContext* root = model_->getRootContext())
          root->getLatencyUpdateHandler().onChange();
        else
          updateLatency();  // no host context to batch it: at once
      },
      ChangeFlags::All);
}

// At 44100 Hz Low gives 882 samples, High 1764 and Off 0. The longest choice, 0.04 s, has to fit
// the DSP's dry line of 0.05 s.
void PitchShiftController::updateLatency() {
  PitchShiftEditorModel& m = *model_;
  m.defaultsModel.latency.setValue(
      PitchShiftDsp::latencyFor(m.latencyCompensation.getValue(), m.defaultsModel.sampleRate.getValue()),
      ChangeFlags::Interactive);
}

bool registerPitchShift() {
  // The local static makes registration run once, however often this function is called.
  static const bool registered = registerEffect<PitchShiftUnit>();
  return registered;
}

namespace {
// Registers during static initialization; standing last in the file, it runs after the table and
// the identity above are constructed.
const bool kRegistered = registerPitchShift();
}  // namespace

}  // namespace corvessa::pitchshift
