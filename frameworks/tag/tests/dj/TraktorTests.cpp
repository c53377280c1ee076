/*
 * Checks how Traktor's collection file is found, read, edited in memory, written back and driven
 * through the export queue. The tests build small NML files in temporary folders, load them into a
 * database, change cue points on a track or by a queued request, then compare the bytes or a
 * freshly loaded copy with what is expected. Cue times are seconds in the cue objects but
 * milliseconds in the NML. The process list, the start-up volume name, HOME and the sandbox
 * variable are process-wide, so a test that changes one puts it back before it ends.
 */
#include <brvtag/dj/CollectionLinks.h>
#include <brvtag/dj/ExportQueues.h>
#include <brvtag/dj/TagCuePoints.h>
#include <brvtag/dj/Traktor.h>
#include <brvtag/VersionCompare.h>

#include "DJFixtures.h"
#include "QueueFixtures.h"

#include <vlplatform/Log.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace brvtag::dj;
using namespace djtest;
using namespace std::chrono_literals;

namespace {

// The node returned is a handle into doc, so doc has to outlive it. Loading into the same doc
// again discards the nodes handed out earlier. A parse error is recorded as a failure but does not
// stop the test.
pugi::xml_node parseInto(pugi::xml_document& doc, const std::string& xml) {
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  return doc.document_element();
}

// Times are in milliseconds, as in the START and LEN attributes, unlike CuePoint, which counts in
// seconds. In these tests type 0 is a plain cue, 4 a grid marker and 5 a loop with a length.
NmlCue cue(std::string name, int type, double startMs, int hotcue, double lenMs = 0) {
  NmlCue c;
  c.name = std::move(name);
  c.type = type;
  c.startMs = startMs;
  c.hotcue = hotcue;
  c.lenMs = lenMs;
  return c;
}

// The volume is set after the location so that this name is the one that stands. It matches the
// override installed for the test run, so the entry's path comes out as the plain path and not
// below /Volumes.
NmlEntry entryFor(const fs::path& path, std::vector<NmlCue> cues = {}) {
  NmlEntry e;
  setTraktorLocation(e, path);
  e.volume = "Macintosh HD";  // the start-up volume of the test environment
  e.cues = std::move(cues);
  return e;
}

// Traktor is "running" while one of these lives.
struct FakeTraktor {
  // The identifier is derived from the executable name by the same function the code under test
  // offers, so the fake goes through the real name mapping instead of stating the identifier
  // itself.
  FakeTraktor() {
    setProcessListProvider([] {
      return std::vector<RunningApplication>{{4242, "Traktor.exe", bundleIdentifierForExecutable("Traktor.exe")}};
    });
  }
  // Installs an empty list rather than the provider that was there before. Two of these must not
  // be nested: the end of the inner one would also end the outer one's effect.
  ~FakeTraktor() { setProcessListProvider([] { return std::vector<RunningApplication>{}; }); }
};

// The delay is how long the queue waits before it processes by itself. Tests that call save() keep
// the queue's own default; the retry test passes 100 ms so that several timed batches fit into a
// short wait.
struct TraktorFixture : QueueFixture<BRVTraktorDatabase, BRVTraktorQueue> {
  explicit TraktorFixture(const std::string& xml, std::chrono::milliseconds delay = BRVExportQueue::kProcessDelay)
      : QueueFixture("collection.nml", xml, delay) {}
};

}  // namespace

// ---- entries and cue points -------------------------------------------------------------------------

TEST(TraktorTrack, PathFromLocation) {
  // In a location "/:" separates folders and "//" stands for a colon inside a name, so
  // "/:My//Set/:" becomes "/My:Set/". The unique ID is volume, folder and file joined in their
  // encoded form. A location without FILE has no path but still has an ID, and one without VOLUME
  // is taken as lying on the start-up volume.
  BRVTraktorTrack::setBootVolumeNameOverride("Macintosh HD");
  struct Case {
    const char* location;
    const char* path;  // "" for none
    const char* uniqueID;
  } cases[] = {
      {"<LOCATION VOLUME='Data' DIR='/:Music/:My//Set/:' FILE='a//b.mp3'/>", "/Volumes/Data/Music/My:Set/a:b.mp3",
       "Data/:Music/:My//Set/:a//b.mp3"},
      {"<LOCATION VOLUME='Macintosh HD' DIR='/:Music/:My//Set/:' FILE='a//b.mp3'/>", "/Music/My:Set/a:b.mp3",
       "Macintosh HD/:Music/:My//Set/:a//b.mp3"},
      {"<LOCATION DIR='/:Users/:me/:' FILE='Ümlaut.mp3'/>", "/Users/me/Ümlaut.mp3", "/:Users/:me/:Ümlaut.mp3"},
      {"<LOCATION VOLUME='Macintosh HD' DIR='/:x/:'/>", "", "Macintosh HD/:x/:"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    const auto track = BRVTraktorTrack::initWithXMLElement(parseInto(doc, std::string("<ENTRY>") + c.location + "</ENTRY>"));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->path().value_or(""), c.path) << c.location;
    EXPECT_EQ(track->uniqueID(), c.uniqueID) << c.location;
  }
  // Without the override the system's own name counts again: a volume of another name is under
  // /Volumes, the start-up volume's own name (when "/" has one) is not.
  BRVTraktorTrack::setBootVolumeNameOverride(std::nullopt);
  const auto system = BRVTraktorTrack::bootVolumeName();
  EXPECT_NE(system, std::optional<std::string>("Macintosh HD"));
  // Both branches of the rule run here: "Macintosh HD" is now a foreign volume and gives
  // "/Volumes/Macintosh HD/x/a.mp3", while the system's own name gives "/x/a.mp3". On a machine
  // whose "/" has no name the second round is skipped.
  for (const std::string& volume : {std::string("Macintosh HD"), system.value_or("")}) {
    if (volume.empty()) continue;
    pugi::xml_document doc;
    const auto track = BRVTraktorTrack::initWithXMLElement(
        parseInto(doc, "<ENTRY><LOCATION VOLUME='" + volume + "' DIR='/:x/:' FILE='a.mp3'/></ENTRY>"));
    EXPECT_EQ(track->path().value_or(""), volume == system ? "/x/a.mp3" : "/Volumes/" + volume + "/x/a.mp3") << volume;
  }
  // The override is process-wide. Left unset, paths built by entryFor in later tests would resolve
  // below /Volumes and no longer match their audio files.
  BRVTraktorTrack::setBootVolumeNameOverride("Macintosh HD");
}

