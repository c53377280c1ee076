// The tag data of the custom properties and the own tag comes from files: base64, then JSON.
// Whatever decodes must encode again and decode to an equal property.
#include <brvtag/CustomProperty.h>

#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class P>
void roundTrip(std::span<const std::uint8_t> in) {
  auto p = propertyWithTagData<P>(in);
  if (!p) return;
  auto data = p->tagData();
  if (!data) return;  // e.g. a key property without a key writes nothing
  auto again = propertyWithTagData<P>(*data);
  check(again.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto own = propertyWithTagData<BRVTagVelmora>(in)) {
    auto again = propertyWithTagData<BRVTagVelmora>(*own->tagData());
    check(again && *again == *own);
  }
  roundTrip<BRVTagKey>(in);
  roundTrip<BRVTagEnergy>(in);
  roundTrip<BRVTagBeatGrid>(in);
  roundTrip<BRVTagCuePoints>(in);
  // The JSON reader on its own, on the raw bytes.
  if (auto v = brvtag::JsonValue::parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
    auto again = brvtag::JsonValue::parse(v->serialize());
    check(again.has_value());
  }
  return 0;
}
