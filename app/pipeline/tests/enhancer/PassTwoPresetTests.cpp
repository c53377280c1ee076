// Pass two's Braidline stages with the shipped presets, through the bridge unit as the pass sets
// them up (setupGainUnit, setupDynamicsUnit, the warmth preset with three band switches) and the
// real engine bundle, at 44.1 and 48 kHz: what each stage does to the level, the dynamics and
// the harmonics of the audio.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/TemplateManager.h>

#include "UnitTestSupport.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace bridgeling_test;
using namespace vl::pipeline;

namespace {

constexpr AudioUnitPropertyID kCorePath = 64000, kPresetPath = 64001, kParameterCount = 64002, kBand0 = 64003;

double db(double ratio) { return 20.0 * std::log10(ratio); }

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(std::max<std::size_t>(to - from, 1)));
}

std::vector<float> sine(std::size_t n, double hz, double rate, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
  return x;
}

// Pink-ish noise (Voss-McCartney, 12 rows), repeatable.
std::vector<float> pink(std::size_t n, double amplitude, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> rows(12, 0.0);
  double sum = 0.0;
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int k = i == 0 ? 0 : std::min(11, __builtin_ctzll(i));
    sum -= rows[std::size_t(k)];
    rows[std::size_t(k)] = u(g);
    sum += rows[std::size_t(k)];
    x[i] = float(amplitude * (sum + u(g)) / 13.0);
  }
  return x;
}

// Something like a mix: a kick, a bass line, chords and hats.
std::vector<float> music(std::size_t n, double rate) {
  std::vector<float> x(n);
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate, beat = std::fmod(t, 0.5);
    const double kick = std::exp(-beat * 30.0) * std::sin(2 * std::numbers::pi * (50.0 + 80.0 * std::exp(-beat * 40.0)) * t);
    const double bass = 0.3 * std::sin(2 * std::numbers::pi * 55.0 * t) * (0.6 + 0.4 * std::cos(2 * std::numbers::pi * 2.0 * t));
    const double chord = 0.08 * (std::sin(2 * std::numbers::pi * 261.6 * t) + std::sin(2 * std::numbers::pi * 329.6 * t) +
                                 std::sin(2 * std::numbers::pi * 392.0 * t));
    const double hat = std::fmod(t, 0.25) < 0.02 ? 0.05 * u(g) : 0.0;
    x[i] = float(0.4 * kick + bass + chord + hat);
  }
  return x;
}

double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double rate) {
  std::complex<double> s = 0.0;
  const double n = double(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i - from) / n);
    s += w * double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / rate);
  }
  return std::abs(s);
}

// Harmonics 2 to 10 against the fundamental.
double thd(const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double rate) {
  double h = 0.0;
  for (int k = 2; k <= 10 && k * hz < rate / 2; ++k) h += std::pow(amplitudeAt(x, from, to, k * hz, rate), 2.0);
  return std::sqrt(h) / amplitudeAt(x, from, to, hz, rate);
}

// The lag of y behind x, among lags around `expected`, with the largest cross-correlation.
int lagAround(const std::vector<float>& x, const std::vector<float>& y, int expected, int span) {
  int best = expected;
  double top = -1e300;
  for (int lag = std::max(0, expected - span); lag <= expected + span; ++lag) {
    double c = 0.0;
    for (std::size_t i = 0; i + std::size_t(lag) < y.size() && i < x.size(); ++i) c += double(x[i]) * y[i + std::size_t(lag)];
    if (c > top) top = c, best = lag;
  }
  return best;
}

// Four bands with the same threshold, ratio and gain at the given crossovers.
VLMultibandSettings uniformBands(float threshold, float ratio, float gain,
                                 std::array<float, 3> crossovers = {150.0f, 1200.0f, 6000.0f}) {
  VLMultibandSettings s;
  for (int b = 1; b <= 4; ++b) {
    VLBandSettings* band = s.getBand(b);
    band->threshold = threshold;
    band->ratio = ratio;
    band->gain = gain;
  }
  s.setMidpoint34(crossovers[2]);
  s.setMidpoint23(crossovers[1]);
  s.setMidpoint12(crossovers[0]);
  return s;
}

