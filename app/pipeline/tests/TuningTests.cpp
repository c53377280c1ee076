#include <vlpipeline/Tuning.h>

#include "tuning/PitchExtraction.h"
#include "tuning/TuningKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using vl::tuning::BinVector;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kLowestEstimate = 427.474f;
constexpr float kHighestEstimate = 452.893f;

// A tone with `harmonics` partials of falling strength 1/h.
double harmonicTone(double f0, int harmonics, double t) {
  double s = 0;
  for (int h = 1; h <= harmonics; ++h) s += std::sin(kTwoPi * f0 * h * t) / h;
  return s;
}

// Frequency of a note `semitones` above A4 under the reference `a4`.
double note(double a4, int semitones) { return a4 * std::pow(2.0, semitones / 12.0); }

struct Stream {
  std::uint32_t channels = 1;
  double rate = 44100;
  double seconds = 4;
  std::function<double(double t, std::uint32_t channel)> signal;
};

// Feeds the stream in blocks of `block` frames, non-interleaved, and returns the estimate.
float estimate(const Stream& s, std::int32_t block = 4096) {
  tONaRTIf* t = nullptr;
  EXPECT_EQ(tONaRTCreate(&t, s.channels, float(s.rate)), tONaRTNoError);
  const auto total = std::size_t(s.seconds * s.rate);
  std::vector<std::vector<float>> data(s.channels, std::vector<float>(std::size_t(block)));
  std::vector<const float*> pointers(s.channels);
  for (std::size_t start = 0; start < total; start += std::size_t(block)) {
    const auto n = std::int32_t(std::min<std::size_t>(std::size_t(block), total - start));
    for (std::uint32_t c = 0; c < s.channels; ++c) {
      for (std::int32_t i = 0; i < n; ++i) data[c][std::size_t(i)] = float(s.signal(double(start + std::size_t(i)) / s.rate, c));
      pointers[c] = data[c].data();
    }
    EXPECT_EQ(t->process(pointers.data(), n), tONaRTNoError);
  }
  const auto result = t->getResult(1);
  tONaRTDestroy(t);
  EXPECT_EQ(t, nullptr);
  return result ? result->getTuningFrequency() : 0.0f;
}

Stream sineStream(double hz, double amplitude = 0.5) {
  Stream s;
  s.signal = [=](double t, std::uint32_t) { return amplitude * std::sin(kTwoPi * hz * t); };
  return s;
}

TEST(Tuning, SilenceIsExactly440) {
  Stream s;
  s.channels = 2;
  s.signal = [](double, std::uint32_t) { return 0.0; };
  EXPECT_EQ(estimate(s), 440.0f);
  // Below the level threshold (about -90 dB) counts as silence too.
  EXPECT_EQ(estimate(sineStream(445, 2e-5)), 440.0f);
}

TEST(Tuning, OppositeChannelsMixToSilence) {
  Stream s;
  s.channels = 2;
  s.signal = [](double t, std::uint32_t c) { return (c ? -0.5 : 0.5) * std::sin(kTwoPi * 445 * t); };
  EXPECT_EQ(estimate(s), 440.0f);
}

TEST(Tuning, SineTones) {
  // A semitone away (466.16 Hz) reads as 440 Hz: the estimate only knows the position within
  // the semitone.
  struct Tolerance {
    double hz;
    float expected;
    float within;
  };
  for (const Tolerance c : {Tolerance{440, 440, 0.1}, Tolerance{466.16, 440, 0.1}, Tolerance{220, 440, 0.1},
                            Tolerance{445, 445, 0.1}, Tolerance{435, 435, 0.1}, Tolerance{432, 432, 0.1}}) {
    EXPECT_NEAR(estimate(sineStream(c.hz)), c.expected, c.within) << c.hz;
  }
}

TEST(Tuning, HarmonicTonesAndChordsUnderOtherReferences) {
  struct Case {
    const char* name;
    double a4;
    std::vector<int> notes;  // semitones from A4
    double rate;
    std::uint32_t channels;
  };
  const Case cases[] = {
      {"432 single", 432, {-12}, 44100, 2},
      {"445 single", 445, {-9}, 44100, 1},
      {"432 major chord", 432, {-12, -8, -5}, 44100, 2},
      {"445 minor chord", 445, {-21, -9, -6, -2}, 48000, 2},
      {"438 seventh chord", 438, {-14, -10, -7, -4}, 96000, 1},
      {"449 fifths", 449, {-24, -17, -12}, 22050, 2},
  };
  for (const auto& c : cases) {
    Stream s;
    s.channels = c.channels;
    s.rate = c.rate;
    s.seconds = 3;
    s.signal = [&](double t, std::uint32_t ch) {
      double v = 0;
      for (int n : c.notes) v += harmonicTone(note(c.a4, n), 8, t + 0.001 * ch);
      return 0.15 * v;
    };
    EXPECT_NEAR(estimate(s), c.a4, 0.5) << c.name;
  }
}

