// The Ensemble: host order and texts, latency and the dry path, the motion tables, voice count
// changes, panning, the Sine motion's rate, and state.
#include "Unison.h"

#include "EffectHarness.h"

#include <corvessa/effects/QuadratureAllPassPair.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace corvessa::unison {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnun");

UnisonEditorModel& model(EffectHarness& h) { return static_cast<UnisonEditorModel&>(h.model()); }
// The unchecked casts here and in model() hold only for a harness created with kCode.
UnisonDsp& voice(EffectHarness& h) { return *static_cast<UnisonDsp*>(h.master()->dsp(0)); }

// The same seed gives the same samples, so runs can be compared value by value.
std::vector<float> noise(std::size_t n, std::uint64_t seed) {
  LinearCongruentialRandom r(seed);
  std::vector<float> x(n);
  for (float& v : x) v = r.nextFloat(-0.5f, 0.5f);
  return x;
}

TEST(UnisonModel, HostOrderTextsAndLatency) {
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Ensemble");
  EXPECT_EQ(d.modelVersion, 1014);
  EXPECT_EQ(d.category, 5);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF316283u);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Voices", L"Detune", L"Spread", L"Mix", L"Enabled", L"Motion"};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  auto& u = model(h);
  EXPECT_EQ(u.voices.getValue(), 8);
  struct Text {
    const wchar_t* text;
    std::int32_t value;
  };
  // Covers prefixes in either case, a prefix shared by two names, empty text, and text longer than
  // the name, which must not match.
  for (const Text& t : {Text{L"s", UnisonConstants::Symmetric}, Text{L"S", UnisonConstants::Symmetric},
                        Text{L"si", UnisonConstants::Sine}, Text{L"", UnisonConstants::Random},
                        Text{L"Sine wave", UnisonConstants::Random}, Text{L"rand", UnisonConstants::Random}})
    EXPECT_EQ(u.motion.getFormatter()->parse(t.text), t.value) << t.text;
  EXPECT_EQ(u.motion.getFormatter()->format(2), L"Sine");
  // 706 samples of base delay at 44100 plus the line's 16; at 48000 it is 768 + 16 = 784.
  EXPECT_EQ(h.latency(), 722);
  h.configure(48000.0f, 1);
  EXPECT_EQ(h.latency(), 784);
}

TEST(UnisonDsp, MixZeroIsAnExactDelay) {
  for (float fs : {44100.0f, 48000.0f}) {
    EffectHarness h(kCode, fs);
    model(h).mix.setValue(0.0f, ChangeFlags::Interactive);
    // Full detune keeps the voices moving, so anything leaking through their zero gains would
    // break the exact comparison.
    model(h).detune.setValue(1.0f, ChangeFlags::Interactive);
    const auto in = noise(4096, 7);
    std::vector<float> l = in, r = in;
    // The inverted right channel would expose swapped or mixed channels.
    for (float& v : r) v = -v;
    h.processAll(l, r, 64);
    const std::size_t delay = static_cast<std::size_t>(baseDelayFor(fs) + 16);
    EXPECT_EQ(delay, fs == 44100.0f ? 722u : 784u);
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(l[i], i < delay ? 0.0f : in[i - delay]) << i;
      ASSERT_EQ(r[i], i < delay ? 0.0f : -in[i - delay]) << i;
    }
  }
}

