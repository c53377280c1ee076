/*
 * Turns parameter values into display text and typed text back into values. Macros, notes, frames
 * and multipliers each have a format and parse pair with its own scaling. Modulation amounts are
 * shown in the units of their target parameter when it asks for that, otherwise in percent. The
 * enumeration formatters at the end are shared objects built on first use.
 */
#include <corvessa/modulation/ModulationFormatters.h>

#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/Text.h>

#include <cwctype>
#include <limits>
#include <locale>
#include <sstream>

namespace corvessa {

namespace {

// The Unicode minus that the note names use as a filler and the note parser skips.
constexpr wchar_t kMinusSign = 0x2212;

bool isAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

// The index follows the order of the syncDenominator texts: 0 is "4" with one beat, 1 is "4t" with
// two thirds, up to 6 for "32" with an eighth. Other values count as one beat.
float RateConstants::beatValue(std::int32_t d) {
  static constexpr float kBeats[] = {1.0f, 0.6666667f, 0.5f, 0.33333334f, 0.25f, 0.16666667f, 0.125f};
  return d >= 0 && d <= 6 ? kBeats[d] : 1.0f;
}

// --- macro -----------------------------------------------------------------------------------------

std::wstring MacroFormatter::format(float v) const {
  // Mode 2 is inverted and mode 1 bipolar: a value of 0.25 shows as 75 % when inverted, -50 % when
  // bipolar and 25 % otherwise.
  if (rangeMode == 2)
    v = 1.0f - v;
  else if (rangeMode == 1)
    v = 2.0f * v - 1.0f;
  std::wstring out;
  formatNumber(out, false, 0, L"%", v * 100.0f);
  return out;
}

// Undoes the mapping of format(): -50 in bipolar mode gives 0.005 * -50 + 0.5 = 0.25, and 75 in
// inverted mode gives 0.25 too. The result is not clamped here.
float MacroFormatter::parse(const std::wstring& text) const {
  const float x = parseNumberWithThousands(text);
  if (rangeMode == 2) return 1.0f - 0.01f * x;
  if (rangeMode == 1) return 0.005f * x + 0.5f;
  return 0.01f * x;
}

// --- notes -----------------------------------------------------------------------------------------

std::wstring NoteFormatter<std::int32_t>::format(std::int32_t note) const {
  // Natural notes carry a filler sign so that each name is two characters wide; note 69 becomes A,
  // the filler and 4.
  static const wchar_t* const kNames[12] = {L"C\u2212", L"C#", L"D\u2212", L"D#", L"E\u2212", L"F\u2212",
                                            L"F#",      L"G\u2212", L"G#", L"A\u2212", L"A#", L"B\u2212"};
  // The name index wraps for negative numbers too (a plain remainder would index before the table).
  const int name = ((note % 12) + 12) % 12;
  return std::wstring(kNames[name]) + std::to_wstring(note / 12 - 1);
}

// Reads a letter, an optional accidental, an octave and optional cents. Text without a usable note
// letter gives 69, the A in octave 4.
std::int32_t NoteFormatter<std::int32_t>::parse(const std::wstring& text) const {
  // The position of a letter is its semitone: C is 0, E is 4, F is 5, B is 11. The blanks stand
  // for the sharps.
  static const std::wstring kLetters = L"C D EF G A B";
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && isWhitespace(text[i])) ++i;
  if (i >= n) return 69;
  wchar_t letter = toUpperChar(text[i++]);
  // H is the German name of B.
  if (letter == L'H') letter = L'B';
  wchar_t accidental = 0;
  // One non-digit after the letter is taken as the accidental whatever it is, including the filler
  // sign; only the sharp and flat characters below shift the note.
  if (i < n && !isAsciiDigit(text[i])) accidental = text[i++];
  // A blank would match the gaps in kLetters, so it is excluded before the search.
  const std::size_t semitone = letter == L' ' ? std::wstring::npos : kLetters.find(letter);
  if (semitone == std::wstring::npos) return 69;
  int shift = 0;
  if (accidental == L'#' || accidental == 0x266F) shift = 1;
  if (accidental == L'b' || accidental == L'B' || accidental == 0x266D) shift = -1;
  while (i < n && (isWhitespace(text[i]) || text[i] == kMinusSign || text[i] == L'-')) ++i;

