#pragma once

#include <vlplatform/Export.h>

#include <array>

// Where each family keeps the maker's custom properties and the system's own tag, one row a
// property: the key it is stored under in each container. Reading and writing a property is done
// once, in BRVTag, over a family's two primitives (read the bytes under a key, write them).
namespace brvtag {

struct CustomPropertyKeys {
  const char* property;  // the accessor's name ("brvKey", ...)
  const char* id3;       // the description of an ID3v2 GEOB frame (also in WAV, AIFF and FLAC files)
  const char* xiph;      // the name of a FLAC file's Xiph comment field
  const char* mp4;       // the name of an MP4 freeform item ("----:mean:name")
};

enum CustomPropertyRow : int { kKeyRow, kEnergyRow, kBeatGridRow, kCuePointsRow, kVelmoraRow, kCustomPropertyRows };

VL_EXPORT const std::array<CustomPropertyKeys, kCustomPropertyRows>& customPropertyTable();

}  // namespace brvtag
