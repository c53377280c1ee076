// Every input format into every output format, through the file item's copy onto the result with
// the real tag library: the result keeps the title, artist, album, year, comment and cover of
// its input, carries the own tag, and gains no key the input did not have.
#include "TaggedAudio.h"
#include "TestSupport.h"

#include <vlpipeline/FileItem.h>
#include <vlpipeline/TagServices.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vl::pipeline;
using namespace tagged_audio;
using vl::pipeline::testing::ScopedDefaults;
using vl::pipeline::testing::TempFolder;

// One untagged and one tagged file per format, each made the first time a test asks for it:
// ffmpeg is the slow part, and ctest runs every pair in a process of its own.
class ResultTags : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {
 protected:
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
    made_.clear();
  }
  void SetUp() override { setFileItemServices(makeTagFileItemServices()); }
  void TearDown() override { setFileItemServices(nullptr); }

  // The file of this kind ("bare" or "tagged") and format, or "" when it could not be made.
  static std::string fixture(const std::string& kind, const Format& format) {
    if (fixtures_ == nullptr) fixtures_ = new TempFolder;
    const std::string path = *fixtures_ / (kind + "-" + format.name + "." + format.extension);
    if (const auto found = made_.find(path); found != made_.end()) return found->second ? path : std::string();
    bool ok = makeAudio(path, format, 0.3);
    if (ok && kind == "tagged") {
      const Bytes cover = makeCover(fixtures_->path().string());
      ok = !cover.empty() && tagFile(path, cover);
    }
    made_[path] = ok;
    return ok ? path : std::string();
  }

  static inline TempFolder* fixtures_ = nullptr;
  static inline std::map<std::string, bool> made_;
};

TEST_P(ResultTags, KeepTheInputsAndInventNothing) {
  const Format& from = formats()[std::get<0>(GetParam())];
  const Format& to = formats()[std::get<1>(GetParam())];
  TempFolder folder;
  ScopedDefaults defaults(folder);
  defaults->setInteger("output file format", to.setting);

  const std::string input = folder / (std::string("Song.") + from.extension);
  const std::string result = folder / (std::string("Song_VL.") + to.extension);
  const std::string bare = folder / (std::string("Bare.") + to.extension);
  const std::string tagged = fixture("tagged", from);
  const std::string untagged = fixture("bare", to);
  ASSERT_NE(tagged, "") << from.name << " could not be made";
  ASSERT_NE(untagged, "") << to.name << " could not be made";
  fs::copy_file(tagged, input);
  fs::copy_file(untagged, result);

  // What a result carries without any copy: the own tag alone on an untagged file.
  fs::copy_file(result, bare);
  std::string error;
  ASSERT_TRUE(fileItemServices()->saveVelmoraTag(bare, {std::nullopt, true}, &error)) << error;
  const auto allowed = propertiesOf(bare);

  auto file = VLFile::fileWithPath(input, fs::path(input).filename().string());
  ASSERT_TRUE(file);
  file->resultPath = result;
  ASSERT_TRUE(file->copyID3TagIfNeeded());

  EXPECT_EQ(joined(tagProblems(input, result, allowed)), "");
  const auto own = fileItemServices()->readVelmoraTag(result);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->isProcessed);
  EXPECT_FALSE(own->backupFileName);
}

INSTANTIATE_TEST_SUITE_P(EveryPair, ResultTags,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6), ::testing::Range<std::size_t>(0, 6)),
                         [](const auto& info) {
                           return std::string(formats()[std::get<0>(info.param)].name) + "_into_" +
                                  formats()[std::get<1>(info.param)].name;
                         });

}  // namespace
