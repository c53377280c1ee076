// Unusual but valid music files through the `velmora` executable itself, started as a user
// starts it on a virtual screen: non-finite and over-full-scale float samples, files with more
// than two channels, a pass-two recording that does not fit the runtime folder. Each result is
// decoded and measured.
#include <gtest/gtest.h>

#include "PrivateHome.h"
#include "VirtualDisplay.h"

#include "Sanitizers.h"

#include <BRVAudio/BRVAudioFile.h>
#include <brvtag/Tag.h>
#include <brvtag/TagID3.h>
#include <vlaudiotest/Fixtures.h>
#include <vlaudiotest/HeAac.h>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace at = vl::audiotest;

const std::chrono::seconds kWaitLimit = std::chrono::seconds(180) * vl::test::kSanitizerSlowdown;

// Interleaved float frames of a decoded file, with its channel count and rate.
struct Decoded {
  unsigned channels = 0;
  double rate = 0;
  std::vector<float> samples;
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Decoded decode(const std::string& path) {
  Decoded d;
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0) return d;
  AudioStreamBasicDescription format{};
  BRVAudioFileGetFileStreamFormat(file, &format);
  d.channels = format.mChannelsPerFrame;
  d.rate = format.mSampleRate;
  AudioStreamBasicDescription client{};
  client.mSampleRate = format.mSampleRate;
  client.mFormatID = kAudioFormatLinearPCM;
  client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  client.mBytesPerPacket = client.mBytesPerFrame = 4 * d.channels;
  client.mFramesPerPacket = 1;
  client.mChannelsPerFrame = d.channels;
  client.mBitsPerChannel = 32;
  BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> block(4096 * std::size_t(d.channels));
  for (;;) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {d.channels, UInt32(block.size() * 4), block.data()};
    UInt32 frames = 4096;
    if (BRVAudioFileRead(file, &frames, &list) != 0 || frames == 0) break;
    d.samples.insert(d.samples.end(), block.begin(), block.begin() + std::ptrdiff_t(frames * d.channels));
  }
  BRVAudioFileDispose(file);
  return d;
}
Decoded decode(const QString& path) { return decode(std::string(path.toLocal8Bit().constData())); }

// RMS in dB of frames [from, to) over every channel; -200 for digital silence.
double rmsDb(const Decoded& d, std::size_t from, std::size_t to) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from * d.channels; i < std::min(to, d.frames()) * d.channels; ++i, ++n)
    sum += double(d.samples[i]) * d.samples[i];
  return n == 0 || sum <= 0 ? -200.0 : 10.0 * std::log10(sum / double(n));
}

// Music-like stereo: two tones, a slow swell and a little noise, at about -15 dBFS.
at::PcmData music(std::size_t frames, double level = 0.25) {
  at::PcmData d{2, 44100, 32, true, {}, {}};
  std::uint32_t seed = 99;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = double(f) / 44100.0;
    const double swell = 0.8 + 0.2 * std::sin(2 * M_PI * 0.5 * t);
    for (unsigned c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05;
      const double x = swell * (0.7 * std::sin(2 * M_PI * (220.0 + 2.0 * c) * t) + 0.3 * std::sin(2 * M_PI * 1320.0 * t)) + noise;
      d.floats.push_back(float(level * x));
    }
  }
  return d;
}

class RealWorldInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "VelmoraRealWorldInputTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    ASSERT_TRUE(home_.isValid());
    ASSERT_TRUE(QFile::exists(kBinary)) << kBinary.toStdString();
    environment_ = privateHomeEnvironment(home_.path());
    setting(QStringLiteral("eula version"), applicationVersion());
    setting(QStringLiteral("output option"), 1);  // results beside the inputs
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().isEmpty()) << "Xvfb did not start";
    environment_.insert(QStringLiteral("DISPLAY"), display_->name());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  QString path(const QString& name) const { return home_.path() + u'/' + name; }
  std::string file(const char* name) const { return path(QStringLiteral("files/") + QString::fromUtf8(name)).toStdString(); }
  void setting(const QString& key, const QVariant& value) { writeSetting(home_.path(), key, value); }

  QString xdotool(const QStringList& arguments) { return runXdotool(display_->name(), arguments); }

  // Starts the application with the files and the batch with Return, then waits for its end.
  bool process(const QStringList& files) { return process(kBinary, files); }
  // The same through another program that then runs the application in its place (exec).
  bool process(const QString& program, const QStringList& arguments) {
    stderr_.clear();
    process_.setProcessEnvironment(environment_);
    process_.setWorkingDirectory(path("files"));
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) return false;
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(process_.processId()),
                                    QStringLiteral("--class"), QStringLiteral(".")})
                               .section(u'\n', 0, 0);
    if (window.isEmpty()) return false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), QStringLiteral("Return")});
    const bool finished = waitForStderr(QStringLiteral("Processing finished"));
    process_.terminate();
    process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count()));
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    return finished;
  }
  bool waitForStderr(const QString& fragment) {
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      process_.waitForReadyRead(200);
      stderr_ += QString::fromUtf8(process_.readAllStandardError());
      if (stderr_.contains(fragment)) return true;
      if (process_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > end) return false;
    }
  }
  QString batchLogs() const {
    QString text;
    for (QDirIterator it(home_.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
  }
  // The line that says why a file failed, "" when none did.
  QString failureOf(const std::string& input) const {
    const QString start = QStringLiteral("could not process '%1': ").arg(QString::fromStdString(input));
    const qsizetype at = stderr_.indexOf(start);
    if (at < 0) return {};
    return stderr_.mid(at + start.size()).section(u'\n', 0, 0);
  }

  QTemporaryDir home_;
  std::unique_ptr<VirtualDisplay> display_;
  QProcessEnvironment environment_;
  QProcess process_;
  QString stderr_;
};

// A float WAV with NaN, +Inf and -Inf ten samples apart in its first block and at 5 s came out
// digital silence from there on (or 40 dB too quiet), "Finished" and nothing said.
TEST_F(RealWorldInputs, NonFiniteSamplesAreReplacedCountedAndTheResultIsAsLoudAsWithoutThem) {
  constexpr std::size_t kFrames = 44100 * 9;
  const at::PcmData clean = music(kFrames);
  at::PcmData damaged = clean;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const std::size_t start : {std::size_t(100), std::size_t(44100 * 5)})
    for (std::size_t k = 0; k < 3; ++k) damaged.floats[(start + 10 * k) * 2 + (k % 2)] = bad[k];
  at::writeWav(file("clean.wav"), clean);
  at::writeWav(file("damaged.wav"), damaged);
  for (const int format : {0, 1}) {  // WAV, MP3
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    const QString extension = format == 0 ? QStringLiteral("wav") : QStringLiteral("mp3");
    QFile::remove(path(QStringLiteral("files/clean_VL.") + extension));
    QFile::remove(path(QStringLiteral("files/damaged_VL.") + extension));
    ASSERT_TRUE(process({QString::fromStdString(file("clean.wav")), QString::fromStdString(file("damaged.wav"))}))
        << stderr_.toStdString();
    EXPECT_EQ(failureOf(file("damaged.wav")), QString()) << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("holds 6 non-finite samples"))) << stderr_.toStdString();
    EXPECT_TRUE(batchLogs().contains(QStringLiteral("6 non-finite samples replaced"))) << batchLogs().toStdString();
    const Decoded reference = decode(path(QStringLiteral("files/clean_VL.") + extension));
    const Decoded result = decode(path(QStringLiteral("files/damaged_VL.") + extension));
    ASSERT_GT(reference.frames(), std::size_t(44100 * 8));
    ASSERT_GT(result.frames(), std::size_t(44100 * 8));
    EXPECT_NEAR(rmsDb(result, 0, result.frames()), rmsDb(reference, 0, reference.frames()), 0.5);
    // No second of the result is silent, and each is as loud as the same second without them.
    for (std::size_t second = 0; second + 1 < result.frames() / 44100; ++second) {
      const double got = rmsDb(result, second * 44100, (second + 1) * 44100);
      EXPECT_NEAR(got, rmsDb(reference, second * 44100, (second + 1) * 44100), 0.5) << "second " << second;
    }
  }
}

// A stored beat grid whose beats are no list (written so by another version of the maker's
// product) was dropped from every result.
TEST_F(RealWorldInputs, ABeatGridWhoseBeatsAreNoListReachesTheResultAsItWasRead) {
  at::writeWav(file("gridded.wav"), music(44100 * 3));
  {
    auto input = BRVTag::tagAtPath(file("gridded.wav"));
    ASSERT_TRUE(input);
    const auto grid = propertyWithJSONDict<BRVTagBeatGrid>(
        *brvtag::JsonValue::parse(R"({"source":"brevadin","algorithm":3,"beats":"0.5 1.0 1.5","tempo":120})"));
    ASSERT_TRUE(grid && grid->otherBeats());
    input->setBrvBeatGrid(grid);
    ASSERT_TRUE(input->save());
  }
  for (const int format : {0, 1}) {  // WAV, MP3
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    const QString result = path(QStringLiteral("files/gridded_VL.") + (format == 0 ? "wav" : "mp3"));
    QFile::remove(result);
    ASSERT_TRUE(process({QString::fromStdString(file("gridded.wav"))})) << stderr_.toStdString();
    auto tag = BRVTag::tagAtPath(result.toStdString(), true);
    ASSERT_TRUE(tag) << result.toStdString();
    const auto grid = tag->brvBeatGrid();
    ASSERT_TRUE(grid) << "no beat grid in " << result.toStdString();
    ASSERT_TRUE(grid->otherBeats());
    EXPECT_EQ(grid->otherBeats()->serialize(), R"("0.5 1.0 1.5")");
    EXPECT_EQ(grid->algorithm(), 3);
    EXPECT_EQ(grid->tempo(), 120.0);
  }
}

double peakDb(const Decoded& d) {
  float peak = 0;
  for (float v : d.samples) peak = std::max(peak, std::fabs(v));
  return peak > 0 ? 20.0 * std::log10(peak) : -200.0;
}

