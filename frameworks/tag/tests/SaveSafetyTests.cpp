// Saves on files as users have them: made by other tools, cut off, with damaged bytes, or with
// tags TagLib cannot read whole. A save either replaces the file with one that keeps its sound
// and tags and carries the new tag, or fails and leaves the file byte for byte as it was.
#include <brvtag/FlacRoom.h>
#include <brvtag/OwnFile.h>
#include <brvtag/Tag.h>
#include <brvtag/TagAIFF.h>
#include <brvtag/TagCopy.h>
#include <brvtag/TagID3.h>
#include <brvtag/TagMP4.h>
#include <brvtag/TagWAV.h>

#include "Fixtures.h"

#include <BRVAudio/BRVAudioFile.h>
#include <vlaudio/CoreAudioTypes.h>

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// Every save here is flushed to disk before its rename; on a disk shared with busy builds a flush
// can stall for seconds, so the scratch files live in memory when the machine has a memory folder.
const bool kScratchInMemory = [] {
  if (::access("/dev/shm", W_OK | X_OK) != 0) return false;
  ::setenv("TMPDIR", "/dev/shm", 1);
  return true;
}();

void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

std::string q(const std::string& path) { return "'" + path + "'"; }

// A short stereo tone in the format the path's extension names, made by the usual tools.
std::string makeAudio(const ScratchDir& dir, const std::string& name, double seconds = 1.0) {
  const std::string path = dir.file(name);
  const std::string ext = name.substr(name.find_last_of('.') + 1);
  const std::string wav = dir.file(name + ".src.wav");
  const std::string secs = std::to_string(seconds);
  run("sox -n -r 44100 -c 2 -b 16 " + q(wav) + " synth " + secs + " sine 440 sine 660");
  if (ext == "wav" || ext == "aiff")
    run("sox " + q(wav) + " " + q(path));
  else if (ext == "mp3")
    run("lame --quiet -b 128 " + q(wav) + " " + q(path));
  else if (ext == "flac")
    run("flac --silent -f -o " + q(path) + " " + q(wav));
  else if (ext == "m4a")
    run("ffmpeg -v error -y -i " + q(wav) + " -c:a alac " + q(path));
  ::unlink(wav.c_str());
  return path;
}

// Sets the title and artist through TagLib's generic interface (saved in place: the fixture).
void setTitleArtist(const std::string& path, const std::string& title, const std::string& artist) {
  auto tag = BRVTag::tagAtPath(path);
  ASSERT_TRUE(tag) << path;
  tag->setTitle(title);
  tag->setArtist(artist);
  ASSERT_TRUE(tag->save()) << path;
}

// Decoded samples as BRVAudio gives them, with the status of the open and of the reading.
struct Decoded {
  OSStatus open = 0;
  OSStatus read = 0;
  std::vector<float> samples;
  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "{open " << d.open << ", read " << d.read << ", " << d.samples.size() << " samples}";
}

Decoded decode(const std::string& path) {
  Decoded d;
  BRVAudioFile* file = nullptr;
  d.open = BRVAudioFileOpen(&file, path.c_str());
  if (d.open != 0) return d;
  AudioStreamBasicDescription client = makeFloatFormat(44100, 2);
  OSStatus s = BRVAudioFileSetReadStreamFormat(file, &client);
  std::vector<float> buf(2 * 4096);
  while (s == 0) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
    UInt32 frames = 4096;
    s = BRVAudioFileRead(file, &frames, &list);
    if (s != 0 || frames == 0) break;
    d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + std::ptrdiff_t(frames * 2));
  }
  d.read = s;
  BRVAudioFileDispose(file);
  return d;
}

std::optional<BRVTagVelmora> ownTagOf(const std::string& path) {
  auto tag = BRVTag::tagAtPath(path, true);
  return tag ? tag->brvVelmora() : std::nullopt;
}

