/*
 * Reads JSON text into JsonValue trees, writes them back as compact text, and converts between the
 * scalar kinds. Parsing runs one Parser over the text: document() starts value(), which calls
 * itself through arrays and objects while a shared position moves forward. The first failure is
 * recorded and ends the whole parse, so no partial tree is returned. Whole numbers and fractions
 * are separate kinds, yet compare by value.
 */
#include <brvtag/Json.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace brvtag {

// Strings, arrays, objects and null give 0, so a caller that must tell 0 from "not a number" has
// to check the type first.
double JsonValue::toDouble() const {
  switch (type()) {
    case Type::Bool: return b_ ? 1.0 : 0.0;
    case Type::Integer: return double(i_);
    case Type::Double: return d_;
    default: return 0.0;
  }
}

std::int64_t JsonValue::toInteger() const {
  switch (type()) {
    case Type::Bool: return b_ ? 1 : 0;
    case Type::Integer: return i_;
    case Type::Double: {
      const double d = d_;
      // Out-of-range and NaN values saturate instead of being undefined.
      if (std::isnan(d)) return 0;
      // The limit is 2^63, the first double above INT64_MAX, which has no exact double of its own.
      // Hence >= and not >: 2^63 itself would already overflow the cast.
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      // Cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
      return std::int64_t(d);
    }
    default: return 0;
  }
}

// Text is never true, not even the string "true".
bool JsonValue::truthValue() const {
  switch (type()) {
    case Type::Bool: return b_;
    case Type::Integer: return i_ != 0;
    case Type::Double: return d_ != 0.0;
    default: return false;
  }
}

// Searches from the back so that the last of several equal keys wins: {"a":1,"a":2} answers 2. The
// pointer leads into this value, so it must not be used once the object is changed or gone.
// nullptr means no such key or not an object.
const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonObject* o = object();
  if (!o) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Comes before the type test so that 3 and 3.0 are equal. Writing relies on this: a Double 3.0
  // is written as "3" and read back as an Integer.
  if (a.isNumber() && b.isNumber()) return a.toDouble() == b.toDouble();
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.truthValue() == b.truthValue();
    case JsonValue::Type::String: return *a.string() == *b.string();
    case JsonValue::Type::Array: return *a.array() == *b.array();
    case JsonValue::Type::Object: return *a.object() == *b.object();
    default: return false;
  }
}

namespace {

void writeString(std::string& out, const std::string& s) {
  out += '"';
  // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be negative
  // and be escaped as control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          // Bytes from 0x80 up pass through unchanged, so the text should already be UTF-8.
          out += char(c);
        }
    }
  }
  out += '"';
}

void writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no such numbers
    out += "0";
    return;
  }
  // Below 1e15 a whole double converts to an integer exactly, so 2.0 is written "2" without a
  // fraction or exponent.
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    out += std::to_string(std::int64_t(d));
    return;
  }
  char buf[64];
  // Gives the shortest text that reads back as the same double, such as 0.1, whatever the locale.
  // It adds no closing zero, hence the append up to r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void write(std::string& out, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += v.truthValue() ? "true" : "false"; break;
    case JsonValue::Type::Integer: out += std::to_string(v.toInteger()); break;
    case JsonValue::Type::Double: writeDouble(out, v.toDouble()); break;
    case JsonValue::Type::String: writeString(out, *v.string()); break;
    case JsonValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : *v.array()) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.object()) {
        if (!first) out += ',';
        first = false;
        // Keys are escaped like string values. Repeated keys are all written, in stored order.
        writeString(out, k);
        out += ':';
        write(out, e);
      }
      out += '}';
      break;
    }
  }
}

