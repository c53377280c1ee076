// The Compressor's model: parameters, texts, state order, descriptor, controller and
// registration.
#include "Compressor.h"

#include <corvessa/runtime/Text.h>

#include <locale>
#include <sstream>

namespace corvessa::compressor {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

// Built at load, before any factory runs; immutable and shared by every instance.
const StandardRanges kRanges({kModelVersion, 1012, 1030, 1039, 1040});
// Chunks up to 1003 carry four bytes for the "Current Gain" meter, which are skipped.
const VersionRanges kCurrentGainRanges{{0, 1003, 2}};

// The logarithms are stored constants, so normalised positions stay those stored chunks were
// written with.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(
    new ExponentialMapper<float>(0.001f, 0.5f, -6.9077554f, -0.6931472f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kRatioMapper(
    new ExponentialMapper<float>(1.0f, 30.0f, 0.0f, 3.4011974f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kThresholdMapper(
    new ExponentialMapper<float>(0.01f, 1.99526f, -4.6051702f, 0.6907744f, 0.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kLevelMapper(new LinearMapper<float>(0.0f, 2.0f));
using ModeMapper = EnumMapper<CompressorConstants::Mode>;
const boost::shared_ptr<const ModeMapper> kModeMapper(new ModeMapper());
const boost::shared_ptr<const EnumFormatter<CompressorConstants::Mode>> kModeFormatter(
    new EnumFormatter<CompressorConstants::Mode>({L"RMS", L"Peak", L"Fast"}));
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const RatioFormatter<float>> kRatioFormatter(new RatioFormatter<float>());

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.defaults(DefaultsDspModel::Enabled)
        .own(Attack, Makeup, kRanges.stored)
        .own(CurrentGain, kCurrentGainRanges)
        .globals(GlobalsDspModel::ActiveModulations, GlobalsDspModel::HighlightedModulationTarget)
        .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
        .globals(GlobalsDspModel::ModulationConfigurationVersion)
        .defaults(DefaultsDspModel::Reserved)
        .own(CurrentPeak, CurrentAttenuation, kRanges.none)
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

const effects::EffectIdentity kIdentity{
    L"qncp", L"Compressor", L"qRn Compressor", kModelVersion, 2, 0xFFB9553Bu, 2,
    {0x716E6370u, 0x436F6D70u, 0x72657373u, 0x00010500u}};

}  // namespace

void getCompressorDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

const ParameterMapper<float>& ratioMapper() { return *kRatioMapper; }

std::wstring RatioFormatter<float>::format(float value) const {
  if (value >= 30.0f) return L"Inf:1";
  std::wostringstream s;
  s.imbue(std::locale::classic());  // a point as decimal separator, whatever the user's locale
  s << std::fixed;
  s.precision(1);
  s << static_cast<double>(value) << L":1";
  return s.str();
}

float RatioFormatter<float>::parse(const std::wstring& text) const {
  if (startsWith(toLower(text), L"inf")) return 30.0f;
  return parseNumberWithThousands(text);
}

CompressorEditorModel::CompressorEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : SidechainEditorModel(descriptor, context, VersionRanges{{0, kModelVersion, 2}}) {
  effects::initUserParameter(attack, L"Attack", 0.023f, kTimeMapper, formatters::ms(),
                             L"The attack time is the time it takes to lower the volume when the input volume is "
                             L"over the threshold.");
  effects::initUserParameter(release, L"Release", 0.023f, kTimeMapper, formatters::ms(),
                             L"The release time is the time it takes to return the volume to normal when the input "
                             L"volume is under the threshold.");
  mode.init(L"Mode", CompressorConstants::Peak, kModeMapper, kModeFormatter, false,
            L"In RMS mode the compressor will measure the volume using the root mean square method, which gives an "
            L"accurate measurement of audio power. In peak mode the compressor will follow the peaks in the audio "
            L"waveform, which makes it more responsive to transients. Fast mode is like Peak, but allows for faster "
            L"reaction.",
            false, 1, 2, true, true);
  effects::initUserParameter(ratio, L"Ratio", 2.0f, kRatioMapper, kRatioFormatter,
                             L"The ratio decides how much the compressor will reduce the audio volume. At 1:2, for "
                             L"example, the volume will be lowered until it is halfway between the input volume and "
                             L"the threshold.");
  effects::initUserParameter(threshold, L"Threshold", 1.0f, kThresholdMapper, formatters::db(),
                             L"The threshold for when the compressor will start lowering the volume.");
  effects::initUserParameter(makeup, L"Makeup", 0.0f, kUnitMapper, kPercent,
                             L"The makeup gain will increase the volume of the output signal to compensate for the "
                             L"loss in overall volume that the compressor causes.");
  makeup.ownUnitsModulation = true;
  effects::initMeterParameter(currentGain, L"Current Gain", 0.0f, kLevelMapper, formatters::db(),
                              L"Displays the compressor input's current level.");
  effects::initMeterParameter(currentPeak, L"Current Peak", 0.0f, kLevelMapper, formatters::db(),
                              L"Displays the compressor input's peak level.");
  effects::initMeterParameter(currentAttenuation, L"Current Attenuation", 1.0f, kUnitMapper, formatters::db(),
                              L"Displays the compressor's current attenuation.");
  finishEffect({&attack, &release, &mode, &ratio, &threshold, &makeup, &currentGain, &currentPeak, &currentAttenuation},
               {&attack, &release, &mode, &ratio, &threshold, &makeup}, layout());
}

CompressorDspModel::CompressorDspModel() : SidechainDspModel(kOwnParameters) {
  initUserRecord(Attack, *kTimeMapper, 0.023f);
  initUserRecord(Release, *kTimeMapper, 0.023f);
  initIntRecord(ModeParameter, *kModeMapper, CompressorConstants::Peak, false);
  initUserRecord(Ratio, *kRatioMapper, 2.0f);
  initUserRecord(Threshold, *kThresholdMapper, 1.0f);
  initUserRecord(Makeup, *kUnitMapper, 0.0f);
  initOutputRecord(CurrentGain, *kLevelMapper, 0.0f);
  initOutputRecord(CurrentPeak, *kLevelMapper, 0.0f);
  initOutputRecord(CurrentAttenuation, *kUnitMapper, 1.0f);
  // The DSP reads the ratio by its normalised position: start it at the default's.
  DspParameter& r = own(Ratio);
  r.normalized = r.normalizedBase = kRatioMapper->toNormalized(2.0f);
  finishEffect(layout());
}

CompressorController::CompressorController(boost::shared_ptr<CompressorEditorModel> model, HostContext context)
    : Base(model, context) {
  effects::offerHostSideInput(model_->sidechain, context.kind);
}

bool registerCompressor() {
  static const bool registered = effects::registerEffect<CompressorUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerCompressor();
}  // namespace

}  // namespace corvessa::compressor
