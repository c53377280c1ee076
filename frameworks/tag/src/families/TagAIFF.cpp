/*
 * Opens an AIFF file for tag access and writes its ID3v2 tag back. Opening runs from the extension
 * through the form header to TagLib's own check, and a failure at any step gives null. The result
 * holds one stream, the TagLib file on it and that file's tag, and saving goes through all three.
 */
#include <brvtag/TagAIFF.h>

#include "PathExtension.h"
#include "save/SwitchableStream.h"

#include <vlplatform/Log.h>

#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace TagLib;

BRVTagAIFF::BRVTagAIFF() = default;
BRVTagAIFF::~BRVTagAIFF() = default;

const std::vector<std::string>& BRVTagAIFF::supportedFileTypes() {
  static const std::vector<std::string> t{"aif", "aiff"};
  return t;
}

bool BRVTagAIFF::canInitWithPath(const std::string& path) {
  return brvtag::pathHasExtensionIn(path, supportedFileTypes());
}

std::unique_ptr<BRVTagAIFF> BRVTagAIFF::tagAtPath(const std::string& path, bool readOnly) {
  if (path.empty()) {
    vl::log::printf(vl::log::Level::Error, "%s nil file path", "-[BRVTagAIFF initWithPath:readOnly:]");
    return nullptr;
  }
  if (!canInitWithPath(path)) return nullptr;
  {
    // TagLib 1.13 takes almost any bytes for an AIFF file and would write its chunks into them.
    std::ifstream in(path, std::ios::binary);
    char h[12] = {};
    in.read(h, sizeof h);
    // Bytes 4 to 7, the form's size, are not compared; a file under 12 bytes or one that cannot be
    // opened fails the count.
    if (in.gcount() != 12 || std::memcmp(h, "FORM", 4) != 0 ||
        (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
      return nullptr;
  }
  std::unique_ptr<BRVTagAIFF> tag(new BRVTagAIFF());
  tag->fileStream_ = std::make_unique<brvtag::SwitchableStream>(path, readOnly);
  tag->streamReadOnly_ = readOnly;
  if (!tag->fileStream_->isOpen()) return nullptr;
  // TagLib only borrows the stream, so fileStream_ must outlive aifffile_; false skips reading the
  // audio properties.
  tag->aifffile_ = std::make_unique<RIFF::AIFF::File>(tag->fileStream_.get(), false, AudioProperties::Average);
  if (!tag->aifffile_->isValid()) return nullptr;
  // Owned by aifffile_: never delete it, and do not use it after that file is gone.
  tag->v2Tag_ = tag->aifffile_->tag();
  if (!tag->v2Tag_) {
    vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", "-[BRVTagAIFF initWithPath:readOnly:]",
                    path.c_str());
    return nullptr;
  }
  tag->path_ = path;
  return tag;
}

bool BRVTagAIFF::readOnly() const { return aifffile_ ? aifffile_->readOnly() : false; }

bool BRVTagAIFF::save(BRVTagError* error) {
  if (!BRVTagID3::save(error)) return false;
  if (!aifffile_ || !v2Tag_) return saveFailed(error);
  // The lambda ignores the path it gets, since aifffile_ writes through the stream it was opened
  // on.
  return saveThroughCopy(fileStream_.get(), streamReadOnly_, [this](const std::string&) { return aifffile_->save(); },
                         error);
}
