/*
 * Tests reading and writing of ID3 tags on small MP3 files, covering comments, text fields, the
 * library's own frames and those of DJ programs. Most tests follow one path: the fixture writes a
 * file with raw TagLib frames, a tag object reads or changes it, the object is saved and reopened,
 * and the result is checked through the tag or through TagLib directly. Because saved state is
 * read from disk, a test has to save before it looks there. The parameterised tests run once per
 * ID3v2 version; the plain ones need no version.
 */
#include <brvtag/TagID3.h>

#include "Fixtures.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace fixtures;
using namespace TagLib;

namespace {

// Builds a comment frame that belongs to the caller until `addFrame` hands it to a tag, which then
// deletes it. `lang` must have at least three bytes, as exactly three are read. The text is
// decoded as UTF-8.
ID3v2::CommentsFrame* commentFrame(const char* lang, const char* description, const char* text) {
  auto* f = new ID3v2::CommentsFrame(String::UTF8);
  f->setLanguage(ByteVector(lang, 3));
  f->setDescription(description);
  f->setText(String(text, String::UTF8));
  return f;
}

// Stores `object` byte for byte. Ownership passes to the tag with `addFrame`, and a test that
// cares about the MIME type sets its own afterwards.
ID3v2::GeneralEncapsulatedObjectFrame* geob(const char* description, const ByteVector& object) {
  auto* f = new ID3v2::GeneralEncapsulatedObjectFrame();
  f->setDescription(description);
  f->setMimeType("application/octet-stream");
  f->setObject(object);
  return f;
}


// Lists the frames in tag order, read afresh from disk, so unsaved changes don't show. Object and
// comment frames get their description appended, as in "GEOB:Velmora" or "COMM:" for an empty one;
// other frames appear as the bare four-letter id.
std::vector<std::string> frameIds(const std::string& path) {
  MPEG::File f(path.c_str(), false);
  std::vector<std::string> ids;
  for (auto* frame : f.ID3v2Tag(true)->frameList()) {
    std::string id(frame->frameID().data(), 4);
    if (auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(frame)) id += ":" + g->description().to8Bit(true);
    if (auto* c = dynamic_cast<ID3v2::CommentsFrame*>(frame)) id += ":" + c->description().to8Bit(true);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

// Every test runs on files whose tag TagLib wrote as ID3v2.3 and as ID3v2.4.
class ID3 : public ::testing::TestWithParam<int> {
 protected:
  // An MP3 file whose ID3v2 tag holds what `fill` adds, stored in the version of the test.
  std::string mp3(const std::function<void(ID3v2::Tag*, ID3v1::Tag*)>& fill = {}, bool withV1 = false) {
    // The counter gives each file its own name, so a test can use several files in the one scratch
    // folder.
    const std::string path = dir.file("t" + std::to_string(++count) + ".mp3");
    writeFile(path, mp3Frames());
    MPEG::File f(path.c_str(), false);
    // The ID3v1 pointer is null unless `withV1` is set, so a `fill` that uses it needs `withV1` to
    // be true.
    if (fill) fill(f.ID3v2Tag(true), withV1 ? f.ID3v1Tag(true) : nullptr);
    // `StripOthers` drops tag types not named in the first argument, and `DoNotDuplicate` keeps
    // TagLib from copying fields between ID3v1 and ID3v2. Without them a file could start with
    // more than `fill` put in.
    f.save(withV1 ? MPEG::File::AllTags : MPEG::File::ID3v2, File::StripOthers,
           GetParam() == 3 ? ID3v2::v3 : ID3v2::v4, File::DoNotDuplicate);
    return path;
  }
  std::unique_ptr<BRVTagID3> open(const std::string& path) { return BRVTagID3::tagAtPath(path); }
  // Takes the caller's pointer by reference and leaves it null, so the old object is gone before
  // the file is opened again. The path is copied first because it belongs to that object. A failed
  // save is recorded but doesn't stop the test: the ASSERT macros can't be used in a function that
  // returns a value.
  std::unique_ptr<BRVTagID3> reopenAfterSave(std::unique_ptr<BRVTagID3>& tag) {
    EXPECT_TRUE(tag->save());
    const std::string path = tag->path();
    tag.reset();
    return open(path);
  }
  ScratchDir dir;
  int count = 0;
};

// The instances are named v2_3 and v2_4, after the value that `GetParam()` returns.
INSTANTIATE_TEST_SUITE_P(Versions, ID3, ::testing::Values(3, 4), [](const auto& i) {
  return "v2_" + std::to_string(i.param);
});

TEST_P(ID3, PrimaryCommentIsTheLastOrdinaryOne) {
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) {
    t->addFrame(commentFrame("eng", "", "English"));
    t->addFrame(commentFrame("deu", "", "Deutsch"));
    t->addFrame(commentFrame("und", "", "Undefined"));
    t->addFrame(commentFrame("XXX", "", "Unknown"));
  }));
  // All four frames have an empty description, so language decides: "und" and "XXX" are passed
  // over, and of "eng" and "deu" the later one wins.
  EXPECT_EQ(tag->comment(), "Deutsch");
  const auto all = tag->allComments();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].isPrimary());
  EXPECT_TRUE(all[1].isPrimary());
  EXPECT_EQ(all[1].lang(), "deu");
  // 1 marks a comment from an ID3v2 frame; one from ID3v1 has 0.
  EXPECT_EQ(all[1].tagVersion(), 1);
  EXPECT_FALSE(all[2].isPrimary());
  EXPECT_FALSE(all[3].isPrimary());
}