TEST(UnisonTables, DrawsSpanAndShape) {
  auto tables = std::make_unique<MotionTables>();
  LinearCongruentialRandom random;
  random.setSeed(kMotionSeed);
  buildMotionTables(*tables, random);
  LinearCongruentialRandom counted;
  counted.setSeed(kMotionSeed);
  // Counts the draws: 32 Random tables, 16 Symmetric corner tables and 8 even Symmetric delay
  // tables make 56, at 1024 draws each. Mirrored and Sine tables draw nothing.
  for (int i = 0; i < 57344; ++i) counted.nextFloat();
  EXPECT_EQ(random.getState(), counted.getState());

  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < kVoiceSlots; ++i)
      for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(::testing::Message() << m << " " << i << " " << t);
        const MotionTable& table = (*tables)[m][i][t];
        for (int k = 0; k < 4; ++k) EXPECT_EQ(table[kTableLength + k], table[k]);
        const auto [lo, hi] = std::minmax_element(table.begin(), table.begin() + kTableLength);
        if (m == UnisonConstants::Sine) {
          int crossings = 0;
          // A cycle crosses the midpoint twice, so 100 cycles give 200 crossings; the modulo
          // includes the step from the last entry back to the first.
          for (int k = 0; k < kTableLength; ++k) crossings += (table[k] < 0.5f) != (table[(k + 1) % kTableLength] < 0.5f);
          EXPECT_EQ(crossings, 200);  // 100 cycles
        } else {
          // A mirrored table's minimum is one minus its partner's maximum, which may miss 1 by a
          // rounding step, so it is computed and not assumed to be 0.
          EXPECT_EQ(*lo, m == 1 && (i & 1) && t == 0 ? 1.0f - *std::max_element((*tables)[1][i - 1][0].begin(), (*tables)[1][i - 1][0].begin() + kTableLength) : 0.0f);
          // Scaled by the reciprocal of the span: the top entry lies on 1 or a step from it.
          EXPECT_NEAR(*hi, 1.0f, 1.2e-7f);
        }
        if (m == UnisonConstants::Symmetric && (i & 1) && t == 0) {
          for (int k = 0; k < kTableLength; ++k) ASSERT_EQ(table[k], 1.0f - (*tables)[1][i - 1][0][k]);
        }
      }
  // The shared tables are these.
  EXPECT_EQ(motionTables()[2][5][1], (*tables)[2][5][1]);
  EXPECT_EQ(motionTables()[0][15][0], (*tables)[0][15][0]);
}

// The cubic lookup weighs the four entries from j on with c0 + c1 u + (c2 + c3 u) u^2, the square
// formed first.
TEST(UnisonTables, LookupWeighsWithTheSquareOfTheFraction) {
  MotionTable table{};
  for (int k = 0; k < kTableLength + 4; ++k) table[static_cast<std::size_t>(k)] = std::sin(0.37f * static_cast<float>(k)) * 0.5f + 0.5f;
  const float c0[4] = {0.0f, 1.0f, 0.0f, 0.0f}, c1[4] = {-0.5f, 0.0f, 0.5f, 0.0f};
  const float c2[4] = {1.0f, -2.5f, 2.0f, -0.5f}, c3[4] = {-0.5f, 1.5f, -1.5f, 0.5f};
  int differs = 0;
  for (int i = 0; i < 4000; ++i) {
    // The positions reach about 1014.5, so this test exercises the weights and not the wrap at
    // 1024.
    const float p = 0.2537f * static_cast<float>(i);
    const float k = std::floor(p);
    // The volatiles force each intermediate to be rounded to float, which keeps the compiler from
    // fusing or rearranging the steps whose rounding is being compared.
    volatile float u = p - k;
    volatile float u2 = u * u;
    const auto j = static_cast<std::size_t>(static_cast<int>(k) & (kTableLength - 1));
    float want = 0.0f, other = 0.0f;
    for (std::size_t w = 0; w < 4; ++w) {
      volatile float lin = c0[w] + c1[w] * u;
      volatile float quad = c2[w] + c3[w] * u;
      volatile float weight = lin + quad * u2;
      volatile float twice = quad * u;
      twice = lin + twice * u;
      want += weight * table[j + w];
      other += twice * table[j + w];
    }
    EXPECT_EQ(sampleMotionTable(table, p), want) << p;
    differs += other != want;
  }
  // Multiplying by u twice must differ from using its square at least once, or the exact
  // comparison above could not tell the two orders apart.
  EXPECT_GT(differs, 0);
}

