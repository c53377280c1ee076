/*
 * Computes biquad coefficients for equaliser and crossover style filters, evaluates their response
 * and converts them to state-variable form. Higher orders become cascades: Butterworth or inverse
 * Chebyshev analog roots are mapped through the bilinear transform and paired into second-order
 * sections. Coefficients are stored with a0 divided out, and the denominator is 1 + a1/z + a2/z^2.
 * The functions keep no state, and the caller supplies output spans large enough for the section
 * count, which is not checked.
 */
#include <corvessa/dsp/FilterDesign.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvessa {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Butterworth pole-pair quality of pair i for the given order.
double butterworthQ(int order, int i) {
  // The angle lies in the left half-plane, hence the minus sign. Order 4 gives about 1.307 for i =
  // 0 and 0.541 for i = 1, so the sharpest pair comes first.
  return -0.5 / std::cos(static_cast<double>(order + 1 + 2 * i) * kPi / (2.0 * order));
}

// Bilinear image of an analog point s, prewarped with K = 1 / tan(w0 / 2).
Complex bilinearImage(Complex s, double k) { return (k + s) / (k - s); }

// Denominator or numerator coefficients (1, c1, c2) of a section with roots z1, z2.
void rootsToQuadratic(Complex z1, Complex z2, double& c1, double& c2) {
  // The roots must be both real or a conjugate pair. Only then are the sum and product real, so
  // that dropping the imaginary parts loses nothing.
  c1 = -(z1 + z2).real();
  c2 = (z1 * z2).real();
}

// Both roots of s^2 + b s + 1 = 0.
std::pair<Complex, Complex> unitQuadraticRoots(double b) {
  // The complex square root covers both cases: a conjugate pair for b below 2, two real roots
  // above it. Their product is 1 either way.
  const Complex d = std::sqrt(Complex(b * b / 4.0 - 1.0, 0.0));
  return {Complex(-b / 2.0, 0.0) + d, Complex(-b / 2.0, 0.0) - d};
}

double bandwidthFromQ(double q) {
  return (2.0 / std::numbers::ln2) * std::asinh(1.0 / (2.0 * std::numbers::sqrt2 * q));
}

// Writes exactly order sections, not order / 2, because the band-stop transform doubles the
// degree: order 3 gives two sections from its pole pair and one from its real pole. Every section
// has its zeros on the unit circle at the notch frequency, since c0 equals cos(w0).
int designNotchSections(int order, std::span<BiquadSection> out, double sampleRate, double frequency,
                        double q) {
  const double bw = bandwidthFromQ(q);
  const double w0 = 2.0 * kPi * frequency / sampleRate;
  const double k = 1.0 / std::tan(w0 / 2.0);
  const double c0 = (k * k - 1.0) / (k * k + 1.0);
  const auto finish = [&](BiquadSection& s, double a1, double a2) {
    s.a1 = a1;
    s.a2 = a2;
    // Unity at the Nyquist frequency: N(-1) = 2 + 2 c0, D(-1) = 1 - a1 + a2.
    const double scale = (2.0 + 2.0 * c0) / (1.0 - a1 + a2);
    s.b0 = 1.0 / scale;
    s.b1 = -2.0 * c0 / scale;
    s.b2 = 1.0 / scale;
  };
  const int pairs = order / 2;
  int n = 0;
  for (int i = 0; i < pairs; ++i) {
    const double qi = butterworthQ(order, i);
    // p is a low-pass pole of magnitude 1. Substituting bw * s / (s^2 + 1) for s turns it into the
    // two roots h + d and h - d, and each root joined with its own conjugate makes one real
    // section.
    const Complex p(-1.0 / (2.0 * qi), std::sqrt(4.0 * qi * qi - 1.0) / (2.0 * qi));
    const Complex h = bw * p / 2.0;
    const Complex d = std::sqrt(h * h - 1.0);
    for (const Complex root : {h + d, h - d}) {
      const Complex z = bilinearImage(root, k);
      finish(out[n++], -2.0 * z.real(), std::norm(z));
    }
  }
  if (order % 2 != 0) {
    const auto [r1, r2] = unitQuadraticRoots(bw);
    double a1 = 0.0, a2 = 0.0;
    rootsToQuadratic(bilinearImage(r1, k), bilinearImage(r2, k), a1, a2);
    finish(out[n++], a1, a2);
  }
  return n;
}

