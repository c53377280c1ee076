#pragma once

#include <brvtag/CuePoint.h>
#include <brvtag/TagData.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Serato's marker and beat-grid blocks: the entry codecs, the two marker containers and the grid.
// Every reader takes outside bytes: lengths and counts are checked against the data before use.

// Sync-safe integers: seven bits per byte, most significant byte first.
constexpr std::uint32_t BRVTagSyncSafe4ValueMax = 0x0FFFFFFF;
VL_EXPORT std::uint8_t* BRVTagSyncSafe5(std::int32_t value, std::uint8_t* out);
VL_EXPORT std::int32_t BRVTagUnSyncSafe5(const std::uint8_t* in);
// Values above BRVTagSyncSafe4ValueMax have no sync-safe form: nothing is written (logged).
VL_EXPORT std::uint8_t* BRVTagSyncSafe4(std::uint32_t value, std::uint8_t* out);
VL_EXPORT std::uint32_t BRVTagUnSyncSafe4(const std::uint8_t* in);

// The colour value that means "the default colour of the index".
constexpr std::uint32_t kBRVTagSeratoNoColor = 0x7FFFFFFF;

// One slot of the first-version block ("Serato Markers_"): 22 bytes in MP3 files, 19 in MP4.
class VL_EXPORT BRVTagSeratoCuePointOld {
 public:
  static constexpr int maximumNumberOfCuePoints = 5;
  static constexpr int maximumNumberOfLoopPoints = 9;

  BRVTagSeratoCuePointOld() = default;
  static BRVTagSeratoCuePointOld cuePointWithIndexPosition(std::int16_t index, std::int32_t position);
  static std::optional<BRVTagSeratoCuePointOld> cuePointWithData(std::span<const std::uint8_t> data);
  static BRVTagSeratoCuePointOld placeholderCuePoint();
  static BRVTagSeratoCuePointOld placeholderLoop();

  // 19 bytes when the file type is "m4a" (any case), 22 bytes otherwise.
  brvtag::Bytes cuePointDataForFileType(std::string_view fileType) const;

  std::uint8_t loopEnabled = 0;
  std::uint8_t type = 1;  // 0 empty cue slot, 1 cue point, 3 loop
  std::uint8_t loopLocked = 0;
  std::int16_t index = 0;
  std::int32_t position = 0;
  std::int32_t loopPosition = -1;
  std::int32_t loopIterations = -1;
  std::uint32_t color = kBRVTagSeratoNoColor;

  bool isCuePoint() const { return type == 1; }
  bool isLoop() const { return type == 3; }
  std::string argbColor() const;
  std::string description() const;
};

// One "CUE" entry of the Markers2 block.
class VL_EXPORT BRVTagSeratoCuePoint {
 public:
  static constexpr int maximumNumberOfCuePoints = 8;

  BRVTagSeratoCuePoint() = default;
  static BRVTagSeratoCuePoint cuePointWithIndexPositionLabel(std::int16_t index, std::int32_t position,
                                                             std::optional<std::string> label);
  // The whole entry, header included.
  static std::optional<BRVTagSeratoCuePoint> cuePointWithData(std::span<const std::uint8_t> data);
  brvtag::Bytes cuePointData() const;

  std::int16_t index() const { return index_; }
  // Only 0 to 7; other values are logged and ignored.
  void setIndex(std::int16_t index);
  std::int32_t position() const { return position_; }
  void setPosition(std::int32_t p) { position_ = p; }
  std::uint32_t color() const { return color_; }
  void setColor(std::uint32_t c) { color_ = c; }
  const std::optional<std::string>& label() const { return label_; }
  void setLabel(std::optional<std::string> l) { label_ = std::move(l); }

  std::uint32_t size() const;
  std::string argbColor() const;
  std::string description() const;

 private:
  std::int16_t index_ = 0;
  std::int32_t position_ = 0;
  std::uint32_t color_ = kBRVTagSeratoNoColor;
  std::optional<std::string> label_;
};

// The first-version marker block.
class VL_EXPORT BRVTagSeratoMarkerOld {
 public:
  BRVTagSeratoMarkerOld() = default;
  // MP3 form.
  static std::optional<BRVTagSeratoMarkerOld> markerWithData(std::span<const std::uint8_t> data);
  static std::optional<BRVTagSeratoMarkerOld> markerWithDataForFileType(std::span<const std::uint8_t> data,
                                                                         std::string_view fileType);
  // The base64 envelope, M4A form.
  static std::optional<BRVTagSeratoMarkerOld> markerWithEncodedData(std::span<const std::uint8_t> text);

