#pragma once

#include "OwnFileRegistry.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace brvtag {

// The path's extension in lower case; empty without one (a dot in a folder name does not count).
// An own file's path (see OwnFile.h) has the extension it was opened with.
inline std::string lowerPathExtension(const std::string& path) {
  if (auto own = ownFileExtension(path)) return *own;
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Whether the path's extension is one of the (lower-case) types.
inline bool pathHasExtensionIn(const std::string& path, const std::vector<std::string>& types) {
  return std::find(types.begin(), types.end(), lowerPathExtension(path)) != types.end();
}

}  // namespace brvtag
