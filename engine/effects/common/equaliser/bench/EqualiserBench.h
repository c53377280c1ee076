// What the benchmarks of both equalisers share: our unit's cost per stereo sample and its worst
// sub-block, run in process, and a peer's cost measured in a child process by CPU time (user and
// system, every thread, from wait4) less the same peer's cost on a short input, so that its
// start-up, plug-in discovery, instantiation and file set-up drop out and only the per-sample work
// is compared. LV2 peers run in the child through our small LV2 host in 512-frame blocks (as a
// plug-in runs in an engine; lv2apply hands a plug-in one frame per call and connects its atom
// ports to control values, which Calf's 30-band equaliser overruns); command-line peers are the
// child itself. A peer that crashes ends its child only: its ratio is then reported as missing.
#pragma once

#include "PairedBench.h"
#include "PeerBench.h"

#if defined(EQUALISER_BENCH_LILV)
#include "Lv2Peer.h"
#endif

#include "ScratchFolder.h"

#include <stdexcept>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvessa::bench::equaliser {

constexpr int kHostBlock = 512;

inline std::string rateName(const std::string& name, double rate) {
  return name + "@" + std::to_string(static_cast<int>(rate));
}

// Our unit over `seconds` of music at the benchmark's rate (its first argument), in host blocks
// of 512 frames after `setup` shaped it: the best of the iterations, recorded as name@rate.
template <class Setup>
void runOurs(benchmark::State& state, std::int32_t code, const std::string& name, double seconds, Setup&& setup) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, seconds);
  effects::testing::EffectHarness h(code, static_cast<float>(rate));
  setup(h);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, kHostBlock);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  results()[rateName(name, rate)] = ns;
}

// The worst of `blocks` sub-blocks of 64 frames, `change(b)` called before block b (a parameter
// change that makes the unit design again), and their mean; printed with what was changed.
template <class Setup, class Change>
void runWorstBlock(benchmark::State& state, std::int32_t code, const std::string& name, const char* what, int blocks,
                   Setup&& setup, Change&& change) {
  const double rate = static_cast<double>(state.range(0));
  effects::testing::EffectHarness h(code, static_cast<float>(rate));
  setup(h);
  constexpr int kFrames = 64;
  const auto input = music(rate, kFrames * static_cast<double>(blocks) / rate + 0.01);
  std::vector<float> l(kFrames), r(kFrames);
  double worst = 0.0, sum = 0.0;
  int count = 0;
  for (auto _ : state) {
    for (int b = 0; b < blocks; ++b) {
      change(h, b);
      const auto at = static_cast<std::ptrdiff_t>(kFrames) * b;
      std::copy(input.left.begin() + at, input.left.begin() + at + kFrames, l.begin());
      std::copy(input.right.begin() + at, input.right.begin() + at + kFrames, r.begin());
      const double start = threadCpuSeconds();
      h.process(l.data(), r.data(), kFrames);
      const double t = threadCpuSeconds() - start;
      worst = std::max(worst, t);
      sum += t;
      ++count;
    }
  }
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["mean_block_us"] = sum * 1e6 / count;
  std::printf("%s: worst 64-frame block with %s %.1f us (%.1f us mean; the block lasts %.1f us)\n",
              rateName(name, rate).c_str(), what, worst * 1e6, sum * 1e6 / count, kFrames / rate * 1e6);
}

// --- in turns with a peer -----------------------------------------------------------------------

// One run of ours over `input` in host blocks: ns per stereo frame.
inline double oursOnce(effects::testing::EffectHarness& h, const tools::AudioData& input) {
  auto work = input;
  const double start = threadCpuSeconds();
  h.processAll(work.left, work.right, kHostBlock);
  const double s = threadCpuSeconds() - start;
  benchmark::DoNotOptimize(work.left.data());
  return s * 1e9 / static_cast<double>(input.left.size());
}

// Whether an LV2 plug-in can be hosted here (installing `package` when lv2ls lacks `lv2Name`).
inline bool haveLv2Peer(const std::string& lv2Name, const std::string& package) {
#if defined(EQUALISER_BENCH_LILV)
  return ensurePeer("lv2ls | grep -q " + lv2Name, package + " lilv-utils");
#else
  (void)lv2Name, (void)package;
  return false;
#endif
}

// One run of an LV2 peer in process over `input` in host blocks: ns per stereo frame, or -1.
inline double lv2Once(const std::string& uri, const std::vector<std::pair<std::string, float>>& controls,
                      const tools::AudioData& input) {
#if defined(EQUALISER_BENCH_LILV)
  auto work = input;
  const double s = runLv2Plugin(uri, controls, work.left, work.right, input.sampleRate, kHostBlock);
  return s < 0 ? -1.0 : s * 1e9 / static_cast<double>(input.left.size());
#else
  (void)uri, (void)controls, (void)input;
  return -1.0;
#endif
}

// --- peers -------------------------------------------------------------------------------------

inline double seconds(const timeval& v) {
  return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
}

