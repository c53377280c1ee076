// Delay: host order, texts and state block; echo timing, pan and bounce, feedback and the tone
// shelf, ducking (also after a sleep), the glide, block-split independence and the display ring.
#include "Delay.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <sstream>
#include <tuple>

namespace corvessa::delay {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qndl");

DelayEditorModel& modelOf(EffectHarness& h) { return static_cast<DelayEditorModel&>(h.model()); }
DelayDsp& voice(EffectHarness& h) { return *static_cast<DelayDsp*>(h.master()->dsp(0)); }

void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

// A unit at `rate` with a dry-free, feedback-free echo of `seconds`.
struct Wet {
  explicit Wet(float seconds, float rate = 48000.0f) : h(kCode, rate) {
    h.setParameter(L"Mix", 1.0f);
    h.setParameter(L"Delay Time (seconds)", seconds);
  }
  EffectHarness h;
};

std::vector<float> impulse(std::size_t n, float amplitude = 1.0f) {
  std::vector<float> v(n, 0.0f);
  v[0] = amplitude;
  return v;
}

// Magnitude of the component at `hz` over samples [from, from + count).
double magnitude(const std::vector<float>& x, double hz, double rate, std::size_t from, std::size_t count) {
  std::complex<double> s = 0.0;
  for (std::size_t i = from; i < from + count; ++i)
    s += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
  return 2.0 * std::abs(s) / static_cast<double>(count);
}

TEST(DelayModel, HostOrderDefaultsAndDescriptor) {
  ASSERT_TRUE(registerDelay());
  EffectHarness h(kCode);
  const wchar_t* names[] = {L"Enabled", L"Delay Time (seconds)", L"Delay Time (steps)", L"Delay Denominator",
                            L"Sync Mode", L"Feedback", L"Pan", L"Bounce", L"Duck", L"Mix", L"Tone"};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(h.model().automatableParameterCount(), 11);
  EXPECT_EQ(h.model().parameterCount(), 13);
  EXPECT_EQ(h.model().parameter(9), nullptr);
  EXPECT_STREQ(h.descriptor().fullName, L"qRn Delay");
  EXPECT_EQ(h.descriptor().category, 7);
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFFA4A8B1u));
  EXPECT_EQ(h.latency(), 0);

  auto& m = modelOf(h);
  EXPECT_FLOAT_EQ(m.timeSeconds.getValue(), 0.2f);
  EXPECT_EQ(m.timeSteps.getValue(), 3);
  EXPECT_EQ(m.denominator.getText(), L"16");
  EXPECT_EQ(m.syncMode.getText(), L"time");
  EXPECT_EQ(m.bounce.getText(), L"Off");
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.bps.getValue(), 2.0f);
  EXPECT_TRUE(m.feedback.ownUnitsModulation);
  EXPECT_FALSE(m.timeSeconds.ownUnitsModulation);
  // The time knob is exponential from 10 ms to 5 s.
  for (auto [n, s] : {std::pair{0.0f, 0.01f}, std::pair{1.0f, 5.0f}, std::pair{0.5f, 0.2236068f}}) {
    m.timeSeconds.setNormalized(n, ChangeFlags::Interactive);
    EXPECT_NEAR(m.timeSeconds.getValue(), s, 1e-5f) << n;
  }
}

TEST(DelayModel, EnumTextsParseByPrefix) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Case {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  };
  for (const Case& c : {Case{&m.syncMode, L"timer", 0}, Case{&m.syncMode, L"s", 1}, Case{&m.syncMode, L"SYNC", 1},
                        Case{&m.syncMode, L"T", 0}, Case{&m.syncMode, L"", 0}, Case{&m.denominator, L"1", 4},
                        Case{&m.denominator, L"16T", 5}, Case{&m.denominator, L"3", 6}, Case{&m.denominator, L"x", 0}}) {
    c.p->setValue(c.value == 1 ? 0 : 1, ChangeFlags::Interactive);
    c.p->setFromText(c.text);
    EXPECT_EQ(c.p->getValue(), c.value) << std::wstring(c.text);
  }
  const wchar_t* denominators[] = {L"4", L"4t", L"8", L"8t", L"16", L"16t", L"32"};
  for (int i = 0; i < 7; ++i) {
    m.denominator.setValue(i, ChangeFlags::Interactive);
    EXPECT_EQ(m.denominator.getText(), denominators[i]);
  }
}

