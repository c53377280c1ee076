#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small JSON value for the tag data of the custom properties. Objects keep their keys in
// insertion order so that what we write is the same bytes every time.
namespace brvtag {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class VL_EXPORT JsonValue {
 public:
  enum class Type { Null, Bool, Integer, Double, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : type_(Type::Bool), b_(b) {}
  JsonValue(int i) : type_(Type::Integer), i_(i) {}
  JsonValue(std::int64_t i) : type_(Type::Integer), i_(i) {}
  JsonValue(double d) : type_(Type::Double), d_(d) {}
  JsonValue(const char* s) : type_(Type::String), s_(s) {}
  JsonValue(std::string s) : type_(Type::String), s_(std::move(s)) {}
  JsonValue(JsonArray a) : type_(Type::Array), a_(std::make_shared<JsonArray>(std::move(a))) {}
  JsonValue(JsonObject o) : type_(Type::Object), o_(std::make_shared<JsonObject>(std::move(o))) {}

  Type type() const { return type_; }
  bool isNull() const { return type() == Type::Null; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Number conversions; a boolean counts as 0 or 1, anything else as 0.
  double toDouble() const;
  std::int64_t toInteger() const;
  // The truth value: booleans, non-zero numbers; everything else is false.
  bool truthValue() const;

  const std::string* string() const { return type_ == Type::String ? &s_ : nullptr; }
  const JsonArray* array() const { return type_ == Type::Array ? a_.get() : nullptr; }
  const JsonObject* object() const { return type_ == Type::Object ? o_.get() : nullptr; }

  // The value under a key of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;

  // Compact text, no whitespace; "/" inside strings is written as "\/".
  std::string serialize() const;
  // Strict parse of a whole document (UTF-8); nullopt with a message on error.
  static std::optional<JsonValue> parse(std::string_view text, std::string* error = nullptr);

  friend VL_EXPORT bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  // Plain members rather than a variant: simple, and free of GCC 12's false
  // maybe-uninitialized reports on variants of shared pointers.
  Type type_ = Type::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  double d_ = 0.0;
  std::string s_;
  std::shared_ptr<JsonArray> a_;
  std::shared_ptr<JsonObject> o_;
};

}  // namespace brvtag
