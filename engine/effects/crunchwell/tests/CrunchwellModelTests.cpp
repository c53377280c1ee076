// Crunchwell's model: host parameters, latency, its state block, the program bank of a plug-in of
// its own and the older chunk formats.
#include "Crunchwell.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <sstream>

namespace corvessa::crunchwell {
namespace {

using effects::testing::EffectHarness;

// Writes the lowest byte first whatever the machine's own order: 1001 becomes E9 03 00 00.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putFloat(std::string& s, float f) {
  // Copies the bit pattern and does not convert the number, so 0.5 is stored as 00 00 00 3F.
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}

// The cast is unchecked and holds only for a harness made with kCode.
CrunchwellEditorModel& modelOf(EffectHarness& h) { return static_cast<CrunchwellEditorModel&>(h.model()); }

// Returns the bare model block, without the three words (6, version, level) that come before it in
// a chunk; a test that builds a chunk by hand has to add them.
std::string modelBlock(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, kModelVersion, nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

// Goes through the controller's preset entry, which is separate from the whole-state entry behind
// h.loadState; the two accept different formats depending on the host kind.
bool loadPreset(EffectHarness& h, const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  return h.controller().loadPreset(in, false);
}

TEST(CrunchwellModel, DescriptorAndHostOrder) {
  ASSERT_TRUE(registerCrunchwell());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_STREQ(d.displayName, L"Crunchwell");
  EXPECT_STREQ(d.fullName, L"Crunchwell");
  EXPECT_EQ(d.modelVersion, 1051);
  EXPECT_EQ(d.category, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFFF00FFu);
  // Host order: the effect's five first, "Enabled" last.
  const wchar_t* names[] = {L"Drive", L"Fuzz", L"Width", L"Color", L"Mix", L"Enabled"};
  // The count is asserted before the loop, since the loop fetches six parameters by index and
  // dereferences each one.
  ASSERT_EQ(h.model().automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(h.model().automatableParameter(i)->getName(), names[i]) << i;
}

// The meters are two sub-models of three positions each (the first empty), after Globals and
// Defaults; the own list holds the five sound parameters, two empty positions and "GTO". The
// processing side mirrors it, and the state positions 314 to 319 are the meters'.
TEST(CrunchwellModel, MetersAreSubModels) {
  EffectHarness h(kCode);
  CrunchwellEditorModel& m = modelOf(h);
  ASSERT_EQ(m.parameterCount(), 8);
  EXPECT_EQ(m.parameter(5), nullptr);
  EXPECT_EQ(m.parameter(6), nullptr);
  ASSERT_NE(m.parameter(7), nullptr);
  EXPECT_EQ(m.parameter(7)->getName(), L"GTO");
  ASSERT_EQ(m.componentCount(), 4);
  EXPECT_EQ(m.rawComponent(0), &m.globalsModel);
  EXPECT_EQ(m.rawComponent(1), &m.defaultsModel);
  EXPECT_EQ(m.rawComponent(2), &m.inputMeter);
  EXPECT_EQ(m.rawComponent(3), &m.outputMeter);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m.rawComponent(c)->getName(), L"") << c;
  // Each meter takes three flat positions, so the input meter has 314 to 316 and the output meter
  // 317 to 319.
  const std::pair<int, VuEditorModel*> meters[] = {{314, &m.inputMeter}, {317, &m.outputMeter}};
  for (const auto& [flat, meter] : meters) {
    ASSERT_EQ(meter->parameterCount(), 3);
    EXPECT_EQ(meter->rawParameter(0), nullptr);
    EXPECT_EQ(meter->rawParameter(1)->getName(), L"VU Left");
    EXPECT_EQ(meter->rawParameter(2)->getName(), L"VU Right");
    EXPECT_EQ(meter->componentCount(), 0);
    // Addresses are compared, not values: the flat index has to lead to the meter's own parameter.
    // The meter's first position is empty on this side, so only +1 and +2 are looked up.
    EXPECT_EQ(&m.flatParameterRef(flat + 1), &meter->left);
    EXPECT_EQ(&m.flatParameterRef(flat + 2), &meter->right);
    EXPECT_EQ(meter->left.level, 0);
    EXPECT_FALSE(meter->left.modulatable);
  }

  auto& dsp = static_cast<CrunchwellDspModel&>(h.dspModel());
  EXPECT_EQ(dsp.getParameterCount(), 8);
  ASSERT_EQ(dsp.getComponentCount(), 4);
  EXPECT_EQ(&dsp.getComponent(2), &dsp.inputMeter);
  EXPECT_EQ(&dsp.getComponent(3), &dsp.outputMeter);
  const std::pair<int, VuDspModel*> records[] = {{314, &dsp.inputMeter}, {317, &dsp.outputMeter}};
  for (const auto& [flat, meter] : records) {
    EXPECT_EQ(meter->getParameterCount(), 3);
    EXPECT_EQ(meter->getComponentCount(), 0);
    // Unlike the editor side, the processing side has a record at the empty first position too, so
    // all three are checked. This keeps flat indices equal on both sides.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(&dsp.flatParameter(flat + p), &meter->records[static_cast<std::size_t>(p)]) << p;
  }
}

TEST(CrunchwellModel, LatencyFollowsTheRate) {
  struct Case {
    float rate;
    std::int32_t latency;
  };
  // From 7812.5 Hz up, the listed rates share 38 samples. Below that the latency shrinks along
  // with the clipper's look-ahead, whose length falls from 63 at 44.1 kHz to 32 at 4 kHz.
  for (const Case& c : {Case{44100.0f, 38}, Case{48000.0f, 38}, Case{96000.0f, 38}, Case{7812.5f, 38},
                        Case{4000.0f, 23}, Case{1000.0f, 11}}) {
    EffectHarness h(kCode, c.rate);
    EXPECT_EQ(h.latency(), c.latency) << c.rate;
    // The static function must agree with what a running instance reports.
    EXPECT_EQ(CrunchwellDsp::latencyFor(c.rate), c.latency) << c.rate;
  }
}

// The bell's centre is the "Color" value the control shows, to the last bit, at every position.
TEST(CrunchwellModel, TheBellSitsAtTheColorValue) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  int differing = 0;
  // 100001 positions, both ends included.
  for (int i = 0; i <= 100000; ++i) {
    const float p = static_cast<float>(i) / 100000.0f;
    m.color.setNormalized(p, ChangeFlags::Interactive);
    // The control's value is a float widened to double, so equality holds only if centreFrequency
    // also rounds to float. The same formula evaluated wholly in double would differ in the low
    // bits.
    if (SmoothedBiquad::centreFrequency(p) != static_cast<double>(m.color.getValue())) ++differing;
  }
  // Differences are counted and checked once, so a mistake gives one failure and not thousands.
  EXPECT_EQ(differing, 0);
}

TEST(CrunchwellModel, ColorMapsThroughTheSquare) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  EXPECT_EQ(m.color.getValue(), 50.0f);
  EXPECT_EQ(m.color.getNormalized(), 0.0f);
  m.color.setNormalized(0.5f, ChangeFlags::Interactive);
  // Half way gives 50 + 1950 x 0.25 = 537.5, where a linear control would give 1025.
  EXPECT_FLOAT_EQ(m.color.getValue(), 50.0f + 1950.0f * 0.25f);
  m.width.setNormalized(0.75f, ChangeFlags::Interactive);
  // Width runs linearly from -1 to 1, so 0.75 maps to 2 x 0.75 - 1 = 0.5.
  EXPECT_FLOAT_EQ(m.width.getValue(), 0.5f);
}

