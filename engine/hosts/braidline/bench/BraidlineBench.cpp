// Whole instances, as a host runs them: opened through the VST2 adapter with five empty bands and
// run in host blocks of 512 over the same 180 s; and the heap one instance takes.
//
// The band path of a Braidline voice with five empty bands (crossover, five empty lanes, the band
// sum and the dry all-passes) on 180 s of stereo noise at 44.1 kHz, as a realtime factor.
//
// Both against ffmpeg's fourth-order `acrossover` at the same splits plus `amix`, in CPU seconds:
// ours and ffmpeg in turns, ffmpeg over 20 s of the same noise repeated nine times in one run
// (`-stream_loop`, 180 s in all, so its start-up weighs little), each pair's ratio ours / ffmpeg
// (below 1: we are faster), printed as the median with its smallest and largest. ffmpeg is
// installed with apt-get when missing, or the ratio is skipped.
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/braidline/Crossover.h>
#include <corvessa/vst2/Vst2.h>
#include <corvessa/lanehost/LaneProcessor.h>
#include <corvessa/knotlets/KnotletList.h>

#include "PairedBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace corvessa::braidline {
namespace {

constexpr float kRate = 44100.0f;
constexpr std::size_t kFrames = static_cast<std::size_t>(180 * 44100);

class EmptyLane : public LaneModel {
 public:
  bool enabled() const override { return true; }
  float gain() const override { return 1.0f; }
  float pan() const override { return 0.0f; }
  float mix() const override { return 1.0f; }
  bool mute() const override { return false; }
  bool solo() const override { return false; }
  std::int32_t latencyCompensationDelay() const override { return 0; }
  KnotletList& knotletList() override { return list_; }
  void publishVuLevel(float) override {}

 private:
  KnotletList list_;
};

// What one voice holds for the band path.
struct BandPath {
  BandPath() {
    crossover.init();
    crossover.setSampleRate(kRate);
    crossover.activeCount = kBandCount;
    for (int m = 0; m < kSplitCount; ++m) crossover.boundaryFrequencies[static_cast<std::size_t>(m)] = kDefaultSplitFrequencies[static_cast<std::size_t>(m)];
    for (int b = 0; b < kBandCount; ++b) {
      lanes[static_cast<std::size_t>(b)].setSampleRate(kRate);
      lanes[static_cast<std::size_t>(b)].bind(&models[static_cast<std::size_t>(b)], 0);
    }
  }

  void process(float* left, float* right, int n) {
    float dryL[kMaxBlock], dryR[kMaxBlock];
    std::copy(left, left + n, dryL);
    std::copy(right, right + n, dryR);
    float* pl[kBandCount];
    float* pr[kBandCount];
    for (int b = 0; b < kBandCount; ++b) {
      pl[b] = bandL[b];
      pr[b] = bandR[b];
    }
    splitBands(crossover, left, right, pl, pr, n);
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    for (int b = 0; b < kBandCount; ++b) {
      ProcessContext block;
      block.main.set(bandL[b], bandR[b]);
      block.frames = n;
      lanes[static_cast<std::size_t>(b)].run(block, false);
      for (int i = 0; i < n; ++i) {
        left[i] += bandL[b][i];
        right[i] += bandR[b][i];
      }
      if (b < kBandCount - 1) {
        crossoverDryAllPass(dryLeft[static_cast<std::size_t>(b)], dryRight[static_cast<std::size_t>(b)], dryL, dryR, n, kRate,
                            crossover.boundaryFrequencies[static_cast<std::size_t>(b)]);
      }
    }
    benchmark::DoNotOptimize(dryL);
    benchmark::DoNotOptimize(dryR);
  }

