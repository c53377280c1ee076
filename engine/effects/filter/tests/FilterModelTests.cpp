// The Filter's model: host order, texts, state order and presets of older model versions.
#include "Filter.h"

#include "EffectHarness.h"

#include <corvessa/model/StateContext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace corvessa::filter {
namespace {

using effects::testing::EffectHarness;

// Hosts address parameters by index, and FilterAudioPathTest sets type, cutoff and slope through
// indices 1, 2 and 5, so a reordering here breaks those calls too. The count is asserted before
// the loop because the loop asks for indices 0 to 5.
TEST(FilterModel, HostParametersInTheirOrder) {
  ASSERT_TRUE(registerFilter());
  EffectHarness h(kCode);
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Enabled", L"Type", L"Cutoff", L"Q", L"Gain", L"Slope"};
  ASSERT_EQ(m.automatableParameterCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.modelVersion(), kModelVersion);
  EXPECT_EQ(h.descriptor().id, fourCharId("qnfi"));
}

TEST(FilterModel, TypeTextsAndTheirParsing) {
  EffectHarness h(kCode);
  auto& f = dynamic_cast<FilterEditorModel&>(h.model());
  const auto& formatter = *f.type.getFormatter();
  // The expected results follow a case-insensitive match on the start of each name, where the
  // lowest type wins: "l" fits types 0 and 4 and gives 0, while "low s" rules out "Low pass" and
  // gives 4. "p" gives 5 because "Low pass" only contains that letter. Text that fits no name,
  // such as "x" or "lowpass" without its space, gives 0.
  struct Case {
    const wchar_t* text;
    std::int32_t type;
  } cases[] = {{L"", 0},  {L"l", 0},   {L"Low", 0},  {L"LOW PASS", 0}, {L"low s", 4}, {L"n", 3},
               {L"pea", 5}, {L"x", 0}, {L"lowpass", 0}, {L"b", 1},      {L"h", 2},     {L"p", 5},
               {L"high shelf", 6}};
  for (const auto& c : cases) EXPECT_EQ(formatter.parse(c.text), c.type) << std::wstring(c.text);
  const wchar_t* shown[] = {L"Low pass", L"Band pass", L"High pass", L"Notch", L"Low shelf", L"Peak", L"High shelf"};
  for (int t = 0; t < 7; ++t) EXPECT_EQ(formatter.format(t), shown[t]);
  // Values on either side of the range 0 to 6 must give an empty text.
  EXPECT_EQ(formatter.format(7), L"");
  EXPECT_EQ(formatter.format(-1), L"");
}

TEST(FilterModel, NumberTexts) {
  EffectHarness h(kCode);
  auto& f = dynamic_cast<FilterEditorModel&>(h.model());
  // The shown text carries a multiplication sign, yet a bare number must parse too, so a user can
  // type just the count.
  EXPECT_EQ(f.slope.getFormatter()->format(3), L"\u00D7 3");
  EXPECT_EQ(f.slope.getFormatter()->parse(L"4"), 4);
  EXPECT_EQ(f.q.getFormatter()->format(f.q.getValue()), L"0.707");
  // A positive gain shows its plus sign, and a narrow no-break space (U+202F) stands before the
  // unit, so comparing with an ordinary space would fail.
  EXPECT_EQ(f.gain.getFormatter()->format(3.0f), L"+3.00\u202FdB");
  EXPECT_TRUE(f.gain.ownUnitsModulation);
  EXPECT_TRUE(f.slope.ownUnitsModulation);
  EXPECT_FALSE(f.type.ownUnitsModulation);
  EXPECT_FALSE(f.type.modulatable);
  EXPECT_TRUE(f.cutoff.modulatable);
}

// Saves through a context that has only an output stream, in format 6 and at the model's current
// version. The bytes record what the given level includes; the tests here pass 2 for presets.
std::string block(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

// Format, version and level come from the caller and must match those used for writing, because
// the version decides which values are expected in the stream.
void read(EditorModel& m, const std::string& bytes, std::int32_t format, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{format, version, &in, nullptr, level};
  m.readState(ctx, true);
}

// Skips the leading 4-byte word, then counts 4-byte values: index 1 is bytes 8 to 11, which hold
// Type, since Enabled takes bytes 4 to 7. The string must hold at least 8 + 4 * valueIndex bytes.
// The memcpy avoids an unaligned or wrongly typed access.
std::int32_t intAt(const std::string& s, std::size_t valueIndex) {
  std::int32_t v;
  std::memcpy(&v, s.data() + 4 + 4 * valueIndex, 4);
  return v;
}
float floatAt(const std::string& s, std::size_t valueIndex) {
  float v;
  std::memcpy(&v, s.data() + 4 + 4 * valueIndex, 4);
  return v;
}

// A preset of this version: the word, "Enabled", Type, Cutoff, Q, Gain, the 300 modulation
// rows that presets keep, ..., then "Slope" after the multiplier rows.
TEST(FilterModel, PresetRestoresTheFiveValuesAndNotGto) {
  EffectHarness a(kCode);
  auto& fa = dynamic_cast<FilterEditorModel&>(a.model());
  fa.type.setValue(5, ChangeFlags::Interactive);
  fa.cutoff.setValue(1234.0f, ChangeFlags::Interactive);
  fa.q.setValue(2.5f, ChangeFlags::Interactive);
  fa.gain.setValue(-6.0f, ChangeFlags::Interactive);
  fa.slope.setValue(4, ChangeFlags::Interactive);
  fa.gto.setValue(77, ChangeFlags::Interactive);
  const std::string preset = block(a.model(), 2);
  EXPECT_EQ(intAt(preset, 1), 5);
  EXPECT_EQ(floatAt(preset, 2), 1234.0f);
  EXPECT_EQ(floatAt(preset, 3), 2.5f);
  EXPECT_EQ(floatAt(preset, 4), -6.0f);

  EffectHarness b(kCode);
  auto& fb = dynamic_cast<FilterEditorModel&>(b.model());
  // Differs from the 77 in the source model, so a final value of 5 shows that loading the preset
  // left this one alone.
  fb.gto.setValue(5, ChangeFlags::Interactive);
  read(b.model(), preset, 6, kModelVersion, 2);
  EXPECT_EQ(fb.type.getValue(), 5);
  EXPECT_EQ(fb.cutoff.getValue(), 1234.0f);
  EXPECT_EQ(fb.q.getValue(), 2.5f);
  EXPECT_EQ(fb.gain.getValue(), -6.0f);
  EXPECT_EQ(fb.slope.getValue(), 4);
  EXPECT_EQ(fb.gto.getValue(), 5);
}

// "Slope" joined the state at model version 1040: a 1039 preset has no value for it (the
// stream is one value shorter) and resets it; a 1040 preset carries it.
TEST(FilterModel, SlopeIsReadFromVersion1040On) {
  EffectHarness a(kCode);
  auto& fa = dynamic_cast<FilterEditorModel&>(a.model());
  fa.slope.setValue(3, ChangeFlags::Interactive);
  fa.type.setValue(2, ChangeFlags::Interactive);
  const std::string current = block(a.model(), 2);

  struct Case {
    std::int32_t version;
    std::int32_t slope;
  } cases[] = {{1039, 1}, {1040, 3}, {1051, 3}};
  for (const auto& c : cases) {
    EffectHarness b(kCode);
    auto& fb = dynamic_cast<FilterEditorModel&>(b.model());
    // Starting from 6 separates the outcomes: 1 means the load reset the slope, 3 means it was
    // read, and 6 would mean it was left untouched.
    fb.slope.setValue(6, ChangeFlags::Interactive);
    // Write the preset as that version stored it: drop the values the version did not have.
    std::string bytes;
    {
      std::ostringstream out(std::ios::binary);
      // Takes the version of the case, where block() would always use the model's current one.
      StateReadContext ctx{6, c.version, nullptr, &out, 2};
      a.model().writeState(ctx);
      bytes = out.str();
    }
    read(b.model(), bytes, 6, c.version, 2);
    EXPECT_EQ(fb.slope.getValue(), c.slope) << c.version;
    EXPECT_EQ(fb.type.getValue(), 2) << c.version;
  }
  EXPECT_FALSE(current.empty());
}

TEST(FilterModel, ChunksRoundTripAndTruncatedOnesLoadSafely) {
  EffectHarness a(kCode);
  a.setParameter(L"Type", 6);
  a.setParameter(L"Slope", 2);
  a.setParameter(L"Gain", 4.5f);
  const std::string state = a.saveState();
  EffectHarness b(kCode);
  ASSERT_TRUE(b.loadState(state));
  auto& fb = dynamic_cast<FilterEditorModel&>(b.model());
  EXPECT_EQ(fb.type.getValue(), 6);
  EXPECT_EQ(fb.slope.getValue(), 2);
  EXPECT_EQ(fb.gain.getValue(), 4.5f);
  // The cuts leave nothing, less than one 4-byte word, half the state, and all but the last byte.
  // Each gets a fresh harness, so no earlier load can influence the result.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, state.size() / 2, state.size() - 1}) {
    EffectHarness c(kCode);
    c.loadState(state.substr(0, cut));  // true or false, never a read past the end
    auto& fc = dynamic_cast<FilterEditorModel&>(c.model());
    // Whether or not the load succeeds, the slope must stay within 1 to 6, the range the cascade
    // is designed for.
    EXPECT_GE(fc.slope.getValue(), 1);
    EXPECT_LE(fc.slope.getValue(), 6);
  }
}

}  // namespace
}  // namespace corvessa::filter
