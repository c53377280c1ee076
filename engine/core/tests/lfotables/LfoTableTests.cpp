/*
 * Checks the LFO table built from 256 frames of 2048 samples and its lookup by frame, phase and
 * window width. The builder turns the frames into raw rows, one mean per frame and rows of
 * integrals. A lookup weighs raw samples directly for widths up to 0.003 and works from means and
 * integrals from 0.0031 on. The tests pin down the layout, each branch alone, their agreement at
 * the switch, phase wrapping and the absence of allocations and locks while sampling.
 */
#include "AudioPathCounter.h"

#include <corvessa/modulation/LfoTables.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa {
namespace {

constexpr double kPi = std::numbers::pi;

// Evaluates value(frame, sample) into one flat array, frame after frame, which is the input order
// makeLfoTable expects.
std::vector<float> frames(auto&& value) {
  std::vector<float> source(256 * 2048);
  for (int f = 0; f < 256; ++f)
    for (int j = 0; j < 2048; ++j) source[static_cast<std::size_t>(f) * 2048 + j] = static_cast<float>(value(f, j));
  return source;
}

TEST(LfoTable, LayoutOfRowsMeansAndIntegrals) {
  // A row has 2052 floats, so 256 rows take 525312. The 256 means follow, and the integral rows
  // start at 525568 and take another 525312, which gives 1050880.
  EXPECT_EQ(LfoTableMipMaps::kFloatCount, 1050880u);
  EXPECT_EQ(LfoTableMipMaps::kMeansOffset, 525312u);
  EXPECT_EQ(LfoTableMipMaps::kIntegralOffset, 525568u);
  const auto source = frames([](int f, int j) { return f == 3 ? (j < 1024 ? 1.0 : 0.0) : 0.01 * f + j / 2048.0; });
  const auto table = makeLfoTable(source.data());
  for (int f : {0, 3, 255}) {
    // The four extra entries repeat the start of the row, so a window that runs past sample 2047
    // can read on without wrapping its index.
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(table->rawRow(f)[2048 + k], table->rawRow(f)[k]);
      EXPECT_EQ(table->integralRow(f)[2048 + k], table->integralRow(f)[k]);
    }
    EXPECT_EQ(table->rawRow(f)[100], source[static_cast<std::size_t>(f) * 2048 + 100]);
    EXPECT_EQ(table->integralRow(f)[0], 0.0f);
  }
  EXPECT_FLOAT_EQ(table->mean(3), 0.5f);
  // Frame 0 is the ramp j / 2048 for j from 0 to 2047, whose mean is 2047 / 4096.
  EXPECT_FLOAT_EQ(table->mean(0), 2047.0f / 4096.0f);
}

TEST(LfoTable, ConstantFramesGiveTheirConstant) {
  // 0.5 and -0.25 are exact in binary and must come back exactly; 0.3 is not, so it is compared
  // with a tolerance.
  const auto source = frames([](int f, int) { return f == 0 ? 0.5 : (f == 1 ? -0.25 : 0.3); });
  const auto table = makeLfoTable(source.data());
  for (float width : {0.0005f, 0.002f, 0.003f, 0.0031f, 0.05f, 0.2f})
    for (float phase : {0.0f, 0.123f, 0.9995f, -0.5f, 3.75f}) {
      EXPECT_EQ(table->sample(0, phase, width), 0.5f) << phase << " " << width;
      EXPECT_EQ(table->sample(1, phase, width), -0.25f) << phase << " " << width;
      EXPECT_FLOAT_EQ(table->sample(2, phase, width), 0.3f) << phase << " " << width;
    }
}

TEST(LfoTable, NarrowAndWideBranchesSplitAtTheThreshold) {
  // Raw rows of 1, integral rows of 0 and means of 5: the narrow branch answers 1, the wide one 5.
  std::unique_ptr<float[]> data(new float[LfoTableMipMaps::kFloatCount]);
  std::fill_n(data.get(), LfoTableMipMaps::kMeansOffset, 1.0f);
  std::fill_n(data.get() + LfoTableMipMaps::kMeansOffset, 256, 5.0f);
  std::fill_n(data.get() + LfoTableMipMaps::kIntegralOffset, 256 * 2052, 0.0f);
  const LfoTableMipMaps table(std::move(data));
  EXPECT_EQ(table.sample(7, 0.3f, 0.003f), 1.0f);
  EXPECT_EQ(table.sample(7, 0.3f, 0.0031f), 5.0f);
}

