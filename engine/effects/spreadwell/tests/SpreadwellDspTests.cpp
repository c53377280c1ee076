// Spreadwell's signal path: "Amount" 0 passes the input bit for bit, the chain is an all-pass of
// the designed phase, a change of "Amount" cross-fades over one block, and the display data.
#include "Spreadwell.h"

#include "EffectHarness.h"

#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa::spreadwell {
namespace {

using effects::testing::EffectHarness;

constexpr double kPi = std::numbers::pi;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = u(g);
  return v;
}

void setUp(EffectHarness& h, int amount, float frequency, float pinch) {
  h.setParameter(L"Amount", static_cast<float>(amount));
  h.setParameter(L"Frequency", frequency);
  h.setParameter(L"Pinch", pinch);
}

TEST(SpreadwellDsp, AmountZeroIsBitExact) {
  for (float fs : {44100.0f, 96000.0f}) {
    EffectHarness h(kCode, fs);
    setUp(h, 0, 1000.0f, 16.0f);
    const auto l0 = noise(5000, 1), r0 = noise(5000, 2);
    auto l = l0, r = r0;
    h.processAll(l, r, 77);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
  }
}

// The response of the chain to a steady sine: the output's component at f over the input's.
std::complex<double> measured(int stages, double f0, double q, double f, double fs) {
  EffectHarness h(kCode, static_cast<float>(fs));
  setUp(h, stages, static_cast<float>(f0), static_cast<float>(q));
  const auto settle = static_cast<std::size_t>(fs * 0.6);
  const auto periods = static_cast<std::size_t>(std::ceil(0.1 * f));
  const auto span = static_cast<std::size_t>(std::llround(static_cast<double>(periods) * fs / f));
  std::vector<float> in(settle + span), l(settle + span), r(settle + span);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = l[i] = r[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * i / fs));
  h.processAll(l, r, 64);
  std::complex<double> out = 0.0, ref = 0.0;
  for (std::size_t i = settle; i < l.size(); ++i) {
    const auto w = std::polar(1.0, -2.0 * kPi * f * static_cast<double>(i) / fs);
    out += static_cast<double>(l[i]) * w;
    ref += static_cast<double>(in[i]) * w;
    EXPECT_EQ(l[i], r[i]);
  }
  return out / ref;
}

// Any Q: the magnitude stays 1 within float rounding, and the phase is that of the designed
// all-pass section taken `stages` times.
TEST(SpreadwellDsp, TheChainIsAnAllPassOfTheDesignedPhase) {
  const double fs = 48000.0, f0 = 1000.0;
  for (double q : {0.5, 1.0, 4.0, 16.0}) {
    BiquadSection s;
    designBiquad(s, BiquadType::AllPass, fs, f0, q, 0.0);
    for (double f : {100.0, 500.0, 950.0, 1000.0, 1050.0, 2000.0, 9000.0}) {
      SCOPED_TRACE(::testing::Message() << "Q " << q << " at " << f << " Hz");
      const std::complex<double> h = measured(16, f0, q, f, fs);
      EXPECT_NEAR(std::abs(h), 1.0, 2e-5);
      const std::complex<double> expected = std::pow(biquadResponse(s, f, fs), 16);
      EXPECT_NEAR(std::arg(h / expected), 0.0, 1e-3);
    }
  }
}

