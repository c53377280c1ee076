// The Ladder Filter: host order and texts, the linear ladder against its analytic response, DC
// gains, oversampling factors, the saturating path's DC blocker and the one-block cross-fade.
#include "Ladder.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa::ladder {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnla");

// The downcast is unchecked: the harness must have been made with kCode. The reference is into the
// harness's master.
LadderDsp& voice(EffectHarness& h) { return *static_cast<LadderMasterDsp*>(h.master())->voice(0); }

TEST(LadderModel, HostOrderAndTexts) {
  ASSERT_TRUE(registerLadder());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  // The position in this list is the index a host passes to setParameter; the audio path test
  // relies on 0, 4 and 5 being Cutoff, Topology and Saturate.
  const wchar_t* names[] = {L"Cutoff", L"Resonance", L"Drive", L"Bias", L"Topology", L"Saturate", L"Enabled"};
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  // Compared by address: the host must reach the very object held in the defaults, not another
  // with the same name.
  EXPECT_EQ(m.automatableParameter(6).get(), &m.defaults().enabled);
  auto& l = dynamic_cast<LadderEditorModel&>(m);
  const auto& t = *l.topology.getFormatter();
  EXPECT_EQ(t.format(0), L"Transistor");
  EXPECT_EQ(t.format(1), L"Diode");
  // A value outside the two choices formats as empty text.
  EXPECT_EQ(t.format(2), L"");
  // A lone lower-case "d" is enough for Diode, while empty or unknown text falls back to 0.
  struct Case {
    const wchar_t* text;
    std::int32_t value;
  } cases[] = {{L"", 0}, {L"TRANS", 0}, {L"d", 1}, {L"Diode", 1}, {L"x", 0}};
  for (const auto& c : cases) EXPECT_EQ(t.parse(c.text), c.value) << std::wstring(c.text);
  // 20 x log10(177.82794) is 45; the unit follows a narrow no-break space.
  EXPECT_EQ(l.drive.getFormatter()->format(177.82794f), L"+45.00\u202FdB");
  EXPECT_EQ(l.saturate.getFormatter()->format(1), L"On");
  EXPECT_EQ(l.saturate.getFormatter()->format(0), L"Off");
}

// The ladder ramps its own settings across one block; a host change carrying a glide length
// must therefore land on the record at once, or the two glides stack and a step takes two blocks.
TEST(LadderModel, HostChangesWithAGlideLandOnTheRecordAtOnce) {
  struct Case {
    int own;
    float target;
  } cases[] = {{Cutoff, 5000.0f}, {Resonance, 1.0f}, {Drive, 100.0f}, {Bias, -0.5f}};
  for (const auto& c : cases) {
    LadderDspModel m;
    int flat = -1;
    // Own and flat indexes are separate numberings, so the flat one is found by the parameter's
    // address; -1 is left if there is no match.
    for (int i = 0; i < m.flatParameterCount(); ++i)
      if (&m.flatParameter(i) == &m.getParameter(c.own)) flat = i;
    ASSERT_GE(flat, 0) << c.own;
    EXPECT_TRUE(m.getParameter(c.own).modulatable) << c.own;
    // The change carries a length of 64 but only 16 are processed, so a value still gliding would
    // be short of its target here.
    m.queueParameterChange(static_cast<std::uint32_t>(flat), ParameterRawData::fromFloat(c.target), 0, 64);
    m.processParameterChanges(16);
    EXPECT_FLOAT_EQ(m.getParameter(c.own).value.asFloat(), c.target) << c.own;
    EXPECT_TRUE(m.ramps().empty()) << c.own;
  }
}

