#include <brvtag/OwnFile.h>
#include <brvtag/Tag.h>
#include <brvtag/TagCopy.h>
#include <brvtag/TagWAV.h>

#include "Fixtures.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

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

namespace {

// An RF64 WAV: the ds64 chunk first with the real sizes, the form and the data chunk 0xFFFFFFFF.
Bytes rf64Wav(const std::vector<Bytes>& before, const Bytes& sound, const std::vector<Bytes>& after = {}) {
  Bytes b;
  putText(b, "RF64");
  putLE32(b, 0xFFFFFFFF);
  putText(b, "WAVE");
  putText(b, "ds64");
  putLE32(b, 28);
  const std::size_t sizes = b.size();
  b.resize(b.size() + 28, 0);
  for (const auto& c : before) b.insert(b.end(), c.begin(), c.end());
  putText(b, "data");
  putLE32(b, 0xFFFFFFFF);
  b.insert(b.end(), sound.begin(), sound.end());
  if (sound.size() % 2) b.push_back(0);
  for (const auto& c : after) b.insert(b.end(), c.begin(), c.end());
  auto put64 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  put64(sizes, b.size() - 8);
  put64(sizes + 8, sound.size());
  put64(sizes + 16, sound.size() / 2);
  return b;
}

std::uint64_t le64At(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[at + std::size_t(i)]) << (8 * i);
  return v;
}

// Where the sound of an RF64 file starts: after the data chunk's header.
std::size_t rf64SoundAt(const Bytes& b) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = std::uint32_t(b[at + 4]) | std::uint32_t(b[at + 5]) << 8 |
                               std::uint32_t(b[at + 6]) << 16 | std::uint32_t(b[at + 7]) << 24;
    if (std::memcmp(b.data() + at, "data", 4) == 0) return at + 8;
    at += 8 + size + (size & 1);
  }
  return 0;
}

}  // namespace

// A result past 4 GiB is written as RF64, and its tags then failed ("the form size does not match
// the file size", TagLib reading RIFF forms only): they are saved into the RIFF form the file
// would be without its sound and put back around the sound, which stays byte for byte, the sizes
// in the ds64 chunk following. Own results (through their descriptor) and files saved through a
// copy alike; chunks before the sound that change length move it.
TEST(Rf64Tags, AreSavedAroundTheSoundAndReadBack) {
  Bytes info;
  putText(info, "INFO");
  const Bytes name = chunk("INAM", Bytes{'O', 'l', 'd', 0});
  info.insert(info.end(), name.begin(), name.end());
  struct Case {
    const char* name;
    bool own;
    std::vector<Bytes> before;
    std::size_t soundBytes;
  } cases[] = {
      {"own result", true, {fmtChunk()}, 4000},
      {"own result, odd sound", true, {fmtChunk()}, 3999},
      {"a user's file", false, {fmtChunk()}, 4000},
      {"an INFO list before the sound", true, {fmtChunk(), chunk("LIST", info)}, 4000},
      {"a user's file with an INFO list before the sound", false, {fmtChunk(), chunk("LIST", info)}, 3001},
  };
  const BRVTagVelmora own("/backup/long.wav", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("long_VL.wav");
    Bytes sound = pcmData((c.soundBytes + 1) / 2);
    sound.resize(c.soundBytes);
    writeFile(path, rf64Wav(c.before, sound));
    BRVTagError error;
    {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::optional<BRVOwnFile> ownFile;
      if (c.own) ownFile.emplace("/proc/self/fd/" + std::to_string(fd), "wav", path);
      auto tag = BRVTag::tagAtPath(c.own ? ownFile->path() : path);
      ASSERT_TRUE(tag);
      tag->setTitle("Past four");
      tag->setBrvVelmora(own);
      EXPECT_TRUE(tag->save(&error)) << error.description;
      ownFile.reset();
      ::close(fd);
    }
    const Bytes saved = readFile(path);
    ASSERT_GT(saved.size(), 48u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "RF64");
    EXPECT_EQ(riffSize(saved), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(saved.begin() + 12, saved.begin() + 16), "ds64");
    EXPECT_EQ(le64At(saved, 20), saved.size() - 8);
    EXPECT_EQ(le64At(saved, 28), c.soundBytes);
    const std::size_t soundAt = rf64SoundAt(saved);
    ASSERT_GT(soundAt, 0u);
    ASSERT_LE(soundAt + sound.size(), saved.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), saved.begin() + long(soundAt))) << "the sound changed";
    auto back = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), "Past four");
    EXPECT_EQ(back->brvVelmora(), own);
    EXPECT_EQ(BRVTagWAV::readVLTag(path), own);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long_VL.wav"});
  }
}