// A rewritten entry holds its cue elements whole: a grid marker's GRID (the user's beat grid),
// children and attributes this code does not know, text and comments, byte for byte; only the
// attributes the cue point owns follow its values.
TEST(TraktorTrack, RewriteKeepsEveryCueElementWhole) {
  const std::string xml =
      "<ENTRY MODIFIED_DATE=\"2020/1/1\">"
      "<CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"120.500000\" LEN=\"0.000000\" "
      "REPEATS=\"-1\" HOTCUE=\"0\" COLOR=\"#FFFFFF\" X-NEW=\"a&amp;b\"><GRID BPM=\"128.000000\"/>"
      "<FUTURE KIND=\"x\"><DEEP>text &lt;kept&gt;</DEEP><!--a note--></FUTURE></CUE_V2>"
      "<CUE_V2 NAME=\"L\" DISPL_ORDER=\"2\" TYPE=\"5\" START=\"1000.000000\" LEN=\"500.000000\" "
      "REPEATS=\"3\" HOTCUE=\"1\" ODD=\"1\"><SOMETHING/></CUE_V2></ENTRY>";
  // Prints each CUE_V2 without added indentation or line breaks, so that comparing the strings
  // compares the whole element with its attribute order, children, text and comments.
  const auto cueElements = [](const pugi::xml_node& entry) {
    std::vector<std::string> printed;
    for (const auto& c : entry.children("CUE_V2")) {
      std::ostringstream out;
      c.print(out, "", pugi::format_raw);
      printed.push_back(out.str());
    }
    return printed;
  };
  pugi::xml_document doc;
  // pugixml drops comments and processing instructions by default. Without these flags the note
  // inside FUTURE would be lost on loading, and the test could not tell whether a rewrite keeps
  // it.
  ASSERT_TRUE(doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi));
  const pugi::xml_node e = doc.document_element();
  const std::vector<std::string> before = cueElements(e);
  ASSERT_EQ(before.size(), 2u);
  // Guards the comparison below: if the grid were already missing after parsing, before and after
  // would agree and prove nothing.
  ASSERT_NE(before[0].find("<GRID"), std::string::npos);
  auto track = BRVTraktorTrack::initWithXMLElement(e);
  ASSERT_EQ(track->cues().size(), 2u);
  // Any change to the list rewrites every CUE_V2 of the entry.
  track->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{2.0, "New"}, 2));
  // Called for its side effect: it writes the changed cues into the element the track was made
  // from, which is why the new state can be read from e afterwards.
  track->xmlElement();
  const std::vector<std::string> after = cueElements(e);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);

  // The values the cue owns are still written into the kept element.
  auto again = BRVTraktorTrack::initWithXMLElement(e);
  // A copy, taken before the list is emptied. It carries its original element along, so the
  // unknown ODD attribute and the SOMETHING child survive the removal and return when the cue is
  // added again.
  auto moved = again->cues()[1];
  moved.setStartTime(1.25);
  again->removeAllCues();
  again->addCuesObject(moved);
  again->xmlElement();
  std::string expected = before[1];
  const std::string oldStart = "START=\"1000.000000\"";
  ASSERT_NE(expected.find(oldStart), std::string::npos);
  // The start time was set in seconds and is written in milliseconds with six decimals: 1.25
  // becomes 1250.000000. All the rest of the element must match the old text, and the other two
  // cues must be gone.
  expected.replace(expected.find(oldStart), oldStart.size(), "START=\"1250.000000\"");
  EXPECT_EQ(cueElements(e), std::vector<std::string>{expected});
}

// The elements stand in the file as B (slot 1), a grid marker (slot 3) and A (slot 0). Reading
// sorts them by index, and a grid marker has index -1 whatever its HOTCUE says, so the order
// becomes Beat, A, B. On writing the marker gets HOTCUE 0, not 3 and not -1.
TEST(TraktorTrack, CuesSortByIndexAndGridMarkersWriteHotcueZero) {
  pugi::xml_document doc;
  const pugi::xml_node e = parseInto(doc,
      "<ENTRY><CUE_V2 NAME='B' DISPL_ORDER='0' TYPE='0' START='2000' LEN='0' REPEATS='-1' HOTCUE='1' COLOR='#FF0000'/>"
      "<CUE_V2 NAME='Beat' DISPL_ORDER='0' TYPE='4' START='120.5' LEN='0' REPEATS='-1' HOTCUE='3'/>"
      "<CUE_V2 NAME='A' DISPL_ORDER='0' TYPE='0' START='1000' LEN='0' REPEATS='-1' HOTCUE='0'/></ENTRY>");
  auto track = BRVTraktorTrack::initWithXMLElement(e);
  const auto cues = track->cues();
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].index(), -1);
  EXPECT_EQ(cues[0].typeName(), "Grid");
  EXPECT_EQ(*cues[1].name(), "A");
  EXPECT_DOUBLE_EQ(cues[1].startTime(), 1.0);
  // A rewrite keeps every attribute the system does not own (colours included).
  track->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{12.3456789, "New"}, 2));
  track->xmlElement();
  std::vector<std::string> written;
  for (const auto& c : e.children("CUE_V2")) written.push_back(attributesOf(c));
  EXPECT_EQ(written, (std::vector<std::string>{
                         "NAME=Beat DISPL_ORDER=0 TYPE=4 START=120.500000 LEN=0.000000 REPEATS=-1 HOTCUE=0",
                         "NAME=A DISPL_ORDER=0 TYPE=0 START=1000.000000 LEN=0.000000 REPEATS=-1 HOTCUE=0",
                         "NAME=B DISPL_ORDER=0 TYPE=0 START=2000.000000 LEN=0.000000 REPEATS=-1 HOTCUE=1 COLOR=#FF0000",
                         "NAME=New DISPL_ORDER=0 TYPE=0 START=12345.678900 LEN=0.000000 REPEATS=-1 HOTCUE=2"}));
  // Removing a cue that is not there changes nothing.
  auto clean = BRVTraktorTrack::initWithXMLElement(e);
  // The dirty flag must follow a real change, not the mere call.
  clean->removeCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{99, "none"}, 0));
  EXPECT_FALSE(clean->isDirty());
}

