/*
 * Checks how a VLTemplate is written to XML, read back, copied and kept in order by its setters.
 * Several cases start from fullTemplate(), whose known values reveal a dropped or mixed-up field,
 * and roundTrip() passes a template through real XML text before reading it again. Others hand
 * templateWithXMLElement() hand-made or shipped XML to pin down what it does with odd, missing or
 * repeated input. keyedValues() flattens an element into name and text pairs, so whole templates
 * can be compared in document order.
 */
#include <vlpipeline/Template.h>

#include <vlplatform/Log.h>

#include "PosixRegex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vl::pipeline::VLMultibandSettings;
using vl::pipeline::VLTemplate;

// A template with every field set to a distinct value.
std::shared_ptr<VLTemplate> fullTemplate() {
  auto t = VLTemplate::templateWithName("Full");
  t->info = "Line one\nwith <markup> & ]]> inside";
  t->isBuiltIn = true;
  t->isDefault = true;
  t->volumeThresholdPre = -30.5f;
  t->repairClippedPeaks = true;
  // Two decimals on purpose: the file keeps one, so -20.04 comes back as -20.0 and -3.06 as -3.1,
  // which the round trip test relies on.
  t->setClipThresholdVolumeLow(-20.04f);
  t->setClipThresholdVolumeHigh(-3.06f);
  t->clipThreshold = 98.5f;
  t->clipHeadroom = 1.5f;
  t->correctPitch = true;
  t->pitchThreshold = 15;
  t->pitchOption = 2;
  t->exciterOption = -1;
  t->multibandExpansion = true;
  t->setExpansionThresholdVolumeLow(-24);
  t->setExpansionThresholdVolumeHigh(-10);
  t->expansionTargetVolume = -12.34f;
  t->expansionHeadroom = 2;
  t->multibandCompression = true;
  t->compressionThresholdVolumeLow = -8;  // not kept ordered
  t->compressionThresholdVolumeHigh = -30;
  t->compressionTargetVolume = -9.5f;
  t->volumeLimiterThreshold = -11;
  t->volumeLimiterHeadroom = 0.3f;
  t->volumeLimiterCharacter = 2;
  for (VLMultibandSettings* s : {&t->expansionSettings, &t->compressionSettings}) {
    for (int b = 1; b <= 4; ++b) {
      auto* band = s->getBand(b);
      // Band 3, for example, gets threshold -27, gain 1.5, ratio 4, attack 0.003 and release 0.3.
      // Both stages receive the same numbers, so these values cannot tell a mix-up between the
      // stages.
      band->threshold = -30.0f + b;
      band->gain = 0.5f * b;
      band->ratio = 1.0f + b;
      band->attack = 0.001f * b;
      band->releaseValue = 0.1f * b;
    }
    // The midpoint setters push each other to stay ascending. 180, 1500 and 6000 already ascend,
    // so none of these calls disturbs a value set before it.
    s->setMidpoint34(6000);
    s->setMidpoint23(1500);
    s->setMidpoint12(180);
  }
  return t;
}

// Saves to a string and parses that string again, so escaping, CDATA and number formatting are
// exercised as well as the node tree. The result is null when the reader refuses the element.
std::shared_ptr<VLTemplate> roundTrip(const VLTemplate& t, pugi::xml_document* keep = nullptr) {
  pugi::xml_document document;
  t.XMLElement(document.append_child("Templates"));
  std::ostringstream text;
  document.save(text);
  pugi::xml_document reread;
  EXPECT_TRUE(reread.load_string(text.str().c_str()));
  auto back = VLTemplate::templateWithXMLElement(reread.document_element().child("Template"));
  if (keep) keep->reset(reread);
  return back;
}

