#pragma once

#include <brvtag/Json.h>
#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The stored form of the custom properties: compact JSON, base64-encoded with a line feed after
// every 72 characters and one at the very end (libb64's output form).
namespace brvtag {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string stringOf(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Base64 in libb64's form. Decoding is lenient: bytes outside the alphabet are skipped.
VL_EXPORT Bytes encodeBase64(std::span<const std::uint8_t> data);
VL_EXPORT Bytes decodeBase64(std::span<const std::uint8_t> text);

// Tag data to JSON value: nullopt for empty data or text that is not JSON (logged).
VL_EXPORT std::optional<JsonValue> jsonDictFromTagData(std::span<const std::uint8_t> tagData);
// JSON value to tag data: nullopt (logged) unless the value is an object or array.
VL_EXPORT std::optional<Bytes> tagDataFromJsonDict(const JsonValue& dict);

// Short printable form of bytes for log lines: <hex ...>, cut after 64 bytes.
VL_EXPORT std::string describeBytes(std::span<const std::uint8_t> data);

}  // namespace brvtag
