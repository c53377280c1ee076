/*
 * Exercises state chunks, presets, undo, master DSP rebuilds, modulation limits and preset
 * metadata, mostly through an Instance that joins a model, a controller, an undo handler and a
 * root context. Chunk tests save one instance, change the bytes if needed, load them into another
 * and compare both values and saved bytes. A current chunk starts with three int32 words, format,
 * model version and level, where level 1 is a whole state and level 2 a preset. Resource and
 * preset folders are process-wide settings, and the resource cache has to be cleared when the
 * folder or its files change.
 */
#include "StateSupport.h"

#include <corvessa/presets/PresetStore.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Services.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <fstream>

using namespace corvessa;
using namespace corvessa::test;

namespace {

// A new folder of this test's own (mkdtemp), removed at the end of the process: the folders are
// handed to process-wide settings that later tests may still consult.
struct PrivateFolder {
  std::filesystem::path path;
  explicit PrivateFolder(const std::string& name) {
    // mkdtemp needs a writable buffer ending in six X characters and replaces them in place, so
    // after the call the same string holds the name of the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no private test folder");
    path = pattern;
  }
  ~PrivateFolder() {
    // The error_code overload keeps remove_all from reporting a file system error by exception,
    // which must not leave a destructor. A folder that a test has already removed is no error.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A whole-state chunk with recognisable values, the preset record and the edited mark.
std::string sampleChunk(float gain, bool edited) {
  Instance a;
  a.model->gain.setValue(gain, ChangeFlags::Interactive);
  a.model->mix.setValue(0.25f, ChangeFlags::Interactive);
  a.model->mode.setValue(static_cast<int>(Mode::Hard), ChangeFlags::Interactive);
  a.controller->setCurrentPresetFile(PresetFile{{L"user", L"Sub", L"Warm.preset"}, L"Warm"});
  // The mark is set after the parameters, because an interactive change of a preset-level
  // parameter such as gain marks the preset as edited and would override a requested false.
  a.controller->setPresetEdited(edited);
  return a.save();
}

}  // namespace

TEST(ControllerState, WholeStateRoundTripIsByteExact) {
  const std::string chunk = sampleChunk(6.5f, true);
  ASSERT_GE(chunk.size(), 12u);
  EXPECT_EQ(chunk.substr(0, 12), int32Bytes(6) + int32Bytes(TestEffectModel::kVersion) + int32Bytes(1));

  Instance b;
  ASSERT_TRUE(b.load(chunk));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), 6.5f);
  EXPECT_FLOAT_EQ(b.model->mix.getValue(), 0.25f);
  EXPECT_EQ(b.model->mode.getValue(), static_cast<int>(Mode::Hard));
  EXPECT_EQ(b.controller->getPresetFile(), (PresetFile{{L"user", L"Sub", L"Warm.preset"}, L"Warm"}));
  EXPECT_TRUE(b.controller->isPresetEdited());
  // Comparing the saved bytes also covers stored settings that the value checks above do not name.
  EXPECT_EQ(b.save(), chunk);
}

TEST(ControllerState, PresetRoundTripCarriesNoRecord) {
  Instance a;
  a.model->gain.setValue(-3.0f, ChangeFlags::Interactive);
  const std::string preset = a.savePreset();
  EXPECT_EQ(preset.substr(0, 12), int32Bytes(6) + int32Bytes(TestEffectModel::kVersion) + int32Bytes(2));
  Instance b;
  // This instance starts with a preset name and the edited mark set, so the load can be seen to
  // keep the first and clear the second.
  b.controller->setCurrentPresetFile(PresetFile{{L"factory", L"A.preset"}, L"A"});
  b.controller->setPresetEdited(true);
  ASSERT_TRUE(b.loadPreset(preset));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), -3.0f);
  EXPECT_EQ(b.controller->getPresetFile().name, L"A");  // the preset file stays as it was
  EXPECT_FALSE(b.controller->isPresetEdited());
  EXPECT_EQ(b.savePreset(), preset);
}

// Whole-state settings (level 1: the editor's minimised flag, the parent group) are not part of
// a preset: loading one keeps them; a whole state brings its own.
TEST(ControllerState, PresetLoadKeepsWholeStateSettings) {
  Instance a;
  a.model->gain.setValue(-3.0f, ChangeFlags::Interactive);
  const std::string preset = a.savePreset();
  const std::string whole = a.save();

  Instance b;
  DefaultsEditorModel& d = b.model->defaults();
  d.minimized.setValue(1, ChangeFlags::Interactive);
  d.parentGroup.setValue(5, ChangeFlags::Interactive);
  b.model->mix.setValue(0.75f, ChangeFlags::Interactive);
  ASSERT_TRUE(b.loadPreset(preset));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), -3.0f);
  // The preset was saved with mix untouched, so it carries the default 0.5 and replaces the 0.75
  // set here.
  EXPECT_FLOAT_EQ(b.model->mix.getValue(), 0.5f);  // a preset setting: taken from the preset
  EXPECT_EQ(d.minimized.getValue(), 1);
  EXPECT_EQ(d.parentGroup.getValue(), 5);

  // The whole state comes from an instance that never changed these two settings, so it carries 0
  // for both and overwrites the 1 and the 5.
  ASSERT_TRUE(b.load(whole));
  EXPECT_EQ(d.minimized.getValue(), 0);
  EXPECT_EQ(d.parentGroup.getValue(), 0);
}

