/*
 * Hands out one shared preset browser model per product code, building it on first request. The
 * map holds weak pointers, so a model lives as long as its users, and a later request after that
 * builds a new one. The map and the folder override are used under one recursive mutex, which the
 * same thread may take again during a build without deadlock.
 */
#include <corvessa/presets/PresetStore.h>

#include <corvessa/presets/BrowserOperations.h>

#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <boost/weak_ptr.hpp>

#include <map>
#include <mutex>
#include <optional>

namespace corvessa {

namespace {

std::recursive_mutex& storeMutex() {
  static std::recursive_mutex m;
  return m;
}

std::map<std::uint32_t, boost::weak_ptr<BrowserModel>>& storeMap() {
  static std::map<std::uint32_t, boost::weak_ptr<BrowserModel>> m;
  return m;
}

std::optional<PresetStoreFolders>& folderOverride() {
  static std::optional<PresetStoreFolders> f;
  return f;
}

}  // namespace

void setPresetStoreFolders(const std::optional<PresetStoreFolders>& folders) {
  std::scoped_lock lock(storeMutex());
  folderOverride() = folders;
  // Forgets the models without destroying them: current holders keep the old folders, and the next
  // request builds a model with the new ones.
  storeMap().clear();
}

FileFilter makePresetFileFilter(const PluginProductInfo& info) {
  // A product without a preset type would otherwise accept only names ending in a bare dot.
  return FileFilter(info.code() + L" Preset", info.presetType().empty() ? std::vector<std::wstring>{}
                                                                        : std::vector<std::wstring>{info.presetType()});
}

boost::shared_ptr<BrowserModel> makePresetBrowserModel(const boost::shared_ptr<SettingsFile>& settings,
                                                       const PluginProductInfo& info, bool readsMetadata) {
  std::scoped_lock lock(storeMutex());
  const std::uint32_t key = fourCharCodeFromString(info.code());
  if (auto it = storeMap().find(key); it != storeMap().end())
    if (auto model = it->second.lock()) return model;

  PresetStoreFolders folders;
  if (folderOverride()) {
    folders = *folderOverride();
  } else {
    // folders.banks is not set here; an empty path makes the BankBrowserOperations constructor
    // pick the banks folder under the data folder.
    const EngineFolders& data = getDataFolder();
    folders.factory = getFactoryPresetsFolder(data.dataFolder, info.code());
    folders.user = data.userPresetsFolder / pathFromWide(info.name()) / "User Presets";
  }
  auto operations = boost::shared_ptr<PresetBrowserOperations>(
      new PresetBrowserOperations(readsMetadata, info.presetType(), folders.banks));
  operations->addFileFilter(makePresetFileFilter(info));
  // Factory before user: reloadFolders keeps its mounts while the list and the user folder are
  // unchanged, so a factory folder set last would not be mounted.
  operations->setFactoryFolder(folders.factory);
  operations->setUserFolder(folders.user);
  if (settings) operations->setFoldersSettingsFile(settings, L"preset_folders");
  auto model = boost::shared_ptr<BrowserModel>(new BrowserModel(operations));
  if (settings) {
    model->setFavoritesSettingsFile(settings, L"preset_favorites");
    model->setDefaultsSettingsFile(settings, L"preset_defaults");
  }
  storeMap()[key] = model;
  return model;
}

}  // namespace corvessa
