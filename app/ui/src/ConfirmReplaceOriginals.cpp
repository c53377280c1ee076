#include <vlui/ConfirmReplaceOriginals.h>

#include <vlui/AppViews.h>
#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/RoundedButton.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vl::ui {

namespace {
// The warning is a small page of our own; anything larger is not it.
constexpr qint64 kMaxWarningBytes = 256 * 1024;

std::optional<QString> bundledWarningPath() {
  const auto bundle = vl::bundle::Bundle::main();
  if (!bundle) return std::nullopt;
  const auto path = bundle->resource("ConfirmReplaceOriginals", "html");
  if (!path) return std::nullopt;
  return QString::fromStdString(path->string());
}
}  // namespace

VLConfirmReplaceOriginalsWindowController::VLConfirmReplaceOriginalsWindowController(std::optional<QString> warningPath,
                                                                                     QObject* parent)
    : QObject(parent), warningPath_(std::move(warningPath)) {}

VLConfirmReplaceOriginalsWindowController::~VLConfirmReplaceOriginalsWindowController() {
  // The sheet belongs to the parent window while it is up; it goes with its controller.
  if (window_) window_->deleteLater();
}

QDialog* VLConfirmReplaceOriginalsWindowController::window() {
  if (window_) return window_;
  auto* sheet = new QDialog;
  window_ = sheet;
  sheet->setObjectName(QStringLiteral("confirmReplaceOriginalsSheet"));
  sheet->setWindowTitle(tr("Replace Original Files"));
  sheet->setPalette(VLColors::applicationPalette());
  sheet->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);
  auto* title = new QLabel(tr("Replace the original files?"), sheet);
  title->setFont(jostFont(JostFace::Semi, 17));
  layout->addWidget(title);
  // The warning is a note: dark text on the white note panel with its corner image.
  auto* note = new VLNoteBackgroundView(sheet);
  note->setObjectName(QStringLiteral("warningNote"));
  auto* noteLayout = new QVBoxLayout(note);
  noteLayout->setContentsMargins(16, 14, 16, 14);
  text_ = new QTextBrowser(note);
  text_->setObjectName(QStringLiteral("warningView"));
  text_->setOpenLinks(false);
  text_->setFrameShape(QFrame::NoFrame);
  text_->viewport()->setAutoFillBackground(false);
  text_->setAutoFillBackground(false);
  text_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
  QPalette ink = text_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    ink.setColor(group, QPalette::Text, VLColors::backgroundGradientIntermediateColor());
  text_->setPalette(ink);
  text_->setMinimumSize(440, 200);
  noteLayout->addWidget(text_);
  layout->addWidget(note, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // Replacing the originals cannot be undone: Cancel has the keyboard (and its mark), so Return
  // keeps them, as Escape does.
  auto* cancelButton = new VLRoundedButton(tr("Cancel"), sheet);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  auto* acceptButton = new VLRoundedButton(tr("Replace Originals"), sheet);
  acceptButton->setObjectName(QStringLiteral("acceptButton"));
  buttons->addWidget(cancelButton);
  buttons->addWidget(acceptButton);
  layout->addLayout(buttons);
  connect(cancelButton, &QAbstractButton::clicked, this, &VLConfirmReplaceOriginalsWindowController::cancel);
  connect(acceptButton, &QAbstractButton::clicked, this, &VLConfirmReplaceOriginalsWindowController::accept);
  // Escape or closing the window counts as Cancel.
  connect(sheet, &QDialog::rejected, this, [this] { sheetDidEnd(0); });
  QWidget::setTabOrder(cancelButton, acceptButton);
  cancelButton->setFocus();
  windowDidLoad();
  return sheet;
}

QTextBrowser* VLConfirmReplaceOriginalsWindowController::warningView() {
  window();
  return text_;
}

void VLConfirmReplaceOriginalsWindowController::windowDidLoad() {
  const std::optional<QString> path = warningPath_ ? warningPath_ : bundledWarningPath();
  if (!path || !QFileInfo(*path).isFile()) {
    vl::log::error("Error: Failed to locate file with warning text!");
    return;
  }
  QFile file(*path);
  if (file.size() > kMaxWarningBytes || !file.open(QIODevice::ReadOnly)) {
    vl::log::error("Error: Failed to load warning text from file!");
    return;
  }
  text_->setHtml(QString::fromUtf8(file.readAll()));
  // The page does not scroll sideways. Upright it scrolls only when the text is longer than the
  // sheet: the sheet's height is its layout's, not the text's, and a warning cut off at its
  // lower edge would ask for a decision on words the user cannot reach.
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void VLConfirmReplaceOriginalsWindowController::showInWindow(QWidget* parent) {
  QDialog* sheet = window();
  parent_ = parent ? parent->window() : nullptr;
  ended_ = false;
  if (parent_) sheet->setParent(parent_, sheet->windowFlags() | Qt::Sheet);
  sheet->setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
  sheet->adjustSize();
  sheet->open();
  if (auto* cancelButton = sheet->findChild<QWidget*>(QStringLiteral("cancelButton"))) cancelButton->setFocus();
}

void VLConfirmReplaceOriginalsWindowController::accept() { sheetDidEnd(1); }
void VLConfirmReplaceOriginalsWindowController::cancel() { sheetDidEnd(0); }

void VLConfirmReplaceOriginalsWindowController::sheetDidEnd(int response) {
  // One ending per showing: hiding the sheet reports a rejection of its own.
  if (ended_) return;
  ended_ = true;
  if (window_) window_->hide();
  parent_ = nullptr;
  // The owner usually drops this controller in either block; nothing of it is touched after.
  if (response == 1) {
    if (auto accepted = onAccept) accepted();
  } else {
    if (auto cancelled = onCancel) cancelled();
  }
}

}  // namespace vl::ui
