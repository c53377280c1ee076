#pragma once

#include <optional>
#include <string>

// The files of BRVOwnFile objects alive now (see OwnFile.h).
namespace brvtag {

// The family extension of an own file's path; nullopt for any other path.
std::optional<std::string> ownFileExtension(const std::string& path);
bool isOwnFile(const std::string& path);
// How log lines name the file at `path`: an own file by the name it is going to have, any other
// path as it is.
std::string shownPath(const std::string& path);

}  // namespace brvtag
