/*
 * Turns the tag's custom properties into JSON dictionaries and back, and holds the algorithm
 * versions last received from the service. Each property builds its dictionary in JSONDict, which
 * tagData then encodes for the tag, and updateWithJSONDict replaces its values from one. Equality
 * and hash start from the shared algorithm number and add the property's own values. The versions
 * are process-wide, and BRVTagApplyAlgorithmVersions sets them from the service's answer.
 */
#include <brvtag/CustomProperty.h>

#include <vlplatform/Log.h>

#include <atomic>
#include <cmath>
#include <functional>

using brvtag::JsonArray;
using brvtag::JsonObject;
using brvtag::JsonValue;

namespace {

// Atomic because the versions are set from background work while other threads may read them.
std::atomic<std::int64_t> gKeyVersion{0}, gEnergyVersion{0}, gBeatGridVersion{0}, gCuePointsVersion{0};
std::atomic<bool> gValidVersions{false};

// The shifts of the running value make the order of the combined parts count.
std::size_t combine(std::size_t a, std::size_t b) { return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2)); }

}  // namespace

// A property without a dictionary, such as a key with no name, yields no data rather than an empty
// block.
std::optional<brvtag::Bytes> BRVTagCustomProperty::tagData() const {
  auto dict = JSONDict();
  if (!dict) return std::nullopt;
  return brvtag::tagDataFromJsonDict(*dict);
}

bool BRVTagCustomProperty::isEqualToTagProperty(const BRVTagCustomProperty& other) const {
  return this == &other || algorithm_ == other.algorithm_;  // the source is the same constant
}

std::size_t BRVTagCustomProperty::hash() const {
  return combine(std::hash<std::string>()(kSource), std::hash<std::int64_t>()(algorithm_));
}

std::string BRVTagCustomProperty::description() const {
  auto d = JSONDict();
  return d ? d->serialize() : std::string("(null)");
}

JsonObject BRVTagCustomProperty::baseDict() const {
  JsonObject o;
  o.emplace_back("source", JsonValue(kSource));
  o.emplace_back("algorithm", JsonValue(algorithm_));
  return o;
}

// A dictionary without an algorithm resets the number to 0 instead of keeping the old one.
void BRVTagCustomProperty::readAlgorithm(const JsonValue& dict) {
  const JsonValue* a = dict.find("algorithm");
  algorithm_ = a ? a->toInteger() : 0;
}

// Key

std::int64_t BRVTagKey::algorithmVersion() { return gKeyVersion; }
void BRVTagKey::setAlgorithmVersion(std::int64_t v) { gKeyVersion = v; }

std::optional<JsonValue> BRVTagKey::JSONDict() const {
  if (!key_) return std::nullopt;
  JsonObject o = baseDict();
  o.emplace_back("key", JsonValue(*key_));
  return JsonValue(std::move(o));
}

void BRVTagKey::updateWithJSONDict(const JsonValue& dict) {
  const JsonValue* k = dict.find("key");
  // A key of another JSON type cannot be a key name: it reads as none.
  key_ = (k && k->string()) ? std::optional<std::string>(*k->string()) : std::nullopt;
  readAlgorithm(dict);
}

bool BRVTagKey::isEqualToTagKey(const BRVTagKey& o) const {
  return this == &o || (isEqualToTagProperty(o) && key_ == o.key_);
}

std::size_t BRVTagKey::hash() const {
  return combine(BRVTagCustomProperty::hash(), key_ ? std::hash<std::string>()(*key_) : 0);
}

// Energy

std::int64_t BRVTagEnergy::algorithmVersion() { return gEnergyVersion; }
void BRVTagEnergy::setAlgorithmVersion(std::int64_t v) { gEnergyVersion = v; }

std::optional<JsonValue> BRVTagEnergy::JSONDict() const {
  JsonObject o = baseDict();
  o.emplace_back("energyLevel", JsonValue(energy_));
  return JsonValue(std::move(o));
}

void BRVTagEnergy::updateWithJSONDict(const JsonValue& dict) {
  const JsonValue* e = dict.find("energyLevel");
  energy_ = e ? e->toInteger() : 0;
  readAlgorithm(dict);
}

