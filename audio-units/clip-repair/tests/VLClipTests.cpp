#include "ClipSignals.h"
#include "VLClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace cliptest;

namespace {

constexpr double kRate = 44100;

// Runs `input` through a state in blocks of `block` frames.
std::vector<float> run(VLClip& state, const std::vector<float>& input, int block = 512) {
  std::vector<float> out(input.size());
  for (std::size_t i = 0; i < input.size(); i += std::size_t(block)) {
    const int n = int(std::min<std::size_t>(std::size_t(block), input.size() - i));
    VLClipProcess(state, input.data() + i, out.data() + i, n);
  }
  return out;
}

// The threshold levels as the routine derives them (single precision steps).
float positiveLevel(double thresholdPercent) {
  const float t = float(thresholdPercent / 100.0);
  return float(32766.0 / 32768.0) - float((1.0 - double(t)) * (65535.0 / 65536.0));
}
float negativeLevel(double thresholdPercent) {
  const float t = float(thresholdPercent / 100.0);
  return float((1.0 - double(t)) * (65535.0 / 65536.0)) - float(32767.0 / 32768.0);
}

struct ClipCase {
  double threshold;  // percent
  float clipLevel;   // fraction of full scale, at or above the detection level
  double amplitude;  // of the unclipped sine
  double frequency;
};

class ClippedSine : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClippedSine, RunsAreRebuiltCloserToTheOriginal) {
  const auto c = GetParam();
  ASSERT_GE(c.clipLevel, positiveLevel(c.threshold));
  const std::size_t n = 44100;
  const auto original = sine(n, c.frequency, c.amplitude);
  const auto clipped = clip(original, c.clipLevel);
  auto state = VLClipInit(kRate, 1.5, c.threshold);
  const auto out = run(*state, clipped);

  const float g = float(std::pow(10.0, -1.5 / 20.0));
  std::vector<float> rebuilt(n - VLClip::kDelay);  // before the output gain, back in input time
  for (std::size_t i = 0; i < rebuilt.size(); ++i) rebuilt[i] = out[i + VLClip::kDelay] / g;

  // Every half cycle clips once; the first and last may fall outside the measured span.
  const double halfCycles = 2.0 * c.frequency * double(n - VLClip::kDelay) / kRate;
  EXPECT_NEAR(double(state->peakTimes.size()), halfCycles, 2.0);

  const std::size_t from = 2000, to = rebuilt.size() - 2000;
  float highest = 0, lowest = 0;
  for (std::size_t i = from; i < to; ++i) {
    highest = std::max(highest, rebuilt[i]);
    lowest = std::min(lowest, rebuilt[i]);
  }
  EXPECT_GT(highest, c.clipLevel);
  EXPECT_LT(lowest, -c.clipLevel);
  // A rebuilt peak stays within L * 10^(headroom/20), so after the gain it ends near L.
  const float limit = positiveLevel(c.threshold) * float(std::pow(10.0, 1.5 / 20.0));
  EXPECT_LE(highest, limit * 1.0001f);
  EXPECT_LE(std::fabs(out[from + VLClip::kDelay] ), 1.0f);

  const double before = rmsError(clipped, original, from, to);
  const double after = rmsError(rebuilt, original, from, to);
  const double gainDb = 20 * std::log10(before / after);
  std::printf("threshold %.1f %%, clip %.3f, sine %.2f at %.0f Hz: error %.5f -> %.5f (%.1f dB less)\n",
              c.threshold, double(c.clipLevel), c.amplitude, c.frequency, before, after, gainDb);
  ::testing::Test::RecordProperty("errorReductionDb", std::to_string(gainDb));
  EXPECT_GT(gainDb, 3.0);
}

INSTANTIATE_TEST_SUITE_P(DetectedLevels, ClippedSine,
                         ::testing::Values(ClipCase{99.7, 1.0f, 1.15, 220}, ClipCase{99.7, 0.998f, 1.3, 110},
                                           ClipCase{97.0, 0.97f, 1.1, 441}, ClipCase{95.0, 0.955f, 1.2, 220}));