// Stamps the own tag through the tag object; false when it does not open or the save fails.
bool stamp(const std::string& path, const BRVTagVelmora& own, BRVTagError* error = nullptr) {
  auto tag = BRVTag::tagAtPath(path);
  if (!tag) return false;
  tag->setBrvVelmora(own);
  return tag->save(error);
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

std::size_t find(const Bytes& b, const std::string& s, std::size_t from = 0) {
  auto it = std::search(b.begin() + long(from), b.end(), s.begin(), s.end());
  return it == b.end() ? std::string::npos : std::size_t(it - b.begin());
}

// An ID3v2.3 tag of text frames; a frame with an empty text gets the size 0.
Bytes id3v23(const std::vector<std::pair<std::string, std::string>>& frames) {
  Bytes body;
  for (const auto& [id, text] : frames) {
    putText(body, id);
    putBE32(body, text.empty() ? 0 : std::uint32_t(text.size() + 1));
    body.insert(body.end(), {0, 0});
    if (!text.empty()) {
      body.push_back(0);  // Latin-1
      putText(body, text);
    }
  }
  body.resize(body.size() + 64, 0);  // padding
  Bytes tag{'I', 'D', '3', 3, 0, 0};
  const std::uint32_t n = std::uint32_t(body.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(std::uint8_t((n >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

const BRVTagVelmora kOwn("/backups/stamped.wav", true);

// A failed save: false, the file byte-identical, nothing else in the folder.
void expectUntouched(const ScratchDir& dir, const std::string& path, const Bytes& before,
                     const std::vector<std::string>& entries) {
  EXPECT_EQ(readFile(path), before) << path;
  auto now = dir.entries();
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, entries) << "a temporary file was left behind";
}

std::vector<std::string> sortedEntries(const ScratchDir& dir) {
  auto e = dir.entries();
  std::sort(e.begin(), e.end());
  return e;
}

// ---- Audio lost while the save reported success ----

TEST(SaveSafety, AiffAndAifcCutInsideTheSoundAreRefused) {
  for (const char* type : {"aiff", "aifc"}) {
    ScratchDir dir;
    const std::string wav = makeAudio(dir, "tone.wav");
    const std::string path = dir.file("cut.aiff");
    run(std::string("sox ") + q(wav) + " -t " + type + " " + q(path));
    ::unlink(wav.c_str());
    const Bytes whole = readFile(path);
    writeFile(path, cut(whole, whole.size() / 2));
    const Bytes before = readFile(path);
    const auto entries = sortedEntries(dir);
    BRVTagError error;
    EXPECT_FALSE(stamp(path, kOwn, &error)) << type;
    EXPECT_NE(error.description.find("cut off"), std::string::npos) << error.description;
    expectUntouched(dir, path, before, entries);
  }
}

TEST(SaveSafety, WavWithListBeforeDataCutInsideTheSoundIsRefused) {
  ScratchDir dir;
  const std::string wav = makeAudio(dir, "tone.wav", 3.0);
  const std::string path = dir.file("meta.wav");
  run("ffmpeg -v error -y -i " + q(wav) + " -metadata title=Title -metadata artist=Artist " + q(path));
  ::unlink(wav.c_str());
  const Bytes whole = readFile(path);
  ASSERT_LT(find(whole, "LIST"), find(whole, "data"));
  writeFile(path, cut(whole, 200000));
  const Bytes before = readFile(path);
  const auto entries = sortedEntries(dir);
  EXPECT_FALSE(stamp(path, kOwn));
  expectUntouched(dir, path, before, entries);
  EXPECT_TRUE(BRVTagWAV::writeVLTag(kOwn, path));
  expectUntouched(dir, path, before, entries);
}

TEST(SaveSafety, WavWhoseFormIsSmallerThanTheFileIsRefused) {
  // An unfinished recording (form size 36, data size 0, samples present) and a streaming writer's
  // placeholder sizes.
  Bytes unfinished = riff("WAVE", {fmtChunk(), chunk("data", Bytes{}), });
  Bytes samples = pcmData(22050);
  unfinished.insert(unfinished.end(), samples.begin(), samples.end());
  Bytes streaming = riff("WAVE", {fmtChunk(), chunk("data", pcmData(22050), 0xFFFFFFFE)});
  streaming[4] = streaming[5] = streaming[6] = streaming[7] = 0xFF;
  streaming[40] = streaming[41] = streaming[42] = streaming[43] = 0xFF;
  for (const Bytes& file : {unfinished, streaming}) {
    ScratchDir dir;
    const std::string path = dir.file("rec.wav");
    writeFile(path, file);
    const auto entries = sortedEntries(dir);
    EXPECT_FALSE(stamp(path, kOwn));
    expectUntouched(dir, path, file, entries);
    EXPECT_TRUE(BRVTagWAV::writeVLTag(kOwn, path));
    expectUntouched(dir, path, file, entries);
  }
}

// ---- Failed saves that changed the file ----

TEST(SaveSafety, WavWithXmpChunkAndInfoAfterTheDataSaves) {
  ScratchDir dir;
  Bytes info;
  putText(info, "INFO");
  const Bytes inam = chunk("INAM", Bytes{'S', 'o', 'n', 'g', 0});
  info.insert(info.end(), inam.begin(), inam.end());
  const Bytes xmp = chunk("_PMX", Bytes(40, 'x'));
  const std::string path = dir.file("xmp.wav");
  writeFile(path, riff("WAVE", {fmtChunk(), chunk("data", pcmData(4000)), xmp, chunk("LIST", info)}));
  const Decoded sound = decode(path);
  ASSERT_EQ(sound.open, 0);
  ASSERT_TRUE(stamp(path, kOwn));
  EXPECT_EQ(ownTagOf(path), kOwn);
  EXPECT_EQ(decode(path), sound);
  const Bytes out = readFile(path);
  EXPECT_NE(find(out, std::string(xmp.begin(), xmp.end())), std::string::npos) << "the XMP chunk was lost";
  auto tag = BRVTag::tagAtPath(path, true);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->title(), "Song");
}

// A chunk whose id holds punctuation (legal in RIFF: any printable ASCII) stopped the walk: the
// result's own tag was never written and its INFO list was lost.
TEST(SaveSafety, WavWithPunctuationInAChunkIdSavesAndKeepsItsInfo) {
  for (const char* id : {"ab!c", "!PAD", "r.e+"}) {
    SCOPED_TRACE(id);
    ScratchDir dir;
    Bytes info;
    putText(info, "INFO");
    const Bytes inam = chunk("INAM", Bytes{'S', 'o', 'n', 'g', 0});
    info.insert(info.end(), inam.begin(), inam.end());
    const Bytes odd = chunk(id, Bytes(12, 'z'));
    const std::string path = dir.file("odd.wav");
    writeFile(path, riff("WAVE", {fmtChunk(), odd, chunk("data", pcmData(4000)), chunk("LIST", info)}));
    const Decoded sound = decode(path);
    ASSERT_EQ(sound.open, 0);
    ASSERT_TRUE(stamp(path, kOwn));
    EXPECT_EQ(ownTagOf(path), kOwn);
    EXPECT_EQ(decode(path), sound);
    const Bytes out = readFile(path);
    EXPECT_NE(find(out, std::string(odd.begin(), odd.end())), std::string::npos) << "the odd chunk was lost";
    auto tag = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->title(), "Song");
  }
}

TEST(SaveSafety, WavWithABrokenChunkIsNeverShortened) {
  ScratchDir dir;
  const std::string path = dir.file("invalid-chunk.wav");
  // A form whose second chunk has a broken id and a size past the end.
  Bytes file = riff("WAVE", {fmtChunk()});
  file.insert(file.end(), {'d', 0xFF, 't', 'a', 0x10, 0, 0, 0, 1, 2});
  file[4] = std::uint8_t(file.size() - 8);
  writeFile(path, file);
  const auto entries = sortedEntries(dir);
  EXPECT_FALSE(stamp(path, kOwn));
  expectUntouched(dir, path, file, entries);
  const std::string source = makeAudio(dir, "source.wav");
  setTitleArtist(source, "T", "A");
  const auto withSource = sortedEntries(dir);
  EXPECT_FALSE(BRVCopyTagWAV(source, path));
  expectUntouched(dir, path, file, withSource);
}

// ---- Read-only files ----

TEST(SaveSafety, ReadOnlyWavIsNeitherWrittenNorReplaced) {
  ScratchDir dir;
  const std::string path = makeAudio(dir, "locked.wav");
  const std::string source = makeAudio(dir, "source.wav");
  setTitleArtist(source, "T", "A");
  ::chmod(path.c_str(), 0444);
  if (::access(path.c_str(), W_OK) == 0) GTEST_SKIP() << "runs as root, whose writes ignore file modes: needs a non-root user";
  const Bytes before = readFile(path);
  const ino_t inode = inodeOf(path);
  const auto entries = sortedEntries(dir);
  BRVTagError error;
  EXPECT_FALSE(stamp(path, kOwn, &error));
  EXPECT_NE(error.description.find("permission"), std::string::npos) << error.description;
  EXPECT_FALSE(BRVCopyTagWAV(source, path));
  expectUntouched(dir, path, before, entries);
  EXPECT_EQ(inodeOf(path), inode);
}

TEST(SaveSafety, TagOpenedReadOnlyDoesNotSave) {
  ScratchDir dir;
  const std::string path = makeAudio(dir, "a.wav");
  const Bytes before = readFile(path);
  auto tag = BRVTag::tagAtPath(path, true);
  ASSERT_TRUE(tag);
  tag->setBrvVelmora(kOwn);
  EXPECT_FALSE(tag->save());
  expectUntouched(dir, path, before, {"a.wav"});
}

// ---- Tags TagLib could not read whole ----

TEST(SaveSafety, ID3TagWithABrokenFrameIsNotReplacedByTheOwnTagAlone) {
  ScratchDir dir;
  const std::string mp3 = makeAudio(dir, "plain.mp3");
  const std::string path = dir.file("broken.mp3");
  Bytes file = id3v23({{"TENC", ""}, {"TIT2", "Title"}, {"TPE1", "Artist"}, {"TALB", "Album"}, {"TYER", "1999"}});
  const Bytes audio = readFile(mp3);
  file.insert(file.end(), audio.begin(), audio.end());
  writeFile(path, file);
  {
    TagLib::MPEG::File f(path.c_str(), false);
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(f.ID3v2Tag()->frameList().isEmpty()) << "the fixture no longer shows the fault";
  }
  const auto entries = sortedEntries(dir);
  BRVTagError error;
  EXPECT_FALSE(stamp(path, kOwn, &error));
  EXPECT_NE(error.description.find("read whole"), std::string::npos) << error.description;
  expectUntouched(dir, path, file, entries);
  // A copy onto the file would keep only what TagLib read of it as well.
  EXPECT_FALSE(BRVCopyTagID3(path, mp3));
}

TEST(SaveSafety, ID3v24TagWithPlainFrameSizesStillSaves) {
  // Some writers store 2.4 frame sizes as plain numbers; a 256-byte frame then reads as 128 when
  // taken as a synchsafe size. TagLib reads such tags whole, so they are no reason to refuse.
  ScratchDir dir;
  const std::string mp3 = makeAudio(dir, "plain.mp3");
  const std::string title(255, 't');
  Bytes body;
  putText(body, "TIT2");
  putBE32(body, 256);  // plain, not synchsafe
  body.insert(body.end(), {0, 0, 0});
  putText(body, title);
  putText(body, "TPE1");
  putBE32(body, 7);
  body.insert(body.end(), {0, 0, 0});
  putText(body, "Artist");
  body.resize(body.size() + 32, 0);
  Bytes file{'I', 'D', '3', 4, 0, 0};
  const std::uint32_t n = std::uint32_t(body.size());
  for (int shift : {21, 14, 7, 0}) file.push_back(std::uint8_t((n >> shift) & 0x7F));
  file.insert(file.end(), body.begin(), body.end());
  const Bytes audio = readFile(mp3);
  file.insert(file.end(), audio.begin(), audio.end());
  const std::string path = dir.file("plain-sizes.mp3");
  writeFile(path, file);
  ASSERT_TRUE(stamp(path, kOwn));
  auto tag = BRVTag::tagAtPath(path, true);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->title(), title);
  EXPECT_EQ(tag->artist(), "Artist");
  EXPECT_EQ(tag->brvVelmora(), kOwn);
}

TEST(SaveSafety, MP4FreeformItemTagLibSkipsIsNotDropped) {
  ScratchDir dir;
  const std::string path = makeAudio(dir, "a.m4a");
  {
    TagLib::MP4::File f(path.c_str(), false);
    f.tag()->setItem("----:com.example:mood", TagLib::StringList("calm"));
    f.tag()->setTitle("Title");
    ASSERT_TRUE(f.save());
  }
  // The freeform item's data atom renamed: TagLib skips the whole item.
  Bytes file = readFile(path);
  const std::size_t name = find(file, "mood");
  ASSERT_NE(name, std::string::npos);
  const std::size_t data = find(file, "data", name);
  ASSERT_NE(data, std::string::npos);
  file[data + 2] = 'x';
  writeFile(path, file);
  {
    TagLib::MP4::File f(path.c_str(), false);
    ASSERT_FALSE(f.tag()->contains("----:com.example:mood")) << "the fixture no longer shows the fault";
  }
  const auto entries = sortedEntries(dir);
  EXPECT_FALSE(stamp(path, kOwn));
  expectUntouched(dir, path, file, entries);
}

TEST(SaveSafety, WavWithASecondInfoListIsNotSavedWithoutIt) {
  ScratchDir dir;
  auto infoList = [](const std::string& id, const std::string& text) {
    Bytes info;
    putText(info, "INFO");
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    const Bytes c = chunk(id, value);
    info.insert(info.end(), c.begin(), c.end());
    return chunk("LIST", info);
  };
  const std::string path = dir.file("two-lists.wav");
  const Bytes file = riff("WAVE", {fmtChunk(), infoList("INAM", "Song"), chunk("data", pcmData(4000)),
                                   infoList("ICMT", "kept elsewhere")});
  writeFile(path, file);
  EXPECT_FALSE(stamp(path, kOwn));
  expectUntouched(dir, path, file, {"two-lists.wav"});
}

// ---- Success without the result ----

TEST(SaveSafety, AiffCutAt30BytesDoesNotReportSuccess) {
  ScratchDir dir;
  const std::string path = makeAudio(dir, "short.aiff");
  writeFile(path, cut(readFile(path), 30));
  const Bytes before = readFile(path);
  EXPECT_FALSE(stamp(path, kOwn));
  expectUntouched(dir, path, before, {"short.aiff"});
}

TEST(SaveSafety, MP4WithAFlippedHeaderByteNeverSavesIntoAFileThatDoesNotOpen) {
  ScratchDir dir;
  const std::string original = makeAudio(dir, "a.m4a");
  setTitleArtist(original, "Title", "Artist");
  const Bytes clean = readFile(original);
  ::unlink(original.c_str());
  const std::size_t moov = find(clean, "moov") - 4;
  const std::string path = dir.file("flipped.m4a");
  int saved = 0;
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < 32; ++at) offsets.push_back(at);  // the file type box
  for (std::size_t at = moov; at < moov + 64 && at < clean.size(); ++at) offsets.push_back(at);
  for (std::size_t at : offsets) {
    Bytes file = clean;
    file[at] ^= 0x80;
    writeFile(path, file);
    if (stamp(path, kOwn)) {
      ++saved;
      EXPECT_TRUE(BRVTag::tagAtPath(path, true)) << "byte " << at;
      EXPECT_EQ(ownTagOf(path), kOwn) << "byte " << at;
    } else {
      EXPECT_EQ(readFile(path), file) << "byte " << at;
    }
    EXPECT_EQ(dir.entries().size(), 1u) << "byte " << at;
  }
  EXPECT_GT(saved, 0);  // harmless flips (in the brand list, say) still save
}

// While alive, no file of this process grows past the ceiling; whether anything tried to.
class WriteCeiling {
 public:
  explicit WriteCeiling(rlim_t bytes) {
    tried_ = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { tried_ = 1; };
    ::sigaction(SIGXFSZ, &sa, &oldAction_);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit ceiling{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &ceiling);
  }
  ~WriteCeiling() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  bool tried() const { return tried_ != 0; }

 private:
  static inline volatile std::sig_atomic_t tried_ = 0;
  rlimit old_{};
  struct sigaction oldAction_ {};
};

TEST(SaveSafety, MP4TableDeclaringMillionsOfEntriesIsRefusedBeforeTagLibWritesThem) {
  ScratchDir dir;
  const std::string original = makeAudio(dir, "a.m4a");
  const Bytes clean = readFile(original);
  ::unlink(original.c_str());
  struct Case {
    const char* table;
    const char* renamedTo;    // the same box under another table's type, or nullptr
    std::size_t countOffset;  // of the entry count in the box body
  };
  const Case cases[] = {
      {"stco", nullptr, 4}, {"stco", "co64", 4}, {"stsc", nullptr, 4}, {"stsz", nullptr, 8}};
  for (const auto& c : cases) {
    Bytes file = clean;
    const std::size_t at = find(file, c.table);
    ASSERT_NE(at, std::string::npos) << c.table;
    if (c.renamedTo) std::copy_n(c.renamedTo, 4, file.begin() + long(at));
    if (std::string(c.table) == "stsz") std::fill_n(file.begin() + long(at + 8), 4, 0);  // one size per sample
    const std::uint32_t millions = 10'000'000;
    for (int i = 0; i < 4; ++i) file[at + 4 + c.countOffset + std::size_t(i)] = std::uint8_t(millions >> (24 - 8 * i));
    const std::string path = dir.file("hostile.m4a");
    writeFile(path, file);
    {
      // The copy the save writes is about the file's size; ten million entries are tens of MB.
      WriteCeiling ceiling(rlim_t(2 * file.size() + (1 << 20)));
      EXPECT_FALSE(stamp(path, kOwn)) << (c.renamedTo ? c.renamedTo : c.table);
      EXPECT_FALSE(ceiling.tried()) << (c.renamedTo ? c.renamedTo : c.table) << ": written past the file's size";
    }
    expectUntouched(dir, path, file, {"hostile.m4a"});
  }
}

// ---- Sound files from other tools are not refused ----

TEST(SaveSafety, TaggedFilesFromFFmpegSaveAndKeepTheirTags) {
  const std::vector<std::pair<std::string, std::string>> outputs{
      {"wav", ""}, {"aiff", "-write_id3v2 1"}, {"mp3", "-c:a libmp3lame -id3v2_version 3"},
      {"flac", ""}, {"m4a", "-c:a aac"}};
  for (const auto& [type, options] : outputs) {
    SCOPED_TRACE(type);
    ScratchDir dir;
    const std::string wav = makeAudio(dir, "tone.wav");
    const std::string path = dir.file("tagged." + type);
    run("ffmpeg -v error -y -i " + q(wav) + " " + options +
        " -metadata title=Title -metadata artist=Artist -metadata album=Album -metadata genre=House " + q(path));
    ::unlink(wav.c_str());
    auto before = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->title(), "Title");
    const Decoded sound = decode(path);
    BRVTagError error;
    ASSERT_TRUE(stamp(path, kOwn, &error)) << error.description;
    auto after = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title(), "Title");
    EXPECT_EQ(after->artist(), "Artist");
    EXPECT_EQ(after->album(), "Album");
    EXPECT_EQ(after->genre(), before->genre());
    EXPECT_EQ(after->brvVelmora(), kOwn);
    EXPECT_EQ(decode(path), sound);
  }
}

