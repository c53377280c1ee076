/*
 * Exercises the preset browser from its file operations up to its model and the shared stores.
 * Operations translate browser paths (a mount name followed by components) into files below
 * mounted folders or into members of bank archives; BrowserModel adds caching, background tasks,
 * favourites and a default on top. Tests work in temporary folders and mostly call the operations
 * directly. Where settings are edited behind an object's back, the test fires the file's change
 * event itself, since writing a value alone does not reload the listeners.
 */
#include "ArchiveBuilder.h"
#include "../samples/SampleFixtures.h"

#include <corvessa/presets/BrowserCache.h>
#include <corvessa/presets/BrowserModel.h>
#include <corvessa/presets/BrowserOperations.h>
#include <corvessa/presets/PresetStore.h>
#include <corvessa/presets/PresetTags.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/state/PresetMetadata.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vlplatform/Dispatch.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;
namespace fs = std::filesystem;

namespace {

// Owns a uniquely named folder for one test and removes it with all its content. The constructor
// throws if the folder can't be made, and since no destructor runs then, nothing is removed.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no private test folder");
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads from the current position to the end, so a stream that was already read gives only the
// rest.
std::string readAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

struct Operations : ::testing::Test {
  // Declared before ops, so the folder is removed after the operations are destroyed.
  TempDir dir{"corvessa-browser"};
  DefaultBrowserOperations ops;
  void SetUp() override {
    FolderInfo user;
    user.name = L"User";
    // Mount order is listing order: the root lists "user" before "factory". The user mount stays
    // writable and the factory mount is read-only, which the folder creation tests rely on.
    ops.addMount({L"user"}, user, dir.path / "user");
    FolderInfo factory;
    factory.readOnly = true;
    ops.addMount({L"factory"}, factory, dir.path / "factory");
  }
};

TEST_F(Operations, ResolvesBelowMountsOnly) {
  // A null first member means that no mount matched. The root itself has no directory, so it
  // resolves to nothing although it can be listed.
  EXPECT_EQ(ops.resolvePath({}).first, nullptr);
  EXPECT_EQ(ops.resolvePath({L"nowhere", L"a"}).first, nullptr);
  EXPECT_EQ(ops.resolvePath({L"user"}).second, dir.path / "user");
  EXPECT_EQ(ops.resolvePath({L"user", L"x", L"y.preset"}).second, dir.path / "user" / "x" / "y.preset");
  // Components from settings files and chunks never leave the mount's folder.
  for (const BrowserPath& bad : {BrowserPath{L"user", L".."}, BrowserPath{L"user", L"..", L"factory", L"a"},
                                 BrowserPath{L"user", L"a/../../etc"}, BrowserPath{L"user", L"..\\x"},
                                 BrowserPath{L"user", std::wstring(L"a\0b", 3)}}) {
    // The refused components hold a plain "..", slashes, a backslash and an embedded NUL. The last
    // needs its explicit length 3, because a plain literal would end after "a". Resolving,
    // reading, writing and the existence check must all refuse them.
    EXPECT_EQ(ops.resolvePath(bad).first, nullptr);
    EXPECT_EQ(ops.openForReading(bad), nullptr);
    EXPECT_EQ(ops.openForWriting(bad), nullptr);
    EXPECT_FALSE(ops.exists(bad));
  }
  EXPECT_EQ(ops.openForReading({}), nullptr);
  const auto listing = ops.listFolder({});
  // The listing gives path components, not display names: "user" here, although the mount's info
  // is named "User".
  EXPECT_EQ(listing->folders, (std::vector<std::wstring>{L"user", L"factory"}));
}

TEST_F(Operations, MountsGoUnderAnExistingParentOnceAndEmptyComponentsAreSkipped) {
  ops.addMount({L"user"}, FolderInfo{}, dir.path / "elsewhere");          // already there
  ops.addMount({L"nowhere", L"deep"}, FolderInfo{}, dir.path / "deep");   // no parent
  // The directory is normalised as text, so "x/../extra" becomes "extra" although no folder "x"
  // has been made.
  ops.addMount({L"factory", L"extra"}, FolderInfo{}, dir.path / "x" / ".." / "extra");
  // Two of the three calls above changed nothing at the root: the repeated mount kept its first
  // directory, and the one without a parent was dropped.
  ASSERT_EQ(ops.root().children.size(), 2u);
  EXPECT_EQ(ops.root().children[0].directory, (dir.path / "user").lexically_normal());
  ASSERT_EQ(ops.root().children[1].children.size(), 1u);
  EXPECT_EQ(ops.root().children[1].children[0].directory, (dir.path / "extra").lexically_normal());
  EXPECT_EQ(ops.resolvePath({L"user", L"", L"a", L""}).second, (dir.path / "user").lexically_normal() / "a");
  EXPECT_EQ(ops.resolvePath({L"factory", L"extra", L"b"}).second, (dir.path / "extra" / "b").lexically_normal());
}

TEST_F(Operations, EntriesFiltersAndInfo) {
  EXPECT_TRUE(ops.entryForPath({}).path.empty());
  // The display name is the file name without its extension, taken from the path alone; no such
  // file has been written.
  EXPECT_EQ(ops.entryForPath({L"user", L"Warm Pad.preset"}).info.name, L"Warm Pad");
  ops.addFileFilter(FileFilter(L"Presets", {L"preset"}));
  QrnFileNode e = ops.makeEntry({L"user"}, L"Init", L"");
  EXPECT_EQ(e.path, (BrowserPath{L"user", L"Init.preset"}));
  EXPECT_EQ(e.info.name, L"Init");
  // An extension given by the caller wins over the one from the filter.
  EXPECT_EQ(ops.makeEntry({L"user"}, L"Init", L".fxp").path.back(), L"Init.fxp");

  DefaultBrowserOperations wav;
  FolderTreeNode node;
  // Without a filter any file is accepted. Once there is one, the extension decides, regardless of
  // case.
  EXPECT_TRUE(wav.acceptsFile(node, "x.aiff"));
  wav.addFileFilter(FileFilter(L"Samples", {L"wav"}));
  EXPECT_TRUE(wav.acceptsFile(node, "LOUD.WAV"));
  EXPECT_FALSE(wav.acceptsFile(node, "x.aiff"));

  // A missing file still gives an info object, flagged unreadable and named after its path, so
  // callers get something to show instead of a null.
  const auto missing = ops.fileInfo({L"user", L"Gone.preset"});
  EXPECT_TRUE(missing->unreadable);
  EXPECT_EQ(missing->name, L"Gone");
}

TEST_F(Operations, BrowserPathForAndCreateFolder) {
  // The path is normalised before it is matched with a mount: "a/./b/../c.preset" becomes
  // "a/c.preset".
  EXPECT_EQ(ops.browserPathFor(dir.path / "user" / "a" / "." / "b" / ".." / "c.preset"),
            (BrowserPath{L"user", L"a", L"c.preset"}));
  EXPECT_EQ(ops.browserPathFor(dir.path / "user"), (BrowserPath{L"user"}));
  EXPECT_FALSE(ops.browserPathFor("/elsewhere/x.preset"));
  // As text this path begins with the mount's directory, but normalised it lies outside. Comparing
  // prefixes before normalising would accept it.
  EXPECT_FALSE(ops.browserPathFor(dir.path / "user" / ".." / ".." / "x"));

  const FolderInfo made = ops.createFolder({L"user", L"New"});
  EXPECT_EQ(made.name, L"New");
  EXPECT_FALSE(made.readOnly);
  // Failure is reported through the returned info: readOnly is true when the folder could not be
  // made, and nothing is thrown.
  EXPECT_TRUE(ops.createFolder({L"user", L"New"}).readOnly);      // exists already
  EXPECT_TRUE(ops.createFolder({L"factory", L"New"}).readOnly);   // read-only mount
  auto out = ops.openForWriting({L"user", L"New", L"p.preset"});
  *out << "data";
  // Destroying the stream flushes and closes the file, so the read below sees the data.
  out.reset();
  auto in = ops.openForReading({L"user", L"New", L"p.preset"});
  EXPECT_EQ(readAll(*in), "data");
  EXPECT_GT(ops.lastWriteTime({L"user", L"New", L"p.preset"}), 0);
}

// Folder and file names are the user's own, in any script: they reach the browser as UTF-8
// whatever the process's locale (the "C" one here), both ways.
TEST_F(Operations, NamesOutsideAsciiListAndResolve) {
  writeFile(dir.path / "user" / "\xC3\x9C" "bung" / "S\xC3\xBC\xC3\x9F.preset", "data");
  writeFile(dir.path / "user" / "\xC3\x9C" "bung.preset", "data");
  ops.addFileFilter(FileFilter(L"Presets", {L"preset"}));
  const auto top = ops.listFolder({L"user"});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->folders, (std::vector<std::wstring>{L"\u00DCbung"}));
  EXPECT_EQ(top->files, (std::vector<std::wstring>{L"\u00DCbung.preset"}));
  EXPECT_EQ(ops.listFolder({L"user", L"\u00DCbung"})->files, (std::vector<std::wstring>{L"S\u00FC\u00DF.preset"}));
  EXPECT_EQ(ops.entryForPath({L"user", L"\u00DCbung.preset"}).info.name, L"\u00DCbung");
  EXPECT_EQ(ops.fileInfo({L"user", L"\u00DCbung", L"S\u00FC\u00DF.preset"})->name, L"S\u00FC\u00DF");
  EXPECT_EQ(ops.browserPathFor(dir.path / "user" / "\xC3\x9C" "bung" / "S\xC3\xBC\xC3\x9F.preset"),
            (BrowserPath{L"user", L"\u00DCbung", L"S\u00FC\u00DF.preset"}));
}