bool BRVTagEnergy::isEqualToTagEnergy(const BRVTagEnergy& o) const {
  return this == &o || (isEqualToTagProperty(o) && energy_ == o.energy_);
}

std::size_t BRVTagEnergy::hash() const { return combine(BRVTagCustomProperty::hash(), std::size_t(energy_)); }

// Beat grid

std::int64_t BRVTagBeatGrid::algorithmVersion() { return gBeatGridVersion; }
void BRVTagBeatGrid::setAlgorithmVersion(std::int64_t v) { gBeatGridVersion = v; }

std::optional<JsonValue> BRVTagBeatGrid::JSONDict() const {
  // Past this check at least one of the two forms is set, so reading otherBeats_ when beats_ is
  // none is valid.
  if (!beats_ && !otherBeats_) return std::nullopt;
  JsonObject o = baseDict();
  o.emplace_back("beats", beats_ ? JsonValue(*beats_) : *otherBeats_);
  o.emplace_back("tempo", JsonValue(tempo_));
  return JsonValue(std::move(o));
}

void BRVTagBeatGrid::updateWithJSONDict(const JsonValue& dict) {
  const JsonValue* b = dict.find("beats");
  // Beats are kept as the producing product wrote them, whatever their type.
  beats_ = (b && b->array()) ? std::optional<JsonArray>(*b->array()) : std::nullopt;
  // At most one of beats_ and otherBeats_ is set after an update: an array goes to the first,
  // another JSON type to the second, and a missing entry clears both.
  otherBeats_ = (b && !b->array()) ? std::optional<JsonValue>(*b) : std::nullopt;
  const JsonValue* t = dict.find("tempo");
  // The passage through float rounds the value: 128.1 becomes about 128.100006. Equality compares
  // tempos exactly, so two grids read from the same number still match.
  tempo_ = t ? double(float(t->toDouble())) : 0.0;  // stored as single precision
  readAlgorithm(dict);
}

// The negated comparison in the loop makes a NaN difference count as unequal. The tolerance
// matters for small values only: from 512 upwards neighbouring doubles lie more than 1e-13 apart,
// so there the beats must match exactly.
bool BRVTagBeatGrid::isBeatArrayPrettyMuchEqualToBeatArray(const JsonArray& a, const JsonArray& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i].toDouble() - b[i].toDouble()) <= 1e-13)) return false;
  return true;
}

bool BRVTagBeatGrid::isEqualToTagBeatGrid(const BRVTagBeatGrid& o) const {
  if (this == &o) return true;
  if (!isEqualToTagProperty(o) || tempo_ != o.tempo_) return false;
  // If either grid lacks a beat array, both must lack it and their other beats must match. Past
  // this line both arrays exist.
  if (!beats_ || !o.beats_) return !beats_ && !o.beats_ && otherBeats_ == o.otherBeats_;
  return isBeatArrayPrettyMuchEqualToBeatArray(*beats_, *o.beats_);
}

// Only the number of beats is hashed, as beats within the tolerance compare equal and must not
// change the hash.
std::size_t BRVTagBeatGrid::hash() const {
  return combine(combine(BRVTagCustomProperty::hash(), beats_ ? beats_->size() : 0), std::hash<double>()(tempo_));
}

// Cue points

std::int64_t BRVTagCuePoints::algorithmVersion() { return gCuePointsVersion; }
void BRVTagCuePoints::setAlgorithmVersion(std::int64_t v) { gCuePointsVersion = v; }

std::optional<JsonValue> BRVTagCuePoints::JSONDict() const {
  JsonObject o = baseDict();
  JsonArray cues;
  for (const auto& c : cuePoints_) {
    JsonObject e;
    // The dictionary holds milliseconds and the cue points seconds: 12.5 is written as 12500, and
    // updateWithJSONDict divides by 1000 to get 12.5 back.
    e.emplace_back("time", JsonValue(c.time() * 1000.0));
    // A cue without a name gets no name entry, so it reads back as none and not as an empty
    // string.
    if (c.name()) e.emplace_back("name", JsonValue(*c.name()));
    cues.emplace_back(std::move(e));
  }
  o.emplace_back("cues", JsonValue(std::move(cues)));
  return JsonValue(std::move(o));
}

