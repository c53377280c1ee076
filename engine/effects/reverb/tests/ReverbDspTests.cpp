// Reverb DSP: line lengths, loss and damping per setting, the dry path, where the first
// reflections leave, the reverberation time of the impulse response and its damped highs.
#include "Reverb.h"

#include "EffectHarness.h"

#include <corvessa/dsp/FilterDesign.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace corvessa::reverb {
namespace {

using effects::testing::EffectHarness;

ReverbDsp& voice(EffectHarness& h) { return *static_cast<ReverbDsp*>(h.master()->dsp(0)); }

// One block through, so that the DSP has taken the parameters.
void settle(EffectHarness& h) {
  std::vector<float> l(64, 0.0f), r(64, 0.0f);
  l[0] = 0.5f;
  h.processAll(l, r, 64);
}

TEST(ReverbDspTest, PrimesBelowTwoToTheEighteenAreBuiltOnceForAllThreads) {
  std::array<int, 4> counts{};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t)
    threads.emplace_back([&counts, t] {
      for (std::int32_t n = 0; n < (1 << 18); ++n) counts[t] += isSmallPrime(n) ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  for (int c : counts) EXPECT_EQ(c, 23000);
  struct Case {
    std::int32_t n;
    bool prime;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{9, false}, Case{787, true},
                        Case{262139, true}, Case{262143, false}, Case{262144, false}, Case{-7, false}})
    EXPECT_EQ(isSmallPrime(c.n), c.prime) << c.n;
}

TEST(ReverbDspTest, LineLengthsFollowSizeAndRate) {
  struct Case {
    float rate;
    float size;
    std::array<std::int32_t, kLines> lengths;
  };
  const Case cases[] = {
      {44100.0f, 1.0f, {599, 787, 1031, 1307, 1361, 1399, 1531, 1607, 1747, 1847, 2309, 2741, 3109, 3671, 3989, 4441}},
      {48000.0f, 2.0f, {1297, 1693, 2243, 2843, 2927, 3049, 3323, 3491, 3803, 4003, 5039, 5953, 6737, 7993, 8647, 9643}},
      {44100.0f, 0.5f, {307, 389, 521, 653, 673, 701, 769, 809, 877, 919, 1163, 1367, 1549, 1847, 1987, 2213}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate * c.size);
    EffectHarness h(kCode, c.rate);
    h.setParameter(L"Size", c.size);
    settle(h);
    EXPECT_EQ(voice(h).network().lengths, c.lengths);
    EXPECT_EQ(voice(h).network().ringSize, 16384);
    EXPECT_EQ(voice(h).tailSamples(2.0), c.lengths[1] + c.lengths[2] + 64);
  }
  EffectHarness h(kCode);
  settle(h);
  EXPECT_EQ(voice(h).tailSamples(2.0), 1882);
}

TEST(ReverbDspTest, LossPerPassAndShelf) {
  struct Case {
    float size, decay, dampen;
    float gain;
    float shelfDb;
  };
  for (const Case& c : {Case{1.0f, 3.0f, 24.0f, 0.8965f, -1.139f}, Case{2.0f, 30.0f, 0.0f, 0.9784f, 0.0f},
                        Case{1.0f, 3.0f, 100.0f, 0.8965f, -4.744f}}) {
    SCOPED_TRACE(c.decay);
    EffectHarness h(kCode);
    h.setParameter(L"Size", c.size);
    h.setParameter(L"Decay", c.decay);
    h.setParameter(L"Dampen", c.dampen);
    settle(h);
    const DelayNetwork& net = voice(h).network();
    EXPECT_NEAR(net.feedbackGain, c.gain, 1e-4f);
    EXPECT_NEAR(net.shelfGainDb, c.shelfDb, 1e-3f);
    BiquadSection shelf;
    designBiquad(shelf, BiquadType::HighShelf, 44100.0, 1300.0, 0.4000000059604645, net.shelfGainDb);
    EXPECT_EQ(net.damping.b0, shelf.b0);
    EXPECT_EQ(net.damping.a2, shelf.a2);
    // The matrix is the Hadamard pattern scaled by g / 4: orthogonal up to g.
    for (int i = 0; i < kLines; ++i)
      for (int k = 0; k < kLines; ++k) {
        double dot = 0.0;
        for (int j = 0; j < kLines; ++j) dot += static_cast<double>(net.matrix[i * kLines + j]) * net.matrix[k * kLines + j];
        ASSERT_NEAR(dot, i == k ? static_cast<double>(c.gain) * c.gain : 0.0, 1e-4) << i << " " << k;
      }
  }
}

TEST(ReverbDspTest, MixZeroReturnsTheInputExactly) {
  EffectHarness h(kCode);
  h.setParameter(L"Mix", 0.0f);
  std::vector<float> l(20000), r(20000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = 0.7f * std::sin(0.011f * static_cast<float>(i));
    r[i] = 0.3f * std::cos(0.0037f * static_cast<float>(i * 3));
  }
  const auto inL = l, inR = r;
  h.processAll(l, r, 64);
  EXPECT_EQ(l, inL);
  EXPECT_EQ(r, inR);
}

std::size_t firstAudible(const std::vector<float>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::fabs(v[i]) > 1e-9f) return i;
  return v.size();
}

