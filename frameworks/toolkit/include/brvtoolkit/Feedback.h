#pragma once

#include <brvtoolkit/CrashReport.h>
#include <brvtoolkit/Preferences.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Export.h>

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The feedback window and the sender of feedback and crash reports. A report is one JSON
// document; reports that cannot be delivered wait in "feedback.plist" and go out later, so a
// report the user sent is never lost.
namespace brv {

// Keys of the host information.
inline constexpr const char* BRVFeedbackAppName = "appName";
inline constexpr const char* BRVFeedbackProduct = "product";
inline constexpr const char* BRVFeedbackVersion = "version";
inline constexpr const char* BRVFeedbackHostName = "hostName";
inline constexpr const char* BRVFeedbackIcon = "icon";
inline constexpr const char* BRVFeedbackBundleIDs = "bunle-ids";
// User-defaults keys: the date of the last crash log handled; the user's e-mail address.
inline constexpr const char* BRVFeedbackRecentCrashDate = "CrashLogDate";
inline constexpr const char* BRVFeedbackUserEmail = "user email";

class FeedbackWindow;

class VL_EXPORT BRVFeedbackController : public BRVWebServiceClient {
  Q_OBJECT
 public:
  // Without preferences of its own it uses the shared ones of the moment.
  explicit BRVFeedbackController(std::shared_ptr<Preferences> preferences = nullptr);
  ~BRVFeedbackController() override;

  // The controller that owns the window, and the one that sends crash reports unasked.
  static BRVFeedbackController& sharedController();
  static BRVFeedbackController& backgroundReportsSender();

  static QVariantMap hostInfo();
  static void setHostInfo(const QVariantMap& info);

  // Opens the window for user feedback (nothing while it is visible).
  static void sendUserFeedback();
  // Offers (dialog) or sends a crash log newer than the last one handled.
  static void sendCrashLogIfNeededUsingDialog(bool dialog);
  static void sendCrashLogIfNeeded() { sendCrashLogIfNeededUsingDialog(true); }
  // Sends the log unasked (with the usage-data consent): without the e-mail address and with
  // every path in it reduced to its file name. Undelivered, it waits in the queue marked as
  // unasked and goes out later only while the consent holds.
  static void sendCrashReportInTheBackground(const QString& log);
  // The log with every absolute or home-relative path reduced to its last component.
  static QString anonymizedCrashLog(const QString& log);
  // Sends the queued reports on a background worker; `done` runs there at the end.
  static void sendQueuedFeedback(std::function<void()> done = {});
  // `unasked`: a report sent without the user's say, held in the queue while the usage-data
  // consent is off.
  static void appendFeedbackToQueueFile(const QByteArray& body, bool unasked = false);
  static std::optional<std::string> feedbackQueueURL();
  // Whether the log names one of the identifiers (see the scoring in the source).
  static bool crashLogBelongsToApplication(const QString& log, const QStringList& identifiers);

  // Where the crash search looks; the default is the running application's.
  static void setCrashReportLookup(std::function<std::optional<BRVCrashReport>()> lookup);

  // An unasked sender leaves out the e-mail address and queues its reports as unasked.
  bool isUnasked() const { return unasked_; }
  void setUnasked(bool value) { unasked_ = value; }
  bool crashReport() const { return crashReport_; }
  void setCrashReport(bool value);
  const QString& subject() const { return subject_; }
  void setSubject(const QString& subject);
  const QString& message() const { return message_; }
  void setMessage(const QString& message);

  QString mainTitle() const;
  QString sendButtonTitle() const;
  bool canSendFeedback() const { return !subject_.isEmpty() && !message_.isEmpty(); }
  // False while no feedback service address is set: a report is then only kept in the queue.
  bool canDeliver() const;
  QString infoTitle() const;
  QIcon applicationIcon() const;

  // The "Message" of a service reply; nothing for an empty body, a body that is not JSON
  // (`error` then says why) or a reply without a message.
  static std::optional<QString> replyMessage(const QByteArray& reply, QString* error = nullptr);

  // The report as it is sent.
  QByteArray feedbackJSON() const;

  void showFeedbackWindow();
  QWidget* window() const;
  bool isWindowVisible() const;
  void sendFeedback();
  void finishedFeedbackWithReply(const QString& reply);
  // Asked when the window is to close: true to close now; otherwise the "Cancel Feedback"
  // question is shown on the window.
  bool windowShouldClose();

 signals:
  void changed();
  // The reply text of a finished report (shown in the window when it is visible).
  void feedbackFinished(const QString& reply);

 protected:
  void loadingFailedWithError(const TransferError& error) override;
  void loadingFailedWithStatusCode(int statusCode) override;
  void parseLoadedData(const QByteArray& data) override;
  QString className() const override { return QStringLiteral("BRVFeedbackController"); }

 private:
  void queueAndThank(const QByteArray& body);
  // The finished alert on the window (when shown), titled `title`, with the text `reply`.
  void finishedFeedback(const QString& title, const QString& reply);
  std::shared_ptr<Preferences> preferences() const { return preferences_ ? preferences_ : sharedPreferences(); }
  std::shared_ptr<Preferences> preferences_;
  bool crashReport_ = false;
  bool unasked_ = false;
  QString subject_;
  QString message_;
  QByteArray pendingBody_;
  QPointer<FeedbackWindow> window_;
};

}  // namespace brv
