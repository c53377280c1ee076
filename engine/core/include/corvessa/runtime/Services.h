#pragma once

#include <corvessa/runtime/Events.h>
#include <corvessa/runtime/Files.h>

#include <atomic>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Process-wide services of the engine and small shared services.
namespace corvessa {

// --- library services ------------------------------------------------------------------------
// The first plug-in instance starts the services (heartbeat, task queues, file watching, the
// Resources folder and whatever other parts registered), the last one stops them. Start and
// stop run on the main thread under one recursive mutex.
void retainLibrary();
void releaseLibrary();
void retainServices();
void releaseServices();
std::int64_t getServiceCount();
// Parts of the engine that live with the services (the knotlet factory) register a start and
// a stop step; starts run after the Resources folder, stops before the task queues go.
void registerLibraryService(std::function<void()> start, std::function<void()> stop);

// --- processor features ------------------------------------------------------------------------
struct CpuFeatures {
  const char* vendor = nullptr;
  bool mmx = false, sse = false, sse2 = false, sse3 = false, ssse3 = false, fma = false, sse41 = false,
       sse42 = false, avx = false, avx2 = false, avx512f = false;
};
const CpuFeatures& getCpuFeatures();

// --- preset author -----------------------------------------------------------------------------
// "author" of the global settings file, else the user's full name.
std::wstring getDefaultAuthor();
void setDefaultAuthor(const std::wstring& author);

// --- file filters and controller names ---------------------------------------------------------
class FileFilter {
 public:
  FileFilter(std::wstring description, std::vector<std::wstring> extensions)
      : description_(std::move(description)), extensions_(std::move(extensions)) {}
  const std::wstring& getDescription() const { return description_; }
  const std::vector<std::wstring>& getExtensions() const { return extensions_; }

 private:
  std::wstring description_;
  std::vector<std::wstring> extensions_;
  std::vector<std::wstring> further_;
};

// 0..127 MIDI controllers, 128 pitch wheel, 129 pressure, -1 none.
std::wstring getMidiControllerName(std::int32_t controller);

// --- MIDI bindings -----------------------------------------------------------------------------
// Which parameter each MIDI controller (0..127, 128 pitch wheel, 129 pressure) drives, for one
// plug-in type, kept in "<id>.midi.conf" in the data folder and shared by all its instances.
// Load, save and bind run on the main thread; the audio thread asks getParameterForController
// and sets the last controller (relaxed atomic words, no lock, no allocation).
//
// A member of the file that is not a decimal number is logged and skipped: a bad file never
// makes the plug-in's creation (or a reload) fail.
class MidiBindings : public EventTokenProvider {
 public:
  static constexpr int kControllers = 130;

  explicit MidiBindings(const std::wstring& settingsName);

  EventSlot<> changed;

  void load();
  void save();
  void bind(std::int32_t controller, std::int32_t parameter);
  std::int32_t getParameterForController(std::int32_t controller) const {
    if (static_cast<std::uint32_t>(controller) > 129u) return -1;
    return table_[static_cast<std::size_t>(controller)].load(std::memory_order_relaxed);
  }
  std::int32_t getControllerForParameter(std::int32_t parameter) const;
  void setLastController(std::int32_t controller) { last_.store(controller, std::memory_order_relaxed); }
  std::int32_t getLastController() const { return last_.load(std::memory_order_relaxed); }
  SettingsFile& getSettingsFile() { return settings_; }

 private:
  std::array<std::atomic<std::int32_t>, kControllers> table_;
  std::atomic<std::int32_t> last_{-1};
  SettingsFile settings_;
};

// --- dry/wet mix -------------------------------------------------------------------------------
struct DryWetMixState {
  float counter = 0.0f;
  float step = 0.0f;
  float start = 0.5f;
  float target = 0.5f;
  float current = 0.5f;
  bool reset = false;
};
// The outputs hold the dry signal on entry and the blend on return; a change of mix ramps
// linearly over exactly this block. Audio thread, no allocation.
void mixDryWetStereo(DryWetMixState& state, float* leftOut, float* rightOut, const float* leftWet,
                     const float* rightWet, std::int32_t count, float mix);

}  // namespace corvessa