// A float WAV whose peaks reach +6 dBFS with nothing clipped was "Finished, fixed peaks" in the
// thousands, every peak above about 1.25 cut flat at one level and the result's ceiling at
// -3.4 dBFS.
TEST_F(RealWorldInputs, AFloatFilesPeaksAboveFullScaleAreNotTakenForClipping) {
  // Quiet music with loud hits, as a float master keeps them: raised to the target loudness,
  // the hits meet the limiter.
  constexpr std::size_t kFrames = 44100 * 8;
  at::PcmData loud{2, 44100, 32, true, {}, {}};
  for (std::size_t f = 0; f < kFrames; ++f) {
    const double t = double(f) / 44100.0;
    const double inHit = std::fmod(t, 0.5);
    const double hit = inHit < 0.03 ? (1.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)) * std::sin(M_PI * inHit / 0.03) : 0.0;
    const double x = 0.06 * std::sin(2 * M_PI * 220.0 * t) + hit * std::sin(2 * M_PI * 180.0 * t);
    loud.floats.push_back(float(x));
    loud.floats.push_back(float(0.9 * x));
  }
  at::writeWav(file("loud.wav"), loud);
  setting(QStringLiteral("output file format"), 0);
  ASSERT_TRUE(process({QString::fromStdString(file("loud.wav"))})) << stderr_.toStdString();
  EXPECT_EQ(failureOf(file("loud.wav")), QString()) << stderr_.toStdString();
  EXPECT_TRUE(batchLogs().contains(QStringLiteral("\"fixed peaks\" = None;"))) << batchLogs().toStdString();
  const Decoded result = decode(path("files/loud_VL.wav"));
  ASSERT_GT(result.frames(), kFrames - 10);
  // The limiter's ceiling, not a repair's flat top below it.
  EXPECT_NEAR(peakDb(result), -1.0, 0.5);
  // The tone's tops keep their shape: no run of equal samples at the top of any cycle.
  std::size_t flat = 0;
  const float top = float(std::pow(10.0, (peakDb(result) - 0.5) / 20.0));
  for (std::size_t f = 2; f < result.frames(); ++f) {
    const float a = result.samples[(f - 2) * 2], b = result.samples[(f - 1) * 2], c = result.samples[f * 2];
    if (std::fabs(b) > top && a == b && b == c) ++flat;
  }
  EXPECT_EQ(flat, 0u);
}

// Files of 3, 4 and 6 channels said "Error: 2" (WAV) or "Not an audio file" (FLAC).
TEST_F(RealWorldInputs, FilesWithMoreThanTwoChannelsSayMonoAndStereoOnly) {
  QStringList inputs;
  std::vector<std::string> names;
  for (const unsigned channels : {3u, 4u, 6u}) {
    const at::PcmData d = at::makeSignal(44100, channels, 44100, 16);
    const std::string stem = std::to_string(channels) + "ch";
    at::writeWav(file((stem + ".wav").c_str()), d);
    at::writeAiff(file((stem + ".aif").c_str()), d);
    names.push_back(stem + ".wav");
    names.push_back(stem + ".aif");
    if (at::haveTool("flac") && channels != 3 &&
        at::run("flac -s -f --channel-map=none -o " + at::quote(file((stem + ".flac").c_str())) + " " + at::quote(file((stem + ".wav").c_str()))))
      names.push_back(stem + ".flac");
  }
  for (const auto& name : names) inputs << QString::fromStdString(file(name.c_str()));
  ASSERT_TRUE(process(inputs)) << stderr_.toStdString();
  for (const auto& name : names) EXPECT_EQ(failureOf(file(name.c_str())), QStringLiteral("Mono and stereo only (error 2)")) << name;
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".flac"); }))
      << "no FLAC file was made";
}