TEST(DelayModel, ToneIsReadOnlyFromChunksThatHoldIt) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.tone.setValue(0.5f, ChangeFlags::Interactive);
  m.feedback.setValue(0.25f, ChangeFlags::Interactive);
  const std::string block = modelBlock(m, 2);
  ASSERT_EQ(block.size(), 4u * (1 + 513));
  // Neither "BPS" nor "GTO" is ever stored, whatever the level.
  m.bps.setValue(3.0f, ChangeFlags::Interactive);
  m.gto.setValue(5, ChangeFlags::Interactive);
  EXPECT_EQ(modelBlock(m, 2), block);
  EXPECT_EQ(modelBlock(m, 1).size(), 4u * (1 + 516));
  // Besides the Defaults placeholder at 315, position 416 holds nothing that is ever stored.
  EXPECT_EQ(&m.flatParameterRef(315), &m.defaults().reserved);
  ParameterBase& empty = m.flatParameterRef(416);
  EXPECT_TRUE(empty.getName().empty());
  EXPECT_TRUE(empty.versionRanges->empty());
  EXPECT_EQ(h.dspModel().flatParameter(416).index, 416);
  EXPECT_EQ(m.flatParameterRef(630).getName(), L"Tone");
  EXPECT_EQ(m.flatParameterRef(631).getName(), L"BPS");

  for (auto [version, tone] : {std::pair{1046, 0.0f}, std::pair{1047, 0.5f}, std::pair{1050, 0.5f}}) {
    SCOPED_TRACE(version);
    EffectHarness other(kCode);
    auto& o = modelOf(other);
    o.tone.setValue(-0.75f, ChangeFlags::Interactive);
    std::string chunk;
    put(chunk, 6);
    put(chunk, static_cast<std::uint32_t>(version));
    put(chunk, 2);
    chunk += version >= 1047 ? block : block.substr(0, block.size() - 4);
    std::istringstream in(chunk, std::ios::binary);
    ASSERT_TRUE(other.controller().loadPreset(in, false));
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_FLOAT_EQ(o.tone.getValue(), tone);
    EXPECT_FLOAT_EQ(o.feedback.getValue(), 0.25f);
  }
}

TEST(DelayModel, TruncatedChunksAreRefused) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.feedback.setValue(0.75f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.feedback.setValue(0.1f, ChangeFlags::Interactive);
  for (std::size_t cut : {std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut)));
    EXPECT_FLOAT_EQ(m.feedback.getValue(), 0.1f);
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.feedback.getValue(), 0.75f);
}

