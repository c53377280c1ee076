// Cost of the 3-Band EQ, Bitcrush and Haas: ns per stereo sample over 60 s of music in 64-frame
// blocks at 44.1 and 96 kHz, the worst single block, and the ratio to the nearest ffmpeg filter
// over the same audio in the same run (lowshelf+highshelf, acrusher, haas; ffmpeg's start-up on
// a short file subtracted). ffmpeg is installed here when missing and the run has root;
// otherwise the ratios are skipped.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include <corvessa/runtime/Registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

constexpr double kSeconds = 60.0;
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
    const double env = std::exp(-std::fmod(t, 0.5) * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t) + 0.1 * std::sin(2 * pi * 3520 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

struct Effect {
  const char* name;
  const char code[5];
  std::vector<std::pair<const wchar_t*, float>> settings;
  const char* ffmpegFilter;
};

const Effect kEffects[] = {
    {"quickeq", "qnqe", {{L"Low", 6.0f}, {L"High", -6.0f}}, "lowshelf=f=220:g=6,highshelf=f=2200:g=-6"},
    {"bitcrush", "qnbc", {{L"Bits", 8.0f}, {L"Rate", 11025.0f}}, "acrusher=bits=8:samples=4:mode=lin"},
    {"haas", "qnha", {{L"Delay", 0.005f}}, "haas"},
};

void Ours(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  double best = 1e300, worst = 0.0;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at + 64 <= work.left.size(); at += 64) {
      const double t0 = threadCpuSeconds();
      h.process(work.left.data() + at, work.right.data() + at, 64);
      worst = std::max(worst, threadCpuSeconds() - t0);
    }
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.SetLabel(std::string(e.name) + "@" + std::to_string(static_cast<int>(rate)));
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_block_us"] = worst * 1e6;
  nsPerSample[std::string(e.name) + "@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

bool ffmpegReady() {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) return true;
  if (::geteuid() != 0) return false;
  std::system("(apt-get update -qq && apt-get install -y -qq ffmpeg) >/dev/null 2>&1");
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

void Ffmpeg(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!ffmpegReady()) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("tone-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(rate, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(rate, 0.1));
  auto command = [&](const std::string& in) {
    return "ffmpeg -nostdin -v error -i '" + in + "' -af " + e.ffmpegFilter + " -f null - >/dev/null 2>&1";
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
  if (best >= 1e300) return;
  const std::string key = std::string(e.name) + "@" + std::to_string(static_cast<int>(rate));
  const double ns = best * 1e9 / (rate * kSeconds);
  state.SetLabel("ffmpeg " + std::string(e.ffmpegFilter) + "@" + std::to_string(static_cast<int>(rate)));
  state.counters["ns_per_sample"] = ns;
  if (nsPerSample.count(key) && ns > 0) state.counters["ours_to_peer"] = nsPerSample[key] / ns;
}
BENCHMARK(Ffmpeg)->ArgsProduct({{0, 1, 2}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