// A left impulse leaves through line 1 on the left and line 3 on the right; without the early
// path it first passes through the matrix (line 0, then line 1 or 3).
TEST(ReverbDspTest, FirstReflectionsLeaveAfterTheirLines) {
  struct Case {
    float early;
    std::size_t left, right;
  };
  for (const Case& c : {Case{0.5f, 787, 1307}, Case{1.0f, 787, 1307}, Case{0.0f, 599 + 787, 599 + 1307}}) {
    SCOPED_TRACE(c.early);
    EffectHarness h(kCode);
    h.setParameter(L"Early", c.early);
    h.setParameter(L"Mix", 1.0f);
    std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
    l[0] = 1.0f;
    const auto in = l;
    h.processAll(l, r, 64);
    // Mix 1 leaves a trace of the dry input (cos of pi/2 in floats): take it out.
    const float dry = std::cos(1.5707964f);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] -= in[i] * dry;
    EXPECT_EQ(firstAudible(l), c.left);
    EXPECT_EQ(firstAudible(r), c.right);
  }
}

// Width 0 sends the mid to both sides; width 2 doubles the side.
TEST(ReverbDspTest, WidthScalesTheSide) {
  auto response = [](float width) {
    EffectHarness h(kCode);
    h.setParameter(L"Width", width);
    h.setParameter(L"Early", 0.5f);
    std::vector<float> l(8192, 0.0f), r(8192, 0.0f);
    l[0] = 1.0f;
    h.processAll(l, r, 64);
    return std::pair{l, r};
  };
  const auto [l1, r1] = response(1.0f);
  const auto [l0, r0] = response(0.0f);
  const auto [l2, r2] = response(2.0f);
  for (std::size_t i = 1; i < l1.size(); ++i) {
    const float mid = 0.5f * (l1[i] + r1[i]);
    const float side = 0.5f * (l1[i] - r1[i]);
    ASSERT_NEAR(l0[i], mid, 1e-6f) << i;
    ASSERT_NEAR(r0[i], mid, 1e-6f) << i;
    ASSERT_NEAR(l2[i], mid + 2.0f * side, 1e-6f) << i;
    ASSERT_NEAR(r2[i], mid - 2.0f * side, 1e-6f) << i;
  }
}

