#include <vlui/AboutBox.h>

#include <vlui/Colors.h>
#include <vlui/Fonts.h>
#include <vlui/Links.h>

#include <brvtoolkit/AboutBox.h>
#include <brvtoolkit/Desktop.h>

#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace vl::ui {

QString copyrightNotice(int currentYear) {
  const QString years = currentYear > kFirstCopyrightYear
                            ? QStringLiteral("%1\u2013%2").arg(kFirstCopyrightYear).arg(currentYear)
                            : QString::number(std::max(currentYear, kFirstCopyrightYear));
  return QStringLiteral("\u00a9 %1 the Velmora developers, GPL-3.0-or-later").arg(years);
}


// --- the window ---------------------------------------------------------------------------------------

// A dialog to the window system, not a plain window: only a dialog's transient parent reaches it
// (WM_TRANSIENT_FOR), which keeps the box above the window it was opened from.
VLAboutBoxWindow::VLAboutBoxWindow(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(tr("About Velmora"));
  setWindowOpacity(0.0);  // invisible until shown
  // Every event of the window's views passes here first, as the window sees them.
  qApp->installEventFilter(this);
}

VLAboutBoxWindow::~VLAboutBoxWindow() {
  if (qApp) qApp->removeEventFilter(this);
}

void VLAboutBoxWindow::fade(double to, bool thenClose) {
  if (fade_) fade_->stop();
  auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
  animation->setDuration(kFadeMilliseconds);
  animation->setStartValue(windowOpacity());
  animation->setEndValue(to);
  if (thenClose) connect(animation, &QPropertyAnimation::finished, this, [this] { QWidget::close(); });
  fade_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLAboutBoxWindow::showAnimated() {
  show();
  raise();
  activateWindow();
  fade(1.0, false);
}

void VLAboutBoxWindow::closeAnimated() { fade(0.0, true); }

void VLAboutBoxWindow::finishAnimations() {
  if (fade_ && fade_->state() != QAbstractAnimation::Stopped) fade_->setCurrentTime(fade_->totalDuration());
}

bool VLAboutBoxWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::KeyPress)
    return false;
  // An event a view leaves goes on to its parent as a copy: act on each input once.
  if (brv::isRepeatedInput(event)) return false;
  // The credits' scroll bar scrolls: pressing or dragging it neither moves nor closes the box.
  if (type != QEvent::KeyPress)
    for (QWidget* w = widget; w && w != this; w = w->parentWidget())
      if (qobject_cast<QScrollBar*>(w)) return false;

  if (type == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) closeAnimated();
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    pressed_ = true;
    pressOffset_ = global - frameGeometry().topLeft();
  } else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton) && pressed_) {
    // Moved by dragging its background.
    wasDragging_ = true;
    move(global - pressOffset_);
  } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
    pressed_ = false;
    if (wasDragging_) {
      wasDragging_ = false;
    } else if (rect().contains(mapFromGlobal(global))) {
      closeAnimated();
    } else {
      wasDragging_ = false;
    }
  }
  return false;
}

void VLAboutBoxWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) setToolTip(isActiveWindow() ? tr("Click to close") : QString());
  QWidget::changeEvent(event);
}

// --- the controller -------------------------------------------------------------------------------------

VLAboutBoxWindowController::VLAboutBoxWindowController(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.bundle) environment_.bundle = vl::bundle::Bundle::main();
  if (!environment_.defaults) environment_.defaults = vl::pipeline::UserDefaults::standard();
  if (!environment_.presenter) environment_.presenter = brv::makeWidgetsAlertPresenter();
  loadWindow();
  configureWindow();
  configureAboutContent();
  // Borderless, so only code sizes it: as wide as it is made, and never so low that the credits
  // lose their room to scroll in or run under the copyright.
  window_->setMinimumSize(QSize(window_->width(), 400).expandedTo(window_->minimumSizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - window_->rect().center());
}

VLAboutBoxWindowController::~VLAboutBoxWindowController() = default;

