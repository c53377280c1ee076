#pragma once

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

#include <memory>
#include <string>

// A TagLib stream whose file can be exchanged under a parsed TagLib file object. A save points it
// at a temporary copy of the file, lets TagLib write there, and points it at the finished file
// afterwards, so TagLib never writes into the user's file itself.
namespace brvtag {

class SwitchableStream : public TagLib::IOStream {
 public:
  SwitchableStream(const std::string& path, bool readOnly) { switchTo(path, readOnly); }

  // Opens the path; the previous file is closed. False (and a closed stream) when it does not open.
  bool switchTo(const std::string& path, bool readOnly) {
    file_.reset();
    auto next = std::make_unique<TagLib::FileStream>(path.c_str(), readOnly);
    if (!next->isOpen()) return false;
    file_ = std::move(next);
    return true;
  }

  TagLib::FileName name() const override { return file_ ? file_->name() : TagLib::FileName(""); }
  TagLib::ByteVector readBlock(unsigned long length) override {
    return file_ ? file_->readBlock(length) : TagLib::ByteVector();
  }
  void writeBlock(const TagLib::ByteVector& data) override {
    if (file_) file_->writeBlock(data);
  }
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override {
    if (file_) file_->insert(data, start, replace);
  }
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override {
    if (file_) file_->removeBlock(start, length);
  }
  bool readOnly() const override { return !file_ || file_->readOnly(); }
  bool isOpen() const override { return file_ && file_->isOpen(); }
  void seek(long offset, Position p = Beginning) override {
    if (file_) file_->seek(offset, p);
  }
  void clear() override {
    if (file_) file_->clear();
  }
  long tell() const override { return file_ ? file_->tell() : 0; }
  long length() override { return file_ ? file_->length() : 0; }
  void truncate(long length) override {
    if (file_) file_->truncate(length);
  }

 private:
  std::unique_ptr<TagLib::FileStream> file_;
};

}  // namespace brvtag
