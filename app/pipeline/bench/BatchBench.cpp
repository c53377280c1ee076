// Whole files through the batch processor: a 3-minute stereo song (clipped, tuned to 436 Hz)
// to MP3 at 320 kbit/s, with one task and with one task per processor. The template has the
// repair of clipped peaks, the pitch correction and the multiband compression switched on, so
// every stage that the peer's chain stands for runs. Reports the realtime factor, the process's
// peak memory and the ratio against ffmpeg doing the nearest chain on as many copies at once in
// the same run (a loudnorm measuring pass, then declip, pitch, compression, loudness and
// limiting to MP3). ratio < 1: we are faster. VL_BATCHBENCH_RUNS=n runs our batch and the peer n
// times in turns (ours, peer, ours, peer...): the median wall and CPU seconds are reported with
// their spread (slowest minus fastest, as a share of the median), and ours / peer as the median of
// the pairs' ratios with the smallest and largest, since a shared machine moves single runs.
// VL_BATCHBENCH_PEER=0 leaves the peer out (for quick looks at our own figures).
// VL_BATCHBENCH_RENDER_AHEAD=0 renders pass two in one thread (the figures before its front ran
// on a thread of its own). `scaling` runs eight copies with 1, 2, 4 and 8 tasks and prints
// throughput, CPU time and the peak memory each task adds, each task count in a fresh process of
// its own (run it alone with --benchmark_filter=scaling).
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/TemplateManager.h>

#include "PosixRegex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vl::pipeline;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 180;

void writeSong(const fs::path& path) {
  const auto frames = std::size_t(kRate * kSeconds);
  std::vector<std::int16_t> pcm(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    double v = 0.9 * std::sin(2 * M_PI * 436 * t) + 0.3 * std::sin(2 * M_PI * 872 * t + 0.4) +
               0.2 * std::sin(2 * M_PI * 109 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t));
    v = std::clamp(v, -1.0, 1.0);  // clipped runs where the sum passes full scale
    pcm[i * 2] = pcm[i * 2 + 1] = std::int16_t(std::lround(v * 32767));
  }
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = std::uint32_t(pcm.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

struct Work {
  fs::path dir;
  std::shared_ptr<UserDefaults> defaults;
  Work() {
    std::string pattern = (fs::temp_directory_path() / "vlbatchbench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    writeSong(dir / "song.wav");
    defaults = std::make_shared<UserDefaults>((dir / "defaults.conf").string());
    defaults->setInteger("output option", 1);
    defaults->setInteger("output file format", 1);
    defaults->setInteger("mp3 encoding", 0);
    UserDefaults::setStandard(defaults);
    setFileItemServices(makeTagFileItemServices());
    VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
  }
  // The process-wide defaults outlive this object (their holder was made first, inside the
  // constructor, so it is destroyed last) and write their file once more when they go: they must
  // go before the folder does, or that last write makes it again.
  ~Work() {
    UserDefaults::setStandard(nullptr);
    defaults.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Work& work() {
  static Work w;
  return w;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double m = median(v);
  return v.empty() || m <= 0 ? 0.0 : (*hi - *lo) / m;
}

double peakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// The first built-in template (its multiband settings and target) with repair, pitch and
// compression on for any loudness: the song is a full-scale clipped tone 16 cents flat, which the
// built-in ranges and the 25-cent pitch step would leave alone.
std::shared_ptr<VLTemplate> benchTemplate(std::shared_ptr<VLTemplate> base) {
  auto t = base ? base : VLTemplate::templateWithName(std::string("bench"));
  t->repairClippedPeaks = true;
  t->setClipThresholdVolumeLow(-100);
  t->setClipThresholdVolumeHigh(0);
  t->clipHeadroom = 1.5f;
  t->clipThreshold = 99.7f;
  t->correctPitch = true;
  t->pitchThreshold = 5;
  t->multibandCompression = true;
  t->compressionThresholdVolumeLow = -100;
  t->compressionThresholdVolumeHigh = 0;
  t->volumeLimiterThreshold = -14;
  t->volumeLimiterHeadroom = -1;
  return t;
}

// Seconds for our batch over `copies` copies of the song, or -1 when a file failed.
double runOurs(int copies, int tasks) {
  const fs::path folder = work().dir / ("ours-" + std::to_string(tasks));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < copies; ++i) {
    paths.push_back((folder / ("song " + std::to_string(i) + ".wav")).string());
    fs::copy_file(work().dir / "song.wav", paths.back());
  }
  work().defaults->setInteger("maximum parallel tasks", tasks);
  VLProcessor::Services services = VLProcessor::Services::standard();
  const auto templates = VLTemplateManager::loadTemplatesFromFile(
      (fs::path(VL_APP_CONTENTS_DIR) / "Resources" / "Templates.xml").string());
  const auto chosen = benchTemplate(templates.empty() ? nullptr : templates.front());
  services.taskServices.selectedTemplate = [chosen] { return chosen; };
  services.taskServices.defaults = work().defaults;
  auto monitor = std::make_unique<brv::BRVCrashMonitor>();
  services.crashMonitor = monitor.get();
  BRVLogger logger((work().dir / "Logs").string());
  services.logger = &logger;
  VLProcessor batch(services);
  const auto start = Clock::now();
  batch.addPaths(paths);
  batch.start();
  vl::dispatch::mainQueue().drainUntil([&] { return !batch.isProcessing(); }, std::chrono::hours(1));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& file : batch.files())
    if (file->status() != VLFile::Finished) return -1;
  return elapsed;
}

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (::pclose(pipe) != 0) return {};
  }
  return output;
}

