#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::pipeline {

class UserDefaults;

// The output and backup folder settings hold a path; beside each, a setting holds the identity
// (device and inode) of the folder that was chosen, with its path ("device:inode:path"), so that
// a folder put at that path later (a link to another one, another folder of the same name) is
// never taken for it. An identity kept with another path than the setting's is no identity of
// the folder the setting names.

// The setting that holds the identity for a folder setting ("output folder bookmark" →
// "output folder identity").
std::string folderIdentityKey(std::string_view folderKey);
// The identity of the folder at `path` (links followed), "device:inode";
// none when nothing or no folder is there.
std::optional<std::string> folderIdentity(const std::string& path);
// Keeps the identity of the folder the setting names now; without a folder there, none is kept.
void recordFolderIdentity(UserDefaults& defaults, std::string_view folderKey);
// Settings of earlier versions hold the path alone (and a hand-edited setting another path than
// the identity's): the folder there now is taken as the chosen one and its identity kept.
void recordMissingFolderIdentity(UserDefaults& defaults, std::string_view folderKey);
// Why the folder at the setting's path is not the folder that was chosen (`what`: "output" or
// "backup"); none when it is, when nothing is there (said elsewhere) or no identity is kept. A
// folder that belongs to another user (root aside) is never the chosen one.
std::optional<std::string> folderIdentityProblem(const UserDefaults& defaults, std::string_view folderKey,
                                                           const std::string& what);
// Why the backup folder may not hold the user's originals: it must be there, be a folder, be the
// chosen one, belong to the user and be writable by nobody else.
std::optional<std::string> backupFolderProblem(const UserDefaults& defaults);
// Whether other users may write into the folder at `path` (a warning: they could change results).
bool othersCanWriteFolder(const std::string& path);

}  // namespace vl::pipeline
