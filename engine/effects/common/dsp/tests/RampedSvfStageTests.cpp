// The ramped state-variable stage: its steady state matches the section it was given, a glide
// ends on the new coefficients, and a reset makes the next block jump.
#include <corvessa/effects/RampedSvfStage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace corvessa::effects {
namespace {

// Amplitude of the last second of a 3-second sine (whole cycles: integer frequencies) through the
// stage, by projection on the probe's sine and cosine.
double measuredGain(const BiquadSection& s, double frequency, double rate) {
  RampedSvfStage stage;
  SvfCoefficients c;
  stageCoefficients(c, s);
  const int total = static_cast<int>(3 * rate) / 64 * 64;
  double sc = 0.0, cc = 0.0;
  float frames[64][2];
  for (int start = 0; start < total; start += 64) {
    stage.prepare(c, 64);
    for (int i = 0; i < 64; ++i) {
      const float x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * (start + i) / rate));
      frames[i][0] = x;
      frames[i][1] = -x;
    }
    stage.process(frames, 64);
    for (int i = 0; i < 64; ++i) {
      const int k = start + i;
      if (k < total - static_cast<int>(rate) || k >= total) continue;
      const double w = 2.0 * std::numbers::pi * frequency * k / rate;
      sc += frames[i][0] * std::sin(w);
      cc += frames[i][0] * std::cos(w);
    }
  }
  return 2.0 * std::sqrt(sc * sc + cc * cc) / rate / 0.5;
}

TEST(RampedSvfStage, SteadyStateMatchesTheSection) {
  struct Case {
    BiquadType type;
    double frequency, q, gainDb, probe;
  } cases[] = {{BiquadType::LowShelf, 220.0, 0.6, 6.0, 50.0},   {BiquadType::LowShelf, 220.0, 0.6, -12.0, 220.0},
               {BiquadType::HighShelf, 2200.0, 0.6, 6.0, 9000.0}, {BiquadType::Peaking, 1000.0, 2.0, 9.0, 1000.0},
               {BiquadType::LowPass, 500.0, 0.707, 0.0, 2000.0},  {BiquadType::HighPass, 500.0, 0.707, 0.0, 100.0}};
  const double rate = 48000.0;
  for (const auto& c : cases) {
    BiquadSection s;
    designBiquad(s, c.type, rate, c.frequency, c.q, c.gainDb);
    const double expected = std::abs(biquadResponse(s, c.probe, rate));
    EXPECT_NEAR(20.0 * std::log10(measuredGain(s, c.probe, rate)), 20.0 * std::log10(expected), 0.01)
        << static_cast<int>(c.type) << " at " << c.probe;
  }
}

TEST(RampedSvfStage, FirstBlockJumpsLaterBlocksGlideToTheTarget) {
  BiquadSection a, b;
  designBiquad(a, BiquadType::LowShelf, 48000.0, 200.0, 0.6, 6.0);
  designBiquad(b, BiquadType::LowShelf, 48000.0, 400.0, 0.6, -6.0);
  SvfCoefficients ca, cb;
  stageCoefficients(ca, a);
  stageCoefficients(cb, b);
  RampedSvfStage stage;
  EXPECT_TRUE(stage.pending());
  stage.prepare(ca, 0);  // an empty block still loads a pending stage
  EXPECT_FALSE(stage.pending());
  EXPECT_EQ(stage.coefficients().g, ca.g);
  EXPECT_EQ(stage.coefficients().m2, ca.m2);

  float frames[37][2] = {};
  stage.prepare(cb, 37);
  stage.process(frames, 10);
  // Ten frames in: ten of the 37 increments taken.
  EXPECT_NEAR(stage.coefficients().g, ca.g + (cb.g - ca.g) * 10.0 / 37.0, 1e-12);
  stage.process(frames + 10, 27);
  EXPECT_NEAR(stage.coefficients().g, cb.g, 1e-12);
  EXPECT_NEAR(stage.coefficients().r, cb.r, 1e-12);
  EXPECT_NEAR(stage.coefficients().m0, cb.m0, 1e-12);
  EXPECT_NEAR(stage.coefficients().m1, cb.m1, 1e-12);
  EXPECT_NEAR(stage.coefficients().m2, cb.m2, 1e-12);

  // After a reset the next block takes the new values at once.
  stage.reset();
  stage.prepare(ca, 64);
  EXPECT_EQ(stage.coefficients().g, ca.g);
}

