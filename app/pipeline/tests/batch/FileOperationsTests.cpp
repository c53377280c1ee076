#include "BatchTestSupport.h"

#include <vlpipeline/FailureReason.h>
#include <vlpipeline/FileOperations.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;

TEST(FileOperations, MovesNeverReplaceAFile) {
  struct Case {
    const char* name;
    std::vector<FaultyFileOperations::Fault> faults;
    bool targetExists;
    int expected;
  } cases[] = {
      {"rename", {}, false, 0},
      {"rename onto a file", {}, true, EEXIST},
      {"copy across file systems", {{"renameNoReplace", EXDEV, "/to/", 0, 1}}, false, 0},
      {"copy onto a file", {{"renameNoReplace", EXDEV, "/to/", 0, 1}}, true, EEXIST},
      {"copy without space", {{"renameNoReplace", EXDEV, "/to/", 0, 1}, {"copyExclusive", ENOSPC, "/to/"}}, false, ENOSPC},
      {"source cannot be removed after the copy",
       {{"renameNoReplace", EXDEV, "/to/", 0, 1}, {"unlink", EPERM, "/from/"}},
       false,
       EPERM},
      {"refused", {{"renameNoReplace", EACCES, "/to/"}}, false, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    fs::create_directories(folder / "from");
    fs::create_directories(folder / "to");
    writeFile(folder / "from/a.wav", "source bytes");
    if (c.targetExists) {
      writeFile(folder / "to/a.wav", "other bytes");
    }
    FaultyFileOperations operations;
    operations.faults = c.faults;
    EXPECT_EQ(moveNoReplace(operations, folder / "from/a.wav", folder / "to/a.wav"), c.expected);
    const auto copies = filesWithBytes({folder.path().string()}, "source bytes");
    EXPECT_EQ(copies.size(), 1u) << "the file exists exactly once";
    EXPECT_EQ(copies.front(), c.expected == 0 ? folder / "to/a.wav" : folder / "from/a.wav");
    if (c.targetExists) {
      EXPECT_EQ(readFile(folder / "to/a.wav"), "other bytes");
    }
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder / "to")) entries += e.path().filename() == "a.wav" ? 0 : 1;
    EXPECT_EQ(entries, 0u) << "no hidden copy is left behind";
  }
}

TEST(FileOperations, ACopyKeepsThePermissionBitsAndTimes) {
  TempFolder folder;
  writeFile(folder / "a.wav", "bytes");
  fs::permissions(folder / "a.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(folder / "a.wav", old);
  FileOperations operations;
  ASSERT_EQ(operations.copyExclusive(folder / "a.wav", folder / "b.wav"), 0);
  EXPECT_EQ(fs::status(folder / "b.wav").permissions(), fs::status(folder / "a.wav").permissions());
  EXPECT_EQ(fs::last_write_time(folder / "b.wav"), old);
  EXPECT_EQ(readFile(folder / "b.wav"), "bytes");
  EXPECT_EQ(operations.copyExclusive(folder / "a.wav", folder / "b.wav"), EEXIST);
  EXPECT_EQ(folderOfPath("/a/b.wav"), "/a");
  EXPECT_EQ(folderOfPath("/b.wav"), "/");
}

// A socket named as an input opened with ENXIO, which the row read as "Empty file" (a socket has
// no size), where a FIFO and a device said "Not a file". Anything at the name that is not a
// regular file (and no link) is "not a regular file" now, whatever the open's errno was.
TEST(HeldInput, ASocketIsNotAFileAsAFifoAndADeviceAre) {
  TempFolder folder;
  const std::string socketPath = folder / "sock.wav";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::mkfifo((folder / "pipe.flac").c_str(), 0600), 0);
  struct Case {
    std::string folder, name;
  } cases[] = {{folder.path().string(), "sock.wav"}, {folder.path().string(), "pipe.flac"}, {"/dev", "null"}};
  for (const Case& c : cases) {
    const auto held = HeldFolder::open(c.folder);
    ASSERT_TRUE(held) << c.folder;
    const auto input = HeldInput::open(held.get(), c.name);
    EXPECT_FALSE(input->isOpen()) << c.name;
    EXPECT_EQ(input->problem(), "it is not a regular file") << c.name;
    const std::string path = c.folder + "/" + c.name;
    EXPECT_EQ(failureReasonFor(path, "could not open input file '" + path + "': " + input->problem()), "Not a file") << c.name;
  }
  ::close(listener);
}

