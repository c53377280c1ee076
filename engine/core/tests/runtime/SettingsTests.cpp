/*
 * Checks settings files, file watching, MIDI bindings, a few small services and the dry/wet mixer.
 * Settings and bindings are real files in the data folder, which tests and repeated runs share, so
 * many tests first remove or overwrite their file. Watchers compare modification times when
 * pollWatchedFiles runs; the tests therefore set those times by hand and poll explicitly, apart
 * from the one that exercises the background watching. The mixer tests work on buffers alone.
 */
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <corvessa/runtime/Text.h>
#include <vlplatform/Dispatch.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <cmath>
#include <cstring>

#include <fstream>
#include <sstream>

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// Creates missing parent folders and replaces the content directly, without SettingsFile, so tests
// can plant text that SettingsFile itself would not write.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets the access and modification times to whole seconds. Two writes in quick succession could
// otherwise carry the same time and look like no change to a watcher.
void setSeconds(const fs::path& p, long seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(p.c_str(), times);
}

TEST(SettingsFile, WrittenInThePrettyFormAndReadBack) {
  fs::remove(getDataFolder().dataFolder / "form.conf");  // what an earlier run in this process wrote
  SettingsFile s(L"form");
  EXPECT_EQ(s.getPath(), getDataFolder().dataFolder / "form.conf");
  s.setString(L"author", L"J\u00F6rg");
  // Written with nine significant digits, which is enough for any float to read back as exactly
  // the same value, as the comparison with 0.1f below requires.
  s.setFloat(L"view.falloff", 0.1f);
  EXPECT_EQ(test::readAll(s.getPath()),
            "{\n"
            "    \"author\": \"J\xC3\xB6rg\",\n"
            "    \"view\": {\n"
            "        \"falloff\": \"0.100000001\"\n"
            "    }\n"
            "}\n");
  EXPECT_EQ(s.getString(L"author", L""), L"J\u00F6rg");
  EXPECT_EQ(s.getFloat(L"view.falloff", 0.0f), 0.1f);
  s.setInt(L"count", 42);
  EXPECT_EQ(s.getInt(L"count", 0), 42);
  EXPECT_NE(test::readAll(s.getPath()).find("\"count\": \"42\""), std::string::npos);
  s.setInt(L"author", 7);  // replaced in place, order kept
  EXPECT_LT(test::readAll(s.getPath()).find("author"), test::readAll(s.getPath()).find("view"));
  EXPECT_EQ(s.getString(L"view", L"x"), L"");  // an object's own text
}

struct NumberCase {
  const char* text;
  float value;  // NaN: the default
};
// Each case runs against the same file, which the test body rewrites every time.
class SettingsNumbers : public ::testing::TestWithParam<NumberCase> {};

// Spaces around a number are accepted, but text left over after it makes the whole value invalid:
// 3.5abc gives the default, not 3.5.
TEST_P(SettingsNumbers, WholeTextOnly) {
  SettingsFile s(L"numbers");
  writeFile(s.getPath(), std::string("{\"v\": \"") + GetParam().text + "\", \"n\": 12.5, \"b\": true}");
  const float got = s.getFloat(L"v", -1.0f);
  // NaN equals nothing, not even itself, so the marker has to be recognised with isnan.
  if (std::isnan(GetParam().value))
    EXPECT_EQ(got, -1.0f);
  else
    EXPECT_EQ(got, GetParam().value);
  EXPECT_EQ(s.getFloat(L"n", 0.0f), 12.5f);     // numbers in a file are read as their text
  EXPECT_EQ(s.getString(L"b", L""), L"true");
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsNumbers,
                         ::testing::Values(NumberCase{"1.5", 1.5f}, NumberCase{"  2.5  ", 2.5f}, NumberCase{"3.5abc", NAN},
                                           NumberCase{"", NAN}, NumberCase{"abc", NAN}));

