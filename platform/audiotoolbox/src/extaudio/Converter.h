/*
 * Declares the interface behind every converter handle and its linear PCM implementation. The C
 * functions call through the virtual methods, so another kind of converter needs only its own
 * subclass with fill and reset.
 */
#pragma once

#include "Fifo.h"
#include "Pcm.h"
#include "Resampler.h"

#include <vlaudio/AudioConverter.h>

#include <memory>
#include <vector>

// Every AudioConverterRef points at one of these.
struct OpaqueAudioConverter {
  // Virtual because AudioConverterDispose deletes through this base type.
  virtual ~OpaqueAudioConverter() = default;
  virtual OSStatus fill(AudioConverterComplexInputDataProc proc, void* user, UInt32* ioFrames,
                        AudioBufferList* out) = 0;
  virtual OSStatus reset() = 0;
  virtual OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* out);
  virtual OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data);
};

namespace vl::audio {

// Linear PCM to linear PCM.
class PcmConverter final : public OpaqueAudioConverter {
 public:
  static OSStatus create(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                         std::unique_ptr<PcmConverter>& out);

  OSStatus fill(AudioConverterComplexInputDataProc proc, void* user, UInt32* ioFrames, AudioBufferList* out) override;
  OSStatus reset() override;
  OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* out) override;

 private:
  // Private, so that an instance comes only from create, which has checked both formats.
  PcmConverter() = default;
  // Converts frames of the source format (already unpacked) into the fifo.
  bool push(Planes& planes, std::size_t frames);

  // The descriptions as the caller gave them, returned by getProperty; the layouts below are
  // parsed from them.
  AudioStreamBasicDescription fromDesc_{}, toDesc_{};
  PcmLayout from_, to_;
  bool resample_ = false;
  Resampler resampler_;
  // Converted frames in the target's rate and channel count, waiting to be packed.
  PlaneFifo fifo_;
  bool ended_ = false;
  std::vector<std::uint8_t> inputListStorage_;
  Planes scratch_;
};

}  // namespace vl::audio
