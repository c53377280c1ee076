#pragma once

#include <brvtag/Comment.h>
#include <brvtag/CuePoint.h>
#include <brvtag/CustomProperty.h>
#include <brvtag/DJLinks.h>
#include <brvtag/Error.h>
#include <brvtag/Image.h>
#include <brvtag/StandardPropertyTable.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brvtag {
class SwitchableStream;
struct CustomPropertyKeys;
}  // namespace brvtag

// The tags of one audio file as one object, whatever the file's tag family. tagAtPath picks the
// family by the file's extension: ID3 ("mp3"), MP4 ("m4a", "mp4"), WAV ("wav"), AIFF ("aif",
// "aiff"), FLAC ("flac"). A tag object is created, used and dropped by one thread; it keeps the
// file open for its lifetime and writes only in save().
class VL_EXPORT BRVTag {
 public:
  virtual ~BRVTag();
  BRVTag(const BRVTag&) = delete;
  BRVTag& operator=(const BRVTag&) = delete;

  // "artist", "album", "year", "title", "comment", "tempo", "initialKey".
  static const std::vector<std::string>& standardPropertyKeys();
  // mp3, m4a, mp4, wav, aif, aiff, flac.
  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  // A tag of the first family that takes the path, or nullptr (no family, or the file does not
  // open).
  static std::unique_ptr<BRVTag> tagAtPath(const std::string& path, bool readOnly = false);

  // Process-wide algorithm versions of the maker's analysis service (see CustomProperty.h).
  static bool validAlgorithmVersions();
  static bool updateAlgorithmVersionsFromJSON(std::string_view body);
  // Asks the analysis service ("analysis service URL" setting, none by default) for the latest
  // versions in the background ("/Services/Analysis/LatestAlgorithmVersions") and applies its
  // answer there; a failure is logged and changes nothing. Without an address nothing is sent.
  static void updateAlgorithmVersions();

  const std::string& path() const { return path_; }
  void setPath(std::string p) { path_ = std::move(p); }
  bool shouldStripID3v1Tag() const { return shouldStripID3v1Tag_; }
  void setShouldStripID3v1Tag(bool v) { shouldStripID3v1Tag_ = v; }
  virtual bool requiresSaving() const { return requiresSaving_; }

  // Standard text keys, one row each of the standard property table (StandardPropertyTable.h);
  // a missing text is nullopt, a missing number 0.
  std::optional<std::string> standardText(brvtag::StandardPropertyRow row) const;
  void setStandardText(brvtag::StandardPropertyRow row, const std::optional<std::string>& v);
  std::int64_t standardNumber(brvtag::StandardPropertyRow row) const;
  void setStandardNumber(brvtag::StandardPropertyRow row, std::int64_t v);

  std::optional<std::string> artist() const { return standardText(brvtag::kArtistRow); }
  void setArtist(const std::optional<std::string>& v) { setStandardText(brvtag::kArtistRow, v); }
  std::optional<std::string> album() const { return standardText(brvtag::kAlbumRow); }
  void setAlbum(const std::optional<std::string>& v) { setStandardText(brvtag::kAlbumRow, v); }
  std::optional<std::string> title() const { return standardText(brvtag::kTitleRow); }
  void setTitle(const std::optional<std::string>& v) { setStandardText(brvtag::kTitleRow, v); }
  std::optional<std::string> comment() const { return standardText(brvtag::kCommentRow); }
  void setComment(const std::optional<std::string>& v) { setStandardText(brvtag::kCommentRow, v); }
  std::optional<std::string> genre() const { return standardText(brvtag::kGenreRow); }
  void setGenre(const std::optional<std::string>& v) { setStandardText(brvtag::kGenreRow, v); }
  std::optional<std::string> initialKey() const { return standardText(brvtag::kInitialKeyRow); }
  void setInitialKey(const std::optional<std::string>& v) { setStandardText(brvtag::kInitialKeyRow, v); }
  std::optional<std::string> modifiedBy() const { return standardText(brvtag::kModifiedByRow); }
  void setModifiedBy(const std::optional<std::string>& v) { setStandardText(brvtag::kModifiedByRow, v); }
  std::optional<std::string> grouping() const { return standardText(brvtag::kGroupingRow); }
  void setGrouping(const std::optional<std::string>& v) { setStandardText(brvtag::kGroupingRow, v); }
  std::int64_t year() const { return standardNumber(brvtag::kYearRow); }
  void setYear(std::int64_t v) { setStandardNumber(brvtag::kYearRow, v); }
  std::int64_t tempo() const { return standardNumber(brvtag::kTempoRow); }
  void setTempo(std::int64_t v) { setStandardNumber(brvtag::kTempoRow, v); }
  std::int64_t energyLevel() const { return standardNumber(brvtag::kEnergyLevelRow); }
  void setEnergyLevel(std::int64_t v) { setStandardNumber(brvtag::kEnergyLevelRow, v); }

