/*
 * Checks the data folders, bundle information, cached resources and the engine log, largely
 * against real files under the test data home. The log keeps its file open between lines, so tests
 * that remove, resize or replace it call closeLogFile() first and let the next logged line open it
 * again. Resources share state too, a folder and a cache, which one test sets up and then clears.
 * Where the file itself is not of interest, log lines are captured instead.
 */
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Text.h>

#include "PosixRegex.h"
#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace corvessa {
namespace {

namespace fs = std::filesystem;

TEST(DataFolders, PerUserDataFolder) {
  EXPECT_EQ(getDataFolder().dataFolder, test::dataHome() / "Quarrion" / "");
  EXPECT_EQ(getBanksFolder("/d"), fs::path("/d/banks"));
  EXPECT_EQ(getFactoryPresetsFolder("/d", L"qnlt"), fs::path("/d/presets/qnlt/Factory Presets"));
}

TEST(DataFolders, BundlePathCut) {
  EXPECT_EQ(detail::bundlePathOfImage("/a/b/engine.so"), "/a/b/engine.so");
  EXPECT_EQ(detail::bundlePathOfImage("/x/Corvessa.core/Contents/x86_64-linux/Corvessa.so"), "/x/Corvessa.core");
  // With nested bundles the last Contents decides, so the inner bundle is the result; a path
  // without Contents comes back whole.
  EXPECT_EQ(detail::bundlePathOfImage("/x/A.core/Contents/B.core/Contents/x/C.so"), "/x/A.core/Contents/B.core");
}

TEST(DataFolders, ServerAddress) {
  const fs::path dir = test::dataHome() / "server";
  fs::create_directories(dir);
  std::wstring address = L"https://default/";
  // The temporary stream is closed at the end of the statement, so the text can be read back by
  // the next call. Only the first line counts, and a missing final slash is added.
  std::ofstream(dir / "server.txt") << "https://example.org/api\nsecond";
  detail::applyServerAddress(dir, address);
  EXPECT_EQ(address, L"https://example.org/api/");
  // A blank first line replaces the earlier address with an empty one and gets no slash.
  std::ofstream(dir / "server.txt") << "\nx";
  detail::applyServerAddress(dir, address);
  EXPECT_EQ(address, L"");
}

TEST(Resources, CachedOnceAndEmptyFilesWarnOnce) {
  const fs::path dir = test::dataHome() / "Resources";
  fs::create_directories(dir / "qnlt");
  std::ofstream(dir / "qnlt" / "defaultpresets.fxb") << "CcnK";
  std::ofstream(dir / "empty.bin");
  setResourceFolder(dir);
  EXPECT_TRUE(Resource::exists(L"qnlt/defaultpresets.fxb"));
  EXPECT_FALSE(Resource::exists(L"qnlt"));
  const Resource* a = Resource::get(L"qnlt/defaultpresets.fxb");
  // Deleting the file proves that the second get() answers from the cache with the same object.
  fs::remove(dir / "qnlt" / "defaultpresets.fxb");
  EXPECT_EQ(Resource::get(L"qnlt/defaultpresets.fxb"), a);
  EXPECT_EQ(a->data(), "CcnK");
  vl::log::Capture capture;
  EXPECT_TRUE(Resource::get(L"empty.bin")->data().empty());
  EXPECT_TRUE(Resource::get(L"empty.bin")->data().empty());
  int warnings = 0;
  for (const auto& l : capture.lines()) warnings += l.find("Trying to load zero size resource: 'empty.bin'") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(Resource::get(L"missing")->data().empty());
  clearResourceCache();
}

TEST(EngineLog, LineFormat) {
  const std::string line = toUtf8(detail::formatLogLine(L"WARN", L"Stream is nullptr"));
  // The outer parentheses belong to the raw string, not to the pattern; the process id goes in as
  // literal digits.
  const std::string form = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[^ ]+ )" +
                           std::to_string(::getpid()) + "~[0-9]+:WARN] Stream is nullptr\n";
  EXPECT_TRUE(vl::test::matchesExtended(line, form)) << line;
  const std::string info = toUtf8(detail::formatLogLine(L"INFO", L"x"));
  EXPECT_NE(info.find(":INFO] x\n"), std::string::npos);
}

TEST(EngineLog, FirstLineCreatesFolderAndFileForTheUserOnly) {
  detail::closeLogFile();
  fs::remove_all(getDataFolder().dataFolder);
  logWarning(L"hello");
  const fs::path file = getLogFilePath();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(test::readAll(file).find(":WARN] hello\n"), std::string::npos);
  struct stat st {};
  ::stat(file.c_str(), &st);
  // The mask covers all group and other bits: mode 0600 gives 0, while 0644 would give 044.
  EXPECT_EQ(st.st_mode & 077, 0u);  // never world-writable
  logInfo(L"second");
  EXPECT_NE(test::readAll(file).find(":INFO] second\n"), std::string::npos);
}