// A store whose files are their own thumbnails and whose on-disk folders carry icons.
struct PictureOperations : DefaultBrowserOperations {
  // Counts the reads that really happened, which lets tests tell a cached thumbnail from a fresh
  // one.
  int thumbnailsRead = 0;
  ThumbnailPtr readThumbnail(std::unique_ptr<std::istream>& stream) override {
    ++thumbnailsRead;
    return ThumbnailPtr(new Thumbnail(readAll(*stream)));
  }
  const wchar_t* subFolderIcon(const FolderTreeNode& mount, const fs::path& path, int index) override {
    // No icon for other mounts, nor for a path that ends in a separator and so has an empty file
    // name. Index 0 asks for the closed icon, any other for the open one.
    if (mount.path != BrowserPath{L"user"} || path.filename().empty()) return nullptr;
    return index == 0 ? L"icons/folder.vec" : L"icons/folder_open.vec";
  }
};

TEST_F(Operations, LoadThumbnailOfAMissingFileIsEmpty) {
  writeFile(dir.path / "user" / "Shape.lfo", "picture bytes");
  EXPECT_FALSE(ops.loadThumbnail({L"user", L"Shape.lfo"}));  // the plain store reads none

  PictureOperations pictures;
  // Both stores mount the same directory, so the differing results come from the overrides and not
  // from the files.
  pictures.addMount({L"user"}, FolderInfo{}, dir.path / "user");
  const ThumbnailPtr shape = pictures.loadThumbnail({L"user", L"Shape.lfo"});
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->bytes(), "picture bytes");
  EXPECT_FALSE(pictures.loadThumbnail({L"user", L"Gone.lfo"}));
  EXPECT_FALSE(pictures.loadThumbnail({L"nowhere", L"Shape.lfo"}));
  EXPECT_FALSE(pictures.loadThumbnail({}));
  EXPECT_EQ(pictures.thumbnailsRead, 1);  // a stream that did not open is never handed on
}

TEST_F(Operations, SubFolderIconOverrideGivesFolderInfoIcons) {
  PictureOperations pictures;
  FolderInfo user;
  user.icon = user.openIcon = L"icons/user.vec";
  pictures.addMount({L"user"}, user, dir.path / "user");
  fs::create_directories(dir.path / "user" / "Pads");

  // The folder's info collects both icons by way of subFolderIcon, and createFolder below does the
  // same for a folder it has just made.
  const auto onDisk = pictures.folderInfo({L"user", L"Pads"});
  ASSERT_TRUE(onDisk);
  EXPECT_STREQ(onDisk->icon, L"icons/folder.vec");
  EXPECT_STREQ(onDisk->openIcon, L"icons/folder_open.vec");
  const FolderInfo made = pictures.createFolder({L"user", L"Leads"});
  EXPECT_STREQ(made.icon, L"icons/folder.vec");
  EXPECT_STREQ(made.openIcon, L"icons/folder_open.vec");
  // The mount point keeps its own icons; the plain store gives on-disk folders none.
  EXPECT_STREQ(pictures.folderInfo({L"user"})->icon, L"icons/user.vec");
  EXPECT_EQ(ops.folderInfo({L"user", L"Pads"})->icon, nullptr);
}

