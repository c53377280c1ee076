// Distortion: host order, texts, state and older states; oversampling factors, the curves and
// their means, the refined reciprocal estimates of the shaper, silence around a bias point, the
// dynamics, the mix and the DC filter.
#include "Distortion.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::distortion {
namespace {

// The processor's reciprocal estimate of d refined by one Newton step, each operation rounded to
// float on its own.
float refined(float d) {
  volatile float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
  volatile float dr = d * r0;
  volatile float inner = 2.0f - dr;
  volatile float r1 = r0 * inner;
  return r1;
}

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qndt");

TEST(DistortionModel, IdentityHostOrderAndLatency) {
  ASSERT_TRUE(registerDistortion());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Drive", L"Bias", L"Spread", L"Type", L"Dynamics", L"Mix", L"DC Filter"};
  ASSERT_EQ(m.automatableParameterCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modelVersion(), 1050);
  EXPECT_EQ(h.descriptor().id, kCode);
  EXPECT_EQ(h.descriptor().category, 1);
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFFBC1A0Bu));
  EXPECT_EQ(std::wstring(h.descriptor().fullName), L"qRn Distortion");
  const unsigned char classId[16] = {0xfa, 0x89, 0x86, 0xf3, 0x70, 0x4c, 0x43, 0x00,
                                     0xa6, 0x30, 0xf4, 0x00, 0x70, 0xfc, 0xc8, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  for (float rate : {44100.0f, 96000.0f, 8000.0f}) {
    h.configure(rate, 1);
    EXPECT_EQ(h.latency(), 3) << rate;
  }
}

TEST(DistortionModel, DefaultsTextsAndParsing) {
  EffectHarness h(kCode);
  auto& d = dynamic_cast<DistortionEditorModel&>(h.model());
  struct Case {
    FloatParameter* p;
    float defaultValue;
    float shown;
    const wchar_t* text;
    const wchar_t* input;
    float parsed;
    bool linearDisplay;
  } cases[] = {{&d.drive, 1.0f, 1.0f, L"+0.00\u202FdB", L"6", 1.9952623f, false},
               {&d.drive, 1.0f, 0.5f, L"\u22126.02\u202FdB", L"\u22126", 0.5011872f, false},
               {&d.drive, 1.0f, 10.0f, L"+20.00\u202FdB", L"20 dB", 10.0f, false},
               {&d.bias, 0.0f, -1.0f, L"\u2212100\u202F%", L"50", 0.5f, true},
               {&d.spread, 0.0f, 1.0f, L"100\u202F%", L"25 %", 0.25f, true},
               {&d.dynamics, 0.0f, 0.0f, L"0\u202F%", L"100", 1.0f, true},
               {&d.mix, 1.0f, 1.0f, L"100\u202F%", L"x 75", 0.75f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p->getName());
    EXPECT_EQ(c.p->getValue(), c.defaultValue);
    EXPECT_EQ(c.p->getFormatter()->format(c.shown), c.text);
    EXPECT_NEAR(c.p->getFormatter()->parse(c.input), c.parsed, 1e-5f);
    EXPECT_TRUE(c.p->modulatable);
    EXPECT_EQ(c.p->ownUnitsModulation, c.linearDisplay);
  }
  d.drive.setValue(30.0f, ChangeFlags::Interactive);
  EXPECT_EQ(d.drive.getValue(), 10.0f);

  EXPECT_EQ(d.type.getValue(), DistortionConstants::Overdrive);
  EXPECT_FALSE(d.type.modulatable);
  EXPECT_EQ(d.dcFilter.getValue(), 1);
  EXPECT_FALSE(d.dcFilter.modulatable);
  EXPECT_EQ(d.dcFilter.getFormatter()->format(1), L"On");
  EXPECT_EQ(d.dcFilter.getFormatter()->format(0), L"Off");
  const wchar_t* shown[] = {L"Overdrive", L"Saturate", L"Foldback", L"Sine", L"Hard Clip", L"Quantize", L""};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(d.type.getFormatter()->format(t), shown[t]) << t;
  struct Parse {
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{L"s", DistortionConstants::Saturate}, {L"si", DistortionConstants::Sine},
                {L"Hard", DistortionConstants::HardClip}, {L"QUANT", DistortionConstants::Quantize},
                {L"f", DistortionConstants::Foldback}, {L"", DistortionConstants::Overdrive},
                {L"x", DistortionConstants::Overdrive}};
  for (const auto& p : parses) EXPECT_EQ(d.type.getFormatter()->parse(p.text), p.value) << std::wstring(p.text);
}

