// The Frequency Shifter: identity and host order, the shift of a sine in both directions with its
// image, the high-pass before downward shifts, phase continuity across a change of "Shift", and
// the phase kept across sleep.
#include "FrequencyShifter.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace corvessa::frequencyshifter {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnfs");

// The cast is unchecked, so it holds only for a harness opened with kCode.
FrequencyShifterEditorModel& model(EffectHarness& h) { return static_cast<FrequencyShifterEditorModel&>(h.model()); }
FrequencyShifterDsp& voice(EffectHarness& h) { return *static_cast<FrequencyShifterDsp*>(h.master()->dsp(0)); }

// The phase is worked out in double from the absolute sample index, so it starts at 0 and gathers
// no error over a long signal.
std::vector<float> sine(double frequency, double fs, std::size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / fs));
  return x;
}

// The amplitude of one frequency in x[from..] (a Goertzel over whole samples).
double amplitudeAt(const std::vector<float>& x, std::size_t from, double frequency, double fs) {
  // Correlates the signal with a cosine and a sine at the wanted frequency. A sine of amplitude A
  // sums to A * N / 2 over N samples, hence the factor 2 in the result. Other tones cancel fully
  // only when the window holds whole cycles of both, and `from` must lie below x.size(), or the
  // division is by zero.
  double re = 0.0, im = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) {
    const double w = 2.0 * M_PI * frequency * static_cast<double>(i) / fs;
    re += x[i] * std::cos(w);
    im -= x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size() - from);
}

// A steady sine of amplitude 0.5 reads 0.5 / sqrt(2), about 0.354, which is the 0 dB reference of
// the level checks below.
double rms(const std::vector<float>& x, std::size_t from) {
  double s = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(x.size() - from));
}

// Takes a ratio of amplitudes, not of powers: 0.01 gives -40 dB.
double db(double ratio) { return 20.0 * std::log10(ratio); }

// Opens a new effect for each call, so no oscillator phase or filter memory passes from one case
// to the next. Both channels get the same input and must come out identical to the bit, which is
// why the left one can stand for both.
std::vector<float> shifted(float shift, const std::vector<float>& in, float fs) {
  EffectHarness h(kCode, fs);
  model(h).shift.setValue(shift, ChangeFlags::Interactive);
  std::vector<float> l = in, r = in;
  h.processAll(l, r, 64);
  EXPECT_EQ(l, r);
  return l;
}

TEST(FrequencyShifterModel, IdentityHostOrderAndRange) {
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(std::wstring(d.displayName), L"Frequency Shifter");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Frequency Shifter");
  EXPECT_EQ(d.modelVersion, 1048);
  EXPECT_EQ(d.category, 8);
  EXPECT_EQ(d.auxInputChannels, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFD45523u);
  EXPECT_EQ(h.latency(), 0);
  EditorModel& m = h.model();
  // Only these two are open to the host, so "GTO" is not automatable. The order matters as well: a
  // host addresses "Shift" by index 1.
  ASSERT_EQ(m.automatableParameterCount(), 2);
  EXPECT_EQ(m.automatableParameter(0)->getName(), L"Enabled");
  EXPECT_EQ(m.automatableParameter(1)->getName(), L"Shift");
  auto& shift = model(h).shift;
  // The lower bound itself is accepted unchanged, while 7000 is clamped to the upper bound of
  // 5000.
  shift.setValue(-5000.0f, ChangeFlags::Interactive);
  EXPECT_EQ(shift.getValue(), -5000.0f);
  shift.setValue(7000.0f, ChangeFlags::Interactive);
  EXPECT_EQ(shift.getValue(), 5000.0f);
  EXPECT_TRUE(shift.ownUnitsModulation);
}

