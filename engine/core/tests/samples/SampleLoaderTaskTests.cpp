/*
 * Runs SampleLoaderTask on the test's own thread and then reads its state, message and public
 * result members. Inputs are mostly byte strings from the fixtures; the path and browser tests
 * first write real files under dataHome(). The later tests leave the task aside and check the
 * artist lookup that opens a file only for its metadata, the sample browser that shows that
 * artist, and the small chunk and file-filter helpers.
 */
#include "SampleFixtures.h"
#include "TestSupport.h"

#include <corvessa/presets/BrowserOperations.h>
#include <corvessa/samples/SampleLoaderTask.h>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa {
namespace {

using namespace test;

std::string markerWav(const std::string& marker, std::int32_t frames, int channels = 1) {
  // Silence is enough here, since only the frame count, channel count and marker text matter to
  // the layout. An empty marker leaves the chunk out altogether.
  const std::string data(static_cast<std::size_t>(frames) * 2 * static_cast<std::size_t>(channels), '\0');
  return riff(chunkLe("fmt ", fmtBody(1, channels, 44100, 16)) + chunkLe("data", data) +
              (marker.empty() ? std::string() : chunkLe("clm ", marker)));
}

TEST(SampleLoaderTask, InputsAndTheirFailures) {
  SampleLoaderTask none{std::string()};
  none.runSynchronously();
  EXPECT_EQ(none.getState(), Task::Failed);
  EXPECT_EQ(none.getErrorMessage(), L"No data available-");

  // A path that cannot be opened ends in the same message as unknown content, because detection
  // reports both as Unknown.
  SampleLoaderTask missing{std::filesystem::path("/nonexistent/sample.flac")};
  missing.runSynchronously();
  EXPECT_EQ(missing.getState(), Task::Failed);
  EXPECT_EQ(missing.getErrorMessage(), L"Unrecognized sample format.");

  // This one is recognised as WAV and refused by the reader, so the task has to pass on the
  // reader's message and keep its results at their defaults.
  SampleLoaderTask broken{riff(chunkLe("fmt ", fmtBody(2, 1, 44100, 4)) + chunkLe("data", "ab"))};
  broken.runSynchronously();
  EXPECT_EQ(broken.getState(), Task::Failed);
  EXPECT_EQ(broken.getErrorMessage(), L"Unsupported WAV data format '2'.");
  EXPECT_EQ(broken.info, SampleFileInfo{});
  EXPECT_EQ(broken.sample.data(), nullptr);
}

TEST(SampleLoaderTask, BytesPathAndStreamGiveTheSameResult) {
  // The channel number shifts the phase, so the two channels hold different values and a mix-up
  // between the sources would show.
  const SampleData sine = makeSample(300, 2, 48000, [](int c, int f) { return 0.5 * std::sin(0.1 * f + c); });
  const std::string flac = writeFlacFile(sine, 24, L"Ann", {}, SampleLoopInfo());
  const auto path = dataHome() / "loader" / "a.flac";
  writeFile(path, flac);
  SampleLoaderTask fromBytes{flac};
  SampleLoaderTask fromPath{path};
  SampleLoaderTask fromStream{std::unique_ptr<std::istream>(new std::istringstream(flac))};
  // fromBytes has to run first, because the comparison below reads its sample for each of the
  // three tasks.
  for (SampleLoaderTask* t : {&fromBytes, &fromPath, &fromStream}) {
    t->runSynchronously();
    ASSERT_EQ(t->getState(), Task::Done) << std::string(t->getErrorMessage().begin(), t->getErrorMessage().end());
    // The leading 2 stands for FLAC; the reader tests expect 1 for WAV and 4 for AIFF.
    EXPECT_EQ(t->info, (SampleFileInfo{2, 300, 2, 24, 48000.0f}));
    EXPECT_EQ(t->artist, L"Ann");
    ASSERT_EQ(t->sample.frameCount(), 300);
    // 300 frames of 2 channels make 600 stored values.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(t->sample.data()[i], fromBytes.sample.data()[i]);
  }
}

TEST(SampleLoaderTask, WavetableFileFillsOnlyTheSample) {
  std::string data;
  for (int i = 0; i < 2048; ++i) data += le32(0);
  // 2048 four-byte floats make the 8192 data bytes that the reader accepts. The chunks follow
  // eight extra bytes and carry no padding.
  const std::string file = chunkLe("QRWT", std::string(8, '\0') + chunkLe("fmt ", le32(1), false) + chunkLe("data", data, false), false);
  SampleLoaderTask task{file};
  task.runSynchronously();
  ASSERT_EQ(task.getState(), Task::Done);
  EXPECT_EQ(task.sample.frameCount(), 2048);
  EXPECT_EQ(task.info, SampleFileInfo{});
  EXPECT_TRUE(task.chunks.empty());
  EXPECT_TRUE(task.artist.empty());
  EXPECT_EQ(task.loop, SampleLoopInfo{});
  EXPECT_EQ(task.wavetableFrameSize().frameSize, 0);
}

TEST(SampleLoaderTask, WavetableLayoutFromTheMarkerChunk) {
  // After the prefix comes the frame size, and the character at index 8 picks the mode: '1' gives
  // 1, '2' and '4' give 2, '9' gives 0. In "<!>256 020000" index 8 is the '2', not the '0' before
  // it. "<!> +64" ends before index 8 and gives 0. Without a usable marker, a mono file of 524288
  // = 256 * 2048 frames still counts as a table of 2048; a stereo one does not.
  struct Case {
    const char* name;
    std::string file;
    std::int32_t frameSize, mode;
  } cases[] = {
      {"2048 linear", markerWav("<!>2048 1", 4), 2048, 1},
      {"256 mode from index 8", markerWav("<!>256 020000", 4), 256, 2},
      {"morph 4", markerWav("<!>2048 40000000 credit", 4), 2048, 2},
      {"no interpolation", markerWav("<!>1024 90000000", 4), 1024, 0},
      {"spaces and sign", markerWav("<!> +64", 4), 64, 0},
      {"mono full table", markerWav("", 524288), 2048, 0},
      {"stereo full table", markerWav("", 524288, 2), 0, 0},
      {"no prefix, mono full table", markerWav("2048 1", 524288), 2048, 0},
      {"zero frame size", markerWav("<!>0 1", 8), 0, 0},
      {"negative frame size", markerWav("<!>-5 1", 8), 0, 0},
  };
  for (const Case& c : cases) {
    SampleLoaderTask task{c.file};
    task.runSynchronously();
    // A bad marker does not fail the load; it only yields a frame size of 0.
    ASSERT_EQ(task.getState(), Task::Done) << c.name;
    const auto layout = task.wavetableFrameSize();
    EXPECT_EQ(layout.frameSize, c.frameSize) << c.name;
    EXPECT_EQ(layout.interpolation, c.mode) << c.name;
  }
}

TEST(SampleArtist, HeaderOnlyArtistOfEachFormat) {
  const std::string id3 = chunkLe("ID3 ", id3Tag(4, "TPE1", bytesOf({3}) + "Wave"));
  // The first case has an encoding that a full load refuses, yet its artist is found. Unknown or
  // broken files give an empty name rather than an error.
  struct Case {
    const char* name;
    std::string file;
    std::wstring artist;
  } cases[] = {
      {"wav in an unsupported encoding", riff(chunkLe("fmt ", fmtBody(2, 1, 44100, 4)) + chunkLe("data", "ab") + id3), L"Wave"},
      {"flac", encodeFlac({1, 2}, 1, 16, {{"ARTIST=Flac"}, {}}), L"Flac"},
      {"aiff", aiff(chunkBe("COMM", commBody(1, 1, 16, extended(44100))) + chunkBe("ID3 ", id3Tag(3, "TPE1", bytesOf({0}) + "Aiff")) +
                    ssnd(be16(0))),
       L"Aiff"},
      {"wavetable", chunkLe("QRWT", std::string(8, '\0')), L""},
      {"unknown", "hello world", L""},
      {"broken wav", "RIFF" + le32(4) + "WAVE", L""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.file);
    EXPECT_EQ(readSampleArtist(in), c.artist) << c.name;
  }
}

TEST(SampleArtist, TheSampleBrowserDescribesFilesByArtist) {
  const auto folder = dataHome() / "sample-browser";
  // The file lies directly in the folder handed to setUserFolder, so the leading L"user" of the
  // browser path selects that folder.
  writeFile(folder / "user" / "a.wav", wav16({1, 2}, 1, chunkLe("ID3 ", id3Tag(3, "TPE1", bytesOf({0}) + "Browsed"))));
  SampleBrowserOperations operations(folder / "banks");
  operations.setUserFolder(folder / "user");
  FileInfo info;
  std::unique_ptr<std::istream> stream = operations.openForReading({L"user", L"a.wav"});
  ASSERT_TRUE(stream);
  operations.readFileInfo(info, stream);
  EXPECT_EQ(info.author, L"Browsed");
}

TEST(SampleChunks, FindsTheFirstChunkWithAnId) {
  // Id 1 occurs twice with different data, which shows that the earlier chunk wins.
  const std::vector<SampleChunk> chunks{{1, "a"}, {2, "b"}, {1, "c"}};
  ASSERT_NE(findSampleChunk(chunks, 1), nullptr);
  EXPECT_EQ(findSampleChunk(chunks, 1)->data, "a");
  EXPECT_EQ(findSampleChunk(chunks, 3), nullptr);
  EXPECT_EQ(sampleFileExtensions(), (std::vector<std::wstring>{L"wav", L"wave", L"flac", L"aif", L"aiff", L"aifc"}));
  EXPECT_EQ(sampleFileFilter().getDescription(), L"Sample Files");
  ASSERT_EQ(sampleExportFilters().size(), 2u);
  EXPECT_EQ(sampleExportFilters()[0].getExtensions(), std::vector<std::wstring>{L"flac"});
  EXPECT_EQ(sampleExportFilters()[1].getDescription(), L"WAV");
}

}  // namespace
}  // namespace corvessa