// The group delay, from the phase at f(1 +- 0.1 %): it follows the designed sections and is
// largest around "Frequency" (Q 1 and up; lower Qs delay the lows most).
TEST(SpreadwellDsp, GroupDelayPeaksAtTheFrequency) {
  const double fs = 48000.0, f0 = 1500.0;
  auto delay = [&](double q, double f) {
    const double d = 0.001 * f;
    return -std::arg(measured(8, f0, q, f + d, fs) / measured(8, f0, q, f - d, fs)) / (2.0 * kPi * 2.0 * d);
  };
  for (double q : {1.0, 4.0, 16.0}) {
    SCOPED_TRACE(q);
    BiquadSection s;
    designBiquad(s, BiquadType::AllPass, fs, f0, q, 0.0);
    const double d = 0.001 * f0;
    const double designed =
        -8.0 * std::arg(biquadResponse(s, f0 + d, fs) / biquadResponse(s, f0 - d, fs)) / (2.0 * kPi * 2.0 * d);
    const double atF = delay(q, f0);
    EXPECT_NEAR(atF, designed, 1e-3 * designed);
    // Eight stages of about 4 Q / w0 each.
    EXPECT_NEAR(atF, 8.0 * 4.0 * q / (2.0 * kPi * f0), 0.05 * atF);
    for (double f : {f0 / 2.0, f0 / 1.5, f0 * 1.5, f0 * 2.0}) EXPECT_LT(delay(q, f), atF) << f;
  }
}

// Runs one 64-frame block of `input` (both channels) and returns the left output.
std::vector<float> block(EffectHarness& h, const std::vector<float>& input) {
  auto l = input, r = input;
  h.process(l.data(), r.data(), static_cast<std::int32_t>(l.size()));
  return l;
}

TEST(SpreadwellDsp, AmountChangesCrossFadeOverOneBlock) {
  const std::vector<float> warm = noise(64 * 20, 3);
  std::vector<std::vector<float>> blocks;
  for (unsigned b = 0; b < 4; ++b) blocks.push_back(noise(64, 10 + b));

  // 16 -> 0: the block moves from the 16-stage chain to the dry input.
  EffectHarness h(kCode), sixteen(kCode);
  setUp(h, 16, 700.0f, 2.0f);
  setUp(sixteen, 16, 700.0f, 2.0f);
  for (std::size_t at = 0; at < warm.size(); at += 64) {
    std::vector<float> part(warm.begin() + static_cast<long>(at), warm.begin() + static_cast<long>(at) + 64);
    ASSERT_EQ(block(h, part), block(sixteen, part));
  }
  h.setParameter(L"Amount", 0.0f);
  const auto faded = block(h, blocks[0]);
  const auto wet = block(sixteen, blocks[0]);
  float weight = 1.0f;
  for (std::size_t i = 0; i < 64; ++i) {
    const float dry = blocks[0][i];
    EXPECT_EQ(faded[i], dry + weight * (wet[i] - dry)) << i;
    weight -= 1.0f / 64.0f;
  }
  EXPECT_EQ(block(h, blocks[1]), blocks[1]);  // dry from the next block on

  // 0 -> 4 after that: the stages start from rest, as in a unit that never ran them, and the
  // block moves from the dry input to the 4-stage chain.
  EffectHarness fresh(kCode), four(kCode);
  setUp(fresh, 0, 700.0f, 2.0f);
  setUp(four, 4, 700.0f, 2.0f);
  block(fresh, blocks[1]);
  h.setParameter(L"Amount", 4.0f);
  fresh.setParameter(L"Amount", 4.0f);
  const auto rising = block(h, blocks[2]);
  EXPECT_EQ(rising, block(fresh, blocks[2]));
  const auto fourStages = block(four, blocks[2]);  // a first block runs the current count alone
  weight = 0.0f;
  for (std::size_t i = 0; i < 64; ++i) {
    const float dry = blocks[2][i];
    EXPECT_EQ(rising[i], dry + weight * (fourStages[i] - dry)) << i;
    weight += 1.0f / 64.0f;
  }
  EXPECT_EQ(block(h, blocks[3]), block(four, blocks[3]));
}