// Recursive-descent parser with a nesting limit so that hostile input cannot exhaust the stack.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  // Accepts exactly one value with optional white space around it. `error` is written only on
  // failure. The offset is where parsing stopped: "[1 2]" fails at offset 3, at the 2 where a
  // comma or bracket was due.
  std::optional<JsonValue> document(std::string* error) {
    skipSpace();
    auto v = value(0);
    if (v) {
      skipSpace();
      // Records an error although a value was read; the test below then discards that value.
      if (pos_ != t_.size()) fail("garbage after JSON value");
    }
    if (!error_.empty()) {
      if (error) *error = error_ + " at offset " + std::to_string(pos_);
      return std::nullopt;
    }
    return v;
  }

 private:
  // The outermost value has depth 0, so values at depth 64 are still read and one at depth 65
  // fails.
  static constexpr int kMaxDepth = 64;

  void fail(const char* m) {
    // Keeps the first message, the one closest to the cause.
    if (error_.empty()) error_ = m;
  }
  void skipSpace() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
  }
  // Moves the position only on a match. It does not look at what follows: in "truex" it takes
  // "true", and the caller then trips over the x.
  bool literal(std::string_view w) {
    if (t_.substr(pos_, w.size()) == w) {
      pos_ += w.size();
      return true;
    }
    return false;
  }

  // Expects white space to be skipped already and leaves the position just behind the value. The
  // first character alone decides which kind is read. Each nullopt comes with a recorded failure.
  std::optional<JsonValue> value(int depth) {
    if (depth > kMaxDepth) {
      fail("nesting too deep");
      return std::nullopt;
    }
    if (pos_ >= t_.size()) {
      fail("unexpected end");
      return std::nullopt;
    }
    const char c = t_[pos_];
    if (c == '{') return objectValue(depth);
    if (c == '[') return arrayValue(depth);
    if (c == '"') {
      auto s = stringValue();
      if (!s) return std::nullopt;
      return JsonValue(std::move(*s));
    }
    if (literal("true")) return JsonValue(true);
    if (literal("false")) return JsonValue(false);
    if (literal("null")) return JsonValue(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    fail("unexpected character");
    return std::nullopt;
  }

  // value() calls this only on a minus sign or a digit, so the first character exists. The scan
  // checks the form and finds the end before anything is converted.
  std::optional<JsonValue> number() {
    const std::size_t start = pos_;
    if (t_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const std::size_t s = pos_;
      while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
      return pos_ - s;
    };
    // Catches a lone minus sign; the same test below refuses "1." and "1e".
    if (digits() == 0) {
      fail("bad number");
      return std::nullopt;
    }
    bool isDouble = false;
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      isDouble = true;
      if (digits() == 0) {
        fail("bad number");
        return std::nullopt;
      }
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      isDouble = true;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (digits() == 0) {
        fail("bad number");
        return std::nullopt;
      }
    }
    const char* b = t_.data() + start;
    const char* e = t_.data() + pos_;
    // Digits without a fraction or exponent become an Integer if they fit 64 bits. Otherwise they
    // go on to the double conversion: 9223372036854775808, one above INT64_MAX, becomes a Double.
    // "1.0" and "1e2" are Doubles from the start.
    if (!isDouble) {
      std::int64_t i = 0;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e) return JsonValue(i);
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e) {
      fail("bad number");
      return std::nullopt;
    }
    return JsonValue(d);  // out of range saturates to infinity, which we keep
  }

  // Each continuation byte takes six bits. U+20AC gives E2 82 AC: the top four bits (2), then 2,
  // then 2C. Surrogates do not get here, as stringValue() pairs or refuses them first.
  static void appendUtf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits, each shifting the earlier ones up by four bits. After a false,
  // the position may have moved and `out` may be half filled, so a caller must give up the parse.
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > t_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = t_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') out |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Called with the position on the opening quote; returns with it behind the closing one. Used
  // for object keys as well as values.
  std::optional<std::string> stringValue() {
    ++pos_;  // opening quote
    std::string s;
    while (pos_ < t_.size()) {
      const unsigned char c = std::uint8_t(t_[pos_++]);
      if (c == '"') return s;
      if (c < 0x20) {
        fail("control character in string");
        return std::nullopt;
      }
      if (c != '\\') {
        s += char(c);
        continue;
      }
      // The text ended right after a backslash; leaving the loop reports an unterminated string.
      if (pos_ >= t_.size()) break;
      const char e = t_[pos_++];
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) {
            fail("bad \\u escape");
            return std::nullopt;
          }
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t lo = 0;
            if (literal("\\u") && hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              fail("unpaired surrogate");
              return std::nullopt;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            fail("unpaired surrogate");
            return std::nullopt;
          }
          appendUtf8(s, cp);
          break;
        }
        default: fail("bad escape"); return std::nullopt;
      }
    }
    fail("unterminated string");
    return std::nullopt;
  }

  std::optional<JsonValue> arrayValue(int depth) {
    ++pos_;
    JsonArray a;
    skipSpace();
    // The empty array is settled here because the loop below requires a value each time round.
    // That is also why "[1,]" fails: after the comma, value() meets the bracket.
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return JsonValue(std::move(a));
    }
    for (;;) {
      skipSpace();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
      skipSpace();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == ']') {
        ++pos_;
        return JsonValue(std::move(a));
      }
      fail("expected , or ]");
      return std::nullopt;
    }
  }

  std::optional<JsonValue> objectValue(int depth) {
    ++pos_;
    JsonObject o;
    skipSpace();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      return JsonValue(std::move(o));
    }
    for (;;) {
      skipSpace();
      // Tested before stringValue(), which skips one character without looking at it. A comma
      // before the closing brace ends here too.
      if (pos_ >= t_.size() || t_[pos_] != '"') {
        fail("expected key");
        return std::nullopt;
      }
      auto k = stringValue();
      if (!k) return std::nullopt;
      skipSpace();
      if (pos_ >= t_.size() || t_[pos_] != ':') {
        fail("expected :");
        return std::nullopt;
      }
      ++pos_;
      skipSpace();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // A repeated key is kept; find() answers the last one, as the platform's JSON readers do.
      o.emplace_back(std::move(*k), std::move(*v));
      skipSpace();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == '}') {
        ++pos_;
        return JsonValue(std::move(o));
      }
      fail("expected , or }");
      return std::nullopt;
    }
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view t_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string JsonValue::serialize() const {
  std::string out;
  write(out, *this);
  return out;
}

// The parser lives only for this call, so `text` need not stay valid afterwards.
std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string* error) {
  return Parser(text).document(error);
}

}  // namespace brvtag
