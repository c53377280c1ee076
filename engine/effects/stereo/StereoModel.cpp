#include "Stereo.h"

namespace corvessa::stereo {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1012, 1030, 1038, 1039});
// "Mid" joined at 1007; chunks up to 1003 stored the two meters after "Pan".
const VersionRanges kMidRanges{{1007, kModelVersion, 2}};
const VersionRanges kMeterRanges{{0, 1003, 2}};

const boost::shared_ptr<const PowMapper<float>> kWidthMapper(new PowMapper<float>(0.0f, 6.0f, kPowExponent));
const boost::shared_ptr<const PowMapper<float>> kMidMapper(new PowMapper<float>(0.0f, 1.0f, kPowExponent));
const boost::shared_ptr<const LinearMapper<float>> kPanMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kPanPositionMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kCorrelationMapper(new LinearMapper<float>(-1.0f, 1.0f));

const wchar_t* const kMeterDescription =
    L"Displays the current balance and channel correlation. When the meter moves into the red area the correlation "
    L"is less than zero, which can cause problems with mono compatibility.";

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(WidthParameter, kRanges.stored)
        .own(PanParameter, kRanges.stored)
        .own(PanPosition, Correlation, kMeterRanges)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .own(MidParameter, kMidRanges)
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

// Class identifier bytes 92 78 9e 2a c6 49 1c 00 a0 52 35 00 e9 1c f2 00, as little-endian words.
const effects::EffectIdentity kIdentity{
    L"qnst", L"Stereo", L"qRn Stereo", kModelVersion, 9, 0xFF993C84u, 0,
    {0x2A9E7892u, 0x001C49C6u, 0x003552A0u, 0x00F21CE9u}};

}  // namespace

void getStereoDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

StereoEditorModel::StereoEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  effects::initUserParameter(width, L"Width", 1.0f, kWidthMapper, formatters::percent(),
                             L"Adjusts the stereo width. The input audio must have at least a little stereo information "
                             L"for this knob to do anything.");
  effects::initUserParameter(mid, L"Mid", 1.0f, kMidMapper, formatters::percent(), L"Adjusts the gain of the mono content.");
  effects::initUserParameter(pan, L"Pan", 0.0f, kPanMapper, formatters::pan(), L"Adjusts the panning.");
  pan.ownUnitsModulation = true;
  effects::initMeterParameter(panPosition, L"Pan Position", 0.0f, kPanPositionMapper, formatters::percent(),
                              kMeterDescription);
  effects::initMeterParameter(correlation, L"Correlation", 0.0f, kCorrelationMapper, formatters::percent(),
                              kMeterDescription);
  finishEffect({&width, &mid, &pan, &panPosition, &correlation}, {&width, &pan, &mid}, layout());
}

StereoDspModel::StereoDspModel() : EffectDspModel(kOwnParameters) {
  initUserRecord(WidthParameter, *kWidthMapper, 1.0f);
  initUserRecord(MidParameter, *kMidMapper, 1.0f);
  initUserRecord(PanParameter, *kPanMapper, 0.0f);
  initOutputRecord(PanPosition, *kPanPositionMapper, 0.0f);
  initOutputRecord(Correlation, *kCorrelationMapper, 0.0f);
  finishEffect(layout());
}

bool registerStereo() {
  static const bool registered = effects::registerEffect<StereoUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerStereo();
}  // namespace

}  // namespace corvessa::stereo
