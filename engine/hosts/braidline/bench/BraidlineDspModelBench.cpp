// The DSP side of a Braidline instance: creating its DSP model (time and heap), rebuilding the
// modulation schedule after a routing change, and running it for one voice and block. Figures
// only: no other implementation of this schedule exists to compare against.
#include "../tests/DspModelHelpers.h"

#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/lanehost/ParameterOwnerTable.h>
#include <corvessa/runtime/RootContext.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <cstdio>

#include <malloc.h>

namespace corvessa::braidline {
namespace {

std::span<const std::int32_t> owners() {
  static const std::span<const std::int32_t> table = [] {
    PluginDescriptor d;
    d.id = fourCharId("qbrd");
    d.modelVersion = BraidlineEditorModel::kModelVersion;
    RootContext root;
    auto editor = makeEditorModel<BraidlineEditorModel>(d, HostContext{HostVst2, &root, nullptr});
    return buildParameterOwnerTable(*editor);
  }();
  return table;
}

// Large blocks are mapped apart from the heap arena. The model's own block (with its rings) is not
// the allocator's at all: "object bytes" gives its size, "resident bytes per model" what of it and
// of the heap the model really holds.
long heapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

// Resident memory of the process, in bytes, from its page tables (the kernel's running counters
// can lag behind): what a model really holds once built (its untouched ring pages are not among
// them).
long residentBytes() {
  long kilobytes = 0;
  if (std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "Rss: %ld kB", &kilobytes) == 1) break;
    std::fclose(f);
  }
  return kilobytes * 1024;
}

// A busy instance: every modulator in use, the 100 rows chaining modulators into each other and
// into the lanes, eight running modulator DSPs.
struct Busy {
  std::unique_ptr<BraidlineDspModel> model = std::make_unique<BraidlineDspModel>();
  std::vector<std::unique_ptr<ModulatorDsp>> dsps;
  ModulationSchedule schedule;
  std::array<ParameterSourceState, 8> states;
  std::unique_ptr<DspGraphStreamEntry> record = std::make_unique<DspGraphStreamEntry>();

  Busy() {
    BraidlineDspModel& m = *model;
    for (int slot = 0; slot < 32; ++slot) test::setModulatorType(m, slot, slot % 2 ? ModulatorType::Lfo : ModulatorType::Random);
    for (int r = 0; r < 100; ++r) {
      const int target = r < 96 ? m.modulators[static_cast<std::size_t>((r + 1) % 32)].getParameter(4 + r / 32).index
                                : m.lanes[static_cast<std::size_t>(r - 96)].getParameter(LaneDspModel::Gain).index;
      test::route(m, r, r < 8 ? r : 24 + r % 32, target, 0.1f);
    }
    for (int slot = 0; slot < 8; ++slot) {
      dsps.push_back(std::make_unique<ModulatorDsp>(slot % 2 ? ModulatorType::Lfo : ModulatorType::Random, 65, -1, true, 48000.0f));
      DataSlotTransfer t{dsps.back().get(), nullptr, nullptr};
      m.modulators[static_cast<std::size_t>(slot)].dsp.takeOver(t);
    }
    for (int i = 0; i < 8; ++i) states[static_cast<std::size_t>(i)].bind(&m.macroValues[static_cast<std::size_t>(i)]);
    schedule.bindModel(&m.scheduledSources(), nullptr);
    schedule.refresh(owners());
  }
  ~Busy() {
    for (auto& slot : model->modulators) {
      DataSlotTransfer none{};
      slot.dsp.takeOver(none);
    }
  }
};

void DspModelCreate(benchmark::State& state) {
  // What a model holds once built: the first four of the process, alive at once, so that none
  // sits in pages an earlier one left resident.
  static const double resident = [] {
    const long residentBefore = residentBytes();
    std::vector<std::unique_ptr<BraidlineDspModel>> alive;
    for (int i = 0; i < 4; ++i) alive.push_back(std::make_unique<BraidlineDspModel>());
    return static_cast<double>(residentBytes() - residentBefore) / 4.0;
  }();
  double heap = 0.0;
  for (auto _ : state) {
    const long before = heapBytes();
    auto model = std::make_unique<BraidlineDspModel>();
    heap = static_cast<double>(heapBytes() - before);
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["heap bytes per model"] = heap;
  state.counters["resident bytes per model"] = resident;
  state.counters["object bytes"] = static_cast<double>(sizeof(BraidlineDspModel));
}
BENCHMARK(DspModelCreate)->Unit(benchmark::kMillisecond);

void ScheduleRebuild(benchmark::State& state) {
  Busy b;
  for (auto _ : state) b.schedule.rebuild(owners());
  state.counters["steps"] = static_cast<double>(b.schedule.steps().size());
}
BENCHMARK(ScheduleRebuild)->Unit(benchmark::kMicrosecond);

// One voice and block of 64 samples: the routing groups and the 41 sources.
void ScheduleEvaluate(benchmark::State& state) {
  Busy b;
  for (auto _ : state) {
    ProcessContext c = test::blockOf(64);
    b.record->voiceCount = 0;
    updateScheduledParameters(b.schedule, c, 0, b.states.data(), 60.0f, 48000.0f, *b.record);
    for (std::int32_t i : b.model->publishList()) b.model->flatParameter(i).publishQueued = false;
    b.model->publishList().clear();
  }
}
BENCHMARK(ScheduleEvaluate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvessa::braidline

BENCHMARK_MAIN();
