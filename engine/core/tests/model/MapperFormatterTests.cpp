/*
 * Tests the conversions between a parameter's value, its normalised 0..1 position and its text.
 * Mappers are checked for their curves, their rounding and what happens far outside the range;
 * formatters for the text they write and the text they accept. Tables of cases run through common
 * base interfaces, and several of the checking functions are plain functions, so that one test can
 * repeat them under a different global locale. Floats are compared exactly where the result must
 * be exact, and with a tolerance elsewhere.
 */
#include <corvessa/model/Formatters.h>
#include <corvessa/model/Mappers.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

namespace corvessa {
namespace {

// Formatted text puts a narrow no-break space before the unit and uses the real minus sign, not
// the ASCII hyphen. Parsing accepts both kinds of minus.
const std::wstring kUnitSpace = L"\u202F";
const std::wstring kMinus = L"\u2212";

TEST(Mappers, ExponentialAndLinExpConstants) {
  // The range spans a factor of 1024, or ten octaves. Half way is five octaves up: 20 * 32 = 640.
  ExponentialMapper<float> e(20.0f, 20480.0f);
  EXPECT_EQ(e.toNormalized(20.0f), 0.0f);
  EXPECT_NEAR(e.toNormalized(20480.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(e.fromNormalized(0.5f), 640.0f, 0.01f);

  // An exponential curve cannot reach 0, so a straight line covers the bottom. The numbers fit
  // together: logHigh - logLow is 6.9314718, and its reciprocal is normalizedTop, 0.14426951. The
  // curve has the value exp(logLow + 1) = 0.26545721 there, which is linearTop. The slope is
  // linearTop / normalizedTop = 1.84, so line and curve meet without a jump.
  LinExpMapper<float> l(0.0f, 100.0f);
  EXPECT_NEAR(l.linearTop, 0.26545721f, 1e-7f);
  EXPECT_NEAR(l.slope, 1.8400092f, 1e-6f);
  EXPECT_NEAR(l.logLow, -2.3263016f, 1e-6f);
  EXPECT_NEAR(l.logHigh, 4.6051702f, 1e-6f);
  EXPECT_NEAR(l.normalizedTop, 0.14426951f, 1e-7f);
  // Below normalizedTop the line applies: 0.1 * 1.8400092 = 0.184.
  EXPECT_NEAR(l.fromNormalized(0.1f), 0.18400092f, 1e-7f);
  EXPECT_NEAR(l.fromNormalized(1.0f), 100.0f, 1e-4f);
  EXPECT_NEAR(l.fromNormalized(l.normalizedTop), 0.26545721f, 1e-6f);
  // 0.1 and 0.26 lie on the straight part and the rest on the curve, so both inverse formulas are
  // used. The tolerance grows with the value.
  for (float v : {0.1f, 0.26f, 1.0f, 50.0f, 100.0f}) EXPECT_NEAR(l.fromNormalized(l.toNormalized(v)), v, v * 1e-5f);

  // An exponent of log2(6) puts 1.0 in the middle of the range: 0.5 raised to it is 1/6, and 6 *
  // 1/6 = 1.
  PowMapper<float> p(0.0f, 6.0f, std::log2(6.0f));
  EXPECT_NEAR(p.fromNormalized(0.5f), 1.0f, 1e-6f);
}

TEST(Mappers, IntegerStepsAndRawForms) {
  LinearMapper<std::int32_t> m(0, 6);
  EXPECT_EQ(m.fromNormalized(0.5f), 3);
  // Integer mappers round to the nearest step: 0.09 * 6 = 0.54 gives 1, while 0.08 * 6 = 0.48
  // gives 0.
  EXPECT_EQ(m.fromNormalized(0.09f), 1);
  EXPECT_EQ(m.fromNormalized(0.08f), 0);
  BoolMapper b;
  EXPECT_EQ(b.fromNormalized(0.49f), 0);
  EXPECT_EQ(b.fromNormalized(0.5f), 1);
  EXPECT_EQ(b.getStepCount(), 1);
  enum class Seven { A, B, C, D, E, F, G, Count };
  // The closing Count entry is not a value. Seven values have six steps between them.
  EXPECT_EQ(EnumMapper<Seven>().getStepCount(), 6);
  // A step count of 0 marks a continuous range.
  EXPECT_EQ(LinearMapper<float>(0, 1).getStepCount(), 0);

  LinearMapper<float> unit(0.0f, 1.0f);
  ParameterRawData out;
  unit.normalizedToRaw(1.5f, out);
  EXPECT_EQ(out.asFloat(), 1.0f);
  unit.normalizedToRawUnclamped(1.5f, out);
  EXPECT_EQ(out.asFloat(), 1.5f);
  m.doubleToRaw(-2.7, out);
  // doubleToRaw() cuts off the fraction towards zero, so -2.7 gives -2 where rounding would give
  // -3. It does not clamp to 0..6 either.
  EXPECT_EQ(out.asInt(), -2);
  EXPECT_EQ(unit.rawToNormalized(ParameterRawData::fromFloat(2.0f)), 1.0f);
}

// Every mapper clamps a normalised value into 0..1 before converting it: far outside (a host's
// 1e30) an integer step was undefined and came out at the wrong end. The forms that do not clamp
// saturate instead.
TEST(Mappers, ValuesFarOutsideZeroToOneLandAtTheEnds) {
  const LinearMapper<std::int32_t> steps(0, 6);
  const LinearMapper<std::int32_t> wide(-5, 1048576);
  const BoolMapper onOff;
  const LinearMapper<float> unit(0.0f, 1.0f);
  const ExponentialMapper<float> exponential(0.001f, 1.5f, 0.0f);
  const PowMapper<float> pow(0.0f, 1.0f, 2.0f);
  const LinExpMapper<float> linExp(0.0f, 20000.0f);
  const RawParameterMapper* all[] = {&steps, &wide, &onOff, &unit, &exponential, &pow, &linExp};
  for (const RawParameterMapper* m : all) {
    // Each input and its negative are compared with the results for exactly 1.0 and 0.0. Comparing
    // the raw bits lets one loop serve integer and float mappers alike.
    for (const float n : {1e30f, 2.0f, INFINITY, std::numeric_limits<float>::max()}) {
      ParameterRawData out, top;
      m->normalizedToRaw(n, out);
      m->normalizedToRaw(1.0f, top);
      EXPECT_EQ(out.bits, top.bits) << m->getMaximum() << " at " << n;
      m->normalizedToRaw(-n, out);
      m->normalizedToRaw(0.0f, top);
      EXPECT_EQ(out.bits, top.bits) << m->getMinimum() << " at " << -n;
    }
  }
  // The typed conversion does not clamp to the mapper's range, so the result is the limit of the
  // integer type and not 6. NaN has no nearest end and becomes 0.
  EXPECT_EQ(steps.fromNormalized(1e30f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(steps.fromNormalized(-1e30f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(steps.fromNormalized(NAN), 0);
  ParameterRawData out;
  steps.normalizedToRawUnclamped(1e30f, out);
  EXPECT_EQ(out.asInt(), std::numeric_limits<std::int32_t>::max());
  steps.doubleToRaw(1e300, out);
  EXPECT_EQ(out.asInt(), std::numeric_limits<std::int32_t>::max());
  steps.doubleToRaw(-1e300, out);
  EXPECT_EQ(out.asInt(), std::numeric_limits<std::int32_t>::min());
  unit.doubleToRaw(1e300, out);
  EXPECT_EQ(out.asFloat(), std::numeric_limits<float>::max());
}

TEST(Mappers, ReversedRangeClampsBySmallerAndLarger) {
  LinearMapper<float> r(1.0f, 0.0f);
  // With the ends given as 1 and 0, clamping has to sort them first. Taking the first as the lower
  // limit would push values to the wrong end.
  EXPECT_EQ(r.clamp(2.0f), 1.0f);
  EXPECT_EQ(r.clamp(-1.0f), 0.0f);
  EXPECT_EQ(r.toNormalized(1.0f), 0.0f);  // runs backwards
  // NaN compares false with both limits, yet the result must be usable: it comes out as the upper
  // end.
  EXPECT_EQ(LinearMapper<float>(20, 20000).clamp(NAN), 20000.0f);
}

// Holds integer and float formatters in one table, which is why value is a float. isInt must match
// the type of the formatter, because the raw data carries no type of its own.
struct FormatCase {
  const RawParameterFormatter* formatter;
  float value;  // read as the formatter's type
  bool isInt;
  std::wstring text;
};

// Goes through the raw entry point, where the formatter interprets 32 bits. An integer formatter
// given float bits would print a meaningless number.
std::wstring fmt(const RawParameterFormatter& f, float v, bool isInt) {
  return f.formatRaw(isInt ? ParameterRawData::fromInt(static_cast<std::int32_t>(v)) : ParameterRawData::fromFloat(v));
}

void expectFormats() {
  const PercentFormatter<float> percent(0, true);
  const HzFormatter<float> hz(false);
  // The first flag asks for a plus sign. The second makes the number count significant digits
  // instead of decimals. Without it an integer is printed in full: 1024 stays "1024" despite the
  // 3.
  const RawFormatter<std::int32_t> plain(false, false, 3, L"");
  const RawFormatter<float> twoDecimals(true, false, 2, L"dB");
  const RawFormatter<float> significant(false, true, 3, L"s");
  const FormatCase cases[] = {
      {&percent, 0.5f, false, L"50" + kUnitSpace + L"%"},
      {&percent, -0.25f, false, kMinus + L"25" + kUnitSpace + L"%"},
      {&hz, 440.0f, false, L"440" + kUnitSpace + L"Hz"},
      {&hz, 1234.5f, false, L"1.23" + kUnitSpace + L"kHz"},
      {&hz, 999.6f, false, L"1.00" + kUnitSpace + L"kHz"},
      {&hz, 0.0f, false, L"0.00" + kUnitSpace + L"Hz"},
      {&hz, 20000.0f, false, L"20.0" + kUnitSpace + L"kHz"},
      {&plain, 1024.0f, true, L"1024"},
      {&plain, -5.0f, true, kMinus + L"5"},
      {&twoDecimals, 1.5f, false, L"+1.50" + kUnitSpace + L"dB"},
      {&twoDecimals, -0.001f, false, kMinus + L"0.00" + kUnitSpace + L"dB"},  // negative, if only just
      {&twoDecimals, -3.0f, false, kMinus + L"3.00" + kUnitSpace + L"dB"},
      {&significant, 0.0123f, false, L"0.01" + kUnitSpace + L"s"},  // decimals capped at digits - 1
  };
  // The 999.6 Hz case is the delicate one: at three digits it would round to 1000, so it has to
  // take the next prefix and become "1.00 kHz".
  for (const auto& c : cases) EXPECT_EQ(fmt(*c.formatter, c.value, c.isInt), c.text) << c.value;
  // An offset shows its plus sign even though this formatter writes plain values without one.
  EXPECT_EQ(percent.formatOffset(0.5f), L"+50" + kUnitSpace + L"%");
}

void expectParses() {
  const PercentFormatter<float> percent(0, true);
  const RawFormatter<std::int32_t> plain(false, false, 3, L"");
  const RawFormatter<float> raw(false, false, 2, L"");
  const HzFormatter<float> hz(false);
  EXPECT_FLOAT_EQ(percent.parse(L"50"), 0.5f);
  // The "k" is applied before the percent scaling: 5k is 5000 percent, or 50.0.
  EXPECT_FLOAT_EQ(percent.parse(L"5k"), 50.0f);
  EXPECT_EQ(plain.parse(L"2k"), 2000);
  EXPECT_EQ(plain.parse(L"2 K"), 2000);
  EXPECT_EQ(plain.parse(L"abc"), 0);
  EXPECT_EQ(plain.parse(L"-5"), -5);
  EXPECT_EQ(plain.parse(kMinus + L"5"), -5);
  // A comma counts as a decimal separator and not as a thousands mark, so "1,5" is one and a half,
  // and an integer keeps the 1.
  EXPECT_EQ(plain.parse(L"1,5"), 1);
  EXPECT_FLOAT_EQ(raw.parse(L"1,5"), 1.5f);
  EXPECT_FLOAT_EQ(hz.parse(L"1.5 kHz"), 1500.0f);
  // Text ahead of the number is skipped.
  EXPECT_FLOAT_EQ(hz.parse(L"gain 440"), 440.0f);
}

// Thousands of a number past about two million once overflowed a 32-bit integer (undefined
// behaviour; a wrapped, even negative, value); a number too long to hold read as 0.
TEST(Formatters, IntegerTextBeyondTheRangeParsesToItsLimit) {
  const RawFormatter<std::int32_t> plain(false, false, 3, L"");
  const std::int32_t most = std::numeric_limits<std::int32_t>::max();
  const std::int32_t least = std::numeric_limits<std::int32_t>::min();
  // The limit falls between two of the cases: 2147483k is 2147483000 and still fits under
  // 2147483647, while 2147484k does not and is held at the maximum.
  const struct {
    std::wstring text;
    std::int32_t value;
  } cases[] = {
      {L"3000000k", most},          {L"-3000000k", least},   {kMinus + L"3000000 K", least},
      {L"2147483k", 2147483000},    {L"2147484k", most},     {L"99999999999", most},
      {L"-99999999999", least},     {L"99999999999k", most}, {L"2147483647", most},
  };
  for (const auto& c : cases) EXPECT_EQ(plain.parse(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

// Unlike the raw cases further up, these tables call the typed float interface, so no flag for the
// type is needed. The formatters are borrowed and must outlive the table.
struct TextCase {
  const ParameterFormatter<float>* formatter;
  float value;
  std::wstring text;
};

struct ParseCase {
  const ParameterFormatter<float>* formatter;
  std::wstring text;
  float value;
};

// The time, pan, decibel and plain-number formatters the effects share.
void expectSharedFormatterTexts() {
  // The unit changes to seconds at the point where three digits would round up to 1000 ms, and
  // small values stop at two decimals, so 0.0004 gives "0.40 ms".
  const MsFormatter<float> ms;
  // The side letter replaces the sign, so -0.5 has no minus. Only an exact zero of either sign is
  // the centre; 0.004 rounds to 0 % but still says R.
  const PanFormatter<float> pan;
  // The input is a linear gain: 0.5 gives 20 * log10(0.5) = -6.02. Zero, negative values and NaN
  // have no logarithm to show and read as minus infinity, with an ordinary space before the unit.
  const DbFormatter<float> db(2, true);
  const DbFormatter<float> dbBare(1, false);
  const RawFormatter<float> three(false, false, 3, L"");
  const RawFormatter<float> plusDb(true, false, 2, L"dB");
  const RawFormatter<float> sig(false, true, 3, L"");
  // A negative number of decimals acts like none: 2.5 becomes "2", rounding the tie to the even
  // digit, and -7.75 becomes 8 with a minus.
  const RawFormatter<float> wholes(false, false, -2, L"");
  // The largest float below the switch to seconds. It must still print as 999 ms.
  const float belowOne = std::nextafter(0.9995f, 0.0f);
  const TextCase cases[] = {
      {&ms, 0.023f, L"23.0" + kUnitSpace + L"ms"},
      {&ms, 0.5f, L"500" + kUnitSpace + L"ms"},
      {&ms, 1.0f, L"1.00" + kUnitSpace + L"s"},
      {&ms, 2.56f, L"2.56" + kUnitSpace + L"s"},
      {&ms, 0.001f, L"1.00" + kUnitSpace + L"ms"},
      {&ms, 0.0f, L"0.00" + kUnitSpace + L"ms"},
      {&ms, 0.0004f, L"0.40" + kUnitSpace + L"ms"},
      {&ms, 0.99951f, L"1.00" + kUnitSpace + L"s"},
      {&ms, belowOne, L"999" + kUnitSpace + L"ms"},
      {&ms, 1234.0f, L"1230" + kUnitSpace + L"s"},
      {&ms, -0.023f, kMinus + L"23.0" + kUnitSpace + L"ms"},
      {&pan, -0.5f, L"50" + kUnitSpace + L"%" + kUnitSpace + L"L"},
      {&pan, 0.25f, L"25" + kUnitSpace + L"%" + kUnitSpace + L"R"},
      {&pan, 0.0f, L"<C>"},
      {&pan, -0.0f, L"<C>"},
      {&pan, 0.004f, L"0" + kUnitSpace + L"%" + kUnitSpace + L"R"},
      {&db, 1.0f, L"+0.00" + kUnitSpace + L"dB"},
      {&db, 0.5f, kMinus + L"6.02" + kUnitSpace + L"dB"},
      {&db, 0.0f, kMinus + L"Inf dB"},
      {&db, -1.0f, kMinus + L"Inf dB"},
      {&db, NAN, kMinus + L"Inf dB"},
      {&dbBare, 2.0f, L"+6.0"},
      {&dbBare, 0.0f, kMinus + L"Inf"},
      {&three, 0.707f, L"0.707"},
      {&three, -0.5f, kMinus + L"0.500"},
      {&three, 0.0f, L"0.000"},
      {&three, -0.0f, L"0.000"},
      {&plusDb, 3.0f, L"+3.00" + kUnitSpace + L"dB"},
      {&sig, 1234.5f, L"1230"},
      {&sig, 12.34f, L"12.3"},
      {&sig, 0.5f, L"0.50"},
      {&sig, 0.0123f, L"0.01"},
      {&sig, 0.0f, L"0.00"},
      {&wholes, 2.5f, L"2"},
      {&wholes, -7.75f, kMinus + L"8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.formatter->format(c.value), c.text) << c.value;
  EXPECT_EQ(ms.formatOffset(0.023f), L"+23.0" + kUnitSpace + L"ms");
  // Pan and decibel texts already show their direction, so an offset looks the same as a value.
  // The plain formatter adds a plus, even for negative zero.
  EXPECT_EQ(pan.formatOffset(-0.5f), pan.format(-0.5f));
  EXPECT_EQ(db.formatOffset(0.5f), db.format(0.5f));
  EXPECT_EQ(three.formatOffset(0.707f), L"+0.707");
  EXPECT_EQ(three.formatOffset(0.0f), L"+0.000");
  EXPECT_EQ(three.formatOffset(-0.0f), L"+0.000");
}

void expectSharedFormatterParses() {
  // A bare number is taken as milliseconds. Just the unit "s" means seconds; "2 sec" does not
  // match it and is read as 2 ms.
  const MsFormatter<float> ms;
  // The letter L flips the sign of the number in front of it, so "-50 L" ends up on the right at
  // 0.5.
  const PanFormatter<float> pan;
  // Text without a number counts as 0 dB, which is a gain of 1.0 and not silence. "-6 dB" gives
  // 10^(-6 / 20) = 0.50118723.
  const DbFormatter<float> db(2, true);
  const RawFormatter<float> raw(false, false, 3, L"");
  const ParseCase cases[] = {
      {&ms, L"23", 0.023f},
      {&ms, L"23 ms", 0.023f},
      {&ms, L"1.5 s", 1.5f},
      {&ms, L"1,5 s", 1.5f},
      {&ms, L"1.5s", 1.5f},
      {&ms, L"2 sec", 0.002f},
      {&ms, L"", 0.0f},
      {&ms, kMinus + L"20 ms", -0.02f},
      {&pan, L"50" + kUnitSpace + L"%" + kUnitSpace + L"L", -0.5f},
      {&pan, L"30 R", 0.3f},
      {&pan, L"-30", -0.3f},
      {&pan, L"<C>", 0.0f},
      {&pan, L"-50 L", 0.5f},
      {&db, L"-6 dB", 0.50118723f},
      {&db, L"-inf", 0.0f},
      {&db, kMinus + L"Inf dB", 0.0f},
      {&db, L"loud", 1.0f},
      {&db, L"+0.00" + kUnitSpace + L"dB", 1.0f},
      {&raw, L"2.5k", 2500.0f},
      {&raw, L"2.5 K", 2500.0f},
      {&raw, L"1,5", 1.5f},
      {&raw, kMinus + L"3", -3.0f},
      {&raw, L"abc", 0.0f},
      {&raw, L"  7 dB", 7.0f},
      {&raw, L"5e2", 500.0f},
      {&raw, L".5", 0.5f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.formatter->parse(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(Formatters, SharedEffectFormatters) {
  expectSharedFormatterTexts();
  expectSharedFormatterParses();
}

TEST(Formatters, SharedInstances) {
  EXPECT_EQ(formatters::db()->decimals, 2);
  EXPECT_TRUE(formatters::db()->showUnit);
  EXPECT_EQ(formatters::ms()->format(0.023f), L"23.0" + kUnitSpace + L"ms");
  EXPECT_EQ(formatters::pan()->format(0.0f), L"<C>");
}

TEST(Mappers, PowMapperCurve) {
  const PowMapper<float> p(0.0f, 1.0f, 2.0f);
  // The two directions are inverse: with exponent 2 the value is the square of the position, so
  // 0.25 sits at 0.5.
  EXPECT_FLOAT_EQ(p.toNormalized(0.25f), 0.5f);
  EXPECT_FLOAT_EQ(p.fromNormalized(0.5f), 0.25f);
  EXPECT_EQ(p.toNormalized(0.0f), 0.0f);
  EXPECT_EQ(p.toNormalized(1.0f), 1.0f);
  EXPECT_EQ(p.rawToNormalized(ParameterRawData::fromFloat(-3.0f)), 0.0f);  // clamped before the curve
  ParameterRawData out;
  p.normalizedToRaw(2.0f, out);
  EXPECT_EQ(out.asFloat(), 1.0f);
}

// Only an exact zero loses its sign: a negative value that rounds to zero keeps its minus, so it
// never shows as a plain zero beside the "+0.00" of a true zero.
TEST(Formatters, NegativeValuesThatRoundToZeroKeepTheirMinus) {
  struct Case {
    double value;
    bool plusSign;
    int decimals;
    std::wstring text;
  } cases[] = {
      {-0.001, false, 2, kMinus + L"0.00"}, {-0.001, true, 2, kMinus + L"0.00"}, {-0.004, false, 3, kMinus + L"0.004"},
      {-0.0004, false, 3, kMinus + L"0.000"}, {-0.4, true, 0, kMinus + L"0"},   {-0.0, false, 2, L"0.00"},
      {-0.0, true, 2, L"+0.00"},              {0.001, true, 2, L"+0.00"},         {0.0, false, 2, L"0.00"},
  };
  for (const Case& c : cases) {
    std::wstring text;
    formatNumber(text, c.plusSign, c.decimals, L"", c.value);
    EXPECT_EQ(text, c.text) << c.value << " " << c.plusSign << " " << c.decimals;
  }
  // This gain is about -0.00009 dB. It rounds to 0.00 but lies below unity, so the minus stays.
  EXPECT_EQ(DbFormatter<float>(2, true).format(0.99999f), kMinus + L"0.00" + kUnitSpace + L"dB");
  EXPECT_EQ(RawFormatter<float>(false, false, 1, L"dB").format(-0.04f), kMinus + L"0.0" + kUnitSpace + L"dB");
}

TEST(Formatters, TextsAsWritten) { expectFormats(); }
TEST(Formatters, Parsing) { expectParses(); }

TEST(Formatters, SameUnderAGermanLocale) {
  const std::string german = test::germanLocale();
  if (german.empty()) GTEST_SKIP() << "no German locale could be made";
  // std::locale::global() hands back the previous locale. It is process-wide, so it has to be
  // restored at the end or later tests would run under the German one. The checks in between are
  // non-fatal and do not return early.
  const std::locale saved = std::locale::global(std::locale(german));
  // A German locale uses a decimal comma, so text built or parsed through the global locale would
  // differ from the tables here.
  expectFormats();
  expectParses();
  expectSharedFormatterTexts();
  expectSharedFormatterParses();
  std::locale::global(saved);
}

TEST(Formatters, BoolAndEnumParsing) {
  const BoolFormatter onOff(L"On", L"Off");
  EXPECT_EQ(onOff.parse(L"ON"), 1);
  // Case does not matter, but a mere beginning of "On" is not enough.
  EXPECT_EQ(onOff.parse(L"o"), 0);
  EXPECT_EQ(onOff.parse(L"off"), 0);
  EXPECT_EQ(onOff.parse(L""), 0);
  EXPECT_EQ(onOff.format(1), L"On");
  const EnumTableFormatter e({L"4", L"4t", L"8"});
  // "4" is also the start of "4t", so an entry has to match as a whole. Unknown text falls back to
  // entry 0, and an index past the table formats as empty text.
  EXPECT_EQ(e.parse(L"4"), 0);
  EXPECT_EQ(e.parse(L"4T"), 1);
  EXPECT_EQ(e.parse(L"x"), 0);
  EXPECT_EQ(e.format(5), L"");
  EXPECT_EQ(e.formatOffset(2), L"8");
  const NullFormatter<ModulationTargetId> n;
  EXPECT_EQ(n.format({1, 2}), L"");
  EXPECT_EQ(n.parse(L"7"), (ModulationTargetId{}));
}

TEST(Formatters, MetricPrefixWorkedValues) {
  std::wstring out;
  // The two flags before the value permit the "m" and "k" prefixes. Calls that reuse out replace
  // its content and do not append to it.
  formatWithMetricPrefix(out, false, 3, L"Hz", true, true, 0.5);
  EXPECT_EQ(out, L"500" + kUnitSpace + L"mHz");
  formatWithMetricPrefix(out, false, 3, L"Hz", false, true, 1000.0);
  EXPECT_EQ(out, L"1.00" + kUnitSpace + L"kHz");
  formatWithMetricPrefix(out, true, 3, L"", false, false, 12.345);
  EXPECT_EQ(out, L"+12.3");
}

// The caller gets the unit back with the prefix the value took, zero's "m" included.
TEST(Formatters, MetricPrefixHandsThePrefixedUnitBack) {
  struct Case {
    bool milli, kilo;
    double value;
    const wchar_t* text;
    const wchar_t* unit;
  } cases[] = {
      {false, true, 12345.0, L"12.3", L"kHz"},
      {true, false, 0.0123, L"12.3", L"mHz"},
      {false, true, 999.6, L"1.00", L"kHz"},
      {true, false, 0.0, L"0.00", L"mHz"},
      {false, false, 0.0123, L"0.01", L"Hz"},
  };
  for (const auto& c : cases) {
    // The unit argument is changed by the call, so it starts again from "Hz" for each case.
    // Otherwise the second one would begin with "kHz".
    std::wstring out, unit = L"Hz";
    formatWithMetricPrefix(out, false, 3, unit, c.milli, c.kilo, c.value);
    EXPECT_EQ(unit, c.unit) << c.value;
    EXPECT_EQ(out, c.text + kUnitSpace + c.unit) << c.value;
  }
}

// A ratio of 1/0 or an unset value reached the int conversion of an infinite logarithm.
TEST(Formatters, MetricPrefixOfNotANumberIsZeroAndInfinityStaysInfinite) {
  std::wstring out;
  std::wstring zero;
  formatWithMetricPrefix(zero, false, 3, L"Hz", true, true, 0.0);
  formatWithMetricPrefix(out, false, 3, L"Hz", true, true, std::numeric_limits<double>::quiet_NaN());
  // NaN is shown exactly like zero under the same settings, including the prefix zero takes.
  EXPECT_EQ(out, zero);
  formatWithMetricPrefix(out, false, 2, L"", false, false, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, L"inf");
  formatWithMetricPrefix(out, false, 2, L"", false, false, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, L"\u2212inf");
}

}  // namespace
}  // namespace corvessa
