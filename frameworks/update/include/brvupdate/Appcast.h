#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The update feed: an RSS document whose items each offer one version of the application.
//
//   <rss version="2.0"><channel>
//     <item>
//       <title>Velmora 10.2</title>
//       <version>10.2.0.1300</version>              the bundle version of the update
//       <shortVersionString>10.2</shortVersionString>
//       <required>true</required>                   optional; the update must be installed
//       <enclosure url="https://…/Velmora-10.2.tar.gz" length="…"
//                  signature="…base64 Ed25519 signature of the archive…"/>
//     </item>
//   </channel></rss>
//
// Element and attribute names are matched without any namespace prefix.
namespace brv {

struct VL_EXPORT AppcastItem {
  std::string title;
  std::string version;
  std::string shortVersionString;
  bool required = false;
  std::string enclosureURL;
  std::uint64_t enclosureLength = 0;
  std::string signature;  // base64
};

struct VL_EXPORT Appcast {
  std::vector<AppcastItem> items;
};

// Feeds and their items are bounded: a larger feed is refused.
inline constexpr std::size_t kMaximumAppcastBytes = 1 << 20;
inline constexpr std::size_t kMaximumAppcastItems = 1000;

// The feed, or nothing with `error` set when it is no appcast.
VL_EXPORT std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error = nullptr);

// The newest item whose version is newer than `runningVersion`, or nothing.
VL_EXPORT std::optional<AppcastItem> bestUpdate(const Appcast& appcast, const std::string& runningVersion);

}  // namespace brv
