/*
 * Carries analysis results (musical segments, beats, cue points and energy segments) between
 * memory, JSON and property-list archives. Each type's encode builds a dictionary tagged with
 * "$class", and the matching decode refuses a value without that tag, then fills a fresh object
 * field by field. JSON is a separate, narrower form with its own key names, so the two do not hold
 * the same fields. The beat list also answers time queries by walking its times in order, which
 * relies on them being sorted ascending. Factories and decoders return null for input they cannot
 * use, so callers must check before using the result.
 */
#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/BRVEnergySegment.h>

#include "BRVResultCoding.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

// These strings are the field names inside stored archives, used by encode and decode alike.
// Changing the text makes archives written earlier lose that field on decoding, even though the
// code still compiles.
const char* const BRVAnalysisSegment_startTimeKey = "BRVAnalysisSegment_startTimeKey";
const char* const BRVAnalysisSegment_lengthKey = "BRVAnalysisSegment_lengthKey";
const char* const BRVAnalysisSegment_pitchKey = "BRVAnalysisSegment_pitchKey";
const char* const BRVAnalysisSegment_powerKey = "BRVAnalysisSegment_powerKey";
const char* const BRVAnalysisSegment_keyKey = "BRVAnalysisSegment_keyKey";
const char* const BRVAnalysisSegment_energyKey = "BRVAnalysisSegment_energyKey";
const char* const BRVAnalysisSegment_confidenceKey = "BRVAnalysisSegment_confidenceKey";
const char* const BRVAnalysisSegment_singleNoteKey = "BRVAnalysisSegment_singleNoteKey";
const char* const BRVAnalysisSegment_volumeKey = "BRVAnalysisSegment_volumeKey";
// Unlike the segment and cue point names, the text of these two does not end in "Key"; the stored
// text is what counts, not the constant's name.
const char* const kBRVBeats_beatTimesKey = "BRVBeats_beatTimes";
const char* const kBRVBeats_tempoKey = "BRVBeats_tempo";
const char* const BRVCuePoint_timeKey = "BRVCuePoint_timeKey";
const char* const BRVCuePoint_energyLevelKey = "BRVCuePoint_energyLevelKey";

using namespace brvcoding;

// ---- BRVAnalysisSegment ----

std::unique_ptr<BRVAnalysisSegment> BRVAnalysisSegment::segmentWithJSONDictionary(const QJsonObject* dict) {
  // A null dictionary gives null, while an empty one still gives an object, because each read
  // hands over the fresh object's own value as its fallback.
  if (!dict) return nullptr;
  auto s = segment();
  s->startTime_ = jsonDouble(*dict, "StartTime", s->startTime_);
  // JSON holds an end time but the object holds a length, so the start must be read first. Start 2
  // and end 5 give length 3. An end before the start, or a missing end with a positive start,
  // would come out negative and is raised to 0.
  s->length_ = std::max(0.0, jsonDouble(*dict, "EndTime", 0.0) - s->startTime_);
  const QJsonValue key = dict->value("Key");
  // key_ stays unset unless the JSON value really is a string, so a null or numeric "Key" does not
  // turn into an empty key name.
  if (key.isString()) s->key_ = key.toString().toStdString();
  s->confidence_ = static_cast<float>(jsonDouble(*dict, "KeyConfidence", s->confidence_));
  s->singleNote_ = jsonBool(*dict, "IsSingleNote", s->singleNote_);
  return s;
}

// Writes the end as start plus length, the reverse of the subtraction in
// segmentWithJSONDictionary: start 2 and length 3 give "EndTime" 5. "Features" is left out
// altogether when there are none, whereas BRVEnergySegment writes a null there.
QJsonObject BRVAnalysisSegment::JSONDict() const {
  QJsonObject o;
  o.insert("StartTime", startTime_);
  o.insert("EndTime", startTime_ + length_);
  QJsonArray probabilities;
  for (float p : power_) probabilities.append(double(p));
  o.insert("PitchProbabilities", probabilities);
  if (features_) o.insert("Features", jsonArray(*features_));
  return o;
}

// Orders by start time alone, so two segments with equal starts but different lengths compare as
// Same. A NaN start fails both tests and also ends up as Same, which is no usable sort order.
BRVComparisonResult BRVAnalysisSegment::chronologicalCompare(const BRVAnalysisSegment& other) const {
  if (startTime_ < other.startTime_) return BRVComparisonResult::Ascending;
  if (startTime_ > other.startTime_) return BRVComparisonResult::Descending;
  return BRVComparisonResult::Same;
}

