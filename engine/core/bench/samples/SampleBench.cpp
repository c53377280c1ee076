// Sample files and LFO tables. The FLAC reader and writer run on a 60 s stereo 24-bit file against
// the reference command-line codec in the same run (decode: flac -d, encode: flac -5), reported as
// the ratio ours / peer; the ratio is left out when the peer cannot be installed. The LFO table
// build and its per-sample read are reported in ns.
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/samples/SampleFiles.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvessa {
namespace {

using Clock = std::chrono::steady_clock;

bool peerAvailable() {
  static const bool available = [] {
    if (std::system("command -v flac >/dev/null 2>&1") == 0) return true;
    // The peer is installed at run time of the benchmark, never for the tests.
    std::system("(apt-get install -y flac || sudo -n apt-get install -y flac) >/dev/null 2>&1");
    return std::system("command -v flac >/dev/null 2>&1") == 0;
  }();
  return available;
}

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvessa-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

const SampleData& minute() {
  static const SampleData sample = [] {
    constexpr std::int32_t frames = 60 * 44100;
    SampleData s(frames, 2, 44100.0f);
    std::uint32_t noise = 1;
    for (std::int32_t f = 0; f < frames; ++f)
      for (int c = 0; c < 2; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 0.4 * std::sin(0.0313 * f * (c + 1)) + 0.2 * std::sin(0.00071 * f);
        s.setSample(c, f, static_cast<float>(tone + 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5)));
      }
    return s;
  }();
  return sample;
}

const std::string& minuteFlac() {
  static const std::string bytes = writeFlacFile(minute(), 24, L"", {}, SampleLoopInfo());
  return bytes;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double runPeer(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1.0;
  return seconds(Clock::now() - start);
}

void BM_FlacRead60sStereo24(benchmark::State& state) {
  const std::filesystem::path file = scratch() / "minute.flac";
  std::ofstream(file, std::ios::binary) << minuteFlac();
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    std::istringstream in(minuteFlac());
    const auto start = Clock::now();
    std::wstring error;
    DecodedSampleFile d = readFlacFile(in, error, false);
    benchmark::DoNotOptimize(d.sample.data());
    const double t = seconds(Clock::now() - start);
    state.SetIterationTime(t);
    ours += t;
    if (peerAvailable()) peer += runPeer("flac -d -f -s -o '" + (scratch() / "peer.wav").string() + "' '" + file.string() + "'");
  }
  if (peer > 0.0) state.counters["ratio_vs_flac_d"] = ours / peer;
}
BENCHMARK(BM_FlacRead60sStereo24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FlacWrite60sStereo24(benchmark::State& state) {
  // The peer encodes the same audio from a 24-bit WAV.
  const std::filesystem::path wav = scratch() / "minute.wav";
  SampleData copy = minute();
  std::ofstream(wav, std::ios::binary) << writeWavFile(std::move(copy), 24, L"", {}, SampleLoopInfo());
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::string out = writeFlacFile(minute(), 24, L"", {}, SampleLoopInfo());
    benchmark::DoNotOptimize(out.data());
    const double t = seconds(Clock::now() - start);
    state.SetIterationTime(t);
    ours += t;
    if (peerAvailable()) peer += runPeer("flac -5 -f -s -o '" + (scratch() / "peer.flac").string() + "' '" + wav.string() + "'");
  }
  if (peer > 0.0) state.counters["ratio_vs_flac_5"] = ours / peer;
}
BENCHMARK(BM_FlacWrite60sStereo24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<float> wavetable() {
  std::vector<float> source(256 * 2048);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(std::sin(0.0030679615 * (i % 2048) * (1 + i / 2048 % 7)));
  return source;
}

void BM_BuildLfoTable(benchmark::State& state) {
  const std::vector<float> source = wavetable();
  std::unique_ptr<float[]> table(new float[LfoTableMipMaps::kFloatCount]);
  for (auto _ : state) {
    buildLfoTable(table.get(), source.data());
    benchmark::DoNotOptimize(table.get());
  }
}
BENCHMARK(BM_BuildLfoTable)->Unit(benchmark::kMillisecond);

void BM_LfoTableSample(benchmark::State& state) {
  const std::vector<float> source = wavetable();
  const auto table = makeLfoTable(source.data());
  const float width = state.range(0) / 10000.0f;
  float phase = 0.0f, sum = 0.0f;
  for (auto _ : state) {
    sum += table->sample(17, phase, width);
    phase += 0.000731f;
    if (phase > 1.0f) phase -= 1.0f;
  }
  benchmark::DoNotOptimize(sum);
}
// Widths 0.0005 and 0.003 (direct sums) and 0.02 (integral reads).
BENCHMARK(BM_LfoTableSample)->Arg(5)->Arg(30)->Arg(200)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace corvessa

BENCHMARK_MAIN();