  Crossover crossover;
  std::array<SvfSection<1>, kSplitCount> dryLeft, dryRight;
  std::array<EmptyLane, kBandCount> models;
  std::array<LaneProcessor, kBandCount> lanes;
  float bandL[kBandCount][kMaxBlock];
  float bandR[kBandCount][kMaxBlock];
};

// CPU seconds: this process's, and those of the children that have ended. The machine may be
// shared, so CPU time is the fair measure for both sides.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// Interleaved 32-bit float WAV.
void writeWav(const std::filesystem::path& path, const std::vector<float>& l, const std::vector<float>& r) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(l.size() * 8);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(2);
  u32(44100);
  u32(44100 * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  std::vector<float> frames(l.size() * 2);
  for (std::size_t i = 0; i < l.size(); ++i) {
    frames[2 * i] = l[i];
    frames[2 * i + 1] = r[i];
  }
  out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
}

// ffmpeg's fourth-order acrossover at the same splits plus amix over `loops` passes of a file,
// single-threaded as ours runs: CPU seconds per stereo frame in ns, or -1 when it failed.
constexpr int kPeerLoops = 9;
constexpr std::size_t kPeerFrames = static_cast<std::size_t>(20 * 44100);

double ffmpegOnce(const std::filesystem::path& wav) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -stream_loop " +
                              std::to_string(kPeerLoops - 1) + " -i '" + wav.string() +
                              "' -filter_complex \"acrossover=split=169 488 1400 4040:order=4th[b0][b1][b2][b3][b4];"
                              "[b0][b1][b2][b3][b4]amix=inputs=5\" -f null - >/dev/null 2>&1";
  const double start = childrenCpuSeconds();
  const int status = std::system(command.c_str());
  const double seconds = childrenCpuSeconds() - start;
  if (status != 0) return -1.0;
  return seconds * 1e9 / static_cast<double>(kPeerFrames * kPeerLoops);
}

