// Cost of the Resonator, Comb Filter, Stereo and Reverb: ns per stereo sample over 60 s of music
// in 64-frame sub-blocks at 44.1 and 96 kHz, and the worst single sub-block, which includes a
// reset every 10 s (the Reverb clears its whole network then). Each is compared in the same run
// with its nearest peer over the same audio: the swh "comb" (Resonator) and the swh "gverb" and
// Calf Reverb (Reverb) through lv2apply, and, where liblilv is found, the same plug-ins in
// process; ffmpeg's aecho with one tap (Comb Filter) and stereotools (Stereo). A command's
// start-up on a short file is subtracted. Missing peers are installed with apt-get when the run
// may; a peer that is still missing skips its ratio.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "EffectRender.h"
#include "PeerBench.h"

#if defined(EFFECTS_BENCH_LILV)
#include "Lv2Peer.h"
#endif

#include "ScratchFolder.h"

#include <stdexcept>
#include <corvessa/runtime/Registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using corvessa::bench::music;
using corvessa::bench::threadCpuSeconds;
using corvessa::bench::timeCommand;
using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 60.0;
constexpr double kLv2applySeconds = 10.0;  // lv2apply runs the plug-in one frame per call: a shorter file
constexpr std::size_t kBlock = 64;
constexpr std::size_t kResetEvery = 10 * 44100;  // frames at 44.1 kHz, scaled with the rate

std::map<std::string, double> nsPerSample;

std::string key(const std::string& name, double rate) { return name + "@" + std::to_string(static_cast<int>(rate)); }

struct Effect {
  const char* name;
  const char code[5];
  std::vector<std::pair<const wchar_t*, float>> settings;
};

// Settings close to the peers' below.
const Effect kEffects[] = {
    {"resonator", "qnre", {{L"Pitch", 57.0f}, {L"Decay", 0.2f}, {L"Intensity", 1.0f}, {L"Mix", 1.0f}}},
    {"combfilter", "qncf", {{L"Cutoff", 441.0f}, {L"Mix", 1.0f}}},
    {"stereo", "qnst", {{L"Width", 1.5f}, {L"Pan", 0.2f}}},
    {"reverb", "qnrv", {{L"Size", 1.0f}, {L"Decay", 3.0f}, {L"Mix", 0.5f}}},
    // The frame alone (parameter refresh, block handling, the dry path), for reading the above.
    {"frame", "qnst", {{L"Enabled", 0.0f}}},
};

void Ours(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  const auto resetEvery = static_cast<std::size_t>(static_cast<double>(kResetEvery) * rate / 44100.0) / kBlock * kBlock;
  double best = 1e300, worst = 0.0, worstReset = 0.0;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at + kBlock <= work.left.size(); at += kBlock) {
      const double t0 = threadCpuSeconds();
      const bool reset = at > 0 && at % resetEvery == 0;
      if (reset) h.resetDsps();
      h.process(work.left.data() + at, work.right.data() + at, static_cast<std::int32_t>(kBlock));
      const double took = threadCpuSeconds() - t0;
      worst = std::max(worst, took);
      if (reset) worstReset = std::max(worstReset, took);
    }
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.SetLabel(key(e.name, rate));
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["worst_reset_block_us"] = worstReset * 1e6;  // the sub-blocks that began with a reset
  nsPerSample[key(e.name, rate)] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2, 3, 4}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

// The left channel alone, for the peers with one input.
void writeMonoWav(const std::string& path, const corvessa::tools::AudioData& audio) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto frames = static_cast<std::uint32_t>(audio.left.size());
  const auto rate = static_cast<std::uint32_t>(audio.sampleRate + 0.5);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(frames * 4);
  out.write(reinterpret_cast<const char*>(audio.left.data()), static_cast<std::streamsize>(frames) * 4);
}

struct Peer {
  const char* name;
  const char* effect;    // the name of ours it is compared with
  const char* check;     // succeeds when the peer is there
  const char* packages;  // what installs it
  bool monoInput;        // its file holds the left channel alone
  double runs;           // runs per stereo frame: two for a mono effect, one for mono in, stereo out
  double seconds;
  std::string (*command)(const std::string& in, const std::string& out);
};

const Peer kPeers[] = {
    {"swh-comb-lv2apply", "resonator", "command -v lv2apply && lv2ls | grep -qx http://plugin.org.uk/swh-plugins/comb",
     "lilv-utils swh-lv2", true, 2.0, kLv2applySeconds,
     [](const std::string& in, const std::string& out) {
       return "lv2apply -i '" + in + "' -o '" + out + "' -c freq 220 -c fb 0.9 http://plugin.org.uk/swh-plugins/comb";
     }},
    {"aecho", "combfilter", "command -v ffmpeg", "ffmpeg", false, 1.0, kSeconds,
     [](const std::string& in, const std::string&) {
       return "ffmpeg -nostdin -v error -i '" + in + "' -af aecho=in_gain=1:out_gain=1:delays=2.2676:decays=1 -f null -";
     }},
    {"stereotools", "stereo", "command -v ffmpeg", "ffmpeg", false, 1.0, kSeconds,
     [](const std::string& in, const std::string&) {
       return "ffmpeg -nostdin -v error -i '" + in + "' -af stereotools=slev=1.5:balance_out=0.2 -f null -";
     }},
    {"calf-reverb-lv2apply", "reverb", "command -v lv2apply && lv2ls | grep -qx http://calf.sourceforge.net/plugins/Reverb",
     "lilv-utils calf-plugins", false, 1.0, kLv2applySeconds,
     [](const std::string& in, const std::string& out) {
       return "lv2apply -i '" + in + "' -o '" + out + "' -c decay_time 3 -c amount 0.5 http://calf.sourceforge.net/plugins/Reverb";
     }},
    {"swh-gverb-lv2apply", "reverb", "command -v lv2apply && lv2ls | grep -qx http://plugin.org.uk/swh-plugins/gverb",
     "lilv-utils swh-lv2", true, 1.0, kLv2applySeconds,
     [](const std::string& in, const std::string& out) {
       return "lv2apply -i '" + in + "' -o '" + out + "' -c roomsize 50 -c revtime 3 http://plugin.org.uk/swh-plugins/gverb";
     }},
};

