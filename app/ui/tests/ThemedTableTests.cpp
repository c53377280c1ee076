/*
 * Checks the themed table widgets in three ways: geometry and colour functions are compared with
 * worked numbers, cells and widgets are painted into images and probed at single pixels, and state
 * changes or events are driven through the table. makeTheme writes a theme folder with a highlight
 * colour chosen by the test, and the shared BRVThemeManager carries that theme to the widgets.
 * Because the manager outlives a test, the tests that set its theme hold a ThemeReset. Row probes
 * rely on rows 35 pixels high, so the middle of row r is at y = r * 35 + 17.
 */
#include "UiTestSupport.h"

#include <vlui/ThemedTable.h>
#include <vlui/Theme.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vl::ui;

namespace {

// A theme folder with a table colour, a highlight image of the given colour and a start page.
std::shared_ptr<BRVTheme> makeTheme(const QString& parent, const QColor& highlight) {
  // The folder name is fixed, so a second theme needs another parent folder or it overwrites the
  // first.
  const QString path = QDir(parent).filePath("Test.brvtheme");
  QDir().mkpath(path + "/images");
  QFile plist(path + "/theme.plist");
  EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
  plist.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>tableColor</key><string>10 20 30</string>"
      "<key>tableHighLightBackgroundImage</key><string>hi.png</string>"
      "<key>tableHighLightNoFocusBackgroundImage</key><string>hi.png</string>"
      "<key>topURL</key><string>start.html</string>"
      "</dict></plist>\n");
  // The plist has to reach the disk before themeAtPath reads it below; until the close its text
  // may still sit in the file's buffer.
  plist.close();
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(highlight);
  img.save(path + "/images/hi.png");
  // The page is flushed when this object is destroyed on return, which is before a caller can make
  // the theme current.
  QFile page(path + "/start.html");
  EXPECT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><body><p>Welcome to the theme</p></body></html>");
  return BRVTheme::themeAtPath(path);
}

QImage grab(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32);
  // Magenta marks the pixels that rendering leaves untouched. The image has no scale factor, so
  // its pixel coordinates are the widget's own.
  img.fill(Qt::magenta);
  w.render(&img);
  return img;
}

// The destructor also runs when a failed ASSERT leaves the test early. Declare it before the
// widgets: locals are destroyed in reverse order, so the theme is cleared after the widgets are
// gone.
struct ThemeReset {
  ~ThemeReset() { BRVThemeManager::sharedManager().setCurrentTheme(nullptr); }
};

}  // namespace

