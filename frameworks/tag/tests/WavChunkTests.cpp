#include <brvtag/TagWAV.h>

#include "Fixtures.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

std::size_t countChunks(const Bytes& file, const std::string& id) {
  std::size_t n = 0;
  for (const auto& c : chunksOf(file)) n += c.id == id;
  return n;
}

Bytes chunkData(const Bytes& file, const Chunk& c) {
  return Bytes(file.begin() + long(c.offset), file.begin() + long(c.offset + c.size));
}

// An own tag whose tag data has the given length (the backup name is padded to reach it).
BRVTagVelmora tagWithPayloadLength(std::size_t length) {
  for (std::size_t name = 1; name < 400; ++name) {
    BRVTagVelmora t(std::string(name, 'n'), true);
    if (t.tagData()->size() == length) return t;
  }
  ADD_FAILURE() << "no own tag with payload length " << length;
  return {};
}

}  // namespace

struct PayloadCase {
  std::size_t payload;
  std::uint32_t sizeField;
};

class VLMRPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(VLMRPayload, ChunkIsEvenAndLastWithCorrectRiffSize) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  const Bytes original = wavFile();
  writeFile(path, original);
  const BRVTagVelmora tag = tagWithPayloadLength(GetParam().payload);
  EXPECT_FALSE(BRVTagWAV::writeVLTag(tag, path));

  const Bytes out = readFile(path);
  EXPECT_EQ(riffSize(out), out.size() - 8);
  const auto chunks = chunksOf(out);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks.back().id, "VLMR");
  EXPECT_EQ(chunks.back().size, GetParam().sizeField);
  EXPECT_EQ(chunks.back().offset + chunks.back().size, out.size());
  const Bytes stored = chunkData(out, chunks.back());
  Bytes expected = *tag.tagData();
  if (expected.size() % 2) expected.push_back(0);
  EXPECT_EQ(stored, expected);
  // The audio data is byte-identical.
  EXPECT_EQ(chunkData(out, chunks[1]), pcmData());
  EXPECT_EQ(BRVTagWAV::readVLTag(path), tag);
  EXPECT_EQ(dir.entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VLMRPayload, ::testing::Values(PayloadCase{301, 302}, PayloadCase{284, 284}));

TEST(VLMRChunk, ExistingChunksAreDroppedAndOthersKeptInOrder) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  const BRVTagVelmora first("/b/first.wav", true);
  const BRVTagVelmora second("/b/second.wav", true);
  Bytes listData;
  putText(listData, "INFO");
  listData.resize(25, 'x');  // odd-sized LIST chunk: kept with its size and a pad byte
  writeFile(path, riff("WAVE", {fmtChunk(), chunk("VLMR", *first.tagData()), chunk("LIST", listData),
                                chunk("VLMR", *second.tagData()), chunk("data", pcmData())}));
  EXPECT_EQ(BRVTagWAV::readVLTag(path), second);  // the last one counts

  const BRVTagVelmora third("/b/third.wav", false);
  EXPECT_FALSE(BRVTagWAV::writeVLTag(third, path));
  const Bytes out = readFile(path);
  const auto chunks = chunksOf(out);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].id, "fmt ");
  EXPECT_EQ(chunks[1].id, "LIST");
  EXPECT_EQ(chunks[1].size, 25u);
  EXPECT_EQ(out[chunks[1].offset + 25], 0);
  EXPECT_EQ(chunks[2].id, "data");
  EXPECT_EQ(chunks[3].id, "VLMR");
  EXPECT_EQ(countChunks(out, "VLMR"), 1u);
  EXPECT_EQ(riffSize(out), out.size() - 8);
  EXPECT_EQ(BRVTagWAV::readVLTag(path), third);
}

TEST(VLMRChunk, TinyChunksAreIgnoredAndDropped) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  writeFile(path, riff("WAVE", {fmtChunk(), chunk("VLMR", Bytes{'a', 'b', 'c'}), chunk("data", pcmData())}));
  EXPECT_FALSE(BRVTagWAV::readVLTag(path));
  EXPECT_FALSE(BRVTagWAV::writeVLTag(BRVTagVelmora(std::nullopt, true), path));
  EXPECT_EQ(countChunks(readFile(path), "VLMR"), 1u);
}

