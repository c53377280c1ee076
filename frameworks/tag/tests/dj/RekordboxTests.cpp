/*
 * Runs the Rekordbox collection code from its smallest piece to its largest: single cue marks,
 * playlists, tracks, then the whole XML file with its settings and save rules. The element tests
 * parse a snippet, change the object built on it and compare the resulting attributes as one
 * string, so attribute order counts as well as values. The database tests work on real files in a
 * temporary folder and check both what a save writes and what a refused load or save leaves alone.
 * Settings, environment variables and the log are shared by the whole process, so tests that
 * change them put them back or capture only their own output.
 */
#include <brvtag/dj/Rekordbox.h>

#include "DJFixtures.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <sys/time.h>
#include <unistd.h>

#include <thread>

using namespace brvtag::dj;
using namespace djtest;

namespace {

// The returned node is a handle into doc, so doc has to outlive it. Loading again into the same
// document discards the old tree, and nodes from an earlier call must not be used after that. A
// parse error is only recorded; the caller still gets a node, possibly an empty one.
pugi::xml_node parseInto(pugi::xml_document& doc, const char* xml) {
  EXPECT_TRUE(doc.load_string(xml));
  return doc.document_element();
}

// Gives the same path twice: as the file to load and, through the callback, as the file the
// database asks for later. The lambda holds its own copy of the path, since the reference
// parameter may be gone when it is called. The database is built directly in the caller's
// variable, with no move, so the address its tracks report through database() is that of the
// variable.
BRVRekordboxDatabase openAt(const fs::path& file) {
  return BRVRekordboxDatabase(file, [file] { return std::optional<fs::path>(file); });
}

}  // namespace

// ---- cue points ---------------------------------------------------------------------------------

TEST(RekordboxCuePoint, ReadsAMarkOnlyWithStart) {
  pugi::xml_document doc;
  // Two separate reasons for refusal: here the element name is right but Start is missing, on the
  // next line Start is there but the element is no POSITION_MARK. The lower-case element further
  // down is accepted, so the name is matched without regard to case.
  EXPECT_FALSE(BRVRekordboxCuePoint::initWithXMLElement(parseInto(doc, "<POSITION_MARK Name='a' Type='0' Num='1'/>")));
  EXPECT_FALSE(BRVRekordboxCuePoint::initWithXMLElement(parseInto(doc, "<MARK Start='1'/>")));
  const auto cue = BRVRekordboxCuePoint::initWithXMLElement(parseInto(doc, "<position_mark Start='1.5' Type='4' End='3' Num='-1'/>"));
  ASSERT_TRUE(cue);
  // A missing Name reads as an empty string, not as a failure; only Start is required.
  EXPECT_EQ(cue->name(), "");
  EXPECT_EQ(cue->type(), 4);
  EXPECT_DOUBLE_EQ(cue->start(), 1.5);
  EXPECT_DOUBLE_EQ(cue->end(), 3.0);
  EXPECT_EQ(cue->num(), -1);
  EXPECT_EQ(cue->typeName(), "Loop");
}

// Each case is parsed, given a type and written back twice, into its own element and into a fresh
// one. The first source has Type before Start and the expected text has Start before Type, so an
// update also moves existing attributes into the fixed order Name, End, Start, Type, Num. End is
// written only for type 4: the last case has none in its source and gets End=0, the cue's value
// when nothing was read.
TEST(RekordboxCuePoint, UpdateWritesOwnedAttributesInOrderAndKeepsColours) {
  struct Case {
    const char* element;
    int newType;
    const char* expected;
  } cases[] = {
      // Colours are the user's data: kept, after the owned attributes.
      {"<POSITION_MARK Name='Drop' Type='0' Start='12.5' Num='0' Red='40' Green='226' Blue='20'/>", 0,
       "Name=Drop Start=12.5 Type=0 Num=0 Red=40 Green=226 Blue=20"},
      // No name: no Name attribute after the update.
      {"<POSITION_MARK Name='' Type='0' Start='3' Num='-1'/>", 0, "Start=3 Type=0 Num=-1"},
      // A loop turned into a cue loses End; a cue turned into a loop gains one.
      {"<POSITION_MARK Name='L' Type='4' Start='1' End='2' Num='1'/>", 0, "Name=L Start=1 Type=0 Num=1"},
      {"<POSITION_MARK Name='L' Type='0' Start='1' Num='1'/>", 4, "Name=L End=0 Start=1 Type=4 Num=1"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    const pugi::xml_node e = parseInto(doc, c.element);
    auto cue = BRVRekordboxCuePoint::initWithXMLElement(e);
    ASSERT_TRUE(cue) << c.element;
    cue->setType(c.newType);
    cue->updateXMLElement(e);
    EXPECT_EQ(attributesOf(e), c.expected) << c.element;
    // The copy the track keeps writes the same element.
    pugi::xml_document out;
    // The target lies in another document and starts without attributes, so the colours in the
    // result can only come from what the cue itself kept when it was read.
    EXPECT_EQ(attributesOf(cue->appendXMLElement(out.append_child("TRACK"))), c.expected);
  }
}

// A cue made from a plain cue point writes Name, Type, Start, Num, an order different from that of
// an updated element. An absent name leaves the attribute out altogether, and a whole number of
// seconds is written without decimals: 3.0 becomes "3".
TEST(RekordboxCuePoint, NewElementFromTheMakersCuePoint) {
  pugi::xml_document doc;
  pugi::xml_node track = doc.append_child("TRACK");
  const auto cue = BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{12.5, "Intro"}, 2);
  EXPECT_EQ(attributesOf(cue.appendXMLElement(track)), "Name=Intro Type=0 Start=12.5 Num=2");
  const auto unnamed = BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{3.0, std::nullopt}, -1);
  EXPECT_EQ(attributesOf(unnamed.appendXMLElement(track)), "Type=0 Start=3 Num=-1");
}

