/*
 * Tests the band splitter against independent references: its own dry all-pass path, closed-form
 * filter responses, and a plain arithmetic copy of the section kernel. Enabled flags become a
 * packed list of bands and boundary splits, which Splitter feeds to the crossover block by block
 * while sending the same input through one dry all-pass per boundary. Filter state lives in the
 * crossover and the dry sections and carries over between blocks, so results depend on block
 * order. Comparisons are bit-exact where both sides do the same arithmetic and use a tolerance
 * where they round differently.
 */
#include "TestSignals.h"
#include <corvessa/braidline/Crossover.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace corvessa::braidline {
namespace {

using Flags = std::array<bool, kBandCount>;
constexpr Flags kAllBands = {true, true, true, true, true};

TEST(ActiveBands, BoundariesFollowTheEnabledLanes) {
  // A boundary takes the split just above the lower of its two neighbouring bands. With bands 0, 2
  // and 4 on, the boundaries use splits 0 and 2, and splits 1 and 3 drop out.
  struct Case {
    Flags enabled;
    int count;
    std::vector<int> bands;
    std::vector<int> splits;
  };
  const Case cases[] = {
      {kAllBands, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
      {{true, true, true, true, false}, 4, {0, 1, 2, 3}, {0, 1, 2}},   // top boundary at Split 3
      {{false, true, true, true, true}, 4, {1, 2, 3, 4}, {1, 2, 3}},   // lowest band up to Split 2
      {{true, false, true, false, true}, 3, {0, 2, 4}, {0, 2}},
      {{false, false, true, false, false}, 1, {2}, {}},
      {{false, false, false, false, false}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    ActiveBands a;
    a.boundarySplit[3] = 99;  // every field is written
    computeActiveBands(a, c.enabled);
    EXPECT_EQ(a.count, c.count);
    // The count is clamped at zero because with no lanes on, count - 1 would give -1.
    EXPECT_EQ(a.boundaryCount, c.count > 0 ? c.count - 1 : 0);
    EXPECT_EQ(std::vector<int>(a.bands, a.bands + a.count), c.bands);
    EXPECT_EQ(std::vector<int>(a.boundarySplit, a.boundarySplit + a.boundaryCount), c.splits);
    // Slots past the last boundary must read 0. The 99 planted above would survive in slot 3 if
    // unused entries were left alone.
    for (int m = a.boundaryCount; m < kSplitCount; ++m) EXPECT_EQ(a.boundarySplit[m], 0);
  }
}

// The crossover and dry all-passes of one voice, run the way the voice runs them.
struct Splitter {
  explicit Splitter(float rate, Flags enabled = kAllBands) : rate(rate), enabled(enabled) {
    crossover.init();
    crossover.setSampleRate(rate);
  }

  // Processes one block of n frames: band outputs by position, and the dry pair through the
  // all-passes of the active boundaries.
  void block(const float* inL, const float* inR, int n, std::vector<std::vector<float>>& bandsL,
             std::vector<std::vector<float>>& bandsR, std::vector<float>& dryL, std::vector<float>& dryR) {
    // The active set and the split frequencies are read afresh for each block, so a test can
    // change splits between two calls and the next block picks it up.
    ActiveBands a;
    computeActiveBands(a, enabled);
    crossover.activeCount = a.count;
    // Frequencies are packed by boundary position, not by split number: with bands 0, 2 and 4 on,
    // position 1 holds splits[2]. Count and frequencies must be in place before splitBands runs.
    for (int m = 0; m < a.boundaryCount; ++m) crossover.boundaryFrequencies[static_cast<std::size_t>(m)] = splits[static_cast<std::size_t>(a.boundarySplit[m])];
    // These buffers are uninitialised and hold kMaxBlock frames, so n must not exceed that. Just
    // the first a.count bands are read back.
    float outL[kBandCount][kMaxBlock], outR[kBandCount][kMaxBlock];
    float* pl[kBandCount] = {outL[0], outL[1], outL[2], outL[3], outL[4]};
    float* pr[kBandCount] = {outR[0], outR[1], outR[2], outR[3], outR[4]};
    splitBands(crossover, inL, inR, pl, pr, n);
    // Resizing to the same count keeps what earlier blocks appended. The enabled set should stay
    // fixed while a signal is recorded, or the bands end up with different lengths.
    bandsL.resize(static_cast<std::size_t>(a.count));
    bandsR.resize(static_cast<std::size_t>(a.count));
    for (int k = 0; k < a.count; ++k) {
      bandsL[static_cast<std::size_t>(k)].insert(bandsL[static_cast<std::size_t>(k)].end(), outL[k], outL[k] + n);
      bandsR[static_cast<std::size_t>(k)].insert(bandsR[static_cast<std::size_t>(k)].end(), outR[k], outR[k] + n);
    }
    float l[kMaxBlock], r[kMaxBlock];
    std::copy(inL, inL + n, l);
    std::copy(inR, inR + n, r);
    // The all-passes run in series and in place, each boundary with its own state per channel.
    // Sharing a section between channels or boundaries would mix their histories.
    for (int m = 0; m < a.boundaryCount; ++m) {
      crossoverDryAllPass(dryLeft[static_cast<std::size_t>(m)], l, n, rate, crossover.boundaryFrequencies[static_cast<std::size_t>(m)]);
      crossoverDryAllPass(dryRight[static_cast<std::size_t>(m)], r, n, rate, crossover.boundaryFrequencies[static_cast<std::size_t>(m)]);
    }
    dryL.insert(dryL.end(), l, l + n);
    dryR.insert(dryR.end(), r, r + n);
  }

  // Runs whole signals in blocks of the sizes given, cycling through them.
  void run(const std::vector<float>& inL, const std::vector<float>& inR, const std::vector<int>& sizes) {
    // Just the recordings are cleared. Filter states stay as they are, so a second run on the same
    // Splitter continues from the end of the first.
    bandsL.clear();
    bandsR.clear();
    dryL.clear();
    dryR.clear();
    std::size_t at = 0;
    for (std::size_t k = 0; at < inL.size(); ++k) {
      // The last block is cut to what remains. For 44100 samples and sizes 64, 37, 64, 1, 64, 63
      // (293 a cycle), 150 cycles cover 43950, then come 64, 37 and a final 49. The size list must
      // not be empty, and its entries must be positive for the loop to advance.
      const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sizes[k % sizes.size()]), inL.size() - at));
      block(inL.data() + at, inR.data() + at, n, bandsL, bandsR, dryL, dryR);
      at += static_cast<std::size_t>(n);
    }
  }

