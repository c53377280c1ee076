/*
 * Ranks two version strings against each other and, separately, hands a file path straight to a
 * completion. Each string is turned into UTF-16 and split into runs of digits, runs of text and
 * single separators, then the two lists are walked side by side until a pair decides. The result
 * is seen from the argument: 1 means it is the newer version, -1 the older, and 0 that both rank
 * the same.
 */
#include <brvtag/VersionCompare.h>

#include <QChar>
#include <QString>

#include <cstdint>

namespace {
constexpr int kNumber = 0, kString = 1, kSeparator = 2;

std::int64_t numberOf(const std::u16string& digits) {
  // Saturates instead of overflowing on absurdly long runs.
  std::int64_t v = 0;
  for (char16_t c : digits) {
    const int d = QChar(c).digitValue();
    if (d < 0) continue;
    // At this limit v * 10 + 9 still fits, so testing before the multiplication covers whatever
    // digit follows.
    if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
    v = v * 10 + d;
  }
  return v;
}
}  // namespace

int brv_typeOfCharacter(char16_t c) {
  if (c == u'.') return kSeparator;
  const QChar q(c);
  if (q.category() == QChar::Number_DecimalDigit) return kNumber;
  if (q.isSpace() || q.isPunct()) return kSeparator;
  return kString;
}

// A separator is a part of its own, so "1..2" gives "1", ".", ".", "2". No part is empty, which
// lets the comparison read the first character of each one.
std::vector<std::u16string> brv_splitVersionString(std::u16string_view text) {
  std::vector<std::u16string> parts;
  if (text.empty()) return parts;
  std::u16string current(1, text[0]);
  int kind = brv_typeOfCharacter(text[0]);
  for (std::size_t i = 1; i < text.size(); ++i) {
    const int k = brv_typeOfCharacter(text[i]);
    if (kind == kSeparator || k != kind) {
      parts.push_back(current);
      current.assign(1, text[i]);
    } else {
      current.push_back(text[i]);
    }
    kind = k;
  }
  parts.push_back(current);
  return parts;
}

int brv_versionStringCompare(std::string_view receiver, std::string_view argument) {
  auto utf16 = [](std::string_view s) {
    const QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
  };
  const auto a = brv_splitVersionString(utf16(argument));
  const auto b = brv_splitVersionString(utf16(receiver));
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int ka = brv_typeOfCharacter(a[i][0]);
    const int kb = brv_typeOfCharacter(b[i][0]);
    if (ka == kb) {
      if (ka == kNumber) {
        const auto na = numberOf(a[i]), nb = numberOf(b[i]);
        if (na != nb) return na > nb ? 1 : -1;
      } else if (ka == kString) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
      }
      continue;
    }
    // The kinds differ from here on: text ranks below a number or a separator, and a separator
    // ranks below a number.
    if (ka != kString && kb == kString) return 1;
    if (ka == kString && kb != kString) return -1;
    return ka == kNumber ? 1 : -1;
  }
  if (a.size() == b.size()) return 0;
  const bool argumentLonger = a.size() > b.size();
  const std::u16string& extra = argumentLonger ? a[common] : b[common];
  // For receiver "1.0" and argument "1.0b1" the first extra part is "b", which is text, so the
  // longer string is the older one and the result is -1. Argument "1.0.1" gives 1.
  const bool longerIsNewer = brv_typeOfCharacter(extra[0]) != kString;
  return (argumentLonger == longerIsNewer) ? 1 : -1;
}

void BRVTagCloudFileResolver::resolveCloudBeforeUsingFileAtUrl(
    const std::optional<std::string>& path, const std::function<void(const std::optional<std::string>&)>& completion) {
  // No file here is an item of a cloud store that must be made local first: the path is handed
  // on as it is, and the download failure "Could not download local file %@ from iCloud: %@"
  // cannot occur.
  if (completion) completion(path);
}