TEST(SettingsFile, MissingMalformedAndUnreadableFiles) {
  SettingsFile s(L"broken");
  fs::remove(s.getPath());
  // A missing file reads as empty and gives the default; the first write then creates it.
  EXPECT_EQ(s.getInt(L"x", 5), 5);
  s.setInt(L"x", 1);
  EXPECT_EQ(s.getInt(L"x", 5), 1);

  writeFile(s.getPath(), "{ not json");
  EXPECT_EQ(s.getString(L"x", L"d"), L"d");
  vl::log::Capture capture;
  s.setString(L"y", L"new");
  // Decided deviation: a file we could not parse is never replaced.
  EXPECT_EQ(test::readAll(s.getPath()), "{ not json");
  EXPECT_TRUE(capture.contains("could not be parsed"));
}

// The settings path is a link to another file. Its content is read through the link, so keep
// survives, but the rewrite puts a regular file in place of the link and leaves the target
// untouched.
TEST(SettingsFile, ReplacingNeverFollowsASymbolicLink) {
  SettingsFile s(L"linked");
  const fs::path victim = test::dataHome() / "victim.conf";
  writeFile(victim, "{\"keep\": \"me\"}");
  fs::remove(s.getPath());
  fs::create_directories(s.getPath().parent_path());
  fs::create_symlink(victim, s.getPath());
  s.setString(L"x", L"1");
  EXPECT_EQ(test::readAll(victim), "{\"keep\": \"me\"}");
  EXPECT_FALSE(fs::is_symlink(s.getPath()));
  EXPECT_EQ(s.getString(L"keep", L""), L"me");
  EXPECT_EQ(s.getString(L"x", L""), L"1");
}

// A new file gets 0666 less the umask, so 022 gives 0644 and 077 gives 0600. An existing file
// keeps its mode whatever the umask: 0666 stays 0666 even under 077.
TEST(SettingsFile, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    int existingMode;  // -1: no file yet
    mode_t mask;
    int expected;
  };
  const Case cases[] = {
      {"perm-new", -1, 022, 0644},
      {"perm-new-private", -1, 077, 0600},
      {"perm-kept", 0640, 022, 0640},
      {"perm-kept-open", 0666, 077, 0666},
  };
  for (const Case& c : cases) {
    SettingsFile s(fromUtf8(c.name));
    fs::remove(s.getPath());
    if (c.existingMode >= 0) {
      writeFile(s.getPath(), "{\"old\": \"1\"}");
      ::chmod(s.getPath().c_str(), static_cast<mode_t>(c.existingMode));
    }
    // The umask belongs to the whole process, so it is changed only around the write and put back
    // before any check can leave the loop.
    const mode_t before = ::umask(c.mask);
    s.setString(L"x", L"1");
    ::umask(before);
    struct stat st {};
    ASSERT_EQ(::stat(s.getPath().c_str(), &st), 0) << c.name;
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.expected) << c.name;
    EXPECT_EQ(s.getString(L"x", L""), L"1") << c.name;
    // Looks for names that contain a dot followed by the settings name. The settings file itself,
    // such as perm-new.conf, does not match because nothing precedes its name.
    for (const auto& e : fs::directory_iterator(s.getPath().parent_path()))
      EXPECT_EQ(e.path().filename().string().find(std::string(".") + c.name), std::string::npos)
          << "left behind: " << e.path();
  }
}

TEST(SettingsFile, AReadOnlyFileIsLeftAsItIs) {
  // Permission bits do not hold back the superuser, so the check would be meaningless there.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  SettingsFile s(L"read-only");
  writeFile(s.getPath(), "{\"keep\": \"me\"}");
  ::chmod(s.getPath().c_str(), 0444);
  // Replacing a file by renaming needs write permission on the folder only, so the file's own
  // read-only mode has to be respected explicitly. The refused value is not kept in memory either,
  // as the next read shows.
  s.setString(L"x", L"1");
  EXPECT_EQ(test::readAll(s.getPath()), "{\"keep\": \"me\"}");
  EXPECT_EQ(s.getString(L"x", L"none"), L"none");
  ::chmod(s.getPath().c_str(), 0644);
}

