// The `velmora` executable itself, started as a user starts it (offscreen), with real files.
#include <gtest/gtest.h>

#include "PrivateHome.h"
#include "VirtualDisplay.h"

#include "HttpTestServer.h"
#include "Sanitizers.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTemporaryDir>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The longest wait for the application to reach a state, generous on a busy machine; an
// instrumented application is several times slower.
const std::chrono::seconds kWaitLimit = std::chrono::seconds(120) * vl::test::kSanitizerSlowdown;

// A 16-bit mono WAV of a tone with a little noise (so that no encoder makes it tiny), with an ID3
// chunk holding a title, an artist and the PNG cover given.
void writeTaggedMonoWav(const QString& path, int frames, const QByteArray& cover) {
  QByteArray b;
  const auto u32 = [](QByteArray& to, std::uint32_t v) { to.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](QByteArray& to, std::uint16_t v) { to.append(reinterpret_cast<const char*>(&v), 2); };
  const auto be32 = [](QByteArray& to, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) to.append(char((v >> shift) & 0xFF));
  };
  QByteArray frames3;
  const auto frame = [&](const char* id, const QByteArray& body) {
    frames3.append(id, 4);
    be32(frames3, std::uint32_t(body.size()));
    frames3.append(2, '\0');
    frames3.append(body);
  };
  frame("TIT2", QByteArray(1, '\0') + "North");
  frame("TPE1", QByteArray(1, '\0') + "Mono Band");
  frame("APIC", QByteArray(1, '\0') + "image/png" + QByteArray(1, '\0') + char(3) + QByteArray(1, '\0') + cover);
  QByteArray id3 = "ID3";
  id3.append(char(3));
  id3.append(2, '\0');
  const auto size = std::uint32_t(frames3.size());
  for (int shift : {21, 14, 7, 0}) id3.append(char((size >> shift) & 0x7F));
  id3.append(frames3);
  if (id3.size() % 2) id3.append('\0');
  QByteArray audio;
  std::uint32_t seed = 2024u;
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = double(seed >> 8) / double(1u << 24) - 0.5;
    const double v = 0.3 * std::sin(2.0 * M_PI * 220.0 * i / 44100.0) + 0.05 * noise;
    u16(audio, std::uint16_t(std::int16_t(std::lround(v * 32767))));
  }
  b.append("RIFF");
  u32(b, std::uint32_t(4 + 8 + 16 + 8 + audio.size() + 8 + id3.size()));
  b.append("WAVEfmt ");
  u32(b, 16);
  u16(b, 1);
  u16(b, 1);
  u32(b, 44100);
  u32(b, 44100 * 2);
  u16(b, 2);
  u16(b, 16);
  b.append("data");
  u32(b, std::uint32_t(audio.size()));
  b.append(audio);
  b.append("id3 ");
  u32(b, std::uint32_t(id3.size()));
  b.append(id3);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}

// Runs a tool; its standard output (its standard error into `errors` when given).
QByteArray runTool(const QString& program, const QStringList& arguments, QByteArray* errors = nullptr) {
  QProcess tool;
  tool.start(program, arguments);
  tool.waitForFinished(120000);
  if (errors) *errors = tool.readAllStandardError();
  return tool.readAllStandardOutput();
}

// A cover of noise, as a PNG of a few dozen KiB.
QByteArray noiseCover(const QString& path) {
  runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("color=c=gray:s=160x160,noise=alls=100:allf=u,format=rgb24"), QStringLiteral("-frames:v"),
                                     QStringLiteral("1"), path});
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mono frames ffmpeg decodes from the file; -1 when it reports an error on the way.
qint64 decodedMonoFrames(const QString& file) {
  QByteArray errors;
  const QByteArray pcm = runTool(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-f"),
                                  QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                  QStringLiteral("44100"), QStringLiteral("pipe:1")},
                                 &errors);
  return errors.trimmed().isEmpty() ? pcm.size() / 2 : -1;
}

// The title tag as ffprobe reads it; where it reads another list of the file's first (a WAV's
// INFO list before its ID3 chunk), the title of the ID3 tag, found by its frame.
QString titleTag(const QString& file) {
  const QString title = QString::fromUtf8(runTool(QStringLiteral("ffprobe"),
                                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                   QStringLiteral("format_tags=title"), QStringLiteral("-of"),
                                                   QStringLiteral("default=nw=1:nk=1"), file}))
                            .trimmed();
  if (!title.isEmpty()) return title;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  const qsizetype frame = bytes.indexOf("TIT2");
  if (frame < 0 || frame + 11 > bytes.size()) return {};
  // ID3v2.4: a sync-safe size, two flag bytes, the text encoding (Latin-1 or UTF-8 here).
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + frame + 4);
  const qsizetype size = (qsizetype(p[0] & 0x7F) << 21) | (qsizetype(p[1] & 0x7F) << 14) | (qsizetype(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
  if (size < 1 || frame + 10 + size > bytes.size() || (p[6] != 0 && p[6] != 3)) return {};
  return QString::fromUtf8(bytes.mid(frame + 11, size - 1)).remove(QChar(0));
}

// A queue file of reports as the toolkit keeps it: each report a data item (the plain form).
void writeQueue(const QString& path, const QList<QByteArray>& reports) {
  QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
  for (const QByteArray& report : reports) text += "<data>" + report.toBase64() + "</data>\n";
  text += "</array>\n</plist>\n";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// A report the previous version queued while nobody asked: the plain form, the whole log.
QByteArray previousVersionsBackgroundReport() {
  return "{\n    \"CustomerEmailAddress\": \"dj@example.org\",\n    \"Feedback\": \"[Background report]\\n"
         "/home/alice/My Music/Live Set/velmora(+0x1)[0x2]\\n\",\n    \"FeedbackType\": \"Crash\",\n"
         "    \"Subject\": \"Crash Report\"\n}\n";
}

// A key pair of the test's own for signed updates (libsodium's detached signatures).
struct UpdateKeys {
  std::string publicKey, secretKey;
  UpdateKeys() {
    if (sodium_init() < 0) return;
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  QString publicKeyText() const { return QString::fromLatin1(QByteArray::fromStdString(publicKey).toBase64()); }
  std::string sign(const QByteArray& bytes) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return QByteArray::fromStdString(signature).toBase64().toStdString();
  }
};

// An update archive as a release ships it: Velmora.app of the given version, gzipped tar.
QByteArray updateArchive(const QString& folder, const QString& version) {
  const QString app = folder + QStringLiteral("/Velmora.app");
  QDir().mkpath(app + QStringLiteral("/Contents/x86_64-linux"));
  {
    QFile info(app + QStringLiteral("/Contents/Info.plist"));
    if (!info.open(QIODevice::WriteOnly)) return {};
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" +
               version.toUtf8() + "</string></dict></plist>\n");
  }
  {
    QFile binary(app + QStringLiteral("/Contents/x86_64-linux/velmora"));
    if (!binary.open(QIODevice::WriteOnly)) return {};
    binary.write("#!/bin/sh\nexit 0\n");
  }
  runTool(QStringLiteral("tar"), {QStringLiteral("-C"), folder, QStringLiteral("-czf"), folder + QStringLiteral("/update.tar.gz"),
                                  QStringLiteral("Velmora.app")});
  QFile archive(folder + QStringLiteral("/update.tar.gz"));
  return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
}

// An update feed that offers `archive`, with its signature, as version 999.0.0.1 at the server's
// own address, which `address` holds once the server listens.
brv::test::HttpTestServer::Handler updateFeed(const QByteArray& archive, const std::string& signature,
                                             const std::string* address) {
  return [body = archive.toStdString(), signature, address](const brv::test::HttpTestServer::Request& request) {
    brv::test::HttpTestServer::Response response;
    if (request.path() == "/Velmora.tar.gz") {
      response.body = body;
      return response;
    }
    response.body = "<rss version=\"2.0\"><channel><item><title>Velmora</title><version>999.0.0.1</version>"
                    "<enclosure url=\"" + *address + "/Velmora.tar.gz\" signature=\"" + signature +
                    "\"/></item></channel></rss>";
    return response;
  };
}

// A private home for one start of the application: settings, caches, logs and the runtime
// folder (with the instance socket) all inside it.
class VelmoraBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "VelmoraBinaryTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(QFile::exists(kBinary)) << kBinary.toStdString();
    environment_ = privateHomeEnvironment(home_.path());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The agreement of this version was accepted before.
    setting(QStringLiteral("eula version"), applicationVersion());
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  QString path(const QString& name) const { return home_.path() + u'/' + name; }
  void setting(const QString& key, const QVariant& value) { writeSetting(home_.path(), key, value); }

  // On a display of its own rather than offscreen: the test presses keys in the window.
  void useDisplay() {
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().isEmpty()) << "Xvfb did not start";
    environment_.insert(QStringLiteral("DISPLAY"), display_->name());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  }
  // Runs xdotool on the test's display; its standard output.
  QString xdotool(const QStringList& arguments) { return runXdotool(display_->name(), arguments); }
  // The application's visible windows (waits for the first).
  QStringList windows() {
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                    QStringLiteral("--pid"), QString::number(process_.processId()),
                    // by class: an alert has no title
                    QStringLiteral("--class"), QStringLiteral(".")})
        .split(u'\n', Qt::SkipEmptyParts);
  }
  // A key (xdotool's name) in the given window, or in the first one.
  void press(const QString& key, const QString& window = {}) {
    const QString target = window.isEmpty() ? windows().value(0) : window;
    ASSERT_FALSE(target.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), target, QStringLiteral("key"), key});
  }
  // Return in the main window, as a user starts the batch (once the window is mapped).
  void pressReturn() { press(QStringLiteral("Return")); }
  // The application's visible windows that meet xdotool's search criteria, none when no window
  // does (xdotool then ends with 1: no failure here).
  QStringList windowsWhere(const QStringList& criteria) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_->name());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--pid"), QString::number(process_.processId())}
                                              << criteria);
    EXPECT_TRUE(tool.waitForFinished(60000 * vl::test::kSanitizerSlowdown));
    return QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  }
  // The main window (its title is the application's name), once it shows.
  QString mainWindow() {
    QString found;
    EXPECT_TRUE(waitFor([&] {
      found = windowsWhere({QStringLiteral("--name"), QStringLiteral("^Velmora$")}).value(0);
      return !found.isEmpty();
    })) << "no main window";
    return found;
  }
  // A window beside the main one (an alert or a sheet), once one shows; empty when none does.
  QString otherWindow(const QString& main) {
    QString found;
    waitFor([&] {
      for (const QString& w : windowsWhere({QStringLiteral("--class"), QStringLiteral(".")}))
        if (w != main) found = w;
      return !found.isEmpty();
    }, std::chrono::seconds(30) * vl::test::kSanitizerSlowdown);
    return found;
  }
  // Whether `window` is gone from the screen, waiting (bounded) until it is.
  bool windowGone(const QString& window) {
    return waitFor([&] { return !windowsWhere({QStringLiteral("--class"), QStringLiteral(".")}).contains(window); },
                   std::chrono::seconds(30) * vl::test::kSanitizerSlowdown);
  }
  // The window that has the keyboard.
  QString focusedWindow() { return xdotool({QStringLiteral("getwindowfocus")}).trimmed(); }
  // Keys (xdotool's names) typed as the user types them, into the window that has the keyboard,
  // once that is `window` (the application gives it the keyboard, or with `focus` the test does):
  // they reach it in order.
  void keysIn(const QString& window, const QStringList& keys, bool focus = false) {
    ASSERT_FALSE(window.isEmpty());
    if (focus) xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == window; }, std::chrono::seconds(30) * vl::test::kSanitizerSlowdown))
        << "the keyboard is in " << focusedWindow().toStdString() << ", not in " << window.toStdString();
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} << keys);
  }
  // The alert beside the main window answered with Return, as the user answers it: the alert
  // has the keyboard. Returns once it is gone.
  void answerAlert() {
    const QString main = mainWindow();
    const QString alert = otherWindow(main);
    ASSERT_FALSE(alert.isEmpty()) << "no alert";
    ASSERT_NO_FATAL_FAILURE(keysIn(alert, {QStringLiteral("Return")}));
    ASSERT_TRUE(windowGone(alert)) << "the alert stays";
  }

  // One start that processes `song` into `folder`, chosen anew as the output folder (a folder of
  // an earlier run's identity, such as a new small disk at its name, would be refused), and quits
  // once the batch has ended; standard error holds the whole run.
  void processIntoOutputFolder(const QString& song, const QString& folder) {
    setting(QStringLiteral("output folder bookmark"), folder);
    QSettings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat).remove(QStringLiteral("output folder identity"));
    stderr_.clear();
    start({song}, path("files"));
    pressReturn();
    EXPECT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
    process_.terminate();
    EXPECT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
  }
  static QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // The lines of the alert beside the main window as the user reads them: each line selected
  // by a triple click (as a user selects it to copy), read from the display's primary selection.
  // Empty where no python3 with tkinter reads the selection.
  QStringList alertLines() {
    const QStringList shown = windows();
    if (shown.size() < 2) return {};
    const QString alert = shown.last();
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), alert});
    const int height = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(geometry).captured(1).toInt();
    // Each click waits for the selection to change (bounded: a line clicked twice stays).
    static const char* kScript = R"(