TEST_P(ID3, SettingCommentsAddsRemovesAndMovesFrames) {
  auto empty = open(mp3());
  empty->setComment("Hello");
  auto reread = reopenAfterSave(empty);
  EXPECT_EQ(reread->comment(), "Hello");
  {
    MPEG::File f(reread->path().c_str(), false);
    auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f.ID3v2Tag()->frameList("COMM").front());
    ASSERT_TRUE(c);
    // A comment set on a file without one gets language "eng" and an empty description.
    EXPECT_EQ(c->language(), ByteVector("eng", 3));
    EXPECT_TRUE(c->description().isEmpty());
  }

  auto moved = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) {
    t->addFrame(commentFrame("eng", "iTunNORM", " 0000"));
    t->addFrame(commentFrame("eng", "", "Primary"));
  }));
  // Opening alone doesn't mark the tag as changed; a setter does, and a successful save clears the
  // mark again.
  EXPECT_FALSE(moved->requiresSaving());
  moved->setComment("Changed");
  EXPECT_TRUE(moved->requiresSaving());
  const std::string path = moved->path();
  EXPECT_TRUE(moved->save());
  EXPECT_FALSE(moved->requiresSaving());
  moved.reset();
  // The file started with the iTunNORM frame first. Setting the comment moves the primary frame in
  // front of it and leaves the other one in place.
  EXPECT_EQ(frameIds(path), (std::vector<std::string>{"COMM:", "COMM:iTunNORM"}));

  auto cleared = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->addFrame(commentFrame("eng", "", "Gone"));
    v1->setComment("Gone");
  }, true));
  cleared->setComment("");
  auto after = reopenAfterSave(cleared);
  // Both no value and an empty string count as cleared.
  EXPECT_FALSE(after->comment().has_value() && !after->comment()->empty());
  MPEG::File f(after->path().c_str(), false);
  EXPECT_TRUE(f.ID3v2Tag()->frameList("COMM").isEmpty());
  // Clearing has to reach both tags, or the old text would still be found in ID3v1.
  EXPECT_EQ(f.ID3v1Tag()->comment(), "");
}

TEST_P(ID3, AllCommentsMatchesTheID3v1Comment) {
  auto onlyV1 = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    // The title gives the ID3v2 tag some content while leaving it without any comment frame.
    t->setTitle("x");
    v1->setComment("From v1");
  }, true));
  auto list = onlyV1->allComments();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tagVersion(), 0);
  // ID3v1 has no language field, so none is reported.
  EXPECT_FALSE(list[0].lang());
  EXPECT_EQ(list[0].comment(), "From v1");

  auto same = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->addFrame(commentFrame("eng", "", "Same text"));
    v1->setComment("Same text");
  }, true));
  list = same->allComments();
  // The same text in both tags gives one entry with the match flag set, not two entries.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].v1CommentMatchesv2Comment());

  // ID3v1 keeps 28 characters; the first 25 decide.
  const std::string longText = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // The text has 40 characters. ID3v1 gets the first 28, ending in "z01", and the comparison
  // covers "a" to "y", so the cut copy still counts as the same comment.
  auto cut = open(mp3([&](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->addFrame(commentFrame("eng", "", longText.c_str()));
    v1->setComment(longText.substr(0, 28));
  }, true));
  list = cut->allComments();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].v1CommentMatchesv2Comment());
}

