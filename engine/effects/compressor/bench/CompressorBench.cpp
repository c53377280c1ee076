// The Compressor's cost per stereo sample at three rates, in process and through effect-render,
// and its ratio in the same run to ffmpeg's "acompressor" and to the LSP stereo compressor (run
// by lv2apply, which hands the plug-in one frame per call, and, where liblilv was found at build
// time, hosted in process in 512-frame blocks). All compress peaks by 4:1 above -20 dB with a
// 1 ms attack and a 20 ms release; the ratios compare cost, not sound. Missing peers are
// installed with apt-get (ffmpeg, lsp-plugins-lv2, lilv-utils) or their ratios are skipped.
#include "PeerBench.h"
#if defined(DYNAMICS_BENCH_LILV)
#include "Lv2Peer.h"
#endif

namespace {

using namespace corvessa::bench;

constexpr double kSeconds = 120.0;
const std::vector<std::pair<std::wstring, float>> kSettings = {
    {L"Mode", 1.0f}, {L"Threshold", 0.1f}, {L"Ratio", 4.0f}, {L"Attack", 0.001f}, {L"Release", 0.02f}};
const char* kLsp = "http://lsp-plug.in/plugins/lv2/compressor_stereo";

void Compressor(benchmark::State& state) { runInProcess(state, "qncp", "compressor", kSeconds, kSettings); }
BENCHMARK(Compressor)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void CompressorEffectRender(benchmark::State& state) {
  const std::string program = effectRenderProgram();
  if (program.empty()) {
    state.SkipWithError("effect-render was not built");
    return;
  }
  runCommand(state, "compressor-effect-render", kSeconds, [&](const std::string& in, const std::string& out) {
    return program +
           " --code qncp --set Mode=1 --set Threshold=0.1 --set Ratio=4 --set Attack=0.001 --set Release=0.02 '" + in +
           "' '" + out + "'";
  });
}
BENCHMARK(CompressorEffectRender)->Iterations(3)->Unit(benchmark::kMillisecond);

// ffmpeg over 20 s of the music looped 30 times in one run, timed whole: next to ten minutes of
// audio its start-up is small, and a difference of two runs of a program whose start-up varies by
// tens of milliseconds would be noisier.
void FfmpegAcompressor(benchmark::State& state) {
  if (!ensurePeer("command -v ffmpeg", "ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  constexpr int kLoops = 30;
  constexpr double kFileSeconds = 20.0;
  const auto dir = std::filesystem::temp_directory_path() / ("acompressor-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.wav").string();
  corvessa::tools::writeFloatWav(in, music(44100.0, kFileSeconds));
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -stream_loop " +
                              std::to_string(kLoops - 1) + " -i '" + in +
                              "' -af acompressor=threshold=0.1:ratio=4:attack=1:release=20:detection=peak:link=maximum "
                              "-f null - >/dev/null 2>&1";
  double best = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command);
    if (s < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    best = std::min(best, s);
  }
  std::filesystem::remove_all(dir);
  if (best > 1e299) return;
  const double ns = best * 1e9 / (44100.0 * kFileSeconds * kLoops);
  state.counters["ns_per_sample"] = ns;
  results()["acompressor"] = ns;
}
BENCHMARK(FfmpegAcompressor)->Iterations(3)->Unit(benchmark::kMillisecond);

void LspCompressorLv2apply(benchmark::State& state) {
  if (!ensurePeer("command -v lv2apply && lv2ls | grep -q compressor_stereo", "lsp-plugins-lv2 lilv-utils")) {
    state.SkipWithError("lv2apply or the LSP compressor is not installed: no peer ratio");
    return;
  }
  runCommand(state, "lsp-compressor-lv2apply", 20.0, [](const std::string& in, const std::string& out) {
    return "lv2apply -i '" + in + "' -o '" + out + "' -c cm 0 -c al 0.1 -c cr 4 -c at 1 -c rt 20 " + kLsp;
  });
}
BENCHMARK(LspCompressorLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(DYNAMICS_BENCH_LILV)
void LspCompressorInProcess(benchmark::State& state) {
  const auto input = music(44100.0, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = runLv2Plugin(kLsp, {{"cm", 0.0f}, {"al", 0.1f}, {"cr", 4.0f}, {"at", 1.0f}, {"rt", 20.0f}},
                                  work.left, work.right, 44100.0, 512);
    if (s < 0) {
      state.SkipWithError("the LSP compressor is not installed: no peer ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  results()["lsp-compressor-inprocess"] = ns;
}
BENCHMARK(LspCompressorInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios({"compressor@44100", "compressor-effect-render"},
              {"acompressor", "lsp-compressor-inprocess", "lsp-compressor-lv2apply"});
  return 0;
}
