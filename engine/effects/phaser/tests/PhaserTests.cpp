// Phaser: host order, texts and state; the notch at the cutoff, the sweep, the mix, the LFO
// while asleep and the stages as Order moves.
#include "Phaser.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <vector>

namespace corvessa::phaser {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnph");

// "Enabled" comes first in the host's order, so each of the effect's own parameters sits one place
// after its Own index: Order is 0 in the enum and 1 here.
TEST(PhaserModel, IdentityHostOrderAndLatency) {
  ASSERT_TRUE(registerPhaser());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Order", L"Cutoff", L"Depth", L"Rate", L"Spread", L"Mix"};
  // Fatal on purpose: with fewer parameters the loop below would ask for ones that do not exist.
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modelVersion(), 1048);
  EXPECT_EQ(h.descriptor().id, kCode);
  EXPECT_EQ(h.descriptor().category, 5);
  // The colour's top bit is set, so as a signed 32-bit value it is negative; the cast gives the
  // expected side the same type.
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFF8955B7u));
  EXPECT_EQ(std::wstring(h.descriptor().fullName), L"qRn Phaser");
  // These are the bytes in memory of the four identity words, lowest byte first: 0x38B245D3 is
  // stored as d3 45 b2 38.
  const unsigned char classId[16] = {0xd3, 0x45, 0xb2, 0x38, 0x52, 0x49, 0x41, 0x00,
                                     0xbf, 0xa9, 0xac, 0x00, 0x28, 0xc8, 0x84, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);
  h.configure(96000.0f, 1);
  EXPECT_EQ(h.latency(), 0);
}

TEST(PhaserModel, DefaultsTextsAndParsing) {
  EffectHarness h(kCode);
  auto& p = dynamic_cast<PhaserEditorModel&>(h.model());
  EXPECT_EQ(p.order.getValue(), 3);
  EXPECT_EQ(p.order.getFormatter()->format(3), L"3");
  EXPECT_EQ(p.order.getFormatter()->parse(L"5"), 5);
  EXPECT_FALSE(p.order.modulatable);
  EXPECT_TRUE(p.order.ownUnitsModulation);
  struct Case {
    FloatParameter* p;
    float defaultValue;
    const wchar_t* text;
    const wchar_t* input;
    float parsed;
    // Doubles as the expected ownUnitsModulation flag: true for the parameters with a linear
    // mapper, false for the exponential Cutoff and Rate.
    bool linearDisplay;
  } cases[] = {{&p.cutoff, 500.0f, L"500\u202FHz", L"1.2k", 1200.0f, false},
               {&p.depth, 0.5f, L"50\u202F%", L"25 %", 0.25f, true},
               {&p.rate, 0.6f, L"0.60\u202FHz", L"2", 2.0f, false},
               {&p.spread, 0.5f, L"50\u202F%", L"100", 1.0f, true},
               {&p.mix, 1.0f, L"100\u202F%", L"x 75", 0.75f, true}};
  // The texts hold a narrow no-break space (U+202F) before the unit, while parsing takes an
  // ordinary space, no unit at all, a "k" for thousands ("1.2k" is 1200) or stray leading letters
  // ("x 75" is 0.75).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p->getName());
    EXPECT_EQ(c.p->getValue(), c.defaultValue);
    EXPECT_EQ(c.p->getFormatter()->format(c.p->getValue()), c.text);
    EXPECT_FLOAT_EQ(c.p->getFormatter()->parse(c.input), c.parsed);
    EXPECT_TRUE(c.p->modulatable);
    EXPECT_EQ(c.p->ownUnitsModulation, c.linearDisplay);
  }
  // Ranges: Order 1..7, Cutoff 40 Hz..10 kHz, Rate 0.05..6 Hz.
  p.order.setValue(9, ChangeFlags::Interactive);
  // Values out of range are pulled to the nearest end rather than refused: 9 becomes 7, 5 Hz
  // becomes 40 Hz and 60 Hz becomes 6 Hz.
  EXPECT_EQ(p.order.getValue(), 7);
  p.cutoff.setValue(5.0f, ChangeFlags::Interactive);
  EXPECT_EQ(p.cutoff.getValue(), 40.0f);
  p.rate.setValue(60.0f, ChangeFlags::Interactive);
  EXPECT_EQ(p.rate.getValue(), 6.0f);
}

