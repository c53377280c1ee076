// Cost of the crossover phase compensation per sample and channel, against its peer: the same
// all-pass cascade run forwards once over the same audio. The ratio shows what the reversed,
// overlapping blocks cost (the overlap alone makes it about 1.25).
#include "CrossoverCompensator.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<float> noise(std::size_t n) {
  std::vector<float> v(n);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (auto& x : v) x = d(random);
  return v;
}

const std::vector<double> kSplits = {150, 1200, 5000};
constexpr std::size_t kFrames = 1 << 16;

void BM_CompensatorReversed(benchmark::State& state) {
  quarrion::CrossoverCompensator c;
  c.Configure(44100, kSplits);
  auto audio = noise(kFrames);
  for (auto _ : state) {
    for (std::size_t at = 0; at < kFrames; at += 512) c.Process(audio.data() + at, 512);
    benchmark::DoNotOptimize(audio.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrames));
}

void BM_CascadeForwardPeer(benchmark::State& state) {
  quarrion::CrossoverCompensator c;
  c.Configure(44100, kSplits);
  auto sections = c.sections();
  auto audio = noise(kFrames);
  for (auto _ : state) {
    for (auto& s : sections) {
      double s1 = 0, s2 = 0;
      for (auto& v : audio) {
        const double x = v;
        const double y = s.b0 * x + s1;
        s1 = s.b1 * x - s.a1 * y + s2;
        s2 = s.b2 * x - s.a2 * y;
        v = float(y);
      }
    }
    benchmark::DoNotOptimize(audio.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrames));
}

}  // namespace

BENCHMARK(BM_CompensatorReversed);
BENCHMARK(BM_CascadeForwardPeer);
BENCHMARK_MAIN();
