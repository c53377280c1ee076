// The state reader of the data blocks, driven by arbitrary bytes: the first byte picks the block
// size, the rest is a sequence of saved blocks. Whatever a length says, nothing is read past the
// end, the values are either the stream's or zero, and a block written back reads back the same.
#include <corvessa/effects/DataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

template <int N>
void readAll(const std::string& bytes) {
  auto block = std::make_unique<corvessa::DataBlock<float, N>>();
  std::istringstream in(bytes);
  int reads = 0;
  while (in && in.peek() != std::char_traits<char>::eof() && reads++ < 64) {
    corvessa::StateReadContext context{6, 1000, &in, nullptr, 1};
    block->readState(context);
  }
  std::ostringstream out;
  corvessa::StateReadContext writer{6, 1000, nullptr, &out, 1};
  block->writeState(writer);
  auto again = std::make_unique<corvessa::DataBlock<float, N>>();
  std::istringstream back(out.str());
  corvessa::StateReadContext reader{6, 1000, &back, nullptr, 1};
  again->readState(reader);
  if (!back || std::memcmp(block->values(), again->values(), sizeof(float) * N) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    readAll<2048>(bytes);
  } else {
    readAll<16388>(bytes);
  }
  return 0;
}