// One analog resonance of the peaking design: natural frequency ratio o = Omega / T and quality m.
struct Resonance {
  double o;
  double m;
};

// Splits one Butterworth pair, scaled by gain g, into two band-pass resonances. When qi is below
// 0.5 the prototype roots are real and both resonances sit at ratio 1 with different m. Otherwise
// they share m and sit at dd and 1 / dd, symmetric about the centre on a log scale.
std::pair<Resonance, Resonance> peakingResonances(double g, double qi, double bw) {
  const double a = std::sqrt(g);
  const double x = (1.0 - 4.0 * qi * qi) * g;
  if (x > 0.0) {
    const double rx = std::sqrt(x);
    return {{1.0, 2.0 * qi / (bw * (a + rx))}, {1.0, 2.0 * qi / (bw * (a - rx))}};
  }
  const double tau = std::sqrt(-x);
  const double c = (bw * bw / 4.0) * g * (2.0 - 4.0 * qi * qi) - 4.0 * qi * qi;
  const double y = -(bw * bw / 2.0) * a * tau;
  const Complex vw = std::sqrt(Complex(c, y));
  const double cc = vw.real() / (2.0 * qi) - a * bw / (4.0 * qi);
  const double ss = vw.imag() / (2.0 * qi) + tau * bw / (4.0 * qi);
  const double dd = std::sqrt(cc * cc + ss * ss);
  // cc is the real part of the root and dd its magnitude. It is negative for a decaying resonance,
  // so m comes out positive.
  const double m = -dd / (2.0 * cc);
  return {{dd, m}, {1.0 / dd, m}};
}

// Bilinear quadratic of s^2 + (Omega/m) s + Omega^2, scaled by 2 cos^2(w0/2).
void resonanceQuadratic(const Resonance& r, double cosW, double sinW, double out[3]) {
  const double o2 = r.o * r.o;
  out[0] = (1.0 + cosW) + (1.0 - cosW) * o2 + sinW * r.o / r.m;
  out[1] = 2.0 * (1.0 - cosW) * o2 - 2.0 * (1.0 + cosW);
  out[2] = (1.0 + cosW) + (1.0 - cosW) * o2 - sinW * r.o / r.m;
}

