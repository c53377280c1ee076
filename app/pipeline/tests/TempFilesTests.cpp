#include <vlpipeline/TempFiles.h>

#include "SmallDisk.h"
#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::TempFolder;

TEST(TempFiles, FreshPathsInAPrivateFolder) {
  const std::string a = tempFilePath();
  const std::string b = tempFilePath();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(std::filesystem::path(a).parent_path().string(), tempDirectory());
  struct stat st {};
  ASSERT_EQ(::lstat(tempDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Pass two's recording went to the runtime folder, often a RAM disk of a tenth of memory: it
// goes to a private folder on disk, named with the process that writes it.
TEST(TempFiles, RecordingsGoToAPrivateFolderOnDisk) {
  const std::string folder = recordingDirectory();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  const std::string a = recordingFilePath(), b = recordingFilePath();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(folder + "/recording-" + std::to_string(::getpid()) + "-", 0), 0u) << a;
}

// Tasks side by side each saw the same free space: what one sets aside, the next one sees gone.
// The disk is one of the test's own, so nothing else written or removed on the machine meanwhile
// changes the free space it counts.
TEST(TempFiles, SpaceSetAsideIsCountedOnceAndGivenBack) {
  TempFolder folder;
  vl::test::SmallDisk disk(folder / "disk", 4u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no file system of the test's own can be mounted here";
  const std::string path = disk.path().string();
  std::uint64_t room = 0;
  auto nothing = reserveSpace(path, 0, &room);
  ASSERT_TRUE(nothing);
  ASSERT_GT(room, 4096u);
  EXPECT_FALSE(reserveSpace(path, room + 1));
  {
    auto half = reserveSpace(path, room / 2);
    ASSERT_TRUE(half);
    std::uint64_t left = 0;
    EXPECT_FALSE(reserveSpace(path, room / 2 + room / 4, &left));
    EXPECT_EQ(left, room - room / 2);
  }
  EXPECT_TRUE(reserveSpace(path, room / 2 + room / 4)) << "given back when it went";
}

TEST(TempFiles, NoSpaceIsSetAsideOnAMissingFolder) {
  TempFolder folder;
  std::uint64_t room = 1;
  EXPECT_FALSE(reserveSpace(folder / "missing", 1, &room));
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(describeBytes(2540000000ull), "2.54 GB");
  EXPECT_EQ(describeBytes(180000000ull), "180 MB");
}

TEST(TempFiles, RefusesLinksAndOpenFolders) {
  TempFolder folder;
  vl::log::Capture log;
  EXPECT_EQ(makePrivateFolder(folder / "new"), folder / "new");
  ASSERT_EQ(::symlink((folder / "new").c_str(), (folder / "link").c_str()), 0);
  EXPECT_FALSE(makePrivateFolder(folder / "link"));
  ASSERT_EQ(::mkdir((folder / "open").c_str(), 0777), 0);
  ::chmod((folder / "open").c_str(), 0777);
  EXPECT_FALSE(makePrivateFolder(folder / "open"));
  vl::pipeline::testing::writeFile(folder / "file", "");
  EXPECT_FALSE(makePrivateFolder(folder / "file"));
}

// Without a runtime folder the temporary folder has a name anyone can guess: another user who
// makes it first must not stop every batch. A folder of the user's own is used instead, and the
// log says so.
TEST(TempFiles, AFolderTakenByAnotherUserGivesWayToAPrivateOne) {
  TempFolder folder;
  const std::string shared = folder / "tmp";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  const std::string taken = shared + "/velmora-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
  ::chmod(taken.c_str(), 0777);
  // As the superuser the folder really belongs to another user; otherwise an open folder of our
  // own stands for it (it is refused the same way).
  if (::geteuid() == 0) { ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0); }

  const char* saved[] = {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"};
  std::vector<std::optional<std::string>> old;
  for (const char* name : saved) old.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", shared.c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);

  vl::log::Capture log;
  const std::string chosen = computeTempDirectoryForTesting();
  EXPECT_EQ(chosen, folder / "cache/velmora/tmp");
  struct stat st {};
  ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(log.contains("temporary files go to")) << "the log tells where";

  // With no cache folder either, nothing is used and the log says why.
  vl::pipeline::testing::writeFile(folder / "file", "");
  setenv("XDG_CACHE_HOME", (folder / "file").c_str(), 1);
  vl::log::Capture failing;
  EXPECT_EQ(computeTempDirectoryForTesting(), "");
  EXPECT_TRUE(failing.contains("no private temporary folder"));

  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i]) setenv(saved[i], old[i]->c_str(), 1);
    else unsetenv(saved[i]);
  }
}

