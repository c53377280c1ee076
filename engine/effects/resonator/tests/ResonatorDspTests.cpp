// Resonator DSP: the loop times from refined reciprocals, the pulse train of an impulse, the decay
// per "Decay", the odd-harmonic loop, the all-pass default, the shortest loop, resets, ring sizes
// and tails.
#include "Resonator.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa::resonator {
namespace {

using effects::testing::EffectHarness;

ResonatorDsp& voice(EffectHarness& h) { return *static_cast<ResonatorDsp*>(h.master()->dsp(0)); }

struct Settings {
  float pitch = 69.0f;
  float decay = 0.031f;
  float intensity = 1.0f;
  float timbre = 0.0f;
  float mix = 1.0f;
};

void apply(EffectHarness& h, const Settings& s) {
  h.setParameter(L"Pitch", s.pitch);
  h.setParameter(L"Decay", s.decay);
  h.setParameter(L"Intensity", s.intensity);
  h.setParameter(L"Timbre", s.timbre);
  h.setParameter(L"Mix", s.mix);
}

std::vector<float> impulseResponse(EffectHarness& h, std::size_t n) {
  std::vector<float> l(n, 0.0f), r(n, 0.0f);
  l[0] = r[0] = 1.0f;
  h.processAll(l, r, 64);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(l[i], r[i]) << i;  // the channels run alike
  return l;
}

// The area and the centre of the pulse around `at`: the interpolation spreads a pulse over a few
// samples but keeps both its area and its centre.
struct Pulse {
  double area = 0.0;
  double centre = 0.0;
};
Pulse pulseAround(const std::vector<float>& v, double at, int halfWidth) {
  Pulse p;
  double moment = 0.0;
  const auto from = static_cast<std::size_t>(at) - static_cast<std::size_t>(halfWidth);
  for (std::size_t i = from; i <= from + 2 * static_cast<std::size_t>(halfWidth); ++i) {
    p.area += v[i];
    moment += static_cast<double>(v[i]) * static_cast<double>(i);
  }
  p.centre = moment / p.area;
  return p;
}

// The four interpolation weights are row 0 + t row 1 + t^2 (row 2 + t row 3). An impulse of 1
// through the all-pass default with Mix 1 reaches the output first as the four weights themselves,
// newest sample first and negated by the "Saw" wet gain: bit for bit, at pitches whose fractional
// loop makes the expanded polynomials round otherwise.
TEST(ResonatorDspTest, InterpolationWeightsFollowTheRowScheme) {
  constexpr float kRows[4][4] = {
      {0.0f, 1.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.5f, 0.0f}, {1.0f, -2.5f, 2.0f, -0.5f}, {-0.5f, 1.5f, -1.5f, 0.5f}};
  int told = 0;
  for (float pitch : {69.0f, 57.3f, 81.7f, 62.2f}) {
    SCOPED_TRACE(pitch);
    EffectHarness h(kCode);
    Settings s;
    s.pitch = pitch;
    apply(h, s);
    const std::vector<float> y = impulseResponse(h, 2048);
    const LoopTimes loop = loopTimes(pitchFrequency(h.ownValue(PitchParameter)), 44100.0f);
    const float d = std::max(loop.period - loop.twoSamples, 0.0f) * 44100.0f;
    const float t = 1.0f - (d - static_cast<float>(static_cast<std::int32_t>(d)));
    const float t2 = t * t;
    const float expanded[4] = {-0.5f * t + t2 - 0.5f * t2 * t, 1.0f - 2.5f * t2 + 1.5f * t2 * t,
                               0.5f * t + 2.0f * t2 - 1.5f * t2 * t, -0.5f * t2 + 0.5f * t2 * t};
    std::size_t first = 1;
    while (first < y.size() && y[first] == 0.0f) ++first;
    ASSERT_LT(first + 4, y.size());
    for (int k = 0; k < 4; ++k) {
      const float w = kRows[0][k] + t * kRows[1][k] + t2 * (kRows[2][k] + t * kRows[3][k]);
      told += w != expanded[k];
      EXPECT_EQ(y[first + static_cast<std::size_t>(3 - k)], -w) << k;
    }
  }
  EXPECT_GT(told, 0) << "no pitch tells the two forms apart";
}

// The processor's reciprocal estimate of d refined by one Newton step, each operation rounded to
// float on its own.
float refinedReciprocal(float d) {
  volatile float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
  volatile float dr = d * r0;
  volatile float inner = 2.0f - dr;
  volatile float r1 = r0 * inner;
  return r1;
}

// The period 1 / (f x k) and the two samples 2 / rate are the refined reciprocal estimates, bit for
// bit and within single precision of the quotients; at several of these pitches and rates the
// quotient has other bits (pitch 3: 0.10285189 s where 1 / f is 0.1028519; 50000 Hz: 4.0000003e-5
// where 2 / rate is 3.9999999e-5).
TEST(ResonatorDspTest, TheLoopTimesAreRefinedReciprocalEstimates) {
  int differs = 0;
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 50000.0f, 96000.0f, 192000.0f, 1.0f})
    for (float pitch : {0.0f, 3.0f, 5.0f, 10.0f, 30.1f, 57.3f, 69.0f, 100.0f, 127.0f})
      for (float k : {1.0f, 2.0f}) {
        const float f = pitchFrequency(pitch) * k;
        const LoopTimes t = loopTimes(f, rate);
        EXPECT_EQ(t.period, refinedReciprocal(f)) << pitch << " " << k;
        EXPECT_EQ(t.twoSamples, 2.0f * refinedReciprocal(rate)) << rate;
        differs += (t.period != 1.0f / f) + (t.twoSamples != 2.0f / rate);
        EXPECT_NEAR(t.period, 1.0 / f, 2.5e-7 / f) << pitch << " " << k;
        EXPECT_NEAR(t.twoSamples, 2.0 / rate, 5e-7 / rate) << rate;
      }
  EXPECT_GT(differs, 0) << "no case tells the estimates from the quotients";

  // Through the loop: at pitch 30.1 the delay from the estimates (946.03595 samples at 44100 Hz) is
  // not the one from the quotients (946.03583), and the impulse's first output is the four
  // interpolation weights at the estimates' fraction.
  EffectHarness h(kCode);
  Settings s;
  s.pitch = 30.1f;
  apply(h, s);
  const std::vector<float> y = impulseResponse(h, 2048);
  const float f = pitchFrequency(h.ownValue(PitchParameter));
  const float estimated = std::max(refinedReciprocal(f) - 2.0f * refinedReciprocal(44100.0f), 0.0f) * 44100.0f;
  const float divided = std::max(1.0f / f - 2.0f / 44100.0f, 0.0f) * 44100.0f;
  EXPECT_NE(estimated, divided);
  std::size_t first = 1;
  while (first < y.size() && y[first] == 0.0f) ++first;
  ASSERT_LT(first + 4, y.size());
  EXPECT_EQ(first, static_cast<std::size_t>(estimated) + 1);
  const float t = 1.0f - (estimated - static_cast<float>(static_cast<std::int32_t>(estimated)));
  const float u = 1.0f - (divided - static_cast<float>(static_cast<std::int32_t>(divided)));
  constexpr float kRows[4][4] = {
      {0.0f, 1.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.5f, 0.0f}, {1.0f, -2.5f, 2.0f, -0.5f}, {-0.5f, 1.5f, -1.5f, 0.5f}};
  int told = 0;
  for (int k = 0; k < 4; ++k) {
    const float w = kRows[0][k] + t * kRows[1][k] + t * t * (kRows[2][k] + t * kRows[3][k]);
    const float v = kRows[0][k] + u * kRows[1][k] + u * u * (kRows[2][k] + u * kRows[3][k]);
    EXPECT_EQ(y[first + static_cast<std::size_t>(3 - k)], -w) << k;
    told += w != v;
  }
  EXPECT_GT(told, 0) << "the quotients' weights are the same";
}