TEST(ControllerState, LevelTwoChunkThroughWholeStateLoadChangesNothing) {
  Instance a;
  a.model->gain.setValue(12.0f, ChangeFlags::Interactive);
  const std::string preset = a.savePreset();
  Instance b;
  b.model->gain.setValue(1.0f, ChangeFlags::Interactive);
  const std::string before = b.save();
  // A chunk of the wrong level is ignored and still reported as true. The return value therefore
  // says that nothing failed, not that the state was applied.
  EXPECT_TRUE(b.load(preset));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), 1.0f);
  EXPECT_EQ(b.save(), before);
  // And a whole-state chunk handed to the preset load is ignored the same way.
  EXPECT_TRUE(b.loadPreset(sampleChunk(5.0f, false)));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), 1.0f);
}

TEST(ControllerState, ChunksOfNewerBuildsAreKeptVerbatim) {
  const std::string good = sampleChunk(2.0f, false);
  // The first 12 bytes are the three header words. Reusing one good body in the first three cases
  // leaves the header as the only reason not to read them.
  const std::string body = good.substr(12);
  struct Case {
    const char* what;
    std::string chunk;
  };
  // Format 1000 is the upper edge: it still counts as a format, while 1001 and above are read as a
  // model version of the oldest layout. Its body is not a readable state, so keeping a chunk
  // cannot depend on parsing it.
  const Case cases[] = {
      {"format 7", int32Bytes(7) + int32Bytes(TestEffectModel::kVersion) + int32Bytes(1) + body},
      {"newer model", int32Bytes(6) + int32Bytes(TestEffectModel::kVersion + 1) + int32Bytes(1) + body},
      {"negative model version", int32Bytes(6) + int32Bytes(-5) + int32Bytes(1) + body},
      {"format 1000", int32Bytes(1000) + int32Bytes(1) + std::string("xyz")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance b;
    b.model->gain.setValue(-1.0f, ChangeFlags::Interactive);
    EXPECT_TRUE(b.load(c.chunk));
    EXPECT_FLOAT_EQ(b.model->gain.getValue(), -1.0f);  // the model is not touched
    // The lock value 1 marks a kept chunk. While it is held, save returns the incoming bytes
    // unchanged instead of writing the model, whose gain is -1 here.
    EXPECT_EQ(b.model->defaults().lockedRuntime.getValue(), 1);
    EXPECT_EQ(b.save(), c.chunk);
    // A later normal load resets the lock and reads again.
    EXPECT_TRUE(b.load(good));
    EXPECT_EQ(b.model->defaults().lockedRuntime.getValue(), 0);
    EXPECT_EQ(b.save(), good);
  }
}

TEST(ControllerState, OldestLayoutHasNoLevelWord) {
  const std::string good = sampleChunk(4.0f, true);
  // First word above 1000 is the model version itself; the second word is consumed too.
  const std::string oldest = int32Bytes(1009) + int32Bytes(0) + good.substr(12);
  Instance b;
  ASSERT_TRUE(b.load(oldest));
  EXPECT_FLOAT_EQ(b.model->gain.getValue(), 4.0f);
  // After the two leading words the body is read as in a current whole state, edited byte
  // included, so the mark set in the sample comes through.
  EXPECT_TRUE(b.controller->isPresetEdited());
}

TEST(ControllerState, FormatTwoHasNoEditedByteAndFormatFiveNamesAPath) {
  namespace fs = std::filesystem;
  static const PrivateFolder scratch("corvessa-state-presets");
  const fs::path& base = scratch.path;
  setPresetStoreFolders(PresetStoreFolders{base / "factory", base / "user", base / "banks"});
  const std::string good = sampleChunk(3.0f, true);
  // The model data of a format-6 chunk starts after the record; formats below 4 have no
  // modulation-configuration word.
  Instance probe;
  // Writes the same record as sampleChunk, followed by the edited byte, only to learn how many
  // bytes the two take. The offset below then follows the record's layout instead of relying on a
  // fixed number.
  const std::string recordAndEdited = [&] {
    std::ostringstream out;
    StateReadContext ctx{6, TestEffectModel::kVersion, nullptr, &out, 1};
    probe.controller->writePresetFile(ctx, PresetFile{{L"user", L"Sub", L"Warm.preset"}, L"Warm"});
    out.put(1);
    return out.str();
  }();
  // Cuts off the 12 header bytes, the record with its edited byte, and the 4 bytes of the
  // modulation-configuration word. What remains can follow the shorter head of formats 2 and 3.
  const std::string modelData = good.substr(12 + recordAndEdited.size() + 4);
  std::ostringstream path;
  writeStringToStream(fromUtf8((base / "user" / "Sub" / "Bright.preset").string()), path);

  struct Case {
    std::int32_t format;
    bool editedAfter;
  };
  // Format 2 has no edited byte, so the mark set before the load stays true. Format 3 carries a
  // zero byte, which clears it.
  for (const Case c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.format);
    Instance b;
    b.controller->setPresetEdited(true);
    std::string chunk = int32Bytes(c.format) + int32Bytes(TestEffectModel::kVersion) + int32Bytes(1) + path.str();
    if (c.format >= 3) chunk += '\0';
    chunk += modelData;
    ASSERT_TRUE(b.load(chunk));
    EXPECT_FLOAT_EQ(b.model->gain.getValue(), 3.0f);
    EXPECT_EQ(b.controller->isPresetEdited(), c.editedAfter);
    EXPECT_EQ(b.controller->getPresetFile().name, L"Bright");
    // The stored path is turned back into a store reference: base/user/Sub/Bright.preset lies
    // under the user folder set above, so it becomes user, Sub, Bright.preset.
    EXPECT_EQ(b.controller->getPresetFile().reference, (BrowserPath{L"user", L"Sub", L"Bright.preset"}));
  }
}

