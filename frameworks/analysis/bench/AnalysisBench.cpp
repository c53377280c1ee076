// The analyzers' cost on a 3-minute music-like stereo file (drums, bass and chords at 44.1 kHz):
// the realtime factor (seconds of audio per CPU second) of the volume, energy, beat and key
// analyzers and of all four fed together, and in the same run the ratio of our CPU time to that of
// aubio's command-line tools on the same file (`aubiotrack`, beat tracking; `aubioonset`, onset
// detection; their process CPU time includes reading the WAV file, ours starts from decoded
// floats). ratio < 1: we are faster. The peers come from the Debian package aubio-tools, which
// the benchmark installs when it is missing; without it the ratios are left out.
// After the timings it prints, for drum loops at the reference tempi, the known tempo, the energy
// extractor's, the beat analyzer's and `aubio tempo`'s.
#include "AnalysisSignals.h"

#include <brvanalysis/BRVBeatAnalyzer.h>
#include <brvanalysis/BRVEnergyAnalyzer.h>
#include <brvanalysis/BRVNewKeyAnalyzer.h>
#include <brvanalysis/BRVVolumeAnalysis.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace analysis_signals;

namespace {

constexpr double kSeconds = 180;
constexpr std::size_t kBlock = 4096;

// Kept for the whole run (never destroyed), so the clean-up at exit can still name it.
const fs::path& scratch() {
  static const fs::path* dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vlanalysis-bench-XXXXXX").string();
    const auto* p = new fs::path(::mkdtemp(pattern.data()));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return p;
  }();
  return *dir;
}

// Drums at 124 BPM with a bass line and chords in A minor moving every bar; the right channel
// carries the chords a little louder than the left.
const std::vector<float>& song() {
  static const std::vector<float> audio = [] {
    const double bpm = 124;
    const std::vector<float> drums = drumLoop(bpm, kSeconds);
    const double bar = 4 * 60.0 / bpm;
    const double roots[4] = {220.0, 174.61, 261.63, 196.0};  // Am, F, C, G
    std::vector<float> out(drums.size() * 2);
    for (std::size_t i = 0; i < drums.size(); ++i) {
      const double t = i / kRate;
      const double root = roots[int(t / bar) % 4];
      const double beatPhase = std::fmod(t, bar / 4) / (bar / 4);
      const double bass = 0.25 * std::exp(-3 * beatPhase) * std::sin(2 * M_PI * root / 2 * t);
      double chord = 0;
      for (double ratio : {1.0, 1.2, 1.5}) chord += std::sin(2 * M_PI * root * ratio * t) + 0.3 * std::sin(4 * M_PI * root * ratio * t);
      out[2 * i] = float(drums[i] + bass + 0.04 * chord);
      out[2 * i + 1] = float(drums[i] + bass + 0.06 * chord);
    }
    return out;
  }();
  return audio;
}

void writeWav(const fs::path& path, const std::vector<float>& interleaved, int channels) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = std::uint32_t(interleaved.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(std::uint16_t(channels)), u32(44100), u32(44100 * 2 * channels), u16(std::uint16_t(2 * channels)),
      u16(16);
  f.write("data", 4);
  u32(bytes);
  for (float s : interleaved) {
    const auto v = std::int16_t(std::lround(std::clamp(double(s), -1.0, 1.0) * 32767));
    f.write(reinterpret_cast<const char*>(&v), 2);
  }
}

const fs::path& songFile() {
  static const fs::path path = [] {
    const fs::path p = scratch() / "song.wav";
    writeWav(p, song(), 2);
    return p;
  }();
  return path;
}