// Cues without a name never compare equal, even with all other values the same. Named cues
// tolerate tiny differences: 1000 and 1000.0004 ms, with lengths 5 and 5.0004, count as one cue.
// Their hashes have to agree too, or a hashed container would treat equal cues as different.
TEST(TraktorCuePoint, Equality) {
  pugi::xml_document doc;
  const pugi::xml_node e = parseInto(doc, "<ENTRY><CUE_V2 TYPE='0' START='1000' HOTCUE='1'/><CUE_V2 TYPE='0' START='1000' HOTCUE='1'/>"
                                          "<CUE_V2 NAME='x' TYPE='0' START='1000' LEN='5' HOTCUE='1'/>"
                                          "<CUE_V2 NAME='x' TYPE='0' START='1000.0004' LEN='5.0004' HOTCUE='1'/></ENTRY>");
  std::vector<BRVTraktorCuePoint> c;
  for (const auto& n : e.children("CUE_V2")) c.push_back(*BRVTraktorCuePoint::initWithXMLElement(n));
  EXPECT_NE(c[0], c[1]);  // no name: never equal
  EXPECT_EQ(c[2], c[3]);
  EXPECT_EQ(c[2].hash(), c[3].hash());
  // The element name decides: CUE instead of CUE_V2 gives no cue point. This reloads doc and so
  // discards the nodes read above, which is why it comes last.
  EXPECT_FALSE(BRVTraktorCuePoint::initWithXMLElement(parseInto(doc, "<CUE TYPE='0'/>")));
}

// Beats run from a grid marker in steps of 60 / BPM seconds and stop before the playing time. With
// a marker at 1.0 s, 120 BPM and 3 s that is 1.0, 1.5, 2.0 and 2.5; a beat at exactly 3.0 is left
// out.
TEST(TraktorTrack, BeatTimes) {
  auto beats = [](const std::string& inner) {
    pugi::xml_document doc;
    doc.load_string(("<ENTRY>" + inner + "</ENTRY>").c_str());
    return BRVTraktorTrack::initWithXMLElement(doc.document_element())->beatTimes();
  };
  const std::string grid1 = "<CUE_V2 TYPE='4' START='1000' HOTCUE='-1'/>";
  EXPECT_EQ(beats(grid1 + "<INFO PLAYTIME_FLOAT='3.0'/><TEMPO BPM='120'/>"), (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
  // Without PLAYTIME_FLOAT the whole seconds of PLAYTIME serve as the length.
  EXPECT_EQ(beats(grid1 + "<INFO PLAYTIME='3'/><TEMPO BPM='120'/>"), (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
  // A later marker starts the count afresh. At 60 BPM the first gives 0.0 and 1.0, its next beat
  // at 2.0 is cut off by the marker at 1.2, and the second gives 1.2 and 2.2.
  EXPECT_EQ(beats("<CUE_V2 TYPE='4' START='0'/><CUE_V2 TYPE='4' START='1200'/><INFO PLAYTIME_FLOAT='3'/><TEMPO BPM='60'/>"),
            (std::vector<double>{0.0, 1.0, 1.2, 2.2}));
  // Any missing or unusable part gives an empty list: tempo, marker or length. At 1e308 BPM the
  // step is so small that adding it to 1.0 changes nothing, so a plain loop would not end; a
  // length of 1e300 s would ask for an endless list.
  for (const std::string& bad : {grid1 + "<INFO PLAYTIME_FLOAT='3'/><TEMPO BPM='0'/>",
                                grid1 + "<INFO PLAYTIME_FLOAT='3'/>",
                                std::string("<INFO PLAYTIME_FLOAT='3'/><TEMPO BPM='120'/>"),
                                grid1 + "<TEMPO BPM='120'/>",
                                // would walk backwards or stand still for ever
                                grid1 + "<INFO PLAYTIME_FLOAT='300'/><TEMPO BPM='-120'/>",
                                grid1 + "<INFO PLAYTIME_FLOAT='300'/><TEMPO BPM='1e308'/>",
                                grid1 + "<INFO PLAYTIME_FLOAT='1e300'/><TEMPO BPM='120'/>"})
    EXPECT_FALSE(beats(bad)) << bad;
}

TEST(TraktorTrack, ModificationStampComesFromTheAudioFile) {
  TempFolder dir;
  const fs::path audio = dir / "a.mp3";
  writeFile(audio, "x");
  // 2021-03-04 00:00:00.5 UTC
  const struct timespec times[2] = {{1614816000, 500000000}, {1614816000, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, audio.c_str(), times, 0), 0);
  NmlEntry e = entryFor(audio);
  pugi::xml_document doc;
  const pugi::xml_node element = parseInto(doc, nmlEntryXml(e));
  auto track = BRVTraktorTrack::initWithXMLElement(element);
  ASSERT_EQ(track->path(), audio.string());
  // The time part counts seconds from midnight, so 3600 on 2023/5/4 is one o'clock.
  EXPECT_EQ(track->modificationDate(), Date(std::chrono::sys_days(std::chrono::year(2023) / 5 / 4)) + std::chrono::seconds(3600));
  track->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{1, "a"}, 0));
  track->xmlElement();
  // The stamp written is just before the audio file's own time. That time is half a second past
  // midnight on 4 March, so both attributes have to step back together: the date to 3 March and
  // the time to 86399, the last second of that day.
  EXPECT_STREQ(element.attribute("MODIFIED_DATE").value(), "2021/3/3");
  EXPECT_STREQ(element.attribute("MODIFIED_TIME").value(), "86399");

  // Unparsable dates give none.
  pugi::xml_document bad;
  vl::log::Capture log;
  EXPECT_FALSE(BRVTraktorTrack::initWithXMLElement(parseInto(bad, "<ENTRY MODIFIED_DATE='2021-3-3'/>"))->modificationDate());
  // One case for each way to fail: a month out of range, a year too large for the calendar type, a
  // number too large to convert, trailing text, an empty field and an empty value.
  for (const char* date : {"2021/13/3", "758367/1/1", "99999999999/1/1", "2021/1/1x", "2021//1", ""})
    EXPECT_FALSE(BRVTraktorTrack::initWithXMLElement(parseInto(bad, std::string("<ENTRY MODIFIED_DATE='") + date + "'/>"))
                     ->modificationDate())
        << date;
  EXPECT_TRUE(log.contains("could not convert '2021-3-3'"));

  // An audio file that has gone: the stamp is an hour before now, and the line names the file.
  const fs::path gone = dir / "gone.mp3";
  pugi::xml_document goneDoc;
  const pugi::xml_node goneElement = parseInto(goneDoc, nmlEntryXml(entryFor(gone)));
  auto goneTrack = BRVTraktorTrack::initWithXMLElement(goneElement);
  ASSERT_EQ(goneTrack->path(), gone.string());
  // Only a changed track is stamped, so a cue is added first to make xmlElement() look for the
  // missing audio file.
  goneTrack->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{1, "a"}, 0));
  goneTrack->xmlElement();
  EXPECT_TRUE(log.contains("failed to get audio file mod date: " + gone.string() + " "));
}

