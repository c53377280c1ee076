#pragma once

#include <vlvst2/VST2.h>

#include <memory>
#include <string>

namespace vl::bundle {
class Bundle;
}

namespace quarrion {

// One loaded code bundle and its VST2 entry point. The bundle's code stays in the process until
// it exits, so a plug-in's functions remain valid after its module is dropped.
class VstModule {
 public:
  // Calls the entry point with the host callback; null when there is no entry point.
  virtual AEffect* CallEntry(audioMasterCallback host) = 0;
  virtual ~VstModule() = default;
  // Opens the bundle at `path` and looks up the entry point; false (with a reason in `error`)
  // when the bundle cannot be opened. An entry name that is not found still succeeds, with no
  // entry point.
  virtual bool Load(const std::string& path, std::string& error, const std::string& entryName) = 0;

  static std::shared_ptr<VstModule> Create(const std::string& path, std::string& error,
                                           const std::string& entryName);
};

// The module on our directory bundles (in place of a Core Foundation bundle).
class VstModuleBundle : public VstModule {
 public:
  AEffect* CallEntry(audioMasterCallback host) override;
  bool Load(const std::string& path, std::string& error, const std::string& entryName) override;

 private:
  std::shared_ptr<vl::bundle::Bundle> bundle_;
  VstPluginMainProc entry_ = nullptr;
};

// Owns one plug-in instance. Destroying it closes the plug-in (effClose) and then drops the
// module.
class EffectWrapper {
 public:
  EffectWrapper(std::shared_ptr<VstModule> module, AEffect* effect)
      : module_(std::move(module)), effect_(effect) {}
  ~EffectWrapper();
  EffectWrapper(const EffectWrapper&) = delete;
  EffectWrapper& operator=(const EffectWrapper&) = delete;

  AEffect* effect() const { return effect_; }

 private:
  std::shared_ptr<VstModule> module_;
  AEffect* effect_;
};

}  // namespace quarrion
