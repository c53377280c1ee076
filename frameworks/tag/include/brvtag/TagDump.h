#pragma once

#include <brvtag/TagCopy.h>
#include <vlplatform/Export.h>

#include <optional>
#include <string>

// A plain-text report of every tag of an audio file (standard keys, ID3v2 frames, MP4 items,
// Xiph fields, the maker's properties, Serato data, artwork markers), read through TagLib
// directly; or one of the error texts ("not a valid mpeg file\n", ...). Changes nothing.
VL_EXPORT std::optional<std::string> BRVTagDescription(const std::string& path);