// Equality compares times as whole microseconds, so a value that went through text and back still
// matches. Name and type count too, while End counts only for loops.
TEST(RekordboxCuePoint, EqualityRoundsToMicroseconds) {
  auto cue = [](double start, double end, int type) {
    auto c = BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{start, "x"}, 1);
    c.setEnd(end);
    c.setType(type);
    return c;
  };
  EXPECT_EQ(cue(1.0000004, 0, 0), cue(1.0, 0, 0));
  EXPECT_NE(cue(1.0000006, 0, 0), cue(1.0, 0, 0));
  EXPECT_EQ(cue(1.0, 5, 0), cue(1.0, 7, 0));
  // Equal cues must have equal hashes or hashed containers would hold both. As End is ignored for
  // a type 0 cue, the hash has to ignore it as well.
  EXPECT_EQ(cue(1.0, 5, 0).hash(), cue(1.0, 7, 0).hash());
  // With type 4 the end is part of the loop, so ends 5 and 7 make two different cues.
  EXPECT_NE(cue(1.0, 5, 4), cue(1.0, 7, 4));
  auto other = cue(1.0, 0, 0);
  other.setName("y");
  EXPECT_NE(other, cue(1.0, 0, 0));
}

// ---- playlists ----------------------------------------------------------------------------------

TEST(RekordboxPlaylist, FolderTreeLeavesUnknownNodesInTheDocument) {
  pugi::xml_document doc;
  const pugi::xml_node root = parseInto(doc,
      "<NODE Type='0' Name='ROOT' Count='3'>"
      "<NODE Type='2' Name='odd'/><NODE Name='no type'/>"
      "<NODE Type='1' Name='A' KeyType='0' Entries='2'><TRACK Key='5'/><TRACK Key='-3'/><TRACK Key='7'/></NODE>"
      "<NODE Type='0' Name='Sub' Count='0'/>"
      "</NODE>");
  const auto folder = BRVRekordboxPlaylistFolder::initWithXMLElement(root);
  ASSERT_TRUE(folder);
  ASSERT_EQ(folder->playlists().size(), 1u);
  ASSERT_EQ(folder->folders().size(), 1u);
  // The key -3 is dropped on reading, because negative numbers are not accepted as track ids; the
  // valid keys on both sides of it are kept.
  EXPECT_EQ(*folder->playlists()[0]->tracksAsId(), (std::set<std::int32_t>{5, 7}));
  // With true a missing playlist is created and its element is added to the folder's XML at once,
  // which the checks on root below rely on: nothing is saved or updated in between.
  const auto created = folder->getPlaylist("BRV Cue Points", true);
  ASSERT_TRUE(created);
  EXPECT_EQ(std::string(root.attribute("Count").value()), "3");  // A, Sub and the new one
  EXPECT_TRUE(root.find_child_by_attribute("NODE", "Name", "odd"));
  EXPECT_TRUE(root.find_child_by_attribute("NODE", "Name", "no type"));
  EXPECT_EQ(attributesOf(created->element()), "Type=1 Name=BRV Cue Points Entries=0 KeyType=0");
  EXPECT_FALSE(created->element().child("TRACK"));
  // Asking again by name gives the playlist made above, not a second one, so repeated exports can
  // use the same call.
  EXPECT_EQ(folder->getPlaylist("BRV Cue Points", false), created);
  EXPECT_FALSE(folder->getPlaylist("Sub", false));  // sub-folders are not playlists
}

// KeyType decides what the Key values of a playlist are: 0 for track ids, 1 for file locations. A
// playlist holds one kind only, so an id is refused where locations are used.
TEST(RekordboxPlaylist, AddTrackAsId) {
  pugi::xml_document doc;
  auto byId = BRVRekordboxPlaylist::initWithXMLElement(parseInto(doc, "<NODE Type='1' Name='A' KeyType='0' Entries='0'/>"));
  ASSERT_TRUE(byId);
  EXPECT_TRUE(byId->addTrackAsId(9));
  // A second 9 is a duplicate and -1 is no valid id; both return false and change nothing. Of the
  // three calls one counts, which gives Entries=1 after the update.
  EXPECT_FALSE(byId->addTrackAsId(9));
  EXPECT_FALSE(byId->addTrackAsId(-1));
  byId->updateXMLElement();
  EXPECT_EQ(attributesOf(byId->element()), "Type=1 Name=A Entries=1 KeyType=0");
  EXPECT_EQ(std::string(byId->element().child("TRACK").attribute("Key").value()), "9");

  pugi::xml_document doc2;
  auto byLocation = BRVRekordboxPlaylist::initWithXMLElement(
      parseInto(doc2, "<NODE Type='1' Name='B' KeyType='1' Entries='1'><TRACK Key='file://localhost/a.mp3'/></NODE>"));
  ASSERT_TRUE(byLocation);
  EXPECT_FALSE(byLocation->addTrackAsId(1));
  // The refused id must not have disturbed the location that was read from the file.
  EXPECT_EQ(byLocation->tracksAsLocation()->size(), 1u);
}

// ---- tracks -------------------------------------------------------------------------------------

TEST(RekordboxTrack, CleanTrackIsNotRewritten) {
  pugi::xml_document doc;
  const pugi::xml_node e = parseInto(doc, "<TRACK TrackID='12' Location='file://localhost/a.mp3'/>");
  auto track = BRVRekordboxTrack::initWithXMLElement(e);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->trackId(), 12);
  EXPECT_TRUE(track->cues().empty());
  EXPECT_FALSE(track->forceDummyCuePoint());
  track->xmlElement();
  EXPECT_EQ(attributesOf(e), "TrackID=12 Location=file://localhost/a.mp3");
  // Setting the flag on a track without cues makes it need an update; the next xmlElement() stamps
  // DateModified and adds one placeholder mark that carries nothing but Num=0.
  track->setForceDummyCuePoint(true);
  track->xmlElement();
  EXPECT_TRUE(e.attribute("DateModified"));
  ASSERT_EQ(std::distance(e.children("POSITION_MARK").begin(), e.children("POSITION_MARK").end()), 1);
  EXPECT_EQ(attributesOf(e.child("POSITION_MARK")), "Num=0");
}

