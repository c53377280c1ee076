// Cost of the 3-Band EQ, Bitcrush and Haas: ns per stereo sample over 60 s of music in 64-frame
// blocks at 44.1 and 96 kHz, the worst single block, and the ratio to the nearest ffmpeg filter
// over the same audio in the same run (lowshelf+highshelf, acrusher, haas). Ours is this
// thread's CPU time; ffmpeg's is the CPU time of its processes with its fixed start-up cost
// fitted out over two input lengths. ffmpeg is installed here when missing; otherwise the ratios
// are skipped.
#include "PeerBench.h"

#include <corvessa/runtime/Registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using corvessa::effects::testing::EffectHarness;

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
  const double ns = corvessa::bench::runInBlocks(state, h, input, 64).nsPerSample;
  state.SetLabel(std::string(e.name) + "@" + std::to_string(static_cast<int>(rate)));
  nsPerSample[std::string(e.name) + "@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

// The fixed share of the figures above: the first effect switched off ("Enabled" 0), so only the
// harness's parameter hand-over, the block driver, the parameter refresh, the dry path and the
// silence checks run.
void Bypassed(benchmark::State& state) {
  const Effect& e = kEffects[0];
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  h.setParameter(L"Enabled", 0.0f);
  corvessa::bench::runInBlocks(state, h, input, 64);
}
BENCHMARK(Bypassed)->Arg(44100)->Arg(96000)->Iterations(2)->Unit(benchmark::kMillisecond);

void Ffmpeg(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!corvessa::bench::ensurePeer("command -v ffmpeg", "ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const std::string key = std::string(e.name) + "@" + std::to_string(static_cast<int>(rate));
  const std::string name = "ffmpeg " + std::string(e.ffmpegFilter) + "@" + std::to_string(static_cast<int>(rate));
  const double ns = corvessa::bench::runPeerCommand(state, name, music(rate, kSeconds), 
      [&](const std::string& in, const std::string&, int repeats) {
        return "ffmpeg -nostdin -v error -stream_loop " + std::to_string(repeats - 1) + " -i '" + in + "' -af " +
               e.ffmpegFilter + " -f null -";
      },
      10);
  if (ns <= 0) return;
  state.SetLabel(name);
  if (nsPerSample.count(key)) state.counters["ours_to_peer"] = nsPerSample[key] / ns;
}
BENCHMARK(Ffmpeg)->ArgsProduct({{0, 1, 2}, {44100, 96000}})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
