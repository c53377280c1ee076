#pragma once

#include <corvessa/presets/BrowserModel.h>
#include <corvessa/runtime/Files.h>

#include <boost/shared_ptr.hpp>

#include <filesystem>
#include <string>

// The preset store of one plug-in type: "factory" (the data folder's presets/<code>/Factory
// Presets, read-only), "user" (the user's preset base folder/<name>/User Presets), the folders
// the user added ("preset_folders") and the installed banks, with the favourites and the default
// preset in the plug-in's settings file. One store per plug-in type is shared while someone
// holds it; the map of stores is guarded by one process-wide recursive mutex.
namespace corvessa {

struct PresetStoreFolders {
  std::filesystem::path factory;
  std::filesystem::path user;
  std::filesystem::path banks;  // empty: the engine data folder's "banks"
};

// Answers the shared store of the plug-in with that four-character code. `name` names the user
// folder and `presetType` is the preset file extension ("vstpreset"-like, without the dot).
boost::shared_ptr<BrowserModel> makePresetBrowserModel(const boost::shared_ptr<SettingsFile>& settings,
                                                       const std::wstring& code, bool readsMetadata,
                                                       const std::wstring& name = {},
                                                       const std::wstring& presetType = {});

// Tests and hosts that are not installed point the store's folders elsewhere.
void setPresetStoreFolders(const PresetStoreFolders& folders);

}  // namespace corvessa