TEST(ControllerState, DamagedChunksFailAndLeaveThePreviousState) {
  const std::string good = sampleChunk(7.0f, false);
  const std::string other = sampleChunk(-9.0f, true);
  std::vector<std::string> bad;
  // The cuts end inside the first header word, inside the third, shortly after the header,
  // halfway, and one byte before the end, so a failure can come both before and after values have
  // been read.
  for (std::size_t cut : {std::size_t{3}, std::size_t{10}, std::size_t{20}, other.size() / 2, other.size() - 1})
    bad.push_back(other.substr(0, cut));
  // A record count far beyond what the chunk holds.
  std::string hugeCount = other;
  // Offset 12 is the first word after the header, where the record begins with its count. The rest
  // of the chunk stays intact, so the count alone has to make the load fail.
  hugeCount.replace(12, 4, int32Bytes(0x7FFFFFF0));
  bad.push_back(hugeCount);
  for (const auto& chunk : bad) {
    SCOPED_TRACE(chunk.size());
    Instance b;
    ASSERT_TRUE(b.load(good));
    const std::string before = b.save();
    // The damaged chunks come from a state with gain -9 and the edited mark set. Anything applied
    // from them and not taken back would show in the gain or in the saved bytes.
    EXPECT_FALSE(b.load(chunk));
    EXPECT_FLOAT_EQ(b.model->gain.getValue(), 7.0f);
    EXPECT_EQ(b.save(), before);
    // Two bytes cannot hold even the first header word, so the preset load has to report failure
    // as well.
    EXPECT_FALSE(b.loadPreset(chunk.substr(0, 2)));
  }
}

TEST(ControllerState, FactoryDefaultsSkipTheirHeaders) {
  namespace fs = std::filesystem;
  static const PrivateFolder scratch("corvessa-state-resources");
  const fs::path& folder = scratch.path;
  fs::create_directories(folder / "qtst");
  Instance maker;
  maker.model->gain.setValue(8.0f, ChangeFlags::Interactive);
  // The header bytes are filler, since the loader only skips a fixed number of them. The bank
  // holds a whole state with gain 8 and the program a preset with gain -8, so the gain tells which
  // file was loaded.
  const std::string bank = std::string(Controller::kBankHeaderSize, 'B') + maker.save();
  maker.model->gain.setValue(-8.0f, ChangeFlags::Interactive);
  const std::string program = std::string(Controller::kProgramHeaderSize, 'P') + maker.savePreset();
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(folder / "qtst" / "defaultpresets.fxb", std::ios::binary) << bank;
  std::ofstream(folder / "qtst" / "defaultpreset.fxp", std::ios::binary) << program;
  setResourceFolder(folder);
  clearResourceCache();

  // The host kind decides which file is tried first: HostVst2 takes the bank, HostKnotlet the
  // program.
  Instance plugin(HostVst2);
  plugin.controller->loadFactoryDefaultPreset();
  EXPECT_FLOAT_EQ(plugin.model->gain.getValue(), 8.0f);
  Instance knotlet(HostKnotlet);
  knotlet.controller->loadFactoryDefaultPreset();
  EXPECT_FLOAT_EQ(knotlet.model->gain.getValue(), -8.0f);

  // A damaged bank falls back to the program instead of failing the plug-in's creation.
  std::ofstream(folder / "qtst" / "defaultpresets.fxb", std::ios::binary) << bank.substr(0, 170);
  // The bank was rewritten under the same name, so without clearing the cache the earlier, intact
  // content could still be served.
  clearResourceCache();
  Instance damaged(HostVst2);
  damaged.controller->loadFactoryDefaultPreset();
  EXPECT_FLOAT_EQ(damaged.model->gain.getValue(), -8.0f);
  clearResourceCache();
  fs::remove_all(folder);
}

