/*
 * Checks filter designs by evaluating the frequency response of the finished coefficients, mostly
 * in dB at DC, at the design frequency and at Nyquist. Higher orders are designed as cascades: the
 * design call returns how many sections it used, and the tests measure just that part of the
 * array. Where the response alone would not tell sections apart, Q is recovered from the
 * coefficients or compared with a section designed directly. The last test converts a biquad to
 * state-variable coefficients and expects the design parameters back.
 */
#include <corvessa/dsp/FilterDesign.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

namespace corvessa {
namespace {

// Multiplies the complex responses of the sections, so their levels add in dB. An empty cascade
// gives 0 dB, and an exact zero gives minus infinity, which still passes the "less than" checks.
double magnitudeDb(std::span<const BiquadSection> sections, double frequency, double rate) {
  std::complex<double> h = 1.0;
  for (const auto& s : sections) h *= biquadResponse(s, frequency, rate);
  return 20.0 * std::log10(std::abs(h));
}

double magnitudeDb(const BiquadSection& s, double frequency, double rate) {
  return magnitudeDb(std::span<const BiquadSection>(&s, 1), frequency, rate);
}

// Q of a section, recovered from its poles: a2 = r^2 and a1 = -2 r cos(theta).
double poleQ(const BiquadSection& s, double rate, double frequency) {
  // For a cookbook section alpha = sin w / (2Q) and a2 = (1 - alpha) / (1 + alpha).
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  // Solves the a2 formula for alpha: alpha = 0.2 gives a2 = 0.8 / 1.2 = 0.667, and (1 - 0.667) /
  // (1 + 0.667) is 0.2 again. The frequency passed in must be the one the section was designed
  // for, otherwise the sine below does not match.
  const double alpha = (1.0 - s.a2) / (1.0 + s.a2);
  return std::sin(w) / (2.0 * alpha);
}

// 0.49 * 48000 is 23520, so a request for 30000 Hz, above Nyquist, must give the same coefficients
// as 23520 Hz.
TEST(FilterDesign, BiquadLimitsFrequencyTo049OfTheRate) {
  BiquadSection limited, expected;
  designBiquad(limited, BiquadType::LowPass, 48000.0, 30000.0, 0.7071, 0.0);
  designBiquad(expected, BiquadType::LowPass, 48000.0, 23520.0, 0.7071, 0.0);
  EXPECT_DOUBLE_EQ(limited.b0, expected.b0);
  EXPECT_DOUBLE_EQ(limited.a1, expected.a1);
  EXPECT_DOUBLE_EQ(limited.a2, expected.a2);
}

TEST(FilterDesign, UnknownTypesGiveTheIdentity) {
  for (int type : {8, 9, -1, 100}) {
    // Starts from non-identity values, so a design call that returned without writing would fail.
    BiquadSection s{2, 3, 4, 5, 6};
    designBiquad(s, static_cast<BiquadType>(type), 48000.0, 1000.0, 1.0, 6.0);
    EXPECT_EQ(s.b0, 1.0);
    EXPECT_EQ(s.b1, 0.0);
    EXPECT_EQ(s.b2, 0.0);
    EXPECT_EQ(s.a1, 0.0);
    EXPECT_EQ(s.a2, 0.0);
  }
}

// Expected levels in dB. -300 marks a zero of the response, not a level to be matched.
struct CookbookCase {
  BiquadType type;
  double gainDb;
  double atDc;
  double atCentre;
  double atNyquist;
};

// At the centre the low-pass, band-pass and high-pass have magnitude Q, here 2 or about 6.02 dB.
// The shelves pass half their 12 dB there, whatever the Q.
TEST(FilterDesign, CookbookResponsesAtDcCentreAndNyquist) {
  const double rate = 48000.0, f = 1000.0, q = 2.0;
  const double shelfMid = 6.0;  // a shelf passes half its gain (in dB) at its corner
  const CookbookCase cases[] = {
      {BiquadType::LowPass, 0.0, 0.0, 20.0 * std::log10(q), -300.0},
      {BiquadType::BandPass, 0.0, -300.0, 20.0 * std::log10(q), -300.0},
      {BiquadType::HighPass, 0.0, -300.0, 20.0 * std::log10(q), 0.0},
      {BiquadType::Notch, 0.0, 0.0, -300.0, 0.0},
      {BiquadType::LowShelf, 12.0, 12.0, shelfMid, 0.0},
      {BiquadType::Peaking, 9.0, 0.0, 9.0, 0.0},
      {BiquadType::HighShelf, 12.0, 0.0, shelfMid, 12.0},
      {BiquadType::AllPass, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    BiquadSection s;
    designBiquad(s, c.type, rate, f, q, c.gainDb);
    const auto check = [&](double expected, double freq) {
      const double got = magnitudeDb(s, freq, rate);
      // Rounding decides how deep a computed zero gets, so only an upper bound of -100 dB is
      // required.
      if (expected <= -300.0)
        EXPECT_LT(got, -100.0);
      else
        EXPECT_NEAR(got, expected, 1e-9);
    };
    check(c.atDc, 0.0);
    check(c.atCentre, f);
    check(c.atNyquist, rate / 2.0);
  }
}

TEST(FilterDesign, FourthOrderButterworthQualities) {
  std::array<BiquadSection, 3> s;
  const double rate = 48000.0, f = 2000.0;
  // Order 4 needs two second-order sections, so the third array element is not used. The
  // Butterworth qualities are 1 / (2 sin(pi/8)) = 1.3066 and 1 / (2 sin(3 pi/8)) = 0.5412, the
  // sharper section first.
  ASSERT_EQ(designFilterSections(BiquadType::LowPass, 4, s, rate, f, 1.0 / std::numbers::sqrt2, 0.0), 2);
  EXPECT_NEAR(poleQ(s[0], rate, f), 1.30656296, 1e-6);
  EXPECT_NEAR(poleQ(s[1], rate, f), 0.54119610, 1e-6);
  // A Butterworth cascade is -3.01 dB at its cutoff and flat at DC.
  EXPECT_NEAR(magnitudeDb(std::span(s.data(), 2), f, rate), -3.0103, 1e-3);
  EXPECT_NEAR(magnitudeDb(std::span(s.data(), 2), 0.0, rate), 0.0, 1e-9);
}

// A q of 1/sqrt(2) leaves the Butterworth qualities unchanged. Doubling it takes the first section
// from 1.3066 to 2.6131 and leaves the second at 0.5412.
TEST(FilterDesign, ResonanceScalesOnlyTheFirstSection) {
  std::array<BiquadSection, 3> flat, resonant;
  const double rate = 48000.0, f = 2000.0;
  designFilterSections(BiquadType::HighPass, 4, flat, rate, f, 1.0 / std::numbers::sqrt2, 0.0);
  designFilterSections(BiquadType::HighPass, 4, resonant, rate, f, 2.0 / std::numbers::sqrt2, 0.0);
  EXPECT_NEAR(poleQ(resonant[0], rate, f), 2.0 * poleQ(flat[0], rate, f), 1e-9);
  EXPECT_NEAR(poleQ(resonant[1], rate, f), poleQ(flat[1], rate, f), 1e-9);
}

// Order 3 is one second-order and one first-order section, and the gain is shared in proportion to
// their orders: two thirds of 6 dB, then one third.
TEST(FilterDesign, OddOrderShelfSplitsTheGain) {
  std::array<BiquadSection, 2> s;
  const double rate = 48000.0, f = 1000.0;
  ASSERT_EQ(designFilterSections(BiquadType::LowShelf, 3, s, rate, f, 1.0 / std::numbers::sqrt2, 6.0), 2);
  BiquadSection expected;
  designBiquad(expected, BiquadType::LowShelf, rate, f, 1.0, 4.0);  // Butterworth Q of order 3, pair 0
  EXPECT_NEAR(s[0].b0, expected.b0, 1e-12);
  EXPECT_NEAR(s[0].a1, expected.a1, 1e-12);
  BiquadSection first;
  // The last argument is a linear gain: 10^(4/40) is about 1.259, which is 2 dB.
  designFirstOrder(first, BiquadType::LowShelf, 1.0 / std::tan(std::numbers::pi * f / rate),
                   std::pow(10.0, 4.0 / 40.0));
  EXPECT_DOUBLE_EQ(s[1].b0, first.b0);
  EXPECT_DOUBLE_EQ(s[1].a1, first.a1);
  // 4 dB from the second-order shelf plus 2 dB from the first-order one.
  EXPECT_NEAR(magnitudeDb(s, 0.0, rate), 6.0, 1e-9);
  EXPECT_NEAR(magnitudeDb(s, rate / 2.0, rate), 0.0, 1e-9);
}

TEST(FilterDesign, FirstOrderUnityPoints) {
  // The first-order designs take the cotangent of pi * f / rate in place of a frequency, and a
  // linear gain; the shelves' 4.0 is about 12.04 dB.
  const double k = 1.0 / std::tan(std::numbers::pi * 3000.0 / 44100.0);
  BiquadSection lp, hp, ls, hs;
  designFirstOrder(lp, BiquadType::LowPass, k, 1.0);
  designFirstOrder(hp, BiquadType::HighPass, k, 1.0);
  designFirstOrder(ls, BiquadType::LowShelf, k, 4.0);
  designFirstOrder(hs, BiquadType::HighShelf, k, 4.0);
  // At z = 1 the response is (b0 + b1) / (1 + a1), so equal sums mean a DC gain of exactly one,
  // with no tolerance.
  EXPECT_EQ(lp.b0 + lp.b1, 1.0 + lp.a1);  // exactly unity at z = 1
  EXPECT_EQ(hp.b0 - hp.b1, 1.0 - hp.a1);  // exactly unity at z = -1
  EXPECT_NEAR(magnitudeDb(lp, 3000.0, 44100.0), -3.0103, 1e-3);
  EXPECT_NEAR(magnitudeDb(ls, 0.0, 44100.0), 20.0 * std::log10(4.0), 1e-9);
  EXPECT_NEAR(magnitudeDb(ls, 22050.0, 44100.0), 0.0, 1e-9);
  EXPECT_NEAR(magnitudeDb(hs, 22050.0, 44100.0), 20.0 * std::log10(4.0), 1e-9);
  EXPECT_NEAR(magnitudeDb(hs, 0.0, 44100.0), 0.0, 1e-9);
}

TEST(FilterDesign, ButterworthNotchOfOrderTwo) {
  std::array<BiquadSection, 4> s;
  const double rate = 48000.0, f = 1000.0;
  // A band-stop has twice the order of its prototype, so order 2 takes two biquads.
  ASSERT_EQ(designFilterSections(BiquadType::Notch, 2, s, rate, f, 1.0 / std::numbers::sqrt2, 0.0), 2);
  const std::span<const BiquadSection> cascade(s.data(), 2);
  EXPECT_LT(magnitudeDb(cascade, f, rate), -200.0);
  EXPECT_NEAR(magnitudeDb(cascade, 0.0, rate), 0.0, 1e-9);
  EXPECT_NEAR(magnitudeDb(cascade, rate / 2.0, rate), 0.0, 1e-12);
  // Band edges: analog W1 W2 = 1 and W2 - W1 = B, mapped with the prewarped bilinear transform.
  const double bw = (2.0 / std::numbers::ln2) * std::asinh(1.0 / 2.0);
  EXPECT_NEAR(bw, 1.3885, 1e-4);
  // Solves the two edge equations: with bw = 1.3885, w2 is about 1.9116 and w1 about 0.5231. Their
  // product is 1 and their difference is bw.
  const double w2 = bw / 2.0 + std::sqrt(bw * bw / 4.0 + 1.0), w1 = 1.0 / w2;
  const double t = std::tan(std::numbers::pi * f / rate);
  for (double w : {w1, w2}) {
    // Undoes the prewarping to get an edge in Hz; the two come out near 524 and 1904 Hz around the
    // 1000 Hz centre.
    const double edge = std::atan(w * t) * rate / std::numbers::pi;
    EXPECT_NEAR(magnitudeDb(cascade, edge, rate), -3.0103, 1e-3);
  }
}

// A single real prototype pole becomes one biquad with its zeros at the notch frequency.
TEST(FilterDesign, NotchOfOrderOneUsesTheRealPole) {
  std::array<BiquadSection, 2> s;
  ASSERT_EQ(designFilterSections(BiquadType::Notch, 1, s, 48000.0, 500.0, 0.3, 0.0), 1);
  EXPECT_LT(magnitudeDb(s[0], 500.0, 48000.0), -200.0);
  EXPECT_NEAR(magnitudeDb(s[0], 0.0, 48000.0), 0.0, 1e-9);
  EXPECT_NEAR(magnitudeDb(s[0], 24000.0, 48000.0), 0.0, 1e-12);
}

TEST(FilterDesign, PeakingCascadesHitTheirGain) {
  const struct {
    int order;
    double q;
    double gainDb;
  } cases[] = {{3, 0.7071, 12.0}, {2, 2.0, -9.0}, {4, 0.3, 6.0}, {1, 1.0, 3.0}, {5, 4.0, -18.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::array<BiquadSection, 6> s;
    const double rate = 48000.0, f = 2500.0;
    const int n = designFilterSections(BiquadType::Peaking, c.order, s, rate, f, c.q, c.gainDb);
    // The count equals the order, for example 2 * 1 + 1 = 3 for order 3, so order 5 fits the six
    // elements. It is asserted because the span below is built from it.
    ASSERT_EQ(n, 2 * (c.order / 2) + c.order % 2);
    const std::span<const BiquadSection> cascade(s.data(), n);
    EXPECT_NEAR(magnitudeDb(cascade, f, rate), c.gainDb, 1e-9);
    EXPECT_NEAR(magnitudeDb(cascade, 0.0, rate), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(cascade, rate / 2.0, rate), 0.0, 1e-9);
  }
}

// Each section is normalised on its own, so the whole cascade is also at 0 dB there: DC for the
// low-pass, Nyquist for the high-pass.
TEST(FilterDesign, InverseChebyshevSectionsHaveUnityAtTheirPassbandEnd) {
  std::array<BiquadSection, 5> lp, hp;
  const double rate = 176400.0, f = 20000.0;
  designInverseChebyshevLowpass(5, lp, rate, f, 90.0);
  designInverseChebyshevHighpass(5, hp, rate, f, 90.0);
  for (const auto& s : lp) EXPECT_NEAR(magnitudeDb(s, 0.0, rate), 0.0, 1e-9);
  for (const auto& s : hp) EXPECT_NEAR(magnitudeDb(s, rate / 2.0, rate), 0.0, 1e-9);
  // The stopband of the cascade begins at the design frequency and holds the attenuation.
  for (double freq : {f, 25000.0, 40000.0, 80000.0}) EXPECT_LT(magnitudeDb(lp, freq, rate), -89.9) << freq;
  for (double freq : {100.0, 5000.0, f}) EXPECT_LT(magnitudeDb(hp, freq, rate), -89.9) << freq;
  EXPECT_NEAR(magnitudeDb(lp, 1000.0, rate), 0.0, 0.1);
  EXPECT_NEAR(magnitudeDb(hp, 60000.0, rate), 0.0, 0.1);
}

TEST(FilterDesign, MatchedPeakHasUnityAtDcAndItsGainAtTheCentre) {
  for (double gainDb : {12.0, -12.0, 3.0}) {
    for (double f : {1000.0, 15000.0}) {
      SCOPED_TRACE(f);
      BiquadSection s;
      const double rate = 48000.0, q = 1.5;
      designMatchedPeak(s, rate, f, q, gainDb);
      EXPECT_NEAR(magnitudeDb(s, 0.0, rate), 0.0, 1e-9);
      EXPECT_NEAR(magnitudeDb(s, f, rate), gainDb, 1e-6);
      // The centre is the extremum, also close to the Nyquist frequency where the bilinear
      // cookbook peak would be cramped.
      const double sign = gainDb > 0 ? 1.0 : -1.0;
      EXPECT_GT(sign * magnitudeDb(s, f, rate), sign * magnitudeDb(s, f * 0.99, rate));
      EXPECT_GT(sign * magnitudeDb(s, f, rate), sign * magnitudeDb(s, f * 1.01, rate));
    }
  }
}

TEST(FilterDesign, StageCoefficientsOfACookbookLowpass) {
  BiquadSection s;
  const double rate = 48000.0, f = 3000.0, q = 1.7;
  designBiquad(s, BiquadType::LowPass, rate, f, q, 0.0);
  SvfCoefficients c;
  stageCoefficients(c, s);
  // The conversion sees only the biquad, yet must recover the prewarped frequency, about 0.1989,
  // and the damping 1 / (2 * 1.7), about 0.2941.
  EXPECT_NEAR(c.g, std::tan(std::numbers::pi * f / rate), 1e-12);
  EXPECT_NEAR(c.r, 1.0 / (2.0 * q), 1e-12);
  EXPECT_NEAR(c.m2, 1.0, 1e-12);  // low-pass output only
  EXPECT_NEAR(c.m0, 0.0, 1e-12);
  EXPECT_NEAR(c.m1, 0.0, 1e-12);
}

}  // namespace
}  // namespace corvessa
