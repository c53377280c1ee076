// The cost per stereo sample of the four modulation effects (Ring Mod, Flanger, Frequency
// Shifter, Ensemble) in process, with ratios to peers in the same run:
//  - ffmpeg filters over the same audio (their start-up on a short file subtracted):
//    aevalsrc + amultiply (a 440 Hz ring modulation), flanger, afreqshift and chorus;
//  - LV2 plug-ins run by lv2apply, against our tool effect-render over the same file (tool
//    against tool): Calf's RingModulator, Flanger and MultiChorus, and SWH's bodeShifter (mono:
//    run once over one channel and counted twice, as it would run per channel).
// The LV2 peers are installed here when missing and the run has root (apt-get install
// calf-plugins swh-lv2 lilv-utils); otherwise their ratios are skipped. The ratios compare cost,
// not sound: the settings are alike, not equal.
#include "Unison.h"

#include "BenchTiming.h"
#include "ScratchFolder.h"
#include "EffectHarness.h"
#include "EffectRender.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;
using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 60.0;
constexpr double kToolSeconds = 20.0;  // lv2apply hands the plug-in one frame per call
// Results by key: the bare effect name for the in-process run, or the name after "ffmpeg-", "lv2-"
// or "render-". A run that was skipped or failed leaves no entry, which is how main knows to print
// no ratio.
std::map<std::string, double> nsPerSample;

// One row per effect, holding what the four benchmarks need to run it and its peers. The settings
// appear twice, as pairs for the harness and as command-line text for effect-render, and the two
// must be kept equal.
struct Effect {
  const char* name;
  // Exactly four characters, since InProcess packs the first four into an integer.
  const char* code;
  std::vector<std::pair<std::wstring, float>> settings;
  const char* renderSettings;  // the same for effect-render
  std::string ffmpegFilter;    // -af, or -filter_complex when it starts with '['
  const char* lv2;             // the LV2 peer's URI
  bool lv2Mono;
};

// The benchmarks pick a row by index through DenseRange(0, 3), so a fifth row needs those ranges
// widened as well; main walks the whole list by itself.
const std::vector<Effect>& effects() {
  static const std::vector<Effect> list = {
      {"ringmod", "qnrm", {{L"Frequency", 440.0f}}, "--set 'Frequency=440'",
       "[m]", "http://calf.sourceforge.net/plugins/RingModulator", false},
      {"flanger", "qnfl", {{L"Delay", 0.001f}, {L"Depth", 0.002f}, {L"Feedback", 0.5f}},
       "--set 'Delay=0.001' --set 'Depth=0.002' --set 'Feedback=0.5'", "flanger=delay=1:depth=2:regen=50:speed=1",
       "http://calf.sourceforge.net/plugins/Flanger", false},
      {"frequencyshifter", "qnfs", {{L"Shift", 200.0f}}, "--set 'Shift=200'", "afreqshift=shift=200",
       "http://plugin.org.uk/swh-plugins/bodeShifter", true},
      {"ensemble", "qnun", {{L"Detune", 0.5f}, {L"Spread", 0.5f}}, "--set 'Detune=0.5' --set 'Spread=0.5'",
       "chorus=0.5:0.9:50|60|40:0.4|0.32|0.3:0.25|0.4|0.3:2|2.3|1.3",
       "http://calf.sourceforge.net/plugins/MultiChorus", false},
  };
  return list;
}

