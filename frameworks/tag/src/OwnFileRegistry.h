#pragma once

#include <optional>
#include <string>

// The files of BRVOwnFile objects alive now (see OwnFile.h).
namespace brvtag {

// The family extension of an own file's path; nullopt for any other path.
std::optional<std::string> ownFileExtension(const std::string& path);
bool isOwnFile(const std::string& path);

}  // namespace brvtag
