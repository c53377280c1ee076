#include <vlui/FileNames.h>

#include <QByteArray>

namespace vl::ui {

namespace {

constexpr char16_t kEscapedByte = 0xDC00;  // + the byte, 0x80 to 0xFF

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// first byte does not start one (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF or a sequence cut short).
std::size_t utf8Sequence(std::string_view s, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000, code = lead & 0x07;
  else return 0;
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

QString fileNameFromNative(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t code = 0;
    std::size_t length = utf8Sequence(bytes, code);
    if (length == 0) {
      code = kEscapedByte + static_cast<unsigned char>(bytes[0]);
      length = 1;
    }
    if (code >= 0x10000) {
      text += char16_t(0xD800 + ((code - 0x10000) >> 10));
      text += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += char16_t(code);
    }
    bytes.remove_prefix(length);
  }
  // The units as they stand: fromUtf16 would take a leading U+FEFF or U+FFFE for a byte order
  // mark, dropping the name's first character or swapping every unit after it.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

std::string nativeFromFileName(const QString& name) {
  std::string bytes;
  bytes.reserve(std::size_t(name.size()));
  // Text between the escaped bytes goes out as UTF-8, a run at a time.
  qsizetype runStart = 0;
  const auto endRun = [&](qsizetype end) {
    if (end > runStart) bytes += QStringView(name).sliced(runStart, end - runStart).toUtf8().toStdString();
  };
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
      ++i;  // a pair: a character, whatever its low half
    } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
      endRun(i);
      bytes += char(unit - kEscapedByte);
      runStart = i + 1;
    }
  }
  endRun(name.size());
  return bytes;
}

std::string nativeFromFileUrl(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  // A host other than this one ("file://server/share/a.wav") is left to the toolkit's reading.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return url.toLocalFile().toStdString();
  // "%00" would end the name where the system reads it, and "%2F" would be a folder's slash
  // inside a name: either way the bytes would name another path than the URL. Such a URL is
  // refused.
  const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
  if (encoded.contains("%00") || encoded.toUpper().contains("%2F")) return {};
  return QByteArray::fromPercentEncoding(encoded).toStdString();
}

QUrl fileUrlFromNative(const std::string& path) {
  // Every byte outside the unreserved set and "/" is percent-encoded, as the URI list wants.
  const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
  return QUrl::fromEncoded("file://" + encoded, QUrl::StrictMode);
}

}  // namespace vl::ui
