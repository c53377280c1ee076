// The checkpoint archive is read from disk at every launch: any bytes must decode to a record
// (or to none) without harm, and a decoded record must survive being written and read again.
#include <vlui/Checkpoints.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = vl::ui::decodeCheckpointArchive(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  const auto again = vl::ui::decodeCheckpointArchive(vl::ui::encodeCheckpointArchive(*record));
  if (!again || again->size() != record->size()) std::abort();
  return 0;
}