// ---- The saved object stays on the saved file ----

TEST(SaveSafety, OneTagObjectSavesAgainAfterEachReplacement) {
  for (const char* type : {"mp3", "m4a", "wav", "aiff", "flac"}) {
    SCOPED_TRACE(type);
    ScratchDir dir;
    const std::string path = makeAudio(dir, std::string("a.") + type);
    const Decoded sound = decode(path);
    auto tag = BRVTag::tagAtPath(path);
    ASSERT_TRUE(tag);
    tag->setTitle(std::string("A much longer first title that makes the tag grow ") + type);
    tag->setBrvVelmora(kOwn);
    ASSERT_TRUE(tag->save());
    tag->setTitle("Second");
    tag->setArtist("Artist");
    ASSERT_TRUE(tag->save());
    tag.reset();
    auto again = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title(), "Second");
    EXPECT_EQ(again->artist(), "Artist");
    EXPECT_EQ(again->brvVelmora(), kOwn);
    EXPECT_EQ(decode(path), sound);
    EXPECT_EQ(dir.entries().size(), 1u);
  }
}

TEST(SaveSafety, SaveThroughASymbolicLinkReplacesTheFileItNames) {
  ScratchDir dir;
  const std::string target = makeAudio(dir, "real.wav");
  const std::string link = dir.file("link.wav");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(stamp(link, kOwn));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(ownTagOf(target), kOwn);
}