TEST(DelayDspTest, AnImpulseEchoesOnceAtTheDelayTime) {
  Wet w(0.25f);
  auto l = impulse(30000), r = impulse(30000, 0.5f);
  w.h.processAll(l, r, 64);
  for (std::size_t i = 0; i < l.size(); ++i) {
    // The in-loop shelf at Tone 0 leaves rounding residue far below any audible level.
    EXPECT_NEAR(l[i], i == 12001 ? 1.0f : 0.0f, 1e-9f) << i;
    EXPECT_NEAR(r[i], i == 12001 ? 0.5f : 0.0f, 1e-9f) << i;
  }
  EXPECT_EQ(voice(w.h).tailSamples(2.0), 12064);
  // Mix 0 leaves the input as it was.
  w.h.setParameter(L"Mix", 0.0f);
  std::vector<float> x(3000), y(3000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = y[i] = std::sin(0.01f * static_cast<float>(i));
  auto xl = x, yr = y;
  w.h.processAll(xl, yr, 64);
  EXPECT_EQ(xl, x);
}

TEST(DelayDspTest, SyncedTimeFollowsTheTempoAndHoldsAtFiveSeconds) {
  // The stand-in host reports no tempo, so the block driver's 2 beats per second apply.
  Wet w(0.25f);
  w.h.setParameter(L"Sync Mode", 1.0f);
  auto l = impulse(20000), r = impulse(20000);
  w.h.processAll(l, r, 64);
  EXPECT_FLOAT_EQ(voice(w.h).currentDelayTime(), 0.375f);
  EXPECT_EQ(l[18001], 1.0f);
  EXPECT_FLOAT_EQ(w.h.ownValue(Bps), 2.0f);

  struct Case {
    std::int32_t steps, denominator;
    float tempo;
    double seconds;
  };
  for (const Case& c : {Case{3, 4, 2.0f, 0.375}, Case{64, 0, 1.0f, 5.0}, Case{64, 0, 2.0f, 5.0}, Case{1, 6, 0.0f, 5.0},
                        Case{2, 1, 2.0f, 2.0 * (2.0 / 3.0) / 2.0}})
    EXPECT_NEAR(targetDelayTime(1, 0.2f, c.steps, c.denominator, c.tempo), c.seconds, 1e-6) << c.steps;
  EXPECT_EQ(targetDelayTime(0, 0.2f, 3, 4, 0.0f), static_cast<double>(0.2f));
}

// The triplet steps are 2/3, 1/3 and 1/6 of a beat exactly: 5 steps at 2 beats per second give the
// float nearest 5/3, 5/6 and 5/12 seconds, where float step constants land one float step higher.
TEST(DelayDspTest, TripletSyncTimesUseExactStepLengths) {
  for (const auto& [denominator, beats, rounded] :
       {std::tuple{1, 2.0 / 3.0, 0.6666667f}, std::tuple{3, 1.0 / 3.0, 0.33333334f}, std::tuple{5, 1.0 / 6.0, 0.16666667f}}) {
    const auto exact = static_cast<float>(5.0 * beats / 2.0);
    ASSERT_NE(static_cast<float>(5.0 * static_cast<double>(rounded) / 2.0), exact) << denominator;
    EXPECT_EQ(static_cast<float>(targetDelayTime(1, 0.2f, 5, denominator, 2.0f)), exact) << denominator;

    Wet w(0.25f);
    w.h.setParameter(L"Sync Mode", 1.0f);
    w.h.setParameter(L"Delay Time (steps)", 5.0f);
    w.h.setParameter(L"Delay Denominator", static_cast<float>(denominator));
    auto l = impulse(256), r = impulse(256);
    w.h.processAll(l, r, 64);
    EXPECT_EQ(voice(w.h).currentDelayTime(), exact) << denominator;
  }
}

// A steady off-centre pan still ramps in every sub-block: frame i (counter i + 1) sends the input
// in with (1 - k) s + k s, k = (i + 1) / n, which need not be s itself; the last frame takes s.
// The echo of a block of ones shows each frame's gains bit for bit. The quiet input before it keeps
// the voice awake, so that block is not the first after a wake, which takes the gains at once.
TEST(DelayDspTest, SteadyPanGainsStillRampThroughTheSubBlock) {
  constexpr int kFrames = 43;
  Wet w(0.01f);
  w.h.setParameter(L"Pan", -0.4f);
  const std::size_t first = 3 * kFrames;
  std::vector<float> l(first + kFrames + 600, 0.0f);
  std::fill_n(l.begin(), first, 0.001f);
  std::fill_n(l.begin() + static_cast<std::ptrdiff_t>(first), kFrames, 1.0f);
  auto r = l;
  w.h.processAll(l, r, kFrames);

  const double angle = std::numbers::pi / 2.0 * static_cast<double>(w.h.dspModel().getParameter(Pan).normalized);
  const float gains[2] = {static_cast<float>(std::numbers::sqrt2 * std::cos(angle)),
                          static_cast<float>(std::numbers::sqrt2 * std::sin(angle))};
  const float step = 1.0f / static_cast<float>(kFrames);
  int differs = 0;
  for (int i = 0; i < kFrames; ++i) {
    const float k = static_cast<float>(i + 1) * step;
    const auto at = first + static_cast<std::size_t>(i) + 481;
    for (int c = 0; c < 2; ++c) {
      const float s = gains[c];
      const float expected = (1.0f - k) * s + k * s;
      differs += expected != s;
      EXPECT_EQ((c == 0 ? l : r)[at], expected) << i << " channel " << c;
    }
  }
  EXPECT_GT(differs, 0) << "the case does not tell a ramping pan from a held one";
}

// A changed "Mix" ramps as start + (target - start) x (i + 1) x step on every frame of the
// sub-block, the last one too, whose value need not be the target's bits. While the line is still
// empty (a 1 s delay) and "Duck" is 0, an input of 1 comes out as 1 + mix x (0 - 1).
TEST(DelayDspTest, RampsKeepTheirFormOnTheLastFrame) {
  constexpr int kFrames = 43;
  EffectHarness h(kCode, 48000.0f);
  h.setParameter(L"Delay Time (seconds)", 1.0f);
  h.setParameter(L"Duck", 0.0f);
  std::vector<float> l(4 * kFrames, 1.0f), r = l;
  h.processAll(l, r, kFrames);
  const float step = 1.0f / static_cast<float>(kFrames);
  int lastDiffers = 0;
  for (const float mix : {0.3f, 0.71f, 0.137f, 0.9f, 0.45f, 0.62f, 0.2f, 0.83f}) {
    const float start = h.ownValue(Mix);
    h.setParameter(L"Mix", mix);
    float bl[kFrames], br[kFrames];
    std::fill_n(bl, kFrames, 1.0f);
    std::fill_n(br, kFrames, 1.0f);
    h.process(bl, br, kFrames);
    const float target = h.ownValue(Mix);
    ASSERT_NE(target, start);
    for (int i = 0; i < kFrames; ++i) {
      const float wet = start + (target - start) * static_cast<float>(i + 1) * step;
      EXPECT_EQ(bl[i], 1.0f + wet * (0.0f - 1.0f)) << mix << " frame " << i;
      EXPECT_EQ(br[i], bl[i]) << mix << " frame " << i;
    }
    lastDiffers += start + (target - start) * static_cast<float>(kFrames) * step != target;
  }
  EXPECT_GT(lastDiffers, 0) << "no case tells the formula's last frame from the target";
}

// "Duck" d gives the duck amount 10 x d^2: the square first, then the factor ten, which decides
// the last bit for about a third of the values.
TEST(DelayDspTest, DuckAmountIsTenTimesTheSquare) {
  EffectHarness h(kCode, 48000.0f);
  int differs = 0;
  for (const float duck : {0.009f, 0.013f, 0.017f, 0.3f, 0.71f, 0.137f, 0.62f}) {
    h.setParameter(L"Duck", duck);
    std::vector<float> l(64, 0.25f), r = l;
    h.process(l.data(), r.data(), 64);
    const float d = h.ownValue(Duck);
    EXPECT_EQ(voice(h).duckAmount(), 10.0f * (d * d)) << duck;
    differs += 10.0f * (d * d) != 10.0f * d * d;
  }
  EXPECT_GT(differs, 0) << "no case tells the two groupings apart";
}

TEST(DelayDspTest, PanAndBounceRouteTheEchoes) {
  Wet w(0.01f);
  w.h.setParameter(L"Pan", -1.0f);
  w.h.setParameter(L"Feedback", 0.5f);
  auto l = impulse(2000), r = impulse(2000);  // mono: the same on both sides
  w.h.processAll(l, r, 64);
  // Hard left: every echo on the left at sqrt 2, each times the feedback, one every 481 frames.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(l[static_cast<std::size_t>(481 * k)], std::numbers::sqrt2 * std::pow(0.5, k - 1), 1e-5) << k;
    EXPECT_NEAR(r[static_cast<std::size_t>(481 * k)], 0.0f, 1e-9f) << k;
  }

  Wet b(0.01f);
  b.h.setParameter(L"Pan", -1.0f);
  b.h.setParameter(L"Feedback", 0.5f);
  b.h.setParameter(L"Bounce", 1.0f);
  auto bl = impulse(2000), br = impulse(2000);
  b.h.processAll(bl, br, 64);
  // The gains change places on the way in and the channels on every pass: left, right, left.
  for (int k = 1; k <= 3; ++k) {
    const auto i = static_cast<std::size_t>(481 * k);
    const double level = std::numbers::sqrt2 * std::pow(0.5, k - 1);
    const bool onLeft = k % 2 == 1;
    EXPECT_NEAR(onLeft ? bl[i] : br[i], level, 1e-5) << k;
    EXPECT_NEAR(onLeft ? br[i] : bl[i], 0.0f, 1e-9f) << k;
  }
}

