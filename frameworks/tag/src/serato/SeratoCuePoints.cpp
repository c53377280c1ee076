/*
 * Converts cue points between in-memory records and the bytes kept in a tag, for two generations
 * of the format. The first uses fixed records of 22 bytes (sync-safe integers) or 19 bytes (plain
 * 32-bit integers); the second uses CUE entries whose length depends on a label. The sync-safe
 * helpers spread an integer over bytes that carry seven bits each, and the 22-byte form is built
 * on them. Both writers replace an unset colour with a default picked by index, without changing
 * the record itself.
 */
#include <brvtag/Serato.h>

#include "serato/Bytes.h"

#include <vlplatform/Log.h>

#include <algorithm>
#include <cstdio>

using brvtag::Bytes;
namespace be = brvtag::be;

namespace {

// The writers clamp the cue index to the last entry of these tables (4 here, 7 below), so a
// table's length and the clamp that goes with it must change together.
constexpr std::uint32_t kOldIndexColor[5] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00};
constexpr std::uint32_t kIndexColor[8] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00,
                                          0x00CC00, 0xCC00CC, 0x00CCCC, 0x8800CC};

std::string hexColor(std::uint32_t c) {
  // The precision pads with zeros, so 0xCC0000 becomes "00CC0000" and the text is eight digits
  // long whatever the alpha byte holds.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%8.8X", c);
  return buf;
}

}  // namespace

// Sync-safe integers

std::uint8_t* BRVTagSyncSafe5(std::int32_t value, std::uint8_t* out) {
  // Five groups of seven bits hold 35 bits, three more than the value has. 300 becomes 00 00 00 02
  // 2C, since 2 * 128 + 44 = 300, and -1 becomes five bytes of 7F.
  const std::uint32_t u = std::uint32_t(value);
  out[4] = std::uint8_t(u & 0x7F);
  out[3] = std::uint8_t((u >> 7) & 0x7F);
  out[2] = std::uint8_t((u >> 14) & 0x7F);
  out[1] = std::uint8_t((u >> 21) & 0x7F);
  out[0] = std::uint8_t((value >> 28) & 0x7F);  // arithmetic shift: the sign repeats
  return out;
}

std::int32_t BRVTagUnSyncSafe5(const std::uint8_t* in) {
  // Bytes are widened with their sign, so a byte of 0x80 or more floods the bits above it with
  // ones instead of being masked to seven bits. Well-formed input has no such byte and is
  // unaffected.
  auto sx = [](std::uint8_t b) { return std::uint32_t(std::int32_t(std::int8_t(b))); };
  // Just the low four bits of the first byte survive the shift by 28; the rest were copies of the
  // sign. Five bytes of 7F therefore give back -1.
  const std::uint32_t v = (std::uint32_t(in[0]) << 28) | (sx(in[1]) << 21) | (sx(in[2]) << 14) | (sx(in[3]) << 7) |
                          sx(in[4]);
  return std::int32_t(v);
}

std::uint8_t* BRVTagSyncSafe4(std::uint32_t value, std::uint8_t* out) {
  if (value > BRVTagSyncSafe4ValueMax) {
    // A caller error; it must not end the program, so the bytes are left alone.
    vl::log::printf(vl::log::Level::Error, "value <= BRVTagSyncSafe4ValueMax failed for 0x%X", value);
    return out;
  }
  out[3] = std::uint8_t(value & 0x7F);
  out[2] = std::uint8_t((value >> 7) & 0x7F);
  out[1] = std::uint8_t((value >> 14) & 0x7F);
  // The range check above bounds the value, so the top byte needs no mask. 0xFFFFFF is written as
  // 07 7F 7F 7F.
  out[0] = std::uint8_t(value >> 21);
  return out;
}

std::uint32_t BRVTagUnSyncSafe4(const std::uint8_t* in) {
  // The sign extension doubles as an error signal: a byte with its high bit set pushes the result
  // beyond 28 bits. A last byte of 0x80 gives at least 0xFFFFFF80, which the callers reject by
  // comparing a colour with BRVTagSyncSafe4ValueMax.
  auto sx = [](std::uint8_t b) { return std::uint32_t(std::int32_t(std::int8_t(b))); };
  return (sx(in[0]) << 21) | (sx(in[1]) << 14) | (sx(in[2]) << 7) | sx(in[3]);
}