TEST(SaveSafety, ReplacedFileKeepsItsPermissions) {
  ScratchDir dir;
  const std::string path = makeAudio(dir, "a.flac");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(stamp(path, kOwn));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- Copies ----

TEST(SaveSafety, WavCopyReplacesTheDestinationsInfoList) {
  ScratchDir dir;
  const std::string source = makeAudio(dir, "source.wav");
  const std::string destination = makeAudio(dir, "destination.wav");
  {
    TagLib::RIFF::WAV::File s(source.c_str(), false);
    s.InfoTag()->setTitle("Source title");
    ASSERT_TRUE(s.save(TagLib::RIFF::WAV::File::Info));
    TagLib::RIFF::WAV::File d(destination.c_str(), false);
    d.InfoTag()->setTitle("Old title");
    d.InfoTag()->setComment("Old comment");
    ASSERT_TRUE(d.save(TagLib::RIFF::WAV::File::Info));
  }
  ASSERT_TRUE(BRVCopyTagWAV(source, destination));
  TagLib::RIFF::WAV::File d(destination.c_str(), false);
  EXPECT_EQ(d.InfoTag()->title(), "Source title");
  EXPECT_EQ(d.InfoTag()->comment(), "");
}

// WAV to WAV dropped the broadcast extension, the iXML notes, the cue points and the loops. They
// go over whole; the positions in samples only onto a result of the same sample rate.
TEST(SaveSafety, WavCopyCarriesBroadcastNotesCuePointsAndLoops) {
  const std::vector<std::pair<std::string, Bytes>> kept = {
      {"bext", Bytes(602, 'b')}, {"iXML", Bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>', 0}},
      {"cue ", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}},
      {"smpl", Bytes(60, 's')}};
  struct Case {
    const char* what;
    std::uint32_t destinationRate;
    bool positions;
  };
  for (const Case c : {Case{"same rate", 44100, true}, Case{"other rate", 48000, false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<Bytes> chunks{fmtChunk(), chunk("data", pcmData(4000))};
    for (const auto& [id, data] : kept) chunks.push_back(chunk(id, data));
    const std::string source = dir.file("source.wav");
    writeFile(source, riff("WAVE", chunks));
    Bytes fmt = fmtChunk();
    for (int i = 0; i < 4; ++i) fmt[8 + 4 + std::size_t(i)] = std::uint8_t(c.destinationRate >> (8 * i));
    const std::string destination = dir.file("destination.wav");
    writeFile(destination, riff("WAVE", {fmt, chunk("data", pcmData(4000))}));
    ASSERT_TRUE(BRVCopyTagWAV(source, destination));
    const Bytes out = readFile(destination);
    for (const auto& [id, data] : kept) {
      const Bytes whole = chunk(id, data);
      const bool expected = c.positions || (id != "cue " && id != "smpl");
      EXPECT_EQ(find(out, std::string(whole.begin(), whole.end())) != std::string::npos, expected) << id;
    }
  }
}

TEST(SaveSafety, WavAndAiffCopiesOntoOtherFilesFail) {
  ScratchDir dir;
  const std::string wav = makeAudio(dir, "source.wav");
  const std::string aiff = makeAudio(dir, "source.aiff");
  setTitleArtist(wav, "T", "A");
  setTitleArtist(aiff, "T", "A");
  const std::string notWav = dir.file("text.wav");
  const std::string notAiff = dir.file("text.aiff");
  const Bytes text(200, 'x');
  writeFile(notWav, text);
  writeFile(notAiff, text);
  const auto entries = sortedEntries(dir);
  EXPECT_FALSE(BRVCopyTagWAV(wav, notWav));
  EXPECT_FALSE(BRVCopyTagAIFF(aiff, notAiff));
  EXPECT_EQ(readFile(notWav), text);
  expectUntouched(dir, notAiff, text, entries);
}

TEST(SaveSafety, CopiedPicturesAreLabelledByTheirBytes) {
  struct Case {
    const char* mime;
    Bytes bytes;
    TagLib::MP4::CoverArt::Format claimed;
  };
  const std::vector<Case> cases{
      {"image/gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, TagLib::MP4::CoverArt::GIF},
      {"image/jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, TagLib::MP4::CoverArt::PNG},
      {"image/png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, TagLib::MP4::CoverArt::JPEG},
      {"image/bmp", {'B', 'M', 0x3A, 0, 0, 0}, TagLib::MP4::CoverArt::BMP},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string source = makeAudio(dir, "source.m4a");
    const std::string mp3 = makeAudio(dir, "destination.mp3");
    const std::string m4a = makeAudio(dir, "destination.m4a");
    {
      TagLib::MP4::File f(source.c_str(), false);
      TagLib::MP4::CoverArtList covers;
      covers.append(TagLib::MP4::CoverArt(c.claimed, TagLib::ByteVector(reinterpret_cast<const char*>(c.bytes.data()),
                                                                        unsigned(c.bytes.size()))));
      f.tag()->setItem("covr", TagLib::MP4::Item(covers));
      ASSERT_TRUE(f.save());
    }
    ASSERT_TRUE(BRVCopyTagMP42ID3(source, mp3)) << c.mime;
    {
      TagLib::MPEG::File f(mp3.c_str(), false);
      const auto frames = f.ID3v2Tag()->frameList("APIC");
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front())->mimeType(), c.mime);
    }
    ASSERT_TRUE(BRVCopyTagMP4(source, m4a)) << c.mime;
    TagLib::MP4::File f(m4a.c_str(), false);
    const auto covers = f.tag()->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 1u);
    const std::string expected = c.mime;
    const auto format = covers.front().format();
    EXPECT_EQ(format == TagLib::MP4::CoverArt::GIF    ? "image/gif"
              : format == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
              : format == TagLib::MP4::CoverArt::PNG  ? "image/png"
                                                      : "image/bmp",
              expected);
  }
}

// ---- Every save operation over damaged copies of real files ----

struct Operation {
  const char* name;
  const char* target;  // extension of the file written
  const char* source;  // extension of the copy's source; null for the own-tag stamp
  bool (*copy)(const std::string&, const std::string&);
};

const Operation kOperations[] = {
    {"StampMP3", "mp3", nullptr, nullptr},
    {"StampM4A", "m4a", nullptr, nullptr},
    {"StampWAV", "wav", nullptr, nullptr},
    {"StampAIFF", "aiff", nullptr, nullptr},
    {"StampFLAC", "flac", nullptr, nullptr},
    {"CopyID3", "mp3", "mp3", &BRVCopyTagID3},
    {"CopyMP4", "m4a", "m4a", &BRVCopyTagMP4},
    {"CopyMP42ID3", "mp3", "m4a", &BRVCopyTagMP42ID3},
    {"CopyWAV", "wav", "wav", &BRVCopyTagWAV},
    {"CopyAIFF", "aiff", "aiff", &BRVCopyTagAIFF},
    {"CopyFLAC", "flac", "flac", &BRVCopyTagFLAC},
};

// Ten cuts and ten flipped bytes of a file, spread over its header and its body.
std::vector<std::pair<std::string, Bytes>> damagedCopies(const Bytes& clean) {
  std::vector<std::pair<std::string, Bytes>> out;
  const std::size_t n = clean.size();
  for (std::size_t at : {std::size_t(12), std::size_t(30), std::size_t(100), std::size_t(1000), n / 10, n / 4,
                         n / 2, 3 * n / 4, n - 100, n - 1})
    out.emplace_back("cut at " + std::to_string(at), cut(clean, at));
  for (std::size_t at : {std::size_t(4), std::size_t(5), std::size_t(7), std::size_t(11), std::size_t(20),
                         std::size_t(40), std::size_t(70), std::size_t(200), n / 3, n - 20}) {
    Bytes b = clean;
    b[std::min(at, n - 1)] ^= 0x5A;
    out.emplace_back("byte flipped at " + std::to_string(at), std::move(b));
  }
  return out;
}

class EverySave : public ::testing::TestWithParam<Operation> {};

TEST_P(EverySave, DamagedFilesAreSavedWholeOrLeftAsTheyWere) {
  const Operation op = GetParam();
  ScratchDir dir;
  const std::string cleanTarget = makeAudio(dir, std::string("clean.") + op.target);
  // A copy's destination is a fresh encoding without tags; a stamp's target has tags to keep.
  if (!op.copy) setTitleArtist(cleanTarget, "Kept title", "Kept artist");
  const Bytes clean = readFile(cleanTarget);
  std::string source;
  if (op.source) {
    source = makeAudio(dir, std::string("source.") + op.source);
    setTitleArtist(source, "Source title", "Source artist");
  }
  const std::string path = dir.file(std::string("damaged.") + op.target);
  int saved = 0;
  for (const auto& [what, bytes] : damagedCopies(clean)) {
    SCOPED_TRACE(what);
    writeFile(path, bytes);
    const Decoded sound = decode(path);
    std::optional<std::string> title;
    if (auto before = BRVTag::tagAtPath(path, true)) title = before->title();
    const auto entries = sortedEntries(dir);
    const bool ok = op.copy ? op.copy(source, path) : stamp(path, kOwn);
    auto now = sortedEntries(dir);
    EXPECT_EQ(now, entries) << "a temporary file was left behind";
    if (!ok) {
      EXPECT_EQ(readFile(path), bytes) << "a failed save changed the file";
      continue;
    }
    ++saved;
    EXPECT_EQ(decode(path), sound) << "the sound data changed";
    auto after = BRVTag::tagAtPath(path, true);
    ASSERT_TRUE(after) << "the saved file does not open";
    if (op.copy) {
      EXPECT_EQ(after->title(), "Source title");
    } else {
      EXPECT_EQ(after->brvVelmora(), kOwn) << "the own tag does not read back";
      EXPECT_EQ(after->title(), title) << "a tag the save did not mean to change changed";
    }
  }
  // The undamaged file saves.
  writeFile(path, clean);
  EXPECT_TRUE(op.copy ? op.copy(source, path) : stamp(path, kOwn));
  RecordProperty("damaged copies saved", saved);
  if (!op.copy) return;
  // Damaged sources: the destination gets their tags whole or stays as it was.
  const Bytes cleanSource = readFile(source);
  const std::string damagedSource = dir.file(std::string("damaged-source.") + op.source);
  for (const auto& [what, bytes] : damagedCopies(cleanSource)) {
    SCOPED_TRACE("source " + what);
    writeFile(damagedSource, bytes);
    writeFile(path, clean);
    const Decoded sound = decode(path);
    const auto entries = sortedEntries(dir);
    const bool ok = op.copy(damagedSource, path);
    EXPECT_EQ(sortedEntries(dir), entries) << "a temporary file was left behind";
    EXPECT_EQ(readFile(damagedSource), bytes) << "the source was changed";
    if (!ok) {
      EXPECT_EQ(readFile(path), clean) << "a failed copy changed the destination";
      continue;
    }
    EXPECT_EQ(decode(path), sound) << "the sound data changed";
    EXPECT_TRUE(BRVTag::tagAtPath(path, true)) << "the destination does not open";
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, EverySave, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- A result still under its hidden name, on a nearly full disk ----

// Free bytes on the file system of `path`.
std::int64_t freeBytes(const std::string& path) {
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) != 0) return -1;
  return std::int64_t(disk.f_bavail) * std::int64_t(disk.f_frsize);
}

// A result as the recorder leaves it (a FLAC file under its hidden name, nobody's yet), saved
// with tags that need far more room than its metadata has, on a disk with only `room` bytes free:
// the save grew the file by moving its audio, the write stopped at the full disk and the audio was
// left half moved (a result that decoded part of the way). Either the save fails and leaves the
// file byte for byte as the recorder wrote it, or it is complete.
TEST(SaveSafety, AFlacResultOnANearlyFullDiskKeepsItsAudioExactlyOrSavesWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  ScratchDir dir;
  const std::string source = makeAudio(dir, "song.flac", 6.0);
  const Bytes recorded = readFile(source);
  ASSERT_GT(recorded.size(), 100000u);
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
    GTEST_SKIP() << "no small disk: " << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{disk};
  // A text the size of a cover: the new metadata is about 96 KiB, and the file's own a few dozen bytes.
  std::string lyrics;
  for (std::size_t i = 0; lyrics.size() < 96 * 1024; ++i) lyrics += char('a' + (i * 7919) % 26);
  const std::int64_t grown = std::int64_t(lyrics.size());
  const std::int64_t size = std::int64_t(recorded.size());
  const std::int64_t rooms[] = {4096, 8192, 40960, grown - 16384, grown + 8192, size + grown / 2, 2 * (size + grown)};
  const std::string hidden = disk + "/.song_VL.flac.part-AbCdEf", shown = disk + "/song_VL.flac";
  for (const std::int64_t room : rooms) {
    SCOPED_TRACE("room " + std::to_string(room));
    writeFile(hidden, recorded);
    // The rest of the disk filled up to the room the case leaves.
    const std::string filler = disk + "/filler";
    const std::int64_t fill = freeBytes(disk) - room;
    ASSERT_GE(fill, 0);
    writeFile(filler, Bytes(std::size_t(fill), 0x55));
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool saved = false;
    BRVTagError error;
    {
      BRVOwnFile own("/proc/self/fd/" + std::to_string(fd), "flac", shown);
      ASSERT_TRUE(own.isOpen());
      auto tag = BRVTag::tagAtPath(own.path());
      ASSERT_TRUE(tag);
      tag->setTitle("North, in mono");
      tag->setComment(lyrics);
      tag->setBrvVelmora(kOwn);
      saved = tag->save(&error);
    }
    ::close(fd);
    if (saved) {
      EXPECT_EQ(decode(hidden), decode(source)) << "the sound data changed";
      const std::string named = dir.file("saved.flac");
      writeFile(named, readFile(hidden));
      const auto back = BRVTag::tagAtPath(named, true);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->title(), "North, in mono");
      EXPECT_EQ(back->brvVelmora(), kOwn);
    } else {
      EXPECT_EQ(readFile(hidden), recorded) << "a failed save changed the file: " << error.description;
      EXPECT_NE(error.description.find("No space left on device"), std::string::npos) << error.description;
    }
    // With room for the file twice over the save is made; with less than the new tags it cannot be.
    if (room >= 2 * (size + grown)) {
      EXPECT_TRUE(saved) << error.description;
    }
    if (room < grown) {
      EXPECT_FALSE(saved);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".song_VL.flac.part-AbCdEf", "filler"})) << "nothing else left behind";
    ::unlink(filler.c_str());
    ::unlink(hidden.c_str());
  }
}

