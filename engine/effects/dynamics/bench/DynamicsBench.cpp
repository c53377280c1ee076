// The Dynamics' cost per stereo sample at three rates, in process, and the ratio to ffmpeg's
// acompressor over the same audio in the same run (its start-up on a short file subtracted).
// A second peer is LSP's dynamic processor (dyna_processor_stereo): hosted in-process in 512-frame
// blocks where liblilv was found at build time, and run by lv2apply. Our command-line tool,
// effect-render, runs over the same file as the peer tools (ffmpeg then writing its WAV as ours
// does; start-up likewise subtracted), so the tools compare as well. All compress by 4:1 above -20 dB; the ratios compare cost, not sound.
// The LSP peer is installed here when missing and the run has root (apt-get install
// lsp-plugins-lv2 lilv-utils); otherwise its ratios are skipped.
#include "Dynamics.h"

#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#if defined(DYNAMICS_BENCH_LILV)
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
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 120.0;
std::map<std::string, double> nsPerSample;

// Something like music: a few partials under a beat-like envelope.
corvessa::tools::AudioData music(double rate, double seconds) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

using corvessa::bench::childrenCpuSeconds;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

void Dynamics(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId("qnot"), static_cast<float>(rate));
  h.setParameter(L"High Threshold", -20.0f);
  h.setParameter(L"High Ratio", 0.25f);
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
  nsPerSample["dynamics@" + std::to_string(static_cast<int>(rate))] = ns;
}
BENCHMARK(Dynamics)->Arg(44100)->Arg(96000)->Arg(192000)->Iterations(3)->Unit(benchmark::kMillisecond);

void FfmpegAcompressor(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("dynamics-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  auto command = [](const std::string& in) {
    return "ffmpeg -nostdin -v error -i '" + in +
           "' -af acompressor=threshold=0.1:ratio=4:attack=1:release=20:knee=2:detection=rms:link=average"
           " -f null - >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile));
    const double whole = timeCommand(command(longFile));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    best = std::min(best, whole - startup);
  }
  const double ns = best * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["acompressor@44100"] = ns;
}
BENCHMARK(FfmpegAcompressor)->Iterations(3)->Unit(benchmark::kMillisecond);

const char* kLspDynamics = "http://lsp-plug.in/plugins/lv2/dyna_processor_stereo";
// One curve point at -20 dB, 4:1 above it, RMS detection, 1 ms attack and 20 ms release.
const std::vector<std::pair<std::string, float>> kLspControls = {
    {"pe0", 1.0f}, {"tl0", 0.1f}, {"gl0", 0.1f}, {"hlr", 4.0f}, {"scm", 1.0f}, {"atd", 1.0f}, {"rtd", 20.0f}};

bool lspReady() {
  const std::string check =
      std::string("command -v lv2apply >/dev/null 2>&1 && lv2ls 2>/dev/null | grep -qx '") + kLspDynamics + "'";
  if (std::system(check.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  std::system("(apt-get update -qq && apt-get install -y -qq lsp-plugins-lv2 lilv-utils) >/dev/null 2>&1");
  return std::system(check.c_str()) == 0;
}

// Whole-process CPU of a tool over a long and a short file; the fastest of each run, the start-up
// subtracted. Negative when the tool failed.
double toolSeconds(benchmark::State& state, const std::function<std::string(const std::string&)>& command,
                   const std::string& longFile, const std::string& shortFile) {
  double startup = 1e300, whole = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command(shortFile));
    const double w = timeCommand(command(longFile));
    if (s < 0 || w < 0) return -1.0;
    startup = std::min(startup, s);
    whole = std::min(whole, w);
  }
  return whole - startup;
}

constexpr double kToolSeconds = 20.0;  // lv2apply hands the plug-in one frame per call

void LspLv2apply(benchmark::State& state) {
  if (!lspReady()) {
    state.SkipWithError("lv2apply or LSP's dynamic processor is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("dynamics-lv2");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kToolSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  std::string controls;
  for (const auto& [symbol, value] : kLspControls) controls += " -c " + symbol + " " + std::to_string(value);
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        return "lv2apply -i '" + in + "' -o '" + (dir / "out.wav").string() + "'" + controls + " " + kLspDynamics +
               " >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("lv2apply failed");
    return;
  }
  const double ns = s * 1e9 / (44100.0 * kToolSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["lsp-lv2apply@44100"] = ns;
}
BENCHMARK(LspLv2apply)->Iterations(2)->Unit(benchmark::kMillisecond);

void EffectRenderTool(benchmark::State& state) {
  const vl::test::ScratchFolder scratch("dynamics-render");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        return std::string("'") + EFFECT_RENDER_PATH + "' --code qnot --set 'High Threshold=-20' --set 'High Ratio=0.25' '" +
               in + "' '" + (dir / "out.wav").string() + "' >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("effect-render failed");
    return;
  }
  const double ns = s * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["effect-render@44100"] = ns;
}
BENCHMARK(EffectRenderTool)->Iterations(3)->Unit(benchmark::kMillisecond);

// ffmpeg as a tool like ours: reading the file and writing its float WAV.
void FfmpegAcompressorTool(benchmark::State& state) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("dynamics-ffmpeg");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        return "ffmpeg -nostdin -v error -y -i '" + in +
               "' -af acompressor=threshold=0.1:ratio=4:attack=1:release=20:knee=2:detection=rms:link=average"
               " -c:a pcm_f32le '" +
               (dir / "out.wav").string() + "' >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  const double ns = s * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample["acompressor-tool@44100"] = ns;
}
BENCHMARK(FfmpegAcompressorTool)->Iterations(3)->Unit(benchmark::kMillisecond);

#if defined(DYNAMICS_BENCH_LILV)
void LspInProcess(benchmark::State& state) {
  if (!lspReady()) {
    state.SkipWithError("LSP's dynamic processor is not installed: no peer ratio");
    return;
  }
  const auto input = music(44100.0, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = corvessa::bench::runLv2Plugin(kLspDynamics, kLspControls, work.left, work.right, 44100.0, 512);
    if (s < 0) {
      state.SkipWithError("LSP's dynamic processor could not be instantiated: no peer ratio");
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample["lsp-inprocess@44100"] = ns;
}
BENCHMARK(LspInProcess)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // In process against in process (acompressor's start-up is subtracted), tool against tool.
  const std::pair<const char*, const char*> pairs[] = {{"dynamics@44100", "acompressor@44100"},
                                                       {"dynamics@44100", "lsp-inprocess@44100"},
                                                       {"effect-render@44100", "acompressor-tool@44100"},
                                                       {"effect-render@44100", "lsp-lv2apply@44100"}};
  for (const auto& [mine, peer] : pairs) {
    const auto ours = nsPerSample.find(mine);
    const auto p = nsPerSample.find(peer);
    if (ours != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
      std::printf("Dynamics (%s) / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", mine, peer,
                  ours->second / p->second, ours->second, p->second);
    else
      std::printf("no ratio of %s against %s (peer missing or failed)\n", mine, peer);
  }
  return 0;
}
