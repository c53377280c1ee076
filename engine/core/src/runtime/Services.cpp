#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/Platform.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Tasks.h>
#include <corvessa/runtime/Text.h>

#include <boost/thread/recursive_mutex.hpp>

#include <cpuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvessa {

// --- library services ------------------------------------------------------------------------

namespace {

boost::recursive_mutex& libraryMutex() {
  static boost::recursive_mutex m;
  return m;
}
std::int64_t serviceCount = 0;

struct ServiceHooks {
  std::vector<std::pair<std::function<void()>, std::function<void()>>> hooks;
  static ServiceHooks& shared() {
    static ServiceHooks h;
    return h;
  }
};

void startServices() {
  startHeartBeat();
  createTaskQueues();
  startFileWatching();
  initResourceFolder();
  for (auto& [start, stop] : ServiceHooks::shared().hooks)
    if (start) start();
}

void stopServices() {
  stopFileWatching();
  clearResourceCache();
  auto& hooks = ServiceHooks::shared().hooks;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (it->second) it->second();
  destroyTaskQueues();
  stopHeartBeat();
}

}  // namespace

void registerLibraryService(std::function<void()> start, std::function<void()> stop) {
  boost::lock_guard<boost::recursive_mutex> lock(libraryMutex());
  ServiceHooks::shared().hooks.emplace_back(std::move(start), std::move(stop));
}

void retainServices() {
  boost::lock_guard<boost::recursive_mutex> lock(libraryMutex());
  if (serviceCount == 0) startServices();  // a failure propagates and the count stays
  ++serviceCount;
}

void releaseServices() {
  boost::lock_guard<boost::recursive_mutex> lock(libraryMutex());
  if (serviceCount-- == 1) stopServices();
}

void retainLibrary() { retainServices(); }
void releaseLibrary() { releaseServices(); }

std::int64_t getServiceCount() {
  boost::lock_guard<boost::recursive_mutex> lock(libraryMutex());
  return serviceCount;
}

// --- processor features ------------------------------------------------------------------------

const CpuFeatures& getCpuFeatures() {
  static char vendor[32] = {};
  static const CpuFeatures features = [] {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned highest = a;
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    f.vendor = vendor;
    if (highest != 0) {
      __cpuid(1, a, b, c, d);
      f.mmx = d & (1u << 23), f.sse = d & (1u << 25), f.sse2 = d & (1u << 26);
      f.sse3 = c & 1u, f.ssse3 = c & (1u << 9), f.fma = c & (1u << 12), f.sse41 = c & (1u << 19);
      f.sse42 = c & (1u << 20), f.avx = c & (1u << 28);
    }
    if (highest >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      f.avx2 = b & (1u << 5), f.avx512f = b & (1u << 16);
    }
    return f;
  }();
  return features;
}

// --- author, names -----------------------------------------------------------------------------

std::wstring getDefaultAuthor() {
  const std::wstring author = getGlobalSettingsFile()->getString(L"author", L"");
  return author.empty() ? getFullUserName() : author;
}

void setDefaultAuthor(const std::wstring& author) { getGlobalSettingsFile()->setString(L"author", author); }

std::wstring getMidiControllerName(std::int32_t n) {
  switch (n) {
    case -1: return L"None";
    case 1: return L"Mod Wheel";
    case 2: return L"Breath Control";
    case 11: return L"Expr Pedal";
    case 64: return L"Sustain Pedal";
    case 128: return L"Pitch Wheel";
    case 129: return L"Pressure";
    default: return L"CC " + std::to_wstring(n);
  }
}

// --- MIDI bindings -----------------------------------------------------------------------------

