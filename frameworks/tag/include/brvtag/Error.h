#pragma once

#include <vlplatform/Export.h>

#include <stdexcept>
#include <string>

class BRVTag;

// The tag library's error domain and the key of the failing tag.
extern "C" VL_EXPORT const char* const BRVTagErrorDomain;
extern "C" VL_EXPORT const char* const BRVTagErrorFailingTagKey;

// An error of BRVTagErrorDomain: code 1 a failed save, 1000 a Traktor export refused while
// Traktor runs, 1005 a rekordbox collection that cannot be written, 1007 one that cannot be
// opened or parsed.
struct BRVTagError {
  std::string domain = BRVTagErrorDomain;
  long code = 0;
  std::string description;
  std::string recoverySuggestion;
  std::string underlying;
  const BRVTag* failingTag = nullptr;  // BRVTagErrorFailingTagKey
};

// Calling a method a family must provide; a programming error.
class VL_EXPORT BRVTagAbstractMethodError : public std::logic_error {
 public:
  explicit BRVTagAbstractMethodError(const std::string& method)
      : std::logic_error(method + " is abstract implement it in your subclass!") {}
};