int designPeakingSections(int order, std::span<BiquadSection> out, double sampleRate, double frequency,
                          double q, double gainDb) {
  const double bw = bandwidthFromQ(q);
  const double w0 = 2.0 * kPi * frequency / sampleRate;
  const double t = std::tan(w0 / 2.0);
  const double k = 1.0 / t;
  const double cosW = std::cos(w0);
  const double sinW = std::sin(w0);
  // This is the gain for one unit of order, so the cascade multiplies up to gainDb at the centre.
  // At order 3 and 12 dB each unit is 4 dB: the pair's two sections give 8 dB together and the
  // last section gives 4 dB.
  const double gain = std::pow(10.0, gainDb / (20.0 * order));
  const int pairs = order / 2;
  int n = 0;
  for (int i = 0; i < pairs; ++i) {
    const double qi = butterworthQ(order, i);
    const auto [num1, num2] = peakingResonances(gain, qi, bw);
    // Using the reciprocal gain for the poles makes a cut the exact inverse of the equal boost,
    // and at 0 dB numerator and denominator cancel.
    const auto [den1, den2] = peakingResonances(1.0 / gain, qi, bw);
    for (const auto& [num, den] : {std::pair{num1, den1}, std::pair{num2, den2}}) {
      double nq[3], dq[3];
      resonanceQuadratic(num, cosW, sinW, nq);
      resonanceQuadratic(den, cosW, sinW, dq);
      BiquadSection& s = out[n++];
      // Dividing by dq[0] sets a0 to 1 and also removes the scale factor that both quadratics
      // share.
      s.b0 = nq[0] / dq[0];
      s.b1 = nq[1] / dq[0];
      s.b2 = nq[2] / dq[0];
      s.a1 = dq[1] / dq[0];
      s.a2 = dq[2] / dq[0];
    }
  }
  if (order % 2 != 0) {
    const double rg = std::sqrt(gain);
    const auto [q1, q2] = unitQuadraticRoots(bw * rg);
    const auto [p1, p2] = unitQuadraticRoots(bw / rg);
    BiquadSection& s = out[n++];
    s.b0 = 1.0;
    rootsToQuadratic(bilinearImage(q1, k), bilinearImage(q2, k), s.b1, s.b2);
    rootsToQuadratic(bilinearImage(p1, k), bilinearImage(p2, k), s.a1, s.a2);
    // Sets unity gain at Nyquist, which the paired sections above already have by construction.
    const double scale = (1.0 - s.b1 + s.b2) / (1.0 - s.a1 + s.a2);
    s.b0 /= scale;
    s.b1 /= scale;
    s.b2 /= scale;
  }
  return n;
}

double evaluateAt(double c0, double c1, double c2, double z) { return c0 + c1 / z + c2 / (z * z); }

// The given frequency is the stopband edge, where attenuation first reaches stopbandDb, not a -3
// dB point. All zeros lie on the unit circle, above that edge for low-pass and below it for
// high-pass.
void designInverseChebyshev(int sectionCount, std::span<BiquadSection> out, double sampleRate,
                            double frequency, double stopbandDb, bool highpass) {
  const int order = 2 * sectionCount;
  // Despite its name this is an inverse hyperbolic sine, spread over the order below. The sign of
  // stopbandDb is ignored, and 40 dB gives asinh(99.995), about 5.3.
  const double eps = std::asinh(std::sqrt(std::pow(10.0, std::fabs(stopbandDb) / 10.0) - 1.0));
  const double k = 1.0 / std::tan(kPi * frequency / sampleRate);
  const double normaliseAt = highpass ? -1.0 : 1.0;
  for (int i = 0; i < sectionCount; ++i) {
    const double theta = (2.0 * i + 1.0) * kPi / (2.0 * order);
    const double sigma = -std::sinh(eps / order) * std::sin(theta);
    const double omega = -std::cosh(eps / order) * std::cos(theta);
    Complex pole = 1.0 / Complex(sigma, omega);
    Complex zero(0.0, 1.0 / std::cos(theta));
    if (highpass) {
      // Low-pass to high-pass: s -> 1/s moves every pole and zero to its reciprocal.
      pole = 1.0 / pole;
      zero = 1.0 / zero;
    }
    const Complex zp = bilinearImage(pole, k);
    const Complex zz = bilinearImage(zero, k);
    BiquadSection& s = out[i];
    s.a1 = -2.0 * zp.real();
    s.a2 = std::norm(zp);
    s.b0 = 1.0;
    s.b1 = -2.0 * zz.real();
    s.b2 = std::norm(zz);
    // Each section is scaled on its own to unity in the passband, at z = 1 (DC) for low-pass or z
    // = -1 (Nyquist) for high-pass.
    const double scale = evaluateAt(1.0, s.a1, s.a2, normaliseAt) / evaluateAt(1.0, s.b1, s.b2, normaliseAt);
    s.b0 *= scale;
    s.b1 *= scale;
    s.b2 *= scale;
  }
}

}  // namespace

