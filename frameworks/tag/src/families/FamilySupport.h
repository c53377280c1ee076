#pragma once

#include <brvtag/Comment.h>
#include <brvtag/CuePoint.h>
#include <brvtag/DataImage.h>
#include <brvtag/Image.h>
#include <brvtag/Serato.h>
#include <brvtag/TagData.h>

#include "families/TagLibBytes.h"

#include <brvtag/StandardPropertyTable.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the ID3, FLAC and MP4 families do alike once their container has handed over the bytes:
// Serato cue lists, the single primary comment and the original/custom picture markers.
namespace brvtag {

// User text names that the property tables or the loudness data use ("EnergyLevel",
// "initialkey", "iTunNORM"): those go by their rows, or are dropped; any other is a user's own.
inline bool isKnownUserTextName(const std::string& name) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string wanted = lower(name);
  if (wanted.rfind("itun", 0) == 0) return true;
  // The loudness of the input's audio, which the result no longer has.
  if (wanted.rfind("replaygain_", 0) == 0) return true;
  for (const auto& row : standardPropertyTable())
    for (const char* key : {row.id3.name, row.xiph.name, row.mp4.name}) {
      if (!key) continue;
      std::string k(key);
      if (const auto colon = k.rfind(':'); colon != std::string::npos) k = k.substr(colon + 1);
      if (lower(k) == wanted) return true;
    }
  return false;
}

// Fields every container holds under a name of its own that the tag model carries as a user's
// text field by its Xiph and MP4 name: the record label (ID3 "TPUB") and the recording's code
// (ID3 "TSRC"). A FLAC file's LABEL and ISRC reach every other format with them.
struct NamedTextFrame {
  const char* name;  // the Xiph field, and the MP4 freeform item's name
  const char* id3;   // the ID3v2 frame
};
inline constexpr NamedTextFrame kNamedTextFrames[] = {{"LABEL", "TPUB"}, {"ISRC", "TSRC"}};

// The ID3 frame of `name` (any letter case), or none.
inline const char* namedTextFrameFor(const std::string& name) {
  for (const auto& named : kNamedTextFrames) {
    if (name.size() != std::char_traits<char>::length(named.name)) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == named.name[i];
    if (same) return named.id3;
  }
  return nullptr;
}

// The marker's cue points in seconds.
inline BRVTagCuePointList cuePointsOfMarker(const std::optional<BRVTagSeratoMarker>& marker) {
  BRVTagCuePointList list;
  if (marker)
    for (const auto& c : marker->cuePoints()) list.emplace_back(c.position() / 1000.0, c.label());
  return list;
}

// The cue points moved onto the beats of the grid; as they are without one.
inline BRVTagCuePointList cuePointsOnGrid(const BRVTagCuePointList& cuePoints,
                                          const std::optional<BRVTagSeratoGrid>& grid) {
  if (!grid) return cuePoints;
  BRVTagCuePointList moved;
  for (const auto& c : cuePoints) moved.emplace_back(grid->gridTimeForTime(c.time()), c.name());
  return moved;
}

// The Markers2 entries of the cue points, indexed in order.
inline std::vector<BRVTagSeratoCuePoint> seratoCuePointRecords(const BRVTagCuePointList& cuePoints) {
  std::vector<BRVTagSeratoCuePoint> records;
  for (std::size_t i = 0; i < cuePoints.size(); ++i)
    records.push_back(BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(
        std::int16_t(i), milliseconds(cuePoints[i].time()), cuePoints[i].name()));
  return records;
}

// The first-version slots of the cue points (no names), indexed in order.
inline std::vector<BRVTagSeratoCuePointOld> seratoCuePointOldRecords(const BRVTagCuePointList& cuePoints) {
  std::vector<BRVTagSeratoCuePointOld> records;
  for (std::size_t i = 0; i < cuePoints.size(); ++i)
    records.push_back(
        BRVTagSeratoCuePointOld::cuePointWithIndexPosition(std::int16_t(i), milliseconds(cuePoints[i].time())));
  return records;
}

// The Markers2 block read from the file holding the cue points instead, or a new version 1.1 block.
inline BRVTagSeratoMarker markers2WithCuePoints(std::optional<BRVTagSeratoMarker> marker,
                                                const BRVTagCuePointList& cuePoints) {
  if (!marker) {
    marker.emplace();
    marker->setMajor(1);
    marker->setMinor(1);
  }
  marker->setCuePoints(seratoCuePointRecords(cuePoints));
  return std::move(*marker);
}

// The first-version block read from the file holding the cue points instead, or a new version 2.5
// block.
inline BRVTagSeratoMarkerOld oldMarkersWithCuePoints(std::optional<BRVTagSeratoMarkerOld> marker,
                                                     const BRVTagCuePointList& cuePoints) {
  if (!marker) {
    marker.emplace();
    marker->setMajor(2);
    marker->setMinor(5);
  }
  marker->setCuePoints(seratoCuePointOldRecords(cuePoints));
  return std::move(*marker);
}

// A block that cannot be encoded is not written: the file keeps what it had.
inline void logMarkerNotSaved(const std::string& description) {
  vl::log::printf(vl::log::Level::Error, "Failed to render marker %s -- Serato cue points NOT SAVED",
                  description.c_str());
}

// Families with one comment field list it as the primary comment.
inline std::vector<BRVTagComment> primaryCommentList(const std::optional<std::string>& text) {
  if (!text) return {};
  BRVTagComment c;
  c.setComment(text);
  c.setIsPrimary(true);
  return {c};
}

// The picture marked original; without one, the primary picture unless it is the custom one.
inline std::optional<BRVTagImage> originalImageIn(const std::vector<Bytes>& all, bool primaryIsLast) {
  if (all.empty()) return std::nullopt;
  for (const auto& data : all)
    if (BRVTagDataImage(data).isOriginalImage()) return BRVTagImage::imageWithData(data);
  const Bytes& primary = primaryIsLast ? all.back() : all.front();
  if (BRVTagDataImage(primary).isCustomImage()) return std::nullopt;
  return BRVTagImage::imageWithData(primary);
}

// The first picture marked custom.
inline std::optional<BRVTagImage> customizedImageIn(const std::vector<Bytes>& all) {
  for (const auto& data : all)
    if (BRVTagDataImage(data).isCustomImage()) return BRVTagImage::imageWithData(data);
  return std::nullopt;
}

}  // namespace brvtag
