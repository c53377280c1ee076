// Nonlinear Filter: host order, texts and state; the coefficients, the filter per mode, the
// resampling chain, the ramps and the display feed.
#include "DirtyFilter.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::dirtyfilter {
namespace {

using effects::testing::EffectHarness;
using Constants = DirtyFilterConstants;

// Checks the effect from its parameter table to its display output, mostly through an
// EffectHarness built from this code. The model tests compare names, texts and saved bytes. The
// DSP tests either call the coefficient and filter functions directly or render blocks and then
// read the first voice's state through the master. The display tests depend on the order in which
// voices and master push into the one shared stream, and on that stream being emptied between
// cases.
const std::int32_t kCode = fourCharId("qndf");

TEST(DirtyFilterModel, IdentityHostOrderAndLatency) {
  // The effect may already have registered itself during loading; the call then returns the stored
  // result.
  ASSERT_TRUE(registerDirtyFilter());
  EffectHarness h(kCode);
  auto& m = dynamic_cast<DirtyFilterEditorModel&>(h.model());
  // The order is part of what is tested: the five own parameters come first and Enabled closes the
  // list.
  const wchar_t* names[] = {L"Filter Type", L"Mode", L"Cutoff", L"Q", L"Drive", L"Enabled"};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(&m.flatParameterRef(618), static_cast<ParameterBase*>(&m.gto));
  EXPECT_EQ(m.modelVersion(), 1011);
  EXPECT_EQ(h.descriptor().id, kCode);
  EXPECT_EQ(h.descriptor().category, 4);
  // The literal is too large for a signed 32-bit integer, so the cast turns it into the negative
  // number with the same bits.
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFFDDAA33u));
  EXPECT_EQ(std::wstring(h.descriptor().fullName), L"qRn Nonlinear Filter");
  // These are the identifier's bytes in memory order, while the model spells it as words:
  // 0x14F17974 is stored as 74 79 f1 14.
  const unsigned char classId[16] = {0x74, 0x79, 0xf1, 0x14, 0xc1, 0x48, 0x18, 0x00,
                                     0xdc, 0x0c, 0x36, 0x00, 0x26, 0x5e, 0x79, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);
  ASSERT_TRUE(m.displayStream);
  // Both sides must hold the same object, not two equal ones, or samples pushed by the DSP would
  // not reach the editor.
  EXPECT_EQ(m.displayStream, dynamic_cast<DirtyFilterDspModel&>(h.dspModel()).displayStream);
}

