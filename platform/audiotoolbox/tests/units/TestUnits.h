/*
 * Provides a small delay effect with known arithmetic, so that tests can predict each output
 * sample. Parameter values live in the unit; Initialize copies the delay into `delay_`, which
 * sizes the line of each kernel made by NewKernel and gives the latency. A kernel reads the gain
 * once per Process call, so a gain change shows from the next call, while a delay change waits for
 * the next Initialize.
 */
#pragma once

#include <vlaudio/AUEffectBase.h>
#include <vlaudio/AUPlugInDispatch.h>

#include <vector>

// A delay effect for the layer's tests: every channel comes out `Delay` frames late (parameter 0,
// fixed when the unit is initialised) and scaled by `Gain` (parameter 1); its latency is the delay.
namespace vltest {

constexpr OSType kTestDelaySubType = vl::fourcc("tdly");
constexpr OSType kTestManufacturer = vl::fourcc("Test");
constexpr AudioComponentDescription kTestDelayDescription{kAudioUnitType_Effect, kTestDelaySubType, kTestManufacturer,
                                                          0, 0};

class TestDelay : public AUEffectBase {
 public:
  enum : AudioUnitParameterID { kDelay = 0, kGain = 1 };

  explicit TestDelay(AudioComponentInstance instance) : AUEffectBase(instance, false) {
    SetParameter(kDelay, 0);
    SetParameter(kGain, 1);
  }

  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;
    constexpr auto rw = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    switch (id) {
      case kDelay: FillInParameterInfo(info, "Delay", nullptr, kAudioUnitParameterUnit_SampleFrames, 0, 4096, 0, rw); return noErr;
      case kGain: FillInParameterInfo(info, "Gain", nullptr, kAudioUnitParameterUnit_LinearGain, 0, 4, 1, rw); return noErr;
      default: return kAudioUnitErr_InvalidParameter;
    }
  }

  // Converts frames to seconds: 100 frames at 44100 Hz are about 2.27 ms.
  Float64 GetLatency() override { return delay_ / GetSampleRate(); }

  OSStatus Initialize() override {
    // Taken before the base initialises, so that a kernel made during that call gets the new
    // length.
    delay_ = UInt32(GetParameter(kDelay));
    return AUEffectBase::Initialize();
  }

  std::unique_ptr<AUKernelBase> NewKernel() override { return std::make_unique<Kernel>(*this, delay_); }

 private:
  class Kernel : public AUKernelBase {
   public:
    Kernel(AUEffectBase& unit, UInt32 delay) : AUKernelBase(unit), line_(delay, 0.0f) {}
    void Reset() override { std::fill(line_.begin(), line_.end(), 0.0f); pos_ = 0; }
    void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool& ioSilence) override {
      const Float32 gain = GetParameter(kGain);
      for (UInt32 i = 0; i < frames; ++i) {
        Float32 x = in[i];
        // A delay of 0 leaves the line empty; the test also keeps the modulo from dividing by
        // zero.
        if (!line_.empty()) {
          // The slot gives up the sample stored one full turn ago and takes the new one: with a
          // delay of 2, inputs a, b, c come out as 0, 0, a.
          std::swap(x, line_[pos_]);
          pos_ = (pos_ + 1) % line_.size();
        }
        out[i] = x * gain;
      }
      (void)ioSilence;  // a pure delay: the base's silence rule (latency) holds for it
    }

   private:
    std::vector<Float32> line_;
    std::size_t pos_ = 0;
  };

  UInt32 delay_ = 0;
};

}  // namespace vltest
