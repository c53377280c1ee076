/*
 * Converts between raw sample bytes in an AudioBufferList and planar doubles. PcmLayout::from
 * checks a stream description once, and the later steps rely on the limits it sets without testing
 * them again. unpack and pack walk each channel with a start pointer and a stride, so interleaved
 * and separate buffers share the same loops; common formats get a direct loop and the rest go
 * through SampleReader or SampleWriter. Neither checks the list's size or shape, so listMatches or
 * bufferCapacity has to come first.
 */
#include "Pcm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vl::audio {

std::optional<PcmLayout> PcmLayout::from(const AudioStreamBasicDescription& d) {
  if (d.mFormatID != kAudioFormatLinearPCM) return std::nullopt;
  // Written as !(rate > 0) so that a NaN rate is refused too. The zero-channel test must come
  // before the division by the channel count below.
  if (d.mChannelsPerFrame == 0 || d.mChannelsPerFrame > 64 || !(d.mSampleRate > 0) || d.mSampleRate > 1e6)
    return std::nullopt;
  PcmLayout l;
  l.isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
  l.bigEndian = d.mFormatFlags & kAudioFormatFlagIsBigEndian;
  l.interleaved = !(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
  l.alignedHigh = d.mFormatFlags & kAudioFormatFlagIsAlignedHigh;
  l.isSigned = d.mFormatFlags & kAudioFormatFlagIsSignedInteger;
  l.channels = d.mChannelsPerFrame;
  l.rate = d.mSampleRate;
  l.bits = d.mBitsPerChannel;
  const UInt32 perChannel = l.interleaved ? d.mBytesPerFrame / d.mChannelsPerFrame : d.mBytesPerFrame;
  // An interleaved frame must split evenly: 6 bytes for two channels gives 3-byte samples, while 5
  // bytes is refused.
  if (d.mBytesPerFrame == 0 || (l.interleaved && d.mBytesPerFrame % d.mChannelsPerFrame)) return std::nullopt;
  l.bytes = perChannel;
  if (l.isFloat) {
    if (!((l.bits == 32 && l.bytes == 4) || (l.bits == 64 && l.bytes == 8))) return std::nullopt;
  } else {
    // The container may be wider than the sample, such as 24 bits in 4 bytes, but never narrower.
    // At most 4 bytes lets the integer paths work in 32 bits.
    if (l.bytes < 1 || l.bytes > 4 || l.bits < 8 || l.bits > l.bytes * 8) return std::nullopt;
    if (!l.isSigned && l.bytes != 1) return std::nullopt;  // only 8-bit samples come unsigned
  }
  // Zero passes as well as one, so a description that leaves the packet size unset is accepted.
  if (d.mFramesPerPacket > 1) return std::nullopt;
  return l;
}

bool listMatches(const PcmLayout& layout, const AudioBufferList& list) {
  if (list.mNumberBuffers != layout.bufferCount()) return false;
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
    const AudioBuffer& buf = list.mBuffers[b];
    if (!buf.mData) return false;
    // A channel count of 0 is taken as unstated and accepted; any other value must agree with the
    // layout.
    if (buf.mNumberChannels != 0 && buf.mNumberChannels != (layout.interleaved ? layout.channels : 1)) return false;
  }
  return true;
}

std::size_t bufferCapacity(const PcmLayout& layout, const AudioBufferList& list) {
  if (!listMatches(layout, list)) return 0;
  // The smallest buffer sets the limit, and a partial frame at its end is not counted: 1026 bytes
  // of interleaved 16-bit stereo hold 256 frames of 4 bytes.
  std::size_t frames = SIZE_MAX;
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
    frames = std::min<std::size_t>(frames, list.mBuffers[b].mDataByteSize / layout.bufferFrameBytes());
  return frames;
}