// Amplitude of a steady sine through the filter, measured over one second after one second.
double sineGainDb(EffectHarness& h, double f) {
  const double fs = h.sampleRate();
  const std::size_t n = static_cast<std::size_t>(fs);
  std::vector<float> l(2 * n), r(2 * n);
  // Amplitude 0.1, the same in both channels; the final division by 0.1 turns the measured
  // amplitude into a gain.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * f * i / fs));
  h.processAll(l, r, 64);
  double sc = 0.0, cc = 0.0;
  // The first second is left out so that the start-up, and what an earlier sine left in the same
  // harness, has died away. Correlating with sine and cosine makes the result independent of the
  // filter's phase shift. At a whole rate and frequency the second holds whole cycles, so the
  // cross terms cancel.
  for (std::size_t i = n; i < 2 * n; ++i) {
    const double ph = 2.0 * std::numbers::pi * f * i / fs;
    sc += l[i] * std::sin(ph);
    cc += l[i] * std::cos(ph);
  }
  // A sine passed unchanged at 44100 gives sc = 0.1 x 22050 = 2205 and cc near 0; 2 x 2205 / 44100
  // / 0.1 is 1, hence 0 dB.
  return 20.0 * std::log10(2.0 * std::hypot(sc, cc) / static_cast<double>(n) / 0.1);
}

TEST(LadderDsp, LinearTransistorFollowsItsAnalyticResponse) {
  const double fs = 44100.0, fc = 1000.0;
  for (float res : {0.0f, 0.5f, 0.9f}) {
    EffectHarness h(kCode);
    h.setParameter(L"Cutoff", static_cast<float>(fc));
    h.setParameter(L"Resonance", res);
    std::vector<float> warm(64, 0.0f), warmR(64, 0.0f);
    h.process(warm.data(), warmR.data(), 64);  // the values reach the DSP records with a block
    // Read back from the DSP side, so the expected curve uses the values the filter really has
    // rather than the ones asked for.
    const double cutoff = h.ownValue(Cutoff), r = h.ownValue(Resonance);
    const double g = std::tan(std::numbers::pi * cutoff / fs);
    // The compensation sets the gain at DC: with r = 0.5, fb is -1.96 and comp is 0.875 x 2.96 =
    // 2.59, and 2.59 / (1 + 1.96) leaves 0.875, which is 1 - 0.25 r.
    const double fb = -3.92 * r, comp = (1.0 - 0.25 * r) * (1.0 + 3.92 * r);
    for (double f : {50.0, 200.0, 500.0, 800.0, 1000.0, 1300.0, 2000.0, 4000.0, 8000.0}) {
      const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
      // One pole by the bilinear transform, with g prewarped by the tangent. At DC zi is 1 and p
      // is 2g / 2g = 1.
      const std::complex<double> p = g * (1.0 + zi) / ((1.0 + g) + (g - 1.0) * zi);
      const std::complex<double> p4 = p * p * p * p;
      // Four equal poles in a row with the feedback closed around them.
      const double expected = 20.0 * std::log10(std::abs(comp * p4 / (1.0 - fb * p4)));
      // Very quiet points are not measured: without resonance 8000 Hz lies near -76 dB and is
      // skipped, while 4000 Hz at about -50 dB is kept.
      if (expected < -60.0) continue;
      EXPECT_NEAR(sineGainDb(h, f), expected, 0.1) << "r " << r << " f " << f << " fc " << cutoff;
    }
  }
}

// Feeds a constant and returns the last left sample. The buffers are refilled for each block
// because process() overwrites them with its output.
float settledDc(EffectHarness& h, float value, int blocks) {
  std::vector<float> l(64), r(64);
  for (int b = 0; b < blocks; ++b) {
    std::fill(l.begin(), l.end(), value);
    std::fill(r.begin(), r.end(), value);
    h.process(l.data(), r.data(), 64);
  }
  return l[63];
}

