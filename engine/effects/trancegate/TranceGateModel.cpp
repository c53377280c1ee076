// The Trance Gate's model: parameters, the pattern and step sub-models, texts, state order,
// descriptor, the controller and registration.
#include "TranceGate.h"

#include <stdexcept>

namespace corvessa::trancegate {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1039});
// States up to 1003 still hold a "Position" value; it is skipped, never restored.
const VersionRanges kPositionRanges{{0, 1003, 2}};

constexpr int kFirstPatternComponent = effects::kDefaultsComponent + 1;  // 103
constexpr int kPatternComponents = 1 + kSteps;                           // the slot and its steps

const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.005f, 0.6f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercentFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const EnumMapper<TranceGateConstants::Rate>> kResolutionMapper(
    new EnumMapper<TranceGateConstants::Rate>());
const boost::shared_ptr<const EnumFormatter<TranceGateConstants::Rate>> kResolutionFormatter(
    new EnumFormatter<TranceGateConstants::Rate>({L"1/8", L"1/8T", L"1/16", L"1/16T", L"1/32", L"1/32T", L"1/64"}));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kPatternMapper(new LinearMapper<std::int32_t>(1, kPatterns));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kPatternFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kPositionFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kLengthMapper(new LinearMapper<std::int32_t>(2, kSteps));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kLengthFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<bool>> kOnFormatter(new RawFormatter<bool>());
const boost::shared_ptr<const RawFormatter<bool>> kTieFormatter(new RawFormatter<bool>());

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled).own(Attack, Pattern, kRanges.stored).own(Position, kPositionRanges);
    for (int k = 0; k < kPatterns; ++k) {
      const int slot = kFirstPatternComponent + k * kPatternComponents;
      f.component(slot, 0, kRanges.stored);
      for (int s = 0; s < kSteps; ++s) f.component(slot + 1 + s, 0, kRanges.stored).component(slot + 1 + s, 1, kRanges.stored);
    }
    f.globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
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

// Class identifier bytes d8 92 13 f5 32 46 91 00 d1 63 1e 00 d0 75 90 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qntg", L"Trance Gate", L"qRn Trance Gate", kModelVersion, 0, 0xFF5A7E51u, 0,
    {0xF51392D8u, 0x00914632u, 0x001E63D1u, 0x009075D0u}};

}  // namespace

void getTranceGateDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

TranceGateStepEditorModel::TranceGateStepEditorModel() {
  on.init(L"On", 0, nullptr, kOnFormatter, false, L"", false, 1, 2, true, true);
  tie.init(L"Tie", 0, nullptr, kTieFormatter, false, L"", false, 1, 2, true, true);
}

TranceGatePatternEditorModel::TranceGatePatternEditorModel() {
  length.init(L"Length", 16, kLengthMapper, kLengthFormatter, false, L"The length of the current pattern.", false, 1, 2,
              true, true);
  length.ownUnitsModulation = true;
  for (int s = 0; s < kSteps; ++s) steps[static_cast<std::size_t>(s)].setIndex(s);
}

TranceGateEditorModel::TranceGateEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  const auto& ms = formatters::ms();
  effects::initUserParameter(attack, L"Attack", 0.02f, kTimeMapper, ms, L"Attack time for the amplitude ADSR envelope.");
  effects::initUserParameter(decay, L"Decay", 0.1f, kTimeMapper, ms, L"Decay time for the amplitude ADSR envelope.");
  effects::initUserParameter(sustain, L"Sustain", 1.0f, kUnitMapper, kPercentFormatter,
                             L"Sustain level for the amplitude ADSR envelope.");
  effects::initUserParameter(release, L"Release", 0.02f, kTimeMapper, ms,
                             L"Release time for the amplitude ADSR envelope.");
  effects::initUserParameter(mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter,
                             L"The dry/wet mix of this effect. A lower value will let some of the unmodified signal "
                             L"through.");
  resolution.init(L"Resolution", TranceGateConstants::ThirtySecond, kResolutionMapper, kResolutionFormatter, false,
                  L"Length of one step in the sequencer.", false, 1, 2, true, true);
  pattern.init(L"Pattern", 1, kPatternMapper, kPatternFormatter, false,
               L"Switches between the eight different pattern slots.", false, 1, 2, true, true);
  // Written by the DSP: the step that sounds; never stored.
  position.init(L"Position", 16, nullptr, kPositionFormatter, false, L"", false, 2, 0, false, true);
  sustain.ownUnitsModulation = mix.ownUnitsModulation = pattern.ownUnitsModulation = true;
  for (int k = 0; k < kPatterns; ++k) patterns[static_cast<std::size_t>(k)].setIndex(k);
  finishEffect({&attack, &decay, &sustain, &release, &mix, &resolution, &pattern, &position},
               {&attack, &decay, &sustain, &release, &mix, &resolution, &pattern}, layout());
}