TEST(RekordboxTrack, CuesReadFromTheFileLeaveTheTrackUntouched) {
  pugi::xml_document doc;
  const pugi::xml_node e = parseInto(doc,
      "<TRACK TrackID='1' Location='file://localhost/a.mp3'>"
      "<POSITION_MARK Name='b' Type='0' Start='2.000' Num='1' Red='1' Green='2' Blue='3'/>"
      "<POSITION_MARK Name='a' Type='0' Start='1.000' Num='-1'/></TRACK>");
  // The whole element is compared as raw text, so a mere change of spelling, such as Start='2.000'
  // becoming '2', would show. The cues are sorted in memory while the marks in the file must keep
  // their own order, b before a.
  std::ostringstream before;
  e.print(before, "", pugi::format_raw);
  auto track = BRVRekordboxTrack::initWithXMLElement(e);
  ASSERT_EQ(track->cues().size(), 2u);
  EXPECT_EQ(track->cues()[0].num(), -1);  // memory cues sort first
  EXPECT_FALSE(track->xmlNeedsUpdate());
  track->xmlElement();
  std::ostringstream after;
  e.print(after, "", pugi::format_raw);
  EXPECT_EQ(before.str(), after.str());
}

// A rewritten track holds its marks whole: children and attributes this code does not know stay
// byte for byte; only the owned attributes follow the cue's values.
TEST(RekordboxTrack, RewriteKeepsEveryMarkElementWhole) {
  const std::string xml =
      "<TRACK TrackID=\"1\" Location=\"file://localhost/a.mp3\">"
      "<POSITION_MARK Name=\"a\" Start=\"1\" Type=\"0\" Num=\"0\" Red=\"40\" X-NEW=\"a&amp;b\">"
      "<FUTURE Kind=\"x\"><DEEP>text &lt;kept&gt;</DEEP><!--a note--></FUTURE></POSITION_MARK></TRACK>";
  pugi::xml_document doc;
  // The default parse options drop comments, so they are switched on here; otherwise the note
  // inside FUTURE would never reach the tree and its loss could not be noticed.
  ASSERT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi));
  const pugi::xml_node e = doc.document_element();
  std::ostringstream before;
  e.child("POSITION_MARK").print(before, "", pugi::format_raw);
  // Makes sure the unknown child was really parsed; without it the comparison at the end could
  // succeed on a mark that never had one.
  ASSERT_NE(before.str().find("<FUTURE"), std::string::npos);
  auto track = BRVRekordboxTrack::initWithXMLElement(e);
  ASSERT_EQ(track->cues().size(), 1u);
  // The added cue is what forces the rewrite. It sorts after the existing one, so the first
  // POSITION_MARK is still the mark printed before. That mark's owned attributes already stand in
  // written order, and its bytes can therefore stay equal.
  track->addCuesObject(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{2.0, "b"}, 1));
  track->xmlElement();
  std::ostringstream after;
  e.child("POSITION_MARK").print(after, "", pugi::format_raw);
  EXPECT_EQ(after.str(), before.str());
}

// A rewritten playlist keeps the attributes it does not own, after its own four.
TEST(RekordboxPlaylist, RewriteKeepsUnknownAttributes) {
  pugi::xml_document doc;
  auto playlist = BRVRekordboxPlaylist::initWithXMLElement(
      parseInto(doc, "<NODE Colour='7' Type='1' Name='A' KeyType='0' Entries='0' Smart='x'/>"));
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(playlist->addTrackAsId(3));
  playlist->updateXMLElement();
  EXPECT_EQ(attributesOf(playlist->element()), "Type=1 Name=A Entries=1 KeyType=0 Colour=7 Smart=x");
}

// A track can exist without an element from a file: it makes its own empty TRACK. While nothing
// was changed that element stays bare, and the placeholder flag then works as it does for a track
// that was read.
TEST(RekordboxTrack, ANewTrackHasABareTrackElementAndWritesItsPlaceholder) {
  auto track = BRVRekordboxTrack::init();
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->cues().empty());
  pugi::xml_node e = track->xmlElement();
  ASSERT_TRUE(e);
  EXPECT_STREQ(e.name(), "TRACK");
  EXPECT_EQ(attributesOf(e), "");
  track->setForceDummyCuePoint(true);
  e = track->xmlElement();
  EXPECT_TRUE(e.attribute("DateModified"));
  ASSERT_EQ(std::distance(e.children("POSITION_MARK").begin(), e.children("POSITION_MARK").end()), 1);
  EXPECT_EQ(attributesOf(e.child("POSITION_MARK")), "Num=0");
}

// A mark without Start is no cue but a placeholder, read as the flag forceDummyCuePoint(). The
// flag outlives real cues: adding one replaces the placeholder, and removing the last one brings
// it back, so the element holds exactly one mark at each step here.
TEST(RekordboxTrack, PlaceholderMarks) {
  pugi::xml_document doc;
  const pugi::xml_node e = parseInto(doc, "<TRACK TrackID='1'><POSITION_MARK Num='0'/></TRACK>");
  auto track = BRVRekordboxTrack::initWithXMLElement(e);
  EXPECT_TRUE(track->cues().empty());
  EXPECT_TRUE(track->forceDummyCuePoint());
  track->addCuesObject(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{1.0, "x"}, 0));
  track->xmlElement();
  EXPECT_EQ(std::distance(e.children("POSITION_MARK").begin(), e.children("POSITION_MARK").end()), 1);
  EXPECT_TRUE(e.child("POSITION_MARK").attribute("Start"));
  track->removeObjectFromCuesAtIndex(0);
  // This call also leaves the track with no pending change. The check at the end can therefore
  // tell whether removing an unknown cue wrongly marks it as changed.
  track->xmlElement();
  ASSERT_EQ(std::distance(e.children("POSITION_MARK").begin(), e.children("POSITION_MARK").end()), 1);
  EXPECT_EQ(attributesOf(e.child("POSITION_MARK")), "Num=0");
  // Removing a cue that is not there changes nothing.
  track->removeCuesObject(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{5.0, "y"}, 0));
  EXPECT_FALSE(track->xmlNeedsUpdate());
}