// Without default resources every parameter returns to its default, those that are never
// stored (latency, the lock of a kept chunk) as well as the sound and the modulation routing.
TEST(ControllerState, WithoutFactoryDefaultsEveryParameterReturnsToItsDefault) {
  static const PrivateFolder scratch("corvessa-state-no-resources");
  // The resource folder is shared by the whole process, so the previous one is remembered here and
  // put back after the loop.
  const std::filesystem::path saved = getResourceFolder();
  setResourceFolder(scratch.path);
  clearResourceCache();
  for (const std::int32_t kind : {HostVst2, HostKnotlet}) {
    Instance plugin(kind);
    plugin.model->gain.setValue(5.0f, ChangeFlags::Interactive);
    plugin.model->defaults().latency.setValue(64, ChangeFlags::Interactive);
    plugin.model->defaults().lockedRuntime.setValue(1, ChangeFlags::Interactive);
    plugin.model->globals().activeModulations.setValue(3, ChangeFlags::Interactive);
    plugin.controller->loadFactoryDefaultPreset();
    struct Case {
      const char* what;
      ParameterBase* parameter;
    } cases[] = {{"gain", &plugin.model->gain},
                 {"latency", &plugin.model->defaults().latency},
                 {"locked", &plugin.model->defaults().lockedRuntime},
                 {"active modulations", &plugin.model->globals().activeModulations}};
    for (const Case& c : cases) {
      // The raw bits are taken after the load, then the parameter is reset and read again. Equal
      // bits mean that the load had already left it at its default, without the test having to
      // know that default.
      ParameterRawData now = c.parameter->getRawData();
      ParameterBase& p = *c.parameter;
      p.reset(ChangeFlags::Interactive);
      EXPECT_EQ(now.bits, p.getRawData().bits) << c.what << " kind " << kind;
    }
    EXPECT_FALSE(plugin.controller->isPresetEdited()) << kind;
  }
  setResourceFolder(saved);
  clearResourceCache();
}

TEST(ControllerPresets, EditedFlagRulesAndUndo) {
  Instance a;
  // While a hold of +1 is in force, setting the edited mark has no effect. Each hold has to be
  // balanced by a call with -1 before edits count again.
  a.controller->holdEditedSuppression(1);
  a.controller->setPresetEdited(true);
  EXPECT_FALSE(a.controller->isPresetEdited());
  a.controller->holdEditedSuppression(-1);
  const auto steps = a.undo->undoSteps().size();
  a.controller->setPresetEdited(true);
  // The second call finds the mark already set and records nothing, so both calls together add one
  // undo step. Undo and redo then move across that step without adding another.
  a.controller->setPresetEdited(true);
  EXPECT_EQ(a.undo->undoSteps().size(), steps + 1);
  EXPECT_EQ(a.undo->undoSteps().back().operation.getName(), L"Edit preset");
  a.undo->undo();
  EXPECT_FALSE(a.controller->isPresetEdited());
  a.undo->redo();
  EXPECT_TRUE(a.controller->isPresetEdited());
  EXPECT_EQ(a.undo->undoSteps().size(), steps + 1);

  // Editing a preset-level parameter marks the preset; a level-0 one does not.
  Instance b;
  b.controller->setPresetEdited(false);
  b.model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
  EXPECT_FALSE(b.controller->isPresetEdited());
  b.model->gain.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_TRUE(b.controller->isPresetEdited());
}

TEST(ControllerPresets, KnotletControllerIsNotAttachedUntilItsHostAttachesIt) {
  Instance k(HostKnotlet);
  EXPECT_NE(k.root.getMainController(), k.controller);
  const auto steps = k.undo->undoSteps().size();
  // The controller is not attached yet, so the call neither sets the mark nor records an undo
  // step.
  k.controller->setPresetEdited(true);
  EXPECT_FALSE(k.controller->isPresetEdited());
  EXPECT_EQ(k.undo->undoSteps().size(), steps);
}

TEST(ControllerPresets, SetCurrentPresetFileAlwaysRecords) {
  Instance a;
  int fired = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  a.controller->presetFileChanged.thenPlain(token, [&] { ++fired; });
  const auto steps = a.undo->undoSteps().size();
  // Passing the file that is already current still fires the event and adds an undo step. A caller
  // that wants neither has to compare first.
  a.controller->setCurrentPresetFile(a.controller->getPresetFile());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(a.undo->undoSteps().size(), steps + 1);
  EXPECT_EQ(a.undo->undoSteps().back().operation.getName(), L"Change preset file");
}

TEST(ControllerPresets, LoadPresetFileMissingChangesNothing) {
  Instance a;
  a.model->gain.setValue(5.0f, ChangeFlags::Interactive);
  EXPECT_FALSE(a.controller->loadPresetFile("/nonexistent/dir/x.preset", false));
  EXPECT_FLOAT_EQ(a.model->gain.getValue(), 5.0f);
}

