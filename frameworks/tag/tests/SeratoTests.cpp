/*
 * Checks the Serato codecs byte by byte: sync-safe integers, the fixed-size old cue records, the
 * named entries held in base64, and the beat grid. Small helpers assemble blocks by hand, so the
 * expected layout does not rest on the encoder alone, and many tests then feed encoder output back
 * through the decoder. Refused input is checked twice, by the empty result or kept value and by
 * the log text. A log capture has to exist before the call whose message it is to hold, which is
 * why it is declared ahead of the decoding.
 */
#include <brvtag/Serato.h>

#include <vlplatform/Log.h>

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace brvtag;

namespace {
// Takes ints so that literals above 127 need no casts. Only the low eight bits of a value survive,
// so callers keep to 0 to 255.
Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(std::uint8_t(x));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Builds one named entry: name, a zero byte, the payload length as four big-endian bytes, then the
// payload. The length leaves out the name and itself, so BPMLOCK with one payload byte takes 7 + 1
// + 4 + 1 = 13 bytes and declares 1.
Bytes entry(const std::string& name, const Bytes& data) {
  Bytes out = bytesOf(name);
  out.push_back(0);
  const auto n = std::uint32_t(data.size());
  out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  return cat({out, data});
}
// The version bytes 1, 1 stay outside the base64. The body needs a version pair of its own in
// front of its entries, which the caller supplies.
Bytes markers2Block(const Bytes& body) { return cat({hex({1, 1}), encodeBase64(body)}); }
// Eight bytes, both halves big-endian. The second word is passed as raw bits because its meaning
// depends on the place in the grid: a beat count in the points before the last, the bits of a
// float tempo in the last.
Bytes gridPoint(float position, std::uint32_t word) {
  std::uint32_t p;
  // Copies the bit pattern; a plain assignment would convert the number and turn 0.5 into 0.
  std::memcpy(&p, &position, 4);
  return hex({int(p >> 24), int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255), int(word >> 24),
              int((word >> 16) & 255), int((word >> 8) & 255), int(word & 255)});
}
}  // namespace

// Five groups of seven bits give 35, three more than the integer has, and the sign fills the spare
// ones. That is why -1 starts with 0x7F and not 0x0F, and 0x80000000 starts with 0x78 and not 8.
// For 1000 the last two groups are 7 and 0x68: 7 * 128 + 104.
TEST(SyncSafe, FiveByteForm) {
  std::uint8_t b[5];
  BRVTagSyncSafe5(-1, b);
  EXPECT_EQ(Bytes(b, b + 5), hex({0x7F, 0x7F, 0x7F, 0x7F, 0x7F}));
  EXPECT_EQ(BRVTagUnSyncSafe5(b), -1);
  BRVTagSyncSafe5(1000, b);
  EXPECT_EQ(Bytes(b, b + 5), hex({0, 0, 0, 7, 0x68}));
  EXPECT_EQ(BRVTagUnSyncSafe5(b), 1000);
  BRVTagSyncSafe5(std::int32_t(0x80000000u), b);
  EXPECT_EQ(Bytes(b, b + 5), hex({0x78, 0, 0, 0, 0}));
}

