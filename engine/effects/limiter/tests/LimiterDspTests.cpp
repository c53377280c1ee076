// The Limiter's signal path: look-ahead and latency, the ceiling it keeps, the unchanged quiet
// path, gain ramps, meters and inputs that are not numbers.
#include "Limiter.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

namespace corvessa::limiter {
namespace {

using effects::testing::EffectHarness;

float db(float gain) { return 20.0f * std::log10(gain); }
float gainOf(float decibels) { return std::pow(10.0f, decibels / 20.0f); }

struct Signal {
  std::vector<float> left, right;
};

Signal noise(std::size_t n, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-amplitude, amplitude);
  Signal s{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    s.left[i] = u(rng);
    s.right[i] = u(rng);
  }
  return s;
}

// Something like music: a few partials under a beat-like envelope, with sharp attacks.
Signal musicLike(std::size_t n, float rate, float amplitude) {
  Signal s{std::vector<float>(n), std::vector<float>(n)};
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double env = std::exp(-beat * 12.0) * 0.8 + 0.2;
    const double tone = 0.5 * std::sin(2 * pi * 110 * t) + 0.3 * std::sin(2 * pi * 220.5 * t + 0.3) +
                        0.2 * std::sin(2 * pi * 1760 * t) * std::exp(-beat * 40.0);
    s.left[i] = static_cast<float>(amplitude * env * tone);
    s.right[i] = static_cast<float>(amplitude * env * (0.8 * tone + 0.2 * std::sin(2 * pi * 330 * t)));
  }
  return s;
}

Signal sine(std::size_t n, float rate, float frequency, float amplitude) {
  Signal s{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    s.left[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * frequency * i / rate));
    s.right[i] = -0.9f * s.left[i];
  }
  return s;
}

float samplePeak(const Signal& s) {
  float p = 0.0f;
  for (float v : s.left) p = std::max(p, std::fabs(v));
  for (float v : s.right) p = std::max(p, std::fabs(v));
  return p;
}

// The peak between samples: four times oversampled with a windowed sinc.
float truePeak(const std::vector<float>& x) {
  constexpr int kTaps = 32;
  float peak = 0.0f;
  for (std::size_t i = kTaps; i + kTaps < x.size(); ++i)
    for (int phase = 0; phase < 4; ++phase) {
      const double frac = phase / 4.0;
      double sum = 0.0;
      for (int k = -kTaps + 1; k <= kTaps; ++k) {
        const double d = k - frac;
        const double sinc = d == 0.0 ? 1.0 : std::sin(3.14159265358979323846 * d) / (3.14159265358979323846 * d);
        const double window = 0.5 + 0.5 * std::cos(3.14159265358979323846 * d / kTaps);
        sum += x[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + k)] * sinc * window;
      }
      peak = std::max(peak, static_cast<float>(std::fabs(sum)));
    }
  return peak;
}

// The limiter's algorithm written plainly, one sample at a time, for constant parameters: the
// optimised window scan must give the very same samples.
Signal referenceLimiter(const Signal& in, float rate, float inGain, float outGain, float threshold, float release) {
  const int n = lookAheadLength(rate);
  std::vector<float> weights(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double d = static_cast<float>(n - j) * (1.0f / static_cast<float>(n));
    const double e = static_cast<float>(n - j - 1) * (1.0f / static_cast<float>(n));
    auto smooth = [](double x) { return (3.0 - 2.0 * x) * x * x; };
    weights[static_cast<std::size_t>(j)] = static_cast<float>((smooth(d) - smooth(e)) / (1.0 - smooth(e)));
  }
  std::vector<float> ringL(1024, 0.0f), ringR(1024, 0.0f), excess(1024, 0.0f);
  const float g = std::exp2(-1.0f / (release * rate));
  const float pre = inGain / threshold, post = outGain * threshold;
  float envelope = 0.0f;
  int w = 0;
  Signal out = in;
  for (std::size_t k = 0; k < in.left.size(); ++k) {
    const float a = in.left[k] * pre, b = in.right[k] * pre;
    ringL[static_cast<std::size_t>(w)] = a;
    ringR[static_cast<std::size_t>(w)] = b;
    excess[static_cast<std::size_t>(w)] = std::max(std::fabs(a), std::fabs(b)) - 1.0f;
    w = (w + 1) & 1023;
    float t = envelope, f = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float x = excess[static_cast<std::size_t>((w - n + j) & 1023)];
      t = std::max(t, envelope + (x - envelope) * weights[static_cast<std::size_t>(j)]);
      f = std::max(f, x);
    }
    const float gain = 1.0f / (1.0f + t);
    envelope = t + (std::min(f, t) - t) * (1.0f - g);
    const auto q = static_cast<std::size_t>((w - n) & 1023);
    out.left[k] = ringL[q] * gain * post;
    out.right[k] = ringR[q] * gain * post;
  }
  return out;
}

