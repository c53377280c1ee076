// The 3-Band EQ's model: host order, ranges and texts, state layout and presets.
#include "QuickEq.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace corvessa::quickeq {
namespace {

using effects::testing::EffectHarness;

TEST(QuickEqModel, IdentityAndHostParametersInTheirOrder) {
  ASSERT_TRUE(registerQuickEq());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  // The five own parameters come in table order and "Enabled" follows them, as kEnabledHostLast
  // asks.
  const wchar_t* names[] = {L"Low", L"Mid", L"High", L"Low Split", L"High Split", L"Enabled"};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.parameterCount(), 6);
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  // The version is spelled out rather than taken from kModelVersion, so changing the constant
  // fails here until the test is changed too.
  EXPECT_EQ(m.modelVersion(), 1026);
  EXPECT_EQ(h.descriptor().id, kCode);
  EXPECT_EQ(h.descriptor().modelVersion, 1026);
  EXPECT_EQ(std::wstring(h.descriptor().displayName), L"3-Band EQ");
  EXPECT_EQ(std::wstring(h.descriptor().fullName), L"qRn 3-Band EQ");
  // The identity holds these bytes as little-endian words: 0xD696B572 lies in memory as 72 b5 96
  // d6. A byte-wise compare therefore catches a word written in the wrong byte order.
  const unsigned char classId[16] = {0x72, 0xb5, 0x96, 0xd6, 0xbc, 0x44, 0x33, 0x00,
                                     0xb5, 0xc4, 0x72, 0x00, 0x12, 0x1c, 0xa1, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);
}