TEST(DirtyFilterModel, DefaultsTextsAndParsing) {
  EffectHarness h(kCode);
  auto& m = dynamic_cast<DirtyFilterEditorModel&>(h.model());
  EXPECT_EQ(m.filterType.getValue(), Constants::LowPass);
  EXPECT_EQ(m.mode.getValue(), Constants::Saturated);
  EXPECT_TRUE(m.filterType.modulatable);
  EXPECT_TRUE(m.mode.modulatable);
  EXPECT_FALSE(m.mode.ownUnitsModulation);
  EXPECT_EQ(m.cutoff.getValue(), 440.0f);
  EXPECT_EQ(m.q.getValue(), 0.707f);
  EXPECT_EQ(m.drive.getValue(), 0.25f);
  EXPECT_EQ(m.cutoff.getFormatter()->format(440.0f), L"440\u202FHz");
  EXPECT_EQ(m.q.getFormatter()->format(0.707f), L"0.707");
  EXPECT_EQ(m.drive.getFormatter()->format(0.25f), L"25\u202F%");
  EXPECT_TRUE(m.drive.ownUnitsModulation);
  EXPECT_FALSE(m.q.ownUnitsModulation);
  // The middle of an exponential range is its geometric mean: sqrt(20 * 20480) = 640 for the
  // cutoff and sqrt(0.5 * 24) = 3.4641 for Q.
  EXPECT_NEAR(m.cutoff.getMapper()->fromNormalized(0.5f), 640.0f, 0.01f);
  EXPECT_NEAR(m.q.getMapper()->fromNormalized(0.5f), 3.4641f, 0.001f);

  // The loop index is the stored value, so this pins the numbering of the choices. The entry one
  // past the end has to give an empty text.
  const wchar_t* types[] = {L"Low pass", L"Band pass", L"High pass", L"Notch", L""};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(m.filterType.getFormatter()->format(t), types[t]) << t;
  const wchar_t* modes[] = {L"Clean", L"Saturated", L"Tubular", L"Clipped", L"Warm", L"Biased", L"Fuzzy", L"Metallic",
                            L"Digital", L""};
  for (int t = 0; t < 10; ++t) EXPECT_EQ(m.mode.getFormatter()->format(t), modes[t]) << t;
  // Parsing ignores case, accepts a prefix and takes the first name that fits: "cl" fits both
  // Clean and Clipped and gives Clean, while "cli" gives Clipped. Empty or unknown text falls back
  // to the first choice.
  struct Parse {
    IntParameter* p;
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{&m.filterType, L"b", Constants::BandPass}, {&m.filterType, L"n", Constants::Notch},
                {&m.filterType, L"", Constants::LowPass},   {&m.filterType, L"x", Constants::LowPass},
                {&m.filterType, L"HIGH", Constants::HighPass}, {&m.mode, L"c", Constants::Clean},
                {&m.mode, L"cl", Constants::Clean},          {&m.mode, L"cli", Constants::Clipped},
                {&m.mode, L"d", Constants::Digital},         {&m.mode, L"zz", Constants::Clean}};
  for (const auto& p : parses) EXPECT_EQ(p.p->getFormatter()->parse(p.text), p.value) << std::wstring(p.text);
}

// Returns the bytes writeState produces for one version and level. The stream is binary so that no
// byte is translated as a line ending.
std::string block(EditorModel& m, std::int32_t version, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Renders at most n bytes as two lowercase digits each; a shorter string gives a shorter result.
// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into eight digits.
std::string hex(const std::string& s, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < n && i < s.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

// The body opens with the all-present word and the five stored values.
TEST(DirtyFilterModel, StateBodiesStandAloneAndInAHost) {
  // Runs the whole round trip for both kinds of host, since the first word of the body differs
  // between them.
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}}) {
    SCOPED_TRACE(kind);
    EffectHarness a(kCode, 44100.0f, 1, kind);
    auto& m = dynamic_cast<DirtyFilterEditorModel&>(a.model());
    // The five values differ from the defaults, so a parameter that was skipped on writing or
    // reading would be noticed.
    m.filterType.setValue(Constants::Notch, ChangeFlags::Interactive);
    m.mode.setValue(Constants::Digital, ChangeFlags::Interactive);
    m.cutoff.setValue(1000.0f, ChangeFlags::Interactive);
    m.q.setValue(2.0f, ChangeFlags::Interactive);
    m.drive.setValue(0.5f, ChangeFlags::Interactive);
    m.gto.setValue(7, ChangeFlags::Interactive);
    const std::string preset = block(a.model(), 1011, 2), whole = block(a.model(), 1011, 1);
    // The words are little-endian: 3 is Notch, 8 is Digital, and 00007a44 is 0x447A0000, the float
    // 1000. The last two are 2.0 and 0.5. The first word is 0 inside a knotlet host and 1
    // otherwise.
    EXPECT_EQ(hex(preset, 24), std::string(kind == HostKnotlet ? "00000000" : "01000000") +
                                   "03000000" "08000000" "00007a44" "00000040" "0000003f");
    EXPECT_EQ(hex(whole, 24), hex(preset, 24));
    // The total sizes are fixed for the stand-alone host alone. There level 1 takes 12 bytes more
    // than level 2.
    if (kind != HostKnotlet) {
      EXPECT_EQ(preset.size(), 2036u);
      EXPECT_EQ(whole.size(), 2048u);
    }
    // A body is written and read back with the same version number, so the older layouts are
    // covered as well as the present one.
    for (std::int32_t version : {0, 1001, 1011}) {
      EffectHarness b(kCode, 44100.0f, 1, kind);
      auto& n = dynamic_cast<DirtyFilterEditorModel&>(b.model());
      // Set to 2 while the writing model holds 7. The value is still 2 after reading, which shows
      // that a level 2 body leaves this parameter alone.
      n.gto.setValue(2, ChangeFlags::Interactive);
      std::istringstream in(block(a.model(), version, 2), std::ios::binary);
      StateReadContext ctx{6, version, &in, nullptr, 2};
      n.readState(ctx, true);
      EXPECT_EQ(n.filterType.getValue(), Constants::Notch);
      EXPECT_EQ(n.mode.getValue(), Constants::Digital);
      EXPECT_EQ(n.cutoff.getValue(), 1000.0f);
      EXPECT_EQ(n.q.getValue(), 2.0f);
      EXPECT_EQ(n.drive.getValue(), 0.5f);
      EXPECT_EQ(n.gto.getValue(), 2);
    }
  }
}

