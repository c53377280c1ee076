// The Transient Shaper's signal path: identity at zero amounts, the steady-state gain and the
// clipper against their formulas, onset and release times, the side input, sleep and meters,
// the diagnostic traces, and inputs that are not numbers.
#include "TransientShaper.h"

#include "EffectHarness.h"

#include <corvessa/dsp/DiagnosticPlot.h>
#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace corvessa::transientshaper {
namespace {

using effects::testing::EffectHarness;

TransientShaperDsp& voice(EffectHarness& h) { return static_cast<TransientShaperDsp&>(*h.master()->dsp(0)); }

float db(float ratio) { return 20.0f * std::log10(ratio); }

struct Amounts {
  float attack = 0.0f, pump = 0.0f, sustain = 0.0f, speed = 1.0f;
  bool clip = false;
};

void apply(EffectHarness& h, const Amounts& a) {
  auto& m = h.modelAs<TransientShaperEditorModel>();
  m.attack.setValue(a.attack, ChangeFlags::Interactive);
  m.pump.setValue(a.pump, ChangeFlags::Interactive);
  m.sustain.setValue(a.sustain, ChangeFlags::Interactive);
  m.speed.setValue(a.speed, ChangeFlags::Interactive);
  m.clip.setValue(a.clip ? 1 : 0, ChangeFlags::Interactive);
}

// Music-like noise with sharp onsets every 4000 samples.
std::vector<float> bursts(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = u(rng) * 0.8f * std::exp(-static_cast<float>(i % 4000) / 600.0f);
  return x;
}

TEST(TransientShaperDsp, ZeroAmountsPassTheInputExactly) {
  for (bool sideInput : {false, true}) {
    EffectHarness h(kCode);
    if (sideInput) h.modelAs<TransientShaperEditorModel>().sidechain.select(0);
    h.setParameter(L"Speed", 3.0f);
    auto l = bursts(20000, 1), r = bursts(20000, 2);
    auto side = bursts(20000, 3);
    const auto inL = l, inR = r;
    for (std::size_t at = 0; at < l.size(); at += 333) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(333, l.size() - at));
      h.process(l.data() + at, r.data() + at, n, {side.data() + at, side.data() + at});
    }
    EXPECT_EQ(l, inL) << sideInput;
    EXPECT_EQ(r, inR) << sideInput;
  }
}

// A constant input: the powers converge, both envelopes settle at their floor and the gain at
// 1.01^(3A) x 1.99^(3S), whatever the pump amount.
TEST(TransientShaperDsp, SteadyGainFollowsTheAmounts) {
  const float attacks[] = {-1.0f, -0.4f, 0.0f, 0.5f, 1.0f};
  const float sustains[] = {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f};
  for (float a : attacks)
    for (float s : sustains)
      for (float p : {0.0f, 1.0f}) {
        SCOPED_TRACE(::testing::Message() << "A " << a << " S " << s << " P " << p);
        EffectHarness h(kCode, 48000.0f);
        apply(h, {a, p, s, 1.0f, false});
        std::vector<float> l(96000, 0.25f), r(96000, -0.25f);  // two seconds: 20 pump half-lives
        h.processAll(l, r, 512);
        const float want = 3.0f * a * db(1.01f) + 3.0f * s * db(1.99f);
        EXPECT_NEAR(db(l.back() / 0.25f), want, 0.05f);
        EXPECT_NEAR(db(r.back() / -0.25f), want, 0.05f);
      }
  // The named case: "Sustain" at 1 lifts a steady sound by about 17.9 dB.
  EXPECT_NEAR(3.0f * db(1.99f), 17.93f, 0.01f);
}

