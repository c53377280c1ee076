// The Trance Gate's model: parameters, the pattern and step sub-models, texts, state order,
// descriptor, the controller and registration.
#include "TranceGate.h"

#include <corvessa/effects/ParameterTable.h>

#include <array>
#include <stdexcept>

namespace corvessa::trancegate {

namespace {

using namespace effects;
using M = TranceGateEditorModel;

// States up to 1003 still hold a "Position" value; it is skipped, never restored.
const VersionRanges kPositionRanges{{0, 1003, 2}};

// Slot k starts at component 103 + 65 * k, so slot 0 covers 103 to 167 and slot 7 covers 558 to
// 622. patternSteps and componentRecord both rely on this numbering.
constexpr int kFirstPatternComponent = kDefaultsComponent + 1;  // 103
constexpr int kPatternComponents = 1 + kSteps;                  // the slot and its steps

// In seconds, 5 ms to 600 ms, shared by Attack, Decay and Release. These objects must stand above
// kTable: globals of one source file are initialised from top to bottom, and the table takes them
// while it is being built.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.005f, 0.6f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kPercentFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const EnumMapper<TranceGateConstants::Rate>> kResolutionMapper(
    new EnumMapper<TranceGateConstants::Rate>());
// One text per Rate value in enum order, so "1/16T" at index 3 stands for SixteenthTriplet. A new
// rate needs an entry here, in the enum and in the table of stepsPerBeat.
const boost::shared_ptr<const EnumFormatter<TranceGateConstants::Rate>> kResolutionFormatter(
    new EnumFormatter<TranceGateConstants::Rate>({L"1/8", L"1/8T", L"1/16", L"1/16T", L"1/32", L"1/32T", L"1/64"}));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kPatternMapper(new LinearMapper<std::int32_t>(1, kPatterns));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kPatternFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kPositionFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
// The same bounds, 2 to 64, to which processAudio clamps the length before it indexes the steps.
const boost::shared_ptr<const LinearMapper<std::int32_t>> kLengthMapper(new LinearMapper<std::int32_t>(2, kSteps));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kLengthFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<bool>> kOnFormatter(new RawFormatter<bool>());
const boost::shared_ptr<const RawFormatter<bool>> kTieFormatter(new RawFormatter<bool>());

// Every pattern slot in turn: its "Length", then each step's "On" and "Tie".
constexpr std::array<StateStep, 2 * kPatterns> patternSteps() {
  // Two entries per slot: the even one covers the slot's single parameter, the odd one parameters
  // 0 and 1 of its 64 steps. For slot 1 these are component 168 and components 169 to 232.
  // Changing this order changes the layout of stored states.
  std::array<StateStep, 2 * kPatterns> out{};
  for (int k = 0; k < kPatterns; ++k) {
    const int slot = kFirstPatternComponent + k * kPatternComponents;
    out[static_cast<std::size_t>(2 * k)] = state::components(slot, slot, 0, 0);
    out[static_cast<std::size_t>(2 * k + 1)] = state::components(slot + 1, slot + kSteps, 0, 1);
  }
  return out;
}

// The standard order with the patterns stored right after the own parameters.
constexpr auto kOrder = join(join(std::array{state::defaults(DefaultsDspModel::Enabled), state::own(Place::Front)},
                                  patternSteps()),
                             join(std::array{
                                 state::globals(GlobalsDspModel::ActiveModulations,
                                                GlobalsDspModel::HighlightedModulationTarget),
                                 state::slots(ModulationDspModel::Source, ModulationDspModel::Amount),
                                 state::globals(GlobalsDspModel::ModulationConfigurationVersion),
                                 state::slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier),
                             }, kModulationTail));

// The editor model and the DSP model both finish their setup from this one table, which keeps
// indices, defaults and ranges in agreement. Each entry ties an editor member to its Own index,
// the index by which the DSP reads the value.
const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kOrder, {
    knob<&M::attack>(Attack, L"Attack", 0.02f, kTimeMapper, formatters::ms(),
                     L"Attack time for the amplitude ADSR envelope."),
    knob<&M::decay>(Decay, L"Decay", 0.1f, kTimeMapper, formatters::ms(), L"Decay time for the amplitude ADSR envelope."),
    knob<&M::sustain>(Sustain, L"Sustain", 1.0f, kUnitMapper, kPercentFormatter,
                      L"Sustain level for the amplitude ADSR envelope.")
        .ownUnitsModulation(),
    knob<&M::release>(Release, L"Release", 0.02f, kTimeMapper, formatters::ms(),
                      L"Release time for the amplitude ADSR envelope."),
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, kPercentFormatter, kMixDescription).ownUnitsModulation(),
    choice<&M::resolution>(Resolution, L"Resolution", TranceGateConstants::ThirtySecond, kResolutionMapper,
                           kResolutionFormatter, L"Length of one step in the sequencer.")
        .fixed(),
    choice<&M::pattern>(Pattern, L"Pattern", 1, kPatternMapper, kPatternFormatter,
                        L"Switches between the eight different pattern slots.")
        .fixed().ownUnitsModulation(),
    // Written by the DSP: the step that sounds; never restored.
    choice<&M::position>(Position, L"Position", 16, nullptr, kPositionFormatter, L"")
        .fixed().sync(2).persistence(0).notInEditor().notAutomated().storedIn(kPositionRanges),
});

