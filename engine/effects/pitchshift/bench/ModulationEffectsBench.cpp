// Cost of the Pitch Shifter (both algorithms), the Chorus (two and three voices) and the Phase
// Distortion: ns per stereo sample over 60 s of music in 64-frame blocks at 44.1 and 96 kHz, the
// worst single block, and the ratio in the same run to the nearest peers over the same audio:
// ffmpeg's `rubberband` and the SWH "am_pitchshift" plug-in through lv2apply (Pitch Shifter),
// ffmpeg's `chorus` with two and three voices (Chorus) and ffmpeg's `aphaseshift`, a quadrature
// all-pass network (Phase Distortion). Each peer's start-up on a short file is subtracted. Peers
// are installed here when missing and the run has root (ffmpeg, swh-lv2, lilv-utils); otherwise
// their ratios are skipped.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include "ScratchFolder.h"

#include <stdexcept>
#include <corvessa/runtime/Registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;
using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 60.0;
constexpr double kLv2Seconds = 10.0;  // lv2apply hands the plug-in one frame per call: a shorter file
std::map<std::string, double> nsPerSample;

corvessa::tools::AudioData music(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::exp(-std::fmod(t, 0.5) * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t) + 0.1 * std::sin(2 * pi * 3520 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

struct Effect {
  const char* name;
  const char code[5];
  std::vector<std::pair<const wchar_t*, float>> settings;
};

const Effect kEffects[] = {
    {"pitch-grains", "qnps", {{L"Pitch", 7.0f}, {L"Jitter", 0.2f}}},
    {"pitch-correlated", "qnps", {{L"Pitch", 7.0f}, {L"Algorithm", 1.0f}}},
    {"chorus-2", "qnch", {{L"Taps", 0.0f}}},
    {"chorus-3", "qnch", {{L"Taps", 1.0f}}},
    {"phase-distortion", "qnpd", {{L"Drive", 0.5f}, {L"Spread", 0.1f}}},
};

std::string key(const std::string& name, double rate) { return name + "@" + std::to_string(static_cast<int>(rate)); }

void Ours(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  double best = 1e300, worst = 0.0;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at + 64 <= work.left.size(); at += 64) {
      const double t0 = threadCpuSeconds();
      h.process(work.left.data() + at, work.right.data() + at, 64);
      worst = std::max(worst, threadCpuSeconds() - t0);
    }
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.SetLabel(key(e.name, rate));
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_block_us"] = worst * 1e6;
  nsPerSample[key(e.name, rate)] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2, 3, 4}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

// Whether `check` succeeds, after installing `packages` with apt-get (as root) when it did not.
bool ready(const std::string& check, const std::string& packages) {
  const std::string quiet = "(" + check + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  std::system(("(apt-get update -qq && apt-get install -y -qq " + packages + ") >/dev/null 2>&1").c_str());
  return std::system(quiet.c_str()) == 0;
}

struct Peer {
  const char* name;
  int ours;  // the kEffects entries it is compared with
  int alsoOurs;
  const char* check;
  const char* packages;
  const char* command;  // %in and %out stand for the files
  bool mono;  // a mono plug-in: it runs on the left channel, and its time counts twice
};

// The SWH plug-in takes its shift as a ratio ("pitch"); a fifth up is 2^(7/12).
const Peer kPeers[] = {
    {"ffmpeg-rubberband", 0, 1, "ffmpeg -hide_banner -filters | grep -q rubberband", "ffmpeg",
     "ffmpeg -nostdin -v error -i '%in' -af rubberband=pitch=1.4983 -f null -", false},
    {"swh-am_pitchshift-lv2apply", 0, 1, "command -v ffmpeg && command -v lv2apply && lv2ls | grep -q amPitchshift", "ffmpeg swh-lv2 lilv-utils",
     "lv2apply -i '%in' -o '%out' -c pitch 1.4983 http://plugin.org.uk/swh-plugins/amPitchshift", true},
    {"ffmpeg-chorus-2", 2, 2, "command -v ffmpeg", "ffmpeg",
     "ffmpeg -nostdin -v error -i '%in' -af 'chorus=0.5:0.9:4|6:0.5|0.4:0.6|0.8:4|4' -f null -", false},
    {"ffmpeg-chorus-3", 3, 3, "command -v ffmpeg", "ffmpeg",
     "ffmpeg -nostdin -v error -i '%in' -af 'chorus=0.5:0.9:4|6|8:0.5|0.4|0.3:0.6|0.8|0.7:4|4|4' -f null -", false},
    {"ffmpeg-aphaseshift", 4, 4, "ffmpeg -hide_banner -filters | grep -q aphaseshift", "ffmpeg",
     "ffmpeg -nostdin -v error -i '%in' -af aphaseshift=shift=0.3 -f null -", false},
};

std::string fill(std::string text, const std::string& in, const std::string& out) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%in", in}, {"%out", out}})
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  return text;
}

void PeerRun(benchmark::State& state) {
  const Peer& p = kPeers[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!ready(p.check, p.packages)) {
    state.SkipWithError((std::string(p.name) + " is not installed: no peer ratio").c_str());
    return;
  }
  const double seconds = p.mono ? kLv2Seconds : kSeconds;
  const vl::test::ScratchFolder scratch("modulation-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string out = (dir / "out.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(rate, seconds));
  corvessa::tools::writeFloatWav(shortFile, music(rate, 0.1));
  std::string longIn = longFile, shortIn = shortFile;
  if (p.mono) {  // the left channel alone, made before the timing
    longIn = (dir / "long-mono.wav").string();
    shortIn = (dir / "short-mono.wav").string();
    for (const auto& [from, to] : {std::pair{longFile, longIn}, std::pair{shortFile, shortIn}})
      std::system(("ffmpeg -nostdin -v error -y -i '" + from + "' -af 'pan=mono|c0=c0' -c:a pcm_f32le '" + to +
                   "' >/dev/null 2>&1").c_str());
  }
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(fill(p.command, shortIn, out) + " >/dev/null 2>&1");
    const double whole = timeCommand(fill(p.command, longIn, out) + " >/dev/null 2>&1");
    if (startup < 0 || whole < 0) {
      state.SkipWithError((std::string(p.name) + " failed").c_str());
      break;
    }
    best = std::min(best, whole - startup);
  }
  if (best >= 1e300) return;
  const double ns = best * 1e9 / (rate * (seconds - 0.1)) * (p.mono ? 2.0 : 1.0);
  state.SetLabel(std::string(p.name) + "@" + std::to_string(static_cast<int>(rate)));
  state.counters["ns_per_sample"] = ns;
  for (int index : {p.ours, p.alsoOurs}) {
    const std::string ours = key(kEffects[index].name, rate);
    if (nsPerSample.count(ours) && ns > 0) {
      state.counters["ours_to_peer_" + std::to_string(index)] = nsPerSample[ours] / ns;
      std::printf("%s / %s time ratio: %.3f\n", ours.c_str(), p.name, nsPerSample[ours] / ns);
    }
    if (p.alsoOurs == p.ours) break;
  }
}
BENCHMARK(PeerRun)->ArgsProduct({{0, 1, 2, 3, 4}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