// Makes a repeatable test signal: two decaying pulses a second, whose envelope falls from 0.9 to
// about 0.105. The right channel is a tone phase-modulated by the left one's, so the channels
// differ. With mono set, the right vector stays empty.
corvessa::tools::AudioData music(double rate, double seconds, bool mono = false) {
  corvessa::tools::AudioData a;
  a.sampleRate = rate;
  const auto n = static_cast<std::size_t>(rate * seconds);
  a.left.resize(n);
  if (!mono) a.right.resize(n);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::exp(-std::fmod(t, 0.5) * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t);
    a.left[i] = static_cast<float>(env * tone);
    if (!mono) a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

// A one-channel 32-bit float WAV, for the mono peer (our writer always writes two channels).
void writeMonoFloatWav(const std::string& path, const std::vector<float>& x, std::uint32_t rate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  const std::uint32_t data = static_cast<std::uint32_t>(x.size() * 4);
  // Values are written in the machine's byte order, while WAV fields are little-endian, so this
  // relies on a little-endian host.
  const auto u32 = [f](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
  const auto u16 = [f](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size counts what follows its own field: 36 header bytes plus the data. For 20 s at
  // 44100 that is 882000 samples, 3528000 data bytes and a size of 3528036.
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(rate);
  // Bytes per second, then bytes per frame and bits per sample; with one channel of 4-byte floats
  // a frame is a single sample.
  u32(rate * 4);
  u16(4);
  u16(32);
  std::fwrite("data", 1, 4, f);
  u32(data);
  std::fwrite(x.data(), 4, x.size(), f);
  std::fclose(f);
}

void writeInput(const std::string& path, double seconds, bool mono) {
  const auto audio = music(44100.0, seconds, mono);
  if (mono)
    writeMonoFloatWav(path, audio.left, 44100);
  else
    corvessa::tools::writeFloatWav(path, audio);
}

// A private folder (mkdtemp) that goes with everything in it when its owner does.
std::unique_ptr<vl::test::ScratchFolder> scratch(const std::string& what) {
  auto folder = std::make_unique<vl::test::ScratchFolder>("modulation-bench-" + what);
  if (!folder->made()) throw std::runtime_error("could not make a private scratch folder");
  return folder;
}

// The fastest whole-process CPU time over the long file minus that over the short one; negative
// when the command failed.
double toolSeconds(benchmark::State& state, const std::function<std::string(const std::string&)>& command,
                   const std::string& longFile, const std::string& shortFile) {
  // The two minima are taken separately, as each is the least disturbed run of its own command.
  // With short runs of 0.30 and 0.28 s and long ones of 2.10 and 2.15 s the result is 2.10 - 0.28
  // = 1.82 s.
  double startup = 1e300, whole = 1e300;
  for (auto _ : state) {
    const double s = timeCommand(command(shortFile));
    const double w = timeCommand(command(longFile));
    // This leaves the benchmark loop early, which the library accepts only if the run is then
    // marked as skipped; the callers do that when they see a negative result.
    if (s < 0 || w < 0) return -1.0;
    startup = std::min(startup, s);
    whole = std::min(whole, w);
  }
  return whole - startup;
}

void InProcess(benchmark::State& state) {
  const Effect& e = effects()[static_cast<std::size_t>(state.range(0))];
  const auto input = music(44100.0, kSeconds);
  std::int32_t code = 0;
  // Packs the code with its first character in the highest byte. The cast to unsigned char keeps a
  // character above 127 from spreading its sign over the bytes already packed.
  for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(e.code[i]);
  EffectHarness h(code, 44100.0f);
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  double best = 1e300;
  for (auto _ : state) {
    // processAll works in place, so each iteration takes a fresh copy, made before the clock
    // starts.
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  // Counts a left and right pair as one sample, the same unit the tool benchmarks use. A best time
  // of 0.02646 s over 2646000 pairs is 10 ns.
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  nsPerSample[std::string(e.name)] = ns;
}
BENCHMARK(InProcess)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

void Ffmpeg(benchmark::State& state) {
  const Effect& e = effects()[static_cast<std::size_t>(state.range(0))];
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed: no peer ratio");
    return;
  }
  const auto folder = scratch(std::string("ffmpeg-") + e.name);
  const std::filesystem::path& dir = folder->path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kSeconds));
  // A tenth of a second of audio costs almost nothing to filter, so this run measures mostly
  // process start-up.
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  // The carrier is generated inside the filter graph with two channels and the length of the long
  // file, to match the input it multiplies.
  const std::string ringFilter = "aevalsrc=sin(2*PI*440*t)|sin(2*PI*440*t):s=44100:d=" + std::to_string(kSeconds) +
                                 "[m];[0:a][m]amultiply";
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        // "[m]" in the table is only a marker for the ring modulator, whose graph needs a second
        // source and so -filter_complex; other entries are passed to -af as they stand.
        const std::string filter = e.ffmpegFilter == "[m]" ? " -filter_complex '" + ringFilter + "'"
                                                           : " -af '" + e.ffmpegFilter + "'";
        return "ffmpeg -nostdin -v error -i '" + in + "'" + filter + " -f null - >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  const double ns = s * 1e9 / (44100.0 * kSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample[std::string("ffmpeg-") + e.name] = ns;
}
BENCHMARK(Ffmpeg)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

// The -x option makes grep match the whole line, so a longer URI that merely contains this one
// does not count as installed.
bool lv2Ready(const char* uri) {
  const std::string check =
      std::string("command -v lv2apply >/dev/null 2>&1 && lv2ls 2>/dev/null | grep -qx '") + uri + "'";
  if (std::system(check.c_str()) == 0) return true;
  if (::geteuid() != 0) return false;
  std::system("(apt-get update -qq && apt-get install -y -qq calf-plugins swh-lv2 lilv-utils) >/dev/null 2>&1");
  // The exit status of the installation is not used; asking again for the tool and the URI is what
  // decides.
  return std::system(check.c_str()) == 0;
}

void Lv2apply(benchmark::State& state) {
  const Effect& e = effects()[static_cast<std::size_t>(state.range(0))];
  if (!lv2Ready(e.lv2)) {
    state.SkipWithError("lv2apply or the LV2 peer is not installed: no peer ratio");
    return;
  }
  const auto folder = scratch(std::string("lv2-") + e.name);
  const std::filesystem::path& dir = folder->path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  writeInput(longFile, kToolSeconds, e.lv2Mono);
  writeInput(shortFile, 0.1, e.lv2Mono);
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        return "lv2apply -i '" + in + "' -o '" + (dir / "out.wav").string() + "' " + e.lv2 + " >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("lv2apply failed");
    return;
  }
  // The mono peer handled one channel, so its time is doubled to stand for a stereo pair.
  const double ns = s * 1e9 / (44100.0 * kToolSeconds) * (e.lv2Mono ? 2.0 : 1.0);
  state.counters["ns_per_sample"] = ns;
  nsPerSample[std::string("lv2-") + e.name] = ns;
}
BENCHMARK(Lv2apply)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond);

