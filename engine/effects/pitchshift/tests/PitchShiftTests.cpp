// Pitch Shifter: identity, host order, texts, state bodies and older chunks; latency and the dry
// delay, the correlator's lags and bounds, and the pitch both algorithms give a tone.
#include "PitchShift.h"

#include "EffectHarness.h"
#include "StateChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa::pitchshift {
namespace {

using namespace effects::testing;

const std::int32_t kCode = fourCharId("qnps");

// The cast is unchecked, so pass only a model that belongs to a harness opened with kCode.
PitchShiftEditorModel& modelOf(EditorModel& m) { return static_cast<PitchShiftEditorModel&>(m); }
PitchShiftEditorModel& modelOf(EffectHarness& h) { return modelOf(h.model()); }
// Reaches the first voice's DSP, which lets tests read internal state such as correlator lags and
// grain delays that no parameter exposes.
PitchShiftDsp& voice(EffectHarness& h) { return *static_cast<PitchShiftDsp*>(h.master()->dsp(0)); }

TEST(PitchShiftModel, DescriptorHostOrderAndDefaults) {
  ASSERT_TRUE(registerPitchShift());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1050);
  EXPECT_EQ(std::wstring(d.displayName), L"Pitch Shifter");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Pitch Shifter");
  EXPECT_EQ(d.category, 8);
  EXPECT_EQ(d.auxInputChannels, 0);
  // The cast keeps the comparison unsigned: 0xFF669500 is above the largest signed 32-bit value.
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF669500u);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Pitch", L"Jitter", L"Grain Size", L"Mix", L"Algorithm", L"Latency Compensation"};
  // This has to be an ASSERT, because the loop below indexes seven parameters. The order matters
  // as much as the names: a VST2 host addresses parameters by index, so swapping two would send
  // its automation to the wrong one.
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), 625);
  auto& p = modelOf(h);
  EXPECT_FLOAT_EQ(p.grainSize.getValue(), 0.08f);
  EXPECT_FLOAT_EQ(p.mix.getValue(), 1.0f);
  EXPECT_EQ(p.algorithm.getValue(), PitchShiftConstants::Grains);
  EXPECT_EQ(p.latencyCompensation.getValue(), PitchShiftConstants::Low);
  EXPECT_TRUE(p.pitch.ownUnitsModulation);
  EXPECT_FALSE(p.grainSize.ownUnitsModulation);
}

TEST(PitchShiftModel, Texts) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Shown {
    float value;
    const wchar_t* text;
  };
  // The plus sign depends on the rounded text, not on the value: 12 shows "+12.00", but 0.004
  // rounds to zero and shows "0.00" without a sign. The minus sign survives rounding, so -0.004
  // shows "-0.00".
  for (const Shown& s : {Shown{12.0f, L"+12.00"}, Shown{-24.0f, L"-24.00"}, Shown{0.004f, L"0.00"}, Shown{0.0f, L"0.00"},
                         Shown{-0.004f, L"-0.00"}, Shown{-3.5f, L"-3.50"}}) {
    EXPECT_EQ(m.pitch.getFormatter()->format(s.value), s.text) << s.value;
    EXPECT_EQ(m.pitch.getFormatter()->formatOffset(s.value), s.text) << s.value;
  }
  // Typed text is read leniently: a comma works as the decimal point, "k" multiplies by 1000, the
  // typographic minus U+2212 counts as a minus sign, and empty text gives 0 instead of an error.
  EXPECT_FLOAT_EQ(m.pitch.getFormatter()->parse(L"7,5"), 7.5f);
  EXPECT_FLOAT_EQ(m.pitch.getFormatter()->parse(L"1k"), 1000.0f);
  EXPECT_FLOAT_EQ(m.pitch.getFormatter()->parse(L"\u22123"), -3.0f);
  EXPECT_FLOAT_EQ(m.pitch.getFormatter()->parse(L""), 0.0f);
  struct Parsed {
    ParameterBase* p;
    const wchar_t* text;
    std::int32_t value;
  };
  // Choices match on a prefix in any letter case, so "Corr" finds Correlated and "hi" finds High.
  // Text that matches nothing falls back to value 0, as "x" and "medium" show, and so does empty
  // text.
  for (const Parsed& c : {Parsed{&m.algorithm, L"", 0}, Parsed{&m.algorithm, L"GR", 0}, Parsed{&m.algorithm, L"grain", 0},
                          Parsed{&m.algorithm, L"Corr", 1}, Parsed{&m.algorithm, L"x", 0},
                          Parsed{&m.latencyCompensation, L"L", 1}, Parsed{&m.latencyCompensation, L"hi", 2},
                          Parsed{&m.latencyCompensation, L"medium", 0}}) {
    // The ParameterBase pointer serves only to tell which parameter is meant; the formatter itself
    // is fetched from the typed member.
    auto* f = static_cast<const ParameterFormatter<std::int32_t>*>(c.p == &m.algorithm
                                                                        ? m.algorithm.getFormatter().get()
                                                                        : m.latencyCompensation.getFormatter().get());
    EXPECT_EQ(f->parse(c.text), c.value) << c.text;
  }
  EXPECT_EQ(m.algorithm.getFormatter()->format(1), L"Correlated");
  EXPECT_EQ(m.latencyCompensation.getFormatter()->format(2), L"High");
  // A value past the last choice formats as empty text.
  EXPECT_EQ(m.latencyCompensation.getFormatter()->format(3), L"");
}

