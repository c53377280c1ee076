/*
 * Converts between semitone pitch, frequency and typed text, and sets up the parameters shared by
 * the editor model and the DSP model. pitchFrequency serves both the text of low pitches and the
 * DSP's loop length. PitchFormatter writes a note name with cents from 21 up and a frequency below
 * that, and its parser tells the two apart by a leading digit. One static table binds parameters
 * to mappers and formatters, and both model constructors pass it to finishEffect. Statics here are
 * initialised from top to bottom, so the mappers and formatters must stand above the table.
 */
#include "Resonator.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Text.h>

#include <cmath>
#include <cstddef>

namespace corvessa::resonator {

// Note 69 makes the exponent 69 / 12 - 5.75 = 0 and gives 440 Hz; 12 notes more double it, so 81
// gives 880 Hz.
float pitchFrequency(float note) { return std::exp2(note * 0.083333336f - 5.75f) * 440.0f; }

namespace {

const wchar_t* const kNoteNames[12] = {L"C", L"C#", L"D", L"D#", L"E", L"F", L"F#", L"G", L"G#", L"A", L"A#", L"B"};

bool isAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// An optionally signed run of digits at `pos`; false (and `pos` unmoved) when no digit follows.
bool readInteger(const std::wstring& text, std::size_t& pos, int& value) {
  std::size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == L'-' || text[p] == L'+')) negative = text[p++] == L'-';
  if (p >= text.size() || !isAsciiDigit(text[p])) return false;
  // Once v reaches 1000000 it stops growing, so it stays below 10000000 and 12 * octave in parse
  // fits an int. Further digits are still consumed, so cents behind them are found.
  long long v = 0;
  for (; p < text.size() && isAsciiDigit(text[p]); ++p)
    if (v < 1000000) v = v * 10 + (text[p] - L'0');  // far beyond any octave: the value is clamped anyway
  value = static_cast<int>(negative ? -v : v);
  pos = p;
  return true;
}

// An optionally signed decimal number ("12", "-12", "+7.5", ".5"); 0 when none follows.
float readDecimal(const std::wstring& text, std::size_t pos) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+')) negative = text[pos++] == L'-';
  double v = 0.0;
  for (; pos < text.size() && isAsciiDigit(text[pos]); ++pos) v = v * 10.0 + (text[pos] - L'0');
  if (pos < text.size() && (text[pos] == L'.' || text[pos] == L',')) {
    double scale = 0.1;
    for (++pos; pos < text.size() && isAsciiDigit(text[pos]); ++pos, scale *= 0.1) v += (text[pos] - L'0') * scale;
  }
  return static_cast<float>(negative ? -v : v);
}

}  // namespace

std::wstring PitchFormatter<float>::format(float p) const {
  std::wstring out;
  // The negated comparison sends NaN here too, away from the integer conversion below. Past this
  // branch n is at least 21, so n % 12 is a valid index.
  if (!(p >= 21.0f)) {
    const float f = pitchFrequency(p);
    // Keeps three significant digits: 8.18 has a log10 floor of 0 and gets two decimals, 27.3 has
    // 1 and gets one.
    const int decimals = f > 0.0f ? 2 - static_cast<int>(std::floor(std::log10(f))) : 2;
    formatNumber(out, false, decimals, L"Hz", f);
    return out;
  }
  const float nearest = std::floor(p + 0.5f);
  const auto n = static_cast<long long>(nearest);
  // Cents count from the nearest note, not the one below: 61.6 goes to 62, the rest is -0.4, and
  // floor(-39.5) gives -40, shown as D4−40. A half goes to the upper note, so 70.5 is B4−50.
  const auto cents = static_cast<int>(std::floor((p - nearest) * 100.0f + 0.5f));
  out = kNoteNames[n % 12];
  out += std::to_wstring(n / 12 - 1);
  out += cents < 0 ? L'\u2212' : L'+';
  const int magnitude = cents < 0 ? -cents : cents;
  if (magnitude < 10) out += L'0';
  out += std::to_wstring(magnitude);
  return out;
}