TEST(VLClip, AudioWithoutClippedRunsIsDelayedAndScaled) {
  const auto input = sine(10000, 330, 0.9);
  auto state = VLClipInit(kRate, 1.5, 99.7);
  const auto out = run(*state, input, 333);
  const float g = float(std::pow(10.0, -1.5 / 20.0));
  for (std::size_t i = 0; i < input.size(); ++i) {
    const float expected = i < VLClip::kDelay ? 0.0f : input[i - VLClip::kDelay] * g;
    ASSERT_EQ(out[i], expected) << i;
  }
  EXPECT_TRUE(state->peakTimes.empty());
  EXPECT_EQ(state->framesDone, 10000);
}

// A float file's peaks above full scale, nothing clipped (+6 dBFS): every run above the level was
// taken for a clipped top, rebuilt and limited, so all came out cut flat at one height.
TEST(VLClip, AFloatSignalsPeaksAboveFullScalePassIntact) {
  struct Case {
    const char* what;
    std::vector<float> input;
  };
  // Every half cycle rises past what a rebuilt top may reach (L times 10^(1.5/20)).
  std::vector<float> beating(30000);
  for (std::size_t i = 0; i < beating.size(); ++i) {
    const double t = double(i) / kRate;
    beating[i] = float((1.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 180 * t + 0.4));
  }
  const Case cases[] = {{"sine at +6 dBFS", sine(30000, 220, 2.0)},
                        {"sine at +3.5 dBFS", sine(30000, 1000, 1.5)},
                        {"sine at +0.4 dBFS", sine(30000, 150, 1.05)},
                        {"sine just under full scale", sine(30000, 150, 0.999)},
                        {"tone swelling to +6 dBFS", beating}};
  for (const auto& c : cases) {
    auto state = VLClipInit(kRate, 1.5, 99.7);
    const auto out = run(*state, c.input);
    const float g = float(std::pow(10.0, -1.5 / 20.0));
    EXPECT_TRUE(state->peakTimes.empty()) << c.what << ": " << state->peakTimes.size() << " peaks";
    std::size_t changed = 0;
    for (std::size_t i = VLClip::kDelay; i < out.size(); ++i)
      if (out[i] != c.input[i - VLClip::kDelay] * g) ++changed;
    EXPECT_EQ(changed, 0u) << c.what;
  }
}

// A clipped top decoded from a lossy file wavers about its level, past full scale too: it is
// still repaired.
TEST(VLClip, AClippedTopThatWaversPastFullScaleIsRepaired) {
  auto input = clip(sine(30000, 220, 1.4), 1.0f);
  for (std::size_t i = 0; i < input.size(); ++i)
    if (std::fabs(input[i]) >= 1.0f) input[i] += float(0.02 * std::sin(2 * M_PI * 9000 * double(i) / kRate)) * input[i];
  auto state = VLClipInit(kRate, 1.5, 99.7);
  run(*state, input);
  const double halfCycles = 2.0 * 220 * double(input.size() - VLClip::kDelay) / kRate;
  EXPECT_NEAR(double(state->peakTimes.size()), halfCycles, 2.0);
}