TEST(FrequencyShifterModel, PresetCarriesShiftButNotGto) {
  EffectHarness h(kCode);
  model(h).shift.setValue(-250.0f, ChangeFlags::Interactive);
  const std::string preset = h.savePreset();
  EffectHarness other(kCode);
  // The loading side holds a value of its own, so a preset that did carry "GTO" would overwrite
  // the 12.
  model(other).gto.setValue(12, ChangeFlags::Interactive);
  std::istringstream in(preset, std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, true));
  EXPECT_EQ(model(other).shift.getValue(), -250.0f);
  EXPECT_EQ(model(other).gto.getValue(), 12);
  const std::string good = h.saveState();
  // 40 differs from the -250 in the saved state, so a load that failed halfway but had already
  // applied "Shift" would change the bytes compared below.
  model(other).shift.setValue(40.0f, ChangeFlags::Interactive);
  const std::string before = other.saveState();
  for (std::size_t keep : {good.size() / 2, good.size() - 2, std::size_t{13}, std::size_t{0}}) {
    EXPECT_FALSE(other.loadState(good.substr(0, keep))) << keep;
    EXPECT_EQ(other.saveState(), before) << keep;
  }
}

TEST(FrequencyShifterDsp, MovesASineUpAndDownWithItsImageFarBelow) {
  const float fs = 48000.0f;
  const auto in = sine(1000.0, fs, 48000);
  struct Case {
    float shift;
    double wanted;
    double image;
  };
  // A mixer gives the sum and the difference of the two frequencies, and the sign of the shift
  // picks the one to keep: 1000 Hz shifted by 200 wants 1200, with its image at 800, and -200
  // swaps the two.
  for (const Case& c : {Case{200.0f, 1200.0, 800.0}, Case{-200.0f, 800.0, 1200.0}, Case{1500.0f, 2500.0, 500.0}}) {
    SCOPED_TRACE(c.shift);
    const auto out = shifted(c.shift, in, fs);
    // Skipping 4800 samples lets the filters settle. The 43200 left are 0.9 s, which holds whole
    // cycles of each tone measured here (1080 at 1200 Hz, 720 at 800 Hz), so a strong tone does
    // not leak into the reading of a weak one.
    const double wanted = amplitudeAt(out, 4800, c.wanted, fs);
    EXPECT_NEAR(wanted, 0.5, 0.01);
    EXPECT_LT(db(amplitudeAt(out, 4800, c.image, fs) / wanted), -40.0);
    EXPECT_LT(db(amplitudeAt(out, 4800, 1000.0, fs) / wanted), -40.0);
  }
}

TEST(FrequencyShifterDsp, ShiftZeroKeepsTheMagnitude) {
  const float fs = 44100.0f;
  // Only the level is compared, since the all-pass pair may turn the phase even at a shift of 0.
  // The second half of the signal, 0.5 s, holds 20 whole cycles of the 40 Hz tone.
  for (double f : {40.0, 1000.0, 15000.0}) {
    const auto out = shifted(0.0f, sine(f, fs, 44100), fs);
    EXPECT_NEAR(db(rms(out, 22050) / (0.5 / std::sqrt(2.0))), 0.0, 0.2) << f;
  }
}

TEST(FrequencyShifterDsp, DownwardShiftsHighPassTheInputFirst) {
  // Shift -1000: the edge is at 950 Hz.
  const float fs = 48000.0f;
  const double edge = 950.0;
  struct Case {
    double frequency;
    double lowDb;
    double highDb;
  };
  // Without the high-pass, an input below 1000 Hz would be moved past zero and fold back: 500 Hz
  // would return as 500 Hz. The lower limit of -200 dB is loose, but an output of exact zeros
  // would still fail it, as its level is minus infinity.
  const Case cases[] = {{100.0, -200.0, -55.0},     {500.0, -200.0, -55.0},   {edge, -200.0, -55.0},
                        {1.05 * edge, -29.5, -26.5}, {1.2 * edge, -3.0, 0.0}, {3000.0, -0.3, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    const auto out = shifted(-1000.0f, sine(c.frequency, fs, 48000), fs);
    const double level = db(rms(out, 24000) / (0.5 / std::sqrt(2.0)));
    EXPECT_GE(level, c.lowDb);
    EXPECT_LE(level, c.highDb);
  }
  EffectHarness h(kCode);
  // The edge is 0.95 times the size of a downward shift, but not below 20 Hz: -10 would give 9.5
  // and gets 20.
  for (const auto& [shift, cutoff] : std::vector<std::pair<float, float>>{{200.0f, 20.0f}, {-10.0f, 20.0f}, {-1000.0f, 950.0f}})
    EXPECT_FLOAT_EQ(cutoffFor(shift), cutoff) << shift;
}

// The envelope of a shifted sine, read through a second quadrature pair, stays flat across a
// change of "Shift": the oscillator's phase does not jump.
TEST(FrequencyShifterDsp, AShiftChangeKeepsThePhaseContinuous) {
  const float fs = 48000.0f;
  EffectHarness h(kCode, fs);
  model(h).shift.setValue(200.0f, ChangeFlags::Interactive);
  const std::size_t blocks = 400;
  const auto in = sine(1000.0, fs, blocks * 64);
  std::vector<float> l = in, r = in;
  for (std::size_t b = 0; b < blocks; ++b) {
    // The change falls between two blocks, at sample 19200.
    if (b == 300) model(h).shift.setValue(260.0f, ChangeFlags::Interactive);
    h.process(l.data() + b * 64, r.data() + b * 64, 64);
  }
  QuadratureAllPassPair detector;
  double worst = 0.0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const auto p = detector.process(0, l[i]);
    // The first 200 blocks give the effect and the detector time to settle, leaving 100 blocks on
    // each side of the change to be judged.
    if (i < 200 * 64) continue;
    const double e = std::hypot(p.inPhase, p.quadrature);
    worst = std::max(worst, std::fabs(db(e / 0.5)));
  }
  EXPECT_LT(worst, 0.1);
  EXPECT_NEAR(amplitudeAt(l, 320 * 64, 1260.0, fs), 0.5, 0.01);
}

