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

// One comment of a tag as the families list it.
class VL_EXPORT BRVTagComment {
 public:
  bool isPrimary() const { return isPrimary_; }
  void setIsPrimary(bool v) { isPrimary_ = v; }
  const std::optional<std::string>& comment() const { return comment_; }
  // The first change records the comment held before it as the original comment.
  void setComment(std::optional<std::string> c);
  const std::optional<std::string>& originalComment() const { return originalComment_; }
  void setOriginalComment(std::optional<std::string> c) { originalComment_ = std::move(c); }
  const std::optional<std::string>& lang() const { return lang_; }
  void setLang(std::optional<std::string> l) { lang_ = std::move(l); }
  // 1 for an ID3v2 comment frame, 0 for the ID3v1 comment.
  std::int64_t tagVersion() const { return tagVersion_; }
  void setTagVersion(std::int64_t v) { tagVersion_ = v; }
  bool v1CommentMatchesv2Comment() const { return v1Matches_; }
  void setV1CommentMatchesv2Comment(bool v) { v1Matches_ = v; }

  std::string description() const;

 private:
  bool isPrimary_ = false;
  std::optional<std::string> comment_;
  std::optional<std::string> originalComment_;
  std::optional<std::string> lang_;
  std::int64_t tagVersion_ = 0;
  bool v1Matches_ = false;
};

// Artist and title from a file name of the form "Artist - Title.ext".
VL_EXPORT std::string BRVTagArtistFromPath(const std::string& path);
VL_EXPORT std::string BRVTagNameFromPath(const std::string& path);