// A float master clipped flat above full scale: its tops sit at the clipping level (here 1.5,
// +3.5 dBFS, and 1.2) and are rebuilt there as they are at full scale.
TEST(VLClip, AFloatSignalClippedFlatAboveFullScaleIsRepaired) {
  for (const float level : {1.2f, 1.5f, 1.9f}) {
    const auto original = sine(30000, 220, 1.2 * level);
    const auto input = clip(original, level);
    auto state = VLClipInit(kRate, 1.5, 99.7);
    const auto out = run(*state, input);
    const double halfCycles = 2.0 * 220 * double(input.size() - VLClip::kDelay) / kRate;
    EXPECT_NEAR(double(state->peakTimes.size()), halfCycles, 2.0) << level;
    // No flat top is left: no three samples in a row at one value beyond the threshold level.
    const float g = float(std::pow(10.0, -1.5 / 20.0));
    std::size_t flat = 0;
    for (std::size_t i = VLClip::kDelay + 2; i + 2000 < out.size(); ++i)
      if (std::fabs(out[i]) > positiveLevel(99.7) * g && out[i] == out[i - 1] && out[i] == out[i - 2]) ++flat;
    EXPECT_EQ(flat, 0u) << level;
  }
}

// Music mastered to +6 dBFS in float, nothing clipped: a bass with tones on it gives tops that
// rise and fall unevenly past full scale ("fixed peaks" in the tens); none of them is a clipped
// top.
TEST(VLClip, AnUnclippedFloatMasterAboveFullScaleIsLeftAlone) {
  struct Tone {
    double frequency, amplitude, phase;
  };
  const std::vector<std::vector<Tone>> masters = {
      {{60, 1.0, 0.1}, {900, 0.4, 0.3}, {2400, 0.1, 1.0}},
      {{55, 0.9, 0.1}, {110.7, 0.6, 1.3}, {900, 0.4, 2.1}, {2400, 0.1, 2.9}},
  };
  for (const auto& tones : masters) {
    std::vector<double> mix(88200);
    double peak = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
      const double t = double(i) / kRate;
      for (const auto& tone : tones) mix[i] += tone.amplitude * std::sin(2 * M_PI * tone.frequency * t + tone.phase);
      mix[i] *= 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
      peak = std::max(peak, std::fabs(mix[i]));
    }
    std::vector<float> input(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) input[i] = float(mix[i] * 2.0 / peak);
    auto state = VLClipInit(kRate, 1.5, 99.7);
    const auto out = run(*state, input);
    EXPECT_TRUE(state->peakTimes.empty()) << state->peakTimes.size() << " peaks, " << tones.size() << " tones";
    const float g = float(std::pow(10.0, -1.5 / 20.0));
    std::size_t changed = 0;
    for (std::size_t i = VLClip::kDelay; i < out.size(); ++i)
      if (out[i] != input[i - VLClip::kDelay] * g) ++changed;
    EXPECT_EQ(changed, 0u) << tones.size() << " tones";
  }
}

TEST(VLClip, NoHeadroomIsAPlainDelay) {
  const auto input = clip(sine(10000, 220, 1.3), 1.0f);
  auto state = VLClipInit(kRate, 0.0, 99.7);
  const auto out = run(*state, input);
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i], i < VLClip::kDelay ? 0.0f : input[i - VLClip::kDelay]) << i;
  EXPECT_TRUE(state->peakTimes.empty());
}

// A quiet signal with one flat run of `length` samples at `level` starting at `start`.
std::vector<float> flatRun(std::size_t start, std::size_t length, float level, float around = 0.5f) {
  std::vector<float> s(8192, 0.0f);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = around * (level > 0 ? 1.0f : -1.0f) * 0.2f;
  for (std::size_t i = start - 3; i < start; ++i) s[i] = level > 0 ? around : -around;
  for (std::size_t i = start; i < start + length; ++i) s[i] = level;
  for (std::size_t i = start + length; i < start + length + 3; ++i) s[i] = level > 0 ? around : -around;
  return s;
}

struct RunCase {
  const char* what;
  std::size_t length;
  float level;
  std::size_t peaks;
};

