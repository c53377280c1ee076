#include "BridgeTestSupport.h"
#include "HostLoading.h"

#include "MainThreadCalls.h"
#include "QuarrionHost.h"

#include <vlplatform/Log.h>

#include <gmock/gmock.h>

#include <memory>
#include <numeric>

using namespace bridgeling_test;
using quarrion::QuarrionHost;
using ::testing::ElementsAre;

namespace {

// Processes `frames` of a stereo signal in place.
bool process(QuarrionHost& host, std::vector<float>& left, std::vector<float>& right) {
  float* channels[2] = {left.data(), right.data()};
  return host.Process(channels, 2, std::int32_t(left.size()));
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// A VST2 bank file with an opaque chunk: 160-byte header, big-endian chunk size at 156.
std::string bankFile(std::int32_t declaredSize, const std::string& chunk) {
  std::string file(160, '\0');
  file.replace(0, 4, "CcnK");
  file.replace(8, 4, "FBCh");
  const auto size = std::uint32_t(declaredSize);
  file[156] = char(size >> 24), file[157] = char(size >> 16), file[158] = char(size >> 8), file[159] = char(size);
  return file + chunk;
}

}  // namespace

TEST(CoreString, SplitsBundlePathFromEntryAtTheLastColon) {
  struct Case {
    const char* core;
    const char* path;
    const char* entry;
  } cases[] = {
      {"/Apps/Corvessa.core:VSTPluginMain_qnlt", "/Apps/Corvessa.core", "VSTPluginMain_qnlt"},
      {"/a:b/Corvessa.core:VSTPluginMain_qbrd", "/a:b/Corvessa.core", "VSTPluginMain_qbrd"},
      {"C:/Plugins/Corvessa.core", "C:/Plugins/Corvessa.core", "VSTPluginMain"},
      {"C:\\Plugins\\Corvessa.core", "C:\\Plugins\\Corvessa.core", "VSTPluginMain"},
      {"/Apps/Corvessa.core:", "/Apps/Corvessa.core:", "VSTPluginMain"},
      {":VSTPluginMain_qbrd", "", "VSTPluginMain_qbrd"},
      {"/Apps/Corvessa.core", "/Apps/Corvessa.core", "VSTPluginMain"},
      {"", "", "VSTPluginMain"},
  };
  for (const auto& c : cases) {
    const auto parsed = QuarrionHost::ParseCore(c.core);
    EXPECT_EQ(parsed.bundlePath, c.path) << c.core;
    EXPECT_EQ(parsed.entryName, c.entry) << c.core;
  }
}

using Host = PluginFixture;

TEST_F(Host, LoadsOnTheMainThreadWithTheSetUpSequence) {
  auto host = loadOffMain(core("VSTPluginMain_gain"), 48000);
  ASSERT_TRUE(host->IsLoaded());
  EXPECT_EQ(journal_.hostVersion, 2400);
  ASSERT_EQ(journal_.openThreads.size(), 1u);
  EXPECT_EQ(journal_.openThreads[0], std::this_thread::get_id());  // the test thread is the main thread

  EXPECT_THAT(journal_.opcodes(), ElementsAre(effOpen, effSetSampleRate, effSetBlockSize, effMainsChanged,
                                              effMainsChanged, effGetProgram, effSetProgram, effMainsChanged));
  EXPECT_EQ(journal_.calls[1].opt, 48000.0f);
  EXPECT_EQ(journal_.calls[2].value, 512);
  EXPECT_EQ(journal_.calls[3].value, 1);
  EXPECT_EQ(journal_.calls[4].value, 0);
  EXPECT_EQ(journal_.calls[7].value, 1);
  ASSERT_EQ(journal_.eventLists.size(), 1u);  // the empty event list at the end of set-up
  EXPECT_TRUE(journal_.eventLists[0].empty());
  EXPECT_FALSE(host->IsBraidline());
  EXPECT_EQ(quarrion::FindEffectHost(nullptr), nullptr);
}

TEST_F(Host, ARateOfZeroMeans44100) {
  auto host = loadOffMain(core("VSTPluginMain_gain"), 0);
  ASSERT_TRUE(host->IsLoaded());
  EXPECT_EQ(journal_.calls[1].opt, 44100.0f);
}

TEST_F(Host, ParametersMapOneToOneByIndex) {
  auto host = loadOffMain(core("VSTPluginMain_qbrd"));
  ASSERT_EQ(host->GetNumParameters(), kCrossoverParams);
  EXPECT_EQ(host->GetParameterName(0), "Split 1 Frequency");
  EXPECT_EQ(host->GetParameterName(4), "Splits In Use: how many of the four split frequencies shape the bands");
  host->SetParameter(2, 0.625f);
  EXPECT_EQ(host->GetParameter(2), 0.625f);
  // Out of range: reads 0, writes nothing, no name.
  for (int index : {-1, kCrossoverParams, 1000}) {
    EXPECT_EQ(host->GetParameter(index), 0.0f);
    host->SetParameter(index, 1.0f);
    EXPECT_EQ(host->GetParameterName(index), "");
  }
}

TEST_F(Host, RendersInBlocksOf512WithTheNoteOffFlushFirst) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  ASSERT_TRUE(host->Restart());
  const std::size_t listsBefore = journal_.eventLists.size();

