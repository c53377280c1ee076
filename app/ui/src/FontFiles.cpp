/*
 * Turns a WOFF or bare sfnt font into a freshly built sfnt whose old-style family and style names
 * (ids 1 and 2) put the weights of a typeface under one family. prepareFontData drives the path:
 * one of the two readers checks the bytes and copies each table into a Font, foldFamily rewrites
 * the name table, and writeSfnt lays the tables out again with new offsets and checksums. The
 * readers refuse damaged input with a reason in the error string, whereas a font that cannot be
 * folded keeps its names and is still written. The byte helpers do no bounds checks, so their
 * callers must test sizes first.
 */
#include <vlui/FontFiles.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace vl::ui::fontfile {

namespace {

constexpr std::uint32_t kWoffSignature = tag("wOFF");
constexpr std::uint32_t kTrueType = 0x00010000;
constexpr std::size_t kWoffHeaderSize = 44;
constexpr std::size_t kWoffEntrySize = 20;
constexpr std::size_t kSfntHeaderSize = 12;
constexpr std::size_t kSfntEntrySize = 16;

// Numbers in these formats are big-endian. The caller must have checked that at + 2 bytes exist.
std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint16_t((d[at] << 8) | d[at + 1]);
}
// Each byte is widened before its shift: a promoted signed int would push a byte of 0x80 or more
// into the sign bit at << 24. Needs at + 4 bytes in range.
std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
         std::uint32_t(d[at + 3]);
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, std::uint16_t(v >> 16));
  put16(out, std::uint16_t(v));
}
// Overwrites four bytes that already exist, unlike put32, which appends. Used to patch a field
// whose value depends on bytes around it.
void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = std::uint8_t(v >> 24);
  out[at + 1] = std::uint8_t(v >> 16);
  out[at + 2] = std::uint8_t(v >> 8);
  out[at + 3] = std::uint8_t(v);
}

// A null `error` means the caller does not want the reason. The false result suits bool functions
// directly; the readers discard it with a comma expression and return nullopt.
bool fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// Accepts TrueType outlines under either of their two tags, and CFF outlines ("OTTO"). A font
// collection ("ttcf") is not in the list, so both readers refuse it.
bool knownVersion(std::uint32_t v) { return v == kTrueType || v == tag("OTTO") || v == tag("true"); }

// Adds the data up as big-endian 32-bit words, wrapping on overflow, with a short last word filled
// out by zeros. The bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304. The zeros
// match the padding writeSfnt puts after a table, so the sum is the same with or without it.
std::uint32_t checksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < data.size() ? data[i + k] : 0);
    sum += word;
  }
  return sum;
}

// `out` must already have the stated unpacked size, since its size is the limit zlib writes
// within.
bool inflateExactly(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::string* error) {
  // Zeroed fields select zlib's default allocators, which inflateInit reads along with next_in.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return fail(error, "the decompressor could not start");
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for the whole stream in one call. With 100 bytes stated, a stream of 90 ends
  // with avail_out at 10, and one of 110 fills the buffer without reaching Z_STREAM_END; both fail
  // the test below.
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_out == 0;
  // Releases zlib's state on success and failure alike, so it comes before the result is returned.
  inflateEnd(&z);
  // A table must unpack to exactly its stated length: more or less is a damaged file.
  return whole || fail(error, "a compressed table does not unpack to its stated length");
}

// ---- Names ----

struct NameRecord {
  // The first three fields decide how `bytes` is encoded and whose language it is in; nameId says
  // which name it holds. The bytes stay in the font's own encoding, so records that are not edited
  // are written back unchanged.
  std::uint16_t platform = 0, encoding = 0, language = 0, nameId = 0;
  std::vector<std::uint8_t> bytes;
};

struct NameTable {
  std::uint16_t format = 0;
  std::vector<NameRecord> records;
  // Language ids from 0x8000 up are indexes into this list, so its order has to survive a rewrite.
  std::vector<std::vector<std::uint8_t>> languageTags;  // format 1
};