// Class identifier bytes d8 92 13 f5 32 46 91 00 d1 63 1e 00 d0 75 90 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qntg", L"Trance Gate", L"qRn Trance Gate", kModelVersion, 0, 0xFF5A7E51u, 0,
    {0xF51392D8u, 0x00914632u, 0x001E63D1u, 0x009075D0u}};

}  // namespace

// The host kind is ignored: every host gets the same descriptor.
void getTranceGateDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

TranceGateStepEditorModel::TranceGateStepEditorModel() {
  // Off by default, as in TranceGateStepDspModel; the two defaults have to be changed together.
  on.init(L"On", 0, nullptr, kOnFormatter, false, L"", false, 1, 2, true, true);
  tie.init(L"Tie", 0, nullptr, kTieFormatter, false, L"", false, 1, 2, true, true);
}

TranceGatePatternEditorModel::TranceGatePatternEditorModel() {
  // The default of 16 is repeated in TranceGatePatternDspModel and must match it.
  length.init(L"Length", 16, kLengthMapper, kLengthFormatter, false, L"The length of the current pattern.", false, 1, 2,
              true, true);
  length.ownUnitsModulation = true;
  // Step indices count from 0 within their own pattern.
  for (int s = 0; s < kSteps; ++s) steps[static_cast<std::size_t>(s)].setIndex(s);
}

TranceGateEditorModel::TranceGateEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  for (int k = 0; k < kPatterns; ++k) patterns[static_cast<std::size_t>(k)].setIndex(k);
  // Has to run in this constructor's body: only now are the patterns built and the overrides of
  // this class in effect, which a call from the base constructor would not see.
  finishEffect(kTable);
}

EditorModelComponent* TranceGateEditorModel::rawComponent(int i) {
  // Components 0 and 1 belong to the base class; 2 to 9 are the pattern slots. Component 2 is
  // patterns[0], which the "Pattern" parameter calls 1.
  if (i >= 2 && i < 2 + kPatterns) return &patterns[static_cast<std::size_t>(i - 2)];
  return EffectEditorModel::rawComponent(i);
}

TranceGateStepDspModel::TranceGateStepDspModel() {
  on.value = on.baseValue = ParameterRawData::fromInt(0);
  tie.value = tie.baseValue = ParameterRawData::fromInt(0);
}

// getComponentCount is 0, so no index is valid.
DspModelComponent& TranceGateStepDspModel::getComponent(int) { throw std::out_of_range("a step has no sub-models"); }

TranceGatePatternDspModel::TranceGatePatternDspModel() {
  // A plain pointer: the mapper stays owned by the file-level shared pointer, which keeps it alive
  // for as long as the program runs.
  length.mapper = kLengthMapper.get();
  length.value = length.baseValue = ParameterRawData::fromInt(16);
}

DspModelComponent& TranceGatePatternDspModel::getComponent(int i) {
  // Unlike rawComponent on the editor side, which returns null for a bad index, this returns a
  // reference and so has to throw.
  if (i < 0 || i >= kSteps) throw std::out_of_range("no such step");
  return steps[static_cast<std::size_t>(i)];
}

TranceGateDspModel::TranceGateDspModel() : EffectDspModel(kOwnParameters) {
  for (auto& p : patterns) {
    // Slots and steps are all given their model before finishEffect goes through the table.
    p.setModel(this);
    for (auto& s : p.steps) s.setModel(this);
  }
  finishEffect(kTable);
}

DspModelComponent& TranceGateDspModel::getComponent(int i) {
  if (i >= 2 && i < 2 + kPatterns) return patterns[static_cast<std::size_t>(i - 2)];
  return EffectDspModel::getComponent(i);
}

// Turns a global component number into the record inside a slot. Component 237 gives c = 134, slot
// 134 / 65 = 2 and within = 4, so parameter 0 is patterns[2].steps[3].on. Within 0 is the slot
// itself, which has only its length; whatever matches nothing here goes to the base class.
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
  // The rate comes from the model, not from the unnamed argument.
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<TranceGateMasterDsp>();
  // A single voice follows the song position. With two or more, each one is free-running and
  // counts on from its own position, which a note-on can set back to 0.
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<TranceGateDsp>(voices != 1), rate);
  return master;
}

bool registerTranceGate() {
  // A function-local static is initialised once, so repeated calls do not register the effect
  // again but return the first result.
  static const bool registered = registerEffect<TranceGateUnit>();
  return registered;
}

namespace {
// Registers while the program or library loads. It stands last so that the table and the identity
// above are already built by then.
const bool kRegistered = registerTranceGate();
}  // namespace

}  // namespace corvessa::trancegate
