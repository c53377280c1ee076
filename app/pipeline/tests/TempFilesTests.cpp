#include <vlpipeline/TempFiles.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
