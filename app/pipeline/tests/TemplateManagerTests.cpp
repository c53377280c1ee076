/*
 * Checks how a template list is read from XML, merged, selected, changed and written back, and how
 * the settings store and the per-user data folder behave around it. Tests put real files in a
 * temporary folder, build a manager on them and then look at its list, the captured log and the
 * bytes left on disk. The manager loads in its constructor, so files, environment variables and a
 * log capture meant to see the load must be in place before it. Adding or importing a template
 * saves at once, so the user's file can be read back straight after. Three fallback templates fill
 * the list when neither file exists, which is why the first added one is often found at index 3.
 */
#include <vlpipeline/TemplateManager.h>

#include "TestSupport.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <vector>
#include <optional>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::ScopedDefaults;
using vl::pipeline::testing::TempFolder;
using vl::pipeline::testing::readFile;
using vl::pipeline::testing::writeFile;

// Points into the source tree through a path set at build time, so tests read the very list that
// ships rather than a sample.
const std::string kShippedTemplates = std::string(VL_RESOURCES_SOURCE_DIR) + "/Templates.xml";

// Neither XML file exists at first: a test writes the ones it needs before it builds a manager.
// The folder is declared before the defaults because they are constructed from it, and so it also
// outlives them.
struct TemplateFixture {
  TempFolder folder;
  ScopedDefaults defaults{folder};
  VLTemplateManager::Locations locations() const {
    return {folder / "builtin.xml", folder / "user.xml"};
  }
};

// A template without a name shows as "?", so it still takes its place in a compared list instead
// of vanishing from it.
std::vector<std::string> names(const TemplateList& list) {
  std::vector<std::string> n;
  for (const auto& t : list) n.push_back(t->name.value_or("?"));
  return n;
}

// Serialises through each template's own XMLElement instead of the manager's save, so a test can
// choose the root name, cut the text anywhere or put a template marked built-in into the user's
// file.
std::string templatesDocument(const std::string& root, const std::vector<std::shared_ptr<VLTemplate>>& list) {
  pugi::xml_document d;
  pugi::xml_node r = d.append_child(root.c_str());
  for (const auto& t : list) t->XMLElement(r);
  std::ostringstream s;
  d.save(s);
  return s.str();
}

// The fallbacks count as the user's own, not as built-in, so a later save writes them to the
// user's file as well.
TEST(TemplateManager, NoFilesGiveThreeFallbacks) {
  TemplateFixture f;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  EXPECT_EQ(names(m.templates()), (std::vector<std::string>{"One", "Two", "Three"}));
  // With nothing stored as the selection, the first template is the answer. The pointers are
  // compared, so it must be the very object in the list, not an equal copy.
  EXPECT_EQ(m.selectedTemplate(), m.templates()[0]);
  EXPECT_FALSE(m.templates()[0]->isBuiltIn);
}

TEST(TemplateManager, ShippedTemplatesLoadWithEveryFieldSet) {
  const auto list = VLTemplateManager::loadTemplatesFromFile(kShippedTemplates);
  // Must stop the test when it fails: the loudness comparison at the end indexes up to list[2].
  ASSERT_GE(list.size(), 3u);
  for (const auto& t : list) {
    SCOPED_TRACE(t->name.value_or("?"));
    EXPECT_TRUE(t->isBuiltIn);
    // 36 is the length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(t->uniqueID->size(), 36u);
    EXPECT_FALSE(t->info.value_or("").empty());
    EXPECT_TRUE(t->repairClippedPeaks);
    EXPECT_LT(t->clipThresholdVolumeLow(), t->clipThresholdVolumeHigh());
    EXPECT_GE(t->clipThreshold, 95.0f);
    EXPECT_LE(t->clipThreshold, 100.0f);
    EXPECT_GT(t->clipHeadroom, 0.0f);
    EXPECT_LE(t->clipHeadroom, 10.0f);
    EXPECT_TRUE(t->correctPitch);
    EXPECT_GT(t->pitchThreshold, 0);
    EXPECT_LT(t->volumeLimiterThreshold, 0.0f);
    EXPECT_GT(t->volumeLimiterHeadroom, 0.0f);
    // The three midpoints separate four neighbouring bands, so they must rise strictly; two equal
    // ones would leave a band with no width. A ratio of 1 is allowed and leaves the level as it
    // is.
    for (const VLMultibandSettings* s : {&t->expansionSettings, &t->compressionSettings}) {
      EXPECT_GT(s->midpoint12(), 0.0f);
      EXPECT_LT(s->midpoint12(), s->midpoint23());
      EXPECT_LT(s->midpoint23(), s->midpoint34());
      for (const VLBandSettings* b : {&s->band1, &s->band2, &s->band3, &s->band4}) {
        EXPECT_LT(b->threshold, 0.0f);
        EXPECT_GE(b->ratio, 1.0f);
      }
    }
  }
  // Distinct recipes: the targets differ and rise from gentle to loud.
  EXPECT_LT(list[0]->volumeLimiterThreshold, list[1]->volumeLimiterThreshold);
  EXPECT_LT(list[1]->volumeLimiterThreshold, list[2]->volumeLimiterThreshold);
}

