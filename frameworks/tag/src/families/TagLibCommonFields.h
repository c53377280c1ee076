#pragma once

#include <brvtag/StandardPropertyTable.h>

#include "families/TagLibGenre.h"
#include "families/TagLibText.h"

#include <taglib/tag.h>

#include <optional>
#include <string>

// The fields every TagLib tag has, through TagLib's own accessors: each format reads them its way
// (genre numbers as names, several values joined, the year of a date) and removes a field set
// empty (or to year 0).
namespace brvtag {

inline std::optional<std::string> commonFieldText(const TagLib::Tag& tag, StandardCommonField field) {
  switch (field) {
    case StandardCommonField::Title: return stringWithTagLibString(tag.title());
    case StandardCommonField::Artist: return stringWithTagLibString(tag.artist());
    case StandardCommonField::Album: return stringWithTagLibString(tag.album());
    case StandardCommonField::Comment: return stringWithTagLibString(tag.comment());
    case StandardCommonField::Genre: return stringWithTagLibString(genreText(tag));
    case StandardCommonField::Year: return std::to_string(tag.year());
    case StandardCommonField::None: break;
  }
  return std::nullopt;
}

// A year below 1 is none.
inline void setCommonFieldText(TagLib::Tag& tag, StandardCommonField field, const std::optional<std::string>& text) {
  switch (field) {
    case StandardCommonField::Title: tag.setTitle(TagLibString(text)); break;
    case StandardCommonField::Artist: tag.setArtist(TagLibString(text)); break;
    case StandardCommonField::Album: tag.setAlbum(TagLibString(text)); break;
    case StandardCommonField::Comment: tag.setComment(TagLibString(text)); break;
    case StandardCommonField::Genre: tag.setGenre(TagLibString(text)); break;
    case StandardCommonField::Year: {
      const std::int64_t year = standardNumberOfText(text);
      tag.setYear(year < 1 ? 0u : static_cast<unsigned int>(year));
      break;
    }
    case StandardCommonField::None: break;
  }
}

}  // namespace brvtag
