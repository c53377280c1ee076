#include <vlpipeline/FolderIdentity.h>

#include <vlpipeline/UserDefaults.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::pipeline {

namespace {

constexpr std::string_view kBookmarkSuffix = " bookmark";
constexpr const char* kBackupFolderKey = "backup folder bookmark";

// Whether a user other than this one may write into the folder: its owner, anyone, or its group
// when that is more than the user's own private group (a umask of 002 makes every folder group
// writable, which is safe only where the group is the user alone).
bool writableByOthers(const struct stat& info) {
  if (info.st_uid != ::geteuid() || (info.st_mode & S_IWOTH)) return true;
  if (!(info.st_mode & S_IWGRP)) return false;
  if (info.st_gid != ::getegid()) return true;
  const struct group* group = ::getgrgid(info.st_gid);
  return !group || (group->gr_mem && group->gr_mem[0]);
}

// The identity kept for `folder`: the device and inode recorded with that very path. One
// recorded with another path (the setting edited by hand, or by a version that keeps no
// identity) says nothing about this one.
std::optional<std::string> keptIdentity(const UserDefaults& defaults, std::string_view folderKey, const std::string& folder) {
  const auto kept = defaults.stringForKey(folderIdentityKey(folderKey));
  if (!kept) return std::nullopt;
  const auto first = kept->find(':');
  const auto second = first == std::string::npos ? std::string::npos : kept->find(':', first + 1);
  if (second == std::string::npos || kept->substr(second + 1) != folder) return std::nullopt;
  return kept->substr(0, second);
}

// Whether `folder` is a link or is reached through one: its path and the path of what it leads
// to differ.
bool passesThroughLink(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  std::filesystem::path spelled = std::filesystem::path(folder).lexically_normal();
  if (!spelled.has_filename() && spelled != spelled.root_path()) spelled = spelled.parent_path();
  return spelled != canonical;
}

}  // namespace

std::string folderIdentityKey(std::string_view folderKey) {
  std::string key(folderKey);
  if (key.size() > kBookmarkSuffix.size() && key.ends_with(kBookmarkSuffix)) key.resize(key.size() - kBookmarkSuffix.size());
  return key + " identity";
}

std::optional<std::string> folderIdentity(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

void recordFolderIdentity(UserDefaults& defaults, std::string_view folderKey) {
  const auto folder = defaults.stringForKey(folderKey);
  const auto identity = folder ? folderIdentity(*folder) : std::nullopt;
  if (identity)
    defaults.setString(folderIdentityKey(folderKey), *identity + ":" + *folder);
  else
    defaults.removeObject(folderIdentityKey(folderKey));
}

void recordMissingFolderIdentity(UserDefaults& defaults, std::string_view folderKey) {
  const auto folder = defaults.stringForKey(folderKey);
  if (!folder || folder->empty() || keptIdentity(defaults, folderKey, *folder)) return;
  // Whatever is at the path now is taken for the folder the user chose only where nobody else
  // could have put it there: not through a link, not a folder others can write.
  if (passesThroughLink(*folder) || othersCanWriteFolder(*folder)) return;
  if (folderIdentity(*folder)) recordFolderIdentity(defaults, folderKey);
}

std::optional<std::string> folderIdentityProblem(const UserDefaults& defaults, std::string_view folderKey,
                                                 const std::string& what) {
  const auto folder = defaults.stringForKey(folderKey);
  if (!folder || folder->empty()) return std::nullopt;
  // A folder another user owns is his, whoever chose it: he may empty it, read what goes there or
  // put another folder at its name at any time (a folder of the system's own, root's, aside).
  if (struct stat info {}; ::stat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid != ::geteuid() &&
                           info.st_uid != 0)
    return "The " + what + " folder '" + *folder + "' belongs to another user.";
  const auto kept = keptIdentity(defaults, folderKey, *folder);
  // A setting that records no folder (an earlier version's, or edited by hand) and leads through
  // a link may lead wherever someone who could change the link wanted: the user chooses it again.
  if (!kept && folderIdentity(*folder) && passesThroughLink(*folder))
    return "The " + what + " folder '" + *folder +
           "' leads through a link and was not chosen in this version: choose it again in Preferences.";
  if (!kept) return std::nullopt;
  const auto now = folderIdentity(*folder);
  if (!now || *now == *kept) return std::nullopt;
  return "The " + what + " folder '" + *folder +
         "' is no longer the folder that was chosen: another folder or a link is now at its place.";
}

std::optional<std::string> backupFolderProblem(const UserDefaults& defaults) {
  const std::string folder = defaults.stringForKey(kBackupFolderKey).value_or("");
  if (folder.empty()) return "No backup folder is set. Choose one in Preferences.";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return "The backup folder '" + folder + "' does not exist (" + std::strerror(errno) + ").";
  if (!S_ISDIR(info.st_mode)) return "The backup folder '" + folder + "' is not a folder.";
  if (auto problem = folderIdentityProblem(defaults, kBackupFolderKey, "backup")) return problem;
  // The originals go there: another user who owns or may write the folder could take, change
  // or replace them.
  if (info.st_uid != ::geteuid()) return "The backup folder '" + folder + "' belongs to another user.";
  if (writableByOthers(info)) return "The backup folder '" + folder + "' can be written by other users.";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "The backup folder '" + folder + "' cannot be written to (" + std::strerror(errno) + ").";
  return std::nullopt;
}

bool othersCanWriteFolder(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return writableByOthers(info);
}

}  // namespace vl::pipeline