TEST(ControllerMasterDsp, RebuildsOnceOutsideOrAtTheEndOfABatch) {
  Instance a;
  const int initial = a.controller->builds;
  a.model->defaults().voiceCount.setValue(1, ChangeFlags::Interactive);
  a.model->defaults().sampleRate.setValue(44100.0f, ChangeFlags::Interactive);
  EXPECT_EQ(a.controller->builds, initial + 1);  // voice count alone: rate 0 gives none
  EXPECT_FLOAT_EQ(a.controller->lastRate, 44100.0f);
  // Inside a batch the changes do not rebuild at once. endChangeBatch then rebuilds a single time
  // with the final values, so the build sees 96000 and not the 48000 set in between.
  a.model->beginChangeBatch();
  a.model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
  a.model->defaults().sampleRate.setValue(96000.0f, ChangeFlags::Interactive);
  a.model->defaults().voiceCount.setValue(2, ChangeFlags::Interactive);
  EXPECT_EQ(a.controller->builds, initial + 1);
  a.model->endChangeBatch();
  EXPECT_EQ(a.controller->builds, initial + 2);
  EXPECT_FLOAT_EQ(a.controller->lastRate, 96000.0f);
  // A voice count of 0 gives nothing to build, so the counter stays where it was.
  a.model->defaults().voiceCount.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(a.controller->builds, initial + 2);
}

