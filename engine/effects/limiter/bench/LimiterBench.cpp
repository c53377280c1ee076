// The Limiter's cost: ns per stereo frame at 44.1, 96 and 192 kHz over three minutes of a
// steady tone signal, then a table that sets it against its peers in turns (ours, peer, ours,
// peer...) at 44.1 and 96 kHz: LSP's and x42's limiters hosted in process in 512-frame blocks
// (where liblilv was found at build time; scripts/install-deps brings lsp-plugins-lv2 and
// x42-plugins) and ffmpeg's "alimiter" run over a long input looped many times, so its start-up is
// a small part of its time. Each row prints ours / peer (below 1: ours is faster) with the spread
// over the pairs. Times are CPU times (ours: this thread; ffmpeg: its process), which a busy
// machine disturbs far less than wall time.
//
// The peers see three materials: mastered music as recorded (a track of the asc-music package,
// installed here when missing, decoded and resampled by ffmpeg at run time), the same 6 dB
// hotter, and the tone signal. The music decides the speed on real files: most of its frames stay
// below the threshold, which a limiter on a tone that always limits never shows. Each material's
// crest factor and share of frames over -1 dBFS are printed with it.
#include "Limiter.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#include "PairedBench.h"
#if defined(LIMITER_BENCH_LILV)
#include "Lv2Peer.h"
#endif

#include "ScratchFolder.h"

#include <stdexcept>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 180.0;

// The tone signal: a beat-shaped mix of low tones that keeps the limiter at work most of the time.
corvessa::tools::AudioData toneSignal(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.2;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t) +
                        0.2 * std::sin(2 * pi * 3520 * t) * std::exp(-beat * 30.0);
    a.left[i] = static_cast<float>(1.6 * env * tone);
    a.right[i] = static_cast<float>(1.5 * env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::loopedFfmpegNsPerFrame;

void Limiter(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = toneSignal(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId("qnlt"), static_cast<float>(rate));
  h.setParameter(L"Threshold", 0.8912509f);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    const double s = threadCpuSeconds() - start;
    best = std::min(best, s);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
}
BENCHMARK(Limiter)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The kernel alone, without the engine's block frame around it: the tone signal as it is
// (limiting most of the time) and 12 dB down (never over the threshold).
void LimiterKernel(benchmark::State& state) {
  const double rate = 44100.0;
  auto input = toneSignal(rate, 60.0);
  const float level = state.range(0) == 0 ? 1.0f : 0.25f;
  for (float& v : input.left) v *= level;
  for (float& v : input.right) v *= level;
  corvessa::limiter::detail::LimiterState s;
  s.setRate(static_cast<float>(rate));
  s.reset();
  corvessa::limiter::detail::LimiterSettings settings;
  settings.threshold = 0.8912509f;
  float shown = 0.0f;
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at < work.left.size(); at += 512) {
      const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(512, work.left.size() - at));
      corvessa::limiter::detail::limitBlock(s, settings, work.left.data() + at, work.right.data() + at, frames, shown);
    }
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  state.counters["ns_per_sample"] = best * 1e9 / static_cast<double>(input.left.size());
}
BENCHMARK(LimiterKernel)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

constexpr double kPairedSeconds = 60.0;
constexpr int kPairs = 7;

// Ours over `input` in 512-frame blocks: ns per stereo frame of one run.
double runOurs(EffectHarness& h, const corvessa::tools::AudioData& input) {
  auto work = input;
  const double start = threadCpuSeconds();
  h.processAll(work.left, work.right, 512);
  const double s = threadCpuSeconds() - start;
  benchmark::DoNotOptimize(work.left.data());
  return s * 1e9 / static_cast<double>(input.left.size());
}

bool ensurePackage(const std::string& check, const std::string& packages) {
  const std::string quiet = "(" + check + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) == 0) return true;
  const std::string install = "(apt-get install -y -q " + packages + " || sudo -n apt-get install -y -q " + packages +
                              ") >/dev/null 2>&1";
  return std::system(install.c_str()) == 0 && std::system(quiet.c_str()) == 0;
}

#if defined(LIMITER_BENCH_LILV)
double runLv2(const char* uri, const std::vector<std::pair<std::string, float>>& controls,
              const corvessa::tools::AudioData& input) {
  auto work = input;
  const double s = corvessa::bench::runLv2Plugin(uri, controls, work.left, work.right, input.sampleRate, 512);
  return s < 0 ? -1.0 : s * 1e9 / static_cast<double>(input.left.size());
}
#endif

// Crest factor (peak over RMS of both channels, dB) and the share of frames whose louder channel
// is over -1 dBFS: the two figures that say how often a limiter at -1 dB has work.
struct Character {
  double crestDb = 0.0;
  double overShare = 0.0;
};

Character character(const corvessa::tools::AudioData& a) {
  double peak = 0.0, power = 0.0;
  std::size_t over = 0;
  const double ceiling = std::pow(10.0, -1.0 / 20.0);
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    const double l = std::fabs(double(a.left[i])), r = std::fabs(double(a.right[i]));
    peak = std::max(peak, std::max(l, r));
    power += l * l + r * r;
    if (std::max(l, r) > ceiling) ++over;
  }
  Character c;
  if (a.left.empty() || power <= 0.0) return c;
  const double rms = std::sqrt(power / (2.0 * double(a.left.size())));
  c.crestDb = 20.0 * std::log10(peak / rms);
  c.overShare = double(over) / double(a.left.size());
  return c;
}

// A mastered track as recorded: "machine_wars.mp3" of asc-music (4 min 51 s, 22.05 kHz MP3), all
// of it, resampled to `rate` by ffmpeg into the scratch folder. Empty when it cannot be had.
constexpr const char* kRecording = "/usr/share/games/asc/music/machine_wars.mp3";

