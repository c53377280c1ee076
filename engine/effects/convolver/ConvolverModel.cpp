// The Convolver's models, formatters, descriptor, controller and registration.
#include "Convolver.h"

#include <corvessa/effects/ParameterTable.h>
#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/modulation/CurveFiles.h>
#include <corvessa/dsp/FftTables.h>
#include <corvessa/runtime/RootContext.h>

#include <vlplatform/Dispatch.h>

#include <array>
#include <cmath>

namespace corvessa::convolver {

namespace {

using namespace effects;
using M = ConvolverEditorModel;

// Each group of settings that came later has a range opening at its own version, from 1003 for End
// to 1007 for Reverse. The pre-delay shares 1006 with Start and Fade In, while kStoredText opens
// at 0.
const VersionRanges kEndRanges{{1003, kModelVersion, 2}};
const VersionRanges kFadeOutRanges{{1004, kModelVersion, 2}};
const VersionRanges kFeedbackToneRanges{{1005, kModelVersion, 2}};
const VersionRanges kStartFadeInPreDelayRanges{{1006, kModelVersion, 2}};
const VersionRanges kReverseRanges{{1007, kModelVersion, 2}};
const VersionRanges kStoredText{{0, kModelVersion, 2}};

// Objects at namespace scope are initialised from top to bottom, so the mappers and formatters
// have to stand above kTable, which is built from them. The pre-delay's DSP records keep plain
// addresses of some of these mappers, and these constants are what keep those mappers alive.
const boost::shared_ptr<const LinearMapper<float>> kUnitMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kBipolarMapper(new LinearMapper<float>(-1.0f, 1.0f));
// The logarithms are stored constants, so normalised positions stay those stored chunks hold.
const boost::shared_ptr<const ExponentialMapper<float>> kStretchMapper(
    new ExponentialMapper<float>(0.1f, 4.0f, -2.3025851f, 1.3862944f, 0.0f));
// The last argument is an offset inside the logarithm, which lets the range start at 0, where a
// plain logarithm has no value: ln(0 + 0.001) = -6.9077554 and ln(1 + 0.001) = 0.0009995. A change
// to a limit or to the offset means working out both logarithms again.
const boost::shared_ptr<const ExponentialMapper<float>> kFadeInMapper(
    new ExponentialMapper<float>(0.0f, 1.0f, -6.9077554f, 0.0009995f, 0.001f));
// Built with the same offset as the fade-in: the upper logarithm is ln(2 + 0.001) = 0.6936471. The
// limits are seconds, although the parameter is shown in milliseconds.
const boost::shared_ptr<const ExponentialMapper<float>> kDelayTimeMapper(
    new ExponentialMapper<float>(0.0f, 2.0f, -6.9077554f, 0.6936471f, 0.001f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kStepsMapper(new LinearMapper<std::int32_t>(0, 64));
const boost::shared_ptr<const EnumMapper<RateConstants::SyncDenominator>> kDenominatorMapper(
    new EnumMapper<RateConstants::SyncDenominator>());
const boost::shared_ptr<const EnumMapper<PreDelayConstants::SyncMode>> kSyncModeMapper(
    new EnumMapper<PreDelayConstants::SyncMode>());
const boost::shared_ptr<const BoolMapper> kReverseMapper(new BoolMapper());

const boost::shared_ptr<const PercentFormatter<float>> kPercent(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const FadeFormatter<float>> kFade(new FadeFormatter<float>());
const boost::shared_ptr<const RawFormatter<std::int32_t>> kStepsFormatter(
    new RawFormatter<std::int32_t>(false, false, 3, L""));
const boost::shared_ptr<const EnumFormatter<PreDelayConstants::SyncMode>> kSyncModeFormatter(
    new EnumFormatter<PreDelayConstants::SyncMode>({L"TIME", L"SYNC"}));

// An order of its own: the parameters added over the versions follow Defaults "Locked" in the
// order they came, the pre-delay's among them.
const auto kOrder = join(join(kOwnFirstMaxedOutHead, std::array{
    state::own(Place::Further1),  // "End", "Fade Out", "Feedback", "Tone"
    state::own(Place::Further2),  // "Start", "Fade In"
    state::components(kPreDelayComponent, kPreDelayComponent, DelayTime, DelaySyncMode, &kStartFadeInPreDelayRanges),
    state::own(Place::Further3),  // "Reverse"
}), kClosingSteps);

// The response settings take effect only through a new bake, so none of them is modulated; no
// record glides either: the convolver ramps its mix and feedback itself, once per sub-block.
// Host order: Defaults "Enabled", "Mix", "Feedback", "Tone", then the pre-delay's (added by the
// editor model).
const ParameterTable kTable({kModelVersion, 0, 1002, 1002, 1008}, kOrder, {
    knob<&M::mix>(Mix, L"Mix", 1.0f, kUnitMapper, kPercent, kMixDescription).ownUnitsModulation().plainRecord(),
    knob<&M::stretch>(Stretch, L"Stretch", 1.0f, kStretchMapper, kPercent,
                      L"Stretches the impulse response, adjusting both it's length and pitch. Requires a "
                      L"precomputation step before the effect can be heard.")
        .fixed().plainRecord().notAutomated(),
    knob<&M::start>(Start, L"Start", 0.0f, kUnitMapper, kPercent,
                    L"Cuts the start off the impulse response. Requires a precomputation step before the effect can "
                    L"be heard.")
        .fixed().ownUnitsModulation().plainRecord().notAutomated().at(Place::Further2, kStartFadeInPreDelayRanges),
    knob<&M::end>(End, L"End", 1.0f, kUnitMapper, kPercent,
                  L"Cuts the end off the impulse response. Requires a precomputation step before the effect can be "
                  L"heard.")
        .fixed().ownUnitsModulation().plainRecord().notAutomated().at(Place::Further1, kEndRanges),
    knob<&M::fadeOut>(FadeOut, L"Fade Out", 0.0f, kUnitMapper, kFade,
                      L"Fades out the end of the impulse response. Requires a precomputation step before the effect "
                      L"can be heard.")
        .fixed().ownUnitsModulation().plainRecord().notAutomated().at(Place::Further1, kFadeOutRanges),
    knob<&M::fadeIn>(FadeIn, L"Fade In", 0.0f, kFadeInMapper, kFade,
                     L"Fades in the start of the impulse response. Requires a precomputation step before the effect "
                     L"can be heard.")
        .fixed().plainRecord().notAutomated().at(Place::Further2, kStartFadeInPreDelayRanges),
    knob<&M::feedback>(Feedback, L"Feedback", 0.0f, kBipolarMapper, kPercent,
                       L"Feeds the processed output back into the convolution engine.")
        .ownUnitsModulation().plainRecord().at(Place::Further1, kFeedbackToneRanges),
    knob<&M::tone>(Tone, L"Tone", 0.0f, kBipolarMapper, kPercent, L"Adjusts the brightness of processed output.")
        .ownUnitsModulation().plainRecord().at(Place::Further1, kFeedbackToneRanges),
    choice<&M::reverse>(Reverse, L"Reverse", 0, kReverseMapper, formatters::onOff(),
                        L"Reverse the impulse response before processing.")
        .fixed().notAutomated().at(Place::Further3, kReverseRanges),
});

const EffectIdentity kIdentity{
    L"qnco", L"Convolver", L"qRn Convolver", kModelVersion, 7, 0xFF4922E5u, 0,
    {0x716E636Fu, 0x436F6E76u, 0x6F6C7665u, 0x00020100u}};

void initFloat(FloatParameter& p, const std::wstring& name, float value,
               boost::shared_ptr<const ParameterMapper<float>> mapper,
               boost::shared_ptr<const ParameterFormatter<float>> formatter, bool modulatable, bool ownUnits,
               const std::wstring& description) {
  p.init(name, value, std::move(mapper), std::move(formatter), modulatable, description, false, 1, 2, true, true);
  p.ownUnitsModulation = ownUnits;
}

template <typename P>
void initInt(P& p, const std::wstring& name, std::int32_t value,
             boost::shared_ptr<const ParameterMapper<std::int32_t>> mapper,
             boost::shared_ptr<const ParameterFormatter<std::int32_t>> formatter, bool modulatable, bool ownUnits,
             const std::wstring& description) {
  // The mapper and formatter are taken for int32_t values, so the enum mappers of the denominator
  // and the sync mode pass through here just as the plain step count does.
  p.init(name, value, std::move(mapper), std::move(formatter), modulatable, description, false, 1, 2, true, true);
  p.ownUnitsModulation = ownUnits;
}

// A pre-delay record: modulatable, taken as it is at the block start.
void setRecord(DspParameter& p, const RawParameterMapper& mapper, ParameterRawData value) {
  // The record stores the address and takes no share in ownership, so the mapper must outlive
  // every model that uses it. A temporary passed here would leave a dangling pointer.
  p.mapper = &mapper;
  p.modulatable = true;
  p.smoothed = false;
  // Both fields get the same start value, so the record begins with no difference between its base
  // and its current value.
  p.value = p.baseValue = value;
}

}  // namespace

void getConvolverDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

// Gives the pre-delay in seconds for either mode. In sync mode, 3 steps with denominator 4 at 2
// beats per second give 3 * 0.25 / 2 = 0.375 s. The two second limit of the time parameter does
// not hold there: 64 steps of a whole beat at the same tempo come to 32 s. beatsPerSecond has to
// be above zero in that mode.
float preDelaySeconds(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator,
                      double beatsPerSecond) {
  // Any mode value other than Sync, including an unknown one, counts as time mode.
  if (mode != static_cast<std::int32_t>(PreDelayConstants::SyncMode::Sync)) return seconds;
  static constexpr double kBeats[] = {1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
  // The table is indexed by the stored denominator value, so its order must follow the enum's. An
  // index outside 0..6 falls back to one whole beat instead of reading past the table.
  const double beats = denominator >= 0 && denominator <= 6 ? kBeats[denominator] : 1.0;
  return static_cast<float>(static_cast<double>(steps) * beats / beatsPerSecond);
}

// --- formatters ----------------------------------------------------------------------------------

std::wstring FadeFormatter<float>::text(float v, bool plus) {
  std::wstring out;
  // The value is a fraction and the text a percentage, so 0.25 is written as 25; parse applies the
  // inverse factor of 0.01.
  formatWithMetricPrefix(out, plus, 3, L"%", false, false, static_cast<double>(v) * 100.0);
  return out;
}

// The percent parameters' number reader, "k" for thousands included.
float FadeFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text) * 0.01f; }

// Shows a position within the response as time: with a length of 3 seconds, 0.5 reads as 1.5 s.
// The stored parameter stays a fraction, so loading another response changes the text but not the
// value.
std::wstring EndFormatter<float>::text(float v, bool plus) const {
  std::wstring out;
  formatWithMetricPrefix(out, plus, 3, L"s", true, false, static_cast<double>(v) * static_cast<double>(length));
  return out;
}

// The inverse of text(). Only the exact unit "s" means seconds; any other unit, or none, is read
// as milliseconds. With a length of 3 seconds, both "750" and "0.75 s" give 0.25.
float EndFormatter<float>::parse(const std::wstring& text) const {
  const auto [x, unit] = parseNumberPrefixFloat(text);
  const float seconds = unit == L"s" ? x : x * 0.001f;
  // Without a known length no fraction can be formed, so the result is 0 rather than a division by
  // zero. The quotient is not limited to 0..1 here.
  return length > 0.0f ? seconds / length : 0.0f;
}

// --- editor model ----------------------------------------------------------------------------------

PreDelayEditorModel::PreDelayEditorModel() {
  // These start values have counterparts in the PreDelayDspModel constructor, so a default changed
  // here has to be changed there too. Only the step count is flagged for modulation in its own
  // units.
  initFloat(time, L"Delay Time (ms)", 0.0f, kDelayTimeMapper, formatters::ms(), true, false, L"");
  initInt(steps, L"Delay Time (steps)", 0, kStepsMapper, kStepsFormatter, true, true, L"");
  initInt(denominator, L"Delay Denominator", static_cast<std::int32_t>(RateConstants::SyncDenominator::Sixteenth),
          kDenominatorMapper, formatters::syncDenominator(), true, false, L"");
  initInt(syncMode, L"Sync Mode", 0, kSyncModeMapper, kSyncModeFormatter, true, false,
          L"Time - Set the pre-delay time in milliseconds. | Sync - Set the pre-delay time as a fraction of song tempo.");
}

// The indices are the ones PreDelayDspModel uses for records_, which is how an editor parameter
// and its DSP record correspond. An unknown index yields null.
ParameterBase* PreDelayEditorModel::rawParameter(int i) {
  switch (i) {
    case DelayTime: return &time;
    case DelaySteps: return &steps;
    case DelayDenominator: return &denominator;
    case DelaySyncMode: return &syncMode;
    default: return nullptr;
  }
}

ConvolverEditorModel::ConvolverEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  globalsModel.setName(L"");
  defaultsModel.setName(L"");
  preDelay.setName(L"");

  std::vector<ParameterBase*> own, host;
  kTable.initEditor(*this, own, host);
  // The pre-delay's parameters belong to a component of their own and are not in kTable, so they
  // join the host list by hand. They go after the table's entries, and before finishEffect
  // receives the list.
  host.insert(host.end(), {&preDelay.time, &preDelay.steps, &preDelay.denominator, &preDelay.syncMode});
  finishEffect(std::move(own), host, kTable.layout());

  responseName.setPersistenceLevel(2);
  responseName.setVersionRanges(kStoredText);
  responseName.setIndex(0);
  responseReferenceSlot.setPersistenceLevel(2);
  responseReferenceSlot.setVersionRanges(kStoredText);
  // The array order is the slot numbering: it must agree with rawFlatDataSlot below and with
  // getDataSlot of the DSP model, or an index would mean different data on the two sides.
  DataSlotEditorBase* slots[] = {&responseReferenceSlot, &loadedResponseSlot, &kernelSlot,
                                 &defaultsModel.automationMapping, &defaultsModel.masterDsp};
  for (int i = 0; i < 5; ++i) {
    slots[i]->index = i;
    // Slot 0, the response reference, keeps the level and range set just above. The other four
    // hold the loaded response, the kernel and the two slots of the defaults, and get level 0 with
    // no version range.
    if (i != 0) {
      slots[i]->setPersistenceLevel(0);
      slots[i]->setVersionRanges({});
    }
  }
}

// Index 2 must select the pre-delay here and in ConvolverDspModel::getComponent alike; other
// indices are left to the base class.
EditorModelComponent* ConvolverEditorModel::rawComponent(int i) {
  if (i == 2) return &preDelay;
  return EffectEditorModel::rawComponent(i);
}

DataSlotEditorBase* ConvolverEditorModel::rawFlatDataSlot(int i) {
  switch (i) {
    case 0: return &responseReferenceSlot;
    case 1: return &loadedResponseSlot;
    case 2: return &kernelSlot;
    case 3: return &defaultsModel.automationMapping;
    case 4: return &defaultsModel.masterDsp;
    default: return nullptr;
  }
}

// --- DSP model ---------------------------------------------------------------------------------------

PreDelayDspModel::PreDelayDspModel() {
  // Values are given in the parameters' own units, not as normalised positions: 0 seconds, 0
  // steps, denominator index 4 (a quarter of a beat in preDelaySeconds) and mode 0, which is TIME.
  // Together they mean no pre-delay.
  setRecord(records_[DelayTime], *kDelayTimeMapper, ParameterRawData::fromFloat(0.0f));
  setRecord(records_[DelaySteps], *kStepsMapper, ParameterRawData::fromInt(0));
  setRecord(records_[DelayDenominator], *kDenominatorMapper, ParameterRawData::fromInt(4));
  setRecord(records_[DelaySyncMode], *kSyncModeMapper, ParameterRawData::fromInt(0));
}

DspModelComponent& PreDelayDspModel::getComponent(int) { throw std::out_of_range("the pre-delay has no components"); }

ConvolverDspModel::ConvolverDspModel() : EffectDspModel(kOwnParameters) {
  // The pre-delay is attached to its model before finishEffect gets kTable, whose order includes a
  // step for the pre-delay component.
  preDelay.setModel(this);
  finishEffect(kTable);
}

// Gives access to a record by component and index. The pre-delay keeps its records in its own
// object, so requests for it are redirected there, and the rest go to the base class.
DspParameter& ConvolverDspModel::componentRecord(int component, int parameter) {
  if (component != kPreDelayComponent) return EffectDspModel::componentRecord(component, parameter);
  return preDelay.getParameter(parameter);
}

DspModelComponent& ConvolverDspModel::getComponent(int i) {
  if (i == 2) return preDelay;
  return EffectDspModel::getComponent(i);
}

// Uses the editor model's slot numbers, but returns a reference and so cannot answer an unknown
// index with null; it throws instead.
DataSlotDspBase& ConvolverDspModel::getDataSlot(int i) {
  switch (i) {
    case 0: return responseReferenceSlot;
    case 1: return loadedResponseSlot;
    case 2: return kernelSlot;
    case 3: return getDefaults().automationSlot();
    case 4: return getDefaults().masterDspSlot();
    default: throw std::out_of_range("the convolver has five data slots");
  }
}

// --- controller ---------------------------------------------------------------------------------------

namespace {

// The pre-calculation queue while the library services run; otherwise (tools, tests) a queue of
// the convolver's own, so that a bake never waits for a queue that does not exist.
TaskQueue* bakeQueue() {
  // The library's queue is looked up afresh on each call, and the private one is created on the
  // first call that finds none. The caller gets a plain pointer and must not delete it.
  if (TaskQueue* q = getPreCalculatorTaskQueue()) return q;
  static const std::unique_ptr<TaskQueue> own = [] {
    // What a bake uses is made first, so that it outlives the queue, whose destruction at exit
    // waits for a bake still running.
    getFftTwiddles(1);
    getFftBitReversal(1);
    vl::dispatch::mainQueue();
    return std::make_unique<TaskQueue>(true, 50);
  }();
  return own.get();
}

// Prefers the calculator shared through the root context. Either the context or its calculator may
// be absent, in which case a new one is made for this caller, so the result is never null.
boost::shared_ptr<PreCalculator> preCalculatorOf(EditorModel& model) {
  if (RootContext* root = model.getRootContext())
    if (root->getPreCalculator()) return root->getPreCalculator();
  return boost::make_shared<PreCalculator>();
}

}  // namespace

ConvolverController::ConvolverController(boost::shared_ptr<ConvolverEditorModel> model, HostContext context)
    : Base(model, context) {
  ConvolverEditorModel& m = *model_;
  kernelLoader_ = boost::make_shared<FIRKernelLoader>(model_, preCalculatorOf(m), bakeQueue());
  responseLoader_.attach(model_);
  const auto& token = getEventToken();
  // The slot can change at any time through a load, and the Start and End texts depend on the
  // length of what it holds. This subscription is in place before the default response is
  // requested further down.
  m.loadedResponseSlot.changedEvent.then(
      token,
      [this](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t) {
        updateResponseFormatters();
      },
      ChangeFlags::All);
  // The event reports changes only, so a response already in the slot has to be picked up by this
  // direct call. With an empty slot it does nothing.
  updateResponseFormatters();

  // The default response of the browser, when the user has chosen one.
  const boost::shared_ptr<BrowserModel> browser = makeResponseBrowserModel();
  const QrnFileNode entry = browser->defaultPreset();
  // An empty path means that no default was chosen. If the entry exists but its stream cannot be
  // opened, no load is started.
  if (!entry.path.empty()) {
    if (auto stream = browser->openInputStream(entry.path))
      responseLoader_.load(m, entry.path, std::move(stream), entry.info.name, ResponseLoadOptions{});
  }

  // Start stays at or below End for every edit; a state may still store them the other way round.
  constexpr std::uint32_t kEdits = ~(ChangeFlags::FromState | ChangeFlags::ModulationOnly);
  // The handlers are stored in events of parameters that the model itself owns. A strong pointer
  // captured there would form a cycle and keep the model alive for good, so they lock a weak one
  // for the length of each call.
  boost::weak_ptr<ConvolverEditorModel> weak = model_;
  m.start.proposedValueEvent.then(
      token,
      [weak](const ParameterBase&, ParameterRawData& v, std::uint32_t) {
        if (const auto mm = weak.lock())
          if (v.asFloat() > mm->end.getValue()) v = ParameterRawData::fromFloat(mm->end.getValue());
      },
      kEdits);
  m.end.proposedValueEvent.then(
      token,
      [weak](const ParameterBase&, ParameterRawData& v, std::uint32_t) {
        if (const auto mm = weak.lock())
          if (!(v.asFloat() >= mm->start.getValue())) v = ParameterRawData::fromFloat(mm->start.getValue());
      },
      kEdits);

  // A voice is given its kernel when createMasterDsp makes it, so a new kernel is handled like a
  // new sample rate or voice count.
  m.kernelSlot.changedEvent.then(
      token,
      [this](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t) {
        onSampleRateOrVoiceCountChanged();
      },
      ChangeFlags::All);
}

ConvolverController::~ConvolverController() = default;

void ConvolverController::updateLatency() {
  const auto& kernel = model_->kernelSlot.get();
  // With no kernel in the slot the reported latency is 0, which matches the empty kernel that
  // FIRCombinedKernel::clear leaves.
  model_->defaultsModel.latency.setValue(kernel ? kernel->latency() : 0, ChangeFlags::Interactive);
}

// Builds one ConvolverDsp per voice. The argument is ignored, and the rate comes from the defaults
// model.
boost::shared_ptr<MasterDsp> ConvolverController::createMasterDsp(float) {
  const float rate = model_->defaultsModel.sampleRate.getValue();
  const std::int32_t voices = model_->defaultsModel.voiceCount.getValue();
  // Taking a copy of the pointer keeps this kernel alive and gives all voices the same one, even
  // if the slot is refilled during the loop. It may be null when nothing has been baked yet.
  const boost::shared_ptr<const FIRCombinedKernel> kernel = model_->kernelSlot.get();
  auto master = boost::make_shared<ConvolverMasterDsp>();
  for (std::int32_t v = 0; v < voices; ++v) {
    auto dsp = std::make_unique<ConvolverDsp>();
    // This has to come before addVoice, because the move there leaves dsp empty.
    dsp->setKernel(kernel);
    master->addVoice(std::move(dsp), rate);
  }
  return master;
}

void ConvolverController::updateResponseFormatters() {
  const auto& loaded = model_->loadedResponseSlot.get();
  if (!loaded) return;
  const SampleData& data = loaded->data();
  // 96000 frames at 48000 Hz give 2 seconds, so an End of 0.25 then reads as 0.5 s. A rate of zero
  // gives a length of 0, which EndFormatter::parse handles separately.
  const float seconds = data.sampleRate() > 0.0f ? static_cast<float>(data.frameCount()) / data.sampleRate() : 0.0f;
  model_->start.setFormatter(boost::make_shared<const EndFormatter<float>>(seconds));
  model_->end.setFormatter(boost::make_shared<const EndFormatter<float>>(seconds));
}

bool registerConvolver() {
  // The static local makes registration happen once however often this is called; later calls
  // return the first result.
  static const bool registered = registerEffect<ConvolverUnit>();
  return registered;
}

namespace {
// Registers the effect during static initialisation. It stands last so that the tables and
// constants above are already built when it runs.
const bool kRegistered = registerConvolver();
}  // namespace

}  // namespace corvessa::convolver
