// What the benchmarks of the dynamics effects share: music-like test audio, our effect's cost in
// process and through the effect-render program, a peer command's cost with its start-up
// subtracted, peers installed on demand, and the ratio table printed at the end. All times are
// CPU times (ours: this thread; a command: its processes).
#pragma once

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvessa::bench {

// ns per stereo sample by run name, filled by the benchmarks of one program.
inline std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// A few partials under a beat-like envelope, with quiet stretches between the beats.
inline tools::AudioData music(double rate, double seconds) {
  tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.005;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

// Whether `check` succeeds, after installing `packages` with apt-get when it did not.
inline bool ensurePeer(const std::string& check, const std::string& packages) {
  const std::string quiet = "(" + check + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) == 0) return true;
  const std::string install = "(apt-get install -y " + packages + " || sudo -n apt-get install -y " + packages +
                              ") >/dev/null 2>&1";
  if (std::system(install.c_str()) != 0) return false;
  return std::system(quiet.c_str()) == 0;
}

// Our effect in process, in 512-frame host blocks: the best of the iterations.
inline void runInProcess(benchmark::State& state, const char (&code)[5], const std::string& name, double seconds,
                         const std::vector<std::pair<std::wstring, float>>& settings) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, seconds);
  effects::testing::EffectHarness h(fourCharId(code), static_cast<float>(rate));
  for (const auto& [parameter, value] : settings) h.setParameter(parameter, value);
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
  results()[name + "@" + std::to_string(static_cast<int>(rate))] = ns;
}

// A command over a long file less the same command over a short one (its start-up and file
// set-up): the best of the iterations, recorded under `name`.
inline void runCommand(benchmark::State& state, const std::string& name, double seconds,
                       const std::function<std::string(const std::string& in, const std::string& out)>& command) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string out = (dir / "out.wav").string();
  tools::writeFloatWav(longFile, music(44100.0, seconds));
  tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile, out) + " >/dev/null 2>&1");
    const double whole = timeCommand(command(longFile, out) + " >/dev/null 2>&1");
    if (startup < 0 || whole < 0) {
      state.SkipWithError((name + " failed").c_str());
      break;
    }
    best = std::min(best, whole - startup);
  }
  std::filesystem::remove_all(dir);
  if (best >= 1e300) return;
  const double ns = best * 1e9 / (44100.0 * (seconds - 0.1));
  state.counters["ns_per_sample"] = ns;
  results()[name] = ns;
}

// The effect-render program of this build, or empty when it was not built.
inline std::string effectRenderProgram() {
#if defined(EFFECT_RENDER_PATH)
  const std::string path = EFFECT_RENDER_PATH;
  if (!path.empty() && std::filesystem::exists(path)) return path;
#endif
  return {};
}

// Every ratio of one of ours to one peer that both ran.
inline void printRatios(const std::vector<std::string>& ours, const std::vector<std::string>& peers) {
  for (const auto& o : ours)
    for (const auto& p : peers) {
      const auto a = results().find(o), b = results().find(p);
      if (a != results().end() && b != results().end() && b->second > 0)
        std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", o.c_str(), p.c_str(),
                    a->second / b->second, a->second, b->second);
      else
        std::printf("no ratio %s / %s (one of them missing or failed)\n", o.c_str(), p.c_str());
    }
}

}  // namespace corvessa::bench
