/*
 * Checks how fonts are read, renamed and registered, from raw bytes up to the text Qt measures.
 * Small builders put together name, OS/2 and head tables in memory and wrap them as WOFF, so that
 * tests can choose each name and weight or spoil a single field. Other tests read the bundled
 * files, register them with Qt and ask which face Qt really picked. Registered fonts belong to the
 * whole process, so what one test registers may still be there for the next one run in it.
 */
#include <vlui/FontFiles.h>
#include <vlui/Fonts.h>
#include <vlui/LayeredAppearance.h>

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vl::ui {
namespace {

namespace ff = fontfile;
using Bytes = std::vector<std::uint8_t>;

// Font files store numbers high byte first, whatever the machine's own order. Bits above the low
// 16 are dropped, so a caller's length or offset must stay below 65536.
void put16(Bytes& b, unsigned v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// The caller must make sure that four bytes exist from `at` on; nothing is checked here.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
// Overwrites four bytes in place and never grows the buffer, so the field must already exist. The
// shifts are 24, 16, 8 and 0, giving the same order as put32.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + std::size_t(k)] = std::uint8_t(v >> (24 - 8 * k));
}

// One name record: the tests use id 1 for the family, 2 for the style, 5 for the version, 6 for
// the PostScript name, and 16 and 17 for the typographic family and style.
struct Name {
  unsigned id;
  std::string text;
};

// A name table with Windows English records, or with Macintosh records only.
Bytes nameTable(const std::vector<Name>& names, bool windows = true) {
  // Records and text grow side by side, because each record holds its text's offset from the start
  // of the storage, not of the table.
  Bytes head, storage;
  unsigned count = 0;
  auto record = [&](unsigned platform, unsigned encoding, unsigned language, const Name& n) {
    Bytes raw;
    for (char c : n.text) {
      // Windows names are big-endian UTF-16, so a zero goes before each character: "Tiny" takes 8
      // bytes here and 4 in a Macintosh record. This holds for ASCII text only.
      if (platform == 3) raw.push_back(0);
      raw.push_back(std::uint8_t(c));
    }
    put16(head, platform);
    put16(head, encoding);
    put16(head, language);
    put16(head, n.id);
    put16(head, unsigned(raw.size()));
    // The offset must be taken before the text is appended, while the storage size is still where
    // this text begins.
    put16(head, unsigned(storage.size()));
    storage.insert(storage.end(), raw.begin(), raw.end());
    ++count;
  };
  for (const Name& n : names) record(windows ? 3 : 1, windows ? 1 : 0, windows ? 0x409 : 0, n);
  Bytes t;
  put16(t, 0);
  put16(t, count);
  // Storage begins after the 6-byte header and 12 bytes a record: with two records, at 6 + 24 =
  // 30.
  put16(t, unsigned(6 + head.size()));
  t.insert(t.end(), head.begin(), head.end());
  t.insert(t.end(), storage.begin(), storage.end());
  return t;
}

// Only the version and the weight matter here: the weight sits at byte 4, after the version and
// the average width. The zeros fill the table up to the 96 bytes of version 4.
Bytes os2(unsigned weight) {
  Bytes t;
  put16(t, 4);
  put16(t, 0);
  put16(t, weight);
  t.resize(96, 0);
  return t;
}

// Builds a font with names and a weight but no glyphs, enough for the name and container tests but
// not for drawing. The name table goes in first, and the damage test relies on that order.
ff::Font face(const std::vector<Name>& names, unsigned weight, bool windows = true) {
  ff::Font f;
  f.version = 0x00010000;
  f.tables.push_back({ff::tag("name"), nameTable(names, windows)});
  f.tables.push_back({ff::tag("OS/2"), os2(weight)});
  Bytes head(54, 0);
  // Byte 12 of head holds the magic number that marks the table as genuine.
  set32(head, 12, 0x5F0F3CF5);
  f.tables.push_back({ff::tag("head"), head});
  return f;
}

// A WOFF file of the font's tables, each packed when that makes it smaller.
Bytes woff(const ff::Font& f) {
  Bytes entries, body;
  // Table data starts after the 44-byte header and 20 bytes for each directory entry: with three
  // tables, at 104.
  const std::size_t start = 44 + 20 * f.tables.size();
  for (const ff::Table& t : f.tables) {
    // compressBound gives the worst-case size, so the buffer is large enough; compress then
    // replaces packedSize with the size really used.
    uLongf packedSize = compressBound(uLong(t.data.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, t.data.data(), uLong(t.data.size()));
    packed.resize(packedSize);
    // In WOFF, equal packed and unpacked lengths mean the data is stored as it is, so a table that
    // doesn't shrink must go in raw.
    if (packed.size() >= t.data.size()) packed = t.data;
    put32(entries, t.tag);
    put32(entries, std::uint32_t(start + body.size()));
    put32(entries, std::uint32_t(packed.size()));
    put32(entries, std::uint32_t(t.data.size()));
    put32(entries, 0);
    body.insert(body.end(), packed.begin(), packed.end());
    // Pads to a multiple of four, 61 bytes becoming 64, so the next table starts aligned. The
    // entry above keeps the length without padding.
    body.resize((body.size() + 3) & ~std::size_t(3), 0);
  }
  Bytes w;
  put32(w, ff::tag("wOFF"));
  put32(w, f.version);
  put32(w, std::uint32_t(start + body.size()));
  put16(w, unsigned(f.tables.size()));
  put16(w, 0);
  // The remaining header fields, among them the unpacked total and the metadata offsets, stay
  // zero.
  w.resize(44, 0);
  w.insert(w.end(), entries.begin(), entries.end());
  w.insert(w.end(), body.begin(), body.end());
  return w;
}

// A file that can't be opened gives an empty result, just as an empty file does, so callers must
// check for emptiness.
Bytes readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = file.readAll();
  return Bytes(all.begin(), all.end());
}

const QString kFonts = QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts");

TEST(FontFiles, TheBundledWoffUnwrapsToAWholeFont) {
  const Bytes file = readFile(kFonts + "/Jost-Medium.woff");
  ASSERT_FALSE(file.empty());
  std::string error;
  const auto font = ff::readWoff(file, &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->version, 0x00010000u);
  // Four letters read as one big-endian number make a table tag: "cmap" is 0x636D6170.
  for (const std::string t : {"cmap", "glyf", "head", "hmtx", "loca", "maxp", "name", "OS/2", "post"})
    EXPECT_TRUE(font->find(get32(Bytes(t.begin(), t.end()), 0))) << t;
  // The head table survives unpacking: its magic number sits where it belongs.
  const ff::Table* head = font->find(ff::tag("head"));
  ASSERT_TRUE(head && head->data.size() >= 16);
  EXPECT_EQ(get32(head->data, 12), 0x5F0F3CF5u);

  // Written out, the whole font sums to the checksum constant and reads back table for table.
  const Bytes sfnt = ff::writeSfnt(*font);
  // The sum is meant to wrap at 32 bits, as font checksums do.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < sfnt.size(); i += 4) sum += get32(sfnt, i);
  EXPECT_EQ(sfnt.size() % 4, 0u);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
  const auto again = ff::readSfnt(sfnt, &error);
  ASSERT_TRUE(again) << error;
  ASSERT_EQ(again->tables.size(), font->tables.size());
  for (const ff::Table& t : font->tables) {
    const ff::Table* other = again->find(t.tag);
    ASSERT_TRUE(other);
    // Writing stores a checksum adjustment inside head to bring the file to that sum, so its bytes
    // may rightly differ from the source.
    if (t.tag != ff::tag("head")) { EXPECT_EQ(other->data, t.data); }
  }

  const auto names = ff::faceNames(*font);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->family, "Jost Medium");
  const auto folded = ff::foldedFaceNames(*font);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->family, "Jost");
  EXPECT_EQ(folded->style, "Medium");
}