// Each call gives a new object, yet both refer to the same path.
TEST(SettingsFile, GlobalHandlesAreDistinct) {
  auto a = getGlobalSettingsFile(), b = getGlobalSettingsFile();
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getPath(), b->getPath());
}

TEST(SettingsFile, DefaultAuthor) {
  fs::remove(getGlobalSettingsFile()->getPath());
  EXPECT_EQ(getDefaultAuthor(), getFullUserName());
  // An empty stored name counts as none, so the full user name is used again.
  setDefaultAuthor(L"");
  EXPECT_EQ(getDefaultAuthor(), getFullUserName());
  setDefaultAuthor(L"Ada");
  EXPECT_EQ(getDefaultAuthor(), L"Ada");
}

TEST(SettingsFile, ChangedFiresOnTheWatchPoll) {
  SettingsFile s(L"watched");
  int changes = 0;
  EventTokenProvider owner;
  s.changed.then(owner.getEventToken(), [&](SettingsFile&) { ++changes; });
  // The first poll takes in whatever an earlier test or run did to the file; only the change
  // below counts.
  detail::pollWatchedFiles();
  changes = 0;
  s.setInt(L"a", 1);
  // The file outlives the test: a time of its own each run, unlike what an earlier run left.
  static int runs = 0;
  // Gives 1000 on the first run in this process, 2000 on the second and so on, so repeated runs do
  // not set the time already known.
  setSeconds(s.getPath(), 1000 * ++runs);
  detail::pollWatchedFiles();
  EXPECT_EQ(changes, 1);
  detail::pollWatchedFiles();
  EXPECT_EQ(changes, 1);
}

// --- file watching -------------------------------------------------------------------------------

TEST(FileWatcher, MissingFileFiresOnceWhenCreatedThenOnlyOnChange) {
  const fs::path p = test::dataHome() / "watch-a";
  fs::remove(p);
  FileWatcher w;
  int n = 0;
  EventTokenProvider owner;
  w.changed.then(owner.getEventToken(), [&](const fs::path& path) {
    EXPECT_EQ(path, p);
    ++n;
  });
  w.setPath(p.string());
  // This poll takes in that the file is missing, which is the state the creation below is compared
  // with.
  detail::pollWatchedFiles();
  EXPECT_EQ(n, 0);
  writeFile(p, "x");
  setSeconds(p, 2000);
  detail::pollWatchedFiles();
  EXPECT_EQ(n, 1);
  detail::pollWatchedFiles();
  EXPECT_EQ(n, 1);
  setSeconds(p, 2001);
  detail::pollWatchedFiles();
  EXPECT_EQ(n, 2);
  fs::remove(p);
  detail::pollWatchedFiles();
  EXPECT_EQ(n, 3);
}

// Watchers of one path share an entry with one stored time, here 3000. Had the second registration
// overwritten it with 3001, the poll would see no difference and the first watcher would miss the
// change.
TEST(FileWatcher, SecondWatcherKeepsStoredTimeAndFiresTogether) {
  const fs::path p = test::dataHome() / "watch-b";
  writeFile(p, "x");
  setSeconds(p, 3000);
  FileWatcher a, b;
  int na = 0, nb = 0;
  EventTokenProvider owner;
  a.changed.then(owner.getEventToken(), [&](const fs::path&) { ++na; });
  b.changed.then(owner.getEventToken(), [&](const fs::path&) { ++nb; });
  a.setPath(p.string());
  detail::pollWatchedFiles();
  setSeconds(p, 3001);
  b.setPath(p.string());  // registers with the new time, but the entry keeps the old one
  detail::pollWatchedFiles();
  EXPECT_EQ(na, 1);
  EXPECT_EQ(nb, 1);
}