TEST(Template, FreshTemplate) {
  VLTemplate t;
  ASSERT_TRUE(t.uniqueID);
  // The form of a random (version 4) UUID in upper case: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(vl::test::matchesExtended(*t.uniqueID, "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_NE(*t.uniqueID, *VLTemplate().uniqueID);
  EXPECT_FALSE(t.name);
  EXPECT_EQ(t.clipThresholdVolumeHigh(), 0.0f);
  EXPECT_TRUE(t.editable());
}

TEST(Template, XmlElementLayout) {
  pugi::xml_document document;
  // The returned node is only a handle into the document, so the document has to outlive every
  // check below.
  const pugi::xml_node e = fullTemplate()->XMLElement(document.append_child("Templates"));
  EXPECT_EQ(std::distance(e.attributes_begin(), e.attributes_end()), 2);
  EXPECT_STREQ(e.attribute("version").value(), "1");
  // Agrees with the fields fullTemplate() sets: 26 single values, 6 midpoints and 2 stages x 4
  // bands x 5 values = 40, together 72. A new stored field changes this count.
  EXPECT_EQ(std::distance(e.children().begin(), e.children().end()), 72);
  // 0.5 * 2 is written with its decimal even when it is whole, while an integer field such as
  // ExciterOption has none.
  EXPECT_STREQ(e.child("Expansion2Gain").text().get(), "1.0");
  EXPECT_STREQ(e.child("Compression4Release").text().get(), "0.4");
  EXPECT_STREQ(e.child("ExciterOption").text().get(), "-1");
  EXPECT_STREQ(e.child("ClippedPeaksMin").text().get(), "-20.0");
  EXPECT_EQ(e.child("Description").first_child().type(), pugi::node_cdata);
  // The band elements follow their stage's scalar elements.
  EXPECT_STREQ(e.child("ExpansionHeadroom").next_sibling().name(), "Expansion1Threshold");
  EXPECT_STREQ(e.child("CompressionOutput").next_sibling().name(), "Compression1Threshold");
  EXPECT_STREQ(e.last_child().name(), "OutputCharacter");
}

TEST(Template, RoundTripKeepsValuesToOneDecimal) {
  const auto t = fullTemplate();
  const auto back = roundTrip(*t);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->uniqueID, t->uniqueID);
  EXPECT_EQ(back->name, t->name);
  EXPECT_EQ(back->info, t->info);
  EXPECT_TRUE(back->isBuiltIn);
  EXPECT_TRUE(back->isDefault);
  EXPECT_FLOAT_EQ(back->volumeThresholdPre, -30.5f);
  EXPECT_FLOAT_EQ(back->clipThresholdVolumeLow(), -20.0f);
  EXPECT_FLOAT_EQ(back->clipThresholdVolumeHigh(), -3.1f);
  EXPECT_FLOAT_EQ(back->expansionTargetVolume, -12.3f);
  EXPECT_EQ(back->exciterOption, -1);
  EXPECT_EQ(back->pitchThreshold, 15);
  EXPECT_EQ(back->pitchOption, 2);
  // Low stays above High here: reading must not reorder the compression pair as it does the clip
  // and expansion pairs.
  EXPECT_FLOAT_EQ(back->compressionThresholdVolumeLow, -8);
  EXPECT_FLOAT_EQ(back->compressionThresholdVolumeHigh, -30);
  EXPECT_EQ(back->volumeLimiterCharacter, 2);
  EXPECT_FLOAT_EQ(back->volumeLimiterHeadroom, 0.3f);
  EXPECT_FLOAT_EQ(back->expansionSettings.midpoint12(), 180);
  EXPECT_FLOAT_EQ(back->compressionSettings.midpoint34(), 6000);
  EXPECT_FLOAT_EQ(back->compressionSettings.band3.ratio, 4);
  EXPECT_FLOAT_EQ(back->compressionSettings.band3.attack, 0.0f);  // 0.003 keeps one decimal
  // A second round trip changes nothing more.
  const auto again = roundTrip(*back);
  EXPECT_EQ(again->expansionSettings, back->expansionSettings);
  EXPECT_EQ(again->clipThresholdVolumeHigh(), back->clipThresholdVolumeHigh());
}