// Returns the a0 that was divided out, or 1 for a type with no case, which yields the identity
// section. q must not be zero.
double designBiquad(BiquadSection& out, BiquadType type, double sampleRate, double frequency, double q,
                    double gainDb) {
  // At Nyquist sinW would vanish, taking alpha with it and leaving the poles on the unit circle.
  // At 48000 Hz the limit is 23520 Hz.
  frequency = std::min(frequency, 0.49 * sampleRate);
  const double w = 2.0 * kPi * frequency / sampleRate;
  const double cosW = std::cos(w);
  const double sinW = std::sin(w);
  const double alpha = sinW / (2.0 * q);
  // This is the square root of the linear gain: peaking and shelf types reach a * a, so 12 dB
  // gives about 1.995 here and 3.98 in the response.
  const double a = std::pow(10.0, gainDb / 40.0);
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (type) {
    case BiquadType::LowPass:
      b0 = (1.0 - cosW) / 2.0;
      b1 = 1.0 - cosW;
      b2 = b0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BiquadType::BandPass:
      // With this scaling the gain at the centre equals q rather than 1.
      b0 = sinW / 2.0;
      b1 = 0.0;
      b2 = -sinW / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BiquadType::HighPass:
      b0 = (1.0 + cosW) / 2.0;
      b1 = -(1.0 + cosW);
      b2 = b0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BiquadType::Notch:
      b0 = 1.0;
      b1 = -2.0 * cosW;
      b2 = 1.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    case BiquadType::LowShelf: {
      const double s = 2.0 * std::sqrt(a) * alpha;
      b0 = a * ((a + 1.0) - (a - 1.0) * cosW + s);
      b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW);
      b2 = a * ((a + 1.0) - (a - 1.0) * cosW - s);
      a0 = (a + 1.0) + (a - 1.0) * cosW + s;
      a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW);
      a2 = (a + 1.0) + (a - 1.0) * cosW - s;
      break;
    }
    case BiquadType::Peaking:
      b0 = 1.0 + alpha * a;
      b1 = -2.0 * cosW;
      b2 = 1.0 - alpha * a;
      a0 = 1.0 + alpha / a;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha / a;
      break;
    case BiquadType::HighShelf: {
      const double s = 2.0 * std::sqrt(a) * alpha;
      b0 = a * ((a + 1.0) + (a - 1.0) * cosW + s);
      b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
      b2 = a * ((a + 1.0) + (a - 1.0) * cosW - s);
      a0 = (a + 1.0) - (a - 1.0) * cosW + s;
      a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
      a2 = (a + 1.0) - (a - 1.0) * cosW - s;
      break;
    }
    case BiquadType::AllPass:
      b0 = 1.0 - alpha;
      b1 = -2.0 * cosW;
      b2 = 1.0 + alpha;
      a0 = 1.0 + alpha;
      a1 = -2.0 * cosW;
      a2 = 1.0 - alpha;
      break;
    default:
      out = BiquadSection::identity();
      return 1.0;
  }
  out = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  return a0;
}

// Takes k = 1 / tan(w0 / 2) and builds gain * (1 - zero/z) / (1 - pole/z). The shelves move pole
// and zero apart by the square root of the gain in opposite directions, so their ratio yields the
// full linearGain at the shelf end. Types without a case become the identity.
void designFirstOrder(BiquadSection& out, BiquadType type, double k, double linearGain) {
  const double rg = std::sqrt(linearGain);
  const double c = (k - 1.0) / (k + 1.0);
  const double d = (rg * k - 1.0) / (rg * k + 1.0);
  const double e = (k / rg - 1.0) / (k / rg + 1.0);
  double pole = 0.0, zero = 0.0, gain = 1.0;
  switch (type) {
    case BiquadType::LowPass:  // unity at DC
      pole = c;
      zero = -1.0;
      gain = (1.0 - pole) / (1.0 - zero);
      break;
    case BiquadType::HighPass:  // unity at Nyquist
      pole = c;
      zero = 1.0;
      gain = (1.0 + pole) / (1.0 + zero);
      break;
    case BiquadType::LowShelf:  // unity at Nyquist, the gain sits at DC
      pole = d;
      zero = e;
      gain = (1.0 + pole) / (1.0 + zero);
      break;
    case BiquadType::HighShelf:  // unity at DC, the gain sits at Nyquist
      pole = e;
      zero = d;
      gain = (1.0 - pole) / (1.0 - zero);
      break;
    default:
      out = BiquadSection::identity();
      return;
  }
  out = {gain, -gain * zero, 0.0, -pole, 0.0};
}