TEST(RampedSvfStage, EachIncrementIsTheDifferenceDividedByTheBlockLength) {
  BiquadSection a, b;
  designBiquad(a, BiquadType::HighShelf, 44100.0, 2200.0, 0.6, -5.0);
  designBiquad(b, BiquadType::HighShelf, 44100.0, 3100.0, 0.6, 7.5);
  SvfCoefficients ca, cb;
  stageCoefficients(ca, a);
  stageCoefficients(cb, b);
  // Every block length a host hands on; a product with 1/n differs from the quotient in the last
  // bit for several of them.
  for (std::int32_t n = 1; n <= 64; ++n) {
    RampedSvfStage stage;
    stage.prepare(ca, 64);
    stage.prepare(cb, n);
    float frame[1][2] = {{0.0f, 0.0f}};
    stage.process(frame, 1);
    const SvfCoefficients& c = stage.coefficients();
    const double steps = static_cast<double>(n);
    EXPECT_EQ(c.g, ca.g + (cb.g - ca.g) / steps) << n;
    EXPECT_EQ(c.r, ca.r + (cb.r - ca.r) / steps) << n;
    EXPECT_EQ(c.m0, ca.m0 + (cb.m0 - ca.m0) / steps) << n;
    EXPECT_EQ(c.m1, ca.m1 + (cb.m1 - ca.m1) / steps) << n;
    EXPECT_EQ(c.m2, ca.m2 + (cb.m2 - ca.m2) / steps) << n;
  }
}

TEST(RampedSvfStage, ResetClearsTheStates) {
  BiquadSection s;
  designBiquad(s, BiquadType::LowPass, 48000.0, 300.0, 4.0, 0.0);
  SvfCoefficients c;
  stageCoefficients(c, s);
  RampedSvfStage stage;
  float frames[64][2] = {};
  frames[0][0] = frames[0][1] = 1.0f;
  stage.prepare(c, 64);
  stage.process(frames, 64);
  stage.reset();
  float silence[64][2] = {};
  stage.prepare(c, 64);
  stage.process(silence, 64);
  for (auto& f : silence) {
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 0.0f);
  }
}

// Each channel may run a section of its own: a stage fed the same impulse on both channels gives
// each channel exactly what a one-section stage of that channel's section gives.
TEST(RampedSvfStage, EachChannelFollowsItsOwnSection) {
  BiquadSection a, b;
  designBiquad(a, BiquadType::AllPass, 44100.0, 300.0, 0.70710677, 0.0);
  designBiquad(b, BiquadType::AllPass, 44100.0, 3000.0, 0.70710677, 0.0);
  SvfCoefficients ca, cb;
  stageCoefficients(ca, a);
  stageCoefficients(cb, b);
  RampedSvfStage pair, onlyA, onlyB;
  float both[64][2] = {}, fa[64][2] = {}, fb[64][2] = {};
  both[0][0] = both[0][1] = fa[0][0] = fa[0][1] = fb[0][0] = fb[0][1] = 1.0f;
  for (int block = 0; block < 3; ++block) {
    pair.prepare(ca, cb, 64);
    onlyA.prepare(ca, 64);
    onlyB.prepare(cb, 64);
    pair.process(both, 64);
    onlyA.process(fa, 64);
    onlyB.process(fb, 64);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(both[i][0], fa[i][0]) << block << " " << i;
      EXPECT_EQ(both[i][1], fb[i][1]) << block << " " << i;
    }
  }
  EXPECT_EQ(pair.coefficients(0).g, ca.g);
  EXPECT_EQ(pair.coefficients(1).g, cb.g);
}

// Each kind of stage adds its three weighted outputs in its own order, sample for sample: the
// shelving equalisers (high + band) + low, the phaser (high + low) + band. The orders differ in
// the last bit of the double sum.
TEST(RampedSvfStage, EachKindAddsItsOutputsInItsOwnOrder) {
  const SvfCoefficients c{0.37, 0.61, 0.7071, -1.3, 0.45};
  double s1 = 0.0, s2 = 0.0, shelf1 = 0.0, shelf2 = 0.0, phaser1 = 0.0, phaser2 = 0.0;
  int orderMatters = 0;
  for (int i = 0; i < 4096; ++i) {
    const double x = 0.3 * std::sin(0.05 * i) + 0.2 * std::sin(0.31 * i + 1.0);
    // The section by hand.
    const double g = c.g, r2 = 2.0 * c.r;
    const double a = 1.0 / ((r2 + g) * g + 1.0);
    const double v = g * x + s1;
    const double lp = s2 + g * a * (v - g * s2);
    const double hp = x - ((r2 + g) * v + s2) * a;
    const double bp = g * hp + s1;
    s1 += 2.0 * g * (x - lp - r2 * bp);
    s2 += 2.0 * g * bp;
    const double highBandLow = c.m0 * hp + c.m1 * bp + c.m2 * lp;
    const double highLowBand = c.m0 * hp + c.m2 * lp + c.m1 * bp;
    if (highBandLow != highLowBand) ++orderMatters;
    ASSERT_EQ(RampedSvfStage::tick(x, c, shelf1, shelf2), highBandLow) << i;
    ASSERT_EQ(PhaserSvfStage::tick(x, c, phaser1, phaser2), highLowBand) << i;
  }
  EXPECT_GT(orderMatters, 0) << "the signal meets samples where the order shows";
}

}  // namespace
}  // namespace corvessa::effects
