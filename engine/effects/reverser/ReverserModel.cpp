// The Reverser's model: parameters, texts, state order, descriptor and registration.
#include "Reverser.h"

#include <corvessa/effects/ParameterTable.h>
#include <corvessa/modulation/ModulationFormatters.h>

namespace corvessa::reverser {

namespace {

using namespace effects;
using M = ReverserEditorModel;

// The range is in seconds, although the label of the row that uses it says ms. The scale is
// geometric: normalised 0.5 gives sqrt(0.01 * 5), about 0.2236 s, and the default 0.2 s sits near
// 0.482.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.01f, 5.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(1, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<ReverserConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<ReverserConstants::SyncMode>());
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kCrossfadeMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(new RawFormatter<std::int32_t>(false, false, 3, L""));
// The texts follow the enum values, 0 for ms and 1 for sync, so their order must match the enum.
const boost::shared_ptr<const EnumFormatter<ReverserConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<ReverserConstants::SyncMode>({L"ms", L"sync"}));
const EnumMapper<ReverserConstants::ReSyncDenominator> kRetiredDenominatorMapper;

const wchar_t* const kHowLong = L"How long sections to reverse.";

// The mappers and formatters must stay above this table, because objects at namespace scope in one
// file are constructed in order. With the defaults, four steps of a sixteenth make one quarter
// note, 24000 samples at 48 kHz and two beats per second. The vacant row binds no model member and
// carries the raw integer 4.
const ParameterTable kTable({kModelVersion, 1006, 1025, 1033, 1034}, kOwnFirstSplitOrder, {
    knob<&M::delayTime>(DelayTime, L"Delay Time (ms)", 0.2f, kTimeMapper, formatters::ms(), kHowLong),
    choice<&M::delaySteps>(DelaySteps, L"Delay Time (steps)", 4, kStepsMapper, kStepsFormatter, kHowLong)
        .ownUnitsModulation(),
    choice<&M::denominator>(Denominator, L"Delay Denominator",
                            static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth), kDenominatorMapper,
                            formatters::syncDenominator(), kHowLong),
    choice<&M::syncMode>(SyncModeParameter, L"Sync Mode", 1, kSyncModeMapper, kSyncModeFormatter,
                         L"MS - Set the reversed section time in milliseconds. | Sync - Set the reversed section time "
                         L"as a fraction of song tempo."),
    knob<&M::mix>(Mix, L"Mix", 0.5f, kMixMapper, formatters::percent(), kMixDescription).ownUnitsModulation(),
    knob<&M::crossfade>(Crossfade, L"Crossfade", 0.1f, kCrossfadeMapper, formatters::percent(),
                        L"Time to ramp in/out the reversed audio to avoid pops, in percent of the reversed section "
                        L"length.")
        .ownUnitsModulation(),
    vacant(RetiredDenominator, kRetiredDenominatorMapper, ParameterRawData::fromInt(4)).at(Place::AfterMultiplier),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qnrr", L"Reverser", L"qRn Reverser", kModelVersion, 0, 0xFF008478u, 0,
    {0x716E7272u, 0x52657665u, 0x72736572u, 0x00020100u}};

}  // namespace

// The second argument is ignored, so the descriptor is the same whatever the caller passes.
void getReverserDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

ReverserEditorModel::ReverserEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // Runs in the constructor body, when the members that the table's rows point to already exist.
  finishEffect(kTable);
}

// Uses the same table as the editor model, so both sides agree on positions and defaults.
ReverserDspModel::ReverserDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerReverser() {
  // The local static makes registration run once, on the first call; later calls return that first
  // result.
  static const bool registered = effects::registerEffect<ReverserUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation, after the table and identity above are
// constructed.
const bool kRegistered = registerReverser();
}  // namespace

}  // namespace corvessa::reverser
