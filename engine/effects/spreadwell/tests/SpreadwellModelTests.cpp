// Spreadwell's model: host order and texts, presets, the program bank of a plug-in of its own and
// the older stand-alone chunk formats, damaged chunks.
#include "Spreadwell.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace corvessa::spreadwell {
namespace {

using effects::testing::EffectHarness;

// Appends v as four little-endian bytes whatever the machine's own byte order: 1002 (0x3EA)
// becomes EA 03 00 00. Negative numbers come in cast to unsigned, so -4 is written as FC FF FF FF.
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Copies the bit pattern instead of converting the number, so a NaN or a value far out of range
// reaches the chunk unchanged.
void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put(s, v);
}

// A reference cast to the wrong type throws std::bad_cast, so a harness holding another effect's
// model fails the test at once.
SpreadwellEditorModel& modelOf(EffectHarness& h) { return dynamic_cast<SpreadwellEditorModel&>(h.model()); }
SpreadwellController& controllerOf(EffectHarness& h) { return dynamic_cast<SpreadwellController&>(h.controller()); }

bool loadPreset(EffectHarness& h, const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  return h.controller().loadPreset(in, false);
}

TEST(SpreadwellModel, DescriptorHostOrderAndTexts) {
  ASSERT_TRUE(registerSpreadwell());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_STREQ(d.displayName, L"Spreadwell");
  EXPECT_STREQ(d.fullName, L"Spreadwell");
  EXPECT_EQ(d.modelVersion, 1051);
  EXPECT_EQ(d.category, 4);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFF9E3B42u);
  EditorModel& m = h.model();
  // The position in this list is the host's parameter number; Case::host below uses the same
  // numbering.
  const wchar_t* names[] = {L"Amount", L"Frequency", L"Pinch", L"Please Ignore :(", L"Enabled"};
  ASSERT_EQ(m.automatableParameterCount(), 5);
  EXPECT_EQ(m.extraStateItemCount(), 2);  // the input and output display blocks
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);

  auto& s = modelOf(h);
  EXPECT_EQ(s.amount.getValue(), 16);
  EXPECT_EQ(s.pleaseIgnore.getFormatter()->format(1), L"Wut");
  EXPECT_EQ(s.pleaseIgnore.getFormatter()->format(0), L"Lol");
  EXPECT_EQ(s.pinch.getFormatter()->format(0.5f), L"0.50");
  EXPECT_TRUE(s.amount.ownUnitsModulation);
  EXPECT_FALSE(s.frequency.ownUnitsModulation);
  // The mappers: linear stages, exponential frequency, fourth-power pinch.
  struct Case {
    int host;
    float normalized, plain;
  };
  // Worked values: "Amount" 0.51 * 32 = 16.32 gives the whole stage count 16; "Frequency" 20 *
  // 1000^0.5 = 632.456; "Pinch" 0.5 + 15.5 * 0.5^4 = 1.46875.
  for (const Case& c : {Case{0, 0.5f, 16.0f}, Case{0, 0.51f, 16.0f}, Case{0, 1.0f, 32.0f}, Case{1, 0.5f, 632.45553f},
                        Case{1, 1.0f, 20000.0f}, Case{2, 0.5f, 1.46875f}, Case{2, 0.0f, 0.5f}}) {
    h.setHostParameter(c.host, c.normalized);
    auto p = m.automatableParameter(c.host);
    const float plain = c.host == 0 ? static_cast<float>(s.amount.getValue())
                                    : (c.host == 1 ? s.frequency.getValue() : s.pinch.getValue());
    // The tolerance is relative, 0.2 at 20000 but only 0.00016 at 16 stages, so an unrounded 16.32
    // would not pass.
    EXPECT_NEAR(plain, c.plain, c.plain * 1e-5f) << c.host << " " << c.normalized;
  }
}