import subprocess, sys, time, tkinter
window, height = sys.argv[1], int(sys.argv[2])
root = tkinter.Tk()
root.withdraw()
def primary():
    try:
        return root.selection_get(selection='PRIMARY')
    except tkinter.TclError:
        return None
seen, last = [], primary()
for y in range(10, height - 45, 10):
    subprocess.run(['xdotool', 'mousemove', '--window', window, '200', str(y), 'click', '--repeat', '3', '--delay', '80', '1'], check=True)
    end = time.monotonic() + 3
    now = last
    while time.monotonic() < end:
        root.update()
        now = primary()
        if now != last:
            break
        time.sleep(0.05)
    if now and now not in seen:
        seen.append(now)
    last = now
print('\n'.join(line.replace('\u200b', '') for line in seen))
)";
    QProcess reader;
    reader.setProcessEnvironment(environment_);
    reader.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), alert, QString::number(height)});
    if (!reader.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())) || reader.exitCode() != 0) {
      ADD_FAILURE() << reader.readAllStandardError().toStdString();
      return {};
    }
    return QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  }
  // The alert that names what was not added, closed with Return as the user closes it.
  void closeNotAddedAlert() { answerAlert(); }
  // With the output folder refused at the start: Return answers its alert (its one button shows
  // the preferences), Return again reaches the preferences, and Return on the list of files asks
  // for the batch, which the same check refuses. Each key is known to have arrived: the last one's
  // refusal is logged, and the keys before it went to the same window.
  void returnOnEveryWindowIsRefused() {
    const QString main = mainWindow();
    ASSERT_NO_FATAL_FAILURE(answerAlert());
    const qsizetype refusals = stderr_.count(QStringLiteral("could not start processing: "));
    ASSERT_NO_FATAL_FAILURE(keysIn(main, {QStringLiteral("Return"), QStringLiteral("ctrl+1"), QStringLiteral("Return")}, true));
    EXPECT_TRUE(waitFor([&] { return stderr_.count(QStringLiteral("could not start processing: ")) > refusals; }))
        << stderr_.toStdString();
  }

  void start(const QStringList& arguments, const QString& workingFolder) {
    process_.setProcessEnvironment(environment_);
    process_.setWorkingDirectory(workingFolder);
    process_.start(binary_, arguments);
    ASSERT_TRUE(process_.waitForStarted(10000));
  }
  // Starts the application on a display with files/song.wav (150 s, results beside it), and the
  // batch with Return; returns once the batch log says it began.
  void startProcessingALongSong() {
    setting(QStringLiteral("output option"), 1);
    const QString song = path("files/song.wav");
    writeWav(song, 44100 * 150);
    useDisplay();
    // The batch log of an earlier start in the same test already says it: this start's own line.
    const qsizetype started = batchLogs().count(QStringLiteral("Starting processing"));
    start({song}, path("files"));
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return batchLogs().count(QStringLiteral("Starting processing")) > started; }))
        << stderr_.toStdString();
  }
  // Waits (bounded, generously) until the standard error holds every fragment.
  bool waitForStderr(const QStringList& fragments, std::chrono::seconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      process_.waitForReadyRead(200);
      stderr_ += QString::fromUtf8(process_.readAllStandardError());
      if (std::all_of(fragments.begin(), fragments.end(), [&](const QString& f) { return stderr_.contains(f); }))
        return true;
      if (process_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > end) return false;
    }
  }
  // Waits (bounded, generously) until the condition holds, collecting the standard error meanwhile.
  bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (condition()) return true;
      if (process_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > end) return false;
      process_.waitForReadyRead(20);
      stderr_ += QString::fromUtf8(process_.readAllStandardError());
    }
  }
  // Every batch log line written so far.
  QString batchLogs() const {
    QString text;
    for (QDirIterator it(home_.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
  }

  QTemporaryDir home_;
  std::unique_ptr<VirtualDisplay> display_;
  QProcessEnvironment environment_;
  QProcess process_;
  QString binary_ = kBinary;  // what start() runs
  QString stderr_;
};

// A text file named .mp3 and an empty WAV showed "Error: 2", the reason only on standard error.
TEST_F(VelmoraBinary, FailedFilesSayInWordsWhatWentWrong) {
  setting(QStringLiteral("output option"), 1);  // results beside the inputs
  const QString notes = path("files/notes.mp3"), empty = path("files/empty.wav");
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("These are my notes for the set, not audio at all.\n");
  }
  {
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  useDisplay();
  start({notes, empty}, path("files"));
  pressReturn();  // starts the batch
  const QString notesLine = QStringLiteral("could not process '%1': Not an audio file (error 2)").arg(notes);
  const QString emptyLine = QStringLiteral("could not process '%1': Empty file (error 2)").arg(empty);
  ASSERT_TRUE(waitForStderr({notesLine, emptyLine, QStringLiteral("Processing finished")})) << stderr_.toStdString();
  // The batch log records each row's status as the list shows it.
  const QString logs = batchLogs();
  EXPECT_TRUE(logs.contains(QStringLiteral("Not an audio file"))) << logs.toStdString();
  EXPECT_TRUE(logs.contains(QStringLiteral("Empty file"))) << logs.toStdString();
  EXPECT_EQ(QDir(path("files")).entryList(QDir::Files).size(), 2) << "no result was left behind";
}

// A link put at the output folder's place between two starts was followed by the next batch
// without a word: the files of the same names in the link's target were replaced. The setting
// knows the folder by its identity: the next start refuses it with the folder alert, and nothing
// in the target changes. The first start reads the plain path earlier versions stored.
TEST_F(VelmoraBinary, ALinkPutAtTheOutputFoldersPlaceBetweenTwoStartsIsRefused) {
  const QString out = path("out"), victim = path("victim");
  QDir().mkpath(out);
  QDir().mkpath(victim);
  ::chmod(out.toLocal8Bit().constData(), 0700);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), out);  // the plain path, as earlier versions kept it
  setting(QStringLiteral("output file format"), 0);        // WAV
  const QString song = path("files/song.wav");
  writeWav(song, 44100 * 2);
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  ASSERT_TRUE(QFile::exists(out + QStringLiteral("/song_VL.wav"))) << batchLogs().toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));

  // Between the starts: the folder moved away, a link to another folder at its place.
  const QByteArray theirs = "a file of the link target's owner";
  {
    QFile f(victim + QStringLiteral("/song_VL.wav"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(theirs);
  }
  ASSERT_EQ(::rename(out.toLocal8Bit().constData(), (out + QStringLiteral(".moved")).toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), out.toLocal8Bit().constData()), 0);
  stderr_.clear();
  start({song}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("refusing the output folder: The output folder '%1' is no longer the folder that was chosen").arg(out)}))
      << stderr_.toStdString();
  // Return answers the alert (the preferences show), a second Return reaches the preferences,
  // and Return on the list asks for the batch: it is refused, and no batch runs into the link.
  ASSERT_NO_FATAL_FAILURE(returnOnEveryWindowIsRefused());
  EXPECT_EQ(batchLogs().count(QStringLiteral("Starting processing")), 1) << batchLogs().toStdString();
  QFile kept(victim + QStringLiteral("/song_VL.wav"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), theirs);
  EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song_VL.wav")});
}

// An output folder setting that records no folder (an earlier version's, or edited by hand) took
// whatever was at its path at the first start: a link another user put there was recorded as the
// chosen folder and the results went into its target. Such a setting that leads through a link
// is refused with the folder alert; one that names a folder others can write is used with the
// warning but not recorded as chosen.
TEST_F(VelmoraBinary, AnOutputFolderSettingWithoutIdentityIsNotAdoptedThroughALinkOrFromAFolderOthersWrite) {
  const QString out = path("out"), victim = path("victim"), shared = path("shared");
  QDir().mkpath(victim);
  QDir().mkpath(shared);
  ::chmod(shared.toLocal8Bit().constData(), 0777);
  {
    QFile f(victim + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the link target's owner's file");
  }
  ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), out.toLocal8Bit().constData()), 0);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), out);  // the plain path, no identity
  setting(QStringLiteral("output file format"), 0);
  const QString song = path("files/song.wav");
  writeWav(song, 44100);
  useDisplay();
  start({song}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("refusing the output folder: The output folder '%1' leads through a link").arg(out)}))
      << stderr_.toStdString();
  ASSERT_NO_FATAL_FAILURE(returnOnEveryWindowIsRefused());
  EXPECT_FALSE(batchLogs().contains(QStringLiteral("Starting processing"))) << batchLogs().toStdString();
  EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
  process_.terminate();
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  EXPECT_FALSE(QSettings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat)
                   .contains(QStringLiteral("output folder identity")));

  stderr_.clear();
  setting(QStringLiteral("output folder bookmark"), shared);
  start({}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("other users can write into the output folder '%1'").arg(shared)}))
      << stderr_.toStdString();
  process_.terminate();
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  EXPECT_FALSE(QSettings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat)
                   .contains(QStringLiteral("output folder identity")))
      << "a folder others can write is not recorded as the one chosen";
}

// A backup folder others can write was used for the user's originals, and an output folder
// others can write without a word. The backup folder is refused at launch with the folder
// alert; the output folder is warned about and used.
TEST_F(VelmoraBinary, ABackupFolderOthersCanWriteIsRefusedAndSuchAnOutputFolderWarnedAbout) {
  const QString shared = path("shared");
  QDir().mkpath(shared);
  ::chmod(shared.toLocal8Bit().constData(), 0777);
  setting(QStringLiteral("output option"), 2);  // replace the originals, keeping them in the backup folder
  setting(QStringLiteral("backup folder bookmark"), shared);
  start({}, path("files"));
  EXPECT_TRUE(waitForStderr({QStringLiteral("refusing the backup folder: The backup folder '%1' can be written by other users").arg(shared)}))
      << stderr_.toStdString();
  process_.kill();
  process_.waitForFinished(10000);

  stderr_.clear();
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), shared);
  start({}, path("files"));
  EXPECT_TRUE(waitForStderr({QStringLiteral("other users can write into the output folder '%1'").arg(shared)})) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("refusing the output folder")));
}

// Files named on the command line that the list does not take left it empty without a word.
// Each is now named once, with its reason, in the log and in one alert; the others are added.
TEST_F(VelmoraBinary, NamedFilesTheListDoesNotTakeAreSaidOnceWithTheirReason) {
  setting(QStringLiteral("output option"), 1);  // results beside the inputs
  QStringList unsupported;
  for (const char* name : {"a.w64", "b.caf", "c.aifc", "d.aac", "e.mp4", "f.wave"}) {
    unsupported << path(QStringLiteral("files/") + QLatin1String(name));
    writeWav(unsupported.back(), 4410);
  }
  const QString notes = path("files/notes.txt"), gone = path("files/gone.wav"), good = path("files/good.wav");
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not music\n");
  }
  unsupported << notes;
  // A link to nothing: a name that cannot be read, as root too.
  ASSERT_EQ(::symlink(path("files/nowhere.wav").toLocal8Bit().constData(), gone.toLocal8Bit().constData()), 0);
  writeWav(good, 44100);
  useDisplay();
  start(QStringList(unsupported) << gone << good, path("files"));
  QStringList told;
  for (const QString& file : unsupported) told << QStringLiteral("'%1' (not a supported type)").arg(file);
  told << QStringLiteral("'%1' (cannot be read)").arg(gone);
  ASSERT_TRUE(waitForStderr(told)) << stderr_.toStdString();
  EXPECT_EQ(stderr_.count(QStringLiteral("not adding '")), 1) << stderr_.toStdString();
  // On screen: one alert beside the window. Return in the window that has the keyboard, the
  // alert: it closes.
  ASSERT_NO_FATAL_FAILURE(answerAlert());
  pressReturn();  // the file that was taken is processed
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  // Once the batch has run, every key has been handled: no alert came back.
  EXPECT_EQ(windows().size(), 1);
  EXPECT_TRUE(QFile::exists(path("files/good_VL.wav")));
  for (const char* result : {"a_VL.wav", "b_VL.wav", "f_VL.wav", "notes_VL.wav"})
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("files/") + QLatin1String(result)))) << result;
}

// A read-only output folder failed every file alike, each as "Error: 2".
TEST_F(VelmoraBinary, AnOutputFolderThatCannotBeWrittenStopsTheBatchBeforeAnyFile) {
  // As root a folder's mode does not stop writing: a folder of the kernel's own stands in.
  QString readOnly = QStringLiteral("/proc");
  if (::geteuid() != 0) {
    QDir(home_.path()).mkpath(QStringLiteral("out"));
    readOnly = path("out");
    ::chmod(readOnly.toLocal8Bit().constData(), 0555);
  }
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), readOnly);
  const QString song = path("files/song.wav");
  writeWav(song, 44100);
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  const QString told = QStringLiteral("could not start processing: The output folder '%1' cannot be written to").arg(readOnly);
  ASSERT_TRUE(waitForStderr({told})) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Starting processing")));
  EXPECT_FALSE(batchLogs().contains(QStringLiteral("Starting processing")));
  EXPECT_EQ(QDir(path("files")).entryList(QDir::Files), QStringList{QStringLiteral("song.wav")});
  ::chmod(path("out").toLocal8Bit().constData(), 0755);
}