TEST(UnisonDsp, TwoInstancesSoundAlike) {
  // Guards against per-instance randomness: with the same input and settings, two instances must
  // agree to the last bit.
  const auto in = noise(8192, 3);
  std::vector<std::vector<float>> outs;
  for (int k = 0; k < 2; ++k) {
    EffectHarness h(kCode);
    model(h).detune.setValue(0.7f, ChangeFlags::Interactive);
    model(h).spread.setValue(0.6f, ChangeFlags::Interactive);
    std::vector<float> l = in, r = in;
    h.processAll(l, r, 100);
    outs.push_back(l);
  }
  EXPECT_EQ(outs[0], outs[1]);
}

TEST(UnisonDsp, FewerVoicesFadeOutWithinOneBlock) {
  EffectHarness h(kCode);
  std::vector<float> l(64, 0.1f), r(64, 0.1f);
  // The buffers are processed in place and fed back in, which is fine here because only the gains
  // are checked, and they do not depend on the audio.
  for (int b = 0; b < 4; ++b) h.process(l.data(), r.data(), 64);
  // With zero spread and full mix a voice's gain on either side is just one over the root of the
  // count, negative for slots whose index has bit 1 set.
  const float a8 = 1.0f / std::sqrt(8.0f), a4 = 0.5f;
  EXPECT_NEAR(voice(h).voiceGain(5).first, a8, 1e-6f);
  model(h).voices.setValue(4, ChangeFlags::Interactive);
  // A single block must be enough both for slots 4 to 7 to reach zero and for the remaining four
  // to rise to 0.5.
  h.process(l.data(), r.data(), 64);
  for (int i = 0; i < 8; ++i) {
    const float want = i < 4 ? ((i & 2) ? -a4 : a4) : 0.0f;
    EXPECT_NEAR(voice(h).voiceGain(i).first, want, 1e-6f) << i;
  }
  // Back to 8: the four return from silence within one block.
  model(h).voices.setValue(8, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 64);
  EXPECT_NEAR(voice(h).voiceGain(6).first, -a8, 1e-6f);
}

TEST(UnisonDsp, ThreeVoicesWithFullSpreadPanCentreLeftRight) {
  EffectHarness h(kCode);
  model(h).voices.setValue(3, ChangeFlags::Interactive);
  model(h).spread.setValue(1.0f, ChangeFlags::Interactive);
  std::vector<float> l(64, 0.1f), r(64, 0.1f);
  h.process(l.data(), r.data(), 64);
  // With three voices a is about 0.577. Slot 0 sits in the centre because the count is odd, and a
  // fully panned voice gets root 2 times a, about 0.816, on one side.
  const float a = 1.0f / std::sqrt(3.0f);
  const struct {
    int slot;
    float left, right;
  } want[] = {{0, a, a}, {1, std::sqrt(2.0f) * a, 0.0f}, {2, 0.0f, -std::sqrt(2.0f) * a}};
  for (const auto& w : want) {
    EXPECT_NEAR(voice(h).voiceGain(w.slot).first, w.left, 1e-6f) << w.slot;
    EXPECT_NEAR(voice(h).voiceGain(w.slot).second, w.right, 1e-6f) << w.slot;
  }
}