// Four groups of seven bits hold 28 bits. 0xCC0000 splits into 6 << 21 plus 0x30 << 14, hence the
// bytes 6, 0x30, 0, 0.
TEST(SyncSafe, FourByteForm) {
  std::uint8_t b[4] = {9, 9, 9, 9};
  BRVTagSyncSafe4(0xCC0000, b);
  EXPECT_EQ(Bytes(b, b + 4), hex({6, 0x30, 0, 0}));
  EXPECT_EQ(BRVTagUnSyncSafe4(b), 0xCC0000u);
  // A byte with its top bit set cannot occur in this form. The decoder reports it through a result
  // above the maximum, so callers have to compare before they use the value.
  const std::uint8_t high[4] = {0, 0, 0, 0x80};
  EXPECT_GT(BRVTagUnSyncSafe4(high), BRVTagSyncSafe4ValueMax);
  std::uint8_t untouched[4] = {1, 2, 3, 4};
  vl::log::Capture log;
  BRVTagSyncSafe4(0x10000000, untouched);  // no sync-safe form: nothing written, no abort
  EXPECT_EQ(Bytes(untouched, untouched + 4), hex({1, 2, 3, 4}));
  EXPECT_TRUE(log.contains("value <= BRVTagSyncSafe4ValueMax"));
  EXPECT_EQ(log.lines().size(), 1u);
  BRVTagSyncSafe4(BRVTagSyncSafe4ValueMax, untouched);  // the largest value has its form
  EXPECT_EQ(BRVTagUnSyncSafe4(untouched), BRVTagSyncSafe4ValueMax);
  // Still the one line from the refused 0x10000000, so writing the maximum logged nothing.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(SeratoOldCuePoint, EncodesBothForms) {
  // The same point in both record forms. The mp3 record has 22 bytes, with five-byte sync-safe
  // positions and a four-byte sync-safe colour; the m4a record has 19, with plain big-endian
  // positions and a three-byte colour. An unset loop position is -1 in both, written as 0x7F bytes
  // in one and 0xFF bytes in the other.
  auto c = BRVTagSeratoCuePointOld::cuePointWithIndexPosition(0, 1000);
  EXPECT_EQ(c.cuePointDataForFileType("mp3"),
            hex({0, 0, 0, 7, 0x68, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 6, 0x30, 0, 0, 1, 0}));
  // Upper case on purpose: the file type has to match whatever its case.
  EXPECT_EQ(c.cuePointDataForFileType("M4A"),
            hex({0, 0, 3, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xCC, 0, 0, 1, 0}));
  // No file type is passed to the decoder, so the record itself, 19 bytes here, has to tell it
  // which form to read.
  auto back = BRVTagSeratoCuePointOld::cuePointWithData(c.cuePointDataForFileType("m4a"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->position, 1000);
  EXPECT_EQ(back->loopPosition, -1);
  EXPECT_EQ(back->color, 0xCC0000u);
}

TEST(SeratoOldCuePoint, RefusesOtherSizesAndBadColours) {
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagSeratoCuePointOld::cuePointWithData(Bytes(21, 0)));
  EXPECT_TRUE(log.contains("Invalid serato old cue point data size 21"));
  Bytes rec = BRVTagSeratoCuePointOld::cuePointWithIndexPosition(0, 5).cuePointDataForFileType("mp3");
  // Byte 19 is the last of the colour field at 16 to 19, and 0x80 breaks its sync-safe form. Only
  // the colour is given up; the point is still returned.
  rec[19] = 0x80;
  auto c = BRVTagSeratoCuePointOld::cuePointWithData(rec);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->color, kBRVTagSeratoNoColor);
  EXPECT_TRUE(log.contains("** Parsed invalid color value from v1 Serato cue point:"));
}

TEST(SeratoCuePoint, EncodesTheDocumentedEntry) {
  auto c = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(1, 1000, "Drop");
  // The size counts the payload alone: 12 fixed bytes, the four letters of the label and its
  // closing zero make 17, the 0x11 in the length field. The eight bytes of name, zero and length
  // come on top, 25 in all.
  EXPECT_EQ(c.size(), 17u);
  EXPECT_EQ(c.cuePointData(), hex({0x43, 0x55, 0x45, 0, 0, 0, 0, 0x11, 0, 1, 0, 0, 3, 0xE8, 0, 0xCC, 0x88, 0, 0, 0,
                                   0x44, 0x72, 0x6F, 0x70, 0}));
  auto back = BRVTagSeratoCuePoint::cuePointWithData(c.cuePointData());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->label(), "Drop");
  EXPECT_EQ(back->color(), 0xCC8800u);
  // Without a label the closing zero is still written: 8 + 12 + 1 = 21.
  EXPECT_EQ(BRVTagSeratoCuePoint().cuePointData().size(), 21u);
}

TEST(SeratoCuePoint, DecodingEdges) {
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagSeratoCuePoint::cuePointWithData(Bytes(19, 0)));
  EXPECT_TRUE(log.contains("Serato cue point data too short:"));
  // Twenty bytes end just before the label. The decoder takes that as an empty label, although the
  // encoder would have written one more zero byte.
  auto empty = BRVTagSeratoCuePoint::cuePointWithData(Bytes(20, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->label(), "");
  Bytes bad = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(0, 0, "ab").cuePointData();
  bad[20] = 0xC3;  // a lead byte without its continuation
  bad[21] = 0x41;
  // Text that is not valid UTF-8 gives no label at all, as distinct from the empty one above, and
  // the point itself still decodes.
  EXPECT_FALSE(BRVTagSeratoCuePoint::cuePointWithData(bad)->label());
  BRVTagSeratoCuePoint c;
  c.setIndex(3);
  // An index out of range is logged and ignored, so the earlier 3 stays.
  c.setIndex(8);
  EXPECT_EQ(c.index(), 3);
  EXPECT_TRUE(log.contains("** setting invalid index 8 for serato cue point"));
}

