// The Tierband EQ's cost per stereo sample over 60 s at 44.1 and 96 kHz with eight peak filters
// (at 44.1 kHz oversampled, where "Auto" turns it on, and not), the worst 64-frame sub-block (one in which
// a filter is switched, so a bank is designed and swapped and two banks run during the fade), and
// the ratio in the same run, at both rates, to ffmpeg's anequalizer and to LSP's 32-band
// parametric equaliser, each given the same eight bands (the ratios compare cost, not sound).
// Missing peers are installed with apt-get (ffmpeg, lsp-plugins-lv2, lilv-utils) or their ratios
// are skipped. A last table runs ours and LSP in turns at both rates over a recorded track (asc-music,
// installed when missing and decoded by ffmpeg) and the synthetic music, with oversampling off on both
// sides and with each side's defaults, and prints ours / peer with its spread over the pairs.
#include "EqualiserBench.h"

#include "Equalizer.h"

#include "EffectRender.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace corvessa;
using namespace corvessa::bench;

constexpr double kSeconds = 60.0;

struct Band {
  float frequency, gain;
};
// Q position 0.5 is Q 1: a bandwidth of about the centre frequency, as given to anequalizer.
constexpr Band kBands[8] = {{60.0f, 4.0f},   {150.0f, -3.0f},  {400.0f, 2.0f},   {1000.0f, -4.0f},
                            {2500.0f, 3.0f}, {5000.0f, -2.0f}, {10000.0f, 5.0f}, {16000.0f, -6.0f}};

