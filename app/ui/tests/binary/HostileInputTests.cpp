// Files and folders another user planted, or made to stop the application, through the `velmora`
// executable itself, started as a user starts it: names on the command line that are links
// leading nowhere, a path through another user's link, an output folder another user owns, a
// tag of a hundred thousand frames and a templates file of thousands of templates. What the
// window does is seen by events only: a line it logs, a file handed over, its end on SIGTERM.
#include <gtest/gtest.h>

#include "PrivateHome.h"
#include "VirtualDisplay.h"

#include "Sanitizers.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest wait for the application to reach a state, generous on a busy machine; an
// instrumented application is several times slower. Only a hang ever reaches it.
const std::chrono::seconds kLongestWait = std::chrono::seconds(120) * vl::test::kSanitizerSlowdown;

// Another user: nobody, as root can make his files and links.
constexpr uid_t kOtherUser = 65534;

// An MP3 of `seconds` of silence (MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo: frames of 417
// bytes whose side information is all zero) after an ID3v2.3 tag of `tagFrames` text frames.
QByteArray tagHeavyMp3(int tagFrames, double seconds) {
  QByteArray frames;
  for (int i = 0; i < tagFrames; ++i) {
    const QByteArray text = '\0' + QByteArray("tag frame ") + QByteArray::number(i);  // Latin-1
    frames += "TXXX";
    const auto size = std::uint32_t(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) frames += char((size >> shift) & 0xFF);
    frames += QByteArray(2, '\0');
    frames += text;
  }
  const auto size = std::uint32_t(frames.size());
  QByteArray file("ID3\x03\x00\x00", 6);
  for (int shift = 21; shift >= 0; shift -= 7) file += char((size >> shift) & 0x7F);
  file += frames;
  const int count = int(seconds * 44100 / 1152);
  for (int i = 0; i < count; ++i) {
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x04);
    file += frame;
  }
  return file;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "VelmoraHostileInputTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(QFile::exists(kBinary)) << kBinary.toStdString();
    // Reachable by the other user, as a shared folder is.
    ::chmod(home_.path().toLocal8Bit().constData(), 0755);
    environment_ = privateHomeEnvironment(home_.path());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    setting(QStringLiteral("eula version"), applicationVersion());
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  QString path(const QString& name) const { return home_.path() + u'/' + name; }
  std::string native(const QString& name) const { return QFile::encodeName(path(name)).toStdString(); }
  void setting(const QString& key, const QVariant& value) { writeSetting(home_.path(), key, value); }

  void useDisplay() {
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().isEmpty()) << "Xvfb did not start";
    environment_.insert(QStringLiteral("DISPLAY"), display_->name());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  }
  QString xdotool(const QStringList& arguments) { return runXdotool(display_->name(), arguments); }
  QStringList windows() {
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                    QStringLiteral("--pid"), QString::number(process_.processId()), QStringLiteral("--class"), QStringLiteral(".")})
        .split(u'\n', Qt::SkipEmptyParts);
  }
  // Return in the main window, as a user starts the batch.
  void pressReturn() {
    const QString target = windows().value(0);
    ASSERT_FALSE(target.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), target, QStringLiteral("key"), QStringLiteral("Return")});
  }

  void start(const QStringList& arguments, const QString& workingFolder) {
    process_.setProcessEnvironment(environment_);
    process_.setWorkingDirectory(workingFolder);
    process_.start(binary_, arguments);
    ASSERT_TRUE(process_.waitForStarted(10000));
  }
  bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kLongestWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (condition()) return true;
      if (process_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > end) return false;
      process_.waitForReadyRead(20);
      stderr_ += QString::fromUtf8(process_.readAllStandardError());
    }
  }
  bool waitForStderr(const QString& fragment) { return waitFor([&] { return stderr_.contains(fragment); }); }
  QString batchLogs() const {
    QString text;
    for (QDirIterator it(home_.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
  }
  // SIGTERM, answered by the window's thread: the application ends by itself, cleanly.
  ::testing::AssertionResult quitsOnSigterm() {
    process_.terminate();
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(int(std::chrono::milliseconds(kLongestWait).count())))
      return ::testing::AssertionFailure() << "SIGTERM was not answered: the window's thread is held up";
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0)
      return ::testing::AssertionFailure() << "ended with " << process_.exitCode() << "\n" << stderr_.toStdString();
    return ::testing::AssertionSuccess();
  }

  QTemporaryDir home_;
  std::unique_ptr<VirtualDisplay> display_;
  QProcessEnvironment environment_;
  QProcess process_;
  QString binary_ = kBinary;
  QString stderr_;
};