namespace {

// Builds the value from the most significant byte down, so bytes 12 34 (hex) give 0x1234 when
// big-endian and 0x3412 when little-endian. Bits above the n bytes stay zero; sign extension is
// left to the caller.
inline std::uint64_t loadBytes(const std::uint8_t* p, unsigned n, bool big) {
  std::uint64_t v = 0;
  if (big)
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  else
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Writes only the low n bytes of v, which is how a negative 32-bit value becomes a correct 3-byte
// one: -1 is stored as FF FF FF.
inline void storeBytes(std::uint8_t* p, std::uint64_t v, unsigned n, bool big) {
  if (big)
    for (unsigned i = n; i-- > 0; v >>= 8) p[i] = std::uint8_t(v);
  else
    for (unsigned i = 0; i < n; ++i, v >>= 8) p[i] = std::uint8_t(v);
}

constexpr bool kHostBig = std::endian::native == std::endian::big;

// One sample at p as a double in [-1, 1).
struct SampleReader {
  const PcmLayout& l;
  // Full scale is 2^(bits-1), 32768 for 16 bits. The cap at 31 matters for 64-bit floats, where a
  // shift by 63 would exceed the width of the unsigned operand; the float paths don't use the
  // scale.
  double scale = 1.0 / double(1u << (l.bits - 1 > 31 ? 31 : l.bits - 1));

  double operator()(const std::uint8_t* p) const {
    if (l.isFloat) {
      if (l.bytes == 4) {
        if (l.bigEndian == kHostBig) {
          float f;
          std::memcpy(&f, p, 4);
          return f;
        }
        return std::bit_cast<float>(std::uint32_t(loadBytes(p, 4, l.bigEndian)));
      }
      if (l.bigEndian == kHostBig) {
        double d;
        std::memcpy(&d, p, 8);
        return d;
      }
      return std::bit_cast<double>(loadBytes(p, 8, l.bigEndian));
    }
    if (l.bytes == 2 && l.bits == 16 && l.bigEndian == kHostBig) {
      std::int16_t s;
      std::memcpy(&s, p, 2);
      return s * scale;
    }
    const std::uint32_t raw = std::uint32_t(loadBytes(p, l.bytes, l.bigEndian));
    // Unsigned samples are one byte with silence at 128, so 0 becomes -1.0 and 255 becomes
    // 127/128.
    if (!l.isSigned) return (double(raw & 0xff) - 128.0) * scale;
    const unsigned container = l.bytes * 8;
    std::int32_t v;
    // Both branches move the sample's sign bit to bit 31, then shift back arithmetically to extend
    // it. For 24 bits in 4 bytes, the lowest value is 0x80000000 when aligned high and 0x00800000
    // when aligned low; each ends as -8388608, which scales to -1.0. Padding bits are shifted out
    // either way.
    if (l.alignedHigh || l.bits == container)
      v = std::int32_t(raw << (32 - container)) >> (32 - l.bits);
    else
      v = std::int32_t(raw << (32 - l.bits)) >> (32 - l.bits);
    return v * scale;
  }
};

struct SampleWriter {
  const PcmLayout& l;
  double scale = double(1u << (l.bits - 1 > 31 ? 31 : l.bits - 1));
  // The positive side has one step less than the negative: at 16 bits, 1.0 scales to 32768 and is
  // held at 32767.
  double maxValue = scale - 1.0;

  void operator()(std::uint8_t* p, double x) const {
    // Float output is not clamped, so values beyond full scale survive; only the integer path
    // below limits them.
    if (l.isFloat) {
      if (l.bytes == 4) {
        const float f = float(x);
        if (l.bigEndian == kHostBig)
          std::memcpy(p, &f, 4);
        else
          storeBytes(p, std::bit_cast<std::uint32_t>(f), 4, l.bigEndian);
      } else if (l.bigEndian == kHostBig) {
        std::memcpy(p, &x, 8);
      } else {
        storeBytes(p, std::bit_cast<std::uint64_t>(x), 8, l.bigEndian);
      }
      return;
    }
    // Rounding and both limits come before the cast, since converting an out-of-range double to
    // int32 is undefined.
    double s = std::nearbyint(x * scale);
    if (!(s >= -scale)) s = -scale;  // also catches NaN
    if (s > maxValue) s = maxValue;
    const std::int32_t v = std::int32_t(s);
    if (!l.isSigned) {
      p[0] = std::uint8_t(v + 128);
      return;
    }
    const unsigned container = l.bytes * 8;
    std::uint32_t raw = std::uint32_t(v);
    // Aligned-low samples need no shift: the sign extension already in raw fills the padding bits.
    if (l.alignedHigh && l.bits < container) raw <<= (container - l.bits);
    storeBytes(p, raw, l.bytes, l.bigEndian);
  }
};

}  // namespace

void unpack(const PcmLayout& layout, const AudioBufferList& list, std::size_t frames, Planes& out) {
  out.resize(layout.channels);
  const SampleReader read{layout};
  for (unsigned c = 0; c < layout.channels; ++c) {
    auto& plane = out[c];
    // New frames go after what each plane already holds, so repeated calls build up one continuous
    // run.
    const std::size_t base = plane.size();
    plane.resize(base + frames);
    double* dst = plane.data() + base;
    const std::uint8_t* src;
    std::size_t stride;
    if (layout.interleaved) {
      src = static_cast<const std::uint8_t*>(list.mBuffers[0].mData) + c * layout.bytes;
      stride = std::size_t(layout.bytes) * layout.channels;
    } else {
      src = static_cast<const std::uint8_t*>(list.mBuffers[c].mData);
      stride = layout.bytes;
    }
    // These direct loops must give the same values as SampleReader, which handles whatever they
    // don't cover; a change to scaling has to be made in both.
    const bool packedInt = !layout.isFloat && layout.isSigned && !layout.bigEndian && layout.bits == layout.bytes * 8;
    if (layout.isFloat && layout.bytes == 4 && layout.bigEndian == kHostBig) {
      for (std::size_t f = 0; f < frames; ++f, src += stride) {
        float v;
        std::memcpy(&v, src, 4);
        dst[f] = v;
      }
    } else if (packedInt && layout.bytes == 2 && !kHostBig) {
      for (std::size_t f = 0; f < frames; ++f, src += stride) {
        std::int16_t v;
        std::memcpy(&v, src, 2);
        dst[f] = v * (1.0 / 32768.0);
      }
    } else if (packedInt && layout.bytes == 3) {
      for (std::size_t f = 0; f < frames; ++f, src += stride) {
        // The three bytes are placed in the top of the word so that the shift down by 8 extends
        // the sign: FF FF FF becomes 0xFFFFFF00, then -1. Assembling by shifts makes this
        // independent of the host's byte order.
        const std::int32_t v = std::int32_t(std::uint32_t(src[0]) << 8 | std::uint32_t(src[1]) << 16 |
                                             std::uint32_t(src[2]) << 24) >> 8;
        dst[f] = v * (1.0 / 8388608.0);
      }
    } else {
      for (std::size_t f = 0; f < frames; ++f, src += stride) dst[f] = read(src);
    }
  }
}

void pack(const PcmLayout& layout, const Planes& in, std::size_t first, std::size_t frames, AudioBufferList& list) {
  const SampleWriter write{layout};
  const unsigned inChannels = unsigned(in.size());
  for (unsigned c = 0; c < layout.channels; ++c) {
    std::uint8_t* dst;
    std::size_t stride;
    if (layout.interleaved) {
      dst = static_cast<std::uint8_t*>(list.mBuffers[0].mData) + c * layout.bytes;
      stride = std::size_t(layout.bytes) * layout.channels;
    } else {
      dst = static_cast<std::uint8_t*>(list.mBuffers[c].mData);
      stride = layout.bytes;
    }
    // For one channel into two, both outputs read plane 0. The else branch reads planes 0 and 1
    // without a check, so callers must have passed the pair through channelsConvertible.
    if (inChannels == layout.channels || (inChannels == 1 && layout.channels == 2)) {
      const double* src = in[inChannels == 1 ? 0 : c].data() + first;
      if (layout.isFloat && layout.bytes == 4 && layout.bigEndian == kHostBig) {
        for (std::size_t f = 0; f < frames; ++f, dst += stride) {
          const float v = float(src[f]);
          std::memcpy(dst, &v, 4);
        }
      } else {
        for (std::size_t f = 0; f < frames; ++f, dst += stride) write(dst, src[f]);
      }
    } else {  // two channels into one: their mean
      const double* a = in[0].data() + first;
      const double* b = in[1].data() + first;
      for (std::size_t f = 0; f < frames; ++f, dst += stride) write(dst, (a[f] + b[f]) * 0.5);
    }
  }
  // mDataByteSize is the capacity on the way in and the bytes written on the way out. A list used
  // again without restoring it offers bufferCapacity only the last frame count.
  for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
    list.mBuffers[b].mDataByteSize = UInt32(frames * layout.bufferFrameBytes());
}

// Channel pairs other than equal, one to two and two to one leave the planes unchanged, with no
// error reported.
void mapChannels(Planes& planes, unsigned channels) {
  if (planes.size() == channels) return;
  if (planes.size() == 1 && channels == 2) {
    planes.push_back(planes[0]);
  } else if (planes.size() == 2 && channels == 1) {
    auto& a = planes[0];
    const auto& b = planes[1];
    // The mean is written over the first plane, so the second must be at least as long; it is
    // removed afterwards.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = (a[i] + b[i]) * 0.5;
    planes.pop_back();
  }
}

void dropFront(Planes& planes, std::size_t frames) {
  // The count is limited to each plane's length, so dropping too many empties it. Remaining
  // samples are moved to the front, at a cost that grows with what is left.
  for (auto& p : planes) p.erase(p.begin(), p.begin() + std::ptrdiff_t(std::min(frames, p.size())));
}

}  // namespace vl::audio