TEST(SpreadwellModel, PresetRestoresTheFourValuesAndNeverGto) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.amount.setValue(7, ChangeFlags::Interactive);
  m.frequency.setValue(1234.5f, ChangeFlags::Interactive);
  m.pinch.setValue(3.25f, ChangeFlags::Interactive);
  m.pleaseIgnore.setValue(false, ChangeFlags::Interactive);
  m.gto.setValue(99, ChangeFlags::Interactive);
  const std::string preset = h.savePreset();
  // Header, the configuration word, 507 values.
  EXPECT_EQ(preset.size(), 4u * (3 + 1 + 507));
  EffectHarness other(kCode);
  auto& o = modelOf(other);
  // The value 5 differs from the 99 in the saving instance, so the last check below would notice a
  // preset that carried "gto" along.
  o.gto.setValue(5, ChangeFlags::Interactive);
  ASSERT_TRUE(loadPreset(other, preset));
  EXPECT_EQ(o.amount.getValue(), 7);
  EXPECT_EQ(o.frequency.getValue(), 1234.5f);
  EXPECT_EQ(o.pinch.getValue(), 3.25f);
  EXPECT_EQ(o.pleaseIgnore.getValue(), false);
  EXPECT_EQ(o.gto.getValue(), 5);
}

// Stored values beyond the parameters' ranges end at their limits (the stage count above all: the
// DSP holds 32 stages).
TEST(SpreadwellModel, StoredValuesOutsideTheRangesAreClamped) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  std::string preset = h.savePreset();
  // Overwrites one 32-bit little-endian word in place, so the chunk keeps its length; word 4
  // starts at byte 16.
  auto patch = [&](std::size_t word, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) preset[4 * word + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Header (3 words), the configuration word, then "Amount", "Frequency", "Pinch".
  patch(4, 40);
  // One value above the frequency's upper limit of 20000 and one below the pinch's lower limit of
  // 0.5, so both ends of clamping are covered.
  float f = 1e6f, q = -3.0f;
  std::uint32_t fb, qb;
  std::memcpy(&fb, &f, 4);
  std::memcpy(&qb, &q, 4);
  patch(5, fb);
  patch(6, qb);
  // Out-of-range values are no reason to refuse a preset: the load succeeds and the limits are
  // applied to what was read.
  ASSERT_TRUE(loadPreset(h, preset));
  EXPECT_EQ(m.amount.getValue(), 32);
  EXPECT_EQ(m.frequency.getValue(), 20000.0f);
  EXPECT_EQ(m.pinch.getValue(), 0.5f);
  // Runs four blocks of 64 frames with the clamped extremes in force, to show that the DSP yields
  // finite samples at 32 stages.
  std::vector<float> l(256, 0.25f), r(256, -0.25f);
  h.processAll(l, r, 64);
  for (float x : l) EXPECT_TRUE(std::isfinite(x));
}

// Model data of a newer version matches no range: the own values return to their defaults.
TEST(SpreadwellModel, ANewerModelVersionResetsTheOwnValues) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  m.amount.setValue(3, ChangeFlags::Interactive);
  m.pinch.setValue(9.0f, ChangeFlags::Interactive);
  std::string block;
  put(block, 1);
  std::istringstream in(block, std::ios::binary);
  // Model version 1052 is one above the current 1051. The block holds a single word, so the values
  // expected below cannot come from the stream.
  StateReadContext ctx{6, 1052, &in, nullptr, 2};
  m.readState(ctx, false);
  EXPECT_EQ(m.amount.getValue(), 16);
  EXPECT_EQ(m.frequency.getValue(), 200.0f);
  EXPECT_EQ(m.pinch.getValue(), 0.5f);
  EXPECT_EQ(m.pleaseIgnore.getValue(), true);
}

