// Transpona's cost on a 3-minute stereo signal as a realtime factor: unshifted (the engine still
// runs) and the typical tuning correction 440/436 in the mode that keeps time. Then the correction
// against ffmpeg's "rubberband" filter at the same factor over the same signal, in turns (ours,
// peer, ours, peer...; VL_TRANSPONABENCH_PAIRS pairs, 5 unless set, 0 for none): ours / peer in CPU
// time (below 1: ours is faster) as the median of the pairs with the smallest and largest. The
// peer is one ffmpeg process on one thread whose whole CPU time counts (its start-up, a few
// hundredths of a second next to several seconds, only flatters ours); it is installed when
// missing, or the comparison is skipped.
#include <GraphRenderBench.h>
#include <vlunits/Transpona.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kCorrection = 440.0 / 436.0;
const char* const kBundle = VL_APP_CONTENTS_DIR "/Resources/audio units/Transpona.component";

void setAdjustment(AudioUnit unit, float adjustment) {
  AudioUnitSetParameter(unit, vl::transpona::kParameterAdjustment, kAudioUnitScope_Global, 0, adjustment, 0);
}

void Transpona3MinStereo(benchmark::State& state) {
  const float adjustment = state.range(0) ? float(kCorrection) : 1.0f;
  vlbench::renderThroughGraph(state, kBundle, vl::transpona::kDescription,
                              [&](AudioUnit unit) { setAdjustment(unit, adjustment); });
}

BENCHMARK(Transpona3MinStereo)->ArgName("shift")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The benchmark's signal as a 32-bit float stereo WAV file, for the peer.
bool writeMaterial(const std::string& path) {
  const auto& l = vlbench::material(0);
  const auto& r = vlbench::material(1);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(l.size() * 8);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(std::uint32_t(vlbench::kRate));
  u32(std::uint32_t(vlbench::kRate) * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  std::vector<float> frames(2 * l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    frames[2 * i] = l[i];
    frames[2 * i + 1] = r[i];
  }
  out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
  return bool(out);
}

struct Range {
  double median, min, max;
};
Range rangeOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]), v.front(), v.back()};
}

void compareWithFfmpeg(int pairs) {
  if (pairs <= 0) return;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("\nPitch correction 440/436 over 180 s of stereo, against ffmpeg rubberband, in turns (load average "
              "%.2f, %.2f, %.2f)\n",
              load[0], load[1], load[2]);
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    std::system("(apt-get install -y -q ffmpeg || sudo -n apt-get install -y -q ffmpeg) >/dev/null 2>&1");
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    std::printf("ffmpeg is not installed: no ratio\n");
    return;
  }
  if (!AudioComponentFindNext(nullptr, &vl::transpona::kDescription) &&
      vl::au::registerAudioUnitsInBundle(kBundle) == 0) {
    std::printf("no component bundle at %s: no ratio\n", kBundle);
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "transponabench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  const std::filesystem::path dir = pattern;
  const std::string in = (dir / "in.wav").string();
  if (!writeMaterial(in)) {
    std::printf("could not write the peer's input: no ratio\n");
    std::filesystem::remove_all(dir);
    return;
  }
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.6f", kCorrection);
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -i '" + in +
                              "' -af rubberband=pitch=" + factor + " -f null - >/dev/null 2>&1";
  std::vector<double> ours, peer, ratio;
  for (int p = 0; p < pairs; ++p) {
    const double c0 = processCpuSeconds();
    const std::string error = vlbench::renderOnce(vl::transpona::kDescription,
                                                  [](AudioUnit unit) { setAdjustment(unit, float(kCorrection)); });
    const double o = processCpuSeconds() - c0;
    if (!error.empty()) {
      std::printf("ours failed: %s\n", error.c_str());
      break;
    }
    const double p0 = childrenCpuSeconds();
    if (std::system(command.c_str()) != 0) {
      std::printf("ffmpeg failed: no ratio\n");
      break;
    }
    const double f = childrenCpuSeconds() - p0;
    ours.push_back(o);
    peer.push_back(f);
    ratio.push_back(o / f);
    std::printf("pair %d: ours %.2f s CPU, peer %.2f s CPU, ours/peer %.3f\n", p + 1, o, f, o / f);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  if (ratio.empty()) return;
  const Range a = rangeOf(ours), b = rangeOf(peer), q = rangeOf(ratio);
  std::printf("ours %.2f s CPU (%.2f..%.2f), %.1fx realtime; peer %.2f s (%.2f..%.2f); ours/peer %.3f (%.3f..%.3f) "
              "over %zu pairs\n",
              a.median, a.min, a.max, 180.0 / a.median, b.median, b.min, b.max, q.median, q.min, q.max, ratio.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* pairs = std::getenv("VL_TRANSPONABENCH_PAIRS");
  compareWithFfmpeg(pairs ? std::atoi(pairs) : 5);
  return 0;
}
