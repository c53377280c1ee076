/*
 * Compares and sorts cue points, moves them onto beats, keeps a comment's first value when it is
 * edited, and reads artist and title out of a file path. The list functions return new lists and
 * leave their input untouched. Both path functions split the base name at its first " - ", so
 * their answers belong together.
 */
#include <brvtag/Comment.h>
#include <brvtag/CuePoint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

bool BRVTagCuePoint::isEqualToCuePoint(const BRVTagCuePoint& other) const {
  if (this == &other) return true;
  return std::fabs(time_ - other.time_) < 0.001 && name_ == other.name_;
}

// The time stays out of the hash because equality tolerates small differences in it; otherwise
// equal cues could hash differently.
std::size_t BRVTagCuePoint::hash() const {
  return name_ ? std::hash<std::string>()(*name_) : std::size_t(0x9e3779b9);
}

std::string BRVTagCuePoint::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", time_);
  return std::string("BRVTagCuePoint{name = ") + (name_ ? *name_ : "(null)") + "; time = " + buf + "}";
}

BRVTagCuePointList sortedCuePoints(const BRVTagCuePointList& cuePoints) {
  BRVTagCuePointList sorted = cuePoints;
  // The stable sort keeps cues that share a time in their given order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const BRVTagCuePoint& a, const BRVTagCuePoint& b) { return a.time() < b.time(); });
  return sorted;
}

BRVTagCuePointList cuePointsAdjustedToBeatTimes(const BRVTagCuePointList& cuePoints,
                                                const std::vector<double>& beatTimes) {
  if (beatTimes.empty()) return cuePoints;
  BRVTagCuePointList out;
  out.reserve(cuePoints.size());
  for (const auto& cue : cuePoints) {
    BRVTagCuePoint copy = cue;
    double best = std::fabs(cue.time() - beatTimes[0]);
    // A cue whose distance is not finite has no nearest beat and keeps its time.
    if (std::isfinite(best)) {
      std::size_t bestIndex = 0;
      for (std::size_t i = 1; i < beatTimes.size(); ++i) {
        const double d = std::fabs(cue.time() - beatTimes[i]);
        // Beats must ascend, since the search ends at the first one that is no closer. With beats
        // 0.5, 1.0, 1.5 and a cue at 1.1 the distances are 0.6, 0.1, 0.4, so the cue moves to 1.0.
        // A tie keeps the earlier beat.
        if (!(d < best)) break;
        best = d;
        bestIndex = i;
      }
      copy.setTime(beatTimes[bestIndex]);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

void BRVTagComment::setComment(std::optional<std::string> c) {
  if (c == comment_) return;
  // Only the first value present is kept: after "a", "b", "c" the original is still "a".
  if (!originalComment_) originalComment_ = comment_;
  comment_ = std::move(c);
}

std::string BRVTagComment::description() const {
  return "ID3 Version: " + std::to_string(tagVersion_) + "\nLanguage: " + lang_.value_or("(null)") +
         "\nComment: " + comment_.value_or("(null)") + "\nOriginal Comment: " + originalComment_.value_or("(null)");
}

namespace {

std::string baseNameWithoutExtension(const std::string& path) {
  std::string name = path;
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

std::string trimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string BRVTagArtistFromPath(const std::string& path) {
  const std::string name = baseNameWithoutExtension(path);
  const auto sep = name.find(" - ");
  if (name.empty() || sep == std::string::npos) return {};
  return trimBlanks(name.substr(0, sep));
}

std::string BRVTagNameFromPath(const std::string& path) {
  const std::string name = baseNameWithoutExtension(path);
  if (name.empty()) return {};
  const auto sep = name.find(" - ");
  if (sep == std::string::npos) return trimBlanks(name);
  // Later separators stay in the title: "A - B - C.mp3" gives artist "A" and title "B - C".
  return trimBlanks(name.substr(sep + 3));
}
