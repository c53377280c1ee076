#pragma once

#include "TestPluginJournal.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace bridgeling_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vlbridge-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Packages the test plug-in library as "<dir>/TestPlugins.vst". Each package is a fresh copy of
// the library, so its plug-ins and journal start from nothing.
inline fs::path makePluginBundle(const fs::path& dir) {
  const fs::path bundle = dir / "TestPlugins.vst";
  writeFile(bundle / "Contents" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key><string>TestPlugins</string>
  <key>CFBundleIdentifier</key><string>com.velmora.bridge-test-plugins</string>
</dict></plist>)");
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  fs::copy_file(BRIDGELING_TEST_PLUGINS, bundle / "Contents" / "x86_64-linux" / "TestPlugins.so");
  return bundle;
}

inline PluginJournal& journalOf(const fs::path& bundlePath) {
  auto bundle = vl::bundle::Bundle::open(bundlePath);
  EXPECT_TRUE(bundle);
  auto proc = reinterpret_cast<JournalProc>(bundle->function(kJournalFunction));
  EXPECT_TRUE(proc);
  return *proc();
}

// Runs `work` on another thread while this (the main) thread serves the main queue, as the
// application's event loop does while a file task drives the bridge.
template <typename F>
void offMainThread(F&& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true);
  });
  const bool finished = vl::dispatch::mainQueue().drainUntil([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  EXPECT_TRUE(finished);
}

// Lets posted main-queue work (the garbage drain) run.
inline void drainMainQueue() {
  vl::dispatch::mainQueue().drainUntil([] { return false; }, std::chrono::milliseconds(20));
}

// A fixture with a fresh plug-in package.
class PluginFixture : public ::testing::Test {
 protected:
  PluginFixture() : bundle_(makePluginBundle(dir_.path())), journal_(journalOf(bundle_)) {}
  std::string core(const std::string& entry) const { return bundle_.string() + ":" + entry; }

  TempDir dir_;
  fs::path bundle_;
  PluginJournal& journal_;
};

}  // namespace bridgeling_test