// On a full output disk FLAC rows said "Finished" over empty results under their final names,
// MP3 rows said "Error: 2" and ALAC and AAC took the whole application down.
TEST_F(VelmoraBinary, AFullOutputDiskFailsTheFileWithItsCauseAndTheApplicationLives) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  const QString out = path(QStringLiteral("out"));
  QDir().mkpath(out);
  if (::mount("tmpfs", out.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536") != 0)
    GTEST_SKIP() << "no small disk: " << std::strerror(errno);
  struct Unmount {
    QByteArray folder;
    ~Unmount() { ::umount2(folder.constData(), MNT_DETACH); }
  } unmount{out.toLocal8Bit()};
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), out);
  const QString song = path("files/song.wav");
  // Long enough that no format's result fits in the 64 KiB of the disk (a quiet tone makes a
  // small MP3).
  writeWav(song, 44100 * 20);
  useDisplay();
  // WAV, MP3, ALAC, AIFF, FLAC, AAC: one start each, the batch started as a user starts it.
  for (int format : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    stderr_.clear();
    start({song}, path("files"));
    pressReturn();
    const QString told = QStringLiteral("could not process '%1': Disk full (error 2)").arg(song);
    ASSERT_TRUE(waitForStderr({told, QStringLiteral("Processing finished")})) << stderr_.toStdString();
    EXPECT_EQ(process_.state(), QProcess::Running) << "the application lives";
    EXPECT_EQ(stderr_.count(QStringLiteral("No space left on device")), 1) << "said once" << stderr_.toStdString();
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "nothing put in place, nothing hidden left";
    // Quit as the user does: a kill right after the batch could land before the settings' writer
    // has taken the finished file off the crash monitor's list, and the next start would rightly
    // open with a crash warning.
    process_.terminate();
    ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
    EXPECT_EQ(process_.exitCode(), 0);
  }
  EXPECT_TRUE(batchLogs().contains(QStringLiteral("Disk full")));
}

// A mono song with a cover, its FLAC result on an output disk a little smaller than the finished
// result: the audio fitted, the tags and cover did not, and the row said "Finished" over a file
// whose audio stopped part way ("invalid residual"). For every output format, on a disk a few KiB
// to a few hundred KiB short of the finished result: either "Disk full" and nothing under the
// result's name (nothing hidden either), or a result that decodes whole with its tags.
// One format a test: each format is five starts of the application, which together would run
// past a test's time limit on a loaded machine.
class VelmoraBinaryFormat : public VelmoraBinary, public ::testing::WithParamInterface<int> {};

TEST_P(VelmoraBinaryFormat, ANearlyFullOutputDiskGivesDiskFullOrAWholeTaggedResultNeverADamagedOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  const int format = GetParam();
  const QString out = path(QStringLiteral("out")), roomy = path(QStringLiteral("roomy"));
  QDir().mkpath(out);
  QDir().mkpath(roomy);
  const QByteArray cover = noiseCover(path(QStringLiteral("cover.png")));
  ASSERT_GT(cover.size(), 20000);
  const QString song = path("files/NorthMono.wav");
  constexpr int kFrames = 44100 * 20;
  writeTaggedMonoWav(song, kFrames, cover);
  setting(QStringLiteral("output option"), 0);
  useDisplay();
  const auto runOnce = [&](const QString& folder) { processIntoOutputFolder(song, folder); };
  const auto everything = [](const QString& folder) { return entriesOf(folder); };
  {
    setting(QStringLiteral("output file format"), format);
    // The finished result, on a disk with room.
    runOnce(roomy);
    const QStringList made = everything(roomy);
    ASSERT_EQ(made.size(), 1) << made.join(QStringLiteral(", ")).toStdString() << stderr_.toStdString();
    const QString name = made.front(), finished = roomy + u'/' + name;
    const qint64 size = QFileInfo(finished).size();
    const QString title = titleTag(finished);
    EXPECT_EQ(title, QStringLiteral("North")) << name.toStdString();
    const qint64 frames = decodedMonoFrames(finished);
    EXPECT_NEAR(double(frames), double(kFrames), kFrames * 0.002) << name.toStdString();
    QFile::remove(finished);
    for (qint64 deficit : {8 << 10, 40 << 10, 120 << 10, 300 << 10}) {
      SCOPED_TRACE(deficit);
      if (size - deficit < 64 << 10) continue;
      const QByteArray options = "size=" + QByteArray::number(size - deficit);
      if (::mount("tmpfs", out.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        GTEST_SKIP() << "no small disk: " << std::strerror(errno);
      struct Unmount {
        QByteArray folder;
        ~Unmount() { ::umount2(folder.constData(), MNT_DETACH); }
      } unmount{out.toLocal8Bit()};
      runOnce(out);
      const QStringList left = everything(out);
      if (stderr_.contains(QStringLiteral("could not process '%1': Disk full (error 2)").arg(song))) {
        EXPECT_TRUE(left.isEmpty()) << "nothing put in place, nothing hidden left: "
                                    << left.join(QStringLiteral(", ")).toStdString();
      } else {
        ASSERT_EQ(left, QStringList{name}) << stderr_.toStdString();
        EXPECT_EQ(decodedMonoFrames(out + u'/' + name), frames) << "a result decodes whole";
        EXPECT_EQ(titleTag(out + u'/' + name), title) << "with its tags";
      }
    }
  }
}

std::string formatName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"WAV", "MP3", "ALAC", "AIFF", "FLAC", "SameAsInput", "AAC"};
  return names[info.param];
}
// FLAC, WAV, MP3, ALAC, AIFF, AAC.
INSTANTIATE_TEST_SUITE_P(EveryFormat, VelmoraBinaryFormat, ::testing::Values(4, 0, 1, 2, 3, 6), formatName);

