#include <brvtoolkit/CrashMonitor.h>
#include <brvtoolkit/Desktop.h>
#include <brvtoolkit/Feedback.h>
#include <brvtoolkit/QueueFile.h>

#include <brvtoolkit/WebService.h>
#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>

#include <QApplication>
#include <QWindow>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStringDecoder>
#include <QSysInfo>
#include <QVBoxLayout>

#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brv {
namespace {

constexpr int kFeedbackTimeoutMilliseconds = 60000;
// A crash report carries a whole log; replies are short.
constexpr qint64 kMaximumReplyBytes = 256 * 1024;

std::mutex hostInfoMutex;
QVariantMap& hostInfoSlot() {
  static QVariantMap info;
  return info;
}

std::function<std::optional<BRVCrashReport>()>& crashLookup() {
  static std::function<std::optional<BRVCrashReport>()> lookup = [] { return BRVCrashReport::recentCrashReport(); };
  return lookup;
}

// An unasked report in the queue: {"report": <data>, "unasked": true}.
constexpr const char* kQueuedReportKey = "report";
constexpr const char* kQueuedUnaskedKey = "unasked";
constexpr const char* kCollectDataEnabledKey = "CollectDataEnabled";

QString backgroundReportMark() { return QStringLiteral("[Background report]\n"); }

std::optional<QByteArray> queuedReportBody(const vl::plist::Value& item) {
  const vl::plist::Data* data = item.data();
  if (!data)
    if (const auto* report = item.find(kQueuedReportKey)) data = report->data();
  if (!data) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
}

// A report that went without the user's say: marked so in the queue, or, in the plain form an
// earlier version queued every report in, one whose text is a background report's.
bool isUnaskedReport(const vl::plist::Value& item) {
  if (const auto* unasked = item.find(kQueuedUnaskedKey)) return unasked->boolean().value_or(false);
  const auto body = queuedReportBody(item);
  if (!body) return false;
  const QJsonValue text = QJsonDocument::fromJson(*body).object().value(QStringLiteral("Feedback"));
  return text.isString() && text.toString().startsWith(backgroundReportMark());
}

// An unasked report as it may leave: nobody's address, the log reduced by today's rules (an
// earlier version queued the whole log and the address).
QByteArray reducedUnaskedReport(const QByteArray& body) {
  QJsonObject object = QJsonDocument::fromJson(body).object();
  if (object.isEmpty()) return body;
  object[QStringLiteral("CustomerEmailAddress")] = QString();
  QString text = object.value(QStringLiteral("Feedback")).toString();
  if (text.startsWith(backgroundReportMark()))
    text = backgroundReportMark() + BRVFeedbackController::anonymizedCrashLog(text.mid(backgroundReportMark().size()));
  else
    text = BRVFeedbackController::anonymizedCrashLog(text);
  object[QStringLiteral("Feedback")] = text;
  return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<URLRequest> feedbackRequest(const Preferences& preferences, const QByteArray& body) {
  const std::string address = preferences.text(BRVFeedbackServiceURLKey);
  if (address.empty()) {
    vl::log::info("feedback service address not set: reports wait in the queue");
    return std::nullopt;
  }
  URLRequest request;
  request.url = QUrl(QString::fromStdString(address));
  request.method = "POST";
  request.body = body;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.timeoutMilliseconds = kFeedbackTimeoutMilliseconds;
  request.maximumReplyBytes = kMaximumReplyBytes;
  return request;
}

// This user's entry in the password database: its login name or its home folder ("" when unknown).
QString passwordDatabaseField(char* passwd::*field) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !(found->*field))
    return {};
  return QString::fromLocal8Bit(found->*field);
}
QString loginName() { return passwordDatabaseField(&passwd::pw_name); }
QString passwordDatabaseHome() { return passwordDatabaseField(&passwd::pw_dir); }

QString abbreviatingHome(const QString& path) {
  const QString home = QDir::homePath();
  if (!home.isEmpty() && (path == home || path.startsWith(home + u'/'))) return u'~' + path.mid(home.size());
  return path;
}

}  // namespace

