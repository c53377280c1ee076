/*
 * Turns parameter values into display text and typed text back into values. On the way out, most
 * formatters go through formatNumber or formatWithMetricPrefix, and finish then adds the unit and
 * the typographic minus. On the way in, prefixStream and parsePrefix split text into a number and
 * the word behind it, and each numeric parser applies its own scale; the bool and enum parsers
 * compare lowercased text instead. Number streams use the classic locale, so the decimal separator
 * is a dot whatever the user's settings. Unreadable input ends in a defined value, not an error.
 */
#include <corvessa/model/Formatters.h>
#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <locale>
#include <sstream>

namespace corvessa {

namespace {

constexpr wchar_t kNarrowNoBreakSpace = 0x202F;
constexpr wchar_t kMinusSign = 0x2212;

// Works on the complete text, because the minus is only looked for in the first character. An
// empty unit adds no trailing space; otherwise the no-break space keeps number and unit on one
// line.
void finish(std::wstring& text, const std::wstring& unit) {
  if (!unit.empty()) {
    text.push_back(kNarrowNoBreakSpace);
    text += unit;
  }
  if (!text.empty() && text.front() == L'-') text.front() = kMinusSign;
}

bool startsWithK(const std::wstring& rest) { return !rest.empty() && (rest[0] == L'k' || rest[0] == L'K'); }

// Prepares typed text for stream extraction: "Gain: 1,5 k" becomes a stream over "1.5 k". Commas
// turn into dots before the skip, so ",5" is found as a number too. Text without a digit, sign or
// dot leaves an empty stream.
std::wistringstream prefixStream(const std::wstring& text) {
  std::wstring t = text;
  for (auto& c : t)
    if (c == L',') c = L'.';
  std::size_t i = 0;
  while (i < t.size() && !((t[i] >= L'0' && t[i] <= L'9') || t[i] == L'-' || t[i] == L'.' || t[i] == kMinusSign)) ++i;
  t.erase(0, i);
  // Stream extraction knows only the ASCII minus, while finish writes the typographic one, so
  // displayed negatives must be converted back here.
  if (!t.empty() && t[0] == kMinusSign) t[0] = L'-';
  std::wistringstream in(t);
  in.imbue(std::locale::classic());
  return in;
}

// Splits text into the leading number and the next word: "1.5 k" gives 1.5 and "k", "12" gives 12
// and an empty word. With an integer N the read stops at a dot, so "2.7" gives 2 and ".7".
template <typename N>
std::pair<N, std::wstring> parsePrefix(const std::wstring& text) {
  auto in = prefixStream(text);
  if (in.str().empty()) return {N{0}, {}};
  N value{};
  in >> value;
  if (in.fail()) {
    // Digits beyond an integer's range come back at its limit, which is kept: a typed number
    // past the range means as far as it goes. Nothing readable gives 0.
    const bool saturated = std::is_integral_v<N> && (value == std::numeric_limits<N>::max() ||
                                                     value == std::numeric_limits<N>::min());
    // A float too large for its type also lands here and becomes 0, since only integers saturate.
    if (!saturated) value = N{0};
    // Without clearing the fail state, the extraction of the word below would read nothing.
    in.clear();
  }
  std::wstring rest;
  in >> rest;
  return {value, rest};
}

}  // namespace

void formatNumber(std::wstring& out, bool plusSign, int decimals, const std::wstring& unit, double value) {
  std::wostringstream s;
  s.imbue(std::locale::classic());
  if (value == 0.0) value = 0.0;  // a negative zero is written as zero, with the plus sign if asked
  // The negated comparison gives zero a plus as well; negative values bring their own sign from
  // the stream.
  if (plusSign && !(value < 0.0)) s << L'+';
  s << std::fixed;
  // formatWithMetricPrefix passes -1 when it is called with digits 0, so negative counts are cut
  // to 0 here.
  s.precision(decimals < 0 ? 0 : decimals);
  s << value;
  std::wstring text = s.str();
  finish(text, unit);
  out = std::move(text);
}

void formatNumber(std::wstring& out, bool plusSign, const std::wstring& unit, std::int32_t value) {
  std::wstring text = (plusSign && value >= 0 ? L"+" : L"") + std::to_wstring(value);
  finish(text, unit);
  out = std::move(text);
}

// Leaves the caller's unit untouched by working on a copy. The copy is a non-const variable, which
// selects the other overload; passing unit itself would make this function call itself without
// end.
void formatWithMetricPrefix(std::wstring& out, bool plusSign, int digits, const std::wstring& unit, bool milliPrefix,
                            bool thousandsPrefix, double value) {
  std::wstring prefixed = unit;
  formatWithMetricPrefix(out, plusSign, digits, prefixed, milliPrefix, thousandsPrefix, value);
}

// Shows value with the given number of significant digits. The prefix is also written into unit,
// so the caller gets "kHz" back for "Hz". At most one step of 1000 is taken: with digits 3 and the
// thousands prefix, 1234.5 is rounded to 1230, scaled to 1.23 and shown as "1.23 kHz", while
// 1234000 stays "1230 kHz".
void formatWithMetricPrefix(std::wstring& out, bool plusSign, int digits, std::wstring& unit, bool milliPrefix,
                            bool thousandsPrefix, double value) {
  // Not a number reads as 0; an infinite value keeps its sign and skips the digit arithmetic, whose
  // conversion of an infinite logarithm to an int would be undefined.
  if (std::isnan(value)) value = 0.0;
  if (std::isinf(value)) {
    formatNumber(out, plusSign, 0, unit, value);
    return;
  }
  if (value != 0.0) {
    // One unit of scale is the last significant digit kept: 1234.5 with 3 digits gives a scale of
    // 10. Zero is excluded above because it has no logarithm.
    const double scale = std::pow(10.0, std::floor(std::log10(std::fabs(value))) + 1 - digits);
    const double scaled = value / scale;
    // Rounds halves away from zero. The constant is the largest double below 0.5; adding 0.5
    // itself would lift 0.49999999999999994 to 1.
    value = std::trunc(scaled + std::copysign(0.49999999999999994, scaled)) * scale;
  }
  // The exponent is taken again after rounding, which can carry into a new digit: 999.6 becomes
  // 1000, so it is shown as "1.00 k" and not "1000". Zero gets a very low exponent, so it takes
  // the milli prefix where allowed and the full digits - 1 decimals.
  int e = value == 0.0 ? -100 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
  if (e > 2 && thousandsPrefix) {
    unit = L"k" + unit;
    e -= 3;
    value *= 0.001;
  }
  if (e < 0 && milliPrefix) {
    unit = L"m" + unit;
    e += 3;
    value *= 1000.0;
  }
  // Digits left of the dot use up the allowance: 12.3 has e = 1, so 3 digits leave one decimal.
  // The upper limit keeps tiny values short: 0.0000123 s becomes 0.0123 with the milli prefix and
  // is shown as "0.01 ms".
  int decimals = digits - 1 - e;
  if (decimals < 0) decimals = 0;
  if (decimals > digits - 1) decimals = digits - 1;
  formatNumber(out, plusSign, decimals, unit, value);
}

std::pair<float, std::wstring> parseNumberPrefixFloat(const std::wstring& text) { return parsePrefix<float>(text); }
std::pair<std::int32_t, std::wstring> parseNumberPrefixInt(const std::wstring& text) {
  return parsePrefix<std::int32_t>(text);
}

// Only the first letter of the word counts, so "1.5k" and "1.5 kHz" both give 1500.
float parseNumberWithThousands(const std::wstring& text) {
  const auto [x, rest] = parseNumberPrefixFloat(text);
  return startsWithK(rest) ? x * 1000.0f : x;
}

std::wstring RawFormatter<std::int32_t>::text(std::int32_t v, bool plus) const {
  std::wstring out;
  if (significant)
    formatWithMetricPrefix(out, plus, digits, unit, false, false, v);
  else
    formatNumber(out, plus, unit, v);
  return out;
}

std::int32_t RawFormatter<std::int32_t>::parse(const std::wstring& text) const {
  const auto [n, rest] = parseNumberPrefixInt(text);
  if (!startsWithK(rest)) return n;
  // Thousands of a large number leave the 32-bit range ("3000000k"): as far as it goes.
  const std::int64_t thousands = static_cast<std::int64_t>(n) * 1000;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(thousands, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The meaning of digits depends on significant: with digits 3, 1.5 is shown as "1.50" when it is
// set and as "1.500" when it is not.
std::wstring RawFormatter<float>::text(float v, bool plus) const {
  std::wstring out;
  if (significant)
    formatWithMetricPrefix(out, plus, digits, unit, false, false, v);
  else
    formatNumber(out, plus, digits, unit, v);
  return out;
}

float RawFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

std::wstring PercentFormatter<float>::text(float v, bool plus) const {
  std::wstring out;
  formatNumber(out, plus, decimals, withUnit ? L"%" : L"", v * 100.0f);
  return out;
}

float PercentFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text) * 0.01f; }

std::wstring HzFormatter<float>::text(float v, bool plus) const {
  std::wstring out;
  formatWithMetricPrefix(out, plus, 3, L"Hz", false, true, v);
  return out;
}

float HzFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

// The value is in seconds and the milli prefix does the conversion: 0.0123 is shown as "12.3 ms",
// 2 as "2.00 s".
std::wstring MsFormatter<float>::text(float v, bool plus) {
  std::wstring out;
  formatWithMetricPrefix(out, plus, 3, L"s", true, false, v);
  return out;
}

// Milliseconds are the default: "250" and "250 ms" give 0.25, and only a word that is exactly "s"
// keeps the number as seconds.
float MsFormatter<float>::parse(const std::wstring& text) const {
  const auto [x, unit] = parseNumberPrefixFloat(text);
  return unit == L"s" ? x : x * 0.001f;
}

// The side is carried by the letter, so the number is written without a sign: 0.25 gives 25 with
// R, -0.25 gives 25 with L. Exactly 0 is "<C>", which holds no digit and therefore parses back to
// 0.
std::wstring PanFormatter<float>::format(float v) const {
  if (v == 0.0f) return L"<C>";
  std::wstring out;
  if (v > 0.0f)
    formatNumber(out, false, 0, L"%\u202FR", v * 100.0f);
  else
    formatNumber(out, false, 0, L"%\u202FL", v * -100.0f);
  return out;
}

float PanFormatter<float>::parse(const std::wstring& text) const {
  const bool left = !text.empty() && (text.back() == L'l' || text.back() == L'L');
  return parseNumberWithThousands(text) * (left ? -0.01f : 0.01f);
}

std::wstring DbFormatter<float>::format(float v) const {
  const float db = 20.0f * std::log10(v);
  // The negated test also catches NaN, so a negative gain is shown like zero, whose logarithm is
  // minus infinity. The smallest positive float lies near -897 dB and still gets a number.
  if (!(db >= -1000.0f)) return showUnit ? L"\u2212Inf dB" : L"\u2212Inf";
  std::wstring out;
  formatNumber(out, true, decimals, showUnit ? L"dB" : L"", db);
  return out;
}

// Inverse of the 20 * log10 in format: -20 gives 0.1. Text without a number counts as 0 dB and
// gives 1, so the word "inf" has to be caught first to reach silence.
float DbFormatter<float>::parse(const std::wstring& text) const {
  if (toLower(text).find(L"inf") != std::wstring::npos) return 0.0f;
  return std::pow(10.0f, 0.05f * parseNumberWithThousands(text));
}

std::int32_t RawFormatter<bool>::parse(const std::wstring& text) const {
  const std::wstring t = toLower(text);
  return !t.empty() && startsWith(std::wstring(L"true"), t) ? 1 : 0;
}

// The value counts full turns, so 0.25 is shown as 90 degrees. finish is not used because the
// degree sign follows the number without a space.
std::wstring PhaseFormatter<float>::text(float v, bool plus) {
  float degrees = v * 360.0f;
  if (degrees == 0.0f) degrees = 0.0f;  // either zero shows as 0
  // Fixed notation rounds halfway cases to the even neighbour.
  const double whole = std::nearbyint(static_cast<double>(degrees));
  std::wostringstream s;
  s.imbue(std::locale::classic());
  if (plus && !(degrees < 0.0f)) s << L'+';
  s << std::fixed;
  s.precision(0);
  s << whole;
  std::wstring out = s.str();
  if (!out.empty() && out.front() == L'-') out.front() = kMinusSign;
  out.push_back(L'\u00B0');
  return out;
}

float PhaseFormatter<float>::parse(const std::wstring& text) const {
  auto [x, rest] = parseNumberPrefixFloat(text);
  if (startsWithK(rest)) x *= 1000.0f;
  return x * 0.0027777778f;
}

// Input that matches both texts gives 0. With the two empty texts of emptyBool both tests get the
// same arguments, so the result is then 0.
std::int32_t BoolFormatter::parse(const std::wstring& text) const {
  const std::wstring t = toLower(text), on = toLower(onText), off = toLower(offText);
  return startsWith(on, t) && !startsWith(off, t) ? 1 : 0;
}

// The first match in table order wins, so of two options that fit a short input the earlier one is
// taken. No match gives index 0, the same as a match with the first option.
std::int32_t EnumTableFormatter::parse(const std::wstring& text) const {
  const std::wstring t = toLower(text);
  for (std::size_t i = 0; i < texts_.size(); ++i)
    if (startsWith(toLower(texts_[i]), t)) return static_cast<std::int32_t>(i);
  return 0;
}

namespace formatters {
// Each accessor here builds its formatter on the first call, which C++ makes thread-safe for local
// statics, and returns the same shared const object from then on.
const boost::shared_ptr<const BoolFormatter>& onOff() {
  static const boost::shared_ptr<const BoolFormatter> f(new BoolFormatter(L"On", L"Off"));
  return f;
}
const boost::shared_ptr<const BoolFormatter>& emptyBool() {
  static const boost::shared_ptr<const BoolFormatter> f(new BoolFormatter(L"", L""));
  return f;
}
const boost::shared_ptr<const RawFormatter<std::int32_t>>& plainInt() {
  static const boost::shared_ptr<const RawFormatter<std::int32_t>> f(new RawFormatter<std::int32_t>(false, false, 3, L""));
  return f;
}
const boost::shared_ptr<const PercentFormatter<float>>& percent() {
  static const boost::shared_ptr<const PercentFormatter<float>> f(new PercentFormatter<float>(0, true));
  return f;
}
const boost::shared_ptr<const HzFormatter<float>>& hz() {
  static const boost::shared_ptr<const HzFormatter<float>> f(new HzFormatter<float>(false));
  return f;
}
const boost::shared_ptr<const MsFormatter<float>>& ms() {
  static const boost::shared_ptr<const MsFormatter<float>> f(new MsFormatter<float>());
  return f;
}
const boost::shared_ptr<const PanFormatter<float>>& pan() {
  static const boost::shared_ptr<const PanFormatter<float>> f(new PanFormatter<float>());
  return f;
}
const boost::shared_ptr<const DbFormatter<float>>& db() {
  static const boost::shared_ptr<const DbFormatter<float>> f(new DbFormatter<float>(2, true));
  return f;
}
}  // namespace formatters

}  // namespace corvessa