  std::vector<float> left(1300, 0.0f), right(1300, 0.0f);
  left[0] = 1.0f;
  right[100] = 0.5f;
  ASSERT_TRUE(process(*host, left, right));
  EXPECT_THAT(journal_.blocks, ElementsAre(512, 512, 276));

  // One list of 130 events before the first block: note-offs 0..127, then CC 123 and CC 120.
  ASSERT_EQ(journal_.eventLists.size(), listsBefore + 1);
  const auto& flush = journal_.eventLists.back();
  EXPECT_EQ(journal_.eventListBeforeBlock.back(), 0);
  ASSERT_EQ(flush.size(), 130u);
  for (int note = 0; note < 128; ++note) {
    EXPECT_EQ(flush[note].type, kVstMidiType);
    EXPECT_EQ(flush[note].byteSize, 24);
    EXPECT_EQ(flush[note].deltaFrames, 0);
    EXPECT_EQ(std::uint8_t(flush[note].midiData[0]), 0x80);
    EXPECT_EQ(flush[note].midiData[1], note);
    EXPECT_EQ(flush[note].midiData[2], 0);
  }
  EXPECT_EQ(std::uint8_t(flush[128].midiData[0]), 0xB0);
  EXPECT_EQ(flush[128].midiData[1], 123);
  EXPECT_EQ(std::uint8_t(flush[129].midiData[0]), 0xB0);
  EXPECT_EQ(flush[129].midiData[1], 120);

  // Unity gain, 37 samples late, in place.
  EXPECT_EQ(host->GetLatency(), kGainLatency);
  EXPECT_EQ(left[kGainLatency], 1.0f);
  EXPECT_EQ(right[100 + kGainLatency], 0.5f);
  EXPECT_EQ(std::accumulate(left.begin(), left.end(), 0.0f), 1.0f);

  // The queue is empty afterwards: the next render sends no events.
  ASSERT_TRUE(process(*host, left, right));
  EXPECT_EQ(journal_.eventLists.size(), listsBefore + 1);
}

TEST_F(Host, ASampleRateChangeRestartsThePlugInOnce) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  const std::size_t callsBefore = journal_.calls.size();
  host->SetSampleRate(44100);  // unchanged: nothing
  EXPECT_EQ(journal_.calls.size(), callsBefore);

  host->SetSampleRate(96000);
  EXPECT_EQ(host->AppliedSampleRate(), 96000.0f);
  std::vector<VstInt32> restart;
  for (std::size_t i = callsBefore; i < journal_.calls.size(); ++i) restart.push_back(journal_.calls[i].opcode);
  EXPECT_THAT(restart, ElementsAre(effMainsChanged, effSetSampleRate, effMainsChanged));
  EXPECT_EQ(journal_.calls[callsBefore + 1].opt, 96000.0f);

  std::vector<float> left(64), right(64);
  ASSERT_TRUE(process(*host, left, right));
  ASSERT_FALSE(journal_.eventLists.empty());
  EXPECT_EQ(journal_.eventLists.back().size(), 130u);
}

TEST(PresetFile, BankFilesGiveTheirChunkAndAnythingElseIsWhole) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t offset;
    std::size_t length;
  } cases[] = {
      {"raw state", "raw state bytes", 0, 15},
      {"empty", "", 0, 0},
      {"bank of 200 bytes with a 40-byte chunk", bankFile(40, std::string(40, 'x')), 160, 40},
      {"chunk shorter than the rest", bankFile(10, std::string(40, 'x')), 160, 10},
      {"exactly 160 bytes", bankFile(0, ""), 0, 160},
      {"chunk size with the top bit set", bankFile(std::int32_t(0x80000010u), std::string(40, 'x')), 0, 200},
      {"chunk size larger than the rest (truncated bank)", bankFile(41, std::string(40, 'x')), 0, 200},
      {"chunk size zero", bankFile(0, std::string(40, 'x')), 0, 200},
      {"program file, not a bank", [] {
         std::string f = bankFile(40, std::string(40, 'x'));
         f.replace(8, 4, "FPCh");
         return f;
       }(), 0, 200},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> file(c.file.begin(), c.file.end());
    const auto state = quarrion::StateFromPresetFile(file);
    EXPECT_EQ(state.size(), c.length) << c.name;
    if (!state.empty()) {
      EXPECT_EQ(state.data(), file.data() + c.offset) << c.name;
    }
  }
}