// For each band, crossovers that leave it at least three octaves on either side of a 1 kHz test
// tone (2.2 kHz for the top band), so that the tone is that band's alone: a crossover's skirts
// would share it between two bands. Below about 500 Hz the Dynamics' level detector reads a
// settled sine up to about 1 dB above its mean square (a property of that effect, not of the
// presets), so the tones stay above that.
struct BandProbe {
  std::array<float, 3> crossovers;
  double hz;
};
constexpr BandProbe kBandProbes[4] = {
    {{8000.0f, 10000.0f, 12000.0f}, 1000.0},
    {{60.0f, 8000.0f, 12000.0f}, 1000.0},
    {{60.0f, 120.0f, 12000.0f}, 1000.0},
    {{60.0f, 120.0f, 240.0f}, 2200.0},
};

class PassTwoPresets : public ::testing::TestWithParam<double> {
 protected:
  static void SetUpTestSuite() { VLFileEnhancer::setResourcesFolder(VL_APP_RESOURCES_DIR); }
  void TearDown() override { drainMainQueue(); }

  double rate() const { return GetParam(); }

  void setRate(BridgelingUnit& u) {
    const auto format = floatFormat(rate(), false);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format), noErr);
  }

  // Renders a mono signal on both channels; the left output.
  std::vector<float> render(BridgelingUnit& u, const std::vector<float>& x) {
    Source s;
    s.left = s.right = x;
    std::vector<float> l, r;
    EXPECT_EQ(renderAll(u.unit, s, l, r), noErr);
    return l;
  }

  int latencySamples(BridgelingUnit& u) { return int(std::lround(u.latency() * rate())); }

  // The warmth stage as pass two sets it up.
  void setupWarmth(BridgelingUnit& u, const char* preset) {
    ASSERT_EQ(u.setString(kCorePath, VLFileEnhancer::engineLocation("VSTPluginMain_qbrd")), noErr);
    ASSERT_EQ(u.setString(kPresetPath, VLFileEnhancer::presetPath(preset)), noErr);
    for (UInt32 b = 0; b < 3; ++b) ASSERT_EQ(u.setUInt32(kBand0 + b, 1), noErr);
  }
};

TEST_P(PassTwoPresets, GainMovesTheLevelByTheOffset) {
  const std::size_t n = std::size_t(rate());
  const auto x = sine(n, 997.0, rate(), 0.05);
  for (double offset : {-60.0, -40.0, -20.0, -8.0, 0.0, 5.0, 10.0, 12.0}) {
    SCOPED_TRACE(offset);
    BridgelingUnit u;
    setRate(u);
    offMainThread([&] { setupGainUnit(u.unit, offset); });
    EXPECT_EQ(u.getUInt32(kParameterCount), 179u);
    const auto y = render(u, x);
    EXPECT_EQ(latencySamples(u), 0);
    EXPECT_EQ(lagAround(x, y, 0, 32), 0);
    EXPECT_NEAR(db(rms(y, n / 4, n) / rms(x, n / 4, n)), std::min(offset, 10.0), 0.03);
  }
}

// Mean-square level E of a settled sine: above the threshold t the band changes by
// (s - 1)(E - t) + g for its slope s, below it by g.
TEST_P(PassTwoPresets, DynamicsFollowTheTemplatesBands) {
  struct Case {
    bool expansion;
    float ratio;
    double slope;
  };
  const double t = -30.0, g = 2.0;
  for (const Case& c : {Case{false, 2.0f, 0.5}, Case{false, 4.0f, 0.25}, Case{true, 1.5f, 1.5}}) {
    SCOPED_TRACE(std::string(c.expansion ? "expansion " : "compression ") + std::to_string(c.ratio));
    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE(b);
      const auto settings = uniformBands(float(t), c.ratio, float(g), kBandProbes[b].crossovers);
      for (double level : {-18.0, -45.0}) {  // mean square in dB: above and below the threshold
        BridgelingUnit u;
        setRate(u);
        offMainThread([&] { setupDynamicsUnit(u.unit, settings, c.expansion, 0.0); });
        const std::size_t latency = std::size_t(latencySamples(u));
        const std::size_t n = std::size_t(rate() * 1.5) + latency;
        const auto x = sine(n, kBandProbes[b].hz, rate(), std::sqrt(2.0) * std::pow(10.0, level / 20.0));
        const auto y = render(u, x);
        const std::size_t from = latency + std::size_t(rate());
        const double change = db(rms(y, from, n) / rms(x, from - latency, n - latency));
        if (level > t)
          EXPECT_NEAR(change, (c.slope - 1.0) * (level - t) + g, 0.3) << level;
        else
          EXPECT_NEAR(change, g, 0.2) << level;
      }
    }
  }
}