TEST(ThemeHeaderCell, Geometry) {
  struct Case {
    const char* name;
    Qt::Alignment alignment;
    bool corner;
    QRectF interior, sort;
  };
  // The bounds start at x = 100, not 0, so a result that ignores the origin fails. A left title
  // begins at 100 + 15, the others at 100 + 5, all 200 - 20 wide; the corner cell keeps the full
  // width and loses 6 at top and bottom. The indicator strip starts 40 before the right edge, 300
  // - 40 = 260, or for right alignment 10 before the left edge, at 90.
  const QRectF b(100, 0, 200, 35);
  const Case cases[] = {
      {"left", Qt::AlignLeft, false, QRectF(115, 6, 180, 29), QRectF(260, 0, 30, 35)},
      {"centre", Qt::AlignHCenter, false, QRectF(105, 6, 180, 29), QRectF(260, 0, 30, 35)},
      {"right: the triangle goes left", Qt::AlignRight, false, QRectF(105, 6, 180, 29), QRectF(90, 0, 30, 35)},
      {"corner", Qt::AlignLeft, true, QRectF(100, 6, 200, 23), QRectF(260, 0, 30, 35)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BRVThemeTableHeaderCell cell(QStringLiteral("Name"), c.alignment);
    cell.isCornerCell = c.corner;
    EXPECT_EQ(cell.interiorRectForBounds(b), c.interior);
    EXPECT_EQ(cell.sortIndicatorRectForBounds(b), c.sort);
  }
  const BRVThemeTableHeaderCell copy =
      BRVThemeTableHeaderCell::cellWithCell(BRVThemeTableHeaderCell(QStringLiteral("Size"), Qt::AlignRight));
  EXPECT_EQ(copy.title, "Size");
  EXPECT_EQ(copy.alignment, Qt::AlignRight);
}

TEST(ThemeHeaderCell, SortTrianglePointsUpWhenAscending) {
  BRVThemeTableHeaderCell cell(QStringLiteral("Name"));
  const QRectF frame(0, 0, 200, 35);  // indicator strip 160..190 → 172..202, centre x 187, y 17.5
  const QPainterPath up = cell.sortIndicatorPath(frame, true);
  // This has to stop the test, since the element reads below need at least three points.
  ASSERT_GE(up.elementCount(), 3);
  // Element 0 is the tip, and elements 1 and 2 are the base corners, five to either side: 187 - 5
  // = 182 and 187 + 5 = 192.
  EXPECT_DOUBLE_EQ(up.elementAt(0).x, 187);
  EXPECT_DOUBLE_EQ(up.elementAt(0).y, 15.5);  // floor(17.5 − 2.5) + 0.5
  EXPECT_DOUBLE_EQ(up.elementAt(1).y, 20.5);
  EXPECT_DOUBLE_EQ(up.elementAt(1).x, 182);
  EXPECT_DOUBLE_EQ(up.elementAt(2).x, 192);
  // Descending order swaps the two heights: the tip goes to 20.5 and the base to 15.5.
  const QPainterPath down = cell.sortIndicatorPath(frame, false);
  EXPECT_DOUBLE_EQ(down.elementAt(0).y, 20.5);  // floor(17.5 + 2.5) + 0.5
  EXPECT_DOUBLE_EQ(down.elementAt(1).y, 15.5);
}

TEST(ThemeCells, GeometryColoursAndUnderlines) {
  vl::ui::test::application();
  // Both title rectangles are 100 - 20 = 80 wide and start 7 down. The left inset is 14 for left
  // alignment and 7 for right, so a right-aligned title ends 13 before the edge.
  EXPECT_EQ(BRVThemeCell::titleRectForBounds(QRectF(0, 0, 100, 35), Qt::AlignLeft), QRectF(14, 7, 80, 28));
  EXPECT_EQ(BRVThemeCell::titleRectForBounds(QRectF(0, 0, 100, 35), Qt::AlignRight), QRectF(7, 7, 80, 28));
  // The icon starts 25 before the right edge and is centred vertically: (35 - 19) / 2 = 8.
  EXPECT_EQ(BRVThemeWarningCell::warningIconRectForBounds(QRectF(0, 0, 100, 35)), QRectF(75, 8, 21, 19));

  BRVThemeCell cell;
  EXPECT_EQ(cell.textColor(false), QColor(Qt::black));
  EXPECT_EQ(cell.textColor(true), QColor(Qt::white));
  // The second argument picks the shadow's grey for highlighted text, 0.3 when true and 0.45 when
  // false; text that is not highlighted gets no shadow.
  EXPECT_EQ(cell.attributedStringValue(true, true).shadow, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
  EXPECT_EQ(cell.attributedStringValue(true, false).shadow, QColor::fromRgbF(0.45f, 0.45f, 0.45f));
  EXPECT_FALSE(cell.attributedStringValue(false, true).shadow);
  // A null frame stays null, so there is nothing to expand. A real one grows by 4 to the left and
  // 2 upwards, from (10, 10) to (6, 8), and widens to fit the text.
  EXPECT_TRUE(cell.expansionFrame(QRectF(), "long text", false, false).isNull());
  const QRectF grown = cell.expansionFrame(QRectF(10, 10, 5, 5), "long text", false, false);
  EXPECT_EQ(grown.topLeft(), QPointF(6, 8));
  EXPECT_GT(grown.width(), 8 + 20);

  struct Case {
    bool warn, highlighted;
    QColor colour;
    int underline;
  };
  // Highlighting wins over the warning blue: the text turns white, and the warning then shows in
  // the underline value, 2 instead of 1.
  const QColor blue = QColor::fromRgbF(30 / 255.0f, 100 / 255.0f, 200 / 255.0f);
  const Case cases[] = {
      {true, false, blue, 1},
      {true, true, QColor(Qt::white), 2},
      {false, false, QColor(Qt::black), 0},
      {false, true, QColor(Qt::white), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "warn " << c.warn << " highlighted " << c.highlighted);
    BRVThemeLinkCell link;
    link.shouldWarn = c.warn;
    EXPECT_EQ(link.textColor(c.highlighted), c.colour);
    EXPECT_EQ(link.underlineStyle(c.highlighted), c.underline);
    // QFont can only say whether there is an underline, so styles 1 and 2 both count as true here.
    EXPECT_EQ(link.attributedStringValue(c.highlighted, false).font.underline(), c.underline > 0);
  }
}

TEST(ThemeCells, WarningBadgeOnlyWhenWarning) {
  vl::ui::test::application();
  QStandardItemModel model(1, 1);
  // The text is empty so that no title can touch the probed pixels.
  model.setData(model.index(0, 0), QString());
  for (bool warn : {false, true}) {
    BRVThemeWarningCell cell;
    cell.shouldWarn = warn;
    QImage img(100, 35, QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    QPainter p(&img);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 100, 35);
    cell.paint(&p, option, model.index(0, 0));
    p.end();
    // The badge's grey outline on the left edge of its rectangle.
    bool touched = false;
    // Column 75 and rows 8 to 26 are the left edge of the icon rectangle for these bounds, (75, 8,
    // 21, 19). One changed pixel is enough, because the outline need not fill the whole edge.
    for (int y = 8; y < 27; ++y) touched |= img.pixelColor(75, y) != QColor(Qt::magenta);
    EXPECT_EQ(touched, warn);
  }
}

TEST(ThemeTable, TargetRowsFollowTheClickedRow) {
  vl::ui::test::application();
  QStandardItemModel model(6, 1);
  BRVThemeTableView table;
  table.setModel(&model);
  // Rows 1 to 3 stay selected through all the cases, so differences in the result come from the
  // menu flag and the clicked row.
  for (int r : {1, 2, 3}) table.selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  struct Case {
    bool menu;
    int clicked;
    std::set<int> targets;
  };
  const Case cases[] = {
      {false, 2, {}}, {true, -1, {}}, {true, 5, {5}}, {true, 2, {1, 2, 3}},
  };
  // Without a menu or without a clicked row there are no targets. A click outside the selection,
  // on row 5, targets that row alone; a click inside it, on row 2, targets the whole selection.
  for (const Case& c : cases) {
    table.setMenuShown(c.menu);
    table.setClickedRow(c.clicked);
    EXPECT_EQ(table.targetRows(), c.targets) << c.menu << " " << c.clicked;
  }
  table.menuWillOpen();
  EXPECT_TRUE(table.menuShown());
  table.menuDidClose();
  EXPECT_FALSE(table.menuShown());
  EXPECT_EQ(table.rowHeight(), 35);
  EXPECT_EQ(table.verticalHeader()->defaultSectionSize(), 35);
  EXPECT_EQ(table.horizontalHeader()->height(), 35);
}

TEST(ThemeTable, HighlightEdgeColourFollowsTheImage) {
  QImage grey(2, 2, QImage::Format_ARGB32), blue(2, 2, QImage::Format_ARGB32);
  grey.fill(QColor(90, 90, 90));
  blue.fill(QColor(40, 90, 200));
  // An image with equal channels gets a neutral grey edge and the blue one a blue edge. The edge
  // is not the image's own colour: its red is 0.2 * 255 = 51 where the image has 40.
  EXPECT_EQ(BRVThemeTableView::highlightEdgeColor(grey), QColor::fromRgbF(0.51f, 0.51f, 0.51f));
  EXPECT_EQ(BRVThemeTableView::highlightEdgeColor(blue), QColor::fromRgbF(0.2f, 0.518f, 0.773f));
}

TEST(ThemeTable, ZebraSelectionImageAndMenuFrames) {
  vl::ui::test::application();
  QTemporaryDir dir;
  ThemeReset reset;
  BRVThemeManager::sharedManager().setCurrentTheme(makeTheme(dir.path(), QColor(40, 90, 200)));
  QStandardItemModel model(5, 1);
  BRVThemeTableView table;
  table.setModel(&model);
  // Five rows, the 35-pixel header and 4 pixels for the frame, so that row 3 is fully in view when
  // it is probed.
  table.resize(200, 35 * 5 + 35 + 4);
  table.show();
  table.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QColor zebra = QColor::fromRgbF(0.93f, 0.94f, 0.96f);
  // The viewport is painted afresh on each call, so a probe sees the selection and menu state of
  // that moment.
  auto pixel = [&](int row, int x) {
    const QImage img = grab(*table.viewport());
    return img.pixelColor(x, row * 35 + 17);
  };
  EXPECT_EQ(pixel(0, 50).rgb(), QColor(Qt::white).rgb());
  // Odd rows carry the stripe. Row 3 would have it too, but its selection image covers it.
  EXPECT_EQ(pixel(1, 50).rgb(), zebra.rgb());
  EXPECT_EQ(pixel(2, 50).rgb(), QColor(Qt::white).rgb());
  EXPECT_EQ(pixel(3, 50).rgb(), QColor(40, 90, 200).rgb());                         // selected: the image
  EXPECT_EQ(pixel(3, 0).rgb(), QColor::fromRgbF(0.2f, 0.518f, 0.773f).rgb());      // its left edge line
  // While a menu acts on row 3 it is framed, not painted with the image.
  table.setClickedRow(3);
  // The clicked row is set first, because the rows a menu acts on are worked out from it once the
  // menu counts as shown.
  table.menuWillOpen();
  // The framed row is white inside although 3 is odd, so the frame replaces the stripe as well as
  // the image. The probe at x = 3 then finds the frame itself.
  EXPECT_EQ(pixel(3, 50).rgb(), QColor(Qt::white).rgb());
  EXPECT_NE(pixel(3, 3).rgb(), QColor(Qt::white).rgb());
  table.menuDidClose();
}

TEST(ThemeTable, ThemeChangeSetsTheBackgroundAndWebPage) {
  vl::ui::test::application();
  QTemporaryDir dir;
  ThemeReset reset;
  BRVThemeManager::sharedManager().setCurrentTheme(nullptr);
  BRVThemeTableView table;
  BRVThemeWebView web;
  table.updateTheme();
  // With no theme the table falls back to the application's own base colour.
  EXPECT_EQ(table.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
  EXPECT_TRUE(web.toPlainText().isEmpty());
  // Nothing calls updateTheme after this line: the table and the web view must follow the
  // manager's change by themselves.
  BRVThemeManager::sharedManager().setCurrentTheme(makeTheme(dir.path(), QColor(90, 90, 90)));
  EXPECT_EQ(table.palette().color(QPalette::Base), QColor(10, 20, 30));
  EXPECT_TRUE(web.toPlainText().contains("Welcome to the theme"));
  EXPECT_FALSE(web.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(web.acceptDrops());
}

TEST(ThemeView, LightFillWithABandNearTheTop) {
  vl::ui::test::application();
  BRVThemeView view;
  view.resize(50, 40);
  const QImage img = grab(view);
  // About 249 of 255. The band in row 1 is near 237 and fades back to the light fill further down,
  // which is why row 3 must be darker than row 9. The small tolerances absorb rounding in the
  // gradient.
  const int light = QColor::fromRgbF(0.975f, 0.975f, 0.975f).red();
  EXPECT_NEAR(img.pixelColor(10, 0).red(), light, 1);
  EXPECT_NEAR(img.pixelColor(10, 1).red(), QColor::fromRgbF(0.93f, 0.93f, 0.93f).red(), 2);
  EXPECT_NEAR(img.pixelColor(10, 30).red(), light, 1);
  EXPECT_LT(img.pixelColor(10, 3).red(), img.pixelColor(10, 9).red());
}

TEST(ThemeHeader, HairlinesAndSeparatorsWithoutATheme) {
  vl::ui::test::application();
  ThemeReset reset;
  BRVThemeManager::sharedManager().setCurrentTheme(nullptr);
  QStandardItemModel model(1, 2);
  BRVThemeTableView table;
  table.setModel(&model);
  table.resize(300, 120);
  // The first section covers x = 0 to 99, which puts the second section's separator at x = 100.
  table.horizontalHeader()->resizeSection(0, 100);
  table.show();
  QWidget* header = table.horizontalHeader()->viewport();
  const QImage img = grab(*header);
  const QRgb hair = themeHairlineColor().rgb();
  EXPECT_EQ(img.pixel(50, 0), hair);
  EXPECT_EQ(img.pixel(50, header->height() - 1), hair);
  EXPECT_EQ(img.pixel(100, 17), hair);   // the second column's left separator
  EXPECT_NE(img.pixel(0, 17), hair);     // the first has none
  // The platform's orange colour, calibrated (1, 0.5, 0): not the system accent orange (255, 149, 0).
  EXPECT_EQ(img.pixel(50, 17), qRgb(255, 128, 0));
}

TEST(ThemeHeader, ASectionIsOnWhileCheckedOrItsColumnIsSelected) {
  vl::ui::test::application();
  ThemeReset reset;
  BRVThemeManager::sharedManager().setCurrentTheme(nullptr);
  QStandardItemModel model(3, 3);
  BRVThemeTableView table;
  table.setModel(&model);
  table.resize(400, 180);
  // Equal widths of 100 let the fill probe find a section at section * 100 + 90.
  for (int c = 0; c < 3; ++c) table.horizontalHeader()->resizeSection(c, 100);
  table.show();
  // The cast is unchecked, so it depends on the table installing this header type itself.
  auto* header = static_cast<BRVThemeTableHeaderView*>(table.horizontalHeader());
  const QRgb on = QColor::fromRgbF(0.85f, 0.85f, 0.85f).rgb();
  // The section's fill, away from its title and hairlines.
  auto fill = [&](int section) { return grab(*header->viewport()).pixel(section * 100 + 90, 17); };
  // One digit for each section, so "011" means that the second and third are on.
  auto states = [&] {
    std::string s;
    for (int c = 0; c < 3; ++c) s += header->headerCell(c).state ? '1' : '0';
    return s;
  };

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* states;
  };
  // The steps run in order and build on each other: the second header stays checked while the
  // third column is selected, which gives "011". The selected row leaves all headers off, since a
  // column counts only when the table selects by columns.
  const Step steps[] = {
      {"nothing marked", [] {}, "000"},
      {"a selected row turns no header on", [&] { table.selectRow(1); }, "000"},
      {"the model checks the second header", [&] { model.setHeaderData(1, Qt::Horizontal, Qt::Checked, Qt::CheckStateRole); }, "010"},
      {"a partly checked header stays off", [&] { model.setHeaderData(2, Qt::Horizontal, Qt::PartiallyChecked, Qt::CheckStateRole); }, "010"},
      {"a table that selects columns turns the third on",
       [&] {
         table.setSelectionBehavior(QAbstractItemView::SelectColumns);
         table.selectColumn(2);
       },
       "011"},
      {"unchecked and deselected", [&] {
         model.setHeaderData(1, Qt::Horizontal, Qt::Unchecked, Qt::CheckStateRole);
         table.clearSelection();
       },
       "000"},
  };
  for (const Step& step : steps) {
    // Both the cell state and the painted fill are checked after the step, so a state that changes
    // without reaching the screen fails too.
    step.act();
    EXPECT_EQ(states(), step.states) << step.what;
    // Grey 0.85 over the sections that are on, the orange background under the others.
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(fill(c), step.states[c] == '1' ? on : qRgb(255, 128, 0)) << step.what << " section " << c;
  }
}

// The title loses a bold face but keeps the medium one the header cell is made with.
TEST(ThemeHeaderCell, TitleFontDropsOnlyTheBoldTrait) {
  vl::ui::test::application();
  const struct {
    QFont::Weight set;
    QFont::Weight shown;
  } cases[] = {{QFont::Normal, QFont::Normal}, {QFont::Medium, QFont::Medium}, {QFont::Bold, QFont::Normal},
               {QFont::Black, QFont::Normal}};
  // Weights above Medium fall to Normal, not back to the Medium that a new cell starts with.
  for (const auto& c : cases) {
    BRVThemeTableHeaderCell cell("Name");
    cell.font.setWeight(c.set);
    EXPECT_EQ(cell.titleFont().weight(), c.shown) << int(c.set);
  }
  EXPECT_EQ(BRVThemeTableHeaderCell("Name").titleFont().weight(), QFont::Medium);
}

// The table's context menu sets menuShown from its opening to its closing, with the row that was
// clicked; without a theme image the selection colour stays on the rows the menu acts on.
TEST(ThemeTable, ContextMenuMarksTheRowsItActsOn) {
  vl::ui::test::application();
  ThemeReset reset;
  BRVThemeManager::sharedManager().setCurrentTheme(nullptr);
  QStandardItemModel model(4, 1);
  BRVThemeTableView table;
  table.setModel(&model);
  table.resize(200, 35 * 4 + 35 + 4);
  table.show();
  table.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QMenu menu;
  menu.addAction("Reveal");
  table.setMenu(&menu);
  EXPECT_EQ(table.menu(), &menu);
  const QPoint at(50, 2 * 35 + 17);
  // The event goes to the viewport, and its position is in viewport coordinates: y = 2 * 35 + 17 =
  // 87 lies in row 2.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, table.viewport()->mapToGlobal(at));
  // sendEvent returns while the menu is still open, so the table must show it without waiting for
  // it to close; otherwise the checks below would not be reached.
  QCoreApplication::sendEvent(table.viewport(), &event);
  EXPECT_TRUE(table.menuShown());
  EXPECT_EQ(table.clickedRow(), 2);
  EXPECT_EQ(table.targetRows(), std::set<int>{2});
  // This differs from a theme with a highlight image, where the row under the menu is framed and
  // white inside.
  const QColor highlight = QApplication::palette().color(QPalette::Highlight);
  EXPECT_EQ(grab(*table.viewport()).pixelColor(50, 2 * 35 + 17).rgb(), highlight.rgb());
  // Hiding the menu counts as closing it, and the table has to notice without a call to
  // menuDidClose here.
  menu.hide();
  EXPECT_FALSE(table.menuShown());
  // With no menu attached, the same click must not leave the table thinking that one is open.
  table.setMenu(nullptr);
  QContextMenuEvent again(QContextMenuEvent::Mouse, at, table.viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(table.viewport(), &again);
  EXPECT_FALSE(table.menuShown());
}

// A highlighted cell's title casts a soft shadow: blurred past the one-point offset of a sharp one.
struct ThemeCellDrawing : BRVThemeCell {
  using BRVThemeCell::drawInterior;
};

TEST(ThemeCells, HighlightedTitleShadowIsBlurred) {
  vl::ui::test::application();
  ThemeCellDrawing cell;
  QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
  // On a transparent ground the alpha value alone tells whether anything was drawn.
  image.fill(Qt::transparent);
  const QRectF frame(0, 0, 200, 40);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter p(&image);
    cell.drawInterior(p, frame, "HHH", Qt::AlignLeft, true, true, false);
  }
  // The title is inset by 4 and 2, the same margins by which expansionFrame grows a frame.
  const QRectF text = frame.adjusted(4, 2, -4, -2);
  const QFont font = cell.attributedStringValue(true, true).font;
  const qreal right = text.x() + QFontMetricsF(font).horizontalAdvance("HHH");
  // Half the ascent is about the middle of the capitals, and the extra point follows the shadow's
  // offset. The last H ends in an upright stroke, so its shadow is present at this height.
  const int y = int(text.y() + QFontMetricsF(font).ascent() / 2 + 1);
  // Three points right of the title's end a sharp shadow moved by one point leaves nothing.
  EXPECT_GT(qAlpha(image.pixel(int(std::ceil(right)) + 3, y)), 0);
  // The blur must also end: 12 points past the title nothing may be left, so its reach lies
  // between these two probes.
  EXPECT_EQ(qAlpha(image.pixel(int(std::ceil(right)) + 12, y)), 0);
}
