// Pass two's Braidline stages through the bridge unit, set up as the pass sets them up: the
// realtime factor of each preset (seconds of stereo audio per second of CPU) and, in the same
// run, the ratio ours / peer to the nearest ffmpeg chain over the same audio (looped ten times in
// one run, which is timed whole): acrossover + four acompressor + amix for "Dynamics", acrossover + asoftclip + amix
// for the warmth presets, volume for "Gain". ffmpeg is installed at run time of the benchmark
// when missing, or its ratios are skipped. The ratios compare cost, not sound.
#include "ScratchFolder.h"

#include <stdexcept>
#include <vlpipeline/FileEnhancer.h>

#include "UnitTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace bridgeling_test;
using namespace vl::pipeline;

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 30.0;
constexpr int kPeerLoops = 10;
constexpr AudioUnitPropertyID kCorePath = 64000, kPresetPath = 64001, kBand0 = 64003;
std::map<std::string, double> realtime;  // seconds of audio per CPU second

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double timeCommand(const std::string& command) {
  const double before = childrenCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1.0;
  return childrenCpuSeconds() - before;
}

Source music(double seconds) {
  Source s;
  const auto n = std::size_t(kRate * seconds);
  s.left.resize(n);
  s.right.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / kRate, beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * M_PI * 55 * t) + 0.3 * std::sin(2 * M_PI * 220 * t) +
                        0.1 * std::sin(2 * M_PI * 3520 * t);
    s.left[i] = float(0.5 * env * tone);
    s.right[i] = float(0.5 * env * std::sin(2 * M_PI * 110 * t + 0.5 * tone));
  }
  return s;
}

void writeWav(const std::string& path, const Source& s) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto frames = std::uint32_t(s.left.size());
  out.write("RIFF", 4);
  u32(36 + frames * 8);
  out.write("WAVEfmt ", 8);
  u32(16), u16(3), u16(2), u32(std::uint32_t(kRate)), u32(std::uint32_t(kRate) * 8), u16(8), u16(32);
  out.write("data", 4);
  u32(frames * 8);
  for (std::uint32_t i = 0; i < frames; ++i) {
    out.write(reinterpret_cast<const char*>(&s.left[i]), 4);
    out.write(reinterpret_cast<const char*>(&s.right[i]), 4);
  }
}

VLMultibandSettings bands() {
  VLMultibandSettings s;
  for (int b = 1; b <= 4; ++b) {
    s.getBand(b)->threshold = -30.0f;
    s.getBand(b)->ratio = 3.0f;
    s.getBand(b)->gain = 2.0f;
  }
  s.setMidpoint34(6000.0f);
  s.setMidpoint23(1200.0f);
  s.setMidpoint12(150.0f);
  return s;
}

void Preset(benchmark::State& state, const std::string& name) {
  VLFileEnhancer::setResourcesFolder(VL_APP_RESOURCES_DIR);
  const Source input = music(kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    BridgelingUnit u;
    const auto format = floatFormat(kRate, false);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    if (name == "Gain") {
      offMainThread([&] { setupGainUnit(u.unit, -8.0); });
    } else if (name == "Dynamics") {
      offMainThread([&] { setupDynamicsUnit(u.unit, bands(), false, -8.0); });
    } else {
      u.setString(kCorePath, VLFileEnhancer::engineLocation("VSTPluginMain_qbrd"));
      u.setString(kPresetPath, VLFileEnhancer::presetPath(name.c_str()));
      for (UInt32 b = 0; b < 3; ++b) u.setUInt32(kBand0 + b, 1);
    }
    Source work = input;
    std::vector<float> left, right;
    const double start = processCpuSeconds();
    if (renderAll(u.unit, work, left, right) != noErr) {
      state.SkipWithError("render failed");
      return;
    }
    best = std::min(best, processCpuSeconds() - start);
    benchmark::DoNotOptimize(left.data());
  }
  drainMainQueue();
  realtime[name] = kSeconds / best;
  state.counters["realtime_factor"] = realtime[name];
}

BENCHMARK_CAPTURE(Preset, Gain, std::string("Gain"))->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Preset, Dynamics, std::string("Dynamics"))->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Preset, Warmth1, std::string("Warmth1"))->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Preset, Warmth2, std::string("Warmth2"))->Iterations(2)->Unit(benchmark::kMillisecond);

const std::map<std::string, std::string> kChains = {
    {"Gain", "volume=-8dB"},
    {"Dynamics",
     "acrossover=split=150 1200 6000[b0][b1][b2][b3];"
     "[b0]acompressor=threshold=0.0316:ratio=3:knee=2.5[c0];[b1]acompressor=threshold=0.0316:ratio=3:knee=2.5[c1];"
     "[b2]acompressor=threshold=0.0316:ratio=3:knee=2.5[c2];[b3]acompressor=threshold=0.0316:ratio=3:knee=2.5[c3];"
     "[c0][c1][c2][c3]amix=inputs=4:normalize=0"},
    {"Warmth1",
     "acrossover=split=120 2500[b0][b1][b2];[b1]asoftclip=type=tanh:oversample=2[s1];[b0][s1][b2]amix=inputs=3:normalize=0"},
    {"Warmth2",
     "acrossover=split=120 2500[b0][b1][b2];[b0]asoftclip=type=tanh:oversample=2[s0];"
     "[b1]asoftclip=type=tanh:oversample=2[s1];[s0][s1][b2]amix=inputs=3:normalize=0"},
};

void Ffmpeg(benchmark::State& state, const std::string& name) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    std::system("(apt-get install -y -q ffmpeg || sudo -n apt-get install -y -q ffmpeg) >/dev/null 2>&1");
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("pass-two-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string();
  writeWav(longFile, music(kSeconds));
  // The file is read kPeerLoops times in one run and the whole run is timed, start-up included:
  // next to that much audio the start-up is small, and a difference of two runs of a program
  // whose start-up varies by tens of milliseconds would be noisier.
  const std::string command = "ffmpeg -nostdin -v error -stream_loop " + std::to_string(kPeerLoops - 1) + " -i '" +
                              longFile + "' -filter_complex '" + kChains.at(name) +
                              "' -c:a pcm_f32le -f null - >/dev/null 2>&1";
  double best = 1e300;
  for (auto _ : state) {
    const double whole = timeCommand(command);
    if (whole < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    best = std::min(best, whole);
  }
  if (best <= 0 || best > 1e299) return;
  realtime["ffmpeg " + name] = kSeconds * kPeerLoops / best;
  state.counters["realtime_factor"] = realtime["ffmpeg " + name];
}

BENCHMARK_CAPTURE(Ffmpeg, Gain, std::string("Gain"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ffmpeg, Dynamics, std::string("Dynamics"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ffmpeg, Warmth1, std::string("Warmth1"))->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ffmpeg, Warmth2, std::string("Warmth2"))->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"Gain", "Dynamics", "Warmth1", "Warmth2"}) {
    const auto ours = realtime.find(name), peer = realtime.find(std::string("ffmpeg ") + name);
    if (ours != realtime.end() && peer != realtime.end())
      std::printf("%s: realtime factor %.1f through the bridge, %.1f for the ffmpeg chain; ratio ours/peer %.3f "
                  "(below 1: we are faster)\n",
                  name, ours->second, peer->second, peer->second / ours->second);
    else
      std::printf("%s: no ratio (a run was missing or failed)\n", name);
  }
  return 0;
}