TEST(LimiterDsp, SameSamplesAsThePlainAlgorithm) {
  for (float rate : {44100.0f, 192000.0f, 700000.0f}) {
    EffectHarness h(kCode, rate);
    h.setParameter(L"Input gain", 2.0f);
    h.setParameter(L"Output gain", 0.9f);
    h.setParameter(L"Threshold", 0.7f);
    h.setParameter(L"Release", 0.01f);
    const Signal in = musicLike(20000, rate, 1.3f);
    Signal out = in;
    h.processAll(out.left, out.right, 333);
    // The values the DSP reads (they pass through the mappers on their way to the DSP side).
    const Signal expected = referenceLimiter(in, rate, h.ownValue(InputGain), h.ownValue(OutputGain),
                                             h.ownValue(Threshold), h.ownValue(Release));
    for (std::size_t i = 0; i < in.left.size(); ++i) {
      ASSERT_EQ(out.left[i], expected.left[i]) << rate << " " << i;
      ASSERT_EQ(out.right[i], expected.right[i]) << rate << " " << i;
    }
  }
}

// Something like a mastered track: a bass line, chords and a lead under a beat-shaped envelope with
// hats of noise and a quiet bridge, a noise floor that never falls to digital silence, brought to
// `peakDb` at its loudest so that a limiter at -1 dB works only on its peaks, as on a finished file.
Signal masteredLike(std::size_t n, float rate, float peakDb) {
  Signal s{std::vector<float>(n), std::vector<float>(n)};
  const double pi = 3.14159265358979323846;
  unsigned seed = 7;
  std::vector<double> l(n), r(n);
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5), bar = std::fmod(t, 8.0);
    const double section = bar < 6.0 ? 1.0 : 0.1;
    const double kick = std::exp(-beat * 14.0) * std::sin(2 * pi * 55.0 * t * (1.0 + std::exp(-beat * 30.0)));
    const double bass = 0.3 * std::sin(2 * pi * (bar < 4.0 ? 82.4 : 110.0) * t);
    const double chord = 0.12 * (std::sin(2 * pi * 261.6 * t) + std::sin(2 * pi * 329.6 * t + 0.4) +
                                 std::sin(2 * pi * 392.0 * t + 1.1));
    const double lead = 0.1 * std::sin(2 * pi * 1318.5 * t + 2.0 * std::sin(2 * pi * 5.0 * t)) *
                        std::exp(-std::fmod(t, 0.25) * 6.0);
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    const double hat = white * std::exp(-std::fmod(t + 0.25, 0.5) * 60.0) * 0.3;
    l[i] = section * (0.6 * kick + bass + chord + 0.7 * lead + hat) + white * 3e-5;
    r[i] = section * (0.6 * kick + 0.8 * bass + 1.1 * chord + 0.4 * lead - hat) - white * 3e-5;
    peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
  }
  const double scale = std::pow(10.0, peakDb / 20.0) / peak;
  for (std::size_t i = 0; i < n; ++i) {
    s.left[i] = static_cast<float>(l[i] * scale);
    s.right[i] = static_cast<float>(r[i] * scale);
  }
  return s;
}

