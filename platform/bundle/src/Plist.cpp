/*
 * Turns property list XML into Value trees and back. Reading runs from readFile through parse,
 * which checks the XML and finds the first element under <plist>, to Reader, which walks the
 * elements recursively and stops at the first error. Writing runs from writeFile through write to
 * writeValue, which visits the stored type and recurses into dictionaries and arrays. Failures
 * come back as an empty optional or false, with a message in the caller's error string if one was
 * given. Numbers are read and written independently of the process locale.
 */
#include <vlplatform/Plist.h>

#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::plist {
namespace {

// Bounds the recursion of Reader::read, and so its stack use on hostile nesting. The outermost
// value has depth 0, so 257 levels pass and the next one fails.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxFileSize = 64u << 20;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character in acc and emits a byte whenever eight are there. For "/w==" the
// values 63 and 48 make the 12 bits 0xFF0: the top eight give 255, and the four left over are
// dropped.
std::optional<Data> decodeBase64(std::string_view text) {
  std::array<int, 256> table;
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[std::uint8_t(kBase64[i])] = i;
  Data out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    // Data is often wrapped and indented in the file, so white space may stand anywhere, even
    // after the padding.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = table[std::uint8_t(c)];
    // Once a '=' was seen, only more '=' or white space may follow; "QQ==QQ" is refused.
    if (v < 0 || padding) return std::nullopt;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the low eight bits, which cuts off the bits of acc that were already
      // emitted.
      out.push_back(std::uint8_t(acc >> bits));
    }
  }
  return out;
}

// Every three bytes become four characters, and a rest of one or two bytes is filled up with '='.
// The bytes 1 to 5 give "AQID" for the first three and "BAU=" for the last two.
std::string encodeBase64(const Data& data) {
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
  // fewer than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < data.size()) {
    std::uint32_t v = data[i] << 16;
    if (i + 1 < data.size()) v |= data[i + 1] << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(std::uint8_t(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(std::uint8_t(s.back()))) s.remove_suffix(1);
  return s;
}

// Reads one tree. The error belongs to the whole walk, so use a fresh Reader for each document.
struct Reader {
  std::string error;

  std::optional<Value> fail(const pugi::xml_node& node, const std::string& what) {
    // The innermost failure is the one reported; the levels above just pass the empty result on.
    if (error.empty()) error = what + (node ? " (element <" + std::string(node.name()) + ">)" : std::string());
    return std::nullopt;
  }

  // The element name alone decides the type of the result: <real>1</real> gives a double,
  // <integer>1</integer> an integer.
  std::optional<Value> read(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) return fail(node, "nesting too deep");
    const std::string_view name = node.name();
    if (name == "dict") {
      Dictionary dict;
      for (auto child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (std::string_view(child.name()) != "key") return fail(child, "expected <key> in <dict>");
        // The value is the next element after the key; text nodes between them are stepped over.
        auto valueNode = child.next_sibling();
        while (valueNode && valueNode.type() != pugi::node_element) valueNode = valueNode.next_sibling();
        if (!valueNode) return fail(child, "key without value");
        auto value = read(valueNode, depth + 1);
        if (!value) return std::nullopt;
        // If a key occurs twice, the later value wins.
        dict.insert_or_assign(std::string(child.text().get()), std::move(*value));
        // Moves past the value, so that the loop's own step lands on the next key.
        child = valueNode;
      }
      return Value(std::move(dict));
    }
    if (name == "array") {
      Array array;
      for (auto child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto value = read(child, depth + 1);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    if (name == "string") return Value(std::string(node.text().get()));
    if (name == "integer") {
      const auto text = trimmed(node.text().get());
      std::int64_t v = 0;
      const char* begin = text.data();
      // std::from_chars takes a minus sign but no plus sign, so a leading '+' is skipped here.
      if (!text.empty() && text.front() == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), v);
      // The whole text must be used up: "12x" stops at the x and fails. A number beyond 64 bits,
      // such as 9223372036854775808, fails through ec.
      if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return fail(node, "bad integer");
      return Value(v);
    }
    if (name == "real") {
      const std::string text(trimmed(node.text().get()));
      if (text.empty()) return fail(node, "bad real");
      // strtod follows the C locale for the decimal point only when the locale is "C":
      // parse with a stream imbued with the classic locale instead.
      std::istringstream in(text);
      in.imbue(std::locale::classic());
      double v = 0;
      in >> v;
      // Reaching the end of the text proves that nothing follows the number. Streams do not read
      // "nan" or "inf", so those spellings are matched by hand; an overflow such as 1e999 matches
      // none of them and is refused.
      if (in.fail() || !in.eof()) {
        if (text == "nan") v = std::nan("");
        else if (text == "inf" || text == "+infinity") v = INFINITY;
        else if (text == "-inf" || text == "-infinity") v = -INFINITY;
        else return fail(node, "bad real");
      }
      return Value(v);
    }
    if (name == "true") return Value(true);
    if (name == "false") return Value(false);
    if (name == "data") {
      auto data = decodeBase64(node.text().get());
      if (!data) return fail(node, "bad base64 data");
      return Value(std::move(*data));
    }
    if (name == "date") return Value(Date{std::string(trimmed(node.text().get()))});
    return fail(node, "unknown element");
  }
};

// Enough for element content, the only place it is used; inside attributes quotes would need
// escaping too.
void escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// Appends the value at the given indent, one tab per level, and ends it with a newline.
void writeValue(std::string& out, const Value& value, int indent) {
  const std::string tabs(std::size_t(indent), '\t');
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // A Value that holds nothing has no element of its own; it is written as an empty string
          // and reads back as one.
          out += tabs + "<string></string>\n";
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          if (v.empty()) {
            out += tabs + "<dict/>\n";
            return;
          }
          out += tabs + "<dict>\n";
          for (const auto& [key, item] : v) {
            out += tabs + "\t<key>";
            escape(out, key);
            out += "</key>\n";
            writeValue(out, item, indent + 1);
          }
          out += tabs + "</dict>\n";
        } else if constexpr (std::is_same_v<T, Array>) {
          if (v.empty()) {
            out += tabs + "<array/>\n";
            return;
          }
          out += tabs + "<array>\n";
          for (const auto& item : v) writeValue(out, item, indent + 1);
          out += tabs + "</array>\n";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += tabs + "<string>";
          escape(out, v);
          out += "</string>\n";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += tabs + "<integer>" + std::to_string(v) + "</integer>\n";
        } else if constexpr (std::is_same_v<T, double>) {
          std::ostringstream s;
          s.imbue(std::locale::classic());
          // 17 significant digits are enough for any double to read back exactly, though 0.1
          // appears as 0.10000000000000001.
          s.precision(17);
          s << v;
          out += tabs + "<real>" + s.str() + "</real>\n";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += tabs + (v ? "<true/>\n" : "<false/>\n");
        } else if constexpr (std::is_same_v<T, Data>) {
          out += tabs + "<data>" + encodeBase64(v) + "</data>\n";
        } else if constexpr (std::is_same_v<T, Date>) {
          out += tabs + "<date>" + v.iso8601 + "</date>\n";
        }
      },
      value.storage());
}

}  // namespace

