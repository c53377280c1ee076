// The 3-Band EQ's signal path: the steady-state response users set with the three gains, the
// glide between settings and the display feed.
#include "QuickEq.h"

#include "EffectHarness.h"

#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa::quickeq {
namespace {

using effects::testing::EffectHarness;

constexpr double kPi = std::numbers::pi;

// Gain in dB of a sine (integer frequency) through the effect: 4 s run, the last 2 s measured by
// projection on the probe's sine and cosine (whole cycles).
double responseDb(EffectHarness& h, double frequency) {
  const double rate = h.sampleRate();
  const std::size_t n = static_cast<std::size_t>(4 * rate), from = static_cast<std::size_t>(2 * rate);
  std::vector<float> l(n), r(n);
  for (std::size_t k = 0; k < n; ++k) l[k] = r[k] = static_cast<float>(0.25 * std::sin(2.0 * kPi * frequency * k / rate));
  h.processAll(l, r, 512);
  double s = 0.0, c = 0.0;
  for (std::size_t k = from; k < n; ++k) {
    const double w = 2.0 * kPi * frequency * k / rate;
    s += r[k] * std::sin(w);
    c += l[k] * std::cos(w);
    EXPECT_EQ(l[k], r[k]);
  }
  const double amplitude = 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n - from);
  return 20.0 * std::log10(amplitude / 0.25);
}

void set(EffectHarness& h, float low, float mid, float high) {
  h.setParameter(L"Low", low);
  h.setParameter(L"Mid", mid);
  h.setParameter(L"High", high);
}

TEST(QuickEqDsp, EachShelfIsAtHalfItsGainAtItsSplit) {
  EffectHarness h(kCode, 48000.0f);
  set(h, 6.0f, 0.0f, -6.0f);
  struct Case {
    double frequency, db;
  } cases[] = {{1.0, 6.00}, {220.0, 2.98}, {700.0, 0.00}, {2200.0, -2.98}, {20000.0, -6.00}};
  for (const auto& c : cases) EXPECT_NEAR(responseDb(h, c.frequency), c.db, 0.01) << c.frequency;
}

TEST(QuickEqDsp, OverlappingShelvesLiftTheMiddle) {
  EffectHarness h(kCode, 48000.0f);
  set(h, 16.0f, -16.0f, 16.0f);
  EXPECT_NEAR(responseDb(h, 700.0), -10.6, 0.05);
  // Low +16 against Mid -16: the low shelf carries +32 dB and the lows reach +16 dB.
  EXPECT_NEAR(responseDb(h, 2.0), 16.0, 0.05);
}

TEST(QuickEqDsp, EqualGainsAreAPlainGain) {
  for (float x : {-16.0f, -7.5f, 0.0f, 12.0f}) {
    EffectHarness h(kCode, 44100.0f);
    set(h, x, x, x);
    for (double f : {40.0, 1000.0, 15000.0}) EXPECT_NEAR(responseDb(h, f), x, 0.01) << x << " dB at " << f;
  }
}

TEST(QuickEqDsp, DefaultsPassTheSignalThrough) {
  EffectHarness h(kCode, 44100.0f);
  std::vector<float> l(4096), r(4096);
  for (std::size_t k = 0; k < l.size(); ++k) {
    l[k] = static_cast<float>(std::sin(0.01 * k * k) * 0.8);
    r[k] = (k % 13 == 0) ? 0.9f : -0.05f;
  }
  const auto inL = l, inR = r;
  h.processAll(l, r, 300);
  for (std::size_t k = 0; k < l.size(); ++k) {
    EXPECT_NEAR(l[k], inL[k], 1e-6f) << k;
    EXPECT_NEAR(r[k], inR[k], 1e-6f) << k;
  }
}

// A change between blocks glides across the next block instead of stepping.
TEST(QuickEqDsp, ASettingChangeGlidesAcrossTheNextBlock) {
  EffectHarness h(kCode, 48000.0f);
  std::vector<float> l(64 * 40, 0.5f), r(64 * 40, 0.5f);
  h.processAll(l, r, 64);
  set(h, 12.0f, 12.0f, 12.0f);
  std::vector<float> bl(64 * 40, 0.5f), br(64 * 40, 0.5f);
  h.processAll(bl, br, 64);
  EXPECT_NEAR(l.back(), 0.5f, 1e-5f);
  EXPECT_LT(bl[0], 0.6f);  // the first frame still sits near the old setting
  for (int k = 1; k < 64; ++k) EXPECT_GE(bl[k], bl[k - 1] - 1e-6f) << k;
  EXPECT_NEAR(bl.back(), 0.5f * std::pow(10.0f, 12.0f / 20.0f), 1e-3f);
}