// First-version record

BRVTagSeratoCuePointOld BRVTagSeratoCuePointOld::cuePointWithIndexPosition(std::int16_t index, std::int32_t position) {
  BRVTagSeratoCuePointOld c;
  c.index = index;
  c.position = position;
  return c;
}

// Stands for an empty slot when a block is written, because the block has a fixed number of
// records. The -1 values come out as 7F bytes in the sync-safe form and as FF bytes in the plain
// one.
BRVTagSeratoCuePointOld BRVTagSeratoCuePointOld::placeholderCuePoint() {
  BRVTagSeratoCuePointOld c;
  c.position = -1;
  c.loopPosition = -1;
  c.loopIterations = -1;
  c.type = 0;
  return c;
}

BRVTagSeratoCuePointOld BRVTagSeratoCuePointOld::placeholderLoop() {
  BRVTagSeratoCuePointOld c = placeholderCuePoint();
  c.type = 3;
  return c;
}

// The length alone selects the form: 5+5+1+5+4+1+1 = 22 bytes for sync-safe integers,
// 4+4+1+4+4+1+1 = 19 for plain ones. Neither form stores an index, so the caller has to set it
// from the record's place in the block.
std::optional<BRVTagSeratoCuePointOld> BRVTagSeratoCuePointOld::cuePointWithData(std::span<const std::uint8_t> d) {
  BRVTagSeratoCuePointOld c;
  if (d.size() == 22) {
    c.position = BRVTagUnSyncSafe5(&d[0]);
    c.loopPosition = BRVTagUnSyncSafe5(&d[5]);
    c.loopEnabled = d[10];
    c.loopIterations = BRVTagUnSyncSafe5(&d[11]);
    const std::uint32_t color = BRVTagUnSyncSafe4(&d[16]);
    // A malformed colour does not cost the cue point: it is logged and the record keeps its
    // default colour.
    if (color <= BRVTagSyncSafe4ValueMax)
      c.color = color;
    else
      vl::log::printf(vl::log::Level::Error, "** Parsed invalid color value from v1 Serato cue point: %ul **", color);
    c.type = d[20];
    c.loopLocked = d[21];
    return c;
  }
  if (d.size() == 19) {
    c.position = std::int32_t(be::read32(&d[0]));
    c.loopPosition = std::int32_t(be::read32(&d[4]));
    c.loopEnabled = d[8];
    c.loopIterations = std::int32_t(be::read32(&d[9]));
    c.color = be::read32(&d[13]);
    c.type = d[17];
    c.loopLocked = d[18];
    return c;
  }
  vl::log::printf(vl::log::Level::Error, "Invalid serato old cue point data size %lu", (unsigned long)d.size());
  return std::nullopt;
}

Bytes BRVTagSeratoCuePointOld::cuePointDataForFileType(std::string_view fileType) const {
  std::uint32_t c = color;
  // The clamp keeps the lookup inside the table for an index out of range: -1 takes the first
  // colour and 7 the last.
  if (c == kBRVTagSeratoNoColor) c = kOldIndexColor[std::clamp<int>(index, 0, 4)];
  Bytes out;
  if (be::isM4AFileType(fileType)) {
    be::append32(out, std::uint32_t(position));
    be::append32(out, std::uint32_t(loopPosition));
    out.push_back(loopEnabled);
    be::append32(out, std::uint32_t(loopIterations));
    be::append32(out, c);
    out.push_back(type);
    out.push_back(loopLocked);
    return out;
  }
  // A colour read from the 19-byte form may have no sync-safe form: use the index's default.
  if (c > BRVTagSyncSafe4ValueMax) c = kOldIndexColor[std::clamp<int>(index, 0, 4)];
  out.resize(22);
  BRVTagSyncSafe5(position, &out[0]);
  BRVTagSyncSafe5(loopPosition, &out[5]);
  out[10] = loopEnabled;
  BRVTagSyncSafe5(loopIterations, &out[11]);
  // The colour must be within the sync-safe limit here, since BRVTagSyncSafe4 writes nothing for a
  // larger value and the four bytes would stay zero from the resize.
  BRVTagSyncSafe4(c, &out[16]);
  out[20] = type;
  out[21] = loopLocked;
  return out;
}