// A small disk of the test's own at `folder`; false (the test skips) without the rights for one.
bool mountSmallDisk(const QString& folder, const char* size) {
  QDir().mkpath(folder);
  const std::string options = std::string("size=") + size + ",mode=0700";
  return ::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

struct Unmount {
  QByteArray folder;
  ~Unmount() {
    if (!folder.isEmpty()) ::umount2(folder.constData(), MNT_DETACH);
  }
};

// Pass two's recording of the whole track went to the runtime folder, on desktops a RAM disk
// of a tenth of memory: every long mix ended "Disk full" while the output disk had room.
TEST_F(RealWorldInputs, PassTwosRecordingGoesToDiskAndAFullDiskIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  // 20 s of stereo: a 7 MB recording, 3.5 MB of WAV input beside it.
  at::writeWav(file("mix.wav"), music(44100 * 20));
  setting(QStringLiteral("output file format"), 0);
  {
    // A runtime folder with room for the instance socket and lock only.
    if (!mountSmallDisk(path("runtime"), "256k")) GTEST_SKIP() << "no small disk: " << std::strerror(errno);
    Unmount runtime{path("runtime").toLocal8Bit()};
    ASSERT_TRUE(process({QString::fromStdString(file("mix.wav"))})) << stderr_.toStdString();
    EXPECT_EQ(failureOf(file("mix.wav")), QString()) << stderr_.toStdString();
    EXPECT_TRUE(QFile::exists(path("files/mix_VL.wav")));
  }
  QFile::remove(path("files/mix_VL.wav"));
  {
    // A cache disk too small for the recording: said before pass two renders, naming the folder.
    if (!mountSmallDisk(path("cache"), "2m")) GTEST_SKIP() << "no small disk: " << std::strerror(errno);
    Unmount cache{path("cache").toLocal8Bit()};
    ASSERT_TRUE(process({QString::fromStdString(file("mix.wav"))})) << stderr_.toStdString();
    EXPECT_EQ(failureOf(file("mix.wav")),
              QStringLiteral("Not enough space for the temporary file in '%1' (error 2)").arg(path("cache/velmora/tmp")))
        << stderr_.toStdString();
    EXPECT_FALSE(QFile::exists(path("files/mix_VL.wav")));
    EXPECT_TRUE(QDir(path("cache/velmora/tmp")).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing left";
  }
}

// Through every output format an MP3's genre was lost ("(17)", a reference by number), its date
// was cut to the year, and an MP3 whose only tag is APEv2 lost its title, artist and tempo.
TEST_F(RealWorldInputs, GenreWholeDateAndApeValuesReachEveryOutputFormat) {
  if (!at::haveTool("lame")) GTEST_SKIP() << "no MP3 encoder to make the inputs";
  at::writeWav(file("source.wav"), [] {
    at::PcmData d = music(44100 * 3);
    d.isFloat = false;
    d.bits = 16;
    for (float v : d.floats) d.ints.push_back(std::int32_t(std::lround(double(v) * 32767.0)));
    d.floats.clear();
    return d;
  }());
  for (const char* name : {"id3.mp3", "ape.mp3", "dj.mp3"})
    ASSERT_TRUE(at::run("lame --silent -b 192 " + at::quote(file("source.wav")) + " " + at::quote(file(name))));
  {
    TagLib::MPEG::File id3(file("id3.mp3").c_str(), false);
    TagLib::ID3v2::Tag* tag = id3.ID3v2Tag(true);
    tag->setTitle("Dated");
    auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::Latin1);
    genre->setText("(17)");
    tag->addFrame(genre);
    auto* date = new TagLib::ID3v2::TextIdentificationFrame("TDRC", TagLib::String::Latin1);
    date->setText("2019-05-17");
    tag->addFrame(date);
    ASSERT_TRUE(id3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
    TagLib::MPEG::File ape(file("ape.mp3").c_str(), false);
    ape.APETag(true)->addValue("Title", "Ape Title");
    ape.APETag(true)->addValue("Artist", "Ape Artist");
    ape.APETag(true)->addValue("BPM", "124");
    ASSERT_TRUE(ape.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
    // Two genres, and a DJ program's markers in a GEOB frame.
    TagLib::MPEG::File dj(file("dj.mp3").c_str(), false);
    auto* genres = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
    genres->setText(TagLib::StringList(TagLib::String("Rock")).append("Techno"));
    dj.ID3v2Tag(true)->addFrame(genres);
    auto* markers = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
    markers->setDescription("Serato Markers2");
    markers->setMimeType("application/octet-stream");
    markers->setObject(TagLib::ByteVector("\x01\x01marks\0\xff", 9));
    dj.ID3v2Tag()->addFrame(markers);
    ASSERT_TRUE(dj.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
  }
  for (const int format : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    for (const QString& old : QDir(path("files")).entryList({QStringLiteral("*_VL.*")}, QDir::Files))
      QFile::remove(path(QStringLiteral("files/") + old));
    ASSERT_TRUE(process({QString::fromStdString(file("id3.mp3")), QString::fromStdString(file("ape.mp3")),
                         QString::fromStdString(file("dj.mp3"))}))
        << stderr_.toStdString();
    const auto resultOf = [&](const char* stem) {
      const QStringList found = QDir(path("files")).entryList({QString::fromLatin1(stem) + QStringLiteral("_VL.*")}, QDir::Files);
      return found.isEmpty() ? std::string() : path(QStringLiteral("files/") + found.front()).toStdString();
    };
    const std::string dated = resultOf("id3"), apeOnly = resultOf("ape");
    ASSERT_FALSE(dated.empty()) << stderr_.toStdString();
    ASSERT_FALSE(apeOnly.empty()) << stderr_.toStdString();
    auto tag = BRVTag::tagAtPath(dated, true);
    ASSERT_TRUE(tag) << dated;
    EXPECT_EQ(tag->title(), "Dated") << dated;
    EXPECT_EQ(tag->genre(), "Rock") << dated;
    EXPECT_EQ(tag->year(), 2019) << dated;
    TagLib::FileRef ref(dated.c_str(), false);
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(ref.file()->properties()["DATE"].toString().to8Bit(true), "2019-05-17") << dated;
    auto ape = BRVTag::tagAtPath(apeOnly, true);
    ASSERT_TRUE(ape) << apeOnly;
    EXPECT_EQ(ape->title(), "Ape Title") << apeOnly;
    EXPECT_EQ(ape->artist(), "Ape Artist") << apeOnly;
    EXPECT_EQ(ape->tempo(), 124) << apeOnly;
    // Both genres, as one text where the format keeps one; the markers in every result with an
    // ID3v2 tag (MP3, and the ID3 chunk of WAV and AIFF).
    const std::string marked = resultOf("dj");
    ASSERT_FALSE(marked.empty()) << stderr_.toStdString();
    auto dj = BRVTag::tagAtPath(marked, true);
    ASSERT_TRUE(dj) << marked;
    EXPECT_EQ(dj->genre(), "Rock; Techno") << marked;
    const std::string kind = marked.substr(marked.find_last_of('.') + 1);
    if (kind == "mp3" || kind == "wav" || kind == "aif" || kind == "aiff") {
      auto* id3 = dynamic_cast<BRVTagID3*>(dj.get());
      ASSERT_TRUE(id3 && id3->v2Tag()) << marked;
      const TagLib::ID3v2::GeneralEncapsulatedObjectFrame* found = nullptr;
      for (auto* frame : id3->v2Tag()->frameList("GEOB"))
        if (auto* g = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
            g && g->description() == "Serato Markers2")
          found = g;
      ASSERT_TRUE(found) << "no markers in " << marked;
      EXPECT_EQ(found->object(), TagLib::ByteVector("\x01\x01marks\0\xff", 9)) << marked;
    }
  }
}

// A one-sample input to AAC gave a result with no frame a decoder could read, "Finished".
TEST_F(RealWorldInputs, AOneSampleInputToAacDecodesOrSaysWhy) {
  at::PcmData one{2, 44100, 16, false, {12000, -12000}, {}};
  at::writeWav(file("tick.wav"), one);
  setting(QStringLiteral("output file format"), 6);
  ASSERT_TRUE(process({QString::fromStdString(file("tick.wav"))})) << stderr_.toStdString();
  const QStringList found = QDir(path("files")).entryList({QStringLiteral("tick_VL.*")}, QDir::Files);
  if (found.isEmpty()) {
    EXPECT_NE(failureOf(file("tick.wav")), QString()) << "no result, and no reason" << stderr_.toStdString();
    return;
  }
  const Decoded result = decode(path(QStringLiteral("files/") + found.front()));
  EXPECT_GE(result.frames(), 1u) << "a result with nothing to decode";
}

// A file whose name is not UTF-8 (Latin-1 "café.wav"), named on the command line, was dropped
// without a word: the name was decoded as text and no longer named the file. It is processed
// like any other, and its result keeps the name's bytes.
TEST_F(RealWorldInputs, AFileNameThatIsNotUtf8NamedOnTheCommandLineIsProcessed) {
  const std::string folder = path("files").toStdString();
  // The temporary folder's own removal decodes names as text and cannot remove these two.
  struct Remove {
    std::vector<std::string> files;
    ~Remove() {
      for (const auto& f : files) ::unlink(f.c_str());
    }
  } remove{{folder + "/caf\xE9.wav", folder + "/caf\xE9_VL.wav"}};
  at::writeWav(folder + "/caf\xE9.wav", music(44100 * 2));
  // The shell hands the bytes over untouched (QProcess would encode a QString as UTF-8).
  ASSERT_TRUE(process(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'caf\\351.wav')\""), kBinary}))
      << stderr_.toStdString();
  EXPECT_FALSE(stderr_.contains(QStringLiteral("not adding"))) << stderr_.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/caf\xE9_VL.wav").c_str(), &st), 0) << "no result beside the input";
  EXPECT_TRUE(failureOf(folder + "/caf\xE9.wav").isEmpty());
  const Decoded result = decode(folder + "/caf\xE9_VL.wav");
  EXPECT_GE(result.frames(), 44100u * 2 - 10);
}

// Appends a RIFF INFO list with the fields' bytes as they stand to a WAV file, and mends its size.
void appendInfoList(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string list = "INFO";
  for (const auto& [id, text] : fields) {
    std::string value = text + '\0';
    if (value.size() % 2) value += '\0';
    const std::uint32_t size = std::uint32_t(text.size() + 1);
    list += id;
    for (int i = 0; i < 4; ++i) list += char(size >> (8 * i));
    list += value;
  }
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  bytes += "LIST";
  for (int i = 0; i < 4; ++i) bytes += char(std::uint32_t(list.size()) >> (8 * i));
  bytes += QByteArray(list.data(), qsizetype(list.size()));
  const std::uint32_t riff = std::uint32_t(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = char(riff >> (8 * i));
  ASSERT_TRUE(f.seek(0));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// A WAV file whose INFO list a Windows program wrote in Windows-1252 lost its title and artist in
// every result, WAV too, and its INFO date came out as the year alone.
TEST_F(RealWorldInputs, AWavsWindows1252InfoListAndItsDateReachTheResults) {
  at::writeWav(file("info.wav"), music(44100 * 2));
  appendInfoList(file("info.wav"), {{"INAM", "Caf\xE9 \x96 Nuit"}, {"IART", "Bj\xF6rn"}, {"ICRD", "2019-05-17"}});
  for (const int format : {0, 4}) {  // WAV, FLAC
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    const std::string result = file(format == 0 ? "info_VL.wav" : "info_VL.flac");
    ::unlink(result.c_str());
    ASSERT_TRUE(process({QString::fromStdString(file("info.wav"))})) << stderr_.toStdString();
    EXPECT_EQ(failureOf(file("info.wav")), QString()) << stderr_.toStdString();
    auto tag = BRVTag::tagAtPath(result, true);
    ASSERT_TRUE(tag) << result;
    EXPECT_EQ(tag->title(), "Caf\xC3\xA9 \xE2\x80\x93 Nuit");
    EXPECT_EQ(tag->artist(), "Bj\xC3\xB6rn");
    EXPECT_EQ(tag->year(), 2019);
    if (format == 4) {
      TagLib::FileRef ref(result.c_str(), false);
      ASSERT_FALSE(ref.isNull());
      EXPECT_EQ(ref.file()->properties()["DATE"].toString().to8Bit(true), "2019-05-17");
    }
  }
}

// A name whose first character is U+FEFF or U+FFFE lost that character on its way in (or had
// every other one turned around): `velmora $'\xEF\xBB\xBFsong.wav'` processed "song.wav" beside
// it, "Finished". The named file is processed, and the other one is not touched.
TEST_F(RealWorldInputs, ANameStartingWithAByteOrderMarkCharacterNamesThatFile) {
  const std::string folder = path("files").toStdString();
  struct Case {
    const char* what;
    const char* bytes;     // the name's first character, in UTF-8
    const char* octal;  // the same bytes for the shell's printf
  };
  for (const Case& c : {Case{"U+FEFF", "\xEF\xBB\xBF", "\\357\\273\\277"}, Case{"U+FFFE", "\xEF\xBF\xBE", "\\357\\277\\276"}}) {
    SCOPED_TRACE(c.what);
    const std::string named = folder + "/" + c.bytes + "song.wav";
    const std::string result = folder + "/" + c.bytes + "song_VL.wav";
    ::unlink(result.c_str());
    ::unlink((folder + "/song_VL.wav").c_str());
    at::writeWav(named, music(44100 * 2));
    at::writeWav(folder + "/song.wav", music(44100 * 3));
    ASSERT_TRUE(process(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("exec \"$0\" \"$(printf '%1song.wav')\"").arg(QString::fromLatin1(c.octal)),
                         kBinary}))
        << stderr_.toStdString();
    struct stat st {};
    EXPECT_NE(::stat((folder + "/song_VL.wav").c_str(), &st), 0) << "the other file was processed";
    ASSERT_EQ(::stat(result.c_str(), &st), 0) << "no result beside the named file" << stderr_.toStdString();
    EXPECT_TRUE(failureOf(named).isEmpty()) << stderr_.toStdString();
    // The 2-second file's music, not the 3-second one's.
    const std::size_t frames = decode(result).frames();
    EXPECT_GE(frames, 44100u * 2 - 10);
    EXPECT_LE(frames, 44100u * 2 + 10);
    ::unlink(named.c_str());
    ::unlink(result.c_str());
  }
}

// An HE-AAC (SBR) input lost its last 46 ms (2048 frames), and the result its first ones.
TEST_F(RealWorldInputs, AnHeAacInputKeepsItsWholeLength) {
  if (!at::haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg to make the input";
  constexpr std::size_t kFrames = 44100 * 3;
  const at::PcmData floats = music(kFrames);
  at::PcmData source{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  ASSERT_TRUE(at::writeHeAacM4a(file("he.m4a"), source));
  setting(QStringLiteral("output file format"), 0);
  ASSERT_TRUE(process({QString::fromStdString(file("he.m4a"))})) << stderr_.toStdString();
  EXPECT_EQ(failureOf(file("he.m4a")), QString()) << stderr_.toStdString();
  const Decoded result = decode(path("files/he_VL.wav"));
  EXPECT_EQ(result.rate, 44100.0);
  EXPECT_EQ(result.frames(), kFrames);
  // Music to its last frames.
  EXPECT_GT(rmsDb(result, kFrames - 441, kFrames), -40.0);
}

// Quiet music (at 0.05) with 1000 +Inf samples: each became a one-sample tick at the limiter's
// ceiling. An infinity arrives as the music around it: no result sample stands out from the
// clean twin's result by more than the music's own step.
TEST_F(RealWorldInputs, AnInfinityArrivesAsTheMusicAroundIt) {
  constexpr std::size_t kFrames = 44100 * 6;
  const at::PcmData clean = music(kFrames, 0.05 / 0.75);
  at::PcmData damaged = clean;
  for (std::size_t k = 0; k < 1000; ++k) damaged.floats[(2000 + k * 250) * 2 + (k % 2)] = std::numeric_limits<float>::infinity();
  at::writeWav(file("quiet.wav"), clean);
  at::writeWav(file("ticks.wav"), damaged);
  setting(QStringLiteral("output file format"), 0);
  ASSERT_TRUE(process({QString::fromStdString(file("quiet.wav")), QString::fromStdString(file("ticks.wav"))}))
      << stderr_.toStdString();
  EXPECT_EQ(failureOf(file("ticks.wav")), QString()) << stderr_.toStdString();
  EXPECT_TRUE(batchLogs().contains(QStringLiteral("1000 non-finite samples replaced"))) << batchLogs().toStdString();
  const Decoded reference = decode(path("files/quiet_VL.wav"));
  const Decoded result = decode(path("files/ticks_VL.wav"));
  ASSERT_EQ(result.frames(), reference.frames());
  ASSERT_GT(result.frames(), kFrames - 10);
  double step = 0, worst = 0;
  for (std::size_t i = 2; i < reference.samples.size(); ++i) {
    step = std::max(step, double(std::fabs(reference.samples[i] - reference.samples[i - 2])));
    worst = std::max(worst, double(std::fabs(result.samples[i] - reference.samples[i])));
  }
  std::printf("largest difference from the clean twin's result: %.4f (%.1f dBFS); the music's step %.4f; peaks %.2f / %.2f dBFS\n",
              worst, 20 * std::log10(std::max(worst, 1e-9)), step, peakDb(result), peakDb(reference));
  EXPECT_LE(worst, step);
  EXPECT_NEAR(peakDb(result), peakDb(reference), 0.1);
}

// Music clipped flat at 1.5 in a float file (+3.5 dBFS): every flat top was left as it was,
// "fixed peaks None". Flat tops are rebuilt at whatever level they sit.
TEST_F(RealWorldInputs, AFloatFileClippedFlatAboveFullScaleIsRepaired) {
  // Quiet music with loud hits clipped flat at 1.5, as loud as the template repairs files at.
  constexpr std::size_t kFrames = 44100 * 6;
  at::PcmData clipped{2, 44100, 32, true, {}, {}};
  for (std::size_t f = 0; f < kFrames; ++f) {
    const double t = double(f) / 44100.0;
    const double inHit = std::fmod(t, 0.5);
    const double hit = inHit < 0.03 ? (1.8 + 0.2 * std::sin(2 * M_PI * 0.7 * t)) * std::sin(M_PI * inHit / 0.03) : 0.0;
    const double x = 0.06 * std::sin(2 * M_PI * 220.0 * t) + hit * std::sin(2 * M_PI * 180.0 * t);
    clipped.floats.push_back(float(x));
    clipped.floats.push_back(float(0.9 * x));
  }
  std::size_t tops = 0;
  for (std::size_t i = 0; i < clipped.floats.size(); ++i) {
    float& v = clipped.floats[i];
    const float before = v;
    v = std::clamp(v, -1.5f, 1.5f);
    // Counted at the first sample of each flat run of a channel.
    if (v != before && (i < 2 || clipped.floats[i - 2] != v)) ++tops;
  }
  at::writeWav(file("clipped.wav"), clipped);
  setting(QStringLiteral("output file format"), 0);
  ASSERT_TRUE(process({QString::fromStdString(file("clipped.wav"))})) << stderr_.toStdString();
  EXPECT_EQ(failureOf(file("clipped.wav")), QString()) << stderr_.toStdString();
  const QString logs = batchLogs();
  const auto match = QRegularExpression(QStringLiteral("\"fixed peaks\" = \"?(\\d+)")).match(logs);
  ASSERT_TRUE(match.hasMatch()) << logs.toStdString();
  const long fixed = match.captured(1).toLong();
  std::printf("%zu flat tops in the input, %ld repaired\n", tops, fixed);
  EXPECT_GE(double(fixed), 0.5 * double(tops));
  const Decoded result = decode(path("files/clipped_VL.wav"));
  ASSERT_GT(result.frames(), kFrames - 10);
  // Flat tops left: three equal samples in a row near the result's peak.
  std::size_t flat = 0;
  const float near = float(std::pow(10.0, (peakDb(result) - 3.0) / 20.0));
  for (std::size_t i = 4; i < result.samples.size(); ++i)
    if (std::fabs(result.samples[i]) > near && result.samples[i] == result.samples[i - 2] && result.samples[i] == result.samples[i - 4])
      ++flat;
  std::printf("flat top samples in the result: %zu (peak %.2f dBFS)\n", flat, peakDb(result));
}

// A 37.8 kHz input (and 50 kHz) to AAC said "Could not write result": AAC has no table for those
// rates. It comes out at the nearest rate AAC has.
TEST_F(RealWorldInputs, RatesAacHasNoTableForComeOutAtTheNearestAacRate) {
  struct Case {
    const char* name;
    unsigned rate, expected;
  } cases[] = {{"r37800.wav", 37800, 32000}, {"r50000.wav", 50000, 48000}};
  QStringList inputs;
  for (const auto& c : cases) {
    at::PcmData d = music(c.rate * 2);
    d.rate = c.rate;
    at::writeWav(file(c.name), d);
    inputs << QString::fromStdString(file(c.name));
  }
  setting(QStringLiteral("output file format"), 6);
  ASSERT_TRUE(process(inputs)) << stderr_.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(file(c.name)), QString()) << stderr_.toStdString();
    const QString stem = QString::fromUtf8(c.name).section(u'.', 0, 0);
    const Decoded result = decode(path(QStringLiteral("files/") + stem + QStringLiteral("_VL.m4a")));
    EXPECT_EQ(result.rate, double(c.expected));
    EXPECT_NEAR(double(result.frames()), 2.0 * c.expected, 2.0 * c.expected * 0.01);
  }
}

// An MPEG Layer II stream named .mp3 said "Error: 2" after both passes in "same as input";
// μ-law, A-law, IMA and MS ADPCM WAVs and AIFF-C ima4 said "Not an audio file".
TEST_F(RealWorldInputs, LayerTwoCompandedAndAdpcmInputsAreProcessed) {
  if (!at::haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg to make the inputs";
  const at::PcmData floats = music(44100 * 3);
  at::PcmData source{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  at::writeWav(file("source.wav"), source);
  struct Case {
    const char* name;
    const char* options;
    const char* result;
    UInt32 resultFormat;
  } cases[] = {
      {"layer2.mp3", "-c:a mp2 -b:a 192k -f mp2", "layer2_VL.mp3", kAudioFormatMPEGLayer3},
      {"mulaw.wav", "-c:a pcm_mulaw", "mulaw_VL.wav", kAudioFormatLinearPCM},
      {"alaw.wav", "-c:a pcm_alaw", "alaw_VL.wav", kAudioFormatLinearPCM},
      {"ima.wav", "-c:a adpcm_ima_wav", "ima_VL.wav", kAudioFormatLinearPCM},
      {"msadpcm.wav", "-c:a adpcm_ms", "msadpcm_VL.wav", kAudioFormatLinearPCM},
      {"ima4.aif", "-c:a adpcm_ima_qt", "ima4_VL.aif", kAudioFormatLinearPCM},
  };
  QStringList inputs;
  for (const auto& c : cases) {
    ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + at::quote(file("source.wav")) + " " + c.options + " " +
                        at::quote(file(c.name))))
        << c.name;
    inputs << QString::fromStdString(file(c.name));
  }
  // A coding nothing here decodes.
  QFile wav(QString::fromStdString(file("source.wav")));
  ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
  QByteArray bytes = wav.readAll();
  bytes[20] = char(0x77);
  bytes[21] = char(0x77);
  QFile unknown(QString::fromStdString(file("unknown.wav")));
  ASSERT_TRUE(unknown.open(QIODevice::WriteOnly));
  unknown.write(bytes);
  unknown.close();
  inputs << QString::fromStdString(file("unknown.wav"));
  setting(QStringLiteral("output file format"), 5);
  ASSERT_TRUE(process(inputs)) << stderr_.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(file(c.name)), QString()) << stderr_.toStdString();
    BRVAudioFile* result = nullptr;
    ASSERT_EQ(BRVAudioFileOpen(&result, file(c.result).c_str()), 0) << "no result";
    AudioStreamBasicDescription format{};
    BRVAudioFileGetFileStreamFormat(result, &format);
    BRVAudioFileDispose(result);
    EXPECT_EQ(format.mFormatID, c.resultFormat);
    // As long as the input, or as the encoder made it: ADPCM fills its last block (and its
    // encoder counts that block whole).
    const Decoded decoded = decode(file(c.result));
    EXPECT_GE(double(decoded.frames()), 44100.0 * 3 - 441);
    EXPECT_LE(double(decoded.frames()), 44100.0 * 3 + 2048);
  }
  EXPECT_TRUE(failureOf(file("unknown.wav")).startsWith(QStringLiteral("Unsupported audio coding"))) << stderr_.toStdString();
}

