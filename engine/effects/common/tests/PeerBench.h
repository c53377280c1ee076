// What the effect benchmarks share: music-like test audio, our effect's cost in process and
// through the effect-render program, a peer command's cost per sample with its fixed start-up
// cost fitted out, peers installed on demand, and the ratio table printed at the end. All times
// are CPU times (ours: this thread; a command: its processes).
#pragma once

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include "ScratchFolder.h"

#include <stdexcept>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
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

// Our effect over `input` in host blocks of `block` frames: this thread's CPU time per stereo
// frame (the best of the iterations) and the worst single block. The worst block is taken in a
// pass of its own: reading the thread clock costs a system call (about a microsecond here), and
// two of them around every 64-frame block would add tens of ns per sample to the figure.
struct BlockCost {
  double nsPerSample = 0.0;
  double worstBlockSeconds = 0.0;
};
inline BlockCost runInBlocks(benchmark::State& state, effects::testing::EffectHarness& h, const tools::AudioData& input,
                             std::int32_t block) {
  const std::size_t frames = input.left.size();
  const auto step = static_cast<std::size_t>(block);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at + step <= frames; at += step) h.process(work.left.data() + at, work.right.data() + at, block);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  BlockCost cost;
  cost.nsPerSample = best * 1e9 / static_cast<double>(frames);
  auto work = input;
  for (std::size_t at = 0; at + step <= frames; at += step) {
    const double t0 = threadCpuSeconds();
    h.process(work.left.data() + at, work.right.data() + at, block);
    cost.worstBlockSeconds = std::max(cost.worstBlockSeconds, threadCpuSeconds() - t0);
  }
  benchmark::DoNotOptimize(work.left.data());
  state.counters["ns_per_sample"] = cost.nsPerSample;
  state.counters["worst_block_us"] = cost.worstBlockSeconds * 1e6;
  return cost;
}

// A peer's command line with IN and OUT replaced by the quoted file names and LOOPS by the
// number of extra passes over the input (ffmpeg's -stream_loop).
inline std::string peerCommand(std::string line, const std::string& in, const std::string& out, int repeats = 1) {
  for (const auto& [what, with] : {std::pair<std::string, std::string>{"IN", "'" + in + "'"}, {"OUT", "'" + out + "'"},
                                   {"LOOPS", std::to_string(std::max(repeats, 1) - 1)}}) {
    const auto at = line.find(what);
    if (at != std::string::npos) line.replace(at, what.size(), with);
  }
  return line;
}

// The first `seconds` of `input`.
inline tools::AudioData excerpt(const tools::AudioData& input, double seconds) {
  tools::AudioData a;
  a.sampleRate = input.sampleRate;
  const auto n = std::min(input.left.size(), static_cast<std::size_t>(input.sampleRate * seconds));
  a.left.assign(input.left.begin(), input.left.begin() + static_cast<std::ptrdiff_t>(n));
  a.right.assign(input.right.begin(), input.right.begin() + static_cast<std::ptrdiff_t>(n));
  return a;
}

// Builds a peer's command for an input file, an output file and a number of passes over the
// input (a peer that cannot repeat its input is only ever asked for one).
using PeerCommand = std::function<std::string(const std::string& in, const std::string& out, int repeats)>;

// A peer command's CPU time per stereo frame of processing: once per iteration the command runs
// over the first `shortSeconds` of `input` and over all of it `repeats` times, and the fixed cost
// (start-up, plug-in discovery, file set-up) is fitted out between the two lengths (see
// CommandCost). A cheap filter needs repeats: its processing of one minute is smaller than the
// run-to-run spread of a program's start-up on a busy machine. Recorded under `name` and
// returned in ns; -1 when the command failed or its processing was lost in the noise.
inline double runPeerCommand(benchmark::State& state, const std::string& name, const tools::AudioData& input,
                             const PeerCommand& command, int repeats = 1, double shortSeconds = 0.5) {
  const vl::test::ScratchFolder scratch(name + "-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string out = (dir / "out.wav").string();
  const double rate = input.sampleRate;
  repeats = std::max(repeats, 1);
  const double longSeconds = static_cast<double>(input.left.size()) * repeats / rate;
  const auto head = excerpt(input, shortSeconds);
  tools::writeFloatWav(longFile, input);
  tools::writeFloatWav(shortFile, head);
  CommandCost cost(static_cast<double>(head.left.size()) / rate, longSeconds);
  for (auto _ : state) {
    if (!cost.measure(command(shortFile, out, 1) + " >/dev/null 2>&1", command(longFile, out, repeats) + " >/dev/null 2>&1")) {
      state.SkipWithError((name + " failed").c_str());
      break;
    }
  }
  if (!cost.measured()) return -1.0;
  const double ns = cost.perInputSecond() * 1e9 / rate;
  state.counters["fixed_ms"] = cost.fixedSeconds() * 1e3;
  if (ns <= 0) {
    state.SkipWithError((name + ": its processing was lost in the noise").c_str());
    return -1.0;
  }
  state.counters["ns_per_sample"] = ns;
  results()[name] = ns;
  return ns;
}

// A command over `seconds` of music at 44.1 kHz, one pass (see runPeerCommand).
inline void runCommand(benchmark::State& state, const std::string& name, double seconds,
                       const std::function<std::string(const std::string& in, const std::string& out)>& command) {
  runPeerCommand(state, name, music(44100.0, seconds),
                 [&](const std::string& in, const std::string& out, int) { return command(in, out); });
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
