// Second-order section design shared by every filtering effect and the oversampler.
// Pure functions in double precision; they return normalised coefficients (a0 divided out).
#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace corvessa {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). First-order sections keep b2 = a2 = 0.
struct BiquadSection {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;

  static constexpr BiquadSection identity() { return {}; }
};

// The filter types shared by the design routines. Any other value designs the identity section.
enum class BiquadType : std::int32_t {
  LowPass = 0,
  BandPass = 1,  // constant skirt gain, peak gain = Q
  HighPass = 2,
  Notch = 3,
  LowShelf = 4,
  Peaking = 5,
  HighShelf = 6,
  AllPass = 7,
};

// A section in the form of a trapezoidal-integration state-variable filter; r is half the damping k.
struct SvfCoefficients {
  double g = 0.0;
  double r = 0.0;
  double m0 = 0.0;
  double m1 = 0.0;
  double m2 = 0.0;
};

// Audio-EQ cookbook section. The frequency is limited to 0.49 x sampleRate. Returns the
// unnormalised a0.
double designBiquad(BiquadSection& out, BiquadType type, double sampleRate, double frequency, double q,
                    double gainDb);

// First-order section for odd orders; K = 1 / tan(pi frequency / sampleRate).
void designFirstOrder(BiquadSection& out, BiquadType type, double k, double linearGain);

// Cascade of sections for a filter of the given order; returns the number of sections written.
// `out` must hold order / 2 + 1 sections (order sections for notch and peaking).
int designFilterSections(BiquadType type, int order, std::span<BiquadSection> out, double sampleRate,
                         double frequency, double q, double gainDb);

// Chebyshev type II designs of order 2 x sectionCount; `frequency` is the stopband edge.
void designInverseChebyshevLowpass(int sectionCount, std::span<BiquadSection> out, double sampleRate,
                                   double frequency, double stopbandDb);
void designInverseChebyshevHighpass(int sectionCount, std::span<BiquadSection> out, double sampleRate,
                                    double frequency, double stopbandDb);

// Second-order peaking section whose magnitude matches the analog prototype at DC, the centre and
// the Nyquist frequency.
void designMatchedPeak(BiquadSection& out, double sampleRate, double frequency, double q, double gainDb);

// H(e^jw) at the given frequency.
std::complex<double> biquadResponse(const BiquadSection& section, double frequency, double sampleRate);

// The cosines and sines of w and 2w for a frequency: a caller that evaluates many sections at the
// same frequencies works them out once. The response from a point has the bits of the one above.
struct ResponsePoint {
  double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;
};
ResponsePoint responsePoint(double frequency, double sampleRate);
std::complex<double> biquadResponse(const BiquadSection& section, const ResponsePoint& point);

void stageCoefficients(SvfCoefficients& out, const BiquadSection& section);

}  // namespace corvessa
