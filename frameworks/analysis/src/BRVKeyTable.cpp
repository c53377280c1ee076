/*
 * Translates between key indices and their written forms, and checks whether user-style text is a
 * key, a tempo or an energy value. All key functions rest on key_table: a BRVKeyIndex is its row
 * and a notation is its column. Lookups by index are exact and case-sensitive, whereas the text
 * checks trim blanks and mostly ignore case. No state is kept between calls.
 */
#include <brvanalysis/BRVKeyTable.h>

#include "BRVAnalysisPrecondition.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace {

constexpr BRVKeyIndex nkeys = BRVKeyCount;

// The row order matters: twelve major keys from A upwards in semitones, then the minor keys in the
// same order, so rows i and i + 12 share a tonic. Columns are the number code, the long flat and
// sharp names, then the short flat and sharp names.
constexpr const char* key_table[24][5] = {
    {"11B", "A Major", "A Major", "A", "A"},
    {"6B", "B-flat Major", "A-sharp Major", "Bb", "A#"},
    {"1B", "B Major", "B Major", "B", "B"},
    {"8B", "C Major", "C Major", "C", "C"},
    {"3B", "D-flat Major", "C-sharp Major", "Db", "C#"},
    {"10B", "D Major", "D Major", "D", "D"},
    {"5B", "E-flat Major", "D-sharp Major", "Eb", "D#"},
    {"12B", "E Major", "E Major", "E", "E"},
    {"7B", "F Major", "F Major", "F", "F"},
    {"2B", "F-sharp Major", "F-sharp Major", "Gb", "F#"},
    {"9B", "G Major", "G Major", "G", "G"},
    {"4B", "A-flat Major", "G-sharp Major", "Ab", "G#"},
    {"8A", "A Minor", "A Minor", "Am", "Am"},
    {"3A", "B-flat Minor", "A-sharp Minor", "Bbm", "A#m"},
    {"10A", "B Minor", "B Minor", "Bm", "Bm"},
    {"5A", "C Minor", "C Minor", "Cm", "Cm"},
    {"12A", "D-flat Minor", "C-sharp Minor", "Dbm", "C#m"},
    {"7A", "D Minor", "D Minor", "Dm", "Dm"},
    {"2A", "E-flat Minor", "D-sharp Minor", "Ebm", "D#m"},
    {"9A", "E Minor", "E Minor", "Em", "Em"},
    {"4A", "F Minor", "F Minor", "Fm", "Fm"},
    {"11A", "G-flat Minor", "F-sharp Minor", "Gbm", "F#m"},
    {"6A", "G Minor", "G Minor", "Gm", "Gm"},
    {"1A", "A-flat Minor", "G-sharp Minor", "Abm", "G#m"},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The cast is needed because std::tolower is undefined for negative char values.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, as std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool containsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return false;  // an empty search text matches nothing
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [](char x, char y) { return lower(x) == lower(y); }) != hay.end();
}

// Keeps empty parts, so n separators give n + 1 parts. The separator must not be empty: find would
// match at the same place forever.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A whole-text base-10 integer from 0 to 10 of one or two characters.
bool isEnergyNumber(std::string_view s) {
  if (s.empty() || s.size() > 2) return false;
  // strtol needs a terminated string, which a view does not promise.
  const std::string text(s);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Comparing end with the full length rejects trailing text such as "7x". strtol itself accepts a
  // sign, so "+5" passes.
  return end == text.c_str() + text.size() && value >= 0 && value <= 10;
}

}  // namespace

std::vector<std::string> BRVKeyNames(std::uint32_t notation) {
  std::vector<std::string> names;
  // The column is not checked here: notation must be 0 to 4.
  for (const auto& row : key_table) names.emplace_back(row[notation]);
  return names;
}

BRVKeyIndex BRVIndexForKorvelKey(std::optional<std::string_view> key) {
  if (!key) return BRVKeyNotFound;
  for (BRVKeyIndex r = 0; r < nkeys; ++r)
    if (*key == key_table[r][0]) return r;
  return BRVKeyNotFound;
}

// Accepts any of the five notations, spelled exactly: "Am", "8A" and "A Minor" all give 12, but
// "am" is not found.
BRVKeyIndex BRVIndexForKey(std::optional<std::string_view> key) {
  if (!key) return BRVKeyNotFound;
  for (BRVKeyIndex r = 0; r < nkeys; ++r)
    for (const char* cell : key_table[r])
      if (*key == cell) return r;
  return BRVKeyNotFound;
}

