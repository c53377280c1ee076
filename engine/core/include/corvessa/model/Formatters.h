#pragma once

#include <corvessa/model/ParameterTypes.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Value formatters: a parameter's plain value to the text users and hosts see, and typed text
// back. Immutable and shared. Numbers are always written and read in the classic form (a full
// stop as decimal point), whatever the user's locale; a unit follows U+202F and a leading minus
// is U+2212.
namespace corvessa {

class RawParameterFormatter {
 public:
  virtual ~RawParameterFormatter() = default;
  virtual std::wstring formatRaw(ParameterRawData raw) const = 0;
  virtual std::wstring formatRawForDisplay(ParameterRawData raw) const { return formatRaw(raw); }
  virtual std::wstring formatRawOffset(ParameterRawData raw) const = 0;
  virtual void parseRaw(const std::wstring& text, ParameterRawData& out) const = 0;
};

namespace detail {
template <typename T> T valueFromRaw(ParameterRawData raw);
template <> inline float valueFromRaw<float>(ParameterRawData r) { return r.asFloat(); }
template <> inline std::int32_t valueFromRaw<std::int32_t>(ParameterRawData r) { return r.asInt(); }
template <> inline ModulationSourceId valueFromRaw<ModulationSourceId>(ParameterRawData r) {
  return ModulationSourceId::fromPacked(r.bits);
}
template <> inline ModulationTargetId valueFromRaw<ModulationTargetId>(ParameterRawData r) {
  return ModulationTargetId::fromPacked(r.bits);
}
inline ParameterRawData valueToRaw(float v) { return ParameterRawData::fromFloat(v); }
inline ParameterRawData valueToRaw(std::int32_t v) { return ParameterRawData::fromInt(v); }
inline ParameterRawData valueToRaw(ModulationSourceId v) { return {v.packed()}; }
inline ParameterRawData valueToRaw(ModulationTargetId v) { return {v.packed()}; }
}  // namespace detail

template <typename T>
class ParameterFormatter : public RawParameterFormatter {
 public:
  std::wstring formatRaw(ParameterRawData raw) const override { return format(detail::valueFromRaw<T>(raw)); }
  std::wstring formatRawForDisplay(ParameterRawData raw) const override { return formatRaw(raw); }
  std::wstring formatRawOffset(ParameterRawData raw) const override { return formatOffset(detail::valueFromRaw<T>(raw)); }
  void parseRaw(const std::wstring& text, ParameterRawData& out) const override { out = detail::valueToRaw(parse(text)); }

  virtual std::wstring format(T value) const = 0;
  virtual std::wstring formatForDisplay(T value) const { return format(value); }
  virtual std::wstring formatOffset(T value) const = 0;
  virtual T parse(const std::wstring& text) const = 0;
};

template <typename T>
class NoOffsetParameterFormatter : public ParameterFormatter<T> {
 public:
  std::wstring formatOffset(T value) const override { return this->format(value); }
};

// --- shared helpers ------------------------------------------------------------------------------
void formatNumber(std::wstring& out, bool plusSign, int decimals, const std::wstring& unit, double value);
void formatNumber(std::wstring& out, bool plusSign, const std::wstring& unit, std::int32_t value);
// The unit is handed back with the prefix the value took ("Hz" becomes "kHz"); a constant unit
// is only read.
void formatWithMetricPrefix(std::wstring& out, bool plusSign, int digits, std::wstring& unit, bool milliPrefix,
                            bool thousandsPrefix, double value);
void formatWithMetricPrefix(std::wstring& out, bool plusSign, int digits, const std::wstring& unit, bool milliPrefix,
                            bool thousandsPrefix, double value);
// The leading number of a text and the whitespace-delimited word after it.
std::pair<float, std::wstring> parseNumberPrefixFloat(const std::wstring& text);
std::pair<std::int32_t, std::wstring> parseNumberPrefixInt(const std::wstring& text);
// The leading number, times 1000 when the word after it begins with "k" or "K".
float parseNumberWithThousands(const std::wstring& text);

template <typename T> class RawFormatter;

template <>
class RawFormatter<std::int32_t> : public ParameterFormatter<std::int32_t> {
 public:
  RawFormatter(bool plusSign, bool significant, std::int32_t digits, std::wstring unit)
      : plusSign(plusSign), significant(significant), digits(digits), unit(std::move(unit)) {}
  std::wstring format(std::int32_t v) const override { return text(v, plusSign); }
  std::wstring formatOffset(std::int32_t v) const override { return text(v, true); }
  std::int32_t parse(const std::wstring& text) const override;

  const bool plusSign;
  const bool significant;
  const std::int32_t digits;
  const std::wstring unit;

 private:
  std::wstring text(std::int32_t v, bool plus) const;
};

template <>
class RawFormatter<float> : public ParameterFormatter<float> {
 public:
  RawFormatter(bool plusSign, bool significant, std::int32_t digits, std::wstring unit)
      : plusSign(plusSign), significant(significant), digits(digits), unit(std::move(unit)) {}
  std::wstring format(float v) const override { return text(v, plusSign); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

  const bool plusSign;
  const bool significant;
  const std::int32_t digits;
  const std::wstring unit;

 private:
  std::wstring text(float v, bool plus) const;
};

template <typename T> class PercentFormatter;

template <>
class PercentFormatter<float> : public ParameterFormatter<float> {
 public:
  PercentFormatter(std::int32_t decimals, bool withUnit) : decimals(decimals), withUnit(withUnit) {}
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

