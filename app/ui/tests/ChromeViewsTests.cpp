// The title-bar strip and the table that paints its own selection.
#include "ShellFixture.h"

#include <vlui/RowColorTableView.h>
#include <vlui/TitleBarView.h>

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace vl::ui {
namespace {

// Delivers the double click straight to the widget and synchronously, so its handler has finished
// when this returns and callers can check the window state at once. No press or release comes
// first. The event can live on the stack because sendEvent, unlike postEvent, takes no ownership.
void doubleClick(QWidget* widget) {
  const QPointF at(5, 5);
  QMouseEvent event(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

TEST(TitleBarView, DoubleClickFollowsTheSetting) {
  test::application();
  const struct {
    std::optional<QString> setting;
    Qt::WindowStates after;
  } cases[] = {
      {QStringLiteral("Minimize"), Qt::WindowMinimized},
      {QStringLiteral("Maximize"), Qt::WindowMaximized},
      {QStringLiteral("None"), Qt::WindowNoState},
      {std::nullopt, Qt::WindowNoState},
  };
  for (const auto& c : cases) {
    QWidget window;
    auto* bar = new VLTitleBarView(&window);
    // The lambda holds c by reference. That works because the bar dies with its window at the end
    // of each pass, while the cases array outlives the loop. A new window per case also keeps one
    // case's state out of the next.
    bar->actionOnDoubleClick = [&c] { return c.setting; };
    window.resize(400, 300);
    window.show();
    doubleClick(bar);
    EXPECT_EQ(window.windowState(), c.after) << (c.setting ? c.setting->toStdString() : "(absent)");
  }
}

TEST(TitleBarView, AZoomedWindowZoomsBackAndTheHeightIsTheStandardOne) {
  test::application();
  QWidget window;
  auto* bar = new VLTitleBarView(&window);
  bar->actionOnDoubleClick = [] { return std::optional<QString>(QStringLiteral("Maximize")); };
  window.show();
  doubleClick(bar);
  EXPECT_TRUE(window.isMaximized());
  doubleClick(bar);
  EXPECT_FALSE(window.isMaximized());
  EXPECT_GT(VLTitleBarView::standardTitleBarHeight(), 0);
  // Nothing lays out the strip here, so its height is the one the view gives itself. The check
  // above rules out a match at zero.
  EXPECT_EQ(bar->height(), VLTitleBarView::standardTitleBarHeight());
}

// Gives each test four rows with rows 1 and 2 selected, so there is a selected pair of neighbours,
// plus a line edit that can take the keyboard focus away from the table.
class RowColorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application();
    model_.setColumnCount(1);
    for (int i = 0; i < 4; ++i) model_.appendRow(new QStandardItem());  // no text: fills stay plain
    window_ = std::make_unique<QWidget>();  // after the application exists
    auto* layout = new QVBoxLayout(window_.get());
    table_ = new VLRowColorTableView;
    table_->setModel(&model_);
    table_->horizontalHeader()->setStretchLastSection(true);
    // With 24-pixel rows, row 1 starts at 24 and row 2 at 48, so a sample 10 pixels down falls
    // well inside a row.
    table_->verticalHeader()->setDefaultSectionSize(24);
    other_ = new QLineEdit;
    // The layout hands both widgets to the window, which deletes them; table_ and other_ are only
    // borrowed pointers.
    layout->addWidget(table_);
    layout->addWidget(other_);
    window_->resize(300, 240);
    window_->show();
    window_->activateWindow();
    QApplication::processEvents();
    table_->selectionModel()->select(model_.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table_->selectionModel()->select(model_.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The view does not own its model. Members are destroyed in reverse order, so declaring the
  // model first makes the window and its table go before it.
  QStandardItemModel model_;
  std::unique_ptr<QWidget> window_;
  VLRowColorTableView* table_ = nullptr;
  QLineEdit* other_ = nullptr;
};

TEST_F(RowColorTableTest, ActiveHighlightOnlyWithTheKeyboardInTheActiveWindow) {
  EXPECT_EQ(table_->selectedRowColor(), QColor(25, 203, 255));
  if (!window_->isActiveWindow()) GTEST_SKIP() << "the platform plug-in activates no window";
  table_->setFocus();
  EXPECT_TRUE(table_->useActiveHighlightForRow(1));
  EXPECT_FALSE(table_->useActiveHighlightForRow(0));  // not selected
  EXPECT_EQ(table_->highlightColorForRow(1), QColor(25, 203, 255));
  auto active = table_->textAttributesForRow(1);
  EXPECT_EQ(active.color, QColor(Qt::white));
  EXPECT_TRUE(active.font.bold());
  EXPECT_DOUBLE_EQ(active.font.pointSizeF(), 12.5);
  EXPECT_TRUE(active.shadow);
  EXPECT_DOUBLE_EQ(active.shadowBlurRadius, 1.5);

  // The window stays active and row 1 stays selected; only the focus moves, which alone must
  // switch the colour and the text style.
  other_->setFocus();
  EXPECT_FALSE(table_->useActiveHighlightForRow(1));
  EXPECT_EQ(table_->highlightColorForRow(1), table_->palette().color(QPalette::Inactive, QPalette::Highlight));
  auto inactive = table_->textAttributesForRow(1);
  EXPECT_EQ(inactive.color, QColor(Qt::black));
  EXPECT_FALSE(inactive.font.bold());
  EXPECT_DOUBLE_EQ(inactive.font.pointSizeF(), 13);
  EXPECT_FALSE(inactive.shadow);
}

TEST_F(RowColorTableTest, SelectedRowsAreFilledWithAGapBetweenNeighbours) {
  const QColor mine(200, 40, 90);
  table_->setSelectedRowColor(mine);
  // Whichever highlight applies, the fill is the table's own colour for the row.
  table_->setFocus();
  QApplication::processEvents();
  // The expected colour is asked of the table, so the pixel checks also hold where the window
  // cannot be activated.
  const QColor fill = table_->highlightColorForRow(1);
  const QImage picture = table_->viewport()->grab().toImage();
  const int x = table_->viewport()->width() / 2;
  const int row1 = table_->rowViewportPosition(1);
  const int row2 = table_->rowViewportPosition(2);
  EXPECT_EQ(picture.pixelColor(x, row1 + 10), fill);
  EXPECT_EQ(picture.pixelColor(x, row2 + 10), fill);
  EXPECT_NE(picture.pixelColor(x, row2), fill);  // the gap on top of the second selected row
  EXPECT_EQ(picture.pixelColor(x, row1), fill);  // no gap above the first
  EXPECT_NE(picture.pixelColor(x, table_->rowViewportPosition(0) + 10), fill);
  if (window_->isActiveWindow()) { EXPECT_EQ(fill, mine); }
}

TEST_F(RowColorTableTest, TheMenuShowsWhereverTheClickLands) {
  QMenu menu;
  menu.addAction(QStringLiteral("Item"));
  table_->setMenu(&menu);
  const QPoint below(10, table_->viewport()->height() - 2);  // under the last row
  QContextMenuEvent event(QContextMenuEvent::Mouse, below, table_->viewport()->mapToGlobal(below));
  // Visibility is checked right after this call, so the menu has to open without blocking; a
  // nested menu loop would hold the test here.
  QApplication::sendEvent(table_->viewport(), &event);
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
}

}  // namespace
}  // namespace vl::ui