// `velmora *` in a folder holding "-platform -> /nonexistent" and "-platformpluginpath ->
// /nonexistent" beside song.wav: the command line asked whether each name exists, which follows
// the link, so the dangling "-platform" was the toolkit's option and the next name its value; the
// start failed for a platform named "-platformpluginpath" (with a plug-in folder of the other
// user's beside it, his library ran in the victim's process). Every name with an entry in the
// folder is a file now: a running window is handed all of them, and a first start opens its
// window with them, the dangling links said as not added.
TEST_F(HostileInput, ALinkLeadingNowhereNamedLikeAToolkitOptionIsAFileAndTheWindowStarts) {
  const QString files = path("files");
  for (const char* name : {"-platform", "-platformpluginpath"})
    ASSERT_EQ(::symlink("/nonexistent", (QFile::encodeName(files) + '/' + name).constData()), 0);
  writeWav(files + QStringLiteral("/song.wav"), 4410);
  const QStringList expected{files + QStringLiteral("/-platform"), files + QStringLiteral("/-platformpluginpath"),
                             files + QStringLiteral("/song.wav")};
  binary_ = QStringLiteral("/bin/sh");
  const QStringList shell{QStringLiteral("-c"), QStringLiteral("exec \"$0\" *"), kBinary};

  // A window runs: the names are handed to it.
  {
    const QString folder = path("runtime/velmora");
    QDir().mkpath(folder);
    ::chmod(folder.toLocal8Bit().constData(), 0700);
    QLocalServer server;
    ASSERT_TRUE(server.listen(folder + QStringLiteral("/instance")));
    start(shell, files);
    QByteArray received;
    bool handedOver = false;
    ASSERT_TRUE(waitFor([&] {
      if (!server.waitForNewConnection(50)) return false;
      QLocalSocket* socket = server.nextPendingConnection();
      while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(5000)) received += socket->readAll();
      received += socket->readAll();
      return handedOver = true;
    })) << stderr_.toStdString();
    ASSERT_TRUE(process_.state() == QProcess::NotRunning ||
                process_.waitForFinished(int(std::chrono::milliseconds(kLongestWait).count())));
    EXPECT_EQ(process_.exitCode(), 0) << QString::fromUtf8(process_.readAllStandardError()).toStdString();
    QDataStream in(received);
    QStringList paths;
    in >> paths;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, expected);
  }
  // None runs: this start opens the window with them.
  ASSERT_TRUE(QFile::remove(path("runtime/velmora/instance")) || !QFile::exists(path("runtime/velmora/instance")));
  stderr_.clear();
  start(shell, files);
  ASSERT_TRUE(waitForStderr(QStringLiteral("(cannot be read)"))) << stderr_.toStdString();
  EXPECT_TRUE(stderr_.contains(QStringLiteral("'%1' (cannot be read)").arg(expected[0]))) << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("'%1' (").arg(expected[2]))) << "song.wav was not added\n" << stderr_.toStdString();
  EXPECT_TRUE(quitsOnSigterm());
}

// A file named through another user's link "shared/album -> the victim's private folder" was
// processed into that folder beside the private song (and in replace mode replaced it, its
// original moved into the backup folder). The link is not followed: the row ends "Link not
// followed" and the private folder is as it was, in both modes.
TEST_F(HostileInput, AFileNamedThroughAnotherUsersLinkIsNotFollowedInEitherMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  const QString privateFolder = path("private");
  ASSERT_TRUE(QDir().mkpath(privateFolder));
  ::chmod(QFile::encodeName(privateFolder).constData(), 0700);
  writeWav(privateFolder + QStringLiteral("/secret.wav"), 44100);
  ASSERT_TRUE(QDir().mkpath(path("shared")));
  ASSERT_EQ(::symlink(QFile::encodeName(privateFolder).constData(), native(QStringLiteral("shared/album")).c_str()), 0);
  ASSERT_EQ(::lchown(native(QStringLiteral("shared/album")).c_str(), kOtherUser, kOtherUser), 0);
  const QString backups = path("backups");
  ASSERT_TRUE(QDir().mkpath(backups));
  ::chmod(QFile::encodeName(backups).constData(), 0700);
  setting(QStringLiteral("backup folder bookmark"), backups);
  const QString named = path("shared/album/secret.wav");
  useDisplay();
  for (const int option : {1, 2}) {
    SCOPED_TRACE(option == 1 ? "results beside" : "replacing");
    setting(QStringLiteral("output option"), option);
    stderr_.clear();
    start({named}, path("files"));
    pressReturn();
    ASSERT_TRUE(waitForStderr(QStringLiteral("Processing finished"))) << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("could not process '%1': Link not followed").arg(named))) << stderr_.toStdString();
    EXPECT_EQ(QDir(privateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("secret.wav")});
    EXPECT_TRUE(QDir(backups).isEmpty());
    EXPECT_TRUE(quitsOnSigterm());
  }
}

