/*
 * Checks the formatters that turn modulation values into text and back, the mappers between a
 * value and its normalized position, and the limits of several modulator models. Most tests feed a
 * table of texts to parse and compare the numbers, then format chosen values and compare the text
 * exactly. Where a text cannot be read, parse gives a fallback value rather than an error. The
 * model tests set a parameter and read back its text or limited value.
 */
#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/modulation/ModulatorModels.h>

#include <gtest/gtest.h>

#include <cmath>

namespace corvessa {
namespace {

// The formatters write U+2212 as minus sign and U+202F, a narrow no-break space, before units.
// Expected texts must use the same characters, since the look-alikes "-" and " " compare unequal.
const std::wstring kMinus = L"\u2212";
const std::wstring kNnbsp = L"\u202F";

struct ParseCase {
  std::wstring text;
  std::int32_t value;
};

void expectParses(const ParameterFormatter<std::int32_t>& f, const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(f.parse(c.text), c.value) << "text '" << std::string(c.text.begin(), c.text.end()) << "'";
}

TEST(ModulationEnumerations, ModulatorTypeTextsParseByFirstKeyInValueOrder) {
  const auto& f = *formatters::modulatorType();
  // Case is ignored and a text may be a mere beginning; the lowest value that matches wins. So "s"
  // gives 7 although "Sample & Hold" is 11 and "Slew Limiter" 22, while "sample" and "slew" are
  // long enough to reach those. Empty, unknown or overlong texts give 0.
  expectParses(f, {{L"s", 7},           {L"lfo t", 20},  {L"midi", 16},  {L"mpe", 18},       {L"l", 2},
                   {L"LFO", 2},          {L"note", 3},    {L"note g", 13}, {L"", 0},          {L"Sample & Hold", 11},
                   {L"SAMPLE", 11},      {L"xyz", 0},     {L"lfo tablex", 0}, {L"slew", 22}, {L"group", 19}});
  EXPECT_EQ(f.format(11), L"Sample & Hold");
  EXPECT_EQ(f.format(22), L"Slew Limiter");
  // The values run from 0 to 22; outside them the text is empty.
  EXPECT_EQ(f.format(23), L"");
  EXPECT_EQ(f.format(-1), L"");
}

TEST(ModulationEnumerations, EveryEnumerationParsesItsPrefixes) {
  expectParses(*formatters::rangeMode(), {{L"b", 1}, {L"i", 2}, {L"", 0}, {L"U", 0}, {L"x", 0}});
  EXPECT_EQ(formatters::rangeMode()->format(3), L"");
  expectParses(*formatters::syncDenominator(), {{L"1", 4}, {L"3", 6}, {L"8T", 3}, {L"", 0}, {L"64", 0}, {L"4t", 1}});
  EXPECT_EQ(formatters::syncDenominator()->format(7), L"");
  expectParses(*formatters::syncMode(), {{L"S", 1}, {L"xyz", 0}, {L"freely", 0}, {L"fr", 0}});
  expectParses(*formatters::curveLoopMode(), {{L"f", 3}, {L"s", 2}, {L"r", 4}, {L"i", 1}, {L"o", 0}});
  expectParses(*formatters::randomVoiceMode(), {{L"ind", 1}, {L"u", 0}, {L"", 0}, {L"x", 0}});
  EXPECT_EQ(formatters::randomVoiceMode()->format(2), L"");
  // "n" stops at the entry with value 0, and the longer "note" is needed to reach 2. An unknown
  // text also gives 0, so a result of 0 does not prove a match.
  expectParses(*formatters::triggerMode(), {{L"LEG", 2 - 1}, {L"x", 0}, {L"n", 0}, {L"note", 2}, {L"a", 3}});
  EXPECT_EQ(formatters::triggerMode()->format(4), L"");
  expectParses(*formatters::referenceMode(), {{L"st", 2}, {L"s", 1}, {L"o", 0}, {L"q", 0}});
  expectParses(*formatters::velocityMode(), {{L"b", 2}, {L"r", 1}, {L"", 0}});
}

TEST(NoteFormatter, ParsesNoteNamesOctavesAndCents) {
  const NoteFormatter<std::int32_t> f;
  // A note is 12 * (octave + 1) plus its place in the octave, so G#2 is 36 + 8 = 44. A dash after
  // the name is a separator, not a sign: "C-1" is C1, 24. H means B, and a trailing number is
  // cents, cut to whole notes: 150 turns 69 into 70 and 50 changes nothing. Unreadable text gives
  // 69. The huge octave is limited to 1000000, hence 12 * 1000001 = 12000012.
  expectParses(f, {{L"C4", 60},          {L"c4", 60},      {L"C\u22124", 60}, {L"C-4", 60},  {L"C#4", 61},
                   {L"C\u266F4", 61},    {L"Db4", 61},     {L"D\u266D4", 61}, {L"H3", 59},   {L"A", 69},
                   {L"E#4", 65},         {L"Cb4", 59},     {L"C-1", 24},      {L"A4 150", 70}, {L"A4 50", 69},
                   {L"X5", 69},          {L"", 69},        {L"   ", 69},      {L"  g#2", 44}, {L"A4 1k", 79},
                   {L"C99999999999999", 12000012},
                   // The engine's own white space, not the process locale's: an em space leads too.
                   {L"\u2003C4", 60}});
}

TEST(NoteFormatter, ShowsNameAndOctave) {
  const NoteFormatter<std::int32_t> f;
  // Natural notes get the minus sign as separator before the octave and sharps do not. Note 0
  // therefore shows the separator followed by its octave -1.
  const std::vector<std::pair<std::int32_t, std::wstring>> cases{
      {24, L"C" + kMinus + L"1"}, {60, L"C" + kMinus + L"4"}, {61, L"C#4"},  {69, L"A" + kMinus + L"4"},
      {108, L"C" + kMinus + L"8"}, {127, L"G" + kMinus + L"9"}, {0, L"C" + kMinus + L"-1"}, {-1, L"B" + kMinus + L"-1"}};
  for (const auto& [note, text] : cases) EXPECT_EQ(f.format(note), text) << note;
}

TEST(LinExpMapper, SpeedScaleHasNoJumpAtTheSplit) {
  const LinExpMapper<float> m(0.0f, 100.0f);
  EXPECT_FLOAT_EQ(m.fromNormalized(1.0f), 100.0f);
  // Above the split the value is 100 * 2^(10 * (x - 1)), so 0.5 gives 100 / 32 = 3.125.
  EXPECT_NEAR(m.fromNormalized(0.5f), 3.125f, 1e-4);
  EXPECT_NEAR(m.toNormalized(1.0f), 0.33561f, 1e-5);
  EXPECT_NEAR(m.toNormalized(0.1f), 0.1f / 1.8400092f, 1e-6);
  EXPECT_NEAR(m.toNormalized(0.1f), 0.05435f, 1e-5);
  EXPECT_NEAR(m.fromNormalized(0.14426951f), 0.26545721f, 1e-6);
  EXPECT_NEAR(m.toNormalized(0.26545721f * 1.0001f), m.toNormalized(0.26545721f * 0.9999f), 1e-4);
  EXPECT_FLOAT_EQ(m.fromNormalized(0.0f), 0.0f);
  // The slew limiter's and envelope's time scale.
  const ExponentialMapper<float> seconds(0.0f, 10.0f, 0.005f);
  // The offset 0.005 keeps 0 on a logarithmic scale: the position is ln(0.105 / 0.005) / ln(10.005
  // / 0.005) = ln 21 / ln 2001, about 0.4005.
  EXPECT_NEAR(seconds.toNormalized(0.1f), 0.40052f, 1e-5);
  EXPECT_NEAR(seconds.fromNormalized(0.0f), 0.0f, 1e-7);
  EXPECT_NEAR(seconds.fromNormalized(1.0f), 10.0f, 1e-5);
}

TEST(ModulationFormatters, SubModelTextsShowAsTheirOwners) {
  ModulatorHistoryEditorModel history;
  history.modulatorPosition.setValue(1.5f, ChangeFlags::Interactive);
  EXPECT_EQ(history.modulatorPosition.getText(), L"1.500");
  NoteModulatorEditorModel note;
  note.range.setValue(12, ChangeFlags::Interactive);
  EXPECT_EQ(note.range.getText(), L"12" + kNnbsp + L"notes");
  note.center.setValue(61, ChangeFlags::Interactive);
  EXPECT_EQ(note.center.getText(), L"C#4");
  AudioFollowerEditorModel follower;
  follower.mode.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(follower.mode.getText(), L"Peak");
  GridSettingsEditorModel grid;
  // Values outside the range are moved to the nearest limit, 1 or 128 here, rather than refused.
  grid.xDivisions.setValue(500, ChangeFlags::Interactive);
  EXPECT_EQ(grid.xDivisions.getValue(), 128);
  grid.xDivisions.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(grid.xDivisions.getValue(), 1);
  UtilityMultiplyEditorModel multiply;
  multiply.multiplier.setValue(2000.0f, ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(multiply.multiplier.getValue(), 1000.0f);
  RateEditorModel rate;
  rate.rateNumerator.setValue(65, ChangeFlags::Interactive);
  EXPECT_EQ(rate.rateNumerator.getValue(), 64);
  EXPECT_FLOAT_EQ(RateConstants::beatValue(rate.rateDenominator.getValue()) * 4.0f, 1.0f);  // 4 x 1/4 beat
  // Index 7 lies past the denominators that have a text, and it counts as one whole beat.
  EXPECT_FLOAT_EQ(RateConstants::beatValue(7), 1.0f);
}

TEST(ModulationFormatters, SmallFormattersShowAndReadTheirTexts) {
  const LfoEditorModel lfo;
  EXPECT_EQ(lfo.smooth.getText(), L"0.20" + kNnbsp + L"%");
  EXPECT_EQ(lfo.frame.getText(), L"1");
  const WavetableFrameFormatter<float> frame;
  // Frames are stored from 0 and shown from 1, so 256 is read as 255. An offset is a difference
  // and is not shifted: 3 shows as +3.
  EXPECT_FLOAT_EQ(frame.parse(L"256"), 255.0f);
  EXPECT_EQ(frame.formatOffset(3.0f), L"+3");
  EXPECT_EQ(frame.format(254.0f), L"255");

  const MultiplierFormatter<float> multiplier(1);
  EXPECT_EQ(multiplier.format(1.0f), L"\u00D7 1.0");
  // 2.25 lies exactly between two one-decimal texts and goes to the even digit.
  EXPECT_EQ(multiplier.formatOffset(2.25f), L"+2.2");
  EXPECT_EQ(multiplier.formatOffset(-0.5f), kMinus + L"0.5");
  EXPECT_FLOAT_EQ(multiplier.parse(L"2k"), 2000.0f);

  const PhaseFormatter<float> phase;
  // Phase is stored in turns: 0.25 * 360 = 90 degrees.
  EXPECT_EQ(phase.format(0.25f), L"90\u00B0");
  EXPECT_EQ(phase.format(-0.5f), kMinus + L"180\u00B0");
  // Negative zero must not show a minus sign.
  EXPECT_EQ(phase.format(-0.0f), L"0\u00B0");
  EXPECT_EQ(phase.formatOffset(0.125f), L"+45\u00B0");
  EXPECT_EQ(phase.formatOffset(0.0f), L"+0\u00B0");
  EXPECT_FLOAT_EQ(phase.parse(L"90\u00B0"), 0.25f);
  EXPECT_FLOAT_EQ(phase.parse(kMinus + L"45"), -0.125f);
  // A comma is read as the decimal point: 1.5 / 360 = 0.0041667.
  EXPECT_NEAR(phase.parse(L"1,5"), 0.0041667f, 1e-7);
  EXPECT_FLOAT_EQ(phase.parse(L"abc"), 0.0f);

  const RawFormatter<bool> snap;
  EXPECT_EQ(snap.format(0), L"false");
  EXPECT_EQ(snap.format(1), L"true");
  expectParses(snap, {{L"true", 1}, {L"T", 1}, {L"false", 0}, {L"", 0}, {L"0", 0}, {L"yes", 0}});
}

// Only a non-empty beginning of "true" turns a switch on: a number does not, nor a blank before it.
TEST(ModulationFormatters, RawBoolReadsOnlyANonEmptyBeginningOfTrue) {
  expectParses(RawFormatter<bool>(), {{L"1", 0}, {L"2", 0}, {L"0.5", 0}, {L"1e3", 0}, {L" t", 0}, {L"true ", 0},
                                      {L"tr", 1}, {L"TRUE", 1}, {L"tRu", 1}, {L"truex", 0}, {L"f", 0}});
}

TEST(MacroFormatter, ShowsAndReadsPercentagesInItsRangeMode) {
  // Mode 0 shows the value v as 100 * v, mode 1 as 100 * (2v - 1) and mode 2 as 100 * (1 - v). So
  // 0.25 reads as -50 in mode 1 and 75 in mode 2, and parse undoes the same formula.
  struct Case {
    std::int32_t mode;
    float value;
    std::wstring text;
  };
  for (const Case& c : std::vector<Case>{{0, 0.5f, L"50"},
                                         {1, 0.5f, L"0"},
                                         {1, 0.25f, kMinus + L"50"},
                                         {2, 0.25f, L"75"},
                                         {2, 1.0f, L"0"},
                                         {0, 1.0f, L"100"}})
    EXPECT_EQ(MacroFormatter(c.mode).format(c.value), c.text + kNnbsp + L"%") << c.mode << " " << c.value;
  EXPECT_FLOAT_EQ(MacroFormatter(0).parse(L"50"), 0.5f);
  EXPECT_FLOAT_EQ(MacroFormatter(1).parse(kMinus + L"100"), 0.0f);
  EXPECT_FLOAT_EQ(MacroFormatter(2).parse(L"75"), 0.25f);
  // The signed form is the plain percent form of the stored value.
  EXPECT_EQ(MacroFormatter(1).formatOffset(0.25f), L"+25" + kNnbsp + L"%");
}

TEST(ModulationFormatter, WithoutASlotShowsPercent) {
  ModulationFormatter f;
  // With no slot to take a unit from, amounts are percentages with one decimal, and positive ones
  // carry a plus sign.
  EXPECT_EQ(f.format(0.25f), L"+25.0" + kNnbsp + L"%");
  EXPECT_EQ(f.format(-0.5f), kMinus + L"50.0" + kNnbsp + L"%");
  EXPECT_FLOAT_EQ(f.parse(L"25"), 0.25f);
}

}  // namespace
}  // namespace corvessa
