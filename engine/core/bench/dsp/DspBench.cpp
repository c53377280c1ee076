// Cost of the shared DSP building blocks, in ns per sample, with plain peers (a copy of the same
// buffers, a single biquad) measured in the same run so that ratios can be read across machines.
#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/dsp/Oversampler.h>
#include <corvessa/dsp/PitchTracker.h>
#include <corvessa/dsp/SampleBuffer.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace corvessa {
namespace {

// The rate flag multiplies by the iterations and divides by the measured time, and the inversion
// turns samples per second into seconds per sample: 64 samples in an iteration of 640 ns give 10
// ns.
benchmark::Counter perSample(double samples) {
  return benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A sine of amplitude 0.5 with a period of about 203 samples (2 pi / 0.031), the same on every
// run.
std::vector<float> signal(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5f * std::sin(0.031f * static_cast<float>(i));
  return v;
}

void BM_OversamplerUpDown(benchmark::State& state) {
  const auto rate = static_cast<float>(state.range(0));
  Oversampler os(176400.0f, 18000.0, 18000.0, 90.0f);
  // The rate is set before factor() sizes the upsampled buffer below, so that the two agree.
  os.setSampleRate(rate);
  constexpr int kFrames = 64;
  std::vector<float> frames = signal(kFrames * 4), up(static_cast<std::size_t>(kFrames) * 4 * os.factor());
  for (auto _ : state) {
    os.upsample(up.data(), frames.data(), kFrames);
    os.downsample(frames.data(), up.data(), kFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  state.counters["factor"] = os.factor();
  state.counters["per_sample"] = perSample(kFrames);  // stereo frames at the base rate
}
BENCHMARK(BM_OversamplerUpDown)->Arg(44100)->Arg(96000);

// Direct Form I cascade in double precision, the form the effects run the designed sections in.
template <int kSections>
void runCascade(const std::array<BiquadSection, kSections>& s, std::array<std::array<double, 4>, kSections>& st,
                float* x, int n) {
  // Each section filters the whole block in place before the next one starts, so section k + 1
  // reads the output of section k, rounded to float in between. The recursion and the saved state
  // stay in double. Subtracting a1 and a2 without a division takes the coefficients as scaled to
  // a0 = 1.
  for (int k = 0; k < kSections; ++k) {
    double x1 = st[k][0], x2 = st[k][1], y1 = st[k][2], y2 = st[k][3];
    for (int i = 0; i < n; ++i) {
      const double in = x[i];
      const double y = s[k].b0 * in + s[k].b1 * x1 + s[k].b2 * x2 - s[k].a1 * y1 - s[k].a2 * y2;
      // The older value moves first: x2 must take x1 before x1 takes the new input, and likewise
      // for y.
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = y;
      x[i] = static_cast<float>(y);
    }
    st[k] = {x1, x2, y1, y2};
  }
}

template <int kOrder>
void BM_ButterworthCascade(benchmark::State& state) {
  // A second-order section supplies two orders, so order 8 runs 4 sections. kOrder must be even,
  // or the division drops one order.
  constexpr int kSections = kOrder / 2;
  std::array<BiquadSection, kSections> sections;
  designFilterSections(BiquadType::LowPass, kOrder, sections, 48000.0, 2000.0, 0.7071, 0.0);
  // Zeroed once, outside the loop, so the filter history carries over from one block to the next
  // as in a continuous stream.
  std::array<std::array<double, 4>, kSections> st{};
  std::vector<float> x = signal(64);
  for (auto _ : state) {
    runCascade<kSections>(sections, st, x.data(), 64);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["per_sample"] = perSample(64);
}
BENCHMARK(BM_ButterworthCascade<2>);
BENCHMARK(BM_ButterworthCascade<8>);

void BM_DesignPeaking(benchmark::State& state) {
  std::array<BiquadSection, 8> sections;
  double f = 1000.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(designFilterSections(BiquadType::Peaking, 4, sections, 48000.0, f, 1.2, 6.0));
    // Raises the frequency by 1 percent a time so that successive designs differ; from 1000 it
    // takes 232 steps to pass 10000, and then it starts over.
    f = f < 10000.0 ? f * 1.01 : 1000.0;
  }
  state.counters["per_design"] = perSample(1);
}
BENCHMARK(BM_DesignPeaking);

void BM_DesignInverseChebyshev(benchmark::State& state) {
  std::array<BiquadSection, 5> sections;
  for (auto _ : state) {
    designInverseChebyshevLowpass(5, sections, 176400.0, 20000.0, 90.0);
    benchmark::DoNotOptimize(sections.data());
  }
  state.counters["per_design"] = perSample(1);
}
BENCHMARK(BM_DesignInverseChebyshev);

// The driver around a DSP that does nothing: what splitting, copying, silence detection and the
// transport cost per host block, next to a plain copy of the same buffers.
class NullDsp : public Dsp {
 public:
  void reset() override {}
  void setSampleRate(float) override {}
  // Touches the pointer and not the samples, so the DSP adds next to nothing to the driver's time.
  void process(ProcessContext& c) override { benchmark::DoNotOptimize(c.main.left); }
};
class NullMaster : public MasterDsp {
 public:
  NullDsp voice;
  std::int32_t count() const override { return 1; }
  Dsp* dsp(std::int32_t) override { return &voice; }
  void beginBlock(ProcessContext&) override {}
};
class NullHost : public BlockHost {
 public:
  NullMaster master;
  void beginBlock(const DspEvent*, std::int32_t, std::int32_t) override {}
  MasterDsp* masterDsp() override { return &master; }
  void processParameterChanges(MasterDsp&, std::int32_t) override {}
  void endBlock() override {}
};

void BM_DriverOverhead(benchmark::State& state) {
  const auto frames = static_cast<std::int32_t>(state.range(0));
  NullHost host;
  DspEventQueue queue;
  queue.reset();
  std::vector<float> l = signal(static_cast<std::size_t>(frames)), r = l, outL(l.size()), outR(l.size());
  const float* in[2] = {l.data(), r.data()};
  float* out[2] = {outL.data(), outR.data()};
  for (auto _ : state) {
    DspEvent e;
    e.type = DspEventType::NoteOn;
    // Puts an event inside every block, at frame 32 of 64 or 256 of 512, so that the driver has
    // one to handle away from the block's edges. Building and queuing it is timed too.
    e.offset = frames / 2;
    e.noteOn = {1, 60, 1.0f, {}};
    queue.add(e);
    processBlock(queue, {}, host, DspTiming{0.0, 0.0, 2.0}, in, 48000.0f, out, frames, false, nullptr);
  }
  state.counters["per_block"] = perSample(1);
  state.counters["per_sample"] = perSample(frames);
}
BENCHMARK(BM_DriverOverhead)->Arg(64)->Arg(512);

void BM_CopyPeer(benchmark::State& state) {
  // Moves two channels at the same block sizes and with the same counters as BM_DriverOverhead, so
  // rows with equal arguments compare directly.
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> l = signal(frames), r = l, outL(frames), outR(frames);
  for (auto _ : state) {
    std::memcpy(outL.data(), l.data(), frames * sizeof(float));
    std::memcpy(outR.data(), r.data(), frames * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.counters["per_block"] = perSample(1);
  state.counters["per_sample"] = perSample(static_cast<double>(frames));
}
BENCHMARK(BM_CopyPeer)->Arg(64)->Arg(512);

void BM_PitchTracker(benchmark::State& state) {
  PitchTracker tracker;
  tracker.setSampleRate(48000.0f);
  std::vector<float> l = signal(64), r = l;
  for (auto _ : state) {
    // One tracker serves all iterations and is fed the same 64 samples each time; using the
    // estimate keeps its result from being optimised away.
    tracker.process(l.data(), r.data(), 64);
    benchmark::DoNotOptimize(tracker.estimate());
  }
  state.counters["per_sample"] = perSample(64);
}
BENCHMARK(BM_PitchTracker);

// Background work: one second of mono impulse response from 48 kHz to 44.1 kHz.
void BM_ResampleImpulseResponse(benchmark::State& state) {
  SampleBuffer source(48000, 1, 48000.0f);
  // A decaying sine whose envelope falls by a factor of e every 4800 samples (0.1 s), to about
  // 0.00005 at the end. It is filled before the loop and so is not timed.
  for (int f = 0; f < 48000; ++f) source.setSample(0, f, std::exp(-f / 4800.0f) * std::sin(0.3f * f));
  // The result is a temporary, so creating and destroying it count in the time of each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(resampleSampleBuffer(source, 44100.0f, 1.0, 1.0f).buffer.data());
  state.counters["per_source_sample"] = perSample(48000);
}
BENCHMARK(BM_ResampleImpulseResponse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvessa

BENCHMARK_MAIN();
