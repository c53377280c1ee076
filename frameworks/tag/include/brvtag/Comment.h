#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <string>

// One comment of a tag as the families list it.
class VL_EXPORT BRVTagComment {
 public:
  bool isPrimary() const { return isPrimary_; }
  void setIsPrimary(bool v) { isPrimary_ = v; }
  const std::optional<std::string>& comment() const { return comment_; }
  // The first change records the comment held before it as the original comment.
  void setComment(std::optional<std::string> c);
  const std::optional<std::string>& originalComment() const { return originalComment_; }
  void setOriginalComment(std::optional<std::string> c) { originalComment_ = std::move(c); }
  const std::optional<std::string>& lang() const { return lang_; }
  void setLang(std::optional<std::string> l) { lang_ = std::move(l); }
  // 1 for an ID3v2 comment frame, 0 for the ID3v1 comment.
  std::int64_t tagVersion() const { return tagVersion_; }
  void setTagVersion(std::int64_t v) { tagVersion_ = v; }
  bool v1CommentMatchesv2Comment() const { return v1Matches_; }
  void setV1CommentMatchesv2Comment(bool v) { v1Matches_ = v; }

  std::string description() const;

 private:
  bool isPrimary_ = false;
  std::optional<std::string> comment_;
  std::optional<std::string> originalComment_;
  std::optional<std::string> lang_;
  std::int64_t tagVersion_ = 0;
  bool v1Matches_ = false;
};
