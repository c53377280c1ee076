#pragma once

#include <brvtag/TagData.h>
#include <vlplatform/Export.h>

#include <optional>
#include <string>

// Encoded artwork with the maker's marker: the EXIF lens-make entry tells the file's own picture
// (kept as a backup) from a picture put in its place.
class VL_EXPORT BRVTagDataImage {
 public:
  BRVTagDataImage() = default;
  explicit BRVTagDataImage(brvtag::Bytes imageData) : imageData_(std::move(imageData)) {}
  static BRVTagDataImage dataImageWithImageData(brvtag::Bytes imageData) {
    return BRVTagDataImage(std::move(imageData));
  }

  static constexpr const char* originalLensMakeString = "__brv_original_album_artwork__";
  static constexpr const char* customizedLensMakeString = "__brv_customized_album_artwork__";

  const brvtag::Bytes& imageData() const { return imageData_; }

  // The EXIF lens make of the picture; none without one or when the bytes are no picture.
  std::optional<std::string> lensMake() const;
  // Writes (or with none removes) the entry; the picture keeps its format and pixels. Bytes that
  // cannot be rewritten stay as they are.
  void setLensMake(const std::optional<std::string>& value);

  bool isOriginalImage() const;
  void setIsOriginalImage(bool value);
  bool isCustomImage() const;
  void setIsCustomImage(bool value);

 private:
  brvtag::Bytes imageData_;
};
