// The Pitch Shifter's model: parameters, the semitone text, state order, descriptor and
// registration.
#include "PitchShift.h"

#include <iomanip>
#include <sstream>

namespace corvessa::pitchshift {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1040});
const VersionRanges kAlgorithmRanges{{1006, kModelVersion, 2}};
const VersionRanges kLatencyRanges{{1039, kModelVersion, 2}};

const boost::shared_ptr<const LinearMapper<float>> kPitchMapper(new LinearMapper<float>(-24.0f, 24.0f));
const boost::shared_ptr<const PitchFormatter<float>> kPitchFormatter(new PitchFormatter<float>());
const boost::shared_ptr<const LinearMapper<float>> kJitterMapper(new LinearMapper<float>(0.0f, 1.0f));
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

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Pitch, Mix, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .own(Algorithm, kAlgorithmRanges)
        .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Minimized)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .defaults(DefaultsDspModel::Locked)
        .own(LatencyCompensation, kLatencyRanges)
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

// Colour: alpha 255, red 102, green 149, blue 0.
const effects::EffectIdentity kIdentity{
    L"qnps", L"Pitch Shifter", L"qRn Pitch Shifter", kModelVersion, 8, 0xFF669500u, 0,
    {0x716E7073u, 0x50697463u, 0x68536866u, 0x00020100u}};

void initSound(FloatParameter& p, const std::wstring& name, float value,
               boost::shared_ptr<const ParameterMapper<float>> mapper,
               boost::shared_ptr<const ParameterFormatter<float>> formatter, bool ownUnits,
               const std::wstring& description) {
  effects::initUserParameter(p, name, value, std::move(mapper), std::move(formatter), description);
  p.ownUnitsModulation = ownUnits;
}

}  // namespace

std::wstring PitchFormatter<float>::format(float v) const {
  std::wostringstream out;
  out << std::fixed << std::setprecision(2) << v;
  std::wstring text = out.str();
  if (v > 0.0f && text != L"0.00") text.insert(text.begin(), L'+');
  return text;
}

float PitchFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

void getPitchShiftDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

PitchShiftEditorModel::PitchShiftEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  initSound(pitch, L"Pitch", 0.0f, kPitchMapper, kPitchFormatter, true, L"How much to adjust the pitch, in semitones.");
  initSound(jitter, L"Jitter", 0.0f, kJitterMapper, formatters::percent(), true,
            L"How much randomness to add to the pitch. A high jitter setting can give a unison-like effect.");
  initSound(grainSize, L"Grain Size", 0.08f, kGrainSizeMapper, formatters::ms(), false,
            L"During processing the pitch shifter chops up the audio into small snippets called grains. This setting "
            L"adjusts the length of the grains, which can influence the sound.");
  initSound(mix, L"Mix", 1.0f, kMixMapper, formatters::percent(), true,
            L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal through.");
  algorithm.init(L"Algorithm", PitchShiftConstants::Grains, kAlgorithmMapper, kAlgorithmFormatter, false,
                 L"Switch between the classic and the autocorrelating algorithm.", false, 1, 2, true, true);
  latencyCompensation.init(L"Latency Compensation", PitchShiftConstants::Low, kLatencyMapper, kLatencyFormatter, false,
                           L"Change the amount of latency compensation to perform.", false, 1, 2, true, true);
  finishEffect({&pitch, &jitter, &grainSize, &mix, &algorithm, &latencyCompensation},
               {&pitch, &jitter, &grainSize, &mix, &algorithm, &latencyCompensation}, layout());
}

PitchShiftDspModel::PitchShiftDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Pitch, *kPitchMapper, 0.0f);
  initUserRecord(Jitter, *kJitterMapper, 0.0f);
  initUserRecord(GrainSize, *kGrainSizeMapper, 0.08f);
  initUserRecord(Mix, *kMixMapper, 1.0f);
  initIntRecord(Algorithm, *kAlgorithmMapper, PitchShiftConstants::Grains, false);
  initIntRecord(LatencyCompensation, *kLatencyMapper, PitchShiftConstants::Low, false);
  finishEffect(layout());
}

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

void PitchShiftController::updateLatency() {
  PitchShiftEditorModel& m = *model_;
  m.defaultsModel.latency.setValue(
      PitchShiftDsp::latencyFor(m.latencyCompensation.getValue(), m.defaultsModel.sampleRate.getValue()),
      ChangeFlags::Interactive);
}

bool registerPitchShift() {
  static const bool registered = effects::registerEffect<PitchShiftUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerPitchShift();
}  // namespace

}  // namespace corvessa::pitchshift
