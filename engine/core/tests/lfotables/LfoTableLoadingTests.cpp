/*
 * Follows a wavetable reference from a modulator's saved slot to a playable LFO table. A change of
 * the saved slot makes the loader fill the loaded slot at once; that change makes the generation
 * object queue a build, and the finished table reaches the table slot while the main queue is
 * drained. Tests therefore check the loaded slot directly but call settle() before they look at
 * the table. Failures are observed through the log file. The last two tests leave the fixture: one
 * runs a build task by hand, the other goes through a real ModulatorController.
 */
#include "../modulation/TestHostModel.h"
#include "../samples/SampleFixtures.h"
#include "TestSupport.h"

#include <corvessa/modulation/CurveFiles.h>
#include <corvessa/modulation/LfoTableLoading.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/presets/BrowserModel.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>

#include <vlplatform/Dispatch.h>

#include <boost/enable_shared_from_this.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <numbers>
#include <sstream>

namespace corvessa {
namespace {

using namespace test;

// The LFO's three table slots and its name, as a modulator model offers them.
struct StandInModulator {
  // Holds what gets written to the state: a factory table is kept here by path alone, while a user
  // table carries its data.
  PersistedDataSlotEditor<WavetableReference> reference;
  // Receives the reference together with its decoded data and is the input of the table build.
  DataSlotEditor<WavetableReference> loaded;
  DataSlotEditor<LfoTableMipMaps> table;
  ModelString name;
  // The loader and generation templates are instantiated with this type and reach its slots
  // through these accessors, so the names and return types must fit what the templates call.
  PersistedDataSlotEditor<WavetableReference>& wavetableReferenceSlot() { return reference; }
  DataSlotEditor<WavetableReference>& loadedWavetableSlot() { return loaded; }
  DataSlotEditor<LfoTableMipMaps>& lfoTableSlot() { return table; }
  ModelString& curveName() { return name; }
};

using Loader = modulatorcontrollerdetail::LfoTableReferenceLoader<StandInModulator>;
using Generation = LfoTableGeneration<StandInModulator>;

// Encodes the test table once and reuses the bytes. The 524288 samples are 256 frames of 2048;
// each frame is one sine cycle scaled by (frame + 1) / 256, so frame 255 peaks at 1 and frame 127
// at 0.5.
const std::string& wavetableFlac() {
  static const std::string bytes = [] {
    const SampleData s = makeSample(524288, 1, 44100, [](int, int i) {
      const int frame = i / 2048;
      return std::sin(2 * std::numbers::pi * (i % 2048) / 2048) * (frame + 1) / 256.0;
    });
    return writeFlacFile(s, 24, L"", {}, SampleLoopInfo());
  }();
  return bytes;
}

// Gives the place on disk that a "factory" path resolves to: "LFOs/Simple/Morph.flac" here is
// {factory, LFOs, Simple, Morph.flac} as a resource path.
std::filesystem::path factoryFile(const std::string& relative) {
  return getDataFolder().dataFolder / "dependencies" / "factory_wavetables" / relative;
}

std::string logText() {
  std::ifstream in(getLogFilePath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LfoTableLoading : ::testing::Test {
  TaskQueue queue{false, 15};
  boost::shared_ptr<PreCalculator> pre = boost::make_shared<PreCalculator>();
  boost::shared_ptr<StandInModulator> modulator = boost::make_shared<StandInModulator>();
  Loader loader;
  // Declared after the queue it points to, so it is destroyed before that queue.
  Generation generation{pre, &queue};

  void SetUp() override {
    queue.start();
    loader.attach(modulator);
    generation.attach(modulator);
  }
  // gtest calls this before the fixture's destructor, so the queue is stopped while the members
  // its tasks may use still exist.
  void TearDown() override { queue.stop(true); }

  // Runs main-queue work on the calling thread until no build is pending and the pre-calculator is
  // idle. It returns false if that takes longer than 30 seconds, which is why callers assert on
  // the result.
  bool settle() {
    return vl::dispatch::mainQueue().drainUntil([&] { return generation.pendingCount() == 0 && !pre->isBusy(); },
                                                 std::chrono::seconds(30));
  }
  // Changes the saved slot the way a state load does. Without data the reference holds only a
  // path, and the loader has to find the table itself.
  void setSaved(const ResourcePath& path, boost::shared_ptr<const WavetableData> data = nullptr) {
    modulator->reference.setValue(boost::make_shared<const WavetableReference>(std::move(data), path, false), ChangeFlags::FromState);
  }
};

TEST_F(LfoTableLoading, FactoryTableLoadsAndTheStateKeepsOnlyItsPath) {
  // The file has to be there before the reference is set, because loading happens inside that
  // call.
  writeFile(factoryFile("LFOs/Simple/Morph.flac"), wavetableFlac());
  setSaved({L"factory", L"LFOs", L"Simple", L"Morph.flac"});
  ASSERT_TRUE(modulator->loaded.get());
  ASSERT_TRUE(modulator->loaded.get()->data());
  EXPECT_FALSE(modulator->reference.get()->data());  // the saved reference stays data-less
  EXPECT_EQ(modulator->loaded.get()->path(), (ResourcePath{L"factory", L"LFOs", L"Simple", L"Morph.flac"}));
  // Sample 512 is a quarter of the 2048-sample cycle, where the sine of the full-scale frame 255
  // peaks.
  EXPECT_NEAR(modulator->loaded.get()->data()->frame(255)[512], 1.0f, 1e-5f);

  ASSERT_TRUE(settle());
  ASSERT_TRUE(modulator->table.get());
  // Phase 0.25 is the same peak. The smoothing window lowers it by only about 1e-5, far below the
  // tolerance.
  EXPECT_NEAR(modulator->table.get()->sample(255, 0.25f, 0.002f), 1.0f, 1e-3f);
  EXPECT_NEAR(modulator->table.get()->sample(127, 0.25f, 0.002f), 0.5f, 1e-3f);

  std::ostringstream state;
  StateReadContext write;
  write.out = &state;
  modulator->reference.writeState(write);
  // The 30 is the length of the joined path. Only one more byte follows it, although the loaded
  // slot holds the whole decoded table by now.
  EXPECT_EQ(state.str(), std::string(1, '\1') + le32(3) + le32(30) + "factory/LFOs/Simple/Morph.flac" + std::string(1, '\0'));
}

TEST_F(LfoTableLoading, MissingOrUnsafeFactoryFilesLoadNothing) {
  // The folder must exist before the fifo is made in it. Opening a fifo for reading normally
  // blocks until a writer appears, so a loader that simply opened the path would hang here.
  std::filesystem::create_directories(factoryFile("LFOs"));
  ::mkfifo(factoryFile("LFOs/pipe.flac").c_str(), 0600);
  // The first two paths are well formed and fail on their content; the other three contain a
  // component that is refused before decoding. "a/b.flac" is a single component that would look
  // like two once joined.
  struct Case {
    const char* name;
    ResourcePath path;
    const char* logged;
  } cases[] = {
      {"missing", {L"factory", L"LFOs", L"Gone.flac"}, "Error loading wavetable: Unrecognized sample format."},
      {"fifo", {L"factory", L"LFOs", L"pipe.flac"}, "Error loading wavetable: Unrecognized sample format."},
      {"parent component", {L"factory", L"..", L"secret.flac"}, "Wavetable not found"},
      {"separator inside", {L"factory", L"a/b.flac"}, "Wavetable not found"},
      {"empty component", {L"factory", L"", L"b.flac"}, "Wavetable not found"},
  };
  for (const Case& c : cases) {
    modulator->loaded.setValue(boost::make_shared<const WavetableReference>(nullptr, ResourcePath{L"old"}, false), 2);
    setSaved(c.path);
    // An empty slot and a reference without data both count as nothing loaded.
    EXPECT_FALSE(modulator->loaded.get() && modulator->loaded.get()->data()) << c.name;
    EXPECT_NE(logText().find(c.logged), std::string::npos) << c.name;
  }
  ASSERT_TRUE(settle());
  EXPECT_FALSE(modulator->table.get());
  // The alert of a factory path that names no file tells both texts.
  EXPECT_NE(logText().find("Wavetable not found Unable to find wavetable in factory bank: \nfactory/a/b.flac"),
            std::string::npos);
}

// States load while a batch runs: a factory table that names no file is said in the log and opens
// no dialog, even where a display and the desktop's dialog program are there to show one.
TEST_F(LfoTableLoading, AMissingFactoryTableOpensNoDialogOnADesktop) {
  const std::filesystem::path bin = getDataFolder().dataFolder / "dialog-bin";
  const std::filesystem::path shown = bin / "shown";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\ntouch '" << shown.string() << "'\n";
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* display = std::getenv("DISPLAY");
  // Copied before setenv runs, since changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string savedDisplay = display ? display : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  // The load finishes within this call, so the environment can be put back right after it and
  // before any check.
  setSaved({L"factory", L"x/y.flac"});
  setenv("PATH", path.c_str(), 1);
  if (display) setenv("DISPLAY", savedDisplay.c_str(), 1); else unsetenv("DISPLAY");
  EXPECT_FALSE(std::filesystem::exists(shown));
  EXPECT_NE(logText().find("Alert: Wavetable not found Unable to find wavetable in factory bank: \nfactory/x/y.flac"),
            std::string::npos);
}

TEST_F(LfoTableLoading, UserReferencesWithoutDataAreNotLookedFor) {
  // The name starts out filled so that its clearing by the load can be seen.
  modulator->name.setValue(L"Old", 2);
  setSaved({L"user", L"mine.wav"});
  EXPECT_FALSE(modulator->loaded.get());
  EXPECT_EQ(modulator->name.value(), L"");
  // An embedded table passes straight on.
  auto table = boost::make_shared<WavetableData>();
  setSaved({L"user", L"mine.wav"}, table);
  ASSERT_TRUE(modulator->loaded.get());
  // Compares pointers: the loaded slot shares the embedded table rather than holding a copy.
  EXPECT_EQ(modulator->loaded.get()->data(), table);
  modulator->reference.setValue({}, ChangeFlags::FromState);
  EXPECT_FALSE(modulator->loaded.get());
}

TEST_F(LfoTableLoading, ANewResourceSetsNameSavedAndLoadedSlots) {
  modulatorcontrollerdetail::WavetableLoadOptions options;
  loader.load(*modulator, {L"user", L"Wobble.flac"}, std::make_unique<std::istringstream>(wavetableFlac()), L"Wobble", options);
  EXPECT_EQ(modulator->name.value(), L"Wobble");
  ASSERT_TRUE(modulator->reference.get());
  ASSERT_TRUE(modulator->reference.get()->data());
  // Both slots hold the same object here, unlike a factory table restored from state, whose saved
  // reference stays without data.
  EXPECT_EQ(modulator->loaded.get(), modulator->reference.get());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(modulator->table.get());
  // Undecodable data changes nothing.
  const auto before = modulator->reference.get();
  loader.load(*modulator, {L"user", L"bad"}, std::make_unique<std::istringstream>("nothing"), L"Bad", options);
  loader.load(*modulator, {L"user", L"none"}, nullptr, L"None", options);
  // Pointer equality shows that the failed loads did not even replace the reference with an equal
  // one.
  EXPECT_EQ(modulator->reference.get(), before);
  EXPECT_EQ(modulator->name.value(), L"Wobble");
  EXPECT_NE(logText().find("Stream is nullptr"), std::string::npos);
}

TEST_F(LfoTableLoading, RapidChangesLeaveTheLastTableAndNoPendingTask) {
  auto first = boost::make_shared<WavetableData>(), second = boost::make_shared<WavetableData>();
  // Each table is constant, so any sample of the result tells which of the two was built.
  for (std::size_t i = 0; i < WavetableData::kSampleCount; ++i) {
    first->samples()[i] = 0.25f;
    second->samples()[i] = -0.5f;
  }
  setSaved({L"user", L"1"}, first);
  setSaved({L"user", L"2"}, second);
  // Both changes still count as pending, because nothing has drained the main queue yet.
  EXPECT_EQ(generation.pendingCount(), 2u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(generation.pendingCount(), 0u);
  ASSERT_TRUE(modulator->table.get());
  EXPECT_EQ(modulator->table.get()->sample(0, 0.5f, 0.01f), -0.5f);

  // Emptying the loaded table cancels pending work and keeps the table (the worker waits, so
  // the build cannot finish before the cancellation).
  queue.stop(false);
  setSaved({L"user", L"1"}, first);
  modulator->loaded.setValue({}, 2);
  queue.start();
  ASSERT_TRUE(settle());
  // A value of 0.25 would mean that the cancelled build of the first table had been delivered
  // after all.
  EXPECT_EQ(modulator->table.get()->sample(0, 0.5f, 0.01f), -0.5f);
}

TEST(LfoGenerationTask, ACancelledTaskBuildsNothing) {
  auto table = boost::make_shared<WavetableData>();
  const auto ref = boost::make_shared<const WavetableReference>(table, ResourcePath{}, false);
  LfoGenerationTask<StandInModulator> cancelled(boost::make_shared<StandInModulator>(), ref);
  cancelled.cancel();
  // Called directly, the task runs on this thread, so its state and result can be checked without
  // a queue or settle().
  cancelled.execute();
  EXPECT_EQ(cancelled.getState(), Task::Cancelled);
  EXPECT_FALSE(cancelled.getResult());
  LfoGenerationTask<StandInModulator> built(boost::make_shared<StandInModulator>(), ref);
  built.execute();
  EXPECT_EQ(built.getState(), Task::Done);
  ASSERT_TRUE(built.getResult());
  EXPECT_EQ(built.getResult()->sample(9, 0.1f, 0.002f), 0.0f);
}

// The user's default table lies in a folder that cannot be examined: the "LFO Table" modulator
// still gets the factory table, as it does when the default is missing.
TEST(LfoTableDefault, AnUnexaminableUserDefaultFallsBackToTheFactoryTable) {
  writeFile(factoryFile("LFOs/Simple/Morph.flac"), wavetableFlac());
  const std::filesystem::path locked = getDataFolder().userPresetsFolder / "User Wavetables" / "Locked";
  writeFile(locked / "Mine.flac", wavetableFlac());
  // The file is written first because nothing can be created in the folder once its permissions
  // are gone.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Undoes the lock and the changed default on every way out of the test, including the skip and a
  // failed assertion. The browser model is shared, so a leftover default would reach later tests.
  struct Restore {
    std::filesystem::path folder;
    ~Restore() {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      getLfoTableBrowserModel()->setDefault({});
    }
  } restore{locked};
  // For root the permission bits do not bar access, so the condition under test could not arise.
  if (::access(locked.c_str(), R_OK | X_OK) == 0) GTEST_SKIP() << "runs with rights that ignore file modes (root): needs a non-root user";
  getLfoTableBrowserModel()->setDefault({L"user", L"Locked", L"Mine.flac"});

  TaskQueue queue(false, 15);
  queue.start();
  RootContext root;
  auto model = makeEditorModel<TestHostModel>(hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
  auto controller = ModulatorController::create(boost::make_shared<PreCalculator>(), model->modulatorList(),
                                                model->macroList(), {{L"Main", fourCharId("main"), 0, true}},
                                                DspGraphStream::create(), {}, &queue);
  const auto table = controller->addModulator(ModulatorConstants::ModulatorType::LfoTable);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->curveName().value(), L"Morph");
  ASSERT_TRUE(table->lfo.persistedReference.get());
  EXPECT_EQ(table->lfo.persistedReference.get()->path(), (ResourcePath{L"factory", L"LFOs", L"Simple", L"Morph.flac"}));
  // The controller was given a pointer to the local queue, so it is released before the queue
  // stops and goes out of scope.
  controller.reset();
  queue.stop(true);
}

}  // namespace
}  // namespace corvessa