TEST(TransientShaperDsp, ClipperCurve) {
  const std::pair<float, float> cases[] = {{0.0f, 0.0f},       {0.5f, 0.5f},         {0.9f, 0.9f},
                                           {-0.9f, -0.9f},     {1.0f, 0.9666667f},   {-1.0f, -0.9666667f},
                                           {2.0f, 0.99925f},   {-2.0f, -0.99925f},   {0.95f, 0.9428571f},
                                           {100.0f, 1.0f}};
  for (const auto& [x, y] : cases) EXPECT_NEAR(curve::clip(x), y, 1e-5f) << x;

  // Through the effect: the gain is exactly 1 at zero amounts, so the output is the curve.
  EffectHarness h(kCode);
  apply(h, {0.0f, 0.0f, 0.0f, 1.0f, true});
  std::vector<float> l{0.5f, 0.9f, 1.0f, -2.0f, 1.5f, -0.95f}, r{1.0f, -1.0f, 3.0f, 0.0f, -0.2f, 0.91f};
  const auto inL = l, inR = r;
  h.process(l.data(), r.data(), static_cast<std::int32_t>(l.size()));
  for (std::size_t i = 0; i < l.size(); ++i) {
    EXPECT_FLOAT_EQ(l[i], curve::clip(inL[i])) << i;
    EXPECT_FLOAT_EQ(r[i], curve::clip(inR[i])) << i;
  }
  EXPECT_NEAR(db(l[2]), db(0.9666667f), 0.05f);
}

// A loud onset after silence: e jumps to 1 at once, so the first loud sample gets 2^(3A); the
// pump then ducks right after the attack.
TEST(TransientShaperDsp, OnsetRaisesTheAttackAtOnce) {
  for (float a : {1.0f, 0.5f, -1.0f}) {
    EffectHarness h(kCode);
    apply(h, {a, 0.0f, 0.0f, 1.0f, false});
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    for (std::size_t i = 100; i < l.size(); ++i) l[i] = r[i] = 0.5f;
    h.process(l.data(), r.data(), 512);
    EXPECT_FLOAT_EQ(l[99], 0.0f);
    EXPECT_NEAR(l[100] / 0.5f, std::pow(2.0f, 3.0f * a), 1e-4f) << a;
  }
  EffectHarness h(kCode);
  apply(h, {0.0f, 1.0f, 0.0f, 1.0f, false});
  std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
  for (std::size_t i = 100; i < l.size(); ++i) l[i] = r[i] = 0.5f;
  h.processAll(l, r, 64);
  EXPECT_NEAR(l[100], 0.5f, 1e-6f);  // H = (1 - 1 + 1)^2 at the onset itself
  EXPECT_LT(l[100 + 1000], 0.45f);   // then e falls faster than m: H < 1
  EXPECT_GT(h.ownValue(PumpMeter), 0.0f);
}

// Samples from one level of an envelope above its floor to half of it.
double halfLifeSamples(const std::vector<float>& envelope, std::size_t from, float floor) {
  const float start = envelope[from] - floor;
  for (std::size_t i = from; i < envelope.size(); ++i)
    if (envelope[i] - floor <= 0.5f * start) {
      const float before = envelope[i - 1] - floor, after = envelope[i] - floor;
      return static_cast<double>(i - 1 - from) + (before - 0.5 * start) / (before - after);
    }
  return -1.0;
}

TEST(TransientShaperDsp, ReleaseHalfLivesFollowSpeed) {
  const float rate = 48000.0f;
  for (float speed : {0.2f, 1.0f, 5.0f}) {
    SCOPED_TRACE(speed);
    EffectHarness h(kCode, rate);
    apply(h, {0.0f, 0.0f, 0.0f, speed, false});
    auto& v = voice(h);
    std::vector<float> e, m;
    const std::size_t n = static_cast<std::size_t>(rate * 0.1f / speed * 3.0f) + 4800;  // 3 pump half-lives
    for (std::size_t i = 0; i < n; ++i) {
      float l = i < 10 ? 0.0f : 0.5f, r = l;  // a step, then steady
      h.process(&l, &r, 1);
      e.push_back(v.transientEnvelope());
      m.push_back(v.pumpEnvelope());
    }
    // From where the transient envelope has fallen to 0.2 (the detector is quiet well before).
    std::size_t from = 10;
    while (e[from] > 0.2f) ++from;
    const double want = 0.025 / speed * rate;
    EXPECT_NEAR(halfLifeSamples(e, from, 0.01f), want, want * 0.1);
    std::size_t fromPump = 10;
    while (m[fromPump] > 0.5f) ++fromPump;
    EXPECT_NEAR(halfLifeSamples(m, fromPump, 0.01f), 4.0 * want, 4.0 * want * 0.1);
  }
}