// An RF64 WAV (ds64, sizes 0xFFFFFFFF) to WAV ended "Could not tag result" after both passes
// ("not a RIFF WAVE file"); a WAV from a pipe (sizes 0xFFFFFFFF, or sox's 0x7FFFF000) said
// "Damaged audio data". Both are read as the RIFF WAV they are, to the end of the file, and the
// RF64 file's tags arrive.
TEST_F(RealWorldInputs, RiffSixtyFourAndPipedWavsAreReadWhole) {
  if (!at::haveTool("ffmpeg") || !at::haveTool("sox")) GTEST_SKIP() << "no ffmpeg or sox to make the inputs";
  constexpr std::size_t kFrames = 44100 * 3;
  const at::PcmData floats = music(kFrames);
  at::PcmData source{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  at::writeWav(file("plain.wav"), source);
  const std::string in = at::quote(file("plain.wav"));
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + in + " -metadata title=Sixty -rf64 always " + at::quote(file("rf64.wav"))));
  // In braces: run() sends the output of the whole command away, the pipe's end writes the file.
  ASSERT_TRUE(at::run("{ ffmpeg -nostdin -v error -i " + in + " -f wav - | cat > " + at::quote(file("ffpipe.wav")) + "; }"));
  ASSERT_TRUE(at::run("{ sox " + in + " -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t wav - 2>/dev/null | cat > " +
                      at::quote(file("soxpipe.wav")) + "; }"));
  for (const int format : {0, 5}) {  // WAV, same as input
    SCOPED_TRACE(format);
    for (const char* stem : {"rf64", "ffpipe", "soxpipe"}) QFile::remove(path(QStringLiteral("files/%1_VL.wav").arg(QString::fromLatin1(stem))));
    setting(QStringLiteral("output file format"), format);
    ASSERT_TRUE(process({QString::fromStdString(file("rf64.wav")), QString::fromStdString(file("ffpipe.wav")),
                         QString::fromStdString(file("soxpipe.wav"))}))
        << stderr_.toStdString();
    for (const char* stem : {"rf64", "ffpipe", "soxpipe"}) {
      SCOPED_TRACE(stem);
      EXPECT_EQ(failureOf(file((std::string(stem) + ".wav").c_str())), QString()) << stderr_.toStdString();
      const Decoded result = decode(file((std::string(stem) + "_VL.wav").c_str()));
      std::printf("%s -> %s: %zu frames of %zu\n", stem, format == 0 ? "WAV" : "same as input", result.frames(), kFrames);
      EXPECT_EQ(result.frames(), kFrames);
    }
    auto tag = BRVTag::tagAtPath(file("rf64_VL.wav"), true);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->title(), "Sixty");
  }
}

