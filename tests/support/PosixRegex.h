#pragma once
// Whole-text and first-match checks with the C library's extended regular expressions. The tests
// use these in place of std::regex, whose inlined code GCC 12 reports as reading uninitialised
// members when the sanitizers instrument it.
#include <regex.h>

#include <optional>
#include <string>

namespace vl::test {

// The first match of `pattern` in `text`: the whole match, or the capture group `group`.
inline std::optional<std::string> searchExtended(const std::string& text, const std::string& pattern,
                                                 std::size_t group = 0) {
  regex_t compiled;
  if (::regcomp(&compiled, pattern.c_str(), REG_EXTENDED) != 0) return std::nullopt;
  regmatch_t matches[10];
  std::optional<std::string> found;
  if (group < 10 && ::regexec(&compiled, text.c_str(), 10, matches, 0) == 0 && matches[group].rm_so >= 0)
    found = text.substr(std::size_t(matches[group].rm_so), std::size_t(matches[group].rm_eo - matches[group].rm_so));
  ::regfree(&compiled);
  return found;
}

// Whether all of `text` matches `pattern`.
inline bool matchesExtended(const std::string& text, const std::string& pattern) {
  const auto whole = searchExtended(text, "^(" + pattern + ")$");
  return whole && whole->size() == text.size();
}

}  // namespace vl::test
