/*
 * Converts text between wide strings, UTF-8, UTF-16, Latin-1 and plain ASCII, and builds stream,
 * path and sorting helpers on top of that. Encoders stop at the first invalid character and keep
 * what came before, whereas decoders give back an empty string for malformed input. Binary stream
 * data is little-endian, with strings stored as a 32-bit byte count followed by UTF-8. Case
 * mapping and collation share the one locale that getLocale() picks on first use.
 */
#include <corvessa/runtime/Log.h>
#include <utility>
#include <corvessa/runtime/Text.h>

#include <sys/stat.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvessa {

namespace {

// Surrogate values D800 to DFFF are not characters of their own, so both directions of conversion
// refuse them.
bool isScalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Expects a value that isScalar() accepts. The lead byte carries the top bits and each further
// byte six more: U+20AC takes the third form and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    // The text is cut here rather than rejected, so the result is a valid but shorter UTF-8
    // string.
    if (!isScalar(c)) break;
    appendUtf8(out, c);
  }
  return out;
}

// All or nothing: one bad byte makes the whole result empty, so a caller that must tell bad input
// from empty input has to check bytes.empty() as well.
WString fromUtf8(std::string_view bytes) {
  WString out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::uint32_t c;
    int extra;
    // Smallest value that needs this sequence length. It exposes overlong forms: C0 80 decodes to
    // 0, which is below 0x80, and is refused.
    std::uint32_t minimum;
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F, extra = 1, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F, extra = 2, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      c = b0 & 0x07, extra = 3, minimum = 0x10000;
    } else {
      return {};
    }
    // The last byte of the sequence sits at i + extra, so this catches text that ends in the
    // middle of a character before the loop reads past it.
    if (i + extra >= n) return {};
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return {};
      c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || !isScalar(c)) return {};
    out.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return out;
}

std::u16string toUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (!isScalar(c)) break;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Characters above FFFF are split into two units of ten bits each. U+1F600 gives v = F600,
      // hence D83D and DE00.
      const std::uint32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

WString fromUtf16(std::u16string_view text) {
  WString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t u = text[i];
    // A high surrogate has to be followed by a low one. A half that stands alone, in either order,
    // empties the result.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text.size()) return {};
      const std::uint32_t l = text[i + 1];
      if (l < 0xDC00 || l > 0xDFFF) return {};
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00)));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return {};
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

WString latin1ToWide(std::string_view bytes) {
  WString out;
  out.reserve(bytes.size());
  // Going through unsigned char keeps bytes from 0x80 up positive: E9 becomes U+00E9 even where
  // char is signed.
  for (char b : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(b)));
  return out;
}

std::string pathFromWide(std::wstring_view text) { return toUtf8(text); }

// Applies Unicode NFKC, which replaces compatibility forms by their plain equivalents; the single
// ligature U+FB01 becomes the two letters "fi". If ICU reports a failure, the input comes back
// unchanged.
WString normalizeCompatibility(std::wstring_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return WString(text);
  const std::u16string source = toUtf16(text);
  const auto length = static_cast<std::int32_t>(source.size());
  // Measure, then fill: the folded text may be longer than the source.
  const std::int32_t needed = unorm2_normalize(nfkc, source.data(), length, nullptr, 0, &status);
  // The measuring call has no buffer, so an overflow status is its normal outcome and not a
  // failure.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return WString(text);
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  // ICU functions do nothing when they are handed a failing status, so the overflow from the
  // measuring call has to be reset before the second one.
  status = U_ZERO_ERROR;
  unorm2_normalize(nfkc, source.data(), length, result.data(), needed, &status);
  if (U_FAILURE(status)) return WString(text);
  return fromUtf16(result);
}

// --- streams ---------------------------------------------------------------------------------

void writeUInt32(std::ostream& out, std::uint32_t v) {
  // Low byte first, independent of the machine's byte order: 0x0102 is written as 02 01 00 00.
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.write(b, 4);
}

