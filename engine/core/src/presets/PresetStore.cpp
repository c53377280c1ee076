#include <corvessa/presets/PresetStore.h>

#include <corvessa/presets/BrowserOperations.h>

#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>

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

std::uint32_t codeKey(const std::wstring& code) {
  if (code.size() != 4) return 0;
  std::uint32_t key = 0;
  for (wchar_t c : code) key = (key << 8) | (static_cast<std::uint32_t>(c) & 0xFF);
  return key;
}

}  // namespace

void setPresetStoreFolders(const PresetStoreFolders& folders) {
  std::scoped_lock lock(storeMutex());
  folderOverride() = folders;
  storeMap().clear();
}

boost::shared_ptr<BrowserModel> makePresetBrowserModel(const boost::shared_ptr<SettingsFile>& settings,
                                                       const std::wstring& code, bool readsMetadata,
                                                       const std::wstring& name, const std::wstring& presetType) {
  std::scoped_lock lock(storeMutex());
  const std::uint32_t key = codeKey(code);
  if (auto it = storeMap().find(key); it != storeMap().end())
    if (auto model = it->second.lock()) return model;

  PresetStoreFolders folders;
  if (folderOverride()) {
    folders = *folderOverride();
  } else {
    const EngineFolders& data = getDataFolder();
    folders.factory = getFactoryPresetsFolder(data.dataFolder, code);
    folders.user = data.userPresetsFolder / pathFromWide(name.empty() ? code : name) / "User Presets";
  }
  auto operations =
      boost::shared_ptr<PresetBrowserOperations>(new PresetBrowserOperations(readsMetadata, presetType, folders.banks));
  operations->addFileFilter(FileFilter(code + L" Preset", presetType.empty() ? std::vector<std::wstring>{}
                                                                            : std::vector<std::wstring>{presetType}));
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