namespace {

// Decimal text as the bindings file holds it: leading white space and a sign, trailing text
// ignored. False when there is no number or it does not fit 32 bits.
bool parseDecimal(const std::string& text, std::int32_t& out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

MidiBindings::MidiBindings(const std::wstring& settingsName) : settings_(settingsName) {
  for (auto& e : table_) e.store(-1, std::memory_order_relaxed);
  load();
  settings_.changed.then(getEventToken(), [this](SettingsFile&) { load(); });
}

void MidiBindings::load() {
  const boost::property_tree::ptree bindings = settings_.getChild(L"bindings", {});
  for (auto& e : table_) e.store(-1, std::memory_order_relaxed);
  for (const auto& [name, value] : bindings) {
    std::int32_t controller = 0, parameter = 0;
    // A bad entry is skipped with a warning rather than ending the load: the file is the user's
    // to edit and serves every instance, so one mistyped line must neither fail the plug-in's
    // creation nor leave the bindings after it unread.
    if (!parseDecimal(name, controller) || !parseDecimal(value.data(), parameter)) {
      logWarning(L"Skipping bad MIDI binding '" + fromUtf8(name) + L"': '" + fromUtf8(value.data()) + L"' in " +
                 fromUtf8(settings_.getPath().string()));
      continue;
    }
    if (static_cast<std::uint32_t>(controller) <= 129u)
      table_[static_cast<std::size_t>(controller)].store(parameter, std::memory_order_relaxed);
  }
  changed.fire();
}

void MidiBindings::save() {
  boost::property_tree::ptree tree;
  for (int c = 0; c < kControllers; ++c) {
    const std::int32_t p = table_[static_cast<std::size_t>(c)].load(std::memory_order_relaxed);
    if (p >= 0) tree.push_back({std::to_string(c), boost::property_tree::ptree(std::to_string(p))});
  }
  settings_.setChild(L"bindings", tree);
}

void MidiBindings::bind(std::int32_t n, std::int32_t p) {
  bool removed = false;
  if (p >= 0)
    for (auto& e : table_)
      if (e.load(std::memory_order_relaxed) == p) {
        e.store(-1, std::memory_order_relaxed);
        removed = true;
      }
  if (n != -1 && static_cast<std::uint32_t>(n) <= 129u && table_[static_cast<std::size_t>(n)].load() != p) {
    table_[static_cast<std::size_t>(n)].store(p, std::memory_order_relaxed);
    changed.fire();
  } else if (removed) {
    changed.fire();
  }
}

std::int32_t MidiBindings::getControllerForParameter(std::int32_t p) const {
  if (p < 0) return -1;
  for (int c = 0; c < kControllers; ++c)
    if (table_[static_cast<std::size_t>(c)].load(std::memory_order_relaxed) == p) return c;
  return -1;
}

// --- dry/wet mix -------------------------------------------------------------------------------

void mixDryWetStereo(DryWetMixState& s, float* lo, float* ro, const float* lw, const float* rw, std::int32_t count,
                     float mix) {
  bool ramp = false;
  if (s.reset) {
    s.start = s.target = s.current = mix;
    s.counter = s.step = 0.0f;
    s.reset = false;
  } else {
    s.counter = 0.0f;
    const double difference = static_cast<double>(mix - s.target);
    if (difference > -1e-15 && difference < 1e-15) {
      s.start = s.target = s.current = mix;
      s.step = 0.0f;
    } else {
      s.start = s.current = s.target;
      s.target = mix;
      s.step = 1.0f / static_cast<float>(count);
      ramp = true;
    }
  }
  if (!ramp && mix > 0.99999905f) {
    std::memcpy(lo, lw, sizeof(float) * static_cast<std::size_t>(count));
    std::memcpy(ro, rw, sizeof(float) * static_cast<std::size_t>(count));
    return;
  }
  if (!ramp && mix <= 9.5367432e-7f) return;
  for (std::int32_t i = 0; i < count; ++i) {
    const float g = s.current;
    lo[i] = (lw[i] - lo[i]) * g + lo[i];
    ro[i] = (rw[i] - ro[i]) * g + ro[i];
    s.counter += 1.0f;
    s.current = s.start + (s.target - s.start) * (s.counter * s.step);
  }
}

}  // namespace corvessa
