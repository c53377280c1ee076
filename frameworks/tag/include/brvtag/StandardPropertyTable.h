#pragma once

#include <vlplatform/Export.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Where each family keeps the standard text properties (title, artist, ... energy level), one row
// a property: its key in each container and how its value is held as text. BRVTag reads and
// writes every row once, over a family's two primitives (read the text under a key, write it);
// the families know their containers, not the properties.
namespace brvtag {

// How a property's value is held as text.
enum class StandardValueKind : std::uint8_t {
  Text,    // the text as it stands; the empty text is no value
  Number,  // a whole number in decimal; below 1 is no value; a reader takes the leading integer
};

// What a container does with no value (see StandardValueKind).
enum class StandardNoValue : std::uint8_t {
  Removes,  // the key goes
  Kept,     // the key stays, with the empty text or the number as it is
};

// A container's key for a property; no name where the container has no place for it.
struct StandardKey {
  const char* name = nullptr;
  StandardNoValue noValue = StandardNoValue::Removes;
};

// How a FLAC file's Xiph field stands to an ID3 tag the file may also carry.
enum class StandardXiphOverID3 : std::uint8_t {
  Alone,        // the field only
  ReadsBehind,  // the ID3 tag answers when the field has no value; writes go to the field
  Both,         // the ID3 tag answers behind the field and is written with it
};

// The fields every TagLib tag has an accessor for. TagLib reads them its own way (genre numbers
// as names, several values joined, a date's year), so the families go through those accessors.
enum class StandardCommonField : std::uint8_t { None, Title, Artist, Album, Comment, Genre, Year };

struct StandardPropertyKeys {
  const char* property;  // the accessor's name ("title", ...)
  StandardValueKind kind;
  StandardCommonField common;
  StandardKey id3;       // ID3v2 frame id (MP3, WAV, AIFF, a FLAC file's ID3 tag); "TXXX:description" for user text
  StandardKey riffInfo;  // WAV INFO list field, read when the ID3 frame has no value and written with it
  StandardKey xiph;      // FLAC Xiph comment field; without one, a FLAC file's ID3 tag holds the property
  StandardXiphOverID3 xiphOverID3;
  StandardKey mp4;       // MP4 item: an atom name or "----:mean:name"
};

enum StandardPropertyRow : int {
  kTitleRow,
  kArtistRow,
  kAlbumRow,
  kGenreRow,
  kCommentRow,
  kYearRow,
  kTempoRow,
  kInitialKeyRow,
  kModifiedByRow,
  kGroupingRow,
  kEnergyLevelRow,
  kStandardPropertyRows
};

VL_EXPORT const std::array<StandardPropertyKeys, kStandardPropertyRows>& standardPropertyTable();

// The leading decimal integer of a text as a number reader takes it (blanks, a sign, digits); 0
// without one.
VL_EXPORT std::int64_t standardNumberOfText(const std::optional<std::string>& text);
// Whether the text holds a value of the kind.
VL_EXPORT bool standardTextHasValue(StandardValueKind kind, const std::optional<std::string>& text);

}  // namespace brvtag