// Root reads any folder: this needs a user whose rights follow the file modes.
TEST_F(Operations, ExistsRaisesOnAnUnreadableParentFolder) {
  const fs::path locked = dir.path / "user" / "Locked";
  writeFile(locked / "x.preset", "x");
  fs::permissions(locked, fs::perms::none);
  // With root rights the mode bits don't apply and the expected error would not occur. access()
  // asks for just what the test needs to be denied: listing and entering the folder.
  if (::access(locked.c_str(), R_OK | X_OK) == 0) {
    // The rights come back before the skip, because GTEST_SKIP returns at once and TempDir must be
    // able to empty the folder.
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "runs with rights that ignore file modes (root): needs a non-root user";
  }
  // Being unable to look is an error, not a "no": answering false here would present an existing
  // file as missing.
  EXPECT_THROW(ops.exists({L"user", L"Locked", L"x.preset"}), fs::filesystem_error);
  EXPECT_FALSE(ops.exists({L"user", L"Elsewhere", L"x.preset"}));  // missing is an answer
  // Needed for the last check and for the removal of the folder. The checks in between are EXPECT,
  // not ASSERT, so that a failed one still gets here.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(ops.exists({L"user", L"Locked", L"x.preset"}));
}

TEST(BrowserModelTest, ThumbnailTaskCachesUntilTheFileChanges) {
  TempDir dir("corvessa-thumbnails");
  const fs::path file = dir.path / "user" / "Shape.lfo";
  writeFile(file, "first");
  auto ops = boost::shared_ptr<PictureOperations>(new PictureOperations());
  ops->addMount({L"user"}, FolderInfo{}, dir.path / "user");
  BrowserModel model(ops);
  model.setTaskQueue(nullptr);  // tasks run on the calling thread

  // Without a queue the task has finished when the call returns, so it can be checked without
  // waiting.
  auto first = model.getThumbnail({L"user", L"Shape.lfo"});
  ASSERT_TRUE(first->isReady());
  ASSERT_TRUE(first->get());
  EXPECT_EQ(first->get()->bytes(), "first");
  EXPECT_EQ(model.getThumbnail({L"user", L"Shape.lfo"})->get(), first->get());  // the same record
  EXPECT_EQ(ops->thumbnailsRead, 1);

  writeFile(file, "second");
  // Two quick writes can carry the same time stamp. Moving it 10 seconds ahead makes the change
  // visible to the cache whatever the file system's resolution.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  const ThumbnailPtr changed = model.getThumbnail({L"user", L"Shape.lfo"})->get();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->bytes(), "second");
  EXPECT_EQ(ops->thumbnailsRead, 2);

  // A file without a thumbnail is asked once too.
  EXPECT_FALSE(model.getThumbnail({L"user", L"Gone.lfo"})->get());
  EXPECT_FALSE(model.getThumbnail({L"user", L"Gone.lfo"})->get());
  EXPECT_EQ(ops->thumbnailsRead, 2);
}

TEST(BrowserPathText, SplitAndJoin) {
  EXPECT_EQ(splitBrowserPath(L"user/a/b.preset"), (BrowserPath{L"user", L"a", L"b.preset"}));
  EXPECT_EQ(splitBrowserPath(L"user/a/"), splitBrowserPath(L"user/a"));
  EXPECT_EQ(splitBrowserPath(L"user\\a"), splitBrowserPath(L"user/a"));
  // An empty component in the middle is kept here; leaving it out is the work of resolvePath.
  EXPECT_EQ(splitBrowserPath(L"user//a"), (BrowserPath{L"user", L"", L"a"}));
  EXPECT_TRUE(splitBrowserPath(L"").empty());
  EXPECT_EQ(splitBrowserPath(L"/"), (BrowserPath{L""}));        // one trailing empty component dropped
  EXPECT_EQ(splitBrowserPath(L"a//"), (BrowserPath{L"a", L""}));  // only one
  EXPECT_EQ(splitBrowserPath(L"\\a"), (BrowserPath{L"", L"a"}));
  // Joining gives UTF-8 text, the form in which favourites are written to the settings.
  EXPECT_EQ(joinBrowserPath({L"user", L"Ü.preset"}), "user/\xC3\x9C.preset");
}

TEST(BrowserModelTest, DefaultAndFavouritesFollowTheSettingsFile) {
  TempDir dir("corvessa-browser-model");
  auto settings = boost::shared_ptr<SettingsFile>(new SettingsFile(SettingsFile::AtPath{}, dir.path / "p.conf"));
  boost::property_tree::ptree def;
  def.put("file", "user/Sub/Warm.preset");
  settings->setChild(L"preset_defaults", def);
  auto ops = boost::shared_ptr<DefaultBrowserOperations>(new DefaultBrowserOperations());
  BrowserModel model(ops);
  int defaultEvents = 0, favouriteEvents = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  // Both handlers are attached before the settings are bound, so the events fired by the first
  // load are counted.
  model.defaultChangedEvent.thenPlain(token, [&] { ++defaultEvents; }, 0xFFFFFFFF);
  model.favoritesChangedEvent.thenPlain(token, [&] { ++favouriteEvents; }, 0xFFFFFFFF);
  model.setFavoritesSettingsFile(settings, L"preset_favorites");
  model.setDefaultsSettingsFile(settings, L"preset_defaults");
  // No mount exists in these operations: the entry and its name come from the stored text alone.
  const QrnFileNode entry = model.defaultPreset();
  EXPECT_EQ(entry.path, (BrowserPath{L"user", L"Sub", L"Warm.preset"}));
  EXPECT_EQ(entry.info.name, L"Warm");
  EXPECT_EQ(defaultEvents, 1);

  model.setDefault(entry.path);  // unchanged: neither writes nor fires
  EXPECT_EQ(defaultEvents, 1);
  model.setFavorite({L"user", L"A.preset"}, true);
  // Repeating a favourite changes nothing, so it neither fires again nor adds a second item to the
  // stored list.
  model.setFavorite({L"user", L"A.preset"}, true);
  EXPECT_EQ(favouriteEvents, 2);  // the load, then one change
  EXPECT_TRUE(model.isFavorite({L"user", L"A.preset"}));
  const auto stored = settings->getChild(L"preset_favorites", {});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->second.data(), "user/A.preset");

  // Binding to null ends the link to the file but does not clear what was loaded.
  model.setFavoritesSettingsFile(nullptr, L"");  // keeps the favourites
  EXPECT_TRUE(model.isFavorite({L"user", L"A.preset"}));
}