TEST(LfoTable, NarrowWindowWrapsAroundTheCycle) {
  // One-hot frames show exactly which samples carry which weight.
  const auto source = frames([](int f, int j) { return f < 2048 && j == f ? 1.0 : 0.0; });
  const auto table = makeLfoTable(source.data());
  // In samples the window is centred at 2046.98 and reaches 2.05 to each side, so it covers 2045
  // to 2049; the last two wrap to 0 and 1.
  const float p = 0.9995f, w = 0.001f;
  float weights = 0.0f;
  std::vector<std::pair<int, float>> expected;
  for (int i = 2044; i <= 2050; ++i) {
    const float weight = std::max(0.0f, 1.0f - std::fabs(i * (1.0f / 2048.0f) - p) * (1.0f / w));
    weights += weight;
    expected.push_back({i & 2047, weight});
  }
  for (const auto& [index, weight] : expected) {
    // There are only 256 frames, so only the weights of samples 0 to 255 have a one-hot frame to
    // show them.
    if (index >= 256) continue;
    EXPECT_FLOAT_EQ(table->sample(index, p, w), weight / weights) << index;
  }
  // Samples 2045, 2046, 2047, 0 and 1 carry weight; 2044 and 2 do not.
  EXPECT_EQ(expected[0].second, 0.0f);
  EXPECT_EQ(expected[6].second, 0.0f);
  for (int k = 1; k <= 5; ++k) EXPECT_GT(expected[static_cast<std::size_t>(k)].second, 0.0f) << k;
  EXPECT_GT(table->sample(0, p, w), 0.0f);
  EXPECT_GT(table->sample(1, p, w), 0.0f);
  EXPECT_EQ(table->sample(2, p, w), 0.0f);
}

TEST(LfoTable, BranchesAgreeAcrossTheThreshold) {
  const auto source = frames([](int, int j) { return std::sin(2 * kPi * j / 2048) + 0.3 * std::cos(6 * kPi * j / 2048); });
  const auto table = makeLfoTable(source.data());
  // Where the wave is steepest a one-sample shift between the branches would show as 0.003;
  // the float integral rows themselves leave a few 1e-4.
  for (float p : {0.0f, 0.5f, 0.98f})
    EXPECT_NEAR(table->sample(0, p, 0.003f), table->sample(0, p, 0.0031f), 1e-3f) << p;
}

TEST(LfoTable, NegativePhaseReadsTheSecondHalf) {
  const auto source = frames([](int, int j) { return j < 1024 ? 1.0 : -1.0; });
  const auto table = makeLfoTable(source.data());
  // Phase -0.25 wraps to 0.75, which is sample 1536 in the half that holds -1.
  EXPECT_EQ(table->sample(0, -0.5f + 0.25f, 0.001f), -1.0f);
  EXPECT_EQ(table->sample(0, 0.25f, 0.001f), 1.0f);
}

TEST(LfoTable, WideWindowsSmoothASineBySincSquared) {
  const auto source = frames([](int, int j) { return std::sin(2 * kPi * j / 2048); });
  const auto table = makeLfoTable(source.data());
  for (float w : {0.004f, 0.02f, 0.1f, 0.2f}) {
    // A triangular window of half-width w scales a sine by sinc squared; at w = 0.2 the peak falls
    // to about 0.875.
    const double gain = std::pow(std::sin(kPi * w) / (kPi * w), 2);
    for (float p : {0.0f, 0.1f, 0.25f, 0.6f, 0.99f, -0.3f})
      EXPECT_NEAR(table->sample(0, p, w), std::sin(2 * kPi * p) * gain, 1e-3) << p << " " << w;
  }
}

TEST(LfoTable, SamplingAllocatesNothingAndTakesNoLock) {
  const auto source = frames([](int f, int j) { return std::sin(2 * kPi * j / 2048 + f); });
  const auto table = makeLfoTable(source.data());
  float sum = 0.0f;
  // Opened after the table is built, so that the builder's own allocations are not counted.
  testing::AudioPathScope scope;
  // Odd steps use the narrow branch and even steps the wide one, so both are measured.
  for (int i = 0; i < 1000; ++i) sum += table->sample(i % 256, i * 0.001f, i % 2 ? 0.001f : 0.05f);
  EXPECT_EQ(scope.allocations(), 0);
  EXPECT_EQ(scope.locks(), 0);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace corvessa
