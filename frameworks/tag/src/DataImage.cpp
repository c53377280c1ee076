#include <brvtag/DataImage.h>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <mutex>

namespace {

constexpr const char* kLensMakeKey = "Exif.Photo.LensMake";

void quietExiv2() {  // and ready for use from any thread
  // Exiv2 reports every oddity of a picture on standard error; the marker is best effort.
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();  // exiv2 asks for this once before use from several threads
  });
}

// Opens the picture with its metadata read; nullptr when the bytes are no picture exiv2 knows.
// (Exiv2 0.27 hands out std::auto_ptr; it is moved into a unique_ptr at once.)
std::unique_ptr<Exiv2::Image> openImage(const brvtag::Bytes& data) {
  quietExiv2();
  if (data.empty()) return nullptr;
  try {
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(data.data(), long(data.size())).release());
    if (image) image->readMetadata();
    return image;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::optional<std::string> BRVTagDataImage::lensMake() const {
  auto image = openImage(imageData_);
  if (!image) return std::nullopt;
  try {
    Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey(kLensMakeKey));
    if (it == exif.end()) return std::nullopt;
    return it->toString();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void BRVTagDataImage::setLensMake(const std::optional<std::string>& value) {
  auto image = openImage(imageData_);
  if (!image) return;
  try {
    Exiv2::ExifData exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey(kLensMakeKey));
    const std::optional<std::string> current =
        it == exif.end() ? std::nullopt : std::optional<std::string>(it->toString());
    if (current == value) return;
    if (value)
      exif[kLensMakeKey] = *value;
    else
      exif.erase(it);
    image->setExifData(exif);
    // Only the metadata is rewritten; the picture's own bytes stay as they are, so a JPEG cover
    // loses nothing each time it is marked (a fresh encoding would lose quality at every mark).
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return;
    const long size = io.size();
    brvtag::Bytes out(std::size_t(size > 0 ? size : 0));
    if (size <= 0 || io.read(out.data(), size) != size) {
      io.close();
      return;
    }
    io.close();
    imageData_ = std::move(out);
  } catch (const std::exception&) {
    // The picture keeps its bytes when the new encoding cannot be made.
  }
}

bool BRVTagDataImage::isOriginalImage() const { return lensMake() == std::string(originalLensMakeString); }
bool BRVTagDataImage::isCustomImage() const { return lensMake() == std::string(customizedLensMakeString); }

void BRVTagDataImage::setIsOriginalImage(bool value) {
  if (value == isOriginalImage()) return;
  setLensMake(value ? std::optional<std::string>(originalLensMakeString) : std::nullopt);
}

void BRVTagDataImage::setIsCustomImage(bool value) {
  if (value == isCustomImage()) return;
  setLensMake(value ? std::optional<std::string>(customizedLensMakeString) : std::nullopt);
}
