// Stereo: identity, host parameters, texts, the state block and the chunks of older versions.
#include "Stereo.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace corvessa::stereo {
namespace {

using effects::testing::EffectHarness;

// The texts put a narrow no-break space before the percent sign and the side letter. An ordinary
// space looks much the same in a failure message but does not compare equal.
const std::wstring kSpace = L"\u202F";

// An unchecked cast: the harness has to be built with kCode.
StereoEditorModel& modelOf(EffectHarness& h) { return static_cast<StereoEditorModel&>(h.model()); }

// Writes the low byte first on any machine: 1007 (0x3EF) becomes EF 03 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Stores the bit pattern, so 2.5 (0x40200000) ends up as 00 00 20 40.
void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned char because a plain char may be signed; 0xBE would then be
  // negative, and its shifted value would index in front of the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}
std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word;
  return out;
}

// Calls the model's writer directly, so the result is the bare body without the three header words
// of a chunk. Level 2 writes the body of a preset and level 1 that of a whole state; the input
// stream stays null because nothing is read.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

TEST(StereoModel, DescriptorAndHostOrder) {
  ASSERT_TRUE(registerStereo());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1049);
  EXPECT_EQ(d.productInfo.nameText, L"Stereo");
  EXPECT_EQ(d.productInfo.fullNameText, L"qRn Stereo");
  EXPECT_EQ(d.productInfo.presetTypeText, L"qnst");
  EXPECT_EQ(d.category, 9);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF993C84u);
  EXPECT_TRUE(d.isEffect);
  EXPECT_FALSE(d.isInstrument);
  // The descriptor's identifier is given as 32-bit words; compared here byte by byte, 0x2A9E7892
  // has to lie in memory as 92 78 9e 2a.
  const unsigned char classId[16] = {0x92, 0x78, 0x9e, 0x2a, 0xc6, 0x49, 0x1c, 0x00,
                                     0xa0, 0x52, 0x35, 0x00, 0xe9, 0x1c, 0xf2, 0x00};
  EXPECT_EQ(std::memcmp(d.classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);
  EXPECT_EQ(h.model().modelVersion(), 1049);

  const wchar_t* names[] = {L"Enabled", L"Width", L"Pan", L"Mid"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(h.model().automatableParameterCount(), 4);
}

TEST(StereoModel, TextsAndKnobPositions) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  EXPECT_EQ(m.width.getText(), L"100" + kSpace + L"%");
  EXPECT_EQ(m.mid.getText(), L"100" + kSpace + L"%");
  EXPECT_EQ(m.pan.getText(), L"<C>");
  // The power curve puts 100 % in the middle of the knob: 6 * 0.5^2.585 = 6 / 6 = 1. "Mid" ends at
  // 1, so the same text stands at the top of its travel.
  EXPECT_NEAR(m.width.getNormalized(), 0.5f, 1e-6f);
  EXPECT_NEAR(m.mid.getNormalized(), 1.0f, 1e-6f);

  struct Case {
    FloatParameter* p;
    float value;
    std::wstring text;
    float normalized;
  };
  // Worked positions: "Pan" -0.5 is (-0.5 + 1) / 2 = 0.25; "Width" 2 is (2 / 6)^(1 / 2.585) =
  // 0.6538. "Mid" 1/6 is 16.7 %, which the text rounds to 17.
  for (const Case& c : {Case{&m.pan, -0.5f, L"50" + kSpace + L"%" + kSpace + L"L", 0.25f},
                        Case{&m.pan, 1.0f, L"100" + kSpace + L"%" + kSpace + L"R", 1.0f},
                        Case{&m.width, 2.0f, L"200" + kSpace + L"%", 0.6538f},
                        Case{&m.width, 0.5f, L"50" + kSpace + L"%", 0.3824f},
                        Case{&m.mid, 1.0f / 6.0f, L"17" + kSpace + L"%", 0.5f}}) {
    c.p->setValue(c.value, ChangeFlags::Interactive);
    EXPECT_EQ(c.p->getText(), c.text) << c.value;
    EXPECT_NEAR(c.p->getNormalized(), c.normalized, 1e-4f) << c.value;
  }

  struct Parse {
    FloatParameter* p;
    const wchar_t* text;
    float value;
  };
  // Typed numbers are percentages. A side letter may be lower case and follow directly, a number
  // without one pans right, and a comma serves as decimal point. "1k" means 1000 %, a width of 10,
  // and ends at the limit of 6.
  for (const Parse& c : {Parse{&m.pan, L"50 % L", -0.5f}, Parse{&m.pan, L"25r", 0.25f}, Parse{&m.pan, L"30", 0.3f},
                         Parse{&m.width, L"250", 2.5f}, Parse{&m.width, L"1k", 6.0f}, Parse{&m.mid, L"40,5 %", 0.405f}}) {
    c.p->setFromText(c.text);
    EXPECT_NEAR(c.p->getValue(), c.value, 1e-6f) << std::wstring(c.text).size();
  }
}

