/*
 * Holds what the collection code shares: error texts, cue point helpers, locale-independent number
 * and URL conversion, XML loading and saving, the list of running programs, settings and logging.
 * A collection file goes through loadXmlFile, which bounds its size, and loadXmlBuffer, which
 * parses it and refuses text that is not well-formed. On the way back serialiseXml makes the bytes
 * and writeCollectionFile replaces the file, unless it changed since it was opened. The host
 * information, the process list provider and the settings store are process-wide, each behind its
 * own mutex.
 */
#include "DJSupport.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_set>

namespace brvtag::dj {

namespace fs = std::filesystem;

// ---- shared values --------------------------------------------------------------------------

std::string Error::text() const {
  // Empty texts are left out together with their punctuation, so the shortest result is the domain
  // and the code.
  std::string t = domain + " " + std::to_string(code);
  if (!description.empty()) t += ": " + description;
  if (!underlying.empty()) t += " (" + underlying + ")";
  return t;
}

// Times match when they are less than a millisecond apart, which is not transitive: 0.0000 equals
// 0.0006 and 0.0006 equals 0.0012, yet the outer two differ. Do not use it as the key of a set or
// a map.
bool CuePoint::isEqualToCuePoint(const CuePoint& other) const {
  if (this == &other) return true;
  // Written as a negated "less than" so that a NaN time counts as different.
  if (!(std::fabs(time - other.time) < 0.001)) return false;
  return name == other.name;
}

// Cues at the same time keep their given order. No time may be NaN, because std::stable_sort needs
// a consistent ordering.
CuePoints sortedCuePoints(const CuePoints& points) {
  CuePoints sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CuePoint& a, const CuePoint& b) { return a.time < b.time; });
  return sorted;
}

// Moves each cue to its nearest beat and leaves name and order alone. The beats must be strictly
// ascending, since the search stops as soon as the distance no longer falls. For beats 0.5, 1.0,
// 1.5 and a cue at 1.1 the distances are 0.6, 0.1, 0.4, so it stops at the third and picks 1.0. A
// cue halfway between two beats goes to the earlier one.
CuePoints cuePointsAdjustedToBeatTimes(const CuePoints& points, const std::vector<double>& beats) {
  if (beats.empty()) return points;
  CuePoints out;
  out.reserve(points.size());
  for (const auto& p : points) {
    CuePoint copy = p;
    double best = std::fabs(p.time - beats[0]);
    // A cue whose distance is infinite or NaN keeps its own time.
    if (std::isfinite(best)) {
      std::size_t bestIndex = 0;
      for (std::size_t i = 1; i < beats.size(); ++i) {
        const double d = std::fabs(p.time - beats[i]);
        if (!(d < best)) break;  // ascending beats: the distance stopped falling
        best = d;
        bestIndex = i;
      }
      copy.time = beats[bestIndex];
    }
    out.push_back(std::move(copy));
  }
  return out;
}

namespace {
std::mutex gHostMutex;
// Guarded by gHostMutex; without a value until it is set or first asked for.
std::optional<HostInfo> gHost;
}  // namespace

HostInfo hostInfoFromMainBundle() { return hostInfoFromBundle(vl::bundle::Bundle::main().get()); }

// A null bundle, or a missing or empty entry, leaves the defaults of HostInfo in place.
HostInfo hostInfoFromBundle(const vl::bundle::Bundle* bundle) {
  HostInfo info;
  if (bundle) {
    const std::string name = bundle->infoDictionary().stringAt("CFBundleName");
    const std::string version = bundle->infoDictionary().stringAt("CFBundleVersion");
    if (!name.empty()) info.bundleName = name;
    if (!version.empty()) info.bundleVersion = version;
  }
  return info;
}

void setHostInfo(HostInfo info) {
  std::lock_guard lock(gHostMutex);
  gHost = std::move(info);
}

HostInfo hostInfo() {
  // The bundle is read while the mutex is held, so nothing on that path may call hostInfo or
  // setHostInfo: std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(gHostMutex);
  // The application that hosts the library names itself in its bundle; read once.
  if (!gHost) gHost = hostInfoFromMainBundle();
  return *gHost;
}

// ---- text and numbers -----------------------------------------------------------------------

