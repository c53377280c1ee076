// The Tierband EQ's signal path: measured responses against the designed sections, orders,
// the oversampled path's delay, the fade after a structural change, the offset, Mix and the
// one-channel filters.
#include "Equalizer.h"

#include "EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvessa::equalizer {
namespace {

using effects::testing::EffectHarness;

EqualizerDsp& voice(EffectHarness& h) { return *static_cast<EqualizerDsp*>(h.master()->dsp(0)); }

std::vector<float> sine(std::size_t n, double frequency, double rate, double amplitude = 0.25) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  return s;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A linear congruential generator whose unsigned arithmetic wraps, so a seed gives the same signal
// in every run. The upper 24 of 32 bits, divided by 2^24, give values from -0.5 to just under 0.5,
// and 24 bits fit a float exactly.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return s;
}

// Filter 1 on, with the given settings; "Oversample" as given; left/right mode.
void setFilter(EqualizerEditorModel& m, int type, int rollOff, float cutoff, float gain, int oversample) {
  // Q and the filter's channel choice stay as they are. A caller that wants mid/side mode must set
  // it after this call, since the mode is overwritten here.
  m.oversample.setValue(oversample, ChangeFlags::Interactive);
  m.eqMode.setValue(EqualizerConstants::LeftRight, ChangeFlags::Interactive);
  FilterSectionEditorModel& f = m.section(0);
  f.active.setValue(true, ChangeFlags::Interactive);
  // Set here even if a test turned it off before, which the Mix test relies on. The tests that
  // switch a filter during a run toggle this and leave "active" on.
  f.enabled.setValue(true, ChangeFlags::Interactive);
  f.type.setValue(type, ChangeFlags::Interactive);
  f.rollOff.setValue(rollOff, ChangeFlags::Interactive);
  f.cutoff.setValue(cutoff, ChangeFlags::Interactive);
  f.gain.setValue(gain, ChangeFlags::Interactive);
}

// The steady-state gain (dB) of the effect for a tone.
double measuredDb(EffectHarness& h, double frequency) {
  // The reset drops what an earlier tone left in the filters. The first 8192 samples, about 0.19 s
  // at 44.1 kHz, are left out so that the level can settle, and the input over the same window is
  // the reference.
  h.resetDsps();
  const double rate = h.sampleRate();
  auto l = sine(16384, frequency, rate), r = sine(16384, frequency, rate);
  const auto ref = l;
  h.processAll(l, r, 512);
  return 20.0 * std::log10(rms(l, 8192, 16384) / rms(ref, 8192, 16384));
}

// The dB response of the sections a filter's design gives.
double designedDb(int type, int rollOff, double rate, double cutoff, float q, double gain, double frequency) {
  std::array<BiquadSection, kMaxSectionsPerFilter> s{};
  const int n = designFilterSections(designerType(type), filterOrder(rollOff), s, rate, cutoff, filterQ(type, q), gain);
  double db = 0.0;
  // std::norm gives the squared magnitude, hence 10 and not 20 before the logarithm. The sections
  // run in series, so their decibels add up.
  for (int i = 0; i < n; ++i) db += 10.0 * std::log10(std::norm(biquadResponse(s[static_cast<std::size_t>(i)], frequency, rate)));
  return db;
}

TEST(TierbandDsp, EveryTypeAndRollOffMatchesItsDesign) {
  const float cutoff = 1000.0f, gain = 9.0f;
  for (int type = 0; type < 6; ++type)
    for (int rollOff : {0, 1, 3, 6, 7}) {
      EffectHarness h(kCode);
      setFilter(h.modelAs<EqualizerEditorModel>(), type, rollOff, cutoff, gain, EqualizerConstants::OversampleOff);
      for (double f : {100.0, 700.0, 1000.0, 1500.0, 6000.0}) {
        // setFilter does not touch Q, so the 0.5 here must equal the section's default; changing
        // that default means changing this too.
        const double expected = designedDb(type, rollOff, 44100.0, cutoff, 0.5f, gain, f);
        if (expected < -60.0) continue;  // below the float signal's floor
        SCOPED_TRACE(::testing::Message() << "type " << type << " roll-off " << rollOff << " at " << f);
        EXPECT_NEAR(measuredDb(h, f), expected, 0.05);
      }
    }
}