TEST(SeratoMarker, ShortAndBrokenBlocks) {
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagSeratoMarker::markerWithData(Bytes(6, 'A')));
  EXPECT_TRUE(log.contains("Serato marker data too short:"));
  // Only line breaks follow the two version bytes, so the base64 part holds no data.
  EXPECT_FALSE(BRVTagSeratoMarker::markerWithData(bytesOf("\x01\x01\n\n\n\n\n")));
  // 41 bytes are one fewer than the 42 of the envelope header.
  EXPECT_FALSE(BRVTagSeratoMarker::markerWithEncodedData(encodeBase64(Bytes(41, 1))));
}

TEST(SeratoMarker, EntryRunningPastTheEndStopsTheWalk) {
  vl::log::Capture log;
  const Bytes cue1 = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(0, 100, "a").cuePointData();
  Bytes cue2 = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(1, 200, "b").cuePointData();
  // Byte 7 is the low byte of the big-endian length, which was 14 and now reads 127. The walk ends
  // there but keeps what it had already read, so the marker comes back with the first cue.
  cue2[7] = 0x7F;  // declares far more bytes than there are
  auto m = BRVTagSeratoMarker::markerWithData(markers2Block(cat({hex({1, 1}), cue1, cue2})));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->cuePoints().size(), 1u);
  EXPECT_EQ(m->cuePoints()[0].position(), 100);
  EXPECT_TRUE(log.contains("invalid cue point size:"));
}