// ---- A result written with room for its tags ----

// Where the first audio frame of a FLAC file's bytes begins (after "fLaC" and its metadata blocks).
std::size_t flacFramesBegin(const Bytes& b) {
  std::size_t pos = 4;
  for (bool last = false; !last && pos + 4 <= b.size();) {
    last = (b[pos] & 0x80) != 0;
    pos += 4 + ((std::size_t(b[pos + 1]) << 16) | (std::size_t(b[pos + 2]) << 8) | b[pos + 3]);
  }
  return pos;
}

// The tags a result takes in these tests: a title, a text the size of a cover and the own tag.
std::string coverSizedText() {
  std::string text;
  for (std::size_t i = 0; text.size() < 96 * 1024; ++i) text += char('a' + (i * 7919) % 26);
  return text;
}

bool saveResultTags(const std::string& path) {
  auto tag = BRVTag::tagAtPath(path);
  if (!tag) return false;
  tag->setTitle("North, in mono");
  tag->setComment(coverSizedText());
  tag->setBrvVelmora(kOwn);
  return tag->save();
}

// A FLAC file as the recorder writes it (no seek table), with `padding` bytes of padding.
Bytes recordedFlac(const ScratchDir& dir, std::uint32_t padding) {
  const std::string wav = dir.file("recorded.wav"), flac = dir.file("recorded.flac");
  run("sox -n -r 44100 -c 2 -b 16 " + q(wav) + " synth 6 sine 440 sine 660");
  run("flac --silent -f --no-seektable --padding=" + std::to_string(padding) + " -o " + q(flac) + " " + q(wav));
  Bytes b = readFile(flac);
  ::unlink(wav.c_str());
  ::unlink(flac.c_str());
  return b;
}

