/*
 * Checks a twofold interpolator and decimator against exact coefficient bits and against known
 * signals. The helper roundTrip sends each frame up and straight back down, so the delay and gain
 * it shows belong to both stages together. The resampler carries history from call to call, so the
 * tests start from newly built objects, and the reset test compares a used one with a new one.
 */
#include <corvessa/effects/HalfbandOversampler2x.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvessa {
namespace {

TEST(HalfbandOversampler2x, ConstantsHaveTheirFloatBits) {
  struct Case {
    float value;
    std::uint32_t bits;
  };
  const Case cases[] = {{halfband::kC0, 0x3F1D449E}, {halfband::kC1, 0xBE1B980D}, {halfband::kC2, 0x3D3DD0A0},
                        {halfband::kC3, 0xBC2B610F}, {halfband::kUpGain, 0x3F807245}, {halfband::kDownGain, 0x3F003909}};
  for (const Case& c : cases) EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value), c.bits) << c.value;
  // Both gains bring DC to 1.
  const double sum = double{halfband::kC0} + halfband::kC1 + halfband::kC2 + halfband::kC3;
  EXPECT_NEAR(halfband::kUpGain * 2.0 * sum, 1.0, 1e-6);
  // The decimator's sum has a centre tap of 1 besides the mirrored pairs, hence 1 + 2 * sum here
  // and 2 * sum above.
  EXPECT_NEAR(halfband::kDownGain * (1.0 + 2.0 * sum), 1.0, 1e-6);
}

// Interpolates and decimates a signal on one lane of a resampler of the given width.
template <int Lanes>
std::vector<float> roundTrip(BasicHalfbandOversampler2x<Lanes>& r, const std::vector<float>& in, int lane) {
  std::vector<float> out;
  for (float v : in) {
    // Zeroed for each sample, so any non-zero output on another lane can only have leaked from the
    // driven one.
    float frame[Lanes] = {};
    frame[lane] = v;
    float up[2 * Lanes];
    r.interpolate(frame, up);
    float down[Lanes];
    r.decimate(up, down);
    out.push_back(down[lane]);
    for (int k = 0; k < Lanes; ++k) {
      if (k != lane) {
        EXPECT_EQ(down[k], 0.0f) << "lane " << k << " must stay silent";
      }
    }
  }
  return out;
}

TEST(HalfbandOversampler2x, ImpulseComesOutSevenSamplesLater) {
  std::vector<float> impulse(24, 0.0f);
  impulse[0] = 1.0f;
  struct Expected {
    int at;
    double value;
  };
  // The values are rounded to four decimals, so the tolerance of 5e-5 is half a unit in the last
  // place.
  const Expected expected[] = {{7, 0.9057}, {6, 0.0883}, {8, 0.0883}, {5, -0.0636}, {9, -0.0636}};
  auto check = [&](const std::vector<float>& out, const char* form) {
    for (const Expected& e : expected) EXPECT_NEAR(out[static_cast<std::size_t>(e.at)], e.value, 5e-5) << form << " at " << e.at;
    // The response is symmetric about 7 and the peak is there.
    for (int d = 1; d <= 7; ++d) EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(7 - d)], out[static_cast<std::size_t>(7 + d)]) << form << d;
    // The response spans samples 0 to 14; exact zeros from 15 on show that nothing recirculates.
    for (std::size_t i = 15; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << form << i;
  };
  HalfbandOversampler2xMono mono;
  check(roundTrip(mono, impulse, 0), "mono");
  for (int lane = 0; lane < 2; ++lane) {
    HalfbandOversampler2x stereo;
    check(roundTrip(stereo, impulse, lane), lane == 0 ? "left" : "right");
  }
}

TEST(HalfbandOversampler2x, InterpolationKeepsTheSamplesAndHasUnitDcGain) {
  HalfbandOversampler2xMono r;
  std::vector<float> even, odd;
  for (int j = 0; j < 40; ++j) {
    // Multiples of 0.25 from -0.5 to 1 are exact in float, so the delayed samples can be compared
    // for equality: even[5] must be input 1, which is -0.25. The 20 ones that follow flush the
    // pattern out before the DC check.
    const float x = j < 20 ? 0.25f * static_cast<float>(j % 7) - 0.5f : 1.0f;
    float up[2];
    r.interpolate(&x, up);
    even.push_back(up[0]);
    odd.push_back(up[1]);
  }
  // The even outputs are the input four samples late.
  for (int j = 4; j < 20; ++j) EXPECT_EQ(even[static_cast<std::size_t>(j)], 0.25f * static_cast<float>((j - 4) % 7) - 0.5f) << j;
  // A constant comes out of both phases unchanged.
  EXPECT_NEAR(even.back(), 1.0f, 1e-6f);
  EXPECT_NEAR(odd.back(), 1.0f, 1e-6f);
  float down;
  const float ones[2] = {1.0f, 1.0f};
  // Only the last output is judged, once the start-up transient has passed.
  for (int j = 0; j < 20; ++j) r.decimate(ones, &down);
  EXPECT_NEAR(down, 1.0f, 1e-6f);
}

TEST(HalfbandOversampler2x, ResetForgetsEarlierInput) {
  std::vector<float> noise(64);
  std::uint32_t seed = 1;
  // The unsigned product wraps modulo 2^32, and the shift leaves 24 bits, which a float holds
  // exactly, giving values in [-0.5, 0.5). Seed 1 gives 3967065 / 16777216 - 0.5, about -0.2635.
  for (float& v : noise) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
  HalfbandOversampler2x used, fresh;
  std::vector<float> scratch(2 * 64 * 4), in(64 * 4, 0.0f);
  for (int i = 0; i < 64; ++i) in[static_cast<std::size_t>(4 * i)] = noise[static_cast<std::size_t>(i)];
  used.upsample(scratch.data(), in.data(), 64);
  std::vector<float> discard(64 * 4);
  used.downsample(discard.data(), scratch.data(), 64);
  used.reset();
  std::vector<float> a(2 * 64 * 4), b(2 * 64 * 4), da(64 * 4), db(64 * 4);
  used.upsample(a.data(), in.data(), 64);
  fresh.upsample(b.data(), in.data(), 64);
  EXPECT_EQ(a, b);
  // a and b already match, so a difference here would come from history left in the decimating
  // half.
  used.downsample(da.data(), a.data(), 64);
  fresh.downsample(db.data(), b.data(), 64);
  EXPECT_EQ(da, db);
}

TEST(HalfbandOversampler2x, SineInTheBandPassesAtUnitGain) {
  // 1 kHz at 44.1 kHz through both halves: delayed by 7 samples, amplitude within 0.01 dB.
  HalfbandOversampler2xMono r;
  const double w = 2.0 * M_PI * 1000.0 / 44100.0;
  std::vector<float> in(4096), out;
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(w * static_cast<double>(i)));
  out = roundTrip(r, in, 0);
  double worst = 0.0;
  // Skips the start-up and lines the input up with the delay; unshifted, 7 samples at 1 kHz are
  // about 57 degrees and would swamp the error.
  for (std::size_t i = 64; i < in.size(); ++i) worst = std::max(worst, static_cast<double>(std::abs(out[i] - in[i - 7])));
  EXPECT_LT(worst, 1.2e-3);  // 0.01 dB of a full-scale sine
}

}  // namespace
}  // namespace corvessa