TEST(VLMRChunk, StrayBytesAtTheEndOfTheFormAreDropped) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  Bytes file = riff("WAVE", {fmtChunk(), chunk("data", pcmData())});
  file.insert(file.end(), {1, 2, 3, 4, 5});
  file[4] += 5;  // the stray bytes are inside the form
  writeFile(path, file);
  EXPECT_FALSE(BRVTagWAV::writeVLTag(BRVTagVelmora("x", true), path));
  const Bytes out = readFile(path);
  EXPECT_EQ(riffSize(out), out.size() - 8);
  ASSERT_EQ(chunksOf(out).size(), 3u);
  EXPECT_EQ(chunksOf(out)[2].id, "VLMR");
}

TEST(VLMRChunk, NoOwnTagLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  const Bytes original = riff("WAVE", {fmtChunk(), chunk("VLMR", *BRVTagVelmora("x", true).tagData()),
                                       chunk("data", pcmData())});
  writeFile(path, original);
  EXPECT_FALSE(BRVTagWAV::writeVLTag(std::nullopt, path));
  EXPECT_EQ(readFile(path), original);
}

TEST(VLMRChunk, EmptyTagDataGivesAnEmptyChunkTheReaderIgnores) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  writeFile(path, riff("WAVE", {fmtChunk(), chunk("data", pcmData()), chunk("VLMR", Bytes{})}));
  EXPECT_FALSE(BRVTagWAV::readVLTag(path));
}

// Files the writer must refuse: each stays byte-identical, leaves no temporary file behind
// and reports the failure.
struct BadFile {
  const char* name;
  Bytes bytes;
};

class VLMRRefused : public ::testing::TestWithParam<BadFile> {};

TEST_P(VLMRRefused, FileUnchangedAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.file("bad.wav");
  writeFile(path, GetParam().bytes);
  vl::log::Capture log;
  const auto error = BRVTagWAV::writeVLTag(BRVTagVelmora("/backup/x.wav", true), path);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->domain, "BRVTagErrorDomain");
  EXPECT_EQ(readFile(path), GetParam().bytes);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"bad.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, VLMRRefused,
    ::testing::Values(
        BadFile{"NotWave", riff("AVI ", {fmtChunk(), chunk("data", pcmData())})},
        BadFile{"NotRiff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        BadFile{"RF64", [] {
          Bytes b = riff("WAVE", {fmtChunk(), chunk("data", pcmData())});
          b[0] = 'R';
          b[1] = 'F';
          b[2] = '6';
          b[3] = '4';
          return b;
        }()},
        BadFile{"DataPastTheForm", riff("WAVE", {fmtChunk(), chunk("data", pcmData())}, -100)},
        BadFile{"RiffSizePastTheFile", riff("WAVE", {fmtChunk(), chunk("data", pcmData())}, 1000)},
        BadFile{"ControlByteInChunkId",
                riff("WAVE", {fmtChunk(), chunk("ju\x01k", Bytes(6, 1)), chunk("data", pcmData())})},
        BadFile{"Empty", Bytes{}},
        BadFile{"Truncated", Bytes{'R', 'I', 'F', 'F', 100, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VLMRChunk, ReaderStopsAtAMalformedChunkButKeepsWhatCameBefore) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  const BRVTagVelmora tag("kept", true);
  writeFile(path, riff("WAVE", {fmtChunk(), chunk("VLMR", *tag.tagData()), chunk("b\x01d!", Bytes(4, 0)),
                                chunk("VLMR", *BRVTagVelmora("unseen", true).tagData())}));
  EXPECT_EQ(BRVTagWAV::readVLTag(path), tag);
}

TEST(VLMRChunk, MissingFileGivesNothingAndAnError) {
  ScratchDir dir;
  EXPECT_FALSE(BRVTagWAV::readVLTag(dir.file("none.wav")));
  EXPECT_TRUE(BRVTagWAV::writeVLTag(BRVTagVelmora("x", true), dir.file("none.wav")));
  EXPECT_TRUE(dir.entries().empty());
}