// Waking after sleep starts with the current count and no cross-fade, with the states the
// stages had: the first stages match a unit that ran that count all along.
TEST(SpreadwellDsp, WakingUsesTheCurrentAmountWithoutAFade) {
  EffectHarness a(kCode), b(kCode);
  setUp(a, 12, 300.0f, 1.0f);
  setUp(b, 3, 300.0f, 1.0f);
  const auto sound = noise(64 * 10, 4);
  auto la = sound, ra = sound, lb = sound, rb = sound;
  a.processAll(la, ra, 64);
  b.processAll(lb, rb, 64);
  // Silence until both sleep (the ringing of the stages must die away first).
  std::vector<float> silence(64, 0.0f);
  for (int i = 0; i < 1000 && !(a.master()->dsp(0)->isSleeping() && b.master()->dsp(0)->isSleeping()); ++i) {
    block(a, silence);
    block(b, silence);
  }
  ASSERT_TRUE(a.master()->dsp(0)->isSleeping());
  ASSERT_TRUE(b.master()->dsp(0)->isSleeping());
  a.setParameter(L"Amount", 3.0f);
  // The three stages carry what they held when each unit fell asleep, which differs only below
  // the silence threshold; a fade from twelve stages would differ by the signal itself.
  const auto again = noise(64, 5);
  const auto outA = block(a, again), outB = block(b, again);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(outA[i], outB[i], 1e-4f) << i;
  EXPECT_EQ(dynamic_cast<SpreadwellDsp*>(a.master()->dsp(0))->previousStages(), 3);
}

// A rate change below 0.001 Hz keeps the stages running; a real one starts them from rest, with
// the frame's silence count restarted.
TEST(SpreadwellDsp, OnlyARealRateChangeResetsTheStages) {
  EffectHarness a(kCode), b(kCode);
  setUp(a, 8, 400.0f, 2.0f);
  setUp(b, 8, 400.0f, 2.0f);
  for (unsigned i = 0; i < 5; ++i) {
    const auto x = noise(64, 20 + i);
    ASSERT_EQ(block(a, x), block(b, x));
  }
  auto* voice = dynamic_cast<SpreadwellDsp*>(a.master()->dsp(0));
  ASSERT_NE(voice, nullptr);
  voice->setSampleRate(44100.0009f);
  EXPECT_EQ(voice->previousStages(), 8);
  const auto x = noise(64, 30);
  EXPECT_EQ(block(a, x), block(b, x));

  voice->setSampleRate(44100.5f);
  EXPECT_EQ(voice->previousStages(), -1);
  EXPECT_EQ(voice->silentCount(), std::numeric_limits<std::int32_t>::max());
  // From rest, at (almost) the same rate: what a fresh unit gives, not what the running one does.
  EffectHarness fresh(kCode);
  setUp(fresh, 8, 400.0f, 2.0f);
  const auto y = noise(64, 31);
  const auto fromRest = block(a, y), running = block(b, y), freshOut = block(fresh, y);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(fromRest[i], freshOut[i], 1e-4f) << i;
  EXPECT_NE(fromRest, running);
}

TEST(SpreadwellDsp, FrequencyAboveTheLimitIsDesignedAtTheLimit) {
  // At 32 kHz every "Frequency" above 0.49 of the rate (15680 Hz) is designed at that limit.
  EffectHarness a(kCode, 32000.0f), b(kCode, 32000.0f), c(kCode, 32000.0f);
  setUp(a, 8, 20000.0f, 1.0f);
  setUp(b, 8, 16000.0f, 1.0f);
  setUp(c, 8, 15000.0f, 1.0f);
  auto la = noise(2048, 6), ra = la, lb = la, rb = la, lc = la, rc = la;
  a.processAll(la, ra, 64);
  b.processAll(lb, rb, 64);
  c.processAll(lc, rc, 64);
  EXPECT_EQ(la, lb);
  EXPECT_NE(la, lc);
}

