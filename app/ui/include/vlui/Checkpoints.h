#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vl::dispatch {
class SerialQueue;
}

// A lifetime record of what the user has done, as named checkpoints with dates and details, and
// the achievements derived from it.
namespace vl::ui {

using CheckpointDate = std::chrono::system_clock::time_point;
using CheckpointValue = std::variant<std::string, std::int64_t, double>;
using CheckpointUserInfo = std::map<std::string, CheckpointValue, std::less<>>;

// Names of the checkpoints, their detail keys and the notifications.
inline constexpr const char* BRVCheckpointFileAnalyzed = "BRVCheckpointFileAnalyzed";
inline constexpr const char* BRVCheckpointFilePathKey = "BRVCheckpointFilePathKey";
inline constexpr const char* BRVCheckpointNumberOfFixedClippedPeaksKey = "BRVCheckpointNumberOfFixedClippedPeaksKey";
inline constexpr const char* BRVCheckpointExpansionAppliedKey = "BRVCheckpointExpansionAppliedKey";
inline constexpr const char* BRVCheckpointCompressionAppliedKey = "BRVCheckpointCompressionAppliedKey";
inline constexpr const char* BRVCheckpointVolumeAdjustmentInDecibelsKey = "BRVCheckpointVolumeAdjustmentInDecibelsKey";
inline constexpr const char* BRVCheckpointPitchCorrectionInCentsKey = "BRVCheckpointPitchCorrectionInCentsKey";
inline constexpr const char* BRVCheckpointActionDescriptionKey = "BRVCheckpointActionDescriptionKey";
inline constexpr const char* BRVCheckpointActionSenderDescriptionKey = "BRVCheckpointActionSenderDescriptionKey";
inline constexpr const char* BRVCheckpointActionTargetDescriptionKey = "BRVCheckpointActionTargetDescriptionKey";
inline constexpr const char* BRVCheckpointWasPassedNotification = "BRVCheckpointWasPassedNotification";
inline constexpr const char* BRVVelmoraAchievementPassedNotification = "BRVVelmoraAchievementPassedNotification";
inline constexpr const char* BRVAchievementClippedPeaksFixed = "BRVAchievementClippedPeaksFixed";

class VL_EXPORT BRVCheckpoint {
 public:
  BRVCheckpoint(std::string name, CheckpointDate date, std::optional<CheckpointUserInfo> userInfo);
  const std::string& name() const { return name_; }
  CheckpointDate date() const { return date_; }
  const std::optional<CheckpointUserInfo>& userInfo() const { return userInfo_; }
  std::string description() const;

  // The keyed-archive form: class "BRVCheckpoint" with its name, date and details.
  vl::plist::Value encode() const;
  // None when the value is no checkpoint (wrong class, no name or no date).
  static std::optional<BRVCheckpoint> decode(const vl::plist::Value& archive);

 private:
  std::string name_;
  CheckpointDate date_;
  std::optional<CheckpointUserInfo> userInfo_;
};

using CheckpointPtr = std::shared_ptr<const BRVCheckpoint>;
using CheckpointMap = std::map<std::string, std::vector<CheckpointPtr>, std::less<>>;

// Kept as an XML property list: there is no object archiver here, and the property-list form
// keeps the same keys readable by any tool.
// The archive's root: checkpoint name → the checkpoints of that name in the order passed.
VL_EXPORT vl::plist::Value encodeCheckpointArchive(const CheckpointMap& checkpoints);
// The record in an archive; none when it is no archive of ours. Entries that are not
// checkpoints are skipped.
VL_EXPORT std::optional<CheckpointMap> decodeCheckpointArchive(const vl::plist::Value& root);
VL_EXPORT std::optional<CheckpointMap> decodeCheckpointArchive(std::string_view xml);

// An achievement passed a new level ("BRVVelmoraAchievementPassedNotification").
struct BRVAchievementPassed {
  std::string name;                 // BRVAchievementNameKey
  std::uint64_t currentLevel = 0;   // BRVAchievementCurrentLevelKey: the count now
  std::uint64_t levelPassed = 0;    // BRVAchievementLevelPassedKey
  CheckpointPtr passingCheckpoint;  // BRVAchievementPassingCheckpointKey
  std::string congratulations;      // BRVAchievementPassedUserCongratulationsKey
  std::string shareDescription;     // BRVAchievementPassedUserShareDescriptionKey
  std::string shareCaption;         // BRVAchievementPassedUserShareCaptionKey
};

// One side of a control action: its description and, for a button, its title; for a target,
// its identifier when it has one.
struct ControlActionParty {
  std::string description;
  bool isButton = false;
  std::string title;
  std::optional<std::string> identifier;
};

class VL_EXPORT BRVCheckpointTracker : public QObject {
  Q_OBJECT
 public:
  struct Environment {
    // The folder of the archive; none: "Brevadin" in the user's data folder.
    std::optional<std::string> folder;
    std::chrono::milliseconds saveInterval = std::chrono::minutes(5);
    // Saves when the application stops being active and when it quits.
    bool followApplication = true;
  };