// Designing at 22050 Hz limits the high split to 0.49 of the rate.
TEST(QuickEqDsp, SplitsAreLimitedBelowNyquist) {
  BiquadSection lowA, highA, lowB, highB;
  designShelves(lowA, highA, 0.0f, 0.0f, -9.0f, 220.0f, 15000.0f, 22050.0f);
  designBiquad(highB, BiquadType::HighShelf, 22050.0, 10804.5, kShelfQ, -9.0);
  EXPECT_DOUBLE_EQ(highA.a1, highB.a1);
  EXPECT_DOUBLE_EQ(highA.b0, highB.b0);
  EXPECT_TRUE(std::isfinite(highA.b1));
  (void)lowB;
}

// The display excerpt is the processed block's (left + right) / 2 over the voices that ran it.
TEST(QuickEqDsp, DisplayCarriesTheProcessedSignal) {
  std::vector<float> single;
  for (int voices : {1, 2}) {
    EffectHarness h(kCode, 44100.0f, voices);
    set(h, 3.0f, -2.0f, 5.0f);
    auto& m = dynamic_cast<QuickEqDspModel&>(h.dspModel());
    auto& e = dynamic_cast<QuickEqEditorModel&>(h.model());
    ASSERT_TRUE(m.displayStream);
    ASSERT_EQ(m.displayStream, e.displayStream);
    std::vector<float> l(64), r(64);
    for (int k = 0; k < 64; ++k) l[k] = 0.5f, r[k] = k % 2 ? 0.1f : -0.1f;
    h.process(l.data(), r.data(), 64);
    float out[64];
    ASSERT_EQ(m.displayStream->pop(out, 64), 64);
    if (voices == 1) {
      for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], (l[k] + r[k]) * 0.5f) << k;
      single.assign(out, out + 64);
    } else {
      for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], single[k]) << k;
    }
  }
}

// A host that runs both voices of a sub-block (as a lane with two voices does): the display
// sample is the sum of the voices' (left + right) / 2, in voice order; a sleeping voice adds 0.
TEST(QuickEqDsp, DisplaySumsTheVoicesThatRan) {
  EffectHarness h(kCode, 44100.0f, 2);
  set(h, 3.0f, -2.0f, 5.0f);
  std::vector<float> warmL(64, 0.0f), warmR(64, 0.0f);
  h.process(warmL.data(), warmR.data(), 64);  // the voices now hold the model and the setting
  auto& m = dynamic_cast<QuickEqDspModel&>(h.dspModel());
  auto* master = static_cast<QuickEqMasterDsp*>(h.master());
  ASSERT_EQ(master->count(), 2);
  float scratch[64];
  while (m.displayStream->pop(scratch, 64) > 0) {
  }

  struct Case {
    const char* what;
    bool secondSilent;
  } cases[] = {{"the second voice sleeps on silence", true}, {"both voices sound", false}};
  for (const Case& c : cases) {
    float l0[64], r0[64], l1[64], r1[64];
    for (int k = 0; k < 64; ++k) {
      l0[k] = 0.4f * std::sin(0.2f * k);
      r0[k] = 0.3f * std::cos(0.3f * k);
      l1[k] = c.secondSilent ? 0.0f : -0.25f + 0.01f * k;
      r1[k] = c.secondSilent ? 0.0f : 0.2f;
    }
    ProcessContext block0, block1;
    block0.frames = block1.frames = 64;
    block0.main.set(l0, r0);
    block1.main.set(l1, r1);
    block1.main.silent = c.secondSilent;
    master->beginBlock(block0);
    master->voice(0)->process(block0);
    master->voice(1)->process(block1);
    master->endBlock(block0);
    EXPECT_EQ(master->voice(1)->isSleeping(), c.secondSilent) << c.what;
    float out[64];
    ASSERT_EQ(m.displayStream->pop(out, 64), 64) << c.what;
    for (int k = 0; k < 64; ++k) {
      float expected = 0.0f + (l0[k] + r0[k]) * 0.5f;
      if (!c.secondSilent) expected += (l1[k] + r1[k]) * 0.5f;
      ASSERT_EQ(out[k], expected) << c.what << ", sample " << k;
    }
  }
}

// With nobody reading, the ring takes 65535 samples and drops the rest; once read it goes on.
TEST(QuickEqDsp, AnUnreadDisplayDropsTheNewestSamples) {
  EffectHarness h(kCode, 44100.0f);
  auto& m = dynamic_cast<QuickEqDspModel&>(h.dspModel());
  std::vector<float> l(70000, 0.3f), r(70000, 0.3f);
  h.processAll(l, r, 512);
  EXPECT_EQ(m.displayStream->readable(), 65535);
  std::vector<float> out(100);
  EXPECT_EQ(m.displayStream->pop(out.data(), 100), 100);
  std::vector<float> more(64, 0.3f), moreR(64, 0.3f);
  h.process(more.data(), moreR.data(), 64);
  EXPECT_EQ(m.displayStream->readable(), 65535 - 100 + 64);
  EXPECT_EQ(m.displayStream->pop(out.data(), 100), 100);
  EXPECT_EQ(out[99], 0.3f);
}

}  // namespace
}  // namespace corvessa::quickeq
