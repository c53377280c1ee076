#include "families/WavChunks.h"

#include "OwnFileRegistry.h"
#include "families/Rf64View.h"
#include "save/GuardedSave.h"

#include <taglib/tfilestream.h>

#include <vlplatform/FileIO.h>
#include <vlplatform/Log.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brvtag::wav {

namespace {

constexpr std::uint32_t id(const char (&s)[5]) {
  // The four id bytes in file order, read as a little-endian number.
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void putLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// A chunk id is four printable ASCII characters: letters, digits and spaces mostly, but also the
// underscore of the XMP chunk "_PMX" and the punctuation some editors use ("!PAD", "id3!").
// Refused, such a chunk ended the walk and the file's own tag was never written.
bool validIdByte(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

// Walker

WavParserBase::WavParserBase() { WavParserBase::Reset(); }
WavParserBase::~WavParserBase() = default;

void WavParserBase::Reset() {
  chunkId = 0;
  remaining = 0;
  chunkSize = 0;
  malformedHeader = false;
  if (input.good()) {
    input.seekg(0);
    remaining = fileSize;
    readFailed = false;
  }
}

bool WavParserBase::OpenFile(const char* path) {
  input.open(path, std::ios::binary);
  if (!input.is_open()) return false;
  input.seekg(0, std::ios::end);
  fileSize = std::int64_t(input.tellg());
  if (fileSize < 0) fileSize = 0;
  input.seekg(0);
  Reset();
  return true;
}

bool WavParserBase::Read(void* buffer, std::int64_t count) {
  if (count < 0 || count > remaining) {
    remaining = 0;
    return false;
  }
  input.read(static_cast<char*>(buffer), std::streamsize(count));
  if (input.gcount() < count) {
    readFailed = true;
    remaining = 0;
    return false;
  }
  remaining -= count;
  if (readFailed) remaining = 0;
  return true;
}

bool WavParserBase::Skip(std::int64_t count) {
  if (count > remaining) {
    remaining = 0;
    return false;
  }
  if (count > 0) input.seekg(std::streamoff(count), std::ios::cur);  // never backwards
  remaining -= std::max<std::int64_t>(count, 0);
  if (readFailed) remaining = 0;
  return remaining >= 0;
}

bool WavParserBase::ReadChunkHeader(std::uint32_t& size, std::uint32_t& chunk) {
  size = 0;
  chunk = 0;
  malformedHeader = false;
  if (remaining <= 0) {
    Skip(remaining);
    return false;
  }
  if (input.tellg() & 1) Skip(1);  // the pad byte of the chunk before
  if (remaining <= 7) {
    Skip(remaining);
    return false;
  }
  std::uint8_t header[8];
  if (!Read(header, 8)) return false;
  for (int i = 0; i < 4; ++i)
    if (!validIdByte(header[i])) {
      malformedHeader = true;
      Skip(remaining);
      return false;
    }
  const std::uint32_t s = le32(header + 4);
  if (std::int64_t(s) > remaining) {
    malformedHeader = true;
    Skip(remaining);
    return false;
  }
  size = s;
  chunk = le32(header);
  return true;
}

bool WavParserBase::ParseFile() {
  std::uint32_t size = 0, chunk = 0;
  if (!ReadChunkHeader(size, chunk) || chunk != id("RIFF")) return false;
  chunkSize = size;
  chunkId = chunk;
  const std::int64_t kept = remaining;
  remaining = size;
  ParseRIFF();
  if (remaining >= 0) {
    Skip(remaining);
    remaining = kept - size;
  }
  return true;
}

void WavMetadataParser::ParseRIFF() {
  if (remaining < 4) return;
  std::uint8_t form[4];
  if (!Read(form, 4) || le32(form) != id("WAVE")) return;
  sawWAVE = true;
  OnRIFF(le32(form));
  for (;;) {
    std::uint32_t size = 0, chunk = 0;
    if (!ReadChunkHeader(size, chunk)) {
      OnRIFFEnd();
      return;
    }
    chunkSize = size;
    chunkId = chunk;
    const std::int64_t kept = remaining;
    remaining = size;
    if (chunk == id("LIST"))
      ParseLIST();
    else if (chunk == id("VLMR"))
      ParseVLMR();
    else
      OnOther();
    if (remaining >= 0) {
      Skip(remaining);
      remaining = kept - size;
    }
  }
}

void WavMetadataParser::ParseLIST() {
  if (remaining < 4) return;
  std::uint8_t type[4];
  if (!Read(type, 4)) return;
  OnLIST(le32(type));
  std::uint32_t size = 0, chunk = 0;
  while (ReadChunkHeader(size, chunk)) Skip(size);
}

void WavMetadataParser::ParseVLMR() {
  if (remaining < 4) return;
  OnVLMR();
  if (remaining > kMaxVLMRPayload) return;  // not an own tag: left to the skip after the chunk
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
  if (Read(bytes.data(), std::int64_t(bytes.size()))) data = std::move(bytes);
}

// Output

FdOutput::~FdOutput() {
  if (fd_ >= 0) ::close(fd_);
}

void FdOutput::write(const void* data, std::size_t n) {
  if (!good()) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, off_t(position_));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed_ = true;
      return;
    }
    p += w;
    n -= std::size_t(w);
    position_ += w;
  }
}