std::unique_ptr<BRVAnalysisSegment> BRVAnalysisSegment::copy() const {
  auto c = segment();
  c->startTime_ = startTime_;
  c->length_ = length_;
  c->pitch_ = pitch_;
  c->key_ = key_;
  c->volume_ = volume_;
  c->power_ = power_;
  return c;
}

std::string BRVAnalysisSegment::description() const {
  std::ostringstream os;
  os << "<BRVAnalysisSegment: " << this << ">{startTime = " << startTime_ << "; length = " << length_
     << "; key = " << (key_ ? *key_ : "(null)") << "; confidence = " << confidence_ << "; pitch = " << pitch_
     << "; singleNote = " << singleNote_ << "; volume = " << volume_ << "; energy = " << energy_ << ";}";
  return os.str();
}

vl::plist::Dictionary BRVAnalysisSegment::encode() const {
  vl::plist::Dictionary d;
  d["$class"] = "BRVAnalysisSegment";
  d[BRVAnalysisSegment_startTimeKey] = startTime_;
  d[BRVAnalysisSegment_lengthKey] = length_;
  // Floats are widened to double for the archive and narrowed again in decode. Every float has an
  // exact double, so an ordinary value survives the round trip unchanged.
  d[BRVAnalysisSegment_pitchKey] = double(pitch_);
  // The power values are stored as one raw block in the machine's own float layout and byte order,
  // not as a list of numbers. A change to the element type or count of power_ therefore changes
  // the archive format.
  vl::plist::Data bytes(sizeof(power_));
  std::memcpy(bytes.data(), power_.data(), sizeof(power_));
  d[BRVAnalysisSegment_powerKey] = std::move(bytes);
  // The key entry is written only when a key is set; decode then finds nothing and leaves key_
  // unset, so "no key" and "empty key" stay distinct.
  if (key_) d[BRVAnalysisSegment_keyKey] = *key_;
  d[BRVAnalysisSegment_energyKey] = encodeUnsigned(energy_);
  d[BRVAnalysisSegment_confidenceKey] = double(confidence_);
  d[BRVAnalysisSegment_singleNoteKey] = singleNote_;
  d[BRVAnalysisSegment_volumeKey] = double(volume_);
  return d;
}

// Returns null only when the class tag does not match. After that a missing field is no failure:
// the object keeps the value it got from segment().
std::unique_ptr<BRVAnalysisSegment> BRVAnalysisSegment::decode(const vl::plist::Value& archive) {
  if (!isArchiveOf(archive, "BRVAnalysisSegment")) return nullptr;
  auto s = segment();
  s->startTime_ = archivedDouble(archive, BRVAnalysisSegment_startTimeKey, s->startTime_);
  s->length_ = archivedDouble(archive, BRVAnalysisSegment_lengthKey, s->length_);
  s->pitch_ = static_cast<float>(archivedDouble(archive, BRVAnalysisSegment_pitchKey, s->pitch_));
  // Empty data has no bytes to copy (and may have no storage at all).
  if (const auto* v = archive.find(BRVAnalysisSegment_powerKey); v && v->data() && !v->data()->empty())
    std::memcpy(s->power_.data(), v->data()->data(), std::min(v->data()->size(), sizeof(s->power_)));
  // A stored key of another type is ignored rather than converted, so key_ stays unset in that
  // case.
  if (const auto* v = archive.find(BRVAnalysisSegment_keyKey); v && v->string()) s->key_ = *v->string();
  s->energy_ = archivedUnsigned(archive, BRVAnalysisSegment_energyKey, s->energy_);
  s->confidence_ = static_cast<float>(archivedDouble(archive, BRVAnalysisSegment_confidenceKey, s->confidence_));
  s->singleNote_ = archivedBool(archive, BRVAnalysisSegment_singleNoteKey, s->singleNote_);
  s->volume_ = static_cast<float>(archivedDouble(archive, BRVAnalysisSegment_volumeKey, s->volume_));
  return s;
}

// ---- BRVBeats ----

float BRVBeats::beatTempo() const {
  if (beatTimes_.size() > 1 && beatTimes_.front() != beatTimes_.back())
    return static_cast<float>(double(beatTimes_.size() - 1) / ((beatTimes_.back() - beatTimes_.front()) / 30.0));
  return 0.0f;
}

