#pragma once

#include <taglib/infotag.h>
#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

#include <cstddef>
#include <string>

namespace brvtag {

// The text of a RIFF INFO field. Many Windows programs write it in their code page, Windows-1252,
// not in UTF-8: read as UTF-8, such a title came out empty or garbled, and every copy of the file
// lost it. A field that is valid UTF-8 is read as UTF-8; any other is read as Windows-1252 (Latin-1
// with the printable characters of 0x80 to 0x9F). Text is written as UTF-8, as before.
class InfoTextHandler final : public TagLib::RIFF::Info::StringHandler {
 public:
  TagLib::String parse(const TagLib::ByteVector& data) const override {
    // The text ends at its first zero byte, as it did when TagLib read it.
    const int zero = data.find('\0');
    const TagLib::ByteVector text = zero < 0 ? data : data.mid(0, unsigned(zero));
    if (validUtf8(text)) return TagLib::String(text, TagLib::String::UTF8);
    std::wstring decoded;
    decoded.reserve(text.size());
    for (const char c : text) decoded += wchar_t(windows1252(static_cast<unsigned char>(c)));
    return TagLib::String(decoded);
  }

  static bool validUtf8(const TagLib::ByteVector& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[unsigned(i)]); };
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char lead = byte(i);
      std::size_t length;
      unsigned code;
      unsigned minimum;
      if (lead < 0x80) { ++i; continue; }
      if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80, code = lead & 0x1F;
      else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800, code = lead & 0x0F;
      else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000, code = lead & 0x07;
      else return false;
      if (i + length > text.size()) return false;
      for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        code = (code << 6) | (byte(i + k) & 0x3F);
      }
      if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      i += length;
    }
    return true;
  }

  static unsigned windows1252(unsigned char c) {
    static const unsigned short kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : c;
  }
};

// Installs the reading above for every INFO list TagLib parses from then on. TagLib keeps one
// handler for the process; it is set once, before the first file is read through here.
inline void installInfoTextReading() {
  static const bool installed = [] {
    static const InfoTextHandler handler;
    TagLib::RIFF::Info::Tag::setStringHandler(&handler);
    return true;
  }();
  (void)installed;
}

// A base that installs the reading before a WAV file class that derives from it parses anything.
struct InfoTextReadingInstalled {
  InfoTextReadingInstalled() { installInfoTextReading(); }
};

}  // namespace brvtag
