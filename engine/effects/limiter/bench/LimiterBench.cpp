// The Limiter's cost: ns per stereo sample at 44.1, 96 and 192 kHz over three minutes of
// music-like audio, and, in the same run, the ratio to ffmpeg's "alimiter" on the same file
// (its start-up, measured on a short file, subtracted). Times are CPU times (ours: this thread;
// the peer: its process), which a busy machine disturbs far less than wall time. The peer is
// skipped when ffmpeg is missing (apt-get install ffmpeg). The LSP limiter is a second peer,
// run by lv2apply (which hands the plug-in one frame per call, so most of its time is the tool's)
// and, where liblilv was found at build time, hosted in-process in 512-frame blocks, which is the
// ratio that counts (apt-get install lsp-plugins-lv2 lilv-utils liblilv-dev).
#include "Limiter.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#if defined(LIMITER_BENCH_LILV)
#include "Lv2Peer.h"
#endif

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
std::map<std::string, double> nsPerSample;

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

using corvessa::bench::childrenCpuSeconds;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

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
  nsPerSample["limiter@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Limiter)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAlimiter(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("limiter-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [](const std::string& in) {
    return "ffmpeg -nostdin -v error -i '" + in + "' -af alimiter=limit=0.8912509:level=0 -f null - >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile));
    const double whole = timeCommand(command(longFile));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    best = std::min(best, whole - startup);
  }
  std::filesystem::remove_all(dir);
  const double ns = best * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["alimiter@44100"] = ns;
}
BENCHMARK(FfmpegAlimiter)->Iterations(3)->Unit(benchmark::kMillisecond);

const char* kLspLimiter = "http://lsp-plug.in/plugins/lv2/limiter_stereo";
// The LSP limiter set like ours: threshold -1 dB (linear), no automatic level regulation, a
// 2 ms look-ahead and a 23 ms release.
const char* kLspControls = "-c th 0.8912509 -c alr 0 -c lk 2 -c rt 23";

void LspLimiterLv2apply(benchmark::State& state) {
  if (std::system("command -v lv2apply >/dev/null 2>&1 && lv2ls 2>/dev/null | grep -q limiter_stereo") != 0) {
    state.SkipWithError("lv2apply or the LSP limiter is not installed: no peer ratio");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("limiter-lv2-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  constexpr double kPeerSeconds = 20.0;  // one frame per call: a shorter file keeps the run short
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kPeerSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [&](const std::string& in) {
    return std::string("lv2apply -i '") + in + "' -o '" + (dir / "out.wav").string() + "' " + kLspControls + " " +
           kLspLimiter + " >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile));
    const double whole = timeCommand(command(longFile));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("lv2apply failed");
      break;
    }
    best = std::min(best, whole - startup);
  }
  std::filesystem::remove_all(dir);
  const double ns = best * 1e9 / (44100.0 * kPeerSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["lsp-lv2apply@44100"] = ns;
}
BENCHMARK(LspLimiterLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(LIMITER_BENCH_LILV)
void LspLimiterInProcess(benchmark::State& state) {
  const auto input = music(44100.0, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = corvessa::bench::runLv2Plugin(
        kLspLimiter, {{"th", 0.8912509f}, {"alr", 0.0f}, {"lk", 2.0f}, {"rt", 23.0f}}, work.left, work.right, 44100.0,
        512);
    if (s < 0) {
      state.SkipWithError("the LSP limiter is not installed: no peer ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample["lsp-inprocess@44100"] = ns;
}
BENCHMARK(LspLimiterInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ours = nsPerSample.find("limiter@44100");
  for (const char* peer : {"alimiter@44100", "lsp-inprocess@44100", "lsp-lv2apply@44100"}) {
    const auto p = nsPerSample.find(peer);
    if (ours != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
      std::printf("Limiter / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", peer, ours->second / p->second,
                  ours->second, p->second);
    else
      std::printf("no ratio against %s (peer missing or failed)\n", peer);
  }
  return 0;
}