TEST(FileWatcher, DestroyedBeforeFirstPollAndDestroyedDuringEvent) {
  const fs::path p = test::dataHome() / "watch-c";
  writeFile(p, "x");
  setSeconds(p, 4000);
  {
    // Goes out of scope before any poll, so its registration must be gone by then; a leftover one
    // would make the poll call a destroyed object.
    FileWatcher gone;
    gone.setPath(p.string());
  }
  auto second = std::make_unique<FileWatcher>();
  FileWatcher first;
  int secondCalls = 0;
  EventTokenProvider owner;
  // Destroys the other watcher of the same path while the event is being delivered. The poll must
  // notice this before it reaches that watcher.
  first.changed.then(owner.getEventToken(), [&](const fs::path&) { second.reset(); });
  second->changed.then(owner.getEventToken(), [&](const fs::path&) { ++secondCalls; });
  // Registered ahead of the second watcher, because the test relies on this handler running before
  // the other could be called.
  first.setPath(p.string());
  second->setPath(p.string());
  detail::pollWatchedFiles();
  setSeconds(p, 4001);
  detail::pollWatchedFiles();
  EXPECT_EQ(secondCalls, 0);
  EXPECT_FALSE(second);
}

TEST(FileWatcher, NoEventsAfterStopAndAgainAfterStart) {
  const fs::path p = test::dataHome() / "watch-d";
  writeFile(p, "x");
  setSeconds(p, 5000);
  FileWatcher w;
  int n = 0;
  EventTokenProvider owner;
  w.changed.then(owner.getEventToken(), [&](const fs::path&) { ++n; });
  w.setPath(p.string());
  startFileWatching();
  auto& q = vl::dispatch::mainQueue();
  // The condition is never true, so this just runs the main queue for the full 600 ms, long enough
  // for the watching to take in the starting time.
  q.drainUntil([] { return false; }, std::chrono::milliseconds(600));
  setSeconds(p, 5001);
  EXPECT_TRUE(q.drainUntil([&] { return n == 1; }, std::chrono::seconds(3)));
  stopFileWatching();
  // Changed while watching is stopped: no event may arrive now, but the stored time still differs,
  // so the change is reported after the restart.
  setSeconds(p, 5002);
  q.drainUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_EQ(n, 1);
  startFileWatching();
  EXPECT_TRUE(q.drainUntil([&] { return n == 2; }, std::chrono::seconds(3)));
  stopFileWatching();
}

// --- MIDI bindings ---------------------------------------------------------------------------------

fs::path bindingsPath(const std::wstring& name) { return getDataFolder().dataFolder / (toUtf8(name) + ".conf"); }

// With no file the table is empty: a controller has no parameter and there is no last controller,
// both reported as -1.
TEST(MidiBindings, NewInstanceWithoutFile) {
  fs::remove(bindingsPath(L"qnew.midi"));
  MidiBindings b(L"qnew.midi");
  EXPECT_EQ(b.getParameterForController(7), -1);
  EXPECT_EQ(b.getLastController(), -1);
}

// Controllers 200 and -1 lie outside the range and x is no number, so these members are skipped.
// Controllers 7 and 4 both load with parameter 12, so a file may hold a double assignment that
// bind itself would not leave.
TEST(MidiBindings, LoadsValidMembersAndSkipsBadOnes) {
  writeFile(bindingsPath(L"qld1.midi"),
            "{\"bindings\": {\"7\": \"12\", \"200\": \"5\", \"-1\": \"3\", \"9\": \"x\", \"4\": \"12\", \"3\": \"8\"}}");
  vl::log::Capture capture;
  MidiBindings b(L"qld1.midi");  // never throws, whatever the file holds
  EXPECT_EQ(b.getParameterForController(7), 12);
  EXPECT_EQ(b.getParameterForController(9), -1);
  EXPECT_EQ(b.getParameterForController(3), 8);  // members after a bad one still load
  // With 4 and 7 both bound to parameter 12, the lower controller is returned.
  EXPECT_EQ(b.getControllerForParameter(12), 4);
  // Asking for a controller outside 0 to 129 gives -1, like an unbound one.
  EXPECT_EQ(b.getParameterForController(130), -1);
  EXPECT_EQ(b.getParameterForController(-1), -1);
  EXPECT_TRUE(capture.contains("Skipping bad MIDI binding"));
}