TEST_F(Host, APresetFileReachesThePlugInAsItsStateOnTheMainThread) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  const std::string chunk = bytes({1, 2, 3, 0, 255, 7});
  writeFile(dir_.path() / "Gain.fxb", bankFile(6, chunk));
  writeFile(dir_.path() / "Truncated.fxb", bankFile(4000, chunk));
  writeFile(dir_.path() / "Empty.dat", "");

  offMainThread([&] { host->LoadPresetFile((dir_.path() / "Gain.fxb").string()); });
  ASSERT_EQ(journal_.chunks.size(), 1u);
  EXPECT_EQ(std::string(journal_.chunks[0].begin(), journal_.chunks[0].end()), chunk);
  ASSERT_EQ(journal_.chunkThreads.size(), 1u);
  EXPECT_EQ(journal_.chunkThreads[0], std::this_thread::get_id());

  offMainThread([&] { host->LoadPresetFile((dir_.path() / "Truncated.fxb").string()); });
  ASSERT_EQ(journal_.chunks.size(), 2u);
  EXPECT_EQ(journal_.chunks[1].size(), 160u + chunk.size());

  offMainThread([&] { host->LoadPresetFile((dir_.path() / "Empty.dat").string()); });
  ASSERT_EQ(journal_.chunks.size(), 3u);
  EXPECT_TRUE(journal_.chunks[2].empty());
  EXPECT_EQ(journal_.calls.back().opcode, effSetChunk);
  EXPECT_EQ(journal_.calls.back().value, 0);

  // Missing files and folders change nothing.
  offMainThread([&] {
    host->LoadPresetFile((dir_.path() / "Missing.fxb").string());
    host->LoadPresetFile(dir_.path().string());
  });
  EXPECT_EQ(journal_.chunks.size(), 3u);
}

TEST_F(Host, AThrowingStateCallIsIgnored) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  journal_.throwOn = kThrowOnSetChunk;
  writeFile(dir_.path() / "state.dat", "state");
  offMainThread([&] { host->LoadPresetFile((dir_.path() / "state.dat").string()); });
  EXPECT_EQ(journal_.chunkThreads.size(), 1u);
  EXPECT_TRUE(journal_.chunks.empty());
  EXPECT_TRUE(host->IsLoaded());
  EXPECT_FALSE(host->HasFailed());
}

TEST_F(Host, FailedLoadsLeaveAudioUntouched) {
  writeFile(dir_.path() / "Empty.vst" / "Contents" / "Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Empty</string></dict></plist>");
  struct Case {
    std::string core;
    bool opened;          // the plug-in was created and opened before it was refused
    const char* stdoutLine;
  } cases[] = {
      {(dir_.path() / "Missing.vst").string() + ":VSTPluginMain_gain", false, nullptr},
      {core("VSTPluginMain_nosuchentry"), false, nullptr},
      {core("VSTPluginMain_null"), false, nullptr},
      {core("VSTPluginMain_badmagic"), false, "Plugin's magic number is bad"},
      {core("VSTPluginMain_noreplacing"), true, nullptr},
      {bundle_.string() + ":", false, nullptr},
      {":VSTPluginMain_gain", false, nullptr},
      {(dir_.path() / "Empty.vst").string() + ":VSTPluginMain", false, nullptr},
      {"TestPlugins.vst:VSTPluginMain_gain", false, nullptr},  // relative: refused
  };
  // The relative path would name the test bundle if it were joined to the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  for (const auto& c : cases) {
    const int createdBefore = journal_.created;
    ::testing::internal::CaptureStdout();
    auto host = loadOffMain(c.core);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(host->IsLoaded()) << c.core;
    EXPECT_EQ(host->GetNumParameters(), 0) << c.core;
    EXPECT_EQ(host->GetLatency(), 0) << c.core;
    EXPECT_EQ(host->GetParameterName(0), "") << c.core;
    EXPECT_EQ(host->GetParameter(0), 0.0f) << c.core;
    std::vector<float> left(300, 0.25f), right(300, -0.5f);
    EXPECT_FALSE(process(*host, left, right)) << c.core;
    EXPECT_EQ(left, std::vector<float>(300, 0.25f)) << c.core;
    EXPECT_EQ(right, std::vector<float>(300, -0.5f)) << c.core;
    if (c.stdoutLine)
      EXPECT_EQ(out, std::string(c.stdoutLine) + "\n");
    else
      EXPECT_EQ(out, "") << c.core;
    EXPECT_EQ(journal_.created - createdBefore, c.opened ? 1 : 0) << c.core;
  }
  fs::current_path(cwd);
  // The plug-in refused for lacking replacing processing is closed through the garbage list.
  drainMainQueue();
  EXPECT_EQ(journal_.closedIds.size(), 1u);
  EXPECT_EQ(quarrion::GarbageCount(), 0u);
}

