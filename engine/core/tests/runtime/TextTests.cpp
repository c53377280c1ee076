/*
 * Pins down the text, version and random-number helpers by exact results. Stream tests feed
 * counted blocks, often with a count that disagrees with the payload, and check both the returned
 * bytes and the stream state. The text tests cover conversion, normalization, splitting and
 * natural ordering, mostly through small tables of input and expected output. Random-number tests
 * compare the generator with a hand-stepped recurrence and with libc, and a last test checks the
 * log text of a failed permission change.
 */
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vlplatform/Log.h>

#include <sstream>

namespace corvessa {
namespace {

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a signed 0xE2 would shift to a negative index, while here it gives
  // 14 and 2, shown as E2.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(Streams, WritesBlocksAndStrings) {
  std::ostringstream a, b;
  writeDataToStream("", a);
  EXPECT_EQ(hex(a.str()), "00 00 00 00");
  writeStringToStream(L"A\u20AC", b);
  // The little-endian count is in UTF-8 bytes, not characters: one for the letter and three for
  // the euro sign make 4.
  EXPECT_EQ(hex(b.str()), "04 00 00 00 41 E2 82 AC");
}

TEST(Streams, StringRoundTrip) {
  std::stringstream s;
  writeStringToStream(L"Gr\u00FC\u00DFe \U0001F3B5", s);
  EXPECT_EQ(readStringFromStream(s), L"Gr\u00FC\u00DFe \U0001F3B5");
}

// Count and payload are deliberately independent, so a test can announce more bytes than it
// supplies.
std::string block(std::uint32_t count, std::string_view payload) {
  std::ostringstream s;
  writeUInt32(s, count);
  s << payload;
  return s.str();
}

TEST(Streams, MaxLengthLimits) {
  {
    std::istringstream in(block(5, "hello"));
    try {
      // The announced 5 exceeds the limit of 4, so the reader throws before it consumes any
      // payload; only the four count bytes are gone.
      readDataFromStream(in, 4);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "readDataFromStream: Data longer than maxLength");
    }
    EXPECT_EQ(in.tellg(), 4);  // stands after the count
  }
  // The limit is inclusive, so 5 admits a block of 5, and 0 means no limit.
  for (std::uint32_t limit : {5u, 0u}) {
    std::istringstream in(block(5, "hello"));
    EXPECT_EQ(readDataFromStream(in, limit), "hello");
    EXPECT_TRUE(in.good());
  }
}

TEST(Streams, ForgedCountIsAShortReadWithoutAllocatingTheCount) {
  // A count of almost 4 GiB over three real bytes: the reader must neither allocate the count
  // nor throw; it returns what is there and reports failure through the stream.
  std::istringstream in(block(0xFFFFFFF0u, "abc"));
  const std::string data = readDataFromStream(in);
  EXPECT_EQ(data, "abc");
  // The bound of 1 MiB leaves room for a working chunk but not for the announced size.
  EXPECT_LT(data.capacity(), 1u << 20);
  EXPECT_TRUE(in.fail());
}

TEST(Streams, ShortCountField) {
  // The two bytes that arrived make the count 2; the block's bytes never come and stay zero.
  std::istringstream in(std::string("\x02\x00", 2));
  EXPECT_EQ(readDataFromStream(in), std::string(2, '\0'));
  EXPECT_TRUE(in.fail());
}

TEST(Streams, ShortBlockIsCountBytesWithTheMissingOnesZero) {
  struct Case {
    std::uint32_t count;
    std::string payload;
    std::uint32_t maxLength;
    std::string expected;
  };
  const std::string big(100000, 'x');
  const Case cases[] = {
      {5, "he", 0, std::string("he\0\0\0", 5)},
      {5, "he", 5, std::string("he\0\0\0", 5)},
      {3, "", 0, std::string(3, '\0')},
      // Beyond one chunk the caller's limit bounds the block: it keeps its length.
      {200000, big, 300000, big + std::string(100000, '\0')},
      // Without a limit a long block ends where the stream did.
      {200000, big, 0, big},
  };
  for (const Case& c : cases) {
    std::istringstream in(block(c.count, c.payload));
    const std::string data = readDataFromStream(in, c.maxLength);
    // Checking the length separately reports a wrong size as two numbers, next to strings that can
    // be 200000 characters long.
    EXPECT_EQ(data.size(), c.expected.size()) << c.count << " / " << c.maxLength;
    EXPECT_EQ(data, c.expected) << c.count << " / " << c.maxLength;
    EXPECT_TRUE(in.fail());
  }
}

