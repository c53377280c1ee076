// The real application, started as a user starts it, with tagged files of the six formats on its
// command line: each result keeps its input's title, artist, album, year, comment and cover (its
// bytes, type and description), carries the own tag, gains no key the input never had and no
// value twice, and names its own encoder; a copy of a result renamed without "_VL" and added
// again is already processed.
#include "AppDriver.h"
#include "TaggedAudio.h"

#include <vlpipeline/TagServices.h>

#include <BRVAudio/BRVLameInfoHeader.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace tagged_audio;
using vl::ui::test::AppDriver;

// The result next to the input: "<stem>_VL.<any extension>".
QString resultOf(const QString& input) {
  const QFileInfo in(input);
  const QStringList found =
      in.dir().entryList({in.completeBaseName() + QStringLiteral("_VL.*")}, QDir::Files, QDir::Name);
  return found.isEmpty() ? QString() : in.dir().filePath(found.front());
}

// The keys a result of the format carries without any copy: the own tag alone, stamped on an
// untagged file of that format.
std::map<std::string, std::string> ownTagKeys(const QString& folder, const Format& format,
                                              vl::pipeline::FileItemServices& tags) {
  const std::string bare = (folder + QStringLiteral("/bare.") + QString::fromLatin1(format.extension)).toStdString();
  std::string error;
  if (!makeAudio(bare, format, 0.1) || !tags.saveVelmoraTag(bare, {std::nullopt, true}, &error)) return {};
  auto keys = propertiesOf(bare);
  std::remove(bare.c_str());
  return keys;
}

const Format& formatWithSetting(int setting) {
  for (const Format& f : formats())
    if (f.setting == setting) return f;
  return formats().front();
}

// The value of "output file format": 5 keeps each input's format (the whole-tag copies); 0, 1
// and 4 make every result a WAV, MP3 or FLAC file (the value copy, the MP4 to ID3 mapping, and
// the whole-tag copy for the input of that format).
class VelmoraApp : public ::testing::TestWithParam<int> {};