TEST(SeratoMarker, RewriteKeepsOtherEntriesAfterTheNewCues) {
  const Bytes color = entry("COLOR", hex({0, 0xFF, 0xFF, 0xFF}));
  const Bytes lock = entry("BPMLOCK", hex({0}));
  const Bytes cueA = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(0, 100, "a").cuePointData();
  const Bytes cueB = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(1, 200, "b").cuePointData();
  // Two zero bytes that form no entry. They have to survive the rewrite, at the very end.
  const Bytes trailing = hex({0, 0});
  auto m = BRVTagSeratoMarker::markerWithData(
      cat({hex({2, 3}), encodeBase64(cat({hex({1, 1}), color, cueA, cueB, lock, trailing}))}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cuePoints().size(), 2u);
  const auto fresh = BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(0, 5000, "new");
  // Replaces both old cues. The new ones go to the front, and the remaining entries follow in
  // their former order, even though COLOR stood before the cues when read.
  m->setCuePoints({fresh});
  const Bytes block = *m->markerData();
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(block[1], 3);
  const Bytes inner = decodeBase64(std::span(block).subspan(2));
  // The inner version pair was 1, 1 when read and is written as 2, 3, the pair from outside the
  // base64.
  EXPECT_EQ(inner, cat({hex({2, 3}), fresh.cuePointData(), color, lock, trailing}));
}

TEST(SeratoMarker, NewMarkerAndTheEightEntryLimit) {
  BRVTagSeratoMarker m;
  m.setMajor(1);
  m.setMinor(1);
  // With no entries the encoded body is just the version pair again.
  EXPECT_EQ(*m.markerData(), cat({hex({1, 1}), encodeBase64(hex({1, 1}))}));
  std::vector<BRVTagSeratoCuePoint> ten;
  // The modulo keeps the index below 8, as 8 itself is refused. Ten points therefore repeat
  // indexes 0 and 1, and eight of them are written.
  for (int i = 0; i < 10; ++i) ten.push_back(BRVTagSeratoCuePoint::cuePointWithIndexPositionLabel(i % 8, i, {}));
  m.setCuePoints(ten);
  auto back = BRVTagSeratoMarker::markerWithData(*m.markerData());
  EXPECT_EQ(back->cuePoints().size(), 8u);
  auto enveloped = BRVTagSeratoMarker::markerWithEncodedData(*m.encodedMarkerData());
  ASSERT_TRUE(enveloped);
  EXPECT_EQ(enveloped->cuePoints().size(), 8u);
  // The envelope is a second layer of base64 around the header and the marker block, whose own
  // body is already base64.
  const Bytes env = decodeBase64(*m.encodedMarkerData());
  EXPECT_EQ(Bytes(env.begin(), env.begin() + 42), seratoEnvelopeHeader("Serato Markers2"));
}

TEST(SeratoMarker, FindNextCue) {
  // Name, zero and length without any payload. Eight bytes are not enough for a match; a ninth
  // makes the search return the start of the buffer.
  const Bytes eight = cat({bytesOf("CUE"), hex({0, 0, 0, 0, 0})});
  EXPECT_EQ(findNextCue(eight.data(), 8), nullptr);
  const Bytes nine = cat({eight, hex({0})});
  EXPECT_EQ(findNextCue(nine.data(), 9), nine.data());
  vl::log::Capture log;
  EXPECT_EQ(findNextCue(nullptr, 20), nullptr);
  EXPECT_TRUE(log.contains("NULL buffer passed to nextCue!"));
}

TEST(SeratoMarkerOld, NewMarkerSizes) {
  BRVTagSeratoMarkerOld m;
  // Six bytes of version and count, fourteen records and a four-byte colour: 6 + 14 * 22 + 4 =
  // 318, and with 19-byte records 6 + 14 * 19 + 4 = 276.
  EXPECT_EQ(m.markerDataForFileType("mp3").size(), 318u);
  EXPECT_EQ(m.markerDataForFileType("m4a").size(), 276u);
  // Fourteen placeholders, five empty cue slots then nine empty loops, each in the colour of
  // index 0; then the track colour white.
  const Bytes mp3 = m.markerDataForFileType("mp3");
  EXPECT_EQ(BRVTagUnSyncSafe4(&mp3[2]), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    // Within a record the position starts at byte 0, the colour at 16 and the type at 20.
    const std::uint8_t* record = &mp3[6 + 22 * i];
    EXPECT_EQ(BRVTagUnSyncSafe4(record + 16), 0xCC0000u) << i;
    EXPECT_EQ(record[20], i < 5 ? 0 : 3) << i;
    EXPECT_EQ(BRVTagUnSyncSafe5(record), -1) << i;
  }
  EXPECT_EQ(BRVTagUnSyncSafe4(&mp3[314]), 0xFFFFFFu);
  auto back = BRVTagSeratoMarkerOld::markerWithData(m.markerDataForFileType("mp3"));
  ASSERT_TRUE(back);
  // Reading drops empty cue slots but keeps empty loops, so the two lists differ after a round
  // trip.
  EXPECT_TRUE(back->cuePoints().empty());
  EXPECT_EQ(back->loopPoints().size(), 9u);
  EXPECT_EQ(back->color(), 0xFFFFFFu);
}

TEST(SeratoMarkerOld, ReadingEdges) {
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagSeratoMarkerOld::markerWithData(Bytes(9, 0)));
  EXPECT_TRUE(log.contains("Serato marker data too short:"));
  EXPECT_FALSE(BRVTagSeratoMarkerOld::markerWithData(Bytes(40, 0)));
  EXPECT_TRUE(log.contains("Serato marker point count parsed as 0"));

  Bytes full = BRVTagSeratoMarkerOld().markerDataForFileType("mp3");
  // Without its ten fixed bytes the block now has 309, which fourteen entries cannot share evenly.
  full.push_back(0);
  EXPECT_FALSE(BRVTagSeratoMarkerOld::markerWithData(full));
  EXPECT_TRUE(log.contains("Serato marker data size invalid: 319"));

  // Ten bytes claiming five entries: no entries, colour from the last four bytes.
  auto tiny = BRVTagSeratoMarkerOld::markerWithData(hex({2, 5, 0, 0, 0, 5, 0, 0, 1, 0}));
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(tiny->cuePoints().empty());
  // The bytes 0, 0, 1, 0 read sync-safe give 1 * 128; big-endian they would give 256.
  EXPECT_EQ(tiny->color(), 128u);
  // A colour without a sync-safe form is refused and said; the marker keeps its own.
  auto badColour = BRVTagSeratoMarkerOld::markerWithData(hex({2, 5, 0, 0, 0, 5, 0, 0, 0, 0x80}));
  ASSERT_TRUE(badColour);
  EXPECT_EQ(badColour->color(), BRVTagSeratoMarkerOld().color());
  EXPECT_TRUE(log.contains("** Parsed invalid color value from v1 Serato marker: "));
  // The largest sync-safe count on ten bytes is bounded work.
  EXPECT_TRUE(BRVTagSeratoMarkerOld::markerWithData(hex({2, 5, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0})));
}

