// The file list, its split view and the process-files pane with the lifetime totals.
#include "ShellFixture.h"

#include <vlui/Colors.h>
#include <vlui/FileList.h>
#include <vlui/FileNames.h>
#include <vlui/Fonts.h>
#include <vlui/ProcessFilesPane.h>

#include <vlpipeline/FileItem.h>
#include <vlpipeline/NotificationCenter.h>
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Dispatch.h>

#include <brvtoolkit/Desktop.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolTip>
#include <QTimer>

#include <cmath>

namespace vl::ui {
namespace {

using vl::pipeline::VLFile;

class FileListTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    window_->resize(900, 600);
    window_->show();
    QCoreApplication::processEvents();
  }
  VLAudioFileSplitView* split() { return window_->splitView(); }
  VLFileTableView* table() { return window_->fileTable(); }
  void addFiles(int n) {
    QStringList paths;
    for (int i = 0; i < n; ++i) paths << file(QStringLiteral("f%1.wav").arg(i));
    window_->addPaths(paths);
  }
};

TEST_F(FileListTest, TheListLeavesRoomForTheInfoViewOnlyWhenItShows) {
  split()->resize(700, 400);
  struct Case {
    bool userShows;
    int files;
    bool drag;
    int listHeight;
    bool infoVisible;
  } cases[] = {
      {true, 2, false, 400 - 127, true},  // 117 + 10 under the list
      {false, 2, false, 400 - 10, false},  // hidden by the user: a 10-point gap stays
      {true, 0, false, 400, false},        // empty list: the whole height
      {false, 0, false, 400, false},
      {true, 2, true, 400, false},  // a drag over the window
  };
  for (const auto& c : cases) {
    window_->processFilesPane()->processor().setFiles({});
    window_->fileListModel()->reload();
    if (c.files) addFiles(c.files);
    split()->setShowsInfoView(c.userShows);
    split()->setDragOver(c.drag);
    EXPECT_EQ(split()->listView()->geometry(), QRect(0, 0, 700, c.listHeight)) << c.userShows << c.files << c.drag;
    EXPECT_EQ(split()->infoView()->isVisibleTo(split()), c.infoVisible);
    if (c.infoVisible) { EXPECT_EQ(split()->infoView()->geometry(), QRect(0, 400 - 117, 700, 117)); }
  }
}

TEST_F(FileListTest, TheDividerRestsOnlyAtOnePlace) {
  addFiles(1);
  split()->setShowsInfoView(true);
  split()->resize(700, 400);
  // Every proposal, above or below, ends at height - 127.
  for (int proposed : {0, 100, 273, 300, 399})
    EXPECT_EQ(split()->constrainMaxCoordinate(split()->constrainMinCoordinate(proposed)), 273) << proposed;
  EXPECT_EQ(split()->constrainMinCoordinate(100), 273);
  EXPECT_EQ(split()->constrainMaxCoordinate(300), 273);
}

TEST_F(FileListTest, CollapsingByHandIsRememberedAndTheMenuUndoesIt) {
  addFiles(1);
  split()->resize(700, 400);
  split()->userDidResizeSubviews(false);
  EXPECT_EQ(defaults_->integerForKey("show processing info"), 0);
  EXPECT_FALSE(split()->infoView()->isVisibleTo(split()));
  split()->toggleWaveformView();
  EXPECT_EQ(defaults_->integerForKey("show processing info"), 1);
  EXPECT_TRUE(split()->infoView()->isVisibleTo(split()));
}

TEST_F(FileListTest, EmptyStateMessageFollowsTheListAndTheDrag) {
  EXPECT_TRUE(table()->isMessageShown());
  EXPECT_TRUE(split()->hideInfoView());
  EXPECT_EQ(table()->messageText(), "Drag-and-Drop here");
  // Centred over header and body together.
  const QRect message = table()->messageRect();
  const QRect body = table()->viewport()->rect();
  EXPECT_EQ(message.center().x(), body.center().x());
  EXPECT_EQ(message.center().y(), body.center().y() - VLFileTableHeaderView::kHeaderHeight / 2);
  table()->setDragOver(true);
  EXPECT_EQ(table()->messageText(), "Drop here to Velmora");
  table()->setDragOver(false);

  addFiles(2);
  EXPECT_FALSE(table()->isMessageShown());
  EXPECT_FALSE(split()->hideInfoView());
  // Deleting the last rows brings the empty state back at once.
  table()->selectAll();
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QCoreApplication::sendEvent(table(), &backspace);
  EXPECT_EQ(window_->fileListModel()->rowCount(), 0);
  EXPECT_TRUE(table()->isMessageShown());
  EXPECT_TRUE(split()->hideInfoView());
}

