/*
 * Checks the analysis results: segments, beat lists, cue points and energy segments. The tests
 * send an object through copy, JSON or archive and pin which fields survive, because these paths
 * keep different sets. Archives pass through roundTrip, so values must survive the written text as
 * well as encode and decode. Wrongly typed, absent and null input is covered too, with a default
 * or a null pointer as the expected answer.
 */
#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/BRVEnergySegment.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

// An archive goes through its written XML form, as it would through a file.
vl::plist::Value roundTrip(const vl::plist::Dictionary& d) {
  auto parsed = vl::plist::parse(vl::plist::write(vl::plist::Value(d)));
  EXPECT_TRUE(parsed.has_value());
  // EXPECT_TRUE records a failure but does not stop, so an empty optional must not be dereferenced
  // here.
  return parsed ? *parsed : vl::plist::Value();
}

// Text that does not parse gives an empty object, not an error, so a typo in a test's JSON shows
// up as default values.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(AnalysisSegment, NewSegment) {
  BRVAnalysisSegment s;
  EXPECT_FALSE(s.hasEndTime());
  EXPECT_EQ(s.pitch(), 440.0f);
  EXPECT_EQ(s.length(), -1.0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.power()[i], 0.0f);
  const QJsonObject d = s.JSONDict();
  EXPECT_EQ(d.size(), 3);  // no features: no "Features"
  EXPECT_EQ(d.value("EndTime").toDouble(), -1.0);
  EXPECT_EQ(d.value("PitchProbabilities").toArray().size(), 12);
}

TEST(AnalysisSegment, FromJSON) {
  EXPECT_EQ(BRVAnalysisSegment::segmentWithJSONDictionary(nullptr), nullptr);
  struct Case { const char* text; double start; double length; const char* key; float confidence; bool single; };
  // An end before the start gives length 0, not 5 - 10 = -5. In the second row the length is 7 -
  // 2.5 = 4.5. In the last row the wrongly typed values fall back to their defaults instead of
  // being converted.
  const Case cases[] = {
      {R"({"StartTime":10,"EndTime":5})", 10, 0, nullptr, 0, false},
      {R"({"StartTime":2.5,"EndTime":7,"Key":"8A","KeyConfidence":0.75,"IsSingleNote":true})", 2.5, 4.5, "8A", 0.75f, true},
      {R"({"StartTime":"x","Key":7,"KeyConfidence":"high","IsSingleNote":"yes"})", 0, 0, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    const QJsonObject o = json(c.text);
    auto s = BRVAnalysisSegment::segmentWithJSONDictionary(&o);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startTime(), c.start) << c.text;
    EXPECT_EQ(s->length(), c.length) << c.text;
    // Holds for the last row too, which has no "EndTime": a segment read from JSON gets length 0
    // there, while a newly built one has -1 and no end.
    EXPECT_TRUE(s->hasEndTime());
    EXPECT_EQ(s->key().has_value(), c.key != nullptr) << c.text;
    if (c.key) {
      EXPECT_EQ(*s->key(), c.key);
    }
    EXPECT_EQ(s->confidence(), c.confidence) << c.text;
    EXPECT_EQ(s->isSingleNote(), c.single) << c.text;
    EXPECT_EQ(s->pitch(), 440.0f);
  }
}

TEST(AnalysisSegment, CopyCompareAndArchive) {
  BRVAnalysisSegment s;
  s.setStartTime(3.0);
  s.setLength(2.0);
  s.setPitch(442.5f);
  s.setKey("Am");
  s.setVolume(-9.0f);
  s.setConfidence(0.8f);
  s.setSingleNote(true);
  s.setEnergy(7);
  s.setFeatures(std::vector<double>{1, 2});
  for (int i = 0; i < 12; ++i) s.power()[i] = 0.05f * i;

  // The copy is partial: confidence, the single-note flag, energy and features go back to their
  // defaults, as the checks below pin.
  auto c = s.copy();
  EXPECT_EQ(c->startTime(), 3.0);
  EXPECT_EQ(c->length(), 2.0);
  EXPECT_EQ(c->pitch(), 442.5f);
  EXPECT_EQ(*c->key(), "Am");
  EXPECT_EQ(c->volume(), -9.0f);
  EXPECT_EQ(c->power()[11], 0.55f);
  EXPECT_EQ(c->confidence(), 0.0f);
  EXPECT_FALSE(c->isSingleNote());
  EXPECT_EQ(c->energy(), 0u);
  EXPECT_FALSE(c->features().has_value());

  BRVAnalysisSegment later;
  later.setStartTime(4.0);
  EXPECT_EQ(s.chronologicalCompare(later), BRVComparisonResult::Ascending);
  EXPECT_EQ(later.chronologicalCompare(s), BRVComparisonResult::Descending);
  // The two differ in confidence and energy but both start at 3.0, and that is enough to compare
  // as the same.
  EXPECT_EQ(s.chronologicalCompare(*c), BRVComparisonResult::Same);

  // JSON carries the end, not the length: 3.0 + 2.0.
  EXPECT_EQ(s.JSONDict().value("EndTime").toDouble(), 5.0);
  EXPECT_EQ(s.JSONDict().value("Features").toArray().size(), 2);

  // The archive keeps more than copy() does: energy, confidence and the single-note flag come back
  // as well.
  auto d = BRVAnalysisSegment::decode(roundTrip(s.encode()));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->startTime(), 3.0);
  EXPECT_EQ(d->length(), 2.0);
  EXPECT_EQ(d->pitch(), 442.5f);
  EXPECT_EQ(*d->key(), "Am");
  EXPECT_EQ(d->energy(), 7u);
  EXPECT_EQ(d->confidence(), 0.8f);
  EXPECT_TRUE(d->isSingleNote());
  EXPECT_EQ(d->volume(), -9.0f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d->power()[i], s.power()[i]);
  EXPECT_FALSE(d->features().has_value());  // features are not archived
}