// Pulses one loop apart, each the loop gain times the one before; "Saw" inverts them through
// the wet gain, "Sqr" halves the loop and alternates their signs.
TEST(ResonatorDspTest, AnImpulseRingsAsAPulseTrain) {
  struct Case {
    const char* name;
    float timbre;
    double spacing;
    double gain;   // from one pulse to the next
    double first;  // the first pulse
  };
  const double period = 44100.0 / 440.0;
  for (const Case& c : {Case{"saw", 0.0f, period, 0.95045, -1.0}, Case{"sqr", 1.0f, period / 2.0, -0.97491, 1.0}}) {
    SCOPED_TRACE(c.name);
    EffectHarness h(kCode);
    Settings s;
    s.timbre = c.timbre;
    apply(h, s);
    const auto out = impulseResponse(h, 1024);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;  // the wet path only
    double expected = c.first;
    for (int k = 1; k <= 8; ++k) {
      const Pulse p = pulseAround(out, c.spacing * k, c.timbre > 0.0f ? 12 : 20);
      EXPECT_NEAR(p.area, expected, 2e-4) << k;
      EXPECT_NEAR(p.centre, c.spacing * k, 0.01) << k;
      expected *= c.gain;
    }
  }
}

// The ringing halves every "Decay" seconds: the loop gain is 2^(-period / Decay).
TEST(ResonatorDspTest, TheRingFallsSixDecibelsPerDecay) {
  for (float decay : {0.031f, 0.1f, 1.0f}) {
    SCOPED_TRACE(decay);
    EffectHarness h(kCode);
    Settings s;
    s.decay = decay;
    apply(h, s);
    const auto out = impulseResponse(h, 44100);
    const double period = 44100.0 / 440.0;
    const int loops = 40;
    const Pulse first = pulseAround(out, period, 20);
    const Pulse later = pulseAround(out, period * (1 + loops), 20);
    const double dbPerSecond = 20.0 * std::log10(later.area / first.area) / (loops / 440.0);
    EXPECT_NEAR(dbPerSecond * decay, -6.0206, 0.01);
  }
}