TEST(DelayDspTest, FullFeedbackWithoutToneKeepsTheLevel) {
  Wet w(0.05f);
  w.h.setParameter(L"Feedback", 1.0f);
  auto l = impulse(48000), r = impulse(48000);
  w.h.processAll(l, r, 64);
  for (int k = 1; k <= 19; ++k) EXPECT_NEAR(l[static_cast<std::size_t>(2401 * k)], 1.0f, 1e-5f) << k;
  EXPECT_FALSE(voice(w.h).isSleeping());
}

TEST(DelayDspTest, ToneShelfMatchesItsAnalyticResponse) {
  const double rate = 48000.0;
  const double g = std::tan(std::numbers::pi * 800.0 / rate);
  for (float tone : {1.0f, -1.0f, 0.0f}) {
    for (double hz : {40.0, 150.0, 800.0, 4000.0, 15000.0}) {
      SCOPED_TRACE(::testing::Message() << tone << " " << hz);
      Wet w(1.0f);
      w.h.setParameter(L"Tone", tone);
      std::vector<float> l(72000, 0.0f), r;
      for (std::size_t i = 0; i < 24000; ++i) l[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
      r = l;
      w.h.processAll(l, r, 64);
      // The echo's steady middle, 0.2 s of it, against the shelf's response in the analog prototype.
      const double measured = magnitude(l, hz, rate, 48000 + 6000, 9600) / 0.5;
      const double v = std::pow(10.0, -48.0 * std::fabs(tone) / 20.0);
      const double high = tone >= 0.0f ? 1.0 : v, low = tone >= 0.0f ? v : 1.0;
      const double band = (2.0 - std::numbers::sqrt2) * v + std::numbers::sqrt2;
      const std::complex<double> s(0.0, std::tan(std::numbers::pi * hz / rate) / g);
      const double expected = std::abs((high * s * s + band * s + low) / ((s + 1.0) * (s + 1.0)));
      EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 1.0);
      if (tone == 0.0f) {
        EXPECT_NEAR(measured, 1.0, 1e-3);
      } else if (hz == 40.0 || hz == 15000.0) {
        // The shelf's own side passes, the far side is cut (toward 48 dB as it nears DC or Nyquist).
        const bool cut = (hz == 40.0) == (tone > 0.0f);
        if (cut) {
          EXPECT_LT(20.0 * std::log10(measured), -20.0);
        } else {
          EXPECT_GT(20.0 * std::log10(measured), -0.5);
        }
      }
    }
  }
}

