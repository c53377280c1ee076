#include <corvessa/effects/QuadratureAllPassPair.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <complex>
#include <vector>

namespace corvessa {
namespace {

// The responses of both outputs, from their impulse responses (long enough for the slowest
// section, whose poles lie at radius sqrt(0.9975), to ring out below 1e-15).
struct Responses {
  std::vector<double> inPhase, quadrature;
  explicit Responses(int channel) : inPhase(1 << 16), quadrature(1 << 16) {
    QuadratureAllPassPair pair;
    for (std::size_t n = 0; n < inPhase.size(); ++n) {
      const auto out = pair.process(channel, n == 0 ? 1.0 : 0.0);
      inPhase[n] = out.inPhase;
      quadrature[n] = out.quadrature;
    }
  }
  static std::complex<double> at(const std::vector<double>& h, double f, double rate) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * f / rate);
    std::complex<double> phasor = 1.0, sum{};
    for (double v : h) {
      sum += v * phasor;
      phasor *= turn;
    }
    return sum;
  }
};

TEST(QuadratureAllPassPair, OutputsAreInQuadratureFrom50HzTo20kHz) {
  // The equiripple design peaks at 0.703 degrees (near 62 Hz); 0.7 is that figure rounded.
  for (int channel = 0; channel < 2; ++channel) {
    const Responses r(channel);
    double worst = 0.0;
    for (int k = 0; k <= 120; ++k) {
      const double f = 50.0 * std::pow(20000.0 / 50.0, k / 120.0);
      const std::complex<double> i = Responses::at(r.inPhase, f, 48000.0), q = Responses::at(r.quadrature, f, 48000.0);
      EXPECT_NEAR(std::abs(i), 1.0, 1e-9) << f;
      EXPECT_NEAR(std::abs(q), 1.0, 1e-9) << f;
      const double degrees = std::abs(std::arg(i / q)) * 180.0 / M_PI;
      EXPECT_NEAR(degrees, 90.0, 0.705) << f << " Hz";
      worst = std::max(worst, std::abs(degrees - 90.0));
    }
    EXPECT_GT(worst, 0.6);  // the ripple is there: the measurement sees the design, not a constant
  }
  // Below the band the pair falls out of quadrature.
  const Responses r(0);
  const double low = std::abs(std::arg(Responses::at(r.inPhase, 10.0, 48000.0) / Responses::at(r.quadrature, 10.0, 48000.0)));
  EXPECT_GT(std::abs(low * 180.0 / M_PI - 90.0), 5.0);
}

// Each section's difference equation y[n] = c x[n] - x[n-2] + c y[n-2], run as a cascade.
std::vector<double> cascade(const std::array<double, 4>& c, const std::vector<double>& x) {
  std::vector<double> signal = x;
  for (double k : c) {
    std::vector<double> y(signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n) {
      const double x2 = n >= 2 ? signal[n - 2] : 0.0, y2 = n >= 2 ? y[n - 2] : 0.0;
      y[n] = k * signal[n] - x2 + k * y2;
    }
    signal = y;
  }
  return signal;
}

TEST(QuadratureAllPassPair, OutputsAreChainBAndChainAOneSampleLate) {
  std::vector<double> x(300);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = (n == 0 ? 1.0 : 0.0) + 0.3 * std::sin(0.17 * static_cast<double>(n));
  const auto a = cascade(QuadratureAllPassPair::kChainA, x);
  const auto b = cascade(QuadratureAllPassPair::kChainB, x);
  QuadratureAllPassPair pair;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const auto out = pair.process(0, x[n]);
    EXPECT_NEAR(out.inPhase, b[n], 1e-12) << n;
    EXPECT_NEAR(out.quadrature, n == 0 ? 0.0 : a[n - 1], 1e-12) << n;
  }
}

TEST(QuadratureAllPassPair, ChannelsAreIndependentAndClearRestarts) {
  QuadratureAllPassPair a, b;
  for (int n = 0; n < 500; ++n) {
    const double x = std::sin(0.05 * n);
    a.process(0, x);
    a.process(1, n % 2 ? 1.0 : -1.0);
    b.process(0, x);
  }
  // Channel 0 of a saw only its own input, whatever ran on channel 1.
  for (int n = 500; n < 600; ++n) {
    const double x = std::sin(0.05 * n);
    const auto oa = a.process(0, x), ob = b.process(0, x);
    EXPECT_EQ(oa.inPhase, ob.inPhase);
    EXPECT_EQ(oa.quadrature, ob.quadrature);
  }
  a.clear();
  QuadratureAllPassPair fresh;
  for (int n = 0; n < 50; ++n) {
    const auto oa = a.process(1, std::cos(0.3 * n)), of = fresh.process(1, std::cos(0.3 * n));
    EXPECT_EQ(oa.inPhase, of.inPhase);
    EXPECT_EQ(oa.quadrature, of.quadrature);
  }
}

}  // namespace
}  // namespace corvessa
