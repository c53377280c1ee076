// The four filter effects' cost per stereo sample at 44.1 kHz, in process, and the ratios to peers
// that do comparable work over the same audio in the same run:
//   Filter (low pass, slope 2: two sections)   ffmpeg lowpass x 2, LSP para_equalizer_x16_stereo
//   Formant Filter (two peaks)                 ffmpeg equalizer x 2, LSP para_equalizer_x16_stereo
//   Ladder Filter (linear and saturating)      Calf Filter (24 dB/oct low pass)
//   Spreadwell (16 stages)                     ffmpeg allpass x 16
// ffmpeg runs as a command (its start-up on a short file subtracted); the LV2 peers run in this
// process through lilv in host blocks of 512, as ours do. A missing peer is installed with
// apt-get when this runs as root; otherwise, or when that fails, its ratio is skipped. The ratios
// compare cost, not sound.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#ifdef FILTER_BENCH_LILV
#include "Lv2Peer.h"
#endif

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
#include <unistd.h>

namespace {

using corvessa::effects::testing::EffectHarness;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;

constexpr double kRate = 44100.0;
// Sixty seconds at 44100 Hz are 2,646,000 stereo frames, the number by which the times are
// divided.
constexpr double kSeconds = 60.0;
// Filled by the benchmarks and read by main once they are done. A benchmark that is skipped or
// fails leaves no entry, which is how main knows that a ratio cannot be formed.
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

const corvessa::tools::AudioData& input() {
  // Built on first use and then shared. The benchmarks that process in place work on a copy,
  // because all runs and peers must get the same audio.
  static const corvessa::tools::AudioData a = music(kRate, kSeconds);
  return a;
}

// Installs a Debian package when `check` fails and this runs as root; true when `check` passes.
bool ensurePeer(const std::string& check, const char* package) {
  if (std::system((check + " >/dev/null 2>&1").c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  const std::string install = std::string("DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ") + package +
                              " >/dev/null 2>&1";
  if (std::system(install.c_str()) != 0) return false;
  // Checks again after the installation, since a package can install without providing what the
  // check looks for.
  return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

// One configuration of an effect: the key for its result, its four-character code and the
// parameters to set by name. Parameters not listed keep their defaults.
struct Ours {
  const char* name;
  const char* code;
  std::vector<std::pair<const wchar_t*, float>> settings;
};

// Times one of our effects. The harness is built once, so the effect's state carries over from one
// iteration to the next, and neither its creation nor the parameter changes are timed.
void runOurs(benchmark::State& state, const Ours& o) {
  std::int32_t code = 0;
  // Packs the characters with the first one highest, so "qnfi" becomes 0x716E6669. The cast to an
  // unsigned byte keeps a negative char from spreading its sign into the upper bits.
  for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<std::uint8_t>(o.code[i]);
  EffectHarness h(code, static_cast<float>(kRate));
  for (const auto& [name, value] : o.settings) h.setParameter(name, value);
  double best = 1e300;
  for (auto _ : state) {
    // Copied before the clock starts, so the cost of the copy is not counted.
    auto work = input();
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    // Keeps the fastest of the runs, the one least disturbed by the rest of the machine.
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  // The count is in stereo frames, not single channel samples: 0.02646 s for 2,646,000 frames is
  // 10 ns.
  const double ns = best * 1e9 / static_cast<double>(input().left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample[o.name] = ns;
}

// Type 0 is the low pass. Slope 2 gives order 4, which is two second-order sections, the same work
// as the two chained ffmpeg filters it is compared with.
const Ours kFilter{"filter", "qnfi", {{L"Type", 0.0f}, {L"Cutoff", 1000.0f}, {L"Q", 0.707f}, {L"Slope", 2.0f}}};
const Ours kFormant{"formant", "qnvf", {}};
// The two ladder setups differ only in "Saturate", so their results show what saturation costs
// against the same peer.
const Ours kLadderLinear{"ladder", "qnla", {{L"Cutoff", 1000.0f}, {L"Resonance", 0.5f}}};
const Ours kLadderSaturating{"ladder-saturating", "qnla", {{L"Cutoff", 1000.0f}, {L"Resonance", 0.5f}, {L"Saturate", 1.0f}}};
const Ours kSpreadwell{"spreadwell", "qspw", {{L"Amount", 16.0f}, {L"Frequency", 1000.0f}, {L"Pinch", 1.0f}}};

void Filter(benchmark::State& s) { runOurs(s, kFilter); }
void FormantFilter(benchmark::State& s) { runOurs(s, kFormant); }
void LadderLinear(benchmark::State& s) { runOurs(s, kLadderLinear); }
void LadderSaturating(benchmark::State& s) { runOurs(s, kLadderSaturating); }
void Spreadwell(benchmark::State& s) { runOurs(s, kSpreadwell); }
// The fixed count replaces the library's own choice of how often to repeat, so each benchmark runs
// its minute of audio three times.
BENCHMARK(Filter)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FormantFilter)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LadderLinear)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LadderSaturating)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Spreadwell)->Iterations(3)->Unit(benchmark::kMillisecond);

// ffmpeg over the same audio with the filter chain `chain`.
void runFfmpeg(benchmark::State& state, const std::string& key, const std::string& chain) {
  if (!ensurePeer("command -v ffmpeg", "ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const vl::test::ScratchFolder scratch("filter-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, input());
  corvessa::tools::writeFloatWav(shortFile, music(kRate, 0.1));
  auto command = [&](const std::string& in) {
    // The null output throws the result away, so no encoding or writing of a file is timed. The
    // chain stands in single quotes for the shell and must not contain one itself.
    return "ffmpeg -nostdin -v error -i '" + in + "' -af '" + chain + "' -f null - >/dev/null 2>&1";
  };
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(command(shortFile));
    const double whole = timeCommand(command(longFile));
    if (startup < 0 || whole < 0) {
      state.SkipWithError("ffmpeg failed");
      // Overwrites a good time from an earlier iteration, so that a run that failed halfway leaves
      // no result.
      best = -1.0;
      break;
    }
    best = std::min(best, whole - startup);
  }
  // Also drops a difference of zero or less, which appears when the short run took as long as the
  // long one.
  if (best <= 0.0) return;
  const double ns = best * 1e9 / static_cast<double>(input().left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample[key] = ns;
}

// Joins copies with commas, which ffmpeg reads as filters in series: "a" twice gives "a,a". With
// zero times the text is empty.
std::string repeat(const std::string& filter, int times) {
  std::string chain;
  for (int i = 0; i < times; ++i) chain += (i ? "," : "") + filter;
  return chain;
}

void FfmpegLowpass(benchmark::State& s) {
  runFfmpeg(s, "ffmpeg-lowpass", repeat("lowpass=f=1000:p=2:t=q:w=0.707", 2));
}
void FfmpegEqualizer(benchmark::State& s) {
  // 12.04 dB is a linear gain of 4, as 20 * log10(4) = 12.04, so these two bells match the LSP
  // ones below, which take the gain as a plain factor.
  runFfmpeg(s, "ffmpeg-equalizer", "equalizer=f=550:t=q:w=4:g=12.04,equalizer=f=1500:t=q:w=4:g=12.04");
}
void FfmpegAllpass(benchmark::State& s) { runFfmpeg(s, "ffmpeg-allpass", repeat("allpass=f=1000:t=q:w=1", 16)); }
BENCHMARK(FfmpegLowpass)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegEqualizer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegAllpass)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef FILTER_BENCH_LILV
// Times an LV2 plug-in in this process with the same block size of 512 as our own effects, so no
// start-up has to be subtracted.
void runLv2(benchmark::State& state, const std::string& key, const char* package, const std::string& uri,
            const std::vector<std::pair<std::string, float>>& controls) {
  // With -x grep accepts only a whole line, so a longer URI that merely contains this one does not
  // pass as installed.
  if (!ensurePeer("lv2ls | grep -qx '" + uri + "'", package)) {
    state.SkipWithError("the LV2 peer is not installed: no peer ratio");
    return;
  }
  double best = 1e300;
  for (auto _ : state) {
    auto work = input();
    const double s = corvessa::bench::runLv2Plugin(uri, controls, work.left, work.right, kRate, 512);
    // A negative time means that the plug-in did not run. Returning here leaves the key out of
    // nsPerSample, so main reports that there is no ratio.
    if (s < 0) {
      state.SkipWithError("the LV2 peer could not be instantiated");
      return;
    }
    best = std::min(best, s);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input().left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample[key] = ns;
}

const char* kLspEqualizer = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

// One low pass of slope x2 (bilinear RLC), the analyser off.
void LspLowpass(benchmark::State& s) {
  runLv2(s, "lsp-lowpass", "lsp-plugins-lv2", kLspEqualizer,
         {{"fft", 0.0f}, {"ft_0", 4.0f}, {"fm_0", 0.0f}, {"s_0", 1.0f}, {"f_0", 1000.0f}, {"q_0", 0.0f}});
}
// Two bells of Q 4 and +12 dB.
void LspBells(benchmark::State& s) {
  runLv2(s, "lsp-bells", "lsp-plugins-lv2", kLspEqualizer,
         {{"fft", 0.0f}, {"ft_0", 1.0f}, {"f_0", 550.0f}, {"g_0", 4.0f}, {"q_0", 4.0f}, {"ft_1", 1.0f},
          {"f_1", 1500.0f}, {"g_1", 4.0f}, {"q_1", 4.0f}});
}
// The 24 dB/oct low pass, resonance 2.
void CalfFilter(benchmark::State& s) {
  runLv2(s, "calf-filter", "calf-plugins", "http://calf.sourceforge.net/plugins/Filter",
         {{"freq", 1000.0f}, {"res", 2.0f}, {"mode", 1.0f}});
}
BENCHMARK(LspLowpass)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LspBells)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CalfFilter)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Has to come before the ratios, since the results exist only after the benchmarks have run. A
  // benchmark left out by a command-line filter counts as missing below.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Each pair names our effect first and the peer second, by the keys the benchmarks store under.
  // A key that does not match exactly shows up as a missing result, not as an error.
  const std::pair<const char*, const char*> ratios[] = {
      {"filter", "ffmpeg-lowpass"},   {"filter", "lsp-lowpass"},     {"formant", "ffmpeg-equalizer"},
      {"formant", "lsp-bells"},       {"ladder", "calf-filter"},     {"ladder-saturating", "calf-filter"},
      {"spreadwell", "ffmpeg-allpass"},
  };
  // A ratio below 1 means that our effect is cheaper: 10 ns against 20 ns prints 0.500. Without
  // FILTER_BENCH_LILV the LSP and Calf keys are not filled, so those lines report no ratio.
  for (const auto& [ours, peer] : ratios) {
    const auto o = nsPerSample.find(ours);
    const auto p = nsPerSample.find(peer);
    // The test for a positive peer time also guards the division.
    if (o != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
      std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", ours, peer, o->second / p->second,
                  o->second, p->second);
    else
      std::printf("%s / %s: no ratio (peer missing or failed)\n", ours, peer);
  }
  return 0;
}