EditorModelComponent* TranceGateEditorModel::rawComponent(int i) {
  if (i >= 2 && i < 2 + kPatterns) return &patterns[static_cast<std::size_t>(i - 2)];
  return EffectEditorModel::rawComponent(i);
}

TranceGateStepDspModel::TranceGateStepDspModel() {
  on.value = on.baseValue = ParameterRawData::fromInt(0);
  tie.value = tie.baseValue = ParameterRawData::fromInt(0);
}

DspModelComponent& TranceGateStepDspModel::getComponent(int) { throw std::out_of_range("a step has no sub-models"); }

TranceGatePatternDspModel::TranceGatePatternDspModel() {
  length.mapper = kLengthMapper.get();
  length.value = length.baseValue = ParameterRawData::fromInt(16);
}

DspModelComponent& TranceGatePatternDspModel::getComponent(int i) {
  if (i < 0 || i >= kSteps) throw std::out_of_range("no such step");
  return steps[static_cast<std::size_t>(i)];
}

TranceGateDspModel::TranceGateDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Attack, *kTimeMapper, 0.02f);
  initUserRecord(Decay, *kTimeMapper, 0.1f);
  initUserRecord(Sustain, *kUnitMapper, 1.0f);
  initUserRecord(Release, *kTimeMapper, 0.02f);
  initUserRecord(Mix, *kUnitMapper, 1.0f);
  initIntRecord(Resolution, *kResolutionMapper, TranceGateConstants::ThirtySecond, false);
  initIntRecord(Pattern, *kPatternMapper, 1, false);
  own(Position).value = own(Position).baseValue = ParameterRawData::fromInt(16);
  for (auto& p : patterns) {
    p.setModel(this);
    for (auto& s : p.steps) s.setModel(this);
  }
  finishEffect(layout());
}

DspModelComponent& TranceGateDspModel::getComponent(int i) {
  if (i >= 2 && i < 2 + kPatterns) return patterns[static_cast<std::size_t>(i - 2)];
  return EffectDspModel::getComponent(i);
}

DspParameter& TranceGateDspModel::componentRecord(int component, int parameter) {
  const int c = component - kFirstPatternComponent;
  if (c >= 0 && c < kPatterns * kPatternComponents) {
    TranceGatePatternDspModel& slot = patterns[static_cast<std::size_t>(c / kPatternComponents)];
    const int within = c % kPatternComponents;
    if (within == 0 && parameter == 0) return slot.length;
    if (within > 0) {
      TranceGateStepDspModel& step = slot.steps[static_cast<std::size_t>(within - 1)];
      if (parameter == 0) return step.on;
      if (parameter == 1) return step.tie;
    }
  }
  return EffectDspModel::componentRecord(component, parameter);
}

boost::shared_ptr<MasterDsp> TranceGateController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<TranceGateMasterDsp>();
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<TranceGateDsp>(voices != 1), rate);
  return master;
}

bool registerTranceGate() {
  static const bool registered = effects::registerEffect<TranceGateUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerTranceGate();
}  // namespace

}  // namespace corvessa::trancegate