struct SizeCase {
  std::uintmax_t size;
  bool truncated;
};
class EngineLogTruncation : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EngineLogTruncation, StartsAfreshAboveTenMillionBytes) {
  detail::closeLogFile();
  const fs::path file = getLogFilePath();
  fs::create_directories(file.parent_path());
  { std::ofstream(file, std::ios::trunc); }
  // Resizing extends the file with zero bytes to the exact size, so the limit is tested on both
  // sides: 10,000,001 starts afresh, 10,000,000 is kept and appended to.
  fs::resize_file(file, GetParam().size);
  logWarning(L"after");
  const auto size = fs::file_size(file);
  if (GetParam().truncated)
    EXPECT_LT(size, 1000u);
  else
    EXPECT_GT(size, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineLogTruncation, ::testing::Values(SizeCase{10'000'001, true}, SizeCase{10'000'000, false}));

TEST(EngineLog, SymbolicLinkInPlaceOfTheLogIsNeverFollowed) {
  detail::closeLogFile();
  const fs::path file = getLogFilePath();
  fs::create_directories(file.parent_path());
  fs::remove(file);
  const fs::path victim = test::dataHome() / "victim.txt";
  { std::ofstream(victim) << std::string(100, 'v'); }
  // The target is made larger than the truncation limit, so following the link would show either
  // as a cut or as growth.
  fs::resize_file(victim, 10'000'001);
  fs::create_symlink(victim, file);
  logWarning(L"must not land in the victim");
  EXPECT_EQ(fs::file_size(victim), 10'000'001u);
  fs::remove(file);
  // Once the link is gone, later lines reach a real file.
  detail::closeLogFile();
  logWarning(L"back");
  EXPECT_NE(test::readAll(file).find("back"), std::string::npos);
}

TEST(EngineLog, TwoThreadsWriteWholeLines) {
  detail::closeLogFile();
  fs::remove(getLogFilePath());
  auto writer = [](const wchar_t* tag) {
    for (int i = 0; i < 200; ++i) logWarning(std::wstring(tag) + L" line " + std::to_wstring(i));
  };
  std::thread a(writer, L"alpha"), b(writer, L"beta");
  a.join();
  b.join();
  std::istringstream lines(test::readAll(getLogFilePath()));
  std::string line;
  int count = 0;
  // A ] placed first inside [^...] is an ordinary character, so this part takes everything up to
  // the bracket that closes the header.
  const std::string form = R"(\[[^]]+~[0-9]+:WARN] (alpha|beta) line [0-9]+)";
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(vl::test::matchesExtended(line, form)) << line;
  }
  EXPECT_EQ(count, 400);
}

TEST(EngineLog, ExceptionLines) {
  vl::log::Capture capture;
  logException(std::runtime_error("abc"));
  logUnknownException();
  EXPECT_TRUE(capture.contains(":WARN] Exception caught: abc"));
  EXPECT_TRUE(capture.contains(":WARN] Unknown exception caught!"));
}

TEST(Platform, TimeAndUser) {
  const auto a = currentTimeMillis();
  // The bound also pins the unit: a count in seconds would be a thousand times smaller and fail.
  EXPECT_GT(a, 1'600'000'000'000);
  EXPECT_FALSE(getFullUserName().empty());
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

TEST(Platform, BundleInfoFromInfoPlist) {
  const fs::path bundle = test::dataHome() / "Some.core";
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleName</key><string>Corvessa</string>"
         "<key>CFBundleShortVersionString</key><string>2.10.1</string>"
         "<key>CFBundleExecutable</key><string>Corvessa</string></dict></plist>\n";
  const BundleInfo info = readBundleInfoAt(bundle.string());
  EXPECT_EQ(info.name, L"Corvessa");
  // The version is packed with 8 bits for each of the two lower parts: 2 * 65536 + 10 * 256 + 1 =
  // 133633.
  EXPECT_EQ(info.version, 133633);
  EXPECT_EQ(info.executable, L"Corvessa");
  EXPECT_TRUE(info.productId.empty());
  // A bundle that is not there yields version 0 rather than an exception.
  EXPECT_EQ(readBundleInfoAt((test::dataHome() / "missing").string()).version, 0);
}

}  // namespace
}  // namespace corvessa
