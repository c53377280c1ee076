/*
 * Runs each fuzz input through the property-list path and then, whatever came of that, through the
 * JSON path; results are discarded, so a failure shows only as a crash or sanitizer report.
 */
#include <brvanalysis/BRVAnalysisResults.h>
#include <brvanalysis/BRVEnergySegment.h>

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Arbitrary bytes as a keyed archive (property list) and as analysis JSON: every result class
// decodes them, and what decodes writes out again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto archive = vl::plist::parse(text)) {
    // The second decode reads the segment's own encoded dictionary, so the output of encode goes
    // through the decoder too.
    if (auto s = BRVAnalysisSegment::decode(*archive)) (void)BRVAnalysisSegment::decode(vl::plist::Value(s->encode()));
    // Time 1.0 lies midway between the start (0) and the end (2.0), so without a nearer beat this
    // hits the tie rule.
    if (auto b = BRVBeats::decode(*archive)) (void)b->nearestBeatTime(1.0, 2.0);
    if (auto c = BRVAnalysisCuePoint::decode(*archive)) (void)c->encode();
    if (auto e = BRVEnergySegment::decode(*archive)) (void)e->JSONDict();
  }
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  // Malformed JSON yields a null document, which stops here just as a top-level array does.
  if (doc.isObject()) {
    const QJsonObject o = doc.object();
    (void)BRVAnalysisSegment::segmentWithJSONDictionary(&o)->JSONDict();
    (void)BRVAnalysisCuePoint::cuePointWithJSONDictionary(&o)->JSONDict();
    (void)BRVEnergySegment::segmentWithJSONDictionary(&o)->JSONDict();
  }
  return 0;
}
