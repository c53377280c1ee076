#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace corvessa {
namespace {

namespace fs = std::filesystem;

TEST(Platform, ReadBundleInfoFromADictionaryPacksTheVersion) {
  struct Case {
    const char* version;
    std::int32_t packed;
  } cases[] = {{"2.10.1", 133633}, {"3.1", 0}, {"1.4.2", 66562}};
  for (const Case& c : cases) {
    const vl::plist::Value d(vl::plist::Dictionary{{"CFBundleName", "Corvessa"},
                                                   {"ProductId", "qnlt"},
                                                   {"CFBundleShortVersionString", c.version},
                                                   {"CFBundleExecutable", "Corvessa"}});
    const BundleInfo info = readBundleInfo(d);
    EXPECT_EQ(info.version, c.packed) << c.version;
    EXPECT_EQ(info.name, L"Corvessa");
    EXPECT_EQ(info.productId, L"qnlt");
    EXPECT_EQ(info.executable, L"Corvessa");
  }
  const BundleInfo none = readBundleInfo(vl::plist::Value("not a dictionary"));
  EXPECT_TRUE(none.name.empty());
  EXPECT_EQ(none.version, 0);
}

TEST(Platform, PanelsAndAlertAnswerAsCancelledAndSayWhatWasAsked) {
  vl::log::Capture capture;
  EXPECT_EQ(chooseFolder(L"Choose the presets folder", test::dataHome().string()), "");
  const std::vector<FileFilter> types{FileFilter(L"Sample Files", {L"wav", L"aif"})};
  EXPECT_EQ(chooseFile(L"Export Sample", true, types, test::dataHome().string(), L"Kick.wav"), "");
  EXPECT_EQ(chooseFile(L"Import Sample", false, {}, "", L""), "");
  showAlert(L"The file could not be read.", L"It is no sample file.");
  for (const char* fragment : {"Choose the presets folder", "Export Sample", "Import Sample",
                               "The file could not be read. It is no sample file."})
    EXPECT_TRUE(capture.contains(fragment)) << fragment;
}

// A stand-in for the desktop's opener, first on PATH: it appends the number of its arguments and
// each argument in brackets to the record file.
class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::dataHome() / "opener";
    fs::create_directories(folder_);
    record_ = folder_ / "record.txt";
    fs::remove(record_);
    const fs::path script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> \""
                          << record_.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  // The record once it holds `lines` lines (or what it holds after ten seconds).
  std::string recordOf(std::size_t lines) const {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      text = test::readAll(record_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  fs::path folder_, record_;
  std::string savedPath_;
};

TEST_F(DesktopOpener, OpenUrlPassesTheUrlAsOneArgument) {
  const std::wstring url = L"https://example.org/a b?q=1;touch x&y=$(id) 'z'";
  openUrl(url);
  EXPECT_EQ(recordOf(2), "1\n[https://example.org/a b?q=1;touch x&y=$(id) 'z']\n");
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(DesktopOpener, RevealFolderOnAFileOrMissingPathDoesNothing) {
  const fs::path folder = test::dataHome() / "a folder";
  fs::create_directories(folder);
  const fs::path file = folder / "file.txt";
  std::ofstream(file) << "x";
  revealFolder(file.string());
  revealFolder((folder / "missing").string());
  revealFolder("");
  revealFolder(folder.string());
  // Only the folder reached the opener.
  EXPECT_EQ(recordOf(2), "1\n[" + folder.string() + "]\n");
}

}  // namespace
}  // namespace corvessa