const std::int32_t kCode = fourCharId("qteq");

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
  // The second argument 1 turns oversampling off (the same work per sample as the peers).
  const bool oversampleOff = state.range(1) != 0;
  equaliser::runOurs(state, kCode, oversampleOff ? "tierband-x1" : "tierband", kSeconds,
                     [oversampleOff](effects::testing::EffectHarness& h) {
                       auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
                       shapeFilters(m);
                       if (oversampleOff)
                         m.oversample.setValue(equalizer::EqualizerConstants::OversampleOff, ChangeFlags::Interactive);
                     });
}
BENCHMARK(Tierband)
    ->Args({44100, 0})
    ->Args({44100, 1})
    ->Args({96000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The worst sub-block: before each of 400 blocks of 64 frames a ninth filter is switched on or
// off (a bank swap once the previous fade has ended) and one cutoff moves (a redesign).
void TierbandSwapBlock(benchmark::State& state) {
  auto setup = [](effects::testing::EffectHarness& h) {
    auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
    shapeFilters(m);
    equalizer::FilterSectionEditorModel& extra = m.section(8);
    extra.type.setValue(equalizer::FilterSectionConstants::LowCut, ChangeFlags::Interactive);
    extra.rollOff.setValue(equalizer::FilterSectionConstants::Order96, ChangeFlags::Interactive);
    extra.cutoff.setValue(30.0f, ChangeFlags::Interactive);
  };
  auto change = [](effects::testing::EffectHarness& h, int b) {
    auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
    m.section(8).active.setValue(b % 2 == 0, ChangeFlags::Interactive);
    m.section(b % 8).cutoff.setValue(kBands[b % 8].frequency * (b % 3 == 0 ? 1.1f : 1.0f), ChangeFlags::Interactive);
  };
  equaliser::runWorstBlock(state, kCode, "tierband", "a filter switched", 400, setup, change);
}
BENCHMARK(TierbandSwapBlock)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The filter bank alone: the eight bells of the benchmark at 88.2 kHz (the oversampled rate of
// 44.1 kHz) over work blocks of the argument's length (64: the engine's sub-block without
// oversampling, 128: with it), ns per stereo frame, the cascade's share of the cost above.
void TierbandFilterBank(benchmark::State& state) {
  std::array<equalizer::FilterSectionDspModel, equalizer::kSections> filters;
  for (int i = 0; i < 8; ++i) {
    auto& r = filters[static_cast<std::size_t>(i)].records;
    r[equalizer::Active].value = ParameterRawData::fromInt(1);
    r[equalizer::Enabled].value = ParameterRawData::fromInt(1);
    r[equalizer::Type].value = ParameterRawData::fromInt(equalizer::FilterSectionConstants::Peak);
    r[equalizer::RollOff].value = ParameterRawData::fromInt(1);
    r[equalizer::StereoParameter].value = ParameterRawData::fromInt(equalizer::FilterSectionConstants::Stereo);
    r[equalizer::Cutoff].value = ParameterRawData::fromFloat(kBands[i].frequency);
    r[equalizer::Q].value = ParameterRawData::fromFloat(0.5f);
    r[equalizer::SectionGain].value = ParameterRawData::fromFloat(kBands[i].gain);
  }
  equalizer::FilterBank bank;
  bank.design(filters, 1.0f, 88200.0f, 1.0f);
  const auto input = music(88200.0, 10.0);
  const auto block = static_cast<std::size_t>(state.range(0));
  const std::size_t blocks = input.left.size() / block;
  double best = 1e300;
  for (auto _ : state) {
    auto work = input;
    const double start = threadCpuSeconds();
    for (std::size_t b = 0; b < blocks; ++b)
      bank.process(work.left.data() + b * block, work.right.data() + b * block, static_cast<std::int32_t>(block));
    best = std::min(best, threadCpuSeconds() - start);
    benchmark::DoNotOptimize(work.left.data());
  }
  state.counters["ns_per_frame"] = best * 1e9 / static_cast<double>(blocks * block);
}
BENCHMARK(TierbandFilterBank)->Arg(64)->Arg(128)->Iterations(5)->Unit(benchmark::kMillisecond);

void FfmpegAnequalizer(benchmark::State& state) {
  if (!ensurePeer("ffmpeg -hide_banner -filters | grep -q anequalizer", "ffmpeg")) {
    state.SkipWithError("ffmpeg with anequalizer is not installed: no peer ratio");
    return;
  }
  // ffmpeg's start-up costs several times what 20 s of filtering does: the input is looped ten
  // times, and filtering and decoding run on one thread, as ours does.
  const std::string filter = anequalizerBands();
  equaliser::runCommandPeer(
      state, "ffmpeg-anequalizer",
      [filter](const std::string& in, int passes) {
        return "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -stream_loop " +
               std::to_string(passes - 1) + " -i '" + in + "' -af 'anequalizer=" + filter +
               "' -c:a pcm_f32le -f null -";
      },
      10);
}
BENCHMARK(FfmpegAnequalizer)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// LSP's filters 0..7 as bells ("ft" 1) at the same frequencies, linear gains and Q 1 (its default
// mode: IIR filters at the host's rate).
std::vector<std::pair<std::string, float>> lspControls() {
  std::vector<std::pair<std::string, float>> controls;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    controls.insert(controls.end(), {{"ft_" + n, 1.0f},
                                     {"f_" + n, kBands[i].frequency},
                                     {"g_" + n, std::pow(10.0f, kBands[i].gain / 20.0f)},
                                     {"q_" + n, 1.0f}});
  }
  return controls;
}

const char* kLspUri = "http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo";

// Over 20 s LSP works for some tens of milliseconds, no more than its start-up varies, so it runs
// the signal 30 times.
void LspParaEqualizer(benchmark::State& state) {
  const auto controls = lspControls();
  equaliser::runLv2Peer(state, "lsp-para-equalizer-x32", kLspUri,
                        "para_equalizer_x32_stereo", "lsp-plugins-lv2", controls, 30);
}
BENCHMARK(LspParaEqualizer)->Arg(44100)->Arg(96000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A mastered track as recorded: "machine_wars.mp3" of asc-music (4 min 51 s), all of it, decoded and
// resampled to `rate` by ffmpeg into the scratch folder (the LimiterBench's track). Empty when it
// cannot be had.
constexpr const char* kRecording = "/usr/share/games/asc/music/machine_wars.mp3";

tools::AudioData recorded(double rate, const std::filesystem::path& dir) {
  const std::string wav = (dir / ("recorded@" + std::to_string(static_cast<int>(rate)) + ".wav")).string();
  const std::string command = std::string("ffmpeg -nostdin -v error -y -i '") + kRecording + "' -ac 2 -ar " +
                              std::to_string(static_cast<int>(rate)) + " -c:a pcm_f32le '" + wav + "'";
  if (std::system(command.c_str()) != 0) return {};
  try {
    return tools::readAudioFile(wav);
  } catch (const std::exception&) {
    return {};
  }
}

// Ours and LSP in turns over the same signals, both in process in 512-frame blocks: the recorded
// track (when it can be had) and a minute of the synthetic music, with oversampling off on both
// sides, and with each side's defaults (ours oversamples where "Auto" says so, LSP never does).
void compareInTurns() {
  using corvessa::bench::comparePaired;
  using corvessa::bench::printPaired;
  printPairedHeader("Tierband EQ (eight bells) against LSP's parametric equaliser, in turns");
  if (!equaliser::haveLv2Peer("para_equalizer_x32_stereo", "lsp-plugins-lv2")) {
    std::printf("LSP's parametric equaliser cannot be hosted here (lsp-plugins-lv2, liblilv-dev): no ratio\n");
    return;
  }
  const bool haveRecording = ensurePeer("command -v ffmpeg", "ffmpeg") &&
                             ensurePeer(std::string("test -r ") + kRecording, "asc-music");
  if (!haveRecording)
    std::printf("tierband / recorded music: %s could not be had (asc-music, ffmpeg): no ratio on music\n", kRecording);
  const vl::test::ScratchFolder scratch("equalizer-bench");  // private (mkdtemp), gone at the end
  const auto controls = lspControls();
  for (const double rate : {44100.0, 96000.0}) {
    struct Material {
      std::string name;
      tools::AudioData audio;
    };
    std::vector<Material> materials;
    if (haveRecording && scratch.made()) {
      auto recording = recorded(rate, scratch.path());
      if (!recording.left.empty())
        materials.push_back({"music", std::move(recording)});
      else
        std::printf("tierband / recorded music@%d: ffmpeg could not decode %s: no ratio on music\n",
                    static_cast<int>(rate), kRecording);
    }
    materials.push_back({"synthetic", music(rate, 60.0)});
    for (const Material& material : materials)
    for (const bool defaults : {false, true}) {
      const auto& input = material.audio;
      effects::testing::EffectHarness h(kCode, static_cast<float>(rate));
      auto& m = dynamic_cast<equalizer::EqualizerEditorModel&>(h.model());
      shapeFilters(m);
      if (!defaults) m.oversample.setValue(equalizer::EqualizerConstants::OversampleOff, ChangeFlags::Interactive);
      const bool oversampled = equalizer::oversamplesAt(m.oversample.getValue(), static_cast<float>(rate));
      const std::string label = std::string(defaults ? "defaults (ours " : "no oversampling (ours ") +
                                (oversampled ? "2x" : "1x") + ", LSP 1x) " + material.name + "@" +
                                std::to_string(static_cast<int>(rate));
      printPaired(comparePaired("tierband / lsp " + label, 7, [&] { return equaliser::oursOnce(h, input); },
                                [&] { return equaliser::lv2Once(kLspUri, controls, input); }));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios({"tierband@44100", "tierband-x1@44100"}, {"ffmpeg-anequalizer@44100", "lsp-para-equalizer-x32@44100"});
  printRatios({"tierband@96000"}, {"ffmpeg-anequalizer@96000", "lsp-para-equalizer-x32@96000"});
  // VL_EQUALIZERBENCH_PEERS=0: no table in turns (for a quick look or a profiler).
  const char* peers = std::getenv("VL_EQUALIZERBENCH_PEERS");
  if (!(peers && std::string(peers) == "0")) compareInTurns();
  return 0;
}
