/*
 * Reads and writes the two generations of marker blocks, handing single cue records to their own
 * codecs. Encoded text is base64 around a fixed-length header and a block: reading opens the
 * envelope and then parses the block, writing builds the block and then seals it. The newer block
 * holds a second base64 layer with CUE entries of varying length, and whatever else was found
 * there is kept and written back. The older block is a fixed table of cue and loop slots followed
 * by a track colour.
 */
#include <brvtag/Serato.h>

#include "serato/Bytes.h"

#include <vlplatform/Log.h>

#include <algorithm>

using brvtag::Bytes;
namespace be = brvtag::be;

namespace brvtag {

// The readers strip a fixed 42 bytes, so a block name must have 15 characters: 24 for the type,
// two zeros, the name and a closing zero. Both names used in this file fit that.
Bytes seratoEnvelopeHeader(std::string_view blockName) {
  Bytes h = bytesOf("application/octet-stream");
  h.push_back(0);
  h.push_back(0);
  h.insert(h.end(), blockName.begin(), blockName.end());
  h.push_back(0);
  return h;
}

}  // namespace brvtag

namespace {

// The decoded envelope without its 42-byte header (not compared), or nullopt (logged).
std::optional<Bytes> openEnvelope(std::span<const std::uint8_t> text) {
  Bytes decoded = brvtag::decodeBase64(text);
  // Exactly 42 bytes are accepted here and give an empty block, which the block parsers then
  // refuse as too short.
  if (decoded.size() < brvtag::kSeratoEnvelopeHeaderSize) {
    vl::log::printf(vl::log::Level::Error, "Failed to decode marker data: %s (%lu bytes)",
                    brvtag::stringOf(text).c_str(),
                    (unsigned long)text.size());
    return std::nullopt;
  }
  decoded.erase(decoded.begin(), decoded.begin() + brvtag::kSeratoEnvelopeHeaderSize);
  return decoded;
}

std::optional<Bytes> sealEnvelope(std::string_view name, const Bytes& block) {
  Bytes whole = brvtag::seratoEnvelopeHeader(name);
  whole.insert(whole.end(), block.begin(), block.end());
  Bytes text = brvtag::encodeBase64(whole);
  // The header is never empty, so empty text can only mean that encoding failed.
  if (text.empty()) {
    vl::log::printf(vl::log::Level::Error, "Failed to encode %s (%lu)", brvtag::describeBytes(whole).c_str(),
                    (unsigned long)whole.size());
    return std::nullopt;
  }
  return text;
}

// Offset of the next "CUE" entry at or after `from`, or npos.
std::size_t nextCue(const Bytes& d, std::size_t from) {
  // Callers pass the end of the previous entry, which may be the end of the data; that simply ends
  // the search.
  if (from >= d.size()) return std::string::npos;
  const std::size_t rest = d.size() - from;
  // Bodies beyond 2 GiB cannot come from a tag; findNextCue takes a 32-bit length.
  const std::int32_t len = std::int32_t(std::min<std::size_t>(rest, INT32_MAX));
  const std::uint8_t* p = findNextCue(d.data() + from, len);
  // The offset counts from the start of the data, not from the point where the search began.
  return p ? std::size_t(p - d.data()) : std::string::npos;
}

}  // namespace

// A match is reported only if nine bytes are left from it on: the four-byte mark, the four-byte
// length and at least one more. Callers rely on this when they read the length at offset 4 without
// a check of their own.
const std::uint8_t* findNextCue(const std::uint8_t* buffer, std::int32_t length) {
  if (!buffer) {
    vl::log::printf(vl::log::Level::Error, "NULL buffer passed to nextCue!\n");
    return nullptr;
  }
  if (length < 9) return nullptr;
  for (std::int32_t i = 0; i <= length - 9; ++i)
    if (buffer[i] == 'C' && buffer[i + 1] == 'U' && buffer[i + 2] == 'E' && buffer[i + 3] == 0) return buffer + i;
  return nullptr;
}

