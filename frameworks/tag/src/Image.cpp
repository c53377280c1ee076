/*
 * Decodes pictures through Qt, writes them out as PNG, and tells a picture's MIME type from its
 * first bytes. An image object is made only after a successful decode, so its other methods use
 * the picture without checking for one.
 */
#include <brvtag/Image.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <climits>
#include <string_view>

const char* const BRVTagImageDictionaryImageKey = "BRVTagImageDictionaryImageKey";
const char* const BRVTagImageDictionaryImageTypeKey = "BRVTagImageDictionaryImageTypeKey";

// Defined here so that Qt's types stay out of the header. Copies of an image share one Impl, which
// is const and so cannot change under another copy.
struct BRVTagImage::Impl {
  QImage image;
};

BRVTagImage::BRVTagImage(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
BRVTagImage::~BRVTagImage() = default;
BRVTagImage::BRVTagImage(const BRVTagImage&) = default;
BRVTagImage& BRVTagImage::operator=(const BRVTagImage&) = default;

std::optional<BRVTagImage> BRVTagImage::imageWithData(std::span<const std::uint8_t> encoded) {
  // Qt takes the length as an int, so a larger size must be refused before the cast.
  if (encoded.empty() || encoded.size() > std::size_t(INT_MAX)) return std::nullopt;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(encoded.data()), int(encoded.size())) || image.isNull())
    return std::nullopt;
  auto impl = std::make_shared<Impl>();
  impl->image = std::move(image);
  return BRVTagImage(std::move(impl));
}

int BRVTagImage::width() const { return impl_->image.width(); }
int BRVTagImage::height() const { return impl_->image.height(); }

std::optional<brvtag::Bytes> BRVTagImage::pngData() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !impl_->image.save(&buffer, "PNG")) return std::nullopt;
  return brvtag::Bytes(bytes.begin(), bytes.end());
}

// The content decides and `fallback` is used only when no signature fits: data starting FF D8 FF
// is image/jpeg whatever the fallback says.
std::string brvtag::pictureMimeType(std::span<const std::uint8_t> data, const std::string& fallback) {
  auto startsWith = [&](std::string_view signature) {
    // The size is tested first, so data shorter than a signature is never read past its end.
    return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin(),
                                                         [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
  };
  if (startsWith("\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith("\x89PNG")) return "image/png";
  if (startsWith("GIF8")) return "image/gif";
  if (startsWith("BM")) return "image/bmp";
  return fallback;
}
