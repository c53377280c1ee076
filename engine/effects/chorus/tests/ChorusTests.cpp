// Chorus: identity, host order, texts, state bodies and older chunks, and the taps' delays,
// glides, tail and LFO across sleep.
#include "Chorus.h"

#include "EffectHarness.h"
#include "StateChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvessa::chorus {
namespace {

using namespace effects::testing;

const std::int32_t kCode = fourCharId("qnch");

// The cast is unchecked: it holds because the harnesses passed here are built with kCode, whose
// editor model is a ChorusEditorModel.
ChorusEditorModel& modelOf(EditorModel& m) { return static_cast<ChorusEditorModel&>(m); }
ChorusEditorModel& modelOf(EffectHarness& h) { return modelOf(h.model()); }
ChorusDsp& voice(EffectHarness& h) { return *static_cast<ChorusDsp*>(h.master()->dsp(0)); }

TEST(ChorusModel, DescriptorHostOrderAndTexts) {
  ASSERT_TRUE(registerChorus());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1048);
  EXPECT_EQ(std::wstring(d.displayName), L"Chorus");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Chorus");
  EXPECT_EQ(d.category, 5);
  EXPECT_EQ(d.auxInputChannels, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF5665ADu);
  EXPECT_TRUE(d.productInfo.knotlet);
  EXPECT_EQ(h.latency(), 0);

  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Delay", L"Rate", L"Depth", L"Spread", L"Mix", L"Taps"};
  // Asserted rather than expected, because the loop below indexes both the names and the model up
  // to 7.
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), 625);

  auto& c = modelOf(h);
  EXPECT_FLOAT_EQ(c.delay.getValue(), 0.004f);
  EXPECT_FLOAT_EQ(c.rate.getValue(), 0.6f);
  EXPECT_FLOAT_EQ(c.spread.getValue(), 1.0f);
  EXPECT_EQ(c.taps.getValue(), 0);
  EXPECT_EQ(c.taps.getFormatter()->format(1), L"3");
  EXPECT_EQ(c.taps.getFormatter()->format(0), L"2");
  struct Text {
    const wchar_t* text;
    std::int32_t value;
  };
  // "3" parses to 1; the empty and the unknown text fall back to 0, which is two taps.
  for (const Text& t : {Text{L"3", 1}, Text{L"2", 0}, Text{L"", 0}, Text{L"x", 0}})
    EXPECT_EQ(c.taps.getFormatter()->parse(t.text), t.value) << t.text;
  // The normalised midpoints of the exponential ranges.
  EXPECT_NEAR(c.delay.getMapper()->fromNormalized(0.5f), 0.0070711f, 1e-6f);
  EXPECT_NEAR(c.rate.getMapper()->fromNormalized(0.5f), 0.70711f, 1e-5f);
  // An exponential range puts its geometric mean at 0.5. With 0.0070711 there, this value fits a
  // range of 0.0005 to 0.1: ln(0.004 / 0.0005) / ln(0.1 / 0.0005) = ln 8 / ln 200 = 0.39247.
  EXPECT_NEAR(c.delay.getMapper()->toNormalized(0.004f), 0.39247f, 1e-5f);
  EXPECT_TRUE(c.mix.ownUnitsModulation);
  EXPECT_FALSE(c.delay.ownUnitsModulation);
}

TEST(ChorusModel, StateBodies) {
  struct Case {
    std::int32_t hostKind;
    std::int32_t level;
    std::size_t bytes;
    std::uint32_t word;
  };
  // The 2040 bytes are 510 words: 8 in the head checked below, 1 for "Active modulations", 300 for
  // the slots' Source, Target and Amount, 1 for "Locked" and 200 for the slots' "Curve" and
  // "Enabled". The Knotlet body is the head and one word more, 36 bytes, and its first word is 0.
  // Level 1 adds 12 bytes for either host.
  for (const Case& c : {Case{HostVst2, 2, 2040, 1}, Case{HostVst2, 1, 2052, 1}, Case{HostKnotlet, 2, 36, 0},
                        Case{HostKnotlet, 1, 48, 0}}) {
    EffectHarness h(kCode, 44100.0f, 1, c.hostKind);
    auto& m = modelOf(h);
    m.delay.setValue(0.01f, ChangeFlags::Interactive);
    m.taps.setValue(1, ChangeFlags::Interactive);
    // This value must leave the compared head alone, where "Taps" follows directly on "Mix".
    m.gto.setValue(5, ChangeFlags::Interactive);
    const std::string body = modelBody(m, c.level);
    EXPECT_EQ(body.size(), c.bytes) << c.hostKind << " " << c.level;
    std::string head;
    putWord(head, c.word);
    putWord(head, 1);  // "Enabled"
    putFloat(head, 0.01f);
    putFloat(head, 0.6f);
    putFloat(head, 0.004f);
    putFloat(head, 1.0f);
    putFloat(head, 1.0f);
    putWord(head, 1);  // "Taps"
    // Covers the first 32 bytes; what follows them is checked through the size alone.
    EXPECT_EQ(body.substr(0, head.size()), head);
  }
}

