#include "families/Rf64View.h"

#include <algorithm>
#include <cstring>

namespace brvtag::wav {

namespace {

std::uint64_t le(const TagLib::ByteVector& b, unsigned at, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(b[int(at + i)])) << (8 * i);
  return v;
}

TagLib::ByteVector bytesLe32(std::uint32_t v) {
  TagLib::ByteVector b(4, 0);
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// The chunks a view keeps: no file holds more, and a walk of a damaged file ends here.
constexpr int kMaxChunks = 4096;
// Entries of the ds64 chunk's table of other large chunks that are looked at.
constexpr std::uint32_t kMaxTable = 256;

}  // namespace

std::unique_ptr<Rf64View> Rf64View::of(TagLib::IOStream& file) {
  if (!file.isOpen()) return nullptr;
  // The stream is left at its start, as TagLib expects a new one, whatever is found.
  struct Rewind {
    TagLib::IOStream& file;
    ~Rewind() {
      file.clear();
      file.seek(0);
    }
  } rewind{file};
  const std::int64_t size = file.length();
  if (size < 12 + 8) return nullptr;
  file.seek(0);
  const TagLib::ByteVector head = file.readBlock(12 + 8 + 28);
  if (head.size() < 20 || head.mid(8, 4) != "WAVE") return nullptr;
  const bool riff = head.startsWith("RIFF");
  if (!riff && !head.startsWith("RF64") && !head.startsWith("BW64")) return nullptr;
  std::uint64_t dataSize = 0;
  std::int64_t first = 12;
  // Sizes of other chunks beyond 32 bits, by id.
  std::vector<std::pair<TagLib::ByteVector, std::uint64_t>> table;
  if (!riff) {
    if (head.size() < 48 || head.mid(12, 4) != "ds64") return nullptr;
    const std::uint64_t ds64Size = le(head, 16, 4);
    if (ds64Size < 28 || std::int64_t(ds64Size) > size - 20) return nullptr;
    dataSize = le(head, 28, 8);
    const std::uint32_t entries = std::uint32_t(le(head, 44, 4));
    if (entries > 0 && entries <= kMaxTable && 28 + std::uint64_t(entries) * 12 <= ds64Size) {
      file.seek(20 + 28);
      const TagLib::ByteVector t = file.readBlock(entries * 12);
      for (unsigned i = 0; i + 12 <= t.size(); i += 12) table.emplace_back(t.mid(i, 4), le(t, i + 4, 8));
    }
    first = 20 + std::int64_t(ds64Size) + std::int64_t(ds64Size & 1);
  }
  bool unstated = false;  // a RIFF data chunk that states no size: it runs to the end
  std::unique_ptr<Rf64View> view(new Rf64View(file));
  auto literal = [&](const TagLib::ByteVector& bytes) {
    view->segments_.push_back({view->length_, std::int64_t(bytes.size()), -1, bytes});
    view->length_ += bytes.size();
  };
  literal(TagLib::ByteVector("RIFF") + bytesLe32(0) + TagLib::ByteVector("WAVE"));
  std::int64_t at = first;
  for (int n = 0; n < kMaxChunks && at + 8 <= size; ++n) {
    file.seek(long(at));
    const TagLib::ByteVector h = file.readBlock(8);
    if (h.size() < 8) break;
    const TagLib::ByteVector id = h.mid(0, 4);
    std::uint64_t chunk = le(h, 4, 4);
    if (riff) {
      // A WAV written to a pipe: FFmpeg's 0xFFFFFFFF, sox's 0x7FFFF000.
      if (id == "data" && (chunk == 0xFFFFFFFFu || chunk == 0x7FFFF000u)) {
        unstated = true;
        chunk = std::uint64_t(size - at - 8);
      }
    } else if (chunk == 0xFFFFFFFFu) {
      if (id == "data") chunk = dataSize;
      for (const auto& [name, large] : table)
        if (name == id) chunk = large;
    }
    if (id == "data") {
      literal(TagLib::ByteVector("data") + bytesLe32(0));
    } else if (chunk < 0xFFFFFFFFu) {
      // The chunk as it stands, cut where the file ends.
      const std::int64_t length = std::min<std::int64_t>(8 + std::int64_t(chunk) + std::int64_t(chunk & 1), size - at);
      view->segments_.push_back({view->length_, length, at, {}});
      view->length_ += length;
    }
    // A chunk that passes the file's end is its last: a stated size up to 2^64 - 1 (an RF64
    // data size from the ds64 chunk) cannot place another chunk after it.
    if (chunk > std::uint64_t(size - at - 8)) break;
    at += 8 + std::int64_t(chunk) + std::int64_t(chunk & 1);
  }
  if ((riff && !unstated) || view->length_ - 8 > std::int64_t(0xFFFFFFFFu)) return nullptr;
  view->segments_.front().bytes = TagLib::ByteVector("RIFF") + bytesLe32(std::uint32_t(view->length_ - 8)) +
                                  TagLib::ByteVector("WAVE");
  return view;
}

TagLib::ByteVector Rf64View::readBlock(unsigned long length) {
  TagLib::ByteVector out;
  std::int64_t want = std::min<std::int64_t>(std::int64_t(length), std::max<std::int64_t>(0, length_ - position_));
  for (const auto& s : segments_) {
    if (want <= 0) break;
    if (position_ >= s.start + s.length || position_ < s.start) continue;
    const std::int64_t from = position_ - s.start;
    const std::int64_t n = std::min(want, s.length - from);
    if (s.fileOffset < 0) {
      out.append(s.bytes.mid(unsigned(from), unsigned(n)));
    } else {
      file_.seek(long(s.fileOffset + from));
      const TagLib::ByteVector got = file_.readBlock(static_cast<unsigned long>(n));
      out.append(got);
      if (std::int64_t(got.size()) < n) {
        position_ += got.size();
        return out;
      }
    }
    position_ += n;
    want -= n;
  }
  return out;
}

void Rf64View::seek(long offset, Position p) {
  const std::int64_t base = p == Beginning ? 0 : p == Current ? position_ : length_;
  position_ = std::max<std::int64_t>(0, base + offset);
}

}  // namespace brvtag::wav