TEST(MidiBindings, BindRules) {
  fs::remove(bindingsPath(L"qbnd.midi"));
  MidiBindings b(L"qbnd.midi");
  int changed = 0;
  EventTokenProvider owner;
  b.changed.then(owner.getEventToken(), [&] { ++changed; });
  b.bind(3, 12);
  // The first bind fired an event too, so the count starts afresh for the rules below.
  changed = 0;
  b.bind(7, 12);  // moves 12 from 3 to 7
  EXPECT_EQ(b.getParameterForController(3), -1);
  EXPECT_EQ(b.getParameterForController(7), 12);
  EXPECT_EQ(changed, 1);
  b.bind(7, 12);  // already there: table unchanged, one event
  EXPECT_EQ(changed, 2);
  // Numbers above the 128 ordinary MIDI controllers are bound too; 128 is pitch bend and 129 is
  // pressure.
  b.bind(129, 5);
  EXPECT_EQ(b.getParameterForController(129), 5);
  changed = 0;
  b.bind(-1, 12);  // unbind the parameter everywhere
  EXPECT_EQ(b.getParameterForController(7), -1);
  EXPECT_EQ(changed, 1);
  // Parameter 12 has just been unbound and controller 8 was never bound, so these two calls change
  // nothing.
  b.bind(-1, 12);
  b.bind(8, -1);
  EXPECT_EQ(changed, 1);  // nothing was bound: no event
}

TEST(MidiBindings, SaveWritesBoundControllersInOrderAndOtherInstancesReload) {
  fs::remove(bindingsPath(L"qsav.midi"));
  MidiBindings a(L"qsav.midi"), b(L"qsav.midi");
  // Takes in that the file does not exist yet, so that writing it later counts as a change.
  detail::pollWatchedFiles();
  a.bind(128, 3);
  a.bind(1, 12);
  a.save();
  // Controller 1 comes before 128 although it was bound second: the file follows the controller
  // numbers.
  EXPECT_EQ(test::readAll(bindingsPath(L"qsav.midi")),
            "{\n    \"bindings\": {\n        \"1\": \"12\",\n        \"128\": \"3\"\n    }\n}\n");
  setSeconds(bindingsPath(L"qsav.midi"), 6000);
  // The other instance still has its old table; it reloads only when the poll reports the change.
  EXPECT_EQ(b.getParameterForController(1), -1);
  detail::pollWatchedFiles();
  EXPECT_EQ(b.getParameterForController(1), 12);
  EXPECT_EQ(b.getParameterForController(128), 3);
}

// --- small services --------------------------------------------------------------------------------

TEST(Services, MidiControllerNames) {
  EXPECT_EQ(getMidiControllerName(-1), L"None");
  EXPECT_EQ(getMidiControllerName(1), L"Mod Wheel");
  EXPECT_EQ(getMidiControllerName(0), L"CC 0");
  EXPECT_EQ(getMidiControllerName(7), L"CC 7");
  EXPECT_EQ(getMidiControllerName(130), L"CC 130");
  EXPECT_EQ(getMidiControllerName(-5), L"CC -5");
  EXPECT_EQ(getMidiControllerName(129), L"Pressure");
}

TEST(Services, CpuFeaturesOnce) {
  const CpuFeatures& f = getCpuFeatures();
  // The same address shows that the features are kept in one object and not returned anew.
  EXPECT_EQ(&f, &getCpuFeatures());
  ASSERT_NE(f.vendor, nullptr);
  // The processor reports its vendor as three registers of four characters each.
  EXPECT_EQ(std::strlen(f.vendor), 12u);
  EXPECT_TRUE(f.sse2);  // every x86-64 processor
}

// --- dry/wet -------------------------------------------------------------------------------------------