// A FLAC result with a cover needed about twice its size free: its tag save copied the whole
// hidden result beside it first, and a disk holding 1.98 times the result said "Disk full" and
// was found empty. Written with room for its tags, the result finishes, with its tags and its
// cover, on a disk of 1.3 times its size.
TEST_F(VelmoraBinary, AFlacResultWithACoverFinishesOnADiskOfLittleMoreThanItsSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  const QString out = path(QStringLiteral("out")), roomy = path(QStringLiteral("roomy"));
  QDir().mkpath(out);
  QDir().mkpath(roomy);
  const QByteArray cover = noiseCover(path(QStringLiteral("cover.png")));
  ASSERT_GT(cover.size(), 20000);
  const QString song = path("files/NorthMono.wav");
  constexpr int kFrames = 44100 * 20;
  writeTaggedMonoWav(song, kFrames, cover);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output file format"), 4);
  useDisplay();
  const auto runOnce = [&](const QString& folder) { processIntoOutputFolder(song, folder); };
  const auto everything = [](const QString& folder) { return entriesOf(folder); };
  const auto contents = [](const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  // The finished result, on a disk with room.
  runOnce(roomy);
  const QStringList made = everything(roomy);
  ASSERT_EQ(made, QStringList{QStringLiteral("NorthMono_VL.flac")}) << stderr_.toStdString();
  const QString finished = roomy + u'/' + made.front();
  const qint64 size = QFileInfo(finished).size();
  ASSERT_GT(size, 10 * cover.size()) << "the cover is a small part of the result";
  EXPECT_EQ(titleTag(finished), QStringLiteral("North"));
  EXPECT_TRUE(contents(finished).contains(cover)) << "the cover is in the result";
  const qint64 frames = decodedMonoFrames(finished);
  EXPECT_NEAR(double(frames), double(kFrames), kFrames * 0.002);
  QFile::remove(finished);

  const QByteArray options = "size=" + QByteArray::number(size * 13 / 10);
  RecordProperty("result_bytes", std::to_string(size));
  RecordProperty("disk_bytes", std::to_string(size * 13 / 10));
  if (::mount("tmpfs", out.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
    GTEST_SKIP() << "no small disk: " << std::strerror(errno);
  struct Unmount {
    QByteArray folder;
    ~Unmount() { ::umount2(folder.constData(), MNT_DETACH); }
  } unmount{out.toLocal8Bit()};
  runOnce(out);
  EXPECT_FALSE(stderr_.contains(QStringLiteral("could not process"))) << stderr_.toStdString();
  ASSERT_EQ(everything(out), made) << "the result in place, nothing hidden left: " << stderr_.toStdString();
  const QString result = out + u'/' + made.front();
  EXPECT_EQ(QFileInfo(result).size(), size);
  EXPECT_EQ(titleTag(result), QStringLiteral("North")) << "with its tags";
  EXPECT_TRUE(contents(result).contains(cover)) << "and its cover";
  EXPECT_EQ(decodedMonoFrames(result), frames) << "a result that decodes whole";
}

// A full backup disk said only "Disk full", and the user looked for room on the music's disk.
TEST_F(VelmoraBinary, AFullBackupDiskSaysItIsTheBackupThatFailed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  const QString backups = path(QStringLiteral("backups"));
  QDir().mkpath(backups);
  if (::mount("tmpfs", backups.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536,mode=0700") != 0)
    GTEST_SKIP() << "no small disk: " << std::strerror(errno);
  struct Unmount {
    QByteArray folder;
    ~Unmount() { ::umount2(folder.constData(), MNT_DETACH); }
  } unmount{backups.toLocal8Bit()};
  setting(QStringLiteral("output option"), 2);  // replace the originals
  setting(QStringLiteral("backup folder bookmark"), backups);
  setting(QStringLiteral("output file format"), 5);
  const QString song = path("files/song.wav");
  writeWav(song, 44100 * 2);
  QFile original(song);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  const QString told = QStringLiteral("could not process '%1': Backup failed: disk full (error 2)").arg(song);
  ASSERT_TRUE(waitForStderr({told, QStringLiteral("Processing finished")})) << stderr_.toStdString();
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(original.readAll(), before) << "the original stays in its place";
  EXPECT_EQ(QDir(path("files")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.wav")});
  EXPECT_TRUE(QDir(backups).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Under a file-size limit (ulimit -f) the first write past it ended the whole application with
// SIGXFSZ, whatever it was writing.
TEST_F(VelmoraBinary, AFileSizeLimitFailsTheFileWithItsCauseAndTheApplicationLives) {
  setting(QStringLiteral("output option"), 1);
  setting(QStringLiteral("output file format"), 0);
  const QString song = path("files/song.wav");
  writeWav(song, 44100 * 20);  // 3.5 MB, more than the limit as a result or as a pass's recording
  useDisplay();
  process_.setChildProcessModifier([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  start({song}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("could not process '%1'").arg(song), QStringLiteral("Processing finished")}))
      << stderr_.toStdString();
  EXPECT_EQ(process_.state(), QProcess::Running) << "the application lives";
  EXPECT_TRUE(stderr_.contains(QStringLiteral("File too large"), Qt::CaseInsensitive)) << stderr_.toStdString();
  EXPECT_EQ(QDir(path("files")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"song.wav"})
      << "nothing put in place, nothing hidden left";
  process_.terminate();
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
}

// Quitting during pass two closed the engine's plug-ins under the running tasks, which then
// logged "could not set Quarrion parameter (-10878)" for each parameter they set.
TEST_F(VelmoraBinary, QuittingWhileFilesAreProcessedEndsTheTasksBeforeTheEngineGoes) {
  setting(QStringLiteral("output option"), 1);
  QStringList songs;
  for (int i = 1; i <= 3; ++i) {
    songs << path(QStringLiteral("files/song %1.wav").arg(i));
    writeWav(songs.back(), 44100 * 150);
  }
  useDisplay();
  start(songs, path("files"));
  const QStringList before = windows();
  ASSERT_EQ(before.size(), 1);
  pressReturn();
  // The question is asked only while the batch runs: its log says when it has begun.
  ASSERT_TRUE(waitFor([&] { return batchLogs().contains(QStringLiteral("Starting processing")); }))
      << stderr_.toStdString();
  // The question comes up during pass one and the batch goes on behind it. Once the question is
  // on screen with Quit in focus, a single key press answers it: a task still in pass two when it
  // lands does not depend on how fast a busy machine shows a window or runs xdotool, which would
  // race the short pass two of these files.
  press(QStringLiteral("ctrl+q"), before.front());
  // "Velmora is still processing": Cancel is the default; Tab moves to Quit.
  QString alert;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& window : windows())
      if (!before.contains(window)) alert = window;
    return !alert.isEmpty();
  })) << "no question before quitting";
  press(QStringLiteral("Tab"), alert);
  // Pass two writes its temporary file into the private folder in the cache: a task is in pass two.
  const QDir recordings(path("cache/velmora/tmp"));
  const auto inPassTwo = [&] { return !recordings.entryList(QDir::Files).isEmpty(); };
  ASSERT_TRUE(waitFor(inPassTwo)) << stderr_.toStdString();
  press(QStringLiteral("space"), alert);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  // Quit came while the batch ran: it was cancelled, not finished.
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Finished processing"))) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("could not set Quarrion"))) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("could not end every processing task"))) << stderr_.toStdString();
  // Cancelled: the originals alone, no partial result.
  QStringList names = QDir(path("files")).entryList(QDir::Files);
  EXPECT_EQ(names, (QStringList{QStringLiteral("song 1.wav"), QStringLiteral("song 2.wav"), QStringLiteral("song 3.wav")}))
      << names.join(QStringLiteral(", ")).toStdString();
}

// A FIFO named as an input blocked its task in open(): the batch never ended, Ctrl+Q waited in
// vain, and only a kill ended the application. Anything that is not a regular file is refused
// before a decoder sees it: its row says "Not a file", the batch ends beside it, and Ctrl+Q quits.
TEST_F(VelmoraBinary, AFifoNamedAsAnInputIsRefusedAsNotAFileAndCtrlQQuits) {
  setting(QStringLiteral("output option"), 1);
  ASSERT_TRUE(QDir().mkpath(path("files")));
  const QString fifo = path("files/fifo.flac"), song = path("files/song.wav");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  writeWav(song, 44100 * 2);
  useDisplay();
  start({fifo, song}, path("files"));
  pressReturn();
  const QString fifoLine = QStringLiteral("could not process '%1': Not a file (error 2)").arg(fifo);
  ASSERT_TRUE(waitForStderr({fifoLine, QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_FALSE(QDir(path("files")).entryList({QStringLiteral("song_VL.*")}, QDir::Files).isEmpty())
      << "the other file of the batch was processed";
  press(QStringLiteral("ctrl+q"));
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count()))) << "Ctrl+Q did not quit";
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
}

// A file named "-live.wav" was dropped as if it were an option, and "--" meant nothing.
TEST_F(VelmoraBinary, FilesOnTheCommandLineIncludeNamesThatLookLikeOptions) {
  // Stands in for a running window: the new start hands its files over and ends.
  const QString folder = path("runtime/velmora");
  QDir().mkpath(folder);
  ::chmod(folder.toLocal8Bit().constData(), 0700);
  QLocalServer server;
  ASSERT_TRUE(server.listen(folder + QStringLiteral("/instance")));
  const QString files = path("files");
  for (const char* name : {"-live.wav", "plain song.wav", "-reverse", "--"}) {
    QFile f(files + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  start({QStringLiteral("-live.wav"), QStringLiteral("plain song.wav"),
         QStringLiteral("--"), QStringLiteral("-reverse"), QStringLiteral("--"), QStringLiteral("../files/later.wav")},
        files);
  QByteArray received;
  bool handedOver = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!handedOver && std::chrono::steady_clock::now() < end) {
    if (!server.waitForNewConnection(200)) continue;
    QLocalSocket* socket = server.nextPendingConnection();
    while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(5000)) received += socket->readAll();
    received += socket->readAll();
    handedOver = true;
  }
  ASSERT_TRUE(handedOver);
  ASSERT_TRUE(process_.waitForFinished(30000));
  EXPECT_EQ(process_.exitCode(), 0);
  QDataStream in(received);
  QStringList paths;
  in >> paths;
  const QStringList expected{files + QStringLiteral("/-live.wav"), files + QStringLiteral("/plain song.wav"),
                             files + QStringLiteral("/-reverse"), files + QStringLiteral("/--"),
                             files + QStringLiteral("/later.wav")};
  EXPECT_EQ(paths, expected);
}

// `velmora *` in a folder another user can write: the command line's own reading took his empty
// files "-platform", "-platforma", "-platformpluginpath" and his folder "-platformpluginpathz"
// for files, but every argument went to the toolkit as well, whose parser read "-platform
// -platforma -platformpluginpath -platformpluginpathz" and loaded his plug-in from that folder.
// The toolkit now sees none of them: the four names reach the file list, no plug-in folder of
// his is looked into, and the start goes on on its own platform.
TEST_F(VelmoraBinary, FilesNamedLikeToolkitOptionsInTheFolderAreFilesAndLoadNoPlugIn) {
  const QString folder = path("runtime/velmora");
  QDir().mkpath(folder);
  ::chmod(folder.toLocal8Bit().constData(), 0700);
  QLocalServer server;
  ASSERT_TRUE(server.listen(folder + QStringLiteral("/instance")));
  const QString files = path("files");
  QStringList expected;
  for (const char* name : {"-platform", "-platforma", "-platformpluginpath"}) {
    QFile f(files + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    expected << files + u'/' + QString::fromUtf8(name);
  }
  const QString plugins = files + QStringLiteral("/-platformpluginpathz");
  ASSERT_TRUE(QDir().mkpath(plugins));
  expected << plugins;
  {
    QFile plugIn(plugins + QStringLiteral("/libqplatforma.so"));
    ASSERT_TRUE(plugIn.open(QIODevice::WriteOnly));
    plugIn.write("not for this process");
  }
  environment_.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
  // As the shell runs it: the names come from the folder, in the shell's order.
  binary_ = QStringLiteral("/bin/sh");
  start({QStringLiteral("-c"), QStringLiteral("exec \"$0\" *"), kBinary}, files);
  QByteArray received;
  bool handedOver = false;
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  while (!handedOver && process_.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < end) {
    if (!server.waitForNewConnection(200)) continue;
    QLocalSocket* socket = server.nextPendingConnection();
    while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(5000)) received += socket->readAll();
    received += socket->readAll();
    handedOver = true;
  }
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  ASSERT_TRUE(handedOver) << stderr_.toStdString();
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0) << stderr_.toStdString();
  QDataStream in(received);
  QStringList paths;
  in >> paths;
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(stderr_.contains(QStringLiteral("platformpluginpathz"))) << "his plug-in folder was looked into\n"
                                                                          << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("\"-platforma\""))) << stderr_.toStdString();
}

// A WAV whose header claims twice the audio it holds ended "Finished" with half the music, and
// in replace mode the damaged original was replaced by that half.
TEST_F(VelmoraBinary, ADamagedInputIsReportedAndNeverReplacesItsOriginal) {
  QDir(home_.path()).mkpath(QStringLiteral("backups"));
  setting(QStringLiteral("output option"), 2);  // replace the originals
  setting(QStringLiteral("backup folder bookmark"), path("backups"));
  setting(QStringLiteral("output file format"), 5);  // as the input
  const QString song = path("files/song.wav");
  writeWav(song, 44100 * 2);
  {
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const std::uint32_t claimed = 44100 * 4 * 4, riff = 36 + claimed;
    f.seek(4);
    f.write(reinterpret_cast<const char*>(&riff), 4);
    f.seek(40);
    f.write(reinterpret_cast<const char*>(&claimed), 4);
  }
  QFile original(song);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  original.close();
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  const QString told = QStringLiteral("could not process '%1': Damaged audio data (error 2)").arg(song);
  ASSERT_TRUE(waitForStderr({told, QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_TRUE(batchLogs().contains(QStringLiteral("Damaged audio data"))) << batchLogs().toStdString();
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(original.readAll(), before) << "the original stays as it was";
  EXPECT_EQ(QDir(path("files")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.wav")});
  EXPECT_TRUE(QDir(path("backups")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// SIGTERM (a logout, `kill`) ended the process at once in the middle of a batch.
TEST_F(VelmoraBinary, SigtermCancelsTheBatchAndQuitsCleanly) {
  ASSERT_NO_FATAL_FAILURE(startProcessingALongSong());
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << stderr_.toStdString();
  EXPECT_EQ(process_.exitCode(), 0);
  EXPECT_TRUE(stderr_.contains(QStringLiteral("asked to end (SIGTERM)"))) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("could not end every processing task"))) << stderr_.toStdString();
  // Cancelled: the original alone, nothing half written, and no impossible loudness logged.
  EXPECT_EQ(QDir(path("files")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.wav")});
  EXPECT_FALSE(batchLogs().contains(QStringLiteral("e+38"))) << batchLogs().toStdString();
}

// SIGHUP (the terminal closed) and SIGINT (Ctrl-C) ended the process at once in the middle of a
// batch, and the next start opened with the crash warning. They now quit as SIGTERM does.
TEST_F(VelmoraBinary, SighupAndSigintCancelTheBatchAndQuitCleanlyAsSigtermDoes) {
  for (const auto& [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    stderr_.clear();
    ASSERT_NO_FATAL_FAILURE(startProcessingALongSong());
    ::kill(pid_t(process_.processId()), signal);
    ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << stderr_.toStdString();
    EXPECT_EQ(process_.exitCode(), 0) << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("asked to end (%1)").arg(QLatin1String(name)))) << stderr_.toStdString();
    EXPECT_EQ(QDir(path("files")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("song.wav")});
    // Nothing left on the crash monitor's list: the next start shows no crash warning.
    QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
    EXPECT_FALSE(settings.contains(QStringLiteral("monitored file paths")))
        << settings.value(QStringLiteral("monitored file paths")).toStringList().join(u',').toStdString() << '\n'
        << stderr_.toStdString();
    display_.reset();
  }
}

// The nice value of each thread of a process, from /proc (field 19 of each task's stat).
std::map<int, int> threadNiceness(qint64 pid) {
  std::map<int, int> nice;
  for (const QString& tid : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromLatin1(stat.readAll());
    // After the name in parentheses: state is field 3, nice field 19.
    const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    if (fields.size() > 16) nice[tid.toInt()] = fields[16].toInt();
  }
  return nice;
}

// With as many tasks as processors the window waited behind them for its turn at a processor:
// keys and clicks were answered seconds late. The processing threads now run below the window's.
// The application inherits the priority it is started with (a user may start it from a niced
// shell): the relation holds whatever that is, and the window's thread keeps it.
TEST_F(VelmoraBinary, DuringABatchTheProcessingThreadsRunBelowTheWindowsThread) {
  errno = 0;
  const int startedAt = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  if (startedAt >= 19) GTEST_SKIP() << "started at the lowest priority: nothing can run below it";
  ASSERT_NO_FATAL_FAILURE(startProcessingALongSong());
  const qint64 pid = process_.processId();
  std::map<int, int> nice;
  ASSERT_TRUE(waitFor([&] {
    nice = threadNiceness(pid);
    return std::any_of(nice.begin(), nice.end(), [&](const auto& t) { return t.second > nice[int(pid)]; });
  })) << "no thread below the window's while the file is processed";
  EXPECT_EQ(nice[int(pid)], startedAt);  // the window's own thread is left as it was
  ::kill(pid_t(pid), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
}

// Under taskset the Processor Load pop-up offered 2 tasks while the batch counted every CPU of the
// machine and opened all six inputs at once. Started under a set of two CPUs, it now processes two
// files at a time: the files in work, as the crash list in the settings names them before any
// work on them begins, are never more than two, and every file finishes.
TEST_F(VelmoraBinary, UnderARestrictedCpuSetTheBatchOpensNoMoreInputsAtOnceThanTheSetHas) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  QStringList two;
  for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &set)) two << QString::number(cpu);
  if (CPU_COUNT(&set) <= 2) GTEST_SKIP() << "no more CPUs than the set of two the test narrows to";
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "the taskset command is not installed";
  setting(QStringLiteral("output option"), 1);
  QStringList songs;
  for (int i = 1; i <= 6; ++i) {
    songs << path(QStringLiteral("files/song %1.wav").arg(i));
    writeWav(songs.back(), 44100 * 20);
  }
  useDisplay();
  binary_ = QStringLiteral("taskset");
  start(QStringList{QStringLiteral("-c"), two.join(u','), kBinary} + songs, path("files"));
  pressReturn();
  const auto inWork = [&] {
    return int(QSettings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat)
                   .value(QStringLiteral("monitored file paths"))
                   .toStringList()
                   .size());
  };
  int most = 0;
  ASSERT_TRUE(waitFor([&] {
    most = std::max(most, inWork());
    return batchLogs().contains(QStringLiteral("Processing finished"));
  })) << stderr_.toStdString();
  EXPECT_LE(most, 2) << "files in work at once under a set of two CPUs";
  EXPECT_GE(most, 1) << "no file was seen in work";
  for (const QString& song : songs)
    EXPECT_TRUE(QFile::exists(QString(song).replace(QStringLiteral(".wav"), QStringLiteral("_VL.wav"))))
        << song.toStdString() << "\n" << batchLogs().toStdString();
  process_.terminate();
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
}

// A song tuned to 430 Hz leaves at 440 Hz, as long as it came and in step with it: its pitch
// stage renders on a thread of its own ahead of the dynamics and warmth stages.
TEST_F(VelmoraBinary, AnOffTuneSongLeavesAt440HzWholeAndInStep) {
  setting(QStringLiteral("output option"), 1);       // beside the input
  setting(QStringLiteral("output file format"), 0);  // WAV
  const QString song = path("files/song.wav");
  constexpr int kFrames = 44100 * 6;
  {
    QByteArray b;
    const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    b.append("RIFF");
    u32(36 + kFrames * 4);
    b.append("WAVEfmt ");
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    b.append("data");
    u32(kFrames * 4);
    for (int i = 0; i < kFrames; ++i) {
      const double t = i / 44100.0;
      const auto v = std::int16_t(std::lround(9000.0 * std::sin(2.0 * M_PI * 430.0 * t) +
                                              3000.0 * std::sin(2.0 * M_PI * 860.0 * t + 0.3)));
      u16(std::uint16_t(v)), u16(std::uint16_t(v));
    }
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
  }
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  QFile result(path("files/song_VL.wav"));
  ASSERT_TRUE(result.open(QIODevice::ReadOnly)) << batchLogs().toStdString();
  const QByteArray bytes = result.readAll();
  // The data chunk of the result: 16-bit stereo as the input.
  qsizetype at = 12;
  QByteArray data;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.constData() + at + 4, 4);
    if (bytes.mid(at, 4) == "data") {
      data = bytes.mid(at + 8, qsizetype(size));
      break;
    }
    at += 8 + qsizetype(size) + (size & 1);
  }
  ASSERT_EQ(data.size(), kFrames * 4) << "as long as the input";
  // The left channel's samples, copied out by the data's own size.
  std::vector<std::int16_t> pcm(std::size_t(data.size()) / 2);
  std::memcpy(pcm.data(), data.constData(), pcm.size() * 2);
  const auto sample = [&](int frame) { return int(pcm[std::size_t(frame) * 2]); };
  // The tone's frequency from its rising zero crossings, away from the ends.
  int first = -1, last = -1, crossings = 0;
  for (int i = 44100 + 1; i < kFrames - 44100; ++i)
    if (sample(i - 1) < 0 && sample(i) >= 0) {
      if (first < 0) first = i;
      last = i, ++crossings;
    }
  ASSERT_GT(crossings, 100);
  EXPECT_NEAR((crossings - 1) * 44100.0 / (last - first), 440.0, 0.5);
  // In step: no silence put before the music, none left where its end was.
  int leading = 0;
  while (leading < kFrames && sample(leading) == 0) ++leading;
  EXPECT_LT(leading, 64) << "no delay added at the start";
  int trailing = 0;
  while (trailing < kFrames && sample(kFrames - 1 - trailing) == 0) ++trailing;
  EXPECT_LT(trailing, 64) << "nothing cut at the end";
}

// An MP3 without an information frame (LAME's -t) gives an MP3 result without one either.
TEST_F(VelmoraBinary, AnMP3WithoutAnInformationFrameGivesAResultWithoutOne) {
  if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "the lame command is not installed";
  setting(QStringLiteral("output option"), 1);       // beside the input
  setting(QStringLiteral("output file format"), 1);  // MP3
  const QString wav = path("files/tone.wav"), song = path("files/song.mp3");
  constexpr int kFrames = 44100 * 3;
  {
    QByteArray b;
    const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    b.append("RIFF");
    u32(36 + kFrames * 4);
    b.append("WAVEfmt ");
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    b.append("data");
    u32(kFrames * 4);
    for (int i = 0; i < kFrames; ++i) {
      const auto v = std::int16_t(std::lround(9000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0)));
      u16(std::uint16_t(v)), u16(std::uint16_t(v));
    }
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
  }
  ASSERT_EQ(std::system(("lame --quiet -t -b 192 '" + wav.toStdString() + "' '" + song.toStdString() + "'").c_str()), 0);
  ASSERT_TRUE(QFile::remove(wav));
  const auto hasInformationFrame = [](const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return true;
    // The first frame, after the ID3v2 tag the result may start with.
    QByteArray head = f.read(10);
    if (head.startsWith("ID3") && head.size() == 10) {
      const auto b = [&](int i) { return std::uint32_t(std::uint8_t(head[i]) & 0x7f); };
      f.seek(10 + qint64((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)));
    } else {
      f.seek(0);
    }
    head = f.read(256);
    return head.contains("Xing") || head.contains("Info");
  };
  ASSERT_FALSE(hasInformationFrame(song));
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  const QString result = path("files/song_VL.mp3");
  ASSERT_TRUE(QFile::exists(result)) << batchLogs().toStdString();
  EXPECT_GT(QFileInfo(result).size(), 40000);
  EXPECT_FALSE(hasInformationFrame(result));
}

// A second full instance (another runtime folder) ran the start-up recovery too, deleting the
// first one's partial results. It now neither recovers nor runs: it says why.
TEST_F(VelmoraBinary, ASecondInstanceThatCannotHandItsFilesOverSaysWhyAndRecoversNothing) {
  setting(QStringLiteral("output option"), 1);
  start({}, path("files"));
  // Listening comes after its own start-up recovery.
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(path("data/Velmora/instance.lock")));
  // A recording of the first instance, in its journal: a recovery would remove it.
  const QString partial = path("files/.song_VL.wav.part-Ab12Cd");
  {
    QFile f(partial);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("being written by the first instance");
    ASSERT_TRUE(QDir().mkpath(path("data/Velmora/Pending")));
    QFile entry(path("data/Velmora/Pending/write-first.json"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("{\"writing\":\"%1\"}").arg(partial).toUtf8());
  }
  // With another runtime folder, and with other runtime and data folders (the same settings):
  // neither lock of the environment's folders is the first one's, the one beside the settings is.
  QDir(home_.path()).mkpath(QStringLiteral("runtime2"));
  QDir(home_.path()).mkpath(QStringLiteral("data2"));
  ::chmod(path("runtime2").toLocal8Bit().constData(), 0700);
  for (const bool otherData : {false, true}) {
    QProcess second;
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime2"));
    if (otherData) environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data2"));
    second.setProcessEnvironment(environment);
    second.start(kBinary, {partial});
    ASSERT_TRUE(second.waitForStarted(10000));
    QString told;
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (!told.contains(QStringLiteral("not starting a second Velmora")) && std::chrono::steady_clock::now() < end &&
           second.state() != QProcess::NotRunning) {
      second.waitForReadyRead(200);
      told += QString::fromUtf8(second.readAllStandardError());
    }
    EXPECT_TRUE(told.contains(QStringLiteral("another Velmora of this user is running"))) << otherData << told.toStdString();
    second.kill();
    second.waitForFinished(10000);
  }
  EXPECT_TRUE(QFile::exists(partial)) << "the first instance's recording was left alone";
}

// Adding the music folder took the hidden copy an interrupted tag save left as an input, and
// processed the application's own backup folder inside it.
TEST_F(VelmoraBinary, AddingTheMusicFolderSkipsHiddenLeftoversAndTheOwnFolders) {
  const QString music = path("files/Music");
  QDir().mkpath(music + QStringLiteral("/VL Backup"));
  setting(QStringLiteral("output option"), 1);  // results beside the inputs
  setting(QStringLiteral("backup folder bookmark"), music + QStringLiteral("/VL Backup"));
  writeWav(music + QStringLiteral("/song.wav"), 44100);
  writeWav(music + QStringLiteral("/.song.wav.vltag-Ab12Cd.wav"), 22050);
  writeWav(music + QStringLiteral("/VL Backup/old.wav"), 44100);
  useDisplay();
  start({music}, path("files"));
  closeNotAddedAlert();  // the backup folder inside, skipped
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(music + QStringLiteral("/song_VL.wav"))) << stderr_.toStdString();
  const QStringList names = QDir(music).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(names, (QStringList{QStringLiteral(".song.wav.vltag-Ab12Cd.wav"), QStringLiteral("song.wav"),
                                QStringLiteral("song_VL.wav")}))
      << names.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(QDir(music + QStringLiteral("/VL Backup")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("old.wav")});
}

// A file of the user's at the result's name (another song he named so, no stamp of this
// application) was replaced by the result, "Finished". It stays; the result takes the next free
// name, the log says so, and a second run replaces only its own result there.
TEST_F(VelmoraBinary, AUsersOwnFileAtTheResultsNameIsNeverReplaced) {
  const QString out = path(QStringLiteral("out"));
  QDir().mkpath(out);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), out);
  setting(QStringLiteral("output file format"), 4);  // FLAC
  const QString song = path("files/NorthMono.wav");
  writeWav(song, 44100 * 2);
  const QString users = out + QStringLiteral("/NorthMono_VL.flac");
  const QByteArray theirs = "another song of the user's, kept under this name";
  {
    QFile f(users);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(theirs);
  }
  useDisplay();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    stderr_.clear();
    start({song}, path("files"));
    pressReturn();
    ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(
        QStringLiteral("'NorthMono_VL.flac' in '%1' is not a result of Velmora: the result is 'NorthMono_VL 2.flac'").arg(out)))
        << stderr_.toStdString();
    process_.terminate();
    ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
    QFile kept(users);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), theirs) << "the user's file is as it was";
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("NorthMono_VL 2.flac"), QStringLiteral("NorthMono_VL.flac")}));
    EXPECT_NEAR(double(decodedMonoFrames(out + QStringLiteral("/NorthMono_VL 2.flac"))), 44100.0 * 2, 44100 * 2 * 0.002);
  }
}

