// The Nonlinear Filter's model: parameters, texts, state order, descriptor and registration.
#include "DirtyFilter.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::dirtyfilter {

namespace {

using namespace effects;
using M = DirtyFilterEditorModel;
using Constants = DirtyFilterConstants;

// Declares the five own parameters once, in kTable, and builds both the editor model and the DSP
// model from that table, so identifiers, ranges and defaults agree on the two sides. The mappers
// and formatters are shared constant objects that the table refers to. They have to stay above it,
// because objects at namespace scope are initialized in the order of their definition within a
// source file.
const boost::shared_ptr<const EnumMapper<Constants::FilterType>> kFilterTypeMapper(
    new EnumMapper<Constants::FilterType>());
const boost::shared_ptr<const EnumFormatter<Constants::FilterType>> kFilterTypeFormatter(
    new EnumFormatter<Constants::FilterType>({L"Low pass", L"Band pass", L"High pass", L"Notch"}));
const boost::shared_ptr<const EnumMapper<Constants::DirtType>> kModeMapper(new EnumMapper<Constants::DirtType>());
const boost::shared_ptr<const EnumFormatter<Constants::DirtType>> kModeFormatter(new EnumFormatter<Constants::DirtType>(
    {L"Clean", L"Saturated", L"Tubular", L"Clipped", L"Warm", L"Biased", L"Fuzzy", L"Metallic", L"Digital"}));
// The range spans a factor of 1024, ten octaves, so a tenth of the control's travel is one octave
// and the middle is 640 Hz.
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(20.0f, 20480.0f));
const boost::shared_ptr<const HzFormatter<float>> kCutoffFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const ExponentialMapper<float>> kQMapper(new ExponentialMapper<float>(0.5f, 24.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const LinearMapper<float>> kDriveMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kDriveFormatter(new PercentFormatter<float>(0, true));

// "Modulation Source Maxed Out" follows the routing globals, and "Locked" the other Defaults.
constexpr auto kOrder = join(std::array{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled),
    state::defaults(DefaultsDspModel::Minimized, DefaultsDspModel::Locked),
}, kClosingSteps);

// The identifiers given here are the ones processAudio reads through ownInt and ownFloat. Drive
// alone carries ownUnitsModulation.
const ParameterTable kTable({kModelVersion, 0, 0, 0, 1001}, kOrder, {
    choice<&M::filterType>(FilterTypeParameter, L"Filter Type", Constants::LowPass, kFilterTypeMapper,
                           kFilterTypeFormatter,
                           L"The type of filter. Select between low pass, band pass, high pass, and notch filters."),
    choice<&M::mode>(ModeParameter, L"Mode", Constants::Saturated, kModeMapper, kModeFormatter,
                     L"The type of nonlinearity in the filter, changes the flavor of distortion and coloration."),
    knob<&M::cutoff>(Cutoff, L"Cutoff", 440.0f, kCutoffMapper, kCutoffFormatter, L"The filter cutoff frequency."),
    knob<&M::q>(Q, L"Q", 0.707f, kQMapper, kQFormatter,
                L"The filter Q setting. High values for Q will make the filter resonate at the cutoff frequency."),
    knob<&M::drive>(Drive, L"Drive", 0.25f, kDriveMapper, kDriveFormatter,
                    L"Overdrives the filter, which makes the effect of the nonlinear behaviour more prominent.")
        .ownUnitsModulation(),
}, kEnabledHostLast);

// Class identifier bytes 74 79 f1 14 c1 48 18 00 dc 0c 36 00 26 5e 79 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qndf", L"Nonlinear Filter", L"qRn Nonlinear Filter", kModelVersion, 4, 0xFFDDAA33u, 0,
    {0x14F17974u, 0x001848C1u, 0x00360CDCu, 0x00795E26u}};

}  // namespace

void getDirtyFilterDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// finishEffect runs in the body, when the parameter members that the table's member pointers name
// have been constructed.
DirtyFilterEditorModel::DirtyFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

// Uses the editor's table, so both models know a parameter by the same identifier.
DirtyFilterDspModel::DirtyFilterDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Gives both models one and the same stream: the DSP side pushes samples into it and the editor
// side reads them. Until this has run the DSP model's pointer may be empty, which the pushing code
// checks for.
void DirtyFilterUnit::connectPeers(DirtyFilterEditorModel& model, const boost::shared_ptr<DirtyFilterDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.displayStream = stream;
  dsp->displayStream = stream;
}

// The static inside makes registration happen once; later calls return the stored result.
bool registerDirtyFilter() {
  static const bool registered = registerEffect<DirtyFilterUnit>();
  return registered;
}

namespace {
// Registers the effect while the program loads. It stands last so that the table and the identity
// above are already initialized.
const bool kRegistered = registerDirtyFilter();
}  // namespace

}  // namespace corvessa::dirtyfilter
