/*
 * Builds theme folders in temporary directories and checks what BRVTheme and BRVThemeManager read
 * back from them. makeTheme writes the plist and the image; a test then opens the folder with
 * themeAtPath, or lets the shared manager scan the parent folder with readThemes. The manager is
 * one object for the whole process, so its test ends by reading an empty path, which leaves no
 * current theme behind.
 */
#include "UiTestSupport.h"

#include <vlui/Theme.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vl::ui;

namespace {

// A theme folder with the given plist body (the dictionary's contents) and one image.
QString makeTheme(const QString& parent, const QString& name, const QString& body) {
  const QString path = QDir(parent).filePath(name);
  QDir().mkpath(path + "/images");
  // There is no explicit close: the destructor flushes the plist on return, so a caller can load
  // the folder at once.
  QFile plist(path + "/theme.plist");
  EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
  // The body goes in unescaped, so callers must pass well-formed key and value elements.
  plist.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
               "</dict></plist>\n")
                  .toUtf8());
  // Unequal sides let the size check on the header image tell width from height.
  QImage img(4, 2, QImage::Format_ARGB32);
  img.fill(QColor(10, 20, 30));
  img.save(path + "/images/header.png");
  return path;
}

}  // namespace

TEST(BRVTheme, PropertiesColoursImagesAndPaths) {
  vl::ui::test::application();
  QTemporaryDir dir;
  const QString path = makeTheme(dir.path(), "Night.brvtheme",
                                 "<key>name</key><string>Night</string><key>version</key><string>3</string>"
                                 "<key>topURL</key><string>start/index.html</string>"
                                 "<key>tableColor</key><string>255 128 0 99</string>"
                                 "<key>labelColor</key><string>12 34</string>"
                                 "<key>tableHeaderBackgroundImage</key><string>header.png</string>"
                                 "<key>mainThemeImage</key><string>missing.png</string>");
  auto theme = BRVTheme::themeAtPath(path);
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->nameString(), "Night");
  EXPECT_EQ(theme->version(), 3);
  EXPECT_EQ(theme->topURL(), QDir(path).filePath("start/index.html"));  // need not exist
  // The fourth number, 99, has no effect: the expected colour is opaque. The middle one becomes
  // 128 / 255, about 0.502.
  EXPECT_EQ(theme->tableColor(), QColor::fromRgbF(1.0f, float(128 / 255.0), 0.0f));
  EXPECT_FALSE(theme->labelColor());  // two numbers only
  EXPECT_FALSE(theme->labelColor());  // remembered as nothing
  ASSERT_TRUE(theme->tableHeaderBackgroundImage());
  EXPECT_EQ(theme->tableHeaderBackgroundImage()->size(), QSize(4, 2));
  // The key is present but images/ holds only header.png, so the lookup gives nothing, as it does
  // for a key that is absent.
  EXPECT_FALSE(theme->mainThemeImage());
  EXPECT_FALSE(theme->tableLinkColor());
  EXPECT_FALSE(theme->themePath("nothing"));
}

