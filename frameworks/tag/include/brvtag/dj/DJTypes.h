#pragma once

#include <vlplatform/Export.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Values shared by the DJ-collection code (rekordbox and Traktor collections and their export
// queues). The tag model has its own cue-point value; until the two are joined the collections
// exchange cue points as `brvtag::dj::CuePoint`, which has the same fields and rules.
namespace brvtag::dj {

using Clock = std::chrono::system_clock;
using Date = Clock::time_point;

// Error of the tag library: domain "BRVTagErrorDomain" and one of the codes below.
struct VL_EXPORT Error {
  static constexpr const char* kDomain = "BRVTagErrorDomain";
  enum Code : long {
    TraktorRunning = 1000,
    TraktorParse = 1003,
    TraktorWrite = 1004,
    RekordboxWrite = 1005,
    RekordboxParse = 1007,
  };

  std::string domain = kDomain;
  long code = 0;
  std::string description;         // localised description; may be empty
  std::string recoverySuggestion;  // may be empty
  std::string underlying;          // the underlying error's text; may be empty

  std::string text() const;  // one line for logs
};

// The maker's cue point: a time in seconds and an optional name.
struct VL_EXPORT CuePoint {
  double time = 0.0;
  std::optional<std::string> name;

  static CuePoint cuePointWithTime(double time, std::optional<std::string> name) {
    return CuePoint{time, std::move(name)};
  }
  // Times within 0.001 s (strictly) and names both absent or the same text.
  bool isEqualToCuePoint(const CuePoint& other) const;
  bool operator==(const CuePoint& other) const { return isEqualToCuePoint(other); }
};

using CuePoints = std::vector<CuePoint>;

// A new list of the same cue points sorted by time, ascending (stable for equal times).
VL_EXPORT CuePoints sortedCuePoints(const CuePoints& points);
// Copies moved onto the nearest of the ascending beat times (the earlier beat wins a tie); with
// no beat times the list comes back unchanged. The order of the input is kept.
VL_EXPORT CuePoints cuePointsAdjustedToBeatTimes(const CuePoints& points,
                                                 const std::vector<double>& beatTimes);

// The host application's name and version for the files the collection code writes
// ("CreatedByApp", "CreatedByVersion"): the main bundle's CFBundleName and CFBundleVersion unless
// set here.
struct VL_EXPORT HostInfo {
  std::string bundleName = "Velmora";
  std::string bundleVersion = "1.0.0";
};
VL_EXPORT void setHostInfo(HostInfo info);
VL_EXPORT HostInfo hostInfo();

}  // namespace brvtag::dj
