// The Etchband EQ's cost per stereo sample over 60 s at 44.1 and 96 kHz with a curve on both
// channels, the worst 64-frame sub-block (one in which a band changed, so both curves are fitted
// again), and the ratio in the same run, at both rates, to LSP's 32-band graphic equaliser and
// Calf's 30-band equaliser given the same curves (the ratios compare cost, not sound). Missing
// peers are installed with apt-get (lsp-plugins-lv2, calf-plugins, lilv-utils) or their ratios
// are skipped.
#include "EqualiserBench.h"

#include "GraphicEq.h"

#include <cmath>

namespace {

using namespace corvessa;
using namespace corvessa::bench;

constexpr double kSeconds = 60.0;
const std::int32_t kCode = fourCharId("qnge");

// A smile on the first channel and a tilt on the second, in dB at position x in −1..1.
float smile(float x) { return 8.0f * x * x - 2.0f; }
float tilt(float x) { return 6.0f * x; }

void shapeCurves(effects::testing::EffectHarness& h) {
  auto& m = dynamic_cast<graphiceq::GraphicEqEditorModel&>(h.model());
  for (int n = 1; n <= graphiceq::kBands; ++n) {
    const float x = static_cast<float>(n - 16) / 15.0f;
    m.band(0, n).bandGain.setValue(smile(x), ChangeFlags::Interactive);
    m.band(1, n).bandGain.setValue(tilt(x), ChangeFlags::Interactive);
  }
}

void Etchband(benchmark::State& state) { equaliser::runOurs(state, kCode, "etchband", kSeconds, shapeCurves); }
BENCHMARK(Etchband)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The worst sub-block: a band changes before each of 200 blocks of 64 frames.
void EtchbandBandChangeBlock(benchmark::State& state) {
  equaliser::runWorstBlock(state, kCode, "etchband", "a band change", 200, shapeCurves,
                           [](effects::testing::EffectHarness& h, int b) {
                             auto& m = dynamic_cast<graphiceq::GraphicEqEditorModel&>(h.model());
                             m.band(b % 2, 1 + b % graphiceq::kBands)
                                 .bandGain.setValue(static_cast<float>(b % 11) - 5.0f, ChangeFlags::Interactive);
                           });
}
BENCHMARK(EtchbandBandChangeBlock)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);

// LSP's stereo graphic equaliser has one curve for both channels (linear gains): the smile.
std::vector<std::pair<std::string, float>> lspGraphControls() {
  std::vector<std::pair<std::string, float>> controls;
  for (int n = 0; n < 32; ++n) {
    const float x = std::clamp(static_cast<float>(n - 15) / 15.0f, -1.0f, 1.0f);
    controls.emplace_back("g_" + std::to_string(n), std::pow(10.0f, smile(x) / 20.0f));
  }
  return controls;
}
const char* kLspGraphUri = "http://lsp-plug.in/plugins/lv2/graph_equalizer_x32_stereo";

// LSP's parametric equaliser with a bell at each of our band centres, the smile's gains and our
// bands' Q: the same count of second-order sections per channel as ours runs.
std::vector<std::pair<std::string, float>> lspParaControls(float rate) {
  std::vector<std::pair<std::string, float>> controls;
  const int bands = graphiceq::bandCountFor(rate);
  for (int i = 0; i < bands; ++i) {
    const std::string n = std::to_string(i);
    const float x = static_cast<float>(i + 1 - 16) / 15.0f;
    controls.insert(controls.end(), {{"ft_" + n, 1.0f},
                                     {"f_" + n, graphiceq::bandFrequency(static_cast<float>(i))},
                                     {"g_" + n, std::pow(10.0f, smile(x) / 20.0f)},
                                     {"q_" + n, static_cast<float>(graphiceq::kBandQ)}});
  }
  return controls;
}
const char* kLspParaUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo";

void LspGraphEqualizer(benchmark::State& state) {
  equaliser::runLv2Peer(state, "lsp-graph-equalizer-x32", kLspGraphUri, "graph_equalizer_x32_stereo", "lsp-plugins-lv2",
                        lspGraphControls());
}
BENCHMARK(LspGraphEqualizer)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Calf's bands are set per channel ("gain1n" left, "gain2n" right) as a fraction of its 18 dB
// gain scale; its channels are independent by default, as ours are here.
void CalfEqualizer30Band(benchmark::State& state) {
  std::vector<std::pair<std::string, float>> controls;
  for (int n = 1; n <= 30; ++n) {
    const float x = static_cast<float>(n - 15) / 15.0f;
    controls.emplace_back("gain1" + std::to_string(n), smile(x) / 18.0f);
    controls.emplace_back("gain2" + std::to_string(n), tilt(x) / 18.0f);
  }
  equaliser::runLv2Peer(state, "calf-equalizer-30band", "http://calf.sourceforge.net/plugins/Equalizer30Band",
                        "Equalizer30Band", "calf-plugins", controls);
}
BENCHMARK(CalfEqualizer30Band)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ours and LSP's equalisers in turns over the same minute of music, in process in 512-frame blocks.
void compareInTurns() {
  using corvessa::bench::comparePaired;
  using corvessa::bench::printPaired;
  printPairedHeader("Etchband EQ against LSP's graphic and parametric equalisers, in turns");
  if (!equaliser::haveLv2Peer("graph_equalizer_x32_stereo", "lsp-plugins-lv2")) {
    std::printf("LSP's equalisers cannot be hosted here (lsp-plugins-lv2, liblilv-dev): no ratio\n");
    return;
  }
  for (const double rate : {44100.0, 96000.0}) {
    const std::string at = "@" + std::to_string(static_cast<int>(rate));
    const auto input = music(rate, 60.0);
    effects::testing::EffectHarness h(kCode, static_cast<float>(rate));
    shapeCurves(h);
    auto ours = [&] { return equaliser::oursOnce(h, input); };
    const auto graph = lspGraphControls();
    printPaired(comparePaired("etchband / lsp-graph-equalizer-x32" + at, 7, ours,
                              [&] { return equaliser::lv2Once(kLspGraphUri, graph, input); }));
    const auto para = lspParaControls(static_cast<float>(rate));
    printPaired(comparePaired("etchband / lsp-para-equalizer (same bells)" + at, 7, ours,
                              [&] { return equaliser::lv2Once(kLspParaUri, para, input); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* rate : {"@44100", "@96000"})
    printRatios({std::string("etchband") + rate},
                {std::string("lsp-graph-equalizer-x32") + rate, std::string("calf-equalizer-30band") + rate});
  compareInTurns();
  return 0;
}