TEST(Template, VersionCheck) {
  struct Case {
    const char* attribute;
    bool accepted;
  };
  // The outcomes fit a number read from the front of the text and accepted up to 1: " 7x" counts
  // as 7 and is refused, "abc" has no digits, counts as 0 and passes, as does an absent attribute.
  for (const Case c : {Case{"2", false}, Case{"1", true}, Case{"0", true}, Case{nullptr, true}, Case{" 7x", false},
                       Case{"abc", true}}) {
    pugi::xml_document d;
    pugi::xml_node e = d.append_child("Template");
    if (c.attribute) e.append_attribute("version").set_value(c.attribute);
    e.append_attribute("uniqueId").set_value("ID");
    // Must exist before the template is read, or the refusal message would be logged with nothing
    // capturing it.
    vl::log::Capture log;
    auto t = VLTemplate::templateWithXMLElement(e);
    EXPECT_EQ(bool(t), c.accepted) << (c.attribute ? c.attribute : "none");
    if (!c.accepted) {
      EXPECT_TRUE(log.contains("cannot be opened"));
    }
  }
}

TEST(Template, ReadingRules) {
  pugi::xml_document d;
  // Each element stands for one reading rule: a repeated name, a reversed range, leading blanks
  // and a trailing unit, text without a number, a wrongly cased boolean, an integer out of range,
  // a NaN and an exponent.
  ASSERT_TRUE(d.load_string(R"(<Template version="1" uniqueId="X">
      <Name>First</Name><Name>Last</Name>
      <ClippedPeaksMin>-5</ClippedPeaksMin><ClippedPeaksMax>-12</ClippedPeaksMax>
      <ExpansionMin>  -3.5dB</ExpansionMin><ExpansionMax>nonsense</ExpansionMax>
      <PitchEnabled>TRUE</PitchEnabled><BuiltIn>true</BuiltIn>
      <PitchCents>99999999999</PitchCents><AnalysisVolume>nan</AnalysisVolume>
      <Expansion1Threshold>1e1</Expansion1Threshold>
    </Template>)"));
  auto t = VLTemplate::templateWithXMLElement(d.first_child());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "Last");
  EXPECT_EQ(t->uniqueID, "X");
  EXPECT_FALSE(t->info);
  // Min is applied first and sets Low to -5; Max then sets High to -12 and pulls Low down with it.
  // In the opposite order both would end at -5.
  EXPECT_EQ(t->clipThresholdVolumeLow(), -12.0f);  // both end at the Max value
  EXPECT_EQ(t->clipThresholdVolumeHigh(), -12.0f);
  EXPECT_EQ(t->expansionThresholdVolumeLow(), -3.5f);
  EXPECT_EQ(t->expansionThresholdVolumeHigh(), 0.0f);  // "nonsense" reads 0
  // Only the lower-case "true" counts, so "TRUE" reads as false.
  EXPECT_FALSE(t->correctPitch);
  EXPECT_TRUE(t->isBuiltIn);
  // Too large for an int, so it is held at the largest one instead of wrapping.
  EXPECT_EQ(t->pitchThreshold, 2147483647);
  EXPECT_EQ(t->volumeThresholdPre, 0.0f);
  EXPECT_EQ(t->expansionSettings.band1.threshold, 10.0f);
}

TEST(Template, MissingIdentifierKeepsAFreshOne) {
  pugi::xml_document d;
  pugi::xml_node e = d.append_child("Template");
  e.append_attribute("version").set_value("1");
  auto t = VLTemplate::templateWithXMLElement(e);
  ASSERT_TRUE(t && t->uniqueID);
  // 32 hexadecimal digits and 4 hyphens, the length of the identifier a new template makes for
  // itself.
  EXPECT_EQ(t->uniqueID->size(), 36u);
}

