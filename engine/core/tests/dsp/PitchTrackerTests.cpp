/*
 * Feeds synthetic tones, noise and silence to PitchTracker and checks the period it reports, in
 * samples. Each block goes in through process, and estimate then returns the current period, which
 * stays as it was when the block is silent or has no clear pitch. The tests pass one running
 * sample position from call to call, so a signal keeps its phase across blocks and across runs.
 */
#include <corvessa/dsp/PitchTracker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace corvessa {
namespace {

// Feeds `seconds` of a signal in 64-sample blocks, estimating after each block.
template <class Signal>
float run(PitchTracker& t, float rate, double seconds, Signal signal, long& position) {
  std::vector<float> l(64), r(64);
  // The end is only tested between blocks, so a run may go up to 63 samples beyond it. The
  // caller's position moves along and the next run continues from there.
  const long end = position + static_cast<long>(seconds * rate);
  float period = t.currentPeriod();
  while (position < end) {
    for (int i = 0; i < 64; ++i, ++position) {
      l[i] = signal(position);
      r[i] = 0.5f * l[i];
    }
    t.process(l.data(), r.data(), 64);
    period = t.estimate();
  }
  return period;
}

TEST(PitchTracker, CandidatePeriodsForTheDefaultRange) {
  PitchTracker t;
  t.setSampleRate(48000.0f);
  EXPECT_EQ(t.periods().front(), 1555);
  EXPECT_EQ(t.periods().back(), 11);
  // Candidates go from the longest period to the shortest. Equal neighbours are allowed, since
  // close pitches can round to the same whole number of samples.
  for (int i = 1; i < PitchTracker::kCandidates; ++i) EXPECT_LE(t.periods()[i], t.periods()[i - 1]);
}

// The low key is held within 24..108 and the high key raised to at least one above it, so (10, 5)
// gives 24 and 25. The cap of 108 comes last, which is why (108, 108) stays equal.
TEST(PitchTracker, KeyRangeLimits) {
  const struct {
    int low, high, wantLow, wantHigh;
  } cases[] = {{108, 108, 108, 108}, {10, 5, 24, 25}, {40, 90, 40, 90}, {200, 300, 108, 108}};
  for (const auto& c : cases) {
    PitchTracker t;
    t.setKeyRange(c.low, c.high);
    EXPECT_EQ(t.lowKey(), c.wantLow);
    EXPECT_EQ(t.highKey(), c.wantHigh);
  }
}

TEST(PitchTracker, FindsA440AsNote69) {
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    PitchTracker t;
    t.setSampleRate(rate);
    t.setSmoothing(0.5f);
    long pos = 0;
    const float period = run(t, rate, 0.5, [&](long n) {
      return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * n / rate));
    }, pos);
    // One percent of the period is about 0.17 semitone, so the pitch check of 0.1 below is the
    // stricter one.
    EXPECT_NEAR(period, rate / 440.0f, 0.01f * rate / 440.0f);
    EXPECT_EQ(std::lround(pitchFromPeriod(rate, period)), 69);
    EXPECT_NEAR(pitchFromPeriod(rate, period), 69.0f, 0.1f);
  }
}

TEST(PitchTracker, FindsLowAndHighNotesWithHarmonics) {
  for (double f : {82.40689, 220.0, 1046.502}) {
    SCOPED_TRACE(f);
    PitchTracker t;
    t.setSampleRate(48000.0f);
    long pos = 0;
    const float period = run(t, 48000.0f, 0.6, [&](long n) {
      const double ph = 2.0 * std::numbers::pi * f * n / 48000.0;
      return static_cast<float>(0.4 * std::sin(ph) + 0.2 * std::sin(2 * ph) + 0.1 * std::sin(3 * ph));
    }, pos);
    EXPECT_NEAR(pitchFromPeriod(48000.0f, period), 69.0 + 12.0 * std::log2(f / 440.0), 0.15);
  }
}

TEST(PitchTracker, SilenceKeepsThePeriodAndIsIgnoredByTheMedian) {
  PitchTracker t;
  t.setSampleRate(48000.0f);
  long pos = 0;
  const auto tone = [&](double f) {
    // The frequency is captured by value because the returned lambda outlives the parameter.
    return [f](long n) { return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * n / 48000.0)); };
  };
  const float a = run(t, 48000.0f, 0.4, tone(440.0), pos);
  // The envelope halves every 30 ms: below 0.00001 after about 0.5 s.
  const float held = run(t, 48000.0f, 0.8, [](long) { return 0.0f; }, pos);
  EXPECT_TRUE(t.isSilent());
  EXPECT_NEAR(held, a, 0.01f);
  // After silence the history holds only zeros: the first accepted block sets the period.
  std::vector<float> l(64), r(64);
  float first = held;
  // Stops at the first block that is no longer silent and has changed the period. Had the old 440
  // Hz periods of about 109 samples still counted in the median, the result would not be near 218.
  // The limit of 400 blocks ends the loop if nothing is accepted.
  for (int block = 0; block < 400 && (t.isSilent() || first == held); ++block) {
    for (int i = 0; i < 64; ++i, ++pos) r[i] = l[i] = tone(220.0)(pos);
    t.process(l.data(), r.data(), 64);
    first = t.estimate();
  }
  EXPECT_NEAR(first, 48000.0f / 220.0f, 3.0f);
}

TEST(PitchTracker, NoiseLeavesTheEstimateUnchanged) {
  PitchTracker t;
  t.setSampleRate(48000.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  long pos = 0;
  const float period = run(t, 48000.0f, 0.5, [&](long) { return noise(rng); }, pos);
  // The period starts at 0, so exactly 0 means that the noise has left no estimate behind.
  EXPECT_EQ(period, 0.0f);
}

TEST(PitchTracker, DecayFallsAndRestarts) {
  PitchTracker t;
  t.setSampleRate(48000.0f);
  long pos = 0;
  run(t, 48000.0f, 0.1, [](long n) { return n % 100 < 50 ? 0.5f : -0.5f; }, pos);
  const float before = t.envelope();
  EXPECT_NEAR(t.estimate(), 100.0f, 2.0f);
  // 4800 samples are 0.1 s, or 3.3 halvings of 30 ms, which leaves about a tenth of the envelope.
  t.decay(4800);
  EXPECT_LT(t.envelope(), before * 0.2f);
  // After the silence the tracker starts afresh: a tone an octave lower is found as such.
  const float after = run(t, 48000.0f, 0.1, [](long n) { return n % 200 < 100 ? 0.5f : -0.5f; }, pos);
  EXPECT_NEAR(after, 200.0f, 4.0f);
}

}  // namespace
}  // namespace corvessa