// Older chunks: "Curve" and "Enabled" of the slots join at 1038, the stored "Locked" at 1037.
TEST(ChorusModel, OlderPresets) {
  struct Case {
    std::int32_t version;
    bool locked;
    bool curves;
  };
  // The chunks grow by appending: 309 words at 1036, 310 with "Locked" at 1037, and 510 at 1038,
  // the same 2040 bytes as the body in StateBodies.
  for (const Case& c : {Case{1036, false, false}, Case{1037, true, false}, Case{1038, true, true}}) {
    SCOPED_TRACE(c.version);
    EffectHarness h(kCode);
    auto& m = modelOf(h);
    // Both values are moved off what the load should leave, so a field the chunk lacks must be
    // reset and not merely left alone. "Locked" has to end at 0 even at 1036, where no word for it
    // is stored.
    m.globalsModel.slot(3).curve.setValue(0.5f, ChangeFlags::Interactive);
    m.defaultsModel.locked.setValue(1, ChangeFlags::Interactive);
    std::string chunk = chunkHeader(c.version, 2);
    putWord(chunk, 1);
    putWord(chunk, 1);
    for (float v : {0.02f, 2.0f, 0.001f, 0.25f, 0.75f}) putFloat(chunk, v);
    putWord(chunk, 1);
    // 1 + 100 x 3 = 301 words.
    putWords(chunk, 0, 301);  // "Active modulations" and the slots' Source, Target, Amount
    if (c.locked) putWord(chunk, 0);
    if (c.curves)
      for (int s = 0; s < 100; ++s) {
        // A single slot differs from the rest, so pairs read out of step or into the wrong slot
        // would miss the 0.25 expected in slot 3.
        putFloat(chunk, s == 3 ? 0.25f : 0.0f);
        putWord(chunk, 0);
      }
    bool consumed = false;
    ASSERT_TRUE(loadPresetChunk(h, chunk, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_FLOAT_EQ(m.delay.getValue(), 0.02f);
    EXPECT_FLOAT_EQ(m.rate.getValue(), 2.0f);
    EXPECT_FLOAT_EQ(m.depth.getValue(), 0.001f);
    EXPECT_FLOAT_EQ(m.spread.getValue(), 0.25f);
    EXPECT_FLOAT_EQ(m.mix.getValue(), 0.75f);
    EXPECT_EQ(m.taps.getValue(), 1);
    EXPECT_EQ(m.defaultsModel.locked.getValue(), 0);
    // Slot 4 is never set by hand, so for chunks without curves it supplies the default that slot
    // 3 must have returned to.
    EXPECT_FLOAT_EQ(m.globalsModel.slot(3).curve.getValue(), c.curves ? 0.25f : m.globalsModel.slot(4).curve.getValue());
  }
}

TEST(ChorusModel, DamagedChunksAndLanes) {
  // The values differ from the defaults (0.004 and 0), so a state that was reset instead of kept
  // would show.
  expectDamagedChunksKeepState(kCode, [](EffectHarness& h) {
    h.setParameter(L"Depth", 0.02f);
    h.setParameter(L"Taps", 1.0f);
  });
  expectLaneRoundTrip(
      kCode,
      [](EditorModel& e) {
        modelOf(e).rate.setValue(3.0f, ChangeFlags::Interactive);
        modelOf(e).taps.setValue(1, ChangeFlags::Interactive);
      },
      [](EditorModel& e) {
        EXPECT_FLOAT_EQ(modelOf(e).rate.getValue(), 3.0f);
        EXPECT_EQ(modelOf(e).taps.getValue(), 1);
      });
}

// w is in radians per sample. The phase is computed in double, so long buffers don't pick up
// single-precision phase error.
std::vector<float> tone(std::size_t n, double w) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.4 * std::sin(w * static_cast<double>(i)));
  return x;
}

