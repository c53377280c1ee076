// The Compressor's cost per stereo sample at three rates, in process and through effect-render
// (and LSP's stereo compressor run by lv2apply, which hands the plug-in one frame per call, for
// its whole-program cost), then a table that sets ours against ffmpeg's "acompressor" and, where
// liblilv was found at build time, the LSP stereo compressor hosted in process in 512-frame
// blocks, in turns, as ours / peer (below 1: ours is faster) with the spread over the pairs. All
// compress peaks by 4:1 above -20 dB with a 1 ms attack and a 20 ms release; the ratios compare
// cost, not sound. Missing peers are installed with apt-get (ffmpeg, lsp-plugins-lv2,
// lilv-utils) or their ratios are skipped.
#include "PairedBench.h"
#include "PeerBench.h"
#include "ScratchFolder.h"
#if defined(DYNAMICS_BENCH_LILV)
#include "Lv2Peer.h"
#endif

namespace {

using namespace corvessa::bench;

constexpr double kSeconds = 120.0;
const std::vector<std::pair<std::wstring, float>> kSettings = {
    {L"Mode", 1.0f}, {L"Threshold", 0.1f}, {L"Ratio", 4.0f}, {L"Attack", 0.001f}, {L"Release", 0.02f}};
#if defined(DYNAMICS_BENCH_LILV)
const char* kLsp = "http://lsp-plug.in/plugins/lv2/compressor_stereo";
#endif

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

constexpr double kPairedSeconds = 60.0;
constexpr int kPairs = 7;

// Ours over `input` in 512-frame blocks: ns per stereo frame of one run (this thread's CPU time).
double runOursOnce(corvessa::effects::testing::EffectHarness& h, const corvessa::tools::AudioData& input) {
  auto work = input;
  const double start = threadCpuSeconds();
  h.processAll(work.left, work.right, 512);
  const double s = threadCpuSeconds() - start;
  benchmark::DoNotOptimize(work.left.data());
  return s * 1e9 / static_cast<double>(input.left.size());
}

// Ours against each peer in turns (ours, peer, ours, peer...) at 44.1 and 96 kHz: LSP's stereo
// compressor hosted in process in 512-frame blocks and ffmpeg's acompressor over 20 s of the
// music looped 30 times, timed whole (next to ten minutes of audio its start-up is small; it is
// counted, which only flatters ours).
void comparePeers() {
  printPairedHeader("Compressor against its peers, in turns, 512-frame blocks");
  const bool haveFfmpeg = ensurePeer("command -v ffmpeg", "ffmpeg");
#if defined(DYNAMICS_BENCH_LILV)
  const bool haveLsp = ensurePeer("lv2ls | grep -q lsp-plug.in/plugins/lv2/compressor_stereo", "lsp-plugins-lv2 lilv-utils");
#endif
  const vl::test::ScratchFolder scratch("compressor-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  for (const double rate : {44100.0, 96000.0}) {
    const std::string at = "@" + std::to_string(static_cast<int>(rate));
    const auto input = music(rate, kPairedSeconds);
    corvessa::effects::testing::EffectHarness h(corvessa::fourCharId("qncp"), static_cast<float>(rate));
    for (const auto& [parameter, value] : kSettings) h.setParameter(parameter, value);
    auto ours = [&] { return runOursOnce(h, input); };
#if defined(DYNAMICS_BENCH_LILV)
    if (haveLsp)
      printPaired(comparePaired("compressor / lsp-compressor" + at, kPairs, ours, [&] {
        auto work = input;
        const double s = runLv2Plugin(kLsp, {{"cm", 0.0f}, {"al", 0.1f}, {"cr", 4.0f}, {"at", 1.0f}, {"rt", 20.0f}},
                                      work.left, work.right, rate, 512);
        return s < 0 ? -1.0 : s * 1e9 / static_cast<double>(input.left.size());
      }));
    else
      std::printf("compressor / lsp-compressor%s: lsp-plugins-lv2 is not installed: no ratio\n", at.c_str());
#else
    std::printf("compressor / lsp-compressor%s: this build has no LV2 host (liblilv-dev): no ratio\n", at.c_str());
#endif
    if (haveFfmpeg) {
      constexpr double kFileSeconds = 20.0;
      const std::string file = (dir / ("in" + at + ".wav")).string();
      corvessa::tools::writeFloatWav(file, music(rate, kFileSeconds));
      printPaired(comparePaired("compressor / ffmpeg-acompressor (looped input)" + at, 3, ours, [&] {
        return loopedFfmpegNsPerFrame(file, kFileSeconds, rate,
                                      "acompressor=threshold=0.1:ratio=4:attack=1:release=20:detection=peak:link=maximum");
      }));
    } else {
      std::printf("compressor / ffmpeg-acompressor%s: ffmpeg is not installed: no ratio\n", at.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  comparePeers();
  return 0;
}