// ---- the collection file -------------------------------------------------------------------------

TEST(TraktorDatabase, ActiveCollectionIsTheNewestVersionsFolder) {
  TempFolder dir;
  const fs::path base = dir / "Native Instruments";
  for (const char* v : {"Traktor 2.11.3", "Traktor 3.4.0", "Traktor 3.10"}) fs::create_directories(base / v);
  writeFile(base / "Traktor 3.4.0" / "collection.nml", "<NML/>");
  writeFile(base / "Other" / "x.txt", "");
  // 3.10 is newest (10 compares as a number) but has no collection: there is none.
  EXPECT_FALSE(BRVTraktorDatabase::activeCollectionFileBelow(base));
  writeFile(base / "Traktor 3.10" / "collection.nml", "<NML/>");
  EXPECT_EQ(BRVTraktorDatabase::activeCollectionFileBelow(base), base / "Traktor 3.10" / "collection.nml");
  // A granted versioned folder gives its collection path even before the file exists.
  fs::create_directories(dir / "Traktor 4.0.1");
  EXPECT_EQ(BRVTraktorDatabase::traktorDBPathInPermittedFolder(dir / "Traktor 4.0.1"), dir / "Traktor 4.0.1" / "collection.nml");
  EXPECT_EQ(BRVTraktorDatabase::traktorDBPathInPermittedFolder(base), base / "Traktor 3.10" / "collection.nml");
  // The default place is Documents/Native Instruments.
  const fs::path docs = fs::path(std::getenv("HOME")) / "Documents" / "Native Instruments" / "Traktor 3.1.0";
  EXPECT_FALSE(BRVTraktorDatabase::traktorDatabaseFileURL());
  writeFile(docs / "collection.nml", "<NML/>");
  EXPECT_EQ(BRVTraktorDatabase::traktorDatabaseFileURL(), docs / "collection.nml");
  // A file chosen by the user wins over the default place, and its path is returned although
  // nothing exists there yet.
  BRVTraktorDatabase::setUserTraktorDatabaseFileURL(dir / "mine.nml");
  EXPECT_EQ(BRVTraktorDatabase::traktorDatabaseFileURL(), dir / "mine.nml");
  BRVTraktorDatabase::setUserTraktorDatabaseFileURL(std::nullopt);
  // Removes the whole Native Instruments folder, since HOME is shared by all tests of the process
  // and a collection left here could be found by a later one.
  fs::remove_all(docs.parent_path());
  // Sandboxed: only the granted folder counts.
  ::setenv("APP_SANDBOX_CONTAINER_ID", "x", 1);
  EXPECT_FALSE(BRVTraktorDatabase::traktorDatabaseFileURL());
  EXPECT_FALSE(BRVTraktorDatabase::hasPermissionForTraktorFolder());
  // base still holds the 3.10 collection, so granting it makes the lookup succeed. Taking the
  // grant back must make it fail again, which shows that no earlier result is remembered.
  BRVTraktorDatabase::setTraktorDatabasePermissionsFolder(base);
  EXPECT_TRUE(BRVTraktorDatabase::traktorDatabaseFileExists());
  EXPECT_EQ(BRVTraktorDatabase::traktorDatabaseFileURL(), base / "Traktor 3.10" / "collection.nml");
  BRVTraktorDatabase::setTraktorDatabasePermissionsFolder(std::nullopt);
  EXPECT_FALSE(BRVTraktorDatabase::traktorDatabaseFileURL());
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
}