TEST(SeratoMarkerOld, EveryBadlySizedEntryIsRefusedOnItsOwn) {
  struct Case {
    std::size_t entrySize;
    std::size_t count;
  };
  // Sizes below, between and above the valid 19 and 22. The bytes divide evenly by the count, so
  // the block as a whole is accepted and the refusal falls on the entries, one log line for each.
  for (const Case c : {Case{20, 3}, Case{1, 5}, Case{23, 1}}) {
    Bytes block = hex({2, 5, 0, 0, 0, int(c.count)});
    block.insert(block.end(), c.entrySize * c.count, 0);
    block.insert(block.end(), {0, 0, 1, 0});
    vl::log::Capture log;
    auto m = BRVTagSeratoMarkerOld::markerWithData(block);
    ASSERT_TRUE(m) << c.entrySize;
    EXPECT_TRUE(m->cuePoints().empty());
    const std::string line = "Invalid serato old cue point data size " + std::to_string(c.entrySize);
    std::size_t refused = 0;
    for (const auto& l : log.lines()) refused += l.find(line) != std::string::npos;
    EXPECT_EQ(refused, c.count) << c.entrySize;
  }
}

TEST(SeratoMarkerOld, AnUndecodableEnvelopeIsLoggedWhole) {
  // Far more text than any short form of it would show, none of it base64.
  const std::string text = std::string(150, '!') + "tail-of-the-text" + std::string(150, '?');
  for (const bool oldForm : {true, false}) {
    vl::log::Capture log;
    if (oldForm)
      EXPECT_FALSE(BRVTagSeratoMarkerOld::markerWithEncodedData(bytesOf(text)));
    else
      EXPECT_FALSE(BRVTagSeratoMarker::markerWithEncodedData(bytesOf(text)));
    EXPECT_TRUE(log.contains("Failed to decode marker data: " + text + " (" + std::to_string(text.size()) + " bytes)"))
        << oldForm;
  }
}

TEST(SeratoMarkerOld, NineteenByteEntriesInTheMp3Form) {
  // Entries of 19 bytes: the count is read sync-safe (the form), the colour big-endian (the size).
  Bytes block = hex({2, 5, 0, 0, 0, 1});
  const Bytes rec = BRVTagSeratoCuePointOld::cuePointWithIndexPosition(0, 1000).cuePointDataForFileType("m4a");
  block.insert(block.end(), rec.begin(), rec.end());
  // All four bytes are below 0x80, so a sync-safe reading would also succeed, but with 0x49A56.
  // The expected value tells the two readings apart.
  block.insert(block.end(), {0x00, 0x12, 0x34, 0x56});
  auto m = BRVTagSeratoMarkerOld::markerWithData(block);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->cuePoints().size(), 1u);
  EXPECT_EQ(m->cuePoints()[0].position, 1000);
  EXPECT_EQ(m->color(), 0x123456u);
}

TEST(SeratoMarkerOld, SlotsByIndex) {
  BRVTagSeratoMarkerOld m;
  // The old form has cue slots 0 to 4. Index 7 has no slot and is left out, and of the two points
  // with index 2 the later one, at 25, wins.
  m.setCuePoints({BRVTagSeratoCuePointOld::cuePointWithIndexPosition(0, 10),
                  BRVTagSeratoCuePointOld::cuePointWithIndexPosition(2, 20),
                  BRVTagSeratoCuePointOld::cuePointWithIndexPosition(7, 70),
                  BRVTagSeratoCuePointOld::cuePointWithIndexPosition(2, 25)});
  for (const char* type : {"mp3", "m4a"}) {
    auto back = BRVTagSeratoMarkerOld::markerWithDataForFileType(m.markerDataForFileType(type), type);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->cuePoints().size(), 2u) << type;
    EXPECT_EQ(back->cuePoints()[0].index, 0);
    EXPECT_EQ(back->cuePoints()[1].index, 2);
    EXPECT_EQ(back->cuePoints()[1].position, 25);
  }
  auto env = BRVTagSeratoMarkerOld::markerWithEncodedData(*m.encodedMarkerDataForFileType("m4a"));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->cuePoints().size(), 2u);
  EXPECT_FALSE(BRVTagSeratoMarkerOld::markerWithEncodedData(encodeBase64(Bytes(30, 0))));
}