TEST_P(VelmoraApp, ResultsKeepTagsAndCoverAndARenamedResultIsAlreadyProcessed) {
  const int outputFormat = GetParam();
  AppDriver app(QStringLiteral(VL_APP_CONTENTS_DIR));
  ASSERT_TRUE(app.valid()) << app.binary().toStdString();
  app.settings().setInteger("output option", 1);  // results next to their inputs
  app.settings().setInteger("output file format", outputFormat);
  // An average rate: the MP3 input (a constant rate, "Info") must not lend its marker.
  app.settings().setInteger("mp3 encoding", 1);

  const QString music = app.folder("Music");
  const Bytes cover = makeCover(music.toStdString());
  ASSERT_FALSE(cover.empty());
  QStringList inputs;
  for (const Format& format : formats()) {
    const QString path = music + QStringLiteral("/Track %1.%2").arg(QString::fromLatin1(format.name),
                                                                    QString::fromLatin1(format.extension));
    ASSERT_TRUE(makeAudio(path.toStdString(), format)) << format.name;
    ASSERT_TRUE(tagFile(path.toStdString(), cover)) << format.name;
    inputs << path;
  }
  QFile::remove(music + QStringLiteral("/cover.jpg"));

  ASSERT_TRUE(app.start(inputs)) << app.output().toStdString();
  ASSERT_TRUE(app.startBatch()) << app.trace().toStdString() << app.output().toStdString();
  ASSERT_TRUE(app.waitFor([&] { return app.finishedBatches() == 1; }, std::chrono::seconds(120)))
      << app.logs().toStdString() << app.output().toStdString();

  auto tags = vl::pipeline::makeTagFileItemServices();
  for (int i = 0; i < inputs.size(); ++i) {
    const QString& input = inputs[i];
    SCOPED_TRACE(input.toStdString());
    const QString result = resultOf(input);
    ASSERT_FALSE(result.isEmpty()) << app.logEntry(QStringLiteral("Finished File '%1'").arg(QFileInfo(input).fileName()))
                                          .toStdString();
    const Format& resultFormat = outputFormat == 5 ? formats()[std::size_t(i)] : formatWithSetting(outputFormat);
    EXPECT_EQ(QFileInfo(result).suffix(), QString::fromLatin1(resultFormat.extension));
    const auto allowed = ownTagKeys(app.home(), resultFormat, *tags);
    EXPECT_EQ(joined(tagProblems(input.toStdString(), result.toStdString(), allowed)), "");
    if (resultFormat.setting == 1) {
      // The information frame tells this stream's kind and names the encoder that wrote it.
      const BRVLameInfoHeader header = BRVLameInfoHeaderLoad(result.toStdString().c_str());
      EXPECT_TRUE(header.hasXingHeader) << "an average rate";
      EXPECT_EQ(std::string(header.lameTag, 4), "LAME");
    }
    const auto own = tags->readVelmoraTag(result.toStdString());
    ASSERT_TRUE(own) << "no own tag";
    EXPECT_TRUE(own->isProcessed);
  }

  // A result under a name without "_VL", added to the list again by a second start (processing
  // was started once, so it starts on its own): the own tag says it is processed, and nothing new
  // is written.
  const QString flacResult = resultOf(inputs.last());
  ASSERT_FALSE(flacResult.isEmpty());
  const QString renamedName = QStringLiteral("Renamed Copy.") + QFileInfo(flacResult).suffix();
  const QString renamed = music + u'/' + renamedName;
  ASSERT_TRUE(QFile::copy(flacResult, renamed));
  ASSERT_TRUE(app.handOver({renamed}));
  ASSERT_TRUE(app.waitFor([&] { return app.finishedBatches() == 2; })) << app.logs().toStdString();
  const QString entry = app.logEntry(QStringLiteral("Finished File '%1'").arg(renamedName));
  // Error 1 is what the row shows as "Already Processed".
  EXPECT_TRUE(entry.contains(QStringLiteral("\n    error = 1;\n"))) << entry.toStdString();
  EXPECT_TRUE(resultOf(renamed).isEmpty());
  EXPECT_EQ(app.quit(), 0) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(OutputFormats, VelmoraApp, ::testing::Values(5, 0, 1, 4), [](const auto& info) {
  return info.param == 5 ? std::string("InputsOwn") : std::string(formatWithSetting(info.param).name);
});

// The RIFF chunks of a WAV file, as (id, data), in order.
std::vector<std::pair<std::string, Bytes>> chunksOf(const std::string& path) {
  const Bytes file = readBytes(path);
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size = std::size_t(file[at + 4]) | std::size_t(file[at + 5]) << 8 |
                             std::size_t(file[at + 6]) << 16 | std::size_t(file[at + 7]) << 24;
    if (at + 8 + size > file.size()) break;
    chunks.emplace_back(std::string(file.begin() + long(at), file.begin() + long(at) + 4),
                        Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size)));
    at += 8 + size + size % 2;
  }
  return chunks;
}

// Replacing originals with WAV results failed every file: the result, stamped once, refused the
// second stamp that names its backup, and the original was put back.
TEST(VelmoraAppWav, ReplacingAnOriginalWithAWavResultStampsItWithItsBackup) {
  AppDriver app(QStringLiteral(VL_APP_CONTENTS_DIR));
  ASSERT_TRUE(app.valid()) << app.binary().toStdString();
  const QString backups = app.folder("Backups");
  QDir().mkpath(backups);
  app.settings().setInteger("output option", 2);
  app.settings().setString("backup folder bookmark", backups.toStdString());
  app.settings().setInteger("output file format", 0);
  const QString music = app.folder("Music");
  const Bytes cover = makeCover(music.toStdString());
  QFile::remove(music + QStringLiteral("/cover.jpg"));
  QStringList inputs;
  for (const char* name : {"WAV", "MP3"}) {
    const auto format = std::find_if(formats().begin(), formats().end(), [&](const Format& f) { return std::string(f.name) == name; });
    const QString path = music + QStringLiteral("/Track %1.%2").arg(QString::fromLatin1(name), QString::fromLatin1(format->extension));
    ASSERT_TRUE(makeAudio(path.toStdString(), *format));
    ASSERT_TRUE(tagFile(path.toStdString(), cover));
    inputs << path;
  }
  const Bytes original = readBytes(inputs.front().toStdString());
  ASSERT_TRUE(app.start(inputs)) << app.output().toStdString();
  ASSERT_TRUE(app.startBatch()) << app.trace().toStdString() << app.output().toStdString();
  ASSERT_TRUE(app.waitFor([&] { return app.finishedBatches() == 1; }, std::chrono::seconds(120)))
      << app.logs().toStdString() << app.output().toStdString();
  auto tags = vl::pipeline::makeTagFileItemServices();
  for (const QString& input : inputs) {
    SCOPED_TRACE(input.toStdString());
    const QFileInfo in(input);
    const QString result = music + u'/' + in.completeBaseName() + QStringLiteral(".wav");
    // The row names the file in the original's place.
    const QString entry = app.logEntry(QStringLiteral("Finished File '%1'").arg(QFileInfo(result).fileName()));
    EXPECT_TRUE(entry.contains(QStringLiteral("\n    error = 0;\n"))) << entry.toStdString() << app.output().toStdString();
    const auto own = tags->readVelmoraTag(result.toStdString());
    ASSERT_TRUE(own) << "no own tag";
    EXPECT_TRUE(own->isProcessed);
    EXPECT_EQ(own->backupFileName, (backups + u'/' + in.fileName()).toStdString());
    EXPECT_TRUE(QFile::exists(backups + u'/' + in.fileName())) << "the original is in the backup folder";
    std::size_t stamps = 0;
    for (const auto& chunk : chunksOf(result.toStdString())) stamps += chunk.first == "VLMR";
    EXPECT_EQ(stamps, 1u);
  }
  EXPECT_EQ(readBytes((backups + QStringLiteral("/Track WAV.wav")).toStdString()), original);
  EXPECT_EQ(app.quit(), 0) << app.output().toStdString();
}