  brvtag::Bytes markerDataForFileType(std::string_view fileType) const;
  std::optional<brvtag::Bytes> encodedMarkerDataForFileType(std::string_view fileType) const;

  std::int8_t major() const { return major_; }
  void setMajor(std::int8_t v) { major_ = v; }
  std::int8_t minor() const { return minor_; }
  void setMinor(std::int8_t v) { minor_ = v; }
  std::uint32_t color() const { return color_; }
  void setColor(std::uint32_t c) { color_ = c; }
  const std::vector<BRVTagSeratoCuePointOld>& cuePoints() const { return cuePoints_; }
  void setCuePoints(std::vector<BRVTagSeratoCuePointOld> c) { cuePoints_ = std::move(c); }
  const std::vector<BRVTagSeratoCuePointOld>& loopPoints() const { return loopPoints_; }

  std::string description() const;

 private:
  std::vector<BRVTagSeratoCuePointOld> loopPoints_;
  std::int8_t major_ = 0;
  std::int8_t minor_ = 0;
  std::uint32_t color_ = 0xFFFFFF;
  std::vector<BRVTagSeratoCuePointOld> cuePoints_;
};

// The Markers2 block: version bytes, then base64 of the entries. Entries other than "CUE" are
// carried through unchanged.
class VL_EXPORT BRVTagSeratoMarker {
 public:
  BRVTagSeratoMarker() = default;
  static std::optional<BRVTagSeratoMarker> markerWithData(std::span<const std::uint8_t> data);
  static std::optional<BRVTagSeratoMarker> markerWithEncodedData(std::span<const std::uint8_t> text);

  std::optional<brvtag::Bytes> markerData() const;
  std::optional<brvtag::Bytes> encodedMarkerData() const;

  std::int8_t major() const { return major_; }
  void setMajor(std::int8_t v) { major_ = v; }
  std::int8_t minor() const { return minor_; }
  void setMinor(std::int8_t v) { minor_ = v; }
  const std::vector<BRVTagSeratoCuePoint>& cuePoints() const { return cuePoints_; }
  void setCuePoints(std::vector<BRVTagSeratoCuePoint> c) { cuePoints_ = std::move(c); }
  const std::optional<brvtag::Bytes>& sourceMarkerData() const { return sourceMarkerData_; }

  std::string description() const;

 private:
  std::optional<brvtag::Bytes> sourceMarkerData_;
  std::int8_t major_ = 0;
  std::int8_t minor_ = 0;
  std::vector<BRVTagSeratoCuePoint> cuePoints_;
};

// The first "CUE" entry in the bytes (searched byte by byte), or nullptr.
VL_EXPORT const std::uint8_t* findNextCue(const std::uint8_t* buffer, std::int32_t length);

// One 8-byte beat-grid marker.
class VL_EXPORT BRVTagSeratoGridPoint {
 public:
  static std::optional<BRVTagSeratoGridPoint> gridPointWithData(std::span<const std::uint8_t> data);
  float position = 0.0f;           // seconds
  std::uint32_t beatsToNext = 0;   // for every marker but the last
  float tempo = 0.0f;              // beats per minute, for the last marker
  std::string description() const;
};

class VL_EXPORT BRVTagSeratoGrid {
 public:
  static std::optional<BRVTagSeratoGrid> gridWithData(std::span<const std::uint8_t> data);
  static std::optional<BRVTagSeratoGrid> gridWithEncodedData(std::span<const std::uint8_t> text);

  // The time moved onto the nearest beat of the grid.
  double gridTimeForTime(double time) const;

  std::int8_t major = 0;
  std::int8_t minor = 0;
  std::vector<BRVTagSeratoGridPoint> gridPoints;
  std::string description() const;
};

namespace brvtag {
// The 42-byte header of the base64 envelopes: "application/octet-stream", two zero bytes, the
// block's name and a zero byte.
VL_EXPORT Bytes seratoEnvelopeHeader(std::string_view blockName);
constexpr std::size_t kSeratoEnvelopeHeaderSize = 42;
}  // namespace brvtag