// Folding takes the weight words off the end of the family and puts them in the style: "Tiny
// SemiBold" with "Italic" at weight 600 becomes "Tiny" with "SemiBold Italic", while a plain
// "Regular" gives way to "Medium".
TEST(FontFiles, AFaceNamedAfterItsWeightJoinsItsFamily) {
  struct Case {
    std::vector<Name> names;
    unsigned weight;
    // Empty when the face must keep its names.
    std::optional<std::pair<std::string, std::string>> folded;
  };
  using P = std::pair<std::string, std::string>;
  const Case cases[] = {
      {{{1, "Tiny Medium"}, {2, "Regular"}}, 500, P{"Tiny", "Medium"}},
      {{{1, "Tiny SemiBold"}, {2, "Italic"}}, 600, P{"Tiny", "SemiBold Italic"}},
      {{{1, "Tiny Black"}, {2, "Regular"}}, 900, P{"Tiny", "Black"}},
      {{{1, "Tiny Extra Light"}, {2, "Regular"}}, 200, P{"Tiny", "Extra Light"}},
      // The weight word must name the face's own weight.
      {{{1, "Tiny Medium"}, {2, "Regular"}}, 400, std::nullopt},
      {{{1, "Tiny Light"}, {2, "Regular"}}, 500, std::nullopt},
      // A regular or bold face already lives in its family; a lone word is no family.
      {{{1, "Tiny"}, {2, "Bold"}}, 700, std::nullopt},
      {{{1, "Medium"}, {2, "Regular"}}, 500, std::nullopt},
      // The typographic family wins over any guess.
      {{{1, "Tiny Light"}, {2, "Regular"}, {16, "Tiny"}, {17, "Light"}}, 300, P{"Tiny", "Light"}},
      {{{1, "Tiny"}, {2, "Regular"}, {16, "Tiny"}}, 400, std::nullopt},
  };
  for (const Case& c : cases) {
    ff::Font font = face(c.names, c.weight);
    // Asked before foldFamily, which rewrites the font's name table; afterwards there is nothing
    // left to propose.
    const auto folded = ff::foldedFaceNames(font);
    const std::string label = c.names[0].text + " @" + std::to_string(c.weight);
    ASSERT_EQ(folded.has_value(), c.folded.has_value()) << label;
    EXPECT_EQ(ff::foldFamily(font), c.folded.has_value()) << label;
    if (!c.folded) continue;
    EXPECT_EQ(folded->family, c.folded->first) << label;
    EXPECT_EQ(folded->style, c.folded->second) << label;
    // The rewritten legacy names now say the same, on both platforms; other names stay.
    const auto names = ff::faceNames(font);
    ASSERT_TRUE(names) << label;
    EXPECT_EQ(names->family, c.folded->first) << label;
    EXPECT_EQ(names->style, c.folded->second) << label;
    // Folding is done once: a folded face offers no further change.
    EXPECT_FALSE(ff::foldedFaceNames(font)) << label;
  }
  // Macintosh names are rewritten too; the PostScript name stays.
  ff::Font font = face({{1, "Tiny Medium"}, {2, "Regular"}, {6, "Tiny-Medium"}}, 500, false);
  ASSERT_TRUE(ff::foldFamily(font));
  const auto names = ff::faceNames(font);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->family, "Tiny");
  EXPECT_EQ(names->style, "Medium");
  const Bytes& name = font.find(ff::tag("name"))->data;
  // A plain byte search works because Macintosh records hold one byte a character; in Windows
  // records zeros would stand between the letters.
  EXPECT_NE(std::string(name.begin(), name.end()).find("Tiny-Medium"), std::string::npos);
}