// Copying a WAV's tags onto an RF64 result: the copy arrives and the sound stays.
TEST(Rf64Tags, ACopyFromAWavArrives) {
  ScratchDir dir;
  const std::string source = dir.file("song.wav"), result = dir.file("song_VL.wav");
  writeFile(source, wavFile());
  {
    auto tag = BRVTag::tagAtPath(source);
    ASSERT_TRUE(tag);
    tag->setTitle("Carried over");
    ASSERT_TRUE(tag->save(nullptr));
  }
  const Bytes sound = pcmData(3000);
  writeFile(result, rf64Wav({fmtChunk()}, sound));
  ASSERT_TRUE(BRVCopyTagWAV(source, result));
  const Bytes saved = readFile(result);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "RF64");
  EXPECT_EQ(le64At(saved, 20), saved.size() - 8);
  const std::size_t soundAt = rf64SoundAt(saved);
  ASSERT_GT(soundAt, 0u);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), saved.begin() + long(soundAt)));
  auto back = BRVTag::tagAtPath(result, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title(), "Carried over");
}

// An RF64 file whose ds64 chunk states a sound (or, through its table, another chunk) larger than
// any file, up to 2^64 - 1 bytes: the chunk walk stops at the chunk that passes the file's end,
// so the tags before it read as they stand, and a save or a copy onto it leaves the file whole.
// Sizes from 2^63 - 8 on ran the walk's position past the largest signed offset.
TEST(Rf64Tags, AStatedSizePastAnyFileEndsTheWalk) {
  Bytes info;
  putText(info, "INFO");
  const Bytes name = chunk("INAM", Bytes{'O', 'l', 'd', 0});
  info.insert(info.end(), name.begin(), name.end());
  // The sound holds what reads as a chunk header, so a walk that went on would find it.
  Bytes sound;
  const Bytes stray = chunk("LIST", info);
  sound.insert(sound.end(), stray.begin(), stray.end());
  sound.resize(2000, 0x11);
  struct Case {
    const char* name;
    std::uint64_t stated;
    bool throughTable;  // the size of a "junk" chunk before the sound, from the ds64 table
  } cases[] = {
      {"sound of 2^63 - 8", 0x7FFFFFFFFFFFFFF8ull, false},
      {"sound of 2^63 - 1", 0x7FFFFFFFFFFFFFFFull, false},
      {"sound of 2^63", 0x8000000000000000ull, false},
      {"sound of 2^64 - 1", 0xFFFFFFFFFFFFFFFFull, false},
      {"sound of 2^64 - 8", 0xFFFFFFFFFFFFFFF8ull, false},
      {"table chunk of 2^63 - 8", 0x7FFFFFFFFFFFFFF8ull, true},
      {"table chunk of 2^64 - 1", 0xFFFFFFFFFFFFFFFFull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    putText(b, "RF64");
    putLE32(b, 0xFFFFFFFF);
    putText(b, "WAVE");
    putText(b, "ds64");
    putLE32(b, c.throughTable ? 40 : 28);
    auto put64 = [&](std::uint64_t v) {
      for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    put64(0);  // the form's size, patched below
    put64(c.throughTable ? sound.size() : c.stated);
    put64(sound.size() / 2);
    putLE32(b, c.throughTable ? 1 : 0);
    if (c.throughTable) {
      putText(b, "junk");
      put64(c.stated);
    }
    const Bytes fmt = fmtChunk(), list = chunk("LIST", info);
    b.insert(b.end(), fmt.begin(), fmt.end());
    b.insert(b.end(), list.begin(), list.end());
    if (c.throughTable) {
      putText(b, "junk");
      putLE32(b, 0xFFFFFFFF);
      b.insert(b.end(), 16, 0);
    }
    putText(b, "data");
    putLE32(b, 0xFFFFFFFF);
    b.insert(b.end(), sound.begin(), sound.end());
    for (int i = 0; i < 8; ++i) b[20 + std::size_t(i)] = std::uint8_t((b.size() - 8) >> (8 * i));

    ScratchDir dir;
    const std::string path = dir.file("huge.wav"), source = dir.file("song.wav");
    writeFile(path, b);
    {
      auto tag = BRVTag::tagAtPath(path, true);
      ASSERT_TRUE(tag);
      EXPECT_EQ(tag->title(), "Old");
      EXPECT_FALSE(BRVTagWAV::readVLTag(path));
    }
    {
      auto tag = BRVTag::tagAtPath(path);
      ASSERT_TRUE(tag);
      tag->setTitle("New");
      tag->setBrvVelmora(BRVTagVelmora("/backup/huge.wav", true));
      BRVTagError error;
      EXPECT_FALSE(tag->save(&error));
    }
    EXPECT_EQ(readFile(path), b);
    writeFile(source, wavFile());
    EXPECT_FALSE(BRVCopyTagWAV(source, path));
    EXPECT_EQ(readFile(path), b);
    std::vector<std::string> entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"huge.wav", "song.wav"}));
  }
}
