/*
 * Tests Bundle against real directory trees built in temporary folders. Each test lays out a
 * bundle with makeBundle, opens it, then asks for functions or resources and checks the result or
 * the error text. Leaving out or spoiling one part of the layout at a time shows which step
 * reports it.
 */
#include <vlplatform/Bundle.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using vl::bundle::Bundle;

namespace {

// Owns a fresh directory and deletes it with its contents at the end of the test. Declare it
// before the Bundle that uses it, so that the bundle is destroyed first.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vlbundle-XXXXXX").string();
    // mkdtemp fills in the X's inside pattern and returns that same buffer; path_ takes its own
    // copy before pattern goes away.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key><string>TestPlugin</string>
  <key>CFBundleIdentifier</key><string>com.velmora.test</string>
</dict></plist>)";

// Lays out Test.component/Contents/{Info.plist, x86_64-linux/TestPlugin.so, Resources/}.
fs::path makeBundle(const fs::path& dir, const char* info, bool withBinary = true) {
  // A null info leaves out Info.plist, while the binary's folder is made in every case, so a test
  // can put its own file there.
  const fs::path bundle = dir / "Test.component";
  if (info) writeText(bundle / "Contents" / "Info.plist", info);
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  if (withBinary) fs::copy_file(VL_TEST_PLUGIN, bundle / "Contents" / "x86_64-linux" / "TestPlugin.so");
  writeText(bundle / "Contents" / "Resources" / "presets" / "Gain.qpreset", "x");
  return bundle;
}

}  // namespace

TEST(Bundle, OpensLooksUpAndCallsAFunction) {
  TempDir dir;
  std::string error;
  auto bundle = Bundle::open(makeBundle(dir.path(), kInfo), &error);
  ASSERT_TRUE(bundle) << error;
  EXPECT_EQ(bundle->identifier(), "com.velmora.test");
  auto* answer = bundle->function<int(int)>("VLBundleTestAnswer", &error);
  ASSERT_NE(answer, nullptr) << error;
  // The plugin doubles its argument and adds one: 20 * 2 + 1 = 41.
  EXPECT_EQ(answer(20), 41);
}

TEST(Bundle, FindsResourcesInsideItsResourcesFolderOnly) {
  TempDir dir;
  auto bundle = Bundle::open(makeBundle(dir.path(), kInfo));
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->resource("Gain", "qpreset", "presets"));
  // A name that already carries the extension finds the same file as the bare name.
  EXPECT_TRUE(bundle->resource("Gain.qpreset", "qpreset", "presets"));
  EXPECT_FALSE(bundle->resource("Missing", "qpreset", "presets"));
  // Contents/Info.plist does exist one level above Resources, so simply joining the paths would
  // find it.
  EXPECT_FALSE(bundle->resource("../Info", "plist"));
}

// The error string is reused throughout, so each check looks for the words of its own failure, not
// merely for some text.
TEST(Bundle, FailuresGiveClearErrorsAndNoCrash) {
  TempDir dir;
  std::string error;

  auto good = Bundle::open(makeBundle(dir.path(), kInfo));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->function("NoSuchFunction", &error), nullptr);
  EXPECT_NE(error.find("no function NoSuchFunction"), std::string::npos) << error;

  EXPECT_FALSE(Bundle::open("relative/Test.component", &error));
  EXPECT_NE(error.find("relative path"), std::string::npos) << error;

  EXPECT_FALSE(Bundle::open(dir.path() / "Nowhere.component", &error));
  EXPECT_NE(error.find("no bundle"), std::string::npos) << error;

  TempDir noPlist;
  EXPECT_FALSE(Bundle::open(makeBundle(noPlist.path(), nullptr), &error));
  EXPECT_NE(error.find("no Contents/Info.plist"), std::string::npos) << error;

  TempDir badPlist;
  // The <key> is never closed, so the XML itself is malformed.
  EXPECT_FALSE(Bundle::open(makeBundle(badPlist.path(), "<plist><dict><key>x</dict></plist>"), &error));
  EXPECT_NE(error.find("bad Info.plist"), std::string::npos) << error;

  TempDir noBinary;
  // Opening succeeds without a binary; its absence shows only when a function is asked for.
  auto empty = Bundle::open(makeBundle(noBinary.path(), kInfo, false), &error);
  ASSERT_TRUE(empty) << error;
  EXPECT_EQ(empty->function("VLBundleTestAnswer", &error), nullptr);
  EXPECT_NE(error.find("not found"), std::string::npos) << error;

  TempDir garbageBinary;
  const fs::path g = makeBundle(garbageBinary.path(), kInfo, false);
  // The file is at the expected place but is no library, so this reaches the loading step, past
  // the "not found" check above.
  writeText(g / "Contents" / "x86_64-linux" / "TestPlugin.so", "not an ELF file");
  auto garbage = Bundle::open(g);
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->function("VLBundleTestAnswer", &error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
}
