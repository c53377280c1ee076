// The Etchband EQ's cost per stereo sample over 60 s at 44.1 and 96 kHz with a curve on both
// channels, the worst 64-frame sub-block (one in which a band changed, so both curves are fitted
// again), and the ratio in the same run to LSP's 32-band graphic equaliser and Calf's 30-band
// equaliser, each run by lv2apply at its default settings (the ratios compare cost, not sound).
// Missing peers are installed with apt-get (lsp-plugins-lv2, calf-plugins, lilv-utils) or their
// ratios are skipped.
#include "PeerBench.h"

#include "GraphicEq.h"

namespace {

using namespace corvessa;
using namespace corvessa::bench;

constexpr double kSeconds = 60.0;
const char* kLsp = "http://lsp-plug.in/plugins/lv2/graph_equalizer_x32_stereo";
const char* kCalf = "http://calf.sourceforge.net/plugins/Equalizer30Band";

// A smile on the first channel and a tilt on the second.
void shapeCurves(graphiceq::GraphicEqEditorModel& m) {
  for (int n = 1; n <= graphiceq::kBands; ++n) {
    const float x = static_cast<float>(n - 16) / 15.0f;
    m.band(0, n).bandGain.setValue(8.0f * x * x - 2.0f, ChangeFlags::Interactive);
    m.band(1, n).bandGain.setValue(6.0f * x, ChangeFlags::Interactive);
  }
}

void Etchband(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  effects::testing::EffectHarness h(fourCharId("qnge"), static_cast<float>(rate));
  shapeCurves(dynamic_cast<graphiceq::GraphicEqEditorModel&>(h.model()));
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  results()["etchband@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Etchband)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The worst sub-block: a band changes before each of 200 blocks of 64 frames.
void EtchbandBandChangeBlock(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  effects::testing::EffectHarness h(fourCharId("qnge"), static_cast<float>(rate));
  auto& m = dynamic_cast<graphiceq::GraphicEqEditorModel&>(h.model());
  shapeCurves(m);
  const auto input = music(rate, 1.0);
  double worst = 0.0, sum = 0.0;
  int blocks = 0;
  for (auto _ : state) {
    for (int b = 0; b < 200; ++b) {
      m.band(b % 2, 1 + b % graphiceq::kBands).bandGain.setValue(static_cast<float>(b % 11) - 5.0f,
                                                                 ChangeFlags::Interactive);
      std::vector<float> l(input.left.begin() + 64 * b, input.left.begin() + 64 * (b + 1));
      std::vector<float> r(input.right.begin() + 64 * b, input.right.begin() + 64 * (b + 1));
      const double start = threadCpuSeconds();
      h.process(l.data(), r.data(), 64);
      const double t = threadCpuSeconds() - start;
      worst = std::max(worst, t);
      sum += t;
      ++blocks;
    }
  }
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["mean_block_us"] = sum * 1e6 / blocks;
  std::printf("etchband@%d: worst 64-frame block with a band change %.1f us (%.1f us mean; the block lasts %.1f us)\n",
              static_cast<int>(rate), worst * 1e6, sum * 1e6 / blocks, 64.0 / rate * 1e6);
}
BENCHMARK(EtchbandBandChangeBlock)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);

void peer(benchmark::State& state, const char* name, const char* uri, const char* lv2Name, const char* package) {
  const std::string check = std::string("command -v lv2apply && lv2ls | grep -q ") + lv2Name;
  if (!ensurePeer(check, std::string(package) + " lilv-utils")) {
    state.SkipWithError((std::string(name) + " is not installed: no peer ratio").c_str());
    return;
  }
  runCommand(state, name, 20.0, [uri](const std::string& in, const std::string& out) {
    return "lv2apply -i '" + in + "' -o '" + out + "' " + uri;
  });
}

void LspGraphEqualizerLv2apply(benchmark::State& state) {
  peer(state, "lsp-graph-equalizer-x32", kLsp, "graph_equalizer_x32_stereo", "lsp-plugins-lv2");
}
BENCHMARK(LspGraphEqualizerLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

void CalfEqualizer30BandLv2apply(benchmark::State& state) {
  peer(state, "calf-equalizer-30band", kCalf, "Equalizer30Band", "calf-plugins");
}
BENCHMARK(CalfEqualizer30BandLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios({"etchband@44100"}, {"lsp-graph-equalizer-x32", "calf-equalizer-30band"});
  return 0;
}
