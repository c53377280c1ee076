// The Filter's model: parameters, texts, state order, descriptor and registration.
#include "Filter.h"

namespace corvessa::filter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1013, 1031, 1039, 1041});
// Chunks before 1040 have no "Slope"; reading one resets it to a single section.
const VersionRanges kSlopeRanges{{1040, kModelVersion, 2}};

using TypeMapper = EnumMapper<FilterConstants::Type>;
const boost::shared_ptr<const TypeMapper> kTypeMapper(new TypeMapper());
const boost::shared_ptr<const EnumFormatter<FilterConstants::Type>> kTypeFormatter(
    new EnumFormatter<FilterConstants::Type>(
        {L"Low pass", L"Band pass", L"High pass", L"Notch", L"Low shelf", L"Peak", L"High shelf"}));
const boost::shared_ptr<const ExponentialMapper<float>> kCutoffMapper(
    new ExponentialMapper<float>(20.0f, 20480.0f, 2.9957323f, 9.927204f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kQMapper(
    new ExponentialMapper<float>(0.1f, 12.0f, -2.3025851f, 2.4849067f, 0.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-12.0f, 12.0f));
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L"dB"));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kSlopeMapper(new LinearMapper<std::int32_t>(1, 6));
const boost::shared_ptr<const SlopeFormatter> kSlopeFormatter(new SlopeFormatter());

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Type, Gain, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .defaults(DefaultsDspModel::Reserved)
        .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Minimized)
        .defaults(DefaultsDspModel::UseLowPrecisionLogicWorkaround)
        .defaults(DefaultsDspModel::LockedLevel0)
        .globals(GlobalsDspModel::ModulationSourceMaxedOut)
        .defaults(DefaultsDspModel::Locked)
        .own(Slope, kSlopeRanges)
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

const effects::EffectIdentity kIdentity{
    L"qnfi", L"Filter", L"qRn Filter", kModelVersion, 4, 0xFFC6B428u, 0,
    {0x716E6669u, 0x46696C74u, 0x65722020u, 0x00020100u}};

}  // namespace

void getFilterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

std::wstring SlopeFormatter::format(std::int32_t v) const { return L"\u00D7 " + std::to_wstring(v); }

FilterEditorModel::FilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  type.init(L"Type", FilterConstants::LowPass, kTypeMapper, kTypeFormatter, false,
            L"The type of filter. Select between low pass, band pass, high pass, notch, low shelf, peak and high "
            L"shelf filters.",
            false, 1, 2, true, true);
  effects::initUserParameter(cutoff, L"Cutoff", 440.0f, kCutoffMapper, formatters::hz(), L"The filter cutoff frequency.");
  effects::initUserParameter(q, L"Q", 0.707f, kQMapper, kQFormatter,
                             L"The filter Q setting. High values for Q will make the filter resonate at the cutoff "
                             L"frequency.");
  effects::initUserParameter(gain, L"Gain", 0.0f, kGainMapper, kGainFormatter,
                             L"The gain value for the low shelf, peak and high shelf filter types.");
  gain.ownUnitsModulation = true;
  slope.init(L"Slope", 1, kSlopeMapper, kSlopeFormatter, false,
             L"The slope of the filter cutoff, with 1x representing a classic 2-pole filter.", false, 1, 2, true, true);
  slope.ownUnitsModulation = true;
  finishEffect({&type, &cutoff, &q, &gain, &slope}, {&type, &cutoff, &q, &gain, &slope}, layout());
}

FilterDspModel::FilterDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(Type, *kTypeMapper, FilterConstants::LowPass, false);
  initUserRecord(Cutoff, *kCutoffMapper, 440.0f);
  initUserRecord(Q, *kQMapper, 0.707f);
  initUserRecord(Gain, *kGainMapper, 0.0f);
  initIntRecord(Slope, *kSlopeMapper, 1, false);
  finishEffect(layout());
}

void FilterUnit::connectPeers(FilterEditorModel& model, const boost::shared_ptr<FilterDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

bool registerFilter() {
  static const bool registered = effects::registerEffect<FilterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerFilter();
}  // namespace

}  // namespace corvessa::filter
