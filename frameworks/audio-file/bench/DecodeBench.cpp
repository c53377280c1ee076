// Decoding speed of the audio-file library against FFmpeg's own command-line decoder
// (`ffmpeg -i file -f null -`) on the same file, both timed in the same run. The counter
// "vs_ffmpeg_null" is our time divided by FFmpeg's (below 1: faster than the command).

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudiotest/Fixtures.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

using namespace vl::audiotest;

namespace {

constexpr unsigned kSeconds = 180;

struct Files {
  TempDir dir;
  std::map<std::string, std::string> paths;
  Files() {
    const std::string wav = dir.file("music.wav");
    writeWav(wav, makeSignal(std::size_t(kSeconds) * 44100, 2, 44100, 16));
    paths["wav"] = wav;
    auto add = [&](const std::string& name, const std::string& cmd) {
      if (run(cmd)) paths[name] = dir.file(name);
    };
    const std::string in = quote(wav);
    add("mp3", "lame --quiet -b 256 " + in + " " + quote(dir.file("mp3")));
    add("m4a", "ffmpeg -nostdin -y -i " + in + " -c:a aac -b:a 256k -f ipod " + quote(dir.file("m4a")));
    add("alac", "ffmpeg -nostdin -y -i " + in + " -c:a alac -f ipod " + quote(dir.file("alac")));
    add("flac", "flac -s -f -o " + quote(dir.file("flac")) + " " + in);
  }
};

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
  std::string path = it->second;
  if (name == "flac") {
    const std::string named = path + ".flac";
    run("cp " + quote(path) + " " + quote(named));
    path = named;
  }
  using Clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frames = decode(path);
    const auto t1 = Clock::now();
    run("ffmpeg -nostdin -v quiet -i " + quote(path) + " -f null -");
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours += a;
    theirs += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  state.counters["vs_ffmpeg_null"] = theirs > 0 ? ours / theirs : 0;
  state.counters["realtime_x"] = ours > 0 ? double(kSeconds) * double(state.iterations()) / ours : 0;
  state.counters["frames"] = double(frames);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Decode, wav, std::string("wav"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, mp3, std::string("mp3"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, aac_m4a, std::string("m4a"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, alac_m4a, std::string("alac"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, flac, std::string("flac"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