std::string jsonValue(const std::string& json, const std::string& key) {
  return vl::test::searchExtended(json, "\"" + key + "\"[[:space:]]*:[[:space:]]*\"([^\"]+)\"", 1).value_or("");
}

// The ffmpeg peer on one copy (both passes); false when it fails.
bool runPeerOnce(int index) {
  const std::string in = "'" + (work().dir / "song.wav").string() + "'";
  const std::string measured =
      run("ffmpeg -hide_banner -nostats -i " + in + " -af loudnorm=I=-14:print_format=json -f null - 2>&1");
  const std::string I = jsonValue(measured, "input_i"), TP = jsonValue(measured, "input_tp"),
                    LRA = jsonValue(measured, "input_lra"), thresh = jsonValue(measured, "input_thresh"),
                    offset = jsonValue(measured, "target_offset");
  if (I.empty()) return false;
  const std::string chain = "adeclip,rubberband=pitch=1.00917,acompressor,loudnorm=I=-14:linear=true:measured_I=" + I +
                            ":measured_TP=" + TP + ":measured_LRA=" + LRA + ":measured_thresh=" + thresh +
                            ":offset=" + offset + ",alimiter";
  const std::string out = "'" + (work().dir / ("peer " + std::to_string(index) + ".mp3")).string() + "'";
  return std::system(("ffmpeg -v error -y -i " + in + " -af " + chain + " -ar 44100 -c:a libmp3lame -b:a 320k " + out).c_str()) == 0;
}