BRVKeyIndex BRVMajorIndexForKorvelKey(std::optional<std::string_view> key) {
  const BRVKeyIndex i = BRVIndexForKorvelKey(key);
  // Gives the major key on the same tonic: "5A" is row 15, C Minor, and 15 % 12 = 3 is C Major. A
  // major key stays as it is.
  return i == BRVKeyNotFound ? i : i % 12;
}

BRVKeyIndex BRVMinorIndexForKorvelKey(std::optional<std::string_view> key) {
  const BRVKeyIndex i = BRVIndexForKorvelKey(key);
  // The reverse: "8B" is row 3, C Major, and becomes 15, C Minor. This is not the minor key with
  // the same number, "8A".
  return i == BRVKeyNotFound ? i : i % 12 + 12;
}

std::string BRVKeyString(BRVKeyIndex keyIndex, std::uint32_t notation) {
  if (keyIndex == BRVKeyNotFound) return {};
  BRV_REQUIRE(keyIndex < nkeys);  // 0 <= keyIndex && keyIndex < nkeys
  return key_table[keyIndex][notation];
}

std::string BRVKeysString(BRVKeyIndex first, BRVKeyIndex second, std::uint32_t notation,
                          std::string_view separator) {
  // Without a first key the result is empty even if a second is given. Keys 3 and 15 in notation 3
  // with "/" give "C/Cm".
  if (first == BRVKeyNotFound) return {};
  std::string out = BRVKeyString(first, notation);
  if (second == BRVKeyNotFound) return out;
  out += separator;
  out += BRVKeyString(second, notation);
  return out;
}

bool BRVKeyMatchesString(BRVKeyIndex index, std::string_view search) {
  if (index == BRVKeyNotFound) return false;
  BRV_REQUIRE(index < nkeys);
  // Only the code and the two long names are searched, so "minor" matches every minor key while
  // "Abm" matches none.
  for (int n = 0; n < 3; ++n)
    if (containsNoCase(key_table[index][n], search)) return true;
  return false;
}

bool BRVIsKeyString(std::string_view text) {
  const auto orParts = split(text, " or ");
  // Both sides must be keys themselves, so "Am or 8B/C" passes. Three alternatives joined by " or
  // " give three parts and fall through to the later tests, which reject them.
  if (orParts.size() == 2) return BRVIsKeyString(orParts[0]) && BRVIsKeyString(orParts[1]);
  const auto slashParts = split(text, "/");
  if (slashParts.size() == 2) return BRVIsKeyString(slashParts[0]) && BRVIsKeyString(slashParts[1]);
  const std::string_view t = trimmed(text);
  for (const auto& row : key_table)
    for (const char* cell : row)
      if (equalNoCase(t, cell)) return true;
  // Unlike the key names, this word is matched with its exact case.
  return t == "All";
}

bool BRVIsTempoString(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty() || t.size() > 6) return false;
  // A decimal number whatever the process's locale ("127.95", never "127,95"), and no hex form.
  float value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // The whole text must be consumed, so "120 bpm" fails. NaN fails the comparison with 0 and
  // infinity the one with 1000.
  return error == std::errc() && end == t.data() + t.size() && value >= 0.0f && value < 1000.0f;
}

bool BRVIsEnergyString(std::string_view text) { return isEnergyNumber(trimmed(text)); }

bool BRVIsEnergyString1(std::string_view text) {
  std::string_view t = trimmed(text);
  constexpr std::string_view prefix = "Energy ";
  // The trim has already removed a trailing blank, so "Energy" without a number fails here.
  if (t.substr(0, prefix.size()) != prefix) return false;
  t.remove_prefix(prefix.size());
  return isEnergyNumber(t);
}

bool BRVKeyIsCompatibleToKey(std::string_view first, std::string_view second) {
  // "0" acts as a wildcard that fits any key.
  if (first == "0" || second == "0") return true;
  if (first.size() < 2 || second.size() < 2) return false;
  const char letter1 = first.back(), letter2 = second.back();
  const int n1 = std::atoi(std::string(first).c_str());
  const int n2 = std::atoi(std::string(second).c_str());
  const int d = n1 - n2;
  // With equal letters the numbers form a circle of 12, so neighbours differ by at most 1, or by
  // 11 across the seam: "12A" fits "1A". With different letters only equal numbers fit, as in "8A"
  // and "8B".
  if (letter1 == letter2) return (d >= -1 && d <= 1) || d == 11 || d == -11;
  return d == 0;
}
