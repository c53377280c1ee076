/*
 * Finds hashtags in preset descriptions and proposes tags from a list of known names and aliases.
 * parseTagList builds that list in file order, and suggestTags relies on its minimum prefix
 * lengths never falling. Typed prefixes and texts are lowercased before comparison but list
 * entries are not, so the list itself has to be lowercase to match.
 */
#include <corvessa/presets/PresetTags.h>

#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <locale>
#include <stdexcept>

namespace corvessa {

bool isTagCharacter(wchar_t c) {
  if (c == L'_' || c == L'-') return true;
  return std::isalnum(c, getLocale());
}

// Scans once, tracking whether a "#" may start a tag here and whether one is open. "a#pad" yields
// nothing because "#" follows a tag character, and "#pad#bass" yields nothing because the second
// "#" cancels the first and starts none.
std::vector<HashtagSpan> findHashtags(std::wstring_view text) {
  std::vector<HashtagSpan> spans;
  bool boundary = true;
  bool inside = false;
  std::size_t start = 0;
  // Runs one step past the end, where the NUL closes a tag that reaches the end of the text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const wchar_t c = i < text.size() ? text[i] : L'\0';
    if (!inside) {
      if (c == L'#') {
        if (boundary) {
          inside = true;
          start = i;
        }
        boundary = false;
      } else {
        boundary = !isTagCharacter(c);
      }
    } else if (c != L'\0' && isTagCharacter(c)) {
      continue;
    } else if (c == L'#') {
      inside = false;  // cancelled; this "#" starts nothing
      boundary = false;
    } else {
      // The span includes the "#", so a tag needs at least two characters: "#ab" counts, "#a" does
      // not.
      if (i - start >= 3) spans.push_back({start, i});
      boundary = true;
      inside = false;
    }
  }
  return spans;
}

std::vector<std::wstring> tagsFromDescription(std::wstring_view description) {
  std::vector<std::wstring> tags;
  // For "Warm #pad" the span is 5 to 9, and the substring from 6 of length 3 is "pad". Repeated
  // tags are kept.
  for (const auto& s : findHashtags(description))
    tags.emplace_back(description.substr(s.start + 1, s.end - s.start - 1));
  return tags;
}

// A line such as "2:" sets the minimum prefix length for the entries after it; "bass/sub/low" is
// the name "bass" with two aliases. Entries before the first such line get 0.
std::vector<TagEntry> parseTagList(std::string_view utf8) {
  std::vector<TagEntry> tags;
  std::int32_t minimum = 0;
  for (const std::wstring& raw : split(fromUtf8(utf8), L'\n', true, true)) {
    const std::wstring line = trim(raw);
    if (line.empty()) continue;
    if (line.back() == L':') {
      minimum = std::stoi(line, nullptr, 10);  // throws when the line does not begin with a number
      continue;
    }
    std::vector<std::wstring> parts = split(line, L'/', true, true);
    if (parts.empty()) continue;
    TagEntry entry;
    entry.name = parts.front();
    entry.aliases.assign(parts.begin() + 1, parts.end());
    entry.minimumPrefixLength = minimum;
    tags.push_back(std::move(entry));
  }
  return tags;
}

std::vector<TagEntry> loadTagList() {
  const Resource* r = Resource::get(L"tags.txt");
  return r == nullptr ? std::vector<TagEntry>{} : parseTagList(r->data());
}

std::vector<std::wstring> suggestTags(const std::vector<TagEntry>& tags, std::wstring_view prefix) {
  const std::wstring lower = toLower(prefix);
  const auto length = static_cast<std::int32_t>(lower.size());
  std::vector<std::wstring> result;
  for (const auto& t : tags) {
    if (t.minimumPrefixLength > length) break;
    if (startsWith(t.name, lower)) result.push_back(t.name);
  }
  for (const auto& t : tags) {
    // Aliases need one character more than names: with minimum 2, "ba" can match a name, but an
    // alias needs three.
    if (t.minimumPrefixLength >= length) break;
    const bool alias = std::any_of(t.aliases.begin(), t.aliases.end(), [&](const std::wstring& a) { return startsWith(a, lower); });
    if (alias && std::find(result.begin(), result.end(), t.name) == result.end()) result.push_back(t.name);
  }
  return result;
}

std::vector<std::wstring> matchTags(const std::vector<TagEntry>& tags, std::wstring_view text) {
  const std::wstring lower = toLower(text);
  std::vector<std::wstring> result;
  for (const auto& t : tags) {
    bool mentioned = contains(lower, t.name);
    for (const auto& a : t.aliases) mentioned = mentioned || contains(lower, a);
    // Offers tags mentioned in plain words but not yet written as hashtags: "deep sub" can suggest
    // "bass" through its alias, while a text with "#bass" does not.
    if (mentioned && !contains(lower, L"#" + t.name)) result.push_back(t.name);
  }
  return result;
}

}  // namespace corvessa