std::vector<float> gains(DryWetMixState& s, float mix, int n) {
  // These buffers hold the dry signal on entry and the mix on return. The same wet buffer serves
  // both sides, so left and right must come out equal.
  std::vector<float> lo(static_cast<std::size_t>(n), 0.0f), ro(static_cast<std::size_t>(n), 0.0f);
  std::vector<float> wet(static_cast<std::size_t>(n), 1.0f);
  mixDryWetStereo(s, lo.data(), ro.data(), wet.data(), wet.data(), n, mix);
  EXPECT_EQ(lo, ro);
  return lo;  // dry 0, wet 1: the output is the gain
}

// The gain moves in n equal steps from the previous mix to the new one, starting at the old value.
// From 0.5 to 1.0 over 4 samples the step is 0.125, so the block ends at 0.875 and 1.0 is reached
// with the first sample of the next block.
TEST(DryWet, RampsOverOneBlock) {
  DryWetMixState hosts;  // 0.5 everywhere, reset clear
  EXPECT_EQ(gains(hosts, 1.0f, 4), (std::vector<float>{0.5f, 0.625f, 0.75f, 0.875f}));
  DryWetMixState s;
  // With reset set, the next block takes its mix at once instead of ramping from the stored 0.5.
  s.reset = true;
  gains(s, 0.0f, 4);
  EXPECT_EQ(gains(s, 1.0f, 4), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(gains(s, 1.0f, 4), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(gains(s, 0.0f, 4), (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f}));
  EXPECT_EQ(gains(s, 0.0f, 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(DryWet, ConstantMixAndThresholds) {
  DryWetMixState hosts;
  for (float g : gains(hosts, 0.5f, 64)) EXPECT_EQ(g, 0.5f);
  DryWetMixState s;
  // The block that follows only settles the state on the tiny mix, so the second one is measured
  // without a ramp.
  s.reset = true;
  gains(s, 0.0000005f, 4);
  for (float g : gains(s, 0.0000005f, 4)) EXPECT_EQ(g, 0.0f);  // treated as dry
  DryWetMixState t;
  t.reset = true;
  // 2^-20 is about 0.00000095, so 0.000001 lies just above it, while 0.0000005 lies below.
  for (float g : gains(t, 0.000001f, 4)) EXPECT_GT(g, 0.0f);  // above 2^-20: blended
  DryWetMixState u;
  u.reset = true;
  std::vector<float> lo{0.3f, 0.4f}, ro{0.1f, 0.2f};
  const std::vector<float> lw{0.7f, -0.2f}, rw{0.9f, 0.33f};
  // At a mix of 1 the wet samples are copied bit for bit; blending in a zero share of the dry
  // signal could round them.
  mixDryWetStereo(u, lo.data(), ro.data(), lw.data(), rw.data(), 2, 1.0f);
  EXPECT_EQ(lo, lw);
  EXPECT_EQ(ro, rw);
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

// Nesting that is too deep is refused as unreadable, because a parser that descends one call per
// level could run out of stack. As with other unreadable files, the default is returned and the
// file is left alone.
TEST(SettingsFile, DeeplyNestedOrHugeFilesAreUnreadableNotFatal) {
  SettingsFile s(L"deep");
  writeFile(s.getPath(), std::string(200000, '['));
  EXPECT_EQ(s.getInt(L"x", 3), 3);
  s.setInt(L"x", 1);  // not replaced either
  EXPECT_EQ(fs::file_size(s.getPath()), 200000u);
  // One object for a and ten for b make 11 levels, hence the 11 closing braces; this depth still
  // has to load.
  std::string nested = "{\"a\": ";
  for (int i = 0; i < 10; ++i) nested += "{\"b\": ";
  nested += "\"7\"" + std::string(11, '}');
  writeFile(s.getPath(), nested);
  EXPECT_EQ(s.getInt(L"a.b.b.b.b.b.b.b.b.b.b", 0), 7);
  // The same character 100 times, but inside a string, where it opens no level; a plain count of
  // brackets would wrongly add to the depth.
  const std::string brackets(100, '[');
  writeFile(s.getPath(), "{\"k\": \"" + brackets + "\"}");
  EXPECT_EQ(s.getString(L"k", L"").size(), 100u);  // brackets inside strings do not count
}

}  // namespace
}  // namespace corvessa
