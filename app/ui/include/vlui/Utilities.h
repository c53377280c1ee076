#pragma once

#include <vlplatform/Export.h>
#include <vlplatform/Plist.h>

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

// Small helpers the application's start-up and views share.
namespace vl::ui {

// Bookmarks of folders and files. On this system a bookmark is the item's absolute path as text.
// Making one of a relative path or a missing item fails with the line
// "Could not get bookmark data from url '<path>' (<reason>)"; resolving one whose item is gone
// (stale) or that is not an absolute path fails with "Could not get url from bookmark data (<reason>)".
// Both give none; nothing is thrown.
VL_EXPORT std::optional<QString> bookmarkData(const QString& path);
VL_EXPORT std::optional<QString> urlForBookmark(const QString& bookmark);

// Shows bookmark data (bytes holding a bookmark) as the bookmarked item's path.
class VL_EXPORT BRVBookmarkTransformer {
 public:
  // None gives none; bookmark data gives the resolved path or none; any other kind of value logs
  // "Value must be NSData!" and gives none.
  static std::optional<QString> transformedValue(const QVariant& value);
};

// Texts from a bundle's information dictionary; never none.
struct VL_EXPORT BundleInformation {
  explicit BundleInformation(const vl::plist::Value& info) : info_(info) {}
  // "<Edition> edition", or "" when there is no edition or it is empty.
  QString appEdition() const;
  QString appName() const;
  QString appVersion() const;
  QString bundleVersion() const;

 private:
  QString text(const char* key) const;
  const vl::plist::Value& info_;
};

// Percent escaping of every character outside the set allowed in a URL host or query.
VL_EXPORT QString hostStringByAddingPercentEscapes(const QString& text);
VL_EXPORT QString queryStringByAddingPercentEscapes(const QString& text);

// A compact count: above 10^9 "G", above 10^6 "M", above 1000 "K" with `precision` decimals; up to
// and including 1000 the plain number. A zero with a placeholder gives the placeholder.
VL_EXPORT QString stringWithMetricUnit(std::uint64_t value, unsigned precision,
                                       const std::optional<QString>& zeroPlaceholder = std::nullopt);

}  // namespace vl::ui