// A location counts when it has the file scheme, in any case, with an empty host or localhost and
// a path. Escapes are decoded once, so %2F turns into a real slash. A broken escape, a raw space,
// another scheme or a missing path gives an empty path, but the track itself is still created.
TEST(RekordboxTrack, LocationDecoding) {
  struct Case {
    const char* location;
    const char* path;
  } cases[] = {
      {"file://localhost/Users/me/My%20Music/a.mp3", "/Users/me/My Music/a.mp3"},
      {"file:///home/me/caf%C3%A9.mp3", "/home/me/caf\xC3\xA9.mp3"},
      {"FILE://localhost/x%2Fy.mp3", "/x/y.mp3"},
      {"file://localhost/bad%zzescape.mp3", ""},
      {"file://localhost/raw space.mp3", ""},
      {"http://example.com/a.mp3", ""},
      {"file://localhost", ""},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("TRACK");
    // Set through the document instead of parsed from text, so the location needs no XML escaping
    // and reaches the track exactly as listed.
    e.append_attribute("Location").set_value(c.location);
    const auto track = BRVRekordboxTrack::initWithXMLElement(e);
    EXPECT_EQ(track->path(), c.path) << c.location;
  }
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("TRACK");
  e.append_attribute("Location").set_value("file:///m/caf%C3%A9.mp3");
  const auto track = BRVRekordboxTrack::initWithXMLElement(e);
  // The single character C3 A9 becomes a plain e followed by the combining accent CC 81. path()
  // keeps the form found in the file; the decomposed form gives both spellings of a name one
  // common key.
  EXPECT_EQ(track->decomposedStringWithCanonicalMapping(), "/m/cafe\xCC\x81.mp3");
  EXPECT_NE(track->decomposedStringWithCanonicalMapping(), track->path());
}

// Each TEMPO lays beats 60 / Bpm seconds apart from its Inizio up to the next section or
// TotalTime, with the end itself left out. In the case with sections at 0 and 1.05, both at 60
// Bpm, the first would give 0 and 1; the beat at 1 lies 0.05 s before the next start and is
// dropped, leaving 0, 1.05 and 2.05. The next beat, 3.05, is past the end at 2.5.
TEST(RekordboxTrack, BeatTimes) {
  auto beats = [](const char* xml) {
    // The document lives only inside the lambda, so the beats have to be computed before it
    // returns; the result is a plain value that does not refer to the XML.
    pugi::xml_document doc;
    doc.load_string(xml);
    return BRVRekordboxTrack::initWithXMLElement(doc.document_element())->beatTimes();
  };
  std::vector<double> expected;
  // At 120 Bpm the step is 0.5 s: twenty beats from 0 to 9.5, then 10 and 11 from the second
  // section at 60 Bpm. A beat at 12 would fall on TotalTime and is not included.
  for (int i = 0; i < 20; ++i) expected.push_back(i * 0.5);
  expected.push_back(10);
  expected.push_back(11);
  EXPECT_EQ(beats("<TRACK TotalTime='12'><TEMPO Inizio='0' Bpm='120'/><TEMPO Inizio='10' Bpm='60'/></TRACK>"), expected);
  // A section that starts at the end of the track gives an empty list, which is a valid answer and
  // differs from the missing value returned for the bad tempi below.
  EXPECT_EQ(beats("<TRACK TotalTime='2'><TEMPO Inizio='2' Bpm='120'/></TRACK>"), std::vector<double>{});
  EXPECT_EQ(beats("<TRACK TotalTime='3'><TEMPO Inizio='2' Bpm='120'/></TRACK>"), (std::vector<double>{2, 2.5}));
  // A beat that would fall less than 0.1 s before the next section is replaced by its start.
  EXPECT_EQ(beats("<TRACK TotalTime='2.5'><TEMPO Inizio='0' Bpm='60'/><TEMPO Inizio='1.05' Bpm='60'/></TRACK>"),
            (std::vector<double>{0, 1.05, 2.05}));
  // One unusable section spoils the whole grid: in the last case the first section is fine, but
  // the zero Bpm of the second leaves no beats at all, not a partial list.
  for (const char* bad : {
           "<TRACK TotalTime='3'><TEMPO Inizio='0' Bpm='0'/></TRACK>",
           "<TRACK TotalTime='3'><TEMPO Bpm='120'/></TRACK>",
           "<TRACK TotalTime='3'><TEMPO Inizio='0' Bpm='-120'/></TRACK>",
           "<TRACK TotalTime='3'></TRACK>",
           "<TRACK><TEMPO Inizio='0' Bpm='120'/></TRACK>",
           // Tempi that would lay endless grids: none, at once.
           "<TRACK TotalTime='600'><TEMPO Inizio='0' Bpm='1e300'/></TRACK>",
           "<TRACK TotalTime='1e300'><TEMPO Inizio='0' Bpm='120'/></TRACK>",
           "<TRACK TotalTime='600'><TEMPO Inizio='0' Bpm='120'/><TEMPO Inizio='1' Bpm='0'/></TRACK>",
       })
    EXPECT_FALSE(beats(bad)) << bad;
}

// ---- the collection file ---------------------------------------------------------------------------

namespace {

// Ids run from 1001, so the track numbered i has id 1000 + i. Odd numbers get a decomposed file
// name and even ones a precomposed name. Marks and tempi are spread by divisibility: number 15 has
// both the Num -1 and the Num 0 mark, number 7 a tempo, number 1 none of these.
std::vector<RbTrack> manyTracks(int count, const fs::path& folder) {
  std::vector<RbTrack> tracks;
  for (int i = 1; i <= count; ++i) {
    RbTrack t;
    t.id = 1000 + i;
    // Non-ASCII names in both Unicode forms, as different programs write them.
    t.path = (folder / ("Künstler " + std::to_string(i)) / (i % 2 ? "Cafe\xCC\x81 Noir.mp3" : "Caf\xC3\xA9 Blanc.mp3")).string();
    if (i % 3 == 0) t.marks.push_back({"Memory", 0, 10.5, -1, true});
    if (i % 5 == 0) t.marks.push_back({"Hot A", 0, 20.25, 0, true});
    if (i % 7 == 0) t.tempos.push_back({0.12, 124});
    tracks.push_back(t);
  }
  return tracks;
}

}  // namespace

