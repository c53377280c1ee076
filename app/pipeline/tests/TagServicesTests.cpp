/*
 * Runs the tag services on real audio files that ffmpeg makes in a temporary folder, so ffmpeg
 * must be on the path. The services write the tags; titles are then read back through TagLib
 * directly, while the own tag is read back through the services.
 */
#include <vlpipeline/TagServices.h>

#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vl::pipeline;

namespace {

// Owns a fresh folder for one test and deletes it with its contents when the test's scope ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vltagsvc-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A short real file of the extension's format, made by ffmpeg, optionally with a title.
fs::path makeAudio(const fs::path& dir, const std::string& name, const std::string& title = {}) {
  const fs::path p = dir / name;
  // ffmpeg picks the format from the file name's extension.
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.2 -ac 2 -map_metadata -1 '" + p.string() + "'";
  // ASSERT macros work only in functions returning void, so a failure is recorded and the path is
  // still returned.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  if (!title.empty()) {
    // Written through TagLib, into each family's own tag (ID3 in WAV and AIFF).
    TagLib::FileRef f(p.c_str());
    EXPECT_FALSE(f.isNull()) << p;
    if (!f.isNull()) {
      f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
      EXPECT_TRUE(f.save()) << p;
    }
  }
  return p;
}

std::string titleOf(const fs::path& p) {
  TagLib::FileRef f(p.c_str());
  // An unreadable file gives an empty title, which fails a comparison with a real one instead of
  // crashing.
  return f.isNull() || !f.tag() ? std::string() : f.tag()->title().to8Bit(true);
}

}  // namespace

TEST(TagFileItemServices, StampsAndReadsTheOwnTagAndCopiesValues) {
  TempDir dir;
  auto services = makeTagFileItemServices();
  for (const std::string ext : {"mp3", "wav", "aiff", "flac", "m4a"}) {
    const fs::path input = makeAudio(dir.path(), "in." + ext, "Night Drive");
    const fs::path result = makeAudio(dir.path(), "in_VL." + ext);
    // Without an own tag beforehand, the one read below can only come from the stamp.
    EXPECT_FALSE(services->readVelmoraTag(result.string())) << ext;

    std::string error;
    const VelmoraTag own{std::string("Backup/in.") + ext, true};
    ASSERT_TRUE(services->copyTagValuesAndSave(input.string(), result.string(), own, &error)) << ext << ": " << error;
    EXPECT_EQ(services->readVelmoraTag(result.string()), own) << ext;
    // The result was made without a title, so this one was copied from the input.
    EXPECT_EQ(titleOf(result), "Night Drive") << ext;

    // A second stamp replaces the first.
    const VelmoraTag again{std::nullopt, true};
    ASSERT_TRUE(services->saveVelmoraTag(result.string(), again, &error)) << ext << ": " << error;
    // This tag has no backup name; a stamp merged with the first would still carry "Backup/in."
    // and differ.
    EXPECT_EQ(services->readVelmoraTag(result.string()), again) << ext;
  }
}

TEST(TagFileItemServices, FailuresAreReportedNotSwallowed) {
  TempDir dir;
  auto services = makeTagFileItemServices();
  std::string error;
  EXPECT_FALSE(services->saveVelmoraTag((dir.path() / "missing.mp3").string(), {std::nullopt, true}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(services->readVelmoraTag((dir.path() / "missing.mp3").string()));
  // The input's tag not opening copies nothing but still stamps the result.
  const fs::path result = makeAudio(dir.path(), "out.flac");
  // The error string may still hold the message of the failed save above, so only the return value
  // is checked.
  EXPECT_TRUE(services->copyTagValuesAndSave((dir.path() / "gone.flac").string(), result.string(),
                                             {std::nullopt, true}, &error));
  EXPECT_TRUE(services->readVelmoraTag(result.string()));
}

TEST(TagFileItemServices, TheCopyFunctionCarriesTheTitle) {
  TempDir dir;
  auto services = makeTagFileItemServices();
  const fs::path input = makeAudio(dir.path(), "a.wav", "Copied");
  const fs::path result = makeAudio(dir.path(), "a_VL.wav");
  services->copyTags(TagCopyFunction::WAV, input.string(), result.string());
  EXPECT_EQ(titleOf(result), "Copied");
  // Flags of a plain file: nothing immutable, nothing changed.
  const auto flags = services->removeFileImmutableFlagIfExists(result.string());
  // The flags returned by the removal are handed back here, so the two calls belong in this order.
  services->restoreFileUserFlagsIfImmutable(result.string(), flags);
  EXPECT_EQ(titleOf(result), "Copied");
}