// The whole effect over long renders at both common rates, at -1 dB on material that peaks just over
// it and on the same 6 dB hotter: every output sample has the bits of the plain algorithm.
TEST(LimiterDsp, LongMasteredRenderHasThePlainAlgorithmsBits) {
  for (const float rate : {44100.0f, 96000.0f})
    for (const float peakDb : {0.5f, 6.5f}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, peaks at " << peakDb << " dB");
      EffectHarness h(kCode, rate);
      h.setParameter(L"Threshold", 0.8912509f);
      const Signal in = masteredLike(static_cast<std::size_t>(rate * 30.0f), rate, peakDb);
      Signal out = in;
      h.processAll(out.left, out.right, 512);
      const Signal expected = referenceLimiter(in, rate, h.ownValue(InputGain), h.ownValue(OutputGain),
                                               h.ownValue(Threshold), h.ownValue(Release));
      std::size_t differ = 0;
      for (std::size_t i = 0; i < in.left.size(); ++i)
        differ += std::memcmp(&out.left[i], &expected.left[i], sizeof(float)) != 0 ||
                  std::memcmp(&out.right[i], &expected.right[i], sizeof(float)) != 0;
      EXPECT_EQ(differ, 0u) << "of " << in.left.size() << " frames";
    }
}

TEST(LimiterDsp, EveryScanFormAgrees) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.5f, 3.0f), w(0.0f, 1.0f);
  std::vector<float> excess(80), weight(80);
  const auto forms = detail::scanForms();
  ASSERT_GE(forms.size(), 1u);
  for (int trial = 0; trial < 200; ++trial) {
    for (auto& x : excess) x = u(rng);
    for (auto& x : weight) x = w(rng);
    const float e = trial % 3 == 0 ? 0.0f : w(rng);
    const std::int32_t run = trial % 71;
    float t0[4] = {e, e, e, e}, f0[4] = {0, 0, 0, 0};
    forms[0](e, excess.data(), weight.data(), run, t0, f0);
    const float top = std::max(std::max(t0[0], t0[1]), std::max(t0[2], t0[3]));
    const float peak = std::max(std::max(f0[0], f0[1]), std::max(f0[2], f0[3]));
    for (std::size_t k = 1; k < forms.size(); ++k) {
      float t[4] = {e, e, e, e}, f[4] = {0, 0, 0, 0};
      forms[k](e, excess.data(), weight.data(), run, t, f);
      EXPECT_EQ(std::max(std::max(t[0], t[1]), std::max(t[2], t[3])), top) << k << " " << run;
      EXPECT_EQ(std::max(std::max(f[0], f[1]), std::max(f[2], f[3])), peak) << k << " " << run;
    }
  }
}

// The forms that compute the reduction alone give the full forms' reduction and leave the peak
// lanes alone.
TEST(LimiterDsp, EveryReductionOnlyScanFormAgrees) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.5f, 3.0f), w(0.0f, 1.0f);
  std::vector<float> excess(80), weight(80);
  const auto full = detail::scanForms();
  const auto topOnly = detail::scanTopForms();
  ASSERT_EQ(topOnly.size(), full.size());
  for (int trial = 0; trial < 200; ++trial) {
    for (auto& x : excess) x = u(rng);
    for (auto& x : weight) x = w(rng);
    const float e = trial % 3 == 0 ? 0.0f : w(rng);
    const std::int32_t run = trial % 71;
    float t0[4] = {e, e, e, e}, f0[4] = {0, 0, 0, 0};
    full[0](e, excess.data(), weight.data(), run, t0, f0);
    const float top = std::max(std::max(t0[0], t0[1]), std::max(t0[2], t0[3]));
    for (std::size_t k = 0; k < topOnly.size(); ++k) {
      float t[4] = {e, e, e, e};
      float f[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
      topOnly[k](e, excess.data(), weight.data(), run, t, f);
      EXPECT_EQ(std::max(std::max(t[0], t[1]), std::max(t[2], t[3])), top) << k << " " << run;
      for (float x : f) EXPECT_EQ(x, -7.0f) << k << " " << run;
      topOnly[k](e, excess.data(), weight.data(), run, t, nullptr);  // f may be null
    }
  }
}