TEST_P(ID3, AllCommentsSkipsLoudnessDataAndSaysWhenACommentIsEmpty) {
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) {
    t->addFrame(commentFrame("eng", "", "Kept"));
    t->addFrame(commentFrame("deu", "", ""));
    t->addFrame(commentFrame("eng", "iTunNORM", " 00000A2B"));
  }));
  // Created just before the call under test, so the count below covers what `allComments` logs.
  vl::log::Capture log;
  const auto all = tag->allComments();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].comment(), "Kept");
  EXPECT_EQ(all[0].lang(), "eng");
  std::size_t said = 0;
  // The comparison adds 1 for each line that contains the message and 0 for others.
  for (const auto& line : log.lines()) said += line.find("BRVTag: Comment has no contents") != std::string::npos;
  EXPECT_EQ(said, 1u);  // the empty comment only: loudness data is skipped before its text is looked at
}

TEST_P(ID3, EmptyID3v1TagIsNoTag) {
  const std::string path = mp3([](ID3v2::Tag* t, ID3v1::Tag*) { t->setTitle("x"); });
  {
    // Append an ID3v1 block whose fields are all empty.
    Bytes b = readFile(path);
    // An ID3v1 tag is the last 128 bytes of the file and begins with "TAG".
    Bytes v1(128, 0);
    v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
    // The last byte is the genre, and 255 means none. Left at 0 it would say "Blues", and the
    // block would no longer be empty.
    v1[127] = 255;
    b.insert(b.end(), v1.begin(), v1.end());
    writeFile(path, b);
  }
  auto tag = open(path);
  EXPECT_FALSE(tag->hasID3v1Tag());
  tag->setComment("c");
  auto after = reopenAfterSave(tag);
  // Setting a comment must not bring the blank ID3v1 block back as a real tag.
  EXPECT_FALSE(after->hasID3v1Tag());
}

TEST_P(ID3, NumbersKeysAndText) {
  auto tag = open(mp3());
  tag->setEnergyLevel(7);
  tag->setTempo(0);
  tag->setYear(-5);
  tag->setInitialKey("8A");
  tag->setModifiedBy("Velmora");
  tag->setArtist("Ärtist");
  auto t = reopenAfterSave(tag);
  EXPECT_EQ(t->energyLevel(), 7);
  // Tempo 0 survives as a stored value; the year given as -5 comes back as 0.
  EXPECT_EQ(t->tempo(), 0);
  EXPECT_EQ(t->year(), 0);
  EXPECT_EQ(t->initialKey(), "8A");
  EXPECT_EQ(t->modifiedBy(), "Velmora");
  EXPECT_EQ(t->artist(), "Ärtist");
  {
    MPEG::File f(t->path().c_str(), false);
    auto* e = ID3v2::UserTextIdentificationFrame::find(f.ID3v2Tag(), "EnergyLevel");
    ASSERT_TRUE(e);
    // TagLib lists the description of a user text frame as its first field, so one value makes two
    // fields and the level is at index 1.
    EXPECT_EQ(e->fieldList().size(), 2u);
    EXPECT_EQ(e->fieldList()[1], "7");
    EXPECT_EQ(f.ID3v2Tag()->frameList("TBPM").front()->toString(), "0");
  }
  // Unlike the tempo, an energy level of 0 removes its frame, and an empty `modifiedBy` reads back
  // as no value.
  t->setEnergyLevel(0);
  t->setModifiedBy("");
  auto u = reopenAfterSave(t);
  EXPECT_EQ(u->energyLevel(), 0);
  EXPECT_FALSE(u->modifiedBy());
  MPEG::File f(u->path().c_str(), false);
  EXPECT_FALSE(ID3v2::UserTextIdentificationFrame::find(f.ID3v2Tag(), "EnergyLevel"));
}

TEST_P(ID3, GenreReferencesBecomeText) {
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) {
    t->addFrame(new ID3v2::TextIdentificationFrame("TCON", String::Latin1));
    // "(17)" refers to number 17 in the ID3v1 genre list, which is Rock. The getter has to return
    // the name, not the reference.
    t->frameList("TCON").front()->setText("(17)");
  }));
  EXPECT_EQ(tag->genre(), "Rock");
}