TEST(Template, MidpointCoupling) {
  VLMultibandSettings s;
  s.setMidpoint34(5000);
  s.setMidpoint23(1000);
  s.setMidpoint12(200);
  // Lowering the top midpoint below the others drags both down to 100; raising the lowest to 3000
  // further on pushes both up.
  s.setMidpoint34(100);
  EXPECT_EQ(s.midpoint12(), 100);
  EXPECT_EQ(s.midpoint23(), 100);
  EXPECT_EQ(s.midpoint34(), 100);
  s.setMidpoint12(3000);
  EXPECT_EQ(s.midpoint23(), 3000);
  EXPECT_EQ(s.midpoint34(), 3000);
  // Only the neighbour that would break the order moves: 12 falls from 3000 to 50, while 34
  // already lies above 50 and stays.
  s.setMidpoint23(50);
  EXPECT_EQ(s.midpoint12(), 50);
  EXPECT_EQ(s.midpoint34(), 3000);
  // The crossover is the upper edge of a band numbered from 1. Band 4 has no midpoint above it and
  // gets a huge limit, and numbers below 1 give 0.
  EXPECT_EQ(s.getBandCrossover(4), 1000000000.0f);
  EXPECT_EQ(s.getBandCrossover(0), 0.0f);
  EXPECT_EQ(s.getBandCrossover(-3), 0.0f);
  EXPECT_EQ(s.getBandCrossover(2), 50.0f);
  EXPECT_EQ(s.getBand(0), nullptr);
  EXPECT_EQ(s.getBand(5), nullptr);
  // The pointer leads into the settings object itself, so writes through it change the settings
  // and it must not outlive them.
  EXPECT_EQ(s.getBand(2), &s.band2);
}

TEST(Template, LoudnessRangeCoupling) {
  VLTemplate t;
  t.setClipThresholdVolumeLow(-20);
  t.setClipThresholdVolumeHigh(-30);
  EXPECT_EQ(t.clipThresholdVolumeLow(), -30);
  EXPECT_EQ(t.clipThresholdVolumeHigh(), -30);
  t.setExpansionThresholdVolumeHigh(-10);
  // The setter called last wins: Low at -5 lies above High at -10, so High rises to -5.
  t.setExpansionThresholdVolumeLow(-5);
  EXPECT_EQ(t.expansionThresholdVolumeHigh(), -5);
  // Plain fields without setters, so Low at -10 stays above High at -20.
  t.compressionThresholdVolumeLow = -10;
  t.compressionThresholdVolumeHigh = -20;
  EXPECT_EQ(t.compressionThresholdVolumeLow, -10);
}

TEST(Template, CopyHasNewIdentityAndDeepSettings) {
  const auto t = fullTemplate();
  const auto c = t->copy();
  EXPECT_NE(c->uniqueID, t->uniqueID);
  // The original is the default template, but its copy is not; the built-in mark, by contrast, is
  // carried over.
  EXPECT_FALSE(c->isDefault);
  EXPECT_EQ(c->isBuiltIn, t->isBuiltIn);
  EXPECT_EQ(c->name, t->name);
  EXPECT_EQ(c->info, t->info);
  EXPECT_EQ(c->expansionSettings, t->expansionSettings);
  EXPECT_NE(&c->expansionSettings.band1, &t->expansionSettings.band1);
  EXPECT_EQ(c->clipThresholdVolumeLow(), t->clipThresholdVolumeLow());
  EXPECT_EQ(c->compressionThresholdVolumeHigh, t->compressionThresholdVolumeHigh);
  EXPECT_EQ(c->volumeLimiterCharacter, t->volumeLimiterCharacter);
}