// The running window maximum against the plain maximum of the last `length` values, after every
// push, over signals with rises, falls, plateaus of equal values and noise.
TEST(LimiterDsp, WindowMaximumIsTheBruteForceMaximum) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.5f, 2.5f);
  std::uniform_int_distribution<int> coarse(-3, 3), shape(0, 3), stretch(1, 300);
  for (const std::int32_t length : {1, 2, 3, 4, 7, 88, 192, 384, 1000, 1024}) {
    SCOPED_TRACE(length);
    std::vector<float> x;
    while (x.size() < 6000) {
      const int kind = shape(rng), run = stretch(rng);
      const float start = u(rng), slope = u(rng) * 0.01f;
      for (int i = 0; i < run; ++i) {
        switch (kind) {
          case 0: x.push_back(u(rng)); break;                                      // noise
          case 1: x.push_back(start + slope * static_cast<float>(i)); break;       // a ramp up or down
          case 2: x.push_back(start); break;                                       // a plateau
          default: x.push_back(static_cast<float>(coarse(rng)) * 0.5f); break;    // many equal values
        }
      }
    }
    detail::WindowMaximum w;
    w.reset(length);
    EXPECT_EQ(w.length(), length);
    for (std::size_t i = 0; i < x.size(); ++i) {
      w.push(x[i]);
      const std::size_t from = i + 1 >= static_cast<std::size_t>(length) ? i + 1 - static_cast<std::size_t>(length) : 0;
      const float expected = *std::max_element(x.begin() + static_cast<std::ptrdiff_t>(from),
                                               x.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      ASSERT_EQ(w.maximum(), expected) << i;
      // The kept values fall strictly, the first is the maximum, the last the newest value.
      ASSERT_GE(w.kept(), 1);
      ASSERT_EQ(w.keptValue(0), expected) << i;
      ASSERT_EQ(w.keptValue(w.kept() - 1), x[i]) << i;
      ASSERT_EQ(w.keptPosition(w.kept() - 1), static_cast<std::uint32_t>(i));
      for (std::int32_t k = 1; k < w.kept(); ++k) ASSERT_LT(w.keptValue(k), w.keptValue(k - 1)) << i;
      ASSERT_LE(w.kept(), length);
    }
  }
}

// The window scan that stops early must find what the full scan finds: hard limiting of noise,
// long rises into peaks and isolated spikes, at rates with short and long windows and with
// blocks of several sizes.
TEST(LimiterDsp, SameSamplesAsThePlainAlgorithmWhenLimitingHard) {
  struct Case {
    float rate;
    std::int32_t block;
  };
  for (const Case c : {Case{48000.0f, 64}, Case{96000.0f, 512}, Case{22050.0f, 1}, Case{384000.0f, 777}}) {
    SCOPED_TRACE(c.rate);
    EffectHarness h(kCode, c.rate);
    h.setParameter(L"Threshold", 0.5f);
    h.setParameter(L"Release", 0.2f);
    Signal in = noise(30000, 1.2f, 23);
    const Signal tones = sine(30000, c.rate, 60.0f, 3.0f);
    for (std::size_t i = 10000; i < 20000; ++i) {
      in.left[i] = tones.left[i];
      in.right[i] = tones.right[i] * 0.5f;
    }
    for (std::size_t i = 20000; i < 30000; ++i) in.left[i] = in.right[i] = i % 997 == 0 ? 8.0f : 0.01f;
    Signal out = in;
    h.processAll(out.left, out.right, c.block);
    const Signal expected = referenceLimiter(in, c.rate, h.ownValue(InputGain), h.ownValue(OutputGain),
                                             h.ownValue(Threshold), h.ownValue(Release));
    for (std::size_t i = 0; i < in.left.size(); ++i) {
      ASSERT_EQ(out.left[i], expected.left[i]) << i;
      ASSERT_EQ(out.right[i], expected.right[i]) << i;
    }
  }
}