std::string block(EditorModel& m, std::int32_t version, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

void read(EditorModel& m, const std::string& bytes, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

std::string hex(const std::string& s, std::size_t from, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

// The body: the all-present word, "Enabled", Drive to Mix, and "DC Filter" at its end.
TEST(DistortionModel, StateBodiesAndOlderVersions) {
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}}) {
    SCOPED_TRACE(kind);
    EffectHarness a(kCode, 44100.0f, 1, kind);
    auto& d = dynamic_cast<DistortionEditorModel&>(a.model());
    d.drive.setValue(2.0f, ChangeFlags::Interactive);
    d.bias.setValue(-0.5f, ChangeFlags::Interactive);
    d.spread.setValue(0.25f, ChangeFlags::Interactive);
    d.type.setValue(DistortionConstants::HardClip, ChangeFlags::Interactive);
    d.dynamics.setValue(1.0f, ChangeFlags::Interactive);
    d.mix.setValue(0.5f, ChangeFlags::Interactive);
    d.dcFilter.setValue(0, ChangeFlags::Interactive);
    d.gto.setValue(9, ChangeFlags::Interactive);
    const std::string preset = block(a.model(), 1050, 2), whole = block(a.model(), 1050, 1);
    EXPECT_EQ(hex(preset, 0, 32), std::string(kind == HostKnotlet ? "00000000" : "01000000") +
                                      "01000000" "00000040" "000000bf" "0000803e" "04000000" "0000803f" "0000003f");
    EXPECT_EQ(hex(preset, preset.size() - 4, 4), "00000000");  // "DC Filter" off
    EXPECT_EQ(hex(whole, whole.size() - 4, 4), "00000000");
    if (kind != HostKnotlet) {
      EXPECT_EQ(preset.size(), 2044u);
      EXPECT_EQ(whole.size(), 2056u);
    }
    struct Case {
      std::int32_t version;
      std::int32_t dcFilter;
    } cases[] = {{0, 1}, {1046, 1}, {1047, 0}, {1050, 0}};
    for (const auto& c : cases)
      for (std::int32_t level : {1, 2}) {
        SCOPED_TRACE(c.version);
        EffectHarness b(kCode, 44100.0f, 1, kind);
        auto& e = dynamic_cast<DistortionEditorModel&>(b.model());
        e.dcFilter.setValue(c.dcFilter ? 0 : 1, ChangeFlags::Interactive);
        e.gto.setValue(4, ChangeFlags::Interactive);
        read(b.model(), block(a.model(), c.version, level), c.version, level);
        EXPECT_EQ(e.dcFilter.getValue(), c.dcFilter);
        EXPECT_EQ(e.drive.getValue(), 2.0f);
        EXPECT_EQ(e.type.getValue(), DistortionConstants::HardClip);
        EXPECT_EQ(e.mix.getValue(), 0.5f);
        EXPECT_EQ(e.gto.getValue(), 4);
      }
  }
}

std::vector<float> sine(double f, double rate, std::size_t n, float a) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(k) / rate));
  return v;
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry, delayed by the latency.
TEST(DistortionModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Drive", 5.0f);
  const std::string whole = h.saveState();
  h.setParameter(L"Drive", 2.0f);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Drive")).getValue(), 2.0f) << cut;
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(h.saveState(), whole);
  std::string newer = whole;
  newer[4] = static_cast<char>(0x1B);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  auto l = sine(300.0, 44100.0, 2048, 0.4f), r = l;
  const auto in = l;
  h.processAll(l, r, 256);
  for (std::size_t k = 3; k < l.size(); ++k) EXPECT_EQ(l[k], in[k - 3]) << k;
}