// The first bytes of a file.
std::string headOf(const std::string& path, std::size_t n) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(qint64(n)).toStdString();
}

// A 2 h 10 min 24-bit 96 kHz mix to WAV ended "Could not tag result" after 469 s of work and its
// result was deleted ("the form size does not match the file size"): a WAV result past what a
// RIFF form states is written as RF64 and tagged as such. The form size limit is lowered here so
// that three seconds step past it; the result is read back whole, with its tags and its own tag.
TEST_F(RealWorldInputs, AWavResultPastTheFormLimitIsRf64AndTagged) {
  constexpr std::size_t kFrames = 44100 * 3;
  const at::PcmData floats = music(kFrames);
  at::PcmData source{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  at::writeWav(file("long.wav"), source);
  {
    auto tag = BRVTag::tagAtPath(file("long.wav"));
    ASSERT_TRUE(tag);
    tag->setTitle("Long mix");
    ASSERT_TRUE(tag->save(nullptr));
  }
  environment_.insert(QStringLiteral("VELMORA_TEST_FORM_SIZE_LIMIT"), QStringLiteral("65536"));
  setting(QStringLiteral("output file format"), 0);
  ASSERT_TRUE(process({QString::fromStdString(file("long.wav"))})) << stderr_.toStdString();
  EXPECT_EQ(failureOf(file("long.wav")), QString()) << stderr_.toStdString();
  const std::string result = file("long_VL.wav");
  EXPECT_EQ(headOf(result, 4), "RF64");
  EXPECT_EQ(headOf(result, 16).substr(12), "ds64");
  const Decoded decoded = decode(result);
  std::printf("RF64 result: %zu frames of %zu\n", decoded.frames(), kFrames);
  EXPECT_EQ(decoded.frames(), kFrames);
  EXPECT_GT(rmsDb(decoded, 0, decoded.frames()), -40.0);
  auto tag = BRVTag::tagAtPath(result, true);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->title(), "Long mix");
  ASSERT_TRUE(tag->brvVelmora());
  EXPECT_TRUE(tag->brvVelmora()->isProcessed());
  if (at::haveTool("ffprobe")) {
    // Another reader takes it whole too.
    EXPECT_TRUE(at::run("test \"$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + at::quote(result) +
                        ")\" = " + std::to_string(kFrames)));
  }
}

// The same mix to AIFF ran both passes and then failed to tag its result: an AIFF form's sizes
// are 32-bit. A result that cannot fit is said before pass two and nothing is written; a short
// file of the same batch still goes through. The limit is lowered so that ten seconds are too
// long.
TEST_F(RealWorldInputs, AnAiffResultTooLargeForItsFormIsRefusedBeforeTheWork) {
  for (const auto& [name, seconds] : {std::pair{"long.wav", 10}, std::pair{"short.wav", 1}}) {
    at::PcmData source{2, 96000, 24, false, {}, {}};
    const at::PcmData floats = music(std::size_t(96000 * seconds));
    for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 8388607.0f)));
    at::writeWav(file(name), source);
  }
  // 10 s of 24-bit stereo at 96 kHz is 5.8 MB; with the room kept for the tags past 20 MiB.
  environment_.insert(QStringLiteral("VELMORA_TEST_FORM_SIZE_LIMIT"), QString::number(20 << 20));
  setting(QStringLiteral("output file format"), 3);
  ASSERT_TRUE(process({QString::fromStdString(file("long.wav")), QString::fromStdString(file("short.wav"))}))
      << stderr_.toStdString();
  const QString why = failureOf(file("long.wav"));
  EXPECT_TRUE(why.contains(QStringLiteral("is more than an AIFF file holds"))) << stderr_.toStdString();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file("long_VL.aiff"))));
  EXPECT_EQ(failureOf(file("short.wav")), QString()) << stderr_.toStdString();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(file("short_VL.aiff"))));
  // Nothing of the long file reached pass two's recording.
  QDir files(path(QStringLiteral("files")));
  for (const QString& entry : files.entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(entry.startsWith(QStringLiteral(".long"))) << entry.toStdString();
}


// ---- Inputs cut short while they are processed, and names too long for the folder ----------------

// The reason the row of `input` shows ("" when it did not fail): the batch's line
// "could not process '<input>': <reason> (error 2)".
std::string rowReason(const QString& log, const std::string& input) {
  const QString start = QStringLiteral("could not process '%1': ").arg(QString::fromStdString(input));
  for (qsizetype at = log.indexOf(start); at >= 0; at = log.indexOf(start, at + 1)) {
    const QString line = log.mid(at + start.size()).section(u'\n', 0, 0);
    if (line.endsWith(QStringLiteral(" (error 2)"))) return line.chopped(10).toStdString();
  }
  return {};
}

// 16-bit stereo music of `seconds`, with a title.
void writeTaggedSong(const std::string& where, std::size_t seconds) {
  const at::PcmData floats = music(44100 * seconds);
  at::PcmData song{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) song.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  at::writeWav(where, song);
  auto tag = BRVTag::tagAtPath(where);
  if (tag) {
    tag->setTitle("Cut short");
    tag->save(nullptr);
  }
}

class CutShortInputs : public RealWorldInputs {
 protected:
  // Starts the batch on `files`; when a file whose name holds `fragment` is created in `folder`
  // (the event that a pass has begun), runs `then`; waits for the batch's end. False when the
  // event or the end did not come.
  bool processAndOnCreation(const QStringList& files, const QString& folder, const char* fragment,
                            const std::function<void(const std::string& created)>& then) {
    // Made as the application makes it: owner-only, each part.
    for (QString part = folder; part.startsWith(home_.path()) && part != home_.path(); part = QFileInfo(part).path()) {
      QDir().mkpath(part);
      ::chmod(part.toLocal8Bit().constData(), 0700);
    }
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.toLocal8Bit().constData(), IN_CREATE | IN_MOVED_TO) < 0) return false;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{watch};
    stderr_.clear();
    process_.setProcessEnvironment(environment_);
    process_.setWorkingDirectory(path("files"));
    process_.start(kBinary, files);
    if (!process_.waitForStarted(10000)) return false;
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(process_.processId()),
                                    QStringLiteral("--class"), QStringLiteral(".")})
                               .section(u'\n', 0, 0);
    if (window.isEmpty()) return false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), QStringLiteral("Return")});
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    while (!seen && std::chrono::steady_clock::now() < end) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) {
        stderr_ += QString::fromUtf8(process_.readAllStandardError());
        if (process_.state() == QProcess::NotRunning || stderr_.contains(QStringLiteral("Processing finished"))) break;
        continue;
      }
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strstr(event->name, fragment)) {
          then(folder.toStdString() + "/" + event->name);
          seen = true;
          break;
        }
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    const bool finished = waitForStderr(QStringLiteral("Processing finished"));
    process_.terminate();
    process_.waitForFinished(int(std::chrono::milliseconds(kWaitLimit).count()));
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    return seen && finished;
  }
  static void cutToTenth(const std::string& where) {
    struct stat st {};
    ASSERT_EQ(::stat(where.c_str(), &st), 0) << where;
    ASSERT_EQ(::truncate(where.c_str(), st.st_size / 10), 0) << where;
  }
  QString recordings() const { return path(QStringLiteral("cache/velmora/tmp")); }
};

// Another program cut a 409.7 s tagged WAV to a tenth six seconds into its processing: the FLAC
// result decoded to all 409.7 s, silent after the cut, "Finished". Pass two now reads fewer
// frames than pass one did, and the file fails; in every output mode, from WAV and from FLAC.
TEST_F(CutShortInputs, AnInputCutShortWhilePassTwoReadsItFailsAndLeavesNoResult) {
  const bool flac = at::haveTool("flac");
  struct Case {
    const char* name;
    int option;     // 0 output folder, 1 beside the input, 2 replace
    bool flacInput;
  };
  for (const Case c : {Case{"folder.wav", 0, false}, Case{"beside.wav", 1, false}, Case{"replace.wav", 2, false},
                       Case{"folder-flac.wav", 0, true}, Case{"replace-flac.wav", 2, true}}) {
    if (c.flacInput && !flac) continue;
    SCOPED_TRACE(c.name);
    std::string input = file(c.name);
    writeTaggedSong(input, 60);
    if (c.flacInput) {
      const std::string flacName = input.substr(0, input.size() - 4) + ".flac";
      ASSERT_TRUE(at::run("flac -s -f -o " + at::quote(flacName) + " " + at::quote(input)));
      QFile::remove(QString::fromStdString(input));
      input = flacName;
    }
    const QString out = path(QStringLiteral("out")), backup = path(QStringLiteral("backup"));
    QDir().mkpath(out);
    QDir().mkpath(backup);
    setting(QStringLiteral("output option"), c.option);
    setting(QStringLiteral("output folder bookmark"), out);
    setting(QStringLiteral("backup folder bookmark"), backup);
    setting(QStringLiteral("output file format"), 4);  // FLAC
    ASSERT_TRUE(processAndOnCreation({QString::fromStdString(input)}, recordings(), "recording-",
                                     [&](const std::string&) { cutToTenth(input); }))
        << stderr_.toStdString();
    EXPECT_EQ(rowReason(stderr_, input), "Input changed while read") << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("the input changed or ended while it was read"))) << stderr_.toStdString();
    // No result anywhere, and the cut file is still the one at its name: nothing took its place.
    const QString stem = QFileInfo(QString::fromStdString(input)).completeBaseName();
    for (const QString& folder : {out, path(QStringLiteral("files")), backup})
      for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(entry.startsWith(stem + QStringLiteral("_VL")) || (folder == backup && entry.startsWith(stem)) ||
                     (folder != backup && entry.startsWith(QStringLiteral(".") + stem)))
            << (folder + u'/' + entry).toStdString();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(input)));
    if (c.option == 2) {
      EXPECT_NE(headOf(input, 4), std::string()) << "the original's name is empty";
    }
  }
}