// The two others are counted among the characters after the first digit: "3.4b" has a dot and a
// letter and fits, "3.4.0b" has three and does not. A line break is refused even where the count
// would allow it, and the case of "Traktor" matters.
TEST(TraktorDatabase, AVersionsFolderIsTraktorADigitAndAtMostTwoOtherCharacters) {
  struct Case { const char* name; const char* version; };  // version: the key it is filed under, or null
  const Case cases[] = {
      {"Traktor 3", "3"},         {"Traktor 3.4.0", "3.4.0"}, {"Traktor 2 11", "2 11"}, {"Traktor 3.4b", "3.4b"},
      {"Traktor 3.4.0b", nullptr}, {"Traktor 3.1 Pro", nullptr}, {"Traktor Pro 3", nullptr}, {"Traktor ", nullptr},
      {"Traktor\n3", nullptr},     {"Traktor 3\n1", nullptr},   {"traktor 3", nullptr},     {"Traktor 3.", "3."},
      // A character beyond ASCII is one character however many bytes it takes.
      {"Traktor 3\xC2\xB7" "4\xC2\xB7" "1", "3\xC2\xB7" "4\xC2\xB7" "1"},
      {"Traktor 3\xE2\x80\x94" "4b", "3\xE2\x80\x94" "4b"},
      {"Traktor 3\xC3\xA9\xC3\xA9\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    // A granted folder of that name is the collection's own; otherwise its collection is looked for below it.
    const auto found = BRVTraktorDatabase::traktorDBPathInPermittedFolder(folder);
    EXPECT_EQ(found.has_value(), c.version != nullptr) << c.name;
    // Below a parent, a matching folder holding a collection is found; the others are not.
    writeFile(folder / "collection.nml", "<NML/>");
    const auto below = BRVTraktorDatabase::activeCollectionFileBelow(dir.path());
    EXPECT_EQ(below.has_value(), c.version != nullptr) << c.name;
  }
}

// The result is seen from the argument: 1 when it is the newer version, -1 when it is the older, 0
// when they are equal. Numbers compare as numbers, so 3.10.1 is newer than 3.9, and extra parts
// make a version newer (1.0.0 over 1.0). A letter joined to the number makes it older (2.0b1), but
// a word after a space does not (2.0 beta).
TEST(TraktorDatabase, VersionComparison) {
  struct Case {
    const char* receiver;
    const char* argument;
    int expected;
  } cases[] = {
      {"3.9", "3.10.1", 1}, {"1.0", "1.0.0", 1}, {"2.0", "2.0b1", -1}, {"2.0", "2.0 beta", 1},
      {"1-2", "1.2", 0},    {"1.2", "1..2", -1}, {"", "", 0},          {"", "1", 1},
      {"10", "9", -1},      {"1.0a", "1.0b", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brv_versionStringCompare(c.receiver, c.argument), c.expected) << c.receiver << " vs " << c.argument;
}

TEST(TraktorDatabase, LoadsEntriesPlaylistsAndFindsTracks) {
  TempFolder dir;
  std::vector<NmlEntry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back(entryFor("/home/me/Música/Set " + std::to_string(i) + "/Ça va: " + std::to_string(i) + ".flac"));
  entries.push_back(entryFor("/home/me/Música/Set 1/Ça va: 1.flac"));  // the same file twice
  // Gives the duplicate a content of its own, so that the two entries for one file differ in more
  // than their position.
  entries.back().modifiedTime = 7;
  const fs::path file = dir / "collection.nml";
  // Three keys are written but one matches no entry. It must be skipped and logged, leaving two
  // tracks in playlist order: entry 5, then entry 3.
  writeFile(file, nmlXml(entries, {uniqueIdOf(entries[5]), "no such key", uniqueIdOf(entries[3])}));
  vl::log::Capture log;
  BRVTraktorDatabase db(file, [file] { return std::optional<fs::path>(file); });
  ASSERT_TRUE(db.isTraktorDBLoaded());
  EXPECT_EQ(db.tracks().size(), 2001u);
  // The same path in decomposed form: plain letters followed by a combining accent or cedilla,
  // where the file holds the composed letters. The lookup has to treat both spellings as one path.
  const auto t = db.trackForSongFileAtURL("/home/me/Mu\xCC\x81sica/Set 1/C\xCC\xA7" "a va: 1.flac");
  ASSERT_TRUE(t);
  EXPECT_EQ(t.get(), db.tracks().back().get());  // the later entry wins
  ASSERT_EQ(db.playlists().size(), 1u);
  EXPECT_EQ(db.playlists()[0]->name(), "Peak time");
  ASSERT_EQ(db.playlists()[0]->tracks()->size(), 2u);
  EXPECT_EQ((*db.playlists()[0]->tracks())[0].get(), db.tracks()[5].get());
  EXPECT_TRUE(log.contains("failed to find Traktor playlist track for key: no such key"));
  EXPECT_FALSE(db.trackForSongFileAtURL("/home/me/none.flac"));
}

TEST(TraktorDatabase, MalformedOrForeignFilesAreRefusedWith1003) {
  TempFolder dir;
  const fs::path file = dir / "collection.nml";
  // The second case is well-formed XML with a foreign root element; the others break XML's own
  // rules, including control characters, a lone surrogate and an undeclared entity. In the last
  // one the comment opener stands inside an attribute value, so it starts no comment and must not
  // hide the bad reference behind it.
  for (const std::string& bytes : {std::string("<NML><COLLECTION><ENTRY></COLLECTION>"), std::string("<DJ_PLAYLISTS/>"),
                                  std::string("\xEF\xBB\xBF"), std::string("<NML attr='1' attr='2'/>"),
                                   std::string("<NML/><NML/>"), std::string("<NML>&custom;</NML>"),
                                   std::string("<NML A='&x'/>"), std::string("<NML A='&#1;'/>"),
                                   std::string("<NML A='\x02'/>"), std::string("<NML>&#xD800;</NML>"),
                                   std::string("<NML A='<!--'>&#1;</NML>")}) {
    writeFile(file, bytes);
    // Built without a file, so that the load can be called by itself and its error looked at.
    // Further down the constructor does the same load, where the refusal shows only in the log.
    BRVTraktorDatabase db(std::nullopt, [file] { return std::optional<fs::path>(file); });
    Error error;
    EXPECT_FALSE(db.loadTraktorDatabaseFromFileAtURL(file, &error)) << bytes;
    EXPECT_EQ(error.code, Error::TraktorParse) << bytes;
    EXPECT_EQ(readFile(file), bytes);
    // Opened as the collection, the refusal is said with the file and the reason.
    vl::log::Capture log;
    BRVTraktorDatabase opened(file, [file] { return std::optional<fs::path>(file); });
    EXPECT_FALSE(opened.isTraktorDBLoaded()) << bytes;
    EXPECT_TRUE(log.contains("Unable to open Trakor database at " + file.string() + ": " + error.text())) << bytes;
  }
  // An NML without a COLLECTION is valid: it loads as an empty collection and is no error.
  writeFile(file, "<?xml version='1.0'?><NML VERSION='19'><HEAD/></NML>");
  BRVTraktorDatabase empty(file, [file] { return std::optional<fs::path>(file); });
  EXPECT_TRUE(empty.isTraktorDBLoaded());
  EXPECT_TRUE(empty.tracks().empty());
}

TEST(TraktorDatabase, ACollectionFileThatHasGoneNeedsReloadingAndIsSaid) {
  TempFolder dir;
  const fs::path file = dir / "collection.nml";
  writeFile(file, nmlXml({entryFor("/m/a.mp3")}));
  BRVTraktorDatabase db(file, [file] { return std::optional<fs::path>(file); });
  ASSERT_TRUE(db.isTraktorDBLoaded());
  EXPECT_FALSE(db.needsReloading());
  fs::remove(file);
  vl::log::Capture log;
  EXPECT_TRUE(db.needsReloading());
  EXPECT_TRUE(log.contains("-[BRVTraktorDatabase fileModificationDate] failed to get file attributes for '" +
                           file.string() + "'"));
}

TEST(TraktorDatabase, RefusesToSaveWhileTraktorRuns) {
  TempFolder dir;
  const fs::path file = dir / "collection.nml";
  const std::string xml = nmlXml({entryFor("/m/a.mp3")});
  writeFile(file, xml);
  BRVTraktorDatabase db(file, [file] { return std::optional<fs::path>(file); });
  // Changes the track so that save() has something to write; the same pending change is used for
  // the refused save and for the later one.
  db.tracks()[0]->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{1, "x"}, 0));
  {
    FakeTraktor running;
    Error error;
    EXPECT_FALSE(BRVTraktorDatabase::canExportToTraktor(&error));
    EXPECT_EQ(error.code, Error::TraktorRunning);
    EXPECT_EQ(error.description, "Error saving Traktor collection file.");
    EXPECT_EQ(error.recoverySuggestion,
              "Unable to export cue points to Traktor because Traktor is currently running. Please quit Traktor and try again.");
    Error saveError;
    EXPECT_FALSE(db.save(&saveError));
    EXPECT_EQ(saveError.code, Error::TraktorRunning);
    EXPECT_EQ(readFile(file), xml);
  }
  // The refused save has not dropped the change, so the same object can save it once Traktor is
  // gone. Its own write then must not look like a change made from outside, hence no reloading.
  EXPECT_TRUE(db.save(nullptr));
  EXPECT_FALSE(db.needsReloading());
  EXPECT_EQ(runCommand("xmllint --noout '" + file.string() + "'"), 0);
}

