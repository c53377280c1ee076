/*
 * Puts the tag interface of BRVTag on top of TagLib's MP4 tag. Objects come from the static
 * tagAtPath, since the constructor is private, and hold the stream, the TagLib file on it and a
 * pointer to that file's tag for their whole life. The protected overrides are given a row of
 * property keys and reach the item through two private readers, one for bytes and one for text.
 * Writing the file is a separate step, save.
 */
#pragma once

#include <brvtag/Serato.h>
#include <brvtag/Tag.h>
#include <vlplatform/Export.h>

#include <memory>

namespace TagLib {
class FileStream;
namespace MP4 { class File; class Tag; }
}  // namespace TagLib

// MP4 files ("m4a", "mp4"): TagLib's item list, cover art, and freeform items for the maker's
// properties, the system's own tag and Serato's data.
class VL_EXPORT BRVTagMP4 : public BRVTag {
 public:
  // Defined out of line because TagLib::MP4::File is only forward declared here: the unique_ptr
  // that holds it needs the complete type to delete it, so an inline or defaulted body in this
  // header would not compile.
  ~BRVTagMP4() override;

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  static std::unique_ptr<BRVTagMP4> tagAtPath(const std::string& path, bool readOnly = false);

  std::vector<BRVTagComment> allComments() const override;

  bool readOnly() const override;
  bool hasID3v1Tag() const override { return false; }
  bool hasID3v2Tag() const override { return false; }
  bool save(BRVTagError* error = nullptr) override;

  // Artwork in the "covr" item; every picture written is PNG.
  bool supportsImages() const override { return true; }
  bool hasImages() const override;
  std::vector<brvtag::Bytes> allImageData() const;
  std::vector<BRVTagImageEntry> allImages() const override;
  void setAllImages(const std::vector<BRVTagImageEntry>& images) override;
  std::optional<BRVTagImage> originalImage() const override;
  std::optional<BRVTagImage> customizedImage() const override;
  // Builds the whole picture through originalImage() just to test for it, so a caller that also
  // needs the picture should fetch it once and test the optional.
  bool hasOriginalImage() const override { return originalImage().has_value(); }
  bool hasCustomizedImage() const override { return customizedImage().has_value(); }
  bool replaceOriginalImage(const BRVTagImage& image) override;
  bool replacePrimaryImage(const BRVTagImage* image, bool markAsCustom);
  void backupOriginalImageAndSetCustomImage(const BRVTagImage& image) override;
  void restoreOriginalImage() override;
  std::vector<BRVTagPicture> allPictures() const override;
  void setAllPictures(const std::vector<BRVTagPicture>& pictures) override;

  BRVTagCuePointList seratoCuePoints() const override;
  void setSeratoCuePoints(const BRVTagCuePointList& cuePoints) override;
  void setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints);
  void setSeratoCuePointsOld(const BRVTagCuePointList& cuePoints);
  void setSeratoCuePointsNew(const BRVTagCuePointList& cuePoints);
  std::optional<BRVTagSeratoMarker> seratoMarker() const;
  std::optional<brvtag::Bytes> oldSeratoMarkerData() const;
  std::optional<BRVTagSeratoGrid> seratoGrid() const;
  bool hasSeratoMetadata() const override;
  bool hasTraktorMetadata() const override;

  // The pointer is borrowed: the tag belongs to the TagLib file, so callers must not delete it or
  // keep it after this object is gone.
  TagLib::MP4::Tag* mp4Tag() const { return tag_; }

 protected:
  std::optional<std::string> storedDate() const override;
  void setStoredDate(const std::string& date) override;
  std::vector<std::pair<std::string, std::string>> userTextFields() const override;
  void addUserTextField(const std::string& name, const std::string& value) override;
  // The standard properties under the table's MP4 item names.
  std::optional<std::string> readStandardText(const brvtag::StandardPropertyKeys& row) const override;
  void writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) override;
  // The custom properties, under the property table's MP4 (freeform items holding the tag data as text) keys.
  bool storesCustomProperties() const override { return true; }
  std::optional<brvtag::Bytes> readCustomProperty(const brvtag::CustomPropertyKeys& keys) const override;
  void writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) override;

 private:
  BRVTagMP4();
  std::optional<brvtag::Bytes> itemBytes(const char* name) const;
  std::optional<std::string> itemText(const char* name) const;
  void setItemBytes(const char* name, const brvtag::Bytes& bytes);

  // Must stay declared before file_: members are destroyed in reverse order, so the TagLib file
  // goes away while its stream still exists.
  std::unique_ptr<brvtag::SwitchableStream> fileStream_;
  bool streamReadOnly_ = false;
  std::unique_ptr<TagLib::MP4::File> file_;
  // Owned by file_, and null until set; it dangles once file_ is reset or replaced, so both must
  // change together.
  TagLib::MP4::Tag* tag_ = nullptr;
};