TEST(RekordboxDatabase, LoadsAndFindsTracksByEitherUnicodeForm) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  auto tracks = manyTracks(3000, "/Users/me/Music");
  writeFile(file, rekordboxXml(tracks));
  auto db = openAt(file);
  ASSERT_TRUE(db.isRekordboxDBLoaded());
  EXPECT_EQ(db.tracks().size(), 3000u);
  // Precomposed query, decomposed Location (track 1) and the other way round (track 2).
  const auto t1 = db.trackForSongFileAtURL("/Users/me/Music/Künstler 1/Caf\xC3\xA9 Noir.mp3");
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->trackId(), 1001);
  const auto t2 = db.trackForSongFileAtURL("/Users/me/Music/Ku\xCC\x88nstler 2/Cafe\xCC\x81 Blanc.mp3");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->trackId(), 1002);
  // Tracks point back to the database they came from, so it has to stay at its address while they
  // are in use.
  EXPECT_EQ(t2->database(), &db);
  EXPECT_FALSE(db.trackForSongFileAtURL("/Users/me/Music/none.mp3"));
  ASSERT_TRUE(db.playlist());
  EXPECT_EQ(db.playlist()->name(), "ROOT");
  ASSERT_EQ(db.playlist()->folders().size(), 1u);
  EXPECT_EQ(db.playlist()->folders()[0]->playlists().size(), 2u);
}

// When two tracks share a location, the later one in the file is found by path. A track whose
// location cannot be decoded is still part of tracks(), but a search for the raw text does not
// find it.
TEST(RekordboxDatabase, DuplicateAndInvalidLocations) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  std::vector<RbTrack> tracks(3);
  tracks[0] = rb(1, "/a/same.mp3");
  tracks[1] = rb(2, "/a/same.mp3");
  tracks[2].id = 3;
  // "%2." is not an escape with two hex digits. It is given as a raw location so that the fixture
  // does not turn it into a well-formed one.
  tracks[2].rawLocation = "file://localhost/a/bad%2.mp3";
  writeFile(file, rekordboxXml(tracks));
  auto db = openAt(file);
  EXPECT_EQ(db.trackForSongFileAtURL("/a/same.mp3")->trackId(), 2);
  EXPECT_FALSE(db.trackForSongFileAtURL("/a/bad%2.mp3"));
  EXPECT_EQ(db.tracks().size(), 3u);
}

TEST(RekordboxDatabase, MalformedFileIsRefusedAndLeavesStateAndFileAlone) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, rekordboxXml({rb(1, "/a/one.mp3")}));
  auto db = openAt(file);
  ASSERT_TRUE(db.isRekordboxDBLoaded());
  // The first 300 characters end before the root element is closed, so the text is not well-formed
  // XML.
  const std::string broken = rekordboxXml({rb(1, "/a/one.mp3"), rb(2, "/a/two.mp3")}).substr(0, 300);
  const fs::path other = dir / "broken.xml";
  writeFile(other, broken);
  for (const auto& [bytes, name] : std::vector<std::pair<std::string, std::string>>{
           {broken, "truncated"}, {"<NML><COLLECTION/></NML>", "another program's file"}, {"", "empty"}}) {
    writeFile(other, bytes);
    Error error;
    EXPECT_FALSE(db.loadRekordboxDatabaseFromFileAtURL(other, &error)) << name;
    EXPECT_EQ(error.code, Error::RekordboxParse) << name;
    EXPECT_EQ(error.domain, "BRVTagErrorDomain");
    EXPECT_FALSE(error.underlying.empty()) << name;
    // A refused file must keep its bytes: loading may not repair, replace or clear it.
    EXPECT_EQ(readFile(other), bytes) << name;
  }
  // After three failed loads the database still holds the first file's single track and its path.
  // A load may replace the state only once the new document has been accepted.
  EXPECT_EQ(db.tracks().size(), 1u);
  EXPECT_EQ(db.openedURL(), file);
  // A path that points nowhere also fails with 1007.
  Error error;
  EXPECT_FALSE(db.loadRekordboxDatabaseFromFileAtURL(dir / "missing.xml", &error));
  EXPECT_EQ(error.code, Error::RekordboxParse);
  // Opened as the collection, a refused file is said with its path and the reason.
  for (const fs::path& path : {other, dir / "missing.xml"}) {
    Error reason;
    ASSERT_FALSE(db.loadRekordboxDatabaseFromFileAtURL(path, &reason));
    // The capture has to start before the database is constructed, because the constructor loads
    // the file and its log message is how the failure is reported. The reason obtained just before
    // supplies the expected text.
    vl::log::Capture log;
    BRVRekordboxDatabase opened(path, [path] { return std::optional<fs::path>(path); });
    EXPECT_FALSE(opened.isRekordboxDBLoaded()) << path;
    EXPECT_TRUE(log.contains("Unable to open Rekordbox database at " + path.string() + ": " + reason.text())) << path;
  }
}

TEST(RekordboxDatabase, SaveOnAnUnloadedCollectionTouchesNothing) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, "not xml");
  auto db = openAt(file);
  EXPECT_FALSE(db.isRekordboxDBLoaded());
  Error error;
  EXPECT_FALSE(db.save(&error));
  // Nothing was loaded, so nothing is written: save() returns false but leaves the error
  // untouched. Callers have to look at the return value and cannot go by the code alone.
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(readFile(file), "not xml");
}

