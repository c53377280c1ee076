// The Dual Delay's model: parameters, texts, state order, descriptor and registration.
#include "DualDelay.h"

#include <corvessa/effects/ParameterTable.h>
#include <corvessa/modulation/ModulationFormatters.h>

#include <array>

namespace corvessa::dualdelay {

namespace {

using namespace effects;
using M = DualdelayEditorModel;

// The sync settings joined at 1002 and "Duck" at 1011; older chunks reset them.
const VersionRanges kSyncRanges{{1002, kModelVersion, 2}};
// A chunk of version 1002 lies inside kSyncRanges but outside this range, so loading it restores
// the sync settings and puts "Duck" back to 0.
const VersionRanges kDuckRanges{{1011, kModelVersion, 2}};

// Values are in seconds. An exponential range cannot start at zero, so the shortest first delay is
// 10 ms.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, kMaxFirst));
// Long step counts can ask for more than the delay lines give. At 2 beats per second a sixteenth
// lasts 0.125 s, so 20 steps make 2.5 s, while 21 would make 2.625 s and are held at 2.56 s.
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<DualdelayConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<DualdelayConstants::SyncMode>());
// Below 1 the second echo comes before the first. With the defaults at 48 kHz, 9600 frames x
// 1.618034 puts the second tap at 15533.
const boost::shared_ptr<const ExponentialMapper<float>> kRatioMapper(new ExponentialMapper<float>(0.2f, 2.0f));
// Shared by feedback, crosstalk, spread, mix and duck, so a new range here changes all five.
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
// The sign picks the band: above zero the lows are cut, below zero the highs, and 0 leaves both
// alone. The cut grows with the mean delay: +1 at 0.5 s gives 48 x 0.5 = 24 dB per pass.
const boost::shared_ptr<const LinearMapper<float>> kToneMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const RawFormatter<float>> kBpsFormatter(new RawFormatter<float>(false, false, 3, L""));
// The texts stand in the order of the enum's values, 0 for time and 1 for sync. Typed input may be
// shortened: "sy" selects sync, while an empty or unknown text selects time.
const boost::shared_ptr<const EnumFormatter<DualdelayConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<DualdelayConstants::SyncMode>({L"time", L"sync"}));
const boost::shared_ptr<const MultiplierFormatter<float>> kRatioFormatter(new MultiplierFormatter<float>());
const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
// "Beatspersecond" carries a plain value; the record needs some mapper for the frame's generic paths.
const LinearMapper<float> kBpsRecordMapper(0.0f, 1000.0f);

// An order of its own: the sync settings and "Beatspersecond" (Further1) after Defaults "Parent
// Group", "Duck" last.
const std::array kOrder{
    state::own(Place::Front),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget),
    state::globals(GlobalsDspModel::ModulationSourceMaxedOut),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Multiplier),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::Locked),
    state::slots(ModulationDspModel::Curve, ModulationDspModel::Enabled),
    state::defaults(DefaultsDspModel::ParentGroup),
    state::own(Place::Further1),
    state::globals(GlobalsDspModel::HighlightedModulationAuxSource),
    state::gto(),
    state::defaults(DefaultsDspModel::SampleRate, DefaultsDspModel::GlobalTimeOffset),
    state::globals(GlobalsDspModel::MonoLegato),
    state::own(Place::Last),
};

// One text for three parameters, since seconds or steps with a denominator set the same first
// delay, depending on the sync mode.
const wchar_t* const kHowLong = L"How long the delay is.";
// The table takes its default as a plain integer. Three sixteenths at 2 beats per second make 3 x
// 0.25 / 2 = 0.375 s.
constexpr auto kSixteenth = static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth);