TEST(SpreadwellModel, ProgramsOfAPluginOfItsOwn) {
  EffectHarness h(kCode);
  auto& c = controllerOf(h);
  auto& m = modelOf(h);
  EXPECT_EQ(c.getProgramCount(), 8);
  struct Case {
    std::int32_t asked, selected;
  };
  // The cases run in sequence on one controller, so clamping can be told from ignoring: 8 moves
  // from program 0 to 7, and 1000 moves from 3 to 7.
  for (const Case& k : {Case{-1, 0}, Case{8, 7}, Case{3, 3}, Case{1000, 7}, Case{-1000, 0}, Case{0, 0}}) {
    c.setProgram(k.asked);
    EXPECT_EQ(c.getProgram(), k.selected) << k.asked;
  }
  c.setProgram(0);
  m.amount.setValue(4, ChangeFlags::Interactive);
  // Switching has to store the edited values of the program being left before it loads the next
  // one; otherwise the 4 set in program 0 would be lost by the time it is selected again.
  c.setProgram(5);
  EXPECT_EQ(m.amount.getValue(), 16);  // never stored: defaults
  m.amount.setValue(24, ChangeFlags::Interactive);
  c.setProgram(0);
  EXPECT_EQ(m.amount.getValue(), 4);

  // The whole state is the bank and the current program.
  c.setProgram(5);
  const std::string bank = h.saveState();
  EffectHarness other(kCode);
  ASSERT_TRUE(other.loadState(bank));
  EXPECT_EQ(controllerOf(other).getProgram(), 5);
  EXPECT_EQ(modelOf(other).amount.getValue(), 24);
  // Program 0 was not the current one when the bank was saved, so finding its 4 here shows that
  // the other programs' values travel too.
  controllerOf(other).setProgram(0);
  EXPECT_EQ(modelOf(other).amount.getValue(), 4);

  // Inside a host: one program, no bank, the base chunk.
  EffectHarness hosted(kCode, 44100.0f, 1, HostKnotlet);
  EXPECT_EQ(hosted.controller().getProgramCount(), 1);
  // With one program the request for 5 has nowhere to go, and the current program stays 0.
  hosted.controller().setProgram(5);
  EXPECT_EQ(hosted.controller().getProgram(), 0);
  modelOf(hosted).amount.setValue(9, ChangeFlags::Interactive);
  const std::string state = hosted.saveState();
  EffectHarness hosted2(kCode, 44100.0f, 1, HostKnotlet);
  ASSERT_TRUE(hosted2.loadState(state));
  EXPECT_EQ(modelOf(hosted2).amount.getValue(), 9);
}

// The count is passed apart from the values so that a block can claim a length it does not have,
// such as -4, or 5 with three floats following.
std::string legacyBlock(std::int32_t format, std::initializer_list<float> values, std::int32_t count) {
  std::string c;
  put(c, static_cast<std::uint32_t>(format));
  put(c, static_cast<std::uint32_t>(count));
  for (float v : values) putFloat(c, v);
  return c;
}