TEST(ControllerModulation, AmountOfAModulationTargetingAnAmountStaysNonNegative) {
  Instance a;
  ModulationEditorModel& slot = a.model->globals().slot(0);
  slot.amount.setValue(-0.5f, ChangeFlags::Interactive);
  // The slot now targets the amount of another modulation, which rules out negative amounts. The
  // -0.5 is already in place, so the target change itself has to raise it to 0; later writes are
  // limited too, -0.2 to 0, while 0.3 passes.
  slot.target.setValue(ModulationTargetId{EditorModel::kAmountOwner, 3}, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(slot.amount.getValue(), 0.0f);
  slot.amount.setValue(-0.2f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(slot.amount.getValue(), 0.0f);
  slot.amount.setValue(0.3f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(slot.amount.getValue(), 0.3f);
}

TEST(PresetMetadataTest, TextForms) {
  PresetMetadata m;
  // Text without a leading null character is taken as the description as a whole and leaves the
  // author empty.
  m.setFromText(L"Plain words");
  EXPECT_EQ(m.getDescription(), L"Plain words");
  EXPECT_EQ(m.getAuthor(), L"");
  const std::wstring text = m.toText();
  ASSERT_FALSE(text.empty());
  // The leading null character tells the structured form, which is JSON after that character, from
  // plain text. Reading the text back relies on it.
  EXPECT_EQ(text[0], L'\0');
  PresetMetadata n;
  n.setFromText(text);
  EXPECT_EQ(n.getDescription(), L"Plain words");
  n.setAuthor(L"Ana");
  EXPECT_LT(n.toText().find(L"description"), n.toText().find(L"author"));
  EXPECT_THROW(n.setFromText(std::wstring(1, L'\0') + L"{broken"), std::exception);
  // A failed parse leaves the description empty rather than as it was, so a caller that needs the
  // earlier metadata has to keep a copy.
  EXPECT_EQ(n.getDescription(), L"");
}

// A stored object under a key the model later gives a value (here "description" from a damaged
// state) cannot be written as JSON as it stands; its text keeps the object's keys and loses none.
TEST(PresetMetadataTest, AKeyWithAValueAndKeysStillBecomesText) {
  PresetMetadata m;
  // The null character is built as a separate string, because a literal that began with it would
  // end there when converted from a pointer.
  m.setFromText(std::wstring(1, L'\0') + L"{\"description\": {\"a\": \"b\"}, \"author\": \"Ana\"}");
  // The description node now has both a value and the child a, a combination that the JSON writer
  // of property_tree refuses.
  m.setDescription(L"words");
  std::wstring text;
  ASSERT_NO_THROW(text = m.toText());
  PresetMetadata n;
  ASSERT_NO_THROW(n.setFromText(text));
  EXPECT_EQ(n.tree().get<std::string>("description.a"), "b");
  EXPECT_EQ(n.getAuthor(), L"Ana");
  // A stored text that is one bare JSON string has nothing to keep but must still write.
  PresetMetadata bare;
  ASSERT_NO_THROW(bare.setFromText(std::wstring(1, L'\0') + L"\"words\""));
  ASSERT_NO_THROW(text = bare.toText());
  EXPECT_NO_THROW(n.setFromText(text));
}

TEST(PresetMetadataTest, StreamLimitIsOneMebibyte) {
  for (std::uint32_t size : {1048576u, 1048577u}) {
    std::ostringstream out;
    // The length word matches the data that follows in both cases, so the larger size can fail
    // only because of the limit. The limit itself, 1024 * 1024 = 1048576 bytes, is still accepted.
    writeUInt32(out, size);
    out << std::string(size, 'a');
    std::istringstream in(out.str());
    PresetMetadata m;
    StateReadContext ctx{6, 1, &in, nullptr, 2};
    if (size <= PresetMetadata::kMaxStreamLength) {
      EXPECT_NO_THROW(m.readFromStream(ctx));
      EXPECT_EQ(m.getDescription().size(), size);
    } else {
      EXPECT_THROW(m.readFromStream(ctx), std::exception);
    }
  }
}

// Writes the fuzz target's seed chunks into $CORVESSA_SEED_DIR (run by hand when the chunk
// layout changes).
TEST(ControllerState, DISABLED_WriteSeedCorpus) {
  const char* dir = std::getenv("CORVESSA_SEED_DIR");
  // Stops here when the variable is not set, since a null pointer must not reach the path
  // constructor below.
  ASSERT_NE(dir, nullptr);
  Instance a;
  a.model->gain.setValue(6.0f, ChangeFlags::Interactive);
  a.controller->setCurrentPresetFile(PresetFile{{L"user", L"A.preset"}, L"A"});
  const std::string whole = a.save();
  const std::string preset = a.savePreset();
  const std::string oldest = int32Bytes(1009) + int32Bytes(0) + whole.substr(12);
  const std::pair<const char*, std::string> seeds[] = {
      {"whole-state", whole}, {"preset", preset}, {"oldest-layout", oldest}, {"truncated", whole.substr(0, 40)}};
  // ofstream does not create folders, so the target folder has to exist beforehand. The truncated
  // seed keeps the 12 header bytes and 28 bytes of the body.
  for (const auto& [name, bytes] : seeds) std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << bytes;
}

TEST(ControllerPresets, DefaultPresetComesFromTheStore) {
  namespace fs = std::filesystem;
  static const PrivateFolder scratch("corvessa-default");
  const fs::path& base = scratch.path;
  setPresetStoreFolders(PresetStoreFolders{base / "factory", base / "user", base / "banks"});
  Instance maker;
  maker.model->gain.setValue(-7.5f, ChangeFlags::Interactive);
  fs::create_directories(base / "user" / "Mine");
  std::ofstream(base / "user" / "Mine" / "Dark.preset", std::ios::binary) << maker.savePreset();

  Instance a;
  boost::property_tree::ptree def;
  def.put("file", "user/Mine/Dark.preset");
  // The default is named relative to the preset store, with the first part choosing the folder:
  // user/Mine/Dark.preset leads to the file written above under base/user.
  a.controller->getSettingsFile()->setChild(L"preset_defaults", def);
  a.controller->loadDefaultPreset();
  EXPECT_FLOAT_EQ(a.model->gain.getValue(), -7.5f);
  EXPECT_EQ(a.controller->getPresetFile(), (PresetFile{{L"user", L"Mine", L"Dark.preset"}, L"Dark"}));
  EXPECT_FALSE(a.controller->isPresetEdited());

  // A default that names a missing file, or one outside the store, loads nothing.
  fs::create_directories(base / "banks");
  std::ofstream(base / "banks" / "broken.bank", std::ios::binary) << "not an archive";
  // The three names stand for a file that does not exist, a path that climbs out of the store, and
  // a preset inside a bank file that is not an archive. In each case the gain of 1 has to survive.
  for (const char* file : {"user/Mine/Gone.preset", "user/../../etc/passwd", "broken.bank/x.preset"}) {
    Instance b;
    def.put("file", file);
    b.controller->getSettingsFile()->setChild(L"preset_defaults", def);
    b.model->gain.setValue(1.0f, ChangeFlags::Interactive);
    b.controller->loadDefaultPreset();
    EXPECT_FLOAT_EQ(b.model->gain.getValue(), 1.0f);
  }
  fs::remove_all(base);
}

TEST(ControllerServices, DisplayNamesAndRandomizing) {
  Instance a;
  EXPECT_EQ(a.controller->getParameterDisplayName(a.model->gain), L"Gain");
  // A parameter of a nested model gets the group's name in front, while one of the main model,
  // like gain above, is shown by its own name alone.
  EXPECT_EQ(a.controller->getParameterDisplayName(a.model->defaults().sampleRate), L"Defaults > Sample Rate");
  a.model->defaults().enabled.setValue(1, ChangeFlags::Interactive);
  a.controller->randomizeParameters();
  EXPECT_EQ(a.model->defaults().enabled.getValue(), 1);  // never randomised
  EXPECT_EQ(a.controller->getProgramCount(), 1);
  EXPECT_EQ(a.controller->getProgram(), 0);
  // There is a single program with index 0, so a request for program 5 is ignored and the current
  // program stays 0.
  a.controller->setProgram(5);
  EXPECT_EQ(a.controller->getProgram(), 0);
}

TEST(ControllerModulation, SourceMaxedOutFollowsTheCount) {
  Instance a;
  auto& globals = a.model->globals();
  // An own source with the top index bit set has the limit 9.
  const ModulationSourceId source{EditorModel::kOwnOwner, 0x8001};
  globals.selectedModulationSource.setValue(source, ChangeFlags::Interactive);
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 0);
  // Targets 0 to 8 make nine modulations, which reaches the limit and raises the flag. Removing
  // one leaves eight and clears it, and adding target 20 makes nine again.
  for (int i = 0; i < 9; ++i) a.model->addModulation(source, ModulationTargetId{EditorModel::kOwnOwner, static_cast<std::uint16_t>(i)});
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 1);
  a.model->removeModulationAt(0);
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 0);
  a.model->addModulation(source, ModulationTargetId{EditorModel::kOwnOwner, 20});
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 1);
  // With no source selected there is nothing to count, so the flag falls back to 0 although the
  // nine modulations remain.
  globals.selectedModulationSource.setValue(ModulationSourceId{}, ChangeFlags::Interactive);
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 0);
}