TEST(Tuning, StaysWithinHalfASemitone) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> hz(100, 2000);
  for (int i = 0; i < 12; ++i) {
    const float f = estimate(sineStream(hz(random)));
    EXPECT_GE(f, kLowestEstimate);
    EXPECT_LE(f, kHighestEstimate);
  }
  // Tones at the edge of the semitone.
  for (double edge : {note(440, 0) * std::pow(2.0, 0.49 / 12), note(440, 0) * std::pow(2.0, -0.49 / 12)}) {
    const float f = estimate(sineStream(edge));
    EXPECT_GE(f, kLowestEstimate);
    EXPECT_LE(f, kHighestEstimate);
  }
  Stream noise;
  noise.signal = [gen = std::make_shared<std::mt19937>(3)](double, std::uint32_t) {
    return std::uniform_real_distribution<double>(-0.5, 0.5)(*gen);
  };
  const float f = estimate(noise);
  EXPECT_GE(f, kLowestEstimate);
  EXPECT_LE(f, kHighestEstimate);
}

TEST(Tuning, VeryShortStreamsGiveNoFrame) {
  // Under 2048 converted samples (about 0.19 s) no frame is complete.
  Stream s = sineStream(450);
  s.seconds = 0.18;
  EXPECT_EQ(estimate(s), 440.0f);
  s.seconds = 0.4;
  EXPECT_NE(estimate(s), 440.0f);
}

TEST(Tuning, BlockSizeDoesNotMatter) {
  Stream s;
  s.seconds = 2;
  s.signal = [](double t, std::uint32_t) { return 0.2 * harmonicTone(note(443, -12), 6, t); };
  const float whole = estimate(s, 16384);
  EXPECT_NEAR(estimate(s, 1000), whole, 1e-3);
  EXPECT_NEAR(estimate(s, 37), whole, 1e-3);
}

TEST(Tuning, ArgumentChecks) {
  tONaRTIf* t = nullptr;
  EXPECT_EQ(tONaRTCreate(&t, 0, 44100), tONaRTInvalidArgument);
  EXPECT_EQ(tONaRTCreate(&t, 2, 0), tONaRTInvalidArgument);
  EXPECT_EQ(tONaRTCreate(&t, 2, -1), tONaRTInvalidArgument);
  EXPECT_EQ(tONaRTCreate(&t, 2, std::nanf("")), tONaRTInvalidArgument);
  EXPECT_EQ(tONaRTCreate(&t, 2, 1e12f), tONaRTInvalidArgument);
  EXPECT_EQ(t, nullptr);
  tONaRTDestroy(t);  // null: ignored

  ASSERT_EQ(tONaRTCreate(&t, 1, 44100), tONaRTNoError);
  EXPECT_EQ(t->getBlockSize(), 16384);
  std::vector<float> block(16385, 0.5f);
  const float* channels[] = {block.data()};
  EXPECT_EQ(t->process(channels, 16385), tONaRTInvalidArgument);
  EXPECT_EQ(t->process(channels, -1), tONaRTInvalidArgument);
  EXPECT_EQ(t->process(channels, 0), tONaRTNoError);
  EXPECT_EQ(t->process(nullptr, 10), tONaRTInvalidArgument);
  tONaRTDestroy(t);
}

TEST(Tuning, ResetEmptiesTheSums) {
  tONaRTIf* t = nullptr;
  ASSERT_EQ(tONaRTCreate(&t, 1, 44100), tONaRTNoError);
  std::vector<float> block(16384);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(0.5 * std::sin(kTwoPi * 447 * double(i) / 44100));
  const float* channels[] = {block.data()};
  for (int i = 0; i < 4; ++i) t->process(channels, 16384);
  EXPECT_NE(t->getResult(1)->getTuningFrequency(), 440.0f);
  t->reset();
  EXPECT_EQ(t->getResult(1)->getTuningFrequency(), 440.0f);
  tONaRTDestroy(t);
}

// Pitch extraction pieces.

std::vector<float> frameOf(const std::function<double(double)>& signal) {
  std::vector<float> frame(vl::tuning::kFrameLength);
  for (std::size_t n = 0; n < frame.size(); ++n) frame[n] = float(signal(double(n) / vl::tuning::kAnalysisRate));
  return frame;
}

std::size_t argmax(const BinVector& v) { return std::size_t(std::max_element(v.begin(), v.end()) - v.begin()); }