TEST(RekordboxDatabase, RootFolderIsCreatedOnlyWhenAsked) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, rekordboxXml({rb(1, "/a/one.mp3")}, false));
  auto db = openAt(file);
  EXPECT_FALSE(db.getRootPlaylistFolder(false));
  const auto root = db.getRootPlaylistFolder(true);
  ASSERT_TRUE(root);
  // Creating the root folder changes the document in memory at once, PLAYLISTS element included;
  // no save is needed for it to appear.
  const pugi::xml_node node = db.xmlDocument()->document_element().child("PLAYLISTS").child("NODE");
  EXPECT_EQ(attributesOf(node), "Type=0 Name=ROOT Count=0");
}

// A collection whose first playlist node was no folder got another "ROOT" node at every export.
TEST(RekordboxDatabase, AFirstPlaylistNodeThatIsNoFolderGivesNoRootAndNoSecondOne) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\"><COLLECTION Entries=\"0\"/>"
                  "<PLAYLISTS><NODE Type=\"1\" Name=\"Set\" Entries=\"0\" KeyType=\"0\"/></PLAYLISTS></DJ_PLAYLISTS>\n");
  auto db = openAt(file);
  // Asked twice, because a node added by mistake would pile up with each request. The count below
  // goes through each PLAYLISTS element, so a node placed in a second one would be counted as
  // well.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(db.getRootPlaylistFolder(true));
  std::size_t nodes = 0;
  for (const auto& playlists : db.xmlDocument()->document_element().children("PLAYLISTS"))
    for ([[maybe_unused]] const auto& node : playlists.children("NODE")) ++nodes;
  EXPECT_EQ(nodes, 1u);
}

TEST(RekordboxDatabase, SaveStampsTheHeaderAndKeepsAttributePositions) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  std::string xml = rekordboxXml({rb(1, "/a/one.mp3")});
  writeFile(file, xml);
  auto db = openAt(file);
  ASSERT_TRUE(db.save(nullptr));
  pugi::xml_document doc;
  // The default options skip the XML declaration; with it kept, the declaration is the document's
  // first child and its attributes can be checked.
  ASSERT_TRUE(doc.load_file(file.c_str(), pugi::parse_default | pugi::parse_declaration));
  EXPECT_EQ(attributesOf(doc.first_child()), "version=1.0 encoding=UTF-8 standalone=yes");
  const pugi::xml_node root = doc.document_element();
  std::vector<std::string> names;
  for (const auto& a : root.attributes()) names.push_back(a.name());
  EXPECT_EQ(names, (std::vector<std::string>{"Version", "CreatedByApp", "CreatedByVersion", "CreationPlatform",
                                             "ModificationDate"}));
  EXPECT_EQ(std::string(root.attribute("CreationPlatform").value()), "Mac");
  EXPECT_EQ(std::string(root.attribute("CreatedByApp").value()), "Velmora");

  // Existing attributes keep their places.
  xml.replace(xml.find("<DJ_PLAYLISTS Version=\"1.0.0\">"), 29,
              "<DJ_PLAYLISTS ModificationDate=\"x\" Version=\"1.0.0\" CreatedByApp=\"y\">");
  writeFile(file, xml);
  // The file was replaced behind the database's back. Without a reload the database would still
  // hold the old document, and save() refuses to write over a file that has changed since it was
  // loaded.
  ASSERT_TRUE(db.reload(nullptr));
  ASSERT_TRUE(db.save(nullptr));
  ASSERT_TRUE(doc.load_file(file.c_str()));
  names.clear();
  for (const auto& a : doc.document_element().attributes()) names.push_back(a.name());
  // The three attributes already there stay where they were, even with ModificationDate in front
  // of Version. Only the two missing ones are appended.
  EXPECT_EQ(names, (std::vector<std::string>{"ModificationDate", "Version", "CreatedByApp", "CreatedByVersion",
                                             "CreationPlatform"}));
  EXPECT_EQ(runCommand("xmllint --noout '" + file.string() + "'"), 0);
}

TEST(RekordboxDatabase, NeedsReloadingFollowsTheFile) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, rekordboxXml({rb(1, "/a/one.mp3")}));
  auto db = openAt(file);
  EXPECT_FALSE(db.needsReloading());
  ASSERT_TRUE(db.save(nullptr));
  // A save takes note of the new file time, so the database does not mistake its own write for a
  // change by another program.
  EXPECT_FALSE(db.needsReloading());
  // Another program writes the file.
  const struct timeval times[2] = {{1000000, 0}, {1000000, 0}};
  // The time is set to a date far before the load. It still counts as a change: a different time
  // is enough, it need not be newer, so a restored older copy is noticed too.
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  EXPECT_TRUE(db.needsReloading());
  ASSERT_TRUE(db.reload(nullptr));
  EXPECT_FALSE(db.needsReloading());
  fs::remove(file);
  {
    vl::log::Capture log;
    // A file that has vanished also asks for a reload, and the failed look at its attributes is
    // logged.
    EXPECT_TRUE(db.needsReloading());
    EXPECT_TRUE(log.contains("-[BRVRekordboxDatabase fileModificationDate] failed to get file attributes for '" +
                             file.string() + "'"));
  }

  // With no file at all there is nothing to compare, which means no reload.
  BRVRekordboxDatabase none(std::nullopt, [] { return std::optional<fs::path>(); });
  EXPECT_FALSE(none.needsReloading());
}