  // Artwork.
  virtual std::vector<BRVTagImageEntry> allImages() const;
  virtual void setAllImages(const std::vector<BRVTagImageEntry>& images);
  std::vector<BRVTagImageEntry> images() const { return allImages(); }
  std::optional<BRVTagImage> primaryImage() const;
  virtual std::optional<BRVTagImage> originalImage() const;
  virtual std::optional<BRVTagImage> customizedImage() const;
  virtual bool supportsImages() const;
  virtual bool hasImages() const;
  virtual bool hasOriginalImage() const;
  virtual bool hasCustomizedImage() const;
  virtual bool replaceOriginalImage(const BRVTagImage& image);
  bool replaceImage(const BRVTagImage& image) { return replaceOriginalImage(image); }
  virtual void backupOriginalImageAndSetCustomImage(const BRVTagImage& image);
  virtual void restoreOriginalImage();
  // The pictures as the file stores them, in order, and replacing them all with pictures kept as
  // they are (bytes, type and description, as far as the family holds them).
  virtual std::vector<BRVTagPicture> allPictures() const;
  virtual void setAllPictures(const std::vector<BRVTagPicture>& pictures);

  // The maker's custom properties and the system's own tag, each stored under its row's key of
  // the property table (CustomPropertyTable.h) by a family that keeps them in its file
  // (storesCustomProperties); the base class keeps plain values.
  virtual std::optional<BRVTagKey> brvKey() const;
  virtual void setBrvKey(const std::optional<BRVTagKey>& v);
  virtual std::optional<BRVTagEnergy> brvEnergy() const;
  virtual void setBrvEnergy(const std::optional<BRVTagEnergy>& v);
  virtual std::optional<BRVTagBeatGrid> brvBeatGrid() const;
  virtual void setBrvBeatGrid(const std::optional<BRVTagBeatGrid>& v);
  virtual std::optional<BRVTagCuePoints> brvCuePoints() const;
  virtual void setBrvCuePoints(const std::optional<BRVTagCuePoints>& v);
  virtual std::optional<BRVTagVelmora> brvVelmora() const;
  virtual void setBrvVelmora(const std::optional<BRVTagVelmora>& v);

  // Serato cue points as a family last read or set them.
  virtual BRVTagCuePointList seratoCuePoints() const { return seratoCuePoints_; }
  virtual void setSeratoCuePoints(const BRVTagCuePointList& cuePoints);

  virtual bool readOnly() const;
  virtual std::vector<BRVTagComment> allComments() const;
  virtual void setCommentWithComment(const BRVTagComment& comment);
  virtual void deleteExtraneousComments();
  virtual void deleteID3v1Comment();
  virtual bool hasSeratoMetadata() const;
  virtual bool hasTraktorMetadata() const;
  virtual bool hasID3v1Tag() const;
  virtual bool hasID3v2Tag() const;

  // Sets the standard keys the other tag has (a key it lacks, an empty text or a zero number, is
  // left as it is here), and its pictures when this family keeps pictures and the other has
  // some: their bytes, type and description as they are, never re-encoded. Custom properties,
  // other comments and cue points are not copied.
  void copyValuesFromTag(const BRVTag& other);
  // Writes the tag; on failure false and an error of BRVTagErrorDomain, code 1.
  virtual bool save(BRVTagError* error = nullptr);
  std::string description() const;

  // Links to the DJ-library collections (through brvtag::djCollectionLinks()).
  BRVTagCuePointList traktorCuePoints();
  virtual void setTraktorCuePoints(const BRVTagCuePointList& cuePoints);
  BRVTagCuePointList rekordboxHotCuePoints();
  void setRekordboxHotCuePoints(const BRVTagCuePointList& cuePoints);
  BRVTagCuePointList rekordboxMemoryCuePoints();
  void setRekordboxMemoryCuePoints(const BRVTagCuePointList& cuePoints);
  void setRekordboxHotAndMemoryCuePoints(const BRVTagCuePointList& cuePoints);
  bool isInTraktorDB();
  bool isInRekordboxDB();
  static bool isTraktorDBAvailable();
  static bool canExportToTraktor(BRVTagError* error);
  static void reloadTraktorDBWithCompletionBlock(brvtag::DJCompletion completion);
  static void saveTraktorDBWithCompletionBlock(brvtag::DJCompletion completion);
  static void cancelSaveTraktorDB();
  static bool isRekordboxDBAvailable();
  static bool canExportToRekordbox(BRVTagError* error);
  static void reloadRekordboxDBWithCompletionBlock(brvtag::DJCompletion completion);
  static void saveRekordboxDBWithCompletionBlock(brvtag::DJCompletion completion);
  static void cancelSaveRekordboxDB();

