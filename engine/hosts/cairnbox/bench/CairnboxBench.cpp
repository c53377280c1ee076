// What hosting costs: the 3-Band EQ, Bitcrush, Haas, Phaser, Distortion, Nonlinear Filter and Trance
// Gate (its steps all open), each in its own lane of one Cairnbox (seven lanes in a row), against
// the same seven effects run directly one after another in the same run; then the 3-Band EQ,
// Phaser and Haas side by side in one parallel group (lanes 1-3 joined) against the same three run
// directly one after another. Both over 30 s
// of music at 48 kHz stereo in sub-blocks of 64 samples: ns per stereo sample (thread CPU time),
// the worst sub-block, and the ratio Cairnbox / direct. Also the heap one instance takes, empty and
// holding the seven effects.
#include "BenchTiming.h"
#include "EffectHarness.h"
#include "TranceGate.h"

#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxFactory.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/vst2/Vst2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using corvessa::bench::threadCpuSeconds;
using namespace corvessa;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = static_cast<std::size_t>(30 * 48000);
constexpr int kBlock = 64;
const char* const kCodes[] = {"qnqe", "qnbc", "qnha", "qnph", "qndt", "qndf", "qntg"};
std::map<std::string, double> nsPerSample;

std::int32_t codeOf(const char* c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])));
}

struct Music {
  std::vector<float> left, right;
};

Music music() {
  Music a;
  a.left.resize(kFrames);
  a.right.resize(kFrames);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double env = std::exp(-std::fmod(t, 0.5) * 10.0) * 0.8 + 0.1;
    const double tone = 0.5 * std::sin(2 * pi * 55 * t) + 0.3 * std::sin(2 * pi * 220 * t) + 0.1 * std::sin(2 * pi * 3520 * t);
    a.left[i] = static_cast<float>(env * tone);
    a.right[i] = static_cast<float>(env * std::sin(2 * pi * 110 * t + 0.5 * tone));
  }
  return a;
}

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Three without latency, so that the direct sum needs no alignment to compare with.
std::vector<const char*> groupCodes() { return {"qnqe", "qnph", "qnha"}; }

// The Trance Gate's default pattern holds every step closed; open them all, so that the chain
// after it carries the music.
void openGate(EditorModel& model) {
  if (auto* gate = dynamic_cast<trancegate::TranceGateEditorModel*>(&model))
    for (auto& step : gate->patterns[0].steps) step.on.setValue(1, ChangeFlags::Interactive);
}

// A Cairnbox opened as a host opens it, with the named effects in lanes 1, 2, ...
struct Cairnbox {
  explicit Cairnbox(const std::vector<const char*>& codes, bool parallel) {
    static const bool registered = cairnbox::registerCairnbox();
    (void)registered;
    plugin = createVst2Plugin(&versionHost, fourCharId("qcrn"));
    effect = plugin->getAeffect();
    auto& model = static_cast<cairnbox::CairnboxEditorModel&>(*plugin->getComponents().editorModel);
    for (std::size_t lane = 0; lane < codes.size(); ++lane) {
      auto k = boost::make_shared<KnotletInstance>(codeOf(codes[lane]), u"Fx" + std::u16string(1, static_cast<char16_t>(u'a' + lane)),
                                                   &plugin->getRootContext());
      openGate(*k->getEditorModel());
      model.lanes[lane].knotlets.add(k);
      if (parallel && lane + 1 < codes.size()) model.routing[lane].setValue(1, ChangeFlags::Interactive);
    }
    static_cast<cairnbox::CairnboxController&>(*plugin->getComponents().controller).updateLatency();
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Cairnbox() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

  void process(float* left, float* right, int n) {
    float* ins[] = {left, right, zeros.data(), zeros.data()};
    float* outs[] = {left, right};
    effect->processReplacing(effect, ins, outs, n);
  }

  std::vector<float> zeros = std::vector<float>(kBlock, 0.0f);
  Vst2* plugin = nullptr;
  AEffect* effect = nullptr;
};

// The same effects, each on its own, one after another.
struct Direct {
  explicit Direct(const std::vector<const char*>& codes) {
    for (const char* code : codes) {
      effects.push_back(std::make_unique<effects::testing::EffectHarness>(codeOf(code), kRate));
      openGate(effects.back()->model());
    }
  }
  void process(float* left, float* right, int n) {
    for (auto& e : effects) e->process(left, right, n);
  }
  std::vector<std::unique_ptr<effects::testing::EffectHarness>> effects;
};

template <class Chain>
void run(benchmark::State& state, Chain& chain, const std::string& key) {
  const Music input = music();
  double best = 1e300, worst = 0.0;
  for (auto _ : state) {
    Music work = input;
    const double start = threadCpuSeconds();
    for (std::size_t at = 0; at + kBlock <= kFrames; at += kBlock) {
      const double t0 = threadCpuSeconds();
      chain.process(work.left.data() + at, work.right.data() + at, kBlock);
      worst = std::max(worst, threadCpuSeconds() - t0);
    }
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(kFrames);
  state.SetLabel(key);
  state.counters["ns_per_sample"] = ns;
  state.counters["worst_block_us"] = worst * 1e6;
  nsPerSample[key] = ns;
}

std::vector<const char*> serialCodes() { return {std::begin(kCodes), std::end(kCodes)}; }

void DirectSerial(benchmark::State& state) {
  Direct d(serialCodes());
  run(state, d, "direct seven");
}
void CairnboxSerial(benchmark::State& state) {
  Cairnbox c(serialCodes(), false);
  run(state, c, "cairnbox seven serial lanes");
}
void DirectThree(benchmark::State& state) {
  Direct d(groupCodes());
  run(state, d, "direct three");
}
void CairnboxGroup(benchmark::State& state) {
  Cairnbox c(groupCodes(), true);
  run(state, c, "cairnbox three-lane group");
}
BENCHMARK(DirectSerial)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(CairnboxSerial)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectThree)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(CairnboxGroup)->Iterations(2)->Unit(benchmark::kMillisecond);

void Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto ratio = [](const char* ours, const char* peer) {
    const auto a = nsPerSample.find(ours), b = nsPerSample.find(peer);
    return a == nsPerSample.end() || b == nsPerSample.end() || b->second <= 0.0 ? 0.0 : a->second / b->second;
  };
  state.counters["serial_over_direct"] = ratio("cairnbox seven serial lanes", "direct seven");
  state.counters["group_over_direct"] = ratio("cairnbox three-lane group", "direct three");
}
BENCHMARK(Ratios)->Iterations(1);