void PeerCommand(benchmark::State& state) {
  const Peer& p = kPeers[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!corvessa::bench::ensurePeer(p.check, p.packages)) {
    state.SkipWithError((std::string(p.name) + " is not installed: no peer ratio").c_str());
    return;
  }
  const vl::test::ScratchFolder scratch(std::string(p.name) + "-bench");  // private (mkdtemp), gone at the end
  if (!scratch.made()) throw std::runtime_error("could not make a private scratch folder");
  const std::filesystem::path& dir = scratch.path();
  const std::string longFile = (dir / "long.wav").string(), shortFile = (dir / "short.wav").string();
  const std::string out = (dir / "out.wav").string();
  auto write = [&](const std::string& path, double seconds) {
    const auto audio = music(rate, seconds);
    if (p.monoInput)
      writeMonoWav(path, audio);
    else
      corvessa::tools::writeFloatWav(path, audio);
  };
  write(longFile, p.seconds);
  write(shortFile, 0.1);
  double best = 1e300;
  for (auto _ : state) {
    const double startup = timeCommand(p.command(shortFile, out) + " >/dev/null 2>&1");
    const double whole = timeCommand(p.command(longFile, out) + " >/dev/null 2>&1");
    if (startup < 0 || whole < 0) {
      state.SkipWithError((std::string(p.name) + " failed").c_str());
      break;
    }
    best = std::min(best, whole - startup);
  }
  if (best >= 1e300) return;
  if (best <= 0.0) {  // the start-up run took longer: a measurement lost in the machine's noise
    state.SkipWithError((std::string(p.name) + ": no usable time").c_str());
    return;
  }
  const double ns = best * 1e9 / (rate * (p.seconds - 0.1)) * p.runs;
  state.SetLabel(key(p.name, rate));
  state.counters["ns_per_sample"] = ns;
  nsPerSample[key(p.name, rate)] = ns;
}
BENCHMARK(PeerCommand)->ArgsProduct({{0, 1, 2, 3, 4}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

#if defined(EFFECTS_BENCH_LILV)
// The same plug-ins in process, in 64-frame blocks like ours.
struct InProcessPeer {
  const char* name;
  const char* uri;
  std::vector<std::pair<std::string, float>> controls;
  bool mono;  // one input and one output: a stereo signal takes two instances
};

const InProcessPeer kInProcess[] = {
    {"swh-comb-inprocess", "http://plugin.org.uk/swh-plugins/comb", {{"freq", 220.0f}, {"fb", 0.9f}}, true},
    {"calf-reverb-inprocess", "http://calf.sourceforge.net/plugins/Reverb", {{"decay_time", 3.0f}, {"amount", 0.5f}}, false},
    {"swh-gverb-inprocess", "http://plugin.org.uk/swh-plugins/gverb", {{"roomsize", 50.0f}, {"revtime", 3.0f}}, false},
};

void PeerInProcess(benchmark::State& state) {
  const InProcessPeer& p = kInProcess[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double s = corvessa::bench::runLv2Plugin(p.uri, p.controls, work.left, work.right, rate,
                                                   static_cast<int>(kBlock));
    if (s < 0) {
      state.SkipWithError((std::string(p.name) + " is not installed: no peer ratio").c_str());
      return;
    }
    best = std::min(best, s);
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size()) * (p.mono ? 2.0 : 1.0);
  state.SetLabel(key(p.name, rate));
  state.counters["ns_per_sample"] = ns;
  nsPerSample[key(p.name, rate)] = ns;
}
BENCHMARK(PeerInProcess)->ArgsProduct({{0, 1, 2}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"resonator", "swh-comb-inprocess"},  {"resonator", "swh-comb-lv2apply"},
      {"combfilter", "aecho"},              {"stereo", "stereotools"},
      {"reverb", "calf-reverb-inprocess"},  {"reverb", "swh-gverb-inprocess"},
      {"reverb", "calf-reverb-lv2apply"},   {"reverb", "swh-gverb-lv2apply"},
  };
  for (double rate : {44100.0, 96000.0}) {
    const auto frame = nsPerSample.find(key("frame", rate));
    if (frame != nsPerSample.end())
      std::printf("frame alone @%d: %.2f ns per sample (part of each of ours)\n", static_cast<int>(rate), frame->second);
  }
  for (double rate : {44100.0, 96000.0})
    for (const auto& [ours, peer] : pairs) {
      const auto a = nsPerSample.find(key(ours, rate)), b = nsPerSample.find(key(peer, rate));
      if (a != nsPerSample.end() && b != nsPerSample.end() && b->second > 0)
        std::printf("%s / %s time ratio: %.3f (%.2f vs %.2f ns per sample)\n", key(ours, rate).c_str(), peer.c_str(),
                    a->second / b->second, a->second, b->second);
      else
        std::printf("no ratio %s / %s (peer missing or failed)\n", key(ours, rate).c_str(), peer.c_str());
    }
  return 0;
}
