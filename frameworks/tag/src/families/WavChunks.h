#pragma once

#include <brvtag/CustomProperty.h>
#include <brvtag/Error.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The RIFF chunk walk behind the WAV family's own-tag chunk "VLMR": a walker, the reader of the
// chunk and the writer that copies the file without its old VLMR chunks and appends the new one.
namespace brvtag::wav {

// VLMR payloads are a few hundred bytes; larger chunks are not ours and are not read.
constexpr std::int64_t kMaxVLMRPayload = 1 << 20;

class WavParserBase {
 public:
  WavParserBase();
  virtual void Reset();
  virtual ~WavParserBase();
  virtual bool ParseFile();
  virtual void ParseRIFF() = 0;
  virtual bool ReadChunkHeader(std::uint32_t& size, std::uint32_t& id);

  bool OpenFile(const char* path);
  bool Read(void* buffer, std::int64_t count);
  bool Skip(std::int64_t count);

  bool malformed() const { return malformedHeader; }

 protected:
  std::ifstream input;
  std::int64_t remaining = 0;
  std::int64_t chunkSize = 0;
  std::int64_t fileSize = 0;
  bool readFailed = false;
  std::uint32_t chunkId = 0;
  bool malformedHeader = false;
};

class WavMetadataParser : public WavParserBase {
 public:
  void ParseRIFF() override;
  virtual void OnRIFF(std::uint32_t) {}
  virtual void OnRIFFEnd() {}
  virtual void OnLIST(std::uint32_t) {}
  virtual void OnVLMR() {}
  virtual void OnOther() {}
  void ParseLIST();
  void ParseVLMR();

  std::vector<std::uint8_t> data;
  bool sawWAVE = false;
};

// Writes to a file descriptor it owns; records the first failure.
class FdOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput();
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  void write(const void* data, std::size_t n);
  std::int64_t tell() const { return position_; }
  void seek(std::int64_t pos);
  bool good() const { return fd_ >= 0 && !failed_; }
  // fsync and close; false on any failure so far.
  bool finish();
  int fd() const { return fd_; }

 private:
  int fd_;
  bool failed_ = false;
  std::int64_t position_ = 0;
};

class WavVelmoraTagInserter : public WavMetadataParser {
 public:
  WavVelmoraTagInserter(FdOutput& output, std::vector<std::uint8_t> payload)
      : output(output), payload(std::move(payload)) {}
  ~WavVelmoraTagInserter() override;
  void OnRIFF(std::uint32_t formType) override;
  void OnRIFFEnd() override;
  void OnLIST(std::uint32_t listType) override;
  void OnVLMR() override {}
  void OnOther() override;
  void CopyChunk();
  void CopyChunk(std::uint32_t listType);
  void Transfer(std::int64_t count);

 private:
  // Writes the header, then the chunk's remaining `bodySize` bytes and its pad byte, and leaves
  // the reader where it was.
  void CopyChunkWithHeader(const std::uint8_t* header, std::size_t headerSize, std::int64_t bodySize);

 public:

  FdOutput& output;
  std::vector<std::uint8_t> payload;
  bool failed = false;
  bool finished = false;
};

// The own tag of the last VLMR chunk, or nullopt.
std::optional<BRVTagVelmora> readVLTag(const std::string& path);
// Rewrites the file with the own tag in a VLMR chunk at the end. Nothing happens without a tag.
// The copy is written to a new file in the same folder and renamed over the original only when
// it is complete, so a failure leaves the original untouched and no temporary file behind.
std::optional<BRVTagError> writeVLTag(const std::optional<BRVTagVelmora>& tag, const std::string& path);

}  // namespace brvtag::wav