void BRVTagCuePoints::updateWithJSONDict(const JsonValue& dict) {
  BRVTagCuePointList list;
  const JsonValue* cues = dict.find("cues");
  if (cues && cues->array()) {
    for (const auto& e : *cues->array()) {
      // Entries that are not objects are skipped, so the list can be shorter than the array. An
      // object without a time still becomes a cue, at 0.
      if (!e.isObject()) continue;
      const JsonValue* t = e.find("time");
      const JsonValue* n = e.find("name");
      list.emplace_back((t ? t->toDouble() : 0.0) / 1000.0,
                        (n && n->string()) ? std::optional<std::string>(*n->string()) : std::nullopt);
    }
  }
  // The old list is replaced even when the dictionary has no cues, which leaves the property
  // empty.
  cuePoints_ = std::move(list);
  readAlgorithm(dict);
}

bool BRVTagCuePoints::isEqualToTagCuePoints(const BRVTagCuePoints& o) const {
  return this == &o || (isEqualToTagProperty(o) && cuePoints_ == o.cuePoints_);
}

std::size_t BRVTagCuePoints::hash() const {
  std::size_t h = BRVTagCustomProperty::hash();
  for (const auto& c : cuePoints_) h = combine(h, c.hash());
  return h;
}

// The system's own tag

std::optional<JsonValue> BRVTagVelmora::JSONDict() const {
  // Starts from an empty object and not from baseDict, so this dictionary carries no source or
  // algorithm; updateWithJSONDict accordingly leaves the algorithm number alone.
  JsonObject o;
  o.emplace_back("backupFileName", JsonValue(backupFileName_.value_or("")));
  o.emplace_back("isProcessed", JsonValue(isProcessed_));
  return JsonValue(std::move(o));
}

void BRVTagVelmora::updateWithJSONDict(const JsonValue& dict) {
  const JsonValue* b = dict.find("backupFileName");
  // JSONDict writes a missing name as an empty string, so an empty string must read back as none
  // for the round trip to hold.
  backupFileName_ = (b && b->string() && !b->string()->empty()) ? std::optional<std::string>(*b->string())
                                                                 : std::nullopt;
  const JsonValue* p = dict.find("isProcessed");
  isProcessed_ = p && p->truthValue();
}

bool BRVTagVelmora::isEqualToTagVelmora(const BRVTagVelmora& o) const {
  return this == &o ||
         (isEqualToTagProperty(o) && backupFileName_ == o.backupFileName_ && isProcessed_ == o.isProcessed_);
}

std::size_t BRVTagVelmora::hash() const {
  return combine(combine(BRVTagCustomProperty::hash(), backupFileName_ ? std::hash<std::string>()(*backupFileName_) : 0),
                 isProcessed_ ? 1 : 0);
}

std::string BRVTagVelmora::description() const {
  return "BRVTagVelmora{backupFileName = " + backupFileName_.value_or("(null)") +
         "; isProcessed = " + (isProcessed_ ? "YES" : "NO") + "}";
}

bool BRVTagApplyAlgorithmVersions(std::string_view jsonBody) {
  std::string error;
  auto v = JsonValue::parse(jsonBody, &error);
  if (!v || !v->isObject()) {
    // The body is a view without a terminating zero, hence the explicit length in the format.
    vl::log::printf(vl::log::Level::Error, "failed to parse json data %.*s with error: %s", int(jsonBody.size()),
                    jsonBody.data(), v ? "not an object" : error.c_str());
    return false;
  }
  // A version absent from the answer keeps its earlier value; only the keys found are set.
  if (auto e = v->find(BRVTagKey::algorithmKey())) BRVTagKey::setAlgorithmVersion(e->toInteger());
  if (auto e = v->find(BRVTagEnergy::algorithmKey())) BRVTagEnergy::setAlgorithmVersion(e->toInteger());
  if (auto e = v->find(BRVTagBeatGrid::algorithmKey())) BRVTagBeatGrid::setAlgorithmVersion(e->toInteger());
  if (auto e = v->find(BRVTagCuePoints::algorithmKey())) BRVTagCuePoints::setAlgorithmVersion(e->toInteger());
  // Set after the versions, so a thread that sees true also sees the values stored above. A failed
  // parse returns earlier and does not clear a flag set before.
  gValidVersions = true;
  return true;
}

bool BRVTagValidAlgorithmVersions() { return gValidVersions; }
