// The tag library with the collection code inside: the tag object's DJ links reach the user's
// rekordbox and Traktor collections.
#include <brvtag/DJLinks.h>

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A HOME of its own: the collections are found in its Documents folder, settings in its config.
class HomeEnvironment : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, so the variables are in place before a test asks
  // for the collections. XDG_DOCUMENTS_DIR is cleared so that a value from the user's session
  // can't lead away from the Documents folder in this home.
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/brvtag-djlinks-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    ::setenv("VELMORA_LOG_STDERR", "0", 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // Empty until SetUp has run, so use it inside test bodies and not to initialise other statics.
  static inline fs::path home_;
};

// Registration has to happen before RUN_ALL_TESTS, which initialising a namespace-scope constant
// ensures. GoogleTest owns the object from here on and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(TagWithCollections, TheTagObjectsLinksReachTheCollections) {
  const fs::path docs = HomeEnvironment::home_ / "Documents";
  // The name holds an umlaut, spaces and an en dash, so finding the track depends on decoding its
  // Location: %C3%84 is the umlaut, %20 a space and %E2%80%93 the dash.
  const fs::path song = HomeEnvironment::home_ / "Music" / "Ärger – Live.mp3";
  write(song, "x");
  write(docs / "rekordbox.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\"><COLLECTION Entries=\"1\">"
        "<TRACK TrackID=\"9\" TotalTime=\"200\" Location=\"file://localhost" +
            (HomeEnvironment::home_ / "Music").string() +
            "/%C3%84rger%20%E2%80%93%20Live.mp3\">"
            "<POSITION_MARK Name=\"Hot\" Type=\"0\" Start=\"12.5\" Num=\"0\"/>"
            "<POSITION_MARK Name=\"Mem\" Type=\"0\" Start=\"3\" Num=\"-1\"/></TRACK></COLLECTION></DJ_PLAYLISTS>\n");
  auto& links = brvtag::djCollectionLinks();
  // The collections are the process's: read them as this test wrote them, whatever an earlier
  // test (or an earlier run of this one) left loaded.
  int reloaded = 0;
  links.reloadRekordboxDB([&](bool, const std::optional<BRVTagError>&) { ++reloaded; });
  links.reloadTraktorDB([&](bool, const std::optional<BRVTagError>&) { ++reloaded; });
  // Both callbacks write to a local captured by reference, so the test waits until the two have
  // reported before it looks at either collection.
  ASSERT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return reloaded == 2; }, 60s));
  EXPECT_TRUE(links.isRekordboxDBAvailable());
  // The last argument picks the kind: true gives the mark with Num 0, false the one with Num -1.
  const auto hot = links.rekordboxCuePoints(song.string(), true);
  ASSERT_TRUE(hot);
  ASSERT_EQ(hot->size(), 1u);
  EXPECT_DOUBLE_EQ((*hot)[0].time(), 12.5);
  EXPECT_EQ((*hot)[0].name(), "Hot");
  const auto memory = links.rekordboxCuePoints(song.string(), false);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->size(), 1u);
  // A file outside the collection gives no value at all, which differs from an empty list.
  EXPECT_FALSE(links.rekordboxCuePoints("/elsewhere.mp3", true));
  EXPECT_FALSE(links.isTraktorDBAvailable());  // no Traktor collection in this home
  EXPECT_FALSE(links.traktorCuePoints(song.string()));

  // The two flags select hot cues and leave out memory cues, so "New" must replace "Hot" while
  // "Mem" survives. The file is read again below to show that both hold on disk and not just in
  // memory.
  links.queueRekordboxCuePoints(song.string(), {BRVTagCuePoint(40.0, std::string("New"))}, true, false);
  bool done = false, success = false;
  links.saveRekordboxDB([&](bool ok, const std::optional<BRVTagError>& error) {
    done = true;
    success = ok && !error;
  });
  ASSERT_TRUE(vl::dispatch::mainQueue().drainUntil([&] { return done; }, 10s));
  EXPECT_TRUE(success);
  const auto after = links.rekordboxCuePoints(song.string(), true);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].name(), "New");
  EXPECT_NE(read(docs / "rekordbox.xml").find("Name=\"New\""), std::string::npos);
  EXPECT_NE(read(docs / "rekordbox.xml").find("Name=\"Mem\""), std::string::npos);
  BRVTagError error;
  EXPECT_TRUE(links.canExportToRekordbox(&error));
  // Removes the files alone; what the process has loaded stays, which is why the test begins with
  // a reload.
  fs::remove_all(docs);
}
