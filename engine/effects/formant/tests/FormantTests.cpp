// The Formant Filter: host order, texts and state order of its model, and its two sections as
// users hear them (formant peaks, the swap of X and Y, the band pass with both switches off).
#include "Formant.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace corvessa::vocalfilter {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnvf");
constexpr double kPi = std::numbers::pi;

VocalFilterEditorModel& modelOf(EffectHarness& h) { return dynamic_cast<VocalFilterEditorModel&>(h.model()); }

void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}

TEST(FormantModel, DescriptorAndHostOrder) {
  ASSERT_TRUE(registerVocalFilter());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_STREQ(d.displayName, L"Formant Filter");
  EXPECT_STREQ(d.fullName, L"qRn Formant Filter");
  EXPECT_EQ(d.modelVersion, 1048);
  EXPECT_EQ(d.category, 4);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF6AB107u);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"X", L"Y", L"Q", L"Lows", L"Highs"};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  // Own positions 5 and 6 hold no parameter at all (so no walk of the own list meets one); "GTO"
  // keeps position 7.
  for (int i : {EmptyA, EmptyB}) EXPECT_EQ(m.parameter(i), nullptr) << i;
  EXPECT_EQ(m.parameter(Gto)->getName(), L"GTO");
  EXPECT_EQ(vowelFormantTable.size(), 14u);
  EXPECT_EQ(std::wstring(vowelFormantTable[3].vowel), L"\u00F8");
  EXPECT_EQ(vowelFormantTable[13].second, 595.0f);
}

TEST(FormantModel, LinearControlsAndTexts) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Case {
    FloatParameter* p;
    float normalized, plain;
  };
  for (const Case& c : {Case{&m.x, 0.5f, 550.0f}, Case{&m.y, 0.25f, 1000.0f}, Case{&m.q, 1.0f, 16.0f}}) {
    c.p->setNormalized(c.normalized, ChangeFlags::Interactive);
    EXPECT_FLOAT_EQ(c.p->getValue(), c.plain) << c.normalized;
  }
  EXPECT_EQ(m.q.getFormatter()->format(4.0f), L"4.000");
  EXPECT_EQ(m.x.getFormatter()->format(550.0f), L"550\u202FHz");
  EXPECT_EQ(m.y.getFormatter()->format(1500.0f), L"1.50\u202FkHz");
  const auto& onOff = *m.lows.getFormatter();
  EXPECT_EQ(onOff.format(1), L"On");
  EXPECT_EQ(onOff.format(0), L"Off");
  EXPECT_EQ(onOff.parse(L"on"), 1);
  EXPECT_EQ(onOff.parse(L"OF"), 0);
  EXPECT_TRUE(m.x.ownUnitsModulation);
  EXPECT_TRUE(m.q.ownUnitsModulation);
  EXPECT_FALSE(m.lows.ownUnitsModulation);
}

// A preset of this model version, written by hand in the stored order: "Enabled", the five own
// values, "Active modulations", three values per modulation slot, the stored "Locked", then
// "Curve" and "Enabled" per slot. Positions 311, 412 and 413 carry nothing.
TEST(FormantModel, PresetFixtureSkipsTheEmptyPositions) {
  std::string chunk;
  put(chunk, 6);
  put(chunk, 1048);
  put(chunk, 2);
  put(chunk, 1);  // the modulation configuration is present
  put(chunk, 1);  // "Enabled"
  putFloat(chunk, 700.0f);
  putFloat(chunk, 2000.0f);
  putFloat(chunk, 8.5f);
  put(chunk, 0);
  put(chunk, 1);
  put(chunk, 0);  // "Active modulations"
  for (int s = 0; s < 100; ++s) {
    put(chunk, 0);
    put(chunk, 0);
    putFloat(chunk, 0.0f);
  }
  put(chunk, 1);  // the stored "Locked"
  for (int s = 0; s < 100; ++s) {
    putFloat(chunk, s == 99 ? 0.25f : 0.0f);  // "Curve"
    put(chunk, s == 99 ? 0 : 1);               // "Enabled"
  }
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.gto.setValue(12, ChangeFlags::Interactive);
  std::istringstream in(chunk, std::ios::binary);
  ASSERT_TRUE(h.controller().loadPreset(in, false));
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(chunk.size()));
  EXPECT_EQ(m.x.getValue(), 700.0f);
  EXPECT_EQ(m.y.getValue(), 2000.0f);
  EXPECT_EQ(m.q.getValue(), 8.5f);
  EXPECT_EQ(m.lows.getValue(), false);
  EXPECT_EQ(m.highs.getValue(), true);
  EXPECT_EQ(m.defaults().locked.getValue(), true);
  EXPECT_EQ(m.globals().slot(99).curve.getValue(), 0.25f);
  EXPECT_EQ(m.globals().slot(99).enabled.getValue(), false);
  EXPECT_EQ(m.gto.getValue(), 12);  // never in a preset

  // Written back, the preset is the same bytes.
  EXPECT_EQ(h.savePreset(), chunk);
}