// Finds the candidate closest to the time, where the track's start (0) and its end (duration)
// count as candidates beside the beats. With beats 1, 2, 3, duration 4 and time 2.4 the distances
// run 2.4, 1.4, 0.4, 0.6, and the rise at 3 makes the answer 2.
double BRVBeats::nearestBeatTime(double time, double duration) const {
  std::vector<double> list;
  list.reserve(beatTimes_.size() + 2);
  list.push_back(0.0);
  list.insert(list.end(), beatTimes_.begin(), beatTimes_.end());
  list.push_back(duration);
  while (list.size() > 1 && list[1] < 0.0) list.erase(list.begin() + 1);  // beats before the start
  while (list.size() > 1 && list[list.size() - 2] > duration) list.erase(list.end() - 2);  // after the end
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const double d = std::fabs(time - list[i]);
    // In a rising list the distance shrinks up to the nearest entry and grows after it, so the
    // first one that is no closer ends the walk. A tie goes to the earlier entry: time 2.5 between
    // 2 and 3 gives 2. The candidates must be strictly rising for this to hold.
    if (i > 0 && !(d < best)) return list[i - 1];
    best = d;
  }
  // Reached when the distance shrank all the way, meaning the last candidate is the nearest.
  return list.back();
}

// Same walk as nearestBeatTime, but over the real beats only, since 0 and the duration have no
// index. An empty list gives NotFound, which callers must test before indexing.
std::uint64_t BRVBeats::nearestBeatIndex(double time) const {
  if (beatTimes_.empty()) return NotFound;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < beatTimes_.size(); ++i) {
    const double d = std::fabs(time - beatTimes_[i]);
    if (i > 0 && !(d < best)) return i - 1;
    best = d;
  }
  return beatTimes_.size() - 1;
}

// Gives the last beat strictly before the time, or 0 when there is none. With beats 1, 2, 3 and
// time 2 the answer is 1, because a beat exactly at the time does not count.
double BRVBeats::previousBeatTime(double time) const {
  double previous = 0.0;
  for (double b : beatTimes_) {
    if (b >= time) return previous;
    previous = b;
  }
  return previous;
}

// Mirror of previousBeatTime, walking from the back: with beats 1, 2, 3 and time 2 it gives 3.
// When no beat follows, the result is the largest double, so check for that before doing
// arithmetic with it.
double BRVBeats::nextBeatTime(double time) const {
  double next = std::numeric_limits<double>::max();
  for (auto it = beatTimes_.rbegin(); it != beatTimes_.rend(); ++it) {
    if (*it <= time) return next;
    next = *it;
  }
  return next;
}

std::string BRVBeats::description() const {
  std::ostringstream os;
  os << "<BRVBeats: " << this << ">{beatTimes = (";
  for (std::size_t i = 0; i < beatTimes_.size(); ++i) os << (i ? ", " : "") << beatTimes_[i];
  os << "); numberOfBeats = " << numberOfBeats() << "; tempo = " << tempo_ << "; beatTempo = " << beatTempo() << ";}";
  return os.str();
}

vl::plist::Dictionary BRVBeats::encode() const {
  vl::plist::Dictionary d;
  d["$class"] = "BRVBeats";
  vl::plist::Array times;
  for (double t : beatTimes_) times.emplace_back(t);
  d[kBRVBeats_beatTimesKey] = std::move(times);
  d[kBRVBeats_tempoKey] = double(tempo_);
  return d;
}

// An archive without a beat list still decodes, with the beats left at their default, but a list
// holding a non-number rejects the whole archive.
std::unique_ptr<BRVBeats> BRVBeats::decode(const vl::plist::Value& archive) {
  if (!isArchiveOf(archive, "BRVBeats")) return nullptr;
  auto b = std::make_unique<BRVBeats>();
  if (const auto* v = archive.find(kBRVBeats_beatTimesKey); v && v->array()) {
    // Times are collected apart and moved in only once the whole list has been read.
    std::vector<double> times;
    for (const auto& t : *v->array()) {
      const auto r = t.real();
      if (!r) return nullptr;  // a list with a non-number in it is no beat list
      times.push_back(*r);
    }
    b->beatTimes_ = std::move(times);
  }
  // The stored tempo is read on its own and is not worked out from the beat times; beatTempo() is
  // the figure derived from them.
  b->tempo_ = static_cast<float>(archivedDouble(archive, kBRVBeats_tempoKey, b->tempo_));
  return b;
}

// ---- BRVAnalysisCuePoint ----

std::unique_ptr<BRVAnalysisCuePoint> BRVAnalysisCuePoint::cuePointWithJSONDictionary(const QJsonObject* dict) {
  if (!dict) return nullptr;
  auto c = std::make_unique<BRVAnalysisCuePoint>();
  c->time_ = jsonDouble(*dict, "Time", c->time_);
  // The fallback is the new object's own level, so a cue point without "EnergyLevel" is accepted.
  c->energyLevel_ = jsonUnsigned(*dict, "EnergyLevel", c->energyLevel_);
  return c;
}

QJsonObject BRVAnalysisCuePoint::JSONDict() const {
  QJsonObject o;
  o.insert("Time", time_);
  return o;
}