TEST(LadderDsp, DcGainInBothLinearTopologies) {
  for (int topology : {0, 1})
    for (float res : {0.0f, 0.4f, 1.0f}) {
      EffectHarness h(kCode);
      h.setParameter(L"Topology", static_cast<float>(topology));
      h.setParameter(L"Resonance", res);
      // 2000 blocks are 128000 samples, time for the ladder to settle; dividing by the input
      // leaves the gain, 0.75 at full resonance.
      const float dc = settledDc(h, 0.5f, 2000) / 0.5f;
      EXPECT_NEAR(dc, 1.0f - 0.25f * h.ownValue(Resonance), 1e-3f)
          << topology << " " << res;
    }
}

// The saturating steps, one stage at a time as the scheme states them: midpoint estimates refined
// until the last evaluation gives the update (six evaluations transistor, five diode).
float transistorReference(float x, float (&s)[4], float fb, float b, float c, float d) {
  float S[4], m[4], delta[4];
  // Taken once from the old states; the passes below refine only the midpoint estimates.
  for (int k = 0; k < 4; ++k) S[k] = sat(c * s[k] + d);
  for (int k = 0; k < 4; ++k) m[k] = s[k];
  for (int it = 0; it < 6; ++it) {
    // All four deltas come from the estimates of the pass before; m is updated only after the last
    // of them. Updating stage by stage would give other values.
    delta[0] = b * (sat(c * (x + fb * m[3]) + d) - S[0]);
    for (int k = 1; k < 4; ++k) delta[k] = b * (sat(c * m[k - 1] + d) - S[k]);
    if (it < 5)
      for (int k = 0; k < 4; ++k) m[k] = s[k] + delta[k];
  }
  // Must be read before the states move: the output is the midpoint s + delta, while the state
  // goes on by 2 x delta.
  const float out = s[3] + delta[3];
  for (int k = 0; k < 4; ++k) s[k] += 2.0f * delta[k];
  return out;
}

float diodeReference(float x, float (&s)[4], float fb, float b, float c, float d) {
  float m[4] = {s[0], s[1], s[2], s[3]}, delta[4] = {};
  // The first stage takes the full coefficient, the other three half of it.
  const float h = 0.5f * b;
  for (int it = 0; it < 5; ++it) {
    // Each stage is loaded by the one after it, so the differences of neighbours are saturated;
    // the last stage has no neighbour and uses its own state alone.
    delta[0] = b * (sat(c * (x + fb * m[3]) + d) - sat(c * (s[0] - m[1]) + d));
    delta[1] = h * (sat(c * (m[0] - m[1]) + d) - sat(c * (s[1] - m[2]) + d));
    delta[2] = h * (sat(c * (m[1] - m[2]) + d) - sat(c * (s[2] - m[3]) + d));
    delta[3] = h * (sat(c * (m[2] - m[3]) + d) - sat(c * s[3] + d));
    for (int k = 0; k < 4; ++k) m[k] = s[k] + delta[k];
  }
  for (int k = 0; k < 4; ++k) s[k] += 2.0f * delta[k];
  // Here m is updated on every pass, the last included, so m[3] already is the old s[3] +
  // delta[3].
  return m[3];
}

// The vector steps give the stage-at-a-time results bit for bit, whatever the states and values.
TEST(LadderDsp, VectorStepsMatchTheStageAtATimeScheme) {
  // A fixed seed, so a failing trial number names the same inputs on every run with the same
  // library.
  std::mt19937 g(11);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f), pos(0.01f, 1.0f);
  for (std::int32_t topology : {0, 1})
    for (int trial = 0; trial < 2000; ++trial) {
      float s[4], ref[4];
      for (int k = 0; k < 4; ++k) s[k] = ref[k] = u(g);
      // The feedback runs from about -0.04 to -4 for the transistor and four times as far for the
      // diode; c spans about 0.27 to 17.1 and d stays within 0.8 of zero.
      const float x = u(g), fb = -4.0f * pos(g) * (topology ? 4.0f : 1.0f), b = pos(g), c = 0.1f + 17.0f * pos(g),
                  d = 0.8f * u(g) / 1.5f;
      const float expected = topology == 0 ? transistorReference(x, ref, fb, b, c, d) : diodeReference(x, ref, fb, b, c, d);
      const float got = saturatingStep(topology, x, s, fb, b, c, d);
      // Compared exactly, with no tolerance: regrouping the arithmetic in either form can fail
      // here.
      ASSERT_EQ(got, expected) << topology << " " << trial;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(s[k], ref[k]) << topology << " " << trial << " stage " << k;
    }
}