TEST(SpreadwellDsp, DisplayBlocksAndStreamCarryTheSignal) {
  EffectHarness h(kCode);
  setUp(h, 6, 500.0f, 3.0f);
  auto& dsp = dynamic_cast<SpreadwellDspModel&>(h.dspModel());
  auto& editor = dynamic_cast<SpreadwellEditorModel&>(h.model());
  ASSERT_EQ(dsp.display.inputBlock, editor.display.inputBlock);
  ASSERT_EQ(dsp.display.output, editor.display.output);
  const auto inL = noise(2048 + 100, 7), inR = noise(2048 + 100, 8);
  auto l = inL, r = inR;
  h.processAll(l, r, 64);
  DisplayBlock& input = *dsp.display.inputBlock;
  DisplayBlock& output = *dsp.display.outputBlock;
  ASSERT_TRUE(input.isReady());
  ASSERT_TRUE(output.isReady());
  for (std::size_t i = 0; i < 2048; ++i) {
    ASSERT_EQ(input.values()[i], inL[i] + inR[i]) << i;
    ASSERT_EQ(output.values()[i], l[i] + r[i]) << i;
  }
  // A full block keeps its values until the editor releases it.
  auto l2 = noise(256, 9), r2 = l2;
  h.processAll(l2, r2, 64);
  EXPECT_EQ(output.values()[0], l[0] + r[0]);
  std::vector<float> mid(4096);
  const int got = dsp.display.output->pop(mid.data(), 4096);
  ASSERT_EQ(got, 2048 + 100 + 256);
  for (std::size_t i = 0; i < 2148; ++i) ASSERT_EQ(mid[i], (l[i] + r[i]) * 0.5f) << i;
  // Nothing carries the display data in a state.
  EXPECT_EQ(h.savePreset().size(), 4u * (3 + 1 + 507));
}

// With several voices each channel is summed over the voices first; a display block holds the
// left sum plus the right sum. The two voices are driven here as a host drives them, each with a
// block of its own.
TEST(SpreadwellDsp, DisplayBlocksSumEachChannelOverTheVoices) {
  EffectHarness h(kCode, 44100.0f, 2);
  setUp(h, 6, 500.0f, 3.0f);
  auto* master = static_cast<SpreadwellMasterDsp*>(h.master());
  ASSERT_EQ(master->count(), 2);
  auto& dsp = dynamic_cast<SpreadwellDspModel&>(h.dspModel());
  const std::vector<float> in[2][2] = {{noise(2048, 11), noise(2048, 12)}, {noise(2048, 13), noise(2048, 14)}};
  std::vector<float> wantIn, wantOut;
  bool associationMatters = false;
  for (std::size_t b = 0; b < 2048; b += 64) {
    std::vector<float> io[2][2];
    ProcessContext context[2];
    for (int v = 0; v < 2; ++v) {
      for (int c = 0; c < 2; ++c)
        io[v][c].assign(in[v][c].begin() + static_cast<std::ptrdiff_t>(b), in[v][c].begin() + static_cast<std::ptrdiff_t>(b + 64));
      context[v].main.left = io[v][0].data();
      context[v].main.right = io[v][1].data();
      context[v].frames = 64;
    }
    master->beginBlock(context[0]);
    master->voice(0)->process(context[0]);
    master->voice(1)->process(context[1]);
    master->endBlock(context[0]);
    for (std::size_t i = 0; i < 64; ++i) {
      volatile float left = in[0][0][b + i] + in[1][0][b + i];
      volatile float right = in[0][1][b + i] + in[1][1][b + i];
      wantIn.push_back(left + right);
      volatile float outLeft = io[0][0][i] + io[1][0][i];
      volatile float outRight = io[0][1][i] + io[1][1][i];
      wantOut.push_back(outLeft + outRight);
      volatile float byVoice = io[0][0][i] + io[0][1][i];
      byVoice = byVoice + (io[1][0][i] + io[1][1][i]);
      if (byVoice != wantOut.back()) associationMatters = true;
    }
  }
  ASSERT_TRUE(associationMatters);
  DisplayBlock& input = *dsp.display.inputBlock;
  DisplayBlock& output = *dsp.display.outputBlock;
  ASSERT_TRUE(input.isReady());
  ASSERT_TRUE(output.isReady());
  for (std::size_t i = 0; i < 2048; ++i) {
    ASSERT_EQ(input.values()[i], wantIn[i]) << i;
    ASSERT_EQ(output.values()[i], wantOut[i]) << i;
  }
}

}  // namespace
}  // namespace corvessa::spreadwell
