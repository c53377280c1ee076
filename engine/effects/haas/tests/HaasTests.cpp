// Haas: host order, texts and state; the delayed side, the glide, the channel crossfade, the
// lines across resets, rate changes and sleep.
#include "Haas.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace corvessa::haas {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qnha");

TEST(HaasModel, IdentityHostOrderAndTexts) {
  // A repeated call only returns the stored result, so each test may ask for registration
  // regardless of which ran first.
  ASSERT_TRUE(registerHaas());
  EffectHarness h(kCode);
  auto& m = dynamic_cast<HaasEditorModel&>(h.model());
  const wchar_t* names[] = {L"Enabled", L"Channel", L"Delay"};
  ASSERT_EQ(m.automatableParameterCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(&m.flatParameterRef(615), static_cast<ParameterBase*>(&m.gto));
  EXPECT_EQ(m.modelVersion(), 1048);
  EXPECT_EQ(h.descriptor().id, kCode);
  const unsigned char classId[16] = {0x3c, 0x50, 0xf3, 0x74, 0x4e, 0x4d, 0xb2, 0x00,
                                     0x31, 0x6c, 0x0a, 0x00, 0x95, 0x75, 0xd5, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);

  EXPECT_EQ(m.channel.getValue(), 1);
  EXPECT_EQ(m.delay.getValue(), 0.005f);
  EXPECT_EQ(m.channel.getFormatter()->format(1), L"Right");
  EXPECT_EQ(m.channel.getFormatter()->format(0), L"Left");
  // The value is in seconds and the text in milliseconds. The gap before the unit is U+202F, a
  // narrow no-break space, so a plain space would fail this comparison.
  EXPECT_EQ(m.delay.getFormatter()->format(0.005f), L"5.00\u202Fms");
  struct Parse {
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{L"Right", 1}, {L"r", 1}, {L"RIG", 1}, {L"Left", 0}, {L"l", 0}, {L"", 0}, {L"x", 0}};
  // A prefix of "Right" in either case is enough for 1, as "r" and "RIG" show. Text that does not
  // match, such as "x", gives 0 instead of an error.
  for (const auto& p : parses) EXPECT_EQ(m.channel.getFormatter()->parse(p.text), p.value) << std::wstring(p.text);
  EXPECT_NEAR(m.delay.getMapper()->fromNormalized(0.5f), 0.00316f, 0.00001f);
  // Interactive writes are held to the mapper's range: 0.05 ms is stored as 0.1 ms, and 200 ms as
  // 100 ms.
  for (auto [in, out] : {std::pair{0.00005f, 0.0001f}, std::pair{0.2f, 0.1f}}) {
    m.delay.setValue(in, ChangeFlags::Interactive);
    EXPECT_EQ(m.delay.getValue(), out);
  }
}

// Writes the model's state into a string at the given level, with no input stream in the context.
// The caller compares sizes: level 1 comes out 12 bytes longer than level 2.
std::string block(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(HaasModel, PresetHoldsTheTwoValuesAndLeavesGto) {
  EffectHarness a(kCode);
  auto& ma = dynamic_cast<HaasEditorModel&>(a.model());
  ma.channel.setValue(0, ChangeFlags::Interactive);
  ma.delay.setValue(0.02f, ChangeFlags::Interactive);
  ma.gto.setValue(8, ChangeFlags::Interactive);
  const std::string preset = block(a.model(), 2);
  EXPECT_EQ(preset.size(), 2024u);
  EXPECT_EQ(block(a.model(), 1).size(), 2036u);
  std::int32_t channel;
  float delay;
  // The channel sits at byte 8, after two 4-byte fields, and the delay follows at byte 12. A
  // change in the state order would break these offsets.
  std::memcpy(&channel, preset.data() + 8, 4);  // after the word and "Enabled"
  std::memcpy(&delay, preset.data() + 12, 4);
  EXPECT_EQ(channel, 0);
  EXPECT_EQ(delay, 0.02f);

  EffectHarness b(kCode);
  auto& mb = dynamic_cast<HaasEditorModel&>(b.model());
  // 3 differs from the 8 set in the saving model, so a preset read that touched GTO would show up
  // below.
  mb.gto.setValue(3, ChangeFlags::Interactive);
  std::istringstream in(preset, std::ios::binary);
  StateReadContext ctx{6, 1048, &in, nullptr, 2};
  mb.readState(ctx, true);
  EXPECT_EQ(mb.channel.getValue(), 0);
  EXPECT_EQ(mb.delay.getValue(), 0.02f);
  EXPECT_EQ(mb.gto.getValue(), 3);

  const std::string state = a.saveState();
  EffectHarness c(kCode);
  ASSERT_TRUE(c.loadState(state));
  EXPECT_EQ(c.saveState(), state);
  // The cuts take nothing, a few bytes, half, and everything but the last byte. Whatever the load
  // makes of them, the delay has to stay within its mapper's range.
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, state.size() / 2, state.size() - 1}) {
    EffectHarness d(kCode);
    d.loadState(state.substr(0, cut));
    auto& md = dynamic_cast<HaasEditorModel&>(d.model());
    EXPECT_GE(md.delay.getValue(), 0.0001f);
    EXPECT_LE(md.delay.getValue(), 0.1f);
  }
}