// The input's folder was opened by its path, following every link on the way: another user's
// link "album -> the user's private folder" in a shared folder led the task into it. The path is
// walked one name at a time now: a link the user (or the system) made is followed, another
// user's is not, at any step; the file then says why ("Link not followed").
TEST(HeldFolder, NoLinkAnotherUserMadeIsFollowedAtAnyStepOfThePath) {
  TempFolder folder;
  const std::string privateFolder = folder / "private", shared = folder / "shared";
  fs::create_directories(privateFolder + "/deeper");
  fs::create_directories(shared);
  writeFile(privateFolder + "/secret.wav", "RIFF");
  writeFile(privateFolder + "/deeper/secret.wav", "RIFF");
  ASSERT_EQ(::symlink(privateFolder.c_str(), (shared + "/mine").c_str()), 0);   // the user's own link
  ASSERT_EQ(::symlink("mine/deeper", (shared + "/mine-deeper").c_str()), 0);   // own, through own
  ASSERT_EQ(::symlink("/nonexistent", (shared + "/nowhere").c_str()), 0);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    // Another user's links: one to the private folder, one through the user's own link, and the
    // user's own link that leads through his.
    ASSERT_EQ(::symlink(privateFolder.c_str(), (shared + "/album").c_str()), 0);
    ASSERT_EQ(::symlink("mine", (shared + "/album-via-mine").c_str()), 0);
    for (const char* name : {"/album", "/album-via-mine"}) ASSERT_EQ(::lchown((shared + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink("album/deeper", (shared + "/mine-via-album").c_str()), 0);
  }
  struct Case {
    std::string folder;
    std::string refused;  // the link named, or empty when the folder opens
  };
  std::vector<Case> cases = {{shared + "/mine", ""}, {shared + "/mine-deeper", ""}, {shared + "/mine/deeper", ""}};
  if (asRoot) {
    cases.push_back({shared + "/album", shared + "/album"});
    cases.push_back({shared + "/album/deeper", shared + "/album"});
    cases.push_back({shared + "/album-via-mine", shared + "/album-via-mine"});
    cases.push_back({shared + "/mine-via-album", shared + "/album"});
  }
  for (const Case& c : cases) {
    const auto held = HeldFolder::open(c.folder);
    ASSERT_TRUE(held) << c.folder;
    EXPECT_EQ(held->refusedLink(), c.refused) << c.folder;
    EXPECT_EQ(linkNotFollowedOn(c.folder).value_or(""), c.refused) << c.folder;
    const auto input = HeldInput::open(held.get(), "secret.wav");
    EXPECT_EQ(input->isOpen(), c.refused.empty()) << c.folder << ": " << input->problem();
    if (!c.refused.empty()) {
      EXPECT_FALSE(held->isStillThere());
      const std::string path = c.folder + "/secret.wav";
      EXPECT_EQ(failureReasonFor(path, "could not open input file '" + path + "': " + input->problem()), "Link not followed")
          << input->problem();
      EXPECT_FALSE(openInputForReading(path)->isOpen()) << path;  // the window's reads alike
    }
  }
  // A link leading nowhere on the way is no folder (and no refusal).
  errno = 0;
  EXPECT_FALSE(HeldFolder::open(shared + "/nowhere"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(linkNotFollowedOn(shared + "/nowhere"));
  if (!asRoot) GTEST_SKIP() << "another user's links need root to make";
}


}  // namespace