// The fast kernel against the plain one, state against state: hot noise, music-like material
// with rare peaks and long quiet stretches between them (where the fast kernel leaves its running
// maximum idle), isolated spikes, silence, values that are not numbers, and the gains and release
// changed between blocks so that they ramp. Every sample, the meters and the envelope must agree
// exactly, at rates whose windows run from 16 to 1024 positions and with blocks of many sizes.
TEST(LimiterDsp, FastKernelMatchesThePlainKernelOnHardMaterial) {
  struct Case {
    float rate;
    std::int32_t block;
  };
  const Case cases[] = {{8000.0f, 1},    {22050.0f, 7},   {44100.0f, 512},  {44100.0f, 333}, {48000.0f, 64},
                        {96000.0f, 2048}, {192000.0f, 96}, {384000.0f, 777}, {510250.0f, 300}};
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> gainDb(-12.0f, 12.0f), thresholdDb(-9.0f, 3.0f), release(0.001f, 0.3f);
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
    const std::size_t n = 60000;
    Signal in = musicLike(n, c.rate, 0.6f);
    const Signal hot = noise(n, 2.5f, 5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 15000 < 700) in.left[i] = hot.left[i], in.right[i] = hot.right[i];  // bursts far over
      if (i % 1499 == 0) in.right[i] = (i / 1499) % 2 == 0 ? 8.0f : 1.6f;          // lone spikes, a lower after a higher
      if (i >= 40000 && i < 46000) in.left[i] = in.right[i] = 0.0f;                 // silence
    }
    in.left[1234] = NAN;
    in.right[30001] = -INFINITY;
    detail::LimiterState fast, plain;
    for (auto* s : {&fast, &plain}) {
      s->setRate(c.rate);
      s->reset();
    }
    Signal a = in, b = in;
    float shownFast = 0.0f, shownPlain = 0.0f;
    detail::LimiterSettings settings;
    for (std::size_t at = 0, block = 0; at < n; at += static_cast<std::size_t>(c.block), ++block) {
      if (block % 5 == 4) {
        settings.inputGain = gainOf(gainDb(rng));
        settings.outputGain = gainOf(gainDb(rng) * 0.25f);
        settings.threshold = gainOf(thresholdDb(rng));
        settings.release = release(rng);
      }
      if (block % 23 == 22)
        for (auto* s : {&fast, &plain}) s->preRamp.rearm(), s->postRamp.rearm();  // as after waking
      const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(c.block), n - at));
      const float gainFast = detail::limitBlock(fast, settings, a.left.data() + at, a.right.data() + at, frames, shownFast);
      const float gainPlain =
          detail::limitBlockPlain(plain, settings, b.left.data() + at, b.right.data() + at, frames, shownPlain);
      ASSERT_EQ(gainFast, gainPlain) << at;
      ASSERT_EQ(fast.envelope, plain.envelope) << at;
      ASSERT_EQ(shownFast, shownPlain) << at;
      ASSERT_EQ(fast.levelFollower.value, plain.levelFollower.value) << at;
      ASSERT_EQ(fast.holdTime, plain.holdTime) << at;
      for (std::size_t i = at; i < at + static_cast<std::size_t>(frames); ++i) {
        ASSERT_EQ(a.left[i], b.left[i]) << i;
        ASSERT_EQ(a.right[i], b.right[i]) << i;
      }
    }
  }
}