TEST_P(ID3, GroupingWritesBothFramesAndPicksTheEncoding) {
  auto tag = open(mp3());
  // One call fills both GRP1 and TIT1, so either getter must give the text after a reload.
  tag->setGrouping("Plain");
  EXPECT_TRUE(tag->requiresSaving());
  auto a = reopenAfterSave(tag);
  EXPECT_EQ(a->GRP1Grouping(), "Plain");
  EXPECT_EQ(a->TIT1Grouping(), "Plain");
  EXPECT_EQ(a->grouping(), "Plain");
  {
    MPEG::File f(a->path().c_str(), false);
    auto* g = dynamic_cast<ID3v2::TextIdentificationFrame*>(f.ID3v2Tag()->frameList("GRP1").front());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->textEncoding(), String::Latin1);
  }
  a->setGRP1Grouping("Grüppe");
  auto b = reopenAfterSave(a);
  EXPECT_EQ(b->GRP1Grouping(), "Grüppe");
  MPEG::File f(b->path().c_str(), false);
  auto* g = dynamic_cast<ID3v2::TextIdentificationFrame*>(f.ID3v2Tag()->frameList("GRP1").front());
  ASSERT_TRUE(g);
  // "ü" exists in Latin-1 too, yet this frame must use another encoding. Only the plain "Plain" is
  // expected as Latin-1.
  EXPECT_NE(g->textEncoding(), String::Latin1);
}

TEST(ID3Grouping, DecodesRawFrameBodies) {
  // The first byte of a text frame body names its encoding: 0 is Latin-1, 1 is UTF-16 with a byte
  // order mark, 2 is big-endian UTF-16 without one.
  const std::uint8_t latin[] = {0, 'A', 'B'};
  EXPECT_EQ(BRVTagDecodeGRP1FrameData(latin, 3), "AB");
  // With length 1 only the encoding byte is left. No text gives no value, and a null pointer does
  // the same whatever the length says.
  EXPECT_FALSE(BRVTagDecodeGRP1FrameData(latin, 1));
  EXPECT_FALSE(BRVTagDecodeGRP1FrameData(nullptr, 5));
  // The mark FF FE says little-endian, so 'H', 0 is read as "H".
  const std::uint8_t utf16le[] = {1, 0xFF, 0xFE, 'H', 0, 'i', 0};
  EXPECT_EQ(BRVTagDecodeGRP1FrameData(utf16le, sizeof utf16le), "Hi");
  const std::uint8_t utf16be[] = {2, 0, 'H', 0, 'i'};
  EXPECT_EQ(BRVTagDecodeGRP1FrameData(utf16be, sizeof utf16be), "Hi");
}

TEST_P(ID3, OwnTagFramesAreFoundByExactDescription) {
  const BRVTagVelmora first("/b/first.mp3", true), second("/b/second.mp3", false);
  auto tag = open(mp3([&](ID3v2::Tag* t, ID3v1::Tag*) {
    // Differs from the real description only in case. It comes first, so a lookup that ignored
    // case would return it instead of `first`.
    t->addFrame(geob("velmora", bv(*BRVTagVelmora("/b/case.mp3", true).tagData())));
    t->addFrame(geob("Velmora", bv(*first.tagData())));
    t->addFrame(geob("Velmora", bv(*second.tagData())));
  }));
  EXPECT_EQ(tag->brvVelmora(), first);
  tag->setBrvVelmora(BRVTagVelmora("/b/new.mp3", true));
  auto t = reopenAfterSave(tag);
  // Still three frames: setting the value replaces one matching frame and adds none.
  EXPECT_EQ(frameIds(t->path()),
            (std::vector<std::string>{"GEOB:velmora", "GEOB:Velmora", "GEOB:Velmora"}));
  EXPECT_EQ(t->brvVelmora(), BRVTagVelmora("/b/new.mp3", true));
  t->setBrvVelmora(std::nullopt);
  auto u = reopenAfterSave(t);
  // Removal takes away one frame only, so the second matching one, hidden until now, becomes the
  // value.
  EXPECT_EQ(u->brvVelmora(), second);
}