// Intensity 0 is the all-pass form: tones keep their level (at harmonics and between).
TEST(ResonatorDspTest, IntensityZeroKeepsTheLevelBelowTwoKilohertz) {
  for (double f : {100.0, 440.0, 660.0, 880.0, 1000.0, 1320.0, 1760.0, 1990.0}) {
    SCOPED_TRACE(f);
    EffectHarness h(kCode);
    Settings s;
    s.intensity = 0.0f;
    apply(h, s);
    const std::size_t n = 44100;
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i)
      l[i] = r[i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / 44100.0));
    const std::vector<float> in = l;
    h.processAll(l, r, 64);
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = n / 2; i < n; ++i) {
      inPower += static_cast<double>(in[i]) * in[i];
      outPower += static_cast<double>(l[i]) * l[i];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 0.0, 0.1);
  }
}

// Mix 0 is the dry input; at half mix the dry half is added to half the wet signal.
TEST(ResonatorDspTest, MixBlendsDryAndWet) {
  EffectHarness wetOnly(kCode);
  apply(wetOnly, Settings{});
  const auto wet = impulseResponse(wetOnly, 512);
  for (float mix : {0.0f, 0.5f}) {
    SCOPED_TRACE(mix);
    EffectHarness h(kCode);
    Settings s;
    s.mix = mix;
    apply(h, s);
    const auto out = impulseResponse(h, 512);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], (i == 0 ? 1.0f - mix : 0.0f) + mix * wet[i], 1e-6f) << i;
  }
}