// The body of a preset and of a whole state with Width 2, Pan -0.25, Mid 0.5 and Enabled on.
TEST(StereoModel, StateBodies) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.width.setValue(2.0f, ChangeFlags::Interactive);
  m.pan.setValue(-0.25f, ChangeFlags::Interactive);
  m.mid.setValue(0.5f, ChangeFlags::Interactive);
  // Neither the meters nor "GTO" are ever stored.
  m.panPosition.setValue(0.8f, ChangeFlags::Interactive);
  m.correlation.setValue(-0.3f, ChangeFlags::Interactive);
  m.gto.setValue(9, ChangeFlags::Interactive);

  // flag, Enabled, Width, Pan, "Active modulations", 100 x (Source, Target, Amount), Mid ...
  const std::string head = "01000000" "01000000" "00000040" "000080be" "00000000";
  // Three words for each of 100 slots, 1200 bytes. With the 20 bytes of head, 4 of "Mid", 4 of
  // "Locked" and 800 of curves this makes the 2028 of a preset.
  const std::string rows = repeat("00000000" "00000000" "00000000", 100);
  const std::string mid = "0000003f";
  const std::string curves = repeat("00000000" "01000000", 100);  // "Curve", "Enabled"

  const std::string preset = modelBlock(m, 2);
  EXPECT_EQ(preset.size(), 2028u);
  // ... the stored "Locked", then each slot's "Curve" and "Enabled".
  EXPECT_EQ(hex(preset), head + rows + mid + "00000000" + curves);

  // A whole state has three words more than a preset, two in front of "Locked" and one at the end:
  // 2028 + 12 = 2040.
  const std::string whole = modelBlock(m, 1);
  EXPECT_EQ(whole.size(), 2040u);
  // ... "Minimized", "Use Low Precision Logic Workaround", "Locked", the slots, "Parent Group".
  EXPECT_EQ(hex(whole), head + rows + mid + "00000000" "00000000" "00000000" + curves + "00000000");
}