TEST(LadderDsp, SaturatingPathBlocksDc) {
  for (int topology : {0, 1}) {
    EffectHarness h(kCode);
    h.setParameter(L"Saturate", 1);
    h.setParameter(L"Topology", static_cast<float>(topology));
    h.setParameter(L"Bias", 0.5f);
    // The linear path passes a constant at 1 - 0.25 r; here both the 0.3 input and the offset made
    // by the bias must fade out.
    EXPECT_NEAR(settledDc(h, 0.3f, 4000), 0.0f, 1e-3f) << topology;
  }
}

TEST(LadderDsp, OversamplingFactorPerRate) {
  // Rate times factor is at least 220500 in each row (44100 x 5, 22050 x 10) except at 8000, where
  // 16 gives 128000.
  struct Case {
    float rate;
    int factor;
  } cases[] = {{44100, 5}, {48000, 5}, {88200, 3}, {96000, 3}, {176400, 2}, {192000, 2}, {22050, 10}, {8000, 16}};
  for (const auto& c : cases) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(voice(h).oversamplingFactor(), c.factor) << c.rate;
  }
}

// The phase runs on from block to block, so blocks 0, 1, 2 and so on join into one unbroken sine
// with an offset of 0.2. The same b gives the same samples, so each harness can be fed alike.
std::vector<float> block(int b) {
  std::vector<float> v(64);
  for (int k = 0; k < 64; ++k) v[k] = 0.4f * std::sin(0.05f * static_cast<float>(64 * b + k)) + 0.2f;
  return v;
}

// A Saturate or Topology toggle: one block mixes the old path into the new one with smoothstep
// weights; the new path starts from clean states and runs alone from the next block.
TEST(LadderDsp, ToggleCrossFadesWithinOneBlock) {
  for (const wchar_t* name : {L"Saturate", L"Topology"}) {
    // "old" never toggles and stands for the outgoing path; "fresh" has the new setting from the
    // start and first runs at block 10, so it stands for the incoming path from clean states.
    EffectHarness toggled(kCode), old(kCode), fresh(kCode);
    fresh.setParameter(name, 1);
    for (EffectHarness* h : {&toggled, &old}) h->setParameter(L"Resonance", 0.6f);
    fresh.setParameter(L"Resonance", 0.6f);
    for (int b = 0; b < 10; ++b) {
      auto l = block(b), r = block(b);
      toggled.process(l.data(), r.data(), 64);
      l = block(b), r = block(b);
      old.process(l.data(), r.data(), 64);
    }
    toggled.setParameter(name, 1);
    auto tl = block(10), tr = block(10);
    toggled.process(tl.data(), tr.data(), 64);
    auto ol = block(10), orr = block(10);
    old.process(ol.data(), orr.data(), 64);
    auto fl = block(10), fr = block(10);
    fresh.process(fl.data(), fr.data(), 64);
    // The weight of the first frame is 0, so it must be the old path's exactly.
    EXPECT_EQ(tl[0], ol[0]) << name;
    for (int i = 1; i < 64; ++i) {
      // Halfway, at i = 32, t and w are both 0.5.
      const float t = i / 64.0f, w = t * t * (3.0f - 2.0f * t);
      EXPECT_NEAR(tl[i], ol[i] + w * (fl[i] - ol[i]), 1e-5f) << name << " " << i;
    }
    // At i = 63 the weight is about 0.9993, so a trace of the old path remains in the block's last
    // frame.
    EXPECT_NE(tl[63], fl[63]) << name;
    auto tl2 = block(11), tr2 = block(11), fl2 = block(11), fr2 = block(11);
    toggled.process(tl2.data(), tr2.data(), 64);
    fresh.process(fl2.data(), fr2.data(), 64);
    // Exact equality also shows that the new path's states are those of a filter that never ran
    // the old one.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(tl2[i], fl2[i]) << name << " " << i;
  }
}

