// Update feeds as the manager reads them.
#include <brvupdate/Appcast.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto appcast = brv::parseAppcast(std::string_view(reinterpret_cast<const char*>(data), size));
  if (appcast) (void)brv::bestUpdate(*appcast, "10.1.0.1247");
  return 0;
}