// The meters reach the model once per block with the values a sample-by-sample follower has at
// the block's end: the level with instant attack and 0.01 s release, its peak held 0.5 s and
// smoothed with a 0.05 s release.
TEST(LimiterDsp, MetersAtTheEndOfEachBlockAreThoseOfEverySample) {
  const float rate = 44100.0f;
  EffectHarness h(kCode, rate);
  h.setParameter(L"Input gain", 1.5f);
  const Signal in = musicLike(3 * 44100, rate, 1.0f);
  const float levelRelease = 1.0f - std::exp2(-1.0f / (0.01f * rate));
  const float peakRelease = 1.0f - std::exp2(-1.0f / (0.05f * rate));
  float level = 0.01f, peak = 0.01f, shown = 0.0f, hold = FLT_MAX;
  constexpr std::size_t kBlock = 441;
  for (std::size_t at = 0; at + kBlock <= in.left.size(); at += kBlock) {
    std::vector<float> l(in.left.begin() + static_cast<std::ptrdiff_t>(at), in.left.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
    std::vector<float> r(in.right.begin() + static_cast<std::ptrdiff_t>(at), in.right.begin() + static_cast<std::ptrdiff_t>(at + kBlock));
    h.processAll(l, r, static_cast<std::int32_t>(kBlock));
    // The values the DSP reads (they pass through the mappers on their way to the DSP side).
    const float threshold = h.ownValue(Threshold), pre = h.ownValue(InputGain) / threshold;
    for (std::size_t k = at; k < at + kBlock; ++k) {
      const float x = std::max(std::fabs(in.left[k] * pre), std::fabs(in.right[k] * pre));
      const float target = x * threshold;
      level += (target - level) * (target > level ? 1.0f : levelRelease);
      float peakTarget = level;
      if (level > shown)
        hold = 0.0f;
      else if (hold < 0.5f)
        peakTarget = shown;
      hold += 1.0f / rate;
      peak += (peakTarget - peak) * (peakTarget > peak ? 1.0f : peakRelease);
      shown = peak;
    }
    ASSERT_FLOAT_EQ(h.ownValue(CurrentGain), level) << at;
    ASSERT_FLOAT_EQ(h.ownValue(CurrentPeak), shown) << at;
  }
}

TEST(LimiterDsp, LookAheadLengths) {
  const std::pair<float, std::int32_t> cases[] = {{8000, 16},   {22050, 44},   {44100, 88},   {48000, 96},
                                                  {88200, 176}, {96000, 192},  {176400, 356}, {192000, 384},
                                                  {384000, 768}, {510250, 1024}, {1e6f, 1024}, {2249, 4},
                                                  {100, 4},     {0, 4},        {NAN, 4}};
  for (const auto& [rate, length] : cases) EXPECT_EQ(lookAheadLength(rate), length) << rate;
}

TEST(LimiterDsp, ImpulseComesOutAfterTheLatency) {
  for (const auto& [rate, latency] :
       {std::pair{44100.0f, 87}, std::pair{48000.0f, 95}, std::pair{96000.0f, 191}, std::pair{192000.0f, 383}}) {
    EffectHarness h(kCode, rate);
    EXPECT_EQ(h.latency(), latency);
    Signal s{std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f)};
    s.left[1000] = 0.5f;
    s.right[1000] = -0.25f;
    h.processAll(s.left, s.right, 512);
    const auto at = std::max_element(s.left.begin(), s.left.end()) - s.left.begin();
    EXPECT_EQ(at, 1000 + latency) << rate;
    EXPECT_EQ(s.left[static_cast<std::size_t>(1000 + latency)], 0.5f);
    EXPECT_EQ(s.right[static_cast<std::size_t>(1000 + latency)], -0.25f);
  }
}

TEST(LimiterDsp, QuietInputPassesBitExactAtUnity) {
  EffectHarness h(kCode);
  const Signal in = noise(20000, 0.9f, 7);
  Signal out = in;
  h.processAll(out.left, out.right, 300);
  const std::size_t lat = 87;
  for (std::size_t i = 0; i < lat; ++i) ASSERT_EQ(out.left[i], 0.0f);
  for (std::size_t i = 0; i + lat < in.left.size(); ++i) {
    ASSERT_EQ(out.left[i + lat], in.left[i]) << i;
    ASSERT_EQ(out.right[i + lat], in.right[i]) << i;
  }
}

TEST(LimiterDsp, QuietInputTakesBothGains) {
  EffectHarness h(kCode);
  h.setParameter(L"Input gain", 0.5f);
  h.setParameter(L"Output gain", 1.5f);
  const Signal in = noise(5000, 0.9f, 8);
  Signal out = in;
  h.processAll(out.left, out.right, 512);
  for (std::size_t i = 0; i + 87 < in.left.size(); ++i)
    ASSERT_NEAR(out.left[i + 87], in.left[i] * 0.75f, 1e-6f) << i;
}

struct CeilingCase {
  const char* signal;
  float thresholdDb;
  float inputDb;
  float outputDb;
};