// `velmora -- ~/Music/album` added nothing and said nothing on screen when the output folder
// setting (not in use: results beside the inputs) named the album. Only the folders the settings
// write into are the application's own; a folder that gives the list nothing is said in the
// window once, as is a folder skipped as the application's own.
TEST_F(VelmoraBinary, AFolderIsTakenForTheApplicationsOwnOnlyWhereTheSettingsWriteAndASkippedOneIsSaid) {
  const QString album = path("files/album"), others = path("files/others"), backups = path("files/VL Backup");
  for (const QString& folder : {album, others, backups}) QDir().mkpath(folder);
  setting(QStringLiteral("output option"), 1);  // results beside the inputs
  setting(QStringLiteral("output folder bookmark"), album);
  setting(QStringLiteral("backup folder bookmark"), backups);
  writeWav(album + QStringLiteral("/song.wav"), 44100);
  writeWav(backups + QStringLiteral("/old.wav"), 44100);
  for (const char* name : {"a.ogg", "b.opus", "c.wma", "d.txt"}) {
    QFile f(others + u'/' + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not for the list");
  }
  useDisplay();
  start({QStringLiteral("--"), album, others, backups}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("no file in '%1' that the list takes: 4 of other types").arg(others)}))
      << stderr_.toStdString();
  ASSERT_TRUE(waitForStderr({QStringLiteral("'%1' (the application's own folder)").arg(backups)})) << stderr_.toStdString();
  EXPECT_EQ(stderr_.count(QStringLiteral("that the list takes")), 1) << stderr_.toStdString();
  // On screen: one alert beside the window, closed with Return.
  ASSERT_NO_FATAL_FAILURE(answerAlert());
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(album + QStringLiteral("/song_VL.wav"))) << "the album was processed";
  EXPECT_FALSE(QFile::exists(backups + QStringLiteral("/old_VL.wav")));
}

// A folder skipped as the application's own was said as "A file was not added … The list takes
// MP3, M4A, M4P, WAV, AIFF and FLAC files that can be read". It is said as a folder, and which
// files the list takes only where a file was refused beside it.
TEST_F(VelmoraBinary, ASkippedOwnFolderIsSaidAsAFolder) {
  if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) != 0)
    GTEST_SKIP() << "no python3 with tkinter to read the alert's text";
  const QString backups = path("files/VL Backup"), notes = path("files/notes.txt");
  QDir().mkpath(backups);
  {
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not for the list");
  }
  setting(QStringLiteral("output option"), 1);
  setting(QStringLiteral("backup folder bookmark"), backups);
  useDisplay();
  struct Case {
    const char* what;
    QStringList named;
    QString headline;
    bool saysWhatTheListTakes;
  };
  for (const Case& c : {Case{"alone", {backups}, QStringLiteral("A folder was not added"), false},
                        Case{"beside a file", {backups, notes}, QStringLiteral("1 file and 1 folder were not added"), true}}) {
    SCOPED_TRACE(c.what);
    stderr_.clear();
    start(QStringList{QStringLiteral("--")} + c.named, path("files"));
    ASSERT_TRUE(waitForStderr({QStringLiteral("'%1' (the application's own folder)").arg(backups)})) << stderr_.toStdString();
    ASSERT_TRUE(waitFor([&] { return windows().size() > 1; }, std::chrono::seconds(30))) << "no alert";
    const QStringList lines = alertLines();
    EXPECT_TRUE(lines.contains(c.headline)) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("VL Backup: the application's own folder"))) << lines.join(u'|').toStdString();
    const bool saysTypes = std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(QStringLiteral("The list takes")); });
    EXPECT_EQ(saysTypes, c.saysWhatTheListTakes) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("A file was not added"))) << lines.join(u'|').toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});  // the alert closes as the user closes it
    process_.terminate();
    if (!process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count()))) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
}

