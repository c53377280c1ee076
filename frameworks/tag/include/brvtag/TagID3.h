#pragma once

#include <brvtag/Serato.h>
#include <brvtag/Tag.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TagLib {
class FileStream;
namespace MPEG { class File; }
namespace ID3v1 { class Tag; }
namespace ID3v2 { class Tag; class Frame; class GeneralEncapsulatedObjectFrame; class PrivateFrame; }
}  // namespace TagLib

// MP3 files: the ID3v2 tag (created in memory when missing) with the ID3v1 tag as fallback.
// The WAV, AIFF and FLAC families derive from it and hand it the ID3v2 tag of their container.
class VL_EXPORT BRVTagID3 : public BRVTag {
 public:
  ~BRVTagID3() override;

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  static std::unique_ptr<BRVTagID3> tagAtPath(const std::string& path, bool readOnly = false);

  // The grouping's two frames: iTunes' GRP1 and the older TIT1.
  std::optional<std::string> GRP1Grouping() const;
  void setGRP1Grouping(const std::optional<std::string>& v);
  std::optional<std::string> TIT1Grouping() const;
  void setTIT1Grouping(const std::optional<std::string>& v);

  std::vector<BRVTagComment> allComments() const override;
  void deleteExtraneousComments() override;
  void deleteID3v1Comment() override;
  bool hasID3v1Tag() const override;
  bool hasID3v2Tag() const override;
  bool readOnly() const override;
  bool requiresSaving() const override { return requiresSavingFlag_; }
  bool save(BRVTagError* error = nullptr) override;

  // Serato markers and beat grid.
  BRVTagCuePointList seratoCuePoints() const override;
  void setSeratoCuePoints(const BRVTagCuePointList& cuePoints) override;
  void setRawSeratoCuePoints(const BRVTagCuePointList& cuePoints);
  void setSeratoCuePointsOld(const BRVTagCuePointList& cuePoints);
  void setSeratoCuePointsNew(const BRVTagCuePointList& cuePoints);
  std::optional<BRVTagSeratoMarker> seratoMarker() const;
  std::optional<brvtag::Bytes> oldSeratoMarkerData() const;
  std::optional<BRVTagSeratoGrid> seratoGrid() const;
  bool hasSeratoMetadata() const override;
  // Traktor's private frames are only found and removed.
  TagLib::ID3v2::PrivateFrame* findTraktorPrivateFrame() const;
  bool hasTraktorMetadata() const override;
  void setTraktorCuePoints(const BRVTagCuePointList& cuePoints) override;

  // Pictures in APIC frames.
  bool supportsImages() const override { return true; }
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

  TagLib::ID3v2::Tag* v2Tag() const { return v2Tag_; }
  // Whether the family's ID3v2 tag is one that readers look in for object frames.
  virtual bool holdsObjectFrames() const { return true; }

 protected:
  // The standard properties under the table's ID3 keys: the ID3v2 frame, with the ID3v1 tag
  // behind it for the fields it has.
  // An MP3 file's APE tag answers for what the ID3 tags lack.
  std::optional<std::string> readStandardText(const brvtag::StandardPropertyKeys& row) const override;
  std::optional<std::string> readID3Text(const brvtag::StandardPropertyKeys& row) const;
  std::optional<std::string> copiedGenre() const override;
  std::vector<std::string> copiedGenreValues() const override;
  std::optional<std::string> storedDate() const override;
  void setStoredDate(const std::string& date) override;
  std::vector<std::pair<std::string, std::string>> userTextFields() const override;
  void addUserTextField(const std::string& name, const std::string& value) override;
  void addObjectFramesOf(const BRVTag& other) override;
  void writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) override;
  // The custom properties, under the property table's ID3 (GEOB frame descriptions) keys.
  bool storesCustomProperties() const override { return true; }
  std::optional<brvtag::Bytes> readCustomProperty(const brvtag::CustomPropertyKeys& keys) const override;
  void writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property) override;
  BRVTagID3();
  bool openMPEG(const std::string& path, bool readOnly);
  // The first GEOB frame whose description is exactly the text.
  TagLib::ID3v2::GeneralEncapsulatedObjectFrame* findGEOB(const char* description) const;
  std::optional<brvtag::Bytes> geobObject(const char* description) const;
  void setSeratoFrame(const char* description, const brvtag::Bytes& data);
  std::optional<std::string> firstTextFrame(const char* id) const;
  void setFirstTextFrame(const char* id, const std::optional<std::string>& v, bool emptyRemoves);
  std::optional<std::string> userText(const char* description) const;
  void setUserText(const char* description, const std::optional<std::string>& v);
  std::optional<std::string> primaryComment() const;
  void setPrimaryComment(const std::optional<std::string>& v);
  void setGroupingFrames(const std::optional<std::string>& v);
  bool saveFailed(BRVTagError* error) const;
  // TagLib's writes of both ID3 tags into the file the stream is on.
  bool writeMPEG();

  std::unique_ptr<brvtag::SwitchableStream> fileStream_;
  bool streamReadOnly_ = false;
  std::unique_ptr<TagLib::MPEG::File> file_;
  TagLib::ID3v1::Tag* v1Tag_ = nullptr;
  TagLib::ID3v2::Tag* v2Tag_ = nullptr;
  bool requiresSavingFlag_ = false;
};

// Decodes the body of a GRP1 frame that TagLib did not parse: an encoding byte, then text.
VL_EXPORT std::optional<std::string> BRVTagDecodeGRP1FrameData(const std::uint8_t* bytes, std::uint32_t length);