std::string decomposed(std::string_view utf8) {
  // Gives the canonical decomposition, so that an accented letter stored as one code point and the
  // same letter stored as base plus accent become the same bytes.
  if (utf8.empty()) return {};
  // ASCII has no decomposition: the common case needs no conversion.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  return s.normalized(QString::NormalizationForm_D).toUtf8().toStdString();
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::optional<std::string> pathFromFileURL(std::string_view url) {
  if (!startsWithNoCase(url, "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    // Characters a URL text may not hold unescaped make the whole text invalid.
    if (u <= 0x20 || u == 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) return std::nullopt;
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);  // the host ("localhost" or empty) is not part of the path
  }
  // Query and fragment are cut off before the escapes are decoded, so an escaped "%3F" or "%23"
  // stays part of the file name.
  const auto end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // A position past the end counts as a bad digit, so a text ending in "%2" is refused instead
      // of read beyond its end.
      const int hi = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
      const int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop itself steps over the last one.
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.empty()) return std::nullopt;
  return path;
}

std::string fileURLFromPath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(hex[u >> 4]);
      url.push_back(hex[u & 15]);
    }
  }
  return url;
}

namespace {

std::string_view skipSpace(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  return t;
}

// Reads [+-]digits; clamps to the 64-bit range. False when no digit follows.
bool readInteger(std::string_view text, std::int64_t& value) {
  text = skipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t v = 0;
  bool overflow = false;
  for (char c : text) {
    // Whatever follows the digits is ignored: "12abc" reads as 12.
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    const int d = c - '0';
    if (!overflow) {
      // Tests whether v * 10 - d would fall below the minimum, without computing it. With v at
      // -922337203685477580 a digit 8 lands exactly on the minimum and passes, while a digit 9
      // sets the flag.
      if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) overflow = true;
      else v = v * 10 - d;
    }
  }
  if (overflow) {
    value = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  } else if (negative) {
    value = v;
  } else {
    // The minimum has no positive counterpart, so "9223372036854775808" reads as the maximum.
    value = v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -v;
  }
  return true;
}

}  // namespace

double readDouble(std::string_view text) {
  text = skipSpace(text);
  // std::from_chars does not accept a leading plus sign. It also ignores the locale and stops at
  // the first character that does not fit, so "128.5 x" reads as 128.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Out-of-range, infinite and not-a-number texts read as 0: no collection value is meant to be one.
  if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return value;
}

std::int64_t readInt64(std::string_view text) {
  std::int64_t v = 0;
  // Text without a number reads as 0; use scansAsInteger where that must be told apart from a real
  // zero.
  return readInteger(text, v) ? v : 0;
}

