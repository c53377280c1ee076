#include <vlui/FontFiles.h>

#include <cstddef>
#include <cstdint>
#include <span>

// Arbitrary bytes as a font file: a WOFF or plain font unwraps, folds its family and is written
// again, and what was written reads back; anything else is refused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ff = vl::ui::fontfile;
  const std::span<const std::uint8_t> bytes(data, size);
  auto font = ff::isWoff(bytes) ? ff::readWoff(bytes) : ff::readSfnt(bytes);
  if (!font) return 0;
  (void)ff::faceNames(*font);
  ff::foldFamily(*font);
  const auto written = ff::writeSfnt(*font);
  if (!ff::readSfnt(written)) __builtin_trap();
  return 0;
}