// Pass two writes the band table and the crossovers from its file task and renders there; the
// host reads them back on the main thread, which first brings them into the plug-in's editor
// model. For every shipped template the read-back is the template's crossover, and the poll
// (which applies the split ordering) moves nothing the DSP took: a unit polled before it renders
// gives exactly the audio of one polled only afterwards.
TEST_P(PassTwoPresets, SplitsKeepEveryTemplatesCrossoversThroughThePoll) {
  const auto templates = VLTemplateManager::loadTemplatesFromFile(std::string(VL_APP_RESOURCES_DIR) + "/Templates.xml");
  ASSERT_FALSE(templates.empty());
  const auto x = music(std::size_t(rate()), rate());
  for (const auto& t : templates)
    for (const bool expansion : {true, false}) {
      SCOPED_TRACE(t->name.value_or("") + (expansion ? " expansion" : " compression"));
      const auto& settings = expansion ? t->expansionSettings : t->compressionSettings;
      auto readBack = [&](BridgelingUnit& u) {
        for (int n = 1; n <= 3; ++n) {
          const double hz = settings.getBandCrossover(n);
          AudioUnitParameterValue v = -1;
          ASSERT_EQ(AudioUnitGetParameter(u.unit, AudioUnitParameterID(n - 1), kAudioUnitScope_Global, 0, &v), noErr);
          EXPECT_FLOAT_EQ(v, float(crossoverToParameter(hz))) << "split " << n;
          EXPECT_NEAR(60.0 * std::pow(200.0, double(v)), hz, 1e-3 * hz) << "split " << n;
        }
      };
      auto run = [&](bool pollFirst) {
        BridgelingUnit u;
        setRate(u);
        offMainThread([&] { setupDynamicsUnit(u.unit, settings, expansion, -10.0); });
        if (pollFirst) readBack(u);
        std::vector<float> y;
        offMainThread([&] { y = render(u, x); });
        if (!pollFirst) readBack(u);
        return y;
      };
      const auto polledFirst = run(true), polledAfter = run(false);
      ASSERT_EQ(polledFirst.size(), polledAfter.size());
      double largest = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i)
        largest = std::max(largest, double(std::fabs(polledFirst[i] - polledAfter[i])));
      EXPECT_EQ(largest, 0.0);
      EXPECT_GT(rms(polledFirst, x.size() * 3 / 4, x.size()), 1e-3);  // past the latency: audio to compare
    }
}

// A burst from one level above the threshold to another: the output's step is the input's
// scaled by the slope.
TEST_P(PassTwoPresets, DynamicsScaleALevelStepByTheSlope) {
  const double slope = 0.5, low = -24.0, high = -14.0;
  for (int b : {1, 2}) {
    SCOPED_TRACE(b);
    const auto settings = uniformBands(-30.0f, 2.0f, 0.0f, kBandProbes[b].crossovers);
    BridgelingUnit u;
    setRate(u);
    offMainThread([&] { setupDynamicsUnit(u.unit, settings, false, 0.0); });
    const std::size_t latency = std::size_t(latencySamples(u)), half = std::size_t(rate());
    const std::size_t n = 2 * half + latency;
    auto x = sine(n, kBandProbes[b].hz, rate(), 1.0);
    for (std::size_t i = 0; i < n; ++i) x[i] *= float(std::sqrt(2.0) * std::pow(10.0, (i < half ? low : high) / 20.0));
    const auto y = render(u, x);
    const double first = rms(y, latency + half / 2, latency + half), second = rms(y, latency + half + half / 2, n);
    EXPECT_NEAR(db(second / first), slope * (high - low), 0.5);
  }
}

