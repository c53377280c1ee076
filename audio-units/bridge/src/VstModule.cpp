#include "VstModule.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <exception>

namespace quarrion {

std::shared_ptr<VstModule> VstModule::Create(const std::string& path, std::string& error,
                                             const std::string& entryName) {
  auto module = std::make_shared<VstModuleBundle>();
  if (!module->Load(path, error, entryName)) return nullptr;
  return module;
}

bool VstModuleBundle::Load(const std::string& path, std::string& error, const std::string& entryName) {
  entry_ = nullptr;
  // Code is loaded from absolute paths only: a relative path would depend on whatever the
  // working directory happens to be.
  if (path.empty() || path.front() != '/') {
    error = "Could not create Bundle for path: " + path + " (not an absolute path)";
    return false;
  }
  std::string reason;
  auto bundle = vl::bundle::Bundle::open(path, &reason);
  if (!bundle) {
    error = "Could not create Bundle for path: " + path;
    if (!reason.empty()) error += " (" + reason + ")";
    return false;
  }
  bundle_ = std::move(bundle);

  if (entryName.empty()) {
    entry_ = bundle_->function<AEffect*(audioMasterCallback)>("VSTPluginMain");
    if (!entry_) entry_ = bundle_->function<AEffect*(audioMasterCallback)>("main_macho");
  } else {
    entry_ = bundle_->function<AEffect*(audioMasterCallback)>(entryName, &reason);
    if (!entry_) error = reason;
  }
  return true;
}

AEffect* VstModuleBundle::CallEntry(audioMasterCallback host) { return entry_ ? entry_(host) : nullptr; }

EffectWrapper::~EffectWrapper() {
  // Runs on the main thread or the shutdown caller's thread, where nobody could be told of a
  // failure: a plug-in that throws while closing is logged and otherwise ignored.
  if (effect_) {
    try {
      effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
    } catch (const std::exception& e) {
      vl::log::printf(vl::log::Level::Error, "Bridgeling: plug-in threw while closing: %s", e.what());
    } catch (...) {
      vl::log::error("Bridgeling: plug-in threw while closing");
    }
  }
  effect_ = nullptr;
  module_.reset();
}

}  // namespace quarrion