bool havePeers() {
  static const bool available = [] {
    auto present = [] { return std::system("command -v aubiotrack >/dev/null 2>&1 && command -v aubioonset >/dev/null 2>&1") == 0; };
    if (present()) return true;
    // Installed at run time of the benchmark, never for the tests.
    std::system("(apt-get install -y aubio-tools || sudo -n apt-get install -y aubio-tools) >/dev/null 2>&1");
    return present();
  }();
  return available;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of one peer run on the song, or -1 when it is missing or fails.
double peerSeconds(const std::string& tool) {
  if (!havePeers()) return -1;
  const double before = childCpuSeconds();
  const std::string command = tool + " -i '" + songFile().string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  return childCpuSeconds() - before;
}

double aubiotrackSeconds() {
  static const double s = peerSeconds("aubiotrack");
  return s;
}
double aubioonsetSeconds() {
  static const double s = peerSeconds("aubioonset");
  return s;
}

// Feeds the song in blocks to every analyzer made by `make`, then finishes them.
struct Analyzers {
  std::unique_ptr<BRVVolumeAnalyzer> volume;
  std::unique_ptr<BRVEnergyAnalyzer> energy;
  std::unique_ptr<BRVBeatAnalyzer> beat;
  std::unique_ptr<BRVNewKeyAnalyzer> key;
};

void feed(Analyzers& a, const std::vector<float>& stereoAudio) {
  const std::size_t frames = stereoAudio.size() / 2;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  for (std::size_t f = 0; f < frames; f += kBlock) {
    const std::size_t n = std::min(kBlock, frames - f);
    list.mBuffers[0] = {2, UInt32(n * 8), const_cast<float*>(stereoAudio.data() + 2 * f)};
    if (a.volume) a.volume->analyzeFrames(UInt32(n), &list);
    if (a.energy) a.energy->analyzeFrames(UInt32(n), &list);
    if (a.beat) a.beat->analyzeFrames(UInt32(n), &list);
    if (a.key) a.key->analyzeFrames(UInt32(n), &list);
  }
  if (a.volume) benchmark::DoNotOptimize(a.volume->volume());
  if (a.energy) a.energy->finishAnalysis();
  if (a.beat) a.beat->finishAnalysis();
  if (a.key) a.key->finishAnalysis();
}

enum Which { kVolume = 1, kEnergy = 2, kBeat = 4, kKey = 8, kAll = 15 };

void analyzers(benchmark::State& state) {
  const int which = int(state.range(0));
  const auto& audio = song();
  double cpu = 0;
  for (auto _ : state) {
    Analyzers a;
    if (which & kVolume) a.volume = std::make_unique<BRVVolumeAnalyzer>();
    if (which & kEnergy) a.energy = BRVEnergyAnalyzer::initWithDuriation(kSeconds, 0, 0);
    if (which & kBeat) a.beat = BRVBeatAnalyzer::create();
    if (which & kKey) a.key = std::make_unique<BRVNewKeyAnalyzer>();
    const double start = threadCpuSeconds();
    feed(a, audio);
    cpu = threadCpuSeconds() - start;
    state.SetIterationTime(cpu);
  }
  state.counters["realtime_x"] = kSeconds / cpu;
  const double track = aubiotrackSeconds(), onset = aubioonsetSeconds();
  if (track > 0) {
    state.counters["aubiotrack_realtime_x"] = kSeconds / track;
    state.counters["ratio_vs_aubiotrack"] = cpu / track;
  }
  if (onset > 0) {
    state.counters["aubioonset_realtime_x"] = kSeconds / onset;
    state.counters["ratio_vs_aubioonset"] = cpu / onset;
  }
}

// Known tempo, the energy extractor's, the beat analyzer's and aubio's for 60-second click
// tracks and drum loops.
void printTempi() {
  std::printf("\n%-8s %-8s %-10s %-10s %s\n", "file", "known", "energy", "beat", "aubio (BPM, 60 s each)");
  for (int kind = 0; kind < 2; ++kind)
  for (double bpm : {75.0, 90.0, 100.0, 120.0, 123.4, 128.0, 140.0, 160.0, 174.0}) {
    const auto loop = stereo(kind == 0 ? clickTrack(bpm, 60) : drumLoop(bpm, 60));
    Analyzers a;
    a.energy = BRVEnergyAnalyzer::initWithDuriation(60, 0, 0);
    a.beat = BRVBeatAnalyzer::create();
    feed(a, loop);
    const double energy = a.energy->extractorPtr()->tempo();
    const double beat = a.beat->beats() ? a.beat->beats()->tempo() : 0.0;
    std::string aubio = "-";
    if (havePeers()) {
      const fs::path file = scratch() / "loop.wav";
      writeWav(file, loop, 2);
      if (FILE* pipe = ::popen(("aubio tempo '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe)) aubio = std::string(line, std::strcspn(line, "\n"));
        ::pclose(pipe);
      }
    }
    std::printf("%-8s %-8.1f %-10.3f %-10.3f %s\n", kind == 0 ? "clicks" : "drums", bpm, energy, beat, aubio.c_str());
  }
}

}  // namespace

BENCHMARK(analyzers)
    ->ArgName("analyzers")
    ->Arg(kVolume)
    ->Arg(kEnergy)
    ->Arg(kBeat)
    ->Arg(kKey)
    ->Arg(kAll)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTempi();
  return 0;
}
