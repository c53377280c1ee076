#pragma once

#include <vlplatform/Export.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Orders version texts such as "2.11.3" part by part: runs of digits (kind 0), runs of other
// characters (kind 1) and single separators (kind 2: ".", white space, punctuation).
VL_EXPORT int brv_typeOfCharacter(char16_t c);
VL_EXPORT std::vector<std::u16string> brv_splitVersionString(std::u16string_view text);
// The argument's version relative to the receiver's: +1 newer, -1 older, 0 equal. As the
// comparison of an ascending sort it puts the newest version first.
VL_EXPORT int brv_versionStringCompare(std::string_view receiver, std::string_view argument);

// Makes a file kept in cloud storage local before it is read. There is no cloud storage on
// this platform: the path comes back unchanged, at once.
class VL_EXPORT BRVTagCloudFileResolver {
 public:
  static void resolveCloudBeforeUsingFileAtUrl(const std::optional<std::string>& path,
                                               const std::function<void(const std::optional<std::string>&)>& completion);
};