corvessa::tools::AudioData recorded(double rate, const std::filesystem::path& dir) {
  const std::string wav = (dir / ("recorded@" + std::to_string(int(rate)) + ".wav")).string();
  const std::string command = std::string("ffmpeg -nostdin -v error -y -i '") + kRecording + "' -ac 2 -ar " +
                              std::to_string(int(rate)) + " -c:a pcm_f32le '" + wav + "'";
  if (std::system(command.c_str()) != 0) return {};
  try {
    return corvessa::tools::readAudioFile(wav);
  } catch (const std::exception&) {
    return {};
  }
}

corvessa::tools::AudioData louder(corvessa::tools::AudioData a, double db) {
  const auto gain = static_cast<float>(std::pow(10.0, db / 20.0));
  for (float& v : a.left) v *= gain;
  for (float& v : a.right) v *= gain;
  return a;
}

void comparePeers() {
  using corvessa::bench::comparePaired;
  using corvessa::bench::printPaired;
  corvessa::bench::printPairedHeader("Limiter against its peers, in turns, 512-frame blocks");
  const bool haveFfmpeg = ensurePackage("command -v ffmpeg", "ffmpeg");
  const bool haveRecording = haveFfmpeg && ensurePackage(std::string("test -r ") + kRecording, "asc-music");
#if defined(LIMITER_BENCH_LILV)
  const bool haveLsp = ensurePackage("lv2ls | grep -q lsp-plug.in/plugins/lv2/limiter_stereo", "lsp-plugins-lv2 lilv-utils");
  const bool haveX42 = ensurePackage("lv2ls | grep -q gareus.org/oss/lv2/dpl#stereo", "x42-plugins lilv-utils");
#endif
  const vl::test::ScratchFolder scratch("limiter-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  if (!haveRecording)
    std::printf("limiter / recorded music: %s could not be had (asc-music, ffmpeg): no ratio on music\n", kRecording);
  for (const double rate : {44100.0, 96000.0}) {
    const std::string at = "@" + std::to_string(static_cast<int>(rate));
    struct Material {
      std::string name;
      corvessa::tools::AudioData audio;
    };
    std::vector<Material> materials;
    if (haveRecording) {
      auto recording = recorded(rate, dir);
      if (!recording.left.empty()) {
        materials.push_back({"music", recording});
        materials.push_back({"music+6dB", louder(std::move(recording), 6.0)});
      } else {
        std::printf("limiter / recorded music%s: ffmpeg could not decode %s: no ratio on music\n", at.c_str(), kRecording);
      }
    }
    materials.push_back({"tone", toneSignal(rate, kPairedSeconds)});
    for (const Material& material : materials) {
      const auto& input = material.audio;
      const Character c = character(input);
      const std::string what = " " + material.name + at;
      std::printf("%s: %.1f s, crest factor %.2f dB, %.3f %% of frames over -1 dBFS\n", what.c_str() + 1,
                  double(input.left.size()) / rate, c.crestDb, 100.0 * c.overShare);
      EffectHarness h(corvessa::fourCharId("qnlt"), static_cast<float>(rate));
      h.setParameter(L"Threshold", 0.8912509f);
      auto ours = [&] { return runOurs(h, input); };
#if defined(LIMITER_BENCH_LILV)
      // Set like ours: threshold -1 dB, no automatic level regulation, 2 ms look-ahead, 23 ms release.
      if (haveLsp)
        printPaired(comparePaired("limiter / lsp-limiter" + what, kPairs, ours, [&] {
          return runLv2("http://lsp-plug.in/plugins/lv2/limiter_stereo",
                        {{"th", 0.8912509f}, {"alr", 0.0f}, {"lk", 2.0f}, {"rt", 23.0f}}, input);
        }));
      else
        std::printf("limiter / lsp-limiter%s: lsp-plugins-lv2 is not installed: no ratio\n", what.c_str());
      // x42's digital peak limiter: -1 dB, 23 ms release, sample peaks (as ours).
      if (haveX42)
        printPaired(comparePaired("limiter / x42-dpl" + what, kPairs, ours, [&] {
          return runLv2("http://gareus.org/oss/lv2/dpl#stereo",
                        {{"threshold", -1.0f}, {"release", 0.023f}, {"truepeak", 0.0f}}, input);
        }));
      else
        std::printf("limiter / x42-dpl%s: x42-plugins is not installed: no ratio\n", what.c_str());
#else
      std::printf("limiter / LV2 peers%s: this build has no LV2 host (liblilv-dev): no ratio\n", what.c_str());
#endif
    }
    if (haveFfmpeg) {
      // 20 s of the tone looped 30 times: ten minutes of audio.
      constexpr double kFileSeconds = 20.0;
      const std::string file = (dir / ("in" + at + ".wav")).string();
      corvessa::tools::writeFloatWav(file, toneSignal(rate, kFileSeconds));
      const auto input = toneSignal(rate, kPairedSeconds);
      EffectHarness h(corvessa::fourCharId("qnlt"), static_cast<float>(rate));
      h.setParameter(L"Threshold", 0.8912509f);
      printPaired(comparePaired("limiter / ffmpeg-alimiter (looped) tone" + at, 3, [&] { return runOurs(h, input); }, [&] {
        return loopedFfmpegNsPerFrame(file, kFileSeconds, rate, "alimiter=limit=0.8912509:level=0");
      }));
    } else {
      std::printf("limiter / ffmpeg-alimiter%s: ffmpeg is not installed: no ratio\n", at.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // VL_LIMITERBENCH_PEERS=0: our own figures alone (for a quick look or a profiler).
  const char* peers = std::getenv("VL_LIMITERBENCH_PEERS");
  if (!(peers && std::string(peers) == "0")) comparePeers();
  return 0;
}
