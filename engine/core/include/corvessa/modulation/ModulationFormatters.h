#pragma once

#include <corvessa/model/Formatters.h>
#include <corvessa/modulation/ModulationConstants.h>

#include <boost/weak_ptr.hpp>

// Formatters of the modulation system: macro values by range mode, note names, wavetable
// frames, multipliers, modulation amounts; and the shared enumeration formatters.
namespace corvessa {

class ModulationEditorModel;

// A macro value as a percentage in the macro's range mode: a bipolar macro in its middle reads
// 0 %. The signed form is the plain percent formatter's.
class MacroFormatter : public PercentFormatter<float> {
 public:
  explicit MacroFormatter(std::int32_t rangeMode) : PercentFormatter<float>(0, true), rangeMode(rangeMode) {}
  std::wstring format(float v) const override;
  float parse(const std::wstring& text) const override;

  const std::int32_t rangeMode;
};

// Note numbers as names: 60 is "C−4", 61 "C#4" (the second character of a natural is U+2212).
template <typename T> class NoteFormatter;

template <>
class NoteFormatter<std::int32_t> : public NoOffsetParameterFormatter<std::int32_t> {
 public:
  std::wstring format(std::int32_t note) const override;
  // Letter (H is B), optional accidental, octave (4 when missing) and optional cents:
  // "A4 150" is 70. A text that names no letter gives 69.
  std::int32_t parse(const std::wstring& text) const override;
};

// The LFO table frame, counted from 1 on screen; offsets are shown as plain signed frame counts.
template <typename T> class WavetableFrameFormatter;

template <>
class WavetableFrameFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override;
  std::wstring formatOffset(float v) const override;
  float parse(const std::wstring& text) const override;
};

// "× 1.0"; the signed form is the bare signed number.
template <typename T> class MultiplierFormatter;

template <>
class MultiplierFormatter<float> : public ParameterFormatter<float> {
 public:
  explicit MultiplierFormatter(std::int32_t decimals) : decimals(decimals) {}
  std::wstring format(float v) const override;
  std::wstring formatOffset(float v) const override;
  float parse(const std::wstring& text) const override;

  const std::int32_t decimals;
};

// The "Amount" of a modulation slot: the change the amount causes in the target's own units when
// the target asks for it (own-units flag), otherwise a signed percentage.
class ModulationFormatter : public PercentFormatter<float> {
 public:
  ModulationFormatter() : PercentFormatter<float>(1, true) {}
  void setModel(boost::weak_ptr<ModulationEditorModel> slot) { slot_ = std::move(slot); }
  std::wstring format(float amount) const override;
  std::wstring formatForDisplay(float amount) const override { return format(amount); }
  std::wstring formatOffset(float amount) const override { return format(amount); }
  float parse(const std::wstring& text) const override;

 private:
  boost::weak_ptr<ModulationEditorModel> slot_;
};

// Shared enumeration formatters (one instance each for the process).
namespace formatters {
const boost::shared_ptr<const EnumFormatter<ModulatorConstants::ModulatorType>>& modulatorType();
const boost::shared_ptr<const EnumFormatter<GlobalsConstants::RangeMode>>& rangeMode();
const boost::shared_ptr<const EnumFormatter<RandomConstants::VoiceMode>>& randomVoiceMode();
const boost::shared_ptr<const EnumFormatter<CurveLoopConstants::Mode>>& curveLoopMode();
const boost::shared_ptr<const EnumFormatter<TriggerConstants::TriggerMode>>& triggerMode();
const boost::shared_ptr<const EnumFormatter<TriggerConstants::VoiceMode>>& triggerVoiceMode();
const boost::shared_ptr<const EnumFormatter<VelocityConstants::VelocityMode>>& velocityMode();
const boost::shared_ptr<const EnumFormatter<RateConstants::SyncMode>>& syncMode();
const boost::shared_ptr<const EnumFormatter<RateConstants::SyncDenominator>>& syncDenominator();
const boost::shared_ptr<const EnumFormatter<ReferenceConstants::Mode>>& referenceMode();
}  // namespace formatters

}  // namespace corvessa