// Reads the whole table or nothing: a single record pointing outside the data refuses it all,
// because writeNames rebuilds the table from this result and a skipped record would be lost.
std::optional<NameTable> parseNames(std::span<const std::uint8_t> d) {
  if (d.size() < 6) return std::nullopt;
  NameTable t;
  t.format = u16(d, 0);
  if (t.format > 1) return std::nullopt;
  const std::size_t count = u16(d, 2);
  const std::size_t storage = u16(d, 4);
  std::size_t at = 6;
  // Ensures that every 12-byte record can be read by u16 in the loop. With 3 records the table
  // needs at least 6 + 36 = 42 bytes.
  if (at + count * 12 > d.size() || storage > d.size()) return std::nullopt;
  // Offsets count from the start of the storage area, not of the table. All three terms come from
  // 16-bit fields, so their sum cannot wrap before the comparison.
  auto string = [&](std::size_t length, std::size_t offset) -> std::optional<std::vector<std::uint8_t>> {
    if (storage + offset + length > d.size()) return std::nullopt;
    return std::vector<std::uint8_t>(d.begin() + std::ptrdiff_t(storage + offset),
                                     d.begin() + std::ptrdiff_t(storage + offset + length));
  };
  t.records.reserve(count);
  for (std::size_t i = 0; i < count; ++i, at += 12) {
    NameRecord r{u16(d, at), u16(d, at + 2), u16(d, at + 4), u16(d, at + 6), {}};
    auto bytes = string(u16(d, at + 8), u16(d, at + 10));
    if (!bytes) return std::nullopt;
    r.bytes = std::move(*bytes);
    t.records.push_back(std::move(r));
  }
  if (t.format == 1) {
    if (at + 2 > d.size()) return std::nullopt;
    const std::size_t tags = u16(d, at);
    at += 2;
    if (at + tags * 4 > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < tags; ++i, at += 4) {
      auto bytes = string(u16(d, at), u16(d, at + 2));
      if (!bytes) return std::nullopt;
      t.languageTags.push_back(std::move(*bytes));
    }
  }
  return t;
}

// Builds records and string storage side by side and joins them at the end. Each string gets its
// own copy, so a table whose records shared bytes can grow. Sizes and offsets are cut to 16 bits
// here; foldFamily discards a result too large for them.
std::vector<std::uint8_t> writeNames(const NameTable& t) {
  std::vector<std::uint8_t> head, storage;
  // The storage offset goes into the header before the records exist, so it is worked out from the
  // counts: format 0 with 2 records gives 6 + 24 = 30.
  const std::size_t headSize = 6 + t.records.size() * 12 + (t.format == 1 ? 2 + t.languageTags.size() * 4 : 0);
  put16(head, t.format);
  put16(head, std::uint16_t(t.records.size()));
  put16(head, std::uint16_t(headSize));
  // Appends the length and offset that close a record or language tag entry, so it must run
  // straight after the entry's other fields. The offset is taken before the string is added.
  auto place = [&](const std::vector<std::uint8_t>& bytes) {
    put16(head, std::uint16_t(bytes.size()));
    put16(head, std::uint16_t(storage.size()));
    storage.insert(storage.end(), bytes.begin(), bytes.end());
  };
  for (const NameRecord& r : t.records) {
    put16(head, r.platform);
    put16(head, r.encoding);
    put16(head, r.language);
    put16(head, r.nameId);
    place(r.bytes);
  }
  if (t.format == 1) {
    put16(head, std::uint16_t(t.languageTags.size()));
    for (const auto& tagBytes : t.languageTags) place(tagBytes);
  }
  head.insert(head.end(), storage.begin(), storage.end());
  return head;
}

bool isUtf16(const NameRecord& r) { return r.platform == 0 || (r.platform == 3 && (r.encoding == 1 || r.encoding == 10)); }
bool isMacRoman(const NameRecord& r) { return r.platform == 1 && r.encoding == 0; }
// English names, or Unicode-platform names that carry no language.
bool isEnglish(const NameRecord& r) {
  return r.platform == 0 || (r.platform == 3 && r.language == 0x0409) || (r.platform == 1 && r.language == 0);
}