TEST(SpreadwellModel, LegacyParameterBlocks) {
  struct Case {
    std::int32_t format;
    // An initializer_list refers to an array it does not own. Those arrays live as long as cases
    // because Case is an aggregate initialised with braces; with a constructor added to Case they
    // would be gone before the loop reads them.
    std::initializer_list<float> values;
    std::int32_t count;
    std::int32_t amount;
    float frequency, pinch;
  };
  const float f05 = 20.0f * std::sqrt(1000.0f);
  const Case cases[] = {
      {1001, {0.5f, 0.5f, 0.5f}, 3, 16, f05, 1.46875f},
      {1002, {0.25f, 0.0f}, 2, 8, 20.0f, 2.0f},           // two values: "Pinch" stays
      {1001, {}, 0, 5, 300.0f, 2.0f},                      // none: nothing changes
      {1001, {}, -4, 5, 300.0f, 2.0f},
      {1000, {0.8f, 0.5f, 0.5f}, 3, 16, f05, 1.46875f},     // 32^0.8 = 16 stages
      {1000, {1.0f, 1.0f, 1.0f}, 3, 32, 20000.0f, 16.0f},   // 32 stages would be 33: the maximum
      {1000, {0.0f}, 1, 0, 300.0f, 2.0f},
      {1001, {0.75f, 0.0f, 0.0f, 0.9f, 0.9f}, 5, 24, 20.0f, 0.5f},  // extra values are not parameters
      {1001, {0.75f, 0.0f, 0.0f}, 5, 24, 20.0f, 0.5f},  // and a single program does not read them
      // Damaged values: beyond the range they end at its nearer end, no number changes nothing.
      {1001, {7.2e21f, -3.0f, std::numeric_limits<float>::quiet_NaN()}, 3, 32, 20.0f, 2.0f},
      {1002, {-1e30f, 1e30f, 40.0f}, 3, 0, 20000.0f, 16.0f},
  };
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}})
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " format " << k.format << " count " << k.count);
      EffectHarness h(kCode, 44100.0f, 1, kind);
      auto& m = modelOf(h);
      // The starting values 5, 300 and 2 differ from the defaults 16, 200 and 0.5, so a parameter
      // left alone can be told from one that was reset.
      m.amount.setValue(5, ChangeFlags::Interactive);
      m.frequency.setValue(300.0f, ChangeFlags::Interactive);
      m.pinch.setValue(2.0f, ChangeFlags::Interactive);
      // The load has to succeed for every case, including a negative count, a count larger than
      // the data and a NaN.
      ASSERT_TRUE(loadPreset(h, legacyBlock(k.format, k.values, k.count)));
      EXPECT_EQ(m.amount.getValue(), k.amount);
      EXPECT_NEAR(m.frequency.getValue(), k.frequency, k.frequency * 1e-5f);
      EXPECT_NEAR(m.pinch.getValue(), k.pinch, 1e-5f);
      // Format 1000 is left out because a whole state of it is expected to come back byte for byte
      // in a later test.
      if (kind == HostKnotlet && k.format != 1000) {
        // Inside a host, a whole state of these formats is read the same way.
        m.amount.setValue(5, ChangeFlags::Interactive);
        ASSERT_TRUE(h.loadState(legacyBlock(k.format, k.values, k.count)));
        EXPECT_EQ(m.amount.getValue(), k.amount);
      }
    }
  // The three points fit (32^v - 1) / 30: 0.8 gives 15 / 30 = 0.5, which is 16 of 32 stages. At 1
  // the result exceeds 1 and is returned unlimited; the clamp to 32 stages happens afterwards.
  EXPECT_FLOAT_EQ(legacyAmount(0.8f), 0.5f);
  EXPECT_FLOAT_EQ(legacyAmount(0.0f), 0.0f);
  EXPECT_NEAR(legacyAmount(1.0f), 31.0f / 30.0f, 1e-6f);
}

TEST(SpreadwellModel, AWholeStateOfTheOldestFormatIsKeptVerbatim) {
  EffectHarness h(kCode);
  const std::string c = legacyBlock(1000, {0.8f, 0.5f, 0.5f}, 3);
  ASSERT_TRUE(h.loadState(c));
  // Comparing the whole string, two header words and three floats, would reveal a rewrite in the
  // current format even if the values were the same.
  EXPECT_EQ(h.saveState(), c);
}

// The older bank: eight records of a 24-byte Latin-1 name, 8 unused bytes and a parameter block.
std::string legacyBank(std::int32_t format, int values, const std::string& name3) {
  std::string c;
  put(c, static_cast<std::uint32_t>(format));
  for (int i = 0; i < 8; ++i) {
    std::string name = i == 3 ? name3 : "Spread " + std::to_string(i);
    // Pads a short name with zero bytes. A name of 24 characters fills the field and leaves no
    // terminator.
    name.resize(24, '\0');
    c += name;
    // The filler is not zero, so a reader that ran on past the name would pick up visible
    // characters.
    c += std::string(8, '\x55');
    put(c, static_cast<std::uint32_t>(values));
    // "Amount" is i / 8 of the range, so program i has 4 * i stages: program 3 stores 0.375, and
    // 0.375 * 32 = 12.
    for (int k = 0; k < values; ++k) putFloat(c, k == 0 ? 0.125f * static_cast<float>(i) : 0.5f);
  }
  return c;
}

