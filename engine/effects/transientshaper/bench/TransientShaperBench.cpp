// The Transient Shaper's cost: ns per stereo sample at 44.1, 96 and 192 kHz over two minutes of
// music-like audio, and, in the same run, the ratio to Calf's Transient Designer on the same
// audio: run by lv2apply (its start-up, measured on a short file, subtracted; the tool hands the
// plug-in one frame per call, so much of its time is the tool's) and, where liblilv was found at
// build time, hosted in-process in 512-frame blocks, the ratio that compares the two effects.
// Our own command-line tool, effect-render, runs over the same file as lv2apply does, so the two
// tools compare as well (file reading and writing included on both sides).
// Both raise the attack by half and the sustain by a third of their ranges. Times are CPU times.
// The peer is installed here when missing and the run has root (apt-get install calf-plugins
// lilv-utils); otherwise its ratio is skipped.
#include "TransientShaper.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#if defined(TRANSIENT_SHAPER_BENCH_LILV)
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
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 120.0;
constexpr double kPeerSeconds = 20.0;  // lv2apply: one frame per call, so a shorter file
const char* kCalf = "http://calf.sourceforge.net/plugins/TransientDesigner";
std::map<std::string, double> nsPerSample;

// Drums-like onsets over a sustained tone.
corvessa::tools::AudioData music(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.25);
    noise = noise * 1664525u + 1013904223u;
    const double hit = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-beat * 40.0);
    const double tone = 0.3 * std::sin(2 * pi * 110 * t) + 0.2 * std::sin(2 * pi * 330 * t);
    a.left[i] = static_cast<float>(0.5 * hit + tone);
    a.right[i] = static_cast<float>(0.45 * hit + 0.9 * tone);
  }
  return a;
}

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

bool calfReady() {
  const std::string check = std::string("command -v lv2apply >/dev/null 2>&1 && lv2ls 2>/dev/null | grep -qx '") +
                            kCalf + "'";
  if (std::system(check.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  std::system("(apt-get update -qq && apt-get install -y -qq calf-plugins lilv-utils) >/dev/null 2>&1");
  return std::system(check.c_str()) == 0;
}

void TransientShaper(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId("qntr"), static_cast<float>(rate));
  h.setParameter(L"Attack", 0.5f);
  h.setParameter(L"Sustain", 0.3f);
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
  nsPerSample["ours@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(TransientShaper)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void CalfLv2apply(benchmark::State& state) {
  if (!calfReady()) {
    state.SkipWithError("lv2apply or Calf's Transient Designer is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("transient-lv2");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kPeerSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [&](const std::string& in) {
    return "lv2apply -i '" + in + "' -o '" + (dir / "out.wav").string() +
           "' -c attack_boost 0.5 -c release_boost 0.3 " + kCalf + " >/dev/null 2>&1";
  };
  // The fastest start-up and the fastest whole run, each of its own: the least disturbed.
  double startup = 1e300, whole = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command(shortFile));
    const double w = timeCommand(command(longFile));
    if (s < 0 || w < 0) {
      state.SkipWithError("lv2apply failed");
      break;
    }
    startup = std::min(startup, s);
    whole = std::min(whole, w);
  }
  if (whole > 1e299) return;
  const double best = whole - startup;
  const double ns = best * 1e9 / (44100.0 * kPeerSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["calf-lv2apply@44100"] = ns;
}
BENCHMARK(CalfLv2apply)->Iterations(2)->Unit(benchmark::kMillisecond);

// The same file and settings through our command-line tool, its start-up likewise subtracted.
void EffectRenderTool(benchmark::State& state) {
  const vl::test::ScratchFolder scratch("transient-render");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [&](const std::string& in) {
    return std::string("'") + EFFECT_RENDER_PATH + "' --code qntr --set Attack=0.5 --set Sustain=0.3 '" + in + "' '" +
           (dir / "out.wav").string() + "' >/dev/null 2>&1";
  };
  // The fastest start-up and the fastest whole run, each of its own: the least disturbed.
  double startup = 1e300, whole = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command(shortFile));
    const double w = timeCommand(command(longFile));
    if (s < 0 || w < 0) {
      state.SkipWithError("effect-render failed");
      break;
    }
    startup = std::min(startup, s);
    whole = std::min(whole, w);
  }
  if (whole > 1e299) return;
  const double best = whole - startup;
  const double ns = best * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["effect-render@44100"] = ns;
}
BENCHMARK(EffectRenderTool)->Iterations(3)->Unit(benchmark::kMillisecond);

#if defined(TRANSIENT_SHAPER_BENCH_LILV)
void CalfInProcess(benchmark::State& state) {
  if (!calfReady()) {
    state.SkipWithError("Calf's Transient Designer is not installed: no peer ratio");
    return;
  }
  const auto input = music(44100.0, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = corvessa::bench::runLv2Plugin(kCalf, {{"attack_boost", 0.5f}, {"release_boost", 0.3f}},
                                                   work.left, work.right, 44100.0, 512);
    if (s < 0) {
      state.SkipWithError("Calf's Transient Designer could not be instantiated: no peer ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample["calf-inprocess@44100"] = ns;
}
BENCHMARK(CalfInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // In process against in process, tool against tool.
  const std::pair<const char*, const char*> pairs[] = {{"ours@44100", "calf-inprocess@44100"},
                                                       {"effect-render@44100", "calf-lv2apply@44100"}};
  for (const auto& [mine, peer] : pairs) {
    const auto ours = nsPerSample.find(mine);
    const auto p = nsPerSample.find(peer);
    if (ours != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
      std::printf("Transient Shaper (%s) / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", mine, peer,
                  ours->second / p->second, ours->second, p->second);
    else
      std::printf("no ratio of %s against %s (peer missing or failed)\n", mine, peer);
  }
  return 0;
}