// Compares the serialised text of each template before and after, so a field that XMLElement
// writes but the loader drops or rounds shows up without being named here.
TEST(TemplateManager, ShippedTemplatesRoundTripThroughAnExport) {
  TempFolder folder;
  const auto list = VLTemplateManager::loadTemplatesFromFile(kShippedTemplates);
  ASSERT_TRUE(VLTemplateManager::saveTemplates(list, folder / "all.xml"));
  const auto again = VLTemplateManager::loadTemplatesFromFile(folder / "all.xml");
  ASSERT_EQ(again.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    pugi::xml_document a, b;
    list[i]->XMLElement(a);
    again[i]->XMLElement(b);
    std::ostringstream sa, sb;
    a.save(sa);
    b.save(sb);
    EXPECT_EQ(sa.str(), sb.str());
  }
  // An exported template file: one template, a new identifier.
  const auto exported = list[1]->copy();
  // saveTemplates writes whatever list it is given, built-in templates too; leaving those out is
  // the work of saveUserTemplates.
  ASSERT_TRUE(VLTemplateManager::saveTemplates({exported}, folder / "Standard.vltemplate"));
  const std::string text = readFile(folder / "Standard.vltemplate");
  // rfind with position 0 can match at the start only, so this reads as "begins with".
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  const auto back = VLTemplateManager::loadTemplatesFromFile(folder / "Standard.vltemplate");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->uniqueID, exported->uniqueID);
  EXPECT_NE(back[0]->uniqueID, list[1]->uniqueID);
  EXPECT_EQ(back[0]->compressionSettings, list[1]->compressionSettings);
}

