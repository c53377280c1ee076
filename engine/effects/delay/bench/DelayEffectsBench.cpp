// The cost of the Delay, the Dual Delay, the Reverser and the Tape Stop: ns per stereo sample at
// 44.1 kHz over a minute of music-like audio in 512-frame host blocks, and in the same run the
// ratio to a peer hosted in-process the same way (where liblilv was found at build time):
// LSP's slap_delay_stereo for the Delay, Calf's Vintage Delay for the Dual Delay, Calf's Reverse
// Delay for the Reverser and SWH's tapeDelay (mono, run once per channel) for the Tape Stop.
// Tool against tool: effect-render with the Delay against ffmpeg's aecho over the same file
// (start-up on a short file subtracted on both sides). Settings are the effects' defaults with
// feedback where they have it; the ratios compare cost, not sound. Times are CPU times.
// Peers are installed here when missing and the run has root (apt-get install lsp-plugins-lv2
// calf-plugins swh-lv2 ffmpeg); otherwise their ratios are skipped.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#if defined(DELAY_BENCH_LILV)
#include "Lv2Peer.h"
#endif

#include "ScratchFolder.h"

#include <stdexcept>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

constexpr double kSeconds = 60.0;
constexpr double kRate = 44100.0;
std::map<std::string, double> nsPerSample;

corvessa::tools::AudioData music(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double hit = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-std::fmod(t, 0.25) * 40.0);
    const double tone = 0.3 * std::sin(2 * pi * 110 * t) + 0.2 * std::sin(2 * pi * 330 * t);
    a.left[i] = static_cast<float>(0.5 * hit + tone);
    a.right[i] = static_cast<float>(0.45 * hit + 0.9 * tone);
  }
  return a;
}

struct Unit {
  const char* name;
  char code[5];
  std::vector<std::pair<std::wstring, float>> settings;
};

const Unit kUnits[] = {
    {"delay", "qndl", {{L"Feedback", 0.5f}, {L"Tone", 0.3f}}},
    {"dualdelay", "qndd", {{L"Feedback", 0.5f}, {L"Crosstalk", 0.3f}, {L"Tone", 0.3f}}},
    {"reverser", "qnrr", {{L"Sync Mode", 0.0f}}},
    {"tapestop", "qnts", {{L"Curve", 2.0f}}},
};

void Ours(benchmark::State& state) {
  const Unit& u = kUnits[state.range(0)];
  const auto input = music(kRate, kSeconds);
  EffectHarness h(corvessa::fourCharId(u.code), static_cast<float>(kRate));
  for (const auto& [name, value] : u.settings) h.setParameter(name, value);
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
  nsPerSample[std::string("ours-") + u.name] = ns;
}
BENCHMARK(Ours)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

bool installed(const std::string& check, const char* packages) {
  if (std::system(check.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  std::system((std::string("(apt-get update -qq && apt-get install -y -qq ") + packages + ") >/dev/null 2>&1").c_str());
  return std::system(check.c_str()) == 0;
}

#if defined(DELAY_BENCH_LILV)
struct Peer {
  const char* name;
  const char* uri;
  const char* package;
  bool mono;
};

const Peer kPeers[] = {
    {"delay", "http://lsp-plug.in/plugins/lv2/slap_delay_stereo", "lsp-plugins-lv2", false},
    {"dualdelay", "http://calf.sourceforge.net/plugins/VintageDelay", "calf-plugins", false},
    {"reverser", "http://calf.sourceforge.net/plugins/ReverseDelay", "calf-plugins", false},
    {"tapestop", "http://plugin.org.uk/swh-plugins/tapeDelay", "swh-lv2", true},
};

void PeerInProcess(benchmark::State& state) {
  const Peer& p = kPeers[state.range(0)];
  const std::string check = std::string("lv2ls 2>/dev/null | grep -qx '") + p.uri + "'";
  if (!installed(check, (std::string(p.package) + " lilv-utils").c_str())) {
    state.SkipWithError("peer not installed: no ratio");
    return;
  }
  const auto input = music(kRate, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    double s = corvessa::bench::runLv2Plugin(p.uri, {}, work.left, work.right, kRate, 512);
    if (s >= 0 && p.mono) {
      // One instance per channel: the right channel through a second run.
      auto second = input;
      std::swap(second.left, second.right);
      const double r = corvessa::bench::runLv2Plugin(p.uri, {}, second.left, second.right, kRate, 512);
      s = r < 0 ? r : s + r;
    }
    if (s < 0) {
      state.SkipWithError("peer could not be instantiated: no ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample[std::string("peer-") + p.name] = ns;
}
BENCHMARK(PeerInProcess)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

// Whole-run CPU time of a command over the long file minus that over the short one, best of the runs.
void timeTool(benchmark::State& state, const std::string& key, const std::function<std::string(const std::string&)>& command) {
  const vl::test::ScratchFolder scratch("delay-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(kRate, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(kRate, 0.1));
  double startup = 1e300, whole = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command(shortFile) + " '" + (dir / "out.wav").string() + "' >/dev/null 2>&1");
    const double w = timeCommand(command(longFile) + " '" + (dir / "out.wav").string() + "' >/dev/null 2>&1");
    if (s < 0 || w < 0) {
      state.SkipWithError("the tool failed");
      break;
    }
    startup = std::min(startup, s);
    whole = std::min(whole, w);
  }
  if (whole > 1e299) return;
  const double ns = (whole - startup) * 1e9 / (kRate * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample[key] = ns;
}

void EffectRenderDelay(benchmark::State& state) {
  timeTool(state, "effect-render-delay", [](const std::string& in) {
    return std::string("'") + EFFECT_RENDER_PATH + "' --code qndl --set Feedback=0.5 --set Mix=0.5 '" + in + "'";
  });
}
BENCHMARK(EffectRenderDelay)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAecho(benchmark::State& state) {
  if (!installed("command -v ffmpeg >/dev/null 2>&1", "ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  timeTool(state, "ffmpeg-aecho", [](const std::string& in) {
    return "ffmpeg -nostdin -v error -y -i '" + in + "' -af aecho=1:1:200:0.5 -c:a pcm_f32le";
  });
}
BENCHMARK(FfmpegAecho)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::pair<std::string, std::string> pairs[] = {{"ours-delay", "peer-delay"},
                                                       {"ours-dualdelay", "peer-dualdelay"},
                                                       {"ours-reverser", "peer-reverser"},
                                                       {"ours-tapestop", "peer-tapestop"},
                                                       {"effect-render-delay", "ffmpeg-aecho"}};
  for (const auto& [mine, peer] : pairs) {
    const auto ours = nsPerSample.find(mine);
    const auto p = nsPerSample.find(peer);
    if (ours != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
      std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", mine.c_str(), peer.c_str(),
                  ours->second / p->second, ours->second, p->second);
    else
      std::printf("no ratio of %s against %s (peer missing or failed)\n", mine.c_str(), peer.c_str());
  }
  return 0;
}