TEST(DelayDspTest, DuckRemovesEchoesUnderALoudInput) {
  Wet w(0.1f);
  w.h.setParameter(L"Duck", 1.0f);
  std::vector<float> l(24000), r;
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  r = l;
  const auto in = l;
  w.h.processAll(l, r, 64);
  // An RMS of 0.141: once the follower has settled the output is the dry input.
  for (std::size_t i = 12000; i < l.size(); ++i) ASSERT_EQ(l[i], in[i]) << i;
  // Quiet input: the follower falls (halving every 0.1 s) and the last echoes come back.
  std::vector<float> ql(9600, 0.0f), qr(9600, 0.0f);
  w.h.processAll(ql, qr, 64);
  EXPECT_EQ(ql[10], 0.0f);
  EXPECT_GT(*std::max_element(ql.begin() + 4000, ql.begin() + 4800), 0.03f);
}

TEST(DelayDspTest, AfterASleepTheDuckIsNoDeeperThanForTheSteadyInput) {
  Wet w(0.1f);
  w.h.setParameter(L"Duck", 0.3f);
  std::vector<float> l(4800, 0.0f), r(4800, 0.0f);
  l[0] = r[0] = 1.0f;
  w.h.processAll(l, r, 64);
  std::vector<float> quiet(96000, 0.0f), quietR(96000, 0.0f);
  w.h.processAll(quiet, quietR, 64);
  ASSERT_TRUE(voice(w.h).isSleeping());
  EXPECT_NEAR(voice(w.h).duckLevel(), 1.0f / 1024.0f, 1e-6f);
  // Wake with a steady sine of RMS 0.0354: the follower rises to it and never beyond.
  const float steady = 0.05f / static_cast<float>(std::numbers::sqrt2);
  float highest = 0.0f;
  for (int b = 0; b < 400; ++b) {
    float bl[64], br[64];
    for (int i = 0; i < 64; ++i) bl[i] = br[i] = 0.05f * static_cast<float>(std::sin(0.1 * (b * 64 + i)));
    w.h.process(bl, br, 64);
    highest = std::max(highest, voice(w.h).duckLevel());
  }
  EXPECT_LE(highest, steady * 1.02f);
  EXPECT_GT(highest, steady * 0.9f);
}

