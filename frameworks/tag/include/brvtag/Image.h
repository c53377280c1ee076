#pragma once

#include <brvtag/TagData.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// A decoded picture, as the tag families hand artwork to callers. Families store pictures as
// PNG made from the picture's full bitmap.
class VL_EXPORT BRVTagImage {
 public:
  // nullopt when the bytes are no picture the decoder reads (PNG, JPEG, GIF, BMP, ...).
  static std::optional<BRVTagImage> imageWithData(std::span<const std::uint8_t> encoded);

  int width() const;
  int height() const;
  // The PNG encoding of the bitmap, or nullopt when encoding cannot be finished.
  std::optional<brvtag::Bytes> pngData() const;

  ~BRVTagImage();
  BRVTagImage(const BRVTagImage&);
  BRVTagImage& operator=(const BRVTagImage&);

 private:
  struct Impl;
  explicit BRVTagImage(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

// The keys of the image dictionaries that allImages gives and setAllImages takes.
extern "C" VL_EXPORT const char* const BRVTagImageDictionaryImageKey;
extern "C" VL_EXPORT const char* const BRVTagImageDictionaryImageTypeKey;

// One image dictionary: the picture (BRVTagImageDictionaryImageKey) and its ID3 picture type
// (BRVTagImageDictionaryImageTypeKey).
struct BRVTagImageEntry {
  BRVTagImage image;
  std::uint32_t type = 0;
};

// One picture as a file stores it, for carrying it to another file unchanged: the encoded bytes
// as they stand, their MIME type, the picture type (the ID3v2 and FLAC numbering: 3 front cover,
// 0 other) and the description.
struct BRVTagPicture {
  brvtag::Bytes data;
  std::string mimeType;
  std::uint32_t type = 0;
  std::string description;
};

namespace brvtag {
// The MIME type of picture bytes by their signature; `fallback` when none is known.
VL_EXPORT std::string pictureMimeType(std::span<const std::uint8_t> data, const std::string& fallback);
}  // namespace brvtag