// Writes 1 to 4 bytes by the size of the code point: U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Gives UTF-8, or nullopt for an encoding that is not handled. encodeLike is the reverse and must
// cover the same encodings.
std::optional<std::string> decode(const NameRecord& r) {
  std::string out;
  if (isUtf16(r)) {
    const auto& b = r.bytes;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      char32_t c = char32_t((b[i] << 8) | b[i + 1]);
      // A high surrogate joins with the unit after it when that is a low one: D83D DE00 becomes
      // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of 2 keeps the low half from
      // being read again.
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
        const char32_t low = char32_t((b[i + 2] << 8) | b[i + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      appendUtf8(out, c);
    }
    return out;
  }
  if (isMacRoman(r)) {
    // Only plain ASCII names are read from the Macintosh platform.
    for (std::uint8_t c : r.bytes) {
      if (c >= 0x80) return std::nullopt;
      out += char(c);
    }
    return out;
  }
  return std::nullopt;
}

// Expects UTF-8 and does not validate it. The bound on `k` keeps a sequence cut short from reading
// past the end.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = std::uint8_t(s[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + std::size_t(k) < s.size(); ++k) cp = (cp << 6) | (std::uint8_t(s[i + std::size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += std::size_t(extra) + 1;
  }
  return out;
}

// Encodes the text the way record `r` already is, so the record's platform fields stay true.
// Returns nullopt where the text does not fit, such as a non-ASCII family name in a Macintosh
// record; foldFamily then leaves that record alone.
std::optional<std::vector<std::uint8_t>> encodeLike(const NameRecord& r, const std::string& text) {
  std::vector<std::uint8_t> out;
  if (isUtf16(r)) {
    for (char32_t c : codePoints(text)) {
      if (c >= 0x10000) {
        c -= 0x10000;
        put16(out, std::uint16_t(0xD800 + (c >> 10)));
        put16(out, std::uint16_t(0xDC00 + (c & 0x3FF)));
      } else {
        put16(out, std::uint16_t(c));
      }
    }
    return out;
  }
  if (isMacRoman(r)) {
    for (char c : text) {
      if (std::uint8_t(c) >= 0x80) return std::nullopt;
      out.push_back(std::uint8_t(c));
    }
    return out;
  }
  return std::nullopt;
}

// The preferred reading of a name: Windows English, then Unicode, then Macintosh English.
std::optional<std::string> nameOf(const NameTable& t, std::uint16_t id) {
  const NameRecord* best = nullptr;
  int bestRank = 0;
  for (const NameRecord& r : t.records) {
    if (r.nameId != id || !isEnglish(r)) continue;
    const int rank = r.platform == 3 ? 3 : r.platform == 0 ? 2 : 1;
    // A strict comparison keeps the first of several records with equal rank. If the winner cannot
    // be decoded or is empty, the name counts as absent and lower ranks are not tried.
    if (rank > bestRank) {
      best = &r;
      bestRank = rank;
    }
  }
  if (!best) return std::nullopt;
  auto text = decode(*best);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Compares without regard to ASCII case and needs a space before the word and something before
// that space. "Inter Light" ends with "Light"; "Starlight" and " Light" do not.
bool endsWithWord(const std::string& s, std::string_view word) {
  if (s.size() <= word.size() + 1 || s[s.size() - word.size() - 1] != ' ') return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(std::uint8_t(s[s.size() - word.size() + i])) != std::tolower(std::uint8_t(word[i]))) return false;
  return true;
}

// The words a family name may end with for a weight class.
std::vector<std::string_view> weightWords(int weightClass) {
  // Rounds to the nearest hundred: 349 gives 300, while 350 gives 400. Class 400 has no words, so
  // a regular face is not folded by its family name.
  switch ((weightClass + 50) / 100 * 100) {
    case 100: return {"Thin", "Hairline"};
    case 200: return {"ExtraLight", "Extra Light", "UltraLight", "Ultra Light"};
    case 300: return {"Light"};
    case 500: return {"Medium"};
    case 600: return {"SemiBold", "Semi Bold", "DemiBold", "Demi Bold", "Semi"};
    case 700: return {"Bold"};
    case 800: return {"ExtraBold", "Extra Bold", "UltraBold", "Ultra Bold", "Heavy"};
    case 900: return {"Black", "Heavy"};
    default: return {};
  }
}

