// Every DJ-collection test runs with settings in memory and HOME in a folder of its own, so that
// nothing reads or writes the user's own collections or settings.
#include <brvtag/dj/Traktor.h>

#include "DJFixtures.h"

#include <cstdlib>

namespace {

std::vector<brvtag::dj::RunningApplication> noProcesses() { return {}; }

class DJEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<djtest::TempFolder>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_->path() / ".local/share").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    ::setenv("VELMORA_LOG_STDERR", "0", 1);
    brvtag::dj::setSettingsStore(brvtag::dj::makeMemorySettingsStore());
    // Traktor names the start-up volume in every location; the test collections use this one.
    brvtag::dj::BRVTraktorTrack::setBootVolumeNameOverride("Macintosh HD");
    // No test sees the machine's real processes (another test process may be running a
    // stand-in Traktor); the test of the real process list installs it itself.
    brvtag::dj::setProcessListProvider(noProcesses);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<djtest::TempFolder> home_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DJEnvironment);

}  // namespace