TEST(LimiterDsp, NoSampleAboveTheCeiling) {
  const float rate = 44100.0f;
  std::vector<CeilingCase> cases;
  for (float threshold : {-6.0f, -1.0f, 0.0f})
    for (float input : {0.0f, 6.0f, 12.0f})
      for (float output : {-3.0f, 0.0f, 3.0f})
        for (const char* signal : {"noise", "music", "sine"}) cases.push_back({signal, threshold, input, output});
  for (const auto& c : cases) {
    EffectHarness h(kCode, rate);
    h.setParameter(L"Threshold", gainOf(c.thresholdDb));
    h.setParameter(L"Input gain", gainOf(c.inputDb));
    h.setParameter(L"Output gain", gainOf(c.outputDb));
    const std::size_t n = 22050;
    // Up to 20 dB over the threshold before the input gain.
    const float level = gainOf(c.thresholdDb + 20.0f - c.inputDb);
    Signal s = std::string(c.signal) == "noise"   ? noise(n, level, 3)
               : std::string(c.signal) == "music" ? musicLike(n, rate, level)
                                                  : sine(n, rate, 997.0f, level);
    h.processAll(s.left, s.right, 512);
    const auto& model = static_cast<LimiterEditorModel&>(h.model());
    const float ceiling = model.outputGain.getValue() * model.threshold.getValue();
    EXPECT_LE(samplePeak(s), ceiling + 0x1p-20f)
        << c.signal << " threshold " << c.thresholdDb << " in " << c.inputDb << " out " << c.outputDb;
    if (c.inputDb == 12.0f && c.outputDb == 0.0f)
      std::cout << c.signal << " threshold " << c.thresholdDb << " dB: sample peak " << db(samplePeak(s))
                << " dB, true peak (4x) " << db(truePeak(s.left)) << " dB\n";
  }
}

TEST(LimiterDsp, SinesUpToTwentyDecibelsOver) {
  for (float over : {1.0f, 5.0f, 10.0f, 20.0f}) {
    EffectHarness h(kCode);
    h.setParameter(L"Threshold", gainOf(-1.0f));
    Signal s = sine(30000, 44100.0f, 440.0f, gainOf(-1.0f + over));
    h.processAll(s.left, s.right, 512);
    EXPECT_LE(samplePeak(s), static_cast<LimiterEditorModel&>(h.model()).threshold.getValue() + 0x1p-20f) << over;
    EXPECT_GT(samplePeak(s), gainOf(-1.5f)) << over;  // limited, not silenced
  }
}

TEST(LimiterDsp, SinglePeakIsFadedInAheadAndReleased) {
  EffectHarness h(kCode);
  Signal s{std::vector<float>(3000, 0.5f), std::vector<float>(3000, 0.5f)};
  s.left[1500] = s.right[1500] = 4.0f;
  h.processAll(s.left, s.right, 64);
  const std::size_t out = 1500 + 87;
  EXPECT_LE(s.left[out], 1.0f + 0x1p-20f);
  EXPECT_GT(s.left[out], 0.99f);
  // The reduction starts within the window before the peak and falls monotonically towards it.
  EXPECT_EQ(s.left[out - 88], 0.5f);
  EXPECT_LT(s.left[out - 1], 0.5f);
  for (std::size_t i = out - 86; i < out; ++i) EXPECT_LE(s.left[i], s.left[i - 1]) << i;
  // Released afterwards: the excess over full scale (3) halves every release time (23 ms).
  EXPECT_NEAR(s.left[out + 1], 0.5f / 4.0f, 1e-3f);
  EXPECT_NEAR(s.left[out + 1014], 0.5f / (1.0f + 1.5f), 2e-3f);
  for (std::size_t i = out + 2; i < out + 1300; ++i) EXPECT_GE(s.left[i], s.left[i - 1]) << i;
}