// A chunk written by model version 1004 still carried the four meters after Defaults "Enabled":
// they are skipped and the meters keep their values.
TEST(CrunchwellModel, OldChunksCarryMetersThatAreSkipped) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.drive.setValue(0.4f, ChangeFlags::Interactive);
  m.mix.setValue(0.3f, ChangeFlags::Interactive);
  const std::string block = modelBlock(m, 2);
  // word, five own, "Active modulations", 300 row values, "Enabled", then the newer ones.
  const std::size_t head = 4 * (1 + 5 + 1 + 300 + 1);
  ASSERT_GT(block.size(), head);
  // The full block is 2036 bytes, which leaves 200 values after the head; the old chunk built
  // below has only the four meters there.
  EXPECT_EQ(block.size(), 4 * (1 + 508u));

  EffectHarness other(kCode);
  std::string chunk;
  put(chunk, 6);
  put(chunk, 1004);
  put(chunk, 2);
  chunk += block.substr(0, head);
  // Distinct non-zero values, so a reader that took them for meters or for other parameters would
  // not leave the zeros expected below.
  for (float v : {0.7f, 0.6f, 0.5f, 0.4f}) putFloat(chunk, v);
  ASSERT_TRUE(loadPreset(other, chunk));
  auto& o = modelOf(other);
  EXPECT_FLOAT_EQ(o.drive.getValue(), 0.4f);
  EXPECT_FLOAT_EQ(o.mix.getValue(), 0.3f);
  for (FloatParameter* meter : {&o.inputMeter.left, &o.inputMeter.right, &o.outputMeter.left, &o.outputMeter.right})
    EXPECT_EQ(meter->getValue(), 0.0f);

  // A preset holds the five sound values and never the meters or "GTO".
  m.inputMeter.left.setValue(0.9f, ChangeFlags::Interactive);
  m.gto.setValue(77, ChangeFlags::Interactive);
  // The two blocks must match byte for byte although a meter and "GTO" have changed in between.
  EXPECT_EQ(modelBlock(m, 2), block);
}

