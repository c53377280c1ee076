/*
 * Lets a test create an audio unit, set it up and pull a whole signal through it. BridgelingUnit
 * owns one instance of the component, which is looked up once and then shared. renderAll attaches
 * a Source as the unit's input, initializes the unit and renders slice after slice; in each slice
 * the unit calls back into the Source, whose position carries over to the next. Stream formats and
 * properties have to be set before renderAll, because it initializes the unit.
 */
#pragma once

#include "BridgeTestSupport.h"

#include <vlaudio/AudioUnit.h>
#include <vlaudio/AudioUnitRegistration.h>
#include <vlaudio/CFString.h>

#include <cstring>
#include <vector>

// Drives the Bridgeling component the way the pipeline does: found in the registry by its
// description after its bundle is registered, properties set from a file-task thread.
namespace bridgeling_test {

constexpr AudioComponentDescription kBridgelingDescription{vl::fourcc("aufx"), vl::fourcc("qarr"),
                                                           vl::fourcc("Qelt"), 0, 0};

// The static's initializer registers the bundle and searches once per process. A failed search is
// kept too, so later calls return the same null.
inline AudioComponent bridgelingComponent() {
  static AudioComponent component = [] {
    vl::au::registerAudioUnitsInBundle(BRIDGELING_COMPONENT);
    return AudioComponentFindNext(nullptr, &kBridgelingDescription);
  }();
  return component;
}

// Owns its unit and is not copyable, as two owners would dispose of the same instance. A test that
// disposes of the unit itself must set it to null, or the destructor does so again.
struct BridgelingUnit {
  BridgelingUnit() {
    EXPECT_EQ(AudioComponentInstanceNew(bridgelingComponent(), &unit), noErr);
  }
  ~BridgelingUnit() {
    if (unit) AudioComponentInstanceDispose(unit);
  }
  BridgelingUnit(const BridgelingUnit&) = delete;
  BridgelingUnit& operator=(const BridgelingUnit&) = delete;

  OSStatus setString(AudioUnitPropertyID id, const std::string& text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    OSStatus status = noErr;
    // Loading waits for the main thread, so it is set from another thread as the pipeline does.
    offMainThread([&] { status = AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &s, sizeof s); });
    CFStringRelease(s);
    return status;
  }
  UInt32 getUInt32(AudioUnitPropertyID id, OSStatus* status = nullptr) {
    // An unlikely start value, so that a read that writes nothing is not mistaken for a count or
    // switch of 0.
    UInt32 value = 12345, size = sizeof value;
    const OSStatus s = AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &value, &size);
    if (status) *status = s;
    return value;
  }
  OSStatus setUInt32(AudioUnitPropertyID id, UInt32 value) {
    return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, sizeof value);
  }
  Float64 latency() {
    // No valid latency is negative, so -1 shows a value that was not written.
    Float64 seconds = -1;
    UInt32 size = sizeof seconds;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &seconds, &size),
              noErr);
    return seconds;
  }

  AudioUnit unit = nullptr;
};

// Serves a stereo signal to the unit's input, non-interleaved or interleaved.
struct Source {
  std::vector<float> left, right;
  // Nothing here sets this back to 0, so a Source that has been rendered to its end gives silence
  // from then on.
  std::size_t position = 0;

  static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                           AudioBufferList* io) {
    auto* self = static_cast<Source*>(refCon);
    for (UInt32 k = 0; k < frames; ++k) {
      const std::size_t at = self->position + k;
      // Past the end of a channel it delivers silence, so the unit may ask for more frames than
      // there are.
      const float l = at < self->left.size() ? self->left[at] : 0.0f;
      const float r = at < self->right.size() ? self->right[at] : 0.0f;
      // One buffer means interleaved pairs: frame k goes to 2k and 2k + 1. Otherwise each channel
      // has its own buffer.
      if (io->mNumberBuffers == 1) {
        auto* data = static_cast<float*>(io->mBuffers[0].mData);
        data[2 * k] = l;
        data[2 * k + 1] = r;
      } else {
        static_cast<float*>(io->mBuffers[0].mData)[k] = l;
        static_cast<float*>(io->mBuffers[1].mData)[k] = r;
      }
    }
    self->position += frames;
    return noErr;
  }
};

inline AudioStreamBasicDescription floatFormat(double rate, bool interleaved) {
  AudioStreamBasicDescription f;
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
  if (!interleaved) f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
  f.mChannelsPerFrame = 2;
  f.mBitsPerChannel = 32;
  f.mFramesPerPacket = 1;
  // An interleaved frame holds both channels, 2 × 4 bytes. Non-interleaved sizes describe a single
  // channel's buffer.
  f.mBytesPerFrame = f.mBytesPerPacket = interleaved ? 8 : 4;
  return f;
}

// Renders the whole source through the unit in slices of `slice` frames; returns the first
// failing status or noErr, and the output channels.
inline OSStatus renderAll(AudioUnit unit, Source& source, std::vector<float>& left, std::vector<float>& right,
                          bool interleaved = false, UInt32 slice = 512) {
  // Holds a pointer to source, which must therefore outlive any rendering by the unit.
  AURenderCallbackStruct callback{&Source::callback, &source};
  OSStatus status = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                         &callback, sizeof callback);
  if (status) return status;
  if ((status = AudioUnitInitialize(unit))) return status;
  // The left channel sets the length; a shorter right channel is filled up with silence.
  const std::size_t total = source.left.size();
  left.assign(total, 0.0f);
  right.assign(total, 0.0f);
  std::vector<float> scratch(2 * slice);
  // AudioBufferList ends in an array of variable length, so the memory is sized for two buffers.
  std::vector<std::byte> listMemory(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
  AudioTimeStamp ts;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  for (std::size_t at = 0; at < total; at += slice) {
    // The last slice takes what is left: 700 frames render as 512 and 188.
    const auto frames = UInt32(std::min<std::size_t>(slice, total - at));
    if (interleaved) {
      list->mNumberBuffers = 1;
      list->mBuffers[0] = {2, UInt32(frames * 8), scratch.data()};
    } else {
      list->mNumberBuffers = 2;
      // Non-interleaved output is rendered straight into the result vectors, so there is nothing
      // to copy afterwards.
      list->mBuffers[0] = {1, UInt32(frames * 4), left.data() + at};
      list->mBuffers[1] = {1, UInt32(frames * 4), right.data() + at};
    }
    AudioUnitRenderActionFlags flags = 0;
    ts.mSampleTime = double(at);
    // On failure the slices already rendered stay in the output and the rest remains zero.
    if ((status = AudioUnitRender(unit, &flags, &ts, 0, frames, list))) return status;
    if (interleaved) {
      for (UInt32 k = 0; k < frames; ++k) {
        left[at + k] = scratch[2 * k];
        right[at + k] = scratch[2 * k + 1];
      }
    }
  }
  return noErr;
}

}  // namespace bridgeling_test