TEST(PitchShiftModel, StateBodies) {
  struct Case {
    std::int32_t hostKind;
    std::int32_t level;
    std::size_t bytes;
  };
  // Level 1 adds 12 bytes to level 2 for both host kinds (2052 - 2040 and 48 - 36), and the VST2
  // body is 2004 bytes longer than the Knotlet one at both levels. A field added to the state
  // changes these sizes.
  for (const Case& c : {Case{HostVst2, 2, 2040}, Case{HostVst2, 1, 2052}, Case{HostKnotlet, 2, 36},
                        Case{HostKnotlet, 1, 48}}) {
    EffectHarness h(kCode, 44100.0f, 1, c.hostKind);
    auto& m = modelOf(h);
    m.pitch.setValue(-7.0f, ChangeFlags::Interactive);
    m.gto.setValue(3, ChangeFlags::Interactive);
    const std::string body = modelBody(m, c.level);
    EXPECT_EQ(body.size(), c.bytes) << c.hostKind << " " << c.level;
    std::string head;
    // Only the first three fields are compared: a word that is 0 for the Knotlet kind and 1 for
    // VST2, a word of 1, then the pitch. The total size above covers the rest of the body.
    putWord(head, c.hostKind == HostKnotlet ? 0 : 1);
    putWord(head, 1);
    putFloat(head, -7.0f);
    EXPECT_EQ(body.substr(0, head.size()), head);
  }
}