// Returns the number of sections written: order for notch and peaking, otherwise order / 2 rounded
// up.
int designFilterSections(BiquadType type, int order, std::span<BiquadSection> out, double sampleRate,
                         double frequency, double q, double gainDb) {
  if (type == BiquadType::Notch) return designNotchSections(order, out, sampleRate, frequency, q);
  if (type == BiquadType::Peaking) return designPeakingSections(order, out, sampleRate, frequency, q, gainDb);

  const double k = 1.0 / std::tan(kPi * frequency / sampleRate);
  if (order == 1) {
    designFirstOrder(out[0], type, k, std::pow(10.0, gainDb / 20.0));
    return 1;
  }
  const int sections = order / 2;
  const bool odd = order % 2 != 0;
  // A first-order section carries half a section's share of the gain.
  const double share = gainDb / (odd ? sections + 0.5 : static_cast<double>(sections));
  for (int i = 0; i < sections; ++i) {
    double qi = butterworthQ(order, i);
    // Only the sharpest section takes the user's q. The factor cancels at q = 0.7071, which leaves
    // a plain Butterworth response.
    if (i == 0) qi *= q * std::numbers::sqrt2;
    designBiquad(out[i], type, sampleRate, frequency, qi, share);
  }
  if (!odd) return sections;
  // Dividing by 40 instead of 20 halves the decibels. At order 3 and 9 dB, share is 6 dB, so the
  // biquad gives 6 and this section 3.
  designFirstOrder(out[sections], type, k, std::pow(10.0, share / 40.0));
  return sections + 1;
}

void designInverseChebyshevLowpass(int sectionCount, std::span<BiquadSection> out, double sampleRate,
                                   double frequency, double stopbandDb) {
  designInverseChebyshev(sectionCount, out, sampleRate, frequency, stopbandDb, false);
}

void designInverseChebyshevHighpass(int sectionCount, std::span<BiquadSection> out, double sampleRate,
                                    double frequency, double stopbandDb) {
  designInverseChebyshev(sectionCount, out, sampleRate, frequency, stopbandDb, true);
}