// Side input: "INPUT 3+4" is aux block 0.
TEST(TransientShaperDsp, LoudSideInputActsOnASilentMainAndKeepsTheVoiceAwake) {
  EffectHarness h(kCode);
  apply(h, {1.0f, 0.0f, 0.0f, 1.0f, false});
  h.modelAs<TransientShaperEditorModel>().sidechain.select(0);
  auto side = bursts(44100, 5);
  std::vector<float> l(64), r(64);
  float peakMeter = 0.0f;
  for (std::size_t at = 0; at + 64 <= side.size(); at += 64) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    h.process(l.data(), r.data(), 64, {side.data() + at, side.data() + at});
    peakMeter = std::max(peakMeter, h.ownValue(TransientMeter));
    EXPECT_FALSE(voice(h).isSleeping()) << at;
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
  }
  EXPECT_GT(peakMeter, 0.9f);

  // The side input shapes the main input: a steady main sound gets the side input's onsets.
  EffectHarness shaped(kCode);
  apply(shaped, {1.0f, 0.0f, 0.0f, 1.0f, false});
  shaped.modelAs<TransientShaperEditorModel>().sidechain.select(0);
  std::vector<float> main(8000, 0.25f), other(8000, 0.25f), click(8000, 0.0f);
  for (std::size_t i = 4000; i < 4100; ++i) click[i] = 0.9f;
  for (std::size_t at = 0; at < main.size(); at += 500)
    shaped.process(main.data() + at, other.data() + at, 500, {click.data() + at, click.data() + at});
  EXPECT_NEAR(main[3999] / 0.25f, std::pow(1.01f, 3.0f), 1e-4f);  // side input silent: steady gain
  EXPECT_NEAR(main[4000] / 0.25f, 8.0f, 1e-3f);                   // its onset: 2^3
}