std::string BRVTagSeratoCuePointOld::argbColor() const { return hexColor(color); }

std::string BRVTagSeratoCuePointOld::description() const {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "BRVTagSeratoCuePointOld{index = %d; position = %d; loopPosition = %d; loopEnabled = %u; "
                "loopIterations = %d; argbColor = %s; type = %u; loopLocked = %u}",
                index, position, loopPosition, loopEnabled, loopIterations, argbColor().c_str(), type, loopLocked);
  return buf;
}

// Markers2 entry

BRVTagSeratoCuePoint BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(std::int16_t index, std::int32_t position,
                                                                          std::optional<std::string> label) {
  BRVTagSeratoCuePoint c;
  // Goes through setIndex for its range check, so an index outside 0 to 7 leaves the default index
  // in place.
  c.setIndex(index);
  c.position_ = position;
  c.label_ = std::move(label);
  return c;
}

void BRVTagSeratoCuePoint::setIndex(std::int16_t index) {
  if (index < 0 || index > 7) {
    vl::log::printf(vl::log::Level::Error, "** setting invalid index %d for serato cue point", int(index));
    return;
  }
  index_ = index;
}

// Counts the bytes after the eight-byte entry header: index 2, position 4, colour 4, two zero
// bytes, the label and its terminating zero. The label "Drop" gives 17, for an entry of 25 bytes
// in all.
std::uint32_t BRVTagSeratoCuePoint::size() const { return 13 + std::uint32_t(label_ ? label_->size() : 0); }

// Expects one whole entry, header included, already cut to length by the caller; the length field
// at offset 4 is not looked at again. An index out of range is logged and the entry is still
// returned.
std::optional<BRVTagSeratoCuePoint> BRVTagSeratoCuePoint::cuePointWithData(std::span<const std::uint8_t> d) {
  if (d.size() < 20) {
    vl::log::printf(vl::log::Level::Error, "Serato cue point data too short: %s", brvtag::describeBytes(d).c_str());
    return std::nullopt;
  }
  BRVTagSeratoCuePoint c;
  c.setIndex(std::int16_t(be::read16(&d[8])));
  c.position_ = std::int32_t(be::read32(&d[10]));
  c.color_ = be::read32(&d[14]);
  // The label starts at offset 20 and ends before the closing zero, hence 21 bytes that are not
  // label: a 25-byte entry holds 4. The comparison keeps the unsigned subtraction from wrapping on
  // a 20-byte entry.
  const std::size_t labelLength = d.size() > 21 ? d.size() - 21 : 0;
  // Text that is not valid UTF-8 leaves the label unset, while position and colour are kept.
  if (be::isValidUtf8(&d[20], labelLength))
    c.label_ = std::string(reinterpret_cast<const char*>(&d[20]), labelLength);
  return c;
}

Bytes BRVTagSeratoCuePoint::cuePointData() const {
  Bytes out{'C', 'U', 'E', 0};
  be::append32(out, size());
  be::append16(out, std::uint16_t(index_));
  be::append32(out, std::uint32_t(position_));
  be::append32(out, color_ == kBRVTagSeratoNoColor ? kIndexColor[std::clamp<int>(index_, 0, 7)] : color_);
  out.push_back(0);
  out.push_back(0);
  if (label_) out.insert(out.end(), label_->begin(), label_->end());
  out.push_back(0);
  return out;
}

std::string BRVTagSeratoCuePoint::argbColor() const { return hexColor(color_); }

std::string BRVTagSeratoCuePoint::description() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "BRVTagSeratoCuePoint{size = %u; index = %d; position = %d; argbColor = %s; label = ",
                size(), index_, position_, argbColor().c_str());
  // The label is joined outside the fixed buffer, so a long one is not cut off.
  return buf + label_.value_or("(null)") + "}";
}