TEST(Template, UnitParameterValues) {
  const auto t = fullTemplate();
  const auto clip = t->clipRepairParameterValues();
  ASSERT_EQ(clip.size(), 2u);
  // The flag is not the list position: the first clip entry carries 1, the first pitch entry 0.
  EXPECT_EQ(clip[0].flag, 1);
  EXPECT_EQ(clip[0].value, 1.5f);
  EXPECT_EQ(clip[1].value, 98.5f);
  const auto pitch = t->pitchShiftParameterValues();
  ASSERT_EQ(pitch.size(), 2u);
  EXPECT_EQ(pitch[0].flag, 0);
  EXPECT_EQ(pitch[1].flag, 1);
  EXPECT_EQ(pitch[1].value, 2.0f);
}

TEST(Template, NumbersIgnoreTheProcessLocale) {
  // The toolkit switches to the user's locale; a decimal comma must not reach the file.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "the German locale is missing (scripts/install-deps)";
  pugi::xml_document document;
  const pugi::xml_node e = fullTemplate()->XMLElement(document.append_child("Templates"));
  // EXPECT rather than ASSERT, so a failure still reaches the line that restores the process-wide
  // locale for later tests.
  EXPECT_STREQ(e.child("AnalysisVolume").text().get(), "-30.5");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace

namespace {

// The child elements of a template element as (name, text) in document order.
std::vector<std::pair<std::string, std::string>> keyedValues(const pugi::xml_node& element) {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // Skips comments, which the shipped file contains and a written template does not.
    if (child.type() != pugi::node_element) continue;
    std::string text;
    // Text holding "]]>" cannot sit in a single CDATA section, so the parts are joined instead of
    // taking just the first.
    for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling()) text += part.value();
    out.emplace_back(child.name(), text);
  }
  return out;
}

std::string saved(const pugi::xml_document& document) {
  std::ostringstream text;
  document.save(text);
  return text.str();
}

}  // namespace

// The shipped file carries comments, so a written copy is not the same bytes: every template is
// written back with the same keys in the same order and the same texts, and writing what was
// read back gives the same bytes again.
TEST(Template, ShippedTemplatesReadAndWriteBackKeyByKey) {
  pugi::xml_document shipped;
  ASSERT_TRUE(shipped.load_file((std::string(VL_RESOURCES_SOURCE_DIR) + "/Templates.xml").c_str()));
  pugi::xml_document written;
  pugi::xml_node root = written.append_child("Templates");
  int count = 0;
  for (pugi::xml_node e : shipped.document_element().children("Template")) {
    SCOPED_TRACE(e.child("Name").text().get());
    const auto t = VLTemplate::templateWithXMLElement(e);
    ASSERT_TRUE(t);
    const pugi::xml_node back = t->XMLElement(root);
    EXPECT_STREQ(back.attribute("version").value(), e.attribute("version").value());
    EXPECT_STREQ(back.attribute("uniqueId").value(), e.attribute("uniqueId").value());
    EXPECT_EQ(keyedValues(back), keyedValues(e));
    ++count;
  }
  // Without this, a file with no Template elements would pass, since the loop would check nothing.
  EXPECT_GE(count, 3);

  pugi::xml_document rewritten;
  pugi::xml_node again = rewritten.append_child("Templates");
  for (pugi::xml_node e : written.document_element().children("Template"))
    VLTemplate::templateWithXMLElement(e)->XMLElement(again);
  EXPECT_EQ(saved(rewritten), saved(written));
}

// A copy holds every value of the original: written out, only the identifier and "Default" differ.
TEST(Template, CopyWritesTheSameValues) {
  const auto t = fullTemplate();
  const auto c = t->copy();
  pugi::xml_document a, b;
  // The identifier is an attribute, which keyedValues() leaves out, so only "Default" has to be
  // adjusted before comparing.
  auto original = keyedValues(t->XMLElement(a.append_child("Templates")));
  auto copied = keyedValues(c->XMLElement(b.append_child("Templates")));
  for (auto& [key, text] : original)
    if (key == "Default") text = "false";
  EXPECT_EQ(copied, original);
}