// Ratio 1 and no gain: the stage gives back its input, delayed by its latency.
TEST_P(PassTwoPresets, NeutralDynamicsGiveTheDelayedInput) {
  BridgelingUnit u;
  setRate(u);
  offMainThread([&] { setupDynamicsUnit(u.unit, uniformBands(-30.0f, 1.0f, 0.0f), false, 0.0); });
  const std::size_t latency = std::size_t(latencySamples(u)), n = std::size_t(rate() * 2) + latency;
  const auto x = music(n, rate());
  const auto y = render(u, x);
  // Indices 34 and 40 set 0 dB through the pass's decibel map, which is true to a few hundredths
  // of a dB (checked above): the residual is taken against the delayed input at the gain that
  // fits best, and that gain is within the map's tolerance.
  const std::size_t from = latency + std::size_t(rate() / 2);
  double cross = 0.0, signal = 0.0;
  for (std::size_t i = from; i < n; ++i) {
    cross += double(y[i]) * x[i - latency];
    signal += double(x[i - latency]) * x[i - latency];
  }
  const double gain = cross / signal;
  EXPECT_NEAR(db(gain), 0.0, 0.06);
  double residual = 0.0;
  for (std::size_t i = from; i < n; ++i) residual += std::pow(double(y[i]) - gain * x[i - latency], 2.0);
  EXPECT_LT(10.0 * std::log10(residual / signal), -60.0);
}

// The warmth presets: harmonics of a 440 Hz sine at -18 dB RMS in their ranges, little added to a
// tone high above Split 2, the level of noise and of a mix kept, and the reported latency true.
TEST_P(PassTwoPresets, WarmthAddsHarmonicsAndKeepsTheLevel) {
  double previous = 0.0;
  for (const char* preset : {"Warmth1", "Warmth2"}) {
    SCOPED_TRACE(preset);
    auto run = [&](const std::vector<float>& x, std::size_t& latency) {
      BridgelingUnit u;
      setRate(u);
      setupWarmth(u, preset);
      latency = std::size_t(latencySamples(u));
      std::vector<float> padded = x;
      padded.resize(x.size() + latency, 0.0f);
      return render(u, padded);  // the input's first sample comes out at `latency`
    };
    auto aligned = [](const std::vector<float>& y, std::size_t latency) {
      return std::vector<float>(y.begin() + std::ptrdiff_t(latency), y.end());
    };
    std::size_t latency = 0;
    const std::size_t n = std::size_t(rate() * 2);
    const auto tone = aligned(run(sine(n, 440.0, rate(), std::sqrt(2.0) * std::pow(10.0, -18.0 / 20.0)), latency), latency);
    const double distortion = 100.0 * thd(tone, n / 2, n, 440.0, rate());
    std::printf("%s at %.0f Hz: THD %.3f %% of a 440 Hz sine at -18 dB RMS\n", preset, rate(), distortion);
    if (previous == 0.0) {
      EXPECT_GE(distortion, 0.3);
      EXPECT_LE(distortion, 1.5);
    } else {
      EXPECT_GE(distortion, 1.5);
      EXPECT_LE(distortion, 5.0);
      EXPECT_GE(distortion, 2.0 * previous);
    }
    const auto high = aligned(run(sine(n, 10000.0, rate(), std::sqrt(2.0) * std::pow(10.0, -18.0 / 20.0)), latency), latency);
    EXPECT_LT(100.0 * thd(high, n / 2, n, 10000.0, rate()), distortion / 10.0);
    previous = distortion;

    for (const auto& x : {pink(n, 0.3, 11), music(n, rate())}) {
      const auto raw = run(x, latency);
      const auto y = aligned(raw, latency);
      const std::size_t window = std::size_t(0.4 * rate());
      for (std::size_t at = window / 2; at + window <= n; at += window)
        EXPECT_NEAR(db(rms(y, at, at + window) / rms(x, at, at + window)), 0.0, 1.0) << at;
      EXPECT_NEAR(db(rms(y, window / 2, n) / rms(x, window / 2, n)), 0.0, 0.5);
      // The output lags the input by the latency the unit reports.
      EXPECT_EQ(lagAround(x, raw, int(latency), 48), int(latency));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PassTwoPresets, ::testing::Values(44100.0, 48000.0));

}  // namespace