// The empty list's header was filled with the overlay colour over a ground that already was it:
// a lighter band stood above "Drag-and-Drop here".
TEST_F(FileListTest, AnEmptyListShowsOneGroundUnderItsHeaderAndItsBody) {
  QApplication::setPalette(VLColors::applicationPalette());  // as the application draws it
  ASSERT_TRUE(table()->isMessageShown());
  QCoreApplication::processEvents();
  const QImage shot = window_->grab().toImage();
  const QPoint origin = table()->mapTo(window_, QPoint(0, 0));
  const int header = table()->horizontalHeader()->height();
  ASSERT_GT(header, 0);
  // Left of the centred message, in the header's middle and in the body under it.
  const QRgb inHeader = shot.pixel(origin + QPoint(12, header / 2));
  const QRgb inBody = shot.pixel(origin + QPoint(12, header + 12));
  EXPECT_EQ(inHeader & 0xFFFFFF, inBody & 0xFFFFFF) << std::hex << inHeader << " over " << inBody;
  // With rows the header has its gradient and titles again.
  addFiles(1);
  QCoreApplication::processEvents();
  EXPECT_NE(window_->grab().toImage().pixel(origin + QPoint(12, header / 2)) & 0xFFFFFF, inHeader & 0xFFFFFF);
}

TEST_F(FileListTest, DeleteAndBackspaceRemoveTheSelection) {
  for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
    addFiles(3);
    const int before = window_->fileListModel()->rowCount();
    table()->selectRow(0);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(table(), &press);
    EXPECT_EQ(window_->fileListModel()->rowCount(), before - 1) << key;
  }
}

TEST_F(FileListTest, ContextClicksFollowTheSelectionRules) {
  addFiles(3);
  const int rowHeight = table()->rowHeight(0);
  EXPECT_EQ(rowHeight, VLFileTableView::kRowHeight);
  auto rowPoint = [&](int row) { return QPoint(10, table()->rowViewportPosition(row) + rowHeight / 2); };
  table()->clearSelection();
  table()->selectionModel()->select(window_->fileListModel()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  table()->selectionModel()->select(window_->fileListModel()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // A selected row keeps the selection.
  EXPECT_EQ(table()->menuForPosition(rowPoint(1)), table()->contextMenu());
  EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 2);
  // An unselected row becomes the selection alone.
  EXPECT_EQ(table()->menuForPosition(rowPoint(2)), table()->contextMenu());
  ASSERT_EQ(table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table()->selectionModel()->selectedRows()[0].row(), 2);
  // Below the last row: no selection, no menu.
  EXPECT_EQ(table()->menuForPosition(QPoint(10, table()->rowViewportPosition(2) + 3 * rowHeight)), nullptr);
  EXPECT_TRUE(table()->selectionModel()->selectedRows().isEmpty());
  QStringList items;
  for (QAction* a : table()->contextMenu()->actions()) items << a->objectName();
  EXPECT_EQ(items, (QStringList{"revealSelectedFile", "revealHealedFile", "restoreOriginalFile"}));
}

// A header title is drawn from the top of its interior: its capitals begin 5 points down plus
// the font's room above a capital.
TEST_F(FileListTest, HeaderTitlesAreDrawnFromTheTopOfTheirInterior) {
  addFiles(2);
  QCoreApplication::processEvents();
  auto* header = qobject_cast<VLFileTableHeaderView*>(table()->horizontalHeader());
  ASSERT_NE(header, nullptr);
  const QImage image = header->viewport()->grab().toImage();
  const qreal ratio = image.devicePixelRatio();
  int logical = -1;
  for (int i = 0; i < header->count() && logical < 0; ++i)
    if (!header->isSectionHidden(header->logicalIndex(i)) &&
        !header->model()->headerData(header->logicalIndex(i), Qt::Horizontal).toString().isEmpty())
      logical = header->logicalIndex(i);
  ASSERT_GE(logical, 0);
  const int x0 = int(header->sectionViewportPosition(logical) * ratio);
  const int x1 = int((header->sectionViewportPosition(logical) + header->sectionSize(logical)) * ratio);
  // The ground is a gradient across, the same all the way down a column but for the bottom line.
  int top = -1;
  for (int y = 1; y < image.height() - 2 && top < 0; ++y)
    for (int x = x0; x < x1; ++x)
      if (std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x, 0))) > 40) {
        top = y;
        break;
      }
  ASSERT_GE(top, 0);
  const QFontMetricsF metrics(fontNamed(QStringLiteral("Jost-Medium"), 14));
  const double expected = (5 + metrics.ascent() - metrics.capHeight()) * ratio;
  EXPECT_NEAR(top, expected, 2 * ratio) << "ascent " << metrics.ascent() << " cap height " << metrics.capHeight();
}