// Seconds for the peer over `copies` copies at once (as our batch runs them), or -1 when ffmpeg
// is missing or fails.
double runPeer(int copies) {
  // The peer is installed when the benchmark runs, never for the build or the tests.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    std::system("(apt-get install -y -q ffmpeg || sudo -n apt-get install -y -q ffmpeg) >/dev/null 2>&1");
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return -1;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  std::vector<char> ok(std::size_t(copies), 0);
  for (int i = 0; i < copies; ++i) threads.emplace_back([i, &ok] { ok[std::size_t(i)] = runPeerOnce(i); });
  for (auto& t : threads) t.join();
  for (char o : ok)
    if (!o) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void batch(benchmark::State& state) {
  const int tasks = int(state.range(0)) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
  const char* runsText = std::getenv("VL_BATCHBENCH_RUNS");
  const int runs = std::max(1, runsText ? std::atoi(runsText) : 1);
  const char* peerText = std::getenv("VL_BATCHBENCH_PEER");
  const bool withPeer = !(peerText && std::string(peerText) == "0");
  const char* aheadText = std::getenv("VL_BATCHBENCH_RENDER_AHEAD");
  VLFileEnhancer::setRenderAhead(!(aheadText && std::string(aheadText) == "0"));
  double ours = 0, rss = 0;
  bool peerFailed = !withPeer;
  std::vector<double> walls, cpus, peerWalls, peerCpus, ratios, cpuRatios;
  for (auto _ : state) {
    // Ours and the peer in turns, so that a change in the machine's load touches both alike.
    for (int r = 0; r < runs; ++r) {
      const double cpu0 = cpuSeconds();
      const double wall = runOurs(tasks, tasks);
      if (wall < 0) {
        state.SkipWithError("a file did not finish");
        return;
      }
      walls.push_back(wall);
      cpus.push_back(cpuSeconds() - cpu0);
      rss = std::max(rss, peakRssMB());  // before the peer's threads
      if (peerFailed) continue;
      const double peerCpu0 = childrenCpuSeconds();
      const double peer = runPeer(tasks);
      if (peer < 0) {
        peerFailed = true;
        continue;
      }
      peerWalls.push_back(peer);
      peerCpus.push_back(childrenCpuSeconds() - peerCpu0);
      ratios.push_back(wall / peer);
      cpuRatios.push_back(cpus.back() / peerCpus.back());
    }
    ours = median(walls);
    state.SetIterationTime(ours);
  }
  if (peerFailed) ratios.clear(), cpuRatios.clear(), peerWalls.clear(), peerCpus.clear();
  const double peer = peerWalls.empty() ? -1 : median(peerWalls);
  state.counters["tasks"] = tasks;
  state.counters["realtime_x"] = kSeconds * tasks / ours;
  state.counters["runs"] = runs;
  state.counters["wall_spread"] = spread(walls);
  state.counters["cpu_s"] = median(cpus);
  state.counters["cpu_spread"] = spread(cpus);
  // Audio seconds per CPU second: the figure a loaded machine moves least.
  state.counters["realtime_x_per_cpu"] = kSeconds * tasks / median(cpus);
  state.counters["peak_rss_MB"] = rss;
  state.counters["peer_s"] = peer;
  state.counters["peer_cpu_s"] = peerCpus.empty() ? -1 : median(peerCpus);
  state.counters["peer_realtime_x"] = peer > 0 ? kSeconds * tasks / peer : 0;
  // Both did the same number of files at once: ours / peer per pair of turns (wall time, and CPU
  // time of our process against the peer's), the median with the smallest and largest.
  state.counters["ratio_vs_ffmpeg"] = ratios.empty() ? 0 : median(ratios);
  if (!ratios.empty()) {
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio_vs_ffmpeg"] = median(cpuRatios);
    state.counters["cpu_ratio_min"] = *std::min_element(cpuRatios.begin(), cpuRatios.end());
    state.counters["cpu_ratio_max"] = *std::max_element(cpuRatios.begin(), cpuRatios.end());
  }
  for (std::size_t r = 0; r < walls.size(); ++r)
    std::fprintf(stderr, "batch tasks=%d run %zu: ours %.2f s wall %.2f s CPU; peer %s\n", tasks, r + 1, walls[r],
                 cpus[r], r < peerWalls.size() ? (std::to_string(peerWalls[r]) + " s wall " + std::to_string(peerCpus[r]) + " s CPU").c_str() : "-");
}

// --- scaling: the same eight files with 1, 2, 4 and 8 tasks ------------------------------------------

constexpr int kScalingFiles = 8;
constexpr const char* kScalingChildFlag = "--scaling-child";

// One task count in a process of its own (this program run with --scaling-child N): the peak of
// a fresh process is what a batch of that many tasks costs, with nothing held from earlier runs.
// The child prints its wall seconds; its peak memory and CPU time come from wait4.
struct ScalingRun {
  bool ok = false;
  double wall = 0.0, cpu = 0.0, peakMiB = 0.0;
};

ScalingRun runScalingChild(int tasks) {
  ScalingRun r;
  int out[2];
  if (::pipe(out) != 0) return r;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string count = std::to_string(tasks);
    ::execl("/proc/self/exe", "BatchBench", kScalingChildFlag, count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.wall = std::atof(text.c_str());
  r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  r.peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  r.ok = r.wall > 0.0;
  return r;
}

// The child's work: eight copies with `tasks` tasks; prints the wall seconds (0 when a file failed).
int scalingChild(int tasks) {
  const double wall = runOurs(kScalingFiles, tasks);
  std::printf("%.6f\n", wall > 0 ? wall : 0.0);
  return wall > 0 ? 0 : 1;
}

// The one-task process's peak, kept to set each later task count against it.
double& oneTaskPeakMiB() {
  static double peak = 0.0;
  return peak;
}

void scaling(benchmark::State& state) {
  const int tasks = int(state.range(0));
  if (tasks > 1 && oneTaskPeakMiB() <= 0.0) {
    const ScalingRun one = runScalingChild(1);
    if (one.ok) oneTaskPeakMiB() = one.peakMiB;
  }
  ScalingRun run;
  for (auto _ : state) {
    run = runScalingChild(tasks);
    if (!run.ok) {
      state.SkipWithError("the batch process failed");
      return;
    }
    state.SetIterationTime(run.wall);
  }
  if (tasks == 1) oneTaskPeakMiB() = run.peakMiB;
  const double audio = kSeconds * kScalingFiles;
  state.counters["tasks"] = tasks;
  state.counters["realtime_x"] = audio / run.wall;
  state.counters["files_per_min"] = 60.0 * kScalingFiles / run.wall;
  state.counters["cpu_s"] = run.cpu;
  state.counters["cpu_s_per_file"] = run.cpu / kScalingFiles;
  state.counters["cpu_use"] = run.cpu / run.wall;  // processors kept busy on average
  // The fresh process's peak, and what each task past the first adds to the one-task peak.
  state.counters["peak_MiB"] = run.peakMiB;
  if (tasks > 1 && oneTaskPeakMiB() > 0.0) {
    const double perExtra = (run.peakMiB - oneTaskPeakMiB()) / (tasks - 1);
    state.counters["MiB_per_extra_task"] = perExtra;
    if (perExtra > 40.0) state.SetLabel("over 40 MiB per extra task");
  }
}

}  // namespace

// Argument 1: one task; argument 0: one task per processor (as many files).
BENCHMARK(batch)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// Eight 180 s files with 1, 2, 4 and 8 tasks: throughput, CPU and the memory each task adds.
BENCHMARK(scaling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  shareHeapArenas();  // as the application does
  vl::dispatch::mainQueue().adoptCurrentThread();
  if (argc == 3 && std::string(argv[1]) == kScalingChildFlag) return scalingChild(std::max(1, std::atoi(argv[2])));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