TEST_P(ID3, CustomPropertiesAreJsonGeobFrames) {
  auto tag = open(mp3());
  tag->setBrvKey(BRVTagKey("8A", 2));
  tag->setBrvEnergy(BRVTagEnergy(6, 1));
  tag->setBrvCuePoints(BRVTagCuePoints({BRVTagCuePoint(12.5, "Drop")}, 1));
  tag->setBrvBeatGrid(BRVTagBeatGrid(brvtag::JsonArray{brvtag::JsonValue(0.5)}, 128.0f, 1));
  auto t = reopenAfterSave(tag);
  EXPECT_EQ(t->brvKey(), BRVTagKey("8A", 2));
  EXPECT_EQ(t->brvEnergy(), BRVTagEnergy(6, 1));
  EXPECT_EQ(t->brvCuePoints(), BRVTagCuePoints({BRVTagCuePoint(12.5, "Drop")}, 1));
  EXPECT_EQ(t->brvBeatGrid()->tempo(), 128.0);
  MPEG::File f(t->path().c_str(), false);
  // All four properties share one frame form: the JSON MIME type and no file name.
  for (auto* frame : f.ID3v2Tag()->frameList("GEOB")) {
    auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
    EXPECT_EQ(g->mimeType(), "application/json");
    EXPECT_TRUE(g->fileName().isEmpty());
  }
}

TEST_P(ID3, UndecodableOwnTagReadsAsNoneAndStays) {
  // "!" is not a Base64 character, so the content can't be decoded.
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) { t->addFrame(geob("Velmora", ByteVector("!!!!"))); }));
  vl::log::Capture log;
  EXPECT_FALSE(tag->brvVelmora());
  // Nothing was saved, and the list comes from disk, so this shows that a failed read leaves the
  // file alone.
  EXPECT_EQ(frameIds(tag->path()), std::vector<std::string>{"GEOB:Velmora"});
}

TEST_P(ID3, SeratoMarkersAreWrittenAndReadBack) {
  auto tag = open(mp3());
  EXPECT_FALSE(tag->hasSeratoMetadata());
  // This one setter writes both marker frames, the newer "Serato Markers2" and the older one. The
  // third cue has no name and reads back with an empty one.
  tag->setSeratoCuePoints({BRVTagCuePoint(1.0, "One"), BRVTagCuePoint(12.3456, "Two"), BRVTagCuePoint(30, {})});
  auto t = reopenAfterSave(tag);
  EXPECT_TRUE(t->hasSeratoMetadata());
  const auto cues = t->seratoCuePoints();
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_DOUBLE_EQ(cues[1].time(), 12.346);
  EXPECT_EQ(cues[1].name(), "Two");
  EXPECT_EQ(cues[2].name(), "");
  const auto ids = frameIds(t->path());
  // The newer marker frame is expected at the end of the tag.
  EXPECT_EQ(ids.back(), "GEOB:Serato Markers2");
  auto old = BRVTagSeratoMarkerOld::markerWithData(*t->oldSeratoMarkerData());
  ASSERT_TRUE(old);
  // The two marker formats carry their own versions: 2.5 for the old one, major 1 for the new one.
  EXPECT_EQ(old->major(), 2);
  EXPECT_EQ(old->minor(), 5);
  ASSERT_EQ(old->cuePoints().size(), 3u);
  // Indexes count from 0, so the third cue has index 2.
  EXPECT_EQ(old->cuePoints()[2].index, 2);
  EXPECT_EQ(t->seratoMarker()->major(), 1);

  // Passing an empty list to the setter for the old format removes that frame.
  t->setSeratoCuePointsOld({});
  auto u = reopenAfterSave(t);
  for (const auto& id : frameIds(u->path())) EXPECT_NE(id, "GEOB:Serato Markers_");
}

