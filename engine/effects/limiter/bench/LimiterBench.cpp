// The Limiter's cost: ns per stereo frame at 44.1, 96 and 192 kHz over three minutes of
// music-like audio, then a table that sets it against its peers in turns (ours, peer, ours,
// peer...) at 44.1 and 96 kHz: LSP's and x42's limiters hosted in process in 512-frame blocks
// (where liblilv was found at build time; the packages are installed when missing:
// lsp-plugins-lv2, x42-plugins) and ffmpeg's "alimiter" run over a long input looped many times,
// so its start-up is a small part of its time. Each row prints ours / peer (below 1: ours is
// faster) with the spread over the pairs. Times are CPU times (ours: this thread; ffmpeg: its
// process), which a busy machine disturbs far less than wall time.
#include "Limiter.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#include "PairedBench.h"
#if defined(LIMITER_BENCH_LILV)
#include "Lv2Peer.h"
#endif

#include "ScratchFolder.h"

#include <stdexcept>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 180.0;

corvessa::tools::AudioData music(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.2;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t) +
                        0.2 * std::sin(2 * pi * 3520 * t) * std::exp(-beat * 30.0);
    a.left[i] = static_cast<float>(1.6 * env * tone);
    a.right[i] = static_cast<float>(1.5 * env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::loopedFfmpegNsPerFrame;

void Limiter(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId("qnlt"), static_cast<float>(rate));
  h.setParameter(L"Threshold", 0.8912509f);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    const double s = threadCpuSeconds() - start;
    best = std::min(best, s);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
}
BENCHMARK(Limiter)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr double kPairedSeconds = 60.0;
constexpr int kPairs = 7;

// Ours over `input` in 512-frame blocks: ns per stereo frame of one run.
double runOurs(EffectHarness& h, const corvessa::tools::AudioData& input) {
  auto work = input;
  const double start = threadCpuSeconds();
  h.processAll(work.left, work.right, 512);
  const double s = threadCpuSeconds() - start;
  benchmark::DoNotOptimize(work.left.data());
  return s * 1e9 / static_cast<double>(input.left.size());
}

bool ensurePackage(const std::string& check, const std::string& packages) {
  const std::string quiet = "(" + check + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) == 0) return true;
  const std::string install = "(apt-get install -y -q " + packages + " || sudo -n apt-get install -y -q " + packages +
                              ") >/dev/null 2>&1";
  return std::system(install.c_str()) == 0 && std::system(quiet.c_str()) == 0;
}

#if defined(LIMITER_BENCH_LILV)
double runLv2(const char* uri, const std::vector<std::pair<std::string, float>>& controls,
              const corvessa::tools::AudioData& input) {
  auto work = input;
  const double s = corvessa::bench::runLv2Plugin(uri, controls, work.left, work.right, input.sampleRate, 512);
  return s < 0 ? -1.0 : s * 1e9 / static_cast<double>(input.left.size());
}
#endif

void comparePeers() {
  using corvessa::bench::comparePaired;
  using corvessa::bench::printPaired;
  corvessa::bench::printPairedHeader("Limiter against its peers, in turns, 512-frame blocks");
  const bool haveFfmpeg = ensurePackage("command -v ffmpeg", "ffmpeg");
#if defined(LIMITER_BENCH_LILV)
  const bool haveLsp = ensurePackage("lv2ls | grep -q lsp-plug.in/plugins/lv2/limiter_stereo", "lsp-plugins-lv2 lilv-utils");
  const bool haveX42 = ensurePackage("lv2ls | grep -q gareus.org/oss/lv2/dpl#stereo", "x42-plugins lilv-utils");
#endif
  const vl::test::ScratchFolder scratch("limiter-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  for (const double rate : {44100.0, 96000.0}) {
    const std::string at = "@" + std::to_string(static_cast<int>(rate));
    const auto input = music(rate, kPairedSeconds);
    EffectHarness h(corvessa::fourCharId("qnlt"), static_cast<float>(rate));
    h.setParameter(L"Threshold", 0.8912509f);
    auto ours = [&] { return runOurs(h, input); };
#if defined(LIMITER_BENCH_LILV)
    // Set like ours: threshold -1 dB, no automatic level regulation, 2 ms look-ahead, 23 ms release.
    if (haveLsp)
      printPaired(comparePaired("limiter / lsp-limiter" + at, kPairs, ours, [&] {
        return runLv2("http://lsp-plug.in/plugins/lv2/limiter_stereo",
                      {{"th", 0.8912509f}, {"alr", 0.0f}, {"lk", 2.0f}, {"rt", 23.0f}}, input);
      }));
    else
      std::printf("limiter / lsp-limiter%s: lsp-plugins-lv2 is not installed: no ratio\n", at.c_str());
    // x42's digital peak limiter: -1 dB, 23 ms release, sample peaks (as ours).
    if (haveX42)
      printPaired(comparePaired("limiter / x42-dpl" + at, kPairs, ours, [&] {
        return runLv2("http://gareus.org/oss/lv2/dpl#stereo",
                      {{"threshold", -1.0f}, {"release", 0.023f}, {"truepeak", 0.0f}}, input);
      }));
    else
      std::printf("limiter / x42-dpl%s: x42-plugins is not installed: no ratio\n", at.c_str());
#else
    std::printf("limiter / LV2 peers%s: this build has no LV2 host (liblilv-dev): no ratio\n", at.c_str());
#endif
    if (haveFfmpeg) {
      // 20 s looped 30 times: ten minutes of audio.
      constexpr double kFileSeconds = 20.0;
      const std::string file = (dir / ("in" + at + ".wav")).string();
      corvessa::tools::writeFloatWav(file, music(rate, kFileSeconds));
      printPaired(comparePaired("limiter / ffmpeg-alimiter (looped input)" + at, 3, ours, [&] {
        return loopedFfmpegNsPerFrame(file, kFileSeconds, rate, "alimiter=limit=0.8912509:level=0");
      }));
    } else {
      std::printf("limiter / ffmpeg-alimiter%s: ffmpeg is not installed: no ratio\n", at.c_str());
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