// Pitch 120 "Sqr" at 22050 Hz: the loop would be 1.3 samples; it lasts two.
TEST(ResonatorDspTest, TheShortestLoopLastsTwoSamples) {
  EffectHarness h(kCode, 22050.0f);
  Settings s;
  s.pitch = 120.0f;
  s.timbre = 1.0f;
  apply(h, s);
  const auto out = impulseResponse(h, 64);
  const double g = -std::exp2(-1.0 / (2.0 * 440.0 * std::exp2(51.0 / 12.0)) / 0.031);
  double expected = 1.0;
  for (std::size_t i = 0; i < 20; ++i) {
    if (i % 2 == 0 && i > 0) {
      EXPECT_NEAR(out[i], expected, 1e-5) << i;
      expected *= g;
    } else {
      EXPECT_NEAR(out[i], 0.0f, 1e-6f) << i;
    }
  }
}

// After a reset the loop starts from silence: the same impulse gives the same response as on a
// new resonator.
TEST(ResonatorDspTest, NothingFromBeforeAResetComesBack) {
  Settings s;
  s.decay = 1.0f;
  EffectHarness fresh(kCode);
  apply(fresh, s);
  const auto expected = impulseResponse(fresh, 2048);

  EffectHarness h(kCode);
  apply(h, s);
  std::vector<float> l(3000), r(3000);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(0.07f * static_cast<float>(i));
  h.processAll(l, r, 64);
  h.resetDsps();
  const auto again = impulseResponse(h, 2048);
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(again[i], expected[i]) << i;
}

// A pitch change moves the loop within one block: the ring then sounds at the new pitch.
TEST(ResonatorDspTest, APitchChangeRetunesTheLoop) {
  EffectHarness h(kCode);
  Settings s;
  s.decay = 1.0f;
  apply(h, s);
  std::vector<float> l(256, 0.0f), r(256, 0.0f);
  l[0] = r[0] = 1.0f;
  h.processAll(l, r, 64);
  h.setParameter(L"Pitch", 81.0f);  // one octave up: 50.11 samples
  std::vector<float> tail(8192, 0.0f), tr(8192, 0.0f);
  h.processAll(tail, tr, 64);
  // The energy now repeats every 50.11 samples: the autocorrelation peaks there, not at 100.23.
  auto correlation = [&](std::size_t lag) {
    double sum = 0.0;
    for (std::size_t i = 1024; i + lag < tail.size(); ++i) sum += static_cast<double>(tail[i]) * tail[i + lag];
    return sum;
  };
  EXPECT_GT(correlation(50), 0.9 * correlation(0));
  EXPECT_LT(correlation(25), 0.5 * correlation(0));
}

TEST(ResonatorDspTest, RingSizesAndTails) {
  struct Rate {
    float rate;
    std::int32_t ring;
  };
  for (const Rate& c : {Rate{44100.0f, 8192}, Rate{48000.0f, 8192}, Rate{96000.0f, 16384}, Rate{192000.0f, 32768}}) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(voice(h).rings().length, c.ring) << c.rate;
  }
  struct Tail {
    float pitch;
    float timbre;
    std::int32_t samples;
  };
  // 4.493 and 22.099 are pitches where the rate times the period's reciprocal lands one sample
  // short of the rate divided by the frequency (4161 and 1505 samples).
  for (const Tail& c : {Tail{69.0f, 0.0f, 164}, Tail{69.0f, 1.0f, 114}, Tail{0.0f, 0.0f, 5393 + 64},
                        Tail{4.493f, 0.0f, 4161 + 64}, Tail{22.099f, 0.0f, 1505 + 64}}) {
    EffectHarness h(kCode);
    h.setParameter(L"Pitch", c.pitch);
    h.setParameter(L"Timbre", c.timbre);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    h.processAll(l, r, 64);  // the values reach the DSP with a block
    EXPECT_EQ(voice(h).tailSamples(2.0), c.samples) << c.pitch << " " << c.timbre;
  }
}

}  // namespace
}  // namespace corvessa::resonator