// The drop frame's border lies inside its edge, 6 points wide, its outer corners rounded by 6:
// at a corner the border begins within two points of both edges, and the very corner is clear.
TEST_F(FileListTest, TheDropFrameIsASixPointBorderWithCornersOfSix) {
  auto* frame = split()->findChild<QWidget*>(QStringLiteral("dragFrame"));
  ASSERT_NE(frame, nullptr);
  frame->resize(120, 80);
  QImage image(frame->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  frame->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const struct {
    QPoint at;
    bool painted;
  } cases[] = {
      {{0, 0}, false},  {{2, 2}, true},   {{117, 77}, true}, {{119, 79}, false}, {{60, 0}, true},
      {{60, 5}, true},  {{60, 7}, false}, {{0, 40}, true},   {{7, 40}, false},   {{60, 40}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qAlpha(image.pixel(c.at)) > 60, c.painted) << c.at.x() << "," << c.at.y() << " alpha " << qAlpha(image.pixel(c.at));
}

TEST(FileListLook, HeaderTitlesSitTwentyTwoAndAHalfPointsIn) {
  const QRectF cell(100, 0, 200, 37);
  const QRectF left = VLFileTableHeaderView::interiorRectForBounds(cell, Qt::AlignLeft);
  EXPECT_DOUBLE_EQ(left.left() - cell.left(), 22.5);
  EXPECT_DOUBLE_EQ(left.top(), 5.0);
  const QRectF right = VLFileTableHeaderView::interiorRectForBounds(cell, Qt::AlignRight);
  EXPECT_DOUBLE_EQ(cell.right() - right.right(), 22.5);
  EXPECT_EQ(VLFileTableHeaderView::displayTitle("Status"), "STATUS");
  // Cell text: 20 points in; 6 points down, or 1 point up over a progress bar.
  const QRect row(0, 37, 300, 37);
  EXPECT_EQ(VLTableDataCellView::textRect(row, false).topLeft(), QPoint(20, 43));
  EXPECT_EQ(VLTableDataCellView::textRect(row, true).topLeft(), QPoint(20, 36));
}

TEST(FileListLook, JostIsRegisteredInItsThreeFaces) {
  test::application();
  registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
  EXPECT_TRUE(QFontDatabase::families().contains("Jost"));
  for (const auto& name : {"Jost-Book", "Jost-Medium", "Jost-Semi"}) {
    const QFontInfo info(fontNamed(name, 14));
    EXPECT_EQ(info.family(), "Jost") << name;
    EXPECT_EQ(info.pixelSize(), 14);
  }
  EXPECT_EQ(fontNamed("Jost-Semi", 20).weight(), QFont::DemiBold);
  EXPECT_EQ(fontNamed("Jost-Medium", 14).weight(), QFont::Medium);
  EXPECT_EQ(fontNamed("Jost-Book", 14).weight(), QFont::Normal);
}

// --- what the rows show ----------------------------------------------------------------------

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
bool near(QRgb a, const QColor& b) {
  return std::abs(qRed(a) - b.red()) <= 12 && std::abs(qGreen(a) - b.green()) <= 12 && std::abs(qBlue(a) - b.blue()) <= 12;
}

}  // namespace

TEST_F(FileListTest, TheProgressBarFillsAsFarAsTheFileHasGone) {
  addFiles(1);
  const auto file = window_->fileListModel()->fileAt(0);
  struct Case {
    VLFile::Status status;
    double percent;
  } cases[] = {{VLFile::Analyzing, 5}, {VLFile::Adjusting, 37}, {VLFile::Writing, 90}};
  for (const auto& c : cases) {
    file->setStatus(c.status);
    file->setProgress(c.percent);
    const QModelIndex status = window_->fileListModel()->index(0, VLFileListModel::Status);
    ASSERT_NEAR(status.data(VLFileListModel::ProgressRole).toDouble(), c.percent / 100.0, 1e-9);
    table()->clearSelection();
    const QImage image = table()->viewport()->grab().toImage();
    const QRectF bar = VLTableDataCellView::progressBarRect(table()->visualRect(status), true);
    const int y = int(bar.center().y() * image.devicePixelRatio());
    int filled = 0;
    for (int x = int(bar.left()); x < int(bar.right()); ++x)
      if (near(image.pixel(int(x * image.devicePixelRatio()), y), VLColors::decoratorBabyBlueColor())) ++filled;
    // Painted, not just computed: the blue run is the file's share of the track.
    EXPECT_NEAR(filled, bar.width() * c.percent / 100.0, 4.0) << c.percent;
  }
}

TEST_F(FileListTest, ARightClickAtARowsCentreActsOnThatRow) {
  addFiles(3);
  QMenu* menu = table()->contextMenu();
  for (int row : {0, 1, 2}) {
    table()->clearSelection();
    bool shown = false;
    // The menu runs its own loop: it is seen and closed from inside.
    auto connection = QObject::connect(menu, &QMenu::aboutToShow, [&] {
      shown = true;
      QTimer::singleShot(0, menu, &QMenu::close);
    });
    const QPoint centre = table()->visualRect(window_->fileListModel()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre, table()->viewport()->mapToGlobal(centre));
    QCoreApplication::sendEvent(table()->viewport(), &event);
    QObject::disconnect(connection);
    EXPECT_TRUE(shown) << row;
    const auto selected = table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1) << row;
    EXPECT_EQ(selected[0].row(), row);
  }
}

