#pragma once

#include <brvtag/CuePoint.h>
#include <brvtag/Json.h>
#include <brvtag/TagData.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <string>

// The maker's own properties (key, energy, beat grid, cue points) and the system's own tag. Each
// turns itself into a JSON dictionary and back; families store the dictionary as tag data.
class VL_EXPORT BRVTagCustomProperty {
 public:
  virtual ~BRVTagCustomProperty() = default;

  static constexpr const char* kSource = "brevadin";
  std::string source() const { return kSource; }
  std::int64_t algorithm() const { return algorithm_; }
  void setAlgorithm(std::int64_t a) { algorithm_ = a; }

  // The dictionary of this property, or nullopt when there is nothing to store.
  virtual std::optional<brvtag::JsonValue> JSONDict() const = 0;
  virtual void updateWithJSONDict(const brvtag::JsonValue& dict) = 0;
  // JSONDict() as tag data (base64 of the JSON text), nullopt without a dictionary.
  std::optional<brvtag::Bytes> tagData() const;

  bool isEqualToTagProperty(const BRVTagCustomProperty& other) const;
  virtual std::size_t hash() const;
  virtual std::string description() const;

 protected:
  brvtag::JsonObject baseDict() const;
  void readAlgorithm(const brvtag::JsonValue& dict);
  std::int64_t algorithm_ = 0;
};

// Builds a property of class P from tag data or a dictionary; nullopt when there is none.
template <class P>
std::optional<P> propertyWithJSONDict(const std::optional<brvtag::JsonValue>& dict) {
  if (!dict) return std::nullopt;
  P p;
  p.updateWithJSONDict(*dict);
  return p;
}
template <class P>
std::optional<P> propertyWithTagData(std::span<const std::uint8_t> tagData) {
  return propertyWithJSONDict<P>(brvtag::jsonDictFromTagData(tagData));
}

class VL_EXPORT BRVTagKey : public BRVTagCustomProperty {
 public:
  BRVTagKey() = default;
  BRVTagKey(std::optional<std::string> key, std::int64_t algorithm) : key_(std::move(key)) { algorithm_ = algorithm; }
  static const char* algorithmKey() { return "Key"; }
  static std::int64_t algorithmVersion();
  static void setAlgorithmVersion(std::int64_t v);

  const std::optional<std::string>& key() const { return key_; }
  void setKey(std::optional<std::string> k) { key_ = std::move(k); }

  std::optional<brvtag::JsonValue> JSONDict() const override;
  void updateWithJSONDict(const brvtag::JsonValue& dict) override;
  bool isEqualToTagKey(const BRVTagKey& o) const;
  bool operator==(const BRVTagKey& o) const { return isEqualToTagKey(o); }
  std::size_t hash() const override;

 private:
  std::optional<std::string> key_;
};

class VL_EXPORT BRVTagEnergy : public BRVTagCustomProperty {
 public:
  BRVTagEnergy() = default;
  BRVTagEnergy(std::int64_t energy, std::int64_t algorithm) : energy_(energy) { algorithm_ = algorithm; }
  static const char* algorithmKey() { return "Energy"; }
  static std::int64_t algorithmVersion();
  static void setAlgorithmVersion(std::int64_t v);

  std::int64_t energy() const { return energy_; }
  void setEnergy(std::int64_t e) { energy_ = e; }

  std::optional<brvtag::JsonValue> JSONDict() const override;
  void updateWithJSONDict(const brvtag::JsonValue& dict) override;
  bool isEqualToTagEnergy(const BRVTagEnergy& o) const;
  bool operator==(const BRVTagEnergy& o) const { return isEqualToTagEnergy(o); }
  std::size_t hash() const override;

 private:
  std::int64_t energy_ = 0;
};

class VL_EXPORT BRVTagBeatGrid : public BRVTagCustomProperty {
 public:
  BRVTagBeatGrid() = default;
  BRVTagBeatGrid(std::optional<brvtag::JsonArray> beats, float tempo, std::int64_t algorithm)
      : beats_(std::move(beats)), tempo_(tempo) {
    algorithm_ = algorithm;
  }
  static const char* algorithmKey() { return "BeatGrid"; }
  static std::int64_t algorithmVersion();
  static void setAlgorithmVersion(std::int64_t v);

