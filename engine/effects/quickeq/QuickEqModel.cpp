// The 3-Band EQ's model: parameters, texts, state order, descriptor and registration.
#include "QuickEq.h"

namespace corvessa::quickeq {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 0, 1011, 1015, 1016});

const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-16.0f, 16.0f));
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L"dB"));
const boost::shared_ptr<const ExponentialMapper<float>> kLowSplitMapper(new ExponentialMapper<float>(25.0f, 600.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kHighSplitMapper(
    new ExponentialMapper<float>(700.0f, 15000.0f));
const boost::shared_ptr<const HzFormatter<float>> kSplitFormatter(new HzFormatter<float>(false));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(Low, HighSplit, kRanges.stored)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Multiplier)
        .defaults(DefaultsDspModel::Enabled)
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

// Class identifier bytes 72 b5 96 d6 bc 44 33 00 b5 c4 72 00 12 1c a1 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnqe", L"3-Band EQ", L"qRn 3-Band EQ", kModelVersion, 3, 0xFF98A4EEu, 0,
    {0xD696B572u, 0x003344BCu, 0x0072C4B5u, 0x00A11C12u}};

}  // namespace

void getQuickEqDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

QuickEqEditorModel::QuickEqEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(low, L"Low", 0.0f, kGainMapper, kGainFormatter, L"Bass gain.");
  effects::initUserParameter(mid, L"Mid", 0.0f, kGainMapper, kGainFormatter, L"Midrange gain.");
  effects::initUserParameter(high, L"High", 0.0f, kGainMapper, kGainFormatter, L"Treble gain.");
  effects::initUserParameter(lowSplit, L"Low Split", 220.0f, kLowSplitMapper, kSplitFormatter,
                             L"Low/Mid split frequency.");
  effects::initUserParameter(highSplit, L"High Split", 2200.0f, kHighSplitMapper, kSplitFormatter,
                             L"Mid/High split frequency.");
  low.ownUnitsModulation = mid.ownUnitsModulation = high.ownUnitsModulation = true;
  finishEffect({&low, &mid, &high, &lowSplit, &highSplit},
               {&low, &mid, &high, &lowSplit, &highSplit, &defaultsModel.enabled}, layout());
}

QuickEqDspModel::QuickEqDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(Low, *kGainMapper, 0.0f);
  initUserRecord(Mid, *kGainMapper, 0.0f);
  initUserRecord(High, *kGainMapper, 0.0f);
  initUserRecord(LowSplit, *kLowSplitMapper, 220.0f);
  initUserRecord(HighSplit, *kHighSplitMapper, 2200.0f);
  finishEffect(layout());
}

void QuickEqUnit::connectPeers(QuickEqEditorModel& model, const boost::shared_ptr<QuickEqDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.displayStream = stream;
  dsp->displayStream = stream;
}

bool registerQuickEq() {
  static const bool registered = effects::registerEffect<QuickEqUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerQuickEq();
}  // namespace

}  // namespace corvessa::quickeq