std::optional<int> weightClass(const Font& font) {
  const Table* os2 = font.find(tag("OS/2"));
  // The weight class sits in bytes 4 and 5 of the table, hence the minimum of 6.
  if (!os2 || os2->data.size() < 6) return std::nullopt;
  return int(u16(os2->data, 4));
}

}  // namespace

const Table* Font::find(std::uint32_t t) const {
  for (const Table& table : tables)
    if (table.tag == t) return &table;
  return nullptr;
}

bool isWoff(std::span<const std::uint8_t> data) { return data.size() >= 4 && u32(data, 0) == kWoffSignature; }

// Unwraps a WOFF file into a Font that owns its table data, so `d` need not outlive the call. The
// checksums stored in the directory are not read, since writeSfnt computes new ones.
std::optional<Font> readWoff(std::span<const std::uint8_t> d, std::string* error) {
  if (d.size() > kMaxFileSize) return fail(error, "the file is too large"), std::nullopt;
  if (d.size() < kWoffHeaderSize || !isWoff(d)) return fail(error, "not a WOFF file"), std::nullopt;
  Font font;
  font.version = u32(d, 4);
  const std::size_t length = u32(d, 8);
  const std::size_t count = u16(d, 12);
  if (!knownVersion(font.version)) return fail(error, "the wrapped font is of an unknown kind"), std::nullopt;
  if (length != d.size()) return fail(error, "the file's stated length does not match its size"), std::nullopt;
  if (u16(d, 14) != 0) return fail(error, "the header is damaged"), std::nullopt;
  if (count == 0 || count > kMaxTables) return fail(error, "the table count is out of range"), std::nullopt;
  if (kWoffHeaderSize + count * kWoffEntrySize > d.size())
    return fail(error, "the table directory runs past the end of the file"), std::nullopt;
  // Every length is checked against the file and the limit before any table is unpacked.
  std::size_t total = kSfntHeaderSize + count * kSfntEntrySize;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kWoffHeaderSize + i * kWoffEntrySize;
    const std::uint64_t offset = u32(d, at + 4), compressed = u32(d, at + 8), original = u32(d, at + 12);
    // The fields are held in 64 bits so that offset + compressed cannot wrap to a small value and
    // pass. Data may not start inside the header or directory either.
    if (offset + compressed > d.size() || offset < kWoffHeaderSize + count * kWoffEntrySize)
      return fail(error, "a table lies outside the file"), std::nullopt;
    if (compressed > original) return fail(error, "a table is larger packed than unpacked"), std::nullopt;
    // Counts each table as writeSfnt will lay it out, padded to four bytes: 10 becomes 12. The
    // limit is tested per table, before the second loop allocates anything from these lengths.
    total += std::size_t((original + 3) & ~std::uint64_t(3));
    if (total > kMaxFontSize) return fail(error, "the font is too large"), std::nullopt;
  }
  font.tables.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kWoffHeaderSize + i * kWoffEntrySize;
    const std::uint32_t tableTag = u32(d, at);
    const std::size_t offset = u32(d, at + 4), compressed = u32(d, at + 8), original = u32(d, at + 12);
    for (const Table& seen : font.tables)
      if (seen.tag == tableTag) return fail(error, "a table appears twice"), std::nullopt;
    Table table{tableTag, std::vector<std::uint8_t>(original)};
    const auto packed = d.subspan(offset, compressed);
    // Equal lengths mean the table was stored unpacked. Empty tables take this branch too, and a
    // smaller packed length means zlib data.
    if (compressed == original) {
      std::copy(packed.begin(), packed.end(), table.data.begin());
    } else if (!inflateExactly(packed, table.data, error)) {
      return std::nullopt;
    }
    font.tables.push_back(std::move(table));
  }
  return font;
}

