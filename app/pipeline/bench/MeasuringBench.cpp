// Realtime factors of pass one's measurements on a 3-minute stereo signal at 44.1 kHz:
// the volume meter (as passes one and three run it, and with the gain probes as pass two runs
// it) and the tuning estimate. The counter "realtime" is seconds of audio per second of work.
// The peer "ReadSignal" only walks the same samples, so ratios stay comparable across machines.
#include <vlpipeline/Tuning.h>
#include <vlpipeline/VolumeMeter.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 180.0;
constexpr std::size_t kBlock = 4096;

// A chord of harmonic tones under a slow level swing, with a little noise: music-like.
struct Signal {
  std::vector<float> left, right;
  Signal() {
    const auto n = std::size_t(kRate * kSeconds);
    left.resize(n);
    right.resize(n);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const double notes[] = {220.0, 277.18, 329.63, 440.0};
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / kRate;
      double v = 0;
      for (double f : notes)
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f * h * t) / (h * 8.0);
      const double level = 0.3 + 0.2 * std::sin(t * 0.7);
      left[i] = float(v * level) + noise(random);
      right[i] = float(v * level * 0.9) + noise(random);
    }
  }
};

const Signal& signal() {
  static const Signal s;
  return s;
}

void setRealtime(benchmark::State& state) {
  state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void ReadSignal(benchmark::State& state) {
  const Signal& s = signal();
  for (auto _ : state) {
    float acc = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i) acc += s.left[i] * s.right[i];
    benchmark::DoNotOptimize(acc);
  }
  setRealtime(state);
}

// One whole pass of the signal through a meter, fed by `feed(meter, signal)`; argument 0 turns
// the gain probes off, 1 on.
template <typename Feed>
void measureVolumeMeter(benchmark::State& state, Feed feed) {
  const Signal& s = signal();
  const bool probes = state.range(0) != 0;
  VolumeMeterPtr meter(VolumeMeterCreate());
  VolumeMeterSetMode(meter.get(), 2);
  for (auto _ : state) {
    VolumeMeterReset(meter.get());
    VolumeMeterSetGainProbes(meter.get(), probes);
    VolumeMeterSetSampleRate(meter.get(), kRate);
    feed(*meter, s);
    benchmark::DoNotOptimize(VolumeMeterGetVolume(meter.get(), 0));
    if (probes) benchmark::DoNotOptimize(VolumeMeterGetGainForVolume(meter.get(), -10));
  }
  setRealtime(state);
}

void VolumeMeterPass(benchmark::State& state) {
  measureVolumeMeter(state, [](auto& meter, const Signal& s) {
    for (std::size_t i = 0; i < s.left.size(); ++i) meter.process(s.left[i], s.right[i]);
  });
}

// As the passes feed the meter: a render's 512 frames at a time.
void VolumeMeterBlocks(benchmark::State& state) {
  measureVolumeMeter(state, [](auto& meter, const Signal& s) {
    for (std::size_t i = 0; i < s.left.size(); i += 512)
      meter.process(s.left.data() + i, s.right.data() + i, std::min<std::size_t>(512, s.left.size() - i), 1);
  });
}

void TuningEstimate(benchmark::State& state) {
  const Signal& s = signal();
  float result = 0;
  for (auto _ : state) {
    tONaRTIf* t = nullptr;
    tONaRTCreate(&t, 2, float(kRate));
    for (std::size_t start = 0; start < s.left.size(); start += kBlock) {
      const auto n = std::int32_t(std::min(kBlock, s.left.size() - start));
      const float* channels[] = {s.left.data() + start, s.right.data() + start};
      t->process(channels, n);
    }
    result = t->getResult(1)->getTuningFrequency();
    tONaRTDestroy(t);
  }
  setRealtime(state);
  state.counters["hz"] = result;
}

}  // namespace

BENCHMARK(ReadSignal)->Unit(benchmark::kMillisecond);
BENCHMARK(VolumeMeterPass)->Arg(0)->ArgName("probes")->Unit(benchmark::kMillisecond);
BENCHMARK(VolumeMeterPass)->Arg(1)->ArgName("probes")->Unit(benchmark::kMillisecond);
BENCHMARK(VolumeMeterBlocks)->Arg(0)->ArgName("probes")->Unit(benchmark::kMillisecond);
BENCHMARK(VolumeMeterBlocks)->Arg(1)->ArgName("probes")->Unit(benchmark::kMillisecond);
BENCHMARK(TuningEstimate)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