TEST(BrowserModelTest, EditsOfTheBoundFileReloadUntilUnbound) {
  TempDir dir("corvessa-browser-rebind");
  auto settings = boost::shared_ptr<SettingsFile>(new SettingsFile(SettingsFile::AtPath{}, dir.path / "p.conf"));
  const auto storeFavourites = [&](std::initializer_list<const char*> texts) {
    boost::property_tree::ptree array;
    for (const char* t : texts) {
      boost::property_tree::ptree item;
      item.put_value(std::string(t));
      // Children with empty keys are how a property tree holds an array; the model reads the
      // favourites in that form.
      array.push_back({"", item});
    }
    settings->setChild(L"preset_favorites", array);
  };
  const auto storeDefault = [&](const char* text) {
    boost::property_tree::ptree def;
    def.put("file", std::string(text));
    settings->setChild(L"preset_defaults", def);
  };
  // Stored before the binding, so the first load has to pick them up without a change event.
  storeFavourites({"user/A.preset"});
  storeDefault("user/A.preset");
  auto ops = boost::shared_ptr<DefaultBrowserOperations>(new DefaultBrowserOperations());
  BrowserModel model(ops);
  model.setFavoritesSettingsFile(settings, L"preset_favorites");
  model.setDefaultsSettingsFile(settings, L"preset_defaults");
  EXPECT_TRUE(model.isFavorite({L"user", L"A.preset"}));

  // Someone else edits the file: the change event reloads both, separators and all.
  storeFavourites({"user\\B.preset", "factory/Pads/"});
  storeDefault("factory\\Pads\\Soft.preset");
  settings->changed.fire(*settings);
  EXPECT_FALSE(model.isFavorite({L"user", L"A.preset"}));
  EXPECT_TRUE(model.isFavorite({L"user", L"B.preset"}));
  // The stored text was "factory/Pads/": the trailing separator is dropped, so it equals the path
  // of the folder.
  EXPECT_TRUE(model.isFavorite({L"factory", L"Pads"}));
  EXPECT_EQ(model.getDefaultPath(), (BrowserPath{L"factory", L"Pads", L"Soft.preset"}));

  // Without the keys both become empty.
  settings->setChild(L"preset_favorites", {});
  settings->setChild(L"preset_defaults", {});
  // One event serves both settings, so it is fired once after both keys were emptied.
  settings->changed.fire(*settings);
  EXPECT_TRUE(model.getFavorites().empty());
  EXPECT_TRUE(model.getDefaultPath().empty());

  // Unbound: later edits no longer reach the model.
  model.setFavorite({L"user", L"C.preset"}, true);
  model.setDefault({L"user", L"C.preset"});
  // Unbound after setting C: the values from before must remain although the file names D from
  // here on.
  model.setFavoritesSettingsFile(nullptr, L"");
  model.setDefaultsSettingsFile(nullptr, L"");
  storeFavourites({"user/D.preset"});
  storeDefault("user/D.preset");
  settings->changed.fire(*settings);
  EXPECT_TRUE(model.isFavorite({L"user", L"C.preset"}));
  EXPECT_FALSE(model.isFavorite({L"user", L"D.preset"}));
  EXPECT_EQ(model.getDefaultPath(), (BrowserPath{L"user", L"C.preset"}));
}

TEST(BrowserModelTest, CreateSubfolderRules) {
  TempDir dir("corvessa-browser-sub");
  auto ops = boost::shared_ptr<DefaultBrowserOperations>(new DefaultBrowserOperations());
  ops->addMount({L"user"}, FolderInfo{}, dir.path);
  BrowserModel model(ops);
  int events = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  model.folderChangedEvent.thenPlain(token, [&] { ++events; }, 0xFFFFFFFF);
  FolderInfo readOnly;
  readOnly.readOnly = true;
  // The flag in the entry passed in decides: the mount itself is writable, yet the request is
  // refused and no event is fired.
  EXPECT_FALSE(model.createSubfolder({{L"user"}, readOnly}, L"X"));
  EXPECT_FALSE(model.createSubfolder({{L"user"}, FolderInfo{}}, L""));
  EXPECT_EQ(events, 0);
  const auto made = model.createSubfolder({{L"user"}, FolderInfo{}}, L"X");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, (BrowserPath{L"user", L"X"}));
  EXPECT_EQ(events, 1);
}

TEST(FolderOperations, MountsFromFoldersAndSettings) {
  TempDir dir("corvessa-folders");
  FolderBrowserOperations ops;
  int changes = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  ops.changedEvent().thenPlain(token, [&] { ++changes; }, 0xFFFFFFFF);
  ops.setFactoryFolder(dir.path / "factory");
  // Only folders that have been set are mounted: one child now, two after the user folder is set.
  ASSERT_EQ(ops.root().children.size(), 1u);
  EXPECT_TRUE(ops.root().children[0].info.readOnly);
  ops.setUserFolder(dir.path / "user");
  EXPECT_EQ(ops.root().children.size(), 2u);
  const int before = changes;
  ops.setUserFolder(dir.path / "user");  // the same again: nothing rebuilt
  // Comparing with the earlier count, rather than a fixed number, leaves open how many events the
  // first set-up fires.
  EXPECT_EQ(changes, before);

  auto settings = boost::shared_ptr<SettingsFile>(new SettingsFile(SettingsFile::AtPath{}, dir.path / "f.conf"));
  boost::property_tree::ptree list, a, b, c, d;
  a.put("path", (dir.path / "Mine").string());
  b.put("path", (dir.path / "Other").string());
  b.put("id", "same");
  c.put("path", (dir.path / "Third").string());
  c.put("id", "same");
  d.put("id", "nopath");
  // Four entries give two mounts: the first gets an id derived from its path, the third is dropped
  // because its id repeats the second's, and the fourth has no path. With user and factory that
  // makes four children.
  for (auto* e : {&a, &b, &c, &d}) list.push_back({"", *e});
  settings->setChild(L"preset_folders", list);
  ops.setFoldersSettingsFile(settings, L"preset_folders");
  ASSERT_EQ(ops.root().children.size(), 4u);  // user, factory, Mine, the first "same"
  EXPECT_EQ(ops.root().children[2].info.name, L"Mine");
  EXPECT_EQ(ops.root().children[2].path.back(), FolderBrowserOperations::folderId((dir.path / "Mine").string()));
  EXPECT_EQ(ops.root().children[3].directory, dir.path / "Other");
  EXPECT_TRUE(ops.canAddFolders());

  ops.addFolder(dir.path / "Mine");  // listed already: nothing written
  // Skipped entries stay in the file: the list still has four items although two of them gave no
  // mount.
  EXPECT_EQ(settings->getChild(L"preset_folders", {}).size(), 4u);
  ops.addFolder(dir.path / "New");
  EXPECT_EQ(settings->getChild(L"preset_folders", {}).size(), 5u);
  // Adding a folder updates the mounts at once, without a fired change event.
  EXPECT_EQ(ops.root().children.size(), 5u);
  ops.renameFolder(dir.path / "New", L"Renamed");
  const auto renamed = settings->getChild(L"preset_folders", {});
  // New folders go to the end of the list, so the last entry is the one renamed. The new name is
  // kept under "alias", beside the path.
  EXPECT_EQ(std::prev(renamed.end())->second.get<std::string>("alias"), "Renamed");
  ops.removeFolder(dir.path / "New");
  EXPECT_EQ(settings->getChild(L"preset_folders", {}).size(), 4u);
}