// An output folder setting written by hand (no identity recorded) at a path where another user
// then made his own 0777 folder: the victim's results went there, with only the notice that
// others can write it. The start refuses it with the output-folder alert, as the backup folder
// is refused, and nothing is written into it.
TEST_F(HostileInput, AnOutputFolderAnotherUserOwnsIsRefusedAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  const QString out = path("out");
  ASSERT_TRUE(QDir().mkpath(out));
  ASSERT_EQ(::chown(QFile::encodeName(out).constData(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0777), 0);
  setting(QStringLiteral("output option"), 0);
  setting(QStringLiteral("output folder bookmark"), out);
  writeWav(path("files/song.wav"), 4410);
  start({path("files/song.wav")}, path("files"));
  const QString refused = QStringLiteral("refusing the output folder: The output folder '%1' belongs to another user").arg(out);
  const QString warned = QStringLiteral("other users can write into the output folder '%1'").arg(out);
  ASSERT_TRUE(waitFor([&] { return stderr_.contains(refused) || stderr_.contains(warned); })) << stderr_.toStdString();
  EXPECT_TRUE(stderr_.contains(refused)) << stderr_.toStdString();
  EXPECT_TRUE(QDir(out).isEmpty());
  EXPECT_TRUE(quitsOnSigterm());
}

// A 2.5 MB MP3 whose tag holds 100,000 frames froze the window at Start for minutes (its thread
// read the file's length through a decoder whose tag reading grows with the square of the frame
// count), and SIGTERM went unanswered. The window's thread reads no file of the list now, and a
// tag of more frames than the decoder is given (4,096) is stepped over: once the batch has begun,
// SIGTERM ends the application.
TEST_F(HostileInput, AnMp3WithAHundredThousandTagFramesLeavesTheWindowAnswering) {
  setting(QStringLiteral("output option"), 1);
  const QString song = path("files/tags.mp3");
  {
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tagHeavyMp3(100000, 2.0));
  }
  ASSERT_GT(QFileInfo(song).size(), 2400000);
  useDisplay();
  start({song}, path("files"));
  pressReturn();
  ASSERT_TRUE(waitFor([&] { return batchLogs().contains(QStringLiteral("Starting processing")); })) << stderr_.toStdString();
  EXPECT_TRUE(quitsOnSigterm());
}

// Importing a templates file of thousands of templates (31 MB) froze the window for minutes: each
// template was added with a save of the whole templates file. They are added in one go with one
// save now, and the names are looked up rather than searched: the import takes the time of reading
// the file once and writing it once, and SIGTERM given as the import begins is answered at its end.
TEST_F(HostileInput, ATemplatesFileOfThousandsOfTemplatesLeavesTheWindowAnswering) {
  QFile builtIn(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/Templates.xml"));
  ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
  const QByteArray text = builtIn.readAll();
  const qsizetype from = text.indexOf("<Template "), to = text.indexOf("</Template>", from);
  ASSERT_GT(from, 0);
  ASSERT_GT(to, from);
  QByteArray one = text.mid(from, to - from + qsizetype(sizeof "</Template>") - 1);
  // Each with a short description: many templates, as a file made to stop the window holds.
  if (const qsizetype d = one.indexOf("<Description>"), e = one.indexOf("</Description>"); d > 0 && e > d)
    one.replace(d, e - d, "<Description>x");
  const qsizetype nameAt = one.indexOf("<Name>");
  const qsizetype idAt = one.indexOf("uniqueId=\"") + 10, idEnd = one.indexOf('"', idAt);
  ASSERT_GT(nameAt, 0);
  ASSERT_GT(idAt, 10);
  // As many as fit in 31 MB, just below the largest templates file read (32 MiB): some 8,000.
  const int count = int(31000000 / (one.size() + 40));
  ASSERT_GT(count, 8000);
  const QString last = QStringLiteral("<Name>Imported %1</Name>").arg(count - 1);
  const QString big = path("files/many.vltemplate");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Templates>\n");
    for (int i = 0; i < count; ++i) {
      QByteArray t = one;
      const QByteArray id = QByteArray::number(i).rightJustified(12, '0');
      t.replace(idAt, idEnd - idAt, "00000000-0000-4000-8000-" + id);
      const qsizetype n = t.indexOf("<Name>"), e = t.indexOf("</Name>");
      t.replace(n, e - n, "<Name>Imported " + QByteArray::number(i));
      f.write(t + '\n');
    }
    f.write("</Templates>\n");
  }
  ASSERT_GT(QFileInfo(big).size(), 30000000);
  start({big}, path("files"));
  // The window listens just before it opens the files named: SIGTERM then comes while it imports.
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("runtime/velmora/instance")); })) << stderr_.toStdString();
  EXPECT_TRUE(quitsOnSigterm());
  // The import was whole, and written once: the user's templates file holds them all.
  QString saved;
  for (QDirIterator it(path("data"), {QStringLiteral("*.xml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.size() > 1000000) saved = QString::fromUtf8(f.readAll());
  }
  EXPECT_TRUE(saved.contains(last)) << "the imported templates were not saved\n"
                                                                            << stderr_.toStdString();
}

}  // namespace