// Markers2

std::optional<BRVTagSeratoMarker> BRVTagSeratoMarker::markerWithData(std::span<const std::uint8_t> data) {
  // The block starts with two bare version bytes, and the rest is base64 whose decoded content has
  // two version bytes of its own before the entries. Those inner two are dropped, and the writer
  // puts the outer version in both places.
  if (data.size() < 7) {
    vl::log::printf(vl::log::Level::Error, "Serato marker data too short: %s", brvtag::describeBytes(data).c_str());
    return std::nullopt;
  }
  BRVTagSeratoMarker m;
  m.major_ = std::int8_t(data[0]);
  m.minor_ = std::int8_t(data[1]);
  Bytes decoded = brvtag::decodeBase64(data.subspan(2));
  // The body must at least hold its own two version bytes.
  if (decoded.size() < 2) {
    vl::log::printf(vl::log::Level::Error, "Failed to decode marker data %s (%lu bytes)",
                    brvtag::describeBytes(data).c_str(), (unsigned long)data.size());
    return std::nullopt;
  }
  Bytes source(decoded.begin() + 2, decoded.end());
  std::size_t pos = nextCue(source, 0);
  while (pos != std::string::npos) {
    const std::uint64_t length = be::read32(&source[pos + 4]);
    // The 64-bit sum cannot wrap for any stored length. An entry at offset 0 with length 17 ends
    // at 25, because the length leaves out the eight header bytes.
    const std::uint64_t end = std::uint64_t(pos) + 8 + length;
    // An entry that runs past the data ends the scan, since there is no telling where the next one
    // starts. Cue points read so far are kept.
    if (end > source.size()) {
      vl::log::printf(vl::log::Level::Error, "invalid cue point size: %u at offset %lu (length: %ld)",
                      std::uint32_t(length + 8), (unsigned long)pos, (long)source.size());
      break;
    }
    if (auto c = BRVTagSeratoCuePoint::cuePointWithData(std::span(source).subspan(pos, std::size_t(end - pos))))
      m.cuePoints_.push_back(std::move(*c));
    // Resuming after the entry, not inside it, keeps label bytes from being taken for a new mark.
    // Bytes of other kinds between entries are stepped over here and survive in the source data.
    pos = nextCue(source, std::size_t(end));
  }
  // Moved only now, because the loop above reads from the buffer up to its last pass.
  m.sourceMarkerData_ = std::move(source);
  return m;
}

std::optional<BRVTagSeratoMarker> BRVTagSeratoMarker::markerWithEncodedData(std::span<const std::uint8_t> text) {
  auto block = openEnvelope(text);
  if (!block) return std::nullopt;
  return markerWithData(*block);
}

// The current cue points are written first, up to the allowed maximum, followed by what remains of
// the source data once its CUE entries are cut out. Other entries thus survive an edit, though
// they end up behind the cue points.
std::optional<Bytes> BRVTagSeratoMarker::markerData() const {
  Bytes block{std::uint8_t(major_), std::uint8_t(minor_)};
  Bytes inner{std::uint8_t(major_), std::uint8_t(minor_)};
  const std::size_t count =
      std::min<std::size_t>(cuePoints_.size(), std::size_t(BRVTagSeratoCuePoint::maximumNumberOfCuePoints));
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes e = cuePoints_[i].cuePointData();
    inner.insert(inner.end(), e.begin(), e.end());
  }
  if (sourceMarkerData_) {
    Bytes rest = *sourceMarkerData_;
    std::size_t pos = nextCue(rest, 0);
    while (pos != std::string::npos) {
      const std::uint64_t length = be::read32(&rest[pos + 4]);
      const std::uint64_t end = std::uint64_t(pos) + 8 + length;
      if (end > rest.size()) {
        vl::log::printf(vl::log::Level::Error, "invalid cue point size: %u at offset %p (length: %ld)",
                        std::uint32_t(length + 8), static_cast<const void*>(rest.data() + pos), (long)rest.size());
        // With a damaged length the cue entries can't be separated from the rest, so nothing of
        // the source is carried over; writing it could bring back old cue points.
        rest.clear();
        break;
      }
      rest.erase(rest.begin() + std::ptrdiff_t(pos), rest.begin() + std::ptrdiff_t(end));
      // The erase moved the following bytes down to pos, so the search goes on from the same
      // offset and not from end.
      pos = nextCue(rest, pos);
    }
    inner.insert(inner.end(), rest.begin(), rest.end());
  }
  const Bytes text = brvtag::encodeBase64(inner);
  if (text.empty()) {
    vl::log::printf(vl::log::Level::Error, "Failed to encode data %s (%lu bytes)", brvtag::describeBytes(inner).c_str(),
                    (unsigned long)inner.size());
    return std::nullopt;
  }
  block.insert(block.end(), text.begin(), text.end());
  return block;
}