void writeInt32(std::ostream& out, std::int32_t v) { writeUInt32(out, static_cast<std::uint32_t>(v)); }

std::uint32_t readUInt32(std::istream& in) {
  // Bytes that a short read does not deliver stay zero. The caller has to look at the stream state
  // to tell that from a stored zero.
  unsigned char b[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::int32_t readInt32(std::istream& in) { return static_cast<std::int32_t>(readUInt32(in)); }

void writeDataToStream(std::string_view data, std::ostream& out) {
  writeUInt32(out, static_cast<std::uint32_t>(data.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readDataFromStream(std::istream& in, std::uint32_t maxLength) {
  const std::uint32_t count = readUInt32(in);
  // A maxLength of 0 means no limit. The check comes before any allocation for the block.
  if (maxLength != 0 && count > maxLength)
    throw std::runtime_error("readDataFromStream: Data longer than maxLength");
  // A block is count bytes long; what the stream cannot deliver stays zero, and the stream's
  // failure state tells the caller. Without a limit of the caller's, a block longer than one
  // chunk grows only with the bytes that actually arrive, so that a forged count never allocates
  // more than the stream holds (plus one chunk): it then ends where the stream did.
  constexpr std::size_t kChunk = 64 * 1024;
  // Decides what a short stream yields. A count of 10 with 4 bytes left gives 10 bytes, the last
  // six zero; a count of 100000 without a limit and with 70000 bytes left gives 70000.
  const bool bounded = maxLength != 0 || count <= kChunk;
  std::string data;
  std::size_t remaining = count;
  while (remaining > 0 && in) {
    const std::size_t want = std::min(remaining, kChunk);
    const std::size_t at = data.size();
    data.resize(at + want);
    in.read(data.data() + at, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    // Drops the part of the chunk that was not filled, so data holds nothing but bytes that were
    // read until the padding below.
    data.resize(at + got);
    if (got < want) {
      in.setstate(std::ios::failbit);
      break;
    }
    remaining -= want;
  }
  if (bounded) data.resize(count, '\0');
  return data;
}

void writeStringToStream(std::wstring_view text, std::ostream& out) { writeDataToStream(toUtf8(text), out); }

WString readStringFromStream(std::istream& in, std::uint32_t maxLength) {
  return fromUtf8(readDataFromStream(in, maxLength));
}

// Ends at LF or CR and then swallows the whole run of line ends that follows, so CR LF counts as
// one end and blank lines are skipped: "a\n\nb" reads as "a", then "b".
WString readLineFromStream(std::istream& in) {
  std::string bytes;
  std::istream::int_type c;
  while ((c = in.get()) != std::istream::traits_type::eof()) {
    if (c == '\n' || c == '\r') break;
    bytes.push_back(static_cast<char>(c));
  }
  while ((c = in.peek()) == '\n' || c == '\r') in.get();
  // Reaching the end also sets failbit, although a last line without a line end is a good result.
  // That bit is cleared and eofbit stays, so a reading loop should test for the end of the stream.
  if (c == std::istream::traits_type::eof()) in.clear(in.rdstate() & ~std::ios::failbit);
  return fromUtf8(bytes);
}

void writeUtf8ToWideStream(std::wostream& out, std::string_view utf8) { out << fromUtf8(utf8); }

// --- locale and text -------------------------------------------------------------------------

const std::locale& getLocale() {
  // Built once, on the first call. The environment's locale is tried first, then en_US, and the
  // classic locale, which needs no installed data, is the last resort.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      logWarning(L"Could not use native environment locale.");
    }
    try {
      return std::locale("en_US");
    } catch (const std::exception&) {
      logWarning(L"Could not use fallback en_US locale.");
    }
    return std::locale::classic();
  }();
  return locale;
}

wchar_t toLowerChar(wchar_t c) { return std::tolower(c, getLocale()); }
wchar_t toUpperChar(wchar_t c) { return std::toupper(c, getLocale()); }

WString toLower(std::wstring_view text) {
  WString out(text);
  for (auto& c : out) c = toLowerChar(c);
  return out;
}

bool startsWith(std::wstring_view s, std::wstring_view p) { return s.starts_with(p); }
bool endsWith(std::wstring_view s, std::wstring_view p) { return s.ends_with(p); }
bool startsWithNarrow(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool endsWithNarrow(std::string_view s, std::string_view p) { return s.ends_with(p); }
bool contains(std::wstring_view s, std::wstring_view n) { return s.find(n) != std::wstring_view::npos; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A fixed list that does not depend on the locale. The no-break space U+00A0 is not in it, so
// trim() leaves it in place.
bool isWhitespace(wchar_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0D: case 0x20: case 0x1680: case 0x180E:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006:
    case 0x2008: case 0x200A: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

WString trim(std::wstring_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isWhitespace(text[b])) ++b;
  while (e > b && isWhitespace(text[e - 1])) --e;
  return WString(text.substr(b, e - b));
}

// Empty pieces count unless skipEmpty is set: "a,,b," gives "a", "", "b", "", and an empty text
// gives one empty piece.
std::vector<WString> split(std::wstring_view text, wchar_t separator, bool trimEach, bool skipEmpty) {
  std::vector<WString> pieces;
  std::size_t start = 0;
  // Running up to and including text.size() lets the end of the text close the last piece just as
  // a separator would.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      WString piece(text.substr(start, i - start));
      // Trimming comes before the empty test, so with both options on a piece of blanks is skipped
      // too.
      if (trimEach) piece = trim(piece);
      if (!(skipEmpty && piece.empty())) pieces.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return pieces;
}

namespace {

int collate(std::wstring_view a, std::wstring_view b) {
  const auto& c = std::use_facet<std::collate<wchar_t>>(getLocale());
  return c.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

// Runs alternating text, digits, text ...; the first run is text (maybe empty).
std::vector<std::wstring_view> naturalRuns(std::wstring_view s) {
  std::vector<std::wstring_view> runs;
  if (s.empty()) return runs;
  const auto& loc = getLocale();
  bool digits = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool d = std::isdigit(s[i], loc);
    // digits starts as false, so a text that begins with a digit first yields an empty run: "12a"
    // becomes "", "12", "a". naturalCompare() relies on this, because even positions are then text
    // and odd ones numbers in both strings.
    if (d != digits) {
      runs.push_back(s.substr(start, i - start));
      start = i;
      digits = d;
    }
  }
  runs.push_back(s.substr(start));
  return runs;
}

std::uint64_t digitValue(std::wstring_view run) {
  std::uint64_t v = 0;
  for (wchar_t c : run) v = v * 10 + static_cast<std::uint64_t>(c - L'0');
  return v;
}

}  // namespace

// Compares run by run, text without regard to case and digits by value, so "Pad 2" comes before
// "Pad 10" because 2 is less than 10. The result is negative, zero or positive.
int naturalCompare(std::wstring_view a, std::wstring_view b) {
  const auto ra = naturalRuns(a);
  const auto rb = naturalRuns(b);
  const std::size_t na = ra.size(), nb = rb.size();
  if (na == 0 && nb == 0) return collate(a, b);
  for (std::size_t i = 0; i < na; ++i) {
    // All runs so far were equal and b has no more, so the longer a sorts after it. The return of
    // -1 below the loop is the mirror case.
    if (i >= nb) return 1;
    if (i % 2 == 0) {
      const int c = collate(toLower(ra[i]), toLower(rb[i]));
      if (c != 0) return c;
    } else {
      const auto va = digitValue(ra[i]), vb = digitValue(rb[i]);
      if (va != vb) return va < vb ? -1 : 1;
      // Equal values with different zero padding still need an order: "7" goes before "07".
      if (ra[i].size() != rb[i].size()) return ra[i].size() < rb[i].size() ? -1 : 1;
    }
    // Every run matched, at most the case differs. Collating the original strings settles the tie.
    if (i == std::max(na, nb) - 1) return collate(a, b);
  }
  return -1;
}

// Builds a key so that plain comparison of two keys gives a natural order, which spares a sort
// from splitting the strings at each comparison.
WString makeNaturalSortKey(std::wstring_view s) {
  const auto& c = std::use_facet<std::collate<wchar_t>>(getLocale());
  WString key;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    const bool digits = isDigit(s[i]);
    while (j < s.size() && isDigit(s[j]) == digits) ++j;
    const auto run = s.substr(i, j - i);
    if (digits) {
      // The length in front makes shorter numbers sort first: "2" is stored as 1,"2" and "10" as
      // 2,"10", and 1 is below 2 before the digits are looked at.
      key.push_back(static_cast<wchar_t>(run.size()));
      key.append(run);
    } else {
      key += c.transform(run.data(), run.data() + run.size());
    }
    i = j;
  }
  return key;
}

// Replaces typographic spaces, quotes, minus and plus-minus signs by ASCII look-alikes and drops
// other characters above 126. The result can grow, as U+00B1 becomes the three characters "+/-".
std::string toAsciiText(std::wstring_view s) {
  std::string out;
  for (wchar_t w : s) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
        c == 0x205F || c == 0x3000)
      out.push_back(' ');
    else if (c == 0xAB || c == 0xBB || (c >= 0x201C && c <= 0x201F))
      out.push_back('"');
    else if ((c >= 0x2018 && c <= 0x201B) || c == 0x2039 || c == 0x203A)
      out.push_back('\'');
    else if (c == 0xB1 || c == 0x2213)
      out += "+/-";
    else if (c == 0x2212)
      out.push_back('-');
    else if (c <= 126)
      out.push_back(static_cast<char>(c));
  }
  return out;
}

namespace {

// A path is bytes: one that is no UTF-8 is shown byte by byte rather than losing the whole line.
WString shownBytes(const std::string& bytes) {
  WString shown = fromUtf8(bytes);
  // fromUtf8() returns an empty string both for no bytes and for bad ones; the second test tells
  // the two apart.
  return shown.empty() && !bytes.empty() ? latin1ToWide(bytes) : shown;
}

void logPermissionFailure(const std::string& path, int error) {
  logWarning(L"Could not set permissions on '" + shownBytes(path) + L"': " + shownBytes(std::strerror(error)));
}

}  // namespace

void makeWorldWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is passed by value right away, before the logging can make calls that change it.
    logPermissionFailure(path, errno);
    return;
  }
  // chmod() is normally reserved to the owner, so a file that already has all nine bits is left
  // alone and causes no needless warning for other users.
  if ((st.st_mode & 0777) == 0777) return;
  // Masking with 07777 drops the file type but keeps the special bits: 01755 becomes 01777, with
  // the sticky bit intact.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | 0777) != 0) logPermissionFailure(path, errno);
}

}  // namespace corvessa

namespace corvessa {

// Slash and backslash both separate. Leading and doubled separators leave empty components, so
// "/a//b/" gives "", "a", "", "b".
std::vector<WString> splitResourcePath(std::wstring_view text) {
  std::vector<WString> parts;
  if (text.empty()) return parts;
  WString current;
  for (wchar_t c : text) {
    if (c == L'/' || c == L'\\') parts.push_back(std::exchange(current, {}));
    else current.push_back(c);
  }
  if (!current.empty()) parts.push_back(std::move(current));  // a trailing separator adds nothing
  return parts;
}

// Joins with forward slashes, so splitting and joining turns "a\b/" into "a/b".
WString joinResourcePath(const std::vector<WString>& components) {
  WString joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i != 0) joined.push_back(L'/');
    joined += components[i];
  }
  return joined;
}

}  // namespace corvessa