// A WAV file whose only list holds the labels of its cue points (an associated-data list, as
// sound editors write one) keeps it in its result: the copy took only INFO lists, and with
// nothing else to copy saved nothing.
TEST(VelmoraAppWav, AResultKeepsTheInputsListOfCueLabels) {
  AppDriver app(QStringLiteral(VL_APP_CONTENTS_DIR));
  ASSERT_TRUE(app.valid()) << app.binary().toStdString();
  app.settings().setInteger("output option", 1);
  app.settings().setInteger("output file format", 5);
  const QString music = app.folder("Music");
  const std::string input = (music + QStringLiteral("/Cues.wav")).toStdString();
  ASSERT_TRUE(makeAudio(input, formats().front()));
  // The list goes before the sound data, where editors put it.
  Bytes labels = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 9, 0, 0, 0, 1, 0, 0, 0, 'D', 'r', 'o', 'p', 0, 0};
  Bytes file = readBytes(input);
  std::size_t dataAt = 12;
  while (dataAt + 8 <= file.size() && std::string(file.begin() + long(dataAt), file.begin() + long(dataAt) + 4) != "data")
    dataAt += 8 + (std::size_t(file[dataAt + 4]) | std::size_t(file[dataAt + 5]) << 8 |
                   std::size_t(file[dataAt + 6]) << 16 | std::size_t(file[dataAt + 7]) << 24);
  ASSERT_LT(dataAt, file.size());
  const std::uint32_t size = std::uint32_t(labels.size());
  Bytes list = {'L', 'I', 'S', 'T', std::uint8_t(size), std::uint8_t(size >> 8), 0, 0};
  list.insert(list.end(), labels.begin(), labels.end());
  file.insert(file.begin() + long(dataAt), list.begin(), list.end());
  const std::uint32_t riff = std::uint32_t(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + std::size_t(i)] = std::uint8_t(riff >> (8 * i));
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }

  ASSERT_TRUE(app.start({QString::fromStdString(input)})) << app.output().toStdString();
  ASSERT_TRUE(app.startBatch()) << app.trace().toStdString() << app.output().toStdString();
  ASSERT_TRUE(app.waitFor([&] { return app.finishedBatches() == 1; }, std::chrono::seconds(120)))
      << app.logs().toStdString();
  const QString result = resultOf(QString::fromStdString(input));
  ASSERT_FALSE(result.isEmpty()) << app.logEntry(QStringLiteral("Finished File 'Cues.wav'")).toStdString();
  std::vector<Bytes> adtl;
  for (const auto& [id, data] : chunksOf(result.toStdString()))
    if (id == "LIST" && data.size() >= 4 && std::string(data.begin(), data.begin() + 4) == "adtl") adtl.push_back(data);
  EXPECT_EQ(adtl, std::vector<Bytes>{labels});
  EXPECT_EQ(app.quit(), 0) << app.output().toStdString();
}

}  // namespace