TEST(CrunchwellModel, TruncatedChunksAreRefusedAndTheStateKept) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.drive.setValue(0.25f, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  // Moved away from the saved 0.25, so a load that applied some values before failing would be
  // seen.
  m.drive.setValue(0.75f, ChangeFlags::Interactive);
  // The cuts fall inside the second word, at 40 bytes, half way, and inside the last four bytes.
  // Each must be refused with nothing applied.
  for (std::size_t cut : {std::size_t{5}, std::size_t{40}, whole.size() / 2, whole.size() - 3}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_FLOAT_EQ(m.drive.getValue(), 0.75f) << cut;
  }
  // The same bytes uncut do load, which shows that the refusals came from the missing data.
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_FLOAT_EQ(m.drive.getValue(), 0.25f);
}

// Layout: the version, a value count, then that many normalised values in the order drive, fuzz,
// width. Having only three values also tests that the parameters not stored are left alone.
std::string legacySingle() {
  std::string c;
  put(c, 1001);
  put(c, 3);
  for (float v : {0.5f, 0.25f, 0.75f}) putFloat(c, v);
  return c;
}

void expectLegacyValues(CrunchwellEditorModel& m) {
  EXPECT_FLOAT_EQ(m.drive.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.fuzz.getValue(), 0.25f);
  // The stored 0.75 is normalised and becomes 0.5 on the scale from -1 to 1.
  EXPECT_FLOAT_EQ(m.width.getValue(), 0.5f);
  EXPECT_FLOAT_EQ(m.color.getValue(), 800.0f);  // as it was
  EXPECT_FLOAT_EQ(m.mix.getValue(), 0.4f);
}

TEST(CrunchwellModel, LegacyParameterBlockAsPresetAndInsideAHost) {
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}}) {
    SCOPED_TRACE(kind);
    EffectHarness h(kCode, 44100.0f, 1, kind);
    auto& m = modelOf(h);
    // Color and mix are not in the old block. They get values other than those stored, so the
    // check can tell "kept" from "overwritten".
    m.color.setValue(800.0f, ChangeFlags::Interactive);
    m.mix.setValue(0.4f, ChangeFlags::Interactive);
    ASSERT_TRUE(loadPreset(h, legacySingle()));
    expectLegacyValues(m);
    // Inside this host the old block is accepted as the whole state as well as a preset. Drive is
    // moved first, so that the second load has something to restore.
    if (kind == HostKnotlet) {
      m.drive.setValue(0.1f, ChangeFlags::Interactive);
      ASSERT_TRUE(h.loadState(legacySingle()));
      expectLegacyValues(m);
    }
  }
}