// Reads an unwrapped font under the same rules as readWoff: known version, bounded table count,
// tables inside the file and no repeated tag. Its stored checksums are likewise ignored.
std::optional<Font> readSfnt(std::span<const std::uint8_t> d, std::string* error) {
  if (d.size() > kMaxFontSize) return fail(error, "the file is too large"), std::nullopt;
  if (d.size() < kSfntHeaderSize) return fail(error, "the file is too short for a font"), std::nullopt;
  Font font;
  font.version = u32(d, 0);
  if (!knownVersion(font.version)) return fail(error, "not a TrueType or OpenType font"), std::nullopt;
  const std::size_t count = u16(d, 4);
  if (count == 0 || count > kMaxTables) return fail(error, "the table count is out of range"), std::nullopt;
  if (kSfntHeaderSize + count * kSfntEntrySize > d.size())
    return fail(error, "the table directory runs past the end of the file"), std::nullopt;
  font.tables.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kSfntHeaderSize + i * kSfntEntrySize;
    const std::uint32_t tableTag = u32(d, at);
    const std::uint64_t offset = u32(d, at + 8), length = u32(d, at + 12);
    if (offset + length > d.size()) return fail(error, "a table lies outside the file"), std::nullopt;
    for (const Table& seen : font.tables)
      if (seen.tag == tableTag) return fail(error, "a table appears twice"), std::nullopt;
    font.tables.push_back({tableTag, std::vector<std::uint8_t>(d.begin() + std::ptrdiff_t(offset),
                                                              d.begin() + std::ptrdiff_t(offset + length))});
  }
  return font;
}

// Writes the header, a directory sorted by tag, then the tables in that same order. It sorts
// pointers, leaving the Font's own order as it was.
std::vector<std::uint8_t> writeSfnt(const Font& font) {
  std::vector<const Table*> tables;
  for (const Table& t : font.tables) tables.push_back(&t);
  std::sort(tables.begin(), tables.end(), [](const Table* a, const Table* b) { return a->tag < b->tag; });
  const std::size_t count = tables.size();
  std::uint16_t entrySelector = 0;
  while ((std::size_t(2) << entrySelector) <= count) ++entrySelector;
  // These header fields describe a binary search over the directory. For 10 tables entrySelector
  // is 3, searchRange is 8 * 16 = 128 and the remainder written below is 160 - 128 = 32.
  const std::uint16_t searchRange = std::uint16_t((1u << entrySelector) * 16);

  std::vector<std::uint8_t> out;
  put32(out, font.version);
  put16(out, std::uint16_t(count));
  put16(out, searchRange);
  put16(out, entrySelector);
  put16(out, std::uint16_t(count * 16 - searchRange));
  std::size_t offset = kSfntHeaderSize + count * kSfntEntrySize;
  std::size_t headOffset = 0;
  for (const Table* t : tables) {
    put32(out, t->tag);
    std::vector<std::uint8_t> data = t->data;
    // The head table's checksum is taken with its adjustment zeroed.
    if (t->tag == tag("head") && data.size() >= 12) set32(data, 8, 0);
    put32(out, checksum(data));
    put32(out, std::uint32_t(offset));
    put32(out, std::uint32_t(t->data.size()));
    if (t->tag == tag("head")) headOffset = offset;
    // Predicts where the next table will start. The second loop must keep the same order and the
    // same rounding, or the directory would point at the wrong bytes.
    offset += (t->data.size() + 3) & ~std::size_t(3);
  }
  for (const Table* t : tables) {
    out.insert(out.end(), t->data.begin(), t->data.end());
    out.resize((out.size() + 3) & ~std::size_t(3), 0);
  }
  if (const Table* head = font.find(tag("head")); head && head->data.size() >= 12) {
    // The copied head table still carries its old adjustment, which has to be zero while the file
    // is summed. The value then written makes the words of the whole file add up to 0xB1B0AFBA.
    // This must be the last change to `out`.
    set32(out, headOffset + 8, 0);
    set32(out, headOffset + 8, 0xB1B0AFBAu - checksum(out));
  }
  return out;
}

// Prefers the typographic names (16 and 17) to the legacy pair (1 and 2). Name 17 is consulted
// only when 16 exists, so a style is not taken from a typographic pair that lacks its family.
std::optional<FaceNames> faceNames(const Font& font) {
  const Table* name = font.find(tag("name"));
  if (!name) return std::nullopt;
  const auto table = parseNames(name->data);
  if (!table) return std::nullopt;
  auto family = nameOf(*table, 16);
  auto style = family ? nameOf(*table, 17) : std::nullopt;
  if (!family) family = nameOf(*table, 1);
  if (!style) style = nameOf(*table, 2);
  if (!family) return std::nullopt;
  return FaceNames{*family, style.value_or("Regular")};
}

