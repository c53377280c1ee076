// Comb Filter: identity, texts, state block, the tap weights, and the comb on impulses and tones.
#include "CombFilter.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::combfilter {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qncf");
const std::wstring kSpace = L"\u202F";

CombFilterEditorModel& modelOf(EffectHarness& h) { return static_cast<CombFilterEditorModel&>(h.model()); }
CombFilterDsp& voice(EffectHarness& h) { return *static_cast<CombFilterDsp*>(h.master()->dsp(0)); }

std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

TEST(CombFilterModel, IdentityHostOrderAndLatency) {
  ASSERT_TRUE(registerCombFilter());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.modelVersion, 1049);
  EXPECT_EQ(d.productInfo.nameText, L"Comb Filter");
  EXPECT_EQ(d.productInfo.fullNameText, L"qRn Comb Filter");
  EXPECT_EQ(d.category, 4);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF008E42u);
  const unsigned char classId[16] = {0x80, 0xb9, 0xfc, 0x5b, 0x2c, 0x40, 0x01, 0x00,
                                     0xe8, 0xba, 0xb7, 0x00, 0xae, 0x3f, 0x3a, 0x00};
  EXPECT_EQ(std::memcmp(d.classId, classId, 16), 0);
  const wchar_t* names[] = {L"Enabled", L"Cutoff", L"Mix", L"Polarity", L"Stereo"};
  ASSERT_EQ(h.model().automatableParameterCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
    h.configure(rate, 1);
    EXPECT_EQ(h.latency(), 7) << rate;
  }
}

TEST(CombFilterModel, TextsAndParsing) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  EXPECT_EQ(m.cutoff.getText(), L"440" + kSpace + L"Hz");
  EXPECT_EQ(m.mix.getText(), L"100" + kSpace + L"%");
  EXPECT_EQ(m.polarity.getText(), L"Plus");
  EXPECT_EQ(m.stereo.getText(), L"Off");
  m.cutoff.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.cutoff.getValue(), 640.0f, 0.01f);
  for (auto [set, stored] : {std::pair{10.0f, 20.0f}, std::pair{30000.0f, 20480.0f}}) {
    m.cutoff.setValue(set, ChangeFlags::Interactive);
    EXPECT_FLOAT_EQ(m.cutoff.getValue(), stored);
  }
  struct Case {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  };
  for (const Case& c : {Case{&m.polarity, L"Minus", 1}, Case{&m.polarity, L"minus", 1}, Case{&m.polarity, L"Plus", 0},
                        Case{&m.stereo, L"On", 1}, Case{&m.stereo, L"Off", 0}, Case{&m.stereo, L"O", 0}}) {
    c.p->setValue(1 - c.value, ChangeFlags::Interactive);
    c.p->setFromText(c.text);
    EXPECT_EQ(c.p->getValue(), c.value) << std::wstring(c.text);
  }
}

TEST(CombFilterModel, StateBodies) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.cutoff.setValue(1000.0f, ChangeFlags::Interactive);
  m.mix.setValue(0.5f, ChangeFlags::Interactive);
  m.polarity.setValue(1, ChangeFlags::Interactive);
  m.gto.setValue(4, ChangeFlags::Interactive);
  const std::string preset = modelBlock(m, 2);
  const std::string whole = modelBlock(m, 1);
  EXPECT_EQ(preset.size(), 2032u);
  EXPECT_EQ(whole.size(), 2044u);
  // flag, Enabled, Cutoff 1000, Mix 0.5, Polarity 1, Stereo 0, then "Active modulations".
  const unsigned char head[] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x7a, 0x44, 0, 0, 0, 0x3f, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(preset.substr(0, sizeof head), std::string(reinterpret_cast<const char*>(head), sizeof head));
  EXPECT_EQ(whole.substr(0, sizeof head), preset.substr(0, sizeof head));

  EffectHarness other(kCode);
  auto& o = modelOf(other);
  std::istringstream in(h.savePreset(), std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, false));
  EXPECT_FLOAT_EQ(o.cutoff.getValue(), 1000.0f);
  EXPECT_FLOAT_EQ(o.mix.getValue(), 0.5f);
  EXPECT_EQ(o.polarity.getValue(), 1);
  EXPECT_EQ(o.gto.getValue(), 0);
}

