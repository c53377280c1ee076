// Cairnbox's model side against Braidline's, in the same run: creating an instance (editor model
// and controller), heap memory per live instance, and loading a whole state whose seven lanes
// hold knotlets. Each benchmark reports Cairnbox's figure and its ratio to Braidline's.
#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>

#include <corvessa/runtime/RootContext.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

namespace corvessa {
namespace {

template <typename Model>
PluginDescriptor descriptor(const wchar_t* name, std::int32_t id) {
  PluginDescriptor d;
  d.displayName = name;
  d.fullName = name;
  d.id = id;
  d.modelVersion = Model::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

template <typename Model, typename Controller>
struct Plugin {
  // Declared without a general body: each host supplies its own specialization below, and a Plugin
  // of another pair would not link without one.
  static PluginDescriptor describe();
  // Declared first because the two initializers below pass its address on; members are built in
  // this order and destroyed in reverse, so the root outlives the model and controller pointers
  // held here.
  RootContext root;
  boost::shared_ptr<Model> model = makeEditorModel<Model>(describe(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<Controller> controller = makeController<Controller>(model, HostContext{HostVst2, &root, nullptr});
};

using Cairnbox = Plugin<cairnbox::CairnboxEditorModel, cairnbox::CairnboxController>;
using Braidline = Plugin<braidline::BraidlineEditorModel, braidline::BraidlineController>;

template <>
PluginDescriptor Cairnbox::describe() { return descriptor<cairnbox::CairnboxEditorModel>(L"Cairnbox", fourCharId("qcrn")); }
template <>
PluginDescriptor Braidline::describe() { return descriptor<braidline::BraidlineEditorModel>(L"Braidline", fourCharId("qbrd")); }

// A whole state with two Group knotlets in each of the seven lanes.
template <typename P>
const std::string& savedState() {
  // One string per plugin type, built on the first call and kept for the rest of the run.
  static const std::string state = [] {
    knotletgroup::registerKnotletGroup();
    P p;
    int n = 0;
    // n runs on across the lanes, so no two knotlets share a name: the first lane gets Groupa and
    // Groupb, the seventh Groupm and Groupn.
    for (auto& lane : p.model->lanes)
      for (int k = 0; k < 2; ++k)
        lane.knotlets.add(boost::make_shared<KnotletInstance>(
            knotletgroup::kId, u"Group" + std::u16string(1, static_cast<char16_t>(u'a' + n++)), &p.root));
    std::ostringstream out;
    p.controller->saveState(out);
    return out.str();
  }();
  return state;
}

// Large blocks (the display histories) are mapped apart from the heap arena.
long heapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

// Mean wall time of one call, in seconds; runs is the divisor and must be at least 1.
template <typename F>
double seconds(int runs, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void Create(benchmark::State& state) {
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    // The instance dies at the end of the lambda, so the figure covers destruction as well as
    // construction. Each pass overwrites the one before, so the counters show the last iteration's
    // mean of five.
    ours = seconds(5, [] { Cairnbox p; benchmark::DoNotOptimize(p.model.get()); });
    theirs = seconds(5, [] { Braidline p; benchmark::DoNotOptimize(p.model.get()); });
  }
  state.counters["Cairnbox ms"] = ours * 1e3;
  state.counters["ratio to Braidline"] = ours / theirs;
}
BENCHMARK(Create)->Unit(benchmark::kMillisecond)->Iterations(3);

template <typename P>
double memoryPerInstance() {
  // Fetched before the baseline is read, so that neither the cached string nor the instance that
  // produced it counts towards the growth.
  const std::string& chunk = savedState<P>();
  const long before = heapBytes();
  std::vector<std::unique_ptr<P>> live;
  for (int i = 0; i < 4; ++i) {
    live.push_back(std::make_unique<P>());
    std::istringstream in(chunk);
    live.back()->controller->loadState(in, true);
  }
  // Read while live still owns the four instances and after the streams are gone: growth of
  // 8,000,000 bytes gives 2,000,000 per instance.
  return static_cast<double>(heapBytes() - before) / 4.0;
}

void MemoryPerInstance(benchmark::State& state) {
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours = memoryPerInstance<Cairnbox>();
    theirs = memoryPerInstance<Braidline>();
  }
  state.counters["Cairnbox heap bytes"] = ours;
  state.counters["ratio to Braidline"] = ours / theirs;
}
BENCHMARK(MemoryPerInstance)->Unit(benchmark::kMillisecond)->Iterations(2);

template <typename P>
double loadTime() {
  const std::string& chunk = savedState<P>();
  // Built outside the timed part and reused: the first of the five loads meets a fresh instance,
  // the other four load over the state already there.
  P p;
  return seconds(5, [&] {
    // Reading uses up a stream, so each run needs a new one; copying the chunk into it is part of
    // the measured time.
    std::istringstream in(chunk);
    benchmark::DoNotOptimize(p.controller->loadState(in, true));
  });
}

void LoadSevenLanesOfKnotlets(benchmark::State& state) {
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    ours = loadTime<Cairnbox>();
    theirs = loadTime<Braidline>();
  }
  state.counters["Cairnbox ms"] = ours * 1e3;
  state.counters["state bytes"] = static_cast<double>(savedState<Cairnbox>().size());
  state.counters["ratio to Braidline"] = ours / theirs;
}
BENCHMARK(LoadSevenLanesOfKnotlets)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvessa

BENCHMARK_MAIN();
