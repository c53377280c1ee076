/*
 * Keeps binary data in the frames of the ID3v2 tag: custom properties and Serato markers and grids
 * in GEOB frames, which are told apart by description, and Traktor data in a PRIV frame, which is
 * found by its owner. Reads and writes of GEOB data share one lookup by description, and an
 * existing frame is updated in place. Changes are made to the tag in memory and reach the file
 * when it is saved.
 */
#include <brvtag/CustomPropertyTable.h>
#include <brvtag/TagID3.h>

#include "families/FamilySupport.h"
#include "families/TagLibBytes.h"
#include "families/TagLibText.h"

#include <vlplatform/Log.h>

#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/privateframe.h>

#include <cmath>
#include <cstring>

using brvtag::bytesOf;
using brvtag::byteVectorOf;
using namespace TagLib;

// Gives the first frame whose description matches exactly, or null for a null or empty
// description. The tag owns the frame, so the pointer is dead once the frame is removed with
// deletion.
ID3v2::GeneralEncapsulatedObjectFrame* BRVTagID3::findGEOB(const char* description) const {
  if (!v2Tag_ || !description || !*description) return nullptr;
  for (auto* f : v2Tag_->frameList("GEOB")) {
    auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(f);
    if (g && g->description().to8Bit(true) == description) return g;
  }
  return nullptr;
}

std::optional<brvtag::Bytes> BRVTagID3::geobObject(const char* description) const {
  auto* g = findGEOB(description);
  // Nullopt means no frame; a frame with an empty object gives empty bytes.
  if (!g) return std::nullopt;
  return bytesOf(g->object());
}

std::optional<brvtag::Bytes> BRVTagID3::readCustomProperty(const brvtag::CustomPropertyKeys& keys) const {
  return geobObject(keys.id3);
}

void BRVTagID3::writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) {
  const char* description = keys.id3;
  if (!v2Tag_ || !description || !*description) return;
  auto* frame = findGEOB(description);
  // A null property and a property without data both lead to removal of the frame.
  const auto data = property ? property->tagData() : std::nullopt;
  if (data) {
    if (frame) {
      // Only the object is replaced, so the MIME type and file name of an existing frame stay as
      // they were.
      frame->setObject(byteVectorOf(*data));
    } else {
      auto* g = new ID3v2::GeneralEncapsulatedObjectFrame();
      g->setDescription(String(description, String::Latin1));
      g->setMimeType("application/json");
      g->setObject(byteVectorOf(*data));
      v2Tag_->addFrame(g);
    }
  } else if (frame) {
    v2Tag_->removeFrame(frame, true);
  }
}

// Serato

void BRVTagID3::setSeratoFrame(const char* description, const brvtag::Bytes& data) {
  // Callers must make sure that v2Tag_ is set: the lookup copes with null, but adding a new frame
  // below does not.
  if (auto* frame = findGEOB(description)) {
    frame->setObject(byteVectorOf(data));
    return;
  }
  auto* g = new ID3v2::GeneralEncapsulatedObjectFrame();
  g->setTextEncoding(String::Latin1);
  g->setDescription(String(description, String::Latin1));
  g->setMimeType("application/octet-stream");
  g->setObject(byteVectorOf(data));
  v2Tag_->addFrame(g);
}

std::optional<BRVTagSeratoMarker> BRVTagID3::seratoMarker() const {
  auto data = geobObject("Serato Markers2");
  if (!data) return std::nullopt;
  return BRVTagSeratoMarker::markerWithData(*data);
}

std::optional<brvtag::Bytes> BRVTagID3::oldSeratoMarkerData() const {
  auto data = geobObject("Serato Markers_");
  if (!data) return std::nullopt;
  auto marker = BRVTagSeratoMarkerOld::markerWithDataForFileType(*data, "mp3");
  if (!marker) return std::nullopt;
  // The bytes are written anew from the parsed marker, not passed through, so data that cannot be
  // parsed gives nullopt.
  return marker->markerDataForFileType("mp3");
}

std::optional<BRVTagSeratoGrid> BRVTagID3::seratoGrid() const {
  auto data = geobObject("Serato BeatGrid");
  if (!data) return std::nullopt;
  return BRVTagSeratoGrid::gridWithData(*data);
}