std::vector<float> impulse(std::size_t n, std::size_t at = 0) {
  std::vector<float> v(n, 0.0f);
  v[at] = 1.0f;
  return v;
}

TEST(CombFilterDspTest, ImpulsesThroughTheComb) {
  struct Case {
    const char* name;
    float cutoff, mix;
    std::int32_t polarity;
    float echo;  // height of the delayed pulse at 107
  };
  for (const Case& c : {Case{"mix 0 is the delayed input", 441.0f, 0.0f, 0, 0.0f}, Case{"plus", 441.0f, 1.0f, 0, 1.0f},
                        Case{"minus", 441.0f, 1.0f, 1, -1.0f}, Case{"half mix", 441.0f, 0.5f, 0, 0.5f}}) {
    SCOPED_TRACE(c.name);
    EffectHarness h(kCode);
    h.setParameter(L"Cutoff", c.cutoff);
    h.setParameter(L"Mix", c.mix);
    h.setParameter(L"Polarity", static_cast<float>(c.polarity));
    auto l = impulse(512), r = impulse(512);
    h.processAll(l, r, 64);
    for (std::size_t i = 0; i < l.size(); ++i) {
      // The delay comes from the cutoff's mapped value, a hair off 100 samples: the echo's
      // neighbours within the window carry a trace of it.
      const float expected = i == 7 ? 1.0f : i == 107 ? c.echo : 0.0f;
      const float tolerance = i >= 99 && i <= 115 ? 1e-3f : 1e-6f;
      ASSERT_NEAR(l[i], expected, tolerance) << i;
      ASSERT_NEAR(r[i], expected, tolerance) << i;
    }
  }
}

TEST(CombFilterDspTest, StereoOnGivesComplementaryCombs) {
  for (float cutoff : {20.0f, 441.0f, 3000.0f, 20480.0f}) {
    SCOPED_TRACE(cutoff);
    EffectHarness h(kCode);
    h.setParameter(L"Cutoff", cutoff);
    h.setParameter(L"Mix", 0.7f);
    h.setParameter(L"Stereo", 1.0f);
    std::vector<float> in(8192);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * std::sin(0.013f * static_cast<float>(i * i % 9973));
    auto l = in, r = in;
    h.processAll(l, r, 64);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(l[i] + r[i], i < 7 ? 0.0f : 2.0f * in[i - 7], 1e-5f) << i;
  }
}

// 20 Hz at 44.1 kHz: a delay of 2205 samples, so tones at multiples of 20 Hz double and tones
// halfway between cancel.
TEST(CombFilterDspTest, PeaksAndTroughsAtTwentyHertz) {
  struct Case {
    double frequency;
    double gainDb;
    bool atMost;
  };
  for (const Case& c : {Case{20.0, 6.02, false}, Case{40.0, 6.02, false}, Case{1000.0, 6.02, false},
                        Case{30.0, -40.0, true}, Case{50.0, -40.0, true}, Case{1010.0, -40.0, true}}) {
    SCOPED_TRACE(c.frequency);
    EffectHarness h(kCode);
    h.setParameter(L"Cutoff", 20.0f);
    const std::size_t n = 44100;
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i)
      l[i] = r[i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * c.frequency * i / 44100.0));
    const std::vector<float> in = l;
    h.processAll(l, r, 64);
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = 4410; i < n; ++i) {
      inPower += static_cast<double>(in[i - 7]) * in[i - 7];
      outPower += static_cast<double>(l[i]) * l[i];
    }
    const double db = 10.0 * std::log10(outPower / inPower);
    if (c.atMost)
      EXPECT_LE(db, c.gainDb);
    else
      EXPECT_NEAR(db, c.gainDb, 0.01);
  }
}

