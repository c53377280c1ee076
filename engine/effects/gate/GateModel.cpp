// The Gate's model: parameters, texts, state order, descriptor, controller and registration.
#include "Gate.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <cmath>

namespace corvessa::gate {

namespace {

using namespace effects;
using M = GateEditorModel;

// Built at load, before any factory runs; immutable and shared by every instance.
// The logarithms are stored constants, so normalised positions stay those stored chunks were
// written with.
const boost::shared_ptr<const ExponentialMapper<float>> kAttackMapper(
    new ExponentialMapper<float>(0.0f, 0.25f, -6.9077554f, -1.3823024f, 0.001f));
// Hold starts at 0.001, whose logarithm is finite, so the last argument, the shift, can be zero.
// The two stored numbers are ln 0.001 and ln 1.5.
const boost::shared_ptr<const ExponentialMapper<float>> kHoldMapper(
    new ExponentialMapper<float>(0.001f, 1.5f, -6.9077554f, 0.4054651f, 0.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kReleaseMapper(
    new ExponentialMapper<float>(0.0f, 1.5f, -6.9077554f, 0.4061316f, 0.001f));
// The top, 1.99526, is +6 dB. Position 0.60606 lies at -6.9078 + 0.60606 x 7.5985 = -2.3026, which
// is ln 0.1 or -20 dB.
const boost::shared_ptr<const ExponentialMapper<float>> kThresholdMapper(
    new ExponentialMapper<float>(0.001f, 1.99526f, -6.9077554f, 0.6907744f, 0.0f));
// A ratio from 1 to 10, so 0 to 20 dB of hysteresis. It cannot fall below 1, which keeps the
// closing level at or under the opening one.
const boost::shared_ptr<const ExponentialMapper<float>> kToleranceMapper(
    new ExponentialMapper<float>(1.0f, 10.0f, 0.0f, 2.3025851f, 0.0f));
// The value is the square of the knob position: halfway gives a Range of 0.25.
const boost::shared_ptr<const PowMapper<float>> kRangeMapper(new PowMapper<float>(0.0f, 1.0f, 2.0f));
const boost::shared_ptr<const LinearMapper<float>> kLevelMapper(new LinearMapper<float>(0.0f, 2.0f));
// The shaped position published as "Current Gate" stays within 0 and 1, so it needs no wider
// scale.
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const BoolFormatter> kOnOff(new BoolFormatter(L"On", L"Off"));
const boost::shared_ptr<const RangeFormatter<float>> kRangeFormatter(new RangeFormatter<float>());
const boost::shared_ptr<const RawFormatter<float>> kGateFormatter(new RawFormatter<float>(false, false, 3, L""));

// The host list ends with "Enabled".
const ParameterTable kTable({kModelVersion, 1003, 1021, 1029, 1030}, kOwnFirstReservedOrder, {
    knob<&M::attack>(Attack, L"Attack", 0.005f, kAttackMapper, formatters::ms(),
                     L"The attack time is the time it takes to for the gate to fully open when the input volume is "
                     L"over the threshold."),
    knob<&M::hold>(Hold, L"Hold", 0.025f, kHoldMapper, formatters::ms(),
                   L"The hold time is the minimum time the gate will stay open."),
    knob<&M::release>(Release, L"Release", 0.025f, kReleaseMapper, formatters::ms(),
                      L"The release time is the time it takes to for the gate to fully close when the input volume "
                      L"is under the threshold."),
    knob<&M::threshold>(Threshold, L"Threshold", 1.0f, kThresholdMapper, formatters::db(),
                        L"The volume threshold for when the gate will open."),
    knob<&M::tolerance>(Tolerance, L"Tolerance", 2.0f, kToleranceMapper, formatters::db(),
                        L"A hysteresis range requiring the volume to drop a set amount of dB under the threshold "
                        L"before closing."),
    knob<&M::range>(Range, L"Range", 1.0f, kRangeMapper, kRangeFormatter,
                    L"The amount to attenuate the signal when the gate is closed."),
    choice<&M::lookAhead>(LookAhead, L"Look-ahead", 1, mappers::boolMapper(), kOnOff,
                          L"When enabled, a 5ms look-ahead will be used, allowing transients through at the cost of "
                          L"latency.")
        .fixed(),
    choice<&M::flip>(Flip, L"Flip", 0, mappers::boolMapper(), kOnOff,
                     L"When flipped, the gate will act in reverse attenuating the signal when the gate is open.")
        .fixed(),
    meter<&M::currentGain>(CurrentGain, L"Current Gain", 0.0f, kLevelMapper, formatters::db(),
                           L"Displays the gate input's current level."),
    meter<&M::currentPeak>(CurrentPeak, L"Current Peak", 0.0f, kLevelMapper, formatters::db(),
                           L"Displays the gate input's peak level."),
    meter<&M::currentGate>(CurrentGate, L"Current Gate", 0.0f, kUnitMapper, kGateFormatter,
                           L"Displays the gate's current state."),
}, kEnabledHostLast);

// The model test checks the 9 as the category, the colour, and the 2 as the number of auxiliary
// input channels.
const EffectIdentity kIdentity{
    L"qngt", L"Gate", L"qRn Gate", kModelVersion, 9, 0xFF99943Cu, 2,
    {0x716E6774u, 0x47617465u, 0x4E6F6973u, 0x00010400u}};

}  // namespace

void getGateDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// Truncates to whole samples: 44100 x 0.005 = 220.5 becomes 220. The result is also the latency
// reported to the host, so delay and report agree.
std::int32_t lookAheadLength(float rate) {
  const float samples = rate * 0.005f;
  if (!(samples > 0.0f)) return 0;  // also for a rate that is not a number
  // Converting a float beyond the integer's range is undefined, so huge and infinite rates stop
  // here.
  if (samples >= 1.0e6f) return 1000000;
  return static_cast<std::int32_t>(samples);
}

std::wstring RangeFormatter<float>::format(float value) const {
  const float d = 20.0f * std::log10(1.0f - value);
  // Returned early because negating zero below would hand a negative zero to the number formatter.
  if (d == 0.0f) return L"0 dB";
  if (d >= -1000.0f) {
    std::wstring out;
    formatNumber(out, false, 2, L"dB", static_cast<double>(-d));
    return out;
  }
  // Reached at value 1, where the logarithm is minus infinity, and above 1, where it is not a
  // number and fails both comparisons.
  return L"Inf dB";
}

float RangeFormatter<float>::parse(const std::wstring& text) const {
  // Looked for anywhere and in any case, so "-INF" and "minus inf" both mean full attenuation, and
  // no number is read from them.
  if (toLower(text).find(L"inf") != std::wstring::npos) return 1.0f;
  const float db = parseNumberWithThousands(text);
  // Inverse of format: 6 gives 1 - 10^-0.3, about 0.499. Text without a number parses as 0 and so
  // gives Range 0.
  return 1.0f - std::pow(10.0f, -0.05f * db);
}

GateEditorModel::GateEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : SidechainEditorModel(descriptor, context, VersionRanges{{0, kModelVersion, 2}}) {
  finishEffect(kTable);
}

// Finished from the same table as the editor model, so an entry added or moved in kTable reaches
// both sides together.
GateDspModel::GateDspModel() : SidechainDspModel(kOwnParameters) { finishEffect(kTable); }

GateController::GateController(boost::shared_ptr<GateEditorModel> model, HostContext context) : Base(model, context) {
  // What is offered depends on the host kind; some hosts get no side input and keep only "Off".
  effects::offerHostSideInput(model_->sidechain, context.kind);
  model_->lookAhead.changedEvent.then(
      getEventToken(),
      [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) {
        // Inside a change batch the handler holds the update until the batch ends, so switching
        // Look-ahead three times changes the latency once.
        if (RootContext* root = model_->getRootContext())
          root->getLatencyUpdateHandler().onChange();
        else
          updateLatency();  // no host context to batch it: at once
      },
      ChangeFlags::All);
}

// The value written here is the Latency parameter that processAudio reads as its ring delay, so
// reported latency and actual delay have one source.
void GateController::updateLatency() {
  GateEditorModel& m = *model_;
  const std::int32_t latency = m.lookAhead.getValue() != 0 ? lookAheadLength(m.defaultsModel.sampleRate.getValue()) : 0;
  m.defaultsModel.latency.setValue(latency, ChangeFlags::Interactive);
}

bool registerGate() {
  // A local static registers once however often this is called, and later callers get the first
  // result. Tests call it directly and do not depend on load order.
  static const bool registered = registerEffect<GateUnit>();
  return registered;
}

namespace {
// Has to stay below kTable and kIdentity: objects in one source file are initialised from top to
// bottom, so both exist before registration starts.
const bool kRegistered = registerGate();
}  // namespace

}  // namespace corvessa::gate
