#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What the test engine's plug-ins saw: the enhancer's tests load it as "Corvessa.core" and read
// the journal through the exported function below (the same copy of the library the bridge
// loaded, so the same journal).
namespace enhancer_test {

enum class Plugin : std::int32_t { Braidline = 1, Limiter = 2 };

struct ParameterWrite {
  Plugin plugin;
  int instance;  // 1, 2, ... in order of creation
  std::int32_t index;
  float value;
};

struct EngineJournal {
  std::mutex mutex;
  int created = 0;
  std::vector<ParameterWrite> writes;
  std::vector<std::pair<int, std::string>> chunks;  // (instance, state handed over)
  std::vector<std::pair<int, Plugin>> instances;    // (instance, which plug-in)
  int braidlineLatency = 0;                          // samples, for plug-ins created afterwards
  int limiterLatency = 0;
  bool limiterThrows = false;  // the Limiter's processing throws (the bridge reports a render error)

  void clear() {
    std::lock_guard lock(mutex);
    writes.clear();
    chunks.clear();
    instances.clear();
  }
  // The writes of one instance, in order.
  std::vector<std::pair<std::int32_t, float>> writesOf(int instance) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::int32_t, float>> out;
    for (const auto& w : writes)
      if (w.instance == instance) out.emplace_back(w.index, w.value);
    return out;
  }
};

using JournalProc = EngineJournal* (*)();
constexpr const char* kJournalFunction = "VelmoraTestEngineJournal";
constexpr int kBraidlineParameters = 179;
constexpr int kLimiterParameters = 5;

}  // namespace enhancer_test
