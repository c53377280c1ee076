#pragma once

#include <brvtag/DataImage.h>
#include <brvtag/Image.h>
#include <brvtag/TagData.h>

#include <vlplatform/Log.h>

#include <taglib/tbytevector.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

// Bytes between our buffers and TagLib's, and the conversions every family does the same way.
namespace brvtag {

inline Bytes bytesOf(const TagLib::ByteVector& v) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(v.data()),
               reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

inline TagLib::ByteVector byteVectorOf(const Bytes& b) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(b.data()), static_cast<unsigned int>(b.size()));
}

// Milliseconds of a cue time, rounded half away from zero and kept inside 32 bits.
inline std::int32_t milliseconds(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > double(INT32_MIN))) return INT32_MIN;
  if (ms >= double(INT32_MAX)) return INT32_MAX;
  return std::int32_t(ms);
}

// PNG bytes of the picture, marked as custom when asked.
inline std::optional<Bytes> pngBytes(const BRVTagImage& image, bool markAsCustom) {
  auto png = image.pngData();
  if (!png) {
    vl::log::printf(vl::log::Level::Error, "Unable to finalize the destination PNG data.");
    return std::nullopt;
  }
  if (!markAsCustom) return png;
  BRVTagDataImage record(std::move(*png));
  record.setIsCustomImage(true);
  return record.imageData();
}

}  // namespace brvtag
