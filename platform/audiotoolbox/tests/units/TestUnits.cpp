/*
 * Supplies the test delay's registration, an owning unit handle and the signal source that feeds
 * units under test. The source keeps its read position between callbacks, so successive pulls
 * continue through the signal and then yield zeros.
 */
#include "TestUnits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vltest {

AudioComponent testDelayComponent() {
  // The static's initialiser runs once per process, so repeated calls don't register the component
  // again.
  static AudioComponent c = [] {
    CFStringRef name = CFStringCreateWithCString(nullptr, "Test: Delay", kCFStringEncodingUTF8);
    AudioComponent registered =
        AudioComponentRegister(&kTestDelayDescription, name, 0x10000, &vl::au::AUFactory<TestDelay>);
    CFStringRelease(name);
    return registered;
  }();
  return c;
}

UnitHandle::UnitHandle(const AudioComponentDescription& d) {
  AudioComponent c = AudioComponentFindNext(nullptr, &d);
  // With no match `unit` stays null, and the destructor then has nothing to dispose.
  if (c) AudioComponentInstanceNew(c, &unit);
}

UnitHandle::~UnitHandle() {
  if (unit) AudioComponentInstanceDispose(unit);
}

OSStatus setFormat(AudioUnit unit, AudioUnitScope scope, const AudioStreamBasicDescription& f) {
  return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
}

OSStatus SignalSource::callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                                UInt32 frames, AudioBufferList* io) {
  auto* self = static_cast<SignalSource*>(refCon);
  self->pulls.push_back(frames);
  bool any = false;
  for (UInt32 i = 0; i < frames; ++i) {
    const std::size_t n = self->position + i;
    for (UInt32 c = 0; c < self->channels.size(); ++c) {
      const Float32 v = n < self->channels[c].size() ? self->channels[c][n] : 0.0f;
      any = any || n < self->channels[c].size();
      // One buffer means interleaved frames, so the source must not have more channels than that
      // buffer.
      if (io->mNumberBuffers == 1)
        static_cast<Float32*>(io->mBuffers[0].mData)[i * io->mBuffers[0].mNumberChannels + c] = v;
      else if (c < io->mNumberBuffers)
        static_cast<Float32*>(io->mBuffers[c].mData)[i] = v;
    }
  }
  self->position += frames;
  // Only a block wholly past the end is flagged: with 1000 frames in blocks of 512, the third.
  if (!any && self->flagSilenceAtEnd) *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return self->failWith;
}

std::vector<Float32> sine(std::size_t frames, double frequency, double rate, double amplitude, double phase) {
  std::vector<Float32> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = Float32(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate + phase));
  return s;
}

}  // namespace vltest
