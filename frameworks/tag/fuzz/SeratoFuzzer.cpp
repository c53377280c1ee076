// The Serato readers take bytes straight from tags. The first byte picks the reader; whatever
// reads is written again and read back, which must not fail.
#include <brvtag/Serato.h>

#include <cstdlib>

namespace {
// Aborts rather than using assert, which NDEBUG would compile out; the fuzzer records the abort as
// a crash.
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The size check above keeps size - 1 from wrapping; a one-byte input reaches its reader as an
  // empty span.
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      if (auto m = BRVTagSeratoMarker::markerWithData(in)) {
        auto out = m->markerData();
        check(out.has_value());
        auto again = BRVTagSeratoMarker::markerWithData(*out);
        check(again && again->cuePoints().size() <= 8);
      }
      break;
    case 1:
      if (auto m = BRVTagSeratoMarker::markerWithEncodedData(in)) {
        auto out = m->encodedMarkerData();
        check(out && BRVTagSeratoMarker::markerWithEncodedData(*out));
      }
      break;
    case 2:
    case 3: {
      // A first byte of 10 gives 10 % 8 = 2, so mp3 and exactly 318 bytes out; 11 gives m4a and
      // 276.
      const char* type = data[0] % 8 == 2 ? "mp3" : "m4a";
      if (auto m = BRVTagSeratoMarkerOld::markerWithDataForFileType(in, type)) {
        const auto out = m->markerDataForFileType(type);
        check(out.size() == (data[0] % 8 == 2 ? 318u : 276u));
        check(BRVTagSeratoMarkerOld::markerWithDataForFileType(out, type).has_value());
      }
      break;
    }
    case 4:
      if (auto m = BRVTagSeratoMarkerOld::markerWithEncodedData(in)) check(m->encodedMarkerDataForFileType("m4a").has_value());
      break;
    case 5:
      if (auto g = BRVTagSeratoGrid::gridWithData(in)) {
        (void)g->gridTimeForTime(1.5);
        (void)g->gridTimeForTime(-1e300);
      }
      break;
    case 6:
      if (auto g = BRVTagSeratoGrid::gridWithEncodedData(in)) (void)g->gridTimeForTime(100.0);
      break;
    case 7:
      if (auto c = BRVTagSeratoCuePoint::cuePointWithData(in)) {
        const auto out = c->cuePointData();
        // size() leaves out 8 bytes of the written form, so a cue point of size 20 must come out
        // as 28 bytes.
        check(out.size() == c->size() + 8);
        check(BRVTagSeratoCuePoint::cuePointWithData(out).has_value());
      }
      // The same bytes also go to the old reader and the cue search, whether or not the first
      // reader took them. The search takes a 32-bit length, hence the clamp before the cast.
      if (auto c = BRVTagSeratoCuePointOld::cuePointWithData(in)) (void)c->cuePointDataForFileType("mp3");
      (void)findNextCue(in.data(), std::int32_t(in.size() > 0x7FFFFFFF ? 0x7FFFFFFF : in.size()));
      break;
  }
  return 0;
}