TEST(Streams, ReadLineSkipsEmptyLines) {
  // The second call passes over the empty line, and the last line counts although no line break
  // ends it.
  std::istringstream in("a\r\n\r\nb");
  EXPECT_EQ(readLineFromStream(in), L"a");
  EXPECT_EQ(readLineFromStream(in), L"b");
}

TEST(Utf, ConversionsRoundTrip) {
  EXPECT_EQ(toUtf8(L""), "");
  EXPECT_EQ(fromUtf8(""), L"");
  const std::wstring astral = L"x\U0001D11Ey";
  // This character lies outside the BMP, so it takes four bytes in UTF-8 and a surrogate pair in
  // UTF-16.
  EXPECT_EQ(toUtf8(L"\U0001D11E").size(), 4u);
  EXPECT_EQ(toUtf16(L"\U0001D11E").size(), 2u);
  EXPECT_EQ(fromUtf8(toUtf8(astral)), astral);
  EXPECT_EQ(fromUtf16(toUtf16(astral)), astral);
  EXPECT_EQ(fromUtf8("\xC3"), L"");          // truncated sequence
  EXPECT_EQ(fromUtf8("\xC0\x80"), L"");      // overlong
  EXPECT_EQ(fromUtf16(u"\xD800"), L"");      // lone surrogate
}