TEST(LadderDsp, CutoffIsLimitedBelowHalfTheRate) {
  auto render = [](float cutoff) {
    EffectHarness h(kCode, 32000.0f);
    h.setParameter(L"Cutoff", cutoff);
    std::vector<float> l(4096), r(4096);
    // A broadband input, so that a change of cutoff shows in the samples.
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = (i % 37 == 0) ? 0.7f : -0.05f;
    h.processAll(l, r, 64);
    return l;
  };
  // Half of 32000 is 16000: both settings above it must render the same samples, while 15000 still
  // makes a difference.
  EXPECT_EQ(render(20480.0f), render(16500.0f));
  EXPECT_NE(render(20480.0f), render(15000.0f));
}

TEST(LadderDsp, BiasScalesTheSaturatingCutoffGain) {
  auto target = [](float bias) {
    EffectHarness h(kCode);
    h.setParameter(L"Saturate", 1);
    h.setParameter(L"Bias", bias);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    h.process(l.data(), r.data(), 64);
    return voice(h).cutoffGainTarget();
  };
  const float neutral = target(0.0f);
  // At full bias d is 0.8, the factor is 1 + 0.8 + 0.64 = 2.44, and 2.44 x 2.44 / (1 + 2 x 0.8) =
  // 2.2898462. At zero bias it is 1, and the sign drops out through |d| and d x d.
  EXPECT_NEAR(target(1.0f) / neutral, 2.2898462f, 1e-5f);
  EXPECT_NEAR(target(-1.0f) / neutral, 2.2898462f, 1e-5f);
}

// The cutoff gain multiplies g by the square of the bias factor, formed first, to the last bit.
TEST(LadderDsp, SaturatingCutoffGainSquaresTheBiasFactorFirst) {
  int differsFromTwice = 0;
  for (float cutoff : {1000.0f, 700.0f, 1234.0f, 3000.0f, 5000.0f, 9000.0f})
    for (float bias : {0.5f, -0.3f, 0.9f}) {
      SCOPED_TRACE(::testing::Message() << cutoff << " " << bias);
      EffectHarness h(kCode, 48000.0f);
      h.setParameter(L"Saturate", 1);
      h.setParameter(L"Cutoff", cutoff);
      h.setParameter(L"Bias", bias);
      std::vector<float> l(64, 0.1f), r(64, 0.1f);
      h.process(l.data(), r.data(), 64);
      // The DSP side's values of the two positions.
      volatile float angle = 3.1415927f * h.ownValue(Cutoff);
      // The angle is taken at the oversampled rate: the factor at 48000 is 5.
      angle = angle / (5.0f * 48000.0f);
      // Volatile makes each step a stored float, so the compiler can't fuse or reorder operations
      // and change the last bits.
      volatile float g = std::tan(static_cast<float>(angle));
      volatile float d = 0.8f * h.ownValue(Bias);
      volatile float ad = std::fabs(static_cast<float>(d));
      volatile float s = 1.0f + ad + d * d;
      volatile float square = s * s;
      volatile float num = g * square;
      volatile float den = (1.0f + 2.0f * ad) * (1.0f + g);
      EXPECT_EQ(voice(h).cutoffGainTarget(), num / den);
      volatile float twice = g * s;
      twice = twice * s;
      // Counts the cases in which (g x s) x s rounds differently from g x (s x s).
      differsFromTwice += voice(h).cutoffGainTarget() != twice / den;
    }
  // Multiplying g by the factor twice gives other last bits.
  EXPECT_GT(differsFromTwice, 0);
}

}  // namespace
}  // namespace corvessa::ladder