TEST(SeratoGrid, MovesTimesOntoBeats) {
  // Four beats between 0.5 s and 2.5 s make 0.5 s a beat, and 120 beats a minute carry on at the
  // same length. The byte 9 after the points must not disturb reading.
  const Bytes data = cat({hex({1, 0, 0, 0, 0, 2}), gridPoint(0.5f, 4), gridPoint(2.5f, fixtures::floatWord(120.0f)), hex({9})});
  auto g = BRVTagSeratoGrid::gridWithData(data);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->gridPoints.size(), 2u);
  // 1.2 lies 1.4 beats after the first point and goes to beat 1, at 1.0. 0.2 lies before that
  // point, at -0.6 beats, and goes to beat -1, at 0.0: the first segment also extends backwards.
  struct Case { double t, expected; } cases[] = {{1.2, 1.0}, {2.5, 2.5}, {3.3, 3.5}, {0.2, 0.0}};
  for (const auto& c : cases) EXPECT_NEAR(g->gridTimeForTime(c.t), c.expected, 1e-9) << c.t;
  auto single = BRVTagSeratoGrid::gridWithData(cat({hex({1, 0, 0, 0, 0, 1}), gridPoint(1.0f, fixtures::floatWord(100.0f))}));
  // At 100 beats a minute a beat lasts 0.6 s; 0.31 s is 0.52 beats and rounds up to one.
  EXPECT_NEAR(single->gridTimeForTime(1.31), 1.6, 1e-9);
  // The beat length of a segment is a float quotient, widened: 10.2 s over 17 beats gives
  // 0.59999996 s, and beat 16 lies 7.5e-7 s before where a double quotient would put it.
  auto fine = BRVTagSeratoGrid::gridWithData(
      cat({hex({1, 0, 0, 0, 0, 2}), gridPoint(0.1f, 17), gridPoint(10.3f, fixtures::floatWord(100.0f))}));
  ASSERT_TRUE(fine);
  EXPECT_DOUBLE_EQ(fine->gridTimeForTime(9.9), 9.699999429285526);
  auto env = BRVTagSeratoGrid::gridWithEncodedData(encodeBase64(cat({seratoEnvelopeHeader("Serato BeatGrid"), data})));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->gridPoints.size(), 2u);
}

TEST(SeratoGrid, RefusesShortDataAndBadTempo) {
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagSeratoGrid::gridWithData(hex({1, 0, 0, 0, 0})));
  // The count claims over four billion points with two bytes left, so it has to be checked against
  // the data before it is relied on.
  EXPECT_FALSE(BRVTagSeratoGrid::gridWithData(hex({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})));
  EXPECT_TRUE(log.contains("Serato grid data too short"));
  EXPECT_FALSE(BRVTagSeratoGrid::gridWithEncodedData(encodeBase64(Bytes(10, 0))));
  EXPECT_TRUE(log.contains("Failed to decode grid data:"));
  // A sole point is also the last, so its word is a tempo, here 0. No beat length follows from
  // that, and the time comes back unchanged.
  auto g = BRVTagSeratoGrid::gridWithData(cat({hex({1, 0, 0, 0, 0, 1}), gridPoint(1.0f, 0)}));
  EXPECT_DOUBLE_EQ(g->gridTimeForTime(1.31), 1.31);
  EXPECT_TRUE(log.contains("Invalid grid marker tempo value: 0.00"));
  auto p = BRVTagSeratoGridPoint::gridPointWithData(hex({0x40, 0, 0, 0, 0x42, 0xF0, 0, 0}));
  EXPECT_EQ(p->position, 2.0f);
  EXPECT_EQ(p->tempo, 120.0f);
  EXPECT_FALSE(BRVTagSeratoGridPoint::gridPointWithData(Bytes(7, 0)));
  EXPECT_TRUE(log.contains("Serato grid point incorrect size: "));
}