// Saves the tags into `hidden` as into a result under its hidden name (an own file).
bool saveAsOwnFile(const std::string& hidden, const std::string& shown) {
  const int fd = ::open(hidden.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool saved = false;
  {
    BRVOwnFile own("/proc/self/fd/" + std::to_string(fd), "flac", shown);
    saved = own.isOpen() && saveResultTags(own.path());
  }
  ::close(fd);
  return saved;
}

TEST(FlacRoom, PaddingIsTheMeasureWithAHeaderAndSlackUpToOneBlock) {
  struct Case {
    std::uint32_t bytes, padding;
  } const cases[] = {{0, 1028}, {1000, 2028}, {100000, 101028}, {(1u << 24) - 1036, (1u << 24) - 8},
                     {(1u << 24) - 1000, (1u << 24) - 8}, {UINT32_MAX, (1u << 24) - 8}};
  for (const auto& c : cases) EXPECT_EQ(BRVFlacPaddingFor(c.bytes), c.padding) << c.bytes;
}

// The measure is the save itself on a bare file: what it writes (the comment block with the text
// and the own tag), never less.
TEST(FlacRoom, TheMeasureOfASaveHoldsWhatItWrites) {
  const auto bytes = BRVFlacMetadataBytesOfSave(&saveResultTags);
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, coverSizedText().size());
  EXPECT_LT(*bytes, coverSizedText().size() + 4096);
  EXPECT_FALSE(BRVFlacMetadataBytesOfSave([](const std::string&) { return false; })) << "a failed save measures nothing";
  // A picture block of its own is measured with the comment.
  const auto withPicture = BRVFlacMetadataBytesOfSave([](const std::string& path) {
    if (!saveResultTags(path)) return false;
    TagLib::FLAC::File file(path.c_str());
    auto* picture = new TagLib::FLAC::Picture;
    picture->setData(TagLib::ByteVector(50000, 'p'));
    picture->setMimeType("image/png");
    file.addPicture(picture);
    return file.save();
  });
  ASSERT_TRUE(withPicture);
  EXPECT_GT(*withPicture, *bytes + 50000);
}

