// Gain, the Channel Mixer and Crunchwell: cost per stereo sample in process at 44.1 kHz, and in
// the same run the ratio to the nearest peer over the same audio (each peer's start-up subtracted,
// and for ffmpeg also the ratio to the filter alone, its pass-through run subtracted): ffmpeg `volume` for Gain, ffmpeg `pan` for the Channel Mixer, ffmpeg
// `asoftclip` oversampled twice and Calf's Saturator (through lv2apply, one frame per call, so
// much of its time is the tool's) for Crunchwell. The ratios compare cost, not sound.
// Missing peers are installed at run time of the benchmark (ffmpeg, calf-plugins, lilv-utils), or
// their ratio is skipped.
#include "ChannelMixer.h"
#include "Crunchwell.h"
#include "Gain.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include "ScratchFolder.h"

#include <stdexcept>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;
using corvessa::effects::testing::EffectHarness;

constexpr double kRate = 44100.0;
constexpr double kSeconds = 60.0;
constexpr double kLv2Seconds = 10.0;  // lv2apply runs one frame per call: a shorter file
constexpr int kPeerLoops = 10;        // ffmpeg: the file read this many times in one run
std::map<std::string, double> nsPerSample;

// Something like music: a few partials under a beat-like envelope.
corvessa::tools::AudioData music(double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = kRate;
  const auto n = static_cast<std::size_t>(kRate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double env = std::exp(-std::fmod(t, 0.5) * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

bool have(const char* check) { return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0; }

// A peer's package installed at run time of the benchmark, never for the tests.
bool ensure(const char* check, const char* packages) {
  if (have(check)) return true;
  std::system((std::string("(apt-get install -y -q --no-install-recommends ") + packages + " || sudo -n apt-get install -y -q " +
               packages + ") >/dev/null 2>&1")
                  .c_str());
  return have(check);
}

void ours(benchmark::State& state, std::int32_t code, const std::vector<std::pair<std::wstring, float>>& values,
          const std::string& key) {
  const auto input = music(kSeconds);
  corvessa::gain::registerGain();
  corvessa::matrix::registerMatrix();
  corvessa::crunchwell::registerCrunchwell();
  EffectHarness h(code, static_cast<float>(kRate));
  for (const auto& [name, plain] : values) h.setParameter(name, plain);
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
  nsPerSample[key] = ns;
}

// What a peer run is timed over: its filter over the long file, its filter over a tenth of a
// second (start-up), or a pass-through over the long file (start-up, reading and writing).
enum class Run { Whole, Startup, PassThrough };
using Command = std::function<std::string(const std::string& in, Run run)>;

// A peer over `loops` passes of a long file: `key` is its cost less its start-up (the whole
// tool, as a user would run it), `key`+"-filter" its cost less the pass-through (the filter
// alone, as ours is measured) where the command has a pass-through.
void peer(benchmark::State& state, double seconds, int loops, bool passThrough, const Command& command,
          const std::string& key) {
  const vl::test::ScratchFolder scratch("gms-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string in = (dir / "in.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(in, music(seconds));
  corvessa::tools::writeFloatWav(shortFile, music(0.1));
  double best = 1e300, bestFilter = 1e300;
  bool failed = false;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile, Run::Startup));
    const double whole = timeCommand(command(in, Run::Whole));
    const double pass = passThrough ? timeCommand(command(in, Run::PassThrough)) : 0.0;
    if (startup < 0 || whole < 0 || pass < 0) {
      failed = true;
      break;
    }
    best = std::min(best, whole - startup);
    bestFilter = std::min(bestFilter, whole - pass);
  }
  if (failed) {
    state.SkipWithError((key + " failed").c_str());
    return;
  }
  const double samples = kRate * seconds * loops;
  nsPerSample[key] = std::max(best, 0.0) * 1e9 / samples;
  state.counters["ns_per_sample"] = nsPerSample[key];
  if (passThrough) {
    nsPerSample[key + "-filter"] = std::max(bestFilter, 0.0) * 1e9 / samples;
    state.counters["filter_ns_per_sample"] = nsPerSample[key + "-filter"];
  }
}

// ffmpeg reads the file kPeerLoops times in one run, so that the cheap filters weigh against its
// start-up; its pass-through is `anull`.
Command ffmpeg(const std::string& filter) {
  return [filter](const std::string& in, Run run) {
    return "ffmpeg -nostdin -v error -stream_loop " + std::to_string(run == Run::Startup ? 0 : kPeerLoops - 1) +
           " -i '" + in + "' -af '" + (run == Run::PassThrough ? std::string("anull") : filter) +
           "' -c:a pcm_f32le -f null - >/dev/null 2>&1";
  };
}

bool ffmpegPresent(benchmark::State& state) {
  if (ensure("command -v ffmpeg", "ffmpeg")) return true;
  state.SkipWithError("ffmpeg is not installed: no peer ratio");
  return false;
}

// +6 dB, gliding from unity at the start.
void Gain(benchmark::State& state) { ours(state, corvessa::fourCharId("qngn"), {{L"Gain", 2.0f}}, "gain"); }
BENCHMARK(Gain)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegVolume(benchmark::State& state) {
  if (ffmpegPresent(state)) peer(state, kSeconds, kPeerLoops, true, ffmpeg("volume=6dB"), "volume");
}
BENCHMARK(FfmpegVolume)->Iterations(3)->Unit(benchmark::kMillisecond);

// The half mono sum on both sides.
void ChannelMixer(benchmark::State& state) {
  ours(state, corvessa::fourCharId("qncm"), {{L"L to L", 0.5f}, {L"R to L", 0.5f}, {L"L to R", 0.5f}, {L"R to R", 0.5f}}, "mixer");
}
BENCHMARK(ChannelMixer)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegPan(benchmark::State& state) {
  if (ffmpegPresent(state)) peer(state, kSeconds, kPeerLoops, true, ffmpeg("pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1"), "pan");
}
BENCHMARK(FfmpegPan)->Iterations(3)->Unit(benchmark::kMillisecond);

// Half drive, fully wet: every stage runs.
void Crunchwell(benchmark::State& state) {
  ours(state, corvessa::fourCharId("qcrw"), {{L"Drive", 0.5f}, {L"Fuzz", 0.2f}, {L"Color", 800.0f}, {L"Mix", 1.0f}}, "crunchwell");
}
BENCHMARK(Crunchwell)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAsoftclip(benchmark::State& state) {
  if (ffmpegPresent(state)) peer(state, kSeconds, kPeerLoops, true, ffmpeg("asoftclip=type=tanh:oversample=2"), "asoftclip");
}
BENCHMARK(FfmpegAsoftclip)->Iterations(3)->Unit(benchmark::kMillisecond);

const char* kCalfSaturator = "http://calf.sourceforge.net/plugins/Saturator";

void CalfSaturatorLv2apply(benchmark::State& state) {
  if (!ensure("command -v lv2apply", "lilv-utils") ||
      !ensure("lv2ls | grep -q plugins/Saturator", "calf-plugins")) {
    state.SkipWithError("lv2apply or Calf's Saturator is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("gms-lv2");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const auto out = scratch.path() / "out.wav";
  peer(state, kLv2Seconds, 1, false,
       [&](const std::string& in, Run) {
         return "lv2apply -i '" + in + "' -o '" + out.string() + "' " + kCalfSaturator + " >/dev/null 2>&1";
       },
       "calf-saturator");
}
BENCHMARK(CalfSaturatorLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::pair<const char*, const char*> pairs[] = {
      {"gain", "volume"},          {"gain", "volume-filter"},       {"mixer", "pan"},
      {"mixer", "pan-filter"},     {"crunchwell", "asoftclip"},     {"crunchwell", "asoftclip-filter"},
      {"crunchwell", "calf-saturator"}};
  for (const auto& [unit, other] : pairs) {
    const auto a = nsPerSample.find(unit), b = nsPerSample.find(other);
    if (a != nsPerSample.end() && b != nsPerSample.end() && b->second > 0.05)
      std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", unit, other, a->second / b->second,
                  a->second, b->second);
    else
      std::printf("no ratio of %s against %s (missing, failed or below the noise)\n", unit, other);
  }
  return 0;
}
