/*
 * Delays a sample stream through a circular buffer, adding zeros until enough input has been
 * stored. The input is written before the output is read, so dst may equal src.
 */
#include <corvessa/dsp/KnotletDsp.h>

#include <algorithm>
#include <cstring>

namespace corvessa {

void LatencyBuffer::write(const float* src, std::int32_t n) {
  std::int32_t pos = writePos;
  for (std::int32_t done = 0; done < n;) {
    const std::int32_t run = std::min(n - done, capacity - pos);
    std::memcpy(buffer.data() + pos, src + done, sizeof(float) * static_cast<std::size_t>(run));
    done += run;
    pos = (pos + run) % capacity;
  }
  writePos = pos;
}

void LatencyBuffer::process(float* dst, const float* src, std::int32_t n, bool inputSilent) {
  if (delay == 0 || (inputSilent && tail == 0)) {
    if (dst != nullptr && dst != src) std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(n));
    // Clearing both counters makes a later restart begin with zeros instead of old buffer content.
    filled = tail = 0;
    return;
  }
  const std::int32_t p = writePos;
  write(src, n);
  if (dst != nullptr) {
    const std::int32_t zeros = filled < delay ? std::min(delay - filled, n) : 0;
    std::fill_n(dst, zeros, 0.0f);
    // The second modulo lifts negative positions: p 2, delay 4, capacity 8 and no zeros give -2,
    // then 6.
    std::int32_t readPos = ((p - delay + zeros) % capacity + capacity) % capacity;
    for (std::int32_t i = zeros; i < n; ++i) {
      dst[i] = buffer[static_cast<std::size_t>(readPos)];
      if (++readPos == capacity) readPos = 0;
    }
  }
  tail = inputSilent ? std::max(tail - n, 0) : delay;
  if (filled < kFilledLimit) addFilled(n);
}

}  // namespace corvessa