// The window: a subject line, the message, and the send button; Return in the subject (or
// Ctrl+Return anywhere) sends, Tab moves between the fields.
class FeedbackWindow : public QWidget {
 public:
  explicit FeedbackWindow(BRVFeedbackController& controller) : controller_(controller) {
    setObjectName(QStringLiteral("Feedback"));
    setWindowTitle(controller.mainTitle());
    auto* icon = new QLabel(this);
    icon->setPixmap(controller.applicationIcon().pixmap(48, 48));
    title_ = new QLabel(controller.mainTitle(), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    auto* info = new QLabel(controller.infoTitle(), this);
    info->setWordWrap(true);
    subject_ = new QLineEdit(this);
    subject_->setObjectName(QStringLiteral("subjectField"));
    subject_->setPlaceholderText(QObject::tr("Subject"));
    {
      // The style's placeholder grey read at 3.3:1 on the field: 60% of the text colour on the
      // field's ground keeps it a hint and readable (above 4.5:1 on a light or a dark field).
      QPalette palette = subject_->palette();
      const QColor text = palette.color(QPalette::Text), ground = palette.color(QPalette::Base);
      const auto mix = [](double a, double b) { return 0.6 * a + 0.4 * b; };
      palette.setColor(QPalette::PlaceholderText,
                       QColor::fromRgbF(float(mix(text.redF(), ground.redF())), float(mix(text.greenF(), ground.greenF())),
                                        float(mix(text.blueF(), ground.blueF()))));
      subject_->setPalette(palette);
    }
    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("messageView"));
    message_->setTabChangesFocus(true);
    // Where no feedback address is set, nothing can be sent: the window says so before the user writes.
    // No section of the preferences sets the address: the note names the entry of the settings
    // file that does, as it is spelt there.
    note_ = new QLabel(QObject::tr("Sending feedback is not set up on this computer: its settings file names no "
                                   "\"%1\". What you write here is kept on this computer and sent once that "
                                   "address is set.")
                           .arg(QString::fromLatin1(BRVFeedbackServiceURLKey)),
                       this);
    note_->setObjectName(QStringLiteral("notSetUpNote"));
    note_->setWordWrap(true);
    cancel_ = new QPushButton(QObject::tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    send_ = new QPushButton(controller.sendButtonTitle(), this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setDefault(true);

    auto* header = new QHBoxLayout;
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->addWidget(title_);
    titles->addWidget(info);
    header->addLayout(titles, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(subject_);
    layout->addWidget(message_, 1);
    layout->addWidget(note_);
    layout->addLayout(buttons);
    setTabOrder(subject_, message_);
    setTabOrder(message_, send_);
    setTabOrder(send_, cancel_);
    resize(480, 360);

    QObject::connect(subject_, &QLineEdit::textEdited, this, [this](const QString& text) { controller_.setSubject(text); });
    QObject::connect(message_, &QPlainTextEdit::textChanged, this, [this] {
      if (!syncing_) controller_.setMessage(message_->toPlainText());
    });
    QObject::connect(subject_, &QLineEdit::returnPressed, this, [this] { sendIfPossible(); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] { sendIfPossible(); });
    // Escape is Cancel: the window closes (asking first when there is a draft).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { close(); });
    QObject::connect(send_, &QPushButton::clicked, this, [this] { controller_.sendFeedback(); });
    // Closing asks first when there is a draft.
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    QObject::connect(&controller_, &BRVFeedbackController::changed, this, [this] { refresh(); });
    refresh();
  }

  void refresh() {
    syncing_ = true;
    title_->setText(controller_.mainTitle());
    setWindowTitle(controller_.mainTitle());
    send_->setText(controller_.sendButtonTitle());
    send_->setEnabled(controller_.canSendFeedback() && !controller_.isLoading());
    note_->setVisible(!controller_.canDeliver());
    if (subject_->text() != controller_.subject()) subject_->setText(controller_.subject());
    if (message_->toPlainText() != controller_.message()) message_->setPlainText(controller_.message());
    syncing_ = false;
  }

  void focusFirstField() { subject_->setFocus(Qt::OtherFocusReason); }

  // Closing without the question (after "Done" or "Cancel Feedback").
  void closeNow() {
    closing_ = true;
    close();
    closing_ = false;
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closing_ || controller_.windowShouldClose()) event->accept();
    else event->ignore();
  }

 private:
  void sendIfPossible() {
    if (send_->isEnabled()) controller_.sendFeedback();
  }

  BRVFeedbackController& controller_;
  QLabel* title_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* note_ = nullptr;
  bool syncing_ = false;
  bool closing_ = false;
};

BRVFeedbackController::BRVFeedbackController(std::shared_ptr<Preferences> preferences)
    : preferences_(std::move(preferences)) {}

BRVFeedbackController::~BRVFeedbackController() { delete window_.data(); }

BRVFeedbackController& BRVFeedbackController::sharedController() {
  static auto* controller = new BRVFeedbackController;
  return *controller;
}

BRVFeedbackController& BRVFeedbackController::backgroundReportsSender() {
  static auto* controller = [] {
    auto* sender = new BRVFeedbackController;
    sender->setUnasked(true);
    return sender;
  }();
  return *controller;
}

QVariantMap BRVFeedbackController::hostInfo() {
  std::lock_guard lock(hostInfoMutex);
  return hostInfoSlot();
}

void BRVFeedbackController::setHostInfo(const QVariantMap& info) {
  std::lock_guard lock(hostInfoMutex);
  hostInfoSlot() = info;
}

void BRVFeedbackController::setCrashReportLookup(std::function<std::optional<BRVCrashReport>()> lookup) {
  crashLookup() = lookup ? std::move(lookup) : [] { return BRVCrashReport::recentCrashReport(); };
}

void BRVFeedbackController::setCrashReport(bool value) {
  crashReport_ = value;
  emit changed();
}
void BRVFeedbackController::setSubject(const QString& subject) {
  subject_ = subject;
  emit changed();
}
void BRVFeedbackController::setMessage(const QString& message) {
  message_ = message;
  emit changed();
}

QString BRVFeedbackController::mainTitle() const { return crashReport_ ? tr("Crash Report") : tr("Feedback"); }
QString BRVFeedbackController::sendButtonTitle() const { return crashReport_ ? tr("Send Report") : tr("Send Feedback"); }
QString BRVFeedbackController::infoTitle() const {
  return tr("Send feedback and improve %1").arg(hostInfo().value(BRVFeedbackAppName).toString());
}
QIcon BRVFeedbackController::applicationIcon() const {
  const QVariant icon = hostInfo().value(BRVFeedbackIcon);
  if (icon.canConvert<QIcon>() && !icon.value<QIcon>().isNull()) return icon.value<QIcon>();
  return QApplication::windowIcon();
}

QByteArray BRVFeedbackController::feedbackJSON() const {
  const QVariantMap info = hostInfo();
  QString feedback = message_;
  if (!crashReport_ && info.contains(BRVFeedbackHostName))
    feedback = QStringLiteral("%1\n---\nDAW: %2").arg(message_, info.value(BRVFeedbackHostName).toString());
  QJsonObject object;
  object[QStringLiteral("Feedback")] = feedback;
  object[QStringLiteral("FeedbackType")] = crashReport_ ? QStringLiteral("Crash") : QStringLiteral("Feedback");
  object[QStringLiteral("Product")] = info.value(BRVFeedbackProduct).toString();
  // The platform the report comes from: the service files reports by it, and this build runs on Linux.
  object[QStringLiteral("Platform")] = QStringLiteral("Linux");
  object[QStringLiteral("ProductVersion")] = info.value(BRVFeedbackVersion).toString();
  object[QStringLiteral("OSVersion")] = QSysInfo::prettyProductName();
  // An unasked report names nobody; the field stays, empty, as the service expects it.
  object[QStringLiteral("CustomerEmailAddress")] =
      unasked_ ? QString() : QString::fromStdString(preferences()->text(BRVFeedbackUserEmail));
  object[QStringLiteral("Subject")] = subject_;
  // Every member is a string, which JSON always expresses, and Qt's writer cannot fail: neither
  // "Can't convert object to JSON: %@" nor "JSONSerialization Error %@" has a cause here.
  return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QWidget* BRVFeedbackController::window() const { return window_.data(); }
bool BRVFeedbackController::isWindowVisible() const { return window_ && window_->isVisible(); }

void BRVFeedbackController::showFeedbackWindow() {
  if (!window_) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      vl::log::printf(vl::log::Level::Error, "%s failed to load Feedback window", "-[BRVFeedbackController showFeedbackWindow]");
      return;
    }
    window_ = new FeedbackWindow(*this);
    // A dialog to the window system, so that its transient parent below reaches it.
    window_->setWindowFlag(Qt::Dialog);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      window_->move(screen->availableGeometry().center() - window_->rect().center());
  }
  window_->refresh();
  // Above the window it is shown over (a crash report at start-up over the main window as it
  // comes up): the active window, else the first one shown.
  QWidget* over = QApplication::activeWindow();
  if (!over || over == window_)
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != window_ && top->isVisible() && top->windowType() == Qt::Window) {
        over = top;
        break;
      }
  if (over && over != window_) {
    window_->winId();
    if (QWindow* own = window_->windowHandle()) own->setTransientParent(over->windowHandle());
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  window_->focusFirstField();
}

void BRVFeedbackController::sendUserFeedback() {
  auto& controller = sharedController();
  if (controller.isWindowVisible()) return;
  controller.setCrashReport(false);
  controller.showFeedbackWindow();
}

void BRVFeedbackController::sendFeedback() {
  const QByteArray body = feedbackJSON();
  const auto request = feedbackRequest(*preferences(), body);
  if (!request) {
    // Kept, not sent: the window must not thank for a report that has gone nowhere.
    appendFeedbackToQueueFile(body, unasked_);
    finishedFeedback(tr("Feedback Not Sent"),
                     tr("Sending feedback is not set up on this computer. Your feedback is kept here and sent "
                        "once the settings file names a \"%1\".")
                         .arg(QString::fromLatin1(BRVFeedbackServiceURLKey)));
    return;
  }
  pendingBody_ = body;
  auto loader = BRVLoader::loader();
  setLoader(loader);
  if (window_) window_->refresh();
  loader->loadRequest(*request, false);
}

void BRVFeedbackController::queueAndThank(const QByteArray& body) {
  appendFeedbackToQueueFile(body, unasked_);
  finishedFeedbackWithReply(tr("Thank you for your feedback!"));
}

void BRVFeedbackController::loadingFailedWithError(const TransferError& error) {
  vl::log::printf(vl::log::Level::Warning, "feedback error: %s", error.description.toUtf8().constData());
  queueAndThank(std::exchange(pendingBody_, {}));
}

void BRVFeedbackController::loadingFailedWithStatusCode(int statusCode) {
  vl::log::printf(vl::log::Level::Warning, "feedback status code: %ld", long(statusCode));
  queueAndThank(std::exchange(pendingBody_, {}));
}

std::optional<QString> BRVFeedbackController::replyMessage(const QByteArray& reply, QString* error) {
  if (reply.isEmpty()) return std::nullopt;
  QJsonParseError parseError;
  const auto json = QJsonDocument::fromJson(reply, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    if (error) *error = parseError.errorString();
    return std::nullopt;
  }
  const QJsonValue message = json.object().value(QStringLiteral("Message"));
  if (!message.isString() || message.toString().isEmpty()) return std::nullopt;
  return message.toString();
}

void BRVFeedbackController::parseLoadedData(const QByteArray& data) {
  pendingBody_.clear();
  QString error;
  if (const auto message = replyMessage(data, &error)) finishedFeedbackWithReply(*message);
  else if (!error.isEmpty())
    vl::log::printf(vl::log::Level::Warning, "Parsing JSON '%s' failed: %s", QString::fromUtf8(data).toUtf8().constData(),
                    error.toUtf8().constData());
}

bool BRVFeedbackController::canDeliver() const { return !preferences()->text(BRVFeedbackServiceURLKey).empty(); }

void BRVFeedbackController::finishedFeedbackWithReply(const QString& reply) { finishedFeedback(tr("Feedback Sent"), reply); }

void BRVFeedbackController::finishedFeedback(const QString& title, const QString& reply) {
  emit feedbackFinished(reply);
  if (!isWindowVisible()) {
    setSubject({});
    setMessage({});
    return;
  }
  auto* alert = new QMessageBox(QMessageBox::NoIcon, title, title, QMessageBox::NoButton, window_);
  alert->setObjectName(QStringLiteral("feedbackSentAlert"));
  alert->setIconPixmap(applicationIcon().pixmap(64, 64));
  alert->setInformativeText(reply);
  fitMessageBoxToText(*alert);
  QPushButton* done = alert->addButton(tr("Done"), QMessageBox::AcceptRole);
  alert->addButton(tr("Send More Feedback"), QMessageBox::RejectRole);
  alert->setDefaultButton(done);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(alert, &QMessageBox::finished, this, [this, alert, done] {
    setSubject({});
    setMessage({});
    if (!window_) return;
    if (alert->clickedButton() == done) window_->closeNow();
    else window_->focusFirstField();
  });
  alert->open();
}

bool BRVFeedbackController::windowShouldClose() {
  if (subject_.isEmpty() && message_.isEmpty()) return true;
  auto* alert = new QMessageBox(QMessageBox::NoIcon, tr("Cancel Feedback"), tr("Cancel Feedback"), QMessageBox::NoButton,
                                window_);
  alert->setObjectName(QStringLiteral("cancelFeedbackAlert"));
  alert->setIconPixmap(applicationIcon().pixmap(64, 64));
  alert->setInformativeText(tr("Are you sure you don't want to send this feedback?"));
  fitMessageBoxToText(*alert);
  QPushButton* goBack = alert->addButton(tr("Go Back"), QMessageBox::RejectRole);
  QPushButton* cancel = alert->addButton(tr("Cancel Feedback"), QMessageBox::DestructiveRole);
  alert->setDefaultButton(goBack);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(alert, &QMessageBox::finished, this, [this, alert, cancel] {
    if (alert->clickedButton() != cancel) return;
    setSubject({});
    setMessage({});
    if (window_) window_->closeNow();
  });
  alert->open();
  return false;
}

std::optional<std::string> BRVFeedbackController::feedbackQueueURL() {
  const auto folder = toolkitSupportFolder();
  if (!folder) return std::nullopt;
  return *folder + "/feedback.plist";
}

void BRVFeedbackController::appendFeedbackToQueueFile(const QByteArray& body, bool unasked) {
  if (body.isEmpty()) return;
  const auto path = feedbackQueueURL();
  if (!path) return;
  updateQueueFile(*path, [&](vl::plist::Array& items) {
    vl::plist::Data data(body.begin(), body.end());
    if (!unasked) {
      items.emplace_back(std::move(data));
      return;
    }
    // Reports the user sent stay plain data; an unasked one says so, so that it is held while
    // the consent is off.
    vl::plist::Dictionary item;
    item[kQueuedReportKey] = std::move(data);
    item[kQueuedUnaskedKey] = true;
    items.emplace_back(std::move(item));
  });
}

void BRVFeedbackController::sendQueuedFeedback(std::function<void()> done) {
  const auto path = feedbackQueueURL();
  auto preferences = sharedController().preferences();
  // Unasked reports go only while the usage-data consent holds; otherwise they stay queued.
  const bool consent = preferences->boolean(kCollectDataEnabledKey);
  vl::plist::Array items;
  if (path && consent) items = takeQueueFile(*path);
  else if (path) items = takeQueueFileItems(*path, [](const vl::plist::Value& item) { return !isUnaskedReport(item); });
  if (items.empty()) {
    if (done) done();
    return;
  }
  brv::startBackgroundWork([items = std::move(items), path = *path, preferences, done = std::move(done)] {
    std::size_t next = 0;
    for (; next < items.size(); ++next) {
      auto body = queuedReportBody(items[next]);
      if (!body) continue;  // not a report: nothing to send
      if (isUnaskedReport(items[next])) body = reducedUnaskedReport(*body);
      const auto request = feedbackRequest(*preferences, *body);
      if (!request || !sendSynchronously(*request).delivered()) break;
    }
    if (next < items.size())
      updateQueueFile(path, [&](vl::plist::Array& current) {
        current.insert(current.end(), items.begin() + std::ptrdiff_t(next), items.end());
      });
    if (done) done();
  });
}

bool BRVFeedbackController::crashLogBelongsToApplication(const QString& log, const QStringList& identifiers) {
  if (identifiers.isEmpty()) return true;
  // A line naming an identifier counts once for each of the two audio components it does not
  // name, so one line naming a component needs a second such line.
  const QStringList lines = log.split(u'\n');
  int score = 0;
  for (const QString& identifier : identifiers) {
    if (identifier.isEmpty()) continue;
    for (const QString& line : lines) {
      if (!line.contains(identifier)) continue;
      if (!line.contains(QStringLiteral("AppleQuilloSampler"))) ++score;
      if (!line.contains(QStringLiteral("Darventa"))) ++score;
      if (score > 1) return true;
    }
  }
  return false;
}

void BRVFeedbackController::sendCrashLogIfNeededUsingDialog(bool dialog) {
  const auto report = crashLookup()();
  if (!report) return;
  auto& shared = sharedController();
  if (shared.isWindowVisible()) return;
  auto preferences = shared.preferences();
  if (const auto handled = preferences->date(BRVFeedbackRecentCrashDate); handled && Preferences::storedForm(report->date()) <= *handled) return;

  QFile file(QString::fromStdString(report->path()));
  QString log;
  bool read = file.open(QIODevice::ReadOnly);
  if (read) {
    const QByteArray bytes = file.readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    log = decoder(bytes);
    read = file.error() == QFile::NoError && !decoder.hasError();
  }
  if (!read) {
    vl::log::printf(vl::log::Level::Warning, "error reading crash log: %s",
                    (report->path() + ": " + file.errorString().toStdString()).c_str());
    return;
  }

  QString prefix = tr("[Please enter any information you want to add in this space]\n\n---\n");
  if (const auto paths = BRVCrashMonitor::sharedMonitor().paths(); paths && !paths->empty()) {
    prefix += QStringLiteral("Files being processed before crash:\n");
    for (const auto& path : *paths) prefix += abbreviatingHome(QString::fromStdString(path)) + u'\n';
    prefix += QStringLiteral("\n\n");
  }

  const QStringList identifiers = hostInfo().value(BRVFeedbackBundleIDs).toStringList();
  if (crashLogBelongsToApplication(log, identifiers)) {
    const bool consent = preferences->boolean(kCollectDataEnabledKey);
    shared.setCrashReport(true);
    shared.setSubject(QStringLiteral("Crash Report"));
    shared.setMessage(prefix + log);
    if (dialog) {
      // The user sees the report and decides; the unasked copy needs the usage-data consent.
      vl::dispatch::mainQueue().after(std::chrono::seconds(3), [] { sharedController().showFeedbackWindow(); });
      if (consent) sendCrashReportInTheBackground(log);
    } else if (consent) {
      // Nobody sees this copy: it goes as an unasked one, without personal data.
      sendCrashReportInTheBackground(log);
    }
  }
  preferences->setDate(BRVFeedbackRecentCrashDate, report->date());
  preferences->synchronize();
}

void BRVFeedbackController::sendCrashReportInTheBackground(const QString& log) {
  auto& sender = backgroundReportsSender();
  sender.setCrashReport(true);
  sender.setSubject(QStringLiteral("Crash Report"));
  sender.setMessage(backgroundReportMark() + anonymizedCrashLog(log));
  sender.sendFeedback();
}

QString BRVFeedbackController::anonymizedCrashLog(const QString& log) {
  QString reduced = log;
  // The home folder goes first and whole (also as the password database names it, should HOME
  // say otherwise), spaces and all.
  QStringList homes{QDir::homePath()};
  if (const QString own = passwordDatabaseHome(); !own.isEmpty() && !homes.contains(own)) homes << own;
  for (const QString& home : homes)
    if (home.size() > 1) reduced.replace(home + u'/', QStringLiteral("~/"));
  // Below the home folder every folder is the user's own, and their names may hold spaces: the
  // run goes to the last "/" of its line ("~/My Music/Live Set/a.wav" keeps "a.wav").
  static const QRegularExpression homeFolders(QStringLiteral(R"((?<![^\s(\[<'"=:])~/[^\n\r]*/)"));
  reduced.replace(homeFolders, QString());
  // Any other run of folders that starts a word ("/opt/My Tools/lib/", "/media/DJ's Set (2024)/")
  // goes the same way, to its last "/": the file name after it, and a backtrace's function part
  // there, is what a developer needs. Folder names hold any character, quotes too (a folder
  // named 'Live "Best" Set'): a quote closes the run only where no "/" follows it before the next
  // quote or the line's end (the end of a quoted path: "could not open '/x/y/a.wav'").
  static const QRegularExpression folders(
      QStringLiteral(R"((?<![^\s(\[<'"=:])(?:/(?:[^/'"\n\r]|['"](?=\w|[^'"\n\r]*/))*)+/)"));
  reduced.replace(folders, QString());
  // The login name, wherever it still stands (a folder outside the home folder, a message).
  if (const QString login = loginName(); !login.isEmpty())
    reduced.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(login))),
                    QStringLiteral("user"));
  return reduced;
}

}  // namespace brv