// Takes its poles from the analog resonance by exponential mapping instead of the bilinear
// transform, then solves for a numerator that gives unity at DC, gain g at the centre and a flat
// slope there. The frequency must be above zero, because phi1 is a divisor.
void designMatchedPeak(BiquadSection& out, double sampleRate, double frequency, double q, double gainDb) {
  const double g = std::pow(10.0, gainDb / 20.0);
  const double w0 = 2.0 * kPi * frequency / sampleRate;
  const double zeta = 1.0 / (2.0 * q * std::sqrt(g));
  const double decay = std::exp(-zeta * w0);
  double a1;
  if (zeta <= 1.0)
    a1 = -2.0 * decay * std::cos(std::sqrt(1.0 - zeta * zeta) * w0);
  else
    a1 = -2.0 * decay * std::cosh(std::sqrt(zeta * zeta - 1.0) * w0);
  const double a2 = decay * decay;

  const double a0sq = (1.0 + a1 + a2) * (1.0 + a1 + a2);
  const double a1sq = (1.0 - a1 + a2) * (1.0 - a1 + a2);
  const double a2m = -4.0 * a2;
  const double s = std::sin(w0 / 2.0);
  const double phi1 = s * s;
  const double phi0 = 1.0 - phi1;
  const double phi2 = 4.0 * phi0 * phi1;
  const double r1 = (a0sq * phi0 + a1sq * phi1 + a2m * phi2) * g * g;
  const double r2 = (-a0sq + a1sq + 4.0 * (phi0 - phi1) * a2m) * g * g;
  // The bb values describe the squared numerator magnitude in the same phi basis as the
  // denominator's a0sq, a1sq and a2m. bb0 fixes DC, r1 the level at the centre and r2 the slope.
  const double bb0 = a0sq;
  const double bb2 = (r1 - r2 * phi1 - bb0) / (4.0 * phi1 * phi1);
  const double bb1 = r2 + bb0 + 4.0 * (phi1 - phi0) * bb2;
  const double w = 0.5 * (std::sqrt(bb0) + std::sqrt(std::max(bb1, 0.0)));
  const double b0 = 0.5 * (w + std::sqrt(w * w + bb2));
  const double b1 = 0.5 * (std::sqrt(bb0) - std::sqrt(std::max(bb1, 0.0)));
  const double b2 = -bb2 / (4.0 * b0);
  out = {b0, b1, b2, a1, a2};
}

ResponsePoint responsePoint(double frequency, double sampleRate) {
  const double w = 2.0 * kPi * frequency / sampleRate;
  return {std::cos(w), std::sin(w), std::cos(2.0 * w), std::sin(2.0 * w)};
}

std::complex<double> biquadResponse(const BiquadSection& s, double frequency, double sampleRate) {
  return biquadResponse(s, responsePoint(frequency, sampleRate));
}

std::complex<double> biquadResponse(const BiquadSection& s, const ResponsePoint& point) {
  const double c1 = point.c1, s1 = point.s1, c2 = point.c2, s2 = point.s2;
  // e^{-jw} = c1 - j s1.
  const double nr = s.b0 + s.b1 * c1 + s.b2 * c2;
  const double ni = -(s.b1 * s1 + s.b2 * s2);
  const double dr = 1.0 + s.a1 * c1 + s.a2 * c2;
  const double di = -(s.a1 * s1 + s.a2 * s2);
  // Scale by a power of two from the larger denominator part, so the division neither overflows
  // nor loses precision for extreme values.
  int exponent = 0;
  // The larger part ends up between 0.5 and 1, so den stays between 0.25 and 2. For dr = 6 and di
  // = 1 the exponent is 3 and dr becomes 0.75. Numerator and denominator shift together, leaving
  // the quotient unchanged.
  std::frexp(std::max(std::fabs(dr), std::fabs(di)), &exponent);
  const double sdr = std::ldexp(dr, -exponent), sdi = std::ldexp(di, -exponent);
  const double snr = std::ldexp(nr, -exponent), sni = std::ldexp(ni, -exponent);
  const double den = sdr * sdr + sdi * sdi;
  return {(snr * sdr + sni * sdi) / den, (sni * sdr - snr * sdi) / den};
}

// Recovers the state-variable form from the section's values at DC and Nyquist: g is the tangent
// of half the tuning angle, r the damping, m0 the Nyquist gain and m2 the DC gain. Both 1 + a1 +
// a2 and 1 - a1 + a2 must be positive, which holds for a stable section.
void stageCoefficients(SvfCoefficients& out, const BiquadSection& s) {
  const double e = std::sqrt(1.0 + s.a1 + s.a2);
  const double f = std::sqrt(1.0 - s.a1 + s.a2);
  out.g = e / f;
  out.r = (1.0 - s.a2) / (e * f);
  out.m0 = (s.b0 - s.b1 + s.b2) / (1.0 - s.a1 + s.a2);
  out.m1 = 2.0 * (s.b0 - s.b2) / (e * f);
  out.m2 = (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
}

}  // namespace corvessa