TEST(StereoModel, WholeStateRoundTripsAndBadChunksKeepTheState) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.width.setValue(3.0f, ChangeFlags::Interactive);
  m.pan.setValue(0.5f, ChangeFlags::Interactive);
  m.mid.setValue(0.25f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();

  EffectHarness other(kCode);
  auto& o = modelOf(other);
  // Differs from both the saved 3 and the default 1, so neither a partly applied chunk nor a reset
  // could pass for the previous state.
  o.width.setValue(0.5f, ChangeFlags::Interactive);
  auto expectPrevious = [&] {
    EXPECT_FLOAT_EQ(o.width.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(o.pan.getValue(), 0.0f);
    EXPECT_FLOAT_EQ(o.mid.getValue(), 1.0f);
  };
  // Covers an empty chunk, one that ends inside the third header word, one cut in the middle and
  // one a single byte short.
  for (std::size_t cut : {std::size_t{0}, std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(other.loadState(whole.substr(0, cut)));
    expectPrevious();
  }
  std::string garbage(whole.size(), '\xA5');
  // The return value is left open here; what counts is that no parameter changes.
  other.loadState(garbage);
  expectPrevious();

  ASSERT_TRUE(other.loadState(whole));
  EXPECT_FLOAT_EQ(o.width.getValue(), 3.0f);
  EXPECT_FLOAT_EQ(o.pan.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(o.mid.getValue(), 0.25f);

  // A newer model's chunk is kept whole, written back as it came, and changes no value.
  std::string newer = whole;
  // The version is the second word, low byte first. 1049 is 0x0419 and 1050 is 0x041A, so changing
  // one byte is enough.
  newer[4] = static_cast<char>(0x1A);  // model version 1050
  EffectHarness third(kCode);
  auto& t = modelOf(third);
  t.width.setValue(0.5f, ChangeFlags::Interactive);
  ASSERT_TRUE(third.loadState(newer));
  // Byte equality shows that the data was not rewritten at version 1049, which would lose whatever
  // the newer model had stored.
  EXPECT_EQ(third.saveState(), newer);
  EXPECT_FLOAT_EQ(t.width.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(t.mid.getValue(), 1.0f);
}

// The effect inside a host's lane: its whole state goes out and comes back with the lane.
TEST(StereoModel, RoundTripsInALane) {
  ASSERT_TRUE(registerStereo());
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  auto& m = static_cast<StereoEditorModel&>(*lane.at(0)->getEditorModel());
  m.width.setValue(4.0f, ChangeFlags::Interactive);
  m.pan.setValue(-1.0f, ChangeFlags::Interactive);
  m.mid.setValue(0.75f, ChangeFlags::Interactive);
  std::ostringstream out(std::ios::binary);
  lane.write(out);

  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  auto& c = static_cast<StereoEditorModel&>(*copy.at(0)->getEditorModel());
  EXPECT_FLOAT_EQ(c.width.getValue(), 4.0f);
  EXPECT_FLOAT_EQ(c.pan.getValue(), -1.0f);
  EXPECT_FLOAT_EQ(c.mid.getValue(), 0.75f);
  // Writing the copy again and comparing the bytes also covers what the three value checks do not
  // look at.
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

// Presets of older model versions: up to 1003 two meter values follow "Pan"; "Mid" is stored
// from 1007 on and otherwise returns to 1.
TEST(StereoModel, OlderPresets) {
  struct Case {
    std::int32_t version;
    bool meters;
    bool mid;
  };
  // The versions lie on both sides of each change of layout: 1003 and 1004 for the meters, 1006
  // and 1007 for "Mid".
  for (const Case& c : {Case{1000, true, false}, Case{1003, true, false}, Case{1004, false, false},
                        Case{1005, false, false}, Case{1006, false, false}, Case{1007, false, true}}) {
    SCOPED_TRACE(c.version);
    EffectHarness h(kCode);
    auto& m = modelOf(h);
    // 0.3 is neither the stored 0.125 nor the default 1, so a "Mid" that was merely left alone
    // would fail the check below.
    m.mid.setValue(0.3f, ChangeFlags::Interactive);
    std::string chunk;
    // The chunk header: the format number 6, the model version and level 2, a preset.
    put(chunk, 6);
    put(chunk, static_cast<std::uint32_t>(c.version));
    put(chunk, 2);
    put(chunk, 1);             // modulation configuration present
    put(chunk, 1);             // "Enabled"
    putFloat(chunk, 2.5f);     // "Width"
    putFloat(chunk, -0.75f);   // "Pan"
    if (c.meters) {
      putFloat(chunk, 0.9f);   // the old "Pan Position"
      putFloat(chunk, -0.4f);  // the old "Correlation"
    }
    put(chunk, 0);  // "Active modulations"
    // An empty modulation table, 100 rows of three words. "Mid" follows it instead of standing
    // beside "Width" and "Pan".
    for (int i = 0; i < 300; ++i) put(chunk, 0);
    if (c.mid) putFloat(chunk, 0.125f);
    std::istringstream in(chunk, std::ios::binary);
    ASSERT_TRUE(h.controller().loadPreset(in, false));
    // The reader has to use up exactly the bytes of that version. If it missed the two old meter
    // values, everything after "Pan" would be read two words too early and bytes would be left
    // over.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_FLOAT_EQ(m.width.getValue(), 2.5f);
    EXPECT_FLOAT_EQ(m.pan.getValue(), -0.75f);
    EXPECT_FLOAT_EQ(m.mid.getValue(), c.mid ? 0.125f : 1.0f);
    // The stored 0.9 and -0.4 are read past but not taken over; both meters stay at their default.
    EXPECT_EQ(m.panPosition.getValue(), 0.0f);
    EXPECT_EQ(m.correlation.getValue(), 0.0f);
  }
}

}  // namespace
}  // namespace corvessa::stereo