  // Used when no text follows the letter: "A" gives 9 + 12 * 4 + 12 = 69.
  long long octave = 4;
  std::wstring rest;
  if (i < n) {
    std::wistringstream in(text.substr(i));
    // The classic locale keeps digit grouping of the user's locale out of the octave.
    in.imbue(std::locale::classic());
    long long o = 0;
    if (in >> o) {
      octave = o;
      const std::streamoff at = in.tellg();
      // tellg() returns a negative position once the number ran to the end of the text, so nothing
      // is left for the cents.
      rest = at < 0 ? std::wstring() : text.substr(i + static_cast<std::size_t>(at));
    } else {
      octave = 0;
      rest = text.substr(i);
    }
  }
  // Far-off octaves are held to a range whose arithmetic cannot overflow; the mapper clamps.
  if (octave > 1000000) octave = 1000000;
  if (octave < -1000000) octave = -1000000;
  const long long cents = RawFormatter<std::int32_t>(false, false, 3, L"").parse(trim(rest));
  // The integer division keeps whole semitones only: 150 cents add 1, 50 cents add nothing. "C#4"
  // gives 0 + 1 + 0 + 48 + 12 = 61.
  long long result = static_cast<long long>(semitone) + shift + cents / 100 + 12 * octave + 12;
  if (result > std::numeric_limits<std::int32_t>::max()) result = std::numeric_limits<std::int32_t>::max();
  if (result < std::numeric_limits<std::int32_t>::min()) result = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(result);
}

// --- wavetable frames ------------------------------------------------------------------------------

std::wstring WavetableFrameFormatter<float>::format(float v) const {
  std::wstring out;
  // Frames count from 0 inside and from 1 on screen; parse() subtracts the 1 again.
  formatNumber(out, false, 0, L"", static_cast<double>(v) + 1.0);
  return out;
}

std::wstring WavetableFrameFormatter<float>::formatOffset(float v) const {
  std::wstring out;
  // A difference between two frames has no origin, so the 1 added by format() is left out.
  formatNumber(out, true, 0, L"", v);
  return out;
}

float WavetableFrameFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text) - 1.0f; }

// --- multiplier ------------------------------------------------------------------------------------

std::wstring MultiplierFormatter<float>::format(float v) const {
  std::wstring out;
  formatNumber(out, false, decimals, L"", v);
  return L"\u00D7 " + out;
}

std::wstring MultiplierFormatter<float>::formatOffset(float v) const {
  std::wstring out;
  formatNumber(out, true, decimals, L"", v);
  return out;
}

float MultiplierFormatter<float>::parse(const std::wstring& text) const { return parseNumberWithThousands(text); }

// --- modulation amounts ----------------------------------------------------------------------------

namespace {

// The target parameter when it wants its amounts in its own units and can show them.
boost::shared_ptr<ParameterBase> ownUnitsTarget(const boost::weak_ptr<ModulationEditorModel>& weak) {
  const boost::shared_ptr<ModulationEditorModel> slot = weak.lock();
  if (!slot) return {};
  const boost::shared_ptr<EditorModel> model = slot->getRoot();
  if (!model) return {};
  boost::shared_ptr<ParameterBase> target = model->getParameter(slot->target.getValue());
  if (!target || !target->ownUnitsModulation) return {};
  if (target->getRawMapper() == nullptr || !target->getRawFormatter()) return {};
  return target;
}

}  // namespace

// In the target's units an amount is the distance from the raw value at normalized 0. For a linear
// range of -24 to 24, amount 0.5 gives raw values -24 and 0, so 24 is shown.
std::wstring ModulationFormatter::format(float amount) const {
  if (const auto target = ownUnitsTarget(slot_)) {
    const RawParameterMapper& mapper = *target->getRawMapper();
    ParameterRawData raw0, raw1, delta;
    mapper.normalizedToRaw(0.0f, raw0);
    // Unclamped because an amount may be negative or lead past the range; clamping would shorten
    // the distance shown.
    mapper.normalizedToRawUnclamped(amount, raw1);
    mapper.doubleToRaw(mapper.rawToDouble(raw1) - mapper.rawToDouble(raw0), delta);
    return target->getRawFormatter()->formatRawOffset(delta);
  }
  std::wstring out;
  formatNumber(out, true, 1, L"%", static_cast<double>(amount) * 100.0);
  return out;
}