void EffectRenderTool(benchmark::State& state) {
  const Effect& e = effects()[static_cast<std::size_t>(state.range(0))];
  const auto folder = scratch(std::string("render-") + e.name);
  const std::filesystem::path& dir = folder->path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  // Uses the same length as Lv2apply, since main divides one result by the other.
  corvessa::tools::writeFloatWav(longFile, music(44100.0, kToolSeconds));
  corvessa::tools::writeFloatWav(shortFile, music(44100.0, 0.1));
  const double s = toolSeconds(
      state,
      [&](const std::string& in) {
        // EFFECT_RENDER_PATH has to be defined by the build as a string literal holding the tool's
        // path.
        return std::string("'") + EFFECT_RENDER_PATH + "' --code " + e.code + " " + e.renderSettings + " '" + in + "' '" +
               (dir / "out.wav").string() + "' >/dev/null 2>&1";
      },
      longFile, shortFile);
  if (s < 0) {
    state.SkipWithError("effect-render failed");
    return;
  }
  const double ns = s * 1e9 / (44100.0 * kToolSeconds);
  state.counters["ns_per_sample"] = ns;
  nsPerSample[std::string("render-") + e.name] = ns;
}
BENCHMARK(EffectRenderTool)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratios are printed after the benchmarks have filled nsPerSample. A --benchmark_filter that
// leaves out one side of a pair yields a "no ratio" line, and the exit code is 0 either way.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Effect& e : effects()) {
    // Like is compared with like: the in-process figure with ffmpeg, and our command-line tool
    // with lv2apply, so that file handling weighs on both sides of the second ratio.
    const std::pair<std::string, std::string> pairs[] = {{e.name, std::string("ffmpeg-") + e.name},
                                                         {std::string("render-") + e.name, std::string("lv2-") + e.name}};
    for (const auto& [mine, peer] : pairs) {
      const auto ours = nsPerSample.find(mine);
      const auto p = nsPerSample.find(peer);
      if (ours != nsPerSample.end() && p != nsPerSample.end() && p->second > 0)
        std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", mine.c_str(), peer.c_str(),
                    ours->second / p->second, ours->second, p->second);
      else
        std::printf("no ratio of %s against %s (peer missing or failed)\n", mine.c_str(), peer.c_str());
    }
  }
  return 0;
}