// The built-in mark is stored in the XML and believed even when it comes from the user's file.
// Saving goes by that mark and not by the file a template came from, so a marked one in the user's
// file is gone after the next save.
TEST(TemplateManager, BuiltInThenUserAndSaveSkipsBuiltIn) {
  TemplateFixture f;
  auto a = VLTemplate::templateWithName("Shipped");
  a->isBuiltIn = true;
  auto u1 = VLTemplate::templateWithName("Mine");
  auto u2 = VLTemplate::templateWithName("Marked built-in in the user file");
  u2->isBuiltIn = true;
  writeFile(f.folder / "builtin.xml", templatesDocument("Templates", {a}));
  writeFile(f.folder / "user.xml", templatesDocument("Other", {u1, u2}));  // any root name
  // One loaded template is enough to keep the fallbacks out: the list holds exactly the three from
  // the two files, built-in file first.
  VLTemplateManager m(f.locations(), f.defaults.shared());
  EXPECT_EQ(names(m.templates()), (std::vector<std::string>{"Shipped", "Mine", "Marked built-in in the user file"}));
  ASSERT_TRUE(m.saveUserTemplates());
  EXPECT_EQ(names(VLTemplateManager::loadTemplatesFromFile(f.folder / "user.xml")), (std::vector<std::string>{"Mine"}));
  struct stat st {};
  ASSERT_EQ(::stat((f.folder / "user.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // the user's file is the user's alone
}

TEST(TemplateManager, NewerVersionSkippedOthersLoad) {
  TemplateFixture f;
  // Skipping goes template by template: version 2 is passed over with a message, the element of
  // another name is ignored, and the version 1 template between them still loads.
  writeFile(f.folder / "user.xml", R"(<Templates>
    <Template version="2" uniqueId="A"><Name>Future</Name></Template>
    <Template version="1" uniqueId="B"><Name>Now</Name></Template>
    <NotATemplate/>
  </Templates>)");
  // Captures from before the constructor, since that is where the file is read and the message
  // logged.
  vl::log::Capture log;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  EXPECT_EQ(names(m.templates()), (std::vector<std::string>{"Now"}));
  EXPECT_TRUE(log.contains("Document version (2) cannot be opened"));
}

// Gives one template as text, so two can be compared in every field they write.
std::string elementText(const VLTemplate& t) {
  pugi::xml_document d;
  t.XMLElement(d);
  std::ostringstream s;
  d.save(s);
  return s.str();
}

// A damaged file (cut short while written, a slip in a hand edit) gave no template at all, and the
// one cut into must not come back with its missing fields read as zero.
TEST(TemplateManager, BrokenFilesAreLoggedAndKeepTheTemplatesClosedBeforeTheDamage) {
  TempFolder folder;
  const auto shipped = VLTemplateManager::loadTemplatesFromFile(kShippedTemplates);
  ASSERT_GE(shipped.size(), 2u);
  const std::string whole = templatesDocument("Templates", {shipped[0], shipped[1]});
  // The search starts after the first end tag because "<Template" also matches the opening of the
  // root "<Templates>".
  const std::size_t second = whole.find("<Template", whole.find("</Template>"));
  const std::size_t rootEnd = whole.rfind("</Templates>");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(rootEnd, std::string::npos);
  const std::string first = whole.substr(0, second);
  // Halfway between the start of the second template and the root's end tag, so the cut falls
  // inside the second while the first stays whole.
  const std::string cutInSecond = whole.substr(0, (second + rootEnd) / 2);
  const std::string afterFirst = whole.substr(second, rootEnd - second);
  // The count of templates expected back and a piece of the message expected in the log, for one
  // damaged text.
  struct Case {
    std::string name;
    std::string text;
    std::size_t kept;
    std::string log;
  };
  const std::string noRoot = "No root element found in: " + folder / "t.xml";
  // What counts is whether a template was closed before the damage. Taking 4 characters off before
  // the root's end tag removes the line break and "te>", leaving "</Templa": the second is not
  // closed, so 1 is kept. With just the root's end tag missing both are closed, so 2. After a
  // stray end tag the second is whole but lies beyond the damage, so 1. A text with no element at
  // all gets a message of its own.
  const std::vector<Case> cases = {
      {"cut short inside the second", cutInSecond, 1, "-[VLTemplateManager loadTemplatesFromFile:]: Error loading template"},
      {"cut short inside the second's end tag", whole.substr(0, rootEnd - 4), 1, "Error loading template"},
      {"an end tag in a comment of the cut one", first + "<Template version=\"1\"><!-- </Template> -->", 1,
       "Error loading template"},
      {"missing closing root tag", whole.substr(0, rootEnd), 2, "Error loading template"},
      {"stray end tag between", first + "</Foo>" + afterFirst + "</Templates>", 1, "Error loading template"},
      {"junk after", whole + "<<junk", 2, "Error loading template"},
      {"cut short inside the only one", "<Templates><Template>", 0, "Error loading template"},
      {"empty", "", 0, noRoot},
      {"only a comment", "<!-- only a comment -->", 0, noRoot},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", 0, noRoot},
      {"binary junk", std::string("\x01\x02<\x03\xff junk", 10), 0, "Error loading template"},
  };
  // Kept templates are a leading run of the shipped ones, so comparing by index shows both that
  // the right ones came back and that none of their fields was lost.
  for (const Case& c : cases) {
    writeFile(folder / "t.xml", c.text);
    vl::log::Capture log;
    const auto list = VLTemplateManager::loadTemplatesFromFile(folder / "t.xml");
    EXPECT_TRUE(log.contains(c.log)) << c.name;
    // Stops here on a wrong count, before the loop uses that count to index the shipped list.
    ASSERT_EQ(list.size(), c.kept) << c.name;
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(elementText(*list[i]), elementText(*shipped[i])) << c.name;
  }
  // A file that isn't there gives an empty list, the same result as one from which nothing could
  // be kept.
  EXPECT_TRUE(VLTemplateManager::loadTemplatesFromFile(folder / "missing.xml").empty());
}

TEST(TemplateManager, EntitiesAreNotExpandedFromOutside) {
  TempFolder folder;
  writeFile(folder / "secret.txt", "SECRET");
  writeFile(folder / "t.xml", "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY x SYSTEM \"file://" +
                                  (folder / "secret.txt") +
                                  "\">]><Templates><Template version=\"1\" uniqueId=\"A\"><Name>&x;</Name></Template></Templates>");
  // Whether the template loads at all is left open; the point is that no name carries the text of
  // the file the entity refers to.
  const auto list = VLTemplateManager::loadTemplatesFromFile(folder / "t.xml");
  for (const auto& t : list) EXPECT_EQ(t->name.value_or("").find("SECRET"), std::string::npos);
}

// The selection lives in the defaults as an identifier, not in the manager as a pointer, and is
// looked up in the list on each request.
TEST(TemplateManager, Selection) {
  TemplateFixture f;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  m.setSelectedTemplate(m.templates()[2]);
  EXPECT_EQ(f.defaults->stringForKey("selected template"), m.templates()[2]->uniqueID);
  EXPECT_EQ(m.selectedTemplate(), m.templates()[2]);

  f.defaults->setString("selected template", "NO-SUCH-ID");
  vl::log::Capture log;
  // This call must come before the two checks below: looking up the unknown identifier is what
  // logs the message and removes the stored value, after which the first template is returned.
  EXPECT_EQ(m.selectedTemplate(), m.templates()[0]);
  EXPECT_TRUE(log.contains("-[VLTemplateManager selectedTemplate]: No template with id 'NO-SUCH-ID' found"));
  EXPECT_FALSE(f.defaults->hasValue("selected template"));

  // A valid selection is stored first each time, so that the missing value afterwards proves it
  // was cleared and not simply never set.
  m.setSelectedTemplate(m.templates()[1]);
  m.setSelectedTemplate(nullptr);
  EXPECT_FALSE(f.defaults->hasValue("selected template"));
  auto anonymous = VLTemplate::templateWithName("x");
  // Without an identifier there is nothing to store, so selecting such a template clears the
  // selection just as null does.
  anonymous->uniqueID.reset();
  m.setSelectedTemplate(m.templates()[1]);
  m.setSelectedTemplate(anonymous);
  EXPECT_FALSE(f.defaults->hasValue("selected template"));
}

// Import takes the marks off what it reads: a template marked built-in in someone's export becomes
// the user's own and is therefore saved. Its identifier is kept, which is how a repeated import is
// noticed.
TEST(TemplateManager, ImportAppendsSavesAndReturnsTheLast) {
  TemplateFixture f;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  auto first = VLTemplate::templateWithName("Imported A");
  first->isBuiltIn = true;
  first->isDefault = true;
  auto second = VLTemplate::templateWithName("Imported B");
  ASSERT_TRUE(VLTemplateManager::saveTemplates({first, second}, f.folder / "two.vltemplate"));

  const auto last = m.importTemplatesFromFile(f.folder / "two.vltemplate");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name, "Imported B");
  // Three fallbacks and two imported ones; index 3 below is the first of the imported.
  EXPECT_EQ(m.templates().size(), 5u);
  EXPECT_FALSE(m.templates()[3]->isBuiltIn);
  EXPECT_FALSE(m.templates()[3]->isDefault);
  EXPECT_EQ(m.templates()[3]->uniqueID, first->uniqueID);
  // The user's file now holds everything that is not built in.
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(f.folder / "user.xml").size(), 5u);

  // The same file twice added two templates with one identifier each, so that selecting the
  // second selected the first. Now the second import adds nothing and names the ones there.
  std::vector<std::shared_ptr<VLTemplate>> there;
  const auto again = m.importTemplatesFromFile(f.folder / "two.vltemplate", &there);
  EXPECT_EQ(m.templates().size(), 5u);
  // The same object as the first time, so a caller that selects what import returns ends up on the
  // template already in the list.
  EXPECT_EQ(again, last);
  ASSERT_EQ(there.size(), 2u);
  EXPECT_EQ(there[0], m.templates()[3]);

  vl::log::Capture log;
  // A missing file gives null and a message, not an empty success.
  EXPECT_EQ(m.importTemplatesFromFile(f.folder / "nothing.vltemplate"), nullptr);
  EXPECT_TRUE(log.contains("does not exist"));
}

// One imported template whose name was 9 MiB froze the window and made a Templates.xml over the
// read limit, so that the next start set the user's templates aside. A template read holds a
// name and a description of bounded length (cut whole characters), and an identifier of a UUID's
// size; the user's file stays small and is read back whole.
TEST(TemplateManager, AnImportedTemplateHoldsANameAndDescriptionOfBoundedLength) {
  TemplateFixture f;
  // Each repeat is 8 bytes but 7 characters, as the "ö" takes two bytes, so a limit counted in
  // bytes and one counted in characters give different lengths.
  std::string name;
  while (name.size() < (9u << 20)) name += "Sch\xC3\xB6ne ";  // two-byte characters: cut whole
  auto huge = VLTemplate::templateWithName(name);
  huge->info = std::string(1u << 20, 'd');
  // Far over the size allowed for an identifier. The checks below expect a different one that
  // fits, whereas the name is shortened and keeps its beginning.
  huge->uniqueID = std::string(4096, 'A');
  // The control: a template within all limits must come through the same import unchanged,
  // identifier included.
  auto plain = VLTemplate::templateWithName("Plain");
  plain->info = "A short description.";
  writeFile(f.folder / "huge.vltemplate", templatesDocument("Templates", {huge, plain}));
  {
    VLTemplateManager m(f.locations(), f.defaults.shared());
    ASSERT_TRUE(m.importTemplatesFromFile(f.folder / "huge.vltemplate"));
    ASSERT_EQ(m.templates().size(), 5u);
    const auto& read = m.templates()[3];
    const std::string kept = read->name.value_or("");
    EXPECT_EQ(kept, name.substr(0, kept.size()));
    // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. For "ö",
    // 0xC3 & 0xC0 is 0xC0 and counts, while 0xB6 & 0xC0 is 0x80 and does not.
    const auto characters = std::count_if(kept.begin(), kept.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_EQ(std::size_t(characters), VLTemplate::kMaximumNameLength);
    // The description is plain ASCII, so here its size in bytes equals its number of characters.
    EXPECT_EQ(read->info.value_or("").size(), VLTemplate::kMaximumInfoLength);
    EXPECT_NE(read->uniqueID, huge->uniqueID);
    EXPECT_LE(read->uniqueID.value_or("").size(), VLTemplate::kMaximumUniqueIDLength);
    EXPECT_EQ(m.templates()[4]->name, "Plain");
    EXPECT_EQ(m.templates()[4]->info, "A short description.");
    EXPECT_EQ(m.templates()[4]->uniqueID, plain->uniqueID);
  }
  // The import itself wrote this file. Five templates with bounded texts must stay under 64 KiB,
  // although the imported file held more than 9 MiB.
  EXPECT_LT(readFile(f.folder / "user.xml").size(), std::size_t(64) << 10);
  // Starts as true so that the false expected below has to come from the load.
  bool unreadable = true;
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(f.folder / "user.xml", &unreadable).size(), 5u);
  EXPECT_FALSE(unreadable);
}

// A save larger than the application reads back replaced the old file: the next start set every
// template aside. Such a save fails, says why, and the old file stays.
TEST(TemplateManager, ASaveTheNextStartCouldNotReadKeepsTheOldFile) {
  TempFolder folder;
  ASSERT_TRUE(VLTemplateManager::saveTemplates({VLTemplate::templateWithName("Kept")}, folder / "user.xml"));
  const std::string before = readFile(folder / "user.xml");
  vl::log::Capture log;
  std::string why;
  // The name alone is 33 MiB, which puts the document over the read limit whatever else it holds.
  // The reason goes to both the caller's string and the log.
  EXPECT_FALSE(VLTemplateManager::saveTemplates({VLTemplate::templateWithName(std::string(33u << 20, 'n'))},
                                                folder / "user.xml", &why));
  EXPECT_NE(why.find("more than the"), std::string::npos) << why;
  EXPECT_TRUE(log.contains("Could not save templates"));
  // Compared inside EXPECT_TRUE, so a failure prints the short message instead of the contents of
  // both files.
  EXPECT_TRUE(readFile(folder / "user.xml") == before) << "the old file was replaced";
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename(), "user.xml") << "a temporary file stayed behind";
}

