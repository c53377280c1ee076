// The Gate's cost per stereo sample at three rates, in process and through effect-render, and
// its ratio in the same run to ffmpeg's "agate" and to the LSP stereo gate (run by lv2apply, which
// hands the plug-in one frame per call, and, where liblilv was found at build time, hosted in
// process in 512-frame blocks). All gate at -20 dB by 24 dB with a 5 ms attack and a 25 ms
// release; the ratios compare cost, not sound. Missing peers are installed with apt-get (ffmpeg,
// lsp-plugins-lv2, lilv-utils) or their ratios are skipped.
#include "PeerBench.h"
#if defined(DYNAMICS_BENCH_LILV)
#include "Lv2Peer.h"
#endif

namespace {

using namespace corvessa::bench;

constexpr double kSeconds = 120.0;
const std::vector<std::pair<std::wstring, float>> kSettings = {
    {L"Threshold", 0.1f}, {L"Range", 0.93690f}, {L"Attack", 0.005f}, {L"Release", 0.025f}};
const char* kLsp = "http://lsp-plug.in/plugins/lv2/gate_stereo";

void Gate(benchmark::State& state) { runInProcess(state, "qngt", "gate", kSeconds, kSettings); }
BENCHMARK(Gate)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void GateEffectRender(benchmark::State& state) {
  const std::string program = effectRenderProgram();
  if (program.empty()) {
    state.SkipWithError("effect-render was not built");
    return;
  }
  runCommand(state, "gate-effect-render", kSeconds, [&](const std::string& in, const std::string& out) {
    return program +
           " --code qngt --set Threshold=0.1 --set Range=0.9369 --set Attack=0.005 --set Release=0.025 '" + in +
           "' '" + out + "'";
  });
}
BENCHMARK(GateEffectRender)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAgate(benchmark::State& state) {
  if (!ensurePeer("command -v ffmpeg", "ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  runCommand(state, "agate", kSeconds, [](const std::string& in, const std::string&) {
    return "ffmpeg -nostdin -v error -i '" + in +
           "' -af agate=threshold=0.1:range=0.0631:attack=5:release=25:detection=peak:link=maximum -f null -";
  });
}
BENCHMARK(FfmpegAgate)->Iterations(3)->Unit(benchmark::kMillisecond);

void LspGateLv2apply(benchmark::State& state) {
  if (!ensurePeer("command -v lv2apply && lv2ls | grep -q gate_stereo", "lsp-plugins-lv2 lilv-utils")) {
    state.SkipWithError("lv2apply or the LSP gate is not installed: no peer ratio");
    return;
  }
  runCommand(state, "lsp-gate-lv2apply", 20.0, [](const std::string& in, const std::string& out) {
    return "lv2apply -i '" + in + "' -o '" + out + "' -c gt 0.1 -c gr 0.0631 -c at 5 -c rt 25 " + kLsp;
  });
}
BENCHMARK(LspGateLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(DYNAMICS_BENCH_LILV)
void LspGateInProcess(benchmark::State& state) {
  const auto input = music(44100.0, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = runLv2Plugin(kLsp, {{"gt", 0.1f}, {"gr", 0.0631f}, {"at", 5.0f}, {"rt", 25.0f}},
                                  work.left, work.right, 44100.0, 512);
    if (s < 0) {
      state.SkipWithError("the LSP gate is not installed: no peer ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  results()["lsp-gate-inprocess"] = ns;
}
BENCHMARK(LspGateInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios({"gate@44100", "gate-effect-render"}, {"agate", "lsp-gate-inprocess", "lsp-gate-lv2apply"});
  return 0;
}
