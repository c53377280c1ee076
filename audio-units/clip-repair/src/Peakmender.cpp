// Peakmender: the Audio Unit around the clipped-peak repair routine, one VLClip per channel.
#include "VLClip.h"

#include <vlaudio/AUEffectBase.h>
#include <vlaudio/AUPlugInDispatch.h>
#include <vlunits/Peakmender.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace vl::peakmender;

// The constructor and GetParameterInfo both read these two defaults, so the value a fresh unit
// runs with and the default it reports to hosts stay the same.
constexpr Float32 kDefaultHeadroom = 1.5f;
constexpr Float32 kDefaultThreshold = 99.7f;

class Peakmender;

// Repairs one channel. GetParameter on the base reads the owning unit's values, and all signal
// memory sits in the VLClip, so channels share nothing here.
class PeakmenderKernel final : public AUKernelBase {
 public:
  explicit PeakmenderKernel(AUEffectBase& unit) : AUKernelBase(unit) {}

  // The state is made at the first call, with the parameters in force then; it lives until the
  // kernel is destroyed (uninitialisation), so a reset keeps the peaks and the delay line.
  void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&) override {
    const Float32 headroom = GetParameter(kParameterHeadroom);
    const Float32 threshold = GetParameter(kParameterThreshold);
    // The rate given here turns frame counts into peak times in seconds. GetProperty multiplies by
    // the unit's rate to get positions back, so the two rates must agree.
    if (!state_) state_ = VLClipInit(GetSampleRate(), headroom, threshold);
    VLClipProcess(*state_, source, destination, int(frames));
  }
  void Reset() override {}

  // Null until the first Process call, which callers have to check.
  const VLClip* state() const { return state_.get(); }

 private:
  std::unique_ptr<VLClip> state_;
};

class Peakmender final : public AUEffectBase {
 public:
  explicit Peakmender(AudioComponentInstance instance) : AUEffectBase(instance, false) {
    SetParameter(kParameterHeadroom, kDefaultHeadroom);
    SetParameter(kParameterThreshold, kDefaultThreshold);
  }
  // The names come from a Create call, so the unit owns one reference to each and gives it up
  // here.
  ~Peakmender() override {
    CFRelease(headroomName_);
    CFRelease(thresholdName_);
  }

  // Both parameters exist in the global scope alone. The flags leave out
  // kAudioUnitParameterFlag_CFNameRelease, so a host must not release the name it receives: the
  // unit still owns it.
  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;
    constexpr auto flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                           kAudioUnitParameterFlag_HasCFNameString;
    switch (id) {
      case kParameterHeadroom:
        FillInParameterInfo(info, "Headroom", headroomName_, kAudioUnitParameterUnit_Decibels, 0, 10,
                            kDefaultHeadroom, flags);
        return noErr;
      case kParameterThreshold:
        FillInParameterInfo(info, "Threshold", thresholdName_, kAudioUnitParameterUnit_Percent, 95, 100,
                            kDefaultThreshold, flags);
        return noErr;
      default:
        return kAudioUnitErr_InvalidParameter;
    }
  }

  OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           UInt32& outDataSize, bool& outWritable) override {
    switch (id) {
      case kPeakmenderPeakCount:
        outDataSize = sizeof(UInt32);
        outWritable = false;
        return noErr;
      case kPeakmenderPeakPositions:
      case kPeakmenderPeakTimes:
        // Rendering may add peaks between this size query and the read that follows, so the count
        // promised to the caller is remembered. With 3 peaks the size is 24 bytes, as UInt64 and
        // Float64 both take 8; if 5 exist by the time of the read, GetProperty still copies 3.
        measured_ = peakTimes().size();
        outDataSize = UInt32(8 * measured_);
        outWritable = false;
        return noErr;
      default:
        return AUEffectBase::GetPropertyInfo(id, scope, element, outDataSize, outWritable);
    }
  }

  OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       void* outData) override {
    switch (id) {
      case kPeakmenderPeakCount:
        *static_cast<UInt32*>(outData) = UInt32(peakTimes().size());
        return noErr;
      case kPeakmenderPeakPositions: {
        const double rate = GetSampleRate();
        std::vector<UInt64> positions;
        // The product is cut to a whole frame: 0.5 s at 44100 Hz gives position 22050.
        for (double t : peakTimes()) positions.push_back(UInt64(t * rate));
        // Peak times arrive channel after channel, so they need sorting. Sorting before the cut to
        // measured_ means a caller with a short buffer gets the earliest peaks. Positions grow
        // with times, so entry i of both lists describes the same peak.
        std::sort(positions.begin(), positions.end());
        // The caller sized its buffer from the last size query.
        std::memcpy(outData, positions.data(), 8 * std::min(positions.size(), measured_));
        return noErr;
      }
      case kPeakmenderPeakTimes: {
        std::vector<Float64> times = peakTimes();
        std::sort(times.begin(), times.end());
        std::memcpy(outData, times.data(), 8 * std::min(times.size(), measured_));
        return noErr;
      }
      default:
        return AUEffectBase::GetProperty(id, scope, element, outData);
    }
  }

  OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* inData,
                       UInt32 inDataSize) override {
    // The range test relies on the three property ids being consecutive, 64000 to 64002.
    if (id >= kPeakmenderPeakCount && id <= kPeakmenderPeakTimes) return kAudioUnitErr_PropertyNotWritable;
    return AUEffectBase::SetProperty(id, scope, element, inData, inDataSize);
  }

  // At 44100 Hz this is 2560 / 44100, about 58 ms. It holds for any headroom, as VLClipProcess
  // keeps the same delay when the headroom is 0.
  Float64 GetLatency() override { return VLClip::kDelay / GetSampleRate(); }
  bool SupportsTail() override { return true; }
  // The delayed frames are reported as latency, not as tail.
  Float64 GetTailTime() override { return 0.0; }

  // peakTimes() casts the kernels back to PeakmenderKernel without a check, so this must not
  // return another type.
  std::unique_ptr<AUKernelBase> NewKernel() override { return std::make_unique<PeakmenderKernel>(*this); }

 private:
  // The kernels' times concatenated in kernel order (kernels without a state add nothing).
  std::vector<double> peakTimes() const {
    // Left {0.1, 0.3} and right {0.2} give {0.1, 0.3, 0.2}. A peak found at the same time in two
    // channels stays in twice.
    std::vector<double> all;
    for (const auto& k : Kernels())
      if (const auto* kernel = static_cast<const PeakmenderKernel*>(k.get()); kernel && kernel->state())
        all.insert(all.end(), kernel->state()->peakTimes.begin(), kernel->state()->peakTimes.end());
    return all;
  }

  CFStringRef headroomName_ = CFStringCreateWithCString(nullptr, "Headroom", kCFStringEncodingUTF8);
  CFStringRef thresholdName_ = CFStringCreateWithCString(nullptr, "Threshold", kCFStringEncodingUTF8);
  // Entries promised by the last size query, shared by the position and time lists. It starts at
  // 0, so a read with no query before it copies nothing.
  std::size_t measured_ = 0;
};

}  // namespace

// Hosts look up this function and PeakmenderEntry by name in the bundle, so both names are part of
// the unit's interface.
VL_EXTERN_C AudioComponentPlugInInterface* PeakmenderFactory(const AudioComponentDescription* description) {
  return vl::au::AUFactory<Peakmender>(description);
}

VL_EXTERN_C OSStatus PeakmenderEntry(vl::au::ComponentParameters* params, void* storage) {
  return vl::au::AUComponentEntry<Peakmender>(params, storage);
}