TEST(TemplateManager, AddRemoveByIdentity) {
  TemplateFixture f;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  auto t = VLTemplate::templateWithName("Extra");
  // A copy gets an identifier of its own, so the original's is put back to make two objects that
  // differ in nothing but their address.
  auto twin = t->copy();
  twin->uniqueID = t->uniqueID;
  m.addTemplate(t);
  m.addTemplate(twin);
  // A removal by identifier would find t first, or take both. Going by address leaves the three
  // fallbacks and t.
  m.removeTemplate(twin);
  ASSERT_EQ(m.templates().size(), 4u);
  EXPECT_EQ(m.templates()[3], t);
}

TEST(TemplateManager, FailedSaveKeepsListAndLogs) {
  TemplateFixture f;
  // The folder of the user's file doesn't exist, so every save fails. The template added below
  // still stays in the list; the failure shows in the log alone.
  VLTemplateManager m({f.folder / "builtin.xml", f.folder / "no-such-folder/user.xml"}, f.defaults.shared());
  vl::log::Capture log;
  m.addTemplate(VLTemplate::templateWithName("Extra"));
  EXPECT_EQ(m.templates().size(), 4u);
  EXPECT_TRUE(log.contains("Could not save templates"));
  // With no path for the user's file there is nowhere to save, which is reported as a failure and
  // not passed over as success.
  VLTemplateManager none({f.folder / "builtin.xml", std::nullopt}, f.defaults.shared());
  EXPECT_FALSE(none.saveUserTemplates());
}