TEST(FontFiles, DamagedFilesAreRefusedWithAReason) {
  // A long version string makes the name table (the first) one that is stored packed.
  const Bytes good = woff(face({{1, "Tiny Medium"}, {2, "Regular"}, {5, std::string(200, 'x')}}, 500));
  // The undamaged file must be accepted first, or the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(ff::readWoff(good));
  // The first directory entry, that of the name table: tag at +0, offset at +4, packed length at
  // +8, unpacked length at +12. The second entry follows at +20.
  const std::size_t firstEntry = 44;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // Each case spoils one thing and leaves the rest valid, so that the intended check is the one
  // that answers. A count of 0x00F0 is 240 tables, whose directory would need 44 + 20 * 240 = 4844
  // bytes, more than the file has, yet it isn't refused as out of range like 0xFFFF. The damaged
  // stream keeps its first two bytes, the zlib header, and spoils what follows.
  const Case cases[] = {
      {"cut short", [](Bytes& b) { b.resize(60); }, "does not match its size"},
      {"header only", [](Bytes& b) { b.resize(30); }, "not a WOFF file"},
      {"count past the directory", [](Bytes& b) { b[12] = 0x00; b[13] = 0xF0; }, "directory runs past"},
      {"count over the limit", [](Bytes& b) { b[12] = 0xFF; b[13] = 0xFF; }, "table count is out of range"},
      {"no tables", [](Bytes& b) { b[12] = 0; b[13] = 0; }, "table count is out of range"},
      {"table past the end", [&](Bytes& b) { set32(b, firstEntry + 8, 0x7FFFFFF0); }, "outside the file"},
      {"table over the directory", [&](Bytes& b) { set32(b, firstEntry + 4, 8); }, "outside the file"},
      {"packed larger than unpacked", [&](Bytes& b) { set32(b, firstEntry + 12, 1); }, "larger packed"},
      {"unpacks past the limit", [&](Bytes& b) { set32(b, firstEntry + 12, 0x7FFFFFF0); }, "too large"},
      {"unpacks short", [&](Bytes& b) { set32(b, firstEntry + 12, get32(b, firstEntry + 12) + 4); },
       "stated length"},
      {"damaged stream", [&](Bytes& b) { const auto at = get32(b, firstEntry + 4); for (int k = 2; k < 10; ++k) b[at + k] = 0xFF; },
       "stated length"},
      {"table twice", [&](Bytes& b) { set32(b, firstEntry + 20, get32(b, firstEntry)); }, "appears twice"},
      {"unknown flavour", [](Bytes& b) { set32(b, 4, 0x12345678); }, "unknown kind"},
      {"reserved field set", [](Bytes& b) { b[15] = 1; }, "header is damaged"},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.damage(bad);
    std::string error;
    EXPECT_FALSE(ff::readWoff(bad, &error)) << c.what;
    // Matching part of the message shows that the file was refused for the expected reason and not
    // by some other check.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(ff::prepareFontData(bad)) << c.what;
  }
  // A plain font whose table runs past its end.
  Bytes sfnt = ff::writeSfnt(face({{1, "Tiny"}}, 400));
  // An unwrapped font has a 12-byte header and 16-byte entries with the length at +12, so this
  // claims 65535 bytes for the first table.
  set32(sfnt, 12 + 12, 0xFFFF);
  std::string error;
  EXPECT_FALSE(ff::readSfnt(sfnt, &error));
  EXPECT_NE(error.find("outside the file"), std::string::npos) << error;
}

