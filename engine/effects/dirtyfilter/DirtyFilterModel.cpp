// The Nonlinear Filter's model: parameters, texts, state order, descriptor and registration.
#include "DirtyFilter.h"

namespace corvessa::dirtyfilter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;
using Constants = DirtyFilterConstants;

const StandardRanges kRanges({kModelVersion, 0, 0, 0, 1001});

const boost::shared_ptr<const EnumMapper<Constants::FilterType>> kFilterTypeMapper(
    new EnumMapper<Constants::FilterType>());
const boost::shared_ptr<const EnumFormatter<Constants::FilterType>> kFilterTypeFormatter(
    new EnumFormatter<Constants::FilterType>({L"Low pass", L"Band pass", L"High pass", L"Notch"}));
const boost::shared_ptr<const EnumMapper<Constants::DirtType>> kModeMapper(new EnumMapper<Constants::DirtType>());
const boost::shared_ptr<const EnumFormatter<Constants::DirtType>> kModeFormatter(new EnumFormatter<Constants::DirtType>(
    {L"Clean", L"Saturated", L"Tubular", L"Clipped", L"Warm", L"Biased", L"Fuzzy", L"Metallic", L"Digital"}));
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(new ExponentialMapper<float>(20.0f, 20480.0f));
const boost::shared_ptr<const HzFormatter<float>> kCutoffFormatter(new HzFormatter<float>(false));
const boost::shared_ptr<const ExponentialMapper<float>> kQMapper(new ExponentialMapper<float>(0.5f, 24.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const LinearMapper<float>> kDriveMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PercentFormatter<float>> kDriveFormatter(new PercentFormatter<float>(0, true));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(FilterTypeParameter, Drive, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
        .defaults(DefaultsDspModel::Minimized)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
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

// Class identifier bytes 74 79 f1 14 c1 48 18 00 dc 0c 36 00 26 5e 79 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qndf", L"Nonlinear Filter", L"qRn Nonlinear Filter", kModelVersion, 4, 0xFFDDAA33u, 0,
    {0x14F17974u, 0x001848C1u, 0x00360CDCu, 0x00795E26u}};

}  // namespace

void getDirtyFilterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

DirtyFilterEditorModel::DirtyFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  filterType.init(L"Filter Type", Constants::LowPass, kFilterTypeMapper, kFilterTypeFormatter, true,
                  L"The type of filter. Select between low pass, band pass, high pass, and notch filters.", false, 1,
                  2, true, true);
  mode.init(L"Mode", Constants::Saturated, kModeMapper, kModeFormatter, true,
            L"The type of nonlinearity in the filter, changes the flavor of distortion and coloration.", false, 1, 2,
            true, true);
  effects::initUserParameter(cutoff, L"Cutoff", 440.0f, kCutoffMapper, kCutoffFormatter,
                             L"The filter cutoff frequency.");
  effects::initUserParameter(q, L"Q", 0.707f, kQMapper, kQFormatter,
                             L"The filter Q setting. High values for Q will make the filter resonate at the cutoff "
                             L"frequency.");
  effects::initUserParameter(drive, L"Drive", 0.25f, kDriveMapper, kDriveFormatter,
                             L"Overdrives the filter, which makes the effect of the nonlinear behaviour more "
                             L"prominent.");
  drive.ownUnitsModulation = true;
  finishEffect({&filterType, &mode, &cutoff, &q, &drive},
               {&filterType, &mode, &cutoff, &q, &drive, &defaultsModel.enabled}, layout());
}

DirtyFilterDspModel::DirtyFilterDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(FilterTypeParameter, *kFilterTypeMapper, Constants::LowPass, true);
  initIntRecord(ModeParameter, *kModeMapper, Constants::Saturated, true);
  initUserRecord(Cutoff, *kCutoffMapper, 440.0f);
  initUserRecord(Q, *kQMapper, 0.707f);
  initUserRecord(Drive, *kDriveMapper, 0.25f);
  finishEffect(layout());
}

void DirtyFilterUnit::connectPeers(DirtyFilterEditorModel& model, const boost::shared_ptr<DirtyFilterDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.displayStream = stream;
  dsp->displayStream = stream;
}

bool registerDirtyFilter() {
  static const bool registered = effects::registerEffect<DirtyFilterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerDirtyFilter();
}  // namespace

}  // namespace corvessa::dirtyfilter
