// The host's about box and copyright window: the page with its three values, the size file,
// where links go, the fades (their end values) and Escape.
#include <brvtoolkit/AboutBox.h>

#include "WidgetTestSupport.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brv {

// Takes the addresses the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
  // QDesktopServices calls the handler by name through the meta-object system, so this must stay
  // invokable and take a single QUrl.
  Q_INVOKABLE void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

namespace fs = std::filesystem;

// Each test gets a small application bundle in a temporary folder, written before any controller
// reads it. Tests then overwrite or remove single files and build a new controller to see the
// effect.
class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a QApplication, so it has to exist before a test builds a controller.
    test::application();
    // With this handler set, an https address lands in the recorder and no browser starts.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    contents = fs::path(folder.path().toStdString()) / "Host.app" / "Contents";
    // An ofstream does not create folders; without this step the writes below would fail silently.
    fs::create_directories(contents / "Resources" / "aboutbox");
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.Host"
           "</string><key>CFBundleName</key><string>Host</string><key>CFBundleShortVersionString</key><string>2.5"
           "</string></dict></plist>";
    // The brackets around the edition make an empty value visible as "[]". The word "Version" is
    // not in this page, so the tests that look for it check text added to the bare number.
    write("aboutbox/about.html",
          "<html><body><p>{{appName}}</p><p>{{appVersion}}</p><p>[{{appEdition}}]</p>"
          "<a href=\"credits.html\">Credits</a></body></html>");
    write("aboutbox/credits.html", "<html><body><p>The credits page</p></body></html>");
    write("aboutbox/about.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>BRVAboutBoxHeight</key><real>300</real></dict></plist>");
  }
  // The handler is registered for the whole process while the recorder lives only as long as this
  // fixture, so it is removed after each test.
  void TearDown() override { QDesktopServices::unsetUrlHandler("https"); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it. Earlier content is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(contents / "Resources" / name) << text; }
  std::shared_ptr<vl::bundle::Bundle> bundle() { return vl::bundle::Bundle::open(contents.parent_path()); }
  // Only the bundle is set. The functions for name, version and edition stay unset, so the values
  // must come from Info.plist, or be empty for the edition.
  BRVAboutBoxController::Environment environment() {
    BRVAboutBoxController::Environment e;
    e.bundle = bundle();
    return e;
  }

  QTemporaryDir folder;
  fs::path contents;
  UrlRecorder recorder;
};

TEST_F(AboutBoxTest, PageShowsTheThreeValuesAsText) {
  BRVAboutBoxController plain(environment());
  const QString text = plain.aboutView()->toPlainText();
  EXPECT_TRUE(text.contains("Host")) << text.toStdString();
  EXPECT_TRUE(text.contains("Version 2.5"));
  EXPECT_TRUE(text.contains("[]"));  // no edition
  EXPECT_TRUE(plain.contentLoaded());

  BRVAboutBoxController::Environment e = environment();
  // The view's plain text still holds the tags only if they were escaped; taken as markup, they
  // would vanish and leave just the name.
  e.appName = [] { return QStringLiteral("<b>Velmora</b>"); };
  e.appVersion = [] { return QStringLiteral("10.1"); };
  e.appEdition = [] { return QStringLiteral("Studio"); };
  BRVAboutBoxController delegated(e);
  const QString shown = delegated.aboutView()->toPlainText();
  EXPECT_TRUE(shown.contains("<b>Velmora</b>"));  // a value never becomes markup
  EXPECT_TRUE(shown.contains("Version 10.1"));
  EXPECT_TRUE(shown.contains("[Studio]"));
}

// The value checked is "excluded": false means that the page may call the method, true that it may
// not.
TEST_F(AboutBoxTest, OnlyTheThreeValuesAreOpenToThePage) {
  for (const auto& [method, excluded] : std::vector<std::pair<std::string, bool>>{
           {"appName", false}, {"appVersion", false}, {"appEdition", false}, {"showWindow", true}, {"close", true}})
    EXPECT_EQ(BRVAboutBoxController::isSelectorExcludedFromWebScript(method), excluded) << method;
}

