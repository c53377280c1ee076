#include <brvtoolkit/AboutBox.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <tuple>

namespace brv {

namespace {

QString infoString(const std::shared_ptr<vl::bundle::Bundle>& bundle, const char* key) {
  return bundle ? QString::fromStdString(bundle->infoDictionary().stringAt(key)) : QString();
}

float sizeValue(const vl::plist::Value& sizes, const char* key) {
  const auto* value = sizes.find(key);
  const auto real = value ? value->real() : std::nullopt;
  return real ? float(*real) : 0.0f;
}

}  // namespace

bool isRepeatedInput(QEvent* event) {
  static std::tuple<int, quint64, QPointF, int> last{-1, 0, {}, 0};
  const auto* input = static_cast<QInputEvent*>(event);
  QPointF where;
  int key = 0;
  if (event->type() == QEvent::KeyPress) key = static_cast<QKeyEvent*>(event)->key();
  else where = static_cast<QMouseEvent*>(event)->globalPosition();
  const auto stamp = std::tuple(int(event->type()), input->timestamp(), where, key);
  if (stamp == last) return true;
  last = stamp;
  return false;
}

// --- the window ---------------------------------------------------------------------------------------

BRVAboutBoxWindow::BRVAboutBoxWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setWindowOpacity(0.0);
  qApp->installEventFilter(this);
}

BRVAboutBoxWindow::~BRVAboutBoxWindow() {
  if (qApp) qApp->removeEventFilter(this);
}

void BRVAboutBoxWindow::fade(double to, bool thenClose) {
  if (fade_) fade_->stop();
  auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
  animation->setDuration(kFadeMilliseconds);
  animation->setStartValue(windowOpacity());
  animation->setEndValue(to);
  if (thenClose) connect(animation, &QPropertyAnimation::finished, this, [this] { QWidget::close(); });
  fade_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BRVAboutBoxWindow::showFaded() { fade(1.0, false); }
void BRVAboutBoxWindow::closeFaded() { fade(0.0, true); }

void BRVAboutBoxWindow::finishAnimations() {
  if (fade_ && fade_->state() != QAbstractAnimation::Stopped) fade_->setCurrentTime(fade_->totalDuration());
}

bool BRVAboutBoxWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::KeyPress) return false;
  // An event a view leaves goes on to its parent as a copy: act on each input once.
  if (isRepeatedInput(event)) return false;
  if (type == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) closeFaded();
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  if (type == QEvent::MouseButtonPress) {
    wasKeyWindow_ = isActiveWindow();  // the first click on an inactive box only activates it
  } else if (wasKeyWindow_ && rect().contains(mapFromGlobal(mouse->globalPosition().toPoint()))) {
    closeFaded();
  }
  return false;
}

void BRVAboutBoxWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) setToolTip(isActiveWindow() ? tr("Click to close") : QString());
  QWidget::changeEvent(event);
}

// --- the about box ----------------------------------------------------------------------------------

BRVAboutBoxController& BRVAboutBoxController::sharedController() {
  static BRVAboutBoxController* controller = new BRVAboutBoxController;
  return *controller;
}

BRVAboutBoxController::BRVAboutBoxController(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.bundle) environment_.bundle = vl::bundle::Bundle::main();
}

BRVAboutBoxController::~BRVAboutBoxController() = default;

bool BRVAboutBoxController::isSelectorExcludedFromWebScript(std::string_view method) {
  return method != "appName" && method != "appVersion" && method != "appEdition";
}

QString BRVAboutBoxController::appName() const {
  return environment_.appName ? environment_.appName() : infoString(environment_.bundle, "CFBundleName");
}

QString BRVAboutBoxController::appVersion() const {
  const QString version =
      environment_.appVersion ? environment_.appVersion() : infoString(environment_.bundle, "CFBundleShortVersionString");
  return QStringLiteral("%1 %2").arg(tr("Version"), version);
}

QString BRVAboutBoxController::appEdition() const { return environment_.appEdition ? environment_.appEdition() : QString(); }

BRVAboutBoxWindow* BRVAboutBoxController::window() {
  if (!window_) {
    window_ = std::make_unique<BRVAboutBoxWindow>();
    window_->resize(320, 360);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    aboutView_ = new QTextBrowser;
    aboutView_->setObjectName(QStringLiteral("aboutView"));
    aboutView_->setOpenLinks(false);
    aboutView_->setFrameShape(QFrame::NoFrame);
    aboutView_->setContextMenuPolicy(Qt::NoContextMenu);        // no context menu
    aboutView_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);  // no selection
    aboutView_->setAcceptDrops(false);
    layout->addWidget(aboutView_);
    connect(aboutView_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { decidePolicyForNavigation(url); });
    windowDidLoad();
  }
  return window_.get();
}