// With Sine motion a voice's delay swings at (8 Detune^2 + 0.4) x 100/1024 Hz: its pitch wobbles
// at that rate. Two voices with full spread put voice 1 alone on the left.
TEST(UnisonDsp, SineMotionWobblesThePitchAtItsRate) {
  const float fs = 44100.0f;
  const float detune = 0.5f;
  // For Detune 0.5 this is 2.4 x 100/1024 = 0.234 Hz, a period of about 4.27 s.
  const double rate = (8.0 * detune * detune + 0.4) * 100.0 / 1024.0;
  EffectHarness h(kCode, fs);
  auto& u = model(h);
  u.voices.setValue(2, ChangeFlags::Interactive);
  u.spread.setValue(1.0f, ChangeFlags::Interactive);
  u.motion.setValue(UnisonConstants::Sine, ChangeFlags::Interactive);
  u.detune.setValue(detune, ChangeFlags::Interactive);
  // Fourteen seconds, less the first one skipped below, hold about three of those periods.
  const std::size_t n = static_cast<std::size_t>(fs * 14.0);
  std::vector<float> l(n), r(n);
  // The delay swings by 0.015 s at 0.234 Hz, which bends a 5 kHz tone by about 110 Hz, well above
  // the 20 Hz asked for at the end.
  for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 5000.0 * i / fs));
  h.processAll(l, r, 64);
  // Instantaneous frequency from the analytic signal, averaged over 10 ms.
  QuadratureAllPassPair pair;
  std::vector<double> phase(n);
  double unwrap = 0.0, last = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto z = pair.process(0, l[i]);
    const double p = std::atan2(z.quadrature, z.inPhase);
    // Brings the step into -pi to pi, so the running sum grows smoothly where atan2 jumps.
    double dp = p - last;
    while (dp > M_PI) dp -= 2.0 * M_PI;
    while (dp < -M_PI) dp += 2.0 * M_PI;
    unwrap += dp;
    last = p;
    phase[i] = unwrap;
  }
  const std::size_t w = 441;
  std::vector<double> freq;
  // Starts one second in, so that the filling of the delay line and the filters' settling stay out
  // of the measurement.
  for (std::size_t i = 44100; i + w < n; i += w) freq.push_back((phase[i + w] - phase[i]) / (2.0 * M_PI) * fs / w);
  double mean = 0.0;
  for (double f : freq) mean += f;
  mean /= static_cast<double>(freq.size());
  // Times of the upward crossings of the mean. Measuring from the first to the last spans whole
  // periods, and three crossings are the least that give two of them.
  std::vector<double> ups;
  for (std::size_t k = 1; k < freq.size(); ++k)
    if (freq[k - 1] < mean && freq[k] >= mean) ups.push_back(static_cast<double>(k) * w / fs);
  ASSERT_GE(ups.size(), 3u);
  const double period = (ups.back() - ups.front()) / static_cast<double>(ups.size() - 1);
  EXPECT_NEAR(1.0 / period, rate, 0.01 * rate);
  EXPECT_GT(*std::max_element(freq.begin(), freq.end()) - mean, 20.0);  // a clear wobble
}

TEST(UnisonModel, OlderStateResetsMotionAndTruncatedChunksChangeNothing) {
  EffectHarness h(kCode);
  auto& u = model(h);
  u.voices.setValue(5, ChangeFlags::Interactive);
  u.motion.setValue(UnisonConstants::Sine, ChangeFlags::Interactive);
  const std::string good = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(good));
  EXPECT_EQ(model(other).voices.getValue(), 5);
  EXPECT_EQ(model(other).motion.getValue(), UnisonConstants::Sine);

  // The same chunk labelled with model version 1000 (the word after the format) holds no Motion:
  // its value is reset, and the stream is read as that version lays it out.
  std::string old = good;
  const std::uint32_t v1000 = 1000;
  std::memcpy(&old[4], &v1000, 4);
  // Sets a value other than both the default and the saved one, so that finding Random afterwards
  // proves a reset.
  u.motion.setValue(UnisonConstants::Symmetric, ChangeFlags::Interactive);
  ASSERT_TRUE(h.loadState(old));
  EXPECT_EQ(u.motion.getValue(), UnisonConstants::Random);
  EXPECT_EQ(u.voices.getValue(), 5);

  // Moves this instance away from the saved state, so that a truncated chunk applied even in part
  // would show up in the comparison.
  model(other).mix.setValue(0.25f, ChangeFlags::Interactive);
  const std::string before = other.saveState();
  for (std::size_t keep : {good.size() / 2, good.size() - 2, std::size_t{13}, std::size_t{0}}) {
    EXPECT_FALSE(other.loadState(good.substr(0, keep))) << keep;
    EXPECT_EQ(other.saveState(), before) << keep;
  }
}

}  // namespace
}  // namespace corvessa::unison