  // The one tracker of the process (the product's, with its achievements).
  static BRVCheckpointTracker& sharedCheckpointTracker();

  explicit BRVCheckpointTracker(Environment environment);
  ~BRVCheckpointTracker() override;

  // Records a checkpoint dated now, posts it and returns it. Passing does not save.
  virtual CheckpointPtr passCheckpointWithName(const std::string& name, std::optional<CheckpointUserInfo> userInfo);
  CheckpointPtr registerControlAction(const std::string& action, const ControlActionParty& sender,
                                      const ControlActionParty& target);

  std::optional<std::vector<CheckpointPtr>> allCheckpointsWithName(std::string_view name) const;
  std::size_t countOfCheckpointWithName(std::string_view name) const;
  std::vector<std::string> allCheckpointNames() const;
  CheckpointMap checkpoints() const;
  // Forgets everything and saves at once.
  void resetAllCheckpoints();
  // Writes a copy of the record now on the save queue; without async, waits for every write.
  void saveCheckpointsToDiskAsynchronously(bool async);

  virtual std::string checkpointsDataFilename() const { return "VelmoraCheckpointData.checkpoints"; }
  std::optional<std::string> checkpointsfilePath() const;
  // The record in the archive file; empty when there is none or it cannot be read.
  CheckpointMap checkpointsLoadedFromDisk() const;

 protected:
  // Loads the archive; subclasses call it at the end of their construction.
  void load();

 private:
  Environment environment_;
  mutable std::mutex mutex_;
  CheckpointMap checkpoints_;
  std::unique_ptr<vl::dispatch::SerialQueue> saveQueue_;
  QTimer saveTimer_;
};

// The product's tracker: the counters over the processed files and the achievement of repaired
// clipped peaks with its five levels.
class VL_EXPORT BRVVelmoraCheckpointTracker : public BRVCheckpointTracker {
  Q_OBJECT
 public:
  struct AchievementInfo {
    std::string name, description;
    std::string promptPrefix, promptSuffix;
    std::string shareDescriptionPrefix, shareDescriptionSuffix;
    std::string shareCaptionPrefix, shareCaptionSuffix;
    std::string method;  // the counter that gives the achievement's count
    std::vector<std::uint64_t> levels;
  };
  using AchievementsInfo = std::map<std::string, AchievementInfo, std::less<>>;

  // The setting that holds the product's web-site address (named in the share texts).
  static std::string webSiteAddress();
  static const AchievementsInfo& achievementsInfo();

  explicit BRVVelmoraCheckpointTracker(Environment environment);

  CheckpointPtr passCheckpointWithName(const std::string& name, std::optional<CheckpointUserInfo> userInfo) override;

  std::uint64_t countForAchievement(std::string_view name) const;
  std::uint64_t lastPassedAchievementLevelForAchievement(std::string_view name) const;
  std::string checkpointSummary() const;
  // The same for the preferences: a sentence or two per achievement, counts written for the
  // user's locale, with the milestone reached and the next one.
  std::string achievementsText() const;

  std::uint64_t numberOfAnalyzedFiles() const;
  std::uint64_t numberOfFixedClippedPeaks() const;
  std::uint64_t numberOfDecibelsAdjusted() const;
  std::uint64_t numberOfCentsPitchAdjusted() const;
  std::uint64_t numberOfFilesDynamicallyExpanded() const;

 private:
  double sumOf(std::string_view key) const;
};

}  // namespace vl::ui