// The phase starts at zero, so the first sample is 0. The argument is formed in double and rounded
// to float at the end, which keeps long signals in tune.
std::vector<float> sine(double f, double rate, std::size_t n, float a) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(k) / rate));
  return v;
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(DirtyFilterModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Q", 5.0f);
  const std::string whole = h.saveState();
  h.setParameter(L"Q", 2.0f);
  // The cuts cover an empty chunk, one that ends within its first eight bytes, one cut halfway and
  // one that lacks just the last two bytes. Q is 2 by now and 5 in the chunk, so a partly applied
  // load would be seen.
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Q")).getValue(), 2.0f) << cut;
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(h.saveState(), whole);
  std::string newer = whole;
  // Offset 4 holds the low byte of the model version. 1011 is 0x3F3, so replacing F3 by F4 makes
  // it 1012.
  newer[4] = static_cast<char>(0xF4);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  // The tone lies well above the 440 Hz low-pass cutoff that the chunk carries, so a filter still
  // at work would change it. The comparison is exact.
  auto l = sine(3000.0, 44100.0, 2048, 0.4f), r = l;
  const auto in = l;
  h.processAll(l, r, 256);
  EXPECT_EQ(l, in);
}

// Sends a lane holding one instance through write and read. The cutoff is moved off its default
// first, and the copy is then written again: equal bytes show that reading lost nothing the format
// stores, beyond the one value checked directly.
TEST(DirtyFilterModel, RoundTripsInALane) {
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  ASSERT_EQ(lane.size(), 1);
  auto p = boost::static_pointer_cast<FloatParameter>(lane.at(0)->getEditorModel()->parameter(Cutoff));
  p->setValue(2500.0f, 0x2);
  std::ostringstream out(std::ios::binary);
  lane.write(out);
  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  EXPECT_EQ(boost::static_pointer_cast<FloatParameter>(copy.at(0)->getEditorModel()->parameter(Cutoff))->getValue(),
            2500.0f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

TEST(DirtyFilterDsp, CoefficientsPerModeAndType) {
  const double rate = 8 * 44100.0;
  // Mix weights and drive gains.
  const FilterCoefficients fuzzyNotch = computeFilterCoefficients(rate, 1000.0, 2.0, 1.0, Constants::Fuzzy, Constants::Notch);
  // Fuzzy scales the band weight by 10^(d^2). At full drive that is 10, and the notch weight of
  // -1/q = -0.5 becomes -5.
  EXPECT_NEAR(fuzzyNotch.bandMix, -10.0 / 2.0, 1e-12);
  EXPECT_EQ(fuzzyNotch.inputMix, 1.0);
  EXPECT_EQ(fuzzyNotch.lowMix, 0.0);
  const FilterCoefficients cleanNotch = computeFilterCoefficients(rate, 1000.0, 2.0, 1.0, Constants::Clean, Constants::Notch);
  EXPECT_EQ(cleanNotch.lowMix, 1.0);
  EXPECT_EQ(cleanNotch.highMix, 1.0);
  EXPECT_EQ(cleanNotch.bandMix, 0.0);
  // The decibels follow from the straight line between the mode's two ends. Saturated at drive 0.5
  // gives 0.5 * 36 - 12 = 6; Clean stays at 0 for any drive.
  struct Gain {
    std::int32_t mode;
    double drive, db;
  } gains[] = {{Constants::Warm, 0.0, 24.0},    {Constants::Warm, 1.0, 0.0},       {Constants::Clipped, 0.0, 3.0},
               {Constants::Clipped, 1.0, -16.0}, {Constants::Saturated, 0.5, 6.0}, {Constants::Digital, 0.0, 24.0},
               {Constants::Clean, 1.0, 0.0},     {Constants::Fuzzy, 1.0, 36.0}};
  for (const auto& g : gains)
    EXPECT_NEAR(20.0 * std::log10(computeFilterCoefficients(rate, 440.0, 0.707, g.drive, g.mode, 0).driveGain), g.db, 1e-9)
        << g.mode << " " << g.drive;
  // The frequency coefficient solves f + f^3 / 24 = e; the damping is (1 - exp(f / Q)) / f.
  const FilterCoefficients c = computeFilterCoefficients(rate, 5000.0, 3.0, 0.0, Constants::Clean, 0);
  // Clean leaves the tuning factor at 1, so e is the plain angle per oversampled sample. Another
  // mode with drive above zero could scale it.
  const double e = 2.0 * std::numbers::pi * 5000.0 / rate;
  const double f = c.frequencyCoefficient;
  EXPECT_NEAR(f + f * f * f / 24.0, e, 1e-9);
  EXPECT_NEAR(c.dampingCoefficient, (1.0 - std::exp(f / 3.0)) / f, 1e-12);
  // Unknown modes act as Clean, unknown types as low pass.
  const FilterCoefficients odd = computeFilterCoefficients(rate, 700.0, 1.0, 0.7, 12, 7);
  const FilterCoefficients clean = computeFilterCoefficients(rate, 700.0, 1.0, 0.7, Constants::Clean, Constants::LowPass);
  EXPECT_EQ(odd.frequencyCoefficient, clean.frequencyCoefficient);
  EXPECT_EQ(odd.driveGain, clean.driveGain);
  EXPECT_EQ(odd.lowMix, 1.0);
  EXPECT_EQ(odd.highMix, 0.0);
  // Metallic scales the high-pass weight by 10^(0.35 d^4), the fourth power formed first.
  int differs = 0;
  // The two groupings can round to the same double, so several drives are tried and differs counts
  // those where they do not. With a count of zero the exact comparison above would prove nothing
  // about the order of the factors.
  for (const double drive : {0.203, 0.3, 0.45, 0.9, 0.95}) {
    const double d4 = (drive * drive) * (drive * drive);
    EXPECT_EQ(computeFilterCoefficients(rate, 700.0, 1.0, drive, Constants::Metallic, Constants::HighPass).highMix,
              std::pow(10.0, 0.35000000000000003 * d4))
        << drive;
    differs += std::pow(10.0, 0.35000000000000003 * d4) != std::pow(10.0, 0.35000000000000003 * (drive * drive) * (drive * drive));
  }
  EXPECT_GT(differs, 0) << "no case tells the two groupings apart";
}

// Clipped mode holds both states within the clip level G, so the low-pass output never exceeds it.
TEST(DirtyFilterDsp, ClippedNeverExceedsTheClipLevel) {
  for (double drive : {0.0, 0.5, 1.0}) {
    // A Q of 20 makes the filter ring strongly, which pushes both states against the limit.
    const FilterCoefficients c = computeFilterCoefficients(8 * 48000.0, 3000.0, 20.0, drive, Constants::Clipped, 0);
    FilterState s;
    float peak = 0.0f;
    unsigned x = 1;
    for (int k = 0; k < 200000; ++k) {
      // A linear congruential generator gives the same noise on each run. Unsigned arithmetic
      // wraps by definition, and the shift discards the low bits, which repeat soonest in such a
      // generator.
      x = x * 1664525u + 1013904223u;
      // The remainder gives -1000 to 999, so v lies between -4 and 3.996, well beyond the highest
      // clip level of 3 dB, about 1.41.
      const float v = static_cast<float>(static_cast<int>(x >> 8) % 2000 - 1000) * 0.004f;
      const float in[2] = {v, -v};
      float out[2];
      processFilterSample(s, c, Constants::Clipped, in, out);
      peak = std::max({peak, std::fabs(out[0]), std::fabs(out[1])});
    }
    EXPECT_LE(peak, static_cast<float>(c.driveGain)) << drive;
    // Without a lower bound a filter that put out silence would pass as well.
    EXPECT_GT(peak, 0.9f * static_cast<float>(c.driveGain)) << drive;  // the clip is reached
  }
}

TEST(DirtyFilterDsp, DigitalHighPassIsAStaircase) {
  for (double drive : {0.0, 1.0}) {
    // Drive 0 means a gain of 24 dB, about 15.8, and drive 1 a gain of 1. The same eight points
    // are therefore tried on a finely and a coarsely stepped curve.
    const FilterCoefficients c = computeFilterCoefficients(8 * 48000.0, 1000.0, 0.707, drive, Constants::Digital,
                                                           Constants::HighPass);
    const double g = c.driveGain;
    // From rest (L = 0) the output is D(G x) / G: levels at the half-integers over G, joined by
    // ramps 0.1 / G wide around the integers.
    struct Case {
      // gx is the input after the gain and d the expected level before dividing by it. For 1.04
      // the averaging window runs from 0.99 to 1.09: nine tenths of it lie above the step, so the
      // level is 0.5 + 0.9 = 1.4.
      double gx, d;
    } cases[] = {{0.3, 0.5}, {0.0, 0.0},   {0.96, 0.6}, {1.0, 1.0},
                 {-0.3, -0.5}, {1.04, 1.4}, {0.6, 0.5}, {1.5, 1.5}};
    for (const auto& k : cases) {
      // A new state for each case keeps the low value at zero; after one sample it would already
      // shift the staircase's input.
      FilterState s;
      const float in[2] = {static_cast<float>(k.gx / g), static_cast<float>(k.gx / g)};
      float out[2];
      processFilterSample(s, c, Constants::Digital, in, out);
      EXPECT_NEAR(out[0], k.d / g, 1e-5 / g) << drive << " " << k.gx;
    }
  }
}

// Every piece of the chain has unity gain at DC: the half-band, the interpolation weights, the
// clean low-pass and the anti-alias sections; the DC blocker then removes a constant.
TEST(DirtyFilterDsp, UnityDcGainBeforeTheBlocker) {
  HalfbandAllPass hb;
  float out[2] = {};
  for (int k = 0; k < 4000; ++k) {
    const float in[2] = {k % 2 == 0 ? 1.0f : 0.0f, 0.0f};  // a zero-stuffed constant of 0.5 ...
    hb.feed(in, out);
  }
  EXPECT_NEAR(out[0], 0.5f, 1e-5f);  // ... comes out at 0.5
  FilterState s;
  const FilterCoefficients c = computeFilterCoefficients(8 * 44100.0, 300.0, 0.707, 0.25, Constants::Clean, 0);
  const float one[2] = {1.0f, 1.0f};
  float y[2] = {};
  // At eight times 44.1 kHz this is a little over half a second, long enough for a 300 Hz low pass
  // to settle on the constant.
  for (int k = 0; k < 200000; ++k) processFilterSample(s, c, Constants::Clean, one, y);
  EXPECT_NEAR(y[0], 1.0f, 1e-5f);
  EffectHarness h(kCode, 44100.0f);
  const DirtyFilterDsp* dsp = static_cast<DirtyFilterMasterDsp*>(h.master())->voice(0);
  std::complex<double> dc = 1.0;
  // The response of sections in series is the product of their responses; at 0 Hz it has to come
  // out at 1.
  for (const auto& section : dsp->antiAliasSections()) dc *= biquadResponse(section, 0.0, 8 * 44100.0);
  EXPECT_NEAR(std::abs(dc), 1.0, 1e-6);
  // The stopband begins at 1.5 x 44.1 kHz = 66150 Hz.
  std::complex<double> stop = 1.0;
  for (const auto& section : dsp->antiAliasSections()) stop *= biquadResponse(section, 66150.0, 8 * 44100.0);
  EXPECT_LT(20.0 * std::log10(std::abs(stop)), -84.0);

  h.setParameter(L"Mode", static_cast<float>(Constants::Clean));
  // A second of constant input leaves the 17 Hz blocker time to decay, so the last sample is the
  // one checked.
  std::vector<float> l(44100, 0.5f), r(44100, 0.5f);
  h.processAll(l, r, 64);
  EXPECT_LT(std::fabs(l.back()), 1e-3f);
}

// Measures the level of one frequency by correlating with a complex exponential. The factor 2 / N
// makes a sine of amplitude 1 read 0 dB, provided the span holds whole periods. from skips the
// settling part and must be below the length of x.
double levelDb(const std::vector<float>& x, std::size_t from, double f, double rate) {
  std::complex<double> s = 0.0;
  for (std::size_t k = from; k < x.size(); ++k)
    s += static_cast<double>(x[k]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(k) / rate);
  return 20.0 * std::log10(2.0 * std::abs(s) / static_cast<double>(x.size() - from));
}

// The clean low pass of the whole chain follows the filter's own linear recursion at eight times
// the rate: H(z) = f^2 z / ((z - 1)(z - 1 - f rho) + f^2 z).
TEST(DirtyFilterDsp, CleanLowPassFollowsTheLinearRecursion) {
  for (double rate : {44100.0, 48000.0}) {
    const FilterCoefficients c = computeFilterCoefficients(8 * rate, 1000.0, 0.707, 0.25, Constants::Clean, 0);
    const double f = c.frequencyCoefficient, rho = c.dampingCoefficient;
    for (double freq : {200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
      SCOPED_TRACE(rate * 1e6 + freq);
      const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * freq / (8 * rate));
      // With the output taken before the update, (z - 1) L = f z B and (z - 1 - f rho) B = f (X -
      // L). Eliminating B gives this quotient.
      const double expected = 20.0 * std::log10(std::abs(f * f * z / ((z - 1.0) * (z - 1.0 - f * rho) + f * f * z)));
      EffectHarness h(kCode, static_cast<float>(rate));
      h.setParameter(L"Mode", static_cast<float>(Constants::Clean));
      h.setParameter(L"Cutoff", 1000.0f);
      h.setParameter(L"Q", 0.707f);
      // Half a second is rendered and its second half measured. That quarter second holds whole
      // periods of each test frequency, for instance 50 at 200 Hz, so the measurement does not
      // leak.
      auto l = sine(freq, rate, static_cast<std::size_t>(rate / 2), 0.25f), r = l;
      h.processAll(l, r, 64);
      // Taking off the input's level leaves the gain. The 0.3 dB leave room for the resampling and
      // the DC blocker, which the formula does not contain.
      EXPECT_NEAR(levelDb(l, static_cast<std::size_t>(rate / 4), freq, rate) - 20.0 * std::log10(0.25), expected, 0.3);
    }
  }
}

// A mode change switches the coefficients at the block start; a cutoff change within a mode
// ramps over the block and arrives with its last oversampled sample.
TEST(DirtyFilterDsp, ModeSwitchesCutoffRamps) {
  EffectHarness h(kCode, 48000.0f);
  const DirtyFilterDsp* dsp = static_cast<DirtyFilterMasterDsp*>(h.master())->voice(0);
  auto l = sine(300.0, 48000.0, 64, 0.3f), r = l;
  // The first block has no earlier mode to ramp from, so it loads the Saturated coefficients
  // directly and gives the next block a known starting point.
  h.process(l.data(), r.data(), 64);
  EXPECT_EQ(dsp->lastMode(), Constants::Saturated);
  h.setParameter(L"Cutoff", 2000.0f);
  // 40 frames make 320 ramp steps. A ramp sized for the full 64 frames would stop short of the
  // target here.
  auto l2 = sine(300.0, 48000.0, 40, 0.3f), r2 = l2;
  h.process(l2.data(), r2.data(), 40);
  // Reads the value the DSP really uses: passing through the normalized range can move 2000 by a
  // rounding error, which would be larger than the tolerance below.
  const float cutoff = h.dspModel().getParameter(Cutoff).value.asFloat();  // 2000 Hz through the mapping
  const FilterCoefficients target = computeFilterCoefficients(8 * 48000.0, cutoff, 0.707f, 0.25f, Constants::Saturated, 0);
  // The ramp adds up many small steps, so its end may differ from the target by rounding.
  EXPECT_NEAR(dsp->coefficients().frequencyCoefficient, target.frequencyCoefficient, 1e-12);
  EXPECT_NEAR(dsp->coefficients().lowMix, target.lowMix, 1e-12);
  h.setParameter(L"Mode", static_cast<float>(Constants::Warm));
  h.setParameter(L"Drive", 1.0f);
  h.process(l2.data(), r2.data(), 40);
  EXPECT_EQ(dsp->lastMode(), Constants::Warm);
  const FilterCoefficients warm = computeFilterCoefficients(8 * 48000.0, cutoff, 0.707f, 1.0, Constants::Warm, 0);
  // After a mode change the target is copied, not approached, so the comparison can be exact.
  EXPECT_EQ(dsp->coefficients().driveGain, warm.driveGain);
  EXPECT_EQ(dsp->coefficients().frequencyCoefficient, warm.frequencyCoefficient);
}

// The display excerpt: each block's (left + right) / 2 of the voices that ran it; a sleeping voice
// appends its block of zeros besides the master's sum.
TEST(DirtyFilterDsp, DisplayCarriesTheOutputAndSleepingZeros) {
  EffectHarness h(kCode, 44100.0f);
  auto& m = dynamic_cast<DirtyFilterDspModel&>(h.dspModel());
  auto l = sine(500.0, 44100.0, 64, 0.5f), r = sine(700.0, 44100.0, 64, 0.25f);
  h.process(l.data(), r.data(), 64);
  std::vector<float> out(200);
  // The request for 200 samples returns the 64 that are there. One voice added to a cleared sum,
  // so the samples match exactly.
  ASSERT_EQ(m.displayStream->pop(out.data(), 200), 64);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(out[static_cast<std::size_t>(k)], (l[k] + r[k]) * 0.5f) << k;

  EffectHarness quiet(kCode, 44100.0f);
  auto& q = dynamic_cast<DirtyFilterDspModel&>(quiet.dspModel());
  std::vector<float> zl(32, 0.0f), zr(32, 0.0f);
  quiet.process(zl.data(), zr.data(), 32);  // a fresh voice fed silence sleeps at once
  EXPECT_TRUE(static_cast<DirtyFilterMasterDsp*>(quiet.master())->voice(0)->isSleeping());
  // 32 frames give 64 samples: the sleeping voice pushes 32 zeros itself, and the master then
  // pushes its untouched sum of 32.
  EXPECT_EQ(q.displayStream->readable(), 64);

  // A sleeping voice adds its zeros only to a block that feeds the display.
  auto* voice = static_cast<DirtyFilterMasterDsp*>(quiet.master())->voice(0);
  ProcessContext block;
  block.main.left = zl.data();
  block.main.right = zr.data();
  block.main.silent = true;
  block.frames = 32;
  block.publish = false;
  // The voice is called directly, without the master, so what reaches the stream comes from the
  // voice alone. With the flag clear that is nothing; with it set the count rises by 32, from 64
  // to 96.
  voice->process(block);
  ASSERT_TRUE(voice->isSleeping());
  EXPECT_EQ(q.displayStream->readable(), 64) << "no zeros for a block with its display flag clear";
  block.publish = true;
  voice->process(block);
  EXPECT_EQ(q.displayStream->readable(), 96);
}

// Both voices of a sub-block run by the host (a lane with two voices): the master's sum holds
// (left + right) / 2 of each voice that ran, in voice order; a sleeping voice appends its own
// block of zeros ahead of that sum and adds nothing to it.
TEST(DirtyFilterDsp, DisplaySumsTheVoicesThatRan) {
  EffectHarness h(kCode, 44100.0f, 2);
  std::vector<float> warmL(64, 0.0f), warmR(64, 0.0f);
  h.process(warmL.data(), warmR.data(), 64);  // the voices now hold the model
  auto& m = dynamic_cast<DirtyFilterDspModel&>(h.dspModel());
  auto* master = static_cast<DirtyFilterMasterDsp*>(h.master());
  ASSERT_EQ(master->count(), 2);
  std::vector<float> scratch(256);
  // Empties the stream of what the first block left, so that the counts below belong to the cases
  // alone.
  while (m.displayStream->pop(scratch.data(), 256) > 0) {
  }

  struct Case {
    const char* what;
    bool secondSilent;
  } cases[] = {{"the second voice sleeps on silence", true}, {"both voices sound", false}};
  // The sleeping case comes first, so the second case also covers a voice that has to wake up
  // again.
  for (const Case& c : cases) {
    auto l0 = sine(500.0, 44100.0, 64, 0.5f), r0 = sine(700.0, 44100.0, 64, 0.25f);
    auto l1 = sine(300.0, 44100.0, 64, c.secondSilent ? 0.0f : 0.3f);
    auto r1 = sine(900.0, 44100.0, 64, c.secondSilent ? 0.0f : 0.2f);
    ProcessContext block0, block1;
    block0.frames = block1.frames = 64;
    block0.main.set(l0.data(), r0.data());
    block1.main.set(l1.data(), r1.data());
    block1.main.silent = c.secondSilent;
    // Follows the order the display sum relies on: cleared first, both voices in turn, pushed
    // last. The voices have separate buffers, while the master takes just the frame count from the
    // context it is given.
    master->beginBlock(block0);
    master->voice(0)->process(block0);
    master->voice(1)->process(block1);
    master->endBlock(block0);
    EXPECT_EQ(master->voice(1)->isSleeping(), c.secondSilent) << c.what;
    std::vector<float> out(256);
    const std::size_t zeros = c.secondSilent ? 64 : 0;
    // With the second voice asleep the stream holds 128 samples: its 64 zeros, pushed while it
    // ran, and then the 64 of the sum.
    ASSERT_EQ(m.displayStream->pop(out.data(), 256), 64 + zeros) << c.what;
    for (std::size_t k = 0; k < zeros; ++k) ASSERT_EQ(out[k], 0.0f) << c.what << ", sample " << k;
    for (std::size_t k = 0; k < 64; ++k) {
      // Repeats the additions in the master's order, from zero and voice by voice. Float addition
      // rounds after each step, so another order could fail the exact comparison.
      float expected = 0.0f + (l0[k] + r0[k]) * 0.5f;
      if (!c.secondSilent) expected += (l1[k] + r1[k]) * 0.5f;
      ASSERT_EQ(out[zeros + k], expected) << c.what << ", sample " << k;
    }
  }
}

}  // namespace
}  // namespace corvessa::dirtyfilter