// A result whose tags needed more room than its metadata had was copied whole beside itself to
// be saved: twice its size on its disk. Written with the padding its tags need, the save rewrites
// the metadata in place: the file keeps its size and every byte of its audio. With too little
// padding it is still saved whole, the long way.
TEST(FlacRoom, AResultWithRoomForItsTagsIsSavedInPlaceWithEveryByteOfItsAudio) {
  ScratchDir dir;
  const auto bytes = BRVFlacMetadataBytesOfSave(&saveResultTags);
  ASSERT_TRUE(bytes);
  struct Case {
    const char* name;
    std::uint32_t padding;
    bool inPlace;
  } const cases[] = {
      {"the padding the measure gives", BRVFlacPaddingFor(*bytes), true},
      {"no more than the measure", *bytes, true},
      {"half the measure", *bytes / 2, false},
      {"no padding", 0, false},
  };
  const std::string hidden = dir.file(".song_VL.flac.part-AbCdEf"), shown = dir.file("song_VL.flac");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes recorded = recordedFlac(dir, c.padding);
    const std::size_t audio = flacFramesBegin(recorded);
    ASSERT_LT(audio, recorded.size());
    writeFile(hidden, recorded);
    ASSERT_TRUE(saveAsOwnFile(hidden, shown));
    const Bytes saved = readFile(hidden);
    if (c.inPlace) {
      ASSERT_EQ(saved.size(), recorded.size()) << "the file kept its size";
      EXPECT_EQ(flacFramesBegin(saved), audio);
      EXPECT_TRUE(std::equal(recorded.begin() + std::ptrdiff_t(audio), recorded.end(), saved.begin() + std::ptrdiff_t(audio)))
          << "every byte of the audio as the recorder wrote it";
    } else {
      EXPECT_GT(saved.size(), recorded.size());
    }
    const Bytes audioBefore(recorded.begin() + std::ptrdiff_t(audio), recorded.end());
    const Bytes audioAfter(saved.begin() + std::ptrdiff_t(flacFramesBegin(saved)), saved.end());
    EXPECT_EQ(audioAfter, audioBefore);
    const std::string named = dir.file("saved.flac");
    writeFile(named, saved);
    const auto back = BRVTag::tagAtPath(named, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), "North, in mono");
    EXPECT_EQ(back->brvVelmora(), kOwn);
    EXPECT_EQ(std::system(("flac -s -t " + q(named)).c_str()), 0) << "decodes whole";
  }
  std::vector<std::string> left = dir.entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".song_VL.flac.part-AbCdEf", "saved.flac"})) << "nothing else left behind";
}

