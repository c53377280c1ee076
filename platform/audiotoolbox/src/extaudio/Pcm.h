#pragma once

#include <vlaudio/CoreAudioTypes.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Linear PCM in the layouts that stream descriptions allow, to and from planar doubles.
// Doubles hold every 32-bit integer and every float exactly, so a conversion between two
// formats that can both hold the samples is bit-exact.
namespace vl::audio {

struct PcmLayout {
  bool isFloat = false;
  bool bigEndian = false;
  bool interleaved = true;
  bool alignedHigh = false;
  bool isSigned = true;
  unsigned bytes = 4;     // container bytes per sample
  unsigned bits = 32;     // significant bits
  unsigned channels = 2;
  double rate = 44100;

  // Bytes of one frame in one buffer.
  unsigned bufferFrameBytes() const { return interleaved ? bytes * channels : bytes; }
  unsigned bufferCount() const { return interleaved ? 1 : channels; }

  // Nothing when the description is not linear PCM that this layer handles.
  static std::optional<PcmLayout> from(const AudioStreamBasicDescription& d);
};

// Channel samples, one vector per channel.
using Planes = std::vector<std::vector<double>>;

// Frames that fit the buffers of `list` for `layout` (0 when the list does not match the layout).
std::size_t bufferCapacity(const PcmLayout& layout, const AudioBufferList& list);
bool listMatches(const PcmLayout& layout, const AudioBufferList& list);

// Appends `frames` frames from the start of `list` to `out` (out has layout.channels planes).
void unpack(const PcmLayout& layout, const AudioBufferList& list, std::size_t frames, Planes& out);

// Writes frames [first, first + frames) of `in` (after mapping its channels to layout.channels)
// to the start of `list` and sets the byte sizes.
void pack(const PcmLayout& layout, const Planes& in, std::size_t first, std::size_t frames, AudioBufferList& list);

// Channel counts this layer converts between: equal counts, one to two (the channel is
// duplicated) and two to one (the two are averaged).
inline bool channelsConvertible(unsigned from, unsigned to) {
  return from == to || (from == 1 && to == 2) || (from == 2 && to == 1);
}

// Rate conversions this layer makes: at most 64 times up or down. Sample rates come from
// files; a file that claims 1 Hz must not make one decoded block expand into gigabytes.
inline bool ratesConvertible(double from, double to) {
  constexpr double kMaxRatio = 64;
  return from > 0 && to > 0 && to <= from * kMaxRatio && from <= to * kMaxRatio;
}

// Maps planes to `channels` planes with the rule above.
void mapChannels(Planes& planes, unsigned channels);

// Drops `frames` frames from the front of every plane.
void dropFront(Planes& planes, std::size_t frames);

}  // namespace vl::audio
