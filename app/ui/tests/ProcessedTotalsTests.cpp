/*
 * Checks how the totals grow with one processed file, which objects they refuse, and how they
 * persist until reset. Every test builds its totals over a defaults file in a temporary folder, so
 * the counts live in that store and not in the object that reports them. Separate totals objects
 * over one store therefore see the same numbers.
 */
#include <vlui/ProcessedTotals.h>

#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

namespace vl::ui {
namespace {

using vl::pipeline::UserDefaults;
using vl::pipeline::VLProcessingInfo;

class ProcessedTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    ASSERT_TRUE(dir_.isValid());
    defaults_ = std::make_shared<UserDefaults>((dir_.path() + QStringLiteral("/defaults.conf")).toStdString());
  }
  // Declared before the defaults so that it is destroyed after them.
  QTemporaryDir dir_;
  std::shared_ptr<UserDefaults> defaults_;
};

std::any infoWith(float in, float out, std::int64_t peaks) {
  auto info = VLProcessingInfo::info();
  info->inputVolume = in;
  info->outputVolume = out;
  info->fixedPeaks = peaks;
  return info;
}

TEST_F(ProcessedTotalsTest, OneFileAddsItsRoundedChangeItsPeaksAndOne) {
  // The expected decibels are the rounded size of the change: -14.5 to -10 is 4.5, giving 5, and
  // -6 to -9.4 is 3.4, giving 3. An unset volume adds no decibels, and a peak count of -1 adds
  // nothing instead of subtracting.
  struct Case {
    const char* name;
    float in, out;
    std::int64_t peaks;
    std::int64_t decibels, addedPeaks;
  } cases[] = {
      {"-14.5 to -10 rounds half away from zero", -14.5f, -10.0f, 4, 5, 4},
      {"a cut counts by its size", -6.0f, -9.4f, 0, 3, 0},
      {"no change", -14.0f, -14.0f, 0, 0, 0},
      {"loudness never measured", VLProcessingInfo::kVolumeUnset, -14.0f, 2, 0, 2},
      {"repair never ran", -20.0f, -14.0f, -1, 6, 0},
  };
  for (const auto& c : cases) {
    VLProcessedTotals totals(defaults_);
    // The cases share one store; without this the second would read 5 + 3 = 8 decibels.
    totals.reset();
    EXPECT_TRUE(totals.isEmpty());
    EXPECT_TRUE(totals.incrementProcessedFileTotals(infoWith(c.in, c.out, c.peaks))) << c.name;
    EXPECT_EQ(totals.decibelTotal(), c.decibels) << c.name;
    EXPECT_EQ(totals.clippedPeaksTotal(), c.addedPeaks) << c.name;
    EXPECT_EQ(totals.processedSongsTotal(), 1) << c.name;
    EXPECT_FALSE(totals.isEmpty()) << c.name;
  }
}

TEST_F(ProcessedTotalsTest, OtherObjectsAreIgnored) {
  VLProcessedTotals totals(defaults_);
  // The last object has the right pointer type but is null.
  for (const std::any& object :
       {std::any(), std::any(42), std::any(std::string("info")), std::any(std::shared_ptr<VLProcessingInfo>())})
    EXPECT_FALSE(totals.incrementProcessedFileTotals(object));
  EXPECT_TRUE(totals.isEmpty());
  EXPECT_FALSE(totals.firstFileProcessedDate());
}

TEST_F(ProcessedTotalsTest, TheFirstDateIsKeptAndResetRemovesIt) {
  VLProcessedTotals totals(defaults_);
  const auto first = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9);
  totals.incrementProcessedFileTotals(infoWith(-10, -14, 0), first);
  totals.incrementProcessedFileTotals(infoWith(-10, -14, 0), first + std::chrono::hours(24));
  ASSERT_TRUE(totals.firstFileProcessedDate());
  EXPECT_EQ(*totals.firstFileProcessedDate(), first);
  // Two changes of 4 dB each.
  EXPECT_EQ(totals.decibelTotal(), 8);
  EXPECT_EQ(totals.processedSongsTotal(), 2);
  // Kept across launches: a new reader of the same file sees the totals.
  defaults_->synchronize();
  EXPECT_EQ(VLProcessedTotals(std::make_shared<UserDefaults>((dir_.path() + QStringLiteral("/defaults.conf")).toStdString()))
                .processedSongsTotal(),
            2);
  totals.reset();
  EXPECT_TRUE(totals.isEmpty());
  EXPECT_FALSE(totals.firstFileProcessedDate());
  // The key itself must be gone, not merely read as no date.
  EXPECT_FALSE(defaults_->hasValue("date first file processed"));
}

}  // namespace
}  // namespace vl::ui
