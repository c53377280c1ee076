/*
 * Connects the pipeline's FileItemServices interface to the tag library, so that the pipeline
 * needs none of that library's types. Tags are opened from a path for each call and nothing is
 * kept between calls, except that an opened own file lives as long as the path handed out for it.
 * Both ways of writing the application's own entry end in stampAndSave, which sets the entry and
 * saves the tag.
 */
#include <vlpipeline/TagServices.h>

#include <brvtag/Error.h>
#include <brvtag/FlacRoom.h>
#include <brvtag/OwnFile.h>
#include <brvtag/Tag.h>
#include <brvtag/TagCopy.h>

#include <brvtoolkit/FileFlags.h>

namespace vl::pipeline {
namespace {

class TagFileItemServices final : public FileItemServices {
 public:
  // Gives nothing both for a file whose tags cannot be opened and for one without the
  // application's own entry; the caller cannot tell the two apart.
  std::optional<VelmoraTag> readVelmoraTag(const std::string& path) override {
    auto tag = BRVTag::tagAtPath(path, true);
    if (!tag) return std::nullopt;
    auto own = tag->brvVelmora();
    if (!own) return std::nullopt;
    return VelmoraTag{own->backupFileName(), own->isProcessed()};
  }

  bool copyTags(TagCopyFunction function, const std::string& source, const std::string& destination) override {
    switch (function) {
      // Nothing to copy counts as success, and neither file is touched.
      case TagCopyFunction::None: return true;
      case TagCopyFunction::WAV: return BRVCopyTagWAV(source, destination);
      case TagCopyFunction::ID3: return BRVCopyTagID3(source, destination);
      case TagCopyFunction::MP42ID3: return BRVCopyTagMP42ID3(source, destination);
      case TagCopyFunction::MP4: return BRVCopyTagMP4(source, destination);
      case TagCopyFunction::AIFF: return BRVCopyTagAIFF(source, destination);
      case TagCopyFunction::FLAC: return BRVCopyTagFLAC(source, destination);
    }
    // Reached only by a value outside the enumerators handled above.
    return false;
  }

  bool copyTagValuesAndSave(const std::string& source, const std::string& destination, const VelmoraTag& own,
                            std::string* error) override {
    auto result = BRVTag::tagAtPath(destination);
    if (!result) {
      if (error) *error = "could not open the tags of " + destination;
      return false;
    }
    // A source whose tags cannot be opened is no failure: the result is still stamped and saved,
    // just without copied values. The stamp comes after the copy, so the entry in `own` is the one
    // set last.
    if (auto input = BRVTag::tagAtPath(source, true)) result->copyValuesFromTag(*input);
    return stampAndSave(*result, own, error);
  }

  bool saveVelmoraTag(const std::string& path, const VelmoraTag& own, std::string* error) override {
    auto tag = BRVTag::tagAtPath(path);
    if (!tag) {
      if (error) *error = "could not open the tags of " + path;
      return false;
    }
    return stampAndSave(*tag, own, error);
  }

  std::shared_ptr<const std::string> openOwnInput(const std::string& descriptorPath,
                                                  const std::string& inputPath) override {
    return openOwn(descriptorPath, inputPath, true);
  }

  std::shared_ptr<const std::string> openOwnResult(const std::string& descriptorPath,
                                                   const std::string& resultPath) override {
    return openOwn(descriptorPath, resultPath, false);
  }

  static std::shared_ptr<const std::string> openOwn(const std::string& descriptorPath, const std::string& resultPath,
                                                    bool readOnly) {
    // The dot counts only within the last path component: "/x/song.flac" gives "flac", while
    // "/a.b/song" gives an empty extension.
    const auto dot = resultPath.find_last_of('.');
    const auto slash = resultPath.find_last_of('/');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : resultPath.substr(dot + 1);
    auto file = std::make_shared<BRVOwnFile>(descriptorPath, extension, resultPath, readOnly);
    if (!file->isOpen()) return nullptr;
    // The pointer refers to the path but shares ownership of the whole BRVOwnFile, so the file
    // object lives until the caller lets go of the path.
    return std::shared_ptr<const std::string>(file, &file->path());
  }

  // Works in two steps: the save done through `tag` tells how many metadata bytes are needed, and
  // the padding is worked out from that. Without the first number there is no answer.
  std::optional<std::uint32_t> flacPaddingFor(const std::function<bool(const std::string& path)>& tag) override {
    const auto bytes = BRVFlacMetadataBytesOfSave(tag);
    if (!bytes) return std::nullopt;
    return BRVFlacPaddingFor(*bytes);
  }

  std::uint32_t removeFileImmutableFlagIfExists(const std::string& path) override {
    return BRVRemoveFileImmutableFlagIfExists(path.c_str());
  }

  void restoreFileUserFlagsIfImmutable(const std::string& path, std::uint32_t flags) override {
    BRVRestoreFileUserFlagsIfImmutable(path.c_str(), flags);
  }

 private:
  static bool stampAndSave(BRVTag& tag, const VelmoraTag& own, std::string* error) {
    tag.setBrvVelmora(BRVTagVelmora(own.backupFileName, own.isProcessed));
    BRVTagError failure;
    if (!tag.save(&failure)) {
      // The caller gets a message even when the library gives no description of its own.
      if (error) *error = failure.description.empty() ? "could not save the tags" : failure.description;
      return false;
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<FileItemServices> makeTagFileItemServices() { return std::make_shared<TagFileItemServices>(); }

}  // namespace vl::pipeline