std::int32_t readInt32(std::string_view text) {
  // Read as 64 bits first and then clamped, so "3000000000" gives 2147483647 instead of wrapping
  // to a negative number.
  const std::int64_t v = readInt64(text);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Only the start of the text has to be a number, so "12abc" passes with 12. On failure the
// caller's value is left untouched, and value may be null.
bool scansAsInteger(std::string_view text, std::int64_t* value) {
  std::int64_t v = 0;
  if (!readInteger(text, v)) return false;
  if (value) *value = v;
  return true;
}

std::string formatDouble(double value) {
  char buf[64];
  // Without a format, to_chars writes the shortest text that reads back as the same double, such
  // as "0.1". That is far below 64 characters, so the result code needs no test.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string formatFixed6(double value) {
  // to_chars is independent of the process locale (a Qt application sets it from the
  // environment, where the decimal separator may be a comma).
  char buf[400];
  // The largest double has 309 digits before the point; with sign, point and six decimals it fits
  // the buffer.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

// ---- dates ----------------------------------------------------------------------------------

std::string formatLocalDateTime(Date date) {
  const std::time_t t = Clock::to_time_t(date);
  std::tm tm{};
  // Fills the local tm rather than the static one shared by callers of localtime. The text ends
  // with the zone offset, such as +0200.
  localtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S%z", &tm);
  return std::string(buf, n);
}

std::optional<Date> fileModificationTime(const fs::path& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  // The clock counts nanoseconds: times past about the year 2262 do not fit.
  if (st.st_mtim.tv_sec > 9000000000LL || st.st_mtim.tv_sec < -9000000000LL) {
    if (error) *error = "modification time out of range";
    return std::nullopt;
  }
  // Within the bound above the sum stays near 9.0e18 nanoseconds, below the 64-bit limit of about
  // 9.2e18. The fraction of a second is kept so that two saves within the same second can be told
  // apart.
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Date(std::chrono::duration_cast<Clock::duration>(since));
}

// ---- XML files ------------------------------------------------------------------------------

namespace {

// Collections of a few hundred thousand tracks are a few hundred megabytes; anything beyond
// this bound is not a collection file.
constexpr std::uintmax_t kMaxCollectionBytes = std::uintmax_t(1) << 30;

// By default pugixml drops the declaration, document type, comments and processing instructions.
// They are kept in the tree here so that saving the document writes them out again.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                 pugi::parse_comments | pugi::parse_pi;

}  // namespace

namespace {

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are taken as part of a name. That
// is enough here, as the name found is then compared with five fixed ones.
bool isNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80; }

// Checks the raw text for what pugixml accepts and XML does not: an entity reference other than
// the five predefined ones, a reference to a character XML does not allow, a raw control
// character, and "<" inside an attribute value. pugixml would keep or rewrite such text where
// every other XML reader refuses the file.
std::string rawTextProblem(std::string_view text) {
  // Text is outside a tag, Tag is between "<" and ">", and Value is inside a quoted attribute
  // value, with quote holding the character that ends it.
  enum class State { Text, Tag, Value } state = State::Text;
  char quote = 0;
  auto skipTo = [&](std::size_t& i, std::string_view end) {
    const auto found = text.find(end, i);
    i = found == std::string_view::npos ? text.size() : found + end.size();
  };
  // Checks the reference at i; returns a problem or moves i past it.
  auto reference = [&](std::size_t& i) -> std::string {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
      const bool hex = j + 1 < text.size() && text[j + 1] == 'x';
      std::size_t k = j + (hex ? 2 : 1);
      std::uint64_t code = 0;
      bool digits = false;
      while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k])) &&
             (hex || std::isdigit(static_cast<unsigned char>(text[k])))) {
        // The cap at 0x110000, just above the last code point, keeps a long run of digits from
        // overflowing and still leaves it disallowed. "&#x41;" gives 4 * 16 + 1 = 65.
        code = std::min<std::uint64_t>(code * (hex ? 16 : 10) + static_cast<std::uint64_t>(hexValue(text[k])), 0x110000);
        digits = true;
        ++k;
      }
      // Leaves out the surrogates D800 to DFFF, FFFE, FFFF and the control characters other than
      // tab, line feed and carriage return.
      const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
      if (!digits || k >= text.size() || text[k] != ';' || !allowed)
        return std::string(text.substr(i, std::min<std::size_t>(k - i + 1, 40)));
      i = k + 1;
      return {};
    }
    while (j < text.size() && isNameChar(static_cast<unsigned char>(text[j]))) ++j;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    if (j >= text.size() || text[j] != ';' ||
        !(name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos"))
      return std::string(text.substr(i, std::min<std::size_t>(j - i + 1, 40)));
    i = j + 1;
    return {};
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') return "a control character";
    switch (state) {
      case State::Text:
        if (c == '<') {
          if (text.compare(i, 4, "<!--") == 0) {
            skipTo(i, "-->");
          } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipTo(i, "]]>");
          } else if (text.compare(i, 2, "<?") == 0) {
            skipTo(i, "?>");
          } else if (text.compare(i, 2, "<!") == 0) {
            // A document type declaration, internal subset included; never processed.
            const auto open = text.find('[', i), close = text.find('>', i);
            // An internal subset has ">" characters of its own, as in <!DOCTYPE a [<!ENTITY b
            // "c">]>, so when "[" comes before the first ">" the end to look for is "]>".
            skipTo(i, open != std::string_view::npos && open < close ? "]>" : ">");
          } else {
            state = State::Tag;
            ++i;
          }
          continue;
        }
        if (c == '&') {
          if (auto problem = reference(i); !problem.empty()) return problem;
          continue;
        }
        break;
      case State::Tag:
        if (c == '"' || c == '\'') {
          // Values need their own state because a ">" inside quotes does not end the tag.
          state = State::Value;
          quote = c;
        } else if (c == '>') {
          state = State::Text;
        }
        break;
      case State::Value:
        if (c == quote) {
          state = State::Tag;
        } else if (c == '<') {
          return "'<' in an attribute value";
        } else if (c == '&') {
          if (auto problem = reference(i); !problem.empty()) return problem;
          continue;
        }
        break;
    }
    ++i;
  }
  return {};
}