// The others replace the process list; this one starts a copy of the sleep program under Traktor's
// name and looks for it in the real list. It sleeps for 300 s, longer than the two minutes allowed
// for finding it, so it cannot end by itself meanwhile.
TEST(TraktorDatabase, SeesARealTraktorProcess) {
  // A program named like Traktor's, found through the process list.
  TempFolder dir;
  const fs::path program = dir / "Traktor.exe";
  fs::copy_file("/bin/sleep", program);
  // The pipe's write end closes when the child runs the program (or when it gives up): the read
  // below returns then, with nothing read when the program started.
  int started[2];
  // Close-on-exec is what makes the signal work: a successful start closes the child's write end.
  // The parent has to close its own copy as well, or its read would wait for ever.
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(started[0]);
    ::execl(program.c_str(), "Traktor.exe", "300", static_cast<char*>(nullptr));
    // Reached only when execl failed, since it does not return otherwise. The byte tells the
    // parent so, and _exit leaves without running the test program's exit handlers in the forked
    // copy.
    const char failed = 1;
    (void)!::write(started[1], &failed, 1);
    ::_exit(127);
  }
  ::close(started[1]);
  char failed = 0;
  ssize_t got;
  // A signal can interrupt the read before anything has happened, so that case is tried again.
  // Afterwards 0 means the program started and 1 means it did not.
  while ((got = ::read(started[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  EXPECT_EQ(got, 0) << "the program did not start";
  setProcessListProvider({});  // the real process list
  // Its process list entry is complete once it runs the program; looked at until it shows.
  bool seen = false;
  // Skipped when the program did not start. Both pid and identifier must match, so another process
  // of that name does not count.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2); !seen && got == 0 &&
                                                                                     std::chrono::steady_clock::now() < end;) {
    for (const auto& app : runningApplications())
      if (app.pid == pid && app.bundleIdentifier == BRVTraktorBundleIdentifier) seen = true;
    if (!seen) std::this_thread::yield();
  }
  // Has to run before the kill below, while the program is still in the list. The child is killed
  // and waited for before the result is judged.
  EXPECT_FALSE(BRVTraktorDatabase::canExportToTraktor(nullptr));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(seen);
  setProcessListProvider([] { return std::vector<RunningApplication>{}; });
}

TEST(TraktorDatabase, WriteFailureGives1004AndKeepsTheFile) {
  TempFolder dir;
  const fs::path file = dir / "collection.nml";
  const std::string xml = nmlXml({entryFor("/m/a.mp3")});
  writeFile(file, xml);
  BRVTraktorDatabase db(file, [file] { return std::optional<fs::path>(file); });
  db.tracks()[0]->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{1, "x"}, 0));
  Error error;
  bool saved;
  {
    // Files cannot grow past 64 bytes while this block runs, so the save fails part-way through
    // writing. The limit ends with the block, before the checks.
    FileSizeLimit limit(64);
    saved = db.save(&error);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(error.code, Error::TraktorWrite);
  EXPECT_EQ(readFile(file), xml);
  // The collection is the one file in the folder: a failed save leaves no partly written file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---- the export queue ------------------------------------------------------------------------------

TEST(TraktorQueue, ReplacesCuesButKeepsGridMarkersAndUntouchedEntries) {
  TempFolder audio;
  std::vector<NmlEntry> entries;
  for (int i = 0; i < 1500; ++i) {
    const fs::path p = audio / ("Tïtle " + std::to_string(i) + ".mp3");
    writeFile(p, "x");
    // Each entry has a grid marker, a cue and a loop. The tempo and playing time set below are
    // needed too: without them there are no beats for the new points to snap to.
    entries.push_back(entryFor(p, {cue("Beat", 4, 250, -1), cue("Old", 0, 5000, 0), cue("Loop", 5, 9000, 1, 4000)}));
    entries.back().bpm = 120;
    entries.back().playTime = 200;
  }
  TraktorFixture fx(nmlXml(entries));
  const std::string original = readFile(fx.file);
  const std::string target = (audio / "Tïtle 700.mp3").string();
  // Given out of order on purpose; they come back sorted by time.
  fx.queue->setCuePoints({{30.1, "Drop"}, {10.0, "Intro"}}, target);
  const Result r = fx.save();
  EXPECT_TRUE(r.success);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(runCommand("xmllint --noout '" + fx.file.string() + "'"), 0);
  const std::string written = readFile(fx.file);
  const auto before = rawElements(original, "/NML/COLLECTION/ENTRY", "ENTRY");
  const auto after = rawElements(written, "/NML/COLLECTION/ENTRY", "ENTRY");
  ASSERT_EQ(before.size(), after.size());
  // Apart from entry 700, each entry must be unchanged in its raw text, so that saving one track
  // does not reformat or restamp the rest of the collection.
  for (std::size_t i = 0; i < before.size(); ++i)
    if (i != 700) {
      EXPECT_EQ(before[i], after[i]) << i;
    }
  EXPECT_EQ(rawElements(original, "/NML/PLAYLISTS", "P"), rawElements(written, "/NML/PLAYLISTS", "P"));
  EXPECT_EQ(rawElements(original, "/NML/HEAD", "P"), rawElements(written, "/NML/HEAD", "P"));
  // Beats every 0.5 s from 0.25 s: 10.0 -> 9.75 (tie: the earlier beat), 30.1 -> 30.25.
  BRVTraktorDatabase again(fx.file, [f = fx.file] { return std::optional<fs::path>(f); });
  const auto cues = again.trackForSongFileAtURL(target)->cues();
  std::vector<std::string> got;
  for (const auto& c : cues) got.push_back(c.typeName().value_or("?") + " " + c.name().value_or("") + " " + formatFixed6(c.startTime()));
  // The new points replace both the old cue and the loop, while the grid marker stays at 0.25 s.
  EXPECT_EQ(got, (std::vector<std::string>{"Grid Beat 0.250000", "Cue Intro 9.750000", "Cue Drop 30.250000"}));
}

TEST(TraktorQueue, SkipsTracksChangedSinceTheRequest) {
  TempFolder audio;
  const fs::path p = audio / "a.mp3";
  writeFile(p, "x");
  NmlEntry e = entryFor(p, {cue("Old", 0, 5000, 0)});
  // Stamped a day in the future: Traktor changed the entry after the request.
  const auto tomorrow = std::chrono::floor<std::chrono::days>(Clock::now()) + std::chrono::days(1);
  const std::chrono::year_month_day ymd(tomorrow);
  e.modifiedDate = std::to_string(int(ymd.year())) + "/" + std::to_string(unsigned(ymd.month())) + "/" +
                   std::to_string(unsigned(ymd.day()));
  NmlEntry noDate = entryFor(audio / "b.mp3");
  // An entry without a date cannot be shown to be older than the request, so it is treated as
  // modified and skipped as well.
  noDate.modifiedDate = "";
  TraktorFixture fx(nmlXml({e, noDate}));
  const std::string original = readFile(fx.file);
  vl::log::Capture log;
  fx.queue->setCuePoints({{1, "New"}}, p.string());
  fx.queue->setCuePoints({{1, "New"}}, (audio / "b.mp3").string());
  // Skipping is not a failure: the batch reports success, and with nothing to change the file
  // keeps its bytes.
  EXPECT_TRUE(fx.save().success);
  EXPECT_TRUE(log.contains("Skipping track 'a.mp3' (modified)"));
  EXPECT_TRUE(log.contains("Skipping track 'b.mp3' (modified)"));
  EXPECT_EQ(readFile(fx.file), original);
}

TEST(TraktorQueue, ReloadFailureIsReported) {
  TempFolder audio;
  const fs::path p = audio / "a.mp3";
  writeFile(p, "x");
  TraktorFixture fx(nmlXml({entryFor(p)}));
  fx.queue->setCuePoints({{1, "New"}}, p.string());
  // Lets the request be taken in while the collection on disk is still whole, so that the damage
  // below is met by the batch and not by setCuePoints.
  fx.queue->waitUntilIdle();
  writeFile(fx.file, "<NML><COLLECTION>");  // Traktor is half-way through writing it
  vl::log::Capture log;
  const Result r = fx.save();
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, Error::TraktorParse);
  EXPECT_TRUE(log.contains("-[BRVTraktorQueue processQueueAndSave:] failed to reload the traktor db: "));
  // The batch must stop at the failed reload. Saving the copy still in memory would overwrite what
  // Traktor is writing.
  EXPECT_EQ(readFile(fx.file), "<NML><COLLECTION>");
}

TEST(TraktorQueue, RunningTraktorFailsTheBatchWith1000AndKeepsTheRequests) {
  TempFolder audio;
  const fs::path p = audio / "a.mp3";
  writeFile(p, "x");
  TraktorFixture fx(nmlXml({entryFor(p)}));
  const std::string original = readFile(fx.file);
  fx.queue->setCuePoints({{1, "New"}}, p.string());
  {
    FakeTraktor running;
    const Result r = fx.save();
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, Error::TraktorRunning);
    EXPECT_EQ(readFile(fx.file), original);
  }
  // No second setCuePoints: the request of the failed batch has to be still queued for this save
  // to change the file.
  EXPECT_TRUE(fx.save().success);
  EXPECT_NE(readFile(fx.file), original);
  EXPECT_EQ(fx.db->trackForSongFileAtURL(p.string())->cues().size(), 1u);
}