TEST(LimiterDsp, AttackWeights) {
  EffectHarness h(kCode);
  auto* dsp = static_cast<LimiterMasterDsp*>(h.master())->voice(0);
  const auto& w = dsp->attackTable();
  EXPECT_EQ(dsp->lookAhead(), 88);
  EXPECT_EQ(w[0], 1.0f);
  const double x = 1.0 / 88;
  EXPECT_FLOAT_EQ(w[87], static_cast<float>((3 - 2 * x) * x * x));
  for (int j = 1; j < 88; ++j) EXPECT_LT(w[static_cast<std::size_t>(j)], w[static_cast<std::size_t>(j - 1)]);
}

TEST(LimiterDsp, GainChangesRampOverOneSubBlock) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.25f), r(64, 0.25f);
  for (int b = 0; b < 4; ++b) {
    std::fill(l.begin(), l.end(), 0.25f);
    std::fill(r.begin(), r.end(), 0.25f);
    h.process(l.data(), r.data(), 64);
  }
  h.setParameter(L"Output gain", 2.0f);
  std::fill(l.begin(), l.end(), 0.25f);
  std::fill(r.begin(), r.end(), 0.25f);
  h.process(l.data(), r.data(), 64);
  for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(l[static_cast<std::size_t>(k)], 0.25f * (1.0f + (k + 1) / 64.0f)) << k;
  // The same value again: no ramp.
  std::fill(l.begin(), l.end(), 0.25f);
  h.process(l.data(), r.data(), 64);
  for (float v : l) EXPECT_EQ(v, 0.5f);
}

TEST(LimiterDsp, NoRampAfterWaking) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.25f), r(64, 0.25f);
  h.process(l.data(), r.data(), 64);
  auto* dsp = static_cast<LimiterMasterDsp*>(h.master())->voice(0);
  for (int b = 0; b < 10; ++b) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    h.process(l.data(), r.data(), 64);
  }
  ASSERT_TRUE(dsp->isSleeping());
  h.setParameter(L"Input gain", 2.0f);
  std::fill(l.begin(), l.end(), 0.25f);
  std::fill(r.begin(), r.end(), 0.25f);
  for (int b = 0; b < 3; ++b) {
    std::fill(l.begin(), l.end(), 0.25f);
    h.process(l.data(), r.data(), 64);
  }
  EXPECT_FALSE(dsp->isSleeping());
  // After the latency the doubled input comes out at once, without a ramp.
  EXPECT_EQ(l[63], 0.5f);
  EXPECT_EQ(l[87 - 64 + 1 - 64 + 64], 0.5f);
}

TEST(LimiterDsp, MetersFollowTheLevel) {
  EffectHarness h(kCode);
  EXPECT_EQ(h.ownValue(CurrentAttenuation), 1.0f);
  Signal s = sine(8820, 44100.0f, 200.0f, 2.0f);
  h.processAll(s.left, s.right, 512);
  EXPECT_LT(h.ownValue(CurrentAttenuation), 0.75f);
  EXPECT_GT(h.ownValue(CurrentPeak), 1.5f);
  EXPECT_GT(h.ownValue(CurrentGain), 0.1f);
  // Silence: the meters fall, attenuation goes back to 1 while the Dsp sleeps.
  Signal quiet{std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f)};
  h.processAll(quiet.left, quiet.right, 512);
  EXPECT_EQ(h.ownValue(CurrentAttenuation), 1.0f);
  EXPECT_LT(h.ownValue(CurrentPeak), 0.01f);
}

TEST(LimiterDsp, NonFiniteInputGivesFiniteOutput) {
  EffectHarness h(kCode);
  Signal s = noise(8000, 0.5f, 11);
  const Signal clean = s;
  s.left[100] = NAN;
  s.right[200] = INFINITY;
  s.left[300] = -INFINITY;
  h.processAll(s.left, s.right, 512);
  for (std::size_t i = 0; i < s.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(s.left[i]) && std::isfinite(s.right[i])) << i;
  }
  // The bad samples came out as silence and everything after them unchanged.
  EXPECT_EQ(s.left[100 + 87], 0.0f);
  for (std::size_t i = 400; i + 87 < s.left.size(); ++i) ASSERT_EQ(s.left[i + 87], clean.left[i]) << i;
}

}  // namespace
}  // namespace corvessa::limiter