TEST(SpreadwellModel, LegacyBankOfEightPrograms) {
  struct Case {
    std::int32_t format;
    int values;
    std::string name3;
    std::wstring expected3;
  };
  // The value counts 3, 6 and 1 change the size of a record, 36 bytes plus 4 per value, so the
  // reader has to step by each record's own count. The names cover plain text, Latin-1 characters
  // above 0x7F and a field filled to its end.
  for (const Case& k : {Case{1001, 3, "Wide", L"Wide"}, Case{1002, 6, "Caf\xE9 \xBD", L"Caf\u00E9 \u00BD"},
                        Case{1001, 1, std::string(24, 'x'), std::wstring(24, L'x')}}) {
    SCOPED_TRACE(k.values);
    EffectHarness h(kCode);
    auto& c = controllerOf(h);
    ASSERT_TRUE(h.loadState(legacyBank(k.format, k.values, k.name3)));
    EXPECT_EQ(c.getProgram(), 0);
    // Jumps about and ends at 1, so programs are reached out of order and after others have been
    // stored by switching.
    for (int i : {0, 3, 7, 1}) {
      c.setProgram(i);
      EXPECT_EQ(modelOf(h).amount.getValue(), 4 * i) << i;
      EXPECT_EQ(c.getPresetFile().name, i == 3 ? k.expected3 : L"Spread " + std::to_wstring(i)) << i;
      if (k.values >= 2) {
        EXPECT_NEAR(modelOf(h).frequency.getValue(), 20.0f * std::sqrt(1000.0f), 0.01f);
      }
    }
  }
}

TEST(SpreadwellModel, DamagedBankChunksLoadClampedOrFail) {
  EffectHarness h(kCode);
  auto& c = controllerOf(h);
  auto& m = modelOf(h);
  c.setProgram(2);
  m.amount.setValue(3, ChangeFlags::Interactive);
  const std::string good = h.saveState();

  // A program length far beyond the chunk: refused, nothing changes.
  std::string huge = good;
  // Sets the little-endian word at byte 12 to 0x7FFFFFFF, the largest signed length.
  huge[12] = static_cast<char>(0xFF);
  huge[13] = static_cast<char>(0xFF);
  huge[14] = static_cast<char>(0xFF);
  huge[15] = 0x7F;
  // The chunk holds 3 for this program, so 30 would not survive even a partly applied load.
  m.amount.setValue(30, ChangeFlags::Interactive);
  EXPECT_FALSE(h.loadState(huge));
  EXPECT_EQ(m.amount.getValue(), 30);
  EXPECT_EQ(c.getProgram(), 2);

  // A stored program index outside the bank: kept within it.
  for (std::uint32_t index : {0x7FFFFFFFu, 0x80000000u, 8u, 0xFFFFFFFFu}) {
    std::string odd = good;
    // The program index is the chunk's last word, so it is cut off and replaced.
    odd.resize(odd.size() - 4);
    put(odd, index);
    ASSERT_TRUE(h.loadState(odd)) << index;
    // From 0x80000000 up the index is negative as a signed number and goes to 0; 8 and 0x7FFFFFFF
    // go to the last program, 7.
    EXPECT_EQ(c.getProgram(), index >= 0x80000000u ? 0 : 7) << index;
  }

  // Legacy banks cut short or with a value count that runs past the end: refused.
  const std::string legacy = legacyBank(1001, 3, "x");
  std::string longCount = legacy;
  // Skips the format word, then the first record's 24-byte name and 8 unused bytes, to reach its
  // value count. It becomes 0x3FFFFFFF; at 4 bytes per value that is 0xFFFFFFFC, which reads as -4
  // in signed 32 bits.
  longCount[4 + 32] = static_cast<char>(0xFF);
  longCount[4 + 33] = static_cast<char>(0xFF);
  longCount[4 + 34] = static_cast<char>(0xFF);
  longCount[4 + 35] = 0x3F;
  m.amount.setValue(11, ChangeFlags::Interactive);
  // Besides the long count, one bank loses half of its last float and one ends among the first
  // record's unused bytes.
  for (const std::string& bad : {longCount, legacy.substr(0, legacy.size() - 2), legacy.substr(0, 30)}) {
    EXPECT_FALSE(h.loadState(bad));
    // In the bank that lacks two bytes seven records are complete, so an unchanged 11 shows that
    // nothing is applied before the whole bank has been read.
    EXPECT_EQ(m.amount.getValue(), 11);
  }
}

}  // namespace
}  // namespace corvessa::spreadwell