void FdOutput::seek(std::int64_t pos) {
  if (pos < 0) failed_ = true;
  else position_ = pos;
}

bool FdOutput::finish() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) != 0) failed_ = true;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

// Inserter

WavVelmoraTagInserter::~WavVelmoraTagInserter() = default;

void WavVelmoraTagInserter::OnRIFF(std::uint32_t formType) {
  if (!output.good()) return;
  std::uint8_t h[12];
  putLE32(h, id("RIFF"));
  putLE32(h + 4, std::uint32_t(chunkSize));  // patched at the end
  putLE32(h + 8, formType);
  output.write(h, sizeof h);
}

void WavVelmoraTagInserter::OnLIST(std::uint32_t listType) { CopyChunk(listType); }
void WavVelmoraTagInserter::OnOther() { CopyChunk(); }

void WavVelmoraTagInserter::CopyChunk() {
  std::uint8_t h[8];
  putLE32(h, chunkId);
  putLE32(h + 4, std::uint32_t(chunkSize));
  CopyChunkWithHeader(h, sizeof h, chunkSize);
}

void WavVelmoraTagInserter::CopyChunk(std::uint32_t listType) {
  std::uint8_t h[12];
  putLE32(h, chunkId);
  putLE32(h + 4, std::uint32_t(chunkSize));
  putLE32(h + 8, listType);
  CopyChunkWithHeader(h, sizeof h, chunkSize - 4);
}

void WavVelmoraTagInserter::CopyChunkWithHeader(const std::uint8_t* header, std::size_t headerSize,
                                                std::int64_t bodySize) {
  if (!output.good()) return;
  const auto keptRemaining = remaining;
  const auto keptSize = chunkSize;
  const auto keptFailed = readFailed;
  const auto position = input.tellg();
  output.write(header, headerSize);
  Transfer(bodySize);
  if (chunkSize & 1) {
    const std::uint8_t pad = 0;
    output.write(&pad, 1);
  }
  remaining = keptRemaining;
  chunkSize = keptSize;
  readFailed = keptFailed;
  input.clear();
  input.seekg(position);
}

void WavVelmoraTagInserter::Transfer(std::int64_t count) {
  char buffer[8192];
  while (count > 0) {
    input.read(buffer, std::streamsize(std::min<std::int64_t>(count, sizeof buffer)));
    const auto got = input.gcount();
    if (got <= 0) {
      failed = true;
      return;
    }
    output.write(buffer, std::size_t(got));
    count -= got;
  }
}

void WavVelmoraTagInserter::OnRIFFEnd() {
  if (malformedHeader) {
    failed = true;  // the rest of the form was not copied
    return;
  }
  const std::size_t n = payload.size();
  std::uint8_t h[8];
  putLE32(h, id("VLMR"));
  putLE32(h + 4, std::uint32_t(n + (n % 2)));
  output.write(h, sizeof h);
  output.write(payload.data(), n);
  if (n % 2) {
    const std::uint8_t pad = 0;
    output.write(&pad, 1);
  }
  if (!output.good()) {
    failed = true;
    return;
  }
  const std::int64_t p = output.tell();
  if (p <= 7 || p - 8 > std::int64_t(UINT32_MAX)) {
    failed = true;
    return;
  }
  std::uint8_t size[4];
  putLE32(size, std::uint32_t(p - 8));
  output.seek(4);
  output.write(size, 4);
  output.seek(p);
  if (output.good())
    finished = true;
  else
    failed = true;
}