TEST(TierbandDsp, OversampledResponseFollowsTheDesignAtTwiceTheRate) {
  EffectHarness h(kCode);
  setFilter(h.modelAs<EqualizerEditorModel>(), FilterSectionConstants::Peak, 1, 3000.0f, 12.0f, EqualizerConstants::X2);
  // The harness runs at 44.1 kHz while the design uses 88.2 kHz. The upper tones tell the two
  // apart, since towards 22.05 kHz the same filter designed at the lower rate would respond
  // differently.
  for (double f : {200.0, 3000.0, 9000.0, 16000.0})
    EXPECT_NEAR(measuredDb(h, f), designedDb(FilterSectionConstants::Peak, 1, 88200.0, 3000.0, 0.5f, 12.0, f), 0.1) << f;
}

TEST(TierbandDsp, SteepRollOffsRunOrdersTenAndTwelve) {
  const struct {
    int rollOff;
    int sections;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}};
  // A section covers two orders, so 10 gives five sections and 12 gives six, as in the table.
  // Roll-offs just outside it, 8 and -1, fall back to order 2.
  EXPECT_EQ(filterOrder(6), 10);
  EXPECT_EQ(filterOrder(7), 12);
  EXPECT_EQ(filterOrder(8), 2);
  EXPECT_EQ(filterOrder(-1), 2);
  for (const auto& c : cases) {
    EffectHarness h(kCode);
    setFilter(h.modelAs<EqualizerEditorModel>(), FilterSectionConstants::HighCut, c.rollOff, 2000.0f, 0.0f, EqualizerConstants::OversampleOff);
    h.resetDsps();
    auto l = noise(64, 3), r = noise(64, 4);  // silence would let the voice sleep
    h.processAll(l, r, 64);
    EXPECT_EQ(voice(h).currentBank().sectionCount(0), c.sections) << c.rollOff;
  }
}

TEST(TierbandDsp, NoFilterPassesTheInputTimesTheGain) {
  for (int oversample : {EqualizerConstants::OversampleOff, EqualizerConstants::X2}) {
    SCOPED_TRACE(oversample);
    EffectHarness h(kCode);
    EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
    m.oversample.setValue(oversample, ChangeFlags::Interactive);
    m.gain.setValue(6.0f, ChangeFlags::Interactive);
    EXPECT_EQ(h.latency(), oversample == EqualizerConstants::X2 ? 15 : 0);
    h.resetDsps();
    auto l = noise(4096, 1), r = noise(4096, 2);
    const auto inL = l, inR = r;
    h.processAll(l, r, 256);
    const double g = std::pow(10.0, 6.0 / 20.0);
    const std::size_t delay = oversample == EqualizerConstants::X2 ? 15 : 0;
    // After the reset the first 15 outputs of the oversampled path have no input behind them and
    // must be silent, so the reported latency is also the real delay.
    for (std::size_t i = 0; i < delay; ++i) ASSERT_NEAR(l[i], 0.0f, 1e-9) << i;
    for (std::size_t i = delay; i < l.size(); ++i) {
      // 6 dB is a factor of about 1.995. The noise fills the whole band, so with no filter on, the
      // oversampled path may add nothing but its delay.
      ASSERT_NEAR(l[i], inL[i - delay] * g, 1e-5) << i;
      ASSERT_NEAR(r[i], inR[i - delay] * g, 1e-5) << i;
    }
  }
}

