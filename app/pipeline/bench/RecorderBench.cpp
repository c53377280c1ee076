// Encoder speed of every recorder, as a ratio against the reference command-line encoder
// (ffmpeg, lame, flac) encoding the same audio in the same run (medians of the iterations).
// ratio < 1: we are faster.
//   ratio_vs_peer      our in-process wall time against the whole peer process, start-up
//                      included
//   ratio_vs_peer_net  like with like: our CPU time against the peer's CPU time for the work
//                      alone, its run on the audio less its run on a one-frame input (start-up,
//                      opening, exit). CPU time, because on a loaded machine the wall-clock
//                      start-up varies by more than the work of a short encode.
//   peer_s, peer_startup_s, peer_net_cpu_s, our_cpu_s: the figures behind the ratios
#include <vlpipeline/Recorder.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 44100;
constexpr std::size_t kFrames = std::size_t(kRate * 30);  // 30 s of stereo

const std::vector<float>& audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kFrames * 2);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < kFrames; ++i)
      for (int c = 0; c < 2; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(seed >> 8) / float(1u << 24) * 2 - 1;
        s[i * 2 + c] = 0.4f * float(std::sin(2 * M_PI * 220 * double(i) / kRate)) + 0.1f * noise;
      }
    return s;
  }();
  return samples;
}

const fs::path& workDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vlrecbench-XXXXXX").string();
    fs::path p = mkdtemp(pattern.data());
    // The peers read the same audio as raw floats and as 16-bit WAV.
    std::ofstream(p / "in.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(audio().data()), std::streamsize(audio().size() * 4));
    std::system(("ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i '" + (p / "in.f32").string() + "' -c:a pcm_s16le '" +
                 (p / "in.wav").string() + "'").c_str());
    // One frame of it, for the peers' fixed cost.
    std::ofstream(p / "tiny.f32", std::ios::binary).write(reinterpret_cast<const char*>(audio().data()), 8);
    std::system(("ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i '" + (p / "tiny.f32").string() +
                 "' -c:a pcm_s16le '" + (p / "tiny.wav").string() + "'").c_str());
    return p;
  }();
  return dir;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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

double runOurs(std::int32_t format, std::uint32_t bits, double& cpu) {
  VLRecorder::Destination d;
  d.inputPath = (workDir() / "ours.wav").string();
  const auto stream = makeFloatFormat(kRate, 2);
  const auto start = Clock::now();
  const double c0 = cpuSeconds();
  auto r = VLRecorder::recorderForFile(d, stream, stream, format, true, bits);
  if (!r) return -1;
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 2;
  for (std::size_t f = 0; f < kFrames; f += 512) {
    const UInt32 n = UInt32(std::min<std::size_t>(512, kFrames - f));
    list.mBuffers[0].mData = const_cast<float*>(audio().data() + f * 2);
    list.mBuffers[0].mDataByteSize = n * 8;
    r->recordData(&list, n);
  }
  r->finishRecording();
  cpu = cpuSeconds() - c0;
  return seconds(start, Clock::now());
}

double runPeer(const std::string& command, double& cpu) {
  const auto start = Clock::now();
  const double c0 = childCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1;
  cpu = childCpuSeconds() - c0;
  return seconds(start, Clock::now());
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The peer command with its input and output placeholders filled in, for the audio or its one frame.
std::string peerCommand(std::string peer, const std::string& stem) {
  const std::string raw = "'" + (workDir() / (stem + ".f32")).string() + "'";
  const std::string wav = "'" + (workDir() / (stem + ".wav")).string() + "'";
  const std::string out = "'" + (workDir() / "peer").string();
  for (auto& c : {std::pair<std::string, std::string>{"$RAW", raw}, {"$WAV", wav}, {"$OUT", out}})
    for (std::size_t p; (p = peer.find(c.first)) != std::string::npos;) peer.replace(p, c.first.size(), c.second);
  return peer;
}

void encode(benchmark::State& state, std::int32_t format, std::uint32_t bits, std::string peer) {
  const std::string full = peerCommand(peer, "in"), tiny = peerCommand(peer, "tiny");
  std::vector<double> ours, oursCpu, theirs, startup, netCpu;
  for (auto _ : state) {
    double cpu = 0, peerCpu = 0, startupCpu = 0;
    ours.push_back(runOurs(format, bits, cpu));
    oursCpu.push_back(cpu);
    theirs.push_back(runPeer(full, peerCpu));
    startup.push_back(runPeer(tiny, startupCpu));
    netCpu.push_back(peerCpu - startupCpu);
    state.SetIterationTime(ours.back());
  }
  const double a = median(ours), b = median(theirs), s = median(startup), n = median(netCpu);
  state.counters["peer_s"] = b;
  state.counters["peer_startup_s"] = s;
  state.counters["peer_net_cpu_s"] = n;
  state.counters["our_cpu_s"] = median(oursCpu);
  state.counters["ratio_vs_peer"] = b > 0 ? a / b : 0;
  state.counters["ratio_vs_peer_net"] = n > 0 ? median(oursCpu) / n : 0;
  state.counters["realtime_x"] = a > 0 ? double(kFrames) / kRate / a : 0;
}

}  // namespace

#define FFMPEG_IN "ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i $RAW "
BENCHMARK_CAPTURE(encode, WAV16_vs_ffmpeg, VLRecorder::kWAV, 16, FFMPEG_IN "-c:a pcm_s16le $OUT.wav'")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(encode, AIFF24_vs_ffmpeg, VLRecorder::kAIFF, 24, FFMPEG_IN "-c:a pcm_s24be $OUT.aiff'")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(encode, ALAC16_vs_ffmpeg, VLRecorder::kALAC, 16, FFMPEG_IN "-sample_fmt s16p -c:a alac $OUT.m4a'")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(encode, AAC_vs_ffmpeg, VLRecorder::kAAC, 16, FFMPEG_IN "-c:a aac -b:a 256k $OUT.m4a'")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(encode, MP3_vs_lame, VLRecorder::kMP3, 16, "lame --silent -b 320 -q 4 $WAV $OUT.mp3'")->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(encode, FLAC16_vs_flac, VLRecorder::kFLAC, 16, "flac -s -f -5 $WAV -o $OUT.flac' 2>/dev/null")->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(workDir());
  return 0;
}
