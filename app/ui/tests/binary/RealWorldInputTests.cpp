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
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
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

}  // namespace