// A save puts a new file under the name instead of opening the old one for writing, so a link at
// that name is replaced and its target keeps its content.
TEST(TemplateManager, SaveReplacesALinkInsteadOfWritingThroughIt) {
  TempFolder folder;
  writeFile(folder / "elsewhere.txt", "keep me");
  ASSERT_EQ(::symlink((folder / "elsewhere.txt").c_str(), (folder / "user.xml").c_str()), 0);
  ASSERT_TRUE(VLTemplateManager::saveTemplates({VLTemplate::templateWithName("A")}, folder / "user.xml"));
  EXPECT_EQ(readFile(folder / "elsewhere.txt"), "keep me");
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(folder / "user.xml").size(), 1u);
}

// The built-in mark outranks the name: "zulu" comes before "Alpha" because it is built in. Names
// decide the order within each group.
TEST(TemplateManager, SortKeys) {
  TemplateList list{VLTemplate::templateWithName("beta"), VLTemplate::templateWithName("Alpha"),
                    VLTemplate::templateWithName("zulu"), VLTemplate::templateWithName("Gamma")};
  list[2]->isBuiltIn = true;
  list[3]->isBuiltIn = true;
  VLTemplateManager::sortTemplates(list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Gamma", "zulu", "Alpha", "beta"}));
}

TEST(TemplateManager, UserTemplatesLiveInThePerUserDataFolder) {
  TempFolder folder;
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied before the variable changes, because setenv may invalidate the pointer getenv returned.
  // From here on that pointer serves just to tell whether the variable was set.
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  // The test program lies outside the application folder: name the bundle of the build tree.
  setenv("VELMORA_MAIN_BUNDLE", std::filesystem::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
  // Reads the environment set above, and also creates the data folder, which the checks below find
  // with mode 0700.
  const auto locations = VLTemplateManager::standardLocations();
  ASSERT_TRUE(locations.userTemplatesPath);
  EXPECT_EQ(*locations.userTemplatesPath, folder / "data/Velmora/Templates.xml");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "data/Velmora").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(locations.builtInTemplatesPath, std::string(VL_APP_CONTENTS_DIR) + "/Resources/Templates.xml");
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(locations.builtInTemplatesPath).size(), 3u);

  // A manager at the standard places: built-in templates first, the user's own saved beside.
  ScopedDefaults defaults(folder);
  VLTemplateManager manager(locations, defaults.shared());
  ASSERT_EQ(manager.templates().size(), 3u);
  EXPECT_TRUE(manager.templates()[0]->isBuiltIn);
  manager.addTemplate(manager.templates()[1]->copy());
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(folder / "data/Velmora/Templates.xml").size(), 0u);  // a copy of a built-in template stays built in
  auto own = manager.templates()[1]->copy();
  // Clearing the mark is what turns the copy into the user's own template, so it is this one that
  // reaches the file.
  own->isBuiltIn = false;
  manager.addTemplate(own);
  EXPECT_EQ(VLTemplateManager::loadTemplatesFromFile(folder / "data/Velmora/Templates.xml").size(), 1u);
  // Three built-in templates and the one saved: the copy still marked built-in was in the first
  // manager's list but not in its file, so it doesn't come back.
  VLTemplateManager reloaded(locations, defaults.shared());
  EXPECT_EQ(reloaded.templates().size(), 4u);

  // A file where the folder should be: no folder, logged.
  writeFile(folder / "data/Blocked", "");
  vl::log::Capture log;
  EXPECT_FALSE(BRVAppSupportFolder("Blocked"));
  EXPECT_TRUE(log.contains("could not create VL application support folder"));
  if (previous) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(TemplateManager, AppDefaultsNameEverySettingsKey) {
  pugi::xml_document d;
  ASSERT_TRUE(d.load_file((std::string(VL_RESOURCES_SOURCE_DIR) + "/AppDefaults.plist").c_str()));
  std::map<std::string, std::string> types;
  // A property list holds each key followed by its value as the next element, and the element's
  // name is the type. A boolean is written as <true/> or <false/>, so for those the map holds the
  // default value as well.
  const pugi::xml_node dict = d.child("plist").child("dict");
  for (pugi::xml_node k = dict.child("key"); k; k = k.next_sibling("key"))
    types[k.text().get()] = k.next_sibling().name();
  // The whole maps are compared, so a key added to the shipped list fails this test just as a
  // removed or retyped one does.
  const std::map<std::string, std::string> expected{
      {"output option", "integer"},       {"mirror input folders", "false"},   {"output file format", "integer"},
      {"mp3 encoding", "integer"},        {"show processing info", "true"},    {"selected template", "string"},
      {"maximum parallel tasks", "integer"}, {"total decibel adjustment", "integer"},
      {"total peaks clipped", "integer"}, {"total files processed", "integer"}, {"CollectDataEnabled", "false"},
      {"monitored file paths", "array"},  {"eula version", "string"},          {"user email", "string"},
      {"TestDeveloperChannelUpdate", "false"},  {"update public key", "string"},
  };
  EXPECT_EQ(types, expected);
}

}  // namespace