TEST_F(Host, ThrowingWhileOpeningEndsTheLoad) {
  journal_.throwOn = kThrowOnOpen;
  vl::log::Capture log;
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  EXPECT_FALSE(host->IsLoaded());
  EXPECT_TRUE(log.contains("threw while loading"));
  EXPECT_EQ(quarrion::RegisteredHostCount(), 0u);
  // The half-opened plug-in is still closed, so it is not leaked.
  drainMainQueue();
  EXPECT_EQ(journal_.closedIds.size(), 1u);
}

TEST_F(Host, APlugInThatThrowsWhileProcessingIsDroppedNotFatal) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  journal_.throwOn = kThrowOnProcess;
  std::vector<float> left(600, 0.25f), right(600, 0.25f);
  EXPECT_FALSE(process(*host, left, right));
  EXPECT_TRUE(host->HasFailed());
  EXPECT_FALSE(host->IsLoaded());
  // The torn block comes out silent; the plug-in is not called again.
  EXPECT_EQ(left, std::vector<float>(600, 0.0f));
  const std::size_t blocks = journal_.blocks.size();
  EXPECT_FALSE(process(*host, left, right));
  EXPECT_EQ(journal_.blocks.size(), blocks);
  EXPECT_EQ(host->GetNumParameters(), 0);
}

TEST_F(Host, APlugInThatThrowsWhileClosingIsNotFatal) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  journal_.throwOn = kThrowOnClose;
  vl::log::Capture log;
  host.reset();
  EXPECT_EQ(quarrion::GarbageCount(), 1u);
  drainMainQueue();
  EXPECT_EQ(quarrion::GarbageCount(), 0u);
  EXPECT_EQ(journal_.closedIds.size(), 1u);
  EXPECT_TRUE(log.contains("threw while closing"));
}

TEST_F(Host, AThrowingParameterReadDropsThePlugIn) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  journal_.throwOn = kThrowOnGetParameter;
  EXPECT_EQ(host->GetParameter(0), 0.0f);
  EXPECT_TRUE(host->HasFailed());
  EXPECT_EQ(host->GetNumParameters(), 0);
}

TEST_F(Host, DestroyedHostsAreClosedOnTheMainThreadLastInFirstOut) {
  std::vector<std::unique_ptr<QuarrionHost>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(loadOffMain(core("VSTPluginMain_gain")));
  EXPECT_EQ(quarrion::RegisteredHostCount(), 3u);
  // Destroyed on a file-task thread: they only move to the garbage list.
  std::thread([&] { hosts.clear(); }).join();
  EXPECT_EQ(quarrion::RegisteredHostCount(), 0u);
  EXPECT_EQ(quarrion::GarbageCount(), 3u);
  EXPECT_TRUE(journal_.closedIds.empty());

  drainMainQueue();
  EXPECT_THAT(journal_.closedIds, ElementsAre(3, 2, 1));
  for (auto id : journal_.closeThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Host, AnUnloadedHostRendersNothingAndNeverLoadsAgain) {
  auto host = loadOffMain(core("VSTPluginMain_gain"));
  host->Unload();
  std::vector<float> left(100, 0.5f), right(100, 0.5f);
  EXPECT_FALSE(process(*host, left, right));
  EXPECT_EQ(left, std::vector<float>(100, 0.5f));
  EXPECT_FALSE(host->Restart());
  drainMainQueue();
  EXPECT_EQ(journal_.closedIds.size(), 1u);
}

TEST(MainThreadCalls, RunOnMainThreadRunsThereAndWaits) {
  bool ran = false;
  std::thread::id where;
  bool answered = false;
  offMainThread([&] {
    answered = quarrion::RunOnMainThread([&] {
      where = std::this_thread::get_id();
      ran = true;
    });
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(ran);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(quarrion::PendingMainCallbackCount(), 0u);
  // On the main thread itself the call runs inline instead of waiting for itself.
  EXPECT_TRUE(quarrion::RunOnMainThread([&] { ran = false; }));
  EXPECT_FALSE(ran);
}

TEST(MainThreadCalls, ATimerDestroyedBeforeItsTurnNeverCalls) {
  int calls = 0;
  auto dropped = std::make_unique<quarrion::TimerOneShotCallback>([&] { ++calls; }, 0);
  quarrion::TimerOneShotCallback kept([&] { calls += 10; }, 0);
  dropped.reset();
  drainMainQueue();
  EXPECT_EQ(calls, 10);
}