std::optional<Bytes> BRVTagSeratoMarker::encodedMarkerData() const {
  auto block = markerData();
  if (!block) return std::nullopt;
  return sealEnvelope("Serato Markers2", *block);
}

std::string BRVTagSeratoMarker::description() const {
  std::string s = "BRVTagSeratoMarker{major = " + std::to_string(major_) + "; minor = " + std::to_string(minor_) +
                  "; cuePoints = (";
  for (const auto& c : cuePoints_) s += c.description() + ", ";
  return s + ")}";
}

// First version

std::optional<BRVTagSeratoMarkerOld> BRVTagSeratoMarkerOld::markerWithData(std::span<const std::uint8_t> data) {
  // Without a file type the block is read as the MP3 form, with a sync-safe count.
  return markerWithDataForFileType(data, "mp3");
}

// Layout: two version bytes, a four-byte count, the records and a four-byte track colour, which
// makes 10 bytes besides the records. The record size isn't stored but comes from division: 54
// bytes with a count of 2 leave 44, so 22 each.
std::optional<BRVTagSeratoMarkerOld> BRVTagSeratoMarkerOld::markerWithDataForFileType(
    std::span<const std::uint8_t> data, std::string_view fileType) {
  if (data.size() < 10) {
    vl::log::printf(vl::log::Level::Error, "Serato marker data too short: %s", brvtag::describeBytes(data).c_str());
    return std::nullopt;
  }
  BRVTagSeratoMarkerOld m;
  m.major_ = std::int8_t(data[0]);
  m.minor_ = std::int8_t(data[1]);
  const std::uint64_t count = be::isM4AFileType(fileType) ? be::read32(&data[2]) : BRVTagUnSyncSafe4(&data[2]);
  if (count == 0) {
    vl::log::printf(vl::log::Level::Error, "Serato marker point count parsed as 0");
    return std::nullopt;
  }
  const std::uint64_t body = data.size() - 10;
  // This also refuses a count larger than a non-empty body, as the remainder is then the body
  // itself, and so bounds the loop below by the size of the data.
  if (body % count != 0) {
    vl::log::printf(vl::log::Level::Error, "Serato marker data size invalid: %lu", (unsigned long)data.size());
    return std::nullopt;
  }
  const std::size_t entrySize = std::size_t(body / count);
  // A 10-byte block has no records whatever its count says. Skipping the loop avoids running
  // through a count of up to four billion for nothing, and the track colour is still read.
  if (entrySize != 0) {
    // Each entry goes to the record's codec, which refuses (and logs) a size it does not know.
    for (std::size_t i = 0; i < count; ++i) {
      auto c = BRVTagSeratoCuePointOld::cuePointWithData(data.subspan(6 + i * entrySize, entrySize));
      if (!c) continue;
      if (c->isCuePoint()) {
        // The index is the slot number in the table, counted over loops and refused records too,
        // so a gap does not shift later cue points. Loops get no index and keep just their order.
        c->index = std::int16_t(i);
        m.cuePoints_.push_back(*c);
      } else if (c->isLoop()) {
        m.loopPoints_.push_back(*c);
      }
    }
  }
  const std::uint8_t* colorBytes = &data[data.size() - 4];
  // The record size, not the file type, decides how the colour is read, so it follows the form the
  // records were really in.
  if (entrySize == 19) {
    m.color_ = be::read32(colorBytes);
  } else {
    const std::uint32_t color = BRVTagUnSyncSafe4(colorBytes);
    if (color <= BRVTagSyncSafe4ValueMax)
      m.color_ = color;
    else
      vl::log::printf(vl::log::Level::Error, "** Parsed invalid color value from v1 Serato marker: %ul **", color);
  }
  return m;
}