// A whole state of model version 1030: "Minimized" and "Use Low Precision Logic Workaround" are
// in it; the stored "Locked", the slots' "Curve"/"Enabled" and "Parent Group" came later and
// return to their defaults.
TEST(FormantModel, WholeStateOfAnOlderVersion) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.defaults().locked.setValue(true, ChangeFlags::Interactive);
  m.defaults().parentGroup.setValue(3, ChangeFlags::Interactive);
  m.globals().slot(0).curve.setValue(0.5f, ChangeFlags::Interactive);
  std::string block;
  put(block, 1);
  put(block, 1);
  for (float v : {300.0f, 600.0f, 2.5f}) putFloat(block, v);
  put(block, 1);
  put(block, 0);
  put(block, 0);
  for (int s = 0; s < 300; ++s) put(block, 0);
  put(block, 1);  // "Minimized"
  put(block, 1);  // "Use Low Precision Logic Workaround"
  std::istringstream in(block, std::ios::binary);
  StateReadContext ctx{6, 1030, &in, nullptr, 1};
  m.readState(ctx, false);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(block.size()));
  EXPECT_EQ(m.x.getValue(), 300.0f);
  EXPECT_EQ(m.q.getValue(), 2.5f);
  EXPECT_EQ(m.highs.getValue(), false);
  EXPECT_EQ(m.defaults().minimized.getValue(), true);
  EXPECT_EQ(m.defaults().useLowPrecisionLogicWorkaround.getValue(), true);
  EXPECT_EQ(m.defaults().locked.getValue(), false);
  EXPECT_EQ(m.defaults().parentGroup.getValue(), 0);
  EXPECT_EQ(m.globals().slot(0).curve.getValue(), 0.0f);
}

TEST(FormantModel, TruncatedChunksAreRefusedAndTheStateKept) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.x.setValue(333.0f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  m.x.setValue(444.0f, ChangeFlags::Interactive);
  for (std::size_t cut : {std::size_t{5}, std::size_t{40}, whole.size() / 2, whole.size() - 3}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_EQ(m.x.getValue(), 444.0f) << cut;
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(m.x.getValue(), 333.0f);
}

// --- signal ------------------------------------------------------------------------------------

struct Setting {
  float x, y, q;
  bool lows, highs;
};

void apply(EffectHarness& h, const Setting& s) {
  h.setParameter(L"X", s.x);
  h.setParameter(L"Y", s.y);
  h.setParameter(L"Q", s.q);
  h.setParameter(L"Lows", s.lows ? 1.0f : 0.0f);
  h.setParameter(L"Highs", s.highs ? 1.0f : 0.0f);
}

// The steady-state gain of a sine in dB: the output's component at f over the input's, measured
// over whole periods after the sections have settled.
double measuredDb(const Setting& s, double f, double fs) {
  EffectHarness h(kCode, static_cast<float>(fs));
  apply(h, s);
  const std::size_t settle = static_cast<std::size_t>(fs * 0.4);
  const std::size_t periods = static_cast<std::size_t>(std::ceil(0.2 * f));
  const std::size_t span = static_cast<std::size_t>(std::llround(static_cast<double>(periods) * fs / f));
  std::vector<float> l(settle + span), r(settle + span);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * f * i / fs));
  h.processAll(l, r, 256);
  std::complex<double> sum = 0.0;
  for (std::size_t i = settle; i < l.size(); ++i) {
    EXPECT_EQ(l[i], r[i]);
    sum += static_cast<double>(l[i]) * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(i) / fs);
  }
  return 20.0 * std::log10(2.0 * std::abs(sum) / static_cast<double>(l.size() - settle) / 0.25);
}

double designedDb(const Setting& s, double f, double fs) {
  const FormantSections d = designFormantSections(s.x, s.y, s.q, s.lows, s.highs, static_cast<float>(fs));
  return 20.0 * std::log10(std::abs(biquadResponse(d.lower, f, fs) * biquadResponse(d.upper, f, fs)));
}

TEST(FormantDsp, DefaultsGiveTwoPeaksOfQOnAFlatResponse) {
  const Setting defaults{550.0f, 1500.0f, 4.0f, true, true};
  for (double fs : {44100.0, 48000.0}) {
    // Each section alone: exactly 20 log10 4 dB at its centre.
    const FormantSections d = designFormantSections(550.0f, 1500.0f, 4.0f, true, true, static_cast<float>(fs));
    EXPECT_NEAR(20.0 * std::log10(std::abs(biquadResponse(d.lower, 550.0, fs))), 12.041, 0.001);
    EXPECT_NEAR(20.0 * std::log10(std::abs(biquadResponse(d.upper, 1500.0, fs))), 12.041, 0.001);
    struct Probe {
      double f, expectedDb, tolerance;
    };
    // At each centre the other peak adds a little; far outside both the response is flat.
    for (const Probe& p : {Probe{550.0, 12.041, 0.35}, Probe{1500.0, 12.041, 0.35}, Probe{30.0, 0.0, 0.05},
                           Probe{16000.0, 0.0, 0.05}}) {
      SCOPED_TRACE(::testing::Message() << fs << " Hz, probe " << p.f);
      const double measured = measuredDb(defaults, p.f, fs);
      EXPECT_NEAR(measured, p.expectedDb, p.tolerance);
      EXPECT_NEAR(measured, designedDb(defaults, p.f, fs), 0.01);
    }
  }
}