// Returns the bytes one model writes for the given version and level. The same context type serves
// both directions, so the input stream is null here and the output stream is null when reading.
std::string block(EditorModel& m, std::int32_t version, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Stops at the end of a short string, so a truncated body shows up as a mismatch and not as a read
// out of bounds.
std::string hex(const std::string& s, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < n && i < s.size(); ++i) {
    // Without the cast a byte such as 0x80 could be sign-extended where char is signed, and the
    // two-digit buffer would then hold "ff".
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

// The body opens with the all-present word, "Enabled" and the six stored values; a host's copy
// says its modulation slots are elsewhere.
TEST(PhaserModel, StateBodiesStandAloneAndInAHost) {
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}}) {
    SCOPED_TRACE(kind);
    EffectHarness a(kCode, 44100.0f, 1, kind);
    auto& p = dynamic_cast<PhaserEditorModel&>(a.model());
    p.order.setValue(5, ChangeFlags::Interactive);
    p.cutoff.setValue(1000.0f, ChangeFlags::Interactive);
    p.depth.setValue(0.25f, ChangeFlags::Interactive);
    p.rate.setValue(2.0f, ChangeFlags::Interactive);
    p.spread.setValue(0.0f, ChangeFlags::Interactive);
    p.mix.setValue(0.75f, ChangeFlags::Interactive);
    p.gto.setValue(12, ChangeFlags::Interactive);
    const std::string preset = block(a.model(), 1048, 2), whole = block(a.model(), 1048, 1);
    // Little-endian words in table order: Enabled 1, Order 5, then the floats 1000 (0x447A0000),
    // 0.25 (0x3E800000), 2, 0 and 0.75 (0x3F400000). With the leading word, that makes the 32
    // bytes compared below.
    const std::string body = "01000000" "05000000" "00007a44" "0000803e" "00000040" "00000000" "0000403f";
    EXPECT_EQ(hex(preset, 32), (kind == HostKnotlet ? "00000000" : "01000000") + body);
    // The two levels agree in these first 32 bytes and differ in total length, by 12 bytes outside
    // the knotlet host.
    EXPECT_EQ(hex(whole, 32), hex(preset, 32));
    if (kind != HostKnotlet) {
      EXPECT_EQ(preset.size(), 2040u);
      EXPECT_EQ(whole.size(), 2052u);
    }
    // Any older version reads all six back; GTO is never stored.
    for (std::int32_t version : {0, 1000, 1048}) {
      EffectHarness b(kCode, 44100.0f, 1, kind);
      auto& q = dynamic_cast<PhaserEditorModel&>(b.model());
      // Differs from the 12 set in the saved model, so a stored GTO would overwrite this 3 and be
      // noticed.
      q.gto.setValue(3, ChangeFlags::Interactive);
      std::istringstream in(block(a.model(), version, 2), std::ios::binary);
      StateReadContext ctx{6, version, &in, nullptr, 2};
      q.readState(ctx, true);
      EXPECT_EQ(q.order.getValue(), 5);
      EXPECT_EQ(q.cutoff.getValue(), 1000.0f);
      EXPECT_EQ(q.mix.getValue(), 0.75f);
      EXPECT_EQ(q.gto.getValue(), 3);
    }
  }
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(PhaserModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Depth", 0.9f);
  const std::string whole = h.saveState();
  // Moves Depth away from the saved 0.9, so that a cut chunk that was partly applied would show.
  h.setParameter(L"Depth", 0.1f);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Depth")).getValue(), 0.1f) << cut;
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(h.saveState(), whole);
  std::string newer = whole;
  // Byte 4 is the low byte of the little-endian model version: 1048 is 0x0418, so 0x19 makes it
  // 1049.
  newer[4] = static_cast<char>(0x19);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  std::vector<float> l(2048), r(2048);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = r[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
  const auto in = l;
  h.processAll(l, r, 256);
  // Exact equality, since the dry path has to hand the samples through untouched.
  EXPECT_EQ(l, in);
}

TEST(PhaserModel, RoundTripsInALane) {
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  ASSERT_EQ(lane.size(), 1);
  auto p = boost::static_pointer_cast<FloatParameter>(lane.at(0)->getEditorModel()->parameter(Depth));
  // 0.8 is not the default of 0.5, so the copy can only show it by having read it from the stream.
  p->setValue(0.8f, 0x2);
  std::ostringstream out(std::ios::binary);
  lane.write(out);
  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  EXPECT_EQ(boost::static_pointer_cast<FloatParameter>(copy.at(0)->getEditorModel()->parameter(Depth))->getValue(), 0.8f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  // Writing the copy again must give the same bytes, which also covers what the single Depth check
  // does not look at.
  EXPECT_EQ(again.str(), out.str());
}

// The phase is computed from the index in double precision, not accumulated, so long tones do not
// drift off the notch.
std::vector<float> sine(double f, double rate, std::size_t n, float a = 0.5f) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(k) / rate));
  return v;
}

