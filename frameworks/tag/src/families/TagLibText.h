#pragma once

#include <taglib/tstring.h>

#include <optional>
#include <string>

// Text between our strings (UTF-8) and TagLib's.
namespace brvtag {

// The UTF-8 text. (TagLib 1.13 no longer tells its null string from an empty one, so there is
// no "none" on this side: a missing value reads as the empty text.)
inline std::optional<std::string> stringWithTagLibString(const TagLib::String& s) { return s.to8Bit(true); }

// A missing value becomes TagLib's empty string.
inline TagLib::String TagLibString(const std::optional<std::string>& s) {
  if (!s) return TagLib::String();
  return TagLib::String(*s, TagLib::String::UTF8);
}

}  // namespace brvtag