// The decay slope (dB per second) of an energy decay curve between two levels below its start,
// by a least-squares line.
double decaySlope(const std::vector<double>& energy, double rate, double fromDb, double toDb) {
  std::vector<double> edc(energy.size());
  double sum = 0.0;
  for (std::size_t i = energy.size(); i-- > 0;) {
    sum += energy[i];
    edc[i] = sum;
  }
  const double total = edc[0];
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (std::size_t i = 0; i < edc.size(); ++i) {
    const double db = 10.0 * std::log10(edc[i] / total);
    if (db > fromDb || db < toDb) continue;
    const double t = static_cast<double>(i) / rate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++count;
  }
  return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

std::pair<std::vector<float>, std::vector<float>> impulseResponse(float decay, float dampen, double seconds) {
  EffectHarness h(kCode);
  h.setParameter(L"Decay", decay);
  h.setParameter(L"Dampen", dampen);
  h.setParameter(L"Early", 0.5f);
  const auto n = static_cast<std::size_t>(seconds * 44100.0);
  std::vector<float> l(n, 0.0f), r(n, 0.0f);
  l[0] = 1.0f;
  r[0] = 0.5f;
  h.processAll(l, r, 64);
  l[0] = r[0] = 0.0f;  // the dry trace
  return {l, r};
}

TEST(ReverbDspTest, ReverberationTimeFollowsDecay) {
  for (float decay : {1.0f, 3.0f, 10.0f}) {
    SCOPED_TRACE(decay);
    const auto [l, r] = impulseResponse(decay, 0.0f, 0.8 * decay + 1.0);
    std::vector<double> energy(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) energy[i] = static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
    const double slope = decaySlope(energy, 44100.0, -5.0, -35.0);
    EXPECT_NEAR(-60.0 / slope, decay, 0.15 * decay);
  }
}

// "Dampen" 24 dB/s: the octave around 8 kHz falls 60 / Decay + 24 dB per second.
TEST(ReverbDspTest, DampenMakesTheHighsDecayFaster) {
  const float decay = 3.0f;
  const auto [l, r] = impulseResponse(decay, 24.0f, 3.0);
  BiquadSection band;
  designBiquad(band, BiquadType::BandPass, 44100.0, 8000.0, 1.4142, 0.0);
  std::vector<double> energy(l.size());
  for (const auto* channel : {&l, &r}) {
    std::array<double, 8> w{};
    for (std::size_t i = 0; i < channel->size(); ++i) {
      double x = (*channel)[i];
      for (int s = 0; s < 4; ++s) {  // four sections: the band stands 24 dB per octave clear
        double& w1 = w[static_cast<std::size_t>(2 * s)];
        double& w2 = w[static_cast<std::size_t>(2 * s + 1)];
        const double w0 = x - band.a1 * w1 - band.a2 * w2;
        x = band.b0 * w0 + band.b1 * w1 + band.b2 * w2;
        w2 = w1;
        w1 = w0;
      }
      energy[i] += x * x;
    }
  }
  const double expected = 60.0 / decay + 24.0;
  EXPECT_NEAR(-decaySlope(energy, 44100.0, -5.0, -35.0), expected, 0.15 * expected);
}

// Asleep, the network keeps moving and clears its lines, so a wake-up starts from silence.
TEST(ReverbDspTest, AfterSleepingTheReverbStartsFromSilence) {
  auto impulse = [](EffectHarness& h) {
    std::vector<float> l(8192, 0.0f), r(8192, 0.0f);
    l[0] = 1.0f;
    h.processAll(l, r, 64);
    return l;
  };
  EffectHarness fresh(kCode);
  fresh.setParameter(L"Decay", 0.5f);
  const auto expected = impulse(fresh);

  EffectHarness h(kCode);
  h.setParameter(L"Decay", 0.5f);
  std::vector<float> l(44100), r(44100);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  h.processAll(l, r, 64);
  l.assign(3 * 44100, 0.0f);
  r.assign(l.size(), 0.0f);
  h.processAll(l, r, 64);
  ASSERT_TRUE(voice(h).isSleeping());
  const auto again = impulse(h);
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(again[i], expected[i], 1e-5f) << i;
}

}  // namespace
}  // namespace corvessa::reverb
