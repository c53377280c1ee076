#pragma once

#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/EnergyFeatureExtractor.h>

// One stretch of a track as the energy analysis sees it.
class VL_EXPORT BRVEnergySegment {
 public:
  BRVEnergySegment() = default;
  // A null record gives the plain new segment.
  explicit BRVEnergySegment(const EnergyFeatureExtractor::SegmentFeatures* features);
  static std::unique_ptr<BRVEnergySegment> segmentWithSegmentFeatures(
      const EnergyFeatureExtractor::SegmentFeatures* features) {
    return std::make_unique<BRVEnergySegment>(features);
  }
  // None for a none dictionary; otherwise the two times and the energy level.
  static std::unique_ptr<BRVEnergySegment> segmentWithJSONDictionary(const QJsonObject* dict);

  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  double volume() const { return volume_; }
  double tempo() const { return tempo_; }
  std::uint64_t energyLevel() const { return energyLevel_; }
  const std::optional<std::vector<double>>& featuresArray() const { return featuresArray_; }
  void setFeaturesArray(std::optional<std::vector<double>> v) { featuresArray_ = std::move(v); }
  const std::optional<std::vector<double>>& features() const { return featuresArray_; }

  // "StartTime", "EndTime", "VolumeRmsDb" and "Features" (null when there are none).
  QJsonObject JSONDict() const;
  std::string description() const;
  vl::plist::Dictionary encode() const;  // the features are not archived
  static std::unique_ptr<BRVEnergySegment> decode(const vl::plist::Value& archive);

 private:
  double startTime_ = 0.0;
  double endTime_ = 0.0;
  double volume_ = 0.0;
  double tempo_ = 0.0;
  std::uint64_t energyLevel_ = 0;
  std::optional<std::vector<double>> featuresArray_;
};