TEST_P(ID3, SeratoRewriteKeepsForeignEntriesAndTheFrame) {
  // An entry that is not a cue point. Its exact bytes are searched for after the rewrite, so it
  // must come through unchanged.
  brvtag::Bytes color = brvtag::bytesOf("COLOR");
  color.insert(color.end(), {0, 0, 0, 0, 4, 0, 0xFF, 0, 0});
  brvtag::Bytes body{1, 1};
  body.insert(body.end(), color.begin(), color.end());
  brvtag::Bytes block{1, 1};
  const auto text = brvtag::encodeBase64(body);
  // The entries are stored as Base64 text after two plain bytes.
  block.insert(block.end(), text.begin(), text.end());
  auto tag = open(mp3([&](ID3v2::Tag* t, ID3v1::Tag*) {
    auto* g = geob("Serato Markers2", bv(block));
    // Replaces the MIME type given by `geob`, so the check at the end can tell a kept frame from a
    // newly made one.
    g->setMimeType("application/x-serato");
    t->addFrame(g);
  }));
  tag->setSeratoCuePoints({BRVTagCuePoint(2.0, "A")});
  auto t = reopenAfterSave(tag);
  auto marker = t->seratoMarker();
  ASSERT_TRUE(marker);
  ASSERT_EQ(marker->cuePoints().size(), 1u);
  // Refers to data inside `marker`, which must stay alive while `src` is used.
  const auto& src = *marker->sourceMarkerData();
  EXPECT_NE(std::search(src.begin(), src.end(), color.begin(), color.end()), src.end());
  MPEG::File f(t->path().c_str(), false);
  for (auto* frame : f.ID3v2Tag()->frameList("GEOB")) {
    auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
    // The cue setter writes the old marker frame as well, so the MIME check is limited to the
    // frame that was there before.
    if (g->description() == "Serato Markers2") {
      EXPECT_EQ(g->mimeType(), "application/x-serato");
    }
  }
}

TEST_P(ID3, SeratoCuesMoveOntoTheBeatGrid) {
  brvtag::Bytes grid{1, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // one marker at 0.0 s
  const float tempo = 120.0f;
  std::uint32_t word;
  std::memcpy(&word, &tempo, 4);
  // The shifts put the highest byte of the float first, whatever the byte order of the machine.
  grid.insert(grid.end(), {std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8),
                           std::uint8_t(word)});
  auto tag = open(mp3([&](ID3v2::Tag* t, ID3v1::Tag*) { t->addFrame(geob("Serato BeatGrid", bv(grid))); }));
  // At 120 BPM a beat lasts 0.5 s, counted from 0.0. A cue at 1.2 s is 2.4 beats in and goes to
  // beat 2, at 1.0 s; one at 1.3 s is 2.6 beats in and goes to beat 3, at 1.5 s. The moved times
  // can be read without saving.
  tag->setSeratoCuePoints({BRVTagCuePoint(1.2, "a"), BRVTagCuePoint(1.3, "b")});
  const auto cues = tag->seratoCuePoints();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0].time(), 1.0);
  EXPECT_DOUBLE_EQ(cues[1].time(), 1.5);
  EXPECT_TRUE(tag->hasSeratoMetadata());
}

TEST_P(ID3, SeratoAutotagsCountsAsSeratoMetadata) {
  // This frame alone is enough, whatever it contains.
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) { t->addFrame(geob("Serato Autotags", ByteVector("x"))); }));
  EXPECT_TRUE(tag->hasSeratoMetadata());
}

TEST_P(ID3, TraktorFramesAreRemoved) {
  // Keep the shared DJ collections out of this test: the cue points go nowhere.
  const auto before = brvtag::installedDJCollectionLinks();
  brvtag::setDJCollectionLinks(brvtag::makeNoDJCollectionLinks());
  // Puts the earlier links back at the end of the test, also when an assertion leaves it early.
  // Declared before `tag`, so the tag is destroyed while the empty links are still installed.
  struct Restore {
    std::shared_ptr<brvtag::DJCollectionLinks> links;
    ~Restore() { brvtag::setDJCollectionLinks(links); }
  } restore{before};
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag*) {
    // Two matching frames with a foreign one between them: removal must take both, not just the
    // first, and leave "other" in place.
    for (const char* owner : {"TRAKTOR4", "other", "TRAKTOR4"}) {
      auto* p = new ID3v2::PrivateFrame();
      p->setOwner(owner);
      p->setData(ByteVector("data"));
      t->addFrame(p);
    }
  }));
  EXPECT_TRUE(tag->hasTraktorMetadata());
  tag->setTraktorCuePoints({BRVTagCuePoint(1, "x")});
  // The frames are gone from the tag as soon as the cue points are set, before any save.
  EXPECT_FALSE(tag->hasTraktorMetadata());
  auto t = reopenAfterSave(tag);
  EXPECT_EQ(frameIds(t->path()), std::vector<std::string>{"PRIV"});
}