// The flag once took 0 as the limit of an own source the model has no descriptor for, and showed
// it maxed out before its first modulation, while adding one allowed 14.
TEST(ControllerModulation, AnOwnSourceWithoutADescriptorIsMaxedOutWhereAddingStops) {
  Instance a;
  auto& globals = a.model->globals();
  const ModulationSourceId source{EditorModel::kOwnOwner, 3};
  // The test depends on source 3 having no descriptor, because only then does the default limit
  // apply.
  ASSERT_FALSE(a.model->modulationSource(3));
  globals.selectedModulationSource.setValue(source, ChangeFlags::Interactive);
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 0);
  int added = 0;
  // The bound of 20 lies above the limit of 14 and only keeps the loop finite. The flag is
  // expected to end it, and counting successful additions shows that flag and limit agree.
  for (std::uint16_t t = 0; t < 20 && globals.modulationSourceMaxedOut.getValue() == 0; ++t)
    if (a.model->addModulation(source, ModulationTargetId{EditorModel::kOwnOwner, t})) ++added;
  EXPECT_EQ(added, ModulationSourceEditorModel::kDefaultCategory);
  EXPECT_EQ(globals.modulationSourceMaxedOut.getValue(), 1);
  // Without the flag, adding stops at the same count.
  globals.selectedModulationSource.setValue(ModulationSourceId{}, ChangeFlags::Interactive);
  EXPECT_FALSE(a.model->addModulation(source, ModulationTargetId{EditorModel::kOwnOwner, 30}));
}

TEST(ControllerPresets, InitPresetStateWithoutDefaultsResetsAndNamesTheAuthor) {
  static const PrivateFolder scratch("corvessa-no-resources");
  // The subfolder none is never created, so no default resource can be found and the state has to
  // be reset instead.
  setResourceFolder(scratch.path / "none");
  clearResourceCache();
  Instance a;
  a.model->gain.setValue(9.0f, ChangeFlags::Interactive);
  a.controller->setPresetEdited(true);
  a.controller->initPresetState();
  EXPECT_FLOAT_EQ(a.model->gain.getValue(), 0.0f);
  EXPECT_FALSE(a.controller->isPresetEdited());
  EXPECT_EQ(a.controller->getPresetFile(), PresetFile{});
  EXPECT_EQ(a.controller->getPresetMetadata().getDescription(), L"");
  // The reset metadata is not left wholly empty: the description is blank, but the author is
  // filled in from the default author.
  EXPECT_EQ(a.controller->getPresetMetadata().getAuthor(), getDefaultAuthor());
  const std::wstring text = a.controller->getPresetMetadata().toText();
  EXPECT_LT(text.find(L"description"), text.find(L"author"));
}

namespace {

// A plug-in controller that keeps preset metadata in its state, as the hosts do.
class MetadataController : public TestController {
 public:
  using TestController::TestController;
  bool hasPresetMetadata() override { return true; }
  // Puts the metadata text ahead of the base class's data. readState takes the two parts off in
  // the same order, so a change to one method needs the matching change in the other.
  void writeState(const StateReadContext& context) override {
    writeStringToStream(getPresetMetadata().toText(), *context.out);
    Controller::writeState(context);
  }
  void readState(const StateReadContext& context, bool loadFlag) override {
    getPresetMetadata().setFromText(readStringFromStream(*context.in));
    Controller::readState(context, loadFlag);
  }
};

}  // namespace