// Pass three reads what pass two wrote: a recording cut short under it fails the file too.
TEST_F(CutShortInputs, ARecordingCutShortWhilePassThreeReadsItFailsTheFile) {
  const std::string input = file("song.wav");
  writeTaggedSong(input, 60);
  setting(QStringLiteral("output file format"), 0);
  std::string recording;
  // The result's hidden file beside the input is made as pass three begins; pass two's
  // recording is complete by then.
  ASSERT_TRUE(processAndOnCreation({QString::fromStdString(input)}, path(QStringLiteral("files")), ".song_VL", [&](const std::string&) {
    for (const QString& entry : QDir(recordings()).entryList(QDir::Files))
      if (entry.startsWith(QStringLiteral("recording-"))) cutToTenth(recordings().toStdString() + "/" + entry.toStdString());
  })) << stderr_.toStdString();
  EXPECT_EQ(rowReason(stderr_, input), "Input changed while read") << stderr_.toStdString();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file("song_VL.wav"))));
}

// A WAV with a header and no frames gave a 2,473-frame silent result marked "Finished".
TEST_F(RealWorldInputs, AWavWithoutFramesSaysItHoldsNoAudio) {
  for (const bool isFloat : {false, true}) {
    SCOPED_TRACE(isFloat);
    at::PcmData empty{2, 44100, isFloat ? 32u : 16u, isFloat, {}, {}};
    const std::string input = file(isFloat ? "empty-float.wav" : "empty.wav");
    at::writeWav(input, empty);
    for (const int format : {0, 4}) {
      setting(QStringLiteral("output file format"), format);
      ASSERT_TRUE(process({QString::fromStdString(input)})) << stderr_.toStdString();
      EXPECT_EQ(rowReason(stderr_, input), "No audio in file") << stderr_.toStdString();
      const std::string stem = input.substr(0, input.size() - 4);
      EXPECT_FALSE(QFile::exists(QString::fromStdString(stem + "_VL.wav")));
      EXPECT_FALSE(QFile::exists(QString::fromStdString(stem + "_VL.flac")));
    }
  }
}

// A name whose result is longer than the folder holds said "Error: 2" after a numbered search
// to " 10000" that logged "File exists". It is said as what it is, in every output setting; a
// name that fits beside a name taken by a file of the user's still takes the next number; a
// plain name that fits but is taken, whose numbered form does not fit, says so too.
TEST_F(RealWorldInputs, AResultNameTooLongForTheFolderIsSaidAsSuch) {
  struct Setting {
    int format;
    const char* extension;
  };
  for (const Setting s : {Setting{0, "wav"}, Setting{1, "mp3"}, Setting{2, "m4a"}, Setting{3, "aiff"}, Setting{4, "flac"},
                          Setting{5, "wav"}, Setting{6, "m4a"}}) {
    SCOPED_TRACE(s.format);
    setting(QStringLiteral("output file format"), s.format);
    const std::size_t room = 255 - std::strlen("_VL.") - std::strlen(s.extension);
    // One byte too long for the result; the input's own name (".wav") fits.
    const std::string longStem = std::string(room + 1, 'l');
    // Fits exactly, but a file of the user's holds it and " 2" does not fit.
    const std::string fullStem = std::string(room, 'f');
    // Fits with room for a number, and a file of the user's holds the plain name.
    const std::string takenStem = std::string(room - 4, 't');
    for (const std::string& stem : {longStem, fullStem, takenStem}) {
      ASSERT_LE(stem.size() + 4, std::size_t(255));
      QDir files(path(QStringLiteral("files")));
      for (const QString& entry : files.entryList(QDir::Files)) files.remove(entry);
      writeTaggedSong(file((stem + ".wav").c_str()), 2);
      const std::string plain = stem + "_VL." + s.extension;
      if (stem != longStem) {
        QFile user(QString::fromStdString(file(plain.c_str())));
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        user.write("the user's own file");
      }
      ASSERT_TRUE(process({QString::fromStdString(file((stem + ".wav").c_str()))})) << stderr_.toStdString();
      EXPECT_FALSE(stderr_.contains(QStringLiteral("File exists"))) << stderr_.toStdString();
      if (stem == takenStem) {
        EXPECT_EQ(rowReason(stderr_, file((stem + ".wav").c_str())), "") << stderr_.toStdString();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(file((stem + "_VL 2." + s.extension).c_str()))));
      } else {
        EXPECT_EQ(rowReason(stderr_, file((stem + ".wav").c_str())), "Could not write result: file name too long")
            << stderr_.toStdString();
        EXPECT_EQ(files.entryList(QDir::Files | QDir::Hidden).size(), stem == longStem ? 1 : 2)
            << files.entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
      }
      if (stem != longStem) {
        QFile user(QString::fromStdString(file(plain.c_str())));
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), QByteArray("the user's own file"));
      }
    }
  }
}


// ---- Sources whose tags cannot be copied whole, FLAC with bytes after its frames ------------------

// Appends an ID3v1 tag (128 bytes from "TAG") to `where`.
void appendId3v1(const std::string& where, const std::string& title) {
  std::string tag = "TAG" + title;
  tag.resize(128, '\0');
  QFile f(QString::fromStdString(where));
  if (f.open(QIODevice::Append)) f.write(tag.data(), qint64(tag.size()));
}

// Finished work was deleted with "Could not tag result" when the source's tags could not be read
// whole (an ID3v1 tag after a WAV's RIFF form, a Wave64 file named .wav), or when "same as
// input" ran the container's copier on an MP3 or FLAC result (MP3 or FLAC inside MP4, MP3
// inside WAV). The result is kept, with the values that could be read, and a line says so.
TEST_F(RealWorldInputs, ASourceWhoseTagsCannotBeCopiedWholeKeepsItsResult) {
  if (!at::haveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg to make the inputs";
  writeTaggedSong(file("source.wav"), 3);
  const std::string source = at::quote(file("source.wav"));
  // The form is whole, with bytes after it.
  ASSERT_TRUE(at::run("cp " + source + " " + at::quote(file("trailing.wav"))));
  appendId3v1(file("trailing.wav"), "Cut short");
  const std::string meta = " -metadata title='Cut short' ";
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + source + meta + "-f w64 " + at::quote(file("wave64.wav"))));
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + source + meta + "-c:a libmp3lame -b:a 192k -f mp4 " +
                      at::quote(file("mp3inmp4.m4a"))));
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + source + meta + "-c:a flac -strict -2 -f mp4 " +
                      at::quote(file("flacinmp4.m4a"))));
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + source + meta + "-c:a libmp3lame -b:a 192k -f wav " +
                      at::quote(file("mp3inwav.wav"))));
  struct Case {
    const char* input;
    int format;
    const char* result;
  };
  for (const Case c : {Case{"trailing.wav", 0, "trailing_VL.wav"}, Case{"trailing.wav", 5, "trailing_VL.wav"},
                       Case{"trailing.wav", 4, "trailing_VL.flac"}, Case{"wave64.wav", 0, "wave64_VL.wav"},
                       Case{"wave64.wav", 5, "wave64_VL.wav"}, Case{"mp3inmp4.m4a", 5, "mp3inmp4_VL.mp3"},
                       Case{"flacinmp4.m4a", 5, "flacinmp4_VL.flac"}, Case{"mp3inwav.wav", 5, "mp3inwav_VL.mp3"}}) {
    SCOPED_TRACE(std::string(c.input) + " format " + std::to_string(c.format));
    setting(QStringLiteral("output file format"), c.format);
    QFile::remove(QString::fromStdString(file(c.result)));
    ASSERT_TRUE(process({QString::fromStdString(file(c.input))})) << stderr_.toStdString();
    EXPECT_EQ(rowReason(stderr_, file(c.input)), "") << stderr_.toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(file(c.result)))) << stderr_.toStdString();
    const Decoded result = decode(file(c.result));
    EXPECT_GT(result.frames(), std::size_t(44100 * 3 - 2000));
    auto tag = BRVTag::tagAtPath(file(c.result), true);
    ASSERT_TRUE(tag);
    ASSERT_TRUE(tag->brvVelmora());
    EXPECT_TRUE(tag->brvVelmora()->isProcessed());
    // The whole-tag copy of its own format could not run: a line says so.
    if (c.format != 4) {
      EXPECT_TRUE(stderr_.contains(QStringLiteral("the tags of '%1' could not be copied whole").arg(QString::fromStdString(file(c.input)))))
          << stderr_.toStdString();
    }
    // A Wave64 file's tags are read by no tag reader: the result has none of them, and says so.
    if (std::string(c.input) != "wave64.wav") {
      EXPECT_EQ(tag->title(), "Cut short");
    }
  }
}