TEST(ID3Save, ResultOfASubclassIsItsOwnAndNoneWithoutAFile) {
  ScratchDir dir;
  EXPECT_FALSE(BRVTagID3::tagAtPath(""));
  vl::log::Capture log;
  EXPECT_FALSE(BRVTagID3::tagAtPath(""));
  // An empty path gives a null pointer and logs this exact text. The first call above ran before
  // the capture began, so the line comes from the second.
  EXPECT_TRUE(log.contains("-[BRVTagID3 initWithPath:readOnly:] nil file path"));
}

TEST_P(ID3, SavingKeepsTheID3v1CommentFromTakingAnotherComment) {
  // TagLib would fill the empty ID3v1 comment from an ID3v2 comment frame we do not treat as
  // the comment (here one with a description); it stays empty.
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->addFrame(commentFrame("eng", "note", "Not the comment"));
    // A title is needed because an ID3v1 tag with all fields empty counts as no tag, and the check
    // below would fail.
    v1->setTitle("Title");
  }, true));
  ASSERT_TRUE(tag->hasID3v1Tag());
  tag->setArtist("Artist");
  auto t = reopenAfterSave(tag);
  MPEG::File f(t->path().c_str(), false);
  EXPECT_EQ(f.ID3v1Tag()->comment().to8Bit(true), "");
  // The artist, unlike the comment, is meant to reach both tags.
  EXPECT_EQ(f.ID3v1Tag()->artist().to8Bit(true), "Artist");
}

TEST_P(ID3, SavingFillsNeitherTagFromTheOther) {
  // An ID3v1 tag that holds only its genre byte (0, "Blues"), as blank ones written by some
  // programs do, beside an ID3v2 tag with a title and the comment. Saving the own tag alone must
  // leave both as they were: no ID3v1 comment (shown as a second comment by readers that merge
  // both tags), no ID3v2 genre taken from the byte.
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->setTitle("Harbour Lights");
    t->addFrame(commentFrame("eng", "", "first take"));
    v1->setGenre("Blues");
  }, true));
  ASSERT_TRUE(tag->hasID3v1Tag());
  // Even without a path the value is stored and read back, as the last check shows.
  tag->setBrvVelmora(BRVTagVelmora(std::nullopt, true));
  auto t = reopenAfterSave(tag);
  MPEG::File f(t->path().c_str(), false);
  // Stops here if the ID3v1 tag is gone, since the lines below use its pointer.
  ASSERT_TRUE(f.hasID3v1Tag());
  EXPECT_EQ(f.ID3v1Tag()->comment().to8Bit(true), "");
  EXPECT_EQ(f.ID3v1Tag()->title().to8Bit(true), "");
  EXPECT_EQ(f.ID3v1Tag()->genre().to8Bit(true), "Blues");
  EXPECT_TRUE(f.ID3v2Tag()->frameList("TCON").isEmpty());
  EXPECT_EQ(f.ID3v2Tag()->frameList("COMM").size(), 1u);
  EXPECT_TRUE(t->brvVelmora());
}

TEST_P(ID3, DeleteExtraneousCommentsKeepsThePrimaryAndITunesFrames) {
  auto tag = open(mp3([](ID3v2::Tag* t, ID3v1::Tag* v1) {
    t->addFrame(commentFrame("eng", "iTunNORM", "0000"));
    t->addFrame(commentFrame("und", "", "Other"));
    t->addFrame(commentFrame("eng", "", "Primary"));
    t->addFrame(commentFrame("eng", "desc", "Described"));
    v1->setTitle("x");
  }, true));
  tag->deleteExtraneousComments();
  auto t = reopenAfterSave(tag);
  std::vector<std::string> comments;
  // `rfind` with position 0 tests whether the id starts with "COMM"; other frames are left out of
  // the comparison.
  for (const auto& id : frameIds(t->path()))
    if (id.rfind("COMM", 0) == 0) comments.push_back(id);
  // The "und" comment and the described one are gone. The primary stays behind the iTunNORM frame,
  // since deleting, unlike setting the comment, doesn't move it.
  EXPECT_EQ(comments, (std::vector<std::string>{"COMM:iTunNORM", "COMM:"}));
  EXPECT_EQ(t->comment(), "Primary");
}
