#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The process-wide registry of plug-in types. Each type registers itself once from a static
// initialiser of the library (before any entry point can be called); afterwards the table is
// only read, from any thread, without a lock. Nothing is ever removed.
namespace corvessa {

class Editor;
class EditorModel;
class Controller;
class DspModel;
class RootContext;
struct PluginComponents;

struct PluginProductInfo {
  std::wstring codeText;
  std::wstring fullNameText;
  std::wstring nameText;
  std::wstring presetTypeText;
  std::int32_t colour = 0;  // ARGB
  bool knotlet = false;

  const std::wstring& code() const { return codeText; }
  const std::wstring& fullName() const { return fullNameText; }
  const std::wstring& name() const { return nameText; }
  const std::wstring& presetType() const { return presetTypeText; }
  bool isKnotlet() const { return knotlet; }
  void clear() { *this = PluginProductInfo{}; }
};

struct PluginDescriptor {
  const wchar_t* displayName = nullptr;
  const wchar_t* fullName = nullptr;
  std::int32_t id = 0;
  std::int32_t modelVersion = 0;
  std::int32_t version = 0;  // major * 65536 + minor * 256 + patch
  bool isInstrument = false;
  bool isEffect = false;
  bool isEffectsHost = false;
  bool receivesMidi = false;
  std::int32_t auxInputChannels = 0;
  std::int32_t auxOutputChannels = 0;
  std::int32_t category = 0;
  std::uint32_t classId[4] = {0, 0, 0, 0};
  PluginProductInfo productInfo;
};

// The host an instance lives in.
enum HostKind : std::int32_t { HostVst2 = 0, HostVst3 = 1, HostAudioUnit = 2, HostKnotlet = 3, HostAax = 5 };

struct HostContext {
  std::int32_t kind = HostVst2;
  RootContext* rootContext = nullptr;
  // The components of the Host Proxy in front of a nested effects host; null otherwise.
  const PluginComponents* parent = nullptr;
};

// The four parts of one plug-in instance. Assignment moves the pointers in and leaves the
// source empty; destruction releases them last member first.
struct PluginComponents {
  boost::shared_ptr<Editor> editor;
  boost::shared_ptr<EditorModel> editorModel;
  boost::shared_ptr<Controller> controller;
  boost::shared_ptr<DspModel> dspModel;

  PluginComponents() = default;
  PluginComponents(const PluginComponents&) = default;
  PluginComponents(PluginComponents&&) = default;
  PluginComponents& operator=(PluginComponents&& other) noexcept {
    editor = std::move(other.editor);
    editorModel = std::move(other.editorModel);
    controller = std::move(other.controller);
    dspModel = std::move(other.dspModel);
    return *this;
  }
  PluginComponents& operator=(PluginComponents& other) noexcept { return *this = std::move(other); }
  ~PluginComponents() {
    dspModel.reset();
    controller.reset();
    editorModel.reset();
    editor.reset();
  }
  bool empty() const { return !editor && !editorModel && !controller && !dspModel; }
};

using PluginInfoFunction = void (*)(PluginDescriptor& out, std::int32_t hostKind);
using PluginCreateFunction = PluginComponents (*)(HostContext context);

inline constexpr int kMaxRegisteredPlugins = 100;

// Stores the triple in the first free entry; false when all 100 are used.
bool registerPlugin(std::int32_t id, PluginInfoFunction info, PluginCreateFunction create);
// True while every registerPlugin call so far succeeded: what the engine bundle reports to a
// loader that asks whether each of its plug-in types registered.
bool everyRegistrationSucceeded();
// The empty descriptor for an unknown id (and for 0).
PluginDescriptor getPluginDescriptor(std::int32_t id, std::int32_t hostKind);
// Four empty pointers for an unknown id (and for 0).
PluginComponents createPlugin(std::int32_t id, HostContext context);
std::vector<std::int32_t> getRegisteredPluginIds();

constexpr std::int32_t fourCharId(const char (&s)[5]) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}

}  // namespace corvessa
