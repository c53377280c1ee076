#pragma once

#include <vlplatform/Export.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Font files the application ships, made ready for Qt's font database. Qt registers a face
// under the family in its name table, so the faces of a family cut as separate static fonts
// ("Jost Medium", "Jost SemiBold") land in families of their own and a weight asked of the main
// family never reaches them. The readers here unwrap WOFF 1.0 files into the plain TrueType or
// OpenType font and put every face back into its family. Files are read as untrusted input:
// every count and length is checked against the data before anything is allocated.
namespace vl::ui::fontfile {

// Largest font file read (bytes), and largest font a WOFF file may unwrap to.
inline constexpr std::size_t kMaxFileSize = std::size_t(32) << 20;
inline constexpr std::size_t kMaxFontSize = std::size_t(64) << 20;
// More tables than any real font carries.
inline constexpr std::size_t kMaxTables = 256;

struct Table {
  std::uint32_t tag = 0;
  std::vector<std::uint8_t> data;
};

// A font as its version word ('true', 0x00010000 or 'OTTO') and its tables.
struct VL_EXPORT Font {
  std::uint32_t version = 0;
  std::vector<Table> tables;
  const Table* find(std::uint32_t tag) const;
};

VL_EXPORT bool isWoff(std::span<const std::uint8_t> data);

// The font inside a WOFF 1.0 file; none (and the reason) when the file is damaged.
VL_EXPORT std::optional<Font> readWoff(std::span<const std::uint8_t> data, std::string* error = nullptr);
// A TrueType or OpenType font (not a collection); none (and the reason) when it is damaged.
VL_EXPORT std::optional<Font> readSfnt(std::span<const std::uint8_t> data, std::string* error = nullptr);
// The font file: tables sorted by tag, four-byte aligned, with their checksums and the head
// table's checksum adjustment.
VL_EXPORT std::vector<std::uint8_t> writeSfnt(const Font& font);

// The family and style a face names for itself: its typographic family and style (name IDs 16
// and 17) when it has them, else the legacy family and style (IDs 1 and 2).
struct FaceNames {
  std::string family;
  std::string style;
};
VL_EXPORT std::optional<FaceNames> faceNames(const Font& font);

// The family the face belongs to: its typographic family, or, for a face whose legacy family
// ends with the name of its own weight ("Jost Medium" of weight 500), the family without it; the
// style then names the weight (and keeps "Italic"). None when the face already names its family.
VL_EXPORT std::optional<FaceNames> foldedFaceNames(const Font& font);

// Rewrites the legacy family and style (IDs 1 and 2) of every platform's English or Unicode
// names to the folded ones, the family followed by `familySuffix`; false when that changes
// nothing. Other names stay as they were. (A suffix keeps a subset of a face, such as its
// extended-Latin half, apart from the main file of the same face, which it would otherwise
// shadow; the fonts of the views name both families.)
VL_EXPORT bool foldFamily(Font& font, std::string_view familySuffix = {});

// A font file (WOFF or plain) as font data Qt can register, with its family folded.
VL_EXPORT std::optional<std::vector<std::uint8_t>> prepareFontData(std::span<const std::uint8_t> data,
                                                                   std::string* error = nullptr,
                                                                   std::string_view familySuffix = {});

constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

}  // namespace vl::ui::fontfile
