#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hashtags in preset descriptions, and the tag vocabulary ("tags.txt") with the two lookups the
// editor's tag completion uses.
namespace corvessa {

struct HashtagSpan {
  std::size_t start;  // the "#"
  std::size_t end;    // just after the last character
  friend bool operator==(const HashtagSpan&, const HashtagSpan&) = default;
};

struct TagEntry {
  std::wstring name;
  std::vector<std::wstring> aliases;
  std::int32_t minimumPrefixLength = 0;
};

bool isTagCharacter(wchar_t c);
std::vector<HashtagSpan> findHashtags(std::wstring_view text);
std::vector<std::wstring> tagsFromDescription(std::wstring_view description);
// Parses the vocabulary text; a group line without a leading number throws.
std::vector<TagEntry> parseTagList(std::string_view utf8);
// The vocabulary from the bundle resource "tags.txt".
std::vector<TagEntry> loadTagList();
std::vector<std::wstring> suggestTags(const std::vector<TagEntry>& tags, std::wstring_view prefix);
std::vector<std::wstring> matchTags(const std::vector<TagEntry>& tags, std::wstring_view text);

}  // namespace corvessa