// In place the save needs no room at all: on a disk without a free byte it is made all the same.
// Saved again (the own tag naming the backup, as when the result replaces its original) it stays
// in place.
TEST(FlacRoom, AResultWithRoomForItsTagsIsSavedOnAFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
  ScratchDir dir;
  const auto bytes = BRVFlacMetadataBytesOfSave(&saveResultTags);
  ASSERT_TRUE(bytes);
  const Bytes recorded = recordedFlac(dir, BRVFlacPaddingFor(*bytes));
  const std::string disk = dir.file("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
    GTEST_SKIP() << "no small disk: " << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string hidden = disk + "/.song_VL.flac.part-AbCdEf", shown = disk + "/song_VL.flac";
  writeFile(hidden, recorded);
  // The rest of the disk filled: not a byte left, not even for a stand-in's first block.
  const std::string filler = disk + "/filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 0x55);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  ASSERT_EQ(freeBytes(disk), 0);
  ASSERT_TRUE(saveAsOwnFile(hidden, shown));
  Bytes saved = readFile(hidden);
  ASSERT_EQ(saved.size(), recorded.size());
  const std::size_t audio = flacFramesBegin(recorded);
  EXPECT_TRUE(std::equal(recorded.begin() + std::ptrdiff_t(audio), recorded.end(), saved.begin() + std::ptrdiff_t(audio)));
  // The own tag once more, now naming a long backup path.
  const BRVTagVelmora placed("/backups/" + std::string(200, 'b') + "/song_4.flac", true);
  {
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    BRVOwnFile own("/proc/self/fd/" + std::to_string(fd), "flac", shown);
    auto tag = BRVTag::tagAtPath(own.path());
    ASSERT_TRUE(tag);
    tag->setBrvVelmora(placed);
    BRVTagError error;
    EXPECT_TRUE(tag->save(&error)) << error.description;
    ::close(fd);
  }
  saved = readFile(hidden);
  ASSERT_EQ(saved.size(), recorded.size());
  const std::string named = dir.file("saved.flac");
  writeFile(named, saved);
  const auto back = BRVTag::tagAtPath(named, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title(), "North, in mono");
  EXPECT_EQ(back->brvVelmora(), placed);
}

// The head rewrite stops at a write that fails part way: the old head goes back, so the file is
// the old one or the new one, never half of each; only when even that write fails is it reported
// as lost (its writer then drops it).
TEST(FlacRoom, AHeadRewriteThatFailsPartWayLeavesTheOldHead) {
  ScratchDir dir;
  const std::string path = dir.file("head.bin");
  Bytes old(8192), fresh(8192);
  for (std::size_t i = 0; i < old.size(); ++i) {
    old[i] = std::uint8_t(i * 31);
    fresh[i] = i >= 100 && i < 6000 ? std::uint8_t(i * 17 + 1) : old[i];
  }
  Bytes file = old;
  file.insert(file.end(), 20000, 0xAB);  // the audio, never written
  struct Case {
    const char* name;
    std::int64_t failAfter;    // bytes the new head's write gets through; -1: all
    bool restoreFails;
    bool expectOld, expectRestored;
  } const cases[] = {
      {"nothing written", 0, false, true, true},
      {"one byte written", 1, false, true, true},
      {"half written", 2950, false, true, true},
      {"all but the last byte", 5899, false, true, true},
      {"written whole", -1, false, false, true},
      {"the old head cannot go back", 2950, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, file);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int calls = 0;
    const BRVRegionWriter writer = [&](int to, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
      ++calls;
      const bool restoring = calls > 1;
      std::size_t n = size;
      if (!restoring && c.failAfter >= 0) n = std::min<std::size_t>(size, std::size_t(c.failAfter));
      if (restoring && c.restoreFails) n = 0;
      if (n > 0 && ::pwrite(to, data, n, off_t(offset)) != ssize_t(n)) return false;
      if (n < size) {
        errno = ENOSPC;
        return false;
      }
      return true;
    };
    const BRVHeadRewrite r = BRVRewriteFileHead(fd, old, fresh, writer);
    ::close(fd);
    const Bytes after = readFile(path);
    ASSERT_EQ(after.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin() + 8192, file.end(), after.begin() + 8192)) << "the audio untouched";
    const Bytes head(after.begin(), after.begin() + 8192);
    if (c.failAfter < 0) {
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(head, fresh);
      EXPECT_EQ(calls, 1);
    } else {
      EXPECT_EQ(r.error, ENOSPC);
      EXPECT_EQ(r.restored, c.expectRestored);
      if (c.expectOld) {
        EXPECT_EQ(head, old) << "the old head, byte for byte";
      }
    }
  }
  // Heads that differ in length are refused before anything is written.
  writeFile(path, file);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(BRVRewriteFileHead(fd, old, Bytes(100)).error, EINVAL);
  ::close(fd);
  EXPECT_EQ(readFile(path), file);
}

}  // namespace