BRVTagCuePointList BRVTagID3::seratoCuePoints() const {
  return brvtag::cuePointsOfMarker(seratoMarker());
}

void BRVTagID3::setSeratoCuePointsOld(const BRVTagCuePointList& cuePoints) {
  if (!v2Tag_) return;
  auto* frame = findGEOB("Serato Markers_");
  // An empty list deletes the frame instead of storing a marker without cue points.
  if (cuePoints.empty()) {
    if (frame) v2Tag_->removeFrame(frame, true);
    return;
  }
  std::optional<BRVTagSeratoMarkerOld> read;
  // The stored marker is handed on with the new cue points, so the result can build on it; without
  // a frame, read stays nullopt.
  if (frame) read = BRVTagSeratoMarkerOld::markerWithDataForFileType(bytesOf(frame->object()), "mp3");
  const auto marker = brvtag::oldMarkersWithCuePoints(std::move(read), cuePoints);
  setSeratoFrame("Serato Markers_", marker.markerDataForFileType("mp3"));
}

void BRVTagID3::setSeratoCuePointsNew(const BRVTagCuePointList& cuePoints) {
  if (!v2Tag_) return;
  auto* frame = findGEOB("Serato Markers2");
  if (cuePoints.empty()) {
    if (frame) v2Tag_->removeFrame(frame, true);
    return;
  }
  std::optional<BRVTagSeratoMarker> read;
  if (frame) read = BRVTagSeratoMarker::markerWithData(bytesOf(frame->object()));
  const auto marker = brvtag::markers2WithCuePoints(std::move(read), cuePoints);
  const auto data = marker.markerData();
  // If the marker cannot be encoded, the failure is logged and the present frame stays unchanged.
  if (!data) {
    brvtag::logMarkerNotSaved(marker.description());
    return;
  }
  setSeratoFrame("Serato Markers2", *data);
}

void BRVTagID3::setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  setSeratoCuePointsOld(cuePoints);
  setSeratoCuePointsNew(cuePoints);
  // Taking the frame out and adding it again puts it last: Markers2, BeatGrid, Markers_ becomes
  // BeatGrid, Markers_, Markers2. The false keeps the object alive for the second call.
  if (auto* frame = findGEOB("Serato Markers2")) {
    v2Tag_->removeFrame(frame, false);
    v2Tag_->addFrame(frame);
  }
}

void BRVTagID3::setSeratoCuePoints(const BRVTagCuePointList& cuePoints) {
  // An empty list skips the grid step and goes straight on to remove both marker frames.
  setRawSeratoCuePoints(cuePoints.empty() ? cuePoints : brvtag::cuePointsOnGrid(cuePoints, seratoGrid()));
}

bool BRVTagID3::hasSeratoMetadata() const {
  if (!v2Tag_) return false;
  for (auto* f : v2Tag_->frameList("GEOB")) {
    auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(f);
    if (g && g->description().find("Serato") >= 0) return true;
  }
  return false;
}

// Traktor

ID3v2::PrivateFrame* BRVTagID3::findTraktorPrivateFrame() const {
  if (!v2Tag_) return nullptr;
  for (auto* f : v2Tag_->frameList("PRIV")) {
    auto* p = dynamic_cast<ID3v2::PrivateFrame*>(f);
    // The search is case-sensitive and accepts "TRAKTOR" anywhere in the owner text.
    if (p && p->owner().find("TRAKTOR") >= 0) return p;
  }
  return nullptr;
}

bool BRVTagID3::hasTraktorMetadata() const { return findTraktorPrivateFrame() != nullptr; }

void BRVTagID3::setTraktorCuePoints(const BRVTagCuePointList& cuePoints) {
  // The lookup gives one frame at a time and each removal deletes it, so the search starts again
  // until none is left. This happens for a non-empty list too, before the base class takes the cue
  // points.
  if (v2Tag_)
    while (auto* p = findTraktorPrivateFrame()) v2Tag_->removeFrame(p, true);
  BRVTag::setTraktorCuePoints(cuePoints);
}