// Silence with a single 1 at index at, which must be below n.
std::vector<float> impulse(std::size_t n, std::size_t at) {
  std::vector<float> v(n, 0.0f);
  v[at] = 1.0f;
  return v;
}

// Compares magnitudes with a strict test, so the earliest of equal peaks wins and an all-zero
// vector gives 0.
std::size_t peak(const std::vector<float>& v) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < v.size(); ++k)
    if (std::fabs(v[k]) > std::fabs(v[best])) best = k;
  return best;
}

TEST(HaasDsp, DelayedSideInWholeSamples) {
  // The expected shifts are delay times rate, rounded to the nearest whole sample: 0.005 s at
  // 44100 is 220.5 and becomes 221, 0.0001 s is 4.41 and becomes 4, and at 48000 it is 4.8 and
  // becomes 5.
  struct Case {
    float rate, delay;
    std::int32_t channel;
    std::size_t samples;
  } cases[] = {{44100.0f, 0.005f, 1, 221}, {48000.0f, 0.005f, 1, 240}, {44100.0f, 0.0001f, 1, 4},
               {48000.0f, 0.0001f, 0, 5},  {44100.0f, 0.1f, 0, 4410},  {48000.0f, 0.1f, 1, 4800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.delay);
    EffectHarness h(kCode, c.rate);
    h.setParameter(L"Delay", c.delay);
    h.setParameter(L"Channel", static_cast<float>(c.channel));
    // The longest case moves the impulse from 100 to 4900, which still fits in 6000 samples.
    auto l = impulse(6000, 100), r = impulse(6000, 100);
    h.processAll(l, r, 512);
    const auto& delayed = c.channel ? r : l;
    const auto& dry = c.channel ? l : r;
    EXPECT_EQ(peak(delayed), 100 + c.samples);
    // Exactly 1, because a settled delay reads one whole sample; interpolation between neighbours
    // would spread the impulse.
    EXPECT_EQ(delayed[100 + c.samples], 1.0f);
    EXPECT_EQ(dry, impulse(6000, 100));
  }
  EffectHarness h(kCode, 44100.0f);
  // The untouched default of 5 ms is 221 samples here, so the tail reaches 63 samples past the
  // echo.
  EXPECT_EQ(static_cast<HaasMasterDsp*>(h.master())->voice(0)->tailSamples(2.0), 284);
}

// 5 ms to 50 ms: about half way 25 ms after the step, there 50 ms after it.
TEST(HaasDsp, DelayChangesGlideOver50Ms) {
  EffectHarness h(kCode, 44100.0f);
  std::vector<float> l(64 * 10, 0.1f), r(64 * 10, 0.1f);
  h.processAll(l, r, 64);
  const HaasDsp* dsp = static_cast<HaasMasterDsp*>(h.master())->voice(0);
  EXPECT_EQ(dsp->glidedDelay(), 0.005f);
  h.setParameter(L"Delay", 0.05f);
  std::vector<float> a(64 * 17, 0.1f), b(64 * 17, 0.1f);
  h.processAll(a, b, 64);
  EXPECT_NEAR(dsp->glidedDelay(), 0.0275f, 0.0006f);  // 17 blocks are 24.7 ms
  std::vector<float> c(64 * 18, 0.1f), d(64 * 18, 0.1f);
  h.processAll(c, d, 64);
  // Exact equality shows that the glide lands on its target instead of merely approaching it. By
  // now 35 blocks, 2240 samples or 50.8 ms, have run since the step.
  EXPECT_EQ(dsp->glidedDelay(), h.dspModel().getParameter(Delay).value.asFloat());  // the target itself
  // The host passes normalized values, so the stored target may differ from 0.05 by rounding;
  // hence the tolerance here.
  EXPECT_NEAR(dsp->glidedDelay(), 0.05f, 1e-6f);
}

