/*
 * Tests the property list reader and writer through parse and write, entirely in memory. They
 * cover each kind of value, a round trip, independence from the locale, the error text for bad
 * input and the treatment of external entities.
 */
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace vl::plist;

namespace {
// Adds the XML header and the <plist> element, so that a test gives only the value inside.
std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}
}  // namespace

// The base64 text is broken across two lines on purpose, to cover white space within data.
TEST(Plist, ReadsEveryValueKind) {
  std::string error;
  auto v = parse(wrap(R"(<dict>
      <key>s</key><string>a &amp; b</string>
      <key>i</key><integer>-42</integer>
      <key>r</key><real>2.5</real>
      <key>t</key><true/><key>f</key><false/>
      <key>d</key><data>AAEC
      /w==</data>
      <key>when</key><date>2024-01-31T12:00:00Z</date>
      <key>a</key><array><integer>1</integer><string>two</string></array>
      <key>empty</key><dict/>
    </dict>)"),
                 &error);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(v->stringAt("s"), "a & b");
  // find gives null for a missing key, so a key lost in reading would crash here instead of
  // failing an expectation.
  EXPECT_EQ(v->find("i")->integer(), -42);
  EXPECT_EQ(v->find("r")->real(), 2.5);
  EXPECT_EQ(v->find("t")->boolean(), true);
  EXPECT_EQ(v->find("f")->boolean(), false);
  EXPECT_EQ(*v->find("d")->data(), (Data{0, 1, 2, 255}));
  EXPECT_EQ(v->find("when")->date()->iso8601, "2024-01-31T12:00:00Z");
  ASSERT_EQ(v->find("a")->array()->size(), 2u);
  EXPECT_EQ(*(*v->find("a")->array())[1].string(), "two");
  EXPECT_TRUE(v->find("empty")->dictionary()->empty());
  EXPECT_EQ(v->find("missing"), nullptr);
}

// The string holds characters that must be escaped, the five bytes need base64 padding, and the
// empty dictionary takes the short <dict/> form.
TEST(Plist, WriteThenReadGivesTheSameValue) {
  Dictionary d;
  d["name"] = "Peak <mender>";
  d["count"] = 7;
  d["gain"] = -0.25;
  d["on"] = true;
  d["blob"] = Data{1, 2, 3, 4, 5};
  d["list"] = Array{Value(1), Value("x"), Value(Dictionary{})};
  const Value original(d);
  auto back = parse(write(original));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
}

TEST(Plist, RealsIgnoreTheProcessLocale) {
  // A German locale writes "2,5": the file format always uses a point.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the German locale is missing (scripts/install-deps)";
  auto v = parse(wrap("<real>2.5</real>"));
  const std::string text = write(Value(0.5));
  // The locale belongs to the whole process, so it is put back before the assertions: a failing
  // ASSERT returns at once and would leave it German for later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->real(), 2.5);
  EXPECT_NE(text.find("<real>0.5</real>"), std::string::npos);
}

TEST(Plist, MalformedInputGivesAClearError) {
  // Each case pairs a document with a part of the message it must cause. The first two fail in the
  // XML parser, the next two in the search for the top value, and the rest while reading elements.
  const struct {
    const char* name;
    std::string xml;
    const char* fragment;
  } cases[] = {
      {"not xml", "garbage", "malformed XML"},
      {"unclosed", "<plist><dict>", "malformed XML"},
      {"no plist root", "<dict/>", "no <plist>"},
      {"empty plist", "<plist></plist>", "empty"},
      {"bad integer", wrap("<integer>12x</integer>"), "bad integer"},
      {"bad real", wrap("<real>abc</real>"), "bad real"},
      {"bad data", wrap("<data>!!</data>"), "bad base64"},
      {"unknown element", wrap("<blob/>"), "unknown element"},
      {"key without value", wrap("<dict><key>a</key></dict>"), "key without value"},
      {"value without key", wrap("<dict><string>a</string></dict>"), "expected <key>"},
      {"too deep", wrap([] {
         std::string s;
         // 300 levels are well past the reader's limit of 256, and the tags are balanced, so depth
         // is the sole reason to fail.
         for (int i = 0; i < 300; ++i) s += "<array>";
         for (int i = 0; i < 300; ++i) s += "</array>";
         return s;
       }()),
       "too deep"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.xml, &error)) << c.name;
    // The case name is printed with a failure, since all cases share these two lines.
    EXPECT_NE(error.find(c.fragment), std::string::npos) << c.name << ": " << error;
  }
}

TEST(Plist, ExternalEntitiesAreNeverExpanded) {
  std::string error;
  auto v = parse("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                 "<plist><string>&x;</string></plist>",
                 &error);
  // Either the document is refused or the entity stays unexpanded; the file's text never appears.
  if (!v) {
    EXPECT_FALSE(error.empty());
  } else {
    ASSERT_TRUE(v->string());
    // A host name file normally ends with a newline, so one in the value would betray its content.
    EXPECT_EQ(v->string()->find('\n'), std::string::npos);
    EXPECT_TRUE(v->string()->empty() || *v->string() == "&x;");
  }
}