QTextBrowser* BRVAboutBoxController::aboutView() {
  window();
  return aboutView_;
}

void BRVAboutBoxController::windowDidLoad() {
  QRect frame = window_->geometry();
  vl::plist::Value sizes;
  if (environment_.bundle)
    if (const auto path = environment_.bundle->resource("about", "plist", "aboutbox"))
      if (auto read = vl::plist::readFile(path->string())) sizes = std::move(*read);
  // Either size given fixes the whole window: its minimum and maximum become the frame, the
  // other dimension staying as the window was built.
  if (const float h = sizeValue(sizes, "BRVAboutBoxHeight"); h > 0) {
    frame.setHeight(int(h));
    window_->setFixedSize(frame.size());
  }
  if (const float w = sizeValue(sizes, "BRVAboutBoxWidth"); w > 0) {
    frame.setWidth(int(w));
    window_->setFixedSize(frame.size());
  }
  window_->resize(frame.size());
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window_->move(screen->availableGeometry().center() - window_->rect().center());

  const auto page = environment_.bundle ? environment_.bundle->resource("about", "html", "aboutbox") : std::nullopt;
  QFile file(page ? QString::fromStdString(page->string()) : QString());
  if (!page || !file.open(QIODevice::ReadOnly)) {
    vl::log::error("failed to locate about box information!");
    return;
  }
  // The page's three values, as text: nothing of them can become markup.
  QString html = QString::fromUtf8(file.readAll());
  html.replace(QLatin1String("{{appName}}"), appName().toHtmlEscaped());
  html.replace(QLatin1String("{{appVersion}}"), appVersion().toHtmlEscaped());
  html.replace(QLatin1String("{{appEdition}}"), appEdition().toHtmlEscaped());
  aboutView_->setSearchPaths({QString::fromStdString(page->parent_path().string())});
  aboutView_->setHtml(html);
  contentLoaded_ = true;
  window_->showFaded();
}

bool BRVAboutBoxController::decidePolicyForNavigation(const QUrl& url) {
  if (url.isLocalFile() || url.isRelative()) {
    aboutView()->setSource(url);
    return true;
  }
  QDesktopServices::openUrl(url);
  return false;
}

void BRVAboutBoxController::showWindow() {
  const bool loaded = window_ != nullptr;
  window()->show();
  window_->raise();
  window_->activateWindow();
  if (loaded && contentLoaded_) window_->showFaded();
}

// --- the copyright window -------------------------------------------------------------------------------

BRVCopyrightInfoWindowController& BRVCopyrightInfoWindowController::sharedController() {
  static BRVCopyrightInfoWindowController* controller = new BRVCopyrightInfoWindowController;
  return *controller;
}

BRVCopyrightInfoWindowController::BRVCopyrightInfoWindowController(std::shared_ptr<vl::bundle::Bundle> bundle,
                                                                   QObject* parent)
    : QObject(parent), bundle_(bundle ? std::move(bundle) : vl::bundle::Bundle::main()) {}

BRVCopyrightInfoWindowController::~BRVCopyrightInfoWindowController() = default;

QWidget* BRVCopyrightInfoWindowController::window() {
  if (!window_) {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    window_->setWindowTitle(tr("Copyright Information"));
    window_->resize(480, 360);
    auto* layout = new QVBoxLayout(window_.get());
    textView_ = new QTextBrowser;
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setOpenExternalLinks(true);
    layout->addWidget(textView_);
    windowDidLoad();
  }
  return window_.get();
}

QTextBrowser* BRVCopyrightInfoWindowController::textView() {
  window();
  return textView_;
}

void BRVCopyrightInfoWindowController::windowDidLoad() {
  // The notice ships as HTML: Qt's text views read HTML and Markdown, not RTF.
  const auto path = bundle_ ? bundle_->resource("CopyrightInfo", "html") : std::nullopt;
  QFile file(path ? QString::fromStdString(path->string()) : QString());
  if (path && file.open(QIODevice::ReadOnly)) {
    textView_->setHtml(QString::fromUtf8(file.readAll()));
    return;
  }
  textView_->setPlainText(tr("\u00a9 the Velmora developers. Velmora is free software under the GNU General Public "
                             "License, version 3 or any later version."));
}

void BRVCopyrightInfoWindowController::showWindow() {
  window()->show();
  window_->raise();
  window_->activateWindow();
}

void brv_showCopyrightInfo() { BRVCopyrightInfoWindowController::sharedController().showWindow(); }

}  // namespace brv
