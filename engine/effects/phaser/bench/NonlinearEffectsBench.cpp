// Cost of the Nonlinear Filter, Trance Gate, Distortion and Phaser: ns per stereo sample over
// 60 s of music in 64-frame blocks at 44.1 and 96 kHz, the worst single block, and the ratio to
// the nearest peer over the same audio in the same run: Calf's Filter through lv2apply, ffmpeg's
// apulsator, asoftclip (tanh, 4 times oversampled) and aphaser. Ours is this thread's CPU time;
// a peer's is the CPU time of its processes with its fixed start-up cost fitted out over two
// input lengths. Peers are installed here when missing; otherwise their ratios are skipped.
#include "PeerBench.h"
#include "../../trancegate/TranceGate.h"

#include <corvessa/runtime/Registry.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using corvessa::effects::testing::EffectHarness;

constexpr double kSeconds = 60.0;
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

// A peer is a command line with IN and OUT for the files, a shell check that it is there, and the
// Debian packages that hold it.
struct Effect {
  const char* name;
  const char code[5];
  std::vector<std::pair<const wchar_t*, float>> settings;
  const char* peer;
  const char* check;
  const char* package;
  int repeats;  // passes over the input in one run of the peer
};

const Effect kEffects[] = {
    {"dirtyfilter", "qndf", {{L"Cutoff", 1200.0f}, {L"Q", 2.0f}, {L"Drive", 0.5f}},
     "lv2apply -i IN -o OUT -c freq 1200 -c res 2 http://calf.sourceforge.net/plugins/Filter",
     "command -v lv2apply && lv2ls | grep -qx http://calf.sourceforge.net/plugins/Filter",
     "lilv-utils calf-plugins", 1},
    {"trancegate", "qntg", {{L"Resolution", 2.0f}},
     "ffmpeg -nostdin -v error -stream_loop LOOPS -i IN -af apulsator=hz=2 -f null -", "command -v ffmpeg", "ffmpeg", 10},
    {"distortion", "qndt", {{L"Drive", 4.0f}},
     "ffmpeg -nostdin -v error -stream_loop LOOPS -i IN -af asoftclip=type=tanh:oversample=4 -f null -", "command -v ffmpeg", "ffmpeg", 10},
    {"phaser", "qnph", {{L"Order", 3.0f}},
     "ffmpeg -nostdin -v error -stream_loop LOOPS -i IN -af aphaser -f null -", "command -v ffmpeg", "ffmpeg", 10},
};

std::string key(const Effect& e, double rate) { return std::string(e.name) + "@" + std::to_string(static_cast<int>(rate)); }

void Ours(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  for (const auto& [name, value] : e.settings) h.setParameter(name, value);
  // The gate opens on every other step of the first pattern (steps have no mapper to set by name).
  if (auto* gate = dynamic_cast<corvessa::trancegate::TranceGateEditorModel*>(&h.model()))
    for (std::size_t s = 0; s < gate->patterns[0].steps.size(); s += 2)
      gate->patterns[0].steps[s].on.setValue(1, corvessa::ChangeFlags::Interactive);
  const double ns = corvessa::bench::runInBlocks(state, h, input, 64).nsPerSample;
  state.SetLabel(key(e, rate));
  nsPerSample[key(e, rate)] = ns;
}
BENCHMARK(Ours)->ArgsProduct({{0, 1, 2, 3}, {44100, 96000}})->Iterations(2)->Unit(benchmark::kMillisecond);

// The fixed share of the figures above: the first effect switched off ("Enabled" 0), so only the
// harness's parameter hand-over, the block driver, the parameter refresh, the dry path and the
// silence checks run.
void Bypassed(benchmark::State& state) {
  const Effect& e = kEffects[0];
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  EffectHarness h(corvessa::fourCharId(e.code), static_cast<float>(rate));
  h.setParameter(L"Enabled", 0.0f);
  corvessa::bench::runInBlocks(state, h, input, 64);
}
BENCHMARK(Bypassed)->Arg(44100)->Arg(96000)->Iterations(2)->Unit(benchmark::kMillisecond);

void Peer(benchmark::State& state) {
  const Effect& e = kEffects[state.range(0)];
  const double rate = static_cast<double>(state.range(1));
  if (!corvessa::bench::ensurePeer(e.check, e.package)) {
    state.SkipWithError("the peer is not installed: no ratio");
    return;
  }
  const std::string name = "peer-" + key(e, rate);
  const double ns = corvessa::bench::runPeerCommand(state, name, music(rate, kSeconds), 
      [&](const std::string& in, const std::string& out, int repeats) {
        return corvessa::bench::peerCommand(e.peer, in, out, repeats);
      },
      e.repeats);
  if (ns <= 0) return;
  state.SetLabel(name);
  if (nsPerSample.count(key(e, rate))) state.counters["ours_to_peer"] = nsPerSample[key(e, rate)] / ns;
}
BENCHMARK(Peer)->ArgsProduct({{0, 1, 2, 3}, {44100, 96000}})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
