// Resonator: identity, host parameters, the note-name texts, the state block and chunks.
#include "Resonator.h"

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace corvessa::resonator {
namespace {

using effects::testing::EffectHarness;

// The narrow no-break space between number and unit, and the true minus sign of the cents. An
// ASCII space or hyphen in an expected text would not compare equal.
const std::wstring kSpace = L"\u202F";
const std::wstring kMinus = L"\u2212";

// The cast is unchecked, so the harness must have been made with kCode.
ResonatorEditorModel& modelOf(EffectHarness& h) { return static_cast<ResonatorEditorModel&>(h.model()); }

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned char because a negative char would give a negative index into
  // digits.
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

// Returns the bare body that writeState produces. Level 2 gives the body of a preset and level 1
// that of a whole state.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

TEST(ResonatorModel, DescriptorHostOrderAndLatency) {
  ASSERT_TRUE(registerResonator());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  // The literal, rather than kModelVersion, makes the test fail when that constant changes.
  EXPECT_EQ(d.modelVersion, 1049);
  EXPECT_EQ(d.productInfo.nameText, L"Resonator");
  EXPECT_EQ(d.productInfo.fullNameText, L"qRn Resonator");
  EXPECT_EQ(d.productInfo.presetTypeText, L"qnre");
  EXPECT_EQ(d.category, 7);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF5260DDu);
  EXPECT_TRUE(d.isEffect);
  EXPECT_FALSE(d.isInstrument);
  const unsigned char classId[16] = {0xf1, 0xad, 0x80, 0x83, 0x27, 0x42, 0x71, 0x00,
                                     0x75, 0xe5, 0xb3, 0x00, 0xb0, 0x61, 0xd7, 0x00};
  EXPECT_EQ(std::memcmp(d.classId, classId, 16), 0);
  EXPECT_EQ(h.model().modelVersion(), 1049);

  const wchar_t* names[] = {L"Enabled", L"Pitch", L"Decay", L"Intensity", L"Timbre", L"Mix"};
  ASSERT_EQ(h.model().automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
  // The dry path has no delay and the loop's delay is the effect itself, so the latency stays 0 at
  // these rates.
  for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
    h.configure(rate, 1);
    EXPECT_EQ(h.latency(), 0) << rate;
  }
}

TEST(ResonatorModel, DefaultTextsAndDecayKnob) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  EXPECT_EQ(m.pitch.getText(), L"A4+00");
  EXPECT_EQ(m.decay.getText(), L"31.0" + kSpace + L"ms");
  EXPECT_EQ(m.intensity.getText(), L"0" + kSpace + L"%");
  EXPECT_EQ(m.timbre.getText(), L"Saw");
  EXPECT_EQ(m.mix.getText(), L"100" + kSpace + L"%");
  // Half way on an exponential scale is the geometric mean of the ends, sqrt(0.001 x 1) =
  // 0.0316228, not their average of about 0.5.
  m.decay.setNormalized(0.5f, ChangeFlags::Interactive);
  EXPECT_NEAR(m.decay.getValue(), 0.0316228f, 1e-6f);
}

TEST(ResonatorModel, PitchTexts) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Case {
    float pitch;
    std::wstring text;
  };
  // The cases cover the edges of the format: 70.5 rounds up to B4 and shows −50, 49.07 needs the
  // leading zero in +07, and 20.9 shows a frequency although A0 is the nearest note, because names
  // start at exactly 21. 20.0 is about 25.96 Hz and keeps its trailing zero as 26.0.
  for (const Case& c : {Case{69.0f, L"A4+00"}, Case{60.25f, L"C4+25"}, Case{61.6f, L"D4" + kMinus + L"40"},
                        Case{120.0f, L"C9+00"}, Case{21.0f, L"A0+00"}, Case{70.5f, L"B4" + kMinus + L"50"},
                        Case{49.07f, L"C#3+07"}, Case{20.9f, L"27.3" + kSpace + L"Hz"},
                        Case{20.5f, L"26.7" + kSpace + L"Hz"}, Case{20.0f, L"26.0" + kSpace + L"Hz"},
                        Case{0.0f, L"8.18" + kSpace + L"Hz"}}) {
    m.pitch.setValue(c.pitch, ChangeFlags::Interactive);
    EXPECT_EQ(m.pitch.getText(), c.text) << c.pitch;
  }
}