TEST(TraktorQueue, AFailedTimedBatchRetriesUntilTraktorQuits) {
  TempFolder audio;
  const fs::path p = audio / "a.mp3";
  writeFile(p, "x");
  TraktorFixture fx(nmlXml({entryFor(p)}), 100ms);
  const std::string original = readFile(fx.file);
  std::vector<std::int64_t> stages;
  fx.queue->addProgressObserver([&](const char* name, const BRVExportProgress& progress) {
    EXPECT_STREQ(name, "BRVTraktorQueueProgressChangedNotification");
    stages.push_back(progress.stage);
  });
  // Traktor runs, and every export check is counted.
  auto checks = std::make_shared<std::atomic<int>>(0);
  setProcessListProvider([checks] {
    ++*checks;
    return std::vector<RunningApplication>{{4242, "Traktor.exe", bundleIdentifierForExecutable("Traktor.exe")}};
  });
  fx.queue->setCuePoints({{1, "New"}}, p.string());
  // Timer batches fail while Traktor runs; the requests stay and the timer is armed again.
  for (int i = 0; i < 500 && *checks < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(*checks, 3);
  fx.queue->waitUntilIdle();
  // Looked at once the queue is idle, so that no batch is half-way through while the timer and the
  // file are checked.
  EXPECT_TRUE(fx.queue->timerArmed());
  EXPECT_EQ(readFile(fx.file), original);
  setProcessListProvider([] { return std::vector<RunningApplication>{}; });  // Traktor quits
  ASSERT_TRUE(drainMain([&] { return fx.db->trackForSongFileAtURL(p.string())->cues().size() == 1 && !fx.queue->timerArmed(); }));
  fx.queue->waitUntilIdle();
  EXPECT_NE(readFile(fx.file), original);
  // The last progress reported has to be stage 0. Without it an observer would go on showing an
  // export that is over.
  ASSERT_TRUE(drainMain([&] { return !stages.empty() && stages.back() == 0; }));
}

TEST(TraktorLinks, CuePointsOfAFile) {
  TempFolder audio;
  const fs::path p = audio / "a.mp3";
  TraktorFixture fx(nmlXml({entryFor(p, {cue("Cue", 0, 1000, 0), cue("Grid", 4, 0, -1), cue("Loop", 5, 3000, 1, 500)})}));
  DJCollections c;
  c.traktor = [&]() -> BRVTraktorDatabase& { return *fx.db; };
  // Grid markers are left out, and a loop is reported by its start alone: 3000 ms with a length of
  // 500 becomes a point at 3 s.
  EXPECT_EQ(traktorCuePointsForFile(c, p.string()), (CuePoints{{1, "Cue"}, {3, "Loop"}}));
  // A file that is not in the collection gives no list at all, which differs from the empty list
  // of a known track without cue points.
  EXPECT_FALSE(traktorCuePointsForFile(c, "/x.mp3"));
}

// A point without a name must stay without one and not turn into an empty name, so the round trip
// gives back an equal list.
TEST(TagCuePoints, CrossBetweenTheTagModelAndTheCollections) {
  const CuePoints points{{1.5, "a"}, {2.0, std::nullopt}};
  const BRVTagCuePointList tagList = toTagCuePoints(points);
  ASSERT_EQ(tagList.size(), 2u);
  EXPECT_DOUBLE_EQ(tagList[0].time(), 1.5);
  EXPECT_EQ(tagList[0].name(), "a");
  EXPECT_FALSE(tagList[1].name());
  EXPECT_EQ(fromTagCuePoints(tagList), points);
}

TEST(TraktorDatabase, SavingKeepsTheFilesEncodingAndByteOrderMark) {
  TempFolder dir;
  const fs::path file = dir / "collection.nml";
  // Three cases: UTF-8 with and without a byte order mark, and UTF-16 with one.
  for (const auto& [bom, utf16] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    std::string xml = nmlXml({entryFor("/m/a.mp3")});
    if (utf16) {
      // The declaration must name the encoding the bytes are really in, so it is changed before
      // they are widened. A zero byte after each ASCII character gives little-endian UTF-16, which
      // fits the mark FF FE put in front.
      xml.replace(xml.find("UTF-8"), 5, "UTF-16");
      std::string wide;
      for (char c : xml) wide += std::string{c, '\0'};  // the fixture is ASCII
      xml = wide;
    }
    writeFile(file, (bom ? std::string(utf16 ? "\xFF\xFE" : "\xEF\xBB\xBF") : std::string()) + xml);
    BRVTraktorDatabase db(file, [file] { return std::optional<fs::path>(file); });
    ASSERT_TRUE(db.isTraktorDBLoaded());
    db.tracks()[0]->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{1, "x"}, 0));
    ASSERT_TRUE(db.save(nullptr));
    const std::string written = readFile(file);
    // Tests whether the written file begins with the mark. A mark must be kept where there was one
    // and not added where there was none.
    EXPECT_EQ(written.rfind(utf16 ? "\xFF\xFE" : "\xEF\xBB\xBF", 0) == 0, bom) << bom << utf16;
    EXPECT_EQ(runCommand("xmllint --noout '" + file.string() + "'"), 0);
    BRVTraktorDatabase again(file, [file] { return std::optional<fs::path>(file); });
    ASSERT_TRUE(again.isTraktorDBLoaded());
    EXPECT_EQ(again.tracks()[0]->cues().size(), 1u);
  }
}

