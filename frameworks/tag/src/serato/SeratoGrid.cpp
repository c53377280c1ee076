/*
 * Parses a beat grid, either raw or wrapped in a base64 envelope, and moves a time to the nearest
 * beat of that grid. A grid is a list of markers in which the stretch between two markers is
 * divided by a beat count and the stretch after the last one runs at a tempo. Parsing fails as a
 * whole if the data is shorter than its marker count requires.
 */
#include <brvtag/Serato.h>

#include "serato/Bytes.h"

#include <vlplatform/Log.h>

#include <cmath>
#include <cstdio>

using brvtag::Bytes;
namespace be = brvtag::be;

std::optional<BRVTagSeratoGridPoint> BRVTagSeratoGridPoint::gridPointWithData(std::span<const std::uint8_t> d) {
  if (d.size() != 8) {
    vl::log::printf(vl::log::Level::Error, "Serato grid point incorrect size: %s", brvtag::describeBytes(d).c_str());
    return std::nullopt;
  }
  BRVTagSeratoGridPoint p;
  p.position = be::readFloat(&d[0]);
  // The same four bytes are read both ways, because a marker cannot tell whether it is the last
  // one. 00 00 00 10 makes sense as 16 beats, 43 00 00 00 as a tempo of 128; gridTimeForTime picks
  // the field by the marker's place.
  p.beatsToNext = be::read32(&d[4]);
  p.tempo = be::readFloat(&d[4]);
  return p;
}

std::string BRVTagSeratoGridPoint::description() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "BRVTagSeratoGridPoint{position = %g; beatsToNext = %u; tempo = %g}", position,
                beatsToNext, tempo);
  return buf;
}

std::optional<BRVTagSeratoGrid> BRVTagSeratoGrid::gridWithData(std::span<const std::uint8_t> d) {
  if (d.size() <= 5) {
    vl::log::printf(vl::log::Level::Error, "Serato grid data too short: %s", brvtag::describeBytes(d).c_str());
    return std::nullopt;
  }
  BRVTagSeratoGrid g;
  g.major = std::int8_t(d[0]);
  g.minor = std::int8_t(d[1]);
  // Held in 64 bits so that 8 * count cannot wrap, even for 0xFFFFFFFF. The size check must come
  // before the reserve, or a damaged count could ask for gigabytes. Two markers need 6 + 16 = 22
  // bytes; extra bytes at the end are ignored.
  const std::uint64_t count = be::read32(&d[2]);
  if (d.size() < 6 + 8 * count) {
    vl::log::printf(vl::log::Level::Error, "Serato grid data too short");
    return std::nullopt;
  }
  g.gridPoints.reserve(std::size_t(count));
  for (std::size_t i = 0; i < count; ++i)
    if (auto p = BRVTagSeratoGridPoint::gridPointWithData(d.subspan(6 + 8 * i, 8))) g.gridPoints.push_back(*p);
  return g;
}

std::optional<BRVTagSeratoGrid> BRVTagSeratoGrid::gridWithEncodedData(std::span<const std::uint8_t> text) {
  Bytes decoded = brvtag::decodeBase64(text);
  if (decoded.size() < brvtag::kSeratoEnvelopeHeaderSize) {
    std::string t = brvtag::stringOf(text.first(std::min<std::size_t>(text.size(), 128)));
    vl::log::printf(vl::log::Level::Error, "Failed to decode grid data: %s (%lu bytes)", t.c_str(),
                    (unsigned long)text.size());
    return std::nullopt;
  }
  // The envelope header is skipped by length, without comparing its content.
  return gridWithData(std::span(decoded).subspan(brvtag::kSeratoEnvelopeHeaderSize));
}

// Relies on markers being in rising order of position. A time before the first marker uses the
// first stretch extended backwards, and an empty grid returns the time as it is.
double BRVTagSeratoGrid::gridTimeForTime(double t) const {
  if (gridPoints.empty()) return t;
  for (std::size_t i = 0; i + 1 < gridPoints.size(); ++i) {
    const auto& a = gridPoints[i];
    const auto& b = gridPoints[i + 1];
    // With markers at 1.0 (4 beats) and 3.0 a beat lasts 0.5, so 1.7 is 1.4 beats in, rounds to 1
    // and gives 1.5. A stretch with zero beats is passed over to avoid dividing by zero.
    if (t <= double(b.position) && a.beatsToNext != 0) {
      const double beat = double(float((b.position - a.position) / float(a.beatsToNext)));
      const double k = std::round((t - double(a.position)) / beat);
      const double moved = k * beat + double(a.position);
      return std::isfinite(moved) ? moved : t;  // two markers at one position give no beat
    }
  }
  const auto& last = gridPoints.back();
  // Written as a negation so that NaN is refused along with zero and negative tempos.
  if (!(last.tempo > 0.0f)) {
    vl::log::printf(vl::log::Level::Error, "Invalid grid marker tempo value: %.2f", double(last.tempo));
    return t;
  }
  // Tempo is in beats per minute. At 120 from position 3.0 a beat is 0.5, so 3.8 is 1.6 beats on
  // and moves to 4.0. An infinite tempo gives a beat of zero and a NaN result, for which the time
  // is returned unchanged.
  const double beat = 60.0 / double(last.tempo);
  const double k = std::round((t - double(last.position)) / beat);
  const double moved = k * beat + double(last.position);
  return std::isfinite(moved) ? moved : t;
}

std::string BRVTagSeratoGrid::description() const {
  std::string s = "BRVTagSeratoGrid{major = " + std::to_string(major) + "; minor = " + std::to_string(minor) +
                  "; gridPoints = (";
  for (const auto& p : gridPoints) s += p.description() + ", ";
  return s + ")}";
}
