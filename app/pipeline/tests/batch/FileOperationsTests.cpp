#include "BatchTestSupport.h"

#include <vlpipeline/FileOperations.h>

#include <gtest/gtest.h>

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

}  // namespace