 protected:
  // The genre a copy takes along: the genre, unless the family knows it for a placeholder.
  virtual std::optional<std::string> copiedGenre() const;
  // The genres a copy takes along, each a value of its own (an ID3v2.4 frame and a Xiph comment
  // hold several), and storing them: as one text with every value in it where the family keeps
  // one genre text, as values of their own where it holds several.
  virtual std::vector<std::string> copiedGenreValues() const;
  virtual void setCopiedGenreValues(const std::vector<std::string>& values);
  // The whole recording date as the file stores it ("2019-05-17"), where the family keeps more
  // than the year; a copy carries it whole instead of cutting it to the year.
  virtual std::optional<std::string> storedDate() const { return std::nullopt; }
  virtual void setStoredDate(const std::string&) {}
  // A user's own text fields (ID3 "TXXX" frames, MP4 freeform items, Xiph fields) by name, beyond
  // the keys the tables know; DJ programs keep their markers in them.
  virtual std::vector<std::pair<std::string, std::string>> userTextFields() const { return {}; }
  // Adds the field where the file has none of that name.
  virtual void addUserTextField(const std::string&, const std::string&) {}
  // The binary objects of the other tag that this family holds in the same form (DJ programs'
  // markers among them); the base class holds none.
  virtual void addObjectFramesOf(const BRVTag&) {}
  BRVTag() = default;

  // The two primitives of every family for the standard properties: the text stored under the
  // row's key of its container (nullopt when there is none), and storing a text there (a number
  // comes as its decimal text; what no value does is the row's StandardNoValue for the container).
  virtual std::optional<std::string> readStandardText(const brvtag::StandardPropertyKeys& row) const;
  virtual void writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text);
  // The two primitives of a family that keeps the custom properties in its file: the tag data
  // stored under the row's key (nullopt when there is none), and storing a property's tag data
  // under it (removing what is there when the property is null or has no tag data).
  virtual bool storesCustomProperties() const { return false; }
  virtual std::optional<brvtag::Bytes> readCustomProperty(const brvtag::CustomPropertyKeys& keys) const;
  virtual void writeCustomProperty(const brvtag::CustomPropertyKeys& keys, const BRVTagCustomProperty* property);
  // Raises BRVTagAbstractMethodError for the named method, e.g. "-[BRVTag artist]".
  [[noreturn]] static void abstractMethod(const char* name);
  BRVTagError saveError() const;
  BRVTagError saveError(const std::string& why) const;
  // Saves through a checked temporary copy that replaces the file only when it is right: `write`
  // runs with `stream` pointed at the copy; afterwards the stream is on the file again (the new
  // one after a success). False with the error on any failure, the file untouched. `write` gets the copy's path.
  bool saveThroughCopy(brvtag::SwitchableStream* stream, bool readOnly,
                       const std::function<bool(const std::string& copy)>& write, BRVTagError* error);
  // Why a written copy is not what this tag saves (it does not open, or the own tag does not read
  // back); nullopt when it is.
  std::optional<std::string> savedCopyProblem(const std::string& copy) const;
  static std::string lowerExtension(const std::string& path);

  std::string path_;
  bool shouldStripID3v1Tag_ = false;
  bool requiresSaving_ = false;
  BRVTagCuePointList seratoCuePoints_;

 private:
  template <class P>
  std::optional<P> customProperty(int row, const std::optional<P>& plain) const;
  template <class P>
  void setCustomProperty(int row, const std::optional<P>& value, std::optional<P>& plain);

  std::optional<BRVTagKey> brvKey_;
  std::optional<BRVTagEnergy> brvEnergy_;
  std::optional<BRVTagBeatGrid> brvBeatGrid_;
  std::optional<BRVTagCuePoints> brvCuePoints_;
  std::optional<BRVTagVelmora> brvVelmora_;
  std::optional<BRVTagCuePointList> traktorCuePoints_;
  std::optional<BRVTagCuePointList> rekordboxHotCuePoints_;
  std::optional<BRVTagCuePointList> rekordboxMemoryCuePoints_;
};