  // Adds the bands in float, in band order. It relies on each band being as long as the dry
  // recording, which block() ensures by appending n frames to both.
  std::vector<float> sumLeft() const {
    std::vector<float> sum(dryL.size(), 0.0f);
    for (const auto& b : bandsL)
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += b[i];
    return sum;
  }

  float rate;
  Flags enabled;
  std::array<float, kSplitCount> splits = kDefaultSplitFrequencies;
  Crossover crossover;
  std::array<SvfSection<1>, kSplitCount> dryLeft, dryRight;
  std::vector<std::vector<float>> bandsL, bandsR;
  std::vector<float> dryL, dryR;
};

using test::noise;

// Evaluates the response directly at f, so f need not fall on an FFT bin. For an impulse response
// this is the filter's transfer function, provided the recording is long enough for the tail to
// have died away.
std::complex<double> dtft(const std::vector<float>& h, double f, double rate) {
  std::complex<double> sum{};
  const double w = 2.0 * M_PI * f / rate;
  for (std::size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
  return sum;
}

// The bilinear image of the analog all-pass (s^2 - s w0/Q + w0^2) / (s^2 + s w0/Q + w0^2), its
// corner pre-warped to f0.
std::complex<double> analyticAllPass(double f, double f0, double rate) {
  const double w0 = 2.0 * rate * std::tan(M_PI * f0 / rate);
  const double omega = 2.0 * rate * std::tan(M_PI * f / rate);
  // The numerator is the conjugate of the denominator, so the magnitude is 1 at each frequency and
  // the phase alone carries information. At f = f0 the real part is 0 and the quotient is -1, half
  // a turn.
  const double re = w0 * w0 - omega * omega, im = omega * w0 / (1.0 / std::sqrt(2.0));
  return std::complex<double>(re, -im) / std::complex<double>(re, im);
}

// The magnitude of a bilinear fourth-order Linkwitz-Riley high-pass (a squared Butterworth) at f.
double lr4HighPassDb(double f, double fc, double rate) {
  // The factor 2 * rate of the bilinear transform is left out because it cancels in the ratio. At
  // f = fc the ratio is 1/2, which gives -6.02 dB.
  const double w0 = std::tan(M_PI * fc / rate), omega = std::tan(M_PI * f / rate);
  const double o4 = std::pow(omega, 4.0);
  return 20.0 * std::log10(o4 / (o4 + std::pow(w0, 4.0)));
}

class CrossoverAtRate : public ::testing::TestWithParam<float> {};

TEST_P(CrossoverAtRate, BandSumEqualsTheDryAllPassPath) {
  const float rate = GetParam();
  // One second of noise, with a different seed per channel so that swapped or shared channel state
  // would show up as an error.
  const auto inL = noise(static_cast<std::size_t>(rate), 7), inR = noise(static_cast<std::size_t>(rate), 11);
  // The last set has a gap at the bottom and one in the middle: bands 1, 3 and 4 meet at splits 1
  // and 3.
  for (const Flags& flags : {kAllBands, Flags{true, true, true, true, false}, Flags{false, true, false, true, true}}) {
    Splitter s(rate, flags);
    s.run(inL, inR, {64, 37, 64, 1, 64, 63});
    double worst = 0.0;
    for (std::size_t i = 0; i < inL.size(); ++i) {
      float sumL = 0.0f, sumR = 0.0f;
      for (std::size_t k = 0; k < s.bandsL.size(); ++k) {
        sumL += s.bandsL[k][i];
        sumR += s.bandsR[k][i];
      }
      worst = std::max({worst, std::abs(double{sumL} - s.dryL[i]), std::abs(double{sumR} - s.dryR[i])});
    }
    EXPECT_LT(worst, 1e-5) << rate << " Hz, " << s.bandsL.size() << " bands";
  }
}

TEST_P(CrossoverAtRate, BandSumIsTheAnalyticAllPassCascade) {
  const float rate = GetParam();
  // The transform treats these 16384 samples as the whole response, so the length has to cover the
  // ringing of the lowest split.
  std::vector<float> impulse(16384, 0.0f), silence(16384, 0.0f);
  impulse[0] = 1.0f;
  Splitter s(rate);
  s.run(impulse, silence, {64});
  const std::vector<float> h = s.sumLeft();
  // 41 frequencies spaced evenly on a log scale from 20 Hz to 20 kHz; k = 20 lands at about 632
  // Hz.
  for (int k = 0; k <= 40; ++k) {
    const double f = 20.0 * std::pow(1000.0, k / 40.0);
    std::complex<double> want = 1.0;
    for (float split : kDefaultSplitFrequencies) want *= analyticAllPass(f, split, rate);
    const std::complex<double> got = dtft(h, f, rate);
    EXPECT_NEAR(20.0 * std::log10(std::abs(got)), 0.0, 0.01) << f << " Hz at " << rate;
    // Taking the angle of the quotient avoids false errors at the wrap: phases of 3.14 and -3.14
    // differ by about 0.003 here, not by 6.28.
    EXPECT_NEAR(std::arg(got / want), 0.0, 0.01) << f << " Hz at " << rate;
  }
  // The lowest band is the Linkwitz-Riley low-pass: -6.02 dB at its split.
  EXPECT_NEAR(20.0 * std::log10(std::abs(dtft(s.bandsL[0], 169.0, rate))), -6.02, 0.05) << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, CrossoverAtRate, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

TEST(Crossover, OneBandIsTheInputBitExact) {
  const auto inL = noise(4096, 3), inR = noise(4096, 5);
  // A single band has no boundary, so no filter may touch it whichever lane it is. That is why
  // exact equality is demanded instead of a tolerance.
  for (int b = 0; b < kBandCount; ++b) {
    Flags flags{};
    flags[static_cast<std::size_t>(b)] = true;
    Splitter s(48000.0f, flags);
    s.run(inL, inR, {64, 17});
    ASSERT_EQ(s.bandsL.size(), 1u);
    EXPECT_EQ(s.bandsL[0], inL) << b;
    EXPECT_EQ(s.bandsR[0], inR) << b;
    EXPECT_EQ(s.dryL, inL) << b;  // and the dry path has no all-pass
  }
}

TEST(Crossover, WithLane5OffTheTopBandStartsAtSplit3) {
  const float rate = 48000.0f;
  std::vector<float> impulse(8192, 0.0f), silence(8192, 0.0f);
  impulse[0] = 1.0f;
  // The two splitters differ just in splits[3]. With the top lane off the boundaries use splits 0
  // to 2, so the outputs must match bit for bit.
  Splitter a(rate, {true, true, true, true, false}), b(rate, {true, true, true, true, false});
  b.splits[3] = 9000.0f;  // "Split 4 Frequency" has no effect
  a.run(impulse, silence, {64});
  b.run(impulse, silence, {64});
  ASSERT_EQ(a.bandsL.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(a.bandsL[k], b.bandsL[k]) << k;
  const auto db = [&](std::size_t band, double f) { return 20.0 * std::log10(std::abs(dtft(a.bandsL[band], f, rate))); };
  // The top band's lower edge is Split 3: there it is the Linkwitz-Riley high-pass at 1400 Hz
  // (-6.02 dB) times the tails of those at 169 and 488 Hz.
  const double edge = lr4HighPassDb(1400.0, 169.0, rate) + lr4HighPassDb(1400.0, 488.0, rate) + lr4HighPassDb(1400.0, 1400.0, rate);
  EXPECT_NEAR(lr4HighPassDb(1400.0, 1400.0, rate), -6.0206, 1e-4);
  EXPECT_NEAR(db(3, 1400.0), edge, 0.01);
  EXPECT_NEAR(db(3, 12000.0), 0.0, 0.05);  // and it reaches up to Nyquist
  EXPECT_LT(db(2, 12000.0), -40.0);
}

TEST(Crossover, SplitChangeRampsAcrossOneBlock) {
  const float rate = 48000.0f;
  std::vector<float> sine(64 * 40);
  // At 150 Hz the sine lies just under the default lowest split of 169 Hz, so band 0 carries a
  // strong signal and moving that split to 300 Hz visibly changes it.
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 150.0 * static_cast<double>(i) / rate));
  Splitter steady(rate), moved(rate);
  std::vector<std::vector<float>> sL, sR, mL, mR;
  std::vector<float> sdL, sdR, mdL, mdR;
  const int change = 30;
  for (int k = 0; k < 40; ++k) {
    if (k == change) moved.splits[0] = 300.0f;
    steady.block(sine.data() + 64 * k, sine.data() + 64 * k, 64, sL, sR, sdL, sdR);
    moved.block(sine.data() + 64 * k, sine.data() + 64 * k, 64, mL, mR, mdL, mdR);
  }
  const std::size_t at = 64 * change;
  // The first sample of the block still uses the old coefficients; by its end they are the new ones.
  for (int b = 0; b < kBandCount; ++b) EXPECT_EQ(mL[static_cast<std::size_t>(b)][at], sL[static_cast<std::size_t>(b)][at]) << b;
  const SvfCoefficients want = crossoverCoefficients(BiquadType::LowPass, rate, 300.0f);
  // Exact equality holds because the section stores the target itself after a block. Adding up
  // increments could leave it a rounding error away.
  EXPECT_EQ(moved.crossover.stages[0].lowA.coefficients.g, want.g);
  EXPECT_EQ(moved.crossover.stages[0].lowB.coefficients.r, want.r);
  EXPECT_NE(mL[0][at + 63], sL[0][at + 63]);
  // No step: band 0 moves no faster across the change than the steady sine makes it move.
  double steadyStep = 0.0, changeStep = 0.0;
  // Measuring starts at block 10 to leave out the filter's start-up. The window below covers the
  // ramping block and the one after it, so a jump at either end of the ramp would be caught.
  for (std::size_t i = 64 * 10; i < at; ++i) steadyStep = std::max(steadyStep, double{std::abs(mL[0][i] - mL[0][i - 1])});
  for (std::size_t i = at; i < at + 128; ++i) changeStep = std::max(changeStep, double{std::abs(mL[0][i] - mL[0][i - 1])});
  EXPECT_LT(changeStep, 1.1 * steadyStep);
}

// The section kernel and its ramp as plain arithmetic: the increment is (new - stored) / n and hp
// divides by 1 + 2Rg + g^2, in double, narrowed to float at the output. The double states show
// the last bit that the narrowed output mostly hides.
std::vector<float> referenceSection(const std::vector<float>& in, const std::vector<int>& blocks,
                                    const std::vector<SvfCoefficients>& targets, double& s1, double& s2) {
  std::vector<float> out(in.size());
  // The caller's s1 and s2 are overwritten here and hold the final states on return.
  s1 = 0.0, s2 = 0.0;
  SvfCoefficients stored{};
  bool first = true;
  std::size_t at = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const int n = blocks[b];
    const SvfCoefficients& t = targets[b];
    // The first block takes its target at once. Without this the coefficients would ramp up from
    // the zeroed stored set.
    if (first) stored = t, first = false;
    const double inc[5] = {(t.g - stored.g) / n, (t.r - stored.r) / n, (t.m0 - stored.m0) / n,
                           (t.m1 - stored.m1) / n, (t.m2 - stored.m2) / n};
    for (int i = 0; i < n; ++i, ++at) {
      // Each value is formed as start plus i times the increment, not by repeated addition, which
      // would round differently. Sample 0 uses the old value and the last one stops a step short:
      // with n = 64, sample 63 is 63/64 of the way.
      const double g = stored.g + i * inc[0], R = stored.r + i * inc[1];
      const double mHP = stored.m0 + i * inc[2], mBP = stored.m1 + i * inc[3], mLP = stored.m2 + i * inc[4];
      const double x = in[at];
      const double hp = (x - (2.0 * R + g) * s1 - s2) / (1.0 + 2.0 * R * g + g * g);
      const double bp = g * hp + s1;
      const double lp = g * bp + s2;
      // The states change only after hp, bp and lp have been formed from the old ones. Regrouping
      // these sums can alter the last bit and break the exact comparison.
      s1 = s1 + 2.0 * g * hp;
      s2 = s2 + 2.0 * g * bp;
      out[at] = static_cast<float>(mHP * hp + mBP * bp + mLP * lp);
    }
    // Storing the exact target makes the increments zero when the next block asks for the same
    // coefficients.
    stored = t;
  }
  return out;
}