// A recording a kill or a power cut cut short stayed in the cache through every later start
// (hundreds of megabytes for a long mix): only the finished spelling was ever removed, and only
// when a batch recorded. The start removes the recordings of processes that are gone, in both
// spellings, and leaves those of a live process.
TEST_F(VelmoraBinary, TheStartRemovesTheRecordingsOfKilledRunsInBothSpellings) {
  const QString recordings = path("cache/velmora/tmp");
  QDir().mkpath(recordings);
  ::chmod(path("cache/velmora").toLocal8Bit().constData(), 0700);
  ::chmod(recordings.toLocal8Bit().constData(), 0700);
  QProcess gone;
  gone.start(QStringLiteral("true"), {});
  ASSERT_TRUE(gone.waitForStarted(10000));
  const QString dead = QString::number(gone.processId());
  ASSERT_TRUE(gone.waitForFinished(10000));
  const QString live = QString::number(QCoreApplication::applicationPid());
  const QStringList killed{QStringLiteral(".recording-%1-Zq81.caf.part-Ab12Cd").arg(dead),
                           QStringLiteral("recording-%1-Zq82.caf").arg(dead)};
  const QStringList running{QStringLiteral(".recording-%1-Zq83.caf.part-Ef34Gh").arg(live)};
  for (const QString& name : killed + running) {
    QFile f(recordings + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  start({}, path("files"));
  EXPECT_TRUE(waitFor([&] {
    return std::none_of(killed.begin(), killed.end(), [&](const QString& name) { return QFile::exists(recordings + u'/' + name); });
  })) << stderr_.toStdString();
  for (const QString& name : running) EXPECT_TRUE(QFile::exists(recordings + u'/' + name)) << name.toStdString();
}

// Adding the backup folder itself in replace mode processed the originals in it: each was
// replaced inside the backup folder by a processed file. The application's own folders are
// skipped whether they are added themselves or as part of a parent, with a line saying so.
TEST_F(VelmoraBinary, AddingTheBackupFolderItselfProcessesNothingInIt) {
  const QString music = path("files/Music"), backups = path("files/Music/VL Backup");
  QDir().mkpath(backups);
  setting(QStringLiteral("output option"), 2);  // replace the originals
  setting(QStringLiteral("backup folder bookmark"), backups);
  writeWav(music + QStringLiteral("/song.wav"), 44100);
  writeWav(backups + QStringLiteral("/old.wav"), 44100);
  writeWav(backups + QStringLiteral("/older.wav"), 22050);
  QFile oldFile(backups + QStringLiteral("/old.wav"));
  ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
  const QByteArray old = oldFile.readAll();
  oldFile.close();
  useDisplay();
  // The folder itself, a file in it, and a song elsewhere so that a batch runs.
  start({backups, backups + QStringLiteral("/older.wav"), music + QStringLiteral("/song.wav")}, path("files"));
  closeNotAddedAlert();  // the backup folder, skipped
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_TRUE(stderr_.contains(QStringLiteral("not adding the files in '%1' (the application's own folder)").arg(backups)))
      << stderr_.toStdString();
  EXPECT_TRUE(stderr_.contains(QStringLiteral("not adding '%1/older.wav'").arg(backups))) << stderr_.toStdString();
  // The backup folder holds its originals as they were, and the backup of the one song processed.
  const QStringList names = QDir(backups).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(names, (QStringList{QStringLiteral("old.wav"), QStringLiteral("older.wav"), QStringLiteral("song.wav")}))
      << names.join(QStringLiteral(", ")).toStdString();
  ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(oldFile.readAll(), old) << "an original in the backup folder was processed";
  EXPECT_EQ(stderr_.count(QStringLiteral("could not process")), 0) << stderr_.toStdString();
}

// A kill left hidden copies beside the music a batch wrote next to (results beside their
// inputs, or replacing them); only the output and backup folders were cleaned at the next start.
// Those of the music folders an interrupted entry names go too; a file an entry names as an
// original stays.
TEST_F(VelmoraBinary, TheNextStartRemovesLeftoversFromTheMusicFoldersAnInterruptedRunWroteBeside) {
  const QString music = path("files/Music"), backups = path("files/backups");
  QDir().mkpath(music);
  QDir().mkpath(backups);
  setting(QStringLiteral("output option"), 1);
  setting(QStringLiteral("backup folder bookmark"), backups);
  const QString partial = music + QStringLiteral("/.song_VL.wav.part-Ab12Cd");
  const QStringList leftovers{partial, music + QStringLiteral("/.song_VL.wav.vltag-Ab12Cd.wav"),
                              music + QStringLiteral("/.velmora-move-1234567890")};
  const QStringList kept{music + QStringLiteral("/song.wav"), music + QStringLiteral("/.my notes")};
  for (const QString& name : leftovers + kept) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  ASSERT_TRUE(QDir().mkpath(path("data/Velmora/Pending")));
  ::chmod(path("data/Velmora/Pending").toLocal8Bit().constData(), 0700);
  {
    // The entry as the batch writes it, with the identity of the recording it was made for: only
    // an entry recovery accepts has its folder swept.
    struct stat st {};
    ASSERT_EQ(::stat(partial.toLocal8Bit().constData(), &st), 0);
    QFile entry(path("data/Velmora/Pending/write-0000000000000001.json"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("{\"writing\":\"%1\",\"writingIdentity\":{\"device\":\"%2\",\"inode\":\"%3\","
                               "\"owner\":\"%4\"}}")
                    .arg(partial)
                    .arg(quint64(st.st_dev))
                    .arg(quint64(st.st_ino))
                    .arg(uint(st.st_uid))
                    .toUtf8());
  }
  start({}, path("files"));
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  for (const QString& name : leftovers) EXPECT_FALSE(QFile::exists(name)) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
}

// Hidden copies that interrupted tag saves and moves left in the output and backup folders
// stayed for ever. The next start removes those of the application's own shapes, nothing else.
TEST_F(VelmoraBinary, TheNextStartRemovesLeftoversOfInterruptedRunsFromTheOwnFolders) {
  const QString output = path("files/out"), backups = path("files/backups");
  QDir().mkpath(output);
  QDir().mkpath(backups);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), output);
  setting(QStringLiteral("backup folder bookmark"), backups);
  const QStringList leftovers{output + QStringLiteral("/.song_VL.wav.vltag-Ab12Cd.wav"),
                              output + QStringLiteral("/.song_VL.wav.vlmr-Q1w2E3"),
                              backups + QStringLiteral("/.velmora-move-1234567890")};
  const QStringList kept{output + QStringLiteral("/song_VL.wav"), output + QStringLiteral("/.my notes"),
                         backups + QStringLiteral("/song.wav")};
  for (const QString& name : leftovers + kept) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  start({}, path("files"));
  // Listening comes after the start-up recovery.
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  for (const QString& name : leftovers) EXPECT_FALSE(QFile::exists(name)) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
  EXPECT_TRUE(stderr_.contains(QStringLiteral("left by an interrupted run"))) << stderr_.toStdString();
}

// A user's templates file cut short inside its last template loaded as no template at all, and
// the quit wrote that empty list under its name. The templates whole before the cut stay and
// reach the new file; the damaged file is kept as it was.
TEST_F(VelmoraBinary, ATemplatesFileCutShortKeepsItsWholeTemplatesAndIsKeptAside) {
  QDir().mkpath(path("data/Velmora"));
  ::chmod(path("data/Velmora").toLocal8Bit().constData(), 0700);
  const QByteArray damaged =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Templates>\n"
      "    <Template version=\"1\" uniqueId=\"KEPT-1\">\n        <Name>Kept Mine</Name>\n"
      "        <VolumeLimiterThreshold>-9.5</VolumeLimiterThreshold>\n    </Template>\n"
      "    <Template version=\"1\" uniqueId=\"CUT-2\">\n        <Name>Cut Mine</Name>\n        <VolumeLim";
  {
    QFile f(path("data/Velmora/Templates.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
  }
  start({}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("whole templates recovered: 1"), QStringLiteral("set aside as")}))
      << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  QFile kept(path("data/Velmora/Templates.xml.unreadable"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << stderr_.toStdString();
  EXPECT_EQ(kept.readAll(), damaged);
  QFile rewritten(path("data/Velmora/Templates.xml"));
  ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly)) << stderr_.toStdString();
  const QString text = QString::fromUtf8(rewritten.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("<Name>Kept Mine</Name>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("KEPT-1"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Cut Mine"))) << text.toStdString();
}

// A second damaged templates file was set aside over the first one's copy: the templates still
// in that copy were gone. Each damaged file now keeps a numbered copy of its own.
TEST_F(VelmoraBinary, ASecondDamagedTemplatesFileKeepsTheFirstOnesCopy) {
  QDir().mkpath(path("data/Velmora"));
  ::chmod(path("data/Velmora").toLocal8Bit().constData(), 0700);
  const QByteArray first = "<Templates><Template version=\"1\" uniqueId=\"A\"><Name>First Mine</Na";
  const QByteArray second = "<Templates><Template version=\"1\" uniqueId=\"B\"><Name>Second Mine</N";
  for (const auto& [name, bytes] : {std::pair{"data/Velmora/Templates.xml.unreadable", first},
                                    std::pair{"data/Velmora/Templates.xml", second}}) {
    QFile f(path(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  start({}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("set aside as")})) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_TRUE(stderr_.contains(QStringLiteral("Templates.xml.unreadable-2"))) << stderr_.toStdString();
  for (const auto& [name, bytes] : {std::pair{"data/Velmora/Templates.xml.unreadable", first},
                                    std::pair{"data/Velmora/Templates.xml.unreadable-2", second}}) {
    QFile kept(path(QString::fromLatin1(name)));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(kept.readAll(), bytes) << name;
  }
}

// A settings file kept by a dotfile manager (Velmora.conf a link to a file of the user's) was
// ignored at every start: the agreement came back and no setting was kept. The linked file is
// read and written, and the link stays.
TEST_F(VelmoraBinary, ASettingsFileLinkedToTheUsersOwnFileIsUsed) {
  QDir().mkpath(path("dotfiles"));
  ASSERT_TRUE(QFile::rename(path("config/Velmora/Velmora.conf"), path("dotfiles/Velmora.conf")));
  ASSERT_EQ(::symlink(path("dotfiles/Velmora.conf").toLocal8Bit().constData(),
                      path("config/Velmora/Velmora.conf").toLocal8Bit().constData()),
            0);
  start({}, path("files"));
  ASSERT_TRUE(waitForStderr({QStringLiteral("are the linked file")})) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_FALSE(stderr_.contains(QStringLiteral("ignoring the settings"))) << stderr_.toStdString();
  EXPECT_TRUE(QFileInfo(path("config/Velmora/Velmora.conf")).isSymLink()) << "the link stays the dotfile manager's";
  QSettings kept(path("dotfiles/Velmora.conf"), QSettings::IniFormat);
  EXPECT_EQ(kept.value(QStringLiteral("eula version")).toString(), applicationVersion());
}

// A crash report the previous version queued in the background, in the same plain form as one
// the user sent, went out at the next start with the usage-data consent off, the whole log and
// the address with it. It now waits; the report the user sent still goes.
TEST_F(VelmoraBinary, APreviousVersionsQueuedBackgroundReportWaitsWhileConsentIsOff) {
  brv::test::HttpTestServer server({}, false);
  setting(QStringLiteral("feedback service URL"), QString::fromStdString(server.url("/api/feedback")));
  const QByteArray sent = "{\"Feedback\": \"sent by the user\", \"FeedbackType\": \"Feedback\"}";
  const QString queue = path("data/com.velmora.Velmora/feedback.plist");
  writeQueue(queue, {previousVersionsBackgroundReport(), sent});
  start({}, path("files"));
  server.acceptConnections();
  ASSERT_TRUE(waitFor([&] { return server.closedConnections() >= 1; })) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(QByteArray::fromStdString(requests[0].body), sent);
  QFile kept(queue);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_TRUE(kept.readAll().contains(previousVersionsBackgroundReport().toBase64().left(40)));
}

// An update feed that answers in chunks without end: the application took it all, the whole
// reply held in memory (gigabytes) before its cap refused it. It now takes no more than the cap
// and the buffers on the way; the server's count of what it could send shows it.
TEST_F(VelmoraBinary, AnEndlessUpdateFeedIsCutOffAtItsCap) {
  brv::test::HttpTestServer server([](const brv::test::HttpTestServer::Request&) {
    brv::test::HttpTestServer::Response response;
    response.body = std::string(64 * 1024, 'x');
    response.chunked = true;
    response.repeatBody = 4096;  // 256 MiB: as good as endless
    return response;
  }, false);
  setting(QStringLiteral("update service URL"), QString::fromStdString(server.url("")));
  // Without a key nothing is fetched at all: a key of the test's own lets the feed be asked.
  setting(QStringLiteral("update public key"), UpdateKeys().publicKeyText());
  start({}, path("files"));
  server.acceptConnections();
  ASSERT_TRUE(waitFor([&] { return server.closedConnections() >= 1; })) << stderr_.toStdString();
  EXPECT_FALSE(server.requests().empty());
  EXPECT_LT(server.sentBodyBytes(), std::size_t(1 + 32) << 20) << "the feed's cap is 1 MiB";
  EXPECT_EQ(process_.state(), QProcess::Running);
}

// Without an update key every start downloaded the whole archive (up to its cap) only to refuse
// it, then showed an error naming an empty support address. Now nothing is fetched and the
// automatic check says nothing.
TEST_F(VelmoraBinary, WithoutAnUpdateKeyTheStartFetchesNothing) {
  brv::test::HttpTestServer server([](const brv::test::HttpTestServer::Request&) {
    brv::test::HttpTestServer::Response response;
    response.body = std::string(64 * 1024, 'x');
    return response;
  }, false);
  setting(QStringLiteral("update service URL"), QString::fromStdString(server.url("")));
  start({}, path("files"));
  server.acceptConnections();
  ASSERT_TRUE(waitForStderr({QStringLiteral("no update check: no update public key is set")})) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Error updating application"))) << stderr_.toStdString();
}

// Started as root by `su` (which sets HOME but keeps the user's XDG folders), the application
// read that user's settings (his update and feedback addresses with them), sent his queued
// report, and left root's files among his folders. His folders are now not used at all.
TEST_F(VelmoraBinary, StartedAsRootWithAnotherUsersFoldersItNeitherReadsNorWritesThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make the folders of another user";
  brv::test::HttpTestServer server({}, false);
  const QString alice = path("alice");
  for (const char* folder : {"config/Velmora", "data", "cache", "state", "runtime"}) QDir().mkpath(alice + u'/' + folder);
  {
    QSettings theirs(alice + QStringLiteral("/config/Velmora/Velmora.conf"), QSettings::IniFormat);
    theirs.setValue(QStringLiteral("eula version"), applicationVersion());
    theirs.setValue(QStringLiteral("feedback service URL"), QString::fromStdString(server.url("/api/feedback")));
    theirs.setValue(QStringLiteral("update service URL"), QString::fromStdString(server.url("")));
  }
  writeQueue(alice + QStringLiteral("/data/com.velmora.Velmora/feedback.plist"), {"{\"Feedback\": \"alice's\"}"});
  // Root's own settings and queue, under the HOME su set.
  {
    QSettings own(path(".config/Velmora/Velmora.conf"), QSettings::IniFormat);
    own.setValue(QStringLiteral("eula version"), applicationVersion());
  }
  writeQueue(path(".local/share/com.velmora.Velmora/feedback.plist"), {"{\"Feedback\": \"root's\"}"});
  constexpr uid_t kAlice = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(alice.toStdString()))
    ASSERT_EQ(::lchown(entry.path().c_str(), kAlice, kAlice), 0);
  ASSERT_EQ(::lchown(alice.toLocal8Bit().constData(), kAlice, kAlice), 0);
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), alice + QStringLiteral("/config"));
  environment_.insert(QStringLiteral("XDG_DATA_HOME"), alice + QStringLiteral("/data"));
  environment_.insert(QStringLiteral("XDG_CACHE_HOME"), alice + QStringLiteral("/cache"));
  environment_.insert(QStringLiteral("XDG_STATE_HOME"), alice + QStringLiteral("/state"));
  environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), alice + QStringLiteral("/runtime"));
  // Without a runtime folder of its own it takes "velmora-<uid>" in the temporary folder and
  // removes it when it quits: a folder of the test's, not the one the other tests share.
  QDir().mkpath(path("tmp"));
  environment_.insert(QStringLiteral("TMPDIR"), path("tmp"));
  start({}, path("files"));
  server.acceptConnections();
  // Root's own queue is looked at with root's own settings, which name no feedback address (his
  // would have sent his report).
  ASSERT_TRUE(waitFor([&] {
    return !server.requests().empty() || stderr_.contains(QStringLiteral("feedback service address not set"));
  })) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_TRUE(server.requests().empty()) << server.requests().front().body;
  EXPECT_TRUE(stderr_.contains(QStringLiteral("not using XDG_CONFIG_HOME '%1/config'").arg(alice))) << stderr_.toStdString();
  QStringList roots;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(alice.toStdString())) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != kAlice) roots << QString::fromStdString(entry.path().string());
  }
  EXPECT_TRUE(roots.isEmpty()) << roots.join(u'\n').toStdString();
  EXPECT_TRUE(QFile::exists(path(".config/Velmora/Velmora.conf")));
}