TEST(AnalysisSegment, DecodeRefusesOtherClassesAndBoundsPower) {
  EXPECT_EQ(BRVAnalysisSegment::decode(vl::plist::Value(1)), nullptr);
  // A valid archive of another class must give null, not a segment filled with defaults.
  vl::plist::Dictionary other = BRVBeats().encode();
  EXPECT_EQ(BRVAnalysisSegment::decode(vl::plist::Value(other)), nullptr);

  vl::plist::Dictionary d;
  d["$class"] = "BRVAnalysisSegment";
  // Four 0x3f bytes read as a float of about 0.75, so a positive power()[11] below shows that the
  // last of the 12 slots was filled. The 12 floats take 48 bytes; the rest of the 4000 must be
  // ignored.
  d[BRVAnalysisSegment_powerKey] = vl::plist::Data(4000, 0x3f);  // far more than 12 floats
  d[BRVAnalysisSegment_pitchKey] = "loud";                          // wrong type: stays 440
  d[BRVAnalysisSegment_keyKey] = 3;
  auto s = BRVAnalysisSegment::decode(vl::plist::Value(d));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pitch(), 440.0f);
  EXPECT_FALSE(s->key().has_value());
  EXPECT_GT(s->power()[11], 0.0f);
  EXPECT_EQ(s->length(), -1.0);
}

TEST(Beats, TempoAndLookups) {
  BRVBeats b({1.0, 2.0, 3.0});
  EXPECT_EQ(b.numberOfBeats(), 3u);
  EXPECT_EQ(b.beatTempo(), 30.0f);
  struct Case { double time; std::uint64_t index; double previous; double next; };
  const double maxD = std::numeric_limits<double>::max();
  // Previous and next are strict: at 2.0, exactly on a beat, they are 1.0 and 3.0. Time 2.5 is a
  // tie and goes to the earlier beat, index 1. Before the first beat the previous time is 0, and
  // from the last beat on the next time is the largest double.
  const Case cases[] = {{2.4, 1, 2.0, 3.0}, {2.5, 1, 2.0, 3.0}, {2.0, 1, 1.0, 3.0},
                        {0.5, 0, 0.0, 1.0}, {3.0, 2, 2.0, maxD}, {9.0, 2, 3.0, maxD}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.nearestBeatIndex(c.time), c.index) << c.time;
    EXPECT_EQ(b.previousBeatTime(c.time), c.previous) << c.time;
    EXPECT_EQ(b.nextBeatTime(c.time), c.next) << c.time;
  }
  // Zero and the second argument count as candidates beside the beats: 3.3 is 0.3 from the beat at
  // 3.0 but 0.2 from 3.5.
  EXPECT_EQ(b.nearestBeatTime(3.3, 3.5), 3.5);
  EXPECT_EQ(b.nearestBeatTime(0.2, 3.5), 0.0);
  EXPECT_EQ(b.nearestBeatTime(1.6, 3.5), 2.0);
  EXPECT_EQ(b.nearestBeatTime(1.5, 3.5), 1.0);  // tie to the earlier

  BRVBeats outside({-0.5, 1.0, 5.0});
  EXPECT_EQ(outside.nearestBeatTime(-0.4, 4.0), 0.0);  // -0.5 dropped
  EXPECT_EQ(outside.nearestBeatTime(4.9, 4.0), 4.0);   // 5.0 dropped

  BRVBeats none;
  EXPECT_EQ(none.nearestBeatIndex(1.0), BRVBeats::NotFound);
  EXPECT_EQ(none.previousBeatTime(1.0), 0.0);
  EXPECT_EQ(none.nextBeatTime(1.0), maxD);
  EXPECT_EQ(none.nearestBeatTime(1.0, 3.0), 0.0);
  // One beat, or two at the same time, span no time, so the tempo is 0 and not infinite.
  EXPECT_EQ(BRVBeats({2.0}).beatTempo(), 0.0f);
  EXPECT_EQ(BRVBeats({2.0, 2.0}).beatTempo(), 0.0f);
}