// A FLAC with an ID3v1 tag appended said "Damaged audio data" in every setting (ffmpeg decodes
// every frame; `flac -t` loses sync only at the tag). It is read to its last frame; an Ogg FLAC
// named .flac ("Not an audio file") is read too.
TEST_F(RealWorldInputs, AFlacWithBytesAfterItsFramesAndAnOggFlacAreReadWhole) {
  if (!at::haveTool("flac")) GTEST_SKIP() << "no flac to make the inputs";
  constexpr std::size_t kFrames = 44100 * 2 + 123;
  const at::PcmData floats = music(kFrames);
  at::PcmData source{2, 44100, 16, false, {}, {}};
  for (const float x : floats.floats) source.ints.push_back(std::int32_t(std::lround(x * 32767.0f)));
  at::writeWav(file("plain.wav"), source);
  ASSERT_TRUE(at::run("flac -s -f -o " + at::quote(file("tagged.flac")) + " " + at::quote(file("plain.wav"))));
  appendId3v1(file("tagged.flac"), "Appended");
  ASSERT_TRUE(at::run("flac -s -f --ogg -o " + at::quote(file("ogg.flac")) + " " + at::quote(file("plain.wav"))));
  struct Setting {
    int format;
    const char* extension;
    bool exact;  // a lossless result of the input's length
  };
  for (const Setting s : {Setting{0, "wav", true}, Setting{1, "mp3", false}, Setting{2, "m4a", false},
                          Setting{3, "aiff", true}, Setting{4, "flac", true}, Setting{5, "flac", true},
                          Setting{6, "m4a", false}}) {
    SCOPED_TRACE(s.format);
    setting(QStringLiteral("output file format"), s.format);
    for (const char* stem : {"tagged", "ogg"}) QFile::remove(QString::fromStdString(file((std::string(stem) + "_VL." + s.extension).c_str())));
    ASSERT_TRUE(process({QString::fromStdString(file("tagged.flac")), QString::fromStdString(file("ogg.flac"))}))
        << stderr_.toStdString();
    for (const char* stem : {"tagged", "ogg"}) {
      SCOPED_TRACE(stem);
      EXPECT_EQ(rowReason(stderr_, file((std::string(stem) + ".flac").c_str())), "") << stderr_.toStdString();
      const Decoded result = decode(file((std::string(stem) + "_VL." + s.extension).c_str()));
      if (s.exact)
        EXPECT_EQ(result.frames(), kFrames);
      else
        EXPECT_GT(result.frames(), kFrames - 3000);
      if (std::string(s.extension) == "flac") {
        // A FLAC result ends with its last frame: the appended tag's values are in its comment.
        const std::string result = file((std::string(stem) + "_VL.flac").c_str());
        EXPECT_TRUE(at::run("flac -s -t " + at::quote(result))) << "flac -t refuses " << result;
        if (std::string(stem) == "tagged") {
          auto tag = BRVTag::tagAtPath(result, true);
          ASSERT_TRUE(tag);
          EXPECT_EQ(tag->title(), "Appended");
        }
      }
    }
  }
}


// ---- Label and recording code; the AAC setting beside "same as input" ------------------------------

// The text of `command`'s output, "" when it fails.
std::string outputOf(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

// A FLAC's LABEL and ISRC reached no other format (its own MYFIELD did): they go to TPUB and
// TSRC, and to the MP4 and FLAC forms of the same names.
TEST_F(RealWorldInputs, AFlacsLabelAndRecordingCodeReachEveryFormat) {
  if (!at::haveTool("flac") || !at::haveTool("ffprobe")) GTEST_SKIP() << "no flac or ffprobe";
  writeTaggedSong(file("plain.wav"), 2);
  ASSERT_TRUE(at::run("flac -s -f -T LABEL=Quarry\\ Records -T ISRC=GBAYE0601498 -T MYFIELD=mine -o " +
                      at::quote(file("labelled.flac")) + " " + at::quote(file("plain.wav"))));
  struct Setting {
    int format;
    const char* extension;
  };
  for (const Setting s : {Setting{0, "wav"}, Setting{1, "mp3"}, Setting{2, "m4a"}, Setting{3, "aiff"}, Setting{4, "flac"},
                          Setting{6, "m4a"}}) {
    SCOPED_TRACE(s.format);
    setting(QStringLiteral("output file format"), s.format);
    const std::string result = file((std::string("labelled_VL.") + s.extension).c_str());
    QFile::remove(QString::fromStdString(result));
    ASSERT_TRUE(process({QString::fromStdString(file("labelled.flac"))})) << stderr_.toStdString();
    ASSERT_EQ(rowReason(stderr_, file("labelled.flac")), "") << stderr_.toStdString();
    // ffprobe names the fields in each container's own way; the values are what count. (It
    // reads no ID3 chunk of a WAV: that one is read here.)
    std::string tags = outputOf("ffprobe -v error -show_entries format_tags -of flat " + at::quote(result));
    if (s.format == 0) {
      TagLib::RIFF::WAV::File wav(result.c_str());
      ASSERT_TRUE(wav.isValid() && wav.hasID3v2Tag());
      for (const char* id : {"TPUB", "TSRC", "TXXX"})
        for (const auto* frame : wav.ID3v2Tag()->frameList(id))
          tags += std::string(id == std::string("TPUB") ? "publisher=" : id == std::string("TSRC") ? "TSRC=" : "TXXX=") +
                  frame->toString().to8Bit(true) + "\n";
    }
    EXPECT_NE(tags.find("Quarry Records"), std::string::npos) << tags;
    EXPECT_NE(tags.find("GBAYE0601498"), std::string::npos) << tags;
    EXPECT_NE(tags.find("mine"), std::string::npos) << tags;
    if (s.format == 0 || s.format == 1 || s.format == 3) {
      std::string lower = tags;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      // As TPUB and TSRC (ffprobe's "publisher" and "TSRC"), not as user text named LABEL.
      EXPECT_NE(lower.find("publisher"), std::string::npos) << tags;
      EXPECT_NE(lower.find("tsrc"), std::string::npos) << tags;
    }
  }
}

// The "AAC" setting dropped an M4A's chapters and a DJ program's freeform item that "same as
// input" kept for the same AAC input: the two write the same file and keep the same.
TEST_F(RealWorldInputs, TheAacSettingKeepsWhatSameAsInputKeepsForAnAacInput) {
  if (!at::haveTool("ffmpeg") || !at::haveTool("ffprobe")) GTEST_SKIP() << "no ffmpeg or ffprobe";
  writeTaggedSong(file("plain.wav"), 4);
  {
    QFile chapters(path(QStringLiteral("files/chapters.txt")));
    ASSERT_TRUE(chapters.open(QIODevice::WriteOnly));
    chapters.write(";FFMETADATA1\ntitle=Chaptered\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n");
  }
  ASSERT_TRUE(at::run("ffmpeg -nostdin -v error -y -i " + at::quote(file("plain.wav")) + " -i " +
                      at::quote(file("chapters.txt")) + " -map_metadata 1 -map_chapters 1 -c:a aac -b:a 192k " +
                      at::quote(file("chaptered.m4a"))));
  {
    TagLib::MP4::File m4a(file("chaptered.m4a").c_str());
    ASSERT_TRUE(m4a.isValid() && m4a.tag());
    m4a.tag()->setItem("----:com.serato.dj:markers", TagLib::MP4::Item(TagLib::StringList("cue 1 at 0.5")));
    ASSERT_TRUE(m4a.save());
  }
  const auto chapterCount = [](const std::string& where) {
    const std::string text = outputOf("ffprobe -v error -show_chapters -of csv=p=0 " + at::quote(where));
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_EQ(chapterCount(file("chaptered.m4a")), 2);
  for (const int format : {5, 6}) {
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    QFile::remove(QString::fromStdString(file("chaptered_VL.m4a")));
    ASSERT_TRUE(process({QString::fromStdString(file("chaptered.m4a"))})) << stderr_.toStdString();
    ASSERT_EQ(rowReason(stderr_, file("chaptered.m4a")), "") << stderr_.toStdString();
    EXPECT_EQ(chapterCount(file("chaptered_VL.m4a")), 2);
    TagLib::MP4::File result(file("chaptered_VL.m4a").c_str());
    ASSERT_TRUE(result.isValid() && result.tag());
    ASSERT_TRUE(result.tag()->contains("----:com.serato.dj:markers"));
    EXPECT_EQ(result.tag()->item("----:com.serato.dj:markers").toStringList().toString(), "cue 1 at 0.5");
  }
}


// ---- Flat tops rebuilt at the input's ceiling, and only there --------------------------------------

// Runs of three or more equal samples at the largest magnitude of `samples` (each channel on its
// own): the flat tops clipping leaves.
std::size_t flatTopsAtCeiling(const std::vector<float>& samples, unsigned channels) {
  float ceiling = 0;
  for (const float v : samples) ceiling = std::max(ceiling, std::fabs(v));
  std::size_t runs = 0;
  for (unsigned c = 0; c < channels; ++c) {
    std::size_t length = 0;
    float value = 0;
    for (std::size_t i = c; i < samples.size(); i += channels) {
      length = samples[i] == value ? length + 1 : 1;
      value = samples[i];
      if (length == 3 && std::fabs(value) >= ceiling * (1.0f - 1e-4f)) ++runs;
    }
  }
  return runs;
}

// A float master that was never clipped: a quiet bed and hits whose peaks reach from just past
// full scale to +6 dBFS, their tops rounded and rippled by the upper partials (no two equal
// samples anywhere near the top).
at::PcmData intactMaster(std::size_t frames) {
  at::PcmData d{2, 44100, 32, true, {}, {}};
  std::uint32_t seed = 7;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = double(f) / 44100.0;
    const int hit = int(t / 0.25);
    const double inHit = std::fmod(t, 0.25);
    const double amplitude = hit % 5 == 0 ? 2.0 : 1.004 + 0.003 * double((hit * 7) % 10);
    const double envelope = inHit < 0.04 ? std::pow(std::sin(M_PI * inHit / 0.04), 0.25) : 0.0;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.002;
    const double x = 0.08 * std::sin(2 * M_PI * 220.0 * t) +
                     envelope * amplitude * (0.97 * std::sin(2 * M_PI * 100.0 * t) + 0.03 * std::sin(2 * M_PI * 2900.0 * t)) +
                     noise;
    d.floats.push_back(float(x));
    d.floats.push_back(float(0.98 * x));
  }
  return d;
}

// The "fixed peaks" entry of the batch log for the file `name`.
std::string fixedPeaksEntry(const QString& logs, const char* name) {
  const QString key = QStringLiteral("\"fixed peaks\" = ");
  const qsizetype file = logs.lastIndexOf(QStringLiteral("File '%1'").arg(QLatin1String(name)));
  const qsizetype at = file < 0 ? -1 : logs.indexOf(key, file);
  if (at < 0) return {};
  QString value = logs.mid(at + key.size()).section(u';', 0, 0);
  if (value.startsWith(u'"')) value = value.mid(1).chopped(1);
  return value.toStdString();
}

// Music clipped at full scale was repaired; clipped and then lowered to 0.9 or 0.7 (a master
// turned down before release, its loudness inside the template's repair window) it said "fixed
// peaks None" with every flat top bit-equal, while a float master with intact peaks to +6 dBFS
// said "fixed peaks 13". Flat tops at the input's own ceiling are rebuilt where the detector
// can be set to them, said where it cannot; intact peaks are never rebuilt.
TEST_F(RealWorldInputs, FlatTopsAreRebuiltAtTheInputsCeilingAndIntactPeaksNever) {
  constexpr std::size_t kFrames = 44100 * 6;
  // About -5 dB loud at full scale: inside the repair window of the template (-16 to -4 dB).
  const at::PcmData loud = music(kFrames, 1.15);
  setting(QStringLiteral("output file format"), 0);
  struct Case {
    const char* name;
    double gain;  // after clipping at full scale; 0: not clipped at all (the float master at 2.0)
    bool isFloat;
  };
  for (const Case c : {Case{"clip10-int.wav", 1.0, false}, Case{"clip10-float.wav", 1.0, true},
                       Case{"clip097-int.wav", 0.97, false}, Case{"clip097-float.wav", 0.97, true},
                       Case{"clip09-int.wav", 0.9, false}, Case{"clip09-float.wav", 0.9, true},
                       Case{"clip07-int.wav", 0.7, false}, Case{"clip07-float.wav", 0.7, true},
                       Case{"master6db-float.wav", 0.0, true}}) {
    SCOPED_TRACE(c.name);
    at::PcmData input{2, 44100, c.isFloat ? 32u : 16u, c.isFloat, {}, {}};
    std::vector<float> samples;
    const at::PcmData source = c.gain == 0.0 ? intactMaster(kFrames) : loud;
    for (const float x : source.floats) {
      const float clipped = c.gain == 0.0 ? x : float(std::clamp(double(x), -1.0, 1.0) * c.gain);
      if (c.isFloat) {
        input.floats.push_back(clipped);
        samples.push_back(clipped);
      } else {
        const std::int32_t q = std::int32_t(std::lround(std::clamp(double(clipped) * 32768.0, -32768.0, 32767.0)));
        input.ints.push_back(q);
        samples.push_back(float(q) / 32768.0f);
      }
    }
    const std::size_t before = flatTopsAtCeiling(samples, 2);
    at::writeWav(file(c.name), input);
    ASSERT_TRUE(process({QString::fromStdString(file(c.name))})) << stderr_.toStdString();
    ASSERT_EQ(rowReason(stderr_, file(c.name)), "") << stderr_.toStdString();
    const std::string entry = fixedPeaksEntry(batchLogs(), c.name);
    const std::string resultName = std::string(c.name).substr(0, std::strlen(c.name) - 4) + "_VL.wav";
    const Decoded result = decode(file(resultName.c_str()));
    const std::size_t after = flatTopsAtCeiling(result.samples, 2);
    std::printf("%-20s flat tops in the input %5zu, \"fixed peaks\" = %s, flat tops at the result's ceiling %zu\n", c.name,
                before, entry.c_str(), after);
    if (c.gain == 0.0) {
      EXPECT_EQ(before, std::size_t(0));
      EXPECT_EQ(entry, "None");
    } else if (c.gain >= 0.95) {
      // Full scale, or a little below it where the detector can be set to the tops' level.
      ASSERT_GT(before, std::size_t(100));
      EXPECT_NE(entry.rfind("None", 0), 0u) << entry;
      EXPECT_GE(std::atol(entry.c_str()), long(before / 2)) << entry;
      EXPECT_LT(after, before / 2);
    } else {
      ASSERT_GT(before, std::size_t(100));
      const std::string level = c.gain == 0.9 ? "-0.9" : "-3.1";
      EXPECT_EQ(entry, "None, " + std::to_string(before) + " flat tops at " + level +
                           " dBFS left (the repair works from -0.4 dBFS up)");
    }
  }
}


// ---- A name saved by the user while the result is written -------------------------------------------

// A file the user saved at the result's name while the result was written gave "Error: 2" and
// the result was dropped. The result takes the next free name then, and a numbered name is
// taken only while still free, so nothing saved in between is replaced: the plain name, and a
// numbered name the result was to take because a file of the user's held the plain one.
TEST_F(CutShortInputs, ANameTheUserSavesWhileTheResultIsWrittenIsKeptAndTheResultTakesTheNext) {
  setting(QStringLiteral("output file format"), 0);
  for (const bool plainHeld : {false, true}) {
    SCOPED_TRACE(plainHeld);
    QDir files(path(QStringLiteral("files")));
    for (const QString& entry : files.entryList(QDir::Files | QDir::Hidden)) files.remove(entry);
    const std::string input = file("song.wav");
    writeTaggedSong(input, 20);
    const auto save = [&](const char* name, const char* text) {
      QFile user(QString::fromStdString(file(name)));
      if (user.open(QIODevice::WriteOnly)) user.write(text);
    };
    if (plainHeld) save("song_VL.wav", "held before");
    const char* savedMeanwhile = plainHeld ? "song_VL 2.wav" : "song_VL.wav";
    // The result's hidden file is made as pass three begins; it takes its name at the end.
    ASSERT_TRUE(processAndOnCreation({QString::fromStdString(input)}, path(QStringLiteral("files")), ".song_VL",
                                     [&](const std::string&) { save(savedMeanwhile, "saved meanwhile"); }))
        << stderr_.toStdString();
    EXPECT_EQ(rowReason(stderr_, input), "") << stderr_.toStdString();
    const std::string result = file(plainHeld ? "song_VL 3.wav" : "song_VL 2.wav");
    EXPECT_EQ(decode(result).frames(), std::size_t(44100 * 20)) << stderr_.toStdString();
    QFile kept(QString::fromStdString(file(savedMeanwhile)));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("saved meanwhile"));
    if (plainHeld) {
      QFile before(QString::fromStdString(file("song_VL.wav")));
      ASSERT_TRUE(before.open(QIODevice::ReadOnly));
      EXPECT_EQ(before.readAll(), QByteArray("held before"));
    }
    auto tag = BRVTag::tagAtPath(result, true);
    ASSERT_TRUE(tag && tag->brvVelmora());
    EXPECT_TRUE(tag->brvVelmora()->isProcessed());
  }
}


