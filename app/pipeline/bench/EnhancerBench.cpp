// Whole-file processing: a 3-minute stereo piece (clipped peaks, tuned to 436 Hz) through all
// three passes into a 320 kbit/s MP3, with one task and with one task per core. Reports the
// realtime factor (seconds of audio per second of processing), the peak resident memory, and the
// ratio of our time to ffmpeg's doing the same work in the same run (a loudness pass, then
// declipping, pitch, compression, loudness and limiting into an MP3); ratio < 1: we are faster.
// ffmpeg is the peer: when it is missing the ratio is left out.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/UserDefaults.h>

#include <vlplatform/Dispatch.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vl::pipeline;

namespace {

constexpr unsigned kRate = 44100;
constexpr double kSeconds = 180;

// The folder is made on the first call and the same path is handed out from then on, so the input,
// the settings file and all results share one place.
const fs::path& workDir() {
  static const fs::path dir = [] {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and end
    // with them.
    std::string pattern = (fs::temp_directory_path() / "vlbench-XXXXXX").string();
    fs::path p = mkdtemp(pattern.data());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return p;
  }();
  return dir;
}

// Appends the low n bytes of v, least significant first, as WAV fields need whatever the host's
// byte order: 44100 (0xAC44) with n = 2 gives 44 AC.
void le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
}

// 16-bit stereo WAV: a 436 Hz tone with harmonics and noise, pushed into clipping every second.
const fs::path& inputFile() {
  static const fs::path path = [] {
    const std::size_t frames = std::size_t(kRate * kSeconds);
    std::string data;
    data.reserve(frames * 4);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = double(i) / kRate;
      // The first 2000 frames of each second (about 45 ms) are loud enough to pass full scale; the
      // rest stays below 0.45, since 0.5 * 0.8 + 0.05 is its upper bound.
      const double swell = (i % kRate) < 2000 ? 1.6 : 0.5;
      for (int c = 0; c < 2; ++c) {
        // A fixed seed and unsigned wrap-around give the same noise on every run, so timings
        // compare like with like. The top 24 bits map to -0.5 up to 0.5, and each channel draws
        // its own value.
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
        double x = swell * (0.6 * std::sin(2 * M_PI * 436 * t + c) + 0.2 * std::sin(2 * M_PI * 872 * t)) + 0.1 * noise;
        // Flattens the peaks that the repair is to find, and keeps the product below within 16
        // bits.
        x = std::clamp(x, -1.0, 1.0);
        le(data, std::uint16_t(std::int16_t(std::lround(x * 32767))), 2);
      }
    }
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes - 8 = 36, plus 31,752,000
    // bytes of samples.
    le(s, 36 + data.size(), 4);
    s += "WAVEfmt ";
    le(s, 16, 4), le(s, 1, 2), le(s, 2, 2), le(s, kRate, 4), le(s, kRate * 4, 4), le(s, 4, 2), le(s, 16, 2);
    s += "data";
    le(s, data.size(), 4);
    const fs::path p = workDir() / "Piece.wav";
    std::ofstream(p, std::ios::binary) << s << data;
    return p;
  }();
  return path;
}

// The loudness limits of -100 to 0 are wide enough for this piece to get both repair and
// compression. At 436 Hz it lies about 16 cents under 440, well past the pitch threshold of 5.
std::shared_ptr<VLTemplate> benchTemplate() {
  auto t = VLTemplate::templateWithName(std::string("bench"));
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
  t->exciterOption = -1;
  t->volumeLimiterThreshold = -14;
  t->volumeLimiterHeadroom = -1;
  return t;
}

// The static makes the body run once, though the benchmark enters here for each argument. It must
// come before runOurs, which drains the main queue on this thread.
void setUp() {
  static const bool once = [] {
    vl::dispatch::mainQueue().adoptCurrentThread();
    auto defaults = std::make_shared<UserDefaults>((workDir() / "defaults.conf").string());
    defaults->setInteger("output option", 1);
    defaults->setInteger("output file format", 1);
    defaults->setInteger("mp3 encoding", 0);  // constant 320 kbit/s
    UserDefaults::setStandard(defaults);
    VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
    return true;
  }();
  (void)once;
}