// Mean level over [from, to), which must not be empty because its length is the divisor. The tiny
// offset turns pure silence into -300 dB instead of minus infinity. A sine of amplitude 0.5 reads
// about -9 dB.
double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t k = from; k < to; ++k) s += static_cast<double>(x[k]) * x[k];
  return 10.0 * std::log10(s / static_cast<double>(to - from) + 1e-30);
}

// A second-order all-pass turns the phase by half a cycle at its centre, so the equal blend at
// full Mix cancels the tone there. Depth 0 holds the centre at the Cutoff. An even number of
// stages would turn it by whole cycles and let the tone through.
TEST(PhaserDsp, OneStageWithoutSweepNotchesTheCutoff) {
  for (float cutoff : {300.0f, 500.0f, 2000.0f}) {
    SCOPED_TRACE(cutoff);
    EffectHarness h(kCode, 48000.0f);
    h.setParameter(L"Order", 1.0f);
    h.setParameter(L"Depth", 0.0f);
    h.setParameter(L"Mix", 1.0f);
    h.setParameter(L"Cutoff", cutoff);
    auto l = sine(cutoff, 48000.0, 48000), r = l;
    // Only the second half is measured, after the filter's start-up transient has died away.
    const double in = rmsDb(l, 24000, 48000);
    h.processAll(l, r, 256);
    EXPECT_LE(rmsDb(l, 24000, 48000) - in, -40.0);
    EXPECT_LE(rmsDb(r, 24000, 48000) - in, -40.0);
    // Far from the cutoff the blend passes the tone.
    auto l2 = sine(cutoff * 8.0, 48000.0, 48000), r2 = l2;
    // Eight times above the centre the blend should lose only a fraction of a decibel, so -3 dB
    // leaves ample room.
    const double in2 = rmsDb(l2, 24000, 48000);
    h.processAll(l2, r2, 256);
    EXPECT_GT(rmsDb(l2, 24000, 48000) - in2, -3.0);
  }
}

// With Depth the notch sweeps across a tone at the Cutoff twice per LFO cycle.
TEST(PhaserDsp, TheSweepDipsATwicePerCycle) {
  // Depth 0.5 sweeps between about 126 Hz and 1988 Hz, and the triangle passes zero, where the
  // centre equals the 500 Hz tone, at a quarter and at three quarters of each cycle.
  EffectHarness h(kCode, 48000.0f);
  h.setParameter(L"Order", 1.0f);
  h.setParameter(L"Depth", 0.5f);
  h.setParameter(L"Rate", 1.0f);
  h.setParameter(L"Spread", 0.0f);
  auto l = sine(500.0, 48000.0, 4 * 48000), r = l;
  const double in = rmsDb(l, 0, 48000);
  h.processAll(l, r, 64);
  int dips = 0;
  bool low = false;
  // Each window is 10 ms, five whole periods of the tone, so its level does not depend on where
  // the window falls.
  for (std::size_t w = 0; w + 480 <= l.size(); w += 480) {
    const double level = rmsDb(l, w, w + 480) - in;
    // Two thresholds keep one dip from counting twice: after falling below -25 dB the level has to
    // climb back above -6 dB before another can count.
    if (!low && level < -25.0) {
      ++dips;
      low = true;
    } else if (low && level > -6.0) {
      low = false;
    }
  }
  // Two dips per cycle over four cycles.
  EXPECT_EQ(dips, 8);  // 4 s at 1 Hz
}

// The blend is dry + mix x (wet - dry), so a mix of exactly 0 returns the dry sample bit for bit,
// but only if the ramp is already at 0 on the first frame. All seven stages run, so any leak of
// the wet signal would show. Blocks of 333 frames are not a multiple of the 64-frame work buffer.
TEST(PhaserDsp, MixZeroReturnsTheInputExactly) {
  EffectHarness h(kCode);
  h.setParameter(L"Mix", 0.0f);
  h.setParameter(L"Order", 7.0f);
  auto l = sine(700.0, 44100.0, 5000), r = sine(300.0, 44100.0, 5000);
  const auto inL = l, inR = r;
  h.processAll(l, r, 333);
  EXPECT_EQ(l, inL);
  EXPECT_EQ(r, inR);
}