// Both chains do the same work: the relative difference of their outputs over 2 s (the hosted
// effects start from the same state and meet the same latency).
void SameOutput(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  double difference = 0.0, level = 0.0;
  for (auto _ : state) {
    const auto codes = parallel ? groupCodes() : serialCodes();
    Cairnbox c(codes, parallel);
    Direct d(codes);
    Music a = music(), b = a;
    const std::size_t frames = static_cast<std::size_t>(2 * kRate);
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock) {
      c.process(a.left.data() + at, a.right.data() + at, kBlock);
      if (parallel) {
        // The group sums the three lanes, each on the group's input.
        std::vector<float> l(b.left.begin() + static_cast<long>(at), b.left.begin() + static_cast<long>(at) + kBlock), r(l.size());
        std::vector<float> sumL(kBlock, 0.0f), sumR(kBlock, 0.0f);
        for (auto& e : d.effects) {
          std::copy(b.left.begin() + static_cast<long>(at), b.left.begin() + static_cast<long>(at) + kBlock, l.begin());
          std::copy(b.right.begin() + static_cast<long>(at), b.right.begin() + static_cast<long>(at) + kBlock, r.begin());
          e->process(l.data(), r.data(), kBlock);
          for (int i = 0; i < kBlock; ++i) {
            sumL[static_cast<std::size_t>(i)] += l[static_cast<std::size_t>(i)];
            sumR[static_cast<std::size_t>(i)] += r[static_cast<std::size_t>(i)];
          }
        }
        std::copy(sumL.begin(), sumL.end(), b.left.begin() + static_cast<long>(at));
        std::copy(sumR.begin(), sumR.end(), b.right.begin() + static_cast<long>(at));
      } else {
        d.process(b.left.data() + at, b.right.data() + at, kBlock);
      }
    }
    for (std::size_t i = 0; i < frames; ++i) {
      difference += std::pow(static_cast<double>(a.left[i]) - b.left[i], 2) + std::pow(static_cast<double>(a.right[i]) - b.right[i], 2);
      level += std::pow(static_cast<double>(b.left[i]), 2) + std::pow(static_cast<double>(b.right[i]), 2);
    }
  }
  state.SetLabel(parallel ? "three-lane group" : "seven serial lanes");
  state.counters["relative_difference"] = level > 0.0 ? std::sqrt(difference / level) : -1.0;
}
BENCHMARK(SameOutput)->Arg(0)->Arg(1)->Iterations(1);

// Heap taken by one instance, created and run for one sub-block.
void HeapPerInstance(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  double bytes = 0.0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    {
      auto c = std::make_unique<Cairnbox>(loaded ? serialCodes() : std::vector<const char*>{}, false);
      std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
      c->process(l.data(), r.data(), kBlock);
      bytes = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
    }
  }
  state.SetLabel(loaded ? "with the seven effects" : "empty");
  state.counters["heap_mb"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(HeapPerInstance)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