// Processes `tasks` copies at once; seconds of wall time.
double runOurs(unsigned tasks) {
  std::vector<std::shared_ptr<VLFile>> files;
  for (unsigned i = 0; i < tasks; ++i) {
    const fs::path copy = workDir() / ("Piece" + std::to_string(i) + ".wav");
    // Each task gets its own copy, as the clean-up below deletes source and result per file.
    // Copying is done before the clock starts.
    fs::copy_file(inputFile(), copy, fs::copy_options::overwrite_existing);
    files.push_back(VLFile::fileWithPath(copy.string(), copy.filename().string()));
  }
  std::atomic<unsigned> finished{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (auto& file : files)
    threads.emplace_back([&, file] {
      VLFileEnhancer e;
      e.setVlTemplate(benchTemplate());
      // A failed file is reported but still counted, or the wait below would last until its
      // one-hour limit.
      if (!e.enhanceFile(file)) std::fprintf(stderr, "processing %s failed\n", file->path().c_str());
      ++finished;
      // Posted after the count goes up, so that the draining thread has a block to run and then
      // sees the new value.
      vl::dispatch::mainQueue().async([] {});
    });
  // This thread serves the main queue while the workers run; joining them first would leave their
  // posted blocks waiting.
  vl::dispatch::mainQueue().drainUntil([&] { return finished == tasks; }, std::chrono::hours(1));
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  vl::dispatch::mainQueue().drain();
  for (auto& file : files) {
    std::error_code ec;
    fs::remove(file->resultPath, ec);
    fs::remove(file->path(), ec);
  }
  return seconds;
}

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// The peer's two passes, `tasks` at once. 0 when it fails.
double runFfmpeg(unsigned tasks) {
  const std::string in = inputFile().string();
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  // Shared by all threads: one failed copy voids the whole measurement.
  std::atomic<bool> failed{false};
  for (unsigned i = 0; i < tasks; ++i)
    threads.emplace_back([&, i] {
      const std::string json = (workDir() / ("loudnorm" + std::to_string(i) + ".txt")).string();
      const std::string out = (workDir() / ("ffmpeg" + std::to_string(i) + ".mp3")).string();
      // The first pass only measures: its audio is thrown away and its figures, printed on stderr,
      // go to a text file per task.
      std::string cmd = "ffmpeg -nostdin -hide_banner -y -i '" + in +
                        "' -af loudnorm=print_format=json -f null - 2>'" + json + "'";
      if (std::system(cmd.c_str()) != 0) {
        failed = true;
        return;
      }
      std::ifstream f(json);
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // Takes the text between the next two quotes after the key's colon: "input_i" : "-7.50"
      // yields -7.50. A missing key yields 0.
      auto value = [&](const std::string& key) {
        const auto at = text.find("\"" + key + "\"");
        if (at == std::string::npos) return std::string("0");
        const auto q1 = text.find('"', text.find(':', at) + 1);
        const auto q2 = text.find('"', q1 + 1);
        return text.substr(q1 + 1, q2 - q1 - 1);
      };
      // The pitch factor is 440 / 436 = 1.00917. The measured values from the first pass let
      // loudnorm apply one linear gain.
      cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + in +
            "' -af adeclip,rubberband=pitch=1.00917,acompressor,loudnorm=linear=true:I=-13:TP=-1:measured_I=" +
            value("input_i") + ":measured_TP=" + value("input_tp") + ":measured_LRA=" + value("input_lra") +
            ":measured_thresh=" + value("input_thresh") + ",alimiter -c:a libmp3lame -b:a 320k '" + out + "'";
      if (std::system(cmd.c_str()) != 0) failed = true;
      std::error_code ec;
      fs::remove(out, ec);
    });
  for (auto& t : threads) t.join();
  return failed ? 0.0 : std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WholeFile(benchmark::State& state) {
  setUp();
  inputFile();
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one task.
  const unsigned tasks = unsigned(state.range(0)) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                       : unsigned(state.range(0));
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ours = runOurs(tasks);
    // Only the time runOurs measured is reported, so copying and deleting files stay out of it.
    state.SetIterationTime(ours);
  }
  state.counters["tasks"] = tasks;
  // Four tasks done in 60 s would give 180 * 4 / 60 = 12.
  state.counters["realtime_factor"] = kSeconds * tasks / ours;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives kilobytes. This is the process's high-water mark, so a later run also carries the
  // peak of earlier ones and of building the input.
  state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
  // A missing or failed peer leaves both counters out, which also avoids dividing by zero.
  if (haveFfmpeg() && (peer = runFfmpeg(tasks)) > 0) {
    state.counters["ffmpeg_realtime_factor"] = kSeconds * tasks / peer;
    state.counters["ratio_to_ffmpeg"] = ours / peer;
  }
}
// 1: one task; 0: one task per core.
BENCHMARK(BM_WholeFile)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