// A result the user re-tagged was replaced without a word when its input was processed again:
// the stamp says the application made the file, not that it is still as made. A result still as
// written is replaced; one changed since keeps its name, and the new result takes the next.
TEST_F(RealWorldInputs, AResultTheUserEditedIsKeptWhenItsInputIsProcessedAgain) {
  for (const int format : {0, 4}) {
    SCOPED_TRACE(format);
    setting(QStringLiteral("output file format"), format);
    const std::string extension = format == 0 ? "wav" : "flac";
    QDir files(path(QStringLiteral("files")));
    for (const QString& entry : files.entryList(QDir::Files | QDir::Hidden)) files.remove(entry);
    const std::string input = file("song.wav");
    writeTaggedSong(input, 2);
    const std::string result = file(("song_VL." + extension).c_str());
    ASSERT_TRUE(process({QString::fromStdString(input)})) << stderr_.toStdString();
    struct stat first {};
    ASSERT_EQ(::stat(result.c_str(), &first), 0);
    // Processed again untouched: replaced, under its own name.
    ASSERT_TRUE(process({QString::fromStdString(input)})) << stderr_.toStdString();
    struct stat second {};
    ASSERT_EQ(::stat(result.c_str(), &second), 0);
    EXPECT_NE(second.st_ino, first.st_ino) << "the unchanged result was not written again";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file(("song_VL 2." + extension).c_str()))));
    // The user gives it a title of his own.
    {
      auto tag = BRVTag::tagAtPath(result);
      ASSERT_TRUE(tag);
      tag->setTitle("My own title");
      ASSERT_TRUE(tag->save(nullptr));
    }
    ASSERT_TRUE(process({QString::fromStdString(input)})) << stderr_.toStdString();
    EXPECT_EQ(rowReason(stderr_, input), "") << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("was changed since Velmora wrote it"))) << stderr_.toStdString();
    auto edited = BRVTag::tagAtPath(result, true);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->title(), "My own title");
    const std::string next = file(("song_VL 2." + extension).c_str());
    auto fresh = BRVTag::tagAtPath(next, true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->title(), "Cut short");
  }
}


// The AAC result of a 37.8 kHz input came out at 32 kHz without a word in the row's
// information: the change is said there, and only where the rate changed.
TEST_F(RealWorldInputs, AnAacResultAtAnotherRateThanItsInputSaysSo) {
  at::PcmData odd = music(37800 * 2);
  odd.rate = 37800;
  at::writeWav(file("r37800.wav"), odd);
  at::writeWav(file("r44100.wav"), music(44100 * 2));
  setting(QStringLiteral("output file format"), 6);
  ASSERT_TRUE(process({QString::fromStdString(file("r37800.wav")), QString::fromStdString(file("r44100.wav"))}))
      << stderr_.toStdString();
  const QString logs = batchLogs();
  const auto entryOf = [&](const char* name) {
    const qsizetype at = logs.lastIndexOf(QStringLiteral("File '%1'").arg(QLatin1String(name)));
    const qsizetype end = at < 0 ? -1 : logs.indexOf(QStringLiteral("File '"), at + 1);
    return at < 0 ? QString() : logs.mid(at, end < 0 ? -1 : end - at);
  };
  EXPECT_TRUE(entryOf("r37800.wav").contains(QStringLiteral("\"sample rate\" = \"37800 Hz to 32000 Hz\";"))) << logs.toStdString();
  EXPECT_FALSE(entryOf("r44100.wav").contains(QStringLiteral("\"sample rate\""))) << logs.toStdString();
}

}  // namespace