TEST(QuickEqModel, DefaultsRangesAndTexts) {
  EffectHarness h(kCode);
  auto& q = dynamic_cast<QuickEqEditorModel&>(h.model());
  struct Case {
    FloatParameter* p;
    // For the exponential splits, atHalf is the geometric mean of the range: sqrt(700 * 15000) is
    // about 3240.4. The normalized default is a ratio of logarithms: ln(220 / 25) / ln(600 / 25)
    // is about 0.6843.
    float defaultValue, atHalf, defaultNormalized;
    const wchar_t* defaultText;
  } cases[] = {{&q.low, 0.0f, 0.0f, 0.5f, L"+0.00\u202FdB"},
               {&q.mid, 0.0f, 0.0f, 0.5f, L"+0.00\u202FdB"},
               {&q.high, 0.0f, 0.0f, 0.5f, L"+0.00\u202FdB"},
               {&q.lowSplit, 220.0f, 122.47f, 0.6843f, L"220\u202FHz"},
               {&q.highSplit, 2200.0f, 3240.4f, 0.3736f, L"2.20\u202FkHz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p->getName());
    EXPECT_EQ(c.p->getValue(), c.defaultValue);
    EXPECT_NEAR(c.p->getMapper()->fromNormalized(0.5f), c.atHalf, 0.05f);
    EXPECT_NEAR(c.p->getMapper()->toNormalized(c.defaultValue), c.defaultNormalized, 0.0001f);
    // The expected texts put a narrow no-break space (U+202F) before the unit, and 2200 Hz
    // switches to kHz with two decimals.
    EXPECT_EQ(c.p->getFormatter()->format(c.p->getValue()), c.defaultText);
    EXPECT_TRUE(c.p->modulatable);
  }
  // Only the gains are marked ownUnitsModulation in the table; the splits stay modulatable without
  // it.
  EXPECT_TRUE(q.low.ownUnitsModulation);
  EXPECT_TRUE(q.mid.ownUnitsModulation);
  EXPECT_TRUE(q.high.ownUnitsModulation);
  EXPECT_FALSE(q.lowSplit.ownUnitsModulation);
  EXPECT_FALSE(q.highSplit.ownUnitsModulation);
  // The splits never cross: the low one's top lies below the high one's bottom.
  EXPECT_LT(q.lowSplit.getMapper()->fromNormalized(1.0f), q.highSplit.getMapper()->fromNormalized(0.0f));

  // Typed text is looser than formatted text: a true minus sign (U+2212) or a hyphen, a decimal
  // comma, a missing unit, leading words, a "k" that multiplies by 1000, and no space before the
  // unit.
  struct Text {
    FloatParameter* p;
    const wchar_t* text;
    float value;
  } parses[] = {{&q.low, L"\u22126,5 dB", -6.5f}, {&q.high, L"12", 12.0f},  {&q.mid, L"gain -3", -3.0f},
                {&q.highSplit, L"1.5 kHz", 1500.0f}, {&q.lowSplit, L"80Hz", 80.0f}};
  for (const auto& t : parses) EXPECT_FLOAT_EQ(t.p->getFormatter()->parse(t.text), t.value) << std::wstring(t.text);
  // Output uses U+2212 for the minus, which the parser has to accept back.
  EXPECT_EQ(q.low.getFormatter()->format(-3.25f), L"\u22123.25\u202FdB");
  EXPECT_EQ(q.lowSplit.getFormatter()->format(600.0f), L"600\u202FHz");
}

// Serializes the model alone, without the chunk that saveState builds. The callers pass level 2
// for a preset and 1 for a state.
std::string block(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// The version comes from the caller, not from the bytes, so one block can be read as if several
// model versions had written it.
void read(EditorModel& m, const std::string& bytes, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

std::string hex(const std::string& s, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Stops at the shorter of n and the string, so a short block gives a short text and a failed
  // comparison instead of a read past the end.
  for (std::size_t i = 0; i < n && i < s.size(); ++i) {
    // Without the unsigned cast, a byte such as 0xc0 could be negative and index before the
    // digits.
    const auto b = static_cast<unsigned char>(s[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A preset opens with its word and the five own values, in model order; "GTO" is never stored.
TEST(QuickEqModel, PresetHoldsTheFiveValuesAndLeavesGto) {
  EffectHarness a(kCode);
  auto& qa = dynamic_cast<QuickEqEditorModel&>(a.model());
  // All five values are exact in binary floating point, so the equality checks below need no
  // tolerance.
  qa.low.setValue(6.0f, ChangeFlags::Interactive);
  qa.mid.setValue(-1.5f, ChangeFlags::Interactive);
  qa.high.setValue(-16.0f, ChangeFlags::Interactive);
  qa.lowSplit.setValue(100.0f, ChangeFlags::Interactive);
  qa.highSplit.setValue(4000.0f, ChangeFlags::Interactive);
  // The 77 must not travel: the reading model holds 5 and has to keep it.
  qa.gto.setValue(77, ChangeFlags::Interactive);
  const std::string preset = block(a.model(), 2);
  const std::string state = block(a.model(), 1);
  EXPECT_EQ(preset.size(), 2036u);
  EXPECT_EQ(state.size(), 2048u);
  // 6.0, -1.5, -16.0, 100.0, 4000.0 as little-endian floats after the 4-byte word.
  EXPECT_EQ(hex(preset, 24).substr(8), "0000c0400000c0bf000080c10000c84200007a45");
  // 24 bytes are the leading word and five 4-byte floats; substr(8) drops the word's eight hex
  // digits, so the word itself is not compared between the levels.
  EXPECT_EQ(hex(state, 24).substr(8), hex(preset, 24).substr(8));

  EffectHarness b(kCode);
  auto& qb = dynamic_cast<QuickEqEditorModel&>(b.model());
  qb.gto.setValue(5, ChangeFlags::Interactive);
  // The same bytes must give the same five values whichever of these versions the reader is told.
  for (std::int32_t version : {0, 1011, 1026}) {
    read(b.model(), preset, version, 2);
    SCOPED_TRACE(version);
    EXPECT_EQ(qb.low.getValue(), 6.0f);
    EXPECT_EQ(qb.mid.getValue(), -1.5f);
    EXPECT_EQ(qb.high.getValue(), -16.0f);
    EXPECT_EQ(qb.lowSplit.getValue(), 100.0f);
    EXPECT_EQ(qb.highSplit.getValue(), 4000.0f);
    EXPECT_EQ(qb.gto.getValue(), 5);
  }
}

TEST(QuickEqModel, ChunksRoundTripAndBadOnesKeepTheState) {
  EffectHarness a(kCode);
  a.setParameter(L"Low", 4.5f);
  a.setParameter(L"High Split", 5000.0f);
  const std::string state = a.saveState();
  EffectHarness b(kCode);
  ASSERT_TRUE(b.loadState(state));
  // Saving again must reproduce the chunk exactly, which also covers values not checked one by one
  // below.
  EXPECT_EQ(b.saveState(), state);
  auto& qb = dynamic_cast<QuickEqEditorModel&>(b.model());
  EXPECT_EQ(qb.low.getValue(), 4.5f);
  EXPECT_EQ(qb.highSplit.getValue(), 5000.0f);
  // The cuts leave nothing, less than one 4-byte word, half the chunk, and all but its last byte.
  // Each gets a fresh harness, so no cut inherits values from the one before.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, state.size() / 2, state.size() - 1}) {
    EffectHarness c(kCode);
    c.setParameter(L"Mid", -2.0f);
    c.loadState(state.substr(0, cut));  // true or false, never a read past the end
    auto& qc = dynamic_cast<QuickEqEditorModel&>(c.model());
    // The load result is ignored here; whatever was taken from the cut chunk, the values must lie
    // within their mappers' ranges.
    EXPECT_GE(qc.low.getValue(), -16.0f);
    EXPECT_LE(qc.low.getValue(), 16.0f);
    EXPECT_GE(qc.lowSplit.getValue(), 25.0f);
    EXPECT_LE(qc.lowSplit.getValue(), 600.0f);
  }
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(QuickEqModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  h.setParameter(L"Low", 9.0f);
  const std::string whole = h.saveState();
  // The live value now differs from the saved 9, so a failed load that had applied part of the
  // chunk would show up as 9 instead of -3.
  h.setParameter(L"Low", -3.0f);
  for (std::size_t cut : {std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(static_cast<FloatParameter&>(*h.parameterNamed(L"Low")).getValue(), -3.0f) << cut;
  }
  std::string newer = whole;
  // Version 1026 is 0x0402 and its low byte, 0x02, lies at offset 4; writing 0x03 there makes it
  // 1027.
  newer[4] = static_cast<char>(0x03);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  // The chunk has to come back unchanged, altered version byte included, so saving here loses
  // nothing the newer model stored.
  EXPECT_EQ(h.saveState(), newer);
  std::vector<float> l(2048), r(2048);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = r[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
  // processAll works in place, so the input is copied first.
  const auto in = l;
  h.processAll(l, r, 256);
  // Exact equality, not a tolerance: the output must be the input itself, although the chunk holds
  // a Low of 9 dB.
  for (std::size_t k = 0; k < l.size(); ++k) EXPECT_EQ(l[k], in[k - 0]) << k;
}

}  // namespace
}  // namespace corvessa::quickeq
