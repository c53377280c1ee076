#include "ToolkitTestSupport.h"

#include <brvtoolkit/FileFlags.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::optional<std::uint32_t> inodeFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  int flags = 0;
  const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return std::uint32_t(flags);
}

bool setInodeFlags(const std::string& path, std::uint32_t flags) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int value = int(flags);
  const bool ok = ::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
  ::close(fd);
  return ok;
}

TEST(FileFlags, AFileWithoutTheFlagIsLeftAloneAndTheRestoreDoesNothing) {
  brv::test::TempFolder folder;
  const std::string path = folder.file("plain.wav");
  const auto before = inodeFlags(path);
  const std::uint32_t flags = BRVRemoveFileImmutableFlagIfExists(path.c_str());
  EXPECT_EQ(flags & BRVFileImmutableFlag, 0u);
  if (before) {
    EXPECT_EQ(flags, *before);
  }
  BRVRestoreFileUserFlagsIfImmutable(path.c_str(), flags);
  EXPECT_EQ(inodeFlags(path), before);
  EXPECT_EQ(::access(path.c_str(), W_OK), 0);
}

TEST(FileFlags, MissingPathsGiveZeroAndChangeNothing) {
  EXPECT_EQ(BRVRemoveFileImmutableFlagIfExists(nullptr), 0u);
  EXPECT_EQ(BRVRemoveFileImmutableFlagIfExists("/nonexistent/velmora/file.wav"), 0u);
  BRVRestoreFileUserFlagsIfImmutable(nullptr, BRVFileImmutableFlag);
  BRVRestoreFileUserFlagsIfImmutable("/nonexistent/velmora/file.wav", BRVFileImmutableFlag);
}

TEST(FileFlags, AnImmutableFileIsLiftedAndPutBack) {
  brv::test::TempFolder folder;
  const std::string path = folder.file("locked.wav");
  const auto before = inodeFlags(path);
  if (!before || !setInodeFlags(path, *before | BRVFileImmutableFlag))
    GTEST_SKIP() << "this file system or process cannot set the immutable attribute";

  const std::uint32_t flags = BRVRemoveFileImmutableFlagIfExists(path.c_str());
  EXPECT_EQ(flags, *before | BRVFileImmutableFlag);
  EXPECT_EQ(inodeFlags(path), before) << "only the immutable bit is cleared";
  // The file can be renamed again now.
  EXPECT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
  EXPECT_EQ(::rename((path + ".moved").c_str(), path.c_str()), 0);

  BRVRestoreFileUserFlagsIfImmutable(path.c_str(), flags);
  EXPECT_EQ(inodeFlags(path), *before | BRVFileImmutableFlag);
  EXPECT_NE(::rename(path.c_str(), (path + ".moved").c_str()), 0) << "immutable again";
  setInodeFlags(path, *before);  // let the folder be removed
}

}  // namespace