// Reading and writing the own tag

namespace {

// The own-tag chunk of an RF64 or BW64 file, found in the RIFF form its tags would make (the ds64
// chunk left out, the data chunk empty); the last one counts, as in a RIFF file.
std::optional<std::vector<std::uint8_t>> rf64VLTagData(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  char h[4] = {};
  probe.read(h, 4);
  if (probe.gcount() != 4 || (std::memcmp(h, "RF64", 4) != 0 && std::memcmp(h, "BW64", 4) != 0)) return std::nullopt;
  probe.close();
  TagLib::FileStream file(path.c_str(), true);
  const auto view = Rf64View::of(file);
  if (!view || view->length() > (64 << 20)) return std::vector<std::uint8_t>{};
  const TagLib::ByteVector form = view->readBlock(static_cast<unsigned long>(view->length()));
  std::vector<std::uint8_t> data;
  for (std::int64_t at = 12; at + 8 <= std::int64_t(form.size());) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(form.data()) + at;
    const std::int64_t size = le32(p + 4);
    if (size > std::int64_t(form.size()) - at - 8) break;
    if (le32(p) == id("VLMR") && size >= 4 && size <= kMaxVLMRPayload) data.assign(p + 8, p + 8 + size);
    at += 8 + size + (size & 1);
  }
  return data;
}

}  // namespace

std::optional<BRVTagVelmora> readVLTag(const std::string& path) {
  if (auto rf64 = rf64VLTagData(path)) {
    if (rf64->empty()) return std::nullopt;
    return propertyWithTagData<BRVTagVelmora>(*rf64);
  }
  WavMetadataParser parser;
  if (!parser.OpenFile(path.c_str())) return std::nullopt;
  parser.ParseFile();
  if (parser.data.empty()) return std::nullopt;
  return propertyWithTagData<BRVTagVelmora>(parser.data);
}

namespace {

BRVTagError writeError(const std::string& path, const std::string& why) {
  BRVTagError e;
  e.code = 1;
  e.description = "Could not write the own tag of '" + shownPath(path) + "': " + why;
  return e;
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

using vl::readAllAt;
using vl::writeAllAt;

// Takes every own-tag chunk out of the form in place, moving the chunks after it down (in our
// own results only tag chunks follow the sound); returns the form's new end, or nothing on a
// read or write error.
std::optional<std::int64_t> removeVLChunks(int fd, std::int64_t end) {
  std::int64_t read = 12, write = 12;
  std::vector<std::uint8_t> block(1 << 16);
  while (read + 8 <= end) {
    std::uint8_t h[8];
    if (!readAllAt(fd, h, 8, read)) return std::nullopt;
    const std::int64_t size = le32(h + 4);
    // The last chunk may end without its pad byte.
    const std::int64_t length = std::min<std::int64_t>(8 + size + (size & 1), end - read);
    if (le32(h) != id("VLMR")) {
      for (std::int64_t done = 0; write != read && done < length;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(block.size()), length - done));
        if (!readAllAt(fd, block.data(), n, read + done) || !writeAllAt(fd, block.data(), n, write + done))
          return std::nullopt;
        done += std::int64_t(n);
      }
      write += length;
    }
    read += length;
  }
  return write;
}