TEST(TierbandDsp, SwitchingAFilterOnFadesInOverATenthOfASecond) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  setFilter(m, FilterSectionConstants::Peak, 1, 1000.0f, 12.0f, EqualizerConstants::OversampleOff);
  m.section(0).enabled.setValue(false, ChangeFlags::Interactive);
  h.resetDsps();
  auto l = sine(44100, 1000.0, 44100.0), r = l;
  const auto ref = l;
  std::vector<float> a(l.begin(), l.begin() + 8192), b(r.begin(), r.begin() + 8192);
  // These 8192 samples run with the filter off, longer than the 4410 of a fade, so nothing is
  // still fading when the switch comes.
  h.processAll(a, b, 64);
  EXPECT_FALSE(voice(h).isCrossfading());
  m.section(0).enabled.setValue(true, ChangeFlags::Interactive);
  // 0.1 s is 4410 samples: 69 blocks of 64 (68.9 rounds up); the fade is running until then.
  for (int block = 0; block < 69; ++block) {
    std::vector<float> x(ref.begin() + 8192 + block * 64, ref.begin() + 8192 + (block + 1) * 64), y = x;
    h.process(x.data(), y.data(), 64);
    // 68 blocks are 4352 samples and 69 are 4416, so the fade ends inside block 68, the one block
    // for which either answer is accepted.
    EXPECT_TRUE(voice(h).isCrossfading() || block == 68) << block;
  }
  EXPECT_FALSE(voice(h).isCrossfading());
  // Moving the cutoff afterwards re-designs in place, without a fade.
  m.section(0).cutoff.setValue(1200.0f, ChangeFlags::Interactive);
  std::vector<float> x(64, 0.1f), y = x;
  h.process(x.data(), y.data(), 64);
  EXPECT_FALSE(voice(h).isCrossfading());
}

TEST(TierbandDsp, FadeAmountRisesWithElapsedTime) {
  // A +12 dB peak switched on at a tone's frequency: halfway through the fade the gain is about
  // halfway between the old and new outputs' levels, and the fade is complete after 0.1 s.
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  setFilter(m, FilterSectionConstants::Peak, 1, 1000.0f, 12.0f, EqualizerConstants::OversampleOff);
  m.section(0).enabled.setValue(false, ChangeFlags::Interactive);
  h.resetDsps();
  auto l = sine(22050, 1000.0, 44100.0), r = l;
  std::vector<float> a(l.begin(), l.begin() + 8192), b = a;
  h.processAll(a, b, 64);
  m.section(0).enabled.setValue(true, ChangeFlags::Interactive);
  std::vector<float> rest(l.begin() + 8192, l.end()), rest2 = rest;
  h.processAll(rest, rest2, 64);
  const std::vector<float> ref(l.begin() + 8192, l.end());
  // About 3.98, so the halfway level is near 2.49. The window of 440 samples spans roughly ten
  // periods of the tone while the gain is still moving, hence the wide tolerance.
  const double g = std::pow(10.0, 12.0 / 20.0);
  // Around 0.05 s into the fade (2205 samples): amplitude about (1 + g) / 2 of the input's.
  EXPECT_NEAR(rms(rest, 2205 - 220, 2205 + 220) / rms(ref, 2205 - 220, 2205 + 220), (1.0 + g) / 2.0, 0.15);
  EXPECT_NEAR(rms(rest, 6000, rest.size()) / rms(ref, 6000, ref.size()), g, 0.01);
}

