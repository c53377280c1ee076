// The Tape Stop's model: parameters, texts, state order, descriptor and registration.
#include "TapeStop.h"

#include <corvessa/effects/ParameterTable.h>

namespace corvessa::tapestop {

namespace {

using namespace effects;
using M = TapeStopEditorModel;

// "Curve" joined at 1001; older chunks reset it to 1.
const VersionRanges kCurveRanges{{1001, kModelVersion, 2}};

// The table below dereferences this mapper and kUnitMapper while it is being built, so both must
// stay defined above it: objects at namespace scope are initialised from top to bottom.
const boost::shared_ptr<const BoolMapper> kPlayMapper(new BoolMapper());
// The first text belongs to 1, the second to 0.
const boost::shared_ptr<const BoolFormatter> kPlayFormatter(new BoolFormatter(L"Play", L"Pause"));
// plain = 0.1 x 21^n - 0.1: 0 to 2 s, fine near zero.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.0f, 2.0f, 0.1f));
// The value is the exponent in speed = 1 - (1 - motor)^curve. With the motor halfway, 1 gives 0.5,
// 2 gives 0.75 and 4 gives about 0.94.
const boost::shared_ptr<const LinearMapper<float>> kCurveMapper(new LinearMapper<float>(0.25f, 4.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<float>> kPlainFormatter(new RawFormatter<float>(false, false, 3, L""));

// Host order: the motor, Defaults "Enabled", "Curve".
const ParameterTable kTable({kModelVersion, 1008, 1026, 1034, 1035}, kOwnFirstSplitOrder, {
    choice<&M::play>(Play, L"Play", 1, kPlayMapper, kPlayFormatter, L"The current state of the tape motor."),
    knob<&M::startTime>(StartTime, L"Start Time", 0.2f, kTimeMapper, formatters::ms(),
                        L"Time until the tape motor reaches full speed when starting."),
    knob<&M::stopTime>(StopTime, L"Stop Time", 0.2f, kTimeMapper, formatters::ms(),
                       L"Time until the tape motor reaches full stop when stopping."),
    knob<&M::curve>(Curve, L"Curve", 1.0f, kCurveMapper, kPlainFormatter,
                    L"The speed curve of the tape motor starting/stopping.")
        .ownUnitsModulation().at(Place::AfterRouting, kCurveRanges),
    meter<&M::currentSpeed>(CurrentSpeed, L"Current Speed", 0.0f, kUnitMapper, kPlainFormatter,
                            L"The tape's current speed."),
    meter<&M::leftReelPosition>(LeftReelPosition, L"Left Reel Position", 0.0f, kUnitMapper, kPlainFormatter, L"")
        .at(Place::AfterMultiplier),
    // Unread placeholders that keep the record numbers the processing side always had.
    vacant(EmptyA, *kUnitMapper, ParameterRawData::fromFloat(0.0f)).outputRecord().at(Place::AfterMultiplier),
    vacant(EmptyB, *kPlayMapper, ParameterRawData::fromInt(1)).fixed().at(Place::AfterMultiplier),
}, 3);

// kModelVersion also heads the table's version list and closes the range of "Curve", so raising it
// moves all three together.
const EffectIdentity kIdentity{
    L"qnts", L"Tape Stop", L"qRn Tape Stop", kModelVersion, 0, 0xFFB47E6Du, 0,
    {0x716E7473u, 0x54617065u, 0x53746F70u, 0x00020100u}};

}  // namespace

// The host kind is ignored; the descriptor is the same for each one.
void getTapeStopDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

TapeStopEditorModel::TapeStopEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  // This runs in the constructor body because the table reaches the parameters through member
  // pointers, and they are constructed by then.
  finishEffect(kTable);
}

// Built from the same table as the editor model, but without named members: the processing reads
// values by their Own index. The count of 8 includes the two vacant slots.
TapeStopDspModel::TapeStopDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerTapeStop() {
  // The static local makes repeated calls harmless: the first one registers, later ones return its
  // result.
  static const bool registered = effects::registerEffect<TapeStopUnit>();
  return registered;
}

namespace {
// Registers during static initialisation. It stands last so that kTable and kIdentity are already
// built when it runs.
const bool kRegistered = registerTapeStop();
}  // namespace

}  // namespace corvessa::tapestop
