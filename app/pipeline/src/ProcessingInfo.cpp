/*
 * Turns what was measured and counted for one processed file into text for display and for the
 * log. The description methods only read the fields, and they keep two cases apart: an empty
 * result where a value was not measured, and "None" where it is known that nothing was changed.
 * The pitch texts go through centsChange, so they agree on rounding. The log text is built from a
 * sorted dictionary of such descriptions, which formatLogDictionary lays out and quotes.
 */
#include <vlpipeline/ProcessingInfo.h>

#include "TextFormat.h"

#include <vlplatform/Log.h>

#include <cmath>

namespace vl::pipeline {

namespace {
bool volumeMeasured(float v) { return v != VLProcessingInfo::kVolumeUnset; }
bool pitchMeasured(float v) { return v != VLProcessingInfo::kPitchUnset; }

// A value the passes never set (a cancelled or failed file) is logged as nothing: its marker
// (the largest or the smallest float) is no measurement.
std::string measuredVolumeText(float v) { return volumeMeasured(v) ? text::number(v) : std::string(); }
std::string measuredPitchText(float v) { return pitchMeasured(v) ? text::number(v) : std::string(); }

// Halves away from zero on the value times ten.
double roundToTenth(double v) { return std::round(v * 10.0) / 10.0; }
}  // namespace

// Gives an empty AttributedText unless both volumes were measured, since half a comparison would
// mislead. The text is built with a one-byte '>' as placeholder, which is then swapped for the
// arrow so that its place is known for the second font.
VLProcessingInfo::AttributedText VLProcessingInfo::attributedVolumeDescription() const {
  AttributedText result;
  if (!volumeMeasured(inputVolume) || !volumeMeasured(outputVolume)) return result;
  std::string text = text::signedFixed(roundToTenth(inputVolume), 1, 6) + " dB  > " +
                     text::signedFixed(roundToTenth(outputVolume), 1, 6) + " dB";
  // Neither formatted number holds a '>', so the first one found is the placeholder. The offset
  // stays right after the replacement, because the arrow starts where the placeholder stood.
  const std::size_t arrow = text.find('>');
  const std::string arrowText = "\xE2\x86\x92";  // U+2192
  text.replace(arrow, 1, arrowText);
  result.text = std::move(text);
  result.font = "Jost-Book";
  result.pointSize = 14;
  result.arrowOffset = arrow;
  // Offset and length count bytes of UTF-8, not characters: the one arrow has length 3.
  result.arrowLength = arrowText.size();
  result.arrowFont = "Arial";
  return result;
}

// An octave is 1200 cents, so 440 to 220 gives -1200, and 440 to 466.16 gives 100. The result is
// rounded to whole cents with halves away from zero, and is empty when either pitch is missing.
std::optional<long> VLProcessingInfo::centsChange() const {
  if (!pitchMeasured(inputPitch) || !pitchMeasured(outputPitch)) return std::nullopt;
  return std::lround(1200.0 * std::log2(static_cast<double>(outputPitch) / static_cast<double>(inputPitch)));
}

std::string VLProcessingInfo::pitchDescription() const {
  const auto c = centsChange();
  if (!c) return {};
  // A change that rounds to 0 cents reads as "None", and so does a measured difference while the
  // correction was off.
  if (*c == 0 || !pitchCorrected) return "None";
  // The sign goes into the verb, so the number is shown without it: -1 becomes "Decreased by 1
  // cent", 25 becomes "Increased by 25 cents".
  const long magnitude = std::labs(*c);
  return std::string(*c > 0 ? "Increased by " : "Decreased by ") + std::to_string(magnitude) + " cent" +
         (magnitude == 1 ? "" : "s");
}

// Returns 0 for a correction that was off as well as for pitches not measured; centsChange tells
// the second case apart.
float VLProcessingInfo::pitchCorrectionInCents() const {
  if (!pitchCorrected) return 0.0f;
  const auto c = centsChange();
  return c ? static_cast<float>(*c) : 0.0f;
}

std::string VLProcessingInfo::fixedPeaksDescription() const {
  // -1 stands for peaks not counted, and then the sample and flat top counts are left out too.
  if (fixedPeaks == -1) return {};
  std::string text = fixedPeaks == 0 ? std::string("None") : std::to_string(fixedPeaks);
  if (nonFiniteSamples > 0)
    text += ", " + std::to_string(nonFiniteSamples) + " non-finite sample" + (nonFiniteSamples == 1 ? "" : "s") +
            " replaced";
  // Both levels must be above zero because the logarithm of 0 is no finite number. A level of 0.5
  // becomes 20 * log10(0.5) = -6.02, shown as -6.0 dBFS.
  if (flatTopsLeft > 0 && flatTopsLevel > 0.0f && repairLevel > 0.0f)
    text += ", " + std::to_string(flatTopsLeft) + " flat top" + (flatTopsLeft == 1 ? "" : "s") + " at " +
            text::fixed(roundToTenth(20.0 * std::log10(double(flatTopsLevel))), 1) +
            " dBFS left (the repair works from " + text::fixed(roundToTenth(20.0 * std::log10(double(repairLevel))), 1) +
            " dBFS up)";
  return text;
}

std::string VLProcessingInfo::dynamicsDescription() const {
  // One unknown flag (-1) is enough to leave the whole answer empty, even if the other is known.
  if (expansionApplied == -1 || compressionApplied == -1) return {};
  if (expansionApplied == 1 && compressionApplied == 1) return "Both";
  if (expansionApplied == 1) return "Expansion";
  if (compressionApplied == 1) return "Compression";
  return "None";
}

std::string VLProcessingInfo::sampleRateDescription() const {
  // Written as negated comparisons so that a NaN rate also counts as no rate.
  if (!(changedOutputSampleRate > 0.0) || !(inputFormatDescription.mSampleRate > 0.0) ||
      changedOutputSampleRate == inputFormatDescription.mSampleRate)
    return {};
  return text::number(inputFormatDescription.mSampleRate) + " Hz to " + text::number(changedOutputSampleRate) + " Hz";
}

std::map<std::string, std::string> VLProcessingInfo::logDictionary() const {
  auto dictionary = logDictionaryOfMeasures();
  // Said only where the result's rate is not the input's.
  if (const std::string rate = sampleRateDescription(); !rate.empty()) dictionary["sample rate"] = rate;
  return dictionary;
}

std::map<std::string, std::string> VLProcessingInfo::logDictionaryOfMeasures() const {
  return {
      {"inputVolume", measuredVolumeText(inputVolume)},
      {"outputVolume", measuredVolumeText(outputVolume)},
      {"inputPitch", measuredPitchText(inputPitch)},
      {"outputPitch", measuredPitchText(outputPitch)},
      {"dynamics adjustment", dynamicsDescription()},
      {"fixed peaks", fixedPeaksDescription()},
      {"non-finite samples", std::to_string(nonFiniteSamples)},
  };
}

std::string VLProcessingInfo::logDescription() const {
  return "Processing info " + formatLogDictionary(logDictionary());
}

std::string VLProcessingInfo::description() const {
  // Unlike the log dictionary, this shows the raw counters, so an unset one appears as -1.
  return "<VLProcessingInfo>" + formatLogDictionary({
                                    {"inputVolume", measuredVolumeText(inputVolume)},
                                    {"outputVolume", measuredVolumeText(outputVolume)},
                                    {"inputPitch", measuredPitchText(inputPitch)},
                                    {"outputPitch", measuredPitchText(outputPitch)},
                                    {"fixedPeaks", std::to_string(fixedPeaks)},
                                    {"expansionApplied", std::to_string(expansionApplied)},
                                    {"compressionApplied", std::to_string(compressionApplied)},
                                });
}

namespace {

// A text as the log shows it inside a dictionary: plain when it is one word of harmless
// characters, otherwise in quotes with its quotes and backslashes escaped, and control characters
// written out either way.
std::string dictionaryText(const std::string& text) {
  // An empty text is quoted as well, otherwise nothing would stand after the equals sign.
  const bool plain = !text.empty() && text.find_first_of(" \"\n;={}\\") == std::string::npos;
  if (plain) return vl::log::escapeControlCharacters(text);
  // Backslashes are escaped with the control characters; the quotes after that.
  std::string quoted;
  // Escaping the quotes first would have their new backslashes doubled by the escaping of the
  // control characters.
  for (const char c : vl::log::escapeControlCharacters(text)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return "\"" + quoted + "\"";
}

}  // namespace

// The opening brace gets no padding because it follows text the caller has already written;
// entries sit one level deeper than `indent`. Values of the keys in `nested` are inserted as they
// are, so they must already be formatted, with an indent one higher to line up.
std::string formatLogDictionary(const std::map<std::string, std::string>& dictionary, int indent,
                                const std::set<std::string>& nested) {
  const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
  std::string out = "{\n";
  for (const auto& [key, value] : dictionary) {
    const std::string shownKey =
        key.find(' ') == std::string::npos ? vl::log::escapeControlCharacters(key) : dictionaryText(key);
    out += pad + "    " + shownKey + " = " + (nested.count(key) ? value : dictionaryText(value)) + ";\n";
  }
  out += pad + "}";
  return out;
}

}  // namespace vl::pipeline
