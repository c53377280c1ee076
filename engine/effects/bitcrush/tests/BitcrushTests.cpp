// Bitcrush: host order, texts, state layout and older states; the hold, the quantiser, the mix
// and the dither's repeatability.
#include "Bitcrush.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::bitcrush {
namespace {

using effects::testing::EffectHarness;

// These tests drive the registered effect through a harness, found by its four-character code. The
// model tests check identity, texts and saved states by writing a state from one instance and
// reading it into another, or by loading damaged bytes. The signal tests render fixed, repeatable
// input and compare whole outputs, or measure one frequency. Registration is asked for explicitly
// in the first test.
const std::int32_t kCode = fourCharId("qnbc");

TEST(BitcrushModel, IdentityHostOrderAndLatency) {
  ASSERT_TRUE(registerBitcrush());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Rate", L"Bits", L"ADC Quality", L"DAC Quality", L"Dither", L"Quantize", L"Mix"};
  // Enabled and the seven own parameters; gto is not among the automatable ones.
  ASSERT_EQ(m.automatableParameterCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modelVersion(), 1049);
  EXPECT_EQ(h.descriptor().id, kCode);
  const unsigned char classId[16] = {0x7d, 0x69, 0xfe, 0x71, 0x6f, 0x48, 0xc0, 0x00,
                                     0x14, 0x2e, 0x49, 0x00, 0x99, 0xe9, 0x51, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 3);
  // The latency counts host frames and must not change with the sample rate.
  h.configure(96000.0f, 1);
  EXPECT_EQ(h.latency(), 3);
}

TEST(BitcrushModel, DefaultsTextsAndParsing) {
  EffectHarness h(kCode);
  auto& b = dynamic_cast<BitcrushEditorModel&>(h.model());
  // The inputs cover a "k" suffix, a decimal comma, a percentage with and without its sign, and
  // leading text to be skipped. The expected texts put a narrow no-break space before the unit, so
  // an ordinary space would fail.
  struct Case {
    FloatParameter* p;
    float defaultValue;
    const wchar_t* text;
    const wchar_t* input;
    float parsed;
  } cases[] = {{&b.rate, 44100.0f, L"44.1\u202FkHz", L"2k", 2000.0f},
               {&b.bits, 16.0f, L"16.00", L"8,5", 8.5f},
               {&b.adcQuality, 1.0f, L"100\u202F%", L"50 %", 0.5f},
               {&b.dacQuality, 0.0f, L"0\u202F%", L"25", 0.25f},
               {&b.dither, 0.0f, L"0\u202F%", L"100%", 1.0f},
               {&b.quantize, 1.0f, L"100\u202F%", L"0", 0.0f},
               {&b.mix, 1.0f, L"100\u202F%", L"x 75", 0.75f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p->getName());
    EXPECT_EQ(c.p->getValue(), c.defaultValue);
    EXPECT_EQ(c.p->getFormatter()->format(c.p->getValue()), c.text);
    EXPECT_FLOAT_EQ(c.p->getFormatter()->parse(c.input), c.parsed);
    EXPECT_TRUE(c.p->modulatable);
    // Rate is the one knob whose table row lacks ownUnitsModulation().
    EXPECT_EQ(c.p->ownUnitsModulation, c.p != &b.rate);
  }
  // The lowest settable rate lies below the 200 Hz the description names.
  b.rate.setValue(10.0f, ChangeFlags::Interactive);
  EXPECT_EQ(b.rate.getValue(), 172.265625f);
}

std::string block(EditorModel& m, std::int32_t version, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  // Writing uses the same context type as reading, with the input stream null and the output
  // stream set.
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

void read(EditorModel& m, const std::string& bytes, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

// Chunks of this version restore all seven values; chunks before "Mix" existed leave it wet.
TEST(BitcrushModel, StatesOfEachVersion) {
  EffectHarness a(kCode);
  auto& ba = dynamic_cast<BitcrushEditorModel&>(a.model());
  ba.rate.setValue(3000.0f, ChangeFlags::Interactive);
  ba.bits.setValue(4.5f, ChangeFlags::Interactive);
  ba.dither.setValue(0.25f, ChangeFlags::Interactive);
  ba.mix.setValue(0.4f, ChangeFlags::Interactive);
  // The source's gto differs from the 5 given to each reader below, so a value carried over by the
  // block would show.
  ba.gto.setValue(9, ChangeFlags::Interactive);
  EXPECT_EQ(block(a.model(), 1049, 2).size(), 2044u);
  // The level changes the layout: level 1 takes 12 bytes more than level 2.
  EXPECT_EQ(block(a.model(), 1049, 1).size(), 2056u);

  // 1008 and 1009 lie on either side of the version where Mix enters the state. The block is
  // written in the old layout too, so for 1008 the source's 0.4 is absent from the bytes.
  struct Case {
    std::int32_t version;
    float mix;
  } cases[] = {{1000, 1.0f}, {1008, 1.0f}, {1009, 0.4f}, {1049, 0.4f}};
  for (const auto& c : cases)
    for (std::int32_t level : {1, 2}) {
      SCOPED_TRACE(c.version);
      EffectHarness b(kCode);
      auto& bb = dynamic_cast<BitcrushEditorModel&>(b.model());
      // Starting from 0.1 shows that reading an old block actively sets Mix to 1 instead of
      // leaving the reader's value alone.
      bb.mix.setValue(0.1f, ChangeFlags::Interactive);
      bb.gto.setValue(5, ChangeFlags::Interactive);
      read(b.model(), block(a.model(), c.version, level), c.version, level);
      EXPECT_EQ(bb.mix.getValue(), c.mix);
      EXPECT_EQ(bb.rate.getValue(), 3000.0f);
      EXPECT_EQ(bb.bits.getValue(), 4.5f);
      EXPECT_EQ(bb.dither.getValue(), 0.25f);
      // Reading the block leaves gto as the reader had it.
      EXPECT_EQ(bb.gto.getValue(), 5);
    }
}

TEST(BitcrushModel, ChunksRoundTripAndTruncatedOnesLoadSafely) {
  EffectHarness a(kCode);
  a.setParameter(L"Bits", 3.0f);
  a.setParameter(L"Mix", 0.5f);
  const std::string state = a.saveState();
  EffectHarness b(kCode);
  ASSERT_TRUE(b.loadState(state));
  // Saving again must give identical bytes, which covers the whole state and not just the two
  // values set here.
  EXPECT_EQ(b.saveState(), state);
  // The cuts are nothing at all, a few bytes, half, and one byte short. The load result is not
  // checked here, only that Bits stays within its range.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, state.size() / 2, state.size() - 1}) {
    EffectHarness c(kCode);
    c.loadState(state.substr(0, cut));
    auto& bc = dynamic_cast<BitcrushEditorModel&>(c.model());
    EXPECT_GE(bc.bits.getValue(), 1.0f);
    EXPECT_LE(bc.bits.getValue(), 16.0f);
  }
}

TEST(BitcrushDsp, QuantiserRoundsHalvesUp) {
  // With 8 levels, 0.3 becomes 2.4. An offset of 0.5 gives floor(2.9) = 2, so 0.25; an offset of
  // 0.99 gives floor(3.39) = 3, so 0.375. An amount of 0.5 stops halfway between 0.3 and 0.25, at
  // 0.275.
  struct Case {
    float y, amount, levels, offset, out;
  } cases[] = {{0.5f, 1.0f, 1.0f, 0.5f, 1.0f},      {-0.5f, 1.0f, 1.0f, 0.5f, 0.0f}, {0.49f, 1.0f, 1.0f, 0.5f, 0.0f},
               {-0.51f, 1.0f, 1.0f, 0.5f, -1.0f},   {0.3f, 1.0f, 8.0f, 0.5f, 0.25f}, {0.3f, 0.5f, 8.0f, 0.5f, 0.275f},
               {0.3f, 0.0f, 8.0f, 0.5f, 0.3f},      {0.3f, 1.0f, 8.0f, 0.99f, 0.375f}, {0.3f, 1.0f, 8.0f, 0.0f, 0.25f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(quantise(c.y, c.amount, c.levels, c.offset), c.out) << c.y << " " << c.levels;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::vector<float> v(n);
  unsigned x = seed;
  for (auto& s : v) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same sequence on each run. The
    // shift leaves 24 bits, which fit a non-negative int, and the samples range from -0.8 to
    // 0.7992.
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int>(x >> 8) % 2000 - 1000) * 0.0008f;
  }
  return v;
}

// The right channel is the left scaled by -0.5, so swapped or shared channel state would show.
// Both are joined into one vector for a single comparison. The harness keeps its DSP state, so a
// second call continues from the first.
std::vector<float> render(EffectHarness& h, const std::vector<float>& in) {
  std::vector<float> l = in, r = in;
  for (auto& x : r) x *= -0.5f;
  h.processAll(l, r, 256);
  l.insert(l.end(), r.begin(), r.end());
  return l;
}

TEST(BitcrushDsp, MixZeroReturnsTheInputExactly) {
  EffectHarness h(kCode);
  // Low Bits and Rate make the wet signal very different, so any leak of it breaks the exact
  // comparison.
  h.setParameter(L"Bits", 2.0f);
  h.setParameter(L"Rate", 3000.0f);
  h.setParameter(L"Mix", 0.0f);
  const auto in = noise(5000, 3);
  std::vector<float> l = in, r = in;
  // 333 is not a multiple of the 64 frames processAudio handles at most in one call.
  h.processAll(l, r, 333);
  EXPECT_EQ(l, in);
  EXPECT_EQ(r, in);
}

TEST(BitcrushDsp, DitheredRunsRepeat) {
  const auto in = noise(6000, 11);
  std::vector<float> first;
  // The second run uses a new harness, so it also shows that instances share no generator state.
  for (int run = 0; run < 2; ++run) {
    EffectHarness h(kCode);
    h.setParameter(L"Bits", 4.0f);
    h.setParameter(L"Dither", 1.0f);
    h.setParameter(L"Rate", 8000.0f);
    const auto out = render(h, in);
    if (run == 0) {
      first = out;
      EXPECT_NE(out, render(h, in));  // the generator runs on between renders ...
      h.resetDsps();
      EXPECT_EQ(out, render(h, in));  // ... and restarts on a reset
    } else {
      EXPECT_EQ(out, first);
    }
  }
}

// At 16 bits nothing is quantised, whatever Quantize and Dither say.
TEST(BitcrushDsp, SixteenBitsIsNeverQuantised) {
  const auto in = noise(3000, 5);
  EffectHarness a(kCode), b(kCode);
  // Rate stays at 44100 in all three harnesses, so nothing is held and a difference can come only
  // from the quantiser.
  a.setParameter(L"Dither", 1.0f);
  b.setParameter(L"Quantize", 0.0f);
  EXPECT_EQ(render(a, in), render(b, in));
  EffectHarness c(kCode);
  // One bit less turns the quantiser on with 16384 levels, which proves that the equality above is
  // not trivial.
  c.setParameter(L"Bits", 15.0f);
  c.setParameter(L"Dither", 1.0f);
  EXPECT_NE(render(c, in), render(b, in));
}

// Correlates the signal with one complex tone and returns its amplitude in dB; a sine of amplitude
// 0.5 reads about -6. The tiny constant keeps the logarithm finite on silence. Samples before
// `from` are left out so that the start-up of the filters does not count.
double levelDb(const std::vector<float>& x, std::size_t from, double f, double rate) {
  std::complex<double> s = 0.0;
  for (std::size_t k = from; k < x.size(); ++k) s += static_cast<double>(x[k]) * std::polar(1.0, -2.0 * std::numbers::pi * f * k / rate);
  return 20.0 * std::log10(2.0 * std::abs(s) / static_cast<double>(x.size() - from) + 1e-12);
}

// At 44.1 kHz the factor is 4; Rate 22050 takes a new value every 8 oversampled frames, so a
// 15 kHz tone folds to 22050 - 15000 = 7050 Hz. Rate 44100 never holds.
TEST(BitcrushDsp, HoldAtHalfTheRateFoldsTheTone) {
  const double rate = 44100.0;
  std::vector<float> tone(44100);
  for (std::size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 15000.0 * k / rate));
  double folded[2];
  for (int held = 0; held < 2; ++held) {
    EffectHarness h(kCode, 44100.0f);
    EXPECT_EQ(static_cast<BitcrushMasterDsp*>(h.master())->voice(0)->oversampler().factor(), 4);
    // Quality 0 opens both filters to 22000 Hz. At the default ADC quality of 1, a Rate of 22050
    // would put the input cutoff at 11025 Hz and weaken the 15 kHz tone before it could fold.
    h.setParameter(L"ADC Quality", 0.0f);
    h.setParameter(L"DAC Quality", 0.0f);
    if (held) h.setParameter(L"Rate", 22050.0f);
    std::vector<float> l = tone, r = tone;
    h.processAll(l, r, 512);
    // The 39690 samples left are 0.9 s, which holds whole cycles of both tones (6345 at 7050 Hz,
    // 13500 at 15 kHz), so neither leaks into the other's reading.
    folded[held] = levelDb(l, 4410, 7050.0, rate);
    if (!held) { EXPECT_GT(levelDb(l, 4410, 15000.0, rate), -12.0); }  // the tone (-6 dB) passes both filters
  }
  EXPECT_LT(folded[0], -60.0);
  EXPECT_GT(folded[1], -20.0);
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(BitcrushModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Bits", 5.0f);
  const std::string whole = h.saveState();
  // The live value now differs from the saved 5, so a cut chunk that was applied even in part
  // would be noticed.
  h.setParameter(L"Bits", 2.0f);
  for (std::size_t cut : {std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Bits")).getValue(), 2.0f) << cut;
  }
  std::string newer = whole;
  // 1049 is 0x0419; its low byte 0x19 sits at offset 4, and 0x1A makes it 1050.
  newer[4] = static_cast<char>(0x1A);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  std::vector<float> l(2048), r(2048);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = r[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
  const auto in = l;
  h.processAll(l, r, 256);
  // Dry here still means delayed by the reported latency of 3 frames, unlike Mix at zero, which
  // returns the input unshifted.
  for (std::size_t k = 3; k < l.size(); ++k) EXPECT_EQ(l[k], in[k - 3]) << k;
}

}  // namespace
}  // namespace corvessa::bitcrush
