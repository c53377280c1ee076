// The Convolver's cost at 48 kHz stereo with 1 s and 5 s responses: ns per sample in process,
// the worst 64-frame sub-block, and the bake time; and the ratio to ffmpeg's afir filter with the
// same response over the same audio in the same run, at minp=64 (a 64-sample first partition,
// like our zero-latency head) and at its defaults, its start-up on a short file subtracted.
// ffmpeg is installed here when missing and the run has root; otherwise the ratios are skipped.
// (Packaged LV2 convolvers take their response as a file property that lv2apply cannot set.)
#include "ScratchFolder.h"

#include <stdexcept>
#include <algorithm>
#include "Convolver.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#include "PeerBench.h"

#include <vlplatform/Dispatch.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace corvessa;
using corvessa::bench::results;
using corvessa::bench::threadCpuSeconds;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;

// A decaying stereo noise tail, like a room's response.
SampleData roomResponse(double seconds) {
  const auto n = static_cast<std::int32_t>(seconds * kRate);
  SampleData ir(n, 2, static_cast<float>(kRate));
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (std::int32_t f = 0; f < n; ++f)
    for (int c = 0; c < 2; ++c)
      ir.setSample(c, f, noise(rng) * std::exp(-6.9f * static_cast<float>(f) / static_cast<float>(n)));
  return ir;
}

tools::AudioData asAudio(const SampleData& s) {
  tools::AudioData a;
  a.sampleRate = s.sampleRate();
  for (std::int32_t f = 0; f < s.frameCount(); ++f) {
    a.left.push_back(s.sample(0, f));
    a.right.push_back(s.sample(1, f));
  }
  return a;
}

void ours(benchmark::State& state) {
  const double irSeconds = static_cast<double>(state.range(0));
  const std::string name = "convolver-" + std::to_string(static_cast<int>(irSeconds)) + "s";
  effects::testing::EffectHarness h(fourCharId("qnco"), static_cast<float>(kRate));
  auto& m = static_cast<convolver::ConvolverEditorModel&>(h.model());
  auto& controller = static_cast<convolver::ConvolverController&>(h.controller());
  vl::dispatch::mainQueue().drainUntil([&] { return !controller.isBaking(); }, std::chrono::seconds(60));
  const auto bakeStart = std::chrono::steady_clock::now();
  m.responseReferenceSlot.setValue(
      boost::make_shared<const SampleReference>(roomResponse(irSeconds), ResourcePath{L"User", L"room.wav"}, true),
      ChangeFlags::Interactive);
  vl::dispatch::mainQueue().drainUntil([&] { return !controller.isBaking(); }, std::chrono::seconds(120));
  const double bakeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bakeStart).count();
  h.configure(static_cast<float>(kRate), 1);
  const auto input = bench::music(kRate, kSeconds);
  double best = 1e300, worst = 0.0;
  std::size_t worstAt = 0;
  std::vector<double> times;
  times.reserve(input.left.size() / 64 + 1);
  // The per-sample figure comes from whole passes without per-sub-block clock reads: reading the
  // thread's CPU clock is a system call, and two of them per sub-block add a fifth or so to a
  // pass.
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at < work.left.size(); at += 64)
      h.process(work.left.data() + at, work.right.data() + at, 64);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  {
    // One more pass for the sub-block times.
    auto work = input;
    for (std::size_t at = 0; at < work.left.size(); at += 64) {
      const double t0 = threadCpuSeconds();
      h.process(work.left.data() + at, work.right.data() + at, 64);
      const double took = threadCpuSeconds() - t0;
      times.push_back(took);
      if (took > worst) {
        worst = took;
        worstAt = at / 64;
      }
    }
    benchmark::DoNotOptimize(work.left.data());
  }
  std::sort(times.begin(), times.end());
  const double p999 = times.empty() ? 0.0 : times[times.size() * 999 / 1000];
  const double median = times.empty() ? 0.0 : times[times.size() / 2];
  state.counters["p999_subblock_us"] = p999 * 1e6;
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_subblock_us"] = worst * 1e6;
  state.counters["bake_ms"] = bakeSeconds * 1e3;
  results()[name] = ns;
  std::printf(
      "%s: %.2f ns per sample, 64-frame sub-blocks: median %.1f us, 99.9th percentile %.1f us, worst %.1f us "
      "(sub-block %zu); bake %.0f ms\n",
      name.c_str(), ns, median * 1e6, p999 * 1e6, worst * 1e6, worstAt, bakeSeconds * 1e3);
}

void afir(benchmark::State& state) {
  const double irSeconds = static_cast<double>(state.range(0));
  const bool minp = state.range(1) != 0;
  const std::string name = "afir-" + std::to_string(static_cast<int>(irSeconds)) + "s" + (minp ? "-minp64" : "-default");
  if (!bench::ensurePeer("ffmpeg -version", "ffmpeg")) {
    state.SkipWithError("ffmpeg missing");
    return;
  }
  const vl::test::ScratchFolder scratch("convolver-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string irFile = (dir / "ir.wav").string();
  tools::writeFloatWav(longFile, bench::music(kRate, kSeconds));
  tools::writeFloatWav(shortFile, bench::music(kRate, 0.1));
  tools::writeFloatWav(irFile, asAudio(roomResponse(irSeconds)));
  // The long run plays the music kLoops times over, so that the filtering dominates its CPU time
  // and the start-up (process, response set-up and the response's tail, which both runs share)
  // cancels out; the output goes nowhere, as ours does.
  constexpr int kLoops = 10;
  auto command = [&](const std::string& in, int loops) {
    return "ffmpeg -nostdin -y -stream_loop " + std::to_string(loops - 1) + " -i " + in + " -i " + irFile +
           " -filter_complex \"[0:a][1:a]afir" + (minp ? "=minp=64" : "") + "\" -f null - >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = bench::timeCommand(command(shortFile, 1));
    const double whole = bench::timeCommand(command(longFile, kLoops));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    best = std::min(best, whole - startup);
  }
  if (best >= 1e300) return;
  if (best <= 0.0) {
    state.SkipWithError("afir's time did not rise above its start-up");
    return;
  }
  const double ns = best * 1e9 / (kRate * (kSeconds * kLoops - 0.1));
  state.counters["ns_per_sample"] = ns;
  results()[name] = ns;
}

BENCHMARK(ours)->Arg(1)->Arg(5)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(afir)->Args({1, 1})->Args({1, 0})->Args({5, 1})->Args({5, 0})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* s : {"1s", "5s"})
    bench::printRatios({std::string("convolver-") + s},
                       {std::string("afir-") + s + "-minp64", std::string("afir-") + s + "-default"});
  benchmark::Shutdown();
  return 0;
}