  const std::int32_t decimals;
  const bool withUnit;

 private:
  std::wstring text(float v, bool plus) const;
};

template <typename T> class HzFormatter;

template <>
class HzFormatter<float> : public ParameterFormatter<float> {
 public:
  explicit HzFormatter(bool plusSign) : plusSign(plusSign) {}
  std::wstring format(float v) const override { return text(v, plusSign); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

  const bool plusSign;

 private:
  std::wstring text(float v, bool plus) const;
};

// A bool parameter (stored as int) shown as "true" / "false".
template <>
class RawFormatter<bool> : public NoOffsetParameterFormatter<std::int32_t> {
 public:
  std::wstring format(std::int32_t v) const override { return v != 0 ? L"true" : L"false"; }
  // Exactly a non-empty beginning of "true", in any letter case, is true; anything else (a number,
  // a blank around the word, the empty text) is false.
  std::int32_t parse(const std::wstring& text) const override;
};

// Phases stored in turns, shown in whole degrees ("90°"); the signed form adds "+" to values
// that are not negative. Parsing reads degrees back into turns and leaves clamping to the mapper.
template <typename T> class PhaseFormatter;

template <>
class PhaseFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

 private:
  static std::wstring text(float v, bool plus);
};

// A time in seconds, three significant digits, in milliseconds below one second: "23.0 ms",
// "1.00 s". Typed text counts as milliseconds unless its unit is exactly "s".
template <typename T> class MsFormatter;

template <>
class MsFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

 private:
  static std::wstring text(float v, bool plus);
};

// A pan position -1..1 as a whole percentage and side: "50 % L", "<C>", "25 % R". Typed text
// ending in "l" or "L" is to the left.
template <typename T> class PanFormatter;

template <>
class PanFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  std::wstring format(float v) const override;
  float parse(const std::wstring& text) const override;
};

// A gain factor shown in decibels, always signed: "+0.00 dB", "−6.02 dB"; "−Inf dB" below
// −1000 dB (silence, a negative factor or NaN). Typed decibels come back as a factor.
template <typename T> class DbFormatter;

template <>
class DbFormatter<float> : public NoOffsetParameterFormatter<float> {
 public:
  DbFormatter(std::int32_t decimals, bool showUnit) : decimals(decimals), showUnit(showUnit) {}
  std::wstring format(float v) const override;
  float parse(const std::wstring& text) const override;

  const std::int32_t decimals;
  const bool showUnit;
};

class BoolFormatter : public ParameterFormatter<std::int32_t> {
 public:
  BoolFormatter(std::wstring onText, std::wstring offText) : onText(std::move(onText)), offText(std::move(offText)) {}
  std::wstring format(std::int32_t v) const override { return v != 0 ? onText : offText; }
  std::wstring formatOffset(std::int32_t v) const override { return format(v); }
  std::int32_t parse(const std::wstring& text) const override;

  const std::wstring onText;
  const std::wstring offText;
};

template <typename T>
class NullFormatter : public ParameterFormatter<T> {
 public:
  std::wstring format(T) const override { return {}; }
  std::wstring formatOffset(T) const override { return {}; }
  T parse(const std::wstring&) const override { return T{}; }
};

// The contract of every enumeration formatter: one fixed table of texts.
class EnumTableFormatter : public NoOffsetParameterFormatter<std::int32_t> {
 public:
  explicit EnumTableFormatter(std::vector<std::wstring> texts) : texts_(std::move(texts)) {}
  std::wstring format(std::int32_t v) const override {
    return v >= 0 && static_cast<std::size_t>(v) < texts_.size() ? texts_[static_cast<std::size_t>(v)] : std::wstring();
  }
  // The first table text that begins with the (lower-cased) input; 0 when none does.
  std::int32_t parse(const std::wstring& text) const override;

 private:
  std::vector<std::wstring> texts_;
};

template <typename E>
class EnumFormatter : public EnumTableFormatter {
 public:
  using EnumTableFormatter::EnumTableFormatter;
};

// Shared instances used by the standard sub-models.
namespace formatters {
const boost::shared_ptr<const BoolFormatter>& onOff();
const boost::shared_ptr<const BoolFormatter>& emptyBool();
const boost::shared_ptr<const RawFormatter<std::int32_t>>& plainInt();
const boost::shared_ptr<const PercentFormatter<float>>& percent();
const boost::shared_ptr<const HzFormatter<float>>& hz();
const boost::shared_ptr<const MsFormatter<float>>& ms();
const boost::shared_ptr<const PanFormatter<float>>& pan();
// Two decimals with the unit: the gains of the dynamics effects.
const boost::shared_ptr<const DbFormatter<float>>& db();
}  // namespace formatters

}  // namespace corvessa
