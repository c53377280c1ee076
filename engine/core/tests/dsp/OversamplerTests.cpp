#include <corvessa/dsp/DelayLines.h>
#include <corvessa/dsp/Oversampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace corvessa {
namespace {

TEST(Oversampler, FactorPerRate) {
  const struct {
    float rate;
    int factor;
  } cases[] = {{44100.0f, 4}, {48000.0f, 4}, {88200.0f, 2}, {96000.0f, 2}, {176400.0f, 1},
               {192000.0f, 1}, {8000.0f, 16}, {1000.0f, 16}};
  for (const auto& c : cases) {
    Oversampler os(176400.0f, 20000.0, 20000.0, 90.0f);
    os.setSampleRate(c.rate);
    EXPECT_EQ(os.factor(), c.factor) << c.rate;
    EXPECT_FLOAT_EQ(os.oversampledRate(), c.factor * c.rate);
  }
}

// The factor is the ceiling of the float quotient of the two float rates: where the double
// quotient lies a hair above a whole number and the float one is that number, the float one holds.
TEST(Oversampler, FactorIsTheCeilingOfTheFloatQuotient) {
  const struct {
    float target;
    float rate;
    int factor;
  } cases[] = {{100000.0f, 16666.666f, 6}, {100000.0f, 14285.714f, 7}, {100000.0f, 8333.333f, 12},
               {100000.0f, 6666.6665f, 15}, {176400.0f, 44100.0f, 4}};
  for (const auto& c : cases) {
    Oversampler os(c.target, 20000.0, 20000.0, 90.0f);
    os.setSampleRate(c.rate);
    EXPECT_EQ(os.factor(), c.factor) << c.target << " / " << c.rate;
  }
}

TEST(Oversampler, UnchangedSettingsDoNotRedesign) {
  Oversampler os(176400.0f, 18000.0, 18000.0, 90.0f);
  os.setSampleRate(44100.0f);
  const auto designs = os.designCount();
  os.setSampleRate(44100.0f);
  os.setSampleRate(44100.0005f);
  os.setCutoffs(18000.0, 18000.0005);
  EXPECT_EQ(os.designCount(), designs);
  os.setCutoffs(17000.0, 18000.0);
  EXPECT_EQ(os.designCount(), designs + 1);
}

TEST(Oversampler, GlideIsLimitedInTheLogDomain) {
  Oversampler os(176400.0f, 1000.0, 20000.0, 90.0f);
  os.setSampleRate(88200.0f);
  ASSERT_EQ(os.factor(), 2);
  os.glideCutoffs(64, 20000.0, 100.0);
  EXPECT_NEAR(os.upCutoff(), 1000.0 * std::exp(0.032), 1e-9);
  EXPECT_NEAR(os.downCutoff(), 20000.0 * std::exp(-0.032), 1e-9);
  // Close targets are reached exactly, and a cutoff within 0.001 stays put.
  os.glideCutoffs(64, 1000.0 * std::exp(0.033), 20000.0 * std::exp(-0.032) + 0.0005);
  EXPECT_NEAR(os.upCutoff(), 1000.0 * std::exp(0.033), 1e-9);
  EXPECT_NEAR(os.downCutoff(), 20000.0 * std::exp(-0.032), 1e-9);
}

TEST(Oversampler, CutoffsAreDesignedWithinLimits) {
  Oversampler os(176400.0f, 0.1, 60000.0, 90.0f);
  os.setSampleRate(44100.0f);
  Oversampler low(176400.0f, 1.0, 0.55 * 44100.0, 90.0f);
  low.setSampleRate(44100.0f);
  EXPECT_DOUBLE_EQ(os.upSections()[0].a1, low.upSections()[0].a1);
  EXPECT_DOUBLE_EQ(os.downSections()[0].a1, low.downSections()[0].a1);
}

TEST(Oversampler, FactorOneStaysStableAboveNyquistCutoffs) {
  Oversampler os(176400.0f, 100000.0, 100000.0, 90.0f);
  os.setSampleRate(192000.0f);
  ASSERT_EQ(os.factor(), 1);
  for (const auto& s : os.upSections()) {
    // Poles inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
    EXPECT_LT(std::fabs(s.a2), 1.0);
    EXPECT_LT(std::fabs(s.a1), 1.0 + s.a2);
  }
}

TEST(Oversampler, SampleAndHoldThenFilterAndDecimateKeepsFirstOfEachGroup) {
  Oversampler os(96000.0f, 20000.0, 20000.0, 90.0f);
  os.setSampleRate(48000.0f);
  ASSERT_EQ(os.factor(), 2);
  // A DC input of 1 settles to 1 on the way up and down; lanes 2 and 3 pass untouched.
  const int n = 2048;
  std::vector<float> in(n * 4), up(n * 2 * 4), out(n * 4);
  for (int i = 0; i < n; ++i) {
    in[i * 4 + 0] = 1.0f;
    in[i * 4 + 1] = -0.5f;
    in[i * 4 + 2] = static_cast<float>(i);
    in[i * 4 + 3] = 7.0f;
  }
  os.upsample(up.data(), in.data(), n);
  EXPECT_EQ(up[(2 * 10 + 1) * 4 + 2], 10.0f);  // held lane: frame 10 twice
  EXPECT_NEAR(up[(2 * n - 1) * 4 + 0], 1.0f, 1e-4);
  os.downsample(out.data(), up.data(), n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i * 4 + 2], static_cast<float>(i));  // frames 0, 2, 4, ...
  EXPECT_NEAR(out[(n - 1) * 4 + 0], 1.0f, 1e-4);
  EXPECT_NEAR(out[(n - 1) * 4 + 1], -0.5f, 1e-4);
  os.reset();
  std::vector<float> zeros(n * 2 * 4, 0.0f), z(n * 4);
  os.downsample(z.data(), zeros.data(), n);
  EXPECT_EQ(z[0], 0.0f);  // reset cleared the state
}

