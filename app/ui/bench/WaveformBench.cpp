// Waveform analysis of a 3-minute stereo file against FFmpeg drawing the same file's waveform
// (`showwavespic`), both timed in the same run (medians of the iterations). Below 1: faster.
//   vs_showwavespic   our in-process wall time against the whole ffmpeg process
//   ffmpeg_s, ours_s  the figures behind the ratio
// FFmpeg is installed by scripts/install-deps; without it the ratio is skipped.

#include <vlui/Waveform.h>

#include <vlaudiotest/Fixtures.h>

#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace vl::audiotest;

namespace {

constexpr unsigned kSeconds = 180;

struct File {
  TempDir dir;
  std::string path = dir.file("music.wav");
  File() { writeWav(path, makeSignal(std::size_t(kSeconds) * 44100, 2, 44100, 16)); }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void BM_WaveformAnalysis(benchmark::State& state) {
  static File file;
  const bool peer = haveTool("ffmpeg");
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  std::vector<double> ours, theirs;
  std::size_t buckets = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const auto result = vl::ui::BRVAudioAnalyzer::analyzeAudioData(QString::fromStdString(file.path));
    ours.push_back(since(t));
    buckets = result.waveform ? result.waveform->count() : 0;
    if (peer) {
      t = Clock::now();
      run("ffmpeg -nostdin -v quiet -y -i " + quote(file.path) + " -filter_complex showwavespic=s=1024x120 -frames:v 1 " +
          quote(file.dir.file("wave.png")));
      theirs.push_back(since(t));
    }
    state.SetIterationTime(ours.back());
  }
  const double a = median(ours), b = median(theirs);
  if (b > 0) state.counters["vs_showwavespic"] = a / b;
  state.counters["ffmpeg_s"] = b;
  state.counters["ours_s"] = a;
  state.counters["buckets"] = double(buckets);
}

}  // namespace

BENCHMARK(BM_WaveformAnalysis)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
