// Decoding speed of the audio-file library against FFmpeg's own command-line decoder
// (`ffmpeg -i file -f null -`) on the same file, both timed in the same run (medians of the
// iterations). Below 1: faster than the peer.
//   vs_ffmpeg_null      our in-process wall time against the whole ffmpeg process, start-up
//                       included
//   vs_ffmpeg_null_net  like with like: our CPU time against ffmpeg's CPU time for the work
//                       alone, its run on the file less its run on a one-frame file of the same
//                       format (start-up, probing, exit). CPU time, because on a loaded machine
//                       the wall-clock start-up varies by more than the work of a small file.
//   ffmpeg_s, ffmpeg_startup_s, ffmpeg_net_cpu_s, our_cpu_s: the figures behind the ratios

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudiotest/Fixtures.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

using namespace vl::audiotest;

namespace {

constexpr unsigned kSeconds = 180;

// Every format twice: the whole piece, and one frame of it (the peer's fixed cost).
struct Files {
  TempDir dir;
  std::map<std::string, std::string> paths, tiny;
  Files() {
    for (const char* prefix : {"", "tiny-"}) {
      const bool isTiny = *prefix != 0;
      auto& into = isTiny ? tiny : paths;
      const std::string wav = dir.file(std::string(prefix) + "music.wav");
      writeWav(wav, makeSignal(isTiny ? 1 : std::size_t(kSeconds) * 44100, 2, 44100, 16));
      into["wav"] = wav;
      auto add = [&](const std::string& name, const std::string& cmd) {
        if (run(cmd)) into[name] = dir.file(prefix + name);
      };
      const std::string in = quote(wav);
      const auto out = [&](const char* name) { return quote(dir.file(std::string(prefix) + name)); };
      add("mp3", "lame --quiet -b 256 " + in + " " + out("mp3"));
      add("m4a", "ffmpeg -v quiet -nostdin -y -i " + in + " -c:a aac -b:a 256k -f ipod " + out("m4a"));
      add("alac", "ffmpeg -v quiet -nostdin -y -i " + in + " -c:a alac -f ipod " + out("alac"));
      add("flac", "flac -s -f -o " + out("flac") + " " + in);
    }
  }
};

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// CPU seconds of the finished child processes so far.
double childCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

Files& files() {
  static Files f;
  return f;
}

// Decodes the whole file in the pipeline's read format; returns the frames delivered.
std::size_t decode(const std::string& path) {
  BRVAudioFile* f = nullptr;
  if (BRVAudioFileOpen(&f, path.c_str()) != 0) return 0;
  const AudioStreamBasicDescription client = makeFloatFormat(44100, 2);
  BRVAudioFileSetReadStreamFormat(f, &client);
  std::vector<float> buf(2 * 4096);
  std::size_t total = 0;
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
    UInt32 frames = 4096;
    if (BRVAudioFileRead(f, &frames, &list) != 0 || frames == 0) break;
    total += frames;
  }
  BRVAudioFileDispose(f);
  return total;
}

void BM_Decode(benchmark::State& state, const std::string& name) {
  const auto it = files().paths.find(name);
  if (it == files().paths.end()) {
    state.SkipWithError("encoder for this format not installed");
    return;
  }
  // FLAC goes through the FLAC backend only with the extension: give it one.
  auto named = [&](std::string path) {
    if (name != "flac") return path;
    run("cp " + quote(path) + " " + quote(path + ".flac"));
    return path + ".flac";
  };
  const std::string path = named(it->second);
  const auto small = files().tiny.find(name);
  const std::string tinyPath = small == files().tiny.end() ? std::string() : named(small->second);
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  std::vector<double> ours, oursCpu, theirs, startup, netCpu;
  std::size_t frames = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const double c0 = cpuSeconds();
    frames = decode(path);
    oursCpu.push_back(cpuSeconds() - c0);
    ours.push_back(since(t));
    t = Clock::now();
    const double p0 = childCpuSeconds();
    run("ffmpeg -nostdin -v quiet -i " + quote(path) + " -f null -");
    const double p1 = childCpuSeconds();
    theirs.push_back(since(t));
    if (!tinyPath.empty()) {
      t = Clock::now();
      run("ffmpeg -nostdin -v quiet -i " + quote(tinyPath) + " -f null -");
      startup.push_back(since(t));
      netCpu.push_back((p1 - p0) - (childCpuSeconds() - p1));
    }
    state.SetIterationTime(ours.back());
  }
  const double a = median(ours), b = median(theirs), s = median(startup), n = median(netCpu);
  state.counters["vs_ffmpeg_null"] = b > 0 ? a / b : 0;
  state.counters["vs_ffmpeg_null_net"] = n > 0 ? median(oursCpu) / n : 0;
  state.counters["ffmpeg_s"] = b;
  state.counters["ffmpeg_startup_s"] = s;
  state.counters["ffmpeg_net_cpu_s"] = n;
  state.counters["our_cpu_s"] = median(oursCpu);
  state.counters["realtime_x"] = a > 0 ? double(kSeconds) / a : 0;
  state.counters["frames"] = double(frames);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Decode, wav, std::string("wav"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, aac_m4a, std::string("m4a"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, alac_m4a, std::string("alac"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