// Reverses format() by adding the typed distance to the raw value at normalized 0: with a linear
// range of -24 to 24, typing 24 gives -24 + 24 = 0, which is normalized 0.5.
float ModulationFormatter::parse(const std::wstring& text) const {
  if (const auto target = ownUnitsTarget(slot_)) {
    const RawParameterMapper& mapper = *target->getRawMapper();
    ParameterRawData raw0, delta, sum;
    mapper.normalizedToRaw(0.0f, raw0);
    target->getRawFormatter()->parseRaw(text, delta);
    mapper.doubleToRaw(mapper.rawToDouble(raw0) + mapper.rawToDouble(delta), sum);
    return mapper.rawToNormalizedUnclamped(sum);
  }
  return parseNumberWithThousands(text) * 0.01f;
}

// --- shared enumeration formatters ----------------------------------------------------------------

namespace formatters {

// Each table holds the shown texts only: the parse keys of the tables ("lower limit",
// "upper limit", "sample & hold", "audio follower", "pitch tracker", "pitch wheel", "mpe timbre",
// "slew limiter", "zero phase", "global phase" and the rest) are these texts lower-cased, which the
// parser compares with the lower-cased input, so a second table of them would only repeat these.
#define CORVESSA_ENUM_FORMATTER(function, E, ...)                                                  \
  const boost::shared_ptr<const EnumFormatter<E>>& function() {                                   \
    static const boost::shared_ptr<const EnumFormatter<E>> f(new EnumFormatter<E>({__VA_ARGS__})); \
    return f;                                                                                      \
  }

// Only texts are passed, without enumerator values, so a text's place in the list is its link to
// the value. Inserting one in the middle shifts the meaning of those after it.
CORVESSA_ENUM_FORMATTER(modulatorType, ModulatorConstants::ModulatorType, L"None", L"Envelope", L"LFO", L"Note",
                        L"Velocity", L"Pressure", L"Aftertouch", L"Scale", L"Random", L"Lower Limit", L"Upper Limit",
                        L"Sample & Hold", L"Audio Follower", L"Note Gate", L"Pitch Tracker", L"Pitch Wheel",
                        L"MIDI CC", L"Remap", L"MPE Timbre", L"Group", L"LFO Table", L"Curve", L"Slew Limiter")
CORVESSA_ENUM_FORMATTER(rangeMode, GlobalsConstants::RangeMode, L"Unipolar", L"Bipolar", L"Inverted")
CORVESSA_ENUM_FORMATTER(randomVoiceMode, RandomConstants::VoiceMode, L"Unison", L"Independent")
CORVESSA_ENUM_FORMATTER(curveLoopMode, CurveLoopConstants::Mode, L"Off", L"Infinite", L"Sustain", L"Fwd-Rev",
                        L"Reverse")
CORVESSA_ENUM_FORMATTER(triggerMode, TriggerConstants::TriggerMode, L"Never", L"Legato", L"Note On", L"Auto")
CORVESSA_ENUM_FORMATTER(triggerVoiceMode, TriggerConstants::VoiceMode, L"Zero Phase", L"Global Phase")
CORVESSA_ENUM_FORMATTER(velocityMode, VelocityConstants::VelocityMode, L"Strike", L"Release", L"Both")
CORVESSA_ENUM_FORMATTER(syncMode, RateConstants::SyncMode, L"Free", L"Sync")
CORVESSA_ENUM_FORMATTER(syncDenominator, RateConstants::SyncDenominator, L"4", L"4t", L"8", L"8t", L"16", L"16t",
                        L"32")
CORVESSA_ENUM_FORMATTER(referenceMode, ReferenceConstants::Mode, L"Off", L"Sidechain", L"Stored")

#undef CORVESSA_ENUM_FORMATTER

}  // namespace formatters

}  // namespace corvessa