// A size file fixes the window in both dimensions, each given size replacing the window's own:
// a height alone leaves the width as built but not resizable either.
TEST_F(AboutBoxTest, SizeFileFixesTheWholeWindow) {
  struct Case {
    const char* name;
    const char* keys;  // the dictionary's entries
    // A height of -1 means that the height is not compared, because the size file gives none for
    // that case.
    int width, height;
    bool fixed;
  };
  const Case cases[] = {
      {"height only", "<key>BRVAboutBoxHeight</key><real>300</real>", 320, 300, true},
      {"width only", "<key>BRVAboutBoxWidth</key><integer>400</integer>", 400, -1, true},
      {"both", "<key>BRVAboutBoxHeight</key><real>250</real><key>BRVAboutBoxWidth</key><real>380</real>", 380, 250, true},
      {"none", "", 320, -1, false},
  };
  for (const Case& c : cases) {
    // The file is rewritten for each case before the controller is built, and the last case has an
    // empty dictionary, so the window keeps its own width and stays resizable.
    write("aboutbox/about.plist", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") + c.keys +
                                      "</dict></plist>");
    BRVAboutBoxController controller(environment());
    QWidget* w = controller.window();
    EXPECT_EQ(w->width(), c.width) << c.name;  // 320: the window's own width
    if (c.height > 0) { EXPECT_EQ(w->height(), c.height) << c.name; }
    // Equal minimum and maximum sizes are how a Qt window is kept from being resized. Both
    // directions are checked even where the file names just one.
    EXPECT_EQ(w->minimumWidth() == w->maximumWidth(), c.fixed) << c.name;
    EXPECT_EQ(w->minimumHeight() == w->maximumHeight(), c.fixed) << c.name;
    if (c.fixed) {
      EXPECT_EQ(w->minimumSize(), w->size()) << c.name;
      EXPECT_EQ(w->maximumSize(), w->size()) << c.name;
    }
  }
}

// The return value tells whether the page may follow the link itself. The https address gives
// false and goes to the recorder; the relative file name gives true and its page is already in the
// view when the call returns.
TEST_F(AboutBoxTest, FileLinksLoadInPlaceOthersGoOutside) {
  BRVAboutBoxController controller(environment());
  EXPECT_FALSE(controller.decidePolicyForNavigation(QUrl("https://www.velmora.app/")));
  EXPECT_EQ(recorder.urls, std::vector<QUrl>{QUrl("https://www.velmora.app/")});
  EXPECT_TRUE(controller.aboutView()->toPlainText().contains("Host"));  // not navigated
  EXPECT_TRUE(controller.decidePolicyForNavigation(QUrl("credits.html")));
  EXPECT_TRUE(controller.aboutView()->toPlainText().contains("The credits page"));
}

TEST_F(AboutBoxTest, FadesInWhenLoadedAndEscapeFadesOut) {
  BRVAboutBoxController controller(environment());
  controller.showWindow();
  BRVAboutBoxWindow* w = controller.window();
  // Jumps the fade to its end, so the test can check the final opacity without waiting for a
  // timer.
  w->finishAnimations();
  EXPECT_EQ(w->windowOpacity(), 1.0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // A press of its own, as a real one is: the box acts once on each input and knows an input by
  // its time stamp, so a made-up event must not carry the stamp of one seen before.
  static quint64 presses = 0;
  escape.setTimestamp(++presses);
  // The key goes to the text view, not to the window, so this also checks that Escape works while
  // the page has the focus.
  QApplication::sendEvent(controller.aboutView(), &escape);
  w->finishAnimations();
  EXPECT_EQ(w->windowOpacity(), 0.0);
  // The fade out has to end with the window hidden, not just fully transparent.
  EXPECT_FALSE(w->isVisible());
  controller.showWindow();  // a second showing fades in at once
  w->finishAnimations();
  EXPECT_EQ(w->windowOpacity(), 1.0);
  EXPECT_TRUE(w->isVisible());
}

TEST_F(AboutBoxTest, MissingPageIsLoggedAndTheBoxStaysTransparent) {
  // The page is removed before the controller is built, and the log capture starts before it too,
  // so a message from the constructor is caught as well as one from showing the window.
  fs::remove(contents / "Resources" / "aboutbox" / "about.html");
  vl::log::Capture capture;
  BRVAboutBoxController controller(environment());
  controller.showWindow();
  controller.window()->finishAnimations();
  EXPECT_TRUE(capture.contains("failed to locate about box information!"));
  EXPECT_FALSE(controller.contentLoaded());
  // Showing the window does not start the fade in without a loaded page, so the opacity is still 0
  // after the animations are finished.
  EXPECT_EQ(controller.window()->windowOpacity(), 0.0);
}

TEST_F(AboutBoxTest, CopyrightWindowShowsTheTextOrANotice) {
  write("CopyrightInfo.html", "<html><body><p>Copyright text of the host</p></body></html>");
  BRVCopyrightInfoWindowController withText(bundle());
  EXPECT_TRUE(withText.textView()->toPlainText().contains("Copyright text of the host"));
  // The second controller gets a newly opened bundle without the file and must fall back to a
  // notice instead of an empty view.
  fs::remove(contents / "Resources" / "CopyrightInfo.html");
  BRVCopyrightInfoWindowController without(bundle());
  EXPECT_TRUE(without.textView()->toPlainText().contains("the Velmora developers"));
}

}  // namespace
}  // namespace brv

#include "AboutBoxTests.moc"
