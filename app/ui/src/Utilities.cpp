/*
 * Turns paths into bookmarks and back, reads application texts from an information dictionary, and
 * formats text for addresses and numbers for display. A bookmark here is only a cleaned absolute
 * path kept as text, so it stops resolving once the item is moved or deleted. Failures on the
 * bookmark side are logged and come back as an empty optional, while missing dictionary texts come
 * back as empty strings.
 */
#include <vlui/Utilities.h>

#include <vlplatform/Log.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace vl::ui {

// The existence test runs only on an absolute path, so a relative one is refused before the
// current directory could give it a meaning. "/a/b/../c" must exist as written and is returned as
// "/a/c".
std::optional<QString> bookmarkData(const QString& path) {
  const char* reason = nullptr;
  if (path.isEmpty() || !QDir::isAbsolutePath(path))
    reason = "not an absolute path";
  else if (!QFileInfo::exists(path))
    reason = "no such file or folder";
  if (reason) {
    vl::log::error("Could not get bookmark data from url '" + path.toStdString() + "' (" + reason + ")");
    return std::nullopt;
  }
  return QDir::cleanPath(path);
}

std::optional<QString> urlForBookmark(const QString& bookmark) {
  const char* reason = nullptr;
  if (bookmark.isEmpty() || !QDir::isAbsolutePath(bookmark))
    reason = "not a bookmark";
  else if (!QFileInfo::exists(bookmark))
    reason = "stale";  // the item is gone; stale bookmarks are never refreshed
  if (reason) {
    vl::log::error(std::string("Could not get url from bookmark data (") + reason + ")");
    return std::nullopt;
  }
  return QDir::cleanPath(bookmark);
}

// Expects the bookmark as UTF-8 bytes. An invalid or null value yields nothing without a log
// entry, since having no bookmark is not an error; another type is logged.
std::optional<QString> BRVBookmarkTransformer::transformedValue(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.metaType().id() != QMetaType::QByteArray) {
    vl::log::error("Value must be NSData!");
    return std::nullopt;
  }
  return urlForBookmark(QString::fromUtf8(value.toByteArray()));
}

// A missing key and a value that is not a string both give an empty string.
QString BundleInformation::text(const char* key) const {
  const vl::plist::Value* value = info_.find(key);
  const std::string* s = value ? value->string() : nullptr;
  return s ? QString::fromStdString(*s) : QString();
}

QString BundleInformation::appEdition() const {
  const QString edition = text("Edition");
  return edition.isEmpty() ? QString() : edition + QStringLiteral(" edition");
}
QString BundleInformation::appName() const { return text("CFBundleName"); }
QString BundleInformation::appVersion() const { return text("CFBundleShortVersionString"); }
QString BundleInformation::bundleVersion() const { return text("CFBundleVersion"); }

namespace {

// Works on UTF-8 bytes, not characters: with either set below, a space becomes "%20" and "é"
// becomes "%C3%A9".
QString percentEscape(const QString& text, const char* allowed) {
  QString out;
  const QByteArray bytes = text.toUtf8();
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    // The zero byte needs its own test because strchr also matches the terminator of the allowed
    // set.
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       (byte < 0x80 && byte != 0 && std::strchr(allowed, byte));
    if (plain) {
      out += QChar(byte);
    } else {
      out += u'%';
      out += QChar(kHex[byte >> 4]);
      out += QChar(kHex[byte & 15]);
    }
  }
  return out;
}

}  // namespace

// The sets allowed besides letters and digits (RFC 3986 host with IP-literal brackets; query).
QString hostStringByAddingPercentEscapes(const QString& text) { return percentEscape(text, "!$&'()*+,-.:;=[]_~"); }
// "&", "=" and "+" pass unchanged, so this suits a whole query, not a single value that may
// contain them.
QString queryStringByAddingPercentEscapes(const QString& text) { return percentEscape(text, "!$&'()*+,-./:;=?@_~"); }

// The bounds are exclusive: with precision 1, 1000 gives "1000", 1500 gives "1.5K" and 1000000
// gives "1000.0K". Values without a suffix are whole, so their precision is dropped.
QString stringWithMetricUnit(std::uint64_t value, unsigned precision, const std::optional<QString>& zeroPlaceholder) {
  if (value == 0 && zeroPlaceholder) return *zeroPlaceholder;
  double scaled = double(value);
  QString suffix;
  if (value > 1'000'000'000ull) {
    scaled /= 1e9;
    suffix = QStringLiteral("G");
  } else if (value > 1'000'000ull) {
    scaled /= 1e6;
    suffix = QStringLiteral("M");
  } else if (value > 1'000ull) {
    scaled /= 1e3;
    suffix = QStringLiteral("K");
  } else {
    precision = 0;
  }
  return QString::number(scaled, 'f', int(precision)) + suffix;
}

}  // namespace vl::ui