TEST_F(FileListTest, SelectedRowsReadAtFourAndAHalfToOne) {
  addFiles(3);
  table()->selectRow(1);
  const QImage image = table()->viewport()->grab().toImage();
  const QRect row = table()->visualRect(window_->fileListModel()->index(1, VLFileListModel::Status));
  // Beside the text, under the row's top edge: the colour the text is drawn on.
  const qreal dpr = image.devicePixelRatio();
  const QColor background = QColor(image.pixel(int((row.right() - 6) * dpr), int((row.top() + 4) * dpr)));
  EXPECT_GE(contrast(background, VLColors::defaultTextColor()), 4.5) << background.name().toStdString();
  // The text is drawn in that colour on it (white on the list's dark blues).
  EXPECT_EQ(VLColors::defaultTextColor(), QColor(Qt::white));
}

// Restore's refusal of a backup that is itself a processed file showed as "Backup is a proce…":
// it, and the reasons a full disk gives, read whole in the status column at the window's first
// size.
TEST_F(FileListTest, FailureReasonsReadWholeInTheStatusColumn) {
  addFiles(1);
  const auto file = window_->fileListModel()->fileAt(0);
  window_->resize(900, 560);
  QCoreApplication::processEvents();
  const QFontMetrics metrics(fontNamed(QStringLiteral("Jost-Book"), 14));
  const QModelIndex status = window_->fileListModel()->index(0, VLFileListModel::Status);
  for (const char* reason : {"Disk full", "Backup not original", "Could not tag result"}) {
    file->error = 2;
    file->errorReason = reason;
    file->setStatus(VLFile::Failed);
    ASSERT_EQ(status.data().toString().trimmed(), QString::fromUtf8(reason));
    const QRect cell = table()->visualRect(status);
    const QRect text = VLTableDataCellView::textRect(cell, false) & cell.adjusted(0, 0, -4, 0);
    const QString shown = VLTableDataCellView::shownText(status, metrics, text.width());
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString() << " in " << text.width() << " pixels";
  }
}

// Two rows of the same file name from two folders could not be told apart. Hovering a row's name
// shows its folder (the whole path), a different one for each.
TEST_F(FileListTest, RowsOfTheSameNameFromTwoFoldersShowTheirFoldersOnHovering) {
  const QString first = file(QStringLiteral("Live/Song.wav")), second = file(QStringLiteral("Studio/Song.wav"));
  window_->addPaths({first, second});
  ASSERT_EQ(window_->fileListModel()->rowCount(), 2);
  QCoreApplication::processEvents();
  QStringList tips;
  for (int row = 0; row < 2; ++row) {
    const QModelIndex name = window_->fileListModel()->index(row, VLFileListModel::Name);
    EXPECT_EQ(name.data().toString(), QStringLiteral("Song.wav"));
    const QPoint at = table()->visualRect(name).center();
    QHelpEvent hover(QEvent::ToolTip, at, table()->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table()->viewport(), &hover);
    tips << QToolTip::text();
    QToolTip::hideText();
  }
  const QString folder1 = QFileInfo(first).path(), folder2 = QFileInfo(second).path();
  EXPECT_TRUE(tips.value(0).contains(folder1) != tips.value(0).contains(folder2)) << tips.value(0).toStdString();
  EXPECT_TRUE(tips.value(1).contains(folder1) != tips.value(1).contains(folder2)) << tips.value(1).toStdString();
  EXPECT_NE(tips.value(0), tips.value(1));
}

// "Finished as 'North_VL 2.flac'" was cut to "Finished as 'Nort…" in a window 1300 pixels wide.
// The column says "Finished" whole; the new name is in the row's tooltip.
TEST_F(FileListTest, AResultUnderAnotherNameReadsWholeInTheStatusColumnAndNamesItInTheTooltip) {
  addFiles(1);
  const auto file = window_->fileListModel()->fileAt(0);
  window_->resize(1300, 700);
  QCoreApplication::processEvents();
  file->resultPath = "/out/North_VL 2.flac";
  file->passedOverName = "North_VL.flac";
  file->setStatus(VLFile::Finished);
  const QModelIndex status = window_->fileListModel()->index(0, VLFileListModel::Status);
  const QFontMetrics metrics(fontNamed(QStringLiteral("Jost-Book"), 14));
  const QRect cell = table()->visualRect(status);
  const QRect text = VLTableDataCellView::textRect(cell, false) & cell.adjusted(0, 0, -4, 0);
  const QString shown = VLTableDataCellView::shownText(status, metrics, text.width());
  EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString() << " in " << text.width() << " pixels";
  EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Finished as 'North_VL 2.flac'")))
      << status.data(Qt::ToolTipRole).toString().toStdString();
}