// The bundle version had three parts, so the application warned at every start that it "should
// hold either the build number or the full version number", and its reports carried "1.0.0". The
// version has four parts; an agreement accepted by an earlier version, which stored the short
// version, still holds and is kept in the four-part form.
TEST_F(VelmoraBinary, TheApplicationVersionHasFourPartsAndAnEarlierAcceptanceStillHolds) {
  const QString version = applicationVersion(), shortVersion = infoValue(QStringLiteral("CFBundleShortVersionString"));
  ASSERT_EQ(version.split(u'.').size(), 4) << version.toStdString();
  ASSERT_TRUE(version.startsWith(shortVersion + u'.')) << version.toStdString();
  brv::test::HttpTestServer server({}, false);
  setting(QStringLiteral("eula version"), shortVersion);
  setting(QStringLiteral("CollectDataEnabled"), true);
  setting(QStringLiteral("analytics service URL"), QString::fromStdString(server.url("")));
  start({}, path("files"));
  server.acceptConnections();
  ASSERT_TRUE(waitFor([&] { return server.closedConnections() >= 1; })) << "no analytics hit: " << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_FALSE(stderr_.contains(QStringLiteral("should hold either the build number"))) << stderr_.toStdString();
  const std::string hit = server.requests().front().body;
  EXPECT_NE(hit.find("av=" + version.toStdString() + "&"), std::string::npos) << hit;
  QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
  EXPECT_EQ(settings.value(QStringLiteral("eula version")).toString(), version);
}

// An agreement accepted for another release is asked for again, before the window opens.
TEST_F(VelmoraBinary, AnAgreementAcceptedForAnotherReleaseIsShownAgain) {
  setting(QStringLiteral("eula version"), QStringLiteral("0.9.0"));
  useDisplay();
  start({}, path("files"));
  const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(process_.processId()), QStringLiteral("--name"),
                                 QStringLiteral("End User License Agreement")});
  EXPECT_FALSE(found.trimmed().isEmpty());
  EXPECT_FALSE(QFile::exists(path("runtime/velmora/instance"))) << "the window waits for the agreement";
}

// A new user was never told where results go. At the very first start, once the agreement is
// accepted (Return takes its default button), the output setup assistant is shown over the window.
TEST_F(VelmoraBinary, TheVeryFirstStartShowsTheOutputSetupAssistantOnceTheAgreementIsAccepted) {
  {
    QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
    settings.remove(QStringLiteral("eula version"));
  }
  useDisplay();
  start({}, path("files"));
  const QString agreement = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--pid"), QString::number(process_.processId()), QStringLiteral("--name"),
                                     QStringLiteral("End User License Agreement")})
                                .trimmed();
  ASSERT_FALSE(agreement.isEmpty());
  const QString window = agreement.section(u'\n', 0, 0);
  // The agreement, then the privacy policy: each accepted with Return.
  press(QStringLiteral("Return"), window);
  const QString policy = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--pid"), QString::number(process_.processId()), QStringLiteral("--name"),
                                  QStringLiteral("Privacy Policy")})
                             .trimmed();
  ASSERT_FALSE(policy.isEmpty());
  press(QStringLiteral("Return"), policy.section(u'\n', 0, 0));
  EXPECT_TRUE(waitForStderr({QStringLiteral("first start: showing the output setup assistant")})) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
  EXPECT_EQ(settings.value(QStringLiteral("eula version")).toString(), applicationVersion());
}

// Killed while the first start's assistant showed, the next start skipped it for good (the
// agreement had been stored); and each first start through the assistant logged a QPainter
// warning. The next start shows the assistant again, and neither start logs a painter's warning.
TEST_F(VelmoraBinary, AFirstStartKilledDuringTheAssistantShowsItAgainAndNoStartLogsAPaintersWarning) {
  {
    QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
    settings.remove(QStringLiteral("eula version"));
  }
  useDisplay();
  start({}, path("files"));
  for (const char* title : {"End User License Agreement", "Privacy Policy"}) {
    const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"), QString::number(process_.processId()), QStringLiteral("--name"),
                                   QString::fromLatin1(title)})
                              .trimmed();
    ASSERT_FALSE(found.isEmpty()) << title;
    press(QStringLiteral("Return"), found.section(u'\n', 0, 0));
  }
  ASSERT_TRUE(waitForStderr({QStringLiteral("first start: showing the output setup assistant")})) << stderr_.toStdString();
  // The assistant is drawn before the process dies.
  ASSERT_FALSE(windows().isEmpty());
  process_.kill();
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_FALSE(stderr_.contains(QStringLiteral("QPainter"))) << stderr_.toStdString();
  {
    QSettings settings(path("config/Velmora/Velmora.conf"), QSettings::IniFormat);
    ASSERT_EQ(settings.value(QStringLiteral("eula version")).toString(), applicationVersion());
  }

  stderr_.clear();
  start({}, path("files"));
  EXPECT_TRUE(waitForStderr({QStringLiteral("first start: showing the output setup assistant")})) << stderr_.toStdString();
  ASSERT_FALSE(windows().isEmpty());
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_FALSE(stderr_.contains(QStringLiteral("QPainter"))) << stderr_.toStdString();
}

// HOME="~" started from a folder another user can write: the toolkit's standard folders (the
// music folder the output and backup folders default to) came from "./~/" in that folder. The
// password database's home takes HOME's place for the whole process, and nothing is made there.
TEST_F(VelmoraBinary, ARelativeHomeGivesWayToThePasswordDatabasesHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
  // Folders of the test's own, so that no default one is made under the password database's home.
  setting(QStringLiteral("output option"), 1);
  for (const char* folder : {"out", "backup"}) QDir().mkpath(path(folder));
  setting(QStringLiteral("output folder bookmark"), path("out"));
  setting(QStringLiteral("backup folder bookmark"), path("backup"));
  const QString theirs = path("theirs");
  QDir().mkpath(theirs + QStringLiteral("/~/.config"));
  {
    QFile dirs(theirs + QStringLiteral("/~/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_MUSIC_DIR=\"$HOME/planted\"\n");
  }
  constexpr uid_t kOther = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(theirs.toStdString()))
    ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(::lchown(theirs.toLocal8Bit().constData(), kOther, kOther), 0);
  environment_.insert(QStringLiteral("HOME"), QStringLiteral("~"));
  start({}, theirs);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_TRUE(stderr_.contains(QStringLiteral("not using HOME '~': it is not an absolute folder"))) << stderr_.toStdString();
  QStringList made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(theirs.toStdString())) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != kOther) made << QString::fromStdString(entry.path().string());
  }
  EXPECT_TRUE(made.isEmpty()) << made.join(u'\n').toStdString();
  const QString settings = [&] {
    QFile f(path("config/Velmora/Velmora.conf"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }();
  EXPECT_FALSE(settings.contains(QStringLiteral("planted"))) << settings.toStdString();
  EXPECT_FALSE(settings.contains(theirs)) << settings.toStdString();
}

// Velmora as `make install` lays it out, in a staging folder of the test's own, started through
// the launcher in its bin folder as a desktop entry starts it.
class InstalledVelmora : public VelmoraBinary {
 protected:
  void SetUp() override {
    VelmoraBinary::SetUp();
    if (HasFatalFailure()) return;
    // The install writes its manifest into the build folder: one install at a time.
    const int lock = ::open(VL_BUILD_DIR "/.install-lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), path("staged"));
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(VL_BUILD_DIR), QStringLiteral("--prefix"),
                                           QStringLiteral("/usr"), QStringLiteral("--component"), QStringLiteral("Unspecified")});
    const bool installed = install.waitForFinished(300000) && install.exitStatus() == QProcess::NormalExit &&
                           install.exitCode() == 0;
    QFile::remove(QStringLiteral(VL_BUILD_DIR "/install_manifest_Unspecified.txt"));
    ::close(lock);
    ASSERT_TRUE(installed) << install.readAll().toStdString();
    binary_ = path("staged/usr/bin/velmora");
    ASSERT_TRUE(QFileInfo(binary_).isSymLink());
  }

  // A template file of one template, as Export writes it: the first built-in one under a new
  // name and identity.
  QString templateFile(const QString& name) {
    QFile builtIn(path("staged/usr/lib/velmora/Velmora.app/Contents/Resources/Templates.xml"));
    EXPECT_TRUE(builtIn.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(builtIn.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("<Template ")), to = text.indexOf(QStringLiteral("</Template>"));
    EXPECT_GE(from, 0);
    QString one = text.mid(from, to + 11 - from);
    one.replace(QRegularExpression(QStringLiteral("<Name>[^<]*</Name>")), QStringLiteral("<Name>%1</Name>").arg(name));
    one.replace(QRegularExpression(QStringLiteral("uniqueId=\"[^\"]*\"")),
                QStringLiteral("uniqueId=\"0D15EA5E-0000-4000-8000-%1\"").arg(qHash(name) % 1000000000000ull, 12, 10, QChar(u'0')));
    one.replace(QStringLiteral("<BuiltIn>true</BuiltIn>"), QStringLiteral("<BuiltIn>false</BuiltIn>"));
    one.replace(QStringLiteral("<Default>true</Default>"), QStringLiteral("<Default>false</Default>"));
    const QString file = path("files/" + name + ".vltemplate");
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Templates>\n" + one.toUtf8() + "\n</Templates>\n");
    return file;
  }
  // The user's templates as the application kept them at its end.
  QString keptTemplates() {
    QFile kept(path("data/Velmora/Templates.xml"));
    return kept.open(QIODevice::ReadOnly) ? QString::fromUtf8(kept.readAll()) : QString();
  }
  void quit() {
    ::kill(pid_t(process_.processId()), SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  }
};

// A file manager opens an audio file with Velmora (Exec=velmora %F): the file goes to the list
// and is processed; a template opened the same way is imported; both also reach a Velmora that
// already runs.
TEST_F(InstalledVelmora, FilesAndTemplatesHandedToTheLauncherReachTheWindowAlsoWhenItRuns) {
  setting(QStringLiteral("output option"), 1);       // beside the input
  setting(QStringLiteral("output file format"), 0);  // WAV
  const QString first = path("files/first.wav"), second = path("files/second.wav");
  writeWav(first, 44100 * 3);
  writeWav(second, 44100 * 3);
  useDisplay();
  start({first}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitForStderr({QStringLiteral("Processing finished")})) << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(path("files/first_VL.wav"))) << batchLogs().toStdString();

  // Handed to the running window: an audio file, then a template.
  QProcess again;
  again.setProcessEnvironment(environment_);
  again.setWorkingDirectory(path("files"));
  again.start(binary_, {second});
  ASSERT_TRUE(again.waitForFinished(60000));
  EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
  // The running window takes the file in once the hand-over arrives, and a window that has run a
  // batch starts it on its own. Return starts it otherwise — pressed only while no batch runs,
  // since a Return during one cancels it (a slow machine's batch outlasts any fixed pause).
  const auto batches = [&] { return batchLogs().count(QStringLiteral("Processing finished")); };
  const qsizetype before = batches();
  auto lastPress = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] {
    if (QFile::exists(path("files/second_VL.wav"))) return true;
    const QString logs = batchLogs();
    const bool idle = logs.count(QStringLiteral("Starting processing")) == logs.count(QStringLiteral("Processing finished"));
    if (idle && std::chrono::steady_clock::now() - lastPress > std::chrono::seconds(3) * vl::test::kSanitizerSlowdown) {
      pressReturn();
      lastPress = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return false;
  })) << batchLogs().toStdString();
  EXPECT_TRUE(waitFor([&] { return batches() > before; })) << batchLogs().toStdString();
  again.start(binary_, {templateFile(QStringLiteral("Handed Over"))});
  ASSERT_TRUE(again.waitForFinished(60000));
  EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_TRUE(keptTemplates().contains(QStringLiteral("<Name>Handed Over</Name>"))) << keptTemplates().toStdString();

  // A template given to the launcher at the start.
  start({templateFile(QStringLiteral("Opened At Start"))}, path("files"));
  ASSERT_TRUE(waitFor([&] { return !windows().isEmpty(); }));
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_TRUE(keptTemplates().contains(QStringLiteral("<Name>Opened At Start</Name>"))) << keptTemplates().toStdString();
}