TEST(DistortionModel, RoundTripsInALane) {
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  ASSERT_EQ(lane.size(), 1);
  auto p = boost::static_pointer_cast<FloatParameter>(lane.at(0)->getEditorModel()->parameter(Drive));
  p->setValue(4.0f, 0x2);
  std::ostringstream out(std::ios::binary);
  lane.write(out);
  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  EXPECT_EQ(boost::static_pointer_cast<FloatParameter>(copy.at(0)->getEditorModel()->parameter(Drive))->getValue(), 4.0f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

TEST(DistortionDsp, OversamplingFactorsAndFollowerTimes) {
  struct Case {
    float rate;
    std::int32_t factor;
  } cases[] = {{44100.0f, 4}, {48000.0f, 4}, {88200.0f, 2}, {96000.0f, 2},
               {176400.0f, 1}, {192000.0f, 1}, {22050.0f, 7}, {8000.0f, 16}};
  for (const auto& c : cases) {
    EffectHarness h(kCode, c.rate);
    const DistortionDsp* dsp = static_cast<DistortionMasterDsp*>(h.master())->voice(0);
    EXPECT_EQ(dsp->oversampler().factor(), c.factor) << c.rate;
    EXPECT_FLOAT_EQ(dsp->attackCoefficient(), 1.0f - std::exp2(-1.0f / (0.004f * c.rate))) << c.rate;
    EXPECT_FLOAT_EQ(dsp->releaseCoefficient(), 1.0f - std::exp2(-1.0f / (0.1f * c.rate))) << c.rate;
  }
}

// "Drive" from 1 to 10 across one block of n x F oversampled steps (43 x 4 at 44.1 kHz): every step
// is start + (target - start) x (counter x step), bit for bit, and the case is one where grouping
// the product the other way gives other bits.
TEST(DistortionDsp, ScalarRampsMultiplyCounterByStepFirst) {
  constexpr int kSteps = 43 * 4;
  DistortionDsp::ScalarRamp ramp;
  ramp.setTarget(1.0f, kSteps);
  ramp.setTarget(10.0f, kSteps);
  const float step = 1.0f / static_cast<float>(kSteps);
  int differs = 0;
  for (int i = 1; i <= kSteps; ++i) {
    const auto counter = static_cast<float>(i);
    const float expected = 1.0f + (10.0f - 1.0f) * (counter * step);
    differs += expected != 1.0f + (10.0f - 1.0f) * step * counter;
    ASSERT_EQ(ramp.next(), expected) << i;
  }
  EXPECT_GT(differs, 0) << "the case does not tell the two groupings apart";
}

TEST(DistortionDsp, CurveMeansThroughAntiderivatives) {
  struct Case {
    std::int32_t type;
    double p, q;
    float mean;
  } cases[] = {
      {DistortionConstants::HardClip, 2.0, 2.0, 1.0f},        // a held level beyond the clip: the clip itself
      {DistortionConstants::HardClip, 0.3, 0.3 + 1e-7, 0.3f},  // closer than 2^-20: the value at the midpoint
      {DistortionConstants::HardClip, 0.0, 2.0, 0.75f},        // a wide pair: the mean over it
      {DistortionConstants::HardClip, -3.0, -3.0, -1.0f},
      {DistortionConstants::Sine, 1.0, 1.0, 1.0f},
      {DistortionConstants::Sine, -0.5, -0.5, static_cast<float>(-std::sin(std::numbers::pi / 4))},
      {DistortionConstants::Quantize, 0.3, 0.3, 0.5f},  // the staircase floor(x) + 1/2
      {DistortionConstants::Quantize, -0.3, -0.3, -0.5f},
      {DistortionConstants::Quantize, 1.7, 1.7, 1.5f},
      {DistortionConstants::Quantize, 0.5, 1.5, 1.0f},  // half a step on each side of the edge at 1
  };
  for (const auto& c : cases)
    EXPECT_NEAR(curveMean(c.type, c.p, c.q), c.mean, 2e-6f) << c.type << " " << c.p << " " << c.q;
  // The display curve: tanh at drive and bias, an unknown type passes v, Mix 0 the input.
  EXPECT_NEAR(transferCurve(DistortionConstants::Overdrive, 0.5f, 2.0f, 0.0f, 1.0f), std::tanh(1.0f), 1e-6f);
  EXPECT_NEAR(transferCurve(DistortionConstants::HardClip, 0.8f, 2.0f, 0.0f, 1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(transferCurve(DistortionConstants::Foldback, 1.0f, 1.0f, 0.0f, 1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(transferCurve(DistortionConstants::Saturate, 1.0f, 1.0f, 0.0f, 1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(transferCurve(DistortionConstants::Saturate, 0.25f, 1.0f, 0.0f, 1.0f), 0.44958496f, 1e-6f);  // l = 0.625
  EXPECT_FLOAT_EQ(transferCurve(9, 0.3f, 2.0f, 0.1f, 1.0f), 0.7f);
  EXPECT_EQ(transferCurve(DistortionConstants::Sine, 0.3f, 2.0f, 0.1f, 0.0f), 0.3f);
}

// The Foldback curve is 2v times the refined reciprocal of 1 + v^2, bit for bit; at most of these
// points that differs from the quotient 2v / (1 + v^2) in the last bit (0.3 gives 0.55045867 where
// the quotient is 0.55045873), and stays within single precision of the exact curve.
TEST(DistortionDsp, FoldbackCurveUsesTheRefinedReciprocal) {
  int differs = 0;
  for (float v : {0.3f, 0.5f, 0.7f, 1.0f, 1.5f, 2.0f, 3.0f, -0.8f, 0.123f, 5.5f, 10.0f, 0.05f, -2.5f, 1e-3f, 0.0f}) {
    volatile float square = v * v;
    volatile float denominator = 1.0f + square;
    volatile float twice = 2.0f * v;
    const float expected = twice * refined(denominator);
    EXPECT_EQ(foldbackCurve(v), expected) << v;
    differs += expected != twice / denominator;
    const double exact = 2.0 * v / (1.0 + static_cast<double>(v) * v);
    EXPECT_NEAR(foldbackCurve(v), exact, 2.5e-7 * std::fabs(exact)) << v;
    // The display curve and the offset at a bias point take the same curve.
    volatile float display = foldbackCurve(v) - v;
    EXPECT_EQ(transferCurve(DistortionConstants::Foldback, v, 1.0f, 0.0f, 1.0f), v + display) << v;
  }
  EXPECT_GT(differs, 0) << "no case tells the estimate from the quotient";
  // A square beyond the float range gives the division's 0, not a not-a-number.
  EXPECT_EQ(foldbackCurve(1e20f), 0.0f);
  EXPECT_EQ(foldbackCurve(-1e30f), 0.0f);
  EXPECT_TRUE(std::signbit(foldbackCurve(-1e30f)));
}

// One oversampled frame of both channels: the follower, x x D times the refined reciprocal of the
// level gain, the curve, the output gain and, for Quantize, the product with the refined
// reciprocal of D; the mix last. Each case is checked bit for bit, and the exact quotients give
// other bits at several of them.
TEST(DistortionDsp, ShaperFrameDividesThroughTheRefinedReciprocal) {
  struct Case {
    std::int32_t type;
    float x[2];
    float drive, bias[2], offset[2], dynamics, mix;
  } cases[] = {
      {DistortionConstants::Overdrive, {0.3f, -0.45f}, 1.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 1.0f},
      {DistortionConstants::Overdrive, {0.01f, 0.2f}, 0.8f, {0.1f, -0.1f}, {-0.0996f, 0.0996f}, 1.0f, 0.7f},
      {DistortionConstants::Foldback, {0.3f, 0.7f}, 1.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 1.0f},
      {DistortionConstants::Foldback, {0.123f, -0.9f}, 3.0f, {0.5f, 0.2f}, {-0.8f, -0.38f}, 0.6f, 1.0f},
      {DistortionConstants::Quantize, {0.37f, -0.2f}, 8.0f / 7.0f, {0.25f, 0.0f}, {-0.25f, 0.0f}, 0.0f, 1.0f},
      {DistortionConstants::Quantize, {0.05f, 0.61f}, 16.0f, {0.0f, 0.1f}, {0.0f, -0.1f}, 1.0f, 0.5f},
      {DistortionConstants::HardClip, {0.2f, -0.3f}, 2.5f, {0.0f, 0.0f}, {0.0f, 0.0f}, 1.0f, 1.0f},
  };
  int differs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EffectHarness h(kCode, 44100.0f);
    DistortionDsp& dsp = *static_cast<DistortionMasterDsp*>(h.master())->voice(0);
    float expected[2], quotient[2], envelope[2];
    for (int ch = 0; ch < 2; ++ch) {
      const float x = c.x[ch];
      const float a = std::max(0.0001f, std::fabs(x));
      const float before = dsp.envelope(ch);
      const float k = a <= before ? dsp.releaseCoefficient() : dsp.attackCoefficient();
      volatile float rise = (a - before) * k;
      envelope[ch] = before + rise;
      volatile float excess = c.dynamics * (envelope[ch] - 1.0f);
      const float g = 1.0f + excess;
      volatile float xd = x * c.drive;
      for (int exact = 0; exact < 2; ++exact) {
        volatile float u = exact ? xd / g : xd * refined(g);
        volatile float p = 0.0f + c.bias[ch];  // the first frame after a reset
        volatile float v = u + c.bias[ch];
        float y0 = 0.0f;
        if (c.type == DistortionConstants::Overdrive) y0 = std::tanh(static_cast<float>(v));
        if (c.type == DistortionConstants::Foldback) {
          volatile float square = v * v;
          volatile float denominator = 1.0f + square;
          volatile float twice = 2.0f * v;
          y0 = exact ? twice / denominator : twice * refined(denominator);
        }
        if (c.type == DistortionConstants::Quantize || c.type == DistortionConstants::HardClip)
          y0 = curveMean(c.type, static_cast<double>(p), static_cast<double>(v));
        volatile float shifted = y0 + c.offset[ch];
        volatile float y = shifted * g;
        if (c.type == DistortionConstants::Quantize) y = exact ? y / c.drive : y * refined(c.drive);
        volatile float wet = (y - x) * c.mix;
        (exact ? quotient : expected)[ch] = x + wet;
      }
    }
    float x[2] = {c.x[0], c.x[1]};
    dsp.shapeFrame(x, c.type, c.mix, c.drive, c.bias, c.offset, c.dynamics);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(x[ch], expected[ch]) << ch;
      EXPECT_EQ(dsp.envelope(ch), envelope[ch]) << ch;
      differs += x[ch] != quotient[ch];
    }
  }
  EXPECT_GT(differs, 0) << "no case tells the estimates from the quotients";
}

// Each curve takes its value at the bias point off again: after a burst, silence with Bias 0.5
// settles to silence (for Quantize with the DC filter on, the filter removes the constant).
TEST(DistortionDsp, SilenceAroundABiasPointSettlesToSilence) {
  for (std::int32_t type = 0; type < DistortionConstants::Count; ++type)
    for (int dc = 0; dc < 2; ++dc) {
      SCOPED_TRACE(type * 10 + dc);
      EffectHarness h(kCode, 44100.0f);
      h.setParameter(L"Bias", 0.5f);
      h.setParameter(L"Spread", 0.3f);
      h.setParameter(L"Drive", 3.0f);
      h.setParameter(L"Type", static_cast<float>(type));
      h.setParameter(L"DC Filter", static_cast<float>(dc));
      auto l = sine(200.0, 44100.0, 44100, 0.5f), r = l;
      std::fill(l.begin() + 2000, l.end(), 0.0f);
      std::fill(r.begin() + 2000, r.end(), 0.0f);
      h.processAll(l, r, 64);
      float tail = 0.0f;
      for (std::size_t k = 40000; k < l.size(); ++k) tail = std::max({tail, std::fabs(l[k]), std::fabs(r[k])});
      EXPECT_LT(tail, 1e-5f);
    }
}

// Without the offset the same case keeps a constant: the check above can fail.
TEST(DistortionDsp, WithoutDcFilterQuantizeStillCancelsItsBias) {
  EffectHarness h(kCode, 44100.0f);
  h.setParameter(L"Bias", 0.5f);
  h.setParameter(L"Type", static_cast<float>(DistortionConstants::Quantize));
  h.setParameter(L"DC Filter", 0.0f);
  std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
  l[0] = r[0] = 0.2f;
  h.processAll(l, r, 64);
  for (std::size_t k = 600; k < l.size(); ++k) EXPECT_LT(std::fabs(l[k]), 1e-6f) << k;
}

double peak(const std::vector<float>& x, std::size_t from) {
  double p = 0.0;
  for (std::size_t k = from; k < x.size(); ++k) p = std::max(p, std::fabs(static_cast<double>(x[k])));
  return p;
}

// With Dynamics at 1 the curve sees the input at the drive level whatever its loudness, and the
// output keeps the input's level; at 0 loud input flattens towards the curve's limit.
TEST(DistortionDsp, DynamicsKeepsTheInputLevel) {
  double ratio[2];
  for (int dynamics = 0; dynamics < 2; ++dynamics) {
    double out[2];
    for (int loud = 0; loud < 2; ++loud) {
      EffectHarness h(kCode, 44100.0f);
      h.setParameter(L"Drive", 10.0f);
      h.setParameter(L"Dynamics", static_cast<float>(dynamics));
      h.setParameter(L"DC Filter", 0.0f);
      auto l = sine(220.0, 44100.0, 22050, loud ? 0.5f : 0.01f), r = l;
      h.processAll(l, r, 64);
      out[loud] = peak(l, 11025);
    }
    ratio[dynamics] = out[1] / out[0];
  }
  EXPECT_LT(ratio[0], 15.0);  // 50 times the input, about 10 times the output
  EXPECT_GT(ratio[1], 35.0);
}

TEST(DistortionDsp, MixZeroIsTheInputThroughTheFilters) {
  EffectHarness h(kCode, 44100.0f);
  h.setParameter(L"Mix", 0.0f);
  h.setParameter(L"Drive", 10.0f);
  h.setParameter(L"DC Filter", 0.0f);
  auto l = sine(1000.0, 44100.0, 8192, 0.5f), r = l;
  h.processAll(l, r, 64);
  // A clean tone of the same level: the filters' ripple, no distortion.
  EXPECT_NEAR(peak(l, 4096), 0.5, 0.5 * 0.06);
}

}  // namespace
}  // namespace corvessa::distortion