// Hidden copies of interrupted tag saves and moves (".vltag-", ".vlmr-", ".velmora-move-") were
// never removed. Only the shapes the application writes go, and only plain files with one name.
TEST(TempFiles, LeftoversOfInterruptedRunsAreRecognisedAndRemoved) {
  TempFolder folder;
  const std::string dir = folder.path().string();
  const std::vector<std::string> ours = {".Song.mp3.vltag-Ab12Cd.mp3", ".Song.wav.vlmr-Q1w2E3", ".Song_VL.flac.part-Xy34Zw",
                                         ".velmora-move-12345678901234", ".velmora-restore-42",
                                         ".velmora-write-test-7"};
  const std::vector<std::string> others = {"Song.mp3", ".Song.mp3", ".hidden.vltag-short.mp3", ".velmora-move-12ab",
                                           ".Song.wav.vlmr-Q1w2E", "vltag-Ab12Cd.mp3", ".velmora-move-"};
  for (const auto& name : ours) EXPECT_TRUE(isOwnTemporaryName(name)) << name;
  for (const auto& name : others) EXPECT_FALSE(isOwnTemporaryName(name)) << name;
  for (const auto& name : ours) vl::pipeline::testing::writeFile(dir + "/" + name, "x");
  for (const auto& name : others) vl::pipeline::testing::writeFile(dir + "/" + name, "x");
  // Of our shape but not ours to remove: a link, a file with a second name, a folder.
  vl::pipeline::testing::writeFile(dir + "/kept.wav", "x");
  ASSERT_EQ(::symlink((dir + "/kept.wav").c_str(), (dir + "/.velmora-move-1").c_str()), 0);
  ASSERT_EQ(::link((dir + "/kept.wav").c_str(), (dir + "/.velmora-move-2").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/.velmora-move-3").c_str(), 0700), 0);
  std::filesystem::create_directories(dir + "/below");
  vl::pipeline::testing::writeFile(dir + "/below/.velmora-move-4", "x");

  vl::log::Capture capture;
  const auto removed = removeOwnLeftovers(dir);
  EXPECT_EQ(removed.size(), ours.size());
  for (const auto& name : ours) EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  for (const char* name : {"/.velmora-move-1", "/.velmora-move-2", "/.velmora-move-3", "/below/.velmora-move-4"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir + name))) << name;
  EXPECT_TRUE(capture.contains("left by an interrupted run"));
}

// A second start with another HOME found no lock of the first one running and removed its
// partial result (the first one's row: "stale file handle"). A leftover that another process of
// the user holds open is a run's work in progress and stays; once that process has let go, the
// next sweep takes it.
TEST(TempFiles, ALeftoverAnotherRunningProcessHoldsOpenIsKept) {
  vl::pipeline::testing::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string partial = dir + "/.Song_VL.flac.part-Xy34Zw", left = dir + "/.velmora-move-12";
  vl::pipeline::testing::writeFile(partial, "x");
  vl::pipeline::testing::writeFile(left, "x");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::fflush(nullptr);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(partial.c_str(), O_WRONLY | O_APPEND);
    char byte = fd >= 0 ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
    n = ::read(release[0], &byte, 1);  // holds it open until told
    ::_exit(0);
  }
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  const auto removed = removeOwnLeftovers(dir);
  EXPECT_EQ(removed, std::vector<std::string>{left});
  EXPECT_TRUE(std::filesystem::exists(partial));
  [[maybe_unused]] const ssize_t n = ::write(release[1], "x", 1);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  EXPECT_EQ(removeOwnLeftovers(dir), std::vector<std::string>{partial});
  for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}


}  // namespace
