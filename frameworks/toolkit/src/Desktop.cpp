#include <brvtoolkit/Desktop.h>

#include <vlplatform/Log.h>

#include <QApplication>
#include <QTimer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPushButton>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPalette>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace brv {
namespace {

// Whether this process can have a session bus at all: an address in the environment, or the
// standard socket in the user's runtime folder. Without either, Qt is never asked (it would
// start its bus thread only to find nothing).
bool sessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The session bus, or none (logged) where there is none, as on a build machine.
std::optional<QDBusConnection> sessionBus(const char* purpose) {
  if (!sessionBusConfigured()) {
    vl::log::printf(vl::log::Level::Info, "no session bus: %s skipped", purpose);
    return std::nullopt;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    vl::log::printf(vl::log::Level::Info, "no session bus: %s skipped", purpose);
    return std::nullopt;
  }
  return bus;
}

// A long path in an alert breaks at its separators, not in the middle of a name: a zero-width
// space after each "/" gives the line breaker a place to break.
constexpr int kAlertMinimumWidth = 420;
constexpr int kAlertMaximumWidth = 600;
// The text's distance from the box's edges together: the icon's column and both margins.
constexpr int kAlertTextInset = 110;

QString breakingAtSeparators(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (const QChar c : text) {
    out += c;
    if (c == u'/') out += QChar(0x200B);
  }
  return out;
}

}  // namespace

void fitMessageBoxToText(QMessageBox& box) {
  // Words only on its buttons, as on every other box: a standard button (OK) took the desktop
  // theme's stock icon.
  for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // Wide enough for a sentence and a path per line (the platform's narrow default broke both),
  // and as wide as the longest line needs, up to a width still comfortable to read.
  // A heading above a text is set larger and bolder: it is measured in the font it is shown in.
  QLabel* heading = box.informativeText().isEmpty() ? nullptr : box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (heading) {
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() + 1);
    heading->setFont(font);
  }
  int longest = 0;
  const auto measure = [&longest](const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    for (const QString& line : text.split(u'\n')) longest = std::max(longest, metrics.horizontalAdvance(line));
  };
  measure(box.text(), heading ? heading->font() : box.font());
  measure(box.informativeText(), box.font());
  const int width = std::clamp(longest + kAlertTextInset, kAlertMinimumWidth, kAlertMaximumWidth);
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
  // The text ended a few points from the box's right edge; it keeps the margin a page would.
  const QMargins m = grid->contentsMargins();
  grid->setContentsMargins(m.left() + 8, m.top() + 6, std::max(m.right(), 24), m.bottom() + 2);
}

namespace {

class WidgetsAlertPresenter final : public AlertPresenter {
 public:
  int runModal(const Alert& alert) override {
    const int fallback = alert.buttons.empty() ? 0 : int(alert.buttons.size()) - 1;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      vl::log::printf(vl::log::Level::Warning, "%s: %s", alert.messageText.c_str(),
                      (alert.informativeText.empty() ? alert.accessoryText : alert.informativeText).c_str());
      return fallback;
    }
    QMessageBox box;
    box.setIcon(alert.style == Alert::Style::Critical   ? QMessageBox::Critical
                : alert.style == Alert::Style::Warning  ? QMessageBox::Warning
                : alert.style == Alert::Style::Question ? QMessageBox::Question
                                                        : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.messageText));
    if (!alert.informativeText.empty())
      box.setInformativeText(breakingAtSeparators(QString::fromStdString(alert.informativeText)));
    fitMessageBoxToText(box);
    // A path or address in the text is there to be copied, without the break marks it carries.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &box, [&box] {
      QClipboard* clipboard = QGuiApplication::clipboard();
      QString text = clipboard->text();
      // Only a piece of this box's text: another application's copy is left as it is.
      if (text.contains(QChar(0x200B)) && (box.informativeText().contains(text) || box.text().contains(text)))
        clipboard->setText(text.remove(QChar(0x200B)));
    });
    if (!alert.accessoryText.empty()) {
      auto* view = new QPlainTextEdit(QString::fromStdString(alert.accessoryText));
      view->setReadOnly(true);
      view->setFixedSize(400, 200);
      view->setFrameStyle(0);
      // Drawn on the alert's own background, as a text view that draws none.
      QPalette palette = view->palette();
      palette.setColor(QPalette::Base, Qt::transparent);
      view->setPalette(palette);
      view->viewport()->setAutoFillBackground(false);
      view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    }
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons)
      buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (!buttons.empty())
      box.setDefaultButton(buttons[std::size_t(std::clamp(alert.defaultButton, 0, int(buttons.size()) - 1))]);
    // Every button has the accept role (the order is the alert's), so the box finds no escape
    // button of its own: Escape would do nothing. It presses the alert's cancel button.
    int cancel = alert.cancelButton;
    if (cancel < 0 || cancel >= int(buttons.size())) {
      cancel = buttons.size() == 1 ? 0 : -1;
      for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i] == "Cancel") cancel = int(i);
    }
    if (cancel >= 0) box.setEscapeButton(buttons[std::size_t(cancel)]);
    bool withdrawn = false;
    if (alert.stillAsked) {
      if (!alert.stillAsked()) return Alert::kWithdrawn;
      auto* check = new QTimer(&box);
      QObject::connect(check, &QTimer::timeout, &box, [&] {
        if (alert.stillAsked()) return;
        withdrawn = true;
        box.done(0);
      });
      check->start(200);
    }
    box.exec();
    if (withdrawn) return Alert::kWithdrawn;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == static_cast<QAbstractButton*>(buttons[i])) return int(i);
    return fallback;
  }
};

class DBusFileRevealer final : public FileRevealer {
 public:
  explicit DBusFileRevealer(std::function<void(const std::string&)> failed) : failed_(std::move(failed)) {}

  void selectFile(const std::string& path) override {
    const auto bus = sessionBus("revealing a file");
    if (!bus) {
      vl::log::printf(vl::log::Level::Info, "could not reveal '%s' in the file browser", path.c_str());
      if (failed_) failed_(path);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
    // A bus without a file manager answers with an error, a moment later.
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [failed = failed_, path](QDBusPendingCallWatcher* w) {
      if (w->isError()) {
        vl::log::printf(vl::log::Level::Info, "could not reveal '%s' in the file browser (%s)", path.c_str(),
                        qPrintable(w->error().message()));
        if (failed) failed(path);
      }
      w->deleteLater();
    });
  }

 private:
  std::function<void(const std::string&)> failed_;
};

class DBusUserNotifier final : public UserNotifier {
 public:
  void deliverNotification(const std::string& title, const std::string& subtitle) override {
    const auto bus = sessionBus("a user notification");
    if (!bus) {
      vl::log::printf(vl::log::Level::Info, "%s: %s", title.c_str(), subtitle.c_str());
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << QString("Velmora") << quint32(0) << QString() << QString::fromStdString(title)
         << QString::fromStdString(subtitle) << QStringList() << QVariantMap() << qint32(-1);
    bus->asyncCall(call);
  }
};

}  // namespace

std::shared_ptr<AlertPresenter> makeWidgetsAlertPresenter() { return std::make_shared<WidgetsAlertPresenter>(); }
std::shared_ptr<FileRevealer> makeDBusFileRevealer(std::function<void(const std::string& path)> failed) {
  return std::make_shared<DBusFileRevealer>(std::move(failed));
}
std::shared_ptr<UserNotifier> makeDBusUserNotifier() { return std::make_shared<DBusUserNotifier>(); }

}  // namespace brv