// Gives an empty string when nothing is wrong. The caller has already made sure that a document
// element exists, so a count other than one means several.
std::string wellFormednessProblem(const pugi::xml_document& doc, const void* data, std::size_t size,
                                  pugi::xml_encoding encoding) {
  int elements = 0;
  for (const pugi::xml_node& n : doc.children()) {
    if (n.type() == pugi::node_element) ++elements;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return "text outside the document element";
  }
  if (elements != 1) return "more than one document element";
  // Every element, without recursion (a hostile file may nest deeply).
  std::unordered_set<std::string_view> seen;
  for (pugi::xml_node n = doc.document_element(); n;) {
    if (n.type() == pugi::node_element && n.first_attribute() && n.first_attribute() != n.last_attribute()) {
      seen.clear();
      for (const pugi::xml_attribute& a : n.attributes())
        if (!seen.insert(a.name()).second) return std::string("duplicate attribute ") + a.name() + " in " + n.name();
    }
    // Goes down to the first child, otherwise to the next sibling, otherwise up to the nearest
    // ancestor that has one. Climbing past the document node gives a null node and ends the loop.
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  // The raw check reads single bytes as characters, which does not work for UTF-16 or UTF-32; such
  // files get the checks on the tree alone.
  if (encoding == pugi::encoding_utf8) {
    const std::string problem = rawTextProblem(std::string_view(static_cast<const char*>(data), size));
    if (!problem.empty()) return "not allowed in XML: " + problem;
  }
  return {};
}

}  // namespace

// Each failure resets doc, so the caller is not left with part of a tree. The encoding is written
// on success only and may be null; hand it and byteOrderMark to serialiseXml to keep the file's
// form.
XmlLoadResult loadXmlBuffer(const void* data, std::size_t size, pugi::xml_document& doc, pugi::xml_encoding* encoding) {
  XmlLoadResult result;
  result.opened = true;
  const pugi::xml_parse_result r = doc.load_buffer(data, size, kParseFlags, pugi::encoding_auto);
  if (!r) {
    result.error = std::string(r.description()) + " at offset " + std::to_string(r.offset);
    doc.reset();
    return result;
  }
  if (!doc.document_element()) {
    result.error = "no document element";
    doc.reset();
    return result;
  }
  // pugixml is lenient where XML is not; a collection must be well-formed before anything of it
  // is trusted or written back.
  const std::string problem = wellFormednessProblem(doc, data, size, r.encoding);
  if (!problem.empty()) {
    result.error = problem;
    doc.reset();
    return result;
  }
  if (encoding) *encoding = r.encoding;
  const auto* b = static_cast<const unsigned char*>(data);
  // The marks are those of UTF-8 and of the two byte orders of UTF-16. pugixml does not keep the
  // mark in the tree, so it is noted here.
  result.byteOrderMark = (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ||
                         (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)));
  result.ok = true;
  return result;
}

// Reads the whole file into memory and leaves the parsing to loadXmlBuffer. The opened flag is set
// there, not on the early returns here.
XmlLoadResult loadXmlFile(const fs::path& path, pugi::xml_document& doc, pugi::xml_encoding* encoding) {
  XmlLoadResult result;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    result.error = "not a readable file: " + path.string();
    return result;
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCollectionBytes) {
    result.error = ec ? ec.message() : "file too large";
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "cannot open " + path.string();
    return result;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in && !in.eof()) {
    result.error = "cannot read " + path.string();
    return result;
  }
  // The file may have become shorter since its size was taken, so the buffer is cut to the bytes
  // that were really read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return loadXmlBuffer(bytes.data(), bytes.size(), doc, encoding);
}

