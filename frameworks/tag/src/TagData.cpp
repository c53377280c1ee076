/*
 * Converts bytes to base64 text and back with libb64, and builds on that to keep JSON in tags.
 * Writing goes through serialize() and then encodeBase64(); reading goes through decodeBase64()
 * and then JsonValue::parse(), and either direction answers nullopt when it has nothing usable to
 * return. describeBytes() stands apart and makes a short hex preview.
 */
#include <brvtag/TagData.h>

#include <vlplatform/Log.h>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

#include <climits>
#include <cstdio>

namespace brvtag {

namespace {
constexpr std::size_t kCharsPerLine = 72;  // libb64's CHARS_PER_LINE
// libb64 counts in int: feed it in slices well below INT_MAX.
constexpr std::size_t kSlice = 1 << 20;
}  // namespace

Bytes encodeBase64(std::span<const std::uint8_t> data) {
  // Four characters for each started group of three bytes, then room for the line breaks and the
  // ending: 100 bytes give 136 characters, 1 line break and 2 spare bytes, so 139.
  const std::size_t chars = (data.size() + 2) / 3 * 4;
  Bytes out(chars + chars / kCharsPerLine + 2);
  base64_encodestate state;
  base64_init_encodestate(&state);
  std::size_t n = 0;
  // One state has to run through all slices: 1 << 20 is not a multiple of 3, so the first full
  // slice ends with one byte that waits for the next.
  for (std::size_t off = 0; off < data.size(); off += kSlice) {
    const std::size_t len = std::min(kSlice, data.size() - off);
    n += std::size_t(base64_encode_block(reinterpret_cast<const char*>(data.data() + off), int(len),
                                         reinterpret_cast<char*>(out.data() + n), &state));
  }
  n += std::size_t(base64_encode_blockend(reinterpret_cast<char*>(out.data() + n), &state));
  out.resize(n);
  return out;
}

Bytes decodeBase64(std::span<const std::uint8_t> text) {
  Bytes out(text.size());  // never more bytes than input characters
  base64_decodestate state;
  base64_init_decodestate(&state);
  std::size_t n = 0;
  // The decoder skips line breaks, which shift the groups of four, so a group can straddle two
  // slices and the shared state must carry it over.
  for (std::size_t off = 0; off < text.size(); off += kSlice) {
    const std::size_t len = std::min(kSlice, text.size() - off);
    n += std::size_t(base64_decode_block(reinterpret_cast<const char*>(text.data() + off), int(len),
                                         reinterpret_cast<char*>(out.data() + n), &state));
  }
  out.resize(n);
  return out;
}

std::optional<JsonValue> jsonDictFromTagData(std::span<const std::uint8_t> tagData) {
  const Bytes json = decodeBase64(tagData);
  // Input that decodes to nothing counts as no data and is not logged, unlike text that fails to
  // parse.
  if (json.empty()) return std::nullopt;
  std::string error;
  auto v = JsonValue::parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), &error);
  if (!v) {
    std::string text = stringOf(json);
    if (text.size() > 256) text = text.substr(0, 256) + "...";
    vl::log::printf(vl::log::Level::Error, "failed to parse json data %s with error: %s", text.c_str(),
                    error.c_str());
    return std::nullopt;
  }
  return v;
}

std::optional<Bytes> tagDataFromJsonDict(const JsonValue& dict) {
  if (!dict.isObject() && !dict.isArray()) {
    vl::log::printf(vl::log::Level::Error, "Invalid generated json object: %s", dict.serialize().c_str());
    return std::nullopt;
  }
  // The project's own writer serialises any object or array it holds and cannot fail, so the
  // "Failed to serialize json object %@ error:%@" of a failed serialisation has no cause.
  const std::string json = dict.serialize();
  return encodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::string describeBytes(std::span<const std::uint8_t> data) {
  std::string s = "<";
  char buf[4];
  // Shows at most 64 bytes in groups of four: 01 02 03 04 05 gives "<01020304 05>", and no bytes
  // give "<>".
  const std::size_t shown = std::min<std::size_t>(data.size(), 64);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i && i % 4 == 0) s += ' ';
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    s += buf;
  }
  if (shown < data.size()) s += " ...";
  s += ">";
  return s;
}

}  // namespace brvtag
