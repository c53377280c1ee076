// The Dynamics' cost per stereo sample at three rates, in process, and the ratio to ffmpeg's
// acompressor over the same audio in the same run (its start-up on a short file subtracted).
// Both compress by 4:1 above -20 dB; the ratio compares cost, not sound.
#include "Dynamics.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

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

constexpr double kSeconds = 120.0;
std::map<std::string, double> nsPerSample;

// Something like music: a few partials under a beat-like envelope.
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
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

using corvessa::bench::childrenCpuSeconds;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

void Dynamics(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId("qnot"), static_cast<float>(rate));
  h.setParameter(L"High Threshold", -20.0f);
  h.setParameter(L"High Ratio", 0.25f);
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
  nsPerSample["dynamics@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Dynamics)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAcompressor(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("dynamics-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [](const std::string& in) {
    return "ffmpeg -nostdin -v error -i '" + in +
           "' -af acompressor=threshold=0.1:ratio=4:attack=1:release=20:knee=2:detection=rms:link=average"
           " -f null - >/dev/null 2>&1";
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
  nsPerSample["acompressor@44100"] = ns;
}
BENCHMARK(FfmpegAcompressor)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ours = nsPerSample.find("dynamics@44100");
  const auto peer = nsPerSample.find("acompressor@44100");
  if (ours != nsPerSample.end() && peer != nsPerSample.end() && peer->second > 0)
    std::printf("Dynamics / acompressor time ratio: %.3f (%.2f vs %.2f ns per sample)\n", ours->second / peer->second,
                ours->second, peer->second);
  else
    std::printf("no ratio against acompressor (peer missing or failed)\n");
  return 0;
}