namespace {
// pugixml hands over its output in several chunks, so each one is appended.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Levels of nesting that are indented: a collection's folders go a few levels deep, and a
// hostile file thousands of levels deep would grow to the square of its depth in spaces.
constexpr int kIndentedDepth = 64;

// Whether some element lies deeper than `limit` levels, found without recursion.
bool nestsDeeperThan(const pugi::xml_document& doc, int limit) {
  int depth = 0;
  for (pugi::xml_node n = doc.first_child(); n;) {
    if (n.first_child()) {
      n = n.first_child();
      // Top-level nodes are at depth 0, so with a limit of 64 the answer turns true at the first
      // node at depth 65. Text nodes count as a level too.
      if (++depth > limit) return true;
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n) n = n.next_sibling();
  }
  return false;
}
}  // namespace

std::string serialiseXml(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool byteOrderMark) {
  StringWriter w;
  // A document nested past the indented levels keeps one element to a line, without indentation.
  const char* indent = nestsDeeperThan(doc, kIndentedDepth) ? "" : "  ";
  doc.save(w, indent, pugi::format_indent | (byteOrderMark ? pugi::format_write_bom : 0u), encoding);
  // A member of a local object is not moved on return by itself; std::move avoids copying the
  // whole text.
  return std::move(w.out);
}