TEST(Oversampler, ImagesAboveTheBaseBandAreRemoved) {
  Oversampler os(176400.0f, 20000.0, 20000.0, 90.0f);
  os.setSampleRate(44100.0f);
  const int n = 4096, f = os.factor();
  std::vector<float> in(n * 4, 0.0f), up(n * f * 4);
  for (int i = 0; i < n; ++i) in[i * 4] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0));
  os.upsample(up.data(), in.data(), n);
  // The first image of a 1 kHz tone held at factor 4 lies at 44.1 kHz - 1 kHz.
  const auto power = [&](double freq) {
    std::complex<double> acc = 0.0;
    const int begin = n * f / 2, len = n * f - begin;
    for (int i = begin; i < n * f; ++i)
      acc += (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i - begin) / len)) * static_cast<double>(up[i * 4]) * std::polar(1.0, -2.0 * std::numbers::pi * freq * i / (44100.0 * f));
    return std::abs(acc);
  };
  EXPECT_LT(20.0 * std::log10(power(43100.0) / power(1000.0)), -85.0);
}

TEST(DelayLines, UnisonRingLength) {
  UnisonDelayLine line(0.033f);
  line.setSampleRate(48000.0f);
  EXPECT_EQ(line.length(), 4096);
  EXPECT_EQ(line.mask(), 4095);
  EXPECT_EQ(line.ringStorage(), 4096u + 16u);
}

TEST(DelayLines, UnisonTapsInterpolateTheHalfSample) {
  UnisonDelayLine line(0.01f);
  double sum = 0.0;
  for (float t : line.taps()) sum += t;
  EXPECT_NEAR(sum, 1.0, 0.01);
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(line.taps()[k], line.taps()[31 - k]);  // symmetric about 15.5
}

TEST(DelayLines, UnisonReadsDelayedInput) {
  UnisonDelayLine line(0.05f);
  const float rate = 8000.0f;
  line.setSampleRate(rate);
  line.clear();
  // A slow ramp written one frame at a time; the history centre adds 16 frames of delay.
  for (int i = 0; i < 400; ++i) line.write(static_cast<float>(i), -static_cast<float>(i));
  const auto [l, r] = line.readNearest(10.0f / rate, 0.0f);
  EXPECT_FLOAT_EQ(l, 399.0f - 16.0f - 10.0f);
  EXPECT_FLOAT_EQ(r, -(399.0f - 16.0f - 10.0f));
  const auto [cl, cr] = line.readCubic(10.0f / rate, 0.0f);
  EXPECT_FLOAT_EQ(cl, l);  // both reads centre on the same point
  EXPECT_FLOAT_EQ(cr, r);
  // Fractional times interpolate between the stored samples and half-samples.
  EXPECT_NEAR(line.readCubic(10.25f / rate, 0.0f).first, 399.0f - 16.0f - 10.25f, 0.01f);
  EXPECT_NEAR(line.readCubic(10.5f / rate, 0.0f).first, 399.0f - 16.0f - 10.5f, 0.01f);
}

TEST(DelayLines, DelayBufferSizesAndReset) {
  const struct {
    float maxTime;
    float rate;
    int length;
  } cases[] = {{1.0f, 44100.0f, 65536}, {0.2f, 48000.0f, 16384}, {0.0f, 48000.0f, 4}, {20.0f, 192000.0f, 4194304}};
  for (const auto& c : cases) {
    DelayBuffer b(c.maxTime);
    b.setSampleRate(c.rate);
    EXPECT_EQ(b.length, c.length);
    EXPECT_EQ(b.mask, c.length - 1);
    EXPECT_EQ(b.left.size(), static_cast<std::size_t>(c.length) + 4);
    EXPECT_EQ(b.right.size(), static_cast<std::size_t>(c.length) + 4);
    EXPECT_EQ(b.writeLeft, 3);
    EXPECT_EQ(b.writeRight, 3);
    EXPECT_EQ(b.fill, 3);
  }
}

TEST(DelayLines, DelayBufferReadsNeverReachBeforeTheReset) {
  DelayBuffer b(0.001f);
  b.setSampleRate(8000.0f);  // length 16
  ASSERT_EQ(b.length, 16);
  for (int i = 0; i < 40; ++i) b.write(1.0f, 2.0f);
  b.setSampleRate(8000.0f);  // same length: rings kept, positions and fill restart
  b.write(5.0f, 6.0f);
  EXPECT_EQ(b.readLeft(1), 5.0f);
  EXPECT_EQ(b.readRight(1), 6.0f);
  EXPECT_EQ(b.readLeft(2), 0.0f);
  EXPECT_EQ(b.readLeft(10), 0.0f);  // clamped to the fill: samples 0..3 were zeroed
  for (int i = 0; i < 20; ++i) b.write(static_cast<float>(i), 0.0f);
  EXPECT_EQ(b.fill, 16);
  // The guard samples mirror samples 0..2.
  for (int g = 0; g < 3; ++g) EXPECT_EQ(b.left[16 + g], b.left[g]);
}

}  // namespace
}  // namespace corvessa