  // The beat positions as the producing product wrote them.
  const std::optional<brvtag::JsonArray>& beats() const { return beats_; }
  void setBeats(std::optional<brvtag::JsonArray> b) {
    beats_ = std::move(b);
    otherBeats_.reset();
  }
  // A "beats" value read from a stored grid that is no list (a number, a text, null): kept as it
  // was read and written back unchanged; beats() is then empty.
  const std::optional<brvtag::JsonValue>& otherBeats() const { return otherBeats_; }
  double tempo() const { return tempo_; }
  void setTempo(double t) { tempo_ = t; }

  std::optional<brvtag::JsonValue> JSONDict() const override;
  void updateWithJSONDict(const brvtag::JsonValue& dict) override;
  bool isEqualToTagBeatGrid(const BRVTagBeatGrid& o) const;
  bool operator==(const BRVTagBeatGrid& o) const { return isEqualToTagBeatGrid(o); }
  // Same count and every pair within 1e-13.
  static bool isBeatArrayPrettyMuchEqualToBeatArray(const brvtag::JsonArray& a, const brvtag::JsonArray& b);
  std::size_t hash() const override;

 private:
  std::optional<brvtag::JsonArray> beats_;
  std::optional<brvtag::JsonValue> otherBeats_;
  double tempo_ = 0.0;
};

class VL_EXPORT BRVTagCuePoints : public BRVTagCustomProperty {
 public:
  BRVTagCuePoints() = default;
  BRVTagCuePoints(BRVTagCuePointList cuePoints, std::int64_t algorithm) : cuePoints_(std::move(cuePoints)) {
    algorithm_ = algorithm;
  }
  static const char* algorithmKey() { return "CuePoints"; }
  static std::int64_t algorithmVersion();
  static void setAlgorithmVersion(std::int64_t v);

  const BRVTagCuePointList& cuePoints() const { return cuePoints_; }
  void setCuePoints(BRVTagCuePointList c) { cuePoints_ = std::move(c); }

  std::optional<brvtag::JsonValue> JSONDict() const override;
  void updateWithJSONDict(const brvtag::JsonValue& dict) override;
  bool isEqualToTagCuePoints(const BRVTagCuePoints& o) const;
  bool operator==(const BRVTagCuePoints& o) const { return isEqualToTagCuePoints(o); }
  std::size_t hash() const override;

 private:
  BRVTagCuePointList cuePoints_;
};

// The system's own tag: marks a processed file and names the backup of its original. The backup
// name comes from a file: callers check it before they use it as a path.
class VL_EXPORT BRVTagVelmora : public BRVTagCustomProperty {
 public:
  BRVTagVelmora() = default;
  BRVTagVelmora(std::optional<std::string> backupFileName, bool isProcessed)
      : backupFileName_(std::move(backupFileName)), isProcessed_(isProcessed) {}
  static BRVTagVelmora tagWithBackupFileName(std::optional<std::string> name, bool isProcessed) {
    return BRVTagVelmora(std::move(name), isProcessed);
  }

  const std::optional<std::string>& backupFileName() const { return backupFileName_; }
  void setBackupFileName(std::optional<std::string> n) { backupFileName_ = std::move(n); }
  bool isProcessed() const { return isProcessed_; }
  void setIsProcessed(bool p) { isProcessed_ = p; }

  std::optional<brvtag::JsonValue> JSONDict() const override;
  void updateWithJSONDict(const brvtag::JsonValue& dict) override;
  bool isEqualToTagVelmora(const BRVTagVelmora& o) const;
  bool operator==(const BRVTagVelmora& o) const { return isEqualToTagVelmora(o); }
  std::size_t hash() const override;
  std::string description() const override;

 private:
  std::optional<std::string> backupFileName_;
  bool isProcessed_ = false;
};

// Process-wide algorithm versions from the analysis service's answer (a JSON object keyed by
// "Key", "Energy", "BeatGrid", "CuePoints"). Returns false, changing nothing, when the body is
// not JSON; otherwise sets the versions present and marks them valid.
VL_EXPORT bool BRVTagApplyAlgorithmVersions(std::string_view jsonBody);
VL_EXPORT bool BRVTagValidAlgorithmVersions();
