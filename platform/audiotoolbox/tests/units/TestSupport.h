#pragma once

#include <vlaudio/AudioUnit.h>

#include <vector>

// Helpers shared by the layer's tests.
namespace vltest {

// Registers the in-process test delay once and returns it.
AudioComponent testDelayComponent();

// Owns an instance of the first component matching a description.
struct UnitHandle {
  explicit UnitHandle(const AudioComponentDescription& d);
  ~UnitHandle();
  UnitHandle(const UnitHandle&) = delete;
  UnitHandle& operator=(const UnitHandle&) = delete;
  AudioUnit unit = nullptr;
};

OSStatus setFormat(AudioUnit unit, AudioUnitScope scope, const AudioStreamBasicDescription& f);

// A render callback serving fixed channels, then silence (flagged when asked).
struct SignalSource {
  std::vector<std::vector<Float32>> channels;
  std::size_t position = 0;
  bool flagSilenceAtEnd = true;
  OSStatus failWith = noErr;
  std::vector<UInt32> pulls;
  static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                           UInt32 frames, AudioBufferList* io);
  AURenderCallbackStruct asCallback() { return {&callback, this}; }
};

std::vector<Float32> sine(std::size_t frames, double frequency, double rate, double amplitude, double phase = 0);

}  // namespace vltest
