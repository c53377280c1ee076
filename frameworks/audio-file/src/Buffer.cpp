/*
 * Keeps two channels of float samples in separate arrays, with size as the capacity in frames and
 * used as the number filled. Appending goes through Grow, which enlarges both arrays before new
 * frames are copied in at used. Truncating and removing zero the frames behind the new end, and
 * copying out leaves the buffer unchanged.
 */
#include <BRVAudio/Buffer.h>

#include "Precondition.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#define BUFFER_VALID(b) BRV_REQUIRE((b) && (b)->channel[0] && (b)->channel[1])

// Adds k frames of capacity, keeping the contents; new frames are zero.
void ExpandBuffer(Buffer* buf, UInt32 k) {
  if (k == 0) return;
  for (int c = 0; c < 2; ++c) {
    auto* grown = static_cast<float*>(std::calloc(std::size_t(buf->size) + k, sizeof(float)));
    if (!grown) {
      std::fprintf(stderr, "ExpandBuffer: buffer for %u frames could not be allocated\n", buf->size + k);
      std::abort();  // continuing would write past the old arrays
    }
    // Copies the whole old capacity, not just the used frames.
    std::memcpy(grown, buf->channel[c], std::size_t(buf->size) * sizeof(float));
    std::free(buf->channel[c]);
    buf->channel[c] = grown;
  }
  // Updated only after both channels are replaced, because the loop needs the old size for each of
  // them.
  buf->size += k;
}

// Doubles the capacity until n more frames fit. With size 512, used 500 and n 600 it goes to 1024
// and then 2048. An empty buffer starts at n, as doubling zero would never end.
void Grow(Buffer* buf, UInt32 n) {
  BRV_REQUIRE(std::uint64_t(buf->used) + n <= UINT32_MAX);
  while (std::uint64_t(buf->size) < std::uint64_t(buf->used) + n) {
    UInt32 k = buf->size ? buf->size : n;
    if (std::uint64_t(buf->size) + k > UINT32_MAX) k = UINT32_MAX - buf->size;  // the count stays 32-bit
    ExpandBuffer(buf, k);
  }
}

}  // namespace

Buffer* CreateBuffer(UInt32 frames) {
  auto* buf = static_cast<Buffer*>(std::calloc(1, sizeof(Buffer)));
  if (buf) {
    buf->size = frames;
    // At least one float is requested, since calloc may return null for zero bytes and that would
    // be taken for a failure.
    buf->channel[0] = static_cast<float*>(std::calloc(std::max<std::size_t>(frames, 1), sizeof(float)));
    buf->channel[1] = static_cast<float*>(std::calloc(std::max<std::size_t>(frames, 1), sizeof(float)));
  }
  if (!buf || !buf->channel[0] || !buf->channel[1]) {
    std::printf("%s: buffer for %u frames could not be allocated\n", "Buffer *CreateBuffer(UInt32)", frames);
    // Works on a half-built buffer too: the zeroed struct leaves a missing channel null, which
    // free accepts.
    DeleteBuffer(buf);
    return nullptr;
  }
  return buf;
}

void DeleteBuffer(Buffer* buffer) {
  if (!buffer) return;
  std::free(buffer->channel[0]);
  std::free(buffer->channel[1]);
  std::free(buffer);
}

UInt32 BufferAddBufferFrames(Buffer* buf, const Buffer* addbuf, UInt32 nframes) {
  BUFFER_VALID(buf);
  BUFFER_VALID(addbuf);
  // Checked against the capacity of addbuf, not its used count, so frames beyond used can be
  // copied as well.
  BRV_REQUIRE(addbuf->size >= nframes);
  Grow(buf, nframes);
  for (int c = 0; c < 2; ++c)
    std::memcpy(buf->channel[c] + buf->used, addbuf->channel[c], std::size_t(nframes) * sizeof(float));
  buf->used += nframes;
  return buf->used;
}

UInt32 BufferAddBufferListFrames(Buffer* buf, const AudioBufferList* list, UInt32 nframes) {
  BUFFER_VALID(buf);
  BRV_REQUIRE(list);
  Grow(buf, nframes);
  // A list with one buffer fills only channel 0, yet used advances for both channels.
  const UInt32 n = std::min<UInt32>(list->mNumberBuffers, 2);
  for (UInt32 c = 0; c < n; ++c)
    std::memcpy(buf->channel[c] + buf->used, list->mBuffers[c].mData, std::size_t(nframes) * sizeof(float));
  buf->used += nframes;
  return buf->used;
}

void BufferTruncate(Buffer* buf, UInt32 offset) {
  BUFFER_VALID(buf);
  // The limit is the capacity, so an offset beyond used moves the end forward.
  BRV_REQUIRE(offset <= buf->size);
  for (int c = 0; c < 2; ++c)
    std::fill(buf->channel[c] + offset, buf->channel[c] + buf->size, 0.0f);
  buf->used = offset;
}

void BufferListCopyBufferFrames(AudioBufferList* list, const Buffer* buf, UInt32 nframes) {
  BUFFER_VALID(buf);
  BRV_REQUIRE(buf->size >= nframes);
  BRV_REQUIRE(list);
  BRV_REQUIRE(list->mNumberBuffers > 0);
  if (list->mNumberBuffers == 1) {
    AudioBuffer& out = list->mBuffers[0];
    const UInt32 n = std::min<UInt32>(out.mNumberChannels, 2);
    auto* data = static_cast<float*>(out.mData);
    // Interleaves the channels: with two of them, frame 3 of channel 1 lands at index 3 * 2 + 1 =
    // 7.
    for (UInt32 c = 0; c < n; ++c)
      for (UInt32 f = 0; f < nframes; ++f) data[std::size_t(f) * n + c] = buf->channel[c][f];
    out.mDataByteSize = nframes * n * 4;
    return;
  }
  for (int c = 0; c < 2; ++c) {
    std::memcpy(list->mBuffers[c].mData, buf->channel[c], std::size_t(nframes) * sizeof(float));
    list->mBuffers[c].mDataByteSize = nframes * 4;
  }
}

UInt32 BufferRemoveFrames(Buffer* buf, UInt32 nframes) {
  BUFFER_VALID(buf);
  BRV_REQUIRE(buf->size >= nframes);
  // Removing more frames than are used empties the buffer instead of wrapping below zero.
  const UInt32 keep = buf->used > nframes ? buf->used - nframes : 0;
  for (int c = 0; c < 2; ++c) {
    // The ranges can overlap, hence memmove. With size 8, used 5 and 2 frames removed, frames 2 to
    // 7 move to 0 to 5, and 3 to 7 are then zeroed.
    std::memmove(buf->channel[c], buf->channel[c] + nframes, std::size_t(buf->size - nframes) * sizeof(float));
    std::fill(buf->channel[c] + keep, buf->channel[c] + buf->size, 0.0f);
  }
  buf->used = keep;
  return buf->used;
}