std::string BRVAnalysisCuePoint::description() const {
  std::ostringstream os;
  os << "<BRVAnalysisCuePoint: " << this << ">{time = " << time_ << "; energyLevel = " << energyLevel_ << ";}";
  return os.str();
}

vl::plist::Dictionary BRVAnalysisCuePoint::encode() const {
  vl::plist::Dictionary d;
  d["$class"] = "BRVAnalysisCuePoint";
  d[BRVCuePoint_timeKey] = time_;
  d[BRVCuePoint_energyLevelKey] = encodeUnsigned(energyLevel_);
  return d;
}

std::unique_ptr<BRVAnalysisCuePoint> BRVAnalysisCuePoint::decode(const vl::plist::Value& archive) {
  if (!isArchiveOf(archive, "BRVAnalysisCuePoint")) return nullptr;
  auto c = std::make_unique<BRVAnalysisCuePoint>();
  c->time_ = archivedDouble(archive, BRVCuePoint_timeKey, c->time_);
  c->energyLevel_ = archivedUnsigned(archive, BRVCuePoint_energyLevelKey, c->energyLevel_);
  return c;
}

// ---- BRVEnergySegment ----

BRVEnergySegment::BRVEnergySegment(const EnergyFeatureExtractor::SegmentFeatures* f) {
  if (!f) return;
  startTime_ = f->startTime;
  endTime_ = f->endTime;
  volume_ = f->volume;
  tempo_ = f->tempo;
  featuresArray_ = f->features;
}

std::unique_ptr<BRVEnergySegment> BRVEnergySegment::segmentWithJSONDictionary(const QJsonObject* dict) {
  if (!dict) return nullptr;
  auto s = std::make_unique<BRVEnergySegment>();
  s->startTime_ = jsonDouble(*dict, "StartTime", s->startTime_);
  s->endTime_ = jsonDouble(*dict, "EndTime", s->endTime_);
  s->energyLevel_ = jsonUnsigned(*dict, "EnergyLevel", s->energyLevel_);
  return s;
}

QJsonObject BRVEnergySegment::JSONDict() const {
  QJsonObject o;
  o.insert("StartTime", startTime_);
  o.insert("EndTime", endTime_);
  o.insert("VolumeRmsDb", volume_);
  // The "Features" entry is present in every case, as an array or as an explicit null, so a reader
  // can tell "no features" without testing for the key.
  o.insert("Features", featuresArray_ ? QJsonValue(jsonArray(*featuresArray_)) : QJsonValue(QJsonValue::Null));
  return o;
}

std::string BRVEnergySegment::description() const {
  std::ostringstream os;
  os << "<BRVEnergySegment: " << this << ">{startTime = " << startTime_ << "; endTime = " << endTime_
     << "; volume = " << volume_ << "; tempo = " << tempo_ << "; features = ";
  if (featuresArray_) {
    os << '(';
    for (std::size_t i = 0; i < featuresArray_->size(); ++i) os << (i ? ", " : "") << (*featuresArray_)[i];
    os << ')';
  } else {
    os << "(null)";
  }
  os << "; energyLevel = " << energyLevel_ << ";}";
  return os.str();
}

vl::plist::Dictionary BRVEnergySegment::encode() const {
  vl::plist::Dictionary d;
  d["$class"] = "BRVEnergySegment";
  // The field names are spelled out here and again in decode, with no shared constant, so both
  // places must be changed together. The features are not archived, and a decoded segment has the
  // default there.
  d["BRVEnergySegment_startTimeKey"] = startTime_;
  d["BRVEnergySegment_endTimeKey"] = endTime_;
  d["BRVEnergySegment_volumeKey"] = volume_;
  d["BRVEnergySegment_tempoKey"] = tempo_;
  d["BRVEnergySegment_energyLevelKey"] = encodeUnsigned(energyLevel_);
  return d;
}

std::unique_ptr<BRVEnergySegment> BRVEnergySegment::decode(const vl::plist::Value& archive) {
  if (!isArchiveOf(archive, "BRVEnergySegment")) return nullptr;
  auto s = std::make_unique<BRVEnergySegment>();
  s->startTime_ = archivedDouble(archive, "BRVEnergySegment_startTimeKey", s->startTime_);
  s->endTime_ = archivedDouble(archive, "BRVEnergySegment_endTimeKey", s->endTime_);
  s->volume_ = archivedDouble(archive, "BRVEnergySegment_volumeKey", s->volume_);
  s->tempo_ = archivedDouble(archive, "BRVEnergySegment_tempoKey", s->tempo_);
  s->energyLevel_ = archivedUnsigned(archive, "BRVEnergySegment_energyLevelKey", s->energyLevel_);
  return s;
}