// Builds preset bytes in which the metadata text follows three 32-bit integers and precedes the
// model data. The author is fixed, and the bank test expects that same name back.
std::string presetWithMetadata(const std::wstring& description) {
  PresetMetadata m;
  m.setDescription(description);
  m.setAuthor(L"Ana");
  std::ostringstream out;
  writeInt32(out, 6);
  writeInt32(out, 1010);
  writeInt32(out, 2);
  writeStringToStream(m.toText(), out);
  out << "model data";
  return out.str();
}

// A folder the user added under a name outside ASCII mounts under that name.
// Removing and renaming only write the list; the mounts follow the file's change report, and a
// report that brings nothing new rebuilds nothing.
TEST(FolderOperations, EditsWriteTheListAndMountsFollowTheChangeReport) {
  TempDir dir("corvessa-folder-edits");
  FolderBrowserOperations ops;
  int changes = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  ops.changedEvent().thenPlain(token, [&] { ++changes; }, 0xFFFFFFFF);
  ops.setFactoryFolder(dir.path / "factory");
  ops.setUserFolder(dir.path / "user");
  auto settings = boost::shared_ptr<SettingsFile>(new SettingsFile(SettingsFile::AtPath{}, dir.path / "f.conf"));
  boost::property_tree::ptree list, a, b;
  a.put("path", (dir.path / "Mine").string());
  a.put("id", "mine");
  b.put("path", (dir.path / "Keys").string());
  // The first entry brings its own id and the second has none, so both ways of naming a mount are
  // covered.
  for (auto* e : {&a, &b}) list.push_back({"", *e});
  settings->setChild(L"preset_folders", list);
  ops.setFoldersSettingsFile(settings, L"preset_folders");
  ASSERT_EQ(ops.root().children.size(), 4u);
  // This reference points into the mount tree, so it is used only up to the next rebuild, which
  // may replace the children.
  const FolderInfo& user = ops.root().children[0].info;
  // The first character of a sort key ranks the kind of folder: 1 for user, 2 for factory, 3 for
  // banks, and the digit "1" (code 49) for folders added by the user. Comparing keys as text
  // therefore gives that order before any name counts.
  EXPECT_EQ(user.sortKey, std::wstring(L"\x01User"));
  EXPECT_STREQ(user.icon, L"icons/user.vec");
  EXPECT_STREQ(user.openIcon, L"icons/user.vec");
  EXPECT_FALSE(user.readOnly);
  // The prefix is a separate string because in a single literal the "Fac" of "Factory" would be
  // read as more hex digits of the escape.
  EXPECT_EQ(ops.root().children[1].info.sortKey, std::wstring(1, L'\x02') + makeNaturalSortKey(L"Factory"));
  EXPECT_EQ(ops.root().children[1].info.icon, nullptr);
  EXPECT_EQ(ops.root().children[3].info.sortKey, L"1" + makeNaturalSortKey(L"Keys"));
  EXPECT_EQ(ops.root().children[3].path.back(), FolderBrowserOperations::folderId((dir.path / "Keys").string()));
  EXPECT_EQ(FolderBrowserOperations::folderId((dir.path / "Keys").string()),
            FolderBrowserOperations::folderId((dir.path / "Keys").string()));

  // A report with the list and the user folder as before rebuilds nothing.
  int before = changes;
  settings->changed.fire(*settings);
  EXPECT_EQ(changes, before);

  // Renaming keeps "path" and "id"; the mount's name follows on the report only.
  ops.renameFolder(fs::path(dir.path.string() + "//Mine"), L"Own");  // compared as file-system paths
  auto stored = settings->getChild(L"preset_folders", {});
  EXPECT_EQ(stored.begin()->second.get<std::string>("alias"), "Own");
  EXPECT_EQ(stored.begin()->second.get<std::string>("id"), "mine");
  EXPECT_EQ(stored.begin()->second.get<std::string>("path"), (dir.path / "Mine").string());
  // The list has the new name already, but the mount keeps the old one until the report below,
  // which causes exactly one rebuild.
  EXPECT_EQ(ops.root().children[2].info.name, L"Mine");
  settings->changed.fire(*settings);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(ops.root().children[2].info.name, L"Own");

  // Removing a folder that is not listed rewrites the same list.
  stored = settings->getChild(L"preset_folders", {});
  // stored is fetched again just above, since the comparison needs the list as it was right before
  // this call.
  ops.removeFolder(dir.path / "Elsewhere");
  EXPECT_EQ(settings->getChild(L"preset_folders", {}), stored);
  EXPECT_EQ(stored.size(), 2u);
  ops.removeFolder(dir.path / "Keys");
  EXPECT_EQ(settings->getChild(L"preset_folders", {}).size(), 1u);
  // The list is down to one entry, yet four mounts remain until the report arrives; then three are
  // left.
  EXPECT_EQ(ops.root().children.size(), 4u);
  settings->changed.fire(*settings);
  EXPECT_EQ(ops.root().children.size(), 3u);

  // Unbound: canAddFolders answers false and the edits leave the file alone.
  ops.setFoldersSettingsFile(nullptr, L"");
  EXPECT_FALSE(ops.canAddFolders());
  // Unlike an edit of the list, unbinding takes effect at once: the listed folders go and only
  // user and factory stay.
  EXPECT_EQ(ops.root().children.size(), 2u);
  ops.addFolder(dir.path / "New");
  EXPECT_EQ(settings->getChild(L"preset_folders", {}).size(), 1u);
  before = changes;
  // The file still fires, but the operations no longer listen, so nothing is rebuilt.
  settings->changed.fire(*settings);
  EXPECT_EQ(changes, before);
}

TEST(FolderOperations, AFolderNamedOutsideAsciiMountsUnderItsName) {
  TempDir dir("corvessa-folders");
  FolderBrowserOperations ops;
  auto settings = boost::shared_ptr<SettingsFile>(new SettingsFile(SettingsFile::AtPath{}, dir.path / "f.conf"));
  boost::property_tree::ptree list, a;
  a.put("path", (dir.path / "\xC3\x9C" "bung").string());
  list.push_back({"", a});
  settings->setChild(L"preset_folders", list);
  ops.setFoldersSettingsFile(settings, L"preset_folders");
  const auto& mounts = ops.root().children;
  // Looked up by directory rather than position, so the test does not depend on which other mounts
  // exist.
  const auto mount = std::find_if(mounts.begin(), mounts.end(),
                                  [&](const auto& m) { return m.directory == dir.path / "\xC3\x9C" "bung"; });
  // Must be an ASSERT: the next line dereferences the iterator.
  ASSERT_NE(mount, mounts.end());
  EXPECT_EQ(mount->info.name, L"\u00DCbung");
}

