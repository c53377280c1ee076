// Cost of 32 running modulators of mixed types per 64-sample block, in ns per block: driven by
// their DSP models (settings read every block, curve types evaluating a segmented curve, table
// types reading an LFO table) and, as the peer in the same run, the modulator DSP on fixed
// settings with the sampled-table shapes. The ratio of the two is printed at the end.
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/modulation/ModulatorSettingsReader.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace corvessa {
namespace {

constexpr int kModulators = 32, kVoices = 4, kBlock = 64;
constexpr float kRate = 48000.0f;

struct Bank {
  explicit Bank(bool fromModels) : fromModels(fromModels), settings(kModulators) {
    table.resize(256);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = std::sin(6.2831853f * static_cast<float>(i) / 255.0f);
    for (int i = 0; i < 8; ++i)
      curve.insertPoint(i, CurvePoint(i, static_cast<float>(i) / 8.0f, std::sin(0.785f * static_cast<float>(i)), 1.0f, 1.0f));
    curve.updateTangents(1.0f);
    std::vector<float> source(static_cast<std::size_t>(LfoTableMipMaps::kFrames) * LfoTableMipMaps::kFrameSize);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.0031f * static_cast<float>(i % 2048));
    lfoTable = makeLfoTable(source.data());
    // The peer plays the same shapes as sampled tables of one frame.
    wavetable.assign(source.begin(), source.begin() + 2048 * 4);
    for (int i = 0; i < kModulators; ++i) {
      const auto type = static_cast<ModulatorType>(1 + i % 22);
      models.push_back(std::make_unique<ModulatorDspModel>());
      models.back()->getParameter(0).value = ParameterRawData::fromInt(static_cast<std::int32_t>(type));
      auto& s = settings[static_cast<std::size_t>(i)];
      s.lfoCurve = s.curve = s.remapCurve = table;
      s.wavetable = wavetable;
      s.wavetableFrameSize = 2048;
      if (fromModels) {
        DataSlotTransfer c{&curve, nullptr, nullptr}, t{lfoTable.get(), nullptr, nullptr};
        models.back()->lfo.curve.takeOver(c);
        models.back()->lfo.table.takeOver(t);
      }
      dsps.push_back(std::make_unique<ModulatorDsp>(type, kVoices, kVoices - 1, true, kRate));
      dsps.back()->bind(&s, &legato);
    }
    for (int k = 0; k < kBlock; ++k) audio[k] = 0.25f * std::sin(0.05f * static_cast<float>(k));
  }

  double block() {
    double sum = 0.0;
    for (int i = 0; i < kModulators; ++i) {
      if (fromModels) {
        auto& s = settings[static_cast<std::size_t>(i)];
        readModulatorSettings(*models[static_cast<std::size_t>(i)], s);
      }
      auto& dsp = *dsps[static_cast<std::size_t>(i)];
      for (int v = 0; v < kVoices; ++v) {
        dsp.render(v, audio, audio, kBlock);
        sum += dsp.process(v, kBlock / static_cast<double>(kRate), 2.0, beats);
      }
    }
    beats += kBlock * 2.0 / kRate;
    return sum;
  }

  bool fromModels;
  bool legato = false;
  double beats = 0.0;
  float audio[kBlock];
  std::vector<float> table, wavetable;
  SegmentedCurve curve;
  std::unique_ptr<LfoTableMipMaps> lfoTable;
  std::vector<ModulatorSettings> settings;
  std::vector<std::unique_ptr<ModulatorDspModel>> models;
  std::vector<std::unique_ptr<ModulatorDsp>> dsps;
};

void run(benchmark::State& state, bool fromModels) {
  Bank bank(fromModels);
  for (auto _ : state) benchmark::DoNotOptimize(bank.block());  // one iteration is one block
}

void BM_ModulatorsFromModels(benchmark::State& state) { run(state, true); }
void BM_ModulatorsLandedPeer(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_ModulatorsFromModels);
BENCHMARK(BM_ModulatorsLandedPeer);

// The ratio, measured back to back in this run.
double nsPerBlock(bool fromModels) {
  Bank bank(fromModels);
  constexpr int kBlocks = 2000;
  double sink = 0.0;
  for (int i = 0; i < 200; ++i) sink += bank.block();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBlocks; ++i) sink += bank.block();
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double, std::nano>(end - start).count() / kBlocks;
}

}  // namespace
}  // namespace corvessa

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double models = corvessa::nsPerBlock(true), peer = corvessa::nsPerBlock(false);
  std::printf("32 modulators per 64-sample block: %.0f ns from their models, %.0f ns landed peer, ratio %.3f\n", models,
              peer, models / peer);
  benchmark::Shutdown();
  return 0;
}
