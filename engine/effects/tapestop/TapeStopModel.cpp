// The Tape Stop's model: parameters, texts, state order, descriptor and registration.
#include "TapeStop.h"

namespace corvessa::tapestop {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

const StandardRanges kRanges({kModelVersion, 1008, 1026, 1034, 1035});
// "Curve" joined at 1001; older chunks reset it to 1.
const VersionRanges kCurveRanges{{1001, kModelVersion, 2}};

const boost::shared_ptr<const BoolMapper> kPlayMapper(new BoolMapper());
const boost::shared_ptr<const BoolFormatter> kPlayFormatter(new BoolFormatter(L"Play", L"Pause"));
// plain = 0.1 x 21^n - 0.1: 0 to 2 s, fine near zero.
const boost::shared_ptr<const ExponentialMapper<float>> kTimeMapper(new ExponentialMapper<float>(0.0f, 2.0f, 0.1f));
const boost::shared_ptr<const LinearMapper<float>> kCurveMapper(new LinearMapper<float>(0.25f, 4.0f));
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<float>> kPlainFormatter(new RawFormatter<float>(false, false, 3, L""));

constexpr int kEditorEmpty[2] = {9, 10};

FlatLayout makeLayout(int emptyA, int emptyB) {
  FlatLayout f(kRanges);
  f.own(Play, StopTime, kRanges.stored)
      .own(CurrentSpeed, kRanges.none)
      .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::HighlightedModulationTarget)
      .slots(ModulationDspModel::Source, ModulationDspModel::Amount)
      .defaults(DefaultsDspModel::Enabled)
      .defaults(DefaultsDspModel::Reserved)
      .own(Curve, kCurveRanges)
      .slots(ModulationDspModel::Multiplier, ModulationDspModel::Multiplier)
      .own(LeftReelPosition, kRanges.none)
      .own(emptyA, kRanges.none)
      .own(emptyB, kRanges.none)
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
}

const FlatLayout& editorLayout() {
  static const FlatLayout l = makeLayout(kEditorEmpty[0], kEditorEmpty[1]);
  return l;
}

const FlatLayout& dspLayout() {
  static const FlatLayout l = makeLayout(EmptyA, EmptyB);
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qnts", L"Tape Stop", L"qRn Tape Stop", kModelVersion, 0, 0xFFB47E6Du, 0,
    {0x716E7473u, 0x54617065u, 0x53746F70u, 0x00020100u}};

}  // namespace

void getTapeStopDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

TapeStopEditorModel::TapeStopEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  play.init(L"Play", 1, kPlayMapper, kPlayFormatter, true, L"The current state of the tape motor.", false, 1, 2, true, true);
  effects::initUserParameter(startTime, L"Start Time", 0.2f, kTimeMapper, formatters::ms(),
                             L"Time until the tape motor reaches full speed when starting.");
  effects::initUserParameter(stopTime, L"Stop Time", 0.2f, kTimeMapper, formatters::ms(),
                             L"Time until the tape motor reaches full stop when stopping.");
  effects::initUserParameter(curve, L"Curve", 1.0f, kCurveMapper, kPlainFormatter,
                             L"The speed curve of the tape motor starting/stopping.");
  curve.ownUnitsModulation = true;
  effects::initMeterParameter(currentSpeed, L"Current Speed", 0.0f, kUnitMapper, kPlainFormatter, L"The tape's current speed.");
  effects::initMeterParameter(leftReelPosition, L"Left Reel Position", 0.0f, kUnitMapper, kPlainFormatter, L"");
  for (BoolParameter& p : emptyPositions_) p.init(L"", 0, nullptr, nullptr, false, L"", false, 1, 0, false, true);
  finishEffect({&play, &startTime, &stopTime, &curve, &currentSpeed, &leftReelPosition, nullptr, nullptr},
               {&play, &startTime, &stopTime, &defaultsModel.enabled, &curve}, editorLayout());
}

ParameterBase* TapeStopEditorModel::rawParameter(int i) {
  if (i == kEditorEmpty[0]) return &emptyPositions_[0];
  if (i == kEditorEmpty[1]) return &emptyPositions_[1];
  return EffectEditorModel::rawParameter(i);
}

TapeStopDspModel::TapeStopDspModel() : EffectDspModel(kOwnParameters) {
  initIntRecord(Play, *kPlayMapper, 1, true);
  initUserRecord(StartTime, *kTimeMapper, 0.2f);
  initUserRecord(StopTime, *kTimeMapper, 0.2f);
  initUserRecord(Curve, *kCurveMapper, 1.0f);
  initOutputRecord(CurrentSpeed, *kUnitMapper, 0.0f);
  initOutputRecord(LeftReelPosition, *kUnitMapper, 0.0f);
  // Unread placeholders that keep record numbers equal to the editor's slots.
  initOutputRecord(EmptyA, *kUnitMapper, 0.0f);
  initIntRecord(EmptyB, *kPlayMapper, 1, false);
  finishEffect(dspLayout());
}

bool registerTapeStop() {
  static const bool registered = effects::registerEffect<TapeStopUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerTapeStop();
}  // namespace

}  // namespace corvessa::tapestop
