#pragma once

// The tag model's cue points and the collections' cue points hold the same values; these turn
// one into the other where the tag object hands lists to the collection links.
#include <brvtag/CuePoint.h>
#include <brvtag/dj/DJTypes.h>

namespace brvtag::dj {

inline CuePoints fromTagCuePoints(const BRVTagCuePointList& list) {
  CuePoints out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(CuePoint{p.time(), p.name()});
  return out;
}

inline BRVTagCuePointList toTagCuePoints(const CuePoints& list) {
  BRVTagCuePointList out;
  out.reserve(list.size());
  for (const auto& p : list) out.emplace_back(p.time, p.name);
  return out;
}

}  // namespace brvtag::dj