// A new cutoff glides to its delay within 0.05 s, counted in whole blocks.
TEST(CombFilterDspTest, ACutoffChangeGlidesToItsDelay) {
  EffectHarness h(kCode);
  h.setParameter(L"Cutoff", 441.0f);
  std::vector<float> l(4096, 0.25f), r(4096, 0.25f);  // a steady input keeps the comb awake
  h.processAll(l, r, 64);
  h.setParameter(L"Cutoff", 882.0f);  // 100 -> 50 samples
  // Mid-glide (about 0.0218 s in): the delay lies strictly between the two.
  l.assign(960, 0.25f);
  r.assign(960, 0.25f);
  h.processAll(l, r, 64);
  l.assign(512, 0.25f);
  l[0] += 1.0f;
  r = l;
  h.processAll(l, r, 64);
  EXPECT_LT(l[7 + 100], 0.5f + 0.1f);
  EXPECT_LT(l[7 + 50], 0.5f + 0.1f);
  // Past 0.05 s: the echo sits 50 samples after the direct pulse.
  l.assign(2048, 0.25f);
  r.assign(2048, 0.25f);
  h.processAll(l, r, 64);
  l.assign(512, 0.25f);
  l[0] += 1.0f;
  r = l;
  h.processAll(l, r, 64);
  EXPECT_NEAR(l[7], 1.5f, 1e-4f);
  EXPECT_NEAR(l[57], 1.5f, 1e-3f);
  EXPECT_NEAR(l[107], 0.5f, 1e-3f);
}

// The tap weights: the Hann window times sin(pi x) times the processor's reciprocal estimate of
// pi x refined by one Newton step, bit for bit; 1 at x = 0. Many taps differ from the quotient
// sin(pi x) / (pi x) in the last bit (fraction 0.3, tap 3: 0.054791112 where the quotient is
// 0.054791115), and every sinc stays within single precision of it.
TEST(CombFilterDspTest, TapWeightsUseTheRefinedReciprocalOfPiX) {
  const float pi = std::numbers::pi_v<float>;
  int differs = 0;
  for (float fraction : {0.0f, 0.25f, 0.5f, 0.3f, 0.15f, 0.85f, 0.999f}) {
    float w[16];
    tapWeights(fraction, w);
    for (int m = 0; m < 16; ++m) {
      volatile float x = fraction - 8.0f + static_cast<float>(m);
      volatile float px = pi * x;
      volatile float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(px)));
      volatile float pr = px * r0;
      volatile float r1 = r0 * (2.0f - pr);
      const float sine = std::sin(static_cast<float>(px));
      volatile float sinc = px == 0.0f ? 1.0f : sine * r1;
      volatile float quotient = px == 0.0f ? 1.0f : sine / px;
      const float u = std::clamp(x * (pi / 8.0f), -pi, pi);
      volatile float half = 0.5f * std::cos(u);
      volatile float window = 0.5f + half;
      EXPECT_EQ(w[m], window * sinc) << fraction << " " << m;
      differs += sinc != quotient;
      EXPECT_NEAR(sinc, quotient, 2.5e-7f * std::fabs(quotient)) << fraction << " " << m;
    }
  }
  EXPECT_GT(differs, 0) << "no tap tells the estimate from the quotient";
  float w[16];
  tapWeights(0.0f, w);
  EXPECT_EQ(w[8], 1.0f);
  EXPECT_EQ(w[0], 0.0f);  // the window's zero at |x| = 8
}

// The delayed path reads through those weights: an impulse through the comb at 20 Hz (2205
// samples, a whole number, fraction 0) comes back as the 16 weights themselves, oldest tap last.
TEST(CombFilterDspTest, AnImpulseEchoesAsTheTapWeights) {
  EffectHarness h(kCode);
  h.setParameter(L"Cutoff", 20.0f);
  auto l = impulse(2400), r = impulse(2400);
  h.processAll(l, r, 64);
  float w[16];
  tapWeights(0.0f, w);
  const std::size_t position = 2205 + 7;
  for (int m = 0; m < 16; ++m) {
    const std::size_t at = position + 8 - static_cast<std::size_t>(m);
    EXPECT_EQ(l[at], w[m]) << m;
    EXPECT_EQ(r[at], w[m]) << m;
  }
}

TEST(CombFilterDspTest, RingAndTail) {
  struct Case {
    float rate;
    std::int32_t ring;
    std::int32_t tail;
  };
  // 39850 and 80010 Hz need exactly 2048 and 4096 entries; the ring takes the next power above.
  for (const Case& c : {Case{44100.0f, 4096, 2269}, Case{48000.0f, 4096, 2464}, Case{96000.0f, 8192, 4864},
                        Case{39850.0f, 4096, 2056}, Case{80010.0f, 8192, 4064}}) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(voice(h).line().size, c.ring) << c.rate;
    EXPECT_EQ(voice(h).tailSamples(2.0), c.tail) << c.rate;
  }
}

}  // namespace
}  // namespace corvessa::combfilter
