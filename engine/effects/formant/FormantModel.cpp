// The Formant Filter's model: parameters, state order, descriptor, registration and the vowel
// table of its editor.
#include "Formant.h"

namespace corvessa::vocalfilter {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1011, 1029, 1037, 1038});

// Linear in Hz: equal steps of the control are equal steps in frequency.
const boost::shared_ptr<const LinearMapper<float>> kXMapper(new LinearMapper<float>(200.0f, 900.0f));
const boost::shared_ptr<const LinearMapper<float>> kYMapper(new LinearMapper<float>(500.0f, 2500.0f));
const boost::shared_ptr<const LinearMapper<float>> kQMapper(new LinearMapper<float>(2.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kQFormatter(new RawFormatter<float>(false, false, 3, L""));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(X, Highs, kRanges.stored)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .defaults(DefaultsDspModel::Reserved)
        .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
        .own(EmptyA, EmptyB, kRanges.none)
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

const effects::EffectIdentity kIdentity{
    L"qnvf", L"Formant Filter", L"qRn Formant Filter", kModelVersion, 4, 0xFF6AB107u, 0,
    {0x716E7666u, 0x466F726Du, 0x616E7446u, 0x00020100u}};

void initSwitch(BoolParameter& p, const std::wstring& name, const std::wstring& description) {
  p.init(name, 1, mappers::boolMapper(), kOnOff, true, description, false, 1, 2, true, true);
}

void initEmpty(BoolParameter& p) { p.init(L"", 0, nullptr, nullptr, false, L"", true, 0, 0, false, false); }

}  // namespace

const std::array<VowelFormant, 14> vowelFormantTable{{
    {L"i", 240.0f, 2400.0f},
    {L"y", 235.0f, 2100.0f},
    {L"e", 390.0f, 2300.0f},
    {L"\u00F8", 370.0f, 1900.0f},
    {L"\u025B", 610.0f, 1900.0f},
    {L"\u0153", 585.0f, 1710.0f},
    {L"a", 855.0f, 1620.0f},
    {L"\u0251", 750.0f, 940.0f},
    {L"\u0252", 700.0f, 760.0f},
    {L"\u028C", 600.0f, 1170.0f},
    {L"\u0254", 500.0f, 700.0f},
    {L"o", 360.0f, 640.0f},
    {L"\u026F", 300.0f, 1390.0f},
    {L"u", 250.0f, 595.0f},
}};

void getVocalFilterDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

VocalFilterEditorModel::VocalFilterEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(x, L"X", 550.0f, kXMapper, formatters::hz(), L"Selects two frequencies to boost.");
  effects::initUserParameter(y, L"Y", 1500.0f, kYMapper, formatters::hz(), L"Selects two frequencies to boost.");
  effects::initUserParameter(q, L"Q", 4.0f, kQMapper, kQFormatter,
                             L"Adjust how powerful and narrow the frequency boost is.");
  initSwitch(lows, L"Lows", L"Allow low frequencies through the filter.");
  initSwitch(highs, L"Highs", L"Allow high frequencies through the filter.");
  for (FloatParameter* p : {&x, &y, &q}) p->ownUnitsModulation = true;
  initEmpty(emptyA);
  initEmpty(emptyB);
  finishEffect({&x, &y, &q, &lows, &highs, &emptyA, &emptyB}, {&x, &y, &q, &lows, &highs}, layout());
}

VocalFilterDspModel::VocalFilterDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(X, *kXMapper, 550.0f);
  initUserRecord(Y, *kYMapper, 1500.0f);
  initUserRecord(Q, *kQMapper, 4.0f);
  initIntRecord(Lows, *mappers::boolMapper(), 1, true);
  initIntRecord(Highs, *mappers::boolMapper(), 1, true);
  initOutputRecord(EmptyA, dspmappers::linear(0.0f, 1.0f), 0.0f);
  initOutputRecord(EmptyB, dspmappers::linear(0.0f, 1.0f), 0.0f);
  finishEffect(layout());
}

bool registerVocalFilter() {
  static const bool registered = effects::registerEffect<VocalFilterUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerVocalFilter();
}  // namespace

}  // namespace corvessa::vocalfilter
