#include <vlpipeline/TempFiles.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
  if (::geteuid() == 0) ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);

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

}  // namespace