// The user's own templates reached the disk only at Quit: a template duplicated and renamed,
// then the process killed (a crash, a power cut), was gone at the next start. Each change is
// now written as its edit ends.
TEST_F(VelmoraBinary, ATemplateDuplicatedAndRenamedOutlivesAKill) {
  useDisplay();
  start({}, path("files"));
  const QString window = windows().value(0);
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  // The keys go to the window that has the keyboard, in order: the main window's, then each
  // sheet's once it shows and has the keyboard, then the main window's again once it is gone.
  // The template panel, its pop-up first in line; Tab to Name…, Tab to Duplicate, which opens
  // its question.
  ASSERT_NO_FATAL_FAILURE(
      keysIn(window, {QStringLiteral("ctrl+2"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}, true));
  QString sheet = otherWindow(window);
  ASSERT_FALSE(sheet.isEmpty()) << "no Duplicate question";
  ASSERT_NO_FATAL_FAILURE(keysIn(sheet, {QStringLiteral("Return")}));  // Duplicate is its default
  ASSERT_TRUE(windowGone(sheet));
  // The keyboard goes back to the window as a click gives it (without a window manager, nothing
  // hands it back).
  ASSERT_NO_FATAL_FAILURE(keysIn(window, {QStringLiteral("shift+Tab"), QStringLiteral("space")}, true));  // back to Name…
  sheet = otherWindow(window);
  ASSERT_FALSE(sheet.isEmpty()) << "no Name and Description sheet";
  ASSERT_NO_FATAL_FAILURE(keysIn(sheet, {QStringLiteral("ctrl+a")}));
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("Kept Through A Kill")});
  ASSERT_NO_FATAL_FAILURE(keysIn(sheet, {QStringLiteral("Return")}));
  ASSERT_TRUE(windowGone(sheet));
  const QString templates = path("data/Velmora/Templates.xml");
  const auto written = [&] {
    QFile f(templates);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("<Name>Kept Through A Kill</Name>");
  };
  EXPECT_TRUE(waitFor(written, std::chrono::seconds(20))) << "the renamed copy is not on disk before the kill";
  ::kill(pid_t(process_.processId()), SIGKILL);
  ASSERT_TRUE(process_.waitForFinished(10000));

  // The next start has it, and its own quit keeps it.
  stderr_.clear();
  start({}, path("files"));
  ASSERT_FALSE(windows().isEmpty()) << stderr_.toStdString();
  ::kill(pid_t(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  EXPECT_TRUE(written());
  // Nothing half written is left beside it.
  for (const QString& name : QDir(path("data/Velmora")).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.startsWith(QStringLiteral(".Templates.xml."))) << name.toStdString();
}

// With the update strip shown and files waiting, one Return (meant for Start Processing)
// installed the update and relaunched: the list was gone. The strip's buttons take no Return;
// it starts the batch, and the installed application stays as it was.
TEST_F(InstalledVelmora, ReturnWhileTheUpdateStripShowsStartsTheBatchAndInstallsNothing) {
  const UpdateKeys keys;
  ASSERT_FALSE(keys.publicKey.empty()) << "libsodium did not start";
  const QString bundle = path("staged/usr/lib/velmora/Velmora.app");
  ASSERT_TRUE(QFile::exists(bundle + QStringLiteral("/Contents/Info.plist")));
  const QString running = applicationVersion();
  const QByteArray archive = updateArchive(path("release"), QStringLiteral("999.0.0.1"));
  ASSERT_FALSE(archive.isEmpty());
  const std::string signature = keys.sign(archive);
  std::string feedAddress;
  brv::test::HttpTestServer server(updateFeed(archive, signature, &feedAddress), false);
  feedAddress = server.url("");
  setting(QStringLiteral("update service URL"), QString::fromStdString(feedAddress));
  setting(QStringLiteral("update public key"), keys.publicKeyText());
  setting(QStringLiteral("output option"), 1);  // results beside the inputs
  const QString song = path("files/song.wav");
  writeWav(song, 44100 * 2);
  useDisplay();
  start({song}, path("files"));
  server.acceptConnections();
  // The strip is put up in the turn that says so; a key sent now reaches the window after it.
  ASSERT_TRUE(waitForStderr({QStringLiteral("Update version 999.0.0.1 found.")})) << stderr_.toStdString();
  pressReturn();
  ASSERT_TRUE(waitFor([&] { return batchLogs().contains(QStringLiteral("Processing finished")); }))
      << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(path("files/song_VL.wav"))) << batchLogs().toStdString();
  EXPECT_EQ(process_.state(), QProcess::Running) << "the application relaunched";
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Installing"))) << stderr_.toStdString();
  QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  const QByteArray installed = info.readAll();
  EXPECT_TRUE(installed.contains(running.toUtf8())) << installed.toStdString();
  EXPECT_FALSE(installed.contains("999.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(quit());
}

// A release's key given to the configure step (-DVELMORA_UPDATE_PUBLIC_KEY=<44 characters>)
// stopped it with "is not a base64 Ed25519 public key": CMake's regular expressions have no
// counted repetition, so no real key passed. The configure step's own script now writes the
// staged bundle's registered defaults with a fresh key, refuses keys of the wrong shape, and the
// bundle, with no key in the user's settings, accepts an update signed with that key.
TEST_F(InstalledVelmora, AReleaseKeyGivenAtConfigureIsTakenAndTheBundleVerifiesUpdatesSignedWithIt) {
  const UpdateKeys keys;
  ASSERT_FALSE(keys.publicKey.empty()) << "libsodium did not start";
  const QString key = keys.publicKeyText();
  ASSERT_EQ(key.size(), 44);
  const QString defaults = path("staged/usr/lib/velmora/Velmora.app/Contents/Resources/AppDefaults.plist");
  ASSERT_TRUE(QFile::exists(defaults));
  // The configure step's script, as the build runs it for resources/AppDefaults.plist.
  const auto configure = [&](const QString& given, const QString& output, QString* said) {
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"),
                {QStringLiteral("-DVELMORA_UPDATE_PUBLIC_KEY=") + given,
                 QStringLiteral("-DAPP_DEFAULTS_SOURCE=" VL_TEST_SOURCE_DIR "/../../resources/AppDefaults.plist"),
                 QStringLiteral("-DAPP_DEFAULTS_OUTPUT=") + output,
                 QStringLiteral("-P"), QStringLiteral(VL_TEST_SOURCE_DIR "/../../cmake/AppDefaults.cmake")});
    const bool ran = cmake.waitForFinished(120000) && cmake.exitStatus() == QProcess::NormalExit;
    *said = QString::fromUtf8(cmake.readAll());
    return ran && cmake.exitCode() == 0;
  };
  QString said;
  // Keys of the wrong shape stop it, and write nothing.
  const QString unused = path("refused.plist");
  for (const QString& wrong : {key.left(43), key.left(42) + QStringLiteral("=="), key.left(42) + QStringLiteral("B="),
                               key + QStringLiteral("A"), QStringLiteral("not a key at all, but forty-four chars long=")}) {
    EXPECT_FALSE(configure(wrong, unused, &said)) << wrong.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("is not a base64 Ed25519 public key"))) << said.toStdString();
    EXPECT_FALSE(QFile::exists(unused)) << wrong.toStdString();
  }
  ASSERT_TRUE(configure(key, defaults, &said)) << said.toStdString();
  {
    QFile written(defaults);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("<string>" + key.toLatin1() + "</string>"));
  }

  const QByteArray archive = updateArchive(path("release"), QStringLiteral("999.0.0.1"));
  ASSERT_FALSE(archive.isEmpty());
  const std::string signature = keys.sign(archive);
  std::string feedAddress;
  brv::test::HttpTestServer server(updateFeed(archive, signature, &feedAddress), false);
  feedAddress = server.url("");
  setting(QStringLiteral("update service URL"), QString::fromStdString(feedAddress));
  start({}, path("files"));
  server.acceptConnections();
  // Found only once the archive was downloaded and its signature checked against the bundle's key.
  EXPECT_TRUE(waitForStderr({QStringLiteral("Update version 999.0.0.1 found.")})) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("no update check"))) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Error updating application"))) << stderr_.toStdString();
  ASSERT_NO_FATAL_FAILURE(quit());
}

// The About box, opened with F1 from the main window, fell behind it on one click: the box was a
// plain window to the window system, and a plain window's transient parent never reaches it. It
// is now marked transient for the main window (WM_TRANSIENT_FOR), which window managers keep above.
TEST_F(VelmoraBinary, TheAboutBoxOpenedFromTheMainWindowIsTransientForIt) {
  setting(QStringLiteral("output option"), 1);
  QDir().mkpath(path("files"));
  useDisplay();
  start({}, path("files"));
  const QStringList before = windows();
  ASSERT_EQ(before.size(), 1) << before.join(u' ').toStdString() << stderr_.toStdString();
  const QString main = before.first();
  press(QStringLiteral("F1"), main);
  QString box;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& w : windows())
      if (w != main) box = w;
    return !box.isEmpty();
  })) << "no About box came up";
  QProcess xprop;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display_->name());
  xprop.setProcessEnvironment(environment);
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), box, QStringLiteral("WM_TRANSIENT_FOR")});
  ASSERT_TRUE(xprop.waitForFinished(60000));
  const QString said = QString::fromUtf8(xprop.readAllStandardOutput());
  // "WM_TRANSIENT_FOR(WINDOW): window id # 0x1e00007"
  const auto match = QRegularExpression(QStringLiteral("# (0x[0-9a-fA-F]+)")).match(said);
  ASSERT_TRUE(match.hasMatch()) << "the About box has no transient parent: " << said.toStdString();
  EXPECT_EQ(match.captured(1).toULongLong(nullptr, 16), main.toULongLong()) << said.toStdString();
  process_.terminate();
  EXPECT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
}

// A DISPLAY that could not be reached aborted with status 134 and the toolkit's "Reinstalling the
// application may fix this problem", and the next start offered that end as a crash report. It is
// said in one line, the status is 1, and no crash is recorded.
TEST_F(VelmoraBinary, AnUnreachableDisplayIsSaidInOneLineWithStatusOneAndNoCrash) {
  // A display number nobody serves: no socket of it, in the file system or the abstract space.
  QFile sockets(QStringLiteral("/proc/net/unix"));
  ASSERT_TRUE(sockets.open(QIODevice::ReadOnly));
  const QString listed = QString::fromUtf8(sockets.readAll());
  int number = 0;
  for (int n = 4711; n < 4811 && number == 0; ++n) {
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
    if (!QFile::exists(socket) && !listed.contains(socket + u'\n') && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
      number = n;
  }
  ASSERT_NE(number, 0);
  environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(number));
  environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
  environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QDir().mkpath(path("files"));
  start({}, path("files"));
  ASSERT_TRUE(process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count())));
  stderr_ += QString::fromUtf8(process_.readAllStandardError());
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 1);
  const QStringList lines = stderr_.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1) << stderr_.toStdString();
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("velmora: the display ':%1' (DISPLAY) cannot be reached").arg(number)))
      << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("Reinstalling"))) << stderr_.toStdString();
  QStringList recorded;
  for (QDirIterator it(home_.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString file = it.next();
    if (file.contains(QStringLiteral("CrashReports")) || file.endsWith(QStringLiteral(".crash"))) recorded << file;
  }
  EXPECT_TRUE(recorded.isEmpty()) << recorded.join(u'\n').toStdString();
}

}  // namespace
