// The Tierband EQ's cost per stereo sample over 60 s at 44.1 and 96 kHz with eight peak filters
// (at 44.1 kHz oversampled, where "Auto" turns it on, and not), the worst 64-frame sub-block (one in which
// a filter is switched, so a bank is designed and swapped and two banks run during the fade), and
// the ratio in the same run to ffmpeg's anequalizer with the same eight bands and to LSP's
// 32-band parametric equaliser via lv2apply at its default settings (the ratios compare cost, not
// sound). Missing peers are installed with apt-get (ffmpeg, lsp-plugins-lv2, lilv-utils) or their
// ratios are skipped.
#include "PeerBench.h"

#include "Equalizer.h"

#include <cstdio>

namespace {

using namespace corvessa;
using namespace corvessa::bench;

constexpr double kSeconds = 60.0;
const char* kLsp = "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo";

struct Band {
  float frequency, gain;
};
// Q position 0.5 is Q 1: a bandwidth of about the centre frequency, as given to anequalizer.
constexpr Band kBands[8] = {{60.0f, 4.0f},   {150.0f, -3.0f},  {400.0f, 2.0f},   {1000.0f, -4.0f},
                            {2500.0f, 3.0f}, {5000.0f, -2.0f}, {10000.0f, 5.0f}, {16000.0f, -6.0f}};

void shapeFilters(equalizer::EqualizerEditorModel& m) {
  for (int i = 0; i < 8; ++i) {
    equalizer::FilterSectionEditorModel& f = m.section(i);
    f.active.setValue(true, ChangeFlags::Interactive);
    f.type.setValue(equalizer::FilterSectionConstants::Peak, ChangeFlags::Interactive);
    f.cutoff.setValue(kBands[i].frequency, ChangeFlags::Interactive);
    f.q.setValue(0.5f, ChangeFlags::Interactive);
    f.gain.setValue(kBands[i].gain, ChangeFlags::Interactive);
  }
}

std::string anequalizerBands() {
  std::string bands;
  for (int c = 0; c < 2; ++c)
    for (const Band& b : kBands) {
      char text[96];
      std::snprintf(text, sizeof text, "%sc%d f=%g w=%g g=%g t=0", bands.empty() ? "" : "|", c,
                    static_cast<double>(b.frequency), static_cast<double>(b.frequency), static_cast<double>(b.gain));
      bands += text;
    }
  return bands;
}

void Tierband(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto input = music(rate, kSeconds);
  const bool oversampleOff = state.range(1) != 0;
  effects::testing::EffectHarness h(fourCharId("qteq"), static_cast<float>(rate));
  auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
  shapeFilters(m);
  if (oversampleOff) m.oversample.setValue(equalizer::EqualizerConstants::OversampleOff, ChangeFlags::Interactive);
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    h.processAll(work.left, work.right, 512);
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  const double ns = best * 1e9 / static_cast<double>(input.left.size());
  state.counters["ns_per_sample"] = ns;
  results()[(oversampleOff ? "tierband-x1@" : "tierband@") + std::to_string(static_cast<int>(rate))] = ns;
}
// The second argument 1 turns oversampling off (the same work per sample as the peers).
BENCHMARK(Tierband)->Args({44100, 0})->Args({44100, 1})->Args({96000, 0})->Iterations(3)->Unit(benchmark::kMillisecond);

// The worst sub-block: before each of 400 blocks of 64 frames a ninth filter is switched on or
// off (a bank swap once the previous fade has ended) and one cutoff moves (a redesign).
void TierbandSwapBlock(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  effects::testing::EffectHarness h(fourCharId("qteq"), static_cast<float>(rate));
  auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
  shapeFilters(m);
  equalizer::FilterSectionEditorModel& extra = m.section(8);
  extra.type.setValue(equalizer::FilterSectionConstants::LowCut, ChangeFlags::Interactive);
  extra.rollOff.setValue(equalizer::FilterSectionConstants::Order96, ChangeFlags::Interactive);
  extra.cutoff.setValue(30.0f, ChangeFlags::Interactive);
  const int blocks = 400;
  const auto input = music(rate, 64.0 * blocks / rate + 0.01);
  double worst = 0.0, sum = 0.0;
  int count = 0;
  for (auto _ : state) {
    for (int b = 0; b < blocks; ++b) {
      extra.active.setValue(b % 2 == 0, ChangeFlags::Interactive);
      m.section(b % 8).cutoff.setValue(kBands[b % 8].frequency * (b % 3 == 0 ? 1.1f : 1.0f), ChangeFlags::Interactive);
      std::vector<float> l(input.left.begin() + 64 * b, input.left.begin() + 64 * (b + 1));
      std::vector<float> r(input.right.begin() + 64 * b, input.right.begin() + 64 * (b + 1));
      const double start = threadCpuSeconds();
      h.process(l.data(), r.data(), 64);
      const double t = threadCpuSeconds() - start;
      worst = std::max(worst, t);
      sum += t;
      ++count;
    }
  }
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["mean_block_us"] = sum * 1e6 / count;
  std::printf("tierband@%d: worst 64-frame block with a filter switched %.1f us (%.1f us mean; the block lasts %.1f us)\n",
              static_cast<int>(rate), worst * 1e6, sum * 1e6 / count, 64.0 / rate * 1e6);
}
BENCHMARK(TierbandSwapBlock)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);

void FfmpegAnequalizer(benchmark::State& state) {
  if (!ensurePeer("ffmpeg -hide_banner -filters | grep -q anequalizer", "ffmpeg")) {
    state.SkipWithError("ffmpeg with anequalizer is not installed: no peer ratio");
    return;
  }
  const std::string filter = anequalizerBands();
  runCommand(state, "ffmpeg-anequalizer", 20.0, [filter](const std::string& in, const std::string& out) {
    return "ffmpeg -nostdin -y -hide_banner -loglevel error -threads 1 -i '" + in + "' -af 'anequalizer=" + filter +
           "' -c:a pcm_f32le '" + out + "'";
  });
}
BENCHMARK(FfmpegAnequalizer)->Iterations(1)->Unit(benchmark::kMillisecond);

void LspParaEqualizerLv2apply(benchmark::State& state) {
  if (!ensurePeer("command -v lv2apply && lv2ls | grep -q para_equalizer_x32_stereo", "lsp-plugins-lv2 lilv-utils")) {
    state.SkipWithError("lsp-para-equalizer-x32 is not installed: no peer ratio");
    return;
  }
  runCommand(state, "lsp-para-equalizer-x32", 20.0, [](const std::string& in, const std::string& out) {
    return "lv2apply -i '" + in + "' -o '" + out + "' " + kLsp;
  });
}
BENCHMARK(LspParaEqualizerLv2apply)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios({"tierband@44100", "tierband-x1@44100"}, {"ffmpeg-anequalizer", "lsp-para-equalizer-x32"});
  return 0;
}
