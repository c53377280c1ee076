/*
 * Declares the parameters, their texts and the stored layout of the gain effect, and registers it
 * with the engine. One table finishes both the editor model and the DSP model, which keeps the two
 * in step. The controller listens to "mode" and swaps the formatter of "Gain"; this changes how
 * the value is shown and typed, not the value itself.
 */
#include "Gain.h"

#include <corvessa/effects/ParameterTable.h>

#include <cmath>

namespace corvessa::gain {

namespace {

using namespace effects;
using M = GainEditorModel;

// Chunks up to 1003 stored the meters; "mode" joined at 1038.
const VersionRanges kMeterRanges{{0, 1003, 2}};
const VersionRanges kModeRanges{{1038, kModelVersion, 2}};

// These objects must stay above kTable: statics of one file are initialised from top to bottom,
// and the table takes the pointers while it is built.
const boost::shared_ptr<const EnumMapper<GainConstants::Mode>> kModeMapper(new EnumMapper<GainConstants::Mode>());
const boost::shared_ptr<const EnumFormatter<GainConstants::Mode>> kModeFormatter(
    new EnumFormatter<GainConstants::Mode>({L"dB", L"%"}));
const boost::shared_ptr<const ExponentialMapper<float>> kGainMapper(
    new ExponentialMapper<float>(kMinimumGain, kMaximumGain));
const boost::shared_ptr<const LinearMapper<float>> kMeterMapper(new LinearMapper<float>(0.0f, 10.0f));
const boost::shared_ptr<const RawFormatter<float>> kMeterFormatter(new RawFormatter<float>(false, false, 3, L""));

const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1040}, kEnabledFirstReservedOrder, {
    choice<&M::mode>(ModeParameter, L"mode", GainConstants::Decibels, kModeMapper, kModeFormatter, L"None")
        .fixed().at(Place::AfterMaxedOut, kModeRanges).hostAt(2),
    knob<&M::gain>(GainParameter, L"Gain", 1.0f, kGainMapper, formatters::db(),
                   L"Set how much to increase or decrease the volume, in decibels.")
        .hostAt(1),
    meter<&M::vuLeft>(VuLeft, L"VU Left", 0.0f, kMeterMapper, kMeterFormatter, L"Displays the current output level.")
        .storedIn(kMeterRanges),
    meter<&M::vuRight>(VuRight, L"VU Right", 0.0f, kMeterMapper, kMeterFormatter, L"Displays the current output level.")
        .storedIn(kMeterRanges),
});

const EffectIdentity kIdentity{
    L"qngn", L"Gain", L"qRn Gain", kModelVersion, 9, 0xFF3CB1C9u, 0,
    {0x71676E67u, 0x4761696Eu, 0x20202020u, 0x00020100u}};

const double kLogMinimum = std::log(static_cast<double>(kMinimumGain));
const double kLogSpan = std::log(static_cast<double>(kMaximumGain)) - kLogMinimum;

}  // namespace

void getGainDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

std::wstring BogusPercentFormatter<float>::text(float v, bool plus) {
  // The position on the logarithmic scale times 200: a gain of 2 gives about 120.1. The gain must
  // be above 0 for the logarithm to be finite.
  const double p = (std::log(static_cast<double>(v)) - kLogMinimum) * 200.0 / kLogSpan;
  std::wstring out;
  formatNumber(out, plus, 1, L"%", p);
  return out;
}

float BogusPercentFormatter<float>::parse(const std::wstring& text) const {
  const double x = parseNumberWithThousands(text);
  // Inverts text(): 150 is 0.75 of the span, a gain of about 5.62 or +15 dB. Nothing is clamped
  // here.
  return static_cast<float>(std::exp(x * 0.005 * kLogSpan + kLogMinimum));
}

GainEditorModel::GainEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

GainDspModel::GainDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

// The decibel formatter is taken from the model before the first switch; afterwards the model
// might already hold the percent one.
GainController::GainController(boost::shared_ptr<GainEditorModel> model, HostContext context)
    : GainBaseController(model, context),
      decibels_(model->gain.getRawFormatter()),
      percent_(new BogusPercentFormatter<float>()) {
  model->mode.changedEvent.then(
      getEventToken(), [this](const ParameterBase&, ParameterRawData, ParameterRawData, std::uint32_t) { updateGainFormatter(); },
      ChangeFlags::All);
  // The event reports later changes only, so the initial mode is applied by hand.
  updateGainFormatter();
}

void GainController::updateGainFormatter() {
  auto& m = static_cast<GainEditorModel&>(*getModel());
  const std::int32_t mode = m.mode.getValue();
  if (mode == GainConstants::Percent)
    m.gain.setFormatter(percent_);
  else if (mode == GainConstants::Decibels)
    m.gain.setFormatter(decibels_);
}

bool registerGain() {
  // The static local makes repeated calls harmless: registration runs once and later calls return
  // its result.
  static const bool registered = registerEffect<GainUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerGain();
}  // namespace

}  // namespace corvessa::gain