TEST(Beats, CopyAndArchive) {
  BRVBeats b({0.5, 1.0, 1.5});
  b.setTempo(120.0f);
  auto c = b.copy();
  EXPECT_EQ(c->beatTimes(), b.beatTimes());
  EXPECT_EQ(c->tempo(), 120.0f);
  auto d = BRVBeats::decode(roundTrip(b.encode()));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->beatTimes(), b.beatTimes());
  EXPECT_EQ(d->tempo(), 120.0f);

  vl::plist::Dictionary bad = b.encode();
  // One element that is not a number rejects the whole archive; a list with that beat left out
  // would shift the later indices.
  bad[kBRVBeats_beatTimesKey] = vl::plist::Array{vl::plist::Value(1.0), vl::plist::Value("two")};
  EXPECT_EQ(BRVBeats::decode(vl::plist::Value(bad)), nullptr);
}

TEST(AnalysisCuePoint, JSONAndArchive) {
  auto c = BRVAnalysisCuePoint::cuePointWithTime(12.5, 6);
  const QJsonObject d = c->JSONDict();
  EXPECT_EQ(d.size(), 1);
  auto back = BRVAnalysisCuePoint::cuePointWithJSONDictionary(&d);
  EXPECT_EQ(back->time(), 12.5);
  EXPECT_EQ(back->energyLevel(), 0u);  // the energy level is not written
  EXPECT_EQ(BRVAnalysisCuePoint::cuePointWithJSONDictionary(nullptr), nullptr);
  const QJsonObject withLevel = json(R"({"Time":3,"EnergyLevel":8})");
  EXPECT_EQ(BRVAnalysisCuePoint::cuePointWithJSONDictionary(&withLevel)->energyLevel(), 8u);
  // A negative level must become 0, not wrap round to a huge unsigned number.
  const QJsonObject negative = json(R"({"Time":3,"EnergyLevel":-2})");
  EXPECT_EQ(BRVAnalysisCuePoint::cuePointWithJSONDictionary(&negative)->energyLevel(), 0u);
  // Unlike JSON, the archive does keep the energy level.
  auto a = BRVAnalysisCuePoint::decode(roundTrip(c->encode()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->time(), 12.5);
  EXPECT_EQ(a->energyLevel(), 6u);
}

TEST(EnergySegment, FromFeaturesJSONAndArchive) {
  EnergyFeatureExtractor::SegmentFeatures f;
  f.tempo = 128;
  f.startTime = 15;
  f.endTime = 30;
  f.volume = -8.5;
  f.features = {0.25, 0.5};
  auto s = BRVEnergySegment::segmentWithSegmentFeatures(&f);
  EXPECT_EQ(s->tempo(), 128.0);
  EXPECT_EQ(s->volume(), -8.5);
  EXPECT_EQ(*s->features(), f.features);
  EXPECT_EQ(s->energyLevel(), 0u);

  // Null features still give a segment, whereas a null JSON dictionary gives a null pointer.
  auto plain = BRVEnergySegment::segmentWithSegmentFeatures(nullptr);
  EXPECT_FALSE(plain->features().has_value());
  f.features.clear();
  auto empty = BRVEnergySegment::segmentWithSegmentFeatures(&f);
  ASSERT_TRUE(empty->features().has_value());  // empty, not none
  EXPECT_TRUE(empty->features()->empty());

  const QJsonObject d = s->JSONDict();
  EXPECT_EQ(d.size(), 4);
  EXPECT_EQ(d.value("VolumeRmsDb").toDouble(), -8.5);
  // The reader takes the times but not the volume, although d holds -8.5 for it.
  auto back = BRVEnergySegment::segmentWithJSONDictionary(&d);
  EXPECT_EQ(back->startTime(), 15.0);
  EXPECT_EQ(back->endTime(), 30.0);
  EXPECT_EQ(back->volume(), 0.0);
  EXPECT_EQ(back->tempo(), 0.0);
  EXPECT_FALSE(back->features().has_value());
  // The key must be present with an explicit null: in Qt an absent key reads as undefined, for
  // which isNull() is false. BRVAnalysisSegment differs and drops the key.
  EXPECT_TRUE(back->JSONDict().value("Features").isNull());
  EXPECT_EQ(BRVEnergySegment::segmentWithJSONDictionary(nullptr), nullptr);

  // Volume and tempo survive here, unlike in JSON; the features do not.
  auto a = BRVEnergySegment::decode(roundTrip(s->encode()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->startTime(), 15.0);
  EXPECT_EQ(a->endTime(), 30.0);
  EXPECT_EQ(a->volume(), -8.5);
  EXPECT_EQ(a->tempo(), 128.0);
  EXPECT_FALSE(a->features().has_value());
  EXPECT_EQ(BRVEnergySegment::decode(vl::plist::Value(BRVBeats().encode())), nullptr);
}

}  // namespace