TEST(DelayDspTest, ANewTimeIsReachedInWholeSubBlocksOfFiftyMilliseconds) {
  Wet w(0.2f);
  std::vector<float> l(64 * 10, 0.1f), r = l;
  w.h.processAll(l, r, 64);
  EXPECT_FLOAT_EQ(voice(w.h).currentDelayTime(), 0.2f);
  w.h.setParameter(L"Delay Time (seconds)", 1.0f);
  // 2400 frames of glide take 38 sub-blocks of 64.
  float previous = 0.2f;
  for (int b = 1; b <= 38; ++b) {
    float bl[64], br[64];
    std::fill(bl, bl + 64, 0.1f);
    std::fill(br, br + 64, 0.1f);
    w.h.process(bl, br, 64);
    const float t = voice(w.h).currentDelayTime();
    if (b < 38) {
      EXPECT_GT(t, previous) << b;
      EXPECT_LT(t, 1.0f) << b;
    } else {
      EXPECT_EQ(t, 1.0f);
    }
    for (float x : bl) EXPECT_TRUE(std::isfinite(x));
    previous = t;
  }
}

// Held parameters give the same output whatever the host's block split: bit for bit with the pan
// centred, whose gains of 1 the always-ramping pan formula keeps exact; off centre the ramp
// (1 - k) s + k s rounds by the sub-block length, so there only to the last bits.
TEST(DelayDspTest, OutputDoesNotDependOnTheHostBlockSplit) {
  auto render = [](int block, float pan) {
    EffectHarness h(kCode, 48000.0f);
    h.setParameter(L"Delay Time (seconds)", 0.013f);
    h.setParameter(L"Feedback", 0.6f);
    h.setParameter(L"Pan", pan);
    h.setParameter(L"Bounce", 1.0f);
    h.setParameter(L"Duck", 0.2f);
    h.setParameter(L"Tone", 0.4f);
    std::vector<float> l(20000), r(20000);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < l.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      l[i] = i < 5000 ? static_cast<float>(seed >> 8) / 16777216.0f - 0.5f : 0.0f;
      r[i] = 0.5f * l[i];
    }
    h.processAll(l, r, block);
    l.insert(l.end(), r.begin(), r.end());
    return l;
  };
  const auto a = render(64, 0.0f);
  const auto b = render(37, 0.0f);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  const auto c = render(64, 0.3f);
  const auto d = render(37, 0.3f);
  ASSERT_EQ(c.size(), d.size());
  for (std::size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], d[i], 1e-6f * std::max(1.0f, std::fabs(c[i]))) << i;
}

TEST(DelayDspTest, AResetLeavesNoStaleSamples) {
  Wet w(0.01f);
  std::vector<float> l(4000, 0.7f), r(4000, -0.7f);
  w.h.processAll(l, r, 64);
  w.h.resetDsps();
  auto il = impulse(1000), ir = impulse(1000);
  w.h.processAll(il, ir, 64);
  for (std::size_t i = 0; i < il.size(); ++i) EXPECT_NEAR(il[i], i == 481 ? 1.0f : 0.0f, 1e-9f) << i;
}

TEST(DelayDisplay, SixtyRecordsASecondUntilTheRingIsFull) {
  EXPECT_EQ(displayFrameSamples(44100.0f), 735);
  EXPECT_EQ(displayFrameSamples(48000.0f), 800);
  EXPECT_EQ(displayFrameSamples(10.0f), 1);
  EXPECT_FLOAT_EQ(displayFrameRate(48000.0f), 60.0f);
  EXPECT_EQ(displayFrameRate(0.0f), 0.0f);

  EffectHarness h(kCode, 48000.0f);
  auto& m = modelOf(h);
  std::vector<float> l(48000, 0.25f), r(48000, 0.25f);
  h.processAll(l, r, 64);
  EXPECT_EQ(m.display->readable(), 60);
  DisplayRecord last[60];
  ASSERT_EQ(m.display->pop(last, 60), 60);
  // The input's smoothed mean square of a constant 0.25.
  EXPECT_NEAR(last[59][0][0], 0.0625f, 1e-4f);
  EXPECT_NEAR(last[59][0][1], 0.0625f, 1e-4f);

  // At 20 Hz a record leaves every frame: with no reader the ring keeps 65535 and drops the rest.
  EffectHarness slow(kCode, 20.0f);
  std::vector<float> sl(70000, 0.1f), sr(70000, 0.1f);
  slow.processAll(sl, sr, 64);
  EXPECT_EQ(modelOf(slow).display->readable(), 65535);
  EXPECT_EQ(modelOf(slow).display->writable(), 0);
}

}  // namespace
}  // namespace corvessa::delay
