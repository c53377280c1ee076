/*
 * Checks that building the DSP models and running modulators block by block leave the heap alone,
 * and that the running also takes no lock. An AudioPathScope is opened only after a warm-up pass,
 * so one-time setup is not counted, and the same work is then repeated under it.
 */
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/model/ModulationDspModels.h>
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/modulation/ModulatorSettingsReader.h>

#include "../../support/AudioPathCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace corvessa {
namespace {

using corvessa::testing::AudioPathScope;

// The modulation twins are value members with nothing allocated apart: once the shared mappers
// exist, building them allocates nothing.
TEST(ModulationTwins, AreBuiltWithoutAnAllocationOfTheirOwn) {
  auto build = [] {
    ModulatorDspModel modulator;
    MidiDspModel midi;
    MacroModulatorDspModel macro;
    ModulatorHistoryDspModel history;
    AutomationDspModel automation;
    GlobalsDspModel globals;
    // Returning the summed counts uses each of the six models and gives the second build a value
    // to be compared with the first.
    return modulator.getParameterCount() + midi.getComponentCount() + macro.getParameterCount() +
           history.getParameterCount() + automation.getComponentCount() + globals.getComponentCount();
  };
  const int first = build();  // makes the shared mappers
  AudioPathScope scope;
  EXPECT_EQ(build(), first);
  EXPECT_EQ(scope.allocations(), 0);
}

// 32 modulators of mixed types, each reading its settings from its own DSP model every block;
// the curve types play a segmented curve, the table types an LFO table.
TEST(ModulatorAudioPath, ThirtyTwoRunningModulatorsAllocateNothingAndTakeNoLock) {
  constexpr int kModulators = 32, kVoices = 4;
  SegmentedCurve curve;
  // Five points at x = -1, -0.5, 0, 0.5 and 1; the tangents are updated once, after the last
  // insertion.
  for (int i = 0; i < 5; ++i) curve.insertPoint(i, CurvePoint(i, -1.0f + 0.5f * static_cast<float>(i), std::sin(static_cast<float>(i)), 1.0f, 1.0f));
  curve.updateTangents(1.0f);
  std::vector<float> source(static_cast<std::size_t>(LfoTableMipMaps::kFrames) * LfoTableMipMaps::kFrameSize);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::sin(0.003f * static_cast<float>(i % 2048));
  const std::unique_ptr<LfoTableMipMaps> table = makeLfoTable(source.data());
  std::vector<std::unique_ptr<ModulatorDspModel>> models;
  // Sized up front because each ModulatorDsp is bound to the address of its element; growing the
  // vector later would move the elements.
  std::vector<ModulatorSettings> settings(kModulators);
  std::vector<std::unique_ptr<ModulatorDsp>> dsps;
  bool legato = false;
  for (int i = 0; i < kModulators; ++i) {
    // Types run from 1 to 22 and then start again: i = 21 gives 22, i = 22 gives 1 and i = 31
    // gives 10.
    const auto type = static_cast<ModulatorType>(1 + i % 22);
    models.push_back(std::make_unique<ModulatorDspModel>());
    models.back()->getParameter(0).value = ParameterRawData::fromInt(static_cast<std::int32_t>(type));
    // All 32 models get the same curve and table. Both are declared before the models, so they are
    // destroyed after them.
    DataSlotTransfer c{&curve, nullptr, nullptr}, t{table.get(), nullptr, nullptr};
    models.back()->lfo.curve.takeOver(c);
    models.back()->lfo.table.takeOver(t);
    models.back()->lfo.getParameter(3).value = ParameterRawData::fromFloat(static_cast<float>(7 * i));  // frame
    dsps.push_back(std::make_unique<ModulatorDsp>(type, kVoices, kVoices - 1, true, 48000.0f));
    dsps.back()->bind(&settings[static_cast<std::size_t>(i)], &legato);
  }
  std::vector<float> left(64), right(64);
  double sum = 0.0;
  const auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      for (int k = 0; k < 64; ++k) left[static_cast<std::size_t>(k)] = right[static_cast<std::size_t>(k)] = std::sin(0.01f * static_cast<float>(b * 64 + k));
      for (int i = 0; i < kModulators; ++i) {
        auto& model = *models[static_cast<std::size_t>(i)];
        model.getParameter(4).value = ParameterRawData::fromFloat(std::sin(0.1f * static_cast<float>(b)));  // Input A moves
        readModulatorSettings(model, settings[static_cast<std::size_t>(i)]);
        for (int v = 0; v < kVoices; ++v) {
          // The gate flips every 50 blocks: on at b = 0, off at 50, on at 100. The warm-up of 10
          // blocks sees only the first "on", the 500 measured blocks see both.
          if (b % 50 == 0) dsps[static_cast<std::size_t>(i)]->setGate(v, (b / 50) % 2 == 0);
          dsps[static_cast<std::size_t>(i)]->render(v, left.data(), right.data(), 64);
          sum += dsps[static_cast<std::size_t>(i)]->process(v, 64.0 / 48000.0, 2.0, b * 64.0 / 24000.0);
        }
      }
    }
  };
  run(10);  // first blocks may settle lazily initialised state
  AudioPathScope scope;
  run(500);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
  // A NaN or infinity from any voice would carry through the sum, so one check covers the whole
  // run.
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace corvessa
