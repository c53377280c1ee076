#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// A read-only bank archive: a 16-byte signature, an entry table and a name table, then the
// member data uncompressed. The index is read once; each member stream opens the file again.
//
// The archive is outside input: the entry count and the name-table size are checked against
// the file's length before anything is allocated, names never read outside the name table, and
// a member stream never delivers a byte outside its member's range.
namespace corvessa {

class subset_filebuf : public std::streambuf {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  subset_filebuf(std::FILE* file, std::uint64_t dataOffset, std::uint64_t size);
  ~subset_filebuf() override;
  subset_filebuf(const subset_filebuf&) = delete;
  subset_filebuf& operator=(const subset_filebuf&) = delete;

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;
  std::streamsize showmanyc() override;
  int_type underflow() override;

 private:
  std::FILE* file_;
  char buffer_[kBufferSize];
  std::uint64_t position_ = 0;
  std::uint64_t dataOffset_;
  std::uint64_t size_;
};

class subset_ifstream : public std::istream {
 public:
  subset_ifstream(std::FILE* file, std::uint64_t dataOffset, std::uint64_t size);
  ~subset_ifstream() override = default;

 private:
  subset_filebuf buffer_;
};

class BankArchive {
 public:
  static constexpr std::uint8_t kSignature[16] = {0x89, 'q', 'R', 'n', 0x0D, 0x0A, 0x1A, 0x0A,
                                                  'B',  'a', 'n', 'k', '0',  '0',  '0',  '1'};

  // Throws std::runtime_error("Invalid archive format") when the file is not a readable archive.
  explicit BankArchive(std::string path);
  static std::unique_ptr<BankArchive> open(const std::string& path) { return std::make_unique<BankArchive>(path); }

  std::size_t entryCount() const { return entries_.size(); }
  // The entry's zero-terminated name; empty when its offset lies outside the name table.
  std::string_view entryName(std::size_t index) const;
  bool isFolder(std::size_t index) const { return entries_.at(index).dataOffset == 0; }
  std::uint64_t entrySize(std::size_t index) const { return entries_.at(index).size; }
  std::unique_ptr<std::istream> openEntry(std::size_t index) const;
  std::unique_ptr<std::istream> openByName(std::string_view name) const;
  std::int64_t findEntry(std::string_view name) const;
  const std::string& path() const { return path_; }

 private:
  struct Entry {
    std::uint64_t nameOffset = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t size = 0;
  };
  std::string path_;
  std::vector<Entry> entries_;
  std::vector<char> names_;
};

}  // namespace corvessa