TEST(CrunchwellModel, AWholeStateOfTheOldestFormatIsKeptVerbatim) {
  EffectHarness h(kCode);
  std::string c = legacySingle();
  // The low two bytes of the version word become E8 03, which is 1000 with the lowest byte first;
  // the rest of the block is unchanged.
  c[0] = static_cast<char>(0xE8);  // 1000
  c[1] = 0x03;
  ASSERT_TRUE(h.loadState(c));
  // The chunk comes back unchanged and is not rewritten in the current format.
  EXPECT_EQ(h.saveState(), c);
}

TEST(CrunchwellModel, ProgramsOfAPluginOfItsOwn) {
  EffectHarness h(kCode);
  auto& c = static_cast<CrunchwellController&>(h.controller());
  auto& m = modelOf(h);
  EXPECT_EQ(c.getProgramCount(), 11);
  struct Case {
    std::int32_t asked, selected;
  };
  // Requests outside 0 to 10 go to the nearest end and are not ignored: 12 selects 10 and -3
  // selects 0.
  for (const Case& k : {Case{12, 10}, Case{-3, 0}, Case{4, 4}, Case{10, 10}, Case{0, 0}}) {
    c.setProgram(k.asked);
    EXPECT_EQ(c.getProgram(), k.selected) << k.asked;
  }
  // Each program keeps its own values.
  c.setProgram(0);
  m.drive.setValue(0.3f, ChangeFlags::Interactive);
  c.setProgram(1);
  EXPECT_EQ(m.drive.getValue(), 0.0f);  // never stored: defaults
  m.drive.setValue(0.6f, ChangeFlags::Interactive);
  // Leaving a program has to store the live values in it, or the 0.3 set before the first switch
  // would be lost here.
  c.setProgram(0);
  EXPECT_FLOAT_EQ(m.drive.getValue(), 0.3f);

  // The whole state is the bank and the current program.
  c.setProgram(1);
  // Saved while program 1 is live with an edit not yet followed by a switch, so saving must take
  // in the live values as well as the stored programs.
  const std::string bank = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(bank));
  auto& oc = static_cast<CrunchwellController&>(other.controller());
  EXPECT_EQ(oc.getProgram(), 1);
  EXPECT_FLOAT_EQ(modelOf(other).drive.getValue(), 0.6f);
  oc.setProgram(0);
  EXPECT_FLOAT_EQ(modelOf(other).drive.getValue(), 0.3f);

  // Inside a host there is one program and no bank.
  EffectHarness hosted(kCode, 44100.0f, 1, HostKnotlet);
  EXPECT_EQ(hosted.controller().getProgramCount(), 1);
  hosted.controller().setProgram(5);
  EXPECT_EQ(hosted.controller().getProgram(), 0);
}

// Layout: the version 1002, then eleven records, each with a 24-byte name, eight zero bytes, a
// value count and the values. With five values a record is 56 bytes. Drive is 0.05 x the index, so
// every program can be told apart.
std::string legacyBank(int values, const std::string& badName) {
  std::string c;
  put(c, 1002);
  for (int i = 0; i < 11; ++i) {
    std::string name = i == 3 ? badName : "Warm " + std::to_string(i);
    // Pads a short name with zeros and would cut a longer one to the field's 24 bytes.
    name.resize(24, '\0');
    c += name;
    c += std::string(8, '\0');
    put(c, static_cast<std::uint32_t>(values));
    for (int k = 0; k < values; ++k) putFloat(c, k == 0 ? 0.05f * static_cast<float>(i) : 0.5f);
  }
  return c;
}