TEST(FormantDsp, BothSwitchesOffMakeABandPassWithResonantCorners) {
  const double fs = 44100.0;
  const Setting s{300.0f, 2400.0f, 4.0f, false, false};
  struct Probe {
    double f, expectedDb, tolerance;
  };
  // Gain about Q (12 dB) at each corner; the lows and the top fall away at 12 dB per octave.
  for (const Probe& p : {Probe{300.0, 12.041, 0.5}, Probe{2400.0, 12.041, 0.5}, Probe{20.0, -45.0, 6.0},
                         Probe{18000.0, -50.0, 6.0}}) {
    SCOPED_TRACE(p.f);
    const double measured = measuredDb(s, p.f, fs);
    EXPECT_NEAR(measured, p.expectedDb, p.tolerance);
    EXPECT_NEAR(measured, designedDb(s, p.f, fs), 0.01);
  }
  // A constant input dies away.
  EffectHarness h(kCode, static_cast<float>(fs));
  apply(h, s);
  std::vector<float> l(44100, 0.5f), r(44100, 0.5f);
  h.processAll(l, r, 64);
  EXPECT_LT(std::abs(l.back()), 1e-6f);
}

TEST(FormantDsp, EachSwitchChoosesItsSectionsShape) {
  const double fs = 48000.0;
  for (bool lows : {false, true})
    for (bool highs : {false, true}) {
      const Setting s{400.0f, 1800.0f, 6.0f, lows, highs};
      SCOPED_TRACE(::testing::Message() << lows << highs);
      for (double f : {40.0, 400.0, 900.0, 1800.0, 12000.0})
        EXPECT_NEAR(measuredDb(s, f, fs), designedDb(s, f, fs), 0.01) << f;
      // The lower section passes DC only as a peak, the upper passes the top only as a peak.
      EXPECT_EQ(designedDb(s, 40.0, fs) > -3.0, lows);
      EXPECT_EQ(designedDb(s, 12000.0, fs) > -3.0, highs);
    }
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = u(g);
  return v;
}

TEST(FormantDsp, SwappingXAndYGivesTheSameOutput) {
  struct Pair {
    Setting a, b;
  };
  for (const Pair& p : {Pair{{900.0f, 500.0f, 4.0f, true, true}, {500.0f, 900.0f, 4.0f, true, true}},
                        Pair{{800.0f, 600.0f, 12.0f, false, true}, {600.0f, 800.0f, 12.0f, false, true}},
                        Pair{{700.0f, 700.0f, 3.0f, false, false}, {700.0f, 700.0f, 3.0f, false, false}}}) {
    EffectHarness a(kCode), b(kCode);
    apply(a, p.a);
    apply(b, p.b);
    auto la = noise(8192, 1), ra = noise(8192, 2);
    auto lb = la, rb = ra;
    a.processAll(la, ra, 100);
    b.processAll(lb, rb, 100);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
    EXPECT_NE(la, noise(8192, 1));
  }
}

// New values apply from the first frame of the next block, without a ramp: the output follows a
// plain direct-form reference whose coefficients are redesigned at every block boundary.
TEST(FormantDsp, ChangesApplyFromTheNextBlockWithoutARamp) {
  const float fs = 44100.0f;
  EffectHarness h(kCode, fs);
  const std::vector<float> input = noise(64 * 40, 5);
  auto l = input, r = input;
  std::vector<Setting> settings;
  std::mt19937 g(7);
  std::uniform_real_distribution<float> ux(200.0f, 900.0f), uy(500.0f, 2500.0f), uq(2.0f, 16.0f);
  for (std::size_t b = 0; b < 40; ++b) {
    settings.push_back({ux(g), uy(g), uq(g), b % 3 != 0, b % 5 != 0});
    apply(h, settings.back());
    h.process(l.data() + 64 * b, r.data() + 64 * b, 64);
  }
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, u1 = 0, u2 = 0, z1 = 0, z2 = 0;
  for (std::size_t b = 0; b < 40; ++b) {
    const Setting& s = settings[b];
    const FormantSections d = designFormantSections(s.x, s.y, s.q, s.lows, s.highs, fs);
    for (std::size_t i = 64 * b; i < 64 * (b + 1); ++i) {
      const double x = input[i];
      const double y = d.lower.b0 * x + d.lower.b1 * x1 + d.lower.b2 * x2 - d.lower.a1 * y1 - d.lower.a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      const double u = static_cast<float>(y);
      const double z = d.upper.b0 * u + d.upper.b1 * u1 + d.upper.b2 * u2 - d.upper.a1 * z1 - d.upper.a2 * z2;
      u2 = u1, u1 = u, z2 = z1, z1 = z;
      ASSERT_NEAR(l[i], z, 1e-5) << i;
      ASSERT_EQ(l[i], r[i]) << i;
    }
  }
}

}  // namespace
}  // namespace corvessa::vocalfilter