TEST(ResonatorModel, PitchParsing) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Case {
    std::wstring text;
    float pitch;
  };
  // Text with a leading digit is a frequency and anything else a note. "A4-12" is octave 4 and
  // then -12 cents, since the octave's digits end at the hyphen, while in "C-1" the hyphen belongs
  // to the octave. "x" counts as C in octave 4, 12 + 48 = 60.
  for (const Case& c : {Case{L"69", 36.925f /* a number is a frequency: 69 Hz */}, Case{L"440", 69.0f},
                        Case{L"1k", 83.2131f}, Case{L"1.5k", 90.2326f}, Case{L"0", 0.0f}, Case{L"A4", 69.0f},
                        Case{L"a", 69.0f}, Case{L"C#3", 49.0f}, Case{L"Bb2", 46.0f}, Case{L"A4+12", 69.12f},
                        Case{L"A4-12", 68.88f}, Case{L"A4 +12", 69.12f}, Case{L"A4 " + kMinus + L"12", 68.88f},
                        Case{L"C-1", 0.0f}, Case{L"G9", 120.0f}, Case{L"x", 60.0f}, Case{L"", 0.0f}}) {
    // Starting each case from 50, which no case expects, shows a text that failed to set the
    // value.
    m.pitch.setValue(50.0f, ChangeFlags::Interactive);
    m.pitch.setFromText(c.text);
    EXPECT_NEAR(m.pitch.getValue(), c.pitch, 2e-3f) << std::string(c.text.begin(), c.text.end());
  }
  // G9 reads as 127 before the parameter clamps it; a text that names no note reads as 12.
  PitchFormatter<float> f;
  EXPECT_FLOAT_EQ(f.parse(L"G9"), 127.0f);
  EXPECT_FLOAT_EQ(f.parse(L"H"), 60.0f);
  // The x is no octave, so the octave is 0 and not the 4 of a bare name: 12 + 9 + 0 = 21.
  EXPECT_FLOAT_EQ(f.parse(L"Ax"), 21.0f);

  struct Flag {
    const wchar_t* text;
    std::int32_t value;
  };
  for (const Flag& c : {Flag{L"Sqr", 1}, Flag{L"sq", 1}, Flag{L"s", 0}, Flag{L"Saw", 0}, Flag{L"", 0}}) {
    // Starts from the opposite value, so the text has to change it. "s" fits both names and gives
    // 0; "sq" is enough for 1.
    m.timbre.setValue(1 - c.value, ChangeFlags::Interactive);
    m.timbre.setFromText(c.text);
    EXPECT_EQ(m.timbre.getValue(), c.value) << std::wstring(c.text).size();
  }
}

// A preset and a whole state with Pitch 60, Decay 0.5, Intensity 0.25, "Sqr", Mix 0.75.
TEST(ResonatorModel, StateBodies) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.pitch.setValue(60.0f, ChangeFlags::Interactive);
  m.decay.setValue(0.5f, ChangeFlags::Interactive);
  m.intensity.setValue(0.25f, ChangeFlags::Interactive);
  m.timbre.setValue(1, ChangeFlags::Interactive);
  m.mix.setValue(0.75f, ChangeFlags::Interactive);
  m.gto.setValue(7, ChangeFlags::Interactive);  // never stored

  // flag, Enabled, Pitch, Decay, Intensity, Timbre, Mix, "Active modulations", 100 x (Source,
  // Target, Amount), the stored "Locked", 100 x ("Curve", "Enabled").
  const std::string head = "01000000" "01000000" "00007042" "0000003f" "0000803e" "01000000" "0000403f" "00000000";
  const std::string rows = repeat("00000000" "00000000" "00000000", 100);
  const std::string curves = repeat("00000000" "01000000", 100);

  const std::string preset = modelBlock(m, 2);
  // Eight words of head take 32 bytes, the 100 rows 1200, the stored "Locked" 4 and the curves
  // 800: 2036 together.
  EXPECT_EQ(preset.size(), 2036u);
  EXPECT_EQ(hex(preset), head + rows + "00000000" + curves);
  const std::string whole = modelBlock(m, 1);
  // Three words more than the preset: "Minimized", the workaround flag and "Parent Group".
  EXPECT_EQ(whole.size(), 2048u);
  // ... "Minimized", "Use Low Precision Logic Workaround", "Locked", the slots, "Parent Group".
  EXPECT_EQ(hex(whole), head + rows + "00000000" "00000000" "00000000" + curves + "00000000");

  // A preset brings the five values back and leaves "GTO" alone.
  EffectHarness other(kCode);
  auto& o = modelOf(other);
  // Differs from the 7 set in the source model, so a "GTO" value carried over by the preset would
  // show.
  o.gto.setValue(3, ChangeFlags::Interactive);
  std::istringstream in(h.savePreset(), std::ios::binary);
  ASSERT_TRUE(other.controller().loadPreset(in, false));
  EXPECT_FLOAT_EQ(o.pitch.getValue(), 60.0f);
  EXPECT_FLOAT_EQ(o.decay.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(o.intensity.getValue(), 0.25f);
  EXPECT_EQ(o.timbre.getValue(), 1);
  EXPECT_FLOAT_EQ(o.mix.getValue(), 0.75f);
  EXPECT_EQ(o.gto.getValue(), 3);
}

