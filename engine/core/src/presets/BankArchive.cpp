/*
 * Reads an archive that packs many entries into one file and serves each as its own input stream.
 * The BankArchive constructor checks the header and loads the entry and name tables, throwing on a
 * malformed file; name lookups then work from memory. openEntry opens the file anew for each call
 * and wraps it in subset_ifstream, whose subset_filebuf maps offsets from 0 to size_ onto the
 * entry's range. Entry data is thus read on demand, and streams do not share a file position.
 */
#include <corvessa/presets/BankArchive.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace corvessa {

namespace {

[[noreturn]] void invalid() { throw std::runtime_error("Invalid archive format"); }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Assembles 8 little-endian bytes whatever the host's byte order: 01 02 followed by zeros gives
// 0x0201, or 513. A short read returns false and leaves value alone.
bool readU64(std::FILE* f, std::uint64_t& value) {
  unsigned char b[8];
  if (std::fread(b, 1, 8, f) != 8) return false;
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | b[i];
  return true;
}

}  // namespace

// --- subset_filebuf -----------------------------------------------------------------------------

subset_filebuf::subset_filebuf(std::FILE* file, std::uint64_t dataOffset, std::uint64_t size)
    : file_(file), dataOffset_(dataOffset), size_(size) {
  // An empty get area sends the first read through underflow.
  setg(buffer_, buffer_, buffer_);
}

subset_filebuf::~subset_filebuf() {
  if (file_ != nullptr) std::fclose(file_);
}

// position_ is the entry offset just after the buffered bytes; the reader's own place lies egptr()
// - gptr() bytes earlier. Capping the read at size_ - position_ keeps out bytes beyond the entry:
// at position_ 90 of 100, at most 10 are requested.
subset_filebuf::int_type subset_filebuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::uint64_t n = position_ >= size_ ? 0 : std::min<std::uint64_t>(kBufferSize, size_ - position_);
  std::size_t got = 0;
  if (n > 0 && file_ != nullptr) got = std::fread(buffer_, 1, static_cast<std::size_t>(n), file_);
  position_ += got;
  setg(buffer_, buffer_, buffer_ + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(buffer_[0]);
}

subset_filebuf::pos_type subset_filebuf::seekpos(pos_type pos, std::ios_base::openmode) {
  const off_type p = pos;
  // A position before the member would read bytes that do not belong to it.
  if (p < 0 || file_ == nullptr) return pos_type(off_type(-1));
  position_ = static_cast<std::uint64_t>(p);
  const std::uint64_t target = dataOffset_ + position_;
  // An unsigned sum that wraps comes out below dataOffset_, which the first test catches.
  if (target < dataOffset_ || target > static_cast<std::uint64_t>(INT64_MAX) ||
      ::fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0) {
    position_ = size_;  // past the end: reads give end-of-file
  }
  // The buffered bytes belong to the old position, so they must be dropped.
  setg(buffer_, buffer_, buffer_);
  return pos;
}

subset_filebuf::pos_type subset_filebuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode) {
  off_type target;
  if (dir == std::ios_base::beg) {
    target = off;
  } else if (dir == std::ios_base::cur) {
    const off_type current = static_cast<off_type>(position_) - (egptr() - gptr());
    // A tellg ends up here and gets its answer without losing the buffer.
    if (off == 0) return pos_type(current);
    if (__builtin_add_overflow(current, off, &target)) return pos_type(off_type(-1));
  } else if (dir == std::ios_base::end) {
    // Sizes come from the archive: one beyond what a stream offset holds cannot be sought from.
    if (size_ > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(static_cast<off_type>(size_), off, &target))
      return pos_type(off_type(-1));
  } else {
    return pos_type(off_type(-1));
  }
  return seekpos(pos_type(target), mode);
}

std::streamsize subset_filebuf::showmanyc() {
  const std::uint64_t left = position_ >= size_ ? 0 : size_ - position_;
  return static_cast<std::streamsize>(left) + (egptr() - gptr());
}

subset_ifstream::subset_ifstream(std::FILE* file, std::uint64_t dataOffset, std::uint64_t size)
    : std::istream(nullptr), buffer_(file, dataOffset, size) {
  rdbuf(&buffer_);
}

// --- BankArchive -------------------------------------------------------------------------------

BankArchive::BankArchive(std::string path) : path_(std::move(path)) {
  FilePtr file(std::fopen(path_.c_str(), "rb"));
  if (!file) invalid();
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) invalid();
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t signature[16];
  if (std::fread(signature, 1, 16, file.get()) != 16 || std::memcmp(signature, kSignature, 16) != 0) invalid();
  std::uint64_t count = 0;
  if (!readU64(file.get(), count)) invalid();
  // The table and the name-table size must fit in the file: a count beyond that is a
  // truncated table, refused before anything is allocated for it.
  if (count > (length - 24) / 24 || 24 + 24 * count + 8 > length) invalid();
  entries_.resize(static_cast<std::size_t>(count));
  for (auto& e : entries_)
    if (!readU64(file.get(), e.nameOffset) || !readU64(file.get(), e.dataOffset) || !readU64(file.get(), e.size))
      invalid();
  std::uint64_t nameSize = 0;
  if (!readU64(file.get(), nameSize)) invalid();
  // The names follow 32 + 24 * count bytes: 16 of signature, 8 of count, the table, and 8 for this
  // size. An 80-byte file with 2 entries has 80 - 80 = 0 bytes left for names.
  if (nameSize > length - (32 + 24 * count)) invalid();
  names_.resize(static_cast<std::size_t>(nameSize));
  if (nameSize > 0 && std::fread(names_.data(), 1, names_.size(), file.get()) != names_.size()) invalid();
}

// Names are zero-terminated inside names_, and the view points into that storage, so it must not
// outlive the archive. A last name without a terminator stops at the end of the table.
std::string_view BankArchive::entryName(std::size_t index) const {
  const std::uint64_t offset = entries_.at(index).nameOffset;
  if (offset >= names_.size()) return {};
  const char* begin = names_.data() + offset;
  const char* end = names_.data() + names_.size();
  const char* zero = std::find(begin, end, '\0');
  return {begin, static_cast<std::size_t>(zero - begin)};
}

std::unique_ptr<std::istream> BankArchive::openEntry(std::size_t index) const {
  const Entry& e = entries_.at(index);
  if (e.dataOffset == 0) return nullptr;
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) return nullptr;
  auto stream = std::make_unique<subset_ifstream>(file, e.dataOffset, e.size);
  // The new handle stands at the start of the archive; this seek moves it to dataOffset.
  stream->seekg(0);
  return stream;
}

std::int64_t BankArchive::findEntry(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entryName(i) == name) return static_cast<std::int64_t>(i);
  return -1;
}

std::unique_ptr<std::istream> BankArchive::openByName(std::string_view name) const {
  const std::int64_t i = findEntry(name);
  return i < 0 ? nullptr : openEntry(static_cast<std::size_t>(i));
}

}  // namespace corvessa
