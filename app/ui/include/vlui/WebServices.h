#pragma once

#include <brvtoolkit/Preferences.h>

#include <memory>

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// The toolkit's services keep their values in the application's user defaults.
std::shared_ptr<brv::Preferences> userDefaultsPreferences(std::shared_ptr<vl::pipeline::UserDefaults> defaults);

// Gives the update manager the running application: its folder and version, the beep, the
// error alert and the relaunch after an install.
void configureUpdates();
// At quit: the update staged in this run but not installed is removed.
void discardUninstalledUpdate();

}  // namespace vl::ui