// A program's name is its 24 stored bytes and the buffer's closing zero, converted whole: the
// padding stays as zero characters, so the name is stored again byte for byte.
TEST(CrunchwellModel, LegacyBankOfElevenPrograms) {
  // `bytes` is the length in UTF-8, not in characters: the accented name has three characters in
  // five bytes, so 20 zeros follow it. A name that fills the field gets just the closing one.
  const auto stored = [](std::wstring text, std::size_t bytes) { return text + std::wstring(25 - bytes, L'\0'); };
  struct Case {
    int values;
    std::string name3;
    std::wstring expected3;
  };
  // Value counts of 5, 7 and 2 cover records that fit the five parameters, carry extra values or
  // are short. The reader must step by the stored count, or later programs would be read from the
  // wrong place.
  for (const Case& k : {Case{5, "Crunch", stored(L"Crunch", 6)}, Case{7, "Crunch", stored(L"Crunch", 6)},
                        Case{2, "\xC3\xA9t\xC3\xA9", stored(L"\u00E9t\u00E9", 5)},
                        Case{5, "24 bytes of name, no end", stored(L"24 bytes of name, no end", 24)},
                        Case{5, "bad\xFF\xFEname", L""}}) {
    SCOPED_TRACE(k.values);
    EffectHarness h(kCode);
    auto& c = static_cast<CrunchwellController&>(h.controller());
    ASSERT_TRUE(h.loadState(legacyBank(k.values, k.name3)));
    EXPECT_EQ(c.getProgram(), 0);
    // The first program, the one with the special name and the last; the last comes out right only
    // if every earlier record was measured correctly.
    for (int i : {0, 3, 10}) {
      c.setProgram(i);
      EXPECT_NEAR(modelOf(h).drive.getValue(), 0.05f * i, 1e-6f) << i;
      const std::wstring name = c.getPresetFile().name;
      const std::wstring warm = L"Warm " + std::to_wstring(i);
      EXPECT_EQ(name, i == 3 ? k.expected3 : stored(warm, warm.size())) << i;
    }
  }
}

TEST(CrunchwellModel, DamagedBankChunksLoadClampedOrFail) {
  EffectHarness h(kCode);
  auto& c = static_cast<CrunchwellController&>(h.controller());
  auto& m = modelOf(h);
  c.setProgram(2);
  m.drive.setValue(0.2f, ChangeFlags::Interactive);
  const std::string good = h.saveState();

  // A program length far beyond the chunk: refused, nothing changes.
  std::string huge = good;
  // The four bytes from offset 12 form the first program's length, set here to 0x7FFFFFFF, the
  // largest positive 32-bit value.
  huge[12] = static_cast<char>(0xFF);
  huge[13] = static_cast<char>(0xFF);
  huge[14] = static_cast<char>(0xFF);
  huge[15] = 0x7F;
  m.drive.setValue(0.9f, ChangeFlags::Interactive);
  EXPECT_FALSE(h.loadState(huge));
  EXPECT_FLOAT_EQ(m.drive.getValue(), 0.9f);

  // A stored program index outside the bank: clamped.
  for (std::uint32_t index : {0x7FFFFFFFu, 0x80000000u, 11u}) {
    std::string odd = good;
    // The program index is the last word of the bank, so it can be replaced without touching the
    // programs.
    odd.resize(odd.size() - 4);
    put(odd, index);
    ASSERT_TRUE(h.loadState(odd)) << index;
    EXPECT_EQ(c.getProgram(), index == 0x80000000u ? 0 : 10) << index;
  }

  // A legacy bank whose value count runs past the end.
  std::string legacy = legacyBank(5, "x");
  // After the version word and the 32 bytes of name and zeros comes the first program's count.
  // 0x3FFFFFFF values would take 0xFFFFFFFC bytes, which is -4 as a signed 32-bit number, so this
  // also exercises the size arithmetic.
  legacy[4 + 32] = static_cast<char>(0xFF);
  legacy[4 + 33] = static_cast<char>(0xFF);
  legacy[4 + 34] = static_cast<char>(0xFF);
  legacy[4 + 35] = 0x3F;
  EXPECT_FALSE(h.loadState(legacy));
}

}  // namespace
}  // namespace corvessa::crunchwell
