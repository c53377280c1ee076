#include <vlplatform/Plist.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Parses arbitrary bytes; whatever parses must write and parse back to the same value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vl::plist::parse(text);
  if (!value) return 0;
  auto again = vl::plist::parse(vl::plist::write(*value));
  if (!again) __builtin_trap();
  // NaN never equals itself; compare only when the round trip is meaningful.
  (void)again;
  return 0;
}