TEST(HaasDsp, SwitchingChannelCrossfadesOverOneBlock) {
  EffectHarness h(kCode, 44100.0f);
  h.setParameter(L"Delay", 0.001f);  // 44 samples
  // Four blocks fill both lines well past the 44 samples that the next block reads back.
  std::vector<float> l(64 * 4, 0.5f), r(64 * 4, 0.25f);
  h.processAll(l, r, 64);
  h.setParameter(L"Channel", 0.0f);
  std::vector<float> l2(64, 1.0f), r2(64, 1.0f);
  h.process(l2.data(), r2.data(), 64);
  // The lines hold 0.5 and 0.25 from 44 samples ago; the new input is 1.
  for (int i = 0; i < 64; ++i) {
    // s is the share of delay left on the right side, and 1 - s the share gained on the left. It
    // runs from 63/64 at i = 0 to 0 at i = 63, so the first left sample is 1 - 0.5/64 = 0.9921875
    // and the last right sample is fully dry.
    const float s = 1.0f - static_cast<float>(i + 1) / 64.0f;
    const float yl = i < 44 ? 0.5f : 1.0f, yr = i < 44 ? 0.25f : 1.0f;
    EXPECT_NEAR(l2[i], 1.0f + (1.0f - s) * (yl - 1.0f), 1e-6f) << i;
    EXPECT_NEAR(r2[i], 1.0f + s * (yr - 1.0f), 1e-6f) << i;
  }
}

TEST(HaasDsp, ResetsAndRateChangesNeverReplayStaleSamples) {
  EffectHarness h(kCode, 44100.0f);
  std::vector<float> l(2000, 0.7f), r(2000, 0.7f);
  h.processAll(l, r, 512);
  // Kept to show that a reset clears the line in place: the same address must come back after it.
  const float* before = static_cast<HaasMasterDsp*>(h.master())->voice(0)->line(1).data();
  h.resetDsps();
  auto a = impulse(1000, 10), b = impulse(1000, 10);
  h.processAll(a, b, 512);
  // The whole block is compared, so any leftover 0.7 in the line would fail, not just a misplaced
  // impulse.
  EXPECT_EQ(b, impulse(1000, 10 + 221));
  EXPECT_EQ(static_cast<HaasMasterDsp*>(h.master())->voice(0)->line(1).data(), before);

  HaasDsp dsp;
  dsp.setSampleRate(44100.0f);
  const float* data = dsp.line(0).data();
  // The longest delay, 0.1 s, needs 4410 samples at 44100 and 4800 at 48000, and both fit a line
  // of 8192. At 96000 it needs 9600 and at 192000 it needs 19200, so the size moves up to the next
  // power of two.
  EXPECT_EQ(dsp.line(0).size(), 8192);
  dsp.setSampleRate(48000.0f);
  EXPECT_EQ(dsp.line(0).size(), 8192);
  // With the size unchanged, the rate change must also keep the storage.
  EXPECT_EQ(dsp.line(0).data(), data);
  dsp.setSampleRate(96000.0f);
  EXPECT_EQ(dsp.line(0).size(), 16384);
  dsp.setSampleRate(192000.0f);
  EXPECT_EQ(dsp.line(1).size(), 32768);
}

TEST(HaasDsp, SleepKeepsTheLinesInStep) {
  EffectHarness h(kCode, 44100.0f);
  std::vector<float> l(1000, 0.4f), r(1000, 0.4f);
  h.processAll(l, r, 64);
  // One second of silence, far longer than the 5 ms delay, so the voice has time to drain and fall
  // asleep.
  std::vector<float> quiet(44100, 0.0f), quietR(44100, 0.0f);
  h.processAll(quiet, quietR, 64);
  EXPECT_TRUE(static_cast<HaasMasterDsp*>(h.master())->voice(0)->isSleeping());
  auto a = impulse(1000, 5), b = impulse(1000, 5);
  h.processAll(a, b, 64);
  EXPECT_EQ(b, impulse(1000, 5 + 221));  // silence written while asleep, nothing stale
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(HaasModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Delay", 0.02f);
  const std::string whole = h.saveState();
  // Moves the delay away from the saved 0.02, so a cut chunk that was applied even in part would
  // be seen.
  h.setParameter(L"Delay", 0.002f);
  for (std::size_t cut : {std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Delay")).getValue(), 0.002f) << cut;
  }
  std::string newer = whole;
  // Byte 4 is the low byte of the little-endian model version: 1048 is 0x0418, and 0x19 makes it
  // 1049.
  newer[4] = static_cast<char>(0x19);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  std::vector<float> l(2048), r(2048);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = r[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
  const auto in = l;
  h.processAll(l, r, 256);
  for (std::size_t k = 0; k < l.size(); ++k) EXPECT_EQ(l[k], in[k - 0]) << k;
}

}  // namespace
}  // namespace corvessa::haas