TEST(FrequencyShifterDsp, SleepKeepsThePhaseAndWakeRedesigns) {
  EffectHarness h(kCode);
  model(h).shift.setValue(-300.0f, ChangeFlags::Interactive);
  auto loud = sine(500.0, 44100.0, 640);
  std::vector<float> l = loud, r = loud;
  h.processAll(l, r, 64);
  const double phase = voice(h).phase();
  EXPECT_NE(phase, 0.0);
  // 0.95 * 300 = 285 Hz.
  EXPECT_FLOAT_EQ(voice(h).designedCutoff(), 285.0f);
  // The filters ring out first: sleep comes once the output is silent too.
  std::vector<float> quiet(64, 0.0f), quietR = quiet;
  // The limit of 400 blocks, about 0.58 s, turns a voice that stays awake into a failed assertion
  // instead of an endless loop.
  for (int b = 0; b < 400 && !voice(h).isSleeping(); ++b) h.process(quiet.data(), quietR.data(), 64);
  ASSERT_TRUE(voice(h).isSleeping());
  // Read again here because the oscillator may have run on while the filters rang out.
  const double asleep = voice(h).phase();
  l = loud;
  r = loud;
  h.process(l.data(), r.data(), 64);
  EXPECT_FALSE(voice(h).isSleeping());
  // The phase went on from where it stopped, by one block's increments.
  const double expected = asleep - std::floor(asleep) + 64.0 * (-300.0f / 44100.0f);
  // The phase counts cycles, and the block adds 64 * -300 / 44100, about -0.435. The stored phase
  // is expected wrapped into 0..1 before the block but not after it, so a negative value is valid
  // here.
  EXPECT_NEAR(voice(h).phase(), expected, 1e-9);
}

}  // namespace
}  // namespace corvessa::frequencyshifter

namespace corvessa::frequencyshifter {
namespace {

// Every setting at every rate gives a finite output, the high-pass edge beyond the band included.
TEST(FrequencyShifterDsp, OutputStaysFiniteAtLowRatesAndLargeDownwardShifts) {
  for (float fs : {8000.0f, 11025.0f, 44100.0f}) {
    // Only -5000 at 8000 Hz meets the strict limit of 0.01: its edge of 4750 Hz lies above 0.49 *
    // 8000 = 3920. The edge for -4000 is 3800 Hz, just inside the band.
    for (float shift : {-5000.0f, -4000.0f, 5000.0f}) {
      SCOPED_TRACE(::testing::Message() << fs << " " << shift);
      const auto out = shifted(shift, sine(440.0, fs, 4096), fs);
      for (float v : out) ASSERT_TRUE(std::isfinite(v));
      // Where the whole band lies below the edge nothing is left to shift.
      EXPECT_LT(rms(out, 2048), -0.95f * shift > 0.49f * fs ? 0.01 : 0.5);
    }
  }
}

}  // namespace
}  // namespace corvessa::frequencyshifter