TEST(PitchExtraction, BinAxis) {
  EXPECT_NEAR(vl::tuning::binFrequency(147), 440.0f, 1e-3);
  EXPECT_NEAR(vl::tuning::binFrequency(3), 27.5f, 1e-4);
  vl::tuning::PitchExtraction extraction;
  EXPECT_NEAR(extraction.binWindow()[0], 0.00015f, 0.00001f);
  EXPECT_LT(extraction.binWindow()[127], 1.0f);
  EXPECT_GT(extraction.binWindow()[127], 0.9999f);
  // Each weight is its formula evaluated in float, not a double rounded at the end.
  const float pi = std::numbers::pi_v<float>;
  for (int i = 0; i < vl::tuning::kBinCount; ++i)
    ASSERT_EQ(extraction.binWindow()[std::size_t(i)],
              (1.0f - std::cos(2.0f * pi * float(i + 1) / 257.0f)) / 2.0f)
        << "bin " << i;
}

TEST(PitchExtraction, SilenceGivesZeros) {
  vl::tuning::PitchExtraction extraction;
  const auto frame = frameOf([](double) { return 0.0; });
  const BinVector& p = extraction.process(frame);
  for (float v : p) ASSERT_EQ(v, 0.0f);
}

TEST(PitchExtraction, SineAt440PeaksAtBin147) {
  vl::tuning::LogFreqSpectrum spectrum;
  const auto frame = frameOf([](double t) { return 0.5 * std::sin(kTwoPi * 440 * t); });
  EXPECT_EQ(argmax(spectrum.process(frame)), 147u);
  vl::tuning::PitchExtraction extraction;
  EXPECT_EQ(argmax(extraction.process(frame)), 147u);
}

TEST(PitchExtraction, PeakPositionsLieBetweenTheBins) {
  // A sine's position on the axis, 36 × log2(f / 25.956539), is read to a hundredth of a bin
  // (a third of a cent, about 0.08 Hz at 440 Hz) by the two bins either side of it; bins that
  // read no peak (all of them in silence) keep their own index.
  vl::tuning::LogFreqSpectrum spectrum;
  for (double hz : {55.3, 220.0, 436.0, 441.7, 1234.5, 3000.0}) {
    const auto frame = frameOf([hz](double t) { return 0.5 * std::sin(kTwoPi * hz * t + 0.3); });
    spectrum.process(frame);
    const BinVector& positions = spectrum.peakPositions();
    const double exact = 36.0 * std::log2(hz / vl::tuning::kLowestFrequency);
    const auto below = std::size_t(std::floor(exact));
    for (std::size_t b : {below, below + 1}) EXPECT_NEAR(positions[b], exact, 0.01) << hz << " Hz, bin " << b;
  }
  vl::tuning::PitchExtraction silent;
  silent.process(frameOf([](double) { return 0.0; }));
  for (std::size_t b = 0; b < vl::tuning::kBinCount; ++b) ASSERT_EQ(silent.peakPositions()[b], float(b));
}

TEST(PitchExtraction, HarmonicTableAndCounts) {
  vl::tuning::IterativeHSS hss;
  const std::vector<int> offsets{0, 36, 57, 72, 84, 93, 101, 108, 114, 120, 125, 129, 133, 137, 141, 144, 147, 150, 153, 156};
  EXPECT_EQ(hss.harmonicOffsets(), offsets);
  EXPECT_EQ(hss.harmonicsPerBin(255), 1);
  EXPECT_EQ(hss.harmonicsPerBin(219), 2);
  EXPECT_EQ(hss.harmonicsPerBin(99), 20);
  EXPECT_EQ(hss.harmonicsPerBin(100), 19);
  EXPECT_EQ(hss.setup(0, 3, 256, 20, 0.01f, 30, 0, 1), tONaRTInvalidSetup);
  EXPECT_EQ(hss.setup(25, 3, 256, 20, 0.01f, 30, 100, 10), tONaRTInvalidSetup);
  EXPECT_EQ(hss.setup(25, 3, 256, 20, 0.0f, 30, 0, 1), tONaRTInvalidSetup);
}

TEST(PitchExtraction, HarmonicSummationMovesHarmonicsToTheFundamental) {
  vl::tuning::IterativeHSS hss;
  BinVector x{};
  const int b = 40;
  for (int h = 0; h < 20; ++h) x[std::size_t(b + hss.harmonicOffsets()[std::size_t(h)])] = 1.0f;
  hss.process(x);
  const BinVector& e = hss.getResult();
  const BinVector& r = hss.getResidual();
  // The first iteration takes 1/(h+1)^2 of each harmonic onto b.
  double firstTake = 0;
  for (int h = 0; h < 20; ++h) firstTake += 1.0 / ((h + 1) * (h + 1));
  EXPECT_GE(e[b], float(firstTake) - 1e-5f);
  EXPECT_EQ(r[b], 0.0f);
  EXPECT_LE(r[std::size_t(b + 36)], 0.75f);
  // Energy is moved, never made: extracted plus residual keeps the total.
  float total = 0;
  for (std::size_t i = 0; i < e.size(); ++i) total += e[i] + r[i];
  EXPECT_NEAR(total, 20.0f, 1e-4);
}