// Goes through the sources of the location in turn: the default in Documents, a chosen file, and
// in a sandbox the granted folder. The settings and the environment variable belong to the whole
// process, so the end of the test clears them and removes the default file; later tests would
// otherwise find a collection.
TEST(RekordboxDatabase, FileLocationFromSettings) {
  TempFolder dir;
  EXPECT_FALSE(BRVRekordboxDatabase::rekordboxDatabaseFileURL());  // nothing stored, no default file
  const fs::path docs = fs::path(std::getenv("HOME")) / "Documents";
  writeFile(docs / "rekordbox.xml", "<DJ_PLAYLISTS/>");
  EXPECT_EQ(BRVRekordboxDatabase::rekordboxDatabaseFileURL(), docs / "rekordbox.xml");
  // A chosen file is used even where no file exists (loading it then fails with 1007).
  BRVRekordboxDatabase::setUserRekordboxDatabaseFileURL(dir / "My Collection é.xml");
  EXPECT_EQ(BRVRekordboxDatabase::rekordboxDatabaseFileURL(), dir / "My Collection é.xml");
  // Sandboxed: the granted folder with the chosen file's name.
  ::setenv("APP_SANDBOX_CONTAINER_ID", "x", 1);
  // In the sandbox the chosen path alone is not enough: until a folder has been granted there is
  // no location, although a file was chosen before.
  EXPECT_FALSE(BRVRekordboxDatabase::rekordboxDatabaseFileURL());
  BRVRekordboxDatabase::setRekordboxDatabasePermissionsFolder(dir.path());
  EXPECT_TRUE(BRVRekordboxDatabase::hasPermissionForRekordboxFolder());
  // The granted folder now gives a path, but no file of that name is in it yet; the check for
  // existence looks at the disk, not only at the settings.
  EXPECT_FALSE(BRVRekordboxDatabase::rekordboxDatabaseFileExists());
  writeFile(dir / "My Collection é.xml", "<DJ_PLAYLISTS/>");
  EXPECT_TRUE(BRVRekordboxDatabase::rekordboxDatabaseFileExists());
  EXPECT_EQ(BRVRekordboxDatabase::rekordboxDatabaseFileURL(), dir / "My Collection é.xml");
  BRVRekordboxDatabase::setRekordboxDatabasePermissionsFolder(std::nullopt);
  EXPECT_FALSE(BRVRekordboxDatabase::hasPermissionForRekordboxFolder());
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  BRVRekordboxDatabase::setUserRekordboxDatabaseFileURL(std::nullopt);
  fs::remove(docs / "rekordbox.xml");
}

TEST(RekordboxDatabase, WriteFailureReports1005AndKeepsTheFile) {
  TempFolder dir;
  const fs::path folder = dir / "locked";
  fs::create_directories(folder);
  const fs::path file = folder / "rekordbox.xml";
  const std::string xml = rekordboxXml({rb(1, "/a/one.mp3")});
  writeFile(file, xml);
  auto db = openAt(file);
  // Without write permission on the folder no new file can be created beside the collection, so
  // the save fails before the old file is touched.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(folder.c_str(), W_OK) == 0) {
    // The rights are given back before the skip, which leaves the test at once; the temporary
    // folder could otherwise not be emptied by an ordinary user.
    fs::permissions(folder, fs::perms::owner_all);
    GTEST_SKIP() << "runs with rights that ignore file modes (root): needs a non-root user";
  }
  vl::log::Capture log;
  Error error;
  EXPECT_FALSE(db.save(&error));
  EXPECT_EQ(error.code, Error::RekordboxWrite);
  EXPECT_EQ(error.description, "Error saving Rekordbox collection file.");
  EXPECT_TRUE(log.contains("Failed to write to Rekordbox DB"));
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(readFile(file), xml);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no stray file
}

TEST(RekordboxDatabase, AFailedReplacementLeavesNoStrayFile) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, rekordboxXml({rb(1, "/a/one.mp3")}));
  // The file to save to is a folder: the new file is written, the rename into place fails.
  const fs::path target = dir / "target.xml";
  fs::create_directories(target / "inside");
  // Loads from one path and saves to another: the constructor's first argument is the file to
  // read, while the callback names the target at the time of saving.
  BRVRekordboxDatabase db(file, [target] { return std::optional<fs::path>(target); });
  ASSERT_TRUE(db.isRekordboxDBLoaded());
  Error error;
  EXPECT_FALSE(db.save(&error));
  EXPECT_EQ(error.code, Error::RekordboxWrite);
  EXPECT_FALSE(error.underlying.empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // Exactly the collection and the target folder remain, so the new file was removed after the
  // rename failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Renaming a new file onto the link would replace the link by a plain file and leave the real
// collection unchanged. The save therefore has to follow the link first, and to give the new file
// the old one's permissions, here read and write for the owner and read for the group, instead of
// the process defaults.
TEST(RekordboxDatabase, SavingKeepsALinkedCollectionAndItsPermissions) {
  TempFolder dir;
  const fs::path real = dir / "elsewhere" / "rekordbox.xml";
  writeFile(real, rekordboxXml({rb(1, "/a/one.mp3")}));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = dir / "rekordbox.xml";
  fs::create_symlink(real, link);
  auto db = openAt(link);
  db.trackForSongFileAtURL("/a/one.mp3")->addCuesObject(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{2, "x"}, 0));
  ASSERT_TRUE(db.save(nullptr));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(readFile(real).find("Name=\"x\""), std::string::npos);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(DJSettings, ChosenFilesPersistInTheUsersSettingsFile) {
  // The default store: an INI file in the user's configuration folder (here inside the test's HOME).
  setSettingsStore(nullptr);
  BRVRekordboxDatabase::setUserRekordboxDatabaseFileURL(fs::path("/srv/dj/My Collection.xml"));
  EXPECT_EQ(BRVRekordboxDatabase::rekordboxDatabaseURL(), fs::path("/srv/dj/My Collection.xml"));
  const fs::path ini = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Velmora" / "Velmora.ini";
  EXPECT_NE(readFile(ini).find("RekordboxFileUserSetLocationURL=file:///srv/dj/My%20Collection.xml"), std::string::npos)
      << readFile(ini);
  BRVRekordboxDatabase::setUserRekordboxDatabaseFileURL(std::nullopt);
  // Passing no value removes the key from the file instead of storing an empty entry.
  EXPECT_EQ(readFile(ini).find("RekordboxFileUserSetLocationURL"), std::string::npos);
  // Back to the store in memory, so that later tests do not write to the settings file.
  setSettingsStore(makeMemorySettingsStore());
  // A relative path stored by hand is refused.
  settings().setValue(BRVRekordboxDatabaseFileUserSetLocationURL, "collections/rekordbox.xml");
  EXPECT_FALSE(BRVRekordboxDatabase::rekordboxDatabaseURL());
  settings().setValue(BRVRekordboxDatabaseFileUserSetLocationURL, std::nullopt);
}

TEST(DJHost, NameAndVersionComeFromTheMainBundle) {
  TempFolder dir;
  const fs::path bundle = dir / "Host.app";
  writeFile(bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>Velmora Test</string>"
            "<key>CFBundleVersion</key><string>7.1.2</string>"
            "<key>CFBundleIdentifier</key><string>com.brevadin.test</string></dict></plist>\n");
  std::string error;
  const auto opened = vl::bundle::Bundle::open(bundle, &error);
  ASSERT_TRUE(opened) << error;
  // The name and version come from CFBundleName and CFBundleVersion; the identifier in the same
  // plist has no part in them.
  const HostInfo info = hostInfoFromBundle(opened.get());
  EXPECT_EQ(info.bundleName, "Velmora Test");
  EXPECT_EQ(info.bundleVersion, "7.1.2");
}

TEST(RekordboxDatabase, NeverOverwritesChangesAnotherProgramMadeMeanwhile) {
  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, rekordboxXml({rb(1, "/a/one.mp3")}));
  auto db = openAt(file);
  const std::string theirs = rekordboxXml({rb(1, "/a/one.mp3"), rb(2, "/a/two.mp3")});
  writeFile(file, theirs);
  const struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  // The time is set by hand because a write so soon after loading could get the same time stamp,
  // and the change would then go unnoticed.
  ASSERT_EQ(::utimes(file.c_str(), later), 0);
  Error error;
  EXPECT_FALSE(db.save(&error));
  EXPECT_EQ(error.code, Error::RekordboxWrite);
  EXPECT_EQ(readFile(file), theirs);
  // Reloading takes in the other program's version and its file time, after which the same save is
  // allowed.
  ASSERT_TRUE(db.reload(nullptr));
  EXPECT_TRUE(db.save(nullptr));
}

