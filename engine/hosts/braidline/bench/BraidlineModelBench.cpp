// Creating a Braidline instance (editor model and controller) and loading a whole state into it,
// as the pipeline does two or three times per file: time per instance and resident memory per
// live instance.
#include <corvessa/braidline/BraidlineController.h>

#include <corvessa/runtime/RootContext.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

namespace corvessa::braidline {
namespace {

PluginDescriptor descriptor() {
  PluginDescriptor d;
  d.displayName = L"Braidline";
  d.fullName = L"Braidline";
  d.id = fourCharId("qbrd");
  d.modelVersion = BraidlineEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

struct Plugin {
  RootContext root;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(model, HostContext{HostVst2, &root, nullptr});
};

// A whole state with a few changed values, as a preset leaves it.
const std::string& savedState() {
  static const std::string state = [] {
    Plugin p;
    p.model->splitFrequency[0].setValue(120.0f, ChangeFlags::Interactive);
    p.model->lanes[5].gain.setValue(0.7f, ChangeFlags::Interactive);
    p.model->lanes[6].gain.setValue(1.4f, ChangeFlags::Interactive);
    std::ostringstream out;
    p.controller->saveState(out);
    return out.str();
  }();
  return state;
}

// Heap bytes in use: freed pages stay resident in the allocator, so the process's resident size
// would not show what a new instance takes.
// Large blocks (the display histories) are mapped apart from the heap arena.
long heapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

void CreateAndLoad(benchmark::State& state) {
  const std::string& chunk = savedState();
  for (auto _ : state) {
    Plugin p;
    std::istringstream in(chunk);
    benchmark::DoNotOptimize(p.controller->loadState(in, true));
  }
  state.counters["state bytes"] = static_cast<double>(chunk.size());
}
BENCHMARK(CreateAndLoad)->Unit(benchmark::kMillisecond);

void CreateOnly(benchmark::State& state) {
  for (auto _ : state) {
    Plugin p;
    benchmark::DoNotOptimize(p.model.get());
  }
}
BENCHMARK(CreateOnly)->Unit(benchmark::kMillisecond);

// Memory of live instances, each with a loaded state.
void ResidentMemory(benchmark::State& state) {
  const std::string& chunk = savedState();
  double perInstance = 0.0;
  for (auto _ : state) {
    const long before = heapBytes();
    std::vector<std::unique_ptr<Plugin>> live;
    for (int i = 0; i < 8; ++i) {
      live.push_back(std::make_unique<Plugin>());
      std::istringstream in(chunk);
      live.back()->controller->loadState(in, true);
    }
    perInstance = static_cast<double>(heapBytes() - before) / 8.0;
  }
  state.counters["heap bytes per instance"] = perInstance;
}
BENCHMARK(ResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The editor model alone, for telling its share from the controller's.
void ModelMemory(benchmark::State& state) {
  double perModel = 0.0;
  for (auto _ : state) {
    RootContext root;
    const long before = heapBytes();
    auto model = makeEditorModel<BraidlineEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});
    perModel = static_cast<double>(heapBytes() - before);
  }
  state.counters["heap bytes per model"] = perModel;
  // The model holds every parameter by value: their size decides most of it.
  state.counters["model object bytes"] = static_cast<double>(sizeof(BraidlineEditorModel));
  state.counters["bytes per float parameter"] = static_cast<double>(sizeof(FloatParameter));
}
BENCHMARK(ModelMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvessa::braidline

BENCHMARK_MAIN();