// Compatibility forms are taken apart and the result is composed again: the ligature becomes two
// letters, while e plus a combining accent becomes one character.
TEST(Utf, NormalizeCompatibilityFoldsLigaturesAndWidths) {
  struct Case {
    std::wstring_view in, out;
  } cases[] = {
      {L"\uFB01ne", L"fine"},              // ligature
      {L"\uFF21\uFF42\uFF43", L"Abc"},     // full-width letters
      {L"x\u00B2", L"x2"},                 // superscript
      {L"e\u0301", L"\u00E9"},             // composed
      {L"\u2126", L"\u03A9"},              // ohm sign to omega
      {L"\U0001D400", L"A"},               // mathematical bold, outside the BMP
      {L"plain", L"plain"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeCompatibility(c.in), c.out) << toUtf8(c.in);
}

TEST(TextHelpers, TrimKeepsNoBreakAndThinSpace) {
  EXPECT_EQ(trim(L"\t a b \n"), L"a b");
  EXPECT_EQ(trim(L"\u00A0x\u2009"), L"\u00A0x\u2009");
}

TEST(TextHelpers, Split) {
  using V = std::vector<std::wstring>;
  // The first flag trims the pieces and the second drops empty ones. The extra parentheses stop
  // the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(split(L"a,,b", L',', false, false), (V{L"a", L"", L"b"}));
  EXPECT_EQ(split(L"a,,b", L',', false, true), (V{L"a", L"b"}));
  // Empty input still yields one empty piece, which disappears only when empty pieces are dropped.
  EXPECT_EQ(split(L"", L',', false, false), (V{L""}));
  EXPECT_EQ(split(L"", L',', false, true), V{});
  EXPECT_EQ(split(L"a,", L',', false, false), (V{L"a", L""}));
  EXPECT_EQ(split(L"a, b", L',', true, false), (V{L"a", L"b"}));
}

TEST(TextHelpers, PrefixSuffixContains) {
  EXPECT_TRUE(startsWith(L"abc", L""));
  EXPECT_FALSE(startsWith(L"ab", L"abc"));
  EXPECT_TRUE(endsWith(L"abc", L"bc"));
  EXPECT_TRUE(contains(L"abc", L""));
  EXPECT_TRUE(endsWithNarrow("a.conf", ".conf"));
}

TEST(TextHelpers, ToAsciiText) {
  // One input character may grow into several: the plus-minus sign becomes three, while the narrow
  // no-break space becomes an ordinary space.
  EXPECT_EQ(toAsciiText(L"\u00B13\u202FdB"), "+/-3 dB");
  EXPECT_EQ(toAsciiText(L"\u00ABx\u00BB"), "\"x\"");
  EXPECT_EQ(toAsciiText(L"caf\u00E9 \u2212\u2018"), "caf -'");
}

TEST(TextHelpers, Whitespace) {
  for (wchar_t c : {0x09, 0x0A, 0x0D, 0x20, 0x1680, 0x2000, 0x2008, 0x3000}) EXPECT_TRUE(isWhitespace(c)) << int(c);
  // Vertical tab, form feed and the no-break, figure and thin spaces are excluded, which agrees
  // with what trim leaves in place above.
  for (wchar_t c : {0x0B, 0x0C, 0xA0, 0x2007, 0x2009, 0x202F}) EXPECT_FALSE(isWhitespace(c)) << int(c);
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalCompare, Orders) {
  EXPECT_LT(naturalCompare(L"file2", L"file10"), 0);
  EXPECT_GT(naturalCompare(L"file10", L"file2"), 0);
  EXPECT_LT(naturalCompare(L"a", L"a1"), 0);
  // Equal numeric values still need an order, and the form without the leading zero comes first.
  EXPECT_LT(naturalCompare(L"1", L"01"), 0);
  EXPECT_EQ(naturalCompare(L"abc", L"abc"), 0);
  // Equal apart from case: the whole strings' case-sensitive collation decides, not 0.
  EXPECT_NE(naturalCompare(L"File2", L"file2"), 0);
  // Only the sign is compared, since the size of the result carries no promise; swapping the
  // arguments must flip it.
  EXPECT_EQ(sign(naturalCompare(L"File2", L"file2")), -sign(naturalCompare(L"file2", L"File2")));
}

TEST(NaturalSortKey, NumbersByLengthThenDigits) {
  EXPECT_LT(makeNaturalSortKey(L"x2"), makeNaturalSortKey(L"x10"));
  // Leading zeros count toward the length here: 007 has three digits and so sorts after 10,
  // despite its smaller value.
  EXPECT_GT(makeNaturalSortKey(L"007"), makeNaturalSortKey(L"10"));
}

// --- versions, codes, random -----------------------------------------------------------------

struct VersionCase {
  const wchar_t* text;
  std::uint32_t packed;
};

void expectVersions() {
  // The parts are packed as major << 16, minor << 8 and patch, so 2.10.1 is 131072 + 2560 + 1 =
  // 133633. Fewer than three parts give 0 for the whole version, while an empty or non-numeric
  // part counts as 0 by itself. A patch of 300 is 0x12C and spills into the minor byte, turning
  // 0x0102 into 0x0103 with 2C below.
  const VersionCase cases[] = {{L"1.2.3", 0x010203}, {L"2.0.11-beta", 0x02000B}, {L"1.2", 0},
                               {L"2.10.1", 133633},   {L"1.4.2", 66562},         {L"3.1", 0},
                               {L"1..2", 0x010002},   {L"x.2.3", 0x000203},      {L"1.2.300", 0x01032C}};
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.packed) << std::string(c.text, c.text + wcslen(c.text));
  EXPECT_EQ(formatVersion(0x01020A), L"1.2.10");
  EXPECT_EQ(formatVersion(0x00020100), L"2.1.0");
}

TEST(Version, PartsWorkedValues) { expectVersions(); }

TEST(Version, SameUnderClassicAndGermanLocales) {
  const std::locale saved = std::locale::global(std::locale::classic());
  expectVersions();
  const std::string german = test::germanLocale();
  if (german.empty()) GTEST_SKIP() << "no German locale could be made";
  // Setting a named global locale also changes the C locale, so parsing and formatting through
  // either library would show up here.
  std::locale::global(std::locale(german));
  expectVersions();
  std::locale::global(saved);
}

TEST(FourCharCode, RoundTrip) {
  // The first character lands in the highest byte, and text that is not exactly four characters
  // long gives 0.
  EXPECT_EQ(fourCharCodeFromString(L"abcd"), 0x61626364u);
  EXPECT_EQ(fourCharCodeToString(0x61626364u), L"abcd");
  EXPECT_EQ(fourCharCodeFromString(L"abc"), 0u);
  EXPECT_EQ(fourCharCodeFromString(L"abcde"), 0u);
  EXPECT_EQ(fourCharCodeToString(fourCharCodeFromString(L"qnlt")), L"qnlt");
}