std::optional<std::int64_t> Value::integer() const {
  if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
  // A double counts as an integer only if it is whole: 3.0 gives 3, 3.5 gives nothing. The bound
  // lies just below 2^63, about 9.223e18, beyond which the cast would be undefined.
  if (auto d = std::get_if<double>(&v_); d && std::isfinite(*d) && std::trunc(*d) == *d &&
                                         std::fabs(*d) < 9.2e18)
    return std::int64_t(*d);
  return std::nullopt;
}

// Integers convert as well, but beyond 2^53 they may be rounded.
std::optional<double> Value::real() const {
  if (auto d = std::get_if<double>(&v_)) return *d;
  if (auto i = std::get_if<std::int64_t>(&v_)) return double(*i);
  return std::nullopt;
}

std::optional<bool> Value::boolean() const {
  if (auto b = std::get_if<bool>(&v_)) return *b;
  if (auto i = std::get_if<std::int64_t>(&v_)) return *i != 0;
  return std::nullopt;
}

// Null both for a missing key and for a value that is not a dictionary. The pointer refers to the
// entry itself, so it lasts only as long as that entry.
const Value* Value::find(std::string_view key) const {
  const auto* d = dictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

// An entry of another type gives the fallback too, just like a missing one; numbers are not turned
// into text.
std::string Value::stringAt(std::string_view key, std::string_view fallback) const {
  const Value* v = find(key);
  const std::string* s = v ? v->string() : nullptr;
  return s ? *s : std::string(fallback);
}

std::optional<Value> parse(std::string_view xml, std::string* error) {
  pugi::xml_document doc;
  // No DTD processing: pugixml never expands external entities; parse_doctype only skips it.
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!result) {
    if (error) *error = std::string("malformed XML: ") + result.description() + " at offset " + std::to_string(result.offset);
    return std::nullopt;
  }
  auto root = doc.child("plist");
  if (!root) {
    if (error) *error = "not a property list (no <plist> element)";
    return std::nullopt;
  }
  pugi::xml_node top;
  for (auto child = root.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) {
      top = child;
      break;
    }
  if (!top) {
    if (error) *error = "empty property list";
    return std::nullopt;
  }
  Reader reader;
  auto value = reader.read(top, 0);
  if (!value && error) *error = reader.error;
  return value;
}

std::optional<Value> readFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The file was opened at its end, so the position is the size. It is checked before the buffer
  // is allocated.
  const auto size = std::size_t(in.tellg());
  if (size > kMaxFileSize) {
    if (error) *error = path + " is too large for a property list";
    return std::nullopt;
  }
  std::string text(size, '\0');
  in.seekg(0);
  in.read(text.data(), std::streamsize(size));
  std::string reason;
  auto value = parse(text, &reason);
  if (!value && error) *error = path + ": " + reason;
  return value;
}

std::string write(const Value& value) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  writeValue(out, value, 0);
  out += "</plist>\n";
  return out;
}

// Writes a temporary file and renames it over the target, so that a reader of the path sees the
// old content or the new, not half of it. The permissions are set explicitly, as mkstemp makes the
// file private to its owner.
bool writeFile(const std::string& path, const Value& value, std::string* error, unsigned permissions) {
  const std::string text = write(value);
  // In the same directory, since a rename cannot cross file systems. mkstemp replaces the X's in
  // place, so temp then holds the real name.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, mode_t(permissions & 0777));
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // The call stands before "&& ok" so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed. Syncing before the rename puts the data on disk before
  // the path refers to it.
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace vl::plist