TEST_F(FileListTest, ResultsReadInFullAtTheDefaultSizeAndInShortAtTheMinimum) {
  addFiles(1);
  const auto file = window_->fileListModel()->fileAt(0);
  file->processingInfo->inputVolume = -13.6f;
  file->processingInfo->outputVolume = -9.0f;
  file->processingInfo->inputPitch = 440.0f;
  file->processingInfo->outputPitch = 437.0f;
  file->processingInfo->pitchCorrected = true;
  file->setStatus(VLFile::Finished);
  auto* model = window_->fileListModel();
  const QModelIndex loudness = model->index(0, VLFileListModel::Loudness);
  const QModelIndex pitch = model->index(0, VLFileListModel::Pitch);
  ASSERT_TRUE(loudness.data().toString().trimmed().startsWith("-13.6 dB"));
  ASSERT_TRUE(pitch.data().toString().startsWith("Decreased by"));
  const QFontMetrics metrics(fontNamed(QStringLiteral("Jost-Book"), 14));
  // Whole where the window is wide, in short where it is narrow; cut nowhere.
  enum Form { Full, Short, Either };
  struct Case {
    QSize window;
    Form form;
  } cases[] = {{QSize(1400, 900), Full}, {QSize(900, 560), Either}, {QSize(850, 500), Short}};
  for (const auto& c : cases) {
    window_->resize(c.window);
    QCoreApplication::processEvents();
    const auto shown = [&](const QModelIndex& index) {
      const QRect cell = table()->visualRect(index);
      const QRect text = VLTableDataCellView::textRect(cell, false) & cell.adjusted(0, 0, -4, 0);
      return VLTableDataCellView::shownText(index, metrics, text.width());
    };
    for (const QModelIndex& index : {loudness, pitch}) {
      const QString text = shown(index);
      const QString full = index.data().toString().trimmed(), compact = index.data(VLFileListModel::CompactRole).toString();
      EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString() << " at " << c.window.width();
      if (c.form == Full) {
        EXPECT_EQ(text, full) << c.window.width();
      } else if (c.form == Short) {
        EXPECT_EQ(text, compact) << c.window.width();
      } else {
        EXPECT_TRUE(text == full || text == compact) << text.toStdString();
      }
    }
    if (c.form == Full) {
      EXPECT_EQ(shown(pitch), QStringLiteral("Decreased by 12 cents"));
    }
    if (c.form == Short) {
      EXPECT_EQ(shown(pitch), QStringLiteral("\u221212 cents"));
      EXPECT_EQ(shown(loudness), QStringLiteral("-13.6 \u2192 -9.0 dB"));
    }
    // The name keeps room to be read.
    EXPECT_GE(table()->columnWidth(VLFileListModel::Name), VLFileTableView::kNameMinimumWidth - 20) << c.window.width();
  }
}

TEST_F(FileListTest, TheRunningRowsStayInViewUntilTheUserScrollsAway) {
  addFiles(60);
  window_->resize(900, 600);
  QCoreApplication::processEvents();
  auto* model = window_->fileListModel();
  const auto visible = [&](int row) {
    const int y = table()->rowViewportPosition(row);
    return y >= 0 && y + table()->rowHeight(row) <= table()->viewport()->height();
  };
  for (int row = 40; row < 44; ++row) model->fileAt(row)->setStatus(VLFile::Analyzing);
  ASSERT_FALSE(visible(40));
  table()->revealRunningRows();
  for (int row = 40; row < 44; ++row) EXPECT_TRUE(visible(row)) << row;

  // The user scrolls to the top: the list stays there while the batch goes on.
  table()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_FALSE(table()->followsRunningRows());
  model->fileAt(44)->setStatus(VLFile::Analyzing);
  table()->revealRunningRows();
  EXPECT_TRUE(visible(0));
  EXPECT_FALSE(visible(44));
  // Keys that move through the list stop the following too.
  table()->setFollowsRunningRows(true);
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QCoreApplication::sendEvent(table(), &home);
  EXPECT_FALSE(table()->followsRunningRows());
  // Back at the running rows, they are followed again.
  table()->scrollTo(model->index(42, 0));
  table()->revealRunningRows();
  EXPECT_TRUE(table()->followsRunningRows());
  for (int row = 40; row < 45; ++row) model->fileAt(row)->setStatus(VLFile::Finished);
  for (int row = 55; row < 58; ++row) model->fileAt(row)->setStatus(VLFile::Analyzing);
  table()->revealRunningRows();
  for (int row = 55; row < 58; ++row) EXPECT_TRUE(visible(row)) << row;
}