TEST(Resampler, ConvertsBandLimitedAndWithoutDelay) {
  vl::tuning::Resampler resampler(44100, 11025, 16384, 6);
  std::vector<float> input(44100);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = float(0.5 * std::sin(kTwoPi * 1000 * double(i) / 44100) + 0.3 * std::sin(kTwoPi * 7000 * double(i) / 44100));
  std::vector<float> output;
  std::vector<float> buffer(resampler.maxOutputFrames());
  for (std::size_t start = 0; start < input.size(); start += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, input.size() - start);
    const std::size_t m = resampler.process(std::span<const float>(input.data() + start, n), buffer);
    output.insert(output.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(m));
  }
  ASSERT_GT(output.size(), 10900u);
  double worst = 0;
  for (std::size_t n = 200; n < output.size() - 200; ++n) {
    const double ideal = 0.5 * std::sin(kTwoPi * 1000 * double(n) / 11025);
    worst = std::max(worst, std::fabs(output[n] - ideal));
  }
  // The 1 kHz tone passes in place; the 7 kHz tone (above the new Nyquist frequency) is gone.
  EXPECT_LT(worst, 0.01);
}

}  // namespace

namespace {

// Steady tones read within a tenth of a hertz, between the bins of the axis (a third of a
// semitone, about 8.5 Hz at 440 Hz) as well as on them.
TEST(Tuning, SteadyTonesReadWithinATenthOfAHertz) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double a4 : {430.0, 432.0, 436.0, 438.0, 440.0, 442.0, 445.0, 449.0}) {
      Stream s = sineStream(a4);
      s.rate = rate;
      s.seconds = 3;
      const float f = estimate(s);
      EXPECT_NEAR(f, a4, 0.1) << a4 << " Hz at " << rate;
    }
  }
}

// Harmonic tones and chords. Their upper partials lie off the equal-tempered grid (the fifth
// 14 cents flat, the seventh 31 cents), and every salient partial has its say, so a tone with
// strong upper partials reads a little flat.
TEST(Tuning, HarmonicTonesAndChordsReadClose) {
  struct Case {
    const char* name;
    std::vector<int> notes;  // semitones from A4
    int harmonics;
    double noise;    // peak level of added white noise
    double within;   // Hz
  };
  const Case cases[] = {
      {"A4 with 8 harmonics", {0}, 8, 0, 0.1},
      {"A3 with 3 harmonics", {-12}, 3, 0, 0.2},
      {"A3 with 8 harmonics", {-12}, 8, 0, 0.4},
      {"major chord", {-12, -8, -5}, 6, 0, 0.2},
      {"minor chord in noise", {-21, -9, -6, -2}, 6, 0.05, 0.2},
      {"seventh chord", {-14, -10, -7, -4}, 6, 0, 0.2},
      {"fifths in noise", {-24, -17, -12, -5}, 4, 0.05, 0.2},
  };
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double a4 : {430.0, 436.0, 440.0, 445.0, 449.0}) {
      for (const auto& c : cases) {
        Stream s;
        s.rate = rate;
        s.seconds = 3;
        s.signal = [&c, a4, gen = std::make_shared<std::mt19937>(11)](double t, std::uint32_t) {
          double v = 0;
          for (int n : c.notes) v += harmonicTone(note(a4, n), c.harmonics, t);
          return 0.15 * v + c.noise * std::uniform_real_distribution<double>(-1, 1)(*gen);
        };
        const float f = estimate(s);
        EXPECT_NEAR(f, a4, c.within) << c.name << " at " << a4 << " Hz, " << rate;
      }
    }
  }
}

}  // namespace

// The reference angle is the float value of its formula on the axis's lowest frequency: a few
// ulps below -pi (the double formula, or the exact semitone count, would give -pi itself).
TEST(Tuning, ReferenceAngleIsItsFormulaInFloat) {
  EXPECT_EQ(vl::tuning::tuningReferenceAngle(vl::tuning::kLowestFrequency), -3.1415939331054688f);
  EXPECT_NE(vl::tuning::tuningReferenceAngle(vl::tuning::kLowestFrequency), -std::numbers::pi_v<float>);
}