TEST(BRVTheme, RefusedFoldersAndMissingPlist) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("Plain.folder"));
  QFile file(dir.filePath("File.brvtheme"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Three refusals: a folder without the suffix, a plain file with it, and a path that does not
  // exist.
  EXPECT_FALSE(BRVTheme::themeAtPath(dir.filePath("Plain.folder")));
  EXPECT_FALSE(BRVTheme::themeAtPath(dir.filePath("File.brvtheme")));
  EXPECT_FALSE(BRVTheme::themeAtPath(dir.filePath("None.brvtheme")));
  // The suffix alone makes a folder a theme; without a plist the properties are empty and the
  // version falls back to 0.
  QDir().mkpath(dir.filePath("Bare.brvtheme"));
  auto bare = BRVTheme::themeAtPath(dir.filePath("Bare.brvtheme"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->properties());
  EXPECT_EQ(bare->version(), 0);
  EXPECT_FALSE(bare->topURL());
}

TEST(BRVThemeManager, LastThemeIsCurrentAndChangesAreAnnounced) {
  vl::ui::test::application();
  QTemporaryDir dir;
  makeTheme(dir.path(), "A.brvtheme", "<key>name</key><string>Alpha</string>");
  makeTheme(dir.path(), "B.brvtheme", "<key>name</key><string>Beta</string><key>topURL</key><string></string>");
  // The scan meets four entries and must keep two: C.other has the wrong suffix and D.brvtheme is
  // not a folder.
  QDir().mkpath(dir.filePath("C.other"));
  QFile stray(dir.filePath("D.brvtheme"));
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.close();

  auto& manager = BRVThemeManager::sharedManager();
  QSignalSpy changed(&manager, &BRVThemeManager::themeChanged);
  manager.readThemes(dir.path());
  ASSERT_EQ(manager.themes().size(), 2u);
  EXPECT_EQ(manager.currentTheme()->nameString(), "Beta");
  EXPECT_FALSE(manager.currentTheme()->topURL());  // empty value
  // One signal for the whole scan, not one for each theme; setting the theme that is already
  // current adds none.
  EXPECT_EQ(changed.count(), 1);
  manager.setCurrentTheme(manager.currentTheme());
  EXPECT_EQ(changed.count(), 1);

  QMenu menu;
  menu.addAction("stale");
  manager.createThemeMenu(&menu);
  // Two actions, not three: filling the menu first removes the stale entry.
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[0]->text(), "Alpha");
  EXPECT_FALSE(menu.actions()[0]->isChecked());
  EXPECT_TRUE(menu.actions()[1]->isChecked());
  EXPECT_EQ(menu.actions()[0]->data().value<std::shared_ptr<BRVTheme>>(), manager.themes()[0]);
  EXPECT_EQ(menu.actions()[1]->data().value<std::shared_ptr<BRVTheme>>(), manager.currentTheme());
  // Triggering an action switches the manager to the theme stored in it, which is the second
  // announced change.
  menu.actions()[0]->trigger();
  EXPECT_EQ(manager.currentTheme()->nameString(), "Alpha");
  EXPECT_EQ(changed.count(), 2);
  manager.readThemes(QString());
  EXPECT_FALSE(manager.currentTheme());
}

// The version is the integer a number reader finds at the start of the stored value.
TEST(BRVTheme, VersionIsTheLeadingInteger) {
  struct Case {
    const char* stored;
    long long version;
  } cases[] = {
      {"<string>3</string>", 3},         {"<string> 12</string>", 12},   {"<string>3.7</string>", 3},
      {"<string>12 px</string>", 12},    {"<string>-4</string>", -4},    {"<string>abc</string>", 0},
      {"<string></string>", 0},          {"<integer>7</integer>", 7},    {"<real>2.9</real>", 2},
      {"<true/>", 1},                    {"<false/>", 0},                {"<array/>", 0},
  };
  // Leading blanks are skipped and reading stops at the first character that does not fit, so "12
  // px" gives 12 and "abc" gives 0. Values that are not strings convert too: 2.9 is cut to 2, true
  // is 1 and an array counts as 0.
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = makeTheme(dir.path(), "V.brvtheme", QString("<key>version</key>") + c.stored);
    auto theme = BRVTheme::themeAtPath(path);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->version(), c.version) << c.stored;
  }
}

TEST(BRVTheme, DescriptionShowsThePathAndTheProperties) {
  QTemporaryDir dir;
  const QString path = makeTheme(dir.path(), "Night.brvtheme",
                                 "<key>name</key><string>Night Sky</string><key>version</key><integer>2</integer>");
  auto theme = BRVTheme::themeAtPath(path);
  ASSERT_TRUE(theme);
  const QString quotedPath = "\"" + path + "\"";  // the folder path holds '-' or more
  // The value with a space is quoted, while the number and the keys stay bare.
  EXPECT_EQ(theme->description(),
            "BRVTheme {path = " + quotedPath + "; properties = {name = \"Night Sky\"; version = 2;};}");
  // Without a plist the properties entry is left out altogether, not printed as empty braces.
  QDir().mkpath(dir.filePath("Bare.brvtheme"));
  EXPECT_EQ(BRVTheme::themeAtPath(dir.filePath("Bare.brvtheme"))->description(),
            "BRVTheme {path = \"" + dir.filePath("Bare.brvtheme") + "\";}");
}
