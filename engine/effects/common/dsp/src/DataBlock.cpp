/*
 * Saves, loads and zeroes a block as raw bytes from valueBytes, so values keep the machine's own
 * byte order. Each operation holds an EditorAccess while it touches them, and fills arriving
 * meanwhile store nothing.
 */
#include <corvessa/effects/DataBlock.h>

#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <istream>
#include <ostream>
#include <thread>

namespace corvessa {

// Not recursive: a thread that already holds the block and calls this again spins forever.
void DataBlockBase::acquire(std::int32_t who) {
  // The audio thread holds the block for one fill at most: a short wait.
  while (!tryAcquire(who)) std::this_thread::yield();
}

void DataBlockBase::readState(StateReadContext& context) {
  std::istream& in = *context.in;
  {
    EditorAccess access(*this);
    const std::span<std::byte> bytes = valueBytes();
    const std::int32_t length = readInt32(in);
    if (in && length == static_cast<std::int32_t>(bytes.size())) {
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::byte{0});
    } else {
      if (length < 0) {
        in.setstate(std::ios::failbit);
      } else if (in && length > 0) {
        in.ignore(length);
        // Running out of stream in ignore sets only eofbit, so the count decides: length 5000 with
        // 10 bytes left gives 10 < 5000 and fails.
        if (in.gcount() < length) in.setstate(std::ios::failbit);
      }
      std::fill(bytes.begin(), bytes.end(), std::byte{0});
    }
  }
  // Counted before the event, so a listener already sees the new number.
  changeCounter_.fetch_add(1, std::memory_order_acq_rel);
  // Outside the access: a listener may take the block itself.
  changed.fire(*this);
}

void DataBlockBase::writeState(StateReadContext& context) {
  std::ostream& out = *context.out;
  EditorAccess access(*this);
  const std::span<std::byte> bytes = valueBytes();
  const bool any = std::any_of(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; });
  if (!any) {
    writeInt32(out, 0);
    return;
  }
  writeInt32(out, static_cast<std::int32_t>(bytes.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Leaves the ready flag, fill position and change counter alone, and fires no event.
void DataBlockBase::clear() {
  EditorAccess access(*this);
  const std::span<std::byte> bytes = valueBytes();
  std::fill(bytes.begin(), bytes.end(), std::byte{0});
}

}  // namespace corvessa
