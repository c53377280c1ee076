#pragma once

#include <brvtag/TagID3.h>

namespace TagLib {
namespace FLAC { class File; }
namespace Ogg { class XiphComment; }
}  // namespace TagLib

// FLAC files: the Xiph comment carries the keys, the custom properties and Serato's data, the
// picture blocks the artwork; an ID3 tag the file already carries stands behind the comment.
class VL_EXPORT BRVTagFLAC : public BRVTagID3 {
 public:
  ~BRVTagFLAC() override;

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  static std::unique_ptr<BRVTagFLAC> tagAtPath(const std::string& path, bool readOnly = false);

  std::vector<BRVTagComment> allComments() const override;

  bool readOnly() const override;
  bool hasID3v1Tag() const override;
  bool hasID3v2Tag() const override;
  bool save(BRVTagError* error = nullptr) override;
  // A FLAC file's DJ data lives in its comment; an ID3v2 tag there is one no reader looks in.
  bool holdsObjectFrames() const override { return false; }

  bool hasImages() const override;
  std::vector<brvtag::Bytes> allImageData() const;
  std::vector<BRVTagImageEntry> allImages() const override;
  void setAllImages(const std::vector<BRVTagImageEntry>& images) override;
  std::optional<BRVTagImage> originalImage() const override;
  std::optional<BRVTagImage> customizedImage() const override;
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
  std::optional<BRVTagSeratoMarker> seratoMarker() const;
  std::optional<BRVTagSeratoGrid> seratoGrid() const;
  bool hasSeratoMetadata() const override;
  bool hasTraktorMetadata() const override;

  TagLib::Ogg::XiphComment* xiphComment() const { return xiph_; }

 protected:
  std::optional<std::string> storedDate() const override;
  void setStoredDate(const std::string& date) override;
  std::vector<std::pair<std::string, std::string>> userTextFields() const override;
  void addUserTextField(const std::string& name, const std::string& value) override;
  std::vector<std::string> copiedGenreValues() const override;
  void setCopiedGenreValues(const std::vector<std::string>& values) override;
  // The standard properties under the table's Xiph keys, with the file's ID3 tag as the row says
  // (and for the rows without a Xiph key).
  std::optional<std::string> readStandardText(const brvtag::StandardPropertyKeys& row) const override;
  void writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) override;
  // The custom properties, under the property table's Xiph (field names), with the ID3 tag's as the fallback keys.
  std::optional<brvtag::Bytes> readCustomProperty(const brvtag::CustomPropertyKeys& keys) const override;
  void writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) override;

 private:
  BRVTagFLAC();
  std::optional<std::string> field(const char* name) const;
  std::optional<std::string> xiphText(const brvtag::StandardPropertyKeys& row) const;
  std::optional<brvtag::Bytes> fieldBytes(const char* name) const;
  void setFieldBytes(const char* name, const brvtag::Bytes& bytes);

  std::unique_ptr<TagLib::FLAC::File> flacfile_;
  TagLib::Ogg::XiphComment* xiph_ = nullptr;
};
