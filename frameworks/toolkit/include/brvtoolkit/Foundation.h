#pragma once

#include <vlplatform/Export.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small extensions of the basic types that the toolkit and the application share.
namespace brv {

using Date = std::chrono::system_clock::time_point;

// UTC time stamps: "yyyy-MM-dd'T'HH:mm:ss.SSSSSSS'Z'" (seven fraction digits, a literal T and Z).
VL_EXPORT std::string UTCDateString(Date date);
// The date the text stands for in exactly that form, or none.
VL_EXPORT std::optional<Date> dateWithUTCDateString(std::string_view text);
VL_EXPORT bool isEqualToUTCDateString(Date date, std::string_view text);

// Two lower-case hexadecimal digits per byte, in byte order; "" for no bytes.
VL_EXPORT std::string hexStringRepresentation(std::span<const std::uint8_t> bytes);
// The MD5 digest (RFC 1321) as 32 lower-case hexadecimal digits; a text is digested over all of
// its UTF-8 bytes.
VL_EXPORT std::string md5Hash(std::span<const std::uint8_t> bytes);
VL_EXPORT std::string md5Hash(std::string_view utf8);

// The four-part application version (major.minor.patch.build) from the bundle's CFBundleVersion
// and CFBundleShortVersionString. Without a CFBundleVersion the result is "none".
VL_EXPORT std::string applicationVersion(const std::optional<std::string>& bundleVersion,
                                         const std::optional<std::string>& shortVersion);
// The same for the running program's bundle.
VL_EXPORT std::string applicationVersion();

// The volume name of the root folder, or none.
VL_EXPORT std::optional<std::string> bootVolumeName();
// Full paths of all regular files below the folder, at any depth, in the order of the walk;
// folders, links and other special files are left out.
VL_EXPORT std::vector<std::string> filesInFolder(const std::string& folder);
// For each existing path in order: a folder (or a link to one) gives all regular files below
// it, anything else the path itself. Missing paths are dropped.
VL_EXPORT std::vector<std::string> filePathsByRecursivelySearchingPaths(const std::vector<std::string>& paths);
// The same on file URLs ("file://..."); URLs that are not file URLs are dropped.
VL_EXPORT std::vector<std::string> fileURLsByRecursivelySearchingURLs(const std::vector<std::string>& urls);
// True when a trash folder of the user (the home trash or a volume's ".Trash-<uid>") is the
// item or contains it.
VL_EXPORT bool isTrashedFileAtPath(const std::string& path);

}  // namespace brv