void VLAboutBoxWindowController::loadWindow() {
  window_ = std::make_unique<VLAboutBoxWindow>();
  window_->resize(360, 440);

  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, VLColors::defaultThemeColor());
  if (environment_.bundle)
    if (const auto path = environment_.bundle->resource("velmora background", "png", "images"))
      palette.setBrush(QPalette::Window, QBrush(QPixmap(QString::fromStdString(path->string()))));
  palette.setColor(QPalette::WindowText, VLColors::defaultTextColor());
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(10);
  auto* icon = new QToolButton;
  icon->setObjectName(QStringLiteral("iconButton"));
  icon->setAutoRaise(true);
  icon->setIconSize(QSize(96, 96));
  icon->setFocusPolicy(Qt::StrongFocus);
  if (environment_.bundle)
    if (const auto path = environment_.bundle->resource("vl", "png", "images"))
      icon->setIcon(QIcon(QString::fromStdString(path->string())));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  auto* name = new QLabel(QStringLiteral("Velmora"));
  name->setFont(jostFont(JostFace::Semi, 24));
  name->setAlignment(Qt::AlignCenter);
  layout->addWidget(name);
  auto* version = new QLabel;
  version->setObjectName(QStringLiteral("appVersion"));
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  auto* credits = new QTextBrowser;
  credits->setObjectName(QStringLiteral("creditsWebView"));
  credits->setOpenLinks(false);
  credits->setMinimumHeight(120);
  layout->addWidget(credits, 1);
  auto* copyright = new QLabel(tr("The Velmora developers"));
  copyright->setObjectName(QStringLiteral("appCopyright"));
  copyright->setAlignment(Qt::AlignCenter);
  copyright->setWordWrap(true);
  layout->addWidget(copyright);

  iconButton_ = icon;
  appVersion_ = version;
  creditsWebView_ = credits;
  appCopyright_ = copyright;
  connect(icon, &QToolButton::clicked, this, [this, icon] { openLink(icon); });
  // Links of the credits: pages of the bundle open in place, everything else outside.
  connect(credits, &QTextBrowser::anchorClicked, this, [credits](const QUrl& link) {
    if (link.isLocalFile() || link.isRelative())
      credits->setSource(link);
    else
      openURL(link);
  });
}

void VLAboutBoxWindowController::configureWindow() {
  // Borderless, drawn to its edges and moved by its background (the window does the moving).
  window_->setAttribute(Qt::WA_TranslucentBackground, false);
}

void VLAboutBoxWindowController::configureAboutContent() {
  const auto tip = environment_.defaults->stringForKey(kAboutBoxToolTipSetting);
  iconButton_->setToolTip(tip ? QString::fromStdString(*tip) : tr("Visit the Velmora web site"));
  const std::string bundleVersion =
      environment_.bundle ? environment_.bundle->infoDictionary().stringAt("CFBundleVersion") : std::string();
  appVersion_->setText(QString::fromStdString(bundleVersion));

  const auto credits = environment_.bundle ? environment_.bundle->resource("roster", "html", "aboutbox") : std::nullopt;
  if (!credits) {
    vl::log::error("Error: Failed to locate about box information!");
    return;
  }
  QFile file(QString::fromStdString(credits->string()));
  if (!file.open(QIODevice::ReadOnly)) {
    vl::log::error("Error: Failed to read about box information at " + credits->string() + ": " +
                   file.errorString().toStdString());
    return;
  }
  const QString html = QString::fromUtf8(file.readAll());
  creditsWebView_->setFrameShape(QFrame::NoFrame);
  creditsWebView_->viewport()->setAutoFillBackground(false);
  creditsWebView_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
  // Longer than the box: the rest of the credits scroll into view, with a bar that says so.
  creditsWebView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  creditsWebView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  creditsWebView_->verticalScrollBar()->setObjectName(QStringLiteral("creditsScrollBar"));
  creditsWebView_->verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 110); border-radius: 4px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  // Relative links of the page resolve in its own folder.
  creditsWebView_->setSearchPaths({QString::fromStdString(credits->parent_path().string())});
  creditsWebView_->setHtml(html);
  appCopyright_->setText(copyrightNotice(QDate::currentDate().year()));
}

void VLAboutBoxWindowController::showWindow() {
  // The box stays in front of the window it was opened from: a click there no longer sends it
  // behind, open and out of sight.
  QWidget* from = QApplication::activeWindow();
  // Opened while no window is active (from a key as the window comes up): the main window.
  if (!from || from == window_.get())
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == QLatin1String("VLMainWindow") && top->isVisible()) from = top;
  if (from && from != window_.get()) {
    window_->winId();  // the box's own window, to hang it on
    if (QWindow* box = window_->windowHandle()) box->setTransientParent(from->windowHandle());
  }
  window_->showAnimated();
}

void VLAboutBoxWindowController::openLink(QObject* sender) {
  if (!sender || sender != iconButton_) return;
  if (vl::ui::openLink(Link::Website, *environment_.defaults)) return;
  // Said on screen with the address to copy; the log line alone reached nobody.
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = tr("\u201cVelmora Website\u201d could not be opened").toStdString();
  alert.informativeText = linkFailureText(Link::Website, *environment_.defaults).toStdString();
  alert.buttons = {tr("OK").toStdString()};
  environment_.presenter->runModal(alert);
}

}  // namespace vl::ui