namespace {

// Registered defaults answer for keys the user hasn't set. A boolean is read as an integer here,
// so true comes back as 1.
TEST(UserDefaultsTest, ApplicationDefaultsFromTheShippedList) {
  TempFolder folder;
  UserDefaults defaults(folder / "d.conf");
  defaults.registerApplicationDefaults(std::string(VL_RESOURCES_SOURCE_DIR) + "/AppDefaults.plist");
  EXPECT_EQ(defaults.integerForKey("output file format"), 5);
  EXPECT_EQ(defaults.integerForKey("mp3 encoding"), 1);
  EXPECT_EQ(defaults.integerForKey("show processing info"), 1);
  EXPECT_EQ(defaults.stringForKey("selected template"), "");
  // The task count follows the machine: 8 hardware threads give 8. hardware_concurrency may return
  // 0 when the number is unknown, and then 1 is expected.
  EXPECT_EQ(defaults.integerForKey("maximum parallel tasks"),
            std::int64_t(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_FALSE(defaults.hasValue("output folder bookmark"));
  // A value the user set wins over the registered one, and survives a new instance.
  defaults.setInteger("output file format", 1);
  // Puts the value into the file before the second instance reads it.
  defaults.synchronize();
  UserDefaults reopened(folder / "d.conf");
  EXPECT_EQ(reopened.integerForKey("output file format"), 1);
  reopened.removeObject("output file format");
  // Nothing was registered on this instance, so once the stored value is removed the answer is 0
  // and not the shipped 5.
  EXPECT_EQ(reopened.integerForKey("output file format"), 0);
}

// The task count is worked out by the program and does not depend on the list being readable.
TEST(UserDefaultsTest, MissingListRegistersOnlyTheTaskCount) {
  TempFolder folder;
  UserDefaults defaults(folder / "d.conf");
  vl::log::Capture log;
  defaults.registerApplicationDefaults(folder / "missing.plist");
  EXPECT_TRUE(defaults.hasValue("maximum parallel tasks"));
  EXPECT_FALSE(defaults.hasValue("output file format"));
}

// A user's templates file that failed to parse loaded as none and was overwritten by the next
// template change or quit: every own template lost.
TEST(TemplateManager, AnUnreadableUserFileIsSetAsideBeforeAnythingWritesItsName) {
  TemplateFixture f;
  // The cut falls in the template's own end tag, so nothing in this file counts as whole and
  // nothing can be recovered.
  const std::string damaged = "<Templates><Template version=\"1\" uniqueId=\"A\"><Name>Mine</Name></Templ";
  writeFile(f.folder / "user.xml", damaged);
  vl::log::Capture log;
  // The constructor moves the damaged file away, before any save can reach its name.
  VLTemplateManager m(f.locations(), f.defaults.shared());
  EXPECT_FALSE(std::filesystem::exists(f.folder / "user.xml"));
  EXPECT_EQ(readFile(f.folder / "user.xml.unreadable"), damaged);
  EXPECT_TRUE(log.contains("set aside as"));
  const auto notice = m.takeSetAsideNotice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("user.xml.unreadable"), std::string::npos) << *notice;
  EXPECT_FALSE(m.takeSetAsideNotice()) << "told once";
  // Adding saves at once and creates a fresh user.xml; the set-aside copy must come through that
  // byte for byte.
  m.addTemplate(VLTemplate::templateWithName("New"));
  EXPECT_EQ(names(VLTemplateManager::loadTemplatesFromFile(f.folder / "user.xml")).back(), "New");
  EXPECT_EQ(readFile(f.folder / "user.xml.unreadable"), damaged);

  // A file that reads (even with no template in it) stays where it is, without a word.
  writeFile(f.folder / "user.xml", "<Templates/>");
  VLTemplateManager again(f.locations(), f.defaults.shared());
  EXPECT_TRUE(std::filesystem::exists(f.folder / "user.xml"));
  EXPECT_FALSE(again.takeSetAsideNotice());
}

// A second damaged templates file was set aside under the same name as the first and replaced
// it: the first damaged copy, with whatever templates could still be saved from it, was gone.
// Each set-aside copy now takes a free numbered name.
TEST(TemplateManager, EveryDamagedUserFileKeepsItsOwnSetAsideCopy) {
  TemplateFixture f;
  const std::vector<std::string> damaged = {"<Templates><Template version=\"1\" uniqueId=\"A\"><Name>First</Templ",
                                            "<Templates><Template version=\"1\" uniqueId=\"B\"><Name>Second</Tem",
                                            "<Templates><Template version=\"1\" uniqueId=\"C\"><Name>Third</T"};
  const std::vector<std::string> asideNames = {"user.xml.unreadable", "user.xml.unreadable-2", "user.xml.unreadable-3"};
  // Each pass stands for one start of the application: a new damaged file, a new manager. The
  // first copy has no number and the next ones end in -2 and -3.
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(asideNames[i]);
    writeFile(f.folder / "user.xml", damaged[i]);
    VLTemplateManager m(f.locations(), f.defaults.shared());
    const auto notice = m.takeSetAsideNotice();
    ASSERT_TRUE(notice);
    // The closing quote is part of the search, since "user.xml.unreadable" alone would also match
    // the numbered names.
    EXPECT_NE(notice->find(asideNames[i] + "'"), std::string::npos) << *notice;
  }
  // Read after all three passes, so a later copy that replaced an earlier one would show.
  for (std::size_t i = 0; i < damaged.size(); ++i) EXPECT_EQ(readFile(f.folder / asideNames[i]), damaged[i]);
}

// A user's file that is damaged after some whole templates: those load, and the file as it was
// is still set aside before the next save writes the recovered ones under its name.
TEST(TemplateManager, APartlyReadableUserFileLoadsWhatWasWholeAndIsSetAside) {
  TemplateFixture f;
  const std::string whole = templatesDocument("Templates", {VLTemplate::templateWithName("Kept"),
                                                            VLTemplate::templateWithName("Cut")});
  // Ends just after the "C" of the second name, leaving the first template closed and the second
  // open.
  const std::string damaged = whole.substr(0, whole.find("Cut") + 1);
  writeFile(f.folder / "user.xml", damaged);
  vl::log::Capture log;
  VLTemplateManager m(f.locations(), f.defaults.shared());
  // The one recovered template is the entire list: fallbacks are not mixed in with it.
  EXPECT_EQ(names(m.templates()), (std::vector<std::string>{"Kept"}));
  EXPECT_TRUE(log.contains("Error loading template"));
  EXPECT_EQ(readFile(f.folder / "user.xml.unreadable"), damaged);
  const auto notice = m.takeSetAsideNotice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("damaged"), std::string::npos) << *notice;
  EXPECT_NE(notice->find("user.xml.unreadable"), std::string::npos) << *notice;
  ASSERT_TRUE(m.saveUserTemplates());
  EXPECT_EQ(names(VLTemplateManager::loadTemplatesFromFile(f.folder / "user.xml")), (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(readFile(f.folder / "user.xml.unreadable"), damaged);
}

// A relative HOME (a literal "~" in a script) put the data folder (journal, templates, logs)
// under the current folder; an existing data folder of another user or open to others was used.
TEST(TemplateManager, TheDataFolderFollowsAbsolutePathsOnlyAndMustBePrivate) {
  TempFolder folder;
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_DATA_HOME", "HOME"})
    saved.push_back({name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt});
  // Puts the environment back in its destructor, so it also happens when an ASSERT returns early;
  // otherwise later tests would see a HOME that no longer exists. It refers to the list above and
  // is declared after it, so the list is still alive at that point. A variable that was unset is
  // unset again, not made empty.
  struct Restore {
    std::vector<Saved>& saved;
    ~Restore() {
      for (const auto& s : saved) s.value ? ::setenv(s.name, s.value->c_str(), 1) : ::unsetenv(s.name);
    }
  } restore{saved};
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", folder.path().c_str(), 1);
  // The relative XDG_DATA_HOME is ignored as if unset, and the usual place below HOME is taken.
  const auto chosen = BRVAppSupportFolder("Velmora");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, folder / ".local/share/Velmora");
  EXPECT_FALSE(std::filesystem::exists("relative"));

  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("HOME", "~", 1);
  // The other way round: an absolute XDG_DATA_HOME is enough, and the relative HOME is neither
  // needed nor created as a folder named "~".
  EXPECT_EQ(BRVAppSupportFolder("Velmora"), folder / "data/Velmora");
  EXPECT_FALSE(std::filesystem::exists("~"));

  // Open to others' writing: refused, with a message. Readable by others only: made private.
  std::filesystem::create_directories(folder / "data/Open");
  // The mode is set explicitly because the umask may have taken write permission away when the
  // folder was created.
  ASSERT_EQ(::chmod((folder / "data/Open").c_str(), 0777), 0);
  vl::log::Capture log;
  EXPECT_FALSE(BRVAppSupportFolder("Open"));
  EXPECT_TRUE(log.contains("not a private folder of this user"));
  std::filesystem::create_directories(folder / "data/Readable");
  ASSERT_EQ(::chmod((folder / "data/Readable").c_str(), 0755), 0);
  EXPECT_TRUE(BRVAppSupportFolder("Readable"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "data/Readable").c_str(), &st), 0);
  // Went from 0755 to 0700: read access for others is withdrawn and the folder is used, while
  // write access for others leads to refusal.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
