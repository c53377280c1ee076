#pragma once

#include <vlaudio/CoreAudioTypes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The two-channel float buffer the pitch-shift unit keeps its input and output in: a capacity in
// frames, the number of frames filled from the front, and two channel arrays that are zero where
// unfilled. Counts beyond the stated limits are programming errors and stop the process.
namespace transpona {

class Buffer {
 public:
  explicit Buffer(UInt32 capacity) : capacity_(capacity), left_(capacity, 0.0f), right_(capacity, 0.0f) {}

  UInt32 capacity() const { return capacity_; }
  UInt32 frames() const { return frames_; }
  const float* channel(int c) const { return c == 0 ? left_.data() : right_.data(); }
  float* channel(int c) { return c == 0 ? left_.data() : right_.data(); }

  // Appends `count` frames from the front of `source` (count not above its capacity).
  UInt32 addBufferFrames(const Buffer& source, UInt32 count) {
    require(count <= source.capacity_, "addBufferFrames");
    return append(source.channel(0), source.channel(1), 1, count);
  }

  // Appends `count` frames from a list of exactly two buffers (channel i from buffer i), or from
  // one buffer holding both channels interleaved.
  UInt32 addBufferListFrames(const AudioBufferList& list, UInt32 count) {
    if (list.mNumberBuffers == 1 && list.mBuffers[0].mNumberChannels == 2) {
      const auto* d = static_cast<const float*>(list.mBuffers[0].mData);
      require(d != nullptr, "addBufferListFrames");
      return append(d, d + 1, 2, count);
    }
    require(list.mNumberBuffers == 2 && list.mBuffers[0].mData && list.mBuffers[1].mData, "addBufferListFrames");
    return append(static_cast<const float*>(list.mBuffers[0].mData), static_cast<const float*>(list.mBuffers[1].mData),
                  1, count);
  }

  // Keeps the first `count` frames and zeroes the rest.
  void truncate(UInt32 count) {
    require(count <= capacity_, "truncate");
    std::fill(left_.begin() + count, left_.end(), 0.0f);
    std::fill(right_.begin() + count, right_.end(), 0.0f);
    frames_ = count;
  }

  // Copies the first `count` frames into a list of two buffers (4 * count bytes each) or into one
  // interleaved buffer.
  void copyToBufferList(AudioBufferList& list, UInt32 count) const {
    require(count <= capacity_, "copyToBufferList");
    if (list.mNumberBuffers == 1) {
      auto* d = static_cast<float*>(list.mBuffers[0].mData);
      for (UInt32 i = 0; i < count; ++i) {
        d[2 * i] = left_[i];
        d[2 * i + 1] = right_[i];
      }
      list.mBuffers[0].mDataByteSize = 8 * count;
      return;
    }
    require(list.mNumberBuffers == 2, "copyToBufferList");
    std::copy_n(left_.begin(), count, static_cast<float*>(list.mBuffers[0].mData));
    std::copy_n(right_.begin(), count, static_cast<float*>(list.mBuffers[1].mData));
    list.mBuffers[0].mDataByteSize = list.mBuffers[1].mDataByteSize = 4 * count;
  }

  // Drops `count` frames from the front; returns the new fill.
  UInt32 removeFrames(UInt32 count) {
    require(count <= capacity_, "removeFrames");
    const UInt32 kept = count < frames_ ? frames_ - count : 0;
    // Past the old fill the channels are zero already: only the frames moved out are cleared.
    for (auto* ch : {&left_, &right_}) {
      std::copy(ch->begin() + count, ch->begin() + count + kept, ch->begin());
      std::fill(ch->begin() + kept, ch->begin() + std::max(frames_, kept), 0.0f);
    }
    frames_ = kept;
    return frames_;
  }

 private:
  static void require(bool condition, const char* operation) {
    if (!condition) {
      std::fprintf(stderr, "%s: buffer misuse\n", operation);
      std::abort();
    }
  }

  UInt32 append(const float* l, const float* r, std::size_t stride, UInt32 count) {
    while (frames_ + count > capacity_) grow(capacity_ ? capacity_ : count);
    for (UInt32 i = 0; i < count; ++i) {
      left_[frames_ + i] = l[i * stride];
      right_[frames_ + i] = r[i * stride];
    }
    frames_ += count;
    return frames_;
  }

  void grow(UInt32 by) {
    capacity_ += by;
    left_.resize(capacity_, 0.0f);
    right_.resize(capacity_, 0.0f);
  }

  UInt32 capacity_;
  UInt32 frames_ = 0;
  std::vector<float> left_, right_;
};

}  // namespace transpona