TEST_F(FileListTest, AClickedRowStaysWhereItIsWhileTheBatchMovesOn) {
  addFiles(60);
  window_->resize(900, 600);
  QCoreApplication::processEvents();
  auto* model = window_->fileListModel();
  const auto top = [&] { return table()->rowAt(0); };
  for (int row = 10; row < 12; ++row) model->fileAt(row)->setStatus(VLFile::Analyzing);
  table()->revealRunningRows();
  const int before = top();
  // The user clicks a row near the running ones to look at its waveforms.
  const int clicked = 11;
  QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                    QPoint(20, table()->rowViewportPosition(clicked) + table()->rowHeight(clicked) / 2));
  ASSERT_TRUE(table()->selectionModel()->isRowSelected(clicked, {}));
  // The batch moves far down: the list stays put, the clicked row in view.
  for (int row = 10; row < 12; ++row) model->fileAt(row)->setStatus(VLFile::Finished);
  for (int row = 50; row < 52; ++row) model->fileAt(row)->setStatus(VLFile::Analyzing);
  table()->revealRunningRows();
  EXPECT_EQ(top(), before);
  // The next batch follows its rows again.
  table()->setFollowsRunningRows(true);
  table()->revealRunningRows();
  EXPECT_NE(top(), before);
}

TEST_F(FileListTest, NothingSelectedTheAudioViewSaysWhatItIsFor) {
  addFiles(2);
  split()->setShowsInfoView(true);
  QCoreApplication::processEvents();
  auto* message = window_->processFilesPane()->infoMessage();
  EXPECT_TRUE(message->isVisible());
  EXPECT_TRUE(message->text().startsWith("Select a file"));
  window_->processFilesPane()->setWaveformFile(window_->fileListModel()->fileAt(0));
  EXPECT_FALSE(message->isVisible());
  EXPECT_TRUE(window_->processFilesPane()->waveformController()->waveformView()->isVisible());
  window_->processFilesPane()->setWaveformFile(nullptr);
  EXPECT_TRUE(message->isVisible());
}

// --- process-files pane ----------------------------------------------------------------------

class PaneTest : public FileListTest {
 protected:
  VLProcessAudioFilesViewController* pane() { return window_->processFilesPane(); }
  static std::shared_ptr<vl::pipeline::VLProcessingInfo> info(float in, float out, std::int64_t peaks) {
    auto i = vl::pipeline::VLProcessingInfo::info();
    i->inputVolume = in;
    i->outputVolume = out;
    i->fixedPeaks = peaks;
    return i;
  }
  void post(std::any object) {
    vl::pipeline::NotificationCenter::defaultCenter().post(vl::pipeline::kIncrementProcessedFileTotalsNotification, object);
  }
};

TEST_F(PaneTest, EmptyTotalsShowZeroAndAFirstFileEnablesTheGauges) {
  for (auto* gauge : {pane()->decibalsSummaryGauge(), pane()->clippedPeaksSummaryGauge(), pane()->processedSongsSummaryGauge()}) {
    EXPECT_EQ(gauge->gaugeValueString(), "0");
    EXPECT_TRUE(gauge->isEmpty());
    EXPECT_FALSE(gauge->isEnabledGauge());
  }
  EXPECT_FALSE(VLProcessAudioFilesViewController::firstFileProcessedDate());
  post(info(-10, -10, 0));  // no change, no peaks: still counts
  EXPECT_TRUE(VLProcessAudioFilesViewController::firstFileProcessedDate());
  EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), 1);
  for (auto* gauge : {pane()->decibalsSummaryGauge(), pane()->clippedPeaksSummaryGauge(), pane()->processedSongsSummaryGauge()}) {
    EXPECT_FALSE(gauge->isEmpty());
    EXPECT_TRUE(gauge->isEnabledGauge());
  }
  EXPECT_EQ(pane()->processedSongsSummaryGauge()->gaugeValueString(), "1");
}

TEST_F(PaneTest, TotalsAddTheRoundedLoudnessChangeAndThePeaks) {
  struct Case {
    float in, out;
    std::int64_t peaks;
    std::int64_t decibels;
  } cases[] = {
      {-14.5f, -10.0f, 3, 5},  // 4.5 rounds away from zero
      {-10.0f, -14.5f, 0, 5},
      {-9.5f, -10.0f, 0, 1},
      {-10.4f, -10.0f, 2, 0},
      {-20.0f, -10.0f, 0, 10},
  };
  std::int64_t decibels = 0, peaks = 0, files = 0;
  for (const auto& c : cases) {
    post(info(c.in, c.out, c.peaks));
    decibels += c.decibels;
    peaks += c.peaks;
    ++files;
    EXPECT_EQ(VLProcessAudioFilesViewController::decibelTotal(), decibels) << c.in << " " << c.out;
    EXPECT_EQ(VLProcessAudioFilesViewController::clippedPeaksTotal(), peaks);
    EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), files);
  }
  post(std::string("not processing information"));  // ignored
  EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), files);

  // Resetting zeroes the totals and drops the date.
  window_->action("resetGauges")->trigger();
  EXPECT_EQ(VLProcessAudioFilesViewController::decibelTotal(), 0);
  EXPECT_EQ(VLProcessAudioFilesViewController::clippedPeaksTotal(), 0);
  EXPECT_EQ(VLProcessAudioFilesViewController::processedSongsTotal(), 0);
  EXPECT_FALSE(VLProcessAudioFilesViewController::firstFileProcessedDate());
  EXPECT_TRUE(pane()->decibalsSummaryGauge()->isEmpty());
}

