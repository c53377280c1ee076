#pragma once

#include <corvessa/presets/BrowserModel.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Registry.h>

#include <boost/shared_ptr.hpp>

#include <filesystem>
#include <optional>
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

// The filter of a plug-in's preset files: "<code> Preset" over the preset type's extension.
FileFilter makePresetFileFilter(const PluginProductInfo& info);

// Answers the shared store of the plug-in type with that product's four-character code; while
// someone holds it, later calls answer it and their arguments are not used.
boost::shared_ptr<BrowserModel> makePresetBrowserModel(const boost::shared_ptr<SettingsFile>& settings,
                                                       const PluginProductInfo& info, bool readsMetadata);

// Tests and hosts that are not installed point the store's folders elsewhere.
// None: the engine's own folders again. Either way the stores made so far are forgotten.
void setPresetStoreFolders(const std::optional<PresetStoreFolders>& folders);

}  // namespace corvessa
