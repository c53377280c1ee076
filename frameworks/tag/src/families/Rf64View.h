#pragma once

#include <taglib/tiostream.h>

#include <cstdint>
#include <memory>
#include <vector>

// RF64 and BW64 are WAV files whose sizes do not fit 32 bits: the form and the data chunk state
// 0xFFFFFFFF and the real sizes sit in a "ds64" chunk first. Their other chunks (INFO, id3,
// bext, cue, ...) are the RIFF chunks they always were. TagLib reads RIFF forms only; this view
// shows such a file to it as the RIFF form it would be without the sound: the same chunks in
// the same order, the ds64 chunk left out and the data chunk empty. A WAV written to a pipe
// (its data chunk states 0xFFFFFFFF or sox's 0x7FFFF000 and runs to the end of the file) is
// shown the same way. Read only.
namespace brvtag::wav {

class Rf64View : public TagLib::IOStream {
 public:
  // A view of `file` when it is an RF64 or BW64 WAV with a readable ds64 chunk, or a WAV from a
  // pipe; null otherwise (a plain RIFF WAV needs none).
  static std::unique_ptr<Rf64View> of(TagLib::IOStream& file);

  TagLib::FileName name() const override { return file_.name(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long = 0, unsigned long = 0) override {}
  void removeBlock(unsigned long = 0, unsigned long = 0) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return long(position_); }
  long length() override { return long(length_); }
  void truncate(long) override {}

 private:
  explicit Rf64View(TagLib::IOStream& file) : file_(file) {}
  struct Segment {
    std::int64_t start = 0;       // in the view
    std::int64_t length = 0;
    std::int64_t fileOffset = -1;  // where the bytes come from; -1: `bytes`
    TagLib::ByteVector bytes;
  };
  TagLib::IOStream& file_;
  std::vector<Segment> segments_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace brvtag::wav