TEST(ChorusDsp, MixZeroReturnsTheInput) {
  for (int taps : {0, 1}) {
    EffectHarness h(kCode, 48000.0f);
    modelOf(h).mix.setValue(0.0f, ChangeFlags::Interactive);
    modelOf(h).taps.setValue(taps, ChangeFlags::Interactive);
    // Different tones left and right, so exchanged channels would fail; the comparison below is
    // exact, with no rounding allowed on the dry path.
    auto l = tone(4096, 0.03), r = tone(4096, 0.011);
    const auto inL = l, inR = r;
    h.processAll(l, r, 100);
    EXPECT_EQ(l, inL) << taps;
    EXPECT_EQ(r, inR) << taps;
  }
}

// On a ramp the cubic read is exact, so each output sample tells the delay of its tap: with two
// voices out = (in + tap) / 2, and the tap lies (0.5 sin p + 0.5) x Depth + Delay seconds plus one
// sample behind, p being the LFO phase of that sample (the right one "Spread" x pi ahead). The
// single-precision phase drifts a little from the exact one over the half second measured.
TEST(ChorusDsp, TwoVoiceTapsFollowTheLfo) {
  const float fs = 48000.0f;
  for (float spread : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(spread);
    EffectHarness h(kCode, fs);
    auto& m = modelOf(h);
    m.delay.setValue(0.002f, ChangeFlags::Interactive);
    m.depth.setValue(0.003f, ChangeFlags::Interactive);
    m.rate.setValue(5.0f, ChangeFlags::Interactive);
    m.spread.setValue(spread, ChangeFlags::Interactive);
    const std::size_t n = 24000;
    const double slope = 2e-5;
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(slope * static_cast<double>(i) - 0.2);
    const auto in = l;
    h.processAll(l, r, 64);
    double worst = 0.0;
    // The longest delay is (0.003 + 0.002) x 48000 + 1 = 241 samples, so from sample 1000 on the
    // taps read the ramp and not the empty history before it. The step of 7 shares no factor with
    // the block of 64, so every position within a block gets measured.
    for (std::size_t i = 1000; i < n; i += 7) {
      // i + 1, because the phase advances before the sample is read.
      const double p = 2.0 * M_PI * 5.0 * static_cast<double>(i + 1) / fs;
      const double expectL = (0.5 * std::sin(p) + 0.5) * 0.003 * fs + 0.002 * fs + 1.0;
      const double expectR = (0.5 * std::sin(p + spread * M_PI) + 0.5) * 0.003 * fs + 0.002 * fs + 1.0;
      const double tapL = 2.0 * l[i] - in[i], tapR = 2.0 * r[i] - in[i];
      // The ramp turns a level difference into samples: where sin p = 0 the delay is 72 + 96 + 1 =
      // 169 samples, and the tap lies 169 x 2e-5 = 0.00338 below the input.
      const double delayL = (static_cast<double>(in[i]) - tapL) / slope;
      const double delayR = (static_cast<double>(in[i]) - tapR) / slope;
      worst = std::max({worst, std::fabs(delayL - expectL), std::fabs(delayR - expectR)});
    }
    EXPECT_LT(worst, 0.15);
  }
}

TEST(ChorusDsp, ThreeVoicesWithoutSpreadAreMono) {
  EffectHarness h(kCode, 44100.0f);
  modelOf(h).taps.setValue(1, ChangeFlags::Interactive);
  modelOf(h).spread.setValue(0.0f, ChangeFlags::Interactive);
  auto l = tone(8192, 0.05), r = l;
  const auto in = l;
  h.processAll(l, r, 64);
  // The same taps, summed in another order.
  double apart = 0.0, wet = 0.0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    apart = std::max(apart, static_cast<double>(std::fabs(l[i] - r[i])));
    wet = std::max(wet, static_cast<double>(std::fabs(l[i] - in[i])));
  }
  EXPECT_LT(apart, 1e-6);
  // Without this the test would also pass on an effect that returns its input, which is mono too.
  EXPECT_GT(wet, 0.1);
}