// The icon font ships with the application: its glyphs draw from the bundle's file, whatever
// the desktop has installed.
TEST(FontFiles, TheBundleCarriesTheIconFont) {
  // Qt's font classes need a running application object, so this comes before any font call.
  test::application();
  // The bundle's file, registered from a folder of its own (the bundle's folder stays for the
  // test of the whole set).
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(QFile::copy(kFonts + "/FontAwesome5Free-Solid.ttf", folder.filePath("FontAwesome5Free-Solid.ttf")));
  EXPECT_EQ(registerApplicationFonts(folder.path()), 1);
  EXPECT_TRUE(QFontDatabase::families().contains("Font Awesome 5 Free"));
  EXPECT_TRUE(iconFontAvailable());
  const QFont font = iconFont(11);
  // QFontInfo tells which font Qt matched, not the one asked for, so a silent substitute would
  // show up here.
  EXPECT_EQ(QFontInfo(font).family(), "Font Awesome 5 Free");
  const QFontMetricsF fm(font);
  for (const char16_t glyph : {kGearGlyph, kCaretDownGlyph, kCaretUpGlyph, kCheckGlyph})
    EXPECT_TRUE(fm.inFontUcs4(glyph)) << std::hex << unsigned(glyph);
}

TEST(FontFiles, TheThreeJostFacesAreOneFamily) {
  test::application();
  // Six files: the three faces and their extended-Latin halves, in two families; the icon font
  // is the third.
  EXPECT_EQ(registerApplicationFonts(kFonts), 3);
  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains("Jost"));
  EXPECT_TRUE(families.contains("Jost Ext"));
  // The weight-named families must be gone, which shows that folding takes place during
  // registration.
  EXPECT_FALSE(families.contains("Jost Medium"));
  EXPECT_FALSE(families.contains("Jost SemiBold"));
  for (const char* family : {"Jost", "Jost Ext"}) {
    const QStringList styles = QFontDatabase::styles(family);
    for (const char* style : {"Regular", "Medium", "SemiBold"}) EXPECT_TRUE(styles.contains(style)) << family << style;
  }

  struct Case {
    const char* name;
    const char* style;
    int weight;
  };
  // The names asked for are the application's own: "Jost-Book" has to lead to the style Qt calls
  // Regular, at weight 400.
  for (const Case& c : {Case{"Jost-Book", "Regular", 400}, Case{"Jost-Medium", "Medium", 500},
                        Case{"Jost-Semi", "SemiBold", 600}}) {
    const QFontInfo info(fontNamed(c.name, 14));
    EXPECT_EQ(info.family(), "Jost") << c.name;
    EXPECT_EQ(info.styleName(), c.style) << c.name;
    EXPECT_EQ(info.weight(), c.weight) << c.name;
  }
  // Each face draws its own basic Latin (not the extension file's gaps filled by another font):
  // heavier faces are wider here.
  const QString text = QStringLiteral("PROCESS FILES");
  const qreal book = QFontMetricsF(fontNamed("Jost-Book", 14)).horizontalAdvance(text);
  const qreal medium = QFontMetricsF(fontNamed("Jost-Medium", 14)).horizontalAdvance(text);
  const qreal semi = QFontMetricsF(fontNamed("Jost-Semi", 14)).horizontalAdvance(text);
  // If two names led to the same face, their widths would be equal and the strict comparison would
  // fail.
  EXPECT_LT(book, medium);
  EXPECT_LT(medium, semi);
  // Extended Latin comes from the extension family.
  EXPECT_EQ(fontNamed("Jost-Medium", 14).families(), (QStringList{"Jost", "Jost Ext"}));
}

}  // namespace
}  // namespace vl::ui
