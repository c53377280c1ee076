/*
 * Checks JSON parsing and writing, Base64 coding, and the step that turns stored tag bytes into a
 * JSON dictionary and back. The Base64 and JSON tests pin exact bytes as well as round trips,
 * since two matching mistakes in a writer and its reader would cancel out. The tag data tests come
 * last and join the two: bytes are decoded from Base64, then parsed, and a refusal shows up as an
 * empty result plus a log line.
 */
#include <brvtag/Json.h>
#include <brvtag/TagData.h>

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

using namespace brvtag;

TEST(Json, SerializesCompactlyWithEscapedSlashes) {
  JsonValue v(JsonObject{{"a", JsonValue("x/y\"z\n")}, {"b", JsonValue(true)}, {"c", JsonValue(std::int64_t(-3))},
                         {"d", JsonValue(12500.0)}, {"e", JsonValue(0.25)}, {"f", JsonValue(JsonArray{})},
                         {"g", JsonValue(nullptr)}});
  // Whole doubles lose their fraction, so 12500.0 is written as 12500, while 0.25 keeps its
  // digits.
  EXPECT_EQ(v.serialize(), R"({"a":"x\/y\"z\n","b":true,"c":-3,"d":12500,"e":0.25,"f":[],"g":null})");
}

TEST(Json, ParsesWhatItWrites) {
  const std::string text = R"({"s":"a\/b \u00e9 \ud83d\ude00","n":[1,2.5,-3e2],"o":{"t":false}})";
  auto v = JsonValue::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("s")->string(), "a/b \xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_DOUBLE_EQ(v->find("n")->array()->at(2).toDouble(), -300.0);
  EXPECT_EQ(JsonValue::parse(v->serialize()), v);
}

TEST(Json, RefusesMalformedText) {
  // Besides cut-off text, the list holds a trailing comma, half a surrogate pair, text after a
  // complete value, a number with a leading zero and a raw control character inside a string.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\\ud800\"", "tru", "{\"a\":1}x", "01x", "\"\x01\""}) {
    std::string error;
    EXPECT_FALSE(JsonValue::parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(Json, BoundsNesting) {
  // A parser that recursed for each bracket without a limit could run out of stack here, while
  // forty levels must still be accepted.
  EXPECT_FALSE(JsonValue::parse(std::string(100000, '[')));
  EXPECT_TRUE(JsonValue::parse(std::string(40, '[') + std::string(40, ']')));
}

TEST(Base64, WritesLinesOf72AndAFinalLineFeed) {
  // The sizes sit around the line break: 54 bytes are 18 groups of three and fill 72 characters.
  // So 53 bytes give 17 / 18 + 1 = 1 line, 55 give 2 and 108 give 3.
  for (std::size_t n : {0u, 1u, 53u, 54u, 55u, 108u, 200u}) {
    const Bytes in(n, 'a');
    const Bytes out = encodeBase64(in);
    const std::string text = stringOf(out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Every line but the last is 72 characters; a multiple of 72 ends in two line feeds.
    std::size_t start = 0, lines = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
      const std::size_t len = nl - start;
      if (nl + 1 < text.size()) {
        EXPECT_EQ(len, 72u) << n;
      }
      start = nl + 1;
      ++lines;
    }
    // libb64 breaks after every 18 complete three-byte groups, then adds the final line feed.
    EXPECT_EQ(lines, n / 3 / 18 + 1) << n;
    EXPECT_EQ(decodeBase64(out), in) << n;
  }
  EXPECT_EQ(stringOf(encodeBase64(Bytes(54, 'a'))).substr(72), "\n\n");
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabet) {
  // Without the line breaks the text is YWFhYQ==, which is three letters from the first group and
  // one from the padded second.
  EXPECT_EQ(stringOf(decodeBase64(bytesOf("YW\nFh\r\nYQ==\n"))), "aaaa");
  EXPECT_TRUE(decodeBase64(bytesOf("\n\n\n")).empty());
}

TEST(TagData, LineFeedsOnlyReadAsNothing) { EXPECT_FALSE(jsonDictFromTagData(bytesOf("\n\n"))); }

TEST(TagData, NonJsonIsLoggedAndGivesNothing) {
  vl::log::Capture log;
  // The text is Base64 encoded first so that it gets past the decoder and fails in the JSON
  // parser; the log then quotes the decoded text.
  EXPECT_FALSE(jsonDictFromTagData(encodeBase64(bytesOf("{not json"))));
  EXPECT_TRUE(log.contains("failed to parse json data {not json with error:"));
}

TEST(TagData, ScalarIsNoDictionary) {
  vl::log::Capture log;
  EXPECT_FALSE(tagDataFromJsonDict(JsonValue(3)));
  EXPECT_TRUE(log.contains("Invalid generated json object: 3"));
}