TEST(TierbandDsp, OffsetMovesEveryCutoff) {
  EXPECT_EQ(cutoffFactor(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(cutoffFactor(12.0f), 2.0f);
  // The offset counts semitones: 12 doubles the cutoff and -24 quarters it. 440 becomes 880; 15000
  // would become 30000 and is held at 20480; 30 would become 7.5 and is raised to 20.
  const struct {
    float cutoff;
    float offset;
    double expected;
  } cases[] = {{440.0f, 12.0f, 880.0}, {15000.0f, 12.0f, 20480.0}, {30.0f, -24.0f, 20.0}, {1000.0f, 0.0f, 1000.0}};
  for (const auto& c : cases) {
    EffectHarness h(kCode);
    EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
    setFilter(m, FilterSectionConstants::Peak, 1, c.cutoff, 6.0f, EqualizerConstants::OversampleOff);
    m.offset.setValue(c.offset, ChangeFlags::Interactive);
    h.resetDsps();
    auto l = noise(64, 3), r = noise(64, 4);  // silence would let the voice sleep
    h.processAll(l, r, 64);
    std::array<BiquadSection, kMaxSectionsPerFilter> s{};
    // The expected section is designed straight from the limited cutoff, with a designer Q of 1.0,
    // while the filter's own Q setting stays at its default.
    designFilterSections(BiquadType::Peaking, 2, s, 44100.0, c.expected, 1.0, 6.0);
    const BiquadSection& got = voice(h).currentBank().section(0, 0);
    EXPECT_NEAR(got.b0, s[0].b0, 1e-6) << c.cutoff << " " << c.offset;
    EXPECT_NEAR(got.a1, s[0].a1, 1e-6) << c.cutoff << " " << c.offset;
  }
}

// The meters work a block at a time where they can (the mean square and a falling follower as
// one pole over the block, a held follower from the block's peak): after every block they show what
// following the output sample by sample gives, through bursts, holds, releases and uneven blocks.
TEST(TierbandDsp, MetersFollowTheOutputSampleBySample) {
  EffectHarness h(kCode);
  const double rate = h.sampleRate();
  // After 0.1 s, 4410 samples at 44.1 kHz, the distance to the input has halved; the release below
  // halves in 0.05 s.
  const double msCoefficient = 1.0 - std::exp2(-1.0 / (0.1 * rate));
  const double release = 1.0 - std::exp2(-1.0 / (0.05 * rate));
  // The reference for the peak meters: it jumps to a louder sample, holds for half a second, then
  // falls at the release rate. "state" starts at 0.01, so a quieter first sample makes it fall
  // from there.
  struct Follower {
    double state = 0.01, published = 0.0;
    long held = 0;  // samples since the follower last rose
    void add(double a, double step, double release) {
      double input = a;
      if (a > published)
        held = 0;
      else if (static_cast<double>(held) * step < 0.5)
        input = published;
      // The rising sample is counted too, so at 44.1 kHz the hold ends after about 22050 samples.
      ++held;
      state += (input - state) * (input > state ? 1.0 : release);
      published = state;
    }
  };
  double ms[2] = {0.0, 0.0};
  Follower peak[2];
  // The eight lengths add up to 377, so 2400 blocks make 113100 samples, about 2.6 s, with bursts
  // starting at 0, 0.9 and 1.8 s.
  const int lengths[] = {64, 17, 64, 1, 40, 64, 64, 63};
  unsigned seed = 5;
  std::size_t at = 0;
  for (int b = 0; b < 2400; ++b) {
    const int n = lengths[b % 8];
    std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k, ++at) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
      // A burst every 0.9 s that dies away over 0.3 s, over a quiet floor: holds that run out,
      // releases, and new peaks during both.
      const double t = static_cast<double>(at) / rate;
      // The hold from a burst's peak ends after about 0.5 s, which leaves 0.4 s of release, or
      // eight halvings, before the next burst.
      const double envelope = 0.001 + 0.8 * std::exp(-std::fmod(t, 0.9) / 0.1);
      l[static_cast<std::size_t>(k)] = static_cast<float>(envelope * noise);
      r[static_cast<std::size_t>(k)] = static_cast<float>(0.5 * envelope * std::sin(0.03 * static_cast<double>(at)));
    }
    h.process(l.data(), r.data(), n);
    const std::vector<float>* out[2] = {&l, &r};
    for (int c = 0; c < 2; ++c)
      for (float v : *out[c]) {
        const double s = v;
        ms[c] += (s * s - ms[c]) * msCoefficient;
        peak[c].add(std::abs(s), 1.0 / rate, release);
      }
    // The 1e-12 covers values near zero, where the relative part vanishes. The check is fatal, as
    // one divergence would carry on into the following blocks.
    ASSERT_NEAR(h.ownValue(CurrentMsLeft), ms[0], 1e-6 * ms[0] + 1e-12) << b;
    ASSERT_NEAR(h.ownValue(CurrentMsRight), ms[1], 1e-6 * ms[1] + 1e-12) << b;
    ASSERT_NEAR(h.ownValue(CurrentPeakLeft), peak[0].published, 1e-6 * peak[0].published + 1e-12) << b;
    ASSERT_NEAR(h.ownValue(CurrentPeakRight), peak[1].published, 1e-6 * peak[1].published + 1e-12) << b;
  }
}