TEST(SharedCollections, TheTagLinksReachTheUsersCollections) {
  // The only test that uses the process-wide collections: they find the files in Documents.
  const fs::path docs = fs::path(std::getenv("HOME")) / "Documents";
  TempFolder audio;
  const fs::path song = audio / "Ünïcode – Song.mp3";
  writeFile(song, "x");
  writeFile(docs / "rekordbox.xml", rekordboxXml({[&] {
              RbTrack t;
              t.id = 5;
              t.path = song.string();
              return t;
            }()}));
  writeFile(docs / "Native Instruments" / "Traktor 3.11.1" / "collection.nml", nmlXml({entryFor(song)}));

  const DJCollections shared = DJCollections::shared();
  // Read as this test wrote them, whatever an earlier run of it left loaded in the process.
  auto reloaded = std::make_shared<int>(0);
  const auto counted = [reloaded](bool, std::optional<Error>) { ++*reloaded; };
  BRVRekordboxQueue::sharedQueue().reload(counted);
  BRVTraktorQueue::sharedQueue().reload(counted);
  // The two queues finish independently, so the count has to reach two before either collection is
  // looked at.
  ASSERT_TRUE(drainMain([reloaded] { return *reloaded == 2; }));
  EXPECT_TRUE(shared.rekordbox().isRekordboxDBLoaded());
  EXPECT_TRUE(shared.traktor().isTraktorDBLoaded());
  // Empty lists, not missing ones: both collections know the song but hold no points for it yet.
  EXPECT_EQ(rekordboxCuePointsForFile(shared, song.string(), true), CuePoints{});
  EXPECT_EQ(traktorCuePointsForFile(shared, song.string()), CuePoints{});

  BRVRekordboxQueue::sharedQueue().setCuePoints({{4, "Intro"}}, song.string(), true, true);
  BRVTraktorQueue::sharedQueue().setCuePoints({{4, "Intro"}}, song.string());
  auto done = std::make_shared<int>(0);
  auto ok = std::make_shared<bool>(true);
  auto completion = [done, ok](bool success, std::optional<Error> error) {
    *ok = *ok && success && !error;
    ++*done;
  };
  BRVRekordboxQueue::sharedQueue().save(completion);
  BRVTraktorQueue::sharedQueue().save(completion);
  ASSERT_TRUE(drainMain([done] { return *done == 2; }));
  EXPECT_TRUE(*ok);
  EXPECT_EQ(rekordboxCuePointsForFile(shared, song.string(), true), (CuePoints{{4, "Intro"}}));
  EXPECT_EQ(rekordboxCuePointsForFile(shared, song.string(), false), (CuePoints{{4, "Intro"}}));
  EXPECT_EQ(traktorCuePointsForFile(shared, song.string()), (CuePoints{{4, "Intro"}}));
  // The rekordbox export appears as a file of its own beside the source, whereas Traktor's
  // collection is rewritten in place.
  EXPECT_TRUE(fs::exists(docs / "rekordbox_brvcues_001.xml"));
  EXPECT_NE(readFile(docs / "Native Instruments" / "Traktor 3.11.1" / "collection.nml").find("NAME=\"Intro\""),
            std::string::npos);
  // Order matters: cancel what is pending, wait until running work has ended, and only then delete
  // the files, so that no queue is still using or recreating them. The queues live as long as the
  // process.
  BRVRekordboxQueue::sharedQueue().cancel();
  BRVTraktorQueue::sharedQueue().cancel();
  BRVRekordboxQueue::sharedQueue().waitUntilIdle();
  BRVTraktorQueue::sharedQueue().waitUntilIdle();
  for (const auto& e : fs::directory_iterator(docs)) fs::remove_all(e.path());
}
