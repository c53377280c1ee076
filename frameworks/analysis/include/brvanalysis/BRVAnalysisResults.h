#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QJsonObject>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Value classes of what the analyzers find. Each converts to and from a dictionary with the keys
// of the analysis JSON and archives itself as a keyed property-list dictionary whose "$class"
// entry names the class. Decoding checks the class and every value's type: a missing or
// wrong-typed value reads as the value a new object has. There is no object archiver here; a
// property-list dictionary keeps the same keys in a form any property-list reader opens.

enum class BRVComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

VL_EXPORT extern const char* const BRVAnalysisSegment_startTimeKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_lengthKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_pitchKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_powerKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_keyKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_energyKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_confidenceKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_singleNoteKey;
VL_EXPORT extern const char* const BRVAnalysisSegment_volumeKey;
VL_EXPORT extern const char* const kBRVBeats_beatTimesKey;
VL_EXPORT extern const char* const kBRVBeats_tempoKey;
VL_EXPORT extern const char* const BRVCuePoint_timeKey;
VL_EXPORT extern const char* const BRVCuePoint_energyLevelKey;

// A stretch of a track with its key, key confidence, tuning, pitch-class probabilities and
// feature vector.
class VL_EXPORT BRVAnalysisSegment {
 public:
  BRVAnalysisSegment() = default;
  static std::unique_ptr<BRVAnalysisSegment> segment() { return std::make_unique<BRVAnalysisSegment>(); }
  // None for a none dictionary; otherwise the times, key, confidence and single-note flag.
  static std::unique_ptr<BRVAnalysisSegment> segmentWithJSONDictionary(const QJsonObject* dict);

  bool isSingleNote() const { return singleNote_; }
  void setSingleNote(bool v) { singleNote_ = v; }
  float pitch() const { return pitch_; }
  void setPitch(float v) { pitch_ = v; }
  float volume() const { return volume_; }
  void setVolume(float v) { volume_ = v; }
  float confidence() const { return confidence_; }
  void setConfidence(float v) { confidence_ = v; }
  const std::optional<std::vector<double>>& features() const { return features_; }
  void setFeatures(std::optional<std::vector<double>> v) { features_ = std::move(v); }
  const std::optional<std::string>& key() const { return key_; }
  void setKey(std::optional<std::string> v) { key_ = std::move(v); }
  double length() const { return length_; }  // -1: no end time
  void setLength(double v) { length_ = v; }
  double startTime() const { return startTime_; }
  void setStartTime(double v) { startTime_ = v; }
  // The 12 pitch-class probabilities, owned by the segment.
  float* power() { return power_.data(); }
  const float* power() const { return power_.data(); }
  std::uint64_t energy() const { return energy_; }
  void setEnergy(std::uint64_t v) { energy_ = v; }

  bool hasEndTime() const { return length_ != -1.0; }
  QJsonObject JSONDict() const;
  BRVComparisonResult chronologicalCompare(const BRVAnalysisSegment& other) const;
  // Copies the times, pitch, key, volume and probabilities; the rest starts fresh.
  std::unique_ptr<BRVAnalysisSegment> copy() const;
  std::string description() const;

  vl::plist::Dictionary encode() const;
  // None when `archive` is no dictionary of this class.
  static std::unique_ptr<BRVAnalysisSegment> decode(const vl::plist::Value& archive);

 private:
  bool singleNote_ = false;
  float pitch_ = 440.0f;
  float volume_ = 0.0f;
  float confidence_ = 0.0f;
  std::optional<std::vector<double>> features_;
  std::optional<std::string> key_;
  double length_ = -1.0;
  double startTime_ = 0.0;
  std::array<float, 12> power_{};
  std::uint64_t energy_ = 0;
};

// The beat times of a track with its tempo and the beat lookups a user interface needs.
class VL_EXPORT BRVBeats {
 public:
  BRVBeats() = default;
  explicit BRVBeats(std::vector<double> beatTimes) : beatTimes_(std::move(beatTimes)) {}
  static std::unique_ptr<BRVBeats> beatsWithBeatTimes(std::vector<double> beatTimes) {
    return std::make_unique<BRVBeats>(std::move(beatTimes));
  }

  float tempo() const { return tempo_; }
  void setTempo(float v) { tempo_ = v; }
  const std::vector<double>& beatTimes() const { return beatTimes_; }
  void setBeatTimes(std::vector<double> v) { beatTimes_ = std::move(v); }
  std::uint64_t numberOfBeats() const { return beatTimes_.size(); }
  // Derived from the beat times whenever asked, so it always follows them.
  float beatTempo() const;

  // The beat, the start (0) or the end (`duration`) nearest to `time`; ties go to the earlier.
  double nearestBeatTime(double time, double duration) const;
  // Index of the nearest beat (ties to the earlier); BRVBeats::NotFound without beats.
  std::uint64_t nearestBeatIndex(double time) const;
  // The last beat before `time`, or 0.
  double previousBeatTime(double time) const;
  // The first beat after `time`, or the largest finite double.
  double nextBeatTime(double time) const;

  std::unique_ptr<BRVBeats> copy() const { return std::make_unique<BRVBeats>(*this); }
  std::string description() const;
  vl::plist::Dictionary encode() const;
  static std::unique_ptr<BRVBeats> decode(const vl::plist::Value& archive);

  static constexpr std::uint64_t NotFound = 0x7fffffffffffffffULL;

 private:
  float tempo_ = 0.0f;
  std::vector<double> beatTimes_;
};

// A time with an energy level.
class VL_EXPORT BRVAnalysisCuePoint {
 public:
  BRVAnalysisCuePoint() = default;
  BRVAnalysisCuePoint(double time, std::uint64_t energyLevel) : time_(time), energyLevel_(energyLevel) {}
  static std::unique_ptr<BRVAnalysisCuePoint> cuePointWithTime(double time, std::uint64_t energyLevel) {
    return std::make_unique<BRVAnalysisCuePoint>(time, energyLevel);
  }
  static std::unique_ptr<BRVAnalysisCuePoint> cuePointWithJSONDictionary(const QJsonObject* dict);

  double time() const { return time_; }
  void setTime(double v) { time_ = v; }
  std::uint64_t energyLevel() const { return energyLevel_; }
  void setEnergyLevel(std::uint64_t v) { energyLevel_ = v; }

  QJsonObject JSONDict() const;  // only "Time"
  std::string description() const;
  vl::plist::Dictionary encode() const;
  static std::unique_ptr<BRVAnalysisCuePoint> decode(const vl::plist::Value& archive);

 private:
  double time_ = 0.0;
  std::uint64_t energyLevel_ = 0;
};
