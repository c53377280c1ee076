#include <brvtoolkit/Foundation.h>

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QCryptographicHash>
#include <QStorageInfo>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace brv {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // seven fraction digits

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool digits(std::string_view text, std::size_t offset, std::size_t count, int* value) {
  int v = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string UTCDateString(Date date) {
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
                         date.time_since_epoch())
                         .count();
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t fraction = ticks % kTicksPerSecond;
  if (fraction < 0) {
    fraction += kTicksPerSecond;
    --seconds;
  }
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(fraction));
  return text;
}

std::optional<Date> dateWithUTCDateString(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss.SSSSSSSZ
  if (text.size() != 28 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[27] != 'Z')
    return std::nullopt;
  int year, month, day, hour, minute, second, fraction;
  if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) || !digits(text, 8, 2, &day) ||
      !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) || !digits(text, 17, 2, &second) ||
      !digits(text, 20, 7, &fraction))
    return std::nullopt;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                        std::chrono::day(unsigned(day))};
  if (!ymd.ok()) return std::nullopt;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
  const auto midnight = std::chrono::sys_days(ymd);
  const auto exact =
      midnight + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) + Ticks(fraction);
  // Four digits reach the year 9999; the clock counts only to 2262 (and from 1677).
  constexpr auto kLimit = std::chrono::duration_cast<Ticks>(Date::duration::max()) - Ticks(1);
  if (exact.time_since_epoch() > kLimit || exact.time_since_epoch() < -kLimit) return std::nullopt;
  return std::chrono::time_point_cast<Date::duration>(exact);
}

bool isEqualToUTCDateString(Date date, std::string_view text) { return UTCDateString(date) == text; }

std::string hexStringRepresentation(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string md5Hash(std::span<const std::uint8_t> bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), QCryptographicHash::Md5);
  return hexStringRepresentation(
      std::span(reinterpret_cast<const std::uint8_t*>(digest.constData()), std::size_t(digest.size())));
}

std::string md5Hash(std::string_view utf8) {
  return md5Hash(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

std::string applicationVersion(const std::optional<std::string>& bundleVersion,
                               const std::optional<std::string>& shortVersion) {
  if (!bundleVersion) {
    vl::log::printf(vl::log::Level::Warning,
                    "** Info plist bundle version '%s' should hold either the build number or the full version "
                    "number **",
                    "(null)");
    return "none";
  }
  const auto parts = split(*bundleVersion, '.');
  if (parts.size() == 4) return *bundleVersion;
  if (parts.size() == 1) {
    const std::string shortText = shortVersion.value_or("");
    if (split(shortText, '.').size() == 2) return shortText + ".0." + *bundleVersion;
    return shortText + "." + *bundleVersion;
  }
  vl::log::printf(vl::log::Level::Warning,
                  "** Info plist bundle version '%s' should hold either the build number or the full version "
                  "number **",
                  bundleVersion->c_str());
  return *bundleVersion;
}

std::string applicationVersion() {
  std::optional<std::string> version, shortVersion;
  if (const auto bundle = vl::bundle::Bundle::main()) {
    if (const auto* v = bundle->infoValue("CFBundleVersion"); v && v->string()) version = *v->string();
    if (const auto* v = bundle->infoValue("CFBundleShortVersionString"); v && v->string()) shortVersion = *v->string();
  }
  return applicationVersion(version, shortVersion);
}

std::optional<std::string> bootVolumeName() {
  const QStorageInfo root = QStorageInfo::root();
  if (!root.isValid()) return std::nullopt;
  const QString name = root.name();
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::vector<std::string> filesInFolder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && !it->is_symlink(typeError)) files.push_back(it->path().string());
  }
  return files;
}

std::vector<std::string> filePathsByRecursivelySearchingPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> result;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    if (fs::is_directory(path, ec)) {
      const auto files = filesInFolder(path);
      result.insert(result.end(), files.begin(), files.end());
    } else {
      result.push_back(path);
    }
  }
  return result;
}

std::vector<std::string> fileURLsByRecursivelySearchingURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const auto& text : urls) {
    const QUrl url(QString::fromStdString(text));
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  }
  std::vector<std::string> result;
  for (const auto& path : filePathsByRecursivelySearchingPaths(paths))
    result.push_back(QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString());
  return result;
}

bool isTrashedFileAtPath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) {
    vl::log::printf(vl::log::Level::Error, "Error determining the relationship of %s to the trash directory: %s",
                    path.c_str(), ec.message().c_str());
    return false;
  }
  std::vector<fs::path> trashes;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') trashes.emplace_back(fs::path(data) / "Trash");
  else if (const char* home = std::getenv("HOME"); home && *home)
    trashes.emplace_back(fs::path(home) / ".local/share/Trash");
  const std::string volumeTrash = ".Trash-" + std::to_string(::getuid());
  for (const auto& trash : trashes) {
    const fs::path canonicalTrash = fs::weakly_canonical(trash, ec);
    auto [t, p] = std::mismatch(canonicalTrash.begin(), canonicalTrash.end(), absolute.begin(), absolute.end());
    if (t == canonicalTrash.end()) return true;
  }
  for (const auto& component : absolute)
    if (component == volumeTrash || component == ".Trash") return true;
  return false;
}

}  // namespace brv