// Spread 0 makes both channels alike; the default Spread offsets the right channel's sweep.
TEST(PhaserDsp, SpreadSeparatesTheChannels) {
  // With equal inputs and Spread 0 both channels get the same LFO position and coefficients, hence
  // the exact comparison. Spread 0.5 puts the right channel a quarter of a cycle ahead.
  for (float spread : {0.0f, 0.5f}) {
    EffectHarness h(kCode);
    h.setParameter(L"Spread", spread);
    h.setParameter(L"Rate", 3.0f);
    auto l = sine(600.0, 44100.0, 20000), r = l;
    h.processAll(l, r, 128);
    if (spread == 0.0f)
      EXPECT_EQ(l, r);
    else
      EXPECT_NE(l, r);
  }
}

TEST(PhaserDsp, SweepRangeFromTheCutoffMapping) {
  // Default Cutoff 500 Hz and Depth 50 %: 125.7 Hz to 1988 Hz.
  const float c = std::log(500.0f / 40.0f) / std::log(250.0f);
  // The 0.25 is the peak of the triangle times Depth 0.5 times one half. 250^0.25 is about 3.98,
  // so the sweep reaches 500 / 3.98 and 500 x 3.98 Hz.
  EXPECT_NEAR(phaserFrequency(c - 0.25f, 44100.0f), 125.7f, 0.1f);
  EXPECT_NEAR(phaserFrequency(c + 0.25f, 44100.0f), 1988.0f, 1.0f);
  EXPECT_NEAR(phaserFrequency(-0.5f, 44100.0f), 2.53f, 0.01f);   // below the 40 Hz bottom
  // Unlimited, this would be 40 x 250^1.5, about 158 kHz.
  EXPECT_EQ(phaserFrequency(1.5f, 44100.0f), 0.49f * 44100.0f);  // limited below Nyquist
  // These positions are exact in binary, so the triangle's values can be compared without a
  // tolerance.
  EXPECT_EQ(phaserTriangle(0.0f), -1.0f);
  EXPECT_EQ(phaserTriangle(0.5f), 1.0f);
  EXPECT_EQ(phaserTriangle(0.25f), 0.0f);
  EXPECT_EQ(phaserTriangle(0.75f), 0.0f);
}

// The LFO runs on while the effect sleeps: after a silent second at 0.6 Hz it has moved 0.6 cycles.
TEST(PhaserDsp, TheLfoKeepsTimeWhileAsleep) {
  EffectHarness h(kCode, 44100.0f);
  // The harness hands out the master by its base type; the cast reaches the voice whose LFO and
  // stages can be inspected.
  auto* dsp = static_cast<PhaserMasterDsp*>(h.master())->voice(0);
  std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
  h.processAll(l, r, 64);
  EXPECT_TRUE(dsp->isSleeping());
  // The stored position can run past 1 until the next block wraps it, so its whole part is removed
  // first. The expected terms are 689 full blocks (44096 frames) and a last one of 4, together
  // 0.6. Blocks processed before the voice falls asleep advance the LFO by the same formula, so
  // the moment it does so is immaterial.
  EXPECT_NEAR(dsp->lfoPosition() - std::floor(dsp->lfoPosition()), 0.6f * (44096.0f / 44100.0f) + 0.6f * 4.0f / 44100.0f,
              1e-3f);
}

// Lowering Order clears the stages above it; raising it again starts them from silence.
TEST(PhaserDsp, OrderClearsAndAddsStages) {
  EffectHarness h(kCode);
  auto* dsp = static_cast<PhaserMasterDsp*>(h.master())->voice(0);
  auto l = sine(400.0, 44100.0, 4096), r = l;
  h.setParameter(L"Order", 7.0f);
  h.processAll(l, r, 64);
  // With Order 7 every stage is prepared and run in each block, so none is left pending.
  for (int k = 0; k < 7; ++k) EXPECT_FALSE(dsp->stage(k).pending()) << k;
  h.setParameter(L"Order", 2.0f);
  // One block is enough: processAudio resets each stage from the new order upwards in the same
  // pass that runs the lower ones.
  auto l2 = sine(400.0, 44100.0, 64), r2 = l2;
  h.processAll(l2, r2, 64);
  // Stages 0 and 1 are still running, while 2 to 6 have been reset and wait for fresh
  // coefficients.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(dsp->stage(k).pending(), k >= 2) << k;
}

}  // namespace
}  // namespace corvessa::phaser