TEST(BankOperations, ListsOpensAndDescribesBankContent) {
  TempDir dir("corvessa-banks");
  const fs::path banks = dir.path / "banks";
  const std::string preset = presetWithMetadata(L"Lush #pad with #low-end");
  // The bank's index supplies an id and a display name, and its "qpre" folder is what makes it
  // count as a preset bank. The members cover a readable preset, an extension in capitals, a
  // foreign file type and a preset too short to hold metadata.
  writeFile(banks / "warm.bank",
            buildArchive({{"index.json", "{\"id\": \"warm\", \"name\": \"Warm Things\"}"},
                          {"qpre", "", true},
                          {"qpre/Pads", "", true},
                          {"qpre/Pads/Soft.qpre", preset},
                          {"qpre/Pads/SHOUT.QPRE", preset},
                          {"qpre/Pads/notes.txt", "x"},
                          {"qpre/Top.qpre", "short"}}));
  writeFile(banks / "samples.bank", buildArchive({{"samples", "", true}}));  // nothing for presets
  writeFile(banks / "plain.bank", buildArchive({{"qpre", "", true}}));       // no index: named by its file
  // A file that is not an archive must drop out of the listing without an error that would hide
  // the other banks.
  writeFile(banks / "broken.bank", "not an archive");
  // The first argument turns on the reading of metadata, which the description and tag checks
  // below need.
  PresetBrowserOperations ops(true, L"qpre", banks);
  ops.addFileFilter(FileFilter(L"Presets", {L"qpre"}));
  ops.setFactoryFolder(dir.path / "factory");

  auto top = ops.listFolder({});
  // Sorted so that the comparison does not depend on the order in which the banks were found.
  std::sort(top->folders.begin(), top->folders.end());
  EXPECT_EQ(top->folders, (std::vector<std::wstring>{L"factory", L"plain.bank", L"warm.bank"}));

  const auto bankInfo = ops.folderInfo({L"warm.bank"});
  EXPECT_EQ(bankInfo->name, L"Warm Things");
  EXPECT_EQ(bankInfo->sortKey[0], L'\x03');
  EXPECT_TRUE(bankInfo->readOnly);
  // Without an index the display name is the file name less ".bank".
  EXPECT_EQ(ops.folderInfo({L"plain.bank"})->name, L"plain");
  EXPECT_EQ(ops.folderInfo({L"warm.bank", L"Pads"})->icon, nullptr);

  const auto inside = ops.listFolder({L"warm.bank"});
  // The "qpre" level is left out of browser paths: "warm.bank" followed by "Pads" stands for
  // "qpre/Pads" in the archive. Members outside that folder, such as index.json, therefore don't
  // show up.
  EXPECT_EQ(inside->folders, (std::vector<std::wstring>{L"Pads"}));
  EXPECT_EQ(inside->files, (std::vector<std::wstring>{L"Top.qpre"}));
  // Files come in archive order. The filter ignores case, so SHOUT.QPRE stays and notes.txt goes.
  EXPECT_EQ(ops.listFolder({L"warm.bank", L"Pads"})->files, (std::vector<std::wstring>{L"Soft.qpre", L"SHOUT.QPRE"}));

  auto in = ops.openForReading({L"warm.bank", L"Pads", L"Soft.qpre"});
  ASSERT_TRUE(in);
  EXPECT_EQ(readAll(*in), preset);
  EXPECT_EQ(ops.openForReading({L"warm.bank", L"Pads"}), nullptr);
  // The name would lead back to an existing bank by way of "..", but a bank has to be a plain name
  // within the banks folder, so this throws instead of opening it.
  EXPECT_THROW(ops.openForReading({L"../banks/warm.bank", L"x"}), std::runtime_error);
  // The same path opened for reading above: exists() answers false for bank content, so it can't
  // be used to decide whether a bank file can be opened.
  EXPECT_FALSE(ops.exists({L"warm.bank", L"Pads", L"Soft.qpre"}));

  const auto info = ops.fileInfo({L"warm.bank", L"Pads", L"Soft.qpre"});
  EXPECT_EQ(info->description, L"Lush #pad with #low-end");
  EXPECT_EQ(info->author, L"Ana");
  EXPECT_EQ(info->tags, (std::vector<std::wstring>{L"pad", L"low-end"}));
  // Five bytes can't hold even two of the integers before the metadata; the result is an info with
  // empty fields, not an error.
  const auto shortInfo = ops.fileInfo({L"warm.bank", L"Top.qpre"});
  EXPECT_TRUE(shortInfo->description.empty());
  EXPECT_TRUE(shortInfo->tags.empty());
}

TEST(BankOperations, BankFolderImagesClimbToTheArchiveTop) {
  TempDir dir("corvessa-bank-images");
  const fs::path banks = dir.path / "banks";
  writeFile(banks / "artwork.bank", buildArchive({{"background.png", "top background"},
                                                  {"qpre", "", true},
                                                  {"qpre/Pads", "", true},
                                                  {"qpre/Pads/icon.png", "pads icon"},
                                                  {"qpre/Pads/Deep", "", true},
                                                  {"qpre/Leads", "", true},
                                                  {"qpre/Leads/background.png", "", true}}));  // a folder: no picture
  PresetBrowserOperations ops(false, L"qpre", banks);
  // The image is the nearest "background.png" found while climbing from the folder to the
  // archive's top, the second image the nearest "icon.png". "Deep" has neither, so it takes the
  // icon from "Pads" and the background from the top. A path not in the archive climbs the same
  // way. In "Leads" a folder bears the picture's name: it ends the climb, and the top's background
  // is not used.
  struct Case {
    BrowserPath path;
    const char* image;
    const char* secondImage;
  } cases[] = {
      {{L"artwork.bank"}, "top background", nullptr},
      {{L"artwork.bank", L"Pads"}, "top background", "pads icon"},
      {{L"artwork.bank", L"Pads", L"Deep"}, "top background", "pads icon"},
      {{L"artwork.bank", L"Pads", L"Not There"}, "top background", "pads icon"},
      {{L"artwork.bank", L"Leads"}, nullptr, nullptr},
  };
  // Maps a missing picture to a text, so that comparing is possible without a null check and a
  // failure prints something readable.
  const auto bytesOf = [](const ThumbnailPtr& p) { return p ? p->bytes() : std::string("(none)"); };
  for (const Case& c : cases) {
    const auto info = ops.folderInfo(c.path);
    ASSERT_TRUE(info) << toUtf8(c.path.back());
    EXPECT_EQ(bytesOf(info->image), c.image ? c.image : "(none)") << toUtf8(c.path.back());
    EXPECT_EQ(bytesOf(info->secondImage), c.secondImage ? c.secondImage : "(none)") << toUtf8(c.path.back());
  }
  // Each picture is read once and shared by every folder that shows it.
  EXPECT_EQ(ops.folderInfo({L"artwork.bank"})->image, ops.folderInfo({L"artwork.bank", L"Pads"})->image);
}