// Writes a temporary file beside the target, flushes it and renames it over the target, so a
// reader finds either the old content or the new. Every failure before the rename leaves the
// target as it was and removes the temporary file.
bool writeFileAtomically(const fs::path& requested, std::string_view bytes, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  std::error_code ec;
  fs::path target = requested;
  // Renaming onto a symbolic link would replace the link itself, so the link is followed and the
  // file behind it is replaced.
  if (fs::is_symlink(target, ec)) {
    target = fs::weakly_canonical(target, ec);
    if (ec) return fail("cannot resolve " + requested.string() + ": " + ec.message());
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // The temporary file has to be in the target's folder because rename does not work across file
  // systems. mkostemp replaces the X characters in place, so pattern then holds the real name.
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  const fs::path temp = pattern;
  auto cleanup = [&](const std::string& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what);
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(std::string("write failed: ") + std::strerror(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  struct stat st {};
  mode_t mode;
  // mkostemp creates the file readable and writable by its owner alone, so the old file's
  // permission bits are copied onto it.
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, hence the second call that puts it back. With a
    // mask of 022 a new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return cleanup(std::string("chmod failed: ") + std::strerror(errno));
  // The data must reach the disk before the rename; otherwise a power failure could leave the
  // final name on a file without its content.
  if (::fsync(fd) != 0) return cleanup(std::string("fsync failed: ") + std::strerror(errno));
  // After close the descriptor must not be closed again, so this path removes the file itself
  // instead of calling cleanup.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(std::string("close failed: ") + std::strerror(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // The text is made before unlink, which may change errno.
    const std::string what = std::string("rename failed: ") + std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(what);
  }
  // Make the rename itself durable.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is no failure: the new file is already in place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Compares ASCII letters without regard to case. A null node is not an element, so it gives false.
bool nameIs(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && strcasecmp(node.name(), name) == 0;
}

std::string childrenAsXml(const pugi::xml_node& element) {
  std::ostringstream out;
  // Raw format adds no line breaks or indentation, which is what lets appendChildrenFromXml
  // rebuild the same nodes.
  for (const pugi::xml_node& child : element.children()) child.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

void appendChildrenFromXml(pugi::xml_node element, const std::string& xml) {
  // The node is a handle, so appending through this copy changes the caller's document.
  if (xml.empty()) return;
  // The text was printed raw from nodes of a parsed document, so it parses back to the same nodes:
  // whitespace-only text is kept because it was a node of its own.
  element.append_buffer(xml.data(), xml.size(), kParseFlags | pugi::parse_ws_pcdata, pugi::encoding_utf8);
}

// ---- running applications -------------------------------------------------------------------

namespace {

std::mutex gProcessMutex;
// Guarded by gProcessMutex; while it is empty, runningApplications reads /proc.
ProcessListProvider gProcessProvider;

// Files under /proc report a size of 0, so the read is bounded by a limit rather than by the
// file's size. A file that cannot be opened gives an empty string.
std::string readSmallFile(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string s(limit, '\0');
  in.read(s.data(), static_cast<std::streamsize>(limit));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string bundleIdentifierForExecutable(std::string_view executableName) {
  // Traktor runs on Linux only under a Windows compatibility layer: its program is "Traktor.exe"
  // (or a "Traktor ..." name); a process name is cut to 15 characters by the kernel.
  std::string name = lower(executableName);
  // A name cut by the kernel may have lost part of its ".exe" and keep the rest; the prefix tests
  // below still match it.
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "traktor" || name.starts_with("traktor ") || name.starts_with("traktor pro"))
    return "com.native-instruments.Traktor";
  if (name == "rekordbox") return "com.pioneerdj.rekordboxdj";
  return {};
}

std::vector<RunningApplication> runningApplications() {
  {
    std::lock_guard lock(gProcessMutex);
    // The provider runs with the mutex held, so it must not call runningApplications or
    // setProcessListProvider itself.
    if (gProcessProvider) return gProcessProvider();
  }
  std::vector<RunningApplication> apps;
  DIR* dir = ::opendir("/proc");
  if (!dir) return apps;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // Process folders are named by their number; other entries of /proc are skipped.
    if (!std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    const std::string base = std::string("/proc/") + n;
    std::string cmdline = readSmallFile(base + "/cmdline", 4096);
    // Arguments in cmdline are separated by null characters, so the first one ends at the first
    // null.
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::string name;
    if (!argv0.empty()) {
      // A program under a Windows compatibility layer may show a path with backslashes, so both
      // separators are looked for.
      const auto cut = argv0.find_last_of("/\\");
      name = cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
    } else {
      // Kernel threads have an empty cmdline, so their short name is used. A process that ended
      // during the scan gives neither and is skipped below.
      name = readSmallFile(base + "/comm", 64);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    }
    if (name.empty()) continue;
    RunningApplication app;
    app.pid = std::atoi(n);
    app.executableName = name;
    app.bundleIdentifier = bundleIdentifierForExecutable(name);
    apps.push_back(std::move(app));
  }
  ::closedir(dir);
  return apps;
}

// An empty provider brings back the scan of /proc.
void setProcessListProvider(ProcessListProvider provider) {
  std::lock_guard lock(gProcessMutex);
  gProcessProvider = std::move(provider);
}

// Programs that are not recognised are listed with an empty identifier, so an empty argument would
// match one of them; pass a real identifier.
bool isApplicationRunning(std::string_view bundleIdentifier) {
  for (const auto& app : runningApplications())
    if (app.bundleIdentifier == bundleIdentifier) return true;
  return false;
}

// ---- settings -------------------------------------------------------------------------------

namespace {

// One QSettings object is shared by all threads, and Qt does not allow that without a lock, so
// each access takes the mutex.
class QtSettingsStore final : public SettingsStore {
 public:
  QtSettingsStore() : settings_(QSettings::IniFormat, QSettings::UserScope, "Velmora", "Velmora") {}
  std::optional<std::string> value(const std::string& key) override {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_.value(QString::fromStdString(key));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
  }
  void setValue(const std::string& key, const std::optional<std::string>& value) override {
    std::lock_guard lock(mutex_);
    // Setting no value removes the key, so the next read reports it as absent rather than as an
    // empty text.
    if (value) settings_.setValue(QString::fromStdString(key), QString::fromStdString(*value));
    else settings_.remove(QString::fromStdString(key));
  }
  void sync() override {
    std::lock_guard lock(mutex_);
    settings_.sync();
  }

 private:
  std::mutex mutex_;
  QSettings settings_;
};

// Follows the same rules as the store above, but its values are gone when the object is destroyed.
class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<std::string> value(const std::string& key) override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void setValue(const std::string& key, const std::optional<std::string>& value) override {
    std::lock_guard lock(mutex_);
    if (value) values_[key] = *value;
    else values_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

std::mutex gSettingsMutex;
std::shared_ptr<SettingsStore> gSettings;

}  // namespace

// Creates the Qt store on first use. The reference stays valid only while something owns the
// store, so ask for it each time rather than keeping it across a call to setSettingsStore.
SettingsStore& settings() {
  std::lock_guard lock(gSettingsMutex);
  if (!gSettings) gSettings = std::make_shared<QtSettingsStore>();
  return *gSettings;
}

void setSettingsStore(std::shared_ptr<SettingsStore> store) {
  std::lock_guard lock(gSettingsMutex);
  // After a null store, the next call to settings creates the Qt store again.
  gSettings = std::move(store);
}

std::shared_ptr<SettingsStore> makeMemorySettingsStore() { return std::make_shared<MemorySettingsStore>(); }

// ---- folders --------------------------------------------------------------------------------

fs::path documentsFolder() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!docs.isEmpty()) return fs::path(docs.toStdString());
  // Used when Qt knows no documents folder: "Documents" under HOME, or under the root when HOME is
  // not set.
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / "Documents";
}

// Only the presence of the variable counts, not its value.
bool isSandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

// ---- log ------------------------------------------------------------------------------------

// ---- collection files ----------------------------------------------------------------------------

std::optional<fs::path> storedLocation(const char* key) {
  const auto value = settings().value(key);
  if (!value || value->empty()) return std::nullopt;
  std::optional<std::string> path = pathFromFileURL(*value);
  // A plain absolute path is accepted as well as a file URL. A relative one, such as "file:a/b",
  // is refused below.
  if (!path && value->front() == '/') path = *value;
  if (!path || path->front() != '/') return std::nullopt;
  return fs::path(*path);
}

void storeFileLocation(const char* key, const std::optional<fs::path>& url) {
  settings().setValue(key, url ? std::optional<std::string>(fileURLFromPath(url->string())) : std::nullopt);
  // Synced at once, so the location does not wait in memory for a later write.
  settings().sync();
}

void storeFolderLocation(const char* key, const std::optional<fs::path>& folder) {
  std::optional<std::string> value;
  // A relative folder is handled like no folder: the stored key is removed.
  if (folder && folder->is_absolute()) value = fileURLFromPath(folder->string());
  settings().setValue(key, value);
  settings().sync();
}

bool writeCollectionFile(const std::optional<fs::path>& url, const std::optional<fs::path>& openedURL,
                         const std::optional<Date>& openedModificationDate, std::string_view bytes,
                         std::string* error) {
  // This text stands when url is missing; the later steps replace it with their own reason.
  std::string writeError = "no collection file location";
  // The caller reloads and applies its changes again when the file changed on disk.
  const bool changedOnDisk = url && openedURL && *url == *openedURL && openedModificationDate &&
                             fileModificationTime(*url) != openedModificationDate;
  if (changedOnDisk) writeError = "the collection file changed on disk after it was read";
  if (url && !changedOnDisk && writeFileAtomically(*url, bytes, &writeError)) return true;
  if (error) *error = std::move(writeError);
  return false;
}

// Different locations, or one that appeared or vanished, ask for a reload without calling
// modificationDate. With the same location the dates decide: a file without a date now is
// reloaded, but one whose date was unknown when it was opened is not.
bool collectionNeedsReloading(const std::optional<fs::path>& openedURL, const std::optional<fs::path>& current,
                              const std::optional<Date>& openedModificationDate,
                              const std::function<std::optional<Date>()>& modificationDate) {
  if (!openedURL && !current) return false;
  if (!openedURL || !current || *openedURL != *current) return true;
  const auto date = modificationDate();
  if (!date) return true;
  if (!openedModificationDate) return false;
  return *openedModificationDate != *date;
}

// The whole error is reset first, so no field of an earlier failure survives. A null error is
// ignored.
void setError(Error* error, long code, std::string description, std::string underlying) {
  if (!error) return;
  *error = Error{};
  error->code = code;
  error->description = std::move(description);
  error->underlying = std::move(underlying);
}

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[1024];
  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and args is kept for
  // the second.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string line;
  // The count leaves out the terminating null, so 1023 characters are the most that fit here.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    line.assign(small, static_cast<std::size_t>(n));
  } else if (n > 0) {
    // One extra place takes the null that vsnprintf writes; it is cut off again afterwards.
    line.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  vl::log::write(vl::log::Level::Info, line);
}

}  // namespace brvtag::dj