// A hostile collection thousands of folders deep was saved back with two spaces per level on
// every line: 155 KB became 50 MB. Past the levels a collection uses, the document is written one
// element to a line without indentation, so its size stays that of its elements; an ordinary
// collection keeps its indentation. Through the database's save and the serialiser alike (the
// Traktor collection is written by the same serialiser, in its own encoding).
TEST(RekordboxDatabase, ADeeplyNestedCollectionIsSavedAtItsOwnSize) {
  std::string deep;
  constexpr int kDepth = 5000;
  for (int i = 0; i < kDepth; ++i) deep += "<NODE Name=\"d\" Type=\"0\" Count=\"1\">";
  for (int i = 0; i < kDepth; ++i) deep += "</NODE>";
  deep += "\n";
  const std::string hostile = rekordboxXml({rb(1, "/a/one.mp3")}, true, deep);
  // Walks the tree by its links and not by recursion, so thousands of levels cost no stack. It
  // goes down to the first child, and from a leaf climbs until a node has a next sibling. After
  // the last element the climb passes the document node, whose parent is empty, and that ends both
  // loops.
  const auto depthOf = [](const pugi::xml_document& doc) {
    int depth = 0, deepest = 0;
    for (pugi::xml_node n = doc.document_element(); n;) {
      if (n.first_child()) {
        n = n.first_child();
        deepest = std::max(deepest, ++depth);
        continue;
      }
      while (n && !n.next_sibling()) {
        n = n.parent();
        --depth;
      }
      if (n) n = n.next_sibling();
    }
    return deepest;
  };
  pugi::xml_document original;
  ASSERT_TRUE(original.load_string(hostile.c_str()));
  const int depth = depthOf(original);
  // The test nodes sit inside the collection's own elements, so the depth must exceed 5000. This
  // shows that the nesting survived parsing and the size check below means something.
  ASSERT_GT(depth, kDepth);

  TempFolder dir;
  const fs::path file = dir / "rekordbox.xml";
  writeFile(file, hostile);
  auto db = openAt(file);
  ASSERT_TRUE(db.save(nullptr));
  const auto saved = fs::file_size(file);
  // A line break for each opening and closing tag allows 2 * 5000 bytes; the 4096 leave room for
  // the header and the indented upper levels. Two spaces a level would add about 2 * 2 * (1 + ...
  // + 5000), some 50 million bytes, and break the limit by far.
  EXPECT_LT(saved, hostile.size() + 2 * kDepth + 4096) << "saved at " << saved << " bytes from " << hostile.size();
  pugi::xml_document back;
  ASSERT_TRUE(back.load_file(file.c_str()));
  // The smaller size must not come from lost folders: the saved file has to be as deep as the
  // original.
  EXPECT_EQ(depthOf(back), depth);

  for (const auto encoding : {pugi::encoding_utf8, pugi::encoding_utf16_le}) {
    SCOPED_TRACE(int(encoding));
    // The text is ASCII, which takes two bytes a character in UTF-16, so the limit is doubled for
    // it.
    const std::size_t unit = encoding == pugi::encoding_utf8 ? 1 : 2;
    EXPECT_LT(serialiseXml(original, encoding).size(), (hostile.size() + 2 * kDepth + 4096) * unit);
    // An ordinary collection keeps two spaces a level.
    pugi::xml_document ordinary;
    ASSERT_TRUE(ordinary.load_string(rekordboxXml({rb(1, "/a/one.mp3")}).c_str()));
    pugi::xml_document again;
    const std::string text = serialiseXml(ordinary, encoding);
    ASSERT_TRUE(again.load_buffer(text.data(), text.size(), pugi::parse_default, encoding));
    // Six spaces stand for three levels: the Sets folder lies in the ROOT node, within PLAYLISTS,
    // within DJ_PLAYLISTS. The text is written once more in the default encoding so that it can be
    // searched as plain characters.
    EXPECT_NE(serialiseXml(again).find("\n      <NODE Name=\"Sets\""), std::string::npos) << serialiseXml(again);
  }
}