PluginProductInfo productInfo(const wchar_t* code, const wchar_t* name, const wchar_t* presetType) {
  PluginProductInfo info;
  info.codeText = code;
  info.nameText = name;
  info.presetTypeText = presetType;
  return info;
}

TEST(PresetStore, OneSharedStorePerPluginType) {
  TempDir dir("corvessa-store");
  // Sends the stores made in this test to the temporary folder. The setting is shared by the whole
  // process, so a later test that needs the ordinary folders has to reset it.
  setPresetStoreFolders(PresetStoreFolders{dir.path / "factory", dir.path / "user", dir.path / "banks"});
  // The code text is the key. The second request has the same code "qnlt", so it gets the existing
  // store although its name, type and flag differ.
  auto a = makePresetBrowserModel(nullptr, productInfo(L"qnlt", L"Limiter", L"qpre"), false);
  auto b = makePresetBrowserModel(nullptr, productInfo(L"qnlt", L"Other", L"x"), true);
  EXPECT_EQ(a, b);  // the second call's arguments are not used
  auto c = makePresetBrowserModel(nullptr, productInfo(L"qbrd", L"Braidline", L"qpre"), true);
  EXPECT_NE(a, c);
  const auto* limiterOps = dynamic_cast<const PresetBrowserOperations*>(a->operations().get());
  const auto* braidlineOps = dynamic_cast<const PresetBrowserOperations*>(c->operations().get());
  ASSERT_TRUE(limiterOps && braidlineOps);
  // The last argument of the factory call reaches the operations: false for the first code, true
  // for the other.
  EXPECT_FALSE(limiterOps->readsMetadata());
  EXPECT_TRUE(braidlineOps->readsMetadata());
  const auto top = a->operations()->listFolder({});
  EXPECT_EQ(top->folders, (std::vector<std::wstring>{L"user", L"factory"}));  // no settings file
  // Both pointers refer to one store, so both have to go before it can expire. c stays held, and
  // its store must still be found at the end.
  a.reset();
  b.reset();
  // Every holder let go: a new store is made and recorded, and answered while it is held.
  auto again = makePresetBrowserModel(nullptr, productInfo(L"qnlt", L"Limiter", L"qpre"), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(makePresetBrowserModel(nullptr, productInfo(L"qnlt", L"Limiter", L"qpre"), false), again);
  EXPECT_EQ(makePresetBrowserModel(nullptr, productInfo(L"qbrd", L"Braidline", L"qpre"), true), c);
}

TEST(PresetStore, FoldersFromTheNameAndTheCodeAndTheFilterFromThePresetType) {
  // Clears the folder override that another test may have left, since the paths below are those of
  // the real data folders.
  setPresetStoreFolders(std::nullopt);
  // This code is used by no other test here, so the call makes a new store and can't be answered
  // with one made earlier under other folders.
  auto model = makePresetBrowserModel(nullptr, productInfo(L"qzst", L"Store Test", L"qpre"), false);
  const auto& ops = model->operations();
  const EngineFolders& data = getDataFolder();
  ASSERT_EQ(ops->fileFilters().size(), 1u);
  EXPECT_EQ(ops->fileFilters()[0].getDescription(), L"qzst Preset");
  EXPECT_EQ(ops->fileFilters()[0].getExtensions(), (std::vector<std::wstring>{L"qpre"}));
  // The user's folder is named after the product's name, the factory folder after its code.
  EXPECT_EQ(ops->filePath({L"user"}), (data.userPresetsFolder / "Store Test" / "User Presets").lexically_normal());
  EXPECT_EQ(ops->filePath({L"factory"}), getFactoryPresetsFolder(data.dataFolder, L"qzst").lexically_normal());
  EXPECT_EQ(getFactoryPresetsFolder(data.dataFolder, L"qzst"), data.dataFolder / "presets" / "qzst" / "Factory Presets");
  EXPECT_EQ(makePresetFileFilter(productInfo(L"qnlt", L"Limiter", L"")).getExtensions(), std::vector<std::wstring>{});
}

TEST(PresetTagsTest, Hashtags) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> tags;
  };
  // A tag needs a word boundary before the "#" and at least two characters after it. Hyphen,
  // underscore and digits belong to the tag; comma and full stop end it.
  const Case cases[] = {
      {L"#ab", {L"ab"}},
      {L"x#ab", {}},               // no boundary
      {L"#a", {}},                 // too short
      {L"#ab, #cd.", {L"ab", L"cd"}},
      {L"#ab#cd ok", {}},          // runs into another "#": dropped
      {L"#low-end #snake_case #9th", {L"low-end", L"snake_case", L"9th"}},
      {L"no tags here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tagsFromDescription(c.text), c.tags) << std::string(toUtf8(c.text));
  // A span starts at the "#" and ends one past the last character: in "a #bc" that is 2 to 5.
  EXPECT_EQ(findHashtags(L"a #bc"), (std::vector<HashtagSpan>{{2, 5}}));
}

TEST(PresetTagsTest, VocabularyLookups) {
  // A line with a number and a colon opens a group and sets the shortest prefix that finds its
  // tags. Each further line holds a tag and, after a slash, its alias; blanks around them are
  // dropped.
  const auto tags = parseTagList("1:\n pad / pads\nbass/sub\n\n3:\nambient/amb\n");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].minimumPrefixLength, 1);
  EXPECT_EQ(tags[0].aliases, (std::vector<std::wstring>{L"pads"}));
  EXPECT_EQ(suggestTags(tags, L"P"), (std::vector<std::wstring>{L"pad"}));
  EXPECT_EQ(suggestTags(tags, L"s"), (std::vector<std::wstring>{}));  // aliases need one more character
  // "su" has the two characters an alias in this group needs, and the answer is the tag itself,
  // "bass", not the alias that matched.
  EXPECT_EQ(suggestTags(tags, L"su"), (std::vector<std::wstring>{L"bass"}));
  EXPECT_EQ(suggestTags(tags, L"a"), (std::vector<std::wstring>{}));  // the second group needs 3
  EXPECT_EQ(suggestTags(tags, L"amb"), (std::vector<std::wstring>{L"ambient"}));
  // "Sub" and "bass" lead to the same tag, which is listed once. "#pad" is not suggested, being a
  // hashtag in the text already.
  EXPECT_EQ(matchTags(tags, L"A big Sub bass #pad"), (std::vector<std::wstring>{L"bass"}));
  EXPECT_THROW(parseTagList("group:\n"), std::exception);
}