// "Algorithm" joined at 1006, the stored "Locked" at 1038, "Latency Compensation" at 1039.
TEST(PitchShiftModel, OlderPresets) {
  struct Case {
    std::int32_t version;
    std::int32_t algorithm;
    std::int32_t latency;
  };
  // Each row gives what a load must yield. Version 1005 carries neither choice, so both take their
  // defaults; 1038 carries the algorithm but not the latency mode; 1039 carries both.
  for (const Case& c : {Case{1005, PitchShiftConstants::Grains, PitchShiftConstants::Low},
                        Case{1038, PitchShiftConstants::Correlated, PitchShiftConstants::Low},
                        Case{1039, PitchShiftConstants::Correlated, PitchShiftConstants::High}}) {
    SCOPED_TRACE(c.version);
    EffectHarness h(kCode);
    auto& m = modelOf(h);
    // Both choices start away from the values expected for a chunk that lacks them. If loading
    // left a missing field untouched, version 1005 would end on Correlated and Off instead of
    // Grains and Low.
    m.algorithm.setValue(PitchShiftConstants::Correlated, ChangeFlags::Interactive);
    m.latencyCompensation.setValue(PitchShiftConstants::Off, ChangeFlags::Interactive);
    std::string chunk = chunkHeader(c.version, 2);
    putWord(chunk, 1);
    putWord(chunk, 1);
    // In stored order: pitch, jitter, grain size, mix. The jitter value is not checked afterwards.
    for (float v : {5.0f, 0.5f, 0.05f, 0.75f}) putFloat(chunk, v);
    putWords(chunk, 0, 301);
    // Later fields were appended at the end, so each version's chunk is a prefix of the next
    // layout: after the header, 307 words at 1005, 309 at 1038 and 310 at 1039. A reader with a
    // wrong version threshold would run short or leave words over, which `consumed` is there to
    // catch.
    if (c.version >= 1006) putWord(chunk, PitchShiftConstants::Correlated);
    if (c.version >= 1038) putWord(chunk, 0);
    if (c.version >= 1039) putWord(chunk, PitchShiftConstants::High);
    bool consumed = false;
    ASSERT_TRUE(loadPresetChunk(h, chunk, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_FLOAT_EQ(m.pitch.getValue(), 5.0f);
    EXPECT_FLOAT_EQ(m.grainSize.getValue(), 0.05f);
    EXPECT_FLOAT_EQ(m.mix.getValue(), 0.75f);
    EXPECT_EQ(m.algorithm.getValue(), c.algorithm);
    EXPECT_EQ(m.latencyCompensation.getValue(), c.latency);
  }
}

TEST(PitchShiftModel, DamagedChunksAndLanes) {
  // The callback moves the state away from its defaults, so that a fallback to default values
  // could not pass for a kept state.
  expectDamagedChunksKeepState(kCode, [](EffectHarness& h) {
    h.setParameter(L"Pitch", 4.0f);
    h.setParameter(L"Algorithm", 1.0f);
  });
  expectLaneRoundTrip(
      kCode,
      [](EditorModel& e) {
        modelOf(e).pitch.setValue(-12.0f, ChangeFlags::Interactive);
        modelOf(e).latencyCompensation.setValue(PitchShiftConstants::High, ChangeFlags::Interactive);
      },
      [](EditorModel& e) {
        EXPECT_FLOAT_EQ(modelOf(e).pitch.getValue(), -12.0f);
        EXPECT_EQ(modelOf(e).latencyCompensation.getValue(), PitchShiftConstants::High);
      });
}

TEST(PitchShiftDsp, LatencyFollowsTheModeAndRate) {
  struct Case {
    float rate;
    std::int32_t mode;
    std::int32_t latency;
  };
  // Low reports 20 ms and High 40 ms at the current rate: 0.02 * 44100 = 882 and 0.04 * 48000 =
  // 1920. Off reports 0.
  for (const Case& c : {Case{44100.0f, PitchShiftConstants::Low, 882}, Case{44100.0f, PitchShiftConstants::High, 1764},
                        Case{44100.0f, PitchShiftConstants::Off, 0}, Case{48000.0f, PitchShiftConstants::Low, 960},
                        Case{48000.0f, PitchShiftConstants::High, 1920}, Case{48000.0f, PitchShiftConstants::Off, 0}}) {
    EffectHarness h(kCode, c.rate);
    modelOf(h).latencyCompensation.setValue(c.mode, ChangeFlags::Interactive);
    EXPECT_EQ(h.latency(), c.latency) << c.rate << " " << c.mode;
  }
}

// With "Mix" at 0 the output is the input delayed by exactly the reported latency.
TEST(PitchShiftDsp, MixZeroIsTheInputDelayedByTheLatency) {
  for (std::int32_t mode : {PitchShiftConstants::Off, PitchShiftConstants::Low, PitchShiftConstants::High}) {
    for (std::int32_t algorithm : {PitchShiftConstants::Grains, PitchShiftConstants::Correlated}) {
      SCOPED_TRACE(mode * 10 + algorithm);
      EffectHarness h(kCode, 44100.0f);
      modelOf(h).mix.setValue(0.0f, ChangeFlags::Interactive);
      // The shift stays active although the mix is 0, so any wet signal leaking into the output
      // would break the exact comparison below.
      modelOf(h).pitch.setValue(7.0f, ChangeFlags::Interactive);
      modelOf(h).algorithm.setValue(algorithm, ChangeFlags::Interactive);
      modelOf(h).latencyCompensation.setValue(mode, ChangeFlags::Interactive);
      const std::int32_t latency = h.latency();
      std::vector<float> l(6000), r(6000);
      for (std::size_t i = 0; i < l.size(); ++i) {
        // The 0.1 offset makes the very first sample non-zero, so the frame where the delayed
        // signal begins is visible. The right channel differs in sign and level, which would
        // expose swapped channels.
        l[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f;
        r[i] = -0.5f * l[i];
      }
      const auto inL = l, inR = r;
      h.processAll(l, r, 100);
      for (std::size_t i = 0; i < l.size(); ++i) {
        const bool before = static_cast<std::int64_t>(i) < latency;
        // Equality is exact, so the dry path may not scale or interpolate. In Low mode, frames 0
        // to 881 are zero and frame 882 equals input frame 0.
        ASSERT_EQ(l[i], before ? 0.0f : inL[i - static_cast<std::size_t>(latency)]) << i;
        ASSERT_EQ(r[i], before ? 0.0f : inR[i - static_cast<std::size_t>(latency)]) << i;
      }
    }
  }
}

TEST(PitchShiftDsp, CorrelatorLagsBoundsAndTail) {
  struct Case {
    float rate;
    float grainSize;
    std::int32_t first, doubled, last, crossfade;
    double maxDelay;
    std::int32_t tail;
  };
  // Lag 0 is a quarter of the grain: 0.08 * 44100 / 4 = 882. Lags rise by a factor of 2^(1/96), so
  // lag 96 is double and lag 99 is 882 * 2^(99/96) = 1803. Rounding comes last: a 0.02 s grain
  // starts at 220.5, giving 221 but a doubled lag of 441, not 442. The crossfade is 8 ms with the
  // fraction dropped (352.8 becomes 352). The largest delay is four crossfades plus the last lag,
  // 1408 + 1803 = 3211, and the tail adds 64 frames.
  for (const Case& c : {Case{44100.0f, 0.08f, 882, 1764, 1803, 352, 3211.0, 3275},
                        Case{44100.0f, 0.02f, 221, 441, 451, 352, 1859.0, 1923},
                        Case{44100.0f, 0.2f, 2205, 4410, 4507, 352, 5915.0, 5979},
                        Case{48000.0f, 0.08f, 960, 1920, 1962, 384, 3498.0, 3562}}) {
    SCOPED_TRACE(c.grainSize);
    EffectHarness h(kCode, c.rate);
    modelOf(h).grainSize.setValue(c.grainSize, ChangeFlags::Interactive);
    modelOf(h).algorithm.setValue(PitchShiftConstants::Correlated, ChangeFlags::Interactive);
    std::vector<float> l(64, 0.2f), r(64, 0.2f);
    // One block runs before anything is read, so the values checked are those the voice works with
    // under these settings.
    h.process(l.data(), r.data(), 64);
    const CorrelatedShifter& s = voice(h).correlated();
    EXPECT_EQ(s.correlator().lag(0), c.first);
    EXPECT_EQ(s.correlator().lag(96), c.doubled);
    EXPECT_EQ(s.correlator().lag(99), c.last);
    EXPECT_EQ(s.crossfadeLength(), c.crossfade);
    EXPECT_DOUBLE_EQ(s.minDelay(), 4.0 * c.crossfade);
    EXPECT_DOUBLE_EQ(s.maxDelay(), c.maxDelay);
    EXPECT_EQ(voice(h).tailSamples(0.0), c.tail);
  }
}

// The anti-aliasing filter of the grains glides across a block by adding the same step every
// frame; the next block glides on from that sum, not from the coefficient as designed.
TEST(PitchShiftDsp, GrainFilterGlidesOnFromTheSummedSteps) {
  const float fs = 44100.0f;
  InputRing ring;
  ring.setSampleRate(fs);
  GrainShifter grains;
  grains.init(&ring);
  grains.setSampleRate(fs);
  // Repeats the cutoff rule: 20 kHz divided by the pitch ratio, never above 20 kHz. An octave up
  // gives 10 kHz, while shifts down stay at 20 kHz.
  const auto designed = [fs](float pitch) {
    BiquadSection section;
    designBiquad(section, BiquadType::LowPass, fs, std::min(20000.0f / std::exp2(pitch / 12.0f), 20000.0f),
                 0.707106769085f, 0.0);
    SvfCoefficients c;
    stageCoefficients(c, section);
    return c.g;
  };
  // A block of 37 frames makes the step a division that rarely comes out exact, so the repeated
  // additions can drift from the designed value.
  const std::int32_t n = 37;
  std::vector<float> in(64, 0.1f), wetL(64), wetR(64);
  // The first block has nothing to glide from, so the filter must sit exactly on the designed
  // coefficient afterwards.
  grains.process(in.data(), in.data(), wetL.data(), wetR.data(), n, 0.0f, 0.0f, 0.02f, 0.01f, 0.08f, 0.0f);
  double expected = designed(0.0f);
  EXPECT_EQ(grains.filterCutoffCoefficient(), expected);
  bool apart = false;
  for (float pitch : {12.0f, 24.0f, 5.0f, 19.0f, 0.0f}) {
    SCOPED_TRACE(pitch);
    // The step starts from the running sum, not from the previous designed value, so rounding
    // residue carries over from block to block. The additions are looped because step * n would
    // round differently and fail the exact comparison.
    const double step = (designed(pitch) - expected) / static_cast<double>(n);
    for (std::int32_t i = 0; i < n; ++i) expected += step;
    grains.process(in.data(), in.data(), wetL.data(), wetR.data(), n, pitch, 0.0f, 0.02f, 0.01f, 0.08f, 0.0f);
    EXPECT_EQ(grains.filterCutoffCoefficient(), expected);
    apart = apart || expected != designed(pitch);
  }
  EXPECT_TRUE(apart);  // the cases tell the summed steps from the designed value
}

// The "Correlated" cutoff is 1 / ratio in single precision: the ratio is rounded to a float and
// divided there.
TEST(PitchShiftDsp, CorrelatedCutoffIsASinglePrecisionQuotient) {
  struct Case {
    float pitch;
    float cutoff;  // 1 / float(2^(pitch / 12)), or 1 for a shift down
  };
  // An octave up has ratio 2 and cutoff 0.5; an octave down has ratio 0.5, whose inverse of 2 is
  // held at 1. The small shifts are compared exactly because the order of rounding can change
  // their last bit.
  for (const Case& c : {Case{0.02f, 0.9988454580307007f}, Case{0.04f, 0.9976922273635864f},
                        Case{0.05f, 0.9971160888671875f}, Case{12.0f, 0.5f}, Case{-12.0f, 1.0f}}) {
    SCOPED_TRACE(c.pitch);
    InputRing ring;
    ring.setSampleRate(44100.0f);
    CorrelatedShifter shifter;
    shifter.init(&ring);
    shifter.setSampleRate(44100.0f);
    std::vector<float> in(64, 0.2f), wetL(64), wetR(64);
    shifter.process(in.data(), in.data(), wetL.data(), wetR.data(), 64, c.pitch, 0.08f);
    EXPECT_EQ(shifter.cutoffTarget(), c.cutoff);
  }
}

// Where the power lies between 0.85 and 1.15 times `around`: the power-weighted mean frequency of
// the Hann-windowed spectra (in steps of 0.25 %) of half-second segments (half overlapping) of the last five seconds.
// Grains with unrelated start phases spread a tone over the width of one grain's window, so one
// spectrum's highest bin wanders; the mean over many grains does not.
double toneFrequency(const std::vector<float>& y, double fs, double around) {
  // The signal must hold at least five seconds, or the unsigned subtraction wraps. With six
  // seconds at 44.1 kHz, the first second is skipped and 19 segments of 22050 samples are
  // measured.
  const std::size_t segment = static_cast<std::size_t>(0.5 * fs), from = y.size() - static_cast<std::size_t>(5.0 * fs);
  std::vector<double> power;
  std::vector<double> frequencies;
  // Around 880 Hz this scans 748 to 1012 Hz in steps of 2.2 Hz.
  for (double f = 0.85 * around; f <= 1.15 * around; f += 0.0025 * around) frequencies.push_back(f);
  power.assign(frequencies.size(), 0.0);
  std::vector<double> hann(segment);
  for (std::size_t i = 0; i < segment; ++i)
    hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(segment));
  for (std::size_t at = from; at + segment <= y.size(); at += segment / 2)
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
      // Goertzel over the windowed segment.
      const double w = 2.0 * M_PI * frequencies[k] / fs, c = 2.0 * std::cos(w);
      // The recursion state starts from zero for each frequency and segment; carrying it over
      // would mix one measurement into the next.
      double s1 = 0.0, s2 = 0.0;
      for (std::size_t i = 0; i < segment; ++i) {
        const double s0 = hann[i] * y[at + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      // This is the squared magnitude from the last two states. Adding powers rather than
      // amplitudes keeps segments with unrelated phases from cancelling each other.
      power[k] += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
  double sum = 0.0, weighted = 0.0;
  for (std::size_t k = 0; k < frequencies.size(); ++k) {
    sum += power[k];
    weighted += power[k] * frequencies[k];
  }
  // With no power in the band this is 0 / 0, and the resulting NaN fails the caller's EXPECT_NEAR.
  return weighted / sum;
}

TEST(PitchShiftDsp, AnOctaveUpAndDownInBothAlgorithms) {
  const float fs = 44100.0f;
  for (std::int32_t algorithm : {PitchShiftConstants::Grains, PitchShiftConstants::Correlated}) {
    for (float semitones : {12.0f, -12.0f}) {
      SCOPED_TRACE(algorithm * 100 + static_cast<int>(semitones));
      EffectHarness h(kCode, fs);
      modelOf(h).pitch.setValue(semitones, ChangeFlags::Interactive);
      modelOf(h).algorithm.setValue(algorithm, ChangeFlags::Interactive);
      std::vector<float> l(static_cast<std::size_t>(6 * fs)), r;
      for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / fs));
      r = l;
      h.processAll(l, r, 512);
      const double expected = 440.0 * std::exp2(semitones / 12.0);
      // The targets are 880 and 220 Hz, within 4.4 and 1.1 Hz. The measured bands (748 to 1012 and
      // 187 to 253 Hz) both exclude the 440 Hz input.
      EXPECT_NEAR(toneFrequency(l, fs, expected), expected, 0.005 * expected);
    }
  }
}

// A grain that would run past the newest sample stops there and reads backwards.
TEST(PitchShiftDsp, GrainsStayInsideTheRing) {
  EffectHarness h(kCode, 44100.0f);
  // Two octaves up reads four samples for each one written, so a grain gains three samples per
  // frame on the newest one. Full jitter and a long grain add to the strain.
  modelOf(h).pitch.setValue(24.0f, ChangeFlags::Interactive);
  modelOf(h).jitter.setValue(1.0f, ChangeFlags::Interactive);
  modelOf(h).grainSize.setValue(0.2f, ChangeFlags::Interactive);
  std::vector<float> l(44100), r(44100);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(0.07f * static_cast<float>(i));
  h.processAll(l, r, 64);
  // The delay counts back from the newest sample, so a negative one would point at input not yet
  // written. This sees only the grains' final positions; the checks on the output cover the whole
  // run.
  for (int k = 0; k < GrainShifter::kGrains; ++k) EXPECT_GE(voice(h).grains().grainDelay(k), 0.0f) << k;
  for (float v : l) ASSERT_TRUE(std::isfinite(v));
  // The input peaks at 0.5, so a limit of 2 leaves room for overlapping grains to add up while
  // still catching a runaway sum.
  EXPECT_LT(*std::max_element(l.begin(), l.end()), 2.0f);
}

}  // namespace
}  // namespace corvessa::pitchshift