TEST_F(PaneTest, ASecondClickOnTheSameGaugeClosesItsPopover) {
  post(info(-14.5f, -10.0f, 1));
  auto* gauge = pane()->clippedPeaksSummaryGauge();
  QTest::mouseClick(gauge, Qt::LeftButton, {}, gauge->rect().center());
  ASSERT_TRUE(pane()->gaugePopover());
  EXPECT_TRUE(pane()->gaugePopover()->isVisible());
  EXPECT_EQ(pane()->popoverGaugeIdentifier(), "clippedPeaksSummaryGauge");
  pane()->showPopoverSummary(pane()->decibalsSummaryGauge());  // another gauge: moves over
  EXPECT_EQ(pane()->popoverGaugeIdentifier(), "decibalsSummaryGauge");
  pane()->showPopoverSummary(pane()->decibalsSummaryGauge());
  EXPECT_FALSE(pane()->gaugePopover() && pane()->gaugePopover()->isVisible());
  EXPECT_TRUE(pane()->popoverGaugeIdentifier().isEmpty());
}

// The popover's sentence was cut at its top and bottom, and its button said "Reset Statistics"
// where the question and the menu say "Reset Totals".
TEST_F(PaneTest, TheGaugePopoverShowsItsWholeSentenceAndAResetTotalsButton) {
  post(info(-14.5f, -10.0f, 1));
  for (auto* gauge : {pane()->decibalsSummaryGauge(), pane()->clippedPeaksSummaryGauge(), pane()->processedSongsSummaryGauge()}) {
    pane()->showPopoverSummary(gauge);
    ASSERT_TRUE(pane()->gaugePopover());
    QLabel* text = pane()->popoverController()->summaryText();
    ASSERT_FALSE(text->text().isEmpty());
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
    const QRect inFrame(text->mapTo(pane()->gaugePopover(), QPoint(0, 0)), text->size());
    EXPECT_TRUE(pane()->gaugePopover()->rect().contains(inFrame))
        << text->text().toStdString() << " at " << inFrame.y() << "+" << inFrame.height() << " in "
        << pane()->gaugePopover()->height() << ", wants " << text->heightForWidth(text->width());
    auto* reset = pane()->gaugePopover()->findChild<QPushButton*>(QStringLiteral("resetTotalsButton"));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset Totals"));
    pane()->closePopover();
  }
}

TEST_F(PaneTest, TheButtonToPressNextHasTheFocusColours) {
  auto& processor = pane()->processor();
  // Empty list: add.
  pane()->updateButtons();
  EXPECT_TRUE(pane()->addButtonHasFocus());
  EXPECT_FALSE(pane()->startButtonHasFocus());
  EXPECT_EQ(pane()->addButton()->appearance().fillColor, ColorConstructors::whiteColor());
  EXPECT_EQ(pane()->addButton()->highlightedTextColor(), ColorConstructors::blackColor());
  EXPECT_EQ(pane()->startButton()->appearance().fillColor, VLColors::buttonBackgroundColor());
  EXPECT_EQ(pane()->startButton()->highlightedTextColor(), VLColors::defaultTextColorHighlighted());
  struct Case {
    VLFile::Status status;
    bool start;
  } cases[] = {{VLFile::ReadyToProcess, true}, {VLFile::Finished, false}, {VLFile::Failed, false}};
  addFiles(2);
  for (const auto& c : cases) {
    for (const auto& f : processor.files()) f->setStatus(c.status);
    pane()->updateButtons();
    EXPECT_FALSE(pane()->addButtonHasFocus());
    EXPECT_EQ(pane()->startButtonHasFocus(), c.start) << c.status;
    EXPECT_EQ(pane()->startButton()->textColor(),
              c.start ? VLColors::decoratorSmokeyBlueColor() : VLColors::defaultTextColor());
    EXPECT_EQ(pane()->startButton()->appearance().fillColor,
              c.start ? ColorConstructors::whiteColor() : VLColors::buttonBackgroundColor());
  }
}

