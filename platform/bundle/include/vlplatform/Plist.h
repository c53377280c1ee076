#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Property lists in their XML form: dictionaries, arrays, strings, integers, reals, booleans,
// data and dates. Dictionaries keep their keys sorted (as Core Foundation writes them).
namespace vl::plist {

struct Date {
  std::string iso8601;  // as written, e.g. "2024-01-31T12:00:00Z"
  bool operator==(const Date&) const = default;
};

class Value;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

class VL_EXPORT Value {
 public:
  using Storage = std::variant<std::monostate, Dictionary, Array, std::string, std::int64_t, double, bool, Data, Date>;

  Value() = default;
  Value(Dictionary d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(std::int64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Date d) : v_(std::move(d)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const Date* date() const { return std::get_if<Date>(&v_); }
  std::optional<std::int64_t> integer() const;  // integers, and reals with no fraction
  std::optional<double> real() const;           // reals and integers
  std::optional<bool> boolean() const;

  // Dictionary member, or nullptr when this is no dictionary or lacks the key.
  const Value* find(std::string_view key) const;
  // Convenience: the string at `key`, or `fallback`.
  std::string stringAt(std::string_view key, std::string_view fallback = {}) const;

  const Storage& storage() const { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

// Parses an XML property list. On failure returns nothing and, if given, sets `error` to a
// one-line description. Nesting and sizes are bounded; DTDs and entities are not expanded.
VL_EXPORT std::optional<Value> parse(std::string_view xml, std::string* error = nullptr);
VL_EXPORT std::optional<Value> readFile(const std::string& path, std::string* error = nullptr);

// Writes the XML form (version 1.0 document with Apple's DOCTYPE, tab indentation).
VL_EXPORT std::string write(const Value& value);
// Writes to `path` through a temporary file in the same folder, renamed into place, with the
// given permission bits (owner-only for files that hold personal data).
VL_EXPORT bool writeFile(const std::string& path, const Value& value, std::string* error = nullptr,
                         unsigned permissions = 0644);

}  // namespace vl::plist