float PitchFormatter<float>::parse(const std::wstring& text) const {
  if (text.empty()) return 0.0f;
  if (isAsciiDigit(text[0])) {
    const float f = parseNumberWithThousands(text);
    // The inverse of pitchFrequency: the factors are 1 / 440 and 12 / ln 2, so 440 gives 69. Zero
    // or less has no usable logarithm and reads as pitch 0.
    return f > 0.0f ? std::log(f * 0.0022727272f) * 17.31234f + 69.0f : 0.0f;
  }
  int pitchClass = 0;
  // An unknown letter keeps class 0 and reads as C. Only this first character ignores case; a
  // lower-case b after it means flat, so "Bb2" is 12 + 11 - 1 + 24 = 46.
  switch (toUpperChar(text[0])) {
    case L'A': pitchClass = 9; break;
    case L'B': pitchClass = 11; break;
    case L'C': pitchClass = 0; break;
    case L'D': pitchClass = 2; break;
    case L'E': pitchClass = 4; break;
    case L'F': pitchClass = 5; break;
    case L'G': pitchClass = 7; break;
    default: break;
  }
  std::size_t pos = 1;
  int accidental = 0;
  if (pos < text.size() && (text[pos] == L'#' || text[pos] == L'b')) accidental = text[pos++] == L'#' ? 1 : -1;
  // The octave; a name without one ("A", "C#") is in octave 4.
  while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t')) ++pos;
  // Octave 0 stays when something other than an integer follows the name.
  int octave = 0;
  float cents = 0.0f;
  if (pos >= text.size()) {
    octave = 4;
  } else if (readInteger(text, pos, octave)) {
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t')) ++pos;
    float sign = 1.0f;
    // readDecimal knows only the ASCII signs, so the U+2212 that format writes is taken here.
    if (pos < text.size() && text[pos] == L'\u2212') {
      sign = -1.0f;
      ++pos;
    }
    cents = sign * readDecimal(text, pos);
  }
  // The 12 makes C-1 pitch 0, and A4 becomes 12 + 9 + 48 = 69. Nothing is clamped here: G9 gives
  // 127, above the mapper's 120.
  return static_cast<float>(12 + accidental + pitchClass + 12 * octave) + cents * 0.01f;
}

namespace {

using namespace effects;
using M = ResonatorEditorModel;

const boost::shared_ptr<const LinearMapper<float>> kPitchMapper(new LinearMapper<float>(0.0f, 120.0f));
const boost::shared_ptr<const ExponentialMapper<float>> kDecayMapper(new ExponentialMapper<float>(0.001f, 1.0f));
const boost::shared_ptr<const LinearMapper<float>> kIntensityMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const BoolMapper> kTimbreMapper(new BoolMapper());
const boost::shared_ptr<const LinearMapper<float>> kMixMapper(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const PitchFormatter<float>> kPitchFormatter(new PitchFormatter<float>());
const boost::shared_ptr<const MsFormatter<float>> kDecayFormatter(new MsFormatter<float>());
const boost::shared_ptr<const PercentFormatter<float>> kIntensityFormatter(new PercentFormatter<float>(0, true));
const boost::shared_ptr<const BoolFormatter> kTimbreFormatter(new BoolFormatter(L"Sqr", L"Saw"));
const boost::shared_ptr<const PercentFormatter<float>> kMixFormatter(new PercentFormatter<float>(0, true));

const ParameterTable kTable({kModelVersion, 1012, 1030, 1038, 1039}, kEnabledFirstOrder, {
    knob<&M::pitch>(PitchParameter, L"Pitch", 69.0f, kPitchMapper, kPitchFormatter, L"The frequency at which to resonate.")
        .ownUnitsModulation(),
    knob<&M::decay>(DecayParameter, L"Decay", 0.031f, kDecayMapper, kDecayFormatter,
                    L"Sets how long it takes for the resonance to ring out after the input goes silent."),
    knob<&M::intensity>(IntensityParameter, L"Intensity", 0.0f, kIntensityMapper, kIntensityFormatter,
                        L"Adjusts how much the resonance amplifies the input signal.")
        .ownUnitsModulation(),
    choice<&M::timbre>(TimbreParameter, L"Timbre", 0, kTimbreMapper, kTimbreFormatter,
                       L"Switches between two different harmonic series for the resonance. Choose between all "
                       L"harmonics (saw tooth wave) or odd harmonics (square wave)."),
    knob<&M::mix>(MixParameter, L"Mix", 1.0f, kMixMapper, kMixFormatter, kMixDescription).ownUnitsModulation(),
});

// Class identifier bytes f1 ad 80 83 27 42 71 00 75 e5 b3 00 b0 61 d7 00, as little-endian words.
const EffectIdentity kIdentity{
    L"qnre", L"Resonator", L"qRn Resonator", kModelVersion, 7, 0xFF5260DDu, 0,
    {0x8380ADF1u, 0x00714227u, 0x00B3E575u, 0x00D761B0u}};

}  // namespace

void getResonatorDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

ResonatorEditorModel::ResonatorEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

ResonatorDspModel::ResonatorDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

bool registerResonator() {
  // The local static registers once, on the first call; later calls return the stored result, so
  // the initialiser below and explicit callers can come in either order.
  static const bool registered = registerEffect<ResonatorUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerResonator();
}  // namespace

}  // namespace corvessa::resonator