bool haveFfmpeg() {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    std::system("(apt-get install -y -q ffmpeg || sudo -n apt-get install -y -q ffmpeg) >/dev/null 2>&1");
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

std::size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// One whole instance over the 180 s: CPU ns per stereo frame; the heap it took in `bytes`.
double wholeInstanceOnce(const std::vector<float>& left, const std::vector<float>& right, double* bytes = nullptr) {
  const std::size_t before = heapInUse();
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  AEffect* e = plugin->getAeffect();
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  std::vector<float> zero(512, 0.0f);
  std::vector<std::vector<float>> out(12, std::vector<float>(512));
  std::vector<float*> outs;
  for (auto& c : out) outs.push_back(c.data());
  float* warmIns[] = {zero.data(), zero.data(), zero.data(), zero.data()};
  e->processReplacing(e, warmIns, outs.data(), 512);  // builds the master DSP
  if (bytes != nullptr) *bytes = static_cast<double>(heapInUse() - before);

  const double start = processCpuSeconds();
  for (std::size_t at = 0; at < kFrames; at += 512) {
    const auto n = static_cast<VstInt32>(std::min<std::size_t>(512, kFrames - at));
    float* ins[] = {const_cast<float*>(left.data()) + at, const_cast<float*>(right.data()) + at, zero.data(), zero.data()};
    e->processReplacing(e, ins, outs.data(), n);
    benchmark::DoNotOptimize(out[0].data());
  }
  const double seconds = processCpuSeconds() - start;
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  return seconds * 1e9 / static_cast<double>(kFrames);
}

// The band path alone over the 180 s: CPU ns per stereo frame.
double bandPathOnce(const std::vector<float>& left, const std::vector<float>& right) {
  auto path = std::make_unique<BandPath>();
  std::vector<float> l = left, r = right;
  const double start = processCpuSeconds();
  for (std::size_t at = 0; at < kFrames; at += kMaxBlock) {
    const int n = static_cast<int>(std::min<std::size_t>(kMaxBlock, kFrames - at));
    path->process(l.data() + at, r.data() + at, n);
  }
  const double seconds = processCpuSeconds() - start;
  benchmark::DoNotOptimize(l.data());
  return seconds * 1e9 / static_cast<double>(kFrames);
}

bool registered() {
  static const bool done = registerBraidline();
  return done;
}

void BM_WholeInstanceFiveEmptyBands(benchmark::State& state) {
  if (!registered()) {
    state.SkipWithError("registry full");
    return;
  }
  const auto left = noise(kFrames, 3), right = noise(kFrames, 7);
  double ns = 0.0, bytesPerInstance = 0.0;
  for (auto _ : state) ns = wholeInstanceOnce(left, right, &bytesPerInstance);
  state.counters["realtime_factor"] = 1e9 / (ns * kRate);
  state.counters["bytes_per_instance"] = bytesPerInstance;
}
BENCHMARK(BM_WholeInstanceFiveEmptyBands)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FiveEmptyBands(benchmark::State& state) {
  const auto left = noise(kFrames, 3), right = noise(kFrames, 7);
  double ns = 0.0;
  for (auto _ : state) ns = bandPathOnce(left, right);
  state.counters["realtime_factor"] = 1e9 / (ns * kRate);
  state.counters["bytes_per_band_path"] =
      static_cast<double>(sizeof(BandPath) + kBandCount * 4 * LatencyBuffer::kCapacity * sizeof(float));
}
BENCHMARK(BM_FiveEmptyBands)->Iterations(1)->Unit(benchmark::kSecond);

// Ours and ffmpeg in turns: five pairs for the whole instance and five for the band path.
void compareWithFfmpeg() {
  bench::printPairedHeader("Braidline with five empty bands against ffmpeg acrossover + amix, in turns (CPU time)");
  if (!haveFfmpeg() || !registered()) {
    std::printf("ffmpeg is not installed: no ratio\n");
    return;
  }
  const auto left = noise(kFrames, 3), right = noise(kFrames, 7);
  std::string folder = (std::filesystem::temp_directory_path() / "braidline-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::printf("no temporary folder: no ratio\n");
    return;
  }
  const std::filesystem::path wav = std::filesystem::path(folder) / "noise.wav";
  writeWav(wav, std::vector<float>(left.begin(), left.begin() + kPeerFrames),
           std::vector<float>(right.begin(), right.begin() + kPeerFrames));
  const auto peer = [&] { return ffmpegOnce(wav); };
  bench::printPaired(bench::comparePaired("whole instance / ffmpeg", 5, [&] { return wholeInstanceOnce(left, right); }, peer));
  bench::printPaired(bench::comparePaired("band path / ffmpeg", 5, [&] { return bandPathOnce(left, right); }, peer));
  std::filesystem::remove_all(folder);
}

// What a host does most with a parameter between blocks: sets it by VST2 index on the thread that
// owns the instance, reads it back and asks for its text. The set reaches the DSP and the editor
// model (firing its change listeners); the reads poll the model first. Figures only: no other
// implementation of this adapter exists to compare against.
void BM_HostParameterSetAndReadBack(benchmark::State& state) {
  if (!registered()) {
    state.SkipWithError("registry full");
    return;
  }
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  AEffect* e = plugin->getAeffect();
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
  e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
  const VstInt32 count = e->numParams;
  char text[64] = {};
  VstInt32 index = 0;
  float value = 0.25f;
  for (auto _ : state) {
    e->setParameter(e, index, value);
    benchmark::DoNotOptimize(e->getParameter(e, index));
    e->dispatcher(e, effGetParamDisplay, index, 0, text, 0.0f);
    benchmark::DoNotOptimize(text);
    if (++index == count) {
      index = 0;
      value = value == 0.25f ? 0.75f : 0.25f;  // every set is a real change
    }
  }
  state.counters["host parameters"] = static_cast<double>(count);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
BENCHMARK(BM_HostParameterSetAndReadBack)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvessa::braidline

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvessa::braidline::compareWithFfmpeg();
  return 0;
}
