#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::pipeline {

// One band of a multiband dynamics stage.
class VLBandSettings {
 public:
  float threshold = 0.0f;  // dB
  float gain = 0.0f;       // dB
  float ratio = 0.0f;      // the expansion stage uses its reciprocal
  float attack = 0.0f;     // stored and copied only
  float releaseValue = 0.0f;

  // The five values as child elements of `element` named prefix + "Threshold" and so on.
  void readFromXMLElement(const pugi::xml_node& element, std::string_view prefix);
  void writeToXMLElement(pugi::xml_node& element, std::string_view prefix) const;
  bool operator==(const VLBandSettings&) const = default;
};

// Four bands and the three crossover frequencies between them, kept in ascending order.
class VLMultibandSettings {
 public:
  VLBandSettings band1, band2, band3, band4;

  float midpoint12() const { return midpoint12_; }
  float midpoint23() const { return midpoint23_; }
  float midpoint34() const { return midpoint34_; }
  // Each setter moves the neighbours along so that midpoint12 ≤ midpoint23 ≤ midpoint34.
  void setMidpoint12(float hz);
  void setMidpoint23(float hz);
  void setMidpoint34(float hz);

  // Bands 1 to 4; any other number gives none.
  VLBandSettings* getBand(std::int64_t number);
  // 1..3 give the midpoints; 0 or less gives 0; above 3 gives 1e9.
  float getBandCrossover(std::int64_t number) const;

  void readFromXMLElement(const pugi::xml_node& element, std::string_view prefix);
  void writeToXMLElement(pugi::xml_node& element, std::string_view prefix) const;
  VLMultibandSettings copy() const;
  bool operator==(const VLMultibandSettings&) const = default;

 private:
  float midpoint12_ = 0.0f;
  float midpoint23_ = 0.0f;
  float midpoint34_ = 0.0f;
};

// (flag, value) for one Audio Unit parameter, by parameter id from 0.
struct UnitParameterValue {
  std::int32_t flag = 0;  // non-zero: set this parameter
  float value = 0.0f;
};

// One named recipe of settings for the file enhancer.
class VLTemplate {
 public:
  static constexpr int currentVersion = 1;
  // What a template holds at most, in characters: a name is a few words, a description a few
  // paragraphs. A template read with more keeps the beginning (a 9 MiB name froze the window and
  // made a templates file larger than the application reads back).
  static constexpr std::size_t kMaximumNameLength = 300;
  static constexpr std::size_t kMaximumInfoLength = 5000;
  // An identifier is a UUID; a longer one is replaced by a fresh one.
  static constexpr std::size_t kMaximumUniqueIDLength = 64;

  VLTemplate();
  static std::shared_ptr<VLTemplate> templateWithName(std::optional<std::string> name);
  // A template read from one "Template" element; none when its version is newer. Its name and
  // description are cut to the lengths above.
  static std::shared_ptr<VLTemplate> templateWithXMLElement(const pugi::xml_node& element);
  // Adds the "Template" element to `parent`.
  pugi::xml_node XMLElement(pugi::xml_node parent) const;

  // A new template (a new identifier) with the same values; isDefault false.
  std::shared_ptr<VLTemplate> copy() const;

  std::optional<std::string> uniqueID;
  std::optional<std::string> name;
  std::optional<std::string> info;
  bool isBuiltIn = false;
  bool isDefault = false;
  bool editable() const { return !isBuiltIn; }

  float volumeThresholdPre = 0.0f;
  bool repairClippedPeaks = false;
  float clipHeadroom = 0.0f;
  float clipThreshold = 0.0f;
  bool correctPitch = false;
  std::int64_t pitchThreshold = 0;
  std::int32_t pitchOption = 0;
  std::int32_t exciterOption = 0;
  bool multibandExpansion = false;
  float expansionTargetVolume = 0.0f;
  float expansionHeadroom = 0.0f;
  VLMultibandSettings expansionSettings;
  bool multibandCompression = false;
  float compressionThresholdVolumeLow = 0.0f;   // plain setters: the stage orders the two itself
  float compressionThresholdVolumeHigh = 0.0f;
  float compressionTargetVolume = 0.0f;
  VLMultibandSettings compressionSettings;
  float volumeLimiterThreshold = 0.0f;
  float volumeLimiterHeadroom = 0.0f;
  std::int64_t volumeLimiterCharacter = 0;

  // The loudness ranges of the repair and expansion stages are kept ordered: raising the low
  // bound above the high one raises the high one, and the other way round.
  float clipThresholdVolumeLow() const { return clipLow_; }
  float clipThresholdVolumeHigh() const { return clipHigh_; }
  void setClipThresholdVolumeLow(float db);
  void setClipThresholdVolumeHigh(float db);
  float expansionThresholdVolumeLow() const { return expansionLow_; }
  float expansionThresholdVolumeHigh() const { return expansionHigh_; }
  void setExpansionThresholdVolumeLow(float db);
  void setExpansionThresholdVolumeHigh(float db);

  // The clipped-peak repair unit's parameters 0 (headroom) and 1 (threshold).
  std::vector<UnitParameterValue> clipRepairParameterValues() const;
  // The pitch-shift unit's parameter 1 (shift mode); parameter 0 is left to the enhancer.
  std::vector<UnitParameterValue> pitchShiftParameterValues() const;

  std::map<std::string, std::string> logDictionary() const;
  std::string logDescription() const;
  std::string description() const;

 private:
  float clipLow_ = 0.0f;
  float clipHigh_ = 0.0f;
  float expansionLow_ = 0.0f;
  float expansionHigh_ = 0.0f;
};

// A new identifier: an upper-case UUID in its 36-character form.
std::string newUniqueID();

// Typed reading and writing of the child elements of a template element.
namespace xml {
// The last child element with that name, or none.
pugi::xml_node elementForName(const pugi::xml_node& element, std::string_view name);
float floatValue(const pugi::xml_node& element);
bool boolValue(const pugi::xml_node& element);
std::int32_t intValue(const pugi::xml_node& element);
void addFloat(pugi::xml_node& parent, std::string_view name, float value);     // "%.1f"
void addInt(pugi::xml_node& parent, std::string_view name, std::int64_t value);  // "%ld"
void addBool(pugi::xml_node& parent, std::string_view name, bool value);
void addString(pugi::xml_node& parent, std::string_view name, std::string_view value, bool cdata);
}  // namespace xml

}  // namespace vl::pipeline
