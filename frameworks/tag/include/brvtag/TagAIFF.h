#pragma once

#include <brvtag/TagID3.h>

namespace TagLib::RIFF::AIFF { class File; }

// AIFF files: the ID3v2 tag of the file, with every key, frame and picture of BRVTagID3
// (the own tag included).
class VL_EXPORT BRVTagAIFF : public BRVTagID3 {
 public:
  ~BRVTagAIFF() override;

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  static std::unique_ptr<BRVTagAIFF> tagAtPath(const std::string& path, bool readOnly = false);

  bool hasID3v1Tag() const override { return false; }
  bool readOnly() const override;
  bool save(BRVTagError* error = nullptr) override;

 private:
  BRVTagAIFF();
  std::unique_ptr<TagLib::RIFF::AIFF::File> aifffile_;
};
