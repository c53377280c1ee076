#include "save/GuardedSave.h"

#include "PathExtension.h"
#include "families/Rf64View.h"

#include <brvtag/FlacRoom.h>
#include <brvtag/OwnFile.h>

#include <vlplatform/FileIO.h>
#include <vlplatform/Log.h>

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace brvtag::save {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tags above this size are not walked here (TagLib reads them into memory all the same).
constexpr std::int64_t kMaxWalkedTag = 64 << 20;

// Bounded reads of one file by offset.
class Input {
 public:
  explicit Input(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool ok() const { return fd_ >= 0 && size_ >= 0; }
  std::int64_t size() const { return size_; }

  bool read(std::int64_t offset, void* out, std::int64_t n) const {
    if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset) return false;
    return vl::readAllAt(fd_, out, std::size_t(n), offset);
  }

  std::optional<Bytes> bytes(std::int64_t offset, std::int64_t n) const {
    if (n < 0 || n > kMaxWalkedTag) return std::nullopt;
    Bytes b(static_cast<std::size_t>(n));
    if (!read(offset, b.data(), n)) return std::nullopt;
    return b;
  }

 private:
  int fd_;
  std::int64_t size_ = -1;
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
std::uint32_t syncsafe(const std::uint8_t* p) {
  return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) | (std::uint32_t(p[2] & 0x7F) << 7) |
         (p[3] & 0x7F);
}

bool printableId(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// The chunk ids the own-tag chunk writer copies (see WavChunks.cpp): letters, digits, space, '_'.
bool chunkId(const std::uint8_t* p) {
  // RIFF and IFF ids are four printable ASCII characters: punctuation ("ab!c", "_PMX") is legal.
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

std::string idText(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// One chunk of a RIFF or AIFF form: its id, the offset of its data and the data's size.
struct Chunk {
  std::string id;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// The chunks of a RIFF ("RIFF"/"WAVE", little-endian) or IFF ("FORM"/"AIFF" or "AIFC",
// big-endian) file, checked against the file's size; the problem when the layout is not sound.
std::optional<std::string> walkForm(const Input& in, bool bigEndian, std::vector<Chunk>& chunks) {
  if (!in.ok()) return "the file cannot be read";
  std::uint8_t h[12];
  if (in.size() < 12 || !in.read(0, h, 12)) return "the file is shorter than its header";
  // RF64 and BW64 (WAV past 4 GiB) state the form's and the data's sizes in a "ds64" chunk first.
  const bool rf64 = !bigEndian && (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) &&
                    std::memcmp(h + 8, "WAVE", 4) == 0;
  std::int64_t ds64Form = 0, ds64Data = 0;
  if (bigEndian) {
    if (std::memcmp(h, "FORM", 4) != 0 || (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
      return "not an AIFF file";
  } else if (rf64) {
    std::uint8_t d[24];
    if (!in.read(12, d, 24) || std::memcmp(d, "ds64", 4) != 0 || le32(d + 4) < 16) return "the RF64 size chunk is missing";
    ds64Form = std::int64_t(le32(d + 8)) | std::int64_t(le32(d + 12)) << 32;
    ds64Data = std::int64_t(le32(d + 16)) | std::int64_t(le32(d + 20)) << 32;
    if (ds64Form < 4 || ds64Data < 0) return "the RF64 sizes are out of range";
  } else if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
    return "not a RIFF WAVE file";
  }
  std::int64_t formSize = bigEndian ? be32(h + 4) : rf64 ? ds64Form : le32(h + 4);
  // A WAV written to a pipe states no sizes (FFmpeg 0xFFFFFFFF, sox 0x7FFFF024 for its data's
  // 0x7FFFF000): its data runs to the end of the file.
  const bool unstated = !bigEndian && !rf64 && (formSize == 0xFFFFFFFF || formSize == 0x7FFFF024);
  if (unstated) formSize = in.size() - 8;
  const std::int64_t formEnd = formSize + 8;
  // The form must be the whole file (a pad byte after an odd form is allowed): a form that ends
  // early (an unfinished recording, a streaming writer's placeholder size) or past the end (a cut
  // file) leaves no safe place for the sound data in a rewrite.
  if (formEnd > in.size()) return "the file is shorter than its form size says (cut off?)";
  if (formEnd != in.size() && !(formEnd + 1 == in.size() && (formSize & 1)))
    return "the form size does not match the file size";
  std::int64_t pos = 12;
  while (pos < formEnd) {
    std::uint8_t c[8];
    if (formEnd - pos < 8) break;  // stray bytes too short for a chunk: dropped by a rewrite, nothing lost
    if (!in.read(pos, c, 8)) return "a chunk header cannot be read";
    if (!chunkId(c)) return "a chunk has a broken id";
    std::int64_t size = bigEndian ? be32(c + 4) : le32(c + 4);
    if (rf64 && size == 0xFFFFFFFF && std::memcmp(c, "data", 4) == 0) size = ds64Data;
    if (unstated && (size == 0xFFFFFFFF || size == 0x7FFFF000) && std::memcmp(c, "data", 4) == 0) size = formEnd - pos - 8;
    if (size > formEnd - pos - 8) return "the chunk '" + idText(c) + "' runs past the end of the file";
    chunks.push_back({idText(c), pos + 8, size});
    pos += 8 + size + (size & 1);
  }
  // An odd last chunk may lack its pad byte at the very end.
  if (pos > formEnd + 1) return "the last chunk runs past the end of the file";
  return std::nullopt;
}

const Chunk* findChunk(const std::vector<Chunk>& chunks, const char* id) {
  for (const auto& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

// An MP4 box: type, offset of its body and the body's size.
struct Box {
  std::string type;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// The boxes inside [begin, end); the problem when one does not fit.
std::optional<std::string> walkBoxes(const Input& in, std::int64_t begin, std::int64_t end, std::vector<Box>& boxes) {
  std::int64_t pos = begin;
  while (pos < end) {
    std::uint8_t h[16];
    if (end - pos < 8 || !in.read(pos, h, 8)) return "a box header runs past its parent";
    std::int64_t size = be32(h);
    std::int64_t header = 8;
    if (size == 1) {
      if (end - pos < 16 || !in.read(pos + 8, h + 8, 8)) return "a large box header runs past its parent";
      const std::uint64_t large = be64(h + 8);
      if (large > std::uint64_t(INT64_MAX)) return "a box size is out of range";
      size = std::int64_t(large);
      header = 16;
    } else if (size == 0) {
      size = end - pos;  // to the end of the file
    }
    if (size < header || size > end - pos) return "the box '" + idText(h + 4) + "' runs past its parent";
    boxes.push_back({std::string(reinterpret_cast<const char*>(h + 4), 4), pos + header, size - header});
    pos += size;
  }
  return std::nullopt;
}

const Box* findBox(const std::vector<Box>& boxes, const char* type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The ilst box of the movie, or nullopt when there is none; a problem when the path to it is broken.
std::optional<std::string> findIlst(const Input& in, const Box& moov, std::optional<Box>& ilst) {
  std::vector<Box> inMoov, inUdta, inMeta;
  if (auto p = walkBoxes(in, moov.offset, moov.offset + moov.size, inMoov)) return p;
  const Box* udta = findBox(inMoov, "udta");
  if (!udta) return std::nullopt;
  if (auto p = walkBoxes(in, udta->offset, udta->offset + udta->size, inUdta)) return p;
  const Box* meta = findBox(inUdta, "meta");
  if (!meta) return std::nullopt;
  if (meta->size < 4) return "the metadata box is too short";
  if (auto p = walkBoxes(in, meta->offset + 4, meta->offset + meta->size, inMeta)) return p;
  if (const Box* b = findBox(inMeta, "ilst")) ilst = *b;
  return std::nullopt;
}

// The boxes TagLib parses into children, wherever they stand.
bool tagLibContainer(const std::string& type) {
  static const char* const kContainers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                            "minf", "moof", "traf", "trak", "stsd"};
  for (const char* c : kContainers)
    if (type == c) return true;
  return false;
}

// Where a container's children begin, as TagLib reads it: a sample description list starts with
// its version, flags and entry count; a metadata box is a full box in MP4 files but not in
// QuickTime ones, told apart by the box type that follows.
std::int64_t childrenBegin(const Input& in, const Box& b) {
  if (b.type == "stsd") return b.offset + 8;
  if (b.type != "meta") return b.offset;
  std::uint8_t next[4];
  if (b.size >= 8 && in.read(b.offset + 4, next, 4))
    for (const char* t : {"hdlr", "ilst", "mhdr", "ctry", "lang"})
      if (std::memcmp(next, t, 4) == 0) return b.offset;
  return b.offset + 4;
}

// A table whose declared entries do not fit its box. TagLib rewrites every chunk offset of "stco"
// and "co64" one by one up to the declared count and reads the sample tables the same way, so a
// few hostile bytes declaring millions of entries would make it write megabytes into the copy.
std::optional<std::string> tableProblem(const Input& in, const Box& b) {
  struct Table {
    const char* type;
    std::int64_t countAt;  // offset of the entry count in the body
    std::int64_t entry;    // bytes per entry
  };
  static const Table kTables[] = {{"stco", 4, 4}, {"co64", 4, 8}, {"stsc", 4, 12}, {"stsz", 8, 4}};
  if (b.type == "tfhd") {
    // A base data offset (flag 1) is rewritten in place: its eight bytes must be inside the box.
    std::uint8_t vf[4];
    if (b.size < 4 || !in.read(b.offset, vf, 4)) return "the track fragment header is too short";
    if ((vf[3] & 1) && b.size < 16) return "the track fragment header is shorter than its base offset";
    return std::nullopt;
  }
  for (const auto& t : kTables) {
    if (b.type != t.type) continue;
    std::uint8_t head[12];
    const std::int64_t headBytes = t.countAt + 4;
    if (b.size < headBytes || !in.read(b.offset, head, headBytes))
      return "the table '" + b.type + "' is shorter than its header";
    std::int64_t entry = t.entry;
    // Samples of one size have no size list.
    if (b.type == "stsz" && be32(head + 4) != 0) entry = 0;
    const std::int64_t count = be32(head + t.countAt);
    if (entry > 0 && count > (b.size - headBytes) / entry)
      return "the table '" + b.type + "' declares more entries than its box holds";
    return std::nullopt;
  }
  return std::nullopt;
}

// The boxes below a top-level box as TagLib walks them, each table bound by its box.
std::optional<std::string> containerProblem(const Input& in, const Box& b, int depth) {
  if (auto p = tableProblem(in, b)) return p;
  if (!tagLibContainer(b.type)) return std::nullopt;
  // Real files nest seven or eight deep; TagLib follows nesting by recursion.
  if (depth > 32) return "the boxes nest too deeply";
  const std::int64_t begin = childrenBegin(in, b);
  if (begin > b.offset + b.size) return "the box '" + b.type + "' is shorter than its header";
  const std::int64_t end = b.offset + b.size;
  std::vector<Box> children;
  if (auto p = walkBoxes(in, begin, end, children)) {
    // QuickTime may close a user data list with a 32-bit zero.
    std::uint8_t zero[4];
    children.clear();
    if (end - begin < 4 || !in.read(end - 4, zero, 4) || (zero[0] | zero[1] | zero[2] | zero[3]) != 0 ||
        walkBoxes(in, begin, end - 4, children))
      return p;
  }
  for (const auto& c : children)
    if (auto p = containerProblem(in, c, depth + 1)) return p;
  return std::nullopt;
}

std::optional<std::string> mp4Layout(const Input& in) {
  if (!in.ok()) return "the file cannot be read";
  std::vector<Box> top;
  if (auto p = walkBoxes(in, 0, in.size(), top)) return p;
  for (const auto& b : top)
    if (!printableId(reinterpret_cast<const std::uint8_t*>(b.type.data()))) return "a top-level box has a broken type";
  const Box* moov = findBox(top, "moov");
  if (!moov) return "the file has no movie box";
  if (!findBox(top, "mdat")) return "the file has no media data box";
  // Every box TagLib reads into must fit, and every offset table it rewrites must hold the entries
  // it declares: TagLib writes one entry per declared count into the copy it saves.
  for (const auto& b : top)
    if (auto p = containerProblem(in, b, 0)) return p;
  std::optional<Box> ilst;
  if (auto p = findIlst(in, *moov, ilst)) return p;
  if (ilst) {
    std::vector<Box> items;
    if (auto p = walkBoxes(in, ilst->offset, ilst->offset + ilst->size, items)) return p;
  }
  return std::nullopt;
}

// The size of an ID3v2 tag at the offset (header, frames and footer), 0 without one, -1 when its
// header is broken.
std::int64_t id3v2Size(const Input& in, std::int64_t offset) {
  std::uint8_t h[10];
  if (!in.read(offset, h, 10) || std::memcmp(h, "ID3", 3) != 0) return 0;
  if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return -1;
  for (int i = 6; i < 10; ++i)
    if (h[i] & 0x80) return -1;
  return 10 + std::int64_t(syncsafe(h + 6)) + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}

// FLAC: an optional ID3v2 tag, "fLaC", metadata blocks up to the last one, then a frame.
struct FlacLayout {
  std::int64_t blocksBegin = 0;
  std::int64_t framesBegin = 0;
  std::vector<Box> blocks;  // type as a number in text, body range
};

std::optional<std::string> flacLayout(const Input& in, FlacLayout& out) {
  if (!in.ok()) return "the file cannot be read";
  const std::int64_t skip = id3v2Size(in, 0);
  if (skip < 0) return "the leading ID3v2 tag has a broken header";
  std::uint8_t m[4];
  if (!in.read(skip, m, 4) || std::memcmp(m, "fLaC", 4) != 0) return "not a FLAC file";
  std::int64_t pos = skip + 4;
  out.blocksBegin = pos;
  for (bool last = false; !last;) {
    std::uint8_t h[4];
    if (!in.read(pos, h, 4)) return "a metadata block header runs past the end of the file";
    last = (h[0] & 0x80) != 0;
    const int type = h[0] & 0x7F;
    if (type == 127) return "a metadata block has an invalid type";
    if (out.blocks.empty() && type != 0) return "the stream description is missing";
    const std::int64_t size = (std::int64_t(h[1]) << 16) | (std::int64_t(h[2]) << 8) | h[3];
    if (size > in.size() - pos - 4) return "a metadata block runs past the end of the file";
    out.blocks.push_back({std::to_string(type), pos + 4, size});
    pos += 4 + size;
  }
  out.framesBegin = pos;
  std::uint8_t sync[2];
  if (!in.read(pos, sync, 2) || sync[0] != 0xFF || (sync[1] & 0xFE) != 0xF8)
    return "no audio frame follows the metadata";
  return std::nullopt;
}

std::int64_t mpegAudioEnd(const Input& in);

// The length of the MPEG audio frame whose header is at p, or 0 when it is not a frame header.
std::int64_t mpegFrameLength(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int kBitrates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2 and 2.5, I
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2 and 2.5, II and III
  };
  static const int kRates[3] = {44100, 48000, 32000};
  const bool v1 = version == 3;
  const int row = v1 ? (3 - layer) : (layer == 3 ? 3 : 4);
  const std::int64_t bitrate = std::int64_t(kBitrates[row][bitrateIndex - 1]) * 1000;
  const std::int64_t rate = kRates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 && !v1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

// Whether the MPEG stream ends inside a frame. A cut-off last frame reads whatever follows it, so
// a tag appended after it would change the sound. Streams whose frames cannot be followed (junk
// between frames, free format) are not judged.
bool mpegStreamCutInsideAFrame(const Input& in, std::int64_t begin) {
  const std::int64_t end = mpegAudioEnd(in);
  // The first header followed by a second one where its length says.
  std::int64_t pos = -1;
  std::uint8_t window[4096 + 4];
  const std::int64_t searchEnd = std::min(end, begin + 65536);
  for (std::int64_t base = begin; base < searchEnd && pos < 0; base += 4096) {
    const std::int64_t n = std::min<std::int64_t>(sizeof window, end - base);
    if (n < 4 || !in.read(base, window, n)) break;
    for (std::int64_t i = 0; i + 4 <= n && i < 4096; ++i) {
      const std::int64_t length = mpegFrameLength(window + i);
      if (length <= 0) continue;
      std::uint8_t next[4];
      const std::int64_t at = base + i + length;
      if (at == end || (at + 4 <= end && in.read(at, next, 4) && mpegFrameLength(next) > 0)) {
        pos = base + i;
        break;
      }
    }
  }
  if (pos < 0) return false;
  while (pos < end) {
    std::uint8_t h[4];
    if (end - pos < 4 || !in.read(pos, h, 4)) return true;
    const std::int64_t length = mpegFrameLength(h);
    if (length <= 0) return false;
    if (length > end - pos) return true;
    pos += length;
  }
  return false;
}

std::optional<std::string> mpegLayout(const Input& in) {
  if (!in.ok()) return "the file cannot be read";
  const std::int64_t tag = id3v2Size(in, 0);
  if (tag < 0) return "the ID3v2 tag has a broken header";
  if (tag >= in.size()) return "the ID3v2 tag runs to or past the end of the file";
  if (mpegStreamCutInsideAFrame(in, tag)) return "the audio stream ends inside a frame (cut off?)";
  return std::nullopt;
}

// The ID3v2 tag in the bytes: whether its frame list is sound, and its number of frames.
struct FrameWalk {
  std::optional<std::string> problem;
  std::size_t frames = 0;
};

FrameWalk walkID3v2(const Bytes& tag) {
  FrameWalk w;
  if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0) return w;
  const int version = tag[3];
  const std::uint8_t flags = tag[5];
  if (flags & 0x80) return w;  // unsynchronised as a whole: TagLib's own reading is trusted
  std::size_t end = std::min<std::size_t>(tag.size(), 10 + syncsafe(tag.data() + 6));
  std::size_t pos = 10;
  if (version >= 3 && (flags & 0x40)) {  // an extended header
    if (end < pos + 4) {
      w.problem = "the ID3v2 extended header is cut";
      return w;
    }
    const std::size_t size = version == 4 ? syncsafe(tag.data() + pos) : be32(tag.data() + pos) + 4;
    if (size > end - pos) {
      w.problem = "the ID3v2 extended header runs past the tag";
      return w;
    }
    pos += size;
  }
  const std::size_t header = version == 2 ? 6 : 10;
  const std::size_t idLength = version == 2 ? 3 : 4;
  while (pos + header <= end) {
    if (tag[pos] == 0) break;  // padding
    for (std::size_t i = 0; i < idLength; ++i) {
      const std::uint8_t c = tag[pos + i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        w.problem = "an ID3v2 frame has a broken id";
        return w;
      }
    }
    const std::uint8_t* s = tag.data() + pos + idLength;
    std::size_t size = 0;
    if (version == 2) {
      size = (std::size_t(s[0]) << 16) | (std::size_t(s[1]) << 8) | s[2];
    } else if (version == 4 && !((s[0] | s[1] | s[2] | s[3]) & 0x80)) {
      size = syncsafe(s);
      // Some writers put plain sizes into 2.4 tags; TagLib takes the plain size when only that
      // one lands on the next frame (or the end, or the padding).
      const std::size_t plain = be32(s);
      auto landsWell = [&](std::size_t n) {
        const std::size_t next = pos + header + n;
        if (next == end) return true;
        if (next > end || end - next < 1) return false;
        if (tag[next] == 0) return true;
        if (end - next < idLength) return false;
        for (std::size_t i = 0; i < idLength; ++i) {
          const std::uint8_t c = tag[next + i];
          if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        }
        return true;
      };
      if (plain != size && !landsWell(size) && landsWell(plain)) size = plain;
    } else {
      size = be32(s);
    }
    const std::string id(reinterpret_cast<const char*>(tag.data() + pos), idLength);
    if (size == 0) {
      w.problem = "the ID3v2 frame '" + id + "' is empty";
      return w;
    }
    if (size > end - pos - header) {
      w.problem = "the ID3v2 frame '" + id + "' runs past the tag";
      return w;
    }
    ++w.frames;
    pos += header + size;
  }
  return w;
}

// The problem of an ID3v2 tag's bytes that TagLib parsed into `parsed` frames.
std::optional<std::string> id3v2Problem(const std::optional<Bytes>& tag, std::size_t parsed) {
  if (!tag) return std::nullopt;
  const FrameWalk w = walkID3v2(*tag);
  if (w.problem) return w.problem;
  if (w.frames > 0 && parsed == 0) return "TagLib read none of the ID3v2 tag's frames";
  return std::nullopt;
}

std::optional<Bytes> leadingID3v2(const Input& in, std::int64_t offset) {
  const std::int64_t size = id3v2Size(in, offset);
  if (size <= 0) return std::nullopt;
  return in.bytes(offset, std::min(size, in.size() - offset));
}

// Item names of an ilst box as TagLib names them ("----:mean:name" for freeform items).
std::optional<std::string> ilstKeys(const Input& in, const Box& ilst, std::set<std::string>& keys) {
  std::vector<Box> items;
  if (auto p = walkBoxes(in, ilst.offset, ilst.offset + ilst.size, items)) return p;
  for (const auto& item : items) {
    if (item.type != "----") {
      keys.insert(item.type);
      continue;
    }
    std::vector<Box> parts;
    if (auto p = walkBoxes(in, item.offset, item.offset + item.size, parts)) return p;
    std::string mean, name;
    for (const auto& part : parts) {
      if ((part.type != "mean" && part.type != "name") || part.size < 4) continue;
      auto text = in.bytes(part.offset + 4, part.size - 4);
      if (!text) return "a freeform item name cannot be read";
      (part.type == "mean" ? mean : name).assign(text->begin(), text->end());
    }
    keys.insert("----:" + mean + ":" + name);
  }
  return std::nullopt;
}

std::string latin1Key(const TagLib::String& s) {
  std::string out;
  for (auto c : s) out.push_back(char(c & 0xFF));
  return out;
}

std::optional<std::string> mp4TagProblem(const std::string& path, const Input& in) {
  std::vector<Box> top;
  if (auto p = walkBoxes(in, 0, in.size(), top)) return p;
  const Box* moov = findBox(top, "moov");
  if (!moov) return std::nullopt;
  std::optional<Box> ilst;
  if (auto p = findIlst(in, *moov, ilst)) return p;
  if (!ilst) return std::nullopt;
  std::set<std::string> raw;
  if (auto p = ilstKeys(in, *ilst, raw)) return p;
  TagLib::FileStream stream(path.c_str(), true);
  TagLib::MP4::File file(&stream, false);
  std::set<std::string> parsed;
  if (file.isValid() && file.tag())
    for (const auto& [key, item] : file.tag()->itemMap()) parsed.insert(latin1Key(key));
  for (const auto& key : raw)
    if (!parsed.count(key)) return "TagLib skipped the MP4 item '" + key + "'";
  return std::nullopt;
}

std::optional<std::string> formTagProblem(const std::string& path, const Input& in, Container container) {
  std::vector<Chunk> chunks;
  if (auto p = walkForm(in, container == Container::AIFF, chunks)) return p;
  int infoLists = 0;
  int id3Chunks = 0;
  const Chunk* id3 = nullptr;
  for (const auto& c : chunks) {
    if (container == Container::WAV && c.id == "LIST" && c.size >= 4) {
      std::uint8_t type[4];
      if (in.read(c.offset, type, 4) && std::memcmp(type, "INFO", 4) == 0) ++infoLists;
    }
    if (c.id == "ID3 " || (container == Container::WAV && c.id == "id3 ")) {
      ++id3Chunks;
      if (!id3) id3 = &c;
    }
  }
  if (infoLists > 1) return "the file has more than one INFO list";
  if (id3Chunks > 1) return "the file has more than one ID3 chunk";
  if (!id3) return std::nullopt;
  std::size_t parsed = 0;
  TagLib::FileStream stream(path.c_str(), true);
  if (container == Container::WAV) {
    const auto rf64 = brvtag::wav::Rf64View::of(stream);
    TagLib::RIFF::WAV::File file(rf64 ? static_cast<TagLib::IOStream*>(rf64.get()) : &stream, false);
    if (file.isValid() && file.ID3v2Tag()) parsed = file.ID3v2Tag()->frameList().size();
  } else {
    TagLib::RIFF::AIFF::File file(&stream, false);
    if (file.isValid() && file.tag()) parsed = file.tag()->frameList().size();
  }
  return id3v2Problem(in.bytes(id3->offset, id3->size), parsed);
}

// Vorbis comment blocks: the vendor text and every field must fit their block.
std::optional<std::string> vorbisCommentProblem(const Input& in, const Box& block) {
  auto body = in.bytes(block.offset, block.size);
  if (!body) return "the comment block cannot be read";
  const Bytes& b = *body;
  std::size_t pos = 0;
  auto u32 = [&](std::uint32_t& v) {
    if (b.size() - pos < 4) return false;
    v = le32(b.data() + pos);
    pos += 4;
    return true;
  };
  std::uint32_t n = 0;
  if (!u32(n) || n > b.size() - pos) return "the comment block's vendor text runs past it";
  pos += n;
  std::uint32_t count = 0;
  if (!u32(count)) return "the comment block is cut";
  for (std::uint32_t i = 0; i < count; ++i)
    if (!u32(n) || n > b.size() - pos) return "a comment field runs past its block";
    else pos += n;
  return std::nullopt;
}

std::optional<std::string> flacTagProblem(const std::string& path, const Input& in) {
  FlacLayout layout;
  if (auto p = flacLayout(in, layout)) return p;
  int comments = 0;
  for (const auto& block : layout.blocks)
    if (block.type == "4") {
      if (++comments > 1) return "the file has more than one comment block";
      if (auto p = vorbisCommentProblem(in, block)) return p;
    }
  if (auto tag = leadingID3v2(in, 0)) {
    TagLib::FileStream stream(path.c_str(), true);
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    const std::size_t parsed = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag()->frameList().size() : 0;
    return id3v2Problem(tag, parsed);
  }
  return std::nullopt;
}

std::optional<std::string> mpegTagProblem(const std::string& path, const Input& in) {
  auto tag = leadingID3v2(in, 0);
  if (!tag) return std::nullopt;
  TagLib::FileStream stream(path.c_str(), true);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  const std::size_t parsed = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag()->frameList().size() : 0;
  return id3v2Problem(tag, parsed);
}

// FNV-1a over byte ranges, in order.
class Print {
 public:
  bool add(const Input& in, std::int64_t offset, std::int64_t n) {
    std::uint8_t buffer[1 << 16];
    while (n > 0) {
      const std::int64_t step = std::min<std::int64_t>(n, sizeof buffer);
      if (!in.read(offset, buffer, step)) return false;
      for (std::int64_t i = 0; i < step; ++i) {
        value_.hash ^= buffer[i];
        value_.hash *= 0x100000001b3ull;
      }
      value_.length += std::uint64_t(step);
      offset += step;
      n -= step;
    }
    return true;
  }
  SoundPrint value() const { return value_; }

 private:
  SoundPrint value_{0xcbf29ce484222325ull, 0};
};

// The end of an MPEG stream without an ID3v1 tag and an APE tag at its end.
std::int64_t mpegAudioEnd(const Input& in) {
  std::int64_t end = in.size();
  std::uint8_t t[3];
  if (end >= 128 && in.read(end - 128, t, 3) && std::memcmp(t, "TAG", 3) == 0) end -= 128;
  std::uint8_t footer[32];
  if (end >= 32 && in.read(end - 32, footer, 32) && std::memcmp(footer, "APETAGEX", 8) == 0) {
    const std::int64_t size = le32(footer + 12) + ((footer[23] & 0x80) ? 32 : 0);
    if (size <= end) end -= size;
  }
  return end;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool copyInto(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t w = ::write(to, buffer + done, std::size_t(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

bool syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<Container> containerOfPath(const std::string& path) {
  const std::string ext = lowerPathExtension(path);
  if (ext == "mp3") return Container::MPEG;
  if (ext == "m4a" || ext == "mp4") return Container::MP4;
  if (ext == "wav") return Container::WAV;
  if (ext == "aif" || ext == "aiff") return Container::AIFF;
  if (ext == "flac") return Container::FLAC;
  return std::nullopt;
}

std::optional<std::string> layoutProblem(const std::string& path, Container container) {
  Input in(path);
  switch (container) {
    case Container::WAV:
    case Container::AIFF: {
      std::vector<Chunk> chunks;
      const bool aiff = container == Container::AIFF;
      if (auto p = walkForm(in, aiff, chunks)) return p;
      if (!findChunk(chunks, aiff ? "COMM" : "fmt ")) return "the format chunk is missing";
      if (!findChunk(chunks, aiff ? "SSND" : "data")) return "the sound data chunk is missing";
      return std::nullopt;
    }
    case Container::MP4:
      return mp4Layout(in);
    case Container::FLAC: {
      FlacLayout layout;
      return flacLayout(in, layout);
    }
    case Container::MPEG:
      return mpegLayout(in);
  }
  return "unknown container";
}

std::optional<std::string> unreadTagProblem(const std::string& path, Container container) {
  Input in(path);
  if (!in.ok()) return "the file cannot be read";
  switch (container) {
    case Container::WAV:
    case Container::AIFF:
      return formTagProblem(path, in, container);
    case Container::MP4:
      return mp4TagProblem(path, in);
    case Container::FLAC:
      return flacTagProblem(path, in);
    case Container::MPEG:
      return mpegTagProblem(path, in);
  }
  return std::nullopt;
}

std::optional<SoundPrint> soundPrint(const std::string& path, Container container) {
  Input in(path);
  if (!in.ok()) return std::nullopt;
  Print print;
  switch (container) {
    case Container::WAV:
    case Container::AIFF: {
      std::vector<Chunk> chunks;
      const bool aiff = container == Container::AIFF;
      if (walkForm(in, aiff, chunks)) return std::nullopt;
      for (const char* id : {aiff ? "COMM" : "fmt ", aiff ? "SSND" : "data"}) {
        const Chunk* c = findChunk(chunks, id);
        if (!c || !print.add(in, c->offset, c->size)) return std::nullopt;
      }
      return print.value();
    }
    case Container::MP4: {
      std::vector<Box> top;
      if (walkBoxes(in, 0, in.size(), top)) return std::nullopt;
      for (const auto& b : top)
        if (b.type == "mdat" && !print.add(in, b.offset, b.size)) return std::nullopt;
      return print.value();
    }
    case Container::FLAC: {
      FlacLayout layout;
      if (flacLayout(in, layout)) return std::nullopt;
      const Box& info = layout.blocks.front();
      std::int64_t end = in.size();
      std::uint8_t t[3];
      if (end - layout.framesBegin >= 128 && in.read(end - 128, t, 3) && std::memcmp(t, "TAG", 3) == 0) end -= 128;
      if (!print.add(in, info.offset, info.size) || !print.add(in, layout.framesBegin, end - layout.framesBegin))
        return std::nullopt;
      return print.value();
    }
    case Container::MPEG: {
      const std::int64_t begin = std::max<std::int64_t>(0, id3v2Size(in, 0));
      const std::int64_t end = mpegAudioEnd(in);
      if (begin > end || !print.add(in, begin, end - begin)) return std::nullopt;
      return print.value();
    }
  }
  return std::nullopt;
}

namespace {

// An unnamed file in the folder of `shownName`, open for reading and writing, that no kill can
// leave behind; where the file system makes none, a hidden one of the tag saves' shape whose name
// goes at once. (A file with no name to show has its copy in the temporary folder.) -1 (errno
// set) when neither can be made.
int unnamedFileBeside(const std::string& shownName);

// A small unnamed file of no disk's: in memory, else in the temporary folder as above; -1 (errno
// set) when none can be made.
int unnamedTemporaryFile() {
  if (const int fd = ::memfd_create("velmora-tags", MFD_CLOEXEC); fd >= 0) return fd;
  const char* temporary = std::getenv("TMPDIR");
  const std::string folder = temporary && *temporary == '/' ? temporary : "/tmp";
  return unnamedFileBeside(folder + "/velmora-tags.flac");
}

int unnamedFileBeside(const std::string& shownName) {
  std::string folder = folderOf(shownName);
  if (shownName.starts_with("/proc/self/fd/")) {
    const char* temporary = std::getenv("TMPDIR");
    folder = temporary && *temporary == '/' ? temporary : "/tmp";
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/." + nameOf(shownName) + ".vltag-XXXXXX.flac";
  const int named = ::mkstemps(name.data(), 5);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

using vl::writeAllAt;



// RF64 and BW64 files (WAV past 4 GiB) are beyond TagLib, whose RIFF chunks have 32-bit offsets:
// their tags are written into a stand-in, the RIFF form the file would be without its sound (see
// Rf64View.h), and that form's chunks are then put back around the sound, which stays where it
// is unless the chunks before it changed in length. `target` is a file this save may write
// directly (an own file, or the save's temporary copy); `problem` says why it failed.
bool isRf64Wav(const std::string& path) {
  Input in(path);
  std::uint8_t h[12];
  return in.ok() && in.read(0, h, 12) && (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) &&
         std::memcmp(h + 8, "WAVE", 4) == 0;
}

// Moves `n` bytes within `fd` from `from` to `to` (the ranges may overlap).
bool moveSoundWithin(int fd, std::int64_t from, std::int64_t to, std::int64_t n) {
  if (from == to || n == 0) return true;
  std::vector<char> buffer(1 << 20);
  const std::int64_t step = std::int64_t(buffer.size());
  for (std::int64_t done = 0; done < n;) {
    const std::int64_t k = std::min(step, n - done);
    // Upwards from the end, downwards from the start: nothing is overwritten before it is moved.
    const std::int64_t at = to > from ? n - done - k : done;
    if (!vl::readAllAt(fd, buffer.data(), std::size_t(k), from + at) ||
        !writeAllAt(fd, buffer.data(), std::size_t(k), to + at))
      return false;
    done += k;
  }
  return true;
}

// Copies `n` bytes at `fromOffset` of `from` to `toOffset` of `to`.
bool copyRangeTo(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t n) {
  std::vector<char> buffer(1 << 16);
  for (std::int64_t done = 0; done < n;) {
    const std::size_t k = std::size_t(std::min<std::int64_t>(n - done, 1 << 16));
    if (!vl::readAllAt(from, buffer.data(), k, fromOffset + done) ||
        !writeAllAt(to, buffer.data(), k, toOffset + done))
      return false;
    done += std::int64_t(k);
  }
  return true;
}

// Copies `n` bytes at `offset` of `from` to the same offset of `to`.
bool copyRangeAt(int from, int to, std::int64_t offset, std::int64_t n) {
  return copyRangeTo(from, offset, to, offset, n);
}

// `from` over `to` from their first byte, `to` cut to `from`'s size.
bool copyOver(int from, int to, std::int64_t size) {
  return copyRangeAt(from, to, 0, size) && ::ftruncate(to, off_t(size)) == 0;
}

void putRf64Size(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

Written writeRf64ThroughStandIn(const Job& job, const std::string& target, std::optional<std::string>& problem) {
  auto fail = [&](const std::string& why) {
    problem = why;
    return Written::Failed;
  };
  std::vector<Chunk> chunks;
  std::int64_t fileSize = 0;
  std::vector<std::uint8_t> ds64;
  std::uint8_t magic[4] = {};
  {
    Input in(target);
    if (auto p = walkForm(in, false, chunks)) return fail(*p);
    fileSize = in.size();
    if (chunks.empty() || chunks.front().id != "ds64" || !findChunk(chunks, "data")) return fail("the RF64 size chunk is missing");
    const Chunk& d = chunks.front();
    // The stated size bounds the buffer only once it is known to be small.
    if (d.size > 4096) return fail("the RF64 size chunk cannot be read");
    ds64.resize(std::size_t(8 + d.size + (d.size & 1)));
    if (!in.read(12, ds64.data(), std::int64_t(ds64.size())) || !in.read(0, magic, 4))
      return fail("the RF64 size chunk cannot be read");
  }
  const Chunk sound = *findChunk(chunks, "data");
  std::vector<std::uint8_t> form;
  {
    TagLib::FileStream file(target.c_str(), true);
    const auto view = brvtag::wav::Rf64View::of(file);
    if (!view || view->length() > kMaxWalkedTag) return fail("its tags cannot be read as a RIFF form");
    const TagLib::ByteVector bytes = view->readBlock(static_cast<unsigned long>(view->length()));
    form.assign(bytes.begin(), bytes.end());
  }
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };
  const Descriptor standIn{unnamedFileBeside(shownPath(job.path))};
  if (standIn.fd < 0 || !writeAllAt(standIn.fd, reinterpret_cast<const char*>(form.data()), form.size(), 0))
    return fail(std::string("no stand-in to save the tags in can be made (") + std::strerror(errno) + ")");
  {
    BRVOwnFile copy("/proc/self/fd/" + std::to_string(standIn.fd), "wav", shownPath(job.path));
    if (!copy.isOpen()) return fail("the stand-in to save the tags in cannot be opened");
    const Written written = job.write(copy.path());
    if (written != Written::Done) return written;
    if (auto p = layoutProblem(copy.path(), Container::WAV)) return fail("the written stand-in is not sound: " + *p);
  }
  // The saved form: its chunks before the (empty) data chunk and after it.
  struct stat st {};
  if (::fstat(standIn.fd, &st) != 0 || st.st_size > kMaxWalkedTag) return fail("the written stand-in cannot be read");
  std::vector<std::uint8_t> saved(std::size_t(st.st_size));
  if (!vl::readAllAt(standIn.fd, saved.data(), saved.size(), 0)) return fail("the written stand-in cannot be read");
  std::size_t dataHeader = 0;
  for (std::size_t at = 12; at + 8 <= saved.size();) {
    const std::int64_t size = le32(saved.data() + at + 4);
    if (std::memcmp(saved.data() + at, "data", 4) == 0) {
      if (size != 0) return fail("the stand-in's sound chunk was changed");
      dataHeader = at;
      break;
    }
    at += std::size_t(8 + size + (size & 1));
  }
  if (dataHeader == 0) return fail("the stand-in lost its sound chunk");
  const std::vector<std::uint8_t> before(saved.begin() + 12, saved.begin() + std::ptrdiff_t(dataHeader));
  const std::vector<std::uint8_t> after(saved.begin() + std::ptrdiff_t(dataHeader + 8), saved.end());

  // The new file: the RF64 header, the ds64 chunk, the chunks before the sound, the sound, the
  // chunks after it.
  const std::int64_t soundAt = 12 + std::int64_t(ds64.size()) + std::int64_t(before.size()) + 8;
  const std::int64_t pad = sound.size & 1;
  const std::int64_t end = soundAt + sound.size + pad + std::int64_t(after.size());
  putRf64Size(ds64.data() + 8, std::uint64_t(end - 8), 8);
  putRf64Size(ds64.data() + 16, std::uint64_t(sound.size), 8);
  // The form keeps its name (RF64 or BW64).
  // Laid out in a buffer of its final size, piece after piece.
  static constexpr std::uint8_t kForm[8] = {0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
  static constexpr std::uint8_t kSound[8] = {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::uint8_t> head(sizeof magic + sizeof kForm + ds64.size() + before.size() + sizeof kSound);
  std::uint8_t* put = std::copy(std::begin(magic), std::end(magic), head.data());
  put = std::copy(std::begin(kForm), std::end(kForm), put);
  put = std::copy(ds64.begin(), ds64.end(), put);
  put = std::copy(before.begin(), before.end(), put);
  std::copy(std::begin(kSound), std::end(kSound), put);
  std::vector<std::uint8_t> tail(std::size_t(pad), 0);
  tail.insert(tail.end(), after.begin(), after.end());
  const Descriptor out{::open(target.c_str(), O_RDWR | O_CLOEXEC)};
  auto because = [&](const char* what) { return fail(std::string(what) + " (" + std::strerror(errno) + ")"); };
  if (out.fd < 0) return because("the file cannot be opened for its tags");
  if (end > fileSize && ::fallocate(out.fd, FALLOC_FL_KEEP_SIZE, fileSize, end - fileSize) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return because("there is no room for the tags");
  if (!moveSoundWithin(out.fd, sound.offset, soundAt, sound.size)) return because("the sound could not be moved");
  if (!writeAllAt(out.fd, reinterpret_cast<const char*>(tail.data()), tail.size(), off_t(soundAt + sound.size)) ||
      ::ftruncate(out.fd, off_t(end)) != 0 ||
      !writeAllAt(out.fd, reinterpret_cast<const char*>(head.data()), head.size(), 0))
    return because("the tags could not be written into the file");
  return Written::Done;
}

// The job's write into `target`, through a stand-in for an RF64 WAV.
Written writeJobInto(const Job& job, const std::string& target, std::optional<std::string>& problem) {
  if (job.container == Container::WAV && isRf64Wav(target)) return writeRf64ThroughStandIn(job, target, problem);
  return job.write(target);
}

// The audio a stand-in of a FLAC file carries from its first frame: enough for every reader that
// looks at the start of the audio (the frame sync, a cue sheet's first frames).
constexpr std::int64_t kStandInAudio = 64 << 10;

// A save into an own file (see OwnFile.h): the file is nobody's yet, so it is written directly
// and checked afterwards; a failure leaves it to the caller to drop.
//
// A FLAC file is saved through a stand-in first, an unnamed file beside it of the same size that
// holds only its metadata, the start of its audio and its last bytes (the rest a hole that takes
// no room): TagLib writes there what it would write into the file.
// - When the new metadata fits the room the file's metadata has (the padding its writer left for
//   the tags), TagLib rewrote only that room: the stand-in's head is written over the file's, in
//   place. Nothing of the audio moves, no copy is made, and a write that fails puts the old head
//   back.
// - Otherwise TagLib grew the file by moving its audio (in the stand-in, a hole moved). The
//   stand-in takes the audio behind its new metadata, is checked, and only then, with the room for
//   the new size reserved on the disk, is written over the file through its descriptor. This needs
//   room for the file twice over; a full disk stops it before the file is touched, and the failure
//   says how much room it needed.
std::optional<std::string> runOnOwnFile(const Job& job) {
  const std::string& path = job.path;
  std::int64_t roomNeeded = 0;  // for a full disk's line: the room the save needed
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    // TagLib does not tell why a write fell short; a disk with no room left says it for it.
    struct statvfs disk {};
    const std::string full = std::strerror(ENOSPC);
    std::string told = why.find(full) == std::string::npos && ::statvfs(path.c_str(), &disk) == 0 &&
                               disk.f_bavail == 0
                           ? why + " (" + full + ")"
                           : why;
    if (roomNeeded > 0 && told.find(full) != std::string::npos) {
      char room[64];
      std::snprintf(room, sizeof room, "%.1f MB", double(roomNeeded) / 1e6);
      told += ": the file needs " + std::string(room) + " free to take its tags";
    }
    vl::log::printf(vl::log::Level::Error, "The tags of '%s' were not saved: %s", shownPath(path).c_str(),
                    told.c_str());
    return told;
  };
  auto because = [](const std::string& what, int error) { return what + " (" + std::strerror(error) + ")"; };
  if (auto p = layoutProblem(path, job.container)) return refuse(*p);
  const auto before = soundPrint(path, job.container);
  if (!before) return refuse("its sound data cannot be read");
  auto writtenProblem = [&](const std::string& written) -> std::optional<std::string> {
    if (auto p = layoutProblem(written, job.container)) return "the written file is not sound: " + *p;
    if (soundPrint(written, job.container) != before) return std::string("the written file's sound data differs from before");
    return job.verify ? job.verify(written) : std::nullopt;
  };
  if (job.container != Container::FLAC) {
    std::optional<std::string> problem;
    const Written written = writeJobInto(job, path, problem);
    if (written == Written::NothingToWrite) return std::nullopt;
    if (written != Written::Done) return refuse(problem.value_or("TagLib could not write the tags"));
    if (auto p = writtenProblem(path)) return refuse(*p);
    return std::nullopt;
  }

  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };
  const Descriptor file{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  if (file.fd < 0) return refuse(because("the file cannot be opened", errno));
  struct stat original {};
  if (::fstat(file.fd, &original) != 0) return refuse(because("the file cannot be read", errno));
  FlacLayout layout;
  {
    Input in(path);
    if (auto p = flacLayout(in, layout)) return refuse(*p);
  }
  const std::int64_t size = original.st_size, head = layout.framesBegin;
  // The sound ends before a trailing ID3v1 tag.
  std::int64_t soundEnd = size;
  {
    Input in(path);
    std::uint8_t t[3];
    if (size - head >= 128 && in.read(size - 128, t, 3) && std::memcmp(t, "TAG", 3) == 0) soundEnd -= 128;
  }
  // The stand-in: the head, the start of the audio, the tail; small, so in memory (beside the
  // file where none can be had), taking no room on the file's disk.
  const std::int64_t carried = std::min(soundEnd - head, kStandInAudio), tail = size - soundEnd;
  auto makeStandIn = [&](int fd) {
    return fd >= 0 && copyRangeAt(file.fd, fd, 0, head + carried) &&
           copyRangeTo(file.fd, soundEnd, fd, head + carried, tail);
  };
  Descriptor standIn{unnamedTemporaryFile()};
  if (!makeStandIn(standIn.fd)) {
    if (standIn.fd >= 0) ::close(standIn.fd);
    standIn.fd = unnamedFileBeside(shownPath(path));
    if (standIn.fd < 0) return refuse(because("no copy to save the tags in can be made", errno));
    if (!makeStandIn(standIn.fd)) return refuse(because("the copy to save the tags in could not be written", errno));
  }
  // An own file of the same kind, under the file's name in log lines.
  BRVOwnFile copy("/proc/self/fd/" + std::to_string(standIn.fd), "flac", shownPath(path));
  if (!copy.isOpen()) return refuse(because("the copy to save the tags in cannot be opened", errno));
  const Written written = job.write(copy.path());
  if (written == Written::NothingToWrite) return std::nullopt;
  if (written != Written::Done) return refuse("TagLib could not write the tags");
  struct stat saved {};
  if (::fstat(standIn.fd, &saved) != 0) return refuse(because("the written copy cannot be read", errno));
  FlacLayout savedLayout;
  {
    Input in(copy.path());
    if (auto p = flacLayout(in, savedLayout)) return refuse("the written file is not sound: " + *p);
  }
  // After the carried audio only a tail of an ID3v1 tag's size, or nothing.
  const std::int64_t savedTail = saved.st_size - savedLayout.framesBegin - carried;
  if (savedTail != 0 && savedTail != 128)
    return refuse("the written file is not sound: its metadata and its length changed apart");
  std::vector<std::uint8_t> newTail(static_cast<std::size_t>(savedTail));
  bool sameTail = savedTail == tail;
  {
    Input out(copy.path());
    if (!out.read(saved.st_size - savedTail, newTail.data(), savedTail))
      return refuse(because("the written copy cannot be read", EIO));
    if (sameTail && tail > 0) {
      std::vector<std::uint8_t> oldTail(static_cast<std::size_t>(tail));
      Input in(path);
      sameTail = in.read(soundEnd, oldTail.data(), tail) && oldTail == newTail;
    }
  }

  if (sameTail && savedLayout.framesBegin == head) {
    // In place: the new metadata took the room of the old.
    std::vector<std::uint8_t> old(static_cast<std::size_t>(head)), fresh(static_cast<std::size_t>(head));
    {
      Input in(path), out(copy.path());
      if (!in.read(0, old.data(), head) || !out.read(0, fresh.data(), head))
        return refuse(because("the written copy cannot be read", EIO));
    }
    if (const BRVHeadRewrite r = BRVRewriteFileHead(file.fd, old, fresh); r.error != 0)
      return refuse(because("the tags could not be written into the file", r.error));
    if (auto p = writtenProblem(path)) {
      // What was checked is not what the file holds now: the old head back, as before the save.
      BRVRewriteFileHead(file.fd, fresh, old);
      return refuse(*p);
    }
    return std::nullopt;
  }

  // Grown (or its tail rewritten): the whole file made beside it, the new metadata, the audio and
  // the new tail, checked, and only then, with the room for its new size reserved on the disk,
  // written over the file through its descriptor.
  const std::int64_t newSize = savedLayout.framesBegin + (soundEnd - head) + savedTail;
  roomNeeded = newSize + std::max<std::int64_t>(0, newSize - size);
  const Descriptor scratch{unnamedFileBeside(shownPath(path))};
  if (scratch.fd < 0) return refuse(because("no copy to save the tags in can be made", errno));
  if (!copyRangeAt(standIn.fd, scratch.fd, 0, savedLayout.framesBegin) ||
      !copyRangeTo(file.fd, head, scratch.fd, savedLayout.framesBegin, soundEnd - head) ||
      (savedTail > 0 && !writeAllAt(scratch.fd, reinterpret_cast<const char*>(newTail.data()), newTail.size(),
                                    off_t(newSize - savedTail))))
    return refuse(because("the copy to save the tags in could not be written", errno));
  {
    // Checked as an own file of the same kind, under the file's name in log lines.
    BRVOwnFile whole("/proc/self/fd/" + std::to_string(scratch.fd), "flac", shownPath(path));
    if (!whole.isOpen()) return refuse(because("the copy to save the tags in cannot be opened", errno));
    if (auto p = writtenProblem(whole.path())) return refuse(*p);
  }
  // The room first: on a disk without it the file stays exactly as it was.
  if (newSize > original.st_size &&
      ::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, original.st_size, newSize - original.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return refuse(because("there is no room for the tags", errno));
  if (!copyOver(scratch.fd, file.fd, newSize))
    return refuse(because("the tags could not be written into the file", errno));
  if (auto p = writtenProblem(path)) return refuse(*p);
  return std::nullopt;
}

}  // namespace

int smallUnnamedFile() { return unnamedTemporaryFile(); }

std::int64_t flacMetadataBytes(const std::string& path) {
  Input in(path);
  FlacLayout layout;
  if (flacLayout(in, layout)) return -1;
  // Whatever stands before the stream (an ID3v2 tag), and every block but the stream
  // description and padding.
  std::int64_t bytes = layout.blocksBegin - 4;
  for (std::size_t i = 1; i < layout.blocks.size(); ++i)
    if (layout.blocks[i].type != "1") bytes += 4 + layout.blocks[i].size;
  return bytes;
}

std::optional<std::string> run(const Job& job) {
  if (isOwnFile(job.path)) return runOnOwnFile(job);
  // Through a symbolic link the file it names is replaced, next to it, and the link stays a link.
  std::string path = job.path;
  if (char* real = ::realpath(job.path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    vl::log::printf(vl::log::Level::Error, "The tags of '%s' were not saved: %s", path.c_str(), why.c_str());
    return why;
  };

  struct stat original {};
  if (::stat(path.c_str(), &original) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(original.st_mode)) return refuse("not a regular file");
  // The file is replaced, never written: a file the user may not write stays as it is.
  if (::access(path.c_str(), W_OK) != 0) return refuse("no permission to write the file");
  if (auto p = layoutProblem(path, job.container)) return refuse(*p);
  if (auto p = unreadTagProblem(path, job.container)) return refuse("its existing tags could not be read whole: " + *p);
  const auto before = soundPrint(path, job.container);
  if (!before) return refuse("its sound data cannot be read");

  // A fresh, exclusively created name next to the file (keeping its extension): the rename stays
  // on one file system, and nothing else is ever truncated or followed through a link.
  const std::string ext = lowerPathExtension(path);
  std::string copy = folderOf(path) + "/." + nameOf(path) + ".vltag-XXXXXX." + ext;
  const int out = ::mkstemps(copy.data(), int(ext.size() + 1));
  if (out < 0) return refuse(std::string("cannot create a temporary file: ") + std::strerror(errno));
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool copied = in >= 0 && copyInto(in, out) && ::fchmod(out, original.st_mode & 07777) == 0;
  // The owner stays too where we may set it (a save by another user, such as root, must not leave
  // the file to that user); elsewhere it is ours already.
  if (copied && ::fchown(out, original.st_uid, original.st_gid) != 0 && errno != EPERM) copied = false;
  if (in >= 0) ::close(in);
  if (::close(out) != 0) copied = false;

  std::optional<std::string> problem;
  std::optional<std::string> writeProblem;
  const Written written = copied ? writeJobInto(job, copy, writeProblem) : Written::Failed;
  if (written == Written::NothingToWrite) {
    ::unlink(copy.c_str());
    return std::nullopt;
  }
  if (!copied)
    problem = "the temporary copy could not be written";
  else if (written != Written::Done)
    problem = writeProblem.value_or("TagLib could not write the tags");
  else if (auto p = layoutProblem(copy, job.container))
    problem = "the written file is not sound: " + *p;
  else if (soundPrint(copy, job.container) != before)
    problem = "the written file's sound data differs from the original's";
  else if (auto v = job.verify ? job.verify(copy) : std::nullopt)
    problem = *v;
  else if (!syncFile(copy))
    problem = "the written file could not be flushed to disk";
  else if (::rename(copy.c_str(), path.c_str()) != 0)
    problem = std::string("the written file could not replace the original: ") + std::strerror(errno);
  else
    return std::nullopt;

  if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
    vl::log::printf(vl::log::Level::Error, "could not remove temporary file '%s' (%s)", copy.c_str(),
                    std::strerror(errno));
  return refuse(*problem);
}

}  // namespace brvtag::save

// ---- Room for the tags of a FLAC file written before them ----

namespace {

bool plainWriteAt(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  return vl::writeAllAt(fd, data, size, offset);
}

}  // namespace

BRVHeadRewrite BRVRewriteFileHead(int fd, const std::vector<std::uint8_t>& old, const std::vector<std::uint8_t>& fresh,
                                  const BRVRegionWriter& write) {
  BRVHeadRewrite result;
  const BRVRegionWriter& put = write ? write : BRVRegionWriter(&plainWriteAt);
  if (old.size() != fresh.size()) {
    result.error = EINVAL;
    return result;
  }
  // Only the bytes that change are written: a head whose tags grew into the padding differs
  // from the old one in its blocks, the padding's zeros stay.
  std::size_t first = 0, last = fresh.size();
  while (first < last && old[first] == fresh[first]) ++first;
  while (last > first && old[last - 1] == fresh[last - 1]) --last;
  if (first == last) return result;
  errno = 0;
  if (put(fd, fresh.data() + first, last - first, std::int64_t(first))) return result;
  result.error = errno != 0 ? errno : EIO;
  // Part of the new head may be written: the old one back over the same bytes, which need no new
  // room on the disk.
  result.restored = put(fd, old.data() + first, last - first, std::int64_t(first));
  return result;
}

std::uint32_t BRVFlacPaddingFor(std::uint32_t bytes) {
  // Slack for what the measure cannot know exactly (the encoder's vendor text against TagLib's);
  // under TagLib's smallest padding limit (4 KiB), which keeps padding of that size in place.
  constexpr std::uint64_t kSlack = 1024;
  // A block's length has 24 bits; the FLAC encoder writes a padding block up to a few bytes short of that.
  constexpr std::uint64_t kMostInOneBlock = (1u << 24) - 8;
  return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(bytes) + 4 + kSlack, kMostInOneBlock));
}

std::optional<std::uint32_t> BRVFlacMetadataBytesOfSave(const std::function<bool(const std::string& path)>& save) {
  // A bare stream: "fLaC", a stream description (4096-frame blocks, 44100 Hz, two channels, 16
  // bits, one block of frames) marked as the last block, and the start of one frame.
  std::vector<std::uint8_t> bare = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 34};
  const std::uint8_t info[34] = {0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x10, 0x00};
  bare.insert(bare.end(), info, info + 34);
  const std::uint8_t frame[16] = {0xFF, 0xF8, 0xC9, 0x18, 0x00};
  bare.insert(bare.end(), frame, frame + 16);
  const char* temporary = std::getenv("TMPDIR");
  const std::string folder = temporary && *temporary == '/' ? temporary : "/tmp";
  const int fd = brvtag::save::smallUnnamedFile();
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!plainWriteAt(fd, bare.data(), bare.size(), 0)) return std::nullopt;
  std::int64_t measured = -1;
  {
    BRVOwnFile own("/proc/self/fd/" + std::to_string(fd), "flac", folder + "/velmora-tag-room.flac");
    if (!own.isOpen() || !save(own.path())) return std::nullopt;
    measured = brvtag::save::flacMetadataBytes(own.path());
  }
  if (measured < 0 || measured > std::int64_t(UINT32_MAX)) return std::nullopt;
  return std::uint32_t(measured);
}