// Host order: the levels, Defaults "Enabled" (after seven), the sync settings, "Duck".
const ParameterTable kTable({kModelVersion, 0, 0, 0, 1001}, kOrder, {
    knob<&M::timeSeconds>(TimeSeconds, L"Delay Time (seconds)", 0.2f, kTimeMapper, formatters::ms(), kHowLong)
        .hostAt(1),
    choice<&M::timeSteps>(TimeSteps, L"Delay Time (steps)", 3, kStepsMapper, kStepsFormatter, kHowLong)
        .ownUnitsModulation().at(Place::Further1, kSyncRanges).hostAt(8),
    choice<&M::denominator>(Denominator, L"Delay Denominator", kSixteenth, kDenominatorMapper,
                            formatters::syncDenominator(), kHowLong)
        .at(Place::Further1, kSyncRanges).hostAt(9),
    choice<&M::syncMode>(SyncModeParameter, L"Sync Mode", 0, kSyncModeMapper, kSyncModeFormatter,
                         L"TIME - Set the delay time in seconds. | SYNC - Set the delay time as a fraction of the "
                         L"song tempo.")
        .at(Place::Further1, kSyncRanges).hostAt(10),
    knob<&M::ratio>(Ratio, L"Ratio", 1.618034f, kRatioMapper, kRatioFormatter,
                    L"The length of the second delay, expressed as a ratio of the length of the first delay.")
        .hostAt(2),
    knob<&M::feedback>(Feedback, L"Feedback", 0.0f, kUnitMapper, kPercent,
                       L"The feedback setting will cause the delayed sound to feed back into the delay. This will "
                       L"create an exponentially decaying echo.")
        .ownUnitsModulation().hostAt(3),
    knob<&M::crosstalk>(Crosstalk, L"Crosstalk", 0.0f, kUnitMapper, kPercent,
                        L"Crosstalk adjusts how much of the feedback crosses over from one delay line to the other. "
                        L"This will create a more full and complex echo.")
        .ownUnitsModulation().hostAt(4),
    knob<&M::spread>(Spread, L"Spread", 0.0f, kUnitMapper, kPercent,
                     L"Spread pans the output of the two delay lines left and right respectively. Increasing it will "
                     L"widen the stereo image.")
        .ownUnitsModulation().hostAt(5),
    knob<&M::tone>(Tone, L"Tone", 0.0f, kToneMapper, kPercent,
                   L"Tone attenuates the low or the high frequencies in the feedback. This causes the echo to sound "
                   L"brighter or darker.")
        .ownUnitsModulation().hostAt(6),
    knob<&M::mix>(Mix, L"Mix", 0.5f, kUnitMapper, kPercent, kMixDescription).ownUnitsModulation().hostAt(7),
    meter<&M::beatsPerSecond>(Bps, L"Beatspersecond", 2.0f, nullptr, kBpsFormatter, L"")
        .ownUnitsModulation(false).recordMapping(kBpsRecordMapper).at(Place::Further1),
    knob<&M::duck>(Duck, L"Duck", 0.0f, kUnitMapper, kPercent,
                   L"When duck is turned up, the output volume from the delay will automatically be lowered when the "
                   L"input volume is high.")
        .ownUnitsModulation().at(Place::Last, kDuckRanges).hostAt(11),
}, 7);

// "qndd" is the code the effect is opened by, so changing it would keep hosts from finding the
// effect in saved songs.
const EffectIdentity kIdentity{
    L"qndd", L"Dual Delay", L"qRn Dual Delay", kModelVersion, 7, 0xFF8899CCu, 0,
    {0x716E6464u, 0x4475616Cu, 0x44656C61u, 0x00020100u}};

}  // namespace

// The integer argument is ignored: whatever its value, the same identity is filled in.
void getDualdelayDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

// Two decimals without a plus sign: 1.618034 reads "× 1.62" and 2 reads "× 2.00".
std::wstring MultiplierFormatter<float>::format(float v) const {
  std::wstring out;
  formatNumber(out, false, 2, L"", v);
  return L"\u00D7 " + out;
}

// An offset is a signed amount and not a factor, so it drops the multiplication sign and shows a
// plus: 1.618034 reads "+1.62".
std::wstring MultiplierFormatter<float>::formatOffset(float v) const {
  std::wstring out;
  formatNumber(out, true, 2, L"", v);
  return out;
}

// No limiting happens here; the range of 0.2 to 2 belongs to kRatioMapper.
float MultiplierFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

DualdelayEditorModel::DualdelayEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // The table reaches the parameters through member pointers, so this belongs in the body, where
  // the members are already constructed.
  finishEffect(kTable);
}

// Uses the same table as the editor model, which keeps parameter numbers and state order alike on
// both sides.
DualdelayDspModel::DualdelayDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// Both sides must hold the same stream, because the editor pops the records that processing leaves
// there. Each call replaces the stream on both together; replacing just one would cut the display
// off.
void DualdelayUnit::connectPeers(DualdelayEditorModel& model, const boost::shared_ptr<DualdelayDspModel>& dsp) {
  auto stream = DisplayStream::create();
  model.display = stream;
  dsp->display = stream;
}

// The float argument is ignored; sample rate and voice count come from the model's defaults, so
// these must be set before the call.
boost::shared_ptr<MasterDsp> DualdelayController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  auto master = boost::make_shared<DualdelayMasterDsp>();
  master->setSampleRate(rate);
  // The master takes ownership of each voice, and the voice gets a plain pointer back to it; a
  // shared pointer there would form a cycle that is never freed. A voice count of zero adds none.
  for (std::int32_t v = 0; v < voices; ++v) master->addVoice(std::make_unique<DualdelayDsp>(master.get()), rate);
  return master;
}

// The local static makes registration run once however often this is called; later calls return
// the first result. Calling it from elsewhere also makes the linker keep this object file when it
// sits in a static library.
bool registerDualdelay() {
  static const bool registered = effects::registerEffect<DualdelayUnit>();
  return registered;
}

namespace {
// Registers while the program loads. It stands last because objects in one source file are
// initialised in order of definition, so the table and identity above are ready by then.
const bool kRegistered = registerDualdelay();
}  // namespace

}  // namespace corvessa::dualdelay
