#pragma once

#include <brvtoolkit/CrashMonitor.h>
#include <vlpipeline/UserDefaults.h>

#include <memory>

namespace vl::ui::test {

// Makes a test's own defaults the process-wide ones, and lets them go again when it ends.
// Defaults write their pending changes to their file when they go, and process-wide holders
// keep them until the program ends: the standard-defaults holder, the shared crash monitor
// (its store) and the shared template manager, which both take the standard defaults they first
// meet. A write at exit lands after the test removed its temporary folder, and makes that folder
// again: one folder a test and run. Declared right after the test's temporary folder (so
// destroyed just before it), this writes what is pending while the folder is still there, so
// nothing is left to write at exit, and drops the holders it can.
class StandardDefaultsScope {
 public:
  StandardDefaultsScope() = default;
  explicit StandardDefaultsScope(std::shared_ptr<vl::pipeline::UserDefaults> defaults) { set(std::move(defaults)); }
  ~StandardDefaultsScope() {
    brv::BRVCrashMonitor::sharedMonitor().setStore(nullptr);
    vl::pipeline::UserDefaults::setStandard(nullptr);
    if (defaults_) defaults_->synchronize();
  }
  StandardDefaultsScope(const StandardDefaultsScope&) = delete;
  StandardDefaultsScope& operator=(const StandardDefaultsScope&) = delete;

  void set(std::shared_ptr<vl::pipeline::UserDefaults> defaults) {
    defaults_ = defaults;
    vl::pipeline::UserDefaults::setStandard(std::move(defaults));
  }

 private:
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
};

}  // namespace vl::ui::test