TEST(BrowserModelTest, BackgroundListingsAndCacheFlush) {
  TempDir dir("corvessa-browser-tasks");
  writeFile(dir.path / "user" / "Pads" / "Soft Pad.preset", "x");
  writeFile(dir.path / "user" / "Pads" / "Hard Pad.preset", "x");
  writeFile(dir.path / "user" / "Lead.preset", "x");
  auto ops = boost::shared_ptr<FolderBrowserOperations>(new FolderBrowserOperations());
  ops->setUserFolder(dir.path / "user");
  BrowserModel model(ops);
  TaskQueue queue(false, 5);
  queue.start();
  model.setTaskQueue(&queue);
  // Results come back through the main dispatch queue, and no event loop runs in a test. The test
  // therefore has to drain that queue itself, with a time limit so that a lost result fails
  // instead of hanging.
  auto& main = vl::dispatch::mainQueue();

  auto roots = model.getRootFolders();
  ASSERT_TRUE(main.drainUntil([&] { return roots->isReady(); }, std::chrono::seconds(5)));
  ASSERT_EQ(roots->get().size(), 2u);
  EXPECT_EQ(roots->get()[0].info.name, L"User");

  auto files = model.getFolderFiles({L"user", L"Pads"});
  auto found = model.search(L"pad");
  model.setFavorite({L"user", L"Lead.preset"}, true);
  auto favourites = model.getFavoriteFiles();
  // The three tasks were started without waiting in between, so they must all be ready before any
  // result is read.
  ASSERT_TRUE(main.drainUntil([&] { return files->isReady() && found->isReady() && favourites->isReady(); },
                              std::chrono::seconds(5)));
  EXPECT_EQ(files->get().size(), 2u);
  // The search ignores case and finds the two files in "Pads"; the folder, whose name matches too,
  // is not among the results.
  EXPECT_EQ(found->get().size(), 2u);
  ASSERT_EQ(favourites->get().size(), 1u);
  EXPECT_EQ(favourites->get()[0].info.name, L"Lead");

  // Two changes of the operations in a row: one flush held, one contents event.
  int contents = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  model.contentsChangedEvent.thenPlain(token, [&] { ++contents; }, 0xFFFFFFFF);
  ops->setUserFolder(dir.path / "other");
  // Back to the first folder right away, so that the second change arrives before the main queue
  // has been drained for the first.
  ops->setUserFolder(dir.path / "user");
  // Waiting for the event alone is not enough: the task queue must be empty too, or the check of
  // the cache could come too early.
  ASSERT_TRUE(main.drainUntil([&] { return contents > 0 && queue.pendingCount() == 0; }, std::chrono::seconds(5)));
  // The condition is never true, so this drains for the full 50 ms and gives a second event, if
  // there were one, time to be counted.
  main.drainUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(contents, 1);
  EXPECT_TRUE(model.cache()->root().children.empty());
  // Stopped explicitly while the model and the operations still exist. The queue was declared
  // after them and would be destroyed first, with the model still holding its address.
  queue.stop(true);
}

TEST(BankOperations, ABankIsListedUnderItsIdAndInstallingOneListsTheTopAgain) {
  TempDir dir("corvessa-bank-install");
  const fs::path banks = dir.path / "banks";
  fs::create_directories(banks);
  PresetBrowserOperations ops(false, L"qpre", banks);
  int changes = 0;
  const EventToken token = boost::shared_ptr<int>(new int);
  ops.changedEvent().thenPlain(token, [&] { ++changes; }, 0xFFFFFFFF);
  // Polled once before counting, so that whatever the watcher reports about the initial state is
  // not taken for the installation.
  detail::pollWatchedFiles();
  const int before = changes;

  writeFile(banks / "download-3.bank",
            buildArchive({{"index.json", "{\"id\": \"strings\", \"name\": \"Strings\"}"},
                          {"qpre", "", true},
                          {"background.png", "art"}}));
  // Moves the folder's time stamp ahead, since a file added right after the first poll might leave
  // it the same and the poll would see no change.
  fs::last_write_time(banks, fs::last_write_time(banks) + std::chrono::seconds(10));
  detail::pollWatchedFiles();
  EXPECT_EQ(changes, before + 1);
  // Nothing changed since the last poll, so no second event may follow; otherwise each poll would
  // list everything again.
  detail::pollWatchedFiles();
  EXPECT_EQ(changes, before + 1);

  // The listed name is built from the id in the index plus ".bank", not from the file name
  // "download-3.bank".
  EXPECT_EQ(ops.listFolder({})->folders, (std::vector<std::wstring>{L"strings.bank"}));  // no mounts set
  // The folder is named after the id, but no file of that name lies in the banks folder.
  EXPECT_THROW(ops.folderInfo({L"strings.bank"}), std::runtime_error);
  EXPECT_THROW(ops.listFolder({L"strings.bank"}), std::runtime_error);
  // Under its file's name the bank opens, and the top-level picture serves every folder.
  const auto sub = ops.folderInfo({L"download-3.bank", L"Deep", L"Deeper"});
  ASSERT_TRUE(sub && sub->image);
  EXPECT_EQ(sub->image->bytes(), "art");
  EXPECT_FALSE(sub->secondImage);
  EXPECT_EQ(sub->name, L"Deeper");
  EXPECT_TRUE(sub->readOnly);
}

TEST(BankOperations, SampleBrowserListsSampleBanksAndReadsArtists) {
  TempDir dir("corvessa-sample-banks");
  const fs::path banks = dir.path / "banks";
  // A WAV file with two samples and an ID3 chunk. TPE1 is the ID3 frame for the artist, and the
  // zero byte before the text states its encoding.
  const std::string snare =
      test::wav16({1, 2}, 1, test::chunkLe("ID3 ", test::id3Tag(3, "TPE1", test::bytesOf({0}) + "Drummer")));
  writeFile(banks / "kit.bank",
            buildArchive({{"samples", "", true}, {"samples/Kick.wav", "RIFFkick"}, {"samples/Snare.wav", snare}}));
  writeFile(banks / "presets.bank", buildArchive({{"qpre", "", true}}));
  SampleBrowserOperations ops(banks);
  auto top = ops.listFolder({});
  // "presets.bank" has no "samples" folder and is left out, the reverse of the preset browser,
  // which skips banks that hold only samples.
  EXPECT_EQ(top->folders, (std::vector<std::wstring>{L"kit.bank"}));  // no mounts set: banks only
  // A damaged sample costs just the author: the info still comes back and nothing is thrown.
  EXPECT_TRUE(ops.fileInfo({L"kit.bank", L"Kick.wav"})->author.empty());  // not a readable sample
  EXPECT_EQ(ops.fileInfo({L"kit.bank", L"Snare.wav"})->author, L"Drummer");
  EXPECT_FALSE(ops.fileInfo({L"kit.bank", L"Snare.wav"})->unreadable);
}

}  // namespace