TEST(Crossover, SectionKernelAndRampDivideAsWritten) {
  struct Case {
    BiquadType type;
    float rate;
    std::vector<int> blocks;
    std::vector<float> frequencies;
  };
  // Blocks and frequencies pair up by index, so both lists need equal length. The cases mix
  // repeated targets (no ramp), large jumps, a tiny move from 1400 to 1401 Hz, and a corner close
  // to Nyquist.
  const std::vector<Case> cases{
      {BiquadType::LowPass, 44100.0f, {64, 64, 64, 64}, {169.0f, 169.0f, 3000.0f, 3000.0f}},
      {BiquadType::HighPass, 48000.0f, {7, 49, 3, 64, 11}, {488.0f, 1400.0f, 90.0f, 90.0f, 15000.0f}},
      {BiquadType::AllPass, 96000.0f, {13, 64, 37, 5}, {4040.0f, 40.0f, 40.0f, 20000.0f}},
      {BiquadType::AllPass, 44100.0f, {64, 21, 64, 63}, {1400.0f, 1401.0f, 20.0f, 21608.0f}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::size_t total = 0;
    for (int n : c.blocks) total += static_cast<std::size_t>(n);
    const std::vector<float> in = noise(total, 40 + static_cast<int>(k));
    std::vector<SvfCoefficients> targets;
    for (float f : c.frequencies) targets.push_back(crossoverCoefficients(c.type, c.rate, f));
    SvfSection<1> section;
    std::vector<float> got(total);
    std::size_t at = 0;
    for (std::size_t b = 0; b < c.blocks.size(); ++b) {
      section.run(in.data() + at, got.data() + at, c.blocks[b], targets[b]);
      at += static_cast<std::size_t>(c.blocks[b]);
    }
    double s1 = 0.0, s2 = 0.0;
    EXPECT_EQ(got, referenceSection(in, c.blocks, targets, s1, s2)) << "case " << k;
    EXPECT_EQ(section.state[0][0], s1) << "case " << k;
    EXPECT_EQ(section.state[0][1], s2) << "case " << k;
  }
}

TEST(Crossover, DryPairIsTheTwoChannelsOneByOne) {
  auto l = noise(64 * 20, 21), r = noise(64 * 20, 22);
  // The copies must be taken before the loop, since the all-passes overwrite their buffers. Four
  // separate sections keep the paired and the single runs from sharing state.
  auto l2 = l, r2 = r;
  SvfSection<1> a, b, c, d;
  for (int k = 0; k < 20; ++k) {
    const float f = k < 10 ? 488.0f : 1000.0f;  // a ramping block too
    crossoverDryAllPass(a, b, l.data() + 64 * k, r.data() + 64 * k, 64, 44100.0f, f);
    crossoverDryAllPass(c, l2.data() + 64 * k, 64, 44100.0f, f);
    crossoverDryAllPass(d, r2.data() + 64 * k, 64, 44100.0f, f);
  }
  EXPECT_EQ(l, l2);
  EXPECT_EQ(r, r2);
}

TEST(Crossover, InitAndSampleRateRestartEverySection) {
  Crossover c;
  c.init();
  c.setSampleRate(48000.0f);
  // Two active bands mean one boundary, so stage 0 is the one that has to show a used state after
  // the split.
  c.activeCount = 2;
  c.boundaryFrequencies[0] = 500.0f;
  const auto inL = noise(64, 1);
  float l[2][kMaxBlock], r[2][kMaxBlock];
  float* pl[2] = {l[0], l[1]};
  float* pr[2] = {r[0], r[1]};
  splitBands(c, inL.data(), inL.data(), pl, pr, 64);
  EXPECT_FALSE(c.stages[0].lowA.first);
  EXPECT_NE(c.stages[0].lowA.state[0][0], 0.0);
  c.setSampleRate(96000.0f);
  // With first set again, the next block takes its coefficients directly instead of ramping from
  // those of the old rate.
  EXPECT_TRUE(c.stages[0].lowA.first);
  EXPECT_EQ(c.stages[0].lowA.state[0][0], 0.0);
  // The new rate must also reach stage 3, which this two-band setup does not use, so that it is
  // correct if more bands are switched on later.
  EXPECT_EQ(c.stages[3].sampleRate, 96000.0f);
  c.init();
  // init() also drops the band count and frequencies, so a caller has to set them again before the
  // next split.
  EXPECT_EQ(c.activeCount, 0);
  EXPECT_EQ(c.boundaryFrequencies[0], 0.0f);
}

}  // namespace
}  // namespace corvessa::braidline