// An own file (see OwnFile.h) is nobody's yet: its own-tag chunk, if it has one already (a result
// is stamped again once its backup is known), is taken out in place, the new one is added at the
// end, and the form size follows. A failure may leave the file damaged; its writer then drops it.
std::optional<BRVTagError> appendVLTag(const BRVTagVelmora& tag, const std::string& path) {
  if (auto problem = save::layoutProblem(path, save::Container::WAV)) return writeError(path, *problem);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return writeError(path, std::strerror(errno));
  errno = 0;
  std::uint8_t h[12];
  bool ok = readAllAt(fd, h, sizeof h, 0);
  std::int64_t end = std::int64_t(le32(h + 4)) + 8;
  if (ok && readVLTag(path)) {
    const auto compacted = removeVLChunks(fd, end);
    ok = compacted.has_value();
    if (ok) end = *compacted;
  }
  std::vector<std::uint8_t> bytes;
  if (end & 1) bytes.push_back(0);  // the pad byte of an odd last chunk
  const auto payload = tag.tagData().value_or(Bytes{});
  const std::size_t n = payload.size();
  std::uint8_t header[8];
  putLE32(header, id("VLMR"));
  putLE32(header + 4, std::uint32_t(n + (n % 2)));
  bytes.insert(bytes.end(), header, header + 8);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  if (n % 2) bytes.push_back(0);
  const std::int64_t newEnd = end + std::int64_t(bytes.size());
  ok = ok && newEnd - 8 <= std::int64_t(UINT32_MAX) && writeAllAt(fd, bytes.data(), bytes.size(), end);
  // A shorter form than before leaves nothing of the old one behind it.
  ok = ok && ::ftruncate(fd, off_t(newEnd)) == 0;
  std::uint8_t size[4];
  putLE32(size, std::uint32_t(newEnd - 8));
  ok = ok && writeAllAt(fd, size, 4, 4);
  const int error = errno;
  ::close(fd);
  if (!ok) return writeError(path, std::strerror(error ? error : EIO));
  return std::nullopt;
}

}  // namespace

std::optional<BRVTagError> writeVLTag(const std::optional<BRVTagVelmora>& tag, const std::string& path) {
  if (!tag) return std::nullopt;
  if (isOwnFile(path)) return appendVLTag(*tag, path);

  struct stat original {};
  if (::stat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
    return writeError(path, std::strerror(errno ? errno : EINVAL));
  // The copy keeps the form the header declares: a form that is not the whole file would lose the
  // rest of it (the sound of an unfinished recording, say).
  if (auto problem = save::layoutProblem(path, save::Container::WAV)) return writeError(path, *problem);

  // A fresh, exclusively created name next to the file: the rename below stays on one file
  // system, and no other file is ever truncated or followed through a link.
  std::string tempPath = folderOf(path) + "/." + nameOf(path) + ".vlmr-XXXXXX";
  const int fd = ::mkstemp(tempPath.data());
  if (fd < 0) return writeError(path, std::string("cannot create a temporary file: ") + std::strerror(errno));

  bool finished = false;
  bool failed = false;
  bool sawWAVE = false;
  bool malformed = false;
  {
    FdOutput output(fd);
    const auto payload = tag->tagData();
    WavVelmoraTagInserter inserter(output, payload.value_or(Bytes{}));
    if (inserter.OpenFile(path.c_str())) inserter.ParseFile();
    ::fchmod(output.fd(), original.st_mode & 07777);
    finished = inserter.finished;
    failed = inserter.failed;
    sawWAVE = inserter.sawWAVE;
    malformed = inserter.malformed();
    if (!output.finish()) failed = true;
  }

  if (finished && !failed) {
    // The finished file replaces the original in one rename. Removing the original first (and
    // logging "could not remove input file '%@' (%@)" when that fails) would leave no file at all
    // should the move then fail: there is no separate removal to report.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
      const int err = errno;
      vl::log::printf(vl::log::Level::Error, "could not move file from '%s' to '%s' (%s)", tempPath.c_str(),
                      path.c_str(), std::strerror(err));
      ::unlink(tempPath.c_str());
      return writeError(path, std::strerror(err));
    }
    return std::nullopt;
  }

  if (::unlink(tempPath.c_str()) != 0)
    vl::log::printf(vl::log::Level::Error, "could not remove temporary file '%s' (%s)", tempPath.c_str(),
                    std::strerror(errno));
  const char* why = !sawWAVE    ? "not a RIFF WAVE file"
                    : malformed ? "malformed chunk header"
                                : "the copy could not be written";
  vl::log::printf(vl::log::Level::Error, "could not write the own tag chunk of '%s': %s", path.c_str(), why);
  return writeError(path, why);
}

}  // namespace brvtag::wav