std::optional<BRVTagSeratoMarkerOld> BRVTagSeratoMarkerOld::markerWithEncodedData(std::span<const std::uint8_t> text) {
  auto block = openEnvelope(text);
  if (!block) return std::nullopt;
  // Enveloped text is taken as the M4A form for the count. Counts below 128 have the same bytes in
  // both forms, and the record size settles the rest.
  return markerWithDataForFileType(*block, "m4a");
}

// Writes a table of constant size: the slots for cue points, then those for loops, with
// placeholders where there is nothing to store.
Bytes BRVTagSeratoMarkerOld::markerDataForFileType(std::string_view fileType) const {
  const bool m4a = be::isM4AFileType(fileType);
  constexpr int kCues = BRVTagSeratoCuePointOld::maximumNumberOfCuePoints;
  constexpr int kLoops = BRVTagSeratoCuePointOld::maximumNumberOfLoopPoints;
  Bytes out{std::uint8_t(major_), std::uint8_t(minor_)};
  auto append32 = [&](std::uint32_t v) {
    if (m4a) {
      be::append32(out, v);
    } else {
      std::uint8_t b[4];
      // Nothing is written to b for a value above the sync-safe limit, so values must be in range
      // before they get here.
      BRVTagSyncSafe4(v, b);
      out.insert(out.end(), b, b + 4);
    }
  };
  append32(kCues + kLoops);
  std::vector<BRVTagSeratoCuePointOld> slots(kCues, BRVTagSeratoCuePointOld::placeholderCuePoint());
  for (const auto& c : cuePoints_)
    if (c.index >= 0 && c.index < kCues) slots[std::size_t(c.index)] = c;
  for (const auto& s : slots) {
    const Bytes e = s.cuePointDataForFileType(fileType);
    out.insert(out.end(), e.begin(), e.end());
  }
  for (int i = 0; i < kLoops; ++i) {
    // Loops go by their order in the list, and those beyond the last slot are not written.
    const auto l = std::size_t(i) < loopPoints_.size() ? loopPoints_[std::size_t(i)]
                                                       : BRVTagSeratoCuePointOld::placeholderLoop();
    const Bytes e = l.cuePointDataForFileType(fileType);
    out.insert(out.end(), e.begin(), e.end());
  }
  // A track colour read from the M4A form may have no sync-safe form: write the default then.
  append32(!m4a && color_ > BRVTagSyncSafe4ValueMax ? 0xFFFFFFu : color_);
  return out;
}

std::optional<Bytes> BRVTagSeratoMarkerOld::encodedMarkerDataForFileType(std::string_view fileType) const {
  return sealEnvelope("Serato Markers_", markerDataForFileType(fileType));
}

// Lists the cue points only; loops and the track colour do not appear.
std::string BRVTagSeratoMarkerOld::description() const {
  std::string s = "BRVTagSeratoMarkerOld{major = " + std::to_string(major_) + "; minor = " + std::to_string(minor_) +
                  "; cuePoints = (";
  for (const auto& c : cuePoints_) s += c.description() + ", ";
  return s + ")}";
}