// Works out the names a face should carry in ids 1 and 2, or nullopt if there is nothing to fold.
// Typographic names decide when present; otherwise a weight word is split off the legacy family,
// provided it agrees with the OS/2 weight class.
std::optional<FaceNames> foldedFaceNames(const Font& font) {
  const Table* name = font.find(tag("name"));
  if (!name) return std::nullopt;
  const auto table = parseNames(name->data);
  if (!table) return std::nullopt;
  const auto legacyFamily = nameOf(*table, 1);
  const std::string legacyStyle = nameOf(*table, 2).value_or("Regular");
  if (!legacyFamily) return std::nullopt;
  if (const auto typographic = nameOf(*table, 16)) {
    // Both families already agree, so the face is grouped as it stands.
    if (*typographic == *legacyFamily) return std::nullopt;
    return FaceNames{*typographic, nameOf(*table, 17).value_or(legacyStyle)};
  }
  const auto weight = weightClass(font);
  if (!weight) return std::nullopt;
  for (std::string_view word : weightWords(*weight)) {
    if (!endsWithWord(*legacyFamily, word)) continue;
    // Cuts the word and the space before it: "Inter Light" at class 300 becomes family "Inter",
    // style "Light". The style keeps the spelling used in the font.
    FaceNames folded{legacyFamily->substr(0, legacyFamily->size() - word.size() - 1),
                     legacyFamily->substr(legacyFamily->size() - word.size())};
    // The weight word replaces the legacy style, so a slant recorded there has to be carried over:
    // "Inter Light" with style "Italic" gives "Light Italic".
    const bool italic = legacyStyle.find("Italic") != std::string::npos || legacyStyle.find("Oblique") != std::string::npos;
    if (italic) folded.style += " Italic";
    return folded;
  }
  return std::nullopt;
}

// Returns true only if the name table was replaced. Edits are made on a parsed copy, so every
// false return leaves the font untouched.
bool foldFamily(Font& font, std::string_view familySuffix) {
  auto folded = foldedFaceNames(font);
  if (!folded && familySuffix.empty()) return false;
  Table* name = nullptr;
  for (Table& t : font.tables)
    if (t.tag == tag("name")) name = &t;
  if (!name) return false;
  auto table = parseNames(name->data);
  if (!table) return false;
  // Nothing to fold, but a suffix was asked for: the legacy names are the base, and only the
  // family changes.
  if (!folded) {
    const auto family = nameOf(*table, 1);
    if (!family) return false;
    folded = FaceNames{*family, nameOf(*table, 2).value_or("Regular")};
  }
  // Appended as given, so any separating space must be part of the suffix.
  folded->family += familySuffix;
  bool changed = false;
  for (NameRecord& r : table->records) {
    // Names 16 and 17 and names in other languages keep their bytes.
    if ((r.nameId != 1 && r.nameId != 2) || !isEnglish(r)) continue;
    auto bytes = encodeLike(r, r.nameId == 1 ? folded->family : folded->style);
    if (bytes && *bytes != r.bytes) {
      r.bytes = std::move(*bytes);
      changed = true;
    }
  }
  if (!changed) return false;
  auto rewritten = writeNames(*table);
  // A name table over 64 KiB cannot be addressed by its own offsets: leave the face as it is.
  if (rewritten.size() > 0xFFFF) return false;
  name->data = std::move(rewritten);
  return true;
}

// `error` is filled only when reading fails. The result of foldFamily is ignored on purpose: a
// font with no usable name table is still rebuilt and returned.
std::optional<std::vector<std::uint8_t>> prepareFontData(std::span<const std::uint8_t> data, std::string* error,
                                                         std::string_view familySuffix) {
  auto font = isWoff(data) ? readWoff(data, error) : readSfnt(data, error);
  if (!font) return std::nullopt;
  foldFamily(*font, familySuffix);
  return writeSfnt(*font);
}

}  // namespace vl::ui::fontfile
