#pragma once

#include <vlaudio/CoreAudioTypes.h>

#include <cfloat>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::pipeline {

// What the passes measured and decided for one file. Every field starts at a value that means
// "not set", and the display texts stay empty until their fields are set.
class VLProcessingInfo {
 public:
  static constexpr float kVolumeUnset = FLT_MAX;
  static constexpr float kPitchUnset = FLT_MIN;

  static std::shared_ptr<VLProcessingInfo> info() { return std::make_shared<VLProcessingInfo>(); }

  bool pitchCorrected = false;
  float inputVolume = kVolumeUnset;
  float outputVolume = kVolumeUnset;
  float inputPitch = kPitchUnset;
  float outputPitch = kPitchUnset;
  std::int64_t fixedPeaks = -1;
  // Input samples that were NaN or infinite, replaced as they were read (0 for a NaN, full
  // scale for an infinity, which the peak repair then rebuilds).
  std::int64_t nonFiniteSamples = 0;
  std::optional<std::vector<double>> fixedPeakLocations;  // seconds, ascending
  // The input's largest sample magnitude and its flat tops there (runs of three or more equal
  // samples at that level, which clipping leaves), from pass one.
  float inputCeiling = 0.0f;
  std::int64_t inputFlatTops = 0;
  // Flat tops the repair was asked for but left as they are because they sit below the level
  // its detector starts at (`flatTopsLevel` and `repairLevel`, of full scale); 0 when none.
  // The result's sample rate when the output format took another than the input's (an AAC or
  // MP3 result of a rate the format has no table for); 0 when it kept the input's.
  double changedOutputSampleRate = 0.0;
  std::int64_t flatTopsLeft = 0;
  float flatTopsLevel = 0.0f;
  float repairLevel = 0.0f;
  std::int64_t expansionApplied = -1;
  std::int64_t compressionApplied = -1;
  std::int64_t inputLatencyCheckPosition = 0;
  std::int64_t outputLatencyCheckPosition = 0;
  std::int64_t inputSampleCount = 0;
  std::int64_t outputSampleCount = 0;
  double tempoAdjustmentFactor = 1.0;
  AudioStreamBasicDescription inputFormatDescription{};

  bool isPitchCorrected() const { return pitchCorrected; }

  // The volume text and how to set it: the whole text in "Jost-Book" 14 pt, with the arrow
  // (U+2192, which replaced the first ">") in "Arial" 14 pt. Empty until both are measured.
  struct AttributedText {
    std::string text;  // UTF-8
    std::string font;
    double pointSize = 0;
    std::size_t arrowOffset = std::string::npos;  // byte offset of the arrow in `text`
    std::size_t arrowLength = 0;
    std::string arrowFont;
  };
  AttributedText attributedVolumeDescription() const;
  std::string pitchDescription() const;
  float pitchCorrectionInCents() const;
  // The repaired peaks ("None", a count), and the input's non-finite samples after it when it
  // had any: "12, 3 non-finite samples replaced"; flat tops left below the repair's level say
  // so: "None, 8781 flat tops at -0.9 dBFS left (the repair works from -0.4 dBFS up)".
  std::string fixedPeaksDescription() const;
  std::string dynamicsDescription() const;
  // "37800 Hz to 32000 Hz" when the result took another sample rate than the input's; empty
  // otherwise.
  std::string sampleRateDescription() const;

  std::map<std::string, std::string> logDictionary() const;
  std::string logDescription() const;
  std::string description() const;

 private:
  std::optional<long> centsChange() const;
  std::map<std::string, std::string> logDictionaryOfMeasures() const;
};

// Formats a dictionary of texts the way the application's log shows dictionaries. The values of
// the keys in `nested` are dictionaries this function formatted (one indent deeper) and are
// shown as they are; every other key and value is a text, quoted when it needs to be, with its
// quotes, backslashes and control characters escaped, so that a file or template name can
// neither end the entry nor begin a line of its own.
std::string formatLogDictionary(const std::map<std::string, std::string>& dictionary, int indent = 0,
                                const std::set<std::string>& nested = {});

}  // namespace vl::pipeline
