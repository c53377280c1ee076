#pragma once

// Drives the real `velmora` binary as a user does: private home and XDG folders, settings
// written before the start (the agreement already accepted), files on the command line or handed
// to the running instance by a second start, keys typed into the main window on the X display
// (xdotool), the batch logs read from the application's "Logs" folder, and a quit with Ctrl+Q.
// Run under a display: app/ui/tests/on-display.sh starts a virtual one.
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Plist.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vl::ui::test {

class AppDriver {
 public:
  // `contents`: the bundle's "Contents" folder (Info.plist, x86_64-linux/velmora).
  explicit AppDriver(const QString& contents) : contents_(contents) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "Music"})
      QDir().mkpath(home_.path() + u'/' + QString::fromLatin1(name));
    QFile::setPermissions(folder("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settings_ = std::make_shared<vl::pipeline::UserDefaults>(
        (folder("XDG_CONFIG_HOME") + QStringLiteral("/Velmora/Velmora.conf")).toStdString());
    // The agreement of this version counts as accepted, so no window stands before the main one.
    settings_->setString("eula version", applicationVersion());
    settings_->synchronize();
  }
  ~AppDriver() { quit(); }
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  bool valid() const { return home_.isValid() && QFile::exists(binary()); }
  QString home() const { return home_.path(); }
  QString folder(const char* name) const { return home_.path() + u'/' + QString::fromLatin1(name); }
  QString binary() const { return contents_ + QStringLiteral("/x86_64-linux/velmora"); }
  // The application's settings file; change it before start().
  vl::pipeline::UserDefaults& settings() { return *settings_; }

  std::string applicationVersion() const {
    std::string error;
    const auto plist = vl::plist::readFile((contents_ + QStringLiteral("/Info.plist")).toStdString(), &error);
    std::string version;
    if (plist && plist->dictionary())
      if (const auto it = plist->dictionary()->find("CFBundleShortVersionString"); it != plist->dictionary()->end())
        if (const auto* s = it->second.string()) version = *s;
    return version.empty() ? "1.0" : version;
  }

  // Starts the application with the files as arguments and waits for its main window.
  bool start(const QStringList& files) {
    settings_->synchronize();
    app_.setProcessEnvironment(environment());
    app_.setProcessChannelMode(QProcess::MergedChannels);
    app_.setStandardOutputFile(home_.path() + QStringLiteral("/velmora.out"));
    app_.start(binary(), files);
    if (!app_.waitForStarted(10'000)) return false;
    const QString window = runTool(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(app_.processId()), QStringLiteral("--name"),
                                    QStringLiteral("^Velmora$")},
                                   30'000);
    windowId_ = window.section(u'\n', 0, 0).trimmed();
    return !windowId_.isEmpty();
  }

  bool running() const { return app_.state() == QProcess::Running; }

  // A second start with these files: it hands them to the running instance and ends.
  bool handOver(const QStringList& files) {
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(binary(), files);
    return second.waitForFinished(30'000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
  }

  // Types a key (xdotool's names: "Return", "ctrl+q") into the main window.
  bool press(const QString& key) {
    if (windowId_.isEmpty()) return false;
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId_}, 10'000);
    return toolStatus_ == 0 &&
           (runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}, 10'000),
            toolStatus_ == 0);
  }

  // Starts the batch as a user does, with Return in the main window, and waits for the batch log
  // to say it started. Return with nothing ready to process does nothing (files handed over by a
  // second start reach the list a moment after that start ends), so it is typed again then.
  // Once the user has started processing, files added later start on their own: no Return then.
  bool startBatch(int attempts = 3) {
    const qsizetype before = logs().count(QStringLiteral(": Starting processing"));
    for (int i = 0; i < attempts; ++i) {
      if (!press(QStringLiteral("Return"))) {
        trace_ += QStringLiteral("Return could not be typed (%1)\n").arg(toolStatus_);
        return false;
      }
      trace_ += QStringLiteral("Return typed\n");
      if (waitFor([&] { return logs().count(QStringLiteral(": Starting processing")) > before; },
                  std::chrono::seconds(15)))
        return true;
    }
    return false;
  }

  // What the driver did that went wrong, for failure messages.
  const QString& trace() const { return trace_; }

  // Counts the batches that ended, by their last log line.
  qsizetype finishedBatches() const { return logs().count(QStringLiteral(": Processing finished")); }

  // The batch logs written so far, oldest first, as one text.
  QString logs() const {
    QDir dir(folder("XDG_DATA_HOME") + QStringLiteral("/Velmora/Logs"));
    QString all;
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
      QFile f(dir.filePath(name));
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    return all;
  }
  // The last log entry whose message starts with the text ("Finished File 'a.wav'"), up to the
  // end of the dictionary it may carry; an empty text when there is none.
  QString logEntry(const QString& start) const {
    const QString all = logs();
    const qsizetype at = all.lastIndexOf(QStringLiteral(": ") + start);
    if (at < 0) return {};
    const qsizetype lineEnd = all.indexOf(u'\n', at);
    if (lineEnd < 0) return all.mid(at + 2);
    if (!all.mid(at, lineEnd - at).endsWith(u'{')) return all.mid(at + 2, lineEnd - at - 2);
    const qsizetype close = all.indexOf(QStringLiteral("\n}"), lineEnd);
    return all.mid(at + 2, (close < 0 ? all.size() : close + 2) - at - 2);
  }
  // What the application wrote to its standard output and error.
  QString output() const {
    QFile f(home_.path() + QStringLiteral("/velmora.out"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  // Polls until the condition holds, the application ends, or the time is up.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
      if (!running() || clock.elapsed() > limit.count()) return condition();
      QThread::msleep(100);
    }
    return true;
  }

  // Ctrl+Q, then the end of the process; killed when it does not end in time. The exit code, or
  // -1 when it had to be killed.
  int quit() {
    if (!running()) return app_.exitCode();
    press(QStringLiteral("ctrl+q"));
    if (app_.waitForFinished(20'000)) return app_.exitCode();
    app_.kill();
    app_.waitForFinished(5'000);
    return -1;
  }

 private:
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      env.insert(QString::fromLatin1(name), folder(name));
    env.insert(QStringLiteral("XDG_MUSIC_DIR"), folder("Music"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No session bus of the user's: notifications and file revealing stay inside the test.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home_.path() +
                                                               QStringLiteral("/no-bus"));
    return env;
  }

  QString runTool(const QString& tool, const QStringList& arguments, int limitMs) {
    QProcess p;
    p.start(tool, arguments);
    if (!p.waitForFinished(limitMs)) {
      trace_ += tool + u' ' + arguments.join(u' ') + QStringLiteral(": no answer\n");
      p.kill();
      p.waitForFinished();
      toolStatus_ = -1;
      return {};
    }
    toolStatus_ = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  QString contents_;
  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> settings_;
  QProcess app_;
  QString windowId_;
  int toolStatus_ = 0;
  QString trace_;
};

}  // namespace vl::ui::test