// What the list did not take was said as "A file was not added … files that can be read" even
// for a folder skipped as the application's own. A folder is said as a folder, and which files
// the list takes only where a file was refused (or a folder held only files of other types).
TEST_F(FileListTest, WhatTheListDidNotTakeIsSaidAsAFileOrAFolder) {
  const QString backups = home_.path() + QStringLiteral("/VL Backup"), others = home_.path() + QStringLiteral("/others");
  for (const QString& folder : {backups, others}) QDir().mkpath(folder);
  defaults_->setString("backup folder bookmark", backups.toStdString());
  QFile ogg(others + QStringLiteral("/a.ogg"));
  ASSERT_TRUE(ogg.open(QIODevice::WriteOnly));
  ogg.close();
  const QString notes = file(QStringLiteral("notes.txt"));
  const std::string listTakes = "The list takes MP3, M4A, M4P, WAV, AIFF and FLAC files that can be read.";
  struct Case {
    const char* what;
    QStringList paths;
    std::string headline;
    bool saysWhatTheListTakes;
    std::string line;
  } cases[] = {
      {"the own folder", {backups}, "A folder was not added", false, "VL Backup: the application's own folder"},
      {"the own folder named with its slash", {backups + u'/'}, "A folder was not added", false,
       "VL Backup: the application's own folder"},
      {"a file of another type", {notes}, "A file was not added", true, "notes.txt: not a supported type"},
      {"a folder of other types", {others}, "A folder was not added", true, "others: no file in"},
      {"the own folder beside a file", {backups, notes}, "1 file and 1 folder were not added", true,
       "VL Backup: the application's own folder\nnotes.txt: not a supported type"},
      {"two folders", {backups, others}, "2 folders were not added", true, "VL Backup: the application's own folder"},
  };
  for (const Case& c : cases) {
    presenter_->shown.clear();
    window_->addPaths(c.paths);
    vl::dispatch::mainQueue().drainUntil([&] { return !presenter_->shown.empty(); }, std::chrono::seconds(10));
    ASSERT_EQ(presenter_->shown.size(), 1u) << c.what;
    const brv::Alert& alert = presenter_->shown[0];
    EXPECT_EQ(alert.messageText, c.headline) << c.what;
    EXPECT_EQ(alert.informativeText.find(listTakes) != std::string::npos, c.saysWhatTheListTakes)
        << c.what << ": " << alert.informativeText;
    EXPECT_NE(alert.informativeText.find(c.line), std::string::npos) << c.what << ": " << alert.informativeText;
  }
}

// A dropped file address holding "%2F" or "%00" names no file: it was left out without a word
// (and a drop of such addresses alone was refused, so nothing at all was said). It is said as a
// file the list does not take is, beside the files of the same drop that are added.
TEST_F(FileListTest, ADroppedAddressThatNamesNoFileIsSaid) {
  const QString song = file(QStringLiteral("song.wav"));
  struct Case {
    const char* what;
    QList<QUrl> urls;
    int rowsAdded;
    std::string headline;
    std::vector<std::string> lines;
  } cases[] = {
      {"beside a file",
       {QUrl::fromEncoded("file:///music/a%2Fb.wav"), fileUrlFromNative(song.toStdString()),
        QUrl::fromEncoded("file:///music/c.wav%00.txt")},
       1,
       "2 files were not added",
       {"a%2Fb.wav: its address holds an encoded slash or zero byte", "c.wav%00.txt: its address holds"}},
      {"alone, in small letters", {QUrl::fromEncoded("file:///music/..%2f..%2fetc")}, 0, "A file was not added",
       {"..%2F..%2Fetc: its address holds an encoded slash or zero byte"}},
  };
  auto* model = window_->fileListModel();
  for (const Case& c : cases) {
    window_->processFilesPane()->processor().setFiles({});
    model->reload();
    presenter_->shown.clear();
    QMimeData data;
    data.setUrls(c.urls);
    ASSERT_TRUE(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, {})) << c.what;
    ASSERT_TRUE(model->dropMimeData(&data, Qt::CopyAction, -1, -1, {})) << c.what;
    vl::dispatch::mainQueue().drainUntil([&] { return !presenter_->shown.empty(); }, std::chrono::seconds(10));
    ASSERT_EQ(presenter_->shown.size(), 1u) << c.what;
    const brv::Alert& alert = presenter_->shown[0];
    EXPECT_EQ(alert.messageText, c.headline) << c.what;
    for (const auto& line : c.lines)
      EXPECT_NE(alert.informativeText.find(line), std::string::npos) << c.what << ": " << alert.informativeText;
    EXPECT_EQ(alert.informativeText.find("The list takes"), std::string::npos) << c.what;
    EXPECT_EQ(model->rowCount(), c.rowsAdded) << c.what;
  }
}

}  // namespace
}  // namespace vl::ui