TEST(TierbandDsp, MixScalesFilterAndOutputGains) {
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  setFilter(m, FilterSectionConstants::Peak, 1, 1000.0f, 12.0f, EqualizerConstants::OversampleOff);
  // Mix scales decibels, not amplitude: half of 12 dB is 6 dB, and half of the 6 dB output gain
  // below is 3 dB.
  m.mix.setValue(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(measuredDb(h, 1000.0), 6.0, 0.05);
  m.section(0).enabled.setValue(false, ChangeFlags::Interactive);
  m.gain.setValue(6.0f, ChangeFlags::Interactive);
  EXPECT_NEAR(measuredDb(h, 1000.0), 3.0, 0.05);
  // A cut is not a gain: Mix leaves it alone.
  m.gain.setValue(0.0f, ChangeFlags::Interactive);
  // This also switches the filter back on. Mix is still 0.5, so finding the full designed
  // attenuation shows that the cut is not scaled.
  setFilter(m, FilterSectionConstants::LowCut, 3, 1000.0f, 0.0f, EqualizerConstants::OversampleOff);
  EXPECT_NEAR(measuredDb(h, 200.0), designedDb(FilterSectionConstants::LowCut, 3, 44100.0, 1000.0, 0.5f, 0.0, 200.0), 0.05);
}

TEST(TierbandDsp, OneChannelFiltersLeaveTheOtherAlone) {
  const struct {
    int stereo;
    int mode;
    double leftDb;
    double rightDb;
  } cases[] = {{FilterSectionConstants::A, EqualizerConstants::LeftRight, 12.0, 0.0},
               {FilterSectionConstants::B, EqualizerConstants::LeftRight, 0.0, 12.0},
               {FilterSectionConstants::Stereo, EqualizerConstants::LeftRight, 12.0, 12.0}};
  for (const auto& c : cases) {
    EffectHarness h(kCode);
    EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
    setFilter(m, FilterSectionConstants::Peak, 1, 1000.0f, 12.0f, EqualizerConstants::OversampleOff);
    m.section(0).stereo.setValue(c.stereo, ChangeFlags::Interactive);
    h.resetDsps();
    auto l = sine(16384, 1000.0, 44100.0), r = l;
    const auto ref = l;
    h.processAll(l, r, 512);
    const double base = rms(ref, 8192, 16384);
    EXPECT_NEAR(20.0 * std::log10(rms(l, 8192, 16384) / base), c.leftDb, 0.05) << c.stereo;
    EXPECT_NEAR(20.0 * std::log10(rms(r, 8192, 16384) / base), c.rightDb, 0.05) << c.stereo;
  }
  // "B" in mid/side mode filters the side only: a mono signal (no side) passes unchanged.
  EffectHarness h(kCode);
  EqualizerEditorModel& m = h.modelAs<EqualizerEditorModel>();
  setFilter(m, FilterSectionConstants::Peak, 1, 1000.0f, 12.0f, EqualizerConstants::OversampleOff);
  m.section(0).stereo.setValue(FilterSectionConstants::B, ChangeFlags::Interactive);
  // Set after setFilter, which chose left/right. measuredDb feeds the same tone to both channels,
  // so the side signal is zero and the filter has nothing to act on.
  m.eqMode.setValue(EqualizerConstants::MidSide, ChangeFlags::Interactive);
  EXPECT_NEAR(measuredDb(h, 1000.0), 0.0, 0.05);
}

}  // namespace
}  // namespace corvessa::equalizer