TEST(ControllerState, RollbackGoesThroughThePluginsOwnLayout) {
  auto undo = boost::make_shared<UndoHandler>();
  // The root is declared before the model and the controller, whose host contexts hold its
  // address, so it is destroyed after the local pointers to them.
  RootContext root(undo);
  auto model = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = makeController<MetadataController>(model, HostContext{HostVst2, &root, nullptr});
  controller->getPresetMetadata().setDescription(L"Before");
  model->gain.setValue(2.0f, ChangeFlags::Interactive);
  std::ostringstream out;
  controller->saveState(out);
  const std::string good = out.str();
  controller->getPresetMetadata().setDescription(L"Other");
  model->gain.setValue(-4.0f, ChangeFlags::Interactive);
  std::ostringstream other;
  controller->saveState(other);
  std::istringstream in(good);
  // Brings back Before and the gain of 2, which becomes the state that the failing load below has
  // to return to.
  ASSERT_TRUE(controller->loadState(in, false));
  // The cut chunk was saved with Other and -4. After the failure the metadata must be back as well
  // as the gain, so the rollback has to use this class's own writeState and readState.
  std::istringstream cut(other.str().substr(0, other.str().size() / 2));
  EXPECT_FALSE(controller->loadState(cut, false));
  EXPECT_FLOAT_EQ(model->gain.getValue(), 2.0f);
  EXPECT_EQ(controller->getPresetMetadata().getDescription(), L"Before");
  std::ostringstream again;
  controller->saveState(again);
  // Comparing inside EXPECT_TRUE keeps the binary chunks out of the failure message.
  EXPECT_TRUE(again.str() == good);
}

namespace {

TEST(ControllerServices, PreCalculatorIsTheRootContextsOrNone) {
  Instance a;
  ASSERT_TRUE(a.root.getPreCalculator());
  EXPECT_EQ(a.controller->getPreCalculator(), a.root.getPreCalculator());

  auto loose = makeEditorModel<TestEffectModel>(testDescriptor(), HostContext{HostVst2, nullptr, nullptr});
  auto controller = makeController<TestController>(loose, HostContext{HostVst2, nullptr, nullptr});
  EXPECT_FALSE(controller->getPreCalculator());
  EXPECT_FALSE(loose->getUndoHandler());
  bool ran = false;
  // Attaching the model rules out the other reason for dropping an operation, so here it is the
  // missing undo handler alone. The callback is not run in place of being recorded.
  loose->setAttached(true);
  loose->addUndoRedoOperation([&](EditorModel&, bool) { ran = true; }, L"Nothing to record in");
  EXPECT_FALSE(ran);
}

TEST(EditorModelServices, SampleRateChangedEventFiresOnANewRate) {
  Instance a;
  int fired = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  // The mask leaves out FormatterChanged, so a notice about the formatter alone does not add to
  // the count.
  a.model->getSampleRateChangedEvent().thenPlain(token, [&] { ++fired; }, ~ChangeFlags::FormatterChanged);
  // Picks whichever of the two rates the model does not have at the moment, so the call is a real
  // change whatever the starting rate is.
  a.model->setSampleRate(a.model->getSampleRate() == 44100.0f ? 48000.0f : 44100.0f);
  EXPECT_EQ(fired, 1);
}

TEST(EditorModelUndo, StepsRunOnTheModelFoundByNameWhileItIsThere) {
  Instance a;
  EXPECT_EQ(a.model->getUndoHandler(), a.undo);
  std::vector<bool> runs;
  EditorModel* seen = nullptr;
  const auto steps = a.undo->undoSteps().size();
  a.model->addUndoRedoOperation(
      [&](EditorModel& m, bool redo) {
        seen = &m;
        runs.push_back(redo);
      },
      L"Nudge");
  ASSERT_EQ(a.undo->undoSteps().size(), steps + 1);
  EXPECT_EQ(a.undo->undoSteps().back().operation.getName(), L"Nudge");
  a.undo->undo();
  a.undo->redo();
  // Undo passes false and redo passes true. Two entries also show that recording the operation did
  // not run it.
  EXPECT_EQ(runs, (std::vector<bool>{false, true}));
  EXPECT_EQ(seen, a.model.get());

  // A step run by undo records nothing of its own, so the redo history survives it.
  a.model->addUndoRedoOperation(
      [](EditorModel& m, bool) { m.addUndoRedoOperation([](EditorModel&, bool) {}, L"Inner"); }, L"Outer");
  a.undo->undo();
  ASSERT_EQ(a.undo->redoSteps().size(), 1u);
  EXPECT_EQ(a.undo->redoSteps().back().operation.getName(), L"Outer");
  // Nudge is still on the undo side and Outer has moved to the redo side, which leaves one step
  // more than at the start. Inner was not recorded.
  EXPECT_EQ(a.undo->undoSteps().size(), steps + 1);

  // Once the model has left the instance its steps do nothing.
  a.undo->redo();
  runs.clear();
  // The instance still owns the model object, so it stays alive. The steps do nothing because the
  // lookup by name no longer finds it in the root context.
  a.root.removeController(a.controller);
  a.undo->undo();
  a.undo->undo();
  EXPECT_TRUE(runs.empty());
}

TEST(EditorModelUndo, ModelNotAttachedRecordsNothing) {
  Instance k(HostKnotlet);
  ASSERT_FALSE(k.model->isAttached());
  const auto steps = k.undo->undoSteps().size();
  // An undo handler is present here, unlike in the test with the loose model, so it is the missing
  // attachment that keeps the operation from being recorded.
  k.model->addUndoRedoOperation([](EditorModel&, bool) {}, L"Nudge");
  EXPECT_EQ(k.undo->undoSteps().size(), steps);
}

}  // namespace
