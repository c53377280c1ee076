// Cost of the Nonlinear Filter, Trance Gate, Distortion and Phaser: ns per stereo sample over
// 60 s of music in 64-frame blocks at 44.1 and 96 kHz, the worst single block, and the ratio to
// the nearest peer over the same audio in the same run: Calf's Filter through lv2apply, ffmpeg's
// apulsator, asoftclip (tanh, 4 times oversampled) and aphaser; each peer's start-up on a short
// file is subtracted. Peers are installed here when missing and the run has root; otherwise
// their ratios are skipped.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#include "../../trancegate/TranceGate.h"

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

// A peer is a command line with IN and OUT for the files, and the Debian package that holds it.
struct Effect {
  const char* name;
  const char code[5];
  std::vector<std::pair<const wchar_t*, float>> settings;
  const char* peer;
  const char* program;
  const char* package;
};

const Effect kEffects[] = {
    {"dirtyfilter", "qndf", {{L"Cutoff", 1200.0f}, {L"Q", 2.0f}, {L"Drive", 0.5f}},
     "lv2apply -i IN -o OUT -c freq 1200 -c res 2 http://calf.sourceforge.net/plugins/Filter", "lv2apply",
     "lilv-utils calf-plugins"},
    {"trancegate", "qntg", {{L"Resolution", 2.0f}},
     "ffmpeg -nostdin -v error -i IN -af apulsator=hz=2 -f null -", "ffmpeg", "ffmpeg"},
    {"distortion", "qndt", {{L"Drive", 4.0f}},
     "ffmpeg -nostdin -v error -i IN -af asoftclip=type=tanh:oversample=4 -f null -", "ffmpeg", "ffmpeg"},
    {"phaser", "qnph", {{L"Order", 3.0f}},
     "ffmpeg -nostdin -v error -i IN -af aphaser -f null -", "ffmpeg", "ffmpeg"},
};

std::string key(const Effect& e, double rate) { return std::string(e.name) + "@" + std::to_string(static_cast<int>(rate)); }

void Ours(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  // The gate opens on every other step of the first pattern (steps have no mapper to set by name).
  if (auto* gate = dynamic_cast<corvessa::trancegate::TranceGateEditorModel*>(&h.model()))
    for (std::size_t s = 0; s < gate->patterns[0].steps.size(); s += 2)
      gate->patterns[0].steps[s].on.setValue(1, corvessa::ChangeFlags::Interactive);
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
  state.SetLabel(key(e, rate));
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_block_us"] = worst * 1e6;
  nsPerSample[key(e, rate)] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2, 3}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

bool peerReady(const Effect& e) {
  const std::string probe = std::string("command -v ") + e.program + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  const std::string install = std::string("(apt-get update -qq && apt-get install -y -qq ") + e.package + ") >/dev/null 2>&1";
  std::system(install.c_str());
  return std::system(probe.c_str()) == 0;
}

std::string replaced(std::string s, const std::string& what, const std::string& with) {
  const auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
  return s;
}

void Peer(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!peerReady(e)) {
    state.SkipWithError("the peer is not installed: no ratio");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("nonlinear-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string outFile = (dir / "out.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(rate, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(rate, 0.1));
  auto command = [&](const std::string& in) {
    return replaced(replaced(e.peer, "IN", "'" + in + "'"), "OUT", "'" + outFile + "'") + " >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile));
    const double whole = timeCommand(command(longFile));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("the peer failed");
      break;
    }
    best = std::min(best, whole - startup);
  }
  std::filesystem::remove_all(dir);
  if (best >= 1e300) return;
  const double ns = best * 1e9 / (rate * kSeconds);
  state.SetLabel(std::string(e.program) + " for " + key(e, rate));
  state.counters["ns_per_sample"] = ns;
  if (nsPerSample.count(key(e, rate)) && ns > 0) state.counters["ours_to_peer"] = nsPerSample[key(e, rate)] / ns;
}
BENCHMARK(Peer)->ArgsProduct({{0, 1, 2, 3}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