// drand48's recurrence, stepped by hand.
std::uint64_t step(std::uint64_t s) { return (s * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1); }

TEST(LinearCongruentialRandom, FollowsTheDrand48Sequence) {
  LinearCongruentialRandom r(0);
  // From state 0 the recurrence yields 11, whose top 24 of 48 bits are all zero, hence exactly
  // 0.0.
  EXPECT_EQ(r.nextFloat(), 0.0f);
  EXPECT_EQ(r.getState(), 11u);
  std::uint64_t s = 11;
  for (int i = 0; i < 100; ++i) {
    s = step(s);
    // Twenty-four bits fit a float's precision, so the comparison can be exact and the result
    // stays below 1.
    EXPECT_EQ(r.nextFloat(), static_cast<float>(s >> 24) * 0x1p-24f);
  }
  EXPECT_EQ(r.getState(), s);
  s = step(s);
  // Each kind of draw takes the high end of the 48-bit state: 32 bits for an integer and the
  // topmost one for a bool.
  EXPECT_EQ(r.nextInt(), static_cast<std::int32_t>(static_cast<std::uint32_t>(s >> 16)));
  s = step(s);
  EXPECT_EQ(r.nextBool(), ((s >> 47) & 1) != 0);
  s = step(s);
  // For the power-of-two bound 8, the result is the low three bits of the top 31.
  EXPECT_EQ(r.nextInt(8), static_cast<std::int32_t>((s >> 17) & 7));
}

TEST(LinearCongruentialRandom, KnownValuesFromSeed) {
  // drand48 seeded through seed48 with the state 0x1234ABCD330E: the first values of the libc
  // generator, taken with erand48 on the same state.
  unsigned short xsubi[3] = {0x330E, 0xABCD, 0x1234};
  LinearCongruentialRandom r;
  r.setSeed(0x1234ABCD330EULL);
  for (int i = 0; i < 10; ++i) {
    const double libc = erand48(xsubi);
    // erand48 returns the state divided by 2^48, so multiplying restores the state exactly before
    // its top 24 bits are taken.
    EXPECT_EQ(r.nextFloat(), static_cast<float>(static_cast<std::uint64_t>(libc * 0x1p48) >> 24) * 0x1p-24f);
  }
}

TEST(LinearCongruentialRandom, SeedMaskingAndBounds) {
  LinearCongruentialRandom r;
  r.setSeed((1ULL << 48) + 5);
  EXPECT_EQ(r.getState(), 5u);
  // Unlike setSeed, the constructor stores the seed as given. The extra high bit vanishes at the
  // first draw, because the recurrence keeps 48 bits and higher ones cannot affect them.
  LinearCongruentialRandom unmasked((1ULL << 48) + 5);
  EXPECT_EQ(unmasked.getState(), (1ULL << 48) + 5);
  unmasked.nextFloat();
  EXPECT_EQ(unmasked.getState(), step(5));
  for (int i = 0; i < 1000; ++i) {
    const int v = r.nextInt(6);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 6);
    // Both forms exclude the upper bound, so this one yields -3 to 3.
    const int w = r.nextInt(-3, 4);
    EXPECT_GE(w, -3);
    EXPECT_LT(w, 4);
  }
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

TEST(MakeWorldWritable, FailureNamesThePathWhateverItsBytes) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"/nonexistent-folder/settings.conf", "/nonexistent-folder/settings.conf"},
      {"/nonexistent-folder/J\xC3\xB6rg.conf", "/nonexistent-folder/J\xC3\xB6rg.conf"},
      // Not UTF-8: each byte shows as its own character (0xFF as U+00FF).
      {"/nonexistent-folder/\xFF.conf", "/nonexistent-folder/\xC3\xBF.conf"},
  };
  for (const Case& c : cases) {
    // The capture must exist before the call whose message it is to see. The text after the colon
    // is left unchecked, as it is the reason for the failure.
    vl::log::Capture capture;
    makeWorldWritable(c.path);
    EXPECT_TRUE(capture.contains("Could not set permissions on '" + c.shown + "': ")) << c.shown;
  }
}

}  // namespace
}  // namespace corvessa