TEST(VLClip, WhichRunsAreRepaired) {
  const float G = positiveLevel(99.7), F = negativeLevel(99.7);
  const RunCase cases[] = {
      {"one sample", 1, 1.0f, 0},
      {"two samples", 2, 1.0f, 0},
      {"three samples", 3, 1.0f, 1},
      {"exactly G", 6, G, 1},
      {"just below G", 6, std::nextafter(G, 0.0f), 0},
      {"exactly F", 6, F, 1},
      {"just above F", 6, std::nextafter(F, 0.0f), 0},
      {"1022 samples", 1022, 1.0f, 1},
      {"never falls back within 1023", 1100, 1.0f, 0},
  };
  for (const auto& c : cases) {
    auto state = VLClipInit(kRate, 1.5, 99.7);
    run(*state, flatRun(3000, c.length, c.level));
    EXPECT_EQ(state->peakTimes.size(), c.peaks) << c.what;
  }
}

TEST(VLClip, TimeIsTheMidpointBetweenTheUnclippedNeighbours) {
  for (std::size_t length : {5u, 6u, 40u}) {
    auto state = VLClipInit(kRate, 1.5, 99.7);
    run(*state, flatRun(3001, length, 1.0f), 100);
    ASSERT_EQ(state->peakTimes.size(), 1u);
    // Neighbours 3000 and 3001 + length; an odd sum rounds up.
    const double midpoint = std::ceil((3000.0 + 3001.0 + double(length)) / 2.0);
    EXPECT_DOUBLE_EQ(state->peakTimes[0] * kRate, midpoint) << length;
  }
}

TEST(VLClip, NoDetectionUntilTheOutgoingSampleReachesTheRightNeighbour) {
  // 100..104 at full scale, a dip to 0.95 (above the recovery level), 106..108 at full scale:
  // one run whose inner crossing at 106 falls in the hold-off.
  std::vector<float> s(6000, 0.1f);
  for (int i = 97; i < 100; ++i) s[std::size_t(i)] = 0.5f;
  for (int i = 100; i < 109; ++i) s[std::size_t(i)] = 1.0f;
  s[105] = 0.95f;
  s[109] = 0.5f;
  auto state = VLClipInit(kRate, 1.5, 99.7);
  run(*state, s);
  EXPECT_EQ(state->peakTimes.size(), 1u);
  // A run starting right at the first run's right neighbour is found.
  s[105] = 0.5f;
  state = VLClipInit(kRate, 1.5, 99.7);
  run(*state, s);
  EXPECT_EQ(state->peakTimes.size(), 2u);
}

TEST(VLClip, TwoChannelsKeepTheirOwnTimes) {
  const auto left = clip(sine(20000, 220, 1.2, kRate, 0.0), 1.0f);
  const auto right = clip(sine(20000, 220, 1.2, kRate, 0.05), 1.0f);
  auto a = VLClipInit(kRate, 1.5, 99.7), b = VLClipInit(kRate, 1.5, 99.7);
  run(*a, left);
  run(*b, right);
  ASSERT_EQ(a->peakTimes.size(), b->peakTimes.size());
  ASSERT_FALSE(a->peakTimes.empty());
  EXPECT_NE(a->peakTimes[0], b->peakTimes[0]);
}

TEST(VLClip, RoughnessMeasuresTheSecondDifference) {
  VLClip state;
  state.writeIndex = 10;
  // A straight line has no roughness; a zig-zag has.
  for (int i = 0; i <= 10; ++i) state.ring[std::size_t(i)] = 0.1f * float(i);
  EXPECT_NEAR(VLClipRoughness(state, -10, 10, 2.0f), 0.0f, 1e-6f);
  EXPECT_EQ(VLClipRoughness(state, -10, 2, 2.0f), 0.0f);
  for (int i = 0; i <= 10; ++i) state.ring[std::size_t(i)] = (i % 2) ? 0.5f : -0.5f;
  // d(k) alternates between +2 and -2 (times 1 / range): every difference is 4.
  EXPECT_NEAR(VLClipRoughness(state, -10, 10, 2.0f), 2.0f, 1e-6f);
  EXPECT_NEAR(VLClipRoughness(state, -10, 3, 2.0f), 1.0f, 1e-6f);
}

}  // namespace
