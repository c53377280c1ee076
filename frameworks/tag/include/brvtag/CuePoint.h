#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tag library's cue point: a time in seconds and an optional name.
class VL_EXPORT BRVTagCuePoint {
 public:
  BRVTagCuePoint() = default;
  BRVTagCuePoint(double time, std::optional<std::string> name) : time_(time), name_(std::move(name)) {}
  static BRVTagCuePoint cuePointWithTimeName(double time, std::optional<std::string> name) {
    return BRVTagCuePoint(time, std::move(name));
  }

  double time() const { return time_; }
  void setTime(double t) { time_ = t; }
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> n) { name_ = std::move(n); }

  // Times closer than 1 ms and the same name (or both without one).
  bool isEqualToCuePoint(const BRVTagCuePoint& other) const;
  bool operator==(const BRVTagCuePoint& other) const { return isEqualToCuePoint(other); }
  // Consistent with the tolerant equality: only the name takes part.
  std::size_t hash() const;

  std::string description() const;

 private:
  double time_ = 0.0;
  std::optional<std::string> name_;
};

using BRVTagCuePointList = std::vector<BRVTagCuePoint>;

// Sorted by time, ascending; cue points with equal times keep their order.
VL_EXPORT BRVTagCuePointList sortedCuePoints(const BRVTagCuePointList& cuePoints);
// Copies moved to the nearest of the ascending beat times (of two equally near beats, the
// earlier). With no beats the list comes back unchanged. The input order is kept.
VL_EXPORT BRVTagCuePointList cuePointsAdjustedToBeatTimes(const BRVTagCuePointList& cuePoints,
                                                          const std::vector<double>& beatTimes);

// Artist and title from a file name of the form "Artist - Title.ext".
VL_EXPORT std::string BRVTagArtistFromPath(const std::string& path);
VL_EXPORT std::string BRVTagNameFromPath(const std::string& path);