// The CPU time a child process spends in `work`, or a negative value when the child fails. The
// child runs `prepare` first (making its input) and reports the CPU time that took through a
// pipe; it is subtracted from the child's whole CPU time as wait4 gives it. `work` either
// returns whether it succeeded or replaces the process (exec); the child never returns here.
inline double childCpuSeconds(const std::function<void()>& prepare, const std::function<bool()>& work) {
  int report[2];
  if (::pipe(report) != 0) return -1.0;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1.0;
  }
  if (child == 0) {
    ::close(report[0]);
    prepare();
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const double spent = seconds(self.ru_utime) + seconds(self.ru_stime);
    const bool sent = ::write(report[1], &spent, sizeof spent) == static_cast<ssize_t>(sizeof spent);
    ::close(report[1]);
    ::_exit(sent && work() ? 0 : 1);
  }
  ::close(report[1]);
  double prepared = 0.0;
  const bool received = ::read(report[0], &prepared, sizeof prepared) == static_cast<ssize_t>(sizeof prepared);
  ::close(report[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return -1.0;
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return seconds(usage.ru_utime) + seconds(usage.ru_stime) - prepared;
}

// Runs a shell command as the child's own process (exec), so its CPU time is the command's.
inline bool execShell(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  ::execl("/bin/sh", "sh", "-c", quiet.c_str(), static_cast<char*>(nullptr));
  return false;
}

// A peer's ns per stereo sample at the benchmark's rate. `timeRun(rate, inputSeconds, passes)`
// gives the child's CPU seconds for an input of that length run `passes` times; the short run
// (one pass of half a second: start-up and set-up, plus a little work) is taken from the long
// one and the rest divided by the samples between them. The fastest of each over the iterations
// is used, as the fixed part varies by tens of milliseconds on a loaded machine; a cheap peer is
// given more passes so its work stands well above that. Recorded as name@rate.
inline void runPeer(benchmark::State& state, const std::string& name, double longSeconds, int passes,
                    const std::function<double(double rate, double inputSeconds, int passes)>& timeRun,
                    bool subtractShortRun = true) {
  constexpr double kShortSeconds = 0.5;
  const double rate = static_cast<double>(state.range(0));
  double shortRun = 1e300, longRun = 1e300;
  bool failed = false;
  for (auto _ : state) {
    const double fixed = subtractShortRun ? timeRun(rate, kShortSeconds, 1) : 0.0;
    const double whole = timeRun(rate, longSeconds, passes);
    if (fixed < 0 || whole < 0) {
      state.SkipWithError((name + " failed").c_str());
      failed = true;
      break;
    }
    shortRun = std::min(shortRun, fixed);
    longRun = std::min(longRun, whole);
  }
  if (failed) return;
  const double ns = subtractShortRun ? (longRun - shortRun) * 1e9 / (rate * (longSeconds * passes - kShortSeconds))
                                     : longRun * 1e9 / (rate * longSeconds * passes);
  state.counters["ns_per_sample"] = ns;
  state.counters["short_run_ms"] = shortRun * 1e3;  // what was taken off: mostly start-up
  state.counters["long_run_ms"] = longRun * 1e3;
  results()[rateName(name, rate)] = ns;
}

// A packaged LV2 plug-in (`package`, found by lv2ls as `lv2Name`) with `controls` set by port
// symbol; skipped when it cannot be installed or this build has no LV2 host.
inline void runLv2Peer(benchmark::State& state, const std::string& name, const std::string& uri,
                       const std::string& lv2Name, const std::string& package,
                       const std::vector<std::pair<std::string, float>>& controls, int passes = 1,
                       double longSeconds = 20.0) {
#if defined(EQUALISER_BENCH_LILV)
  if (!ensurePeer("lv2ls | grep -q " + lv2Name, package + " lilv-utils")) {
    state.SkipWithError((name + " is not installed: no peer ratio").c_str());
    return;
  }
  runPeer(state, name, longSeconds, passes, [&](double rate, double inputSeconds, int runs) {
    tools::AudioData input;
    return childCpuSeconds([&] { input = music(rate, inputSeconds); },
                           [&] {
                             return runLv2Plugin(uri, controls, input.left, input.right, rate, kHostBlock, runs) >= 0;
                           });
  });
#else
  (void)uri, (void)lv2Name, (void)package, (void)controls, (void)passes, (void)longSeconds;
  state.SkipWithError((name + ": this build has no LV2 host (liblilv-dev): no peer ratio").c_str());
#endif
}

// A command-line peer: `command(in, passes)` reads `in` (a float WAV file at the benchmark's rate)
// `passes` times over and writes nowhere that costs (ffmpeg: -stream_loop and the null muxer). The
// whole run is timed, start-up included: over many passes it is a small part, and a difference
// of two runs of a program whose start-up varies by tens of milliseconds is noisier than that.
inline void runCommandPeer(benchmark::State& state, const std::string& name,
                           const std::function<std::string(const std::string& in, int passes)>& command,
                           int passes = 1, double longSeconds = 20.0) {
  const vl::test::ScratchFolder scratch(name + "-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  runPeer(state, name, longSeconds, passes, [&](double rate, double inputSeconds, int runs) {
    const std::string in = (dir / "in.wav").string();
    tools::writeFloatWav(in, music(rate, inputSeconds));
    return childCpuSeconds([] {}, [&] { return execShell(command(in, runs)); });
  }, false);
}

}  // namespace corvessa::bench::equaliser