TEST(ChorusDsp, DelayGlidesOverThirtyEightSubBlocksAt48k) {
  EffectHarness h(kCode, 48000.0f);
  std::vector<float> l(64, 0.25f), r(64, 0.25f);
  // The first block takes the default delay at once; the change after it is the one that glides.
  // The buffers are not refilled, so each block processes the previous output, which is harmless
  // here as just the glided delay is read.
  h.process(l.data(), r.data(), 64);
  EXPECT_FLOAT_EQ(voice(h).glidedDelay(), 0.004f);
  modelOf(h).delay.setValue(0.01f, ChangeFlags::Interactive);
  // 37 blocks are 2368 samples and 38 are 2432, which brackets a glide of 0.05 s, 2400 samples at
  // this rate. The delay therefore arrives in block 38 and not before.
  for (int block = 1; block <= 38; ++block) {
    h.process(l.data(), r.data(), 64);
    if (block < 38) {
      EXPECT_LT(voice(h).glidedDelay(), 0.01f) << block;
    }
  }
  EXPECT_FLOAT_EQ(voice(h).glidedDelay(), 0.01f);
}

TEST(ChorusDsp, TailAndRing) {
  EffectHarness h(kCode, 48000.0f);
  // At the defaults this equals Delay and Depth, 0.004 x 48000 = 192 samples each, plus 64.
  EXPECT_EQ(voice(h).tailSamples(0.0), 448);
  EXPECT_EQ(voice(h).line().length, 16384);
  h.configure(96000.0f, 1);
  EXPECT_EQ(voice(h).line().length, 32768);
  // Going back down must shrink the ring again, not keep the larger one.
  h.configure(44100.0f, 1);
  EXPECT_EQ(voice(h).line().length, 16384);
}

// A sleeping voice keeps its LFO turning: after silence it stands where a busy one stands.
TEST(ChorusDsp, LfoPhaseSurvivesSleep) {
  EffectHarness sleeper(kCode, 48000.0f), busy(kCode, 48000.0f);
  for (EffectHarness* h : {&sleeper, &busy}) modelOf(*h).rate.setValue(3.7f, ChangeFlags::Interactive);
  std::vector<float> quiet(64, 0.0f), loud(64, 0.1f);
  bool slept = false;
  for (int block = 0; block < 700; ++block) {
    // Fresh copies for each block, since processing overwrites its buffers and the sleeper must
    // keep getting pure silence.
    auto a = quiet, b = quiet, c = loud, d = loud;
    sleeper.process(a.data(), b.data(), 64);
    busy.process(c.data(), d.data(), 64);
    slept = slept || voice(sleeper).isSleeping();
  }
  // The phase comparison proves something only if one voice did sleep and the other never ended up
  // asleep.
  EXPECT_TRUE(slept);
  EXPECT_FALSE(voice(busy).isSleeping());
  const auto wrapped = [](float p) { return std::fmod(static_cast<double>(p), 2.0 * M_PI); };
  // The remainder is the shortest way round the circle: phases of 0.001 and 2 pi - 0.001 count as
  // 0.002 apart, not nearly a full turn.
  const double diff = std::remainder(wrapped(voice(sleeper).lfoPhase()) - wrapped(voice(busy).lfoPhase()), 2.0 * M_PI);
  EXPECT_LT(std::fabs(diff), 2e-3);
  // 44800 samples at 3.7 Hz make about 3.453 turns, leaving about 2.85 radians. Checking the busy
  // voice against this rules out two voices that agree because neither LFO moves.
  const double expected = std::fmod(2.0 * M_PI * 3.7 * 700.0 * 64.0 / 48000.0, 2.0 * M_PI);
  EXPECT_LT(std::fabs(std::remainder(wrapped(voice(busy).lfoPhase()) - expected, 2.0 * M_PI)), 2e-3);
}

}  // namespace
}  // namespace corvessa::chorus