TEST(TransientShaperDsp, SilentInputsPutTheVoiceToSleep) {
  struct Case {
    const char* what;
    std::int32_t hostKind;
    bool select;              // select the host's side input
    std::int32_t forceSource;  // >= 0: the DSP side's source set directly
    bool sideLoud;
    bool wantAsleep;
  };
  const Case cases[] = {
      {"no side input selected, loud side input", HostVst2, false, -1, true, true},
      {"side input selected and silent", HostVst2, true, -1, false, true},
      {"side input selected and loud", HostVst2, true, -1, true, false},
      {"stored source unknown to a knotlet", HostKnotlet, false, -1, true, true},
      {"source beyond the blocks carried", HostVst2, false, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EffectHarness h(kCode, 44100.0f, 1, c.hostKind);
    if (c.select) h.modelAs<TransientShaperEditorModel>().sidechain.select(0);
    if (c.hostKind == HostKnotlet) h.modelAs<TransientShaperEditorModel>().sidechain.select(0);  // kept by id, no DSP source
    auto& dsp = static_cast<TransientShaperDspModel&>(h.dspModel());
    if (c.forceSource >= 0) dsp.sidechain.requested.store(c.forceSource);
    std::vector<float> side(64, c.sideLoud ? 0.5f : 0.0f), l(64), r(64);
    for (int b = 0; b < 8; ++b) {
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      h.process(l.data(), r.data(), 64, {side.data(), side.data()});
    }
    EXPECT_EQ(voice(h).isSleeping(), c.wantAsleep);
    if (c.wantAsleep) {
      EXPECT_LE(h.ownValue(TransientMeter), curve::kEnvelopeFloor);  // the side input was never heard
    }
  }
}

TEST(TransientShaperDsp, MetersDecayWhileAsleepAndEmptyBlocksClearThem) {
  EffectHarness h(kCode);
  std::vector<float> l(2048, 0.0f), r(2048, 0.0f);
  for (std::size_t i = 0; i < 1024; ++i) l[i] = r[i] = 0.5f;
  h.processAll(l, r, 64);
  ASSERT_TRUE(voice(h).isSleeping());
  const float metersBefore = h.ownValue(PumpMeter) + h.ownValue(TransientMeter);
  const float m0 = voice(h).pumpEnvelope();
  std::vector<float> quiet(44100, 0.0f), quiet2(44100, 0.0f);  // ten pump half-lives
  h.processAll(quiet, quiet2, 64);
  EXPECT_TRUE(voice(h).isSleeping());
  EXPECT_LT(voice(h).pumpEnvelope(), m0);  // towards 0 while asleep, not held at the floor
  EXPECT_LT(voice(h).pumpEnvelope(), curve::kEnvelopeFloor);
  EXPECT_LE(h.ownValue(PumpMeter) + h.ownValue(TransientMeter), metersBefore);
  for (int meter : {TransientMeter, PumpMeter, SustainMeter}) {
    EXPECT_GE(h.ownValue(meter), 0.0f);
    EXPECT_LE(h.ownValue(meter), 1.0f);
  }

  // An empty sub-block writes 0 to all three and leaves the envelopes alone.
  EffectHarness busy(kCode);
  std::vector<float> a(200, 0.5f), b(200, 0.5f);
  busy.process(a.data(), b.data(), 200);
  ASSERT_GT(busy.ownValue(TransientMeter), 0.0f);
  const float e = voice(busy).transientEnvelope();
  ProcessContext empty;
  float x = 0.0f;
  empty.main.set(&x, &x);
  empty.frames = 0;
  voice(busy).process(empty);
  for (int meter : {TransientMeter, PumpMeter, SustainMeter}) EXPECT_EQ(busy.ownValue(meter), 0.0f) << meter;
  EXPECT_EQ(voice(busy).transientEnvelope(), e);
}

TEST(TransientShaperDsp, ResetReturnsToTheFloors) {
  EffectHarness h(kCode);
  std::vector<float> l(300, 0.5f), r(300, 0.5f);
  h.processAll(l, r, 64);
  h.resetDsps();
  EXPECT_EQ(voice(h).transientEnvelope(), curve::kEnvelopeFloor);
  EXPECT_EQ(voice(h).pumpEnvelope(), curve::kEnvelopeFloor);
  for (int meter : {TransientMeter, PumpMeter, SustainMeter}) EXPECT_EQ(h.ownValue(meter), 0.0f);
}

// The traces go only into a record the caller supplies with the context.
TEST(TransientShaperDsp, TracesFillASuppliedRecord) {
  EffectHarness h(kCode);
  apply(h, {1.0f, 0.5f, 0.5f, 1.0f, false});
  std::vector<float> warm(64, 0.0f), warm2(64, 0.0f);
  h.process(warm.data(), warm2.data(), 64);  // brings the values to the DSP side

  auto plot = std::make_unique<DiagnosticPlot>();
  std::vector<float> l(48, 0.0f), r(48, 0.0f);
  for (std::size_t i = 8; i < l.size(); ++i) l[i] = r[i] = 0.5f;
  const auto in = l;
  ProcessContext c;
  c.main.set(l.data(), r.data());
  c.frames = static_cast<std::int32_t>(l.size());
  c.plot = plot.get();
  h.master()->beginBlock(c);
  voice(h).process(c);

  const std::wstring names[] = {L"Transient", L"Sustain", L"Multiplier", L"Pump"};
  const std::uint32_t colours[] = {0xFFFFFF00u, 0xFF00FF00u, 0xFF00FFFFu, 0xFF8080FFu};
  for (int t = 0; t < 4; ++t) {
    ASSERT_NE(plot->names[static_cast<std::size_t>(t)], nullptr);
    EXPECT_EQ(plot->names[static_cast<std::size_t>(t)], names[t]);
    EXPECT_EQ(plot->colours[static_cast<std::size_t>(t)], colours[t]);
  }
  EXPECT_EQ(plot->names[4], nullptr);
  EXPECT_FLOAT_EQ(plot->traces[0][8], 1.0f);  // e at the onset
  for (std::size_t i = 8; i < l.size(); ++i) EXPECT_FLOAT_EQ(plot->traces[2][i] * in[i], l[i]) << i;
  EXPECT_FLOAT_EQ(plot->traces[1][8], 0.0f);  // 1 - m
  EXPECT_FLOAT_EQ(plot->traces[3][8], 1.0f);  // H
  EXPECT_EQ(plot->traces[0][48], 0.0f);        // nothing past the sub-block
}

// A non-finite sample counts as silence in the detector, so one damaged sample does not silence
// everything after it.
TEST(TransientShaperDsp, NonFiniteInputDoesNotPoisonTheEnvelopes) {
  EffectHarness h(kCode);
  apply(h, {0.5f, 0.5f, 0.5f, 1.0f, false});
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> l(4096, 0.25f), r(4096, 0.25f);
    l[100] = bad;
    h.processAll(l, r, 256);
    for (std::size_t i = 101; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i])) << i;
    EXPECT_TRUE(std::isfinite(voice(h).transientEnvelope()));
  }
}

}  // namespace
}  // namespace corvessa::transientshaper