// Inside a host the body starts with 0 and leaves the modulation configuration to the host.
TEST(ResonatorModel, StateBodiesInAHost) {
  EffectHarness h(kCode, 44100.0f, 1, HostKnotlet);
  auto& m = modelOf(h);
  m.pitch.setValue(60.0f, ChangeFlags::Interactive);
  m.decay.setValue(0.5f, ChangeFlags::Interactive);
  m.intensity.setValue(0.25f, ChangeFlags::Interactive);
  m.timbre.setValue(1, ChangeFlags::Interactive);
  m.mix.setValue(0.75f, ChangeFlags::Interactive);
  // The same 24 bytes as in the body outside a host. Without the modulation rows and curves, the
  // preset body shrinks from 2036 to 32 bytes and the whole state from 2048 to 44.
  const std::string own = "01000000" "00007042" "0000003f" "0000803e" "01000000" "0000403f";
  // flag 0, Enabled, the five values, then the stored "Locked".
  EXPECT_EQ(hex(modelBlock(m, 2)), "00000000" + own + "00000000");
  // ... "Minimized", "Use Low Precision Logic Workaround", "Locked", "Parent Group".
  EXPECT_EQ(hex(modelBlock(m, 1)), "00000000" + own + "00000000" "00000000" "00000000" "00000000");
}

TEST(ResonatorModel, BadChunksKeepTheStateAndNewerOnesAreKept) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.pitch.setValue(40.0f, ChangeFlags::Interactive);
  m.timbre.setValue(1, ChangeFlags::Interactive);
  const std::string whole = h.saveState();

  EffectHarness other(kCode);
  auto& o = modelOf(other);
  // Neither the default of 0.031 nor anything in the saved state, so both a reset and a partial
  // load would be noticed.
  o.decay.setValue(0.2f, ChangeFlags::Interactive);
  auto expectPrevious = [&] {
    EXPECT_FLOAT_EQ(o.pitch.getValue(), 69.0f);
    EXPECT_FLOAT_EQ(o.decay.getValue(), 0.2f);
    EXPECT_EQ(o.timbre.getValue(), 0);
  };
  // Loading must be all or nothing: even with just the last byte gone, where nearly all values
  // could be read, none may be applied.
  for (std::size_t cut : {std::size_t{0}, std::size_t{9}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(other.loadState(whole.substr(0, cut)));
    expectPrevious();
  }
  // Full length but meaningless content. The return value is left open; only the unchanged state
  // is required.
  other.loadState(std::string(whole.size(), '\xA5'));
  expectPrevious();

  ASSERT_TRUE(other.loadState(whole));
  EXPECT_FLOAT_EQ(o.pitch.getValue(), 40.0f);
  // The saved state carries its own default decay, which replaces the 0.2 set above.
  EXPECT_FLOAT_EQ(o.decay.getValue(), 0.031f);
  EXPECT_EQ(o.timbre.getValue(), 1);

  std::string newer = whole;
  // Byte 4 is the low byte of the little-endian version: 1049 is 0x0419, stored as 19 04, and 1A
  // makes it 0x041A.
  newer[4] = static_cast<char>(0x1A);  // model version 1050
  EffectHarness third(kCode);
  auto& t = modelOf(third);
  t.pitch.setValue(30.0f, ChangeFlags::Interactive);
  // A state from a newer model version loads successfully without its values being applied: pitch
  // stays at 30 and timbre at 0. Saving then returns the newer bytes unchanged, so nothing in them
  // is lost.
  ASSERT_TRUE(third.loadState(newer));
  EXPECT_EQ(third.saveState(), newer);
  EXPECT_FLOAT_EQ(t.pitch.getValue(), 30.0f);
  EXPECT_EQ(t.timbre.getValue(), 0);
}

TEST(ResonatorModel, RoundTripsInALane) {
  ASSERT_TRUE(registerResonator());
  // Declared before both lists, which are given its address, so it is destroyed after them.
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  auto& m = static_cast<ResonatorEditorModel&>(*lane.at(0)->getEditorModel());
  // The five values all differ from their defaults, so a copy that was merely created and not read
  // would fail.
  m.pitch.setValue(57.5f, ChangeFlags::Interactive);
  m.decay.setValue(0.8f, ChangeFlags::Interactive);
  m.intensity.setValue(0.6f, ChangeFlags::Interactive);
  m.timbre.setValue(1, ChangeFlags::Interactive);
  m.mix.setValue(0.4f, ChangeFlags::Interactive);
  std::ostringstream out(std::ios::binary);
  lane.write(out);

  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  auto& c = static_cast<ResonatorEditorModel&>(*copy.at(0)->getEditorModel());
  EXPECT_FLOAT_EQ(c.pitch.getValue(), 57.5f);
  EXPECT_FLOAT_EQ(c.decay.getValue(), 0.8f);
  EXPECT_FLOAT_EQ(c.intensity.getValue(), 0.6f);
  EXPECT_EQ(c.timbre.getValue(), 1);
  EXPECT_FLOAT_EQ(c.mix.getValue(), 0.4f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  // Comparing the bytes of a second write also covers stored fields that are not checked one by
  // one above.
  EXPECT_EQ(again.str(), out.str());
}

}  // namespace
}  // namespace corvessa::resonator
