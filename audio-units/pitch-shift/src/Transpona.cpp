// Transpona: the pitch-shift Audio Unit. Pull-driven: it pulls its input into a buffer, runs the
// pitch engine in steps that deliver 512-frame blocks into an output buffer, and serves every
// render from the output buffer.
#include "PitchEngine.h"
#include "TwoChannelBuffer.h"

#include <vlaudio/AUBase.h>
#include <vlaudio/AUPlugInDispatch.h>
#include <vlunits/Transpona.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace vl::transpona;
using transpona::Buffer;
using transpona::PitchEngine;

// Messages go to standard output, one line each, flushed at once.
void say(const char* text, long code) {
  std::printf("%s%ld\n", text, code);
  std::fflush(stdout);
}

// One row of the table from which GetParameterInfo answers; a row's position in kParameters has to
// equal its parameter id.
struct ParameterRow {
  AudioUnitParameterID id;
  const char* name;
  AudioUnitParameterUnit unit;
  Float32 minValue, maxValue, defaultValue;
  AudioUnitParameterOptions flags;
};

constexpr auto kReadWrite = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
// GetParameterInfo uses the id as the index into this table and into names_, which the constructor
// fills in the same order. A row inserted or moved without changing the ids would describe the
// wrong parameter.
constexpr ParameterRow kParameters[] = {
    {kParameterAdjustment, "Adjustment", kAudioUnitParameterUnit_Generic, 0.1f, 10.0f, 1.0f, kReadWrite},
    {kParameterShiftMode, "Shift Mode", kAudioUnitParameterUnit_Indexed, 0.0f, 2.0f, 0.0f, kReadWrite},
    {kParameterBufferSize, "Buffer Size", kAudioUnitParameterUnit_SampleFrames, 0.0f, 10000000.0f, 0.0f,
     kAudioUnitParameterFlag_IsReadable},
};

const AUChannelInfo kChannels[] = {{2, 2}};

class Transpona final : public AUBase {
 public:
  explicit Transpona(AudioComponentInstance instance) : AUBase(instance, 1, 1) {
    SetGlobalParameter(kParameterAdjustment, 1.0f);
    SetGlobalParameter(kParameterShiftMode, 0.0f);
    // "Buffer Size" is computed on every query; the stored value only makes it a listed parameter.
    SetGlobalParameter(kParameterBufferSize, 0.0f);
    // The Create call hands ownership to this object, so each string lives until the destructor
    // releases it.
    for (const auto& p : kParameters) names_.push_back(CFStringCreateWithCString(nullptr, p.name, kCFStringEncodingUTF8));
  }
  ~Transpona() override {
    for (CFStringRef n : names_) CFRelease(n);
  }

  // Only the channel counts are checked here. The engine waits for the first Render, which reads
  // the sample rate from the input format.
  OSStatus Initialize() override {
    if (GetStreamFormat(kAudioUnitScope_Input, 0).mChannelsPerFrame != 2 ||
        GetStreamFormat(kAudioUnitScope_Output, 0).mChannelsPerFrame != 2)
      return kAudioUnitErr_FormatNotSupported;
    return noErr;
  }

  UInt32 SupportedNumChannels(const AUChannelInfo** outInfo) override {
    if (outInfo) *outInfo = kChannels;
    return 1;
  }

  OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override {
    if (scope != kAudioUnitScope_Global || id > kParameterBufferSize) return kAudioUnitErr_InvalidParameter;
    const auto& p = kParameters[id];
    FillInParameterInfo(info, p.name, names_[id], p.unit, p.minValue, p.maxValue, p.defaultValue, p.flags);
    return noErr;
  }

  OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue& outValue) override {
    if (id == kParameterBufferSize && scope == kAudioUnitScope_Global && element == 0) {
      outValue = Float32(bufferSize());
      return noErr;
    }
    return AUBase::GetParameter(id, scope, element, outValue);
  }

  OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, UInt32 offset) override {
    // The base class stores the value first because applyShift() reads both parameters back from
    // the global scope. Before the first Render there is no engine, so values are only stored;
    // Render applies them once it has created one.
    const OSStatus status = AUBase::SetParameter(id, scope, element, value, offset);
    if (status == noErr && engine_) applyShift();
    return status;
  }

  // Empties the buffers but keeps them and the engine allocated. The null checks matter because a
  // host may reset before the first Render. The pull count restarts, so the next pull is stamped
  // with sample time 0.
  OSStatus Reset(AudioUnitScope, AudioUnitElement) override {
    if (inputFifo_) inputFifo_->truncate(0);
    if (outputFifo_) outputFifo_->truncate(0);
    if (engine_) engine_->reset();
    framesPulled_ = 0;
    return noErr;
  }

  // With engine_ empty, the next Render builds the engine and all three buffers again from the
  // stream format in force by then.
  void Cleanup() override {
    engine_.reset();
    inputFifo_.reset();
    outputFifo_.reset();
    step_.reset();
  }

  bool SupportsTail() override { return true; }
  Float64 GetTailTime() override { return 0.0; }

  // The engine drops its own start delay before it delivers (see PitchEngine.h): output frame k
  // is input frame k, so the unit adds no latency to a graph.
  Float64 GetLatency() override { return 0.0; }

  // Frames beyond the request stay in outputFifo_ for the next call. With 300-frame renders and
  // 512-frame steps, the first call leaves 212; the second runs one more step, holds 724 and
  // leaves 424.
  OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp&, UInt32 frames) override {
    if (!HasInput(0)) return kAudioUnitErr_NoConnection;
    if (!engine_) {
      const auto& format = GetStreamFormat(kAudioUnitScope_Input, 0);
      int status = 0;
      engine_ = PitchEngine::create(format.mSampleRate, int(format.mChannelsPerFrame), status);
      if (!engine_) {
        say("CreateInstance returned error: ", status);
        return kAudioUnitErr_FormatNotSupported;
      }
      // These are starting sizes: appending grows a buffer when needed. A 1024-frame render makes
      // outputFifo_ grow from 512 to 1024 frames, which also keeps the later copy within its
      // capacity.
      inputFifo_ = std::make_unique<Buffer>(UInt32(engine_->maxInputNeeded()));
      outputFifo_ = std::make_unique<Buffer>(UInt32(PitchEngine::kBlock));
      step_ = std::make_unique<Buffer>(UInt32(PitchEngine::kBlock));
      applyShift();
    }

    while (outputFifo_->frames() < frames) {
      // Asked again before each step, so the engine may want a different amount every time.
      const auto need = UInt32(engine_->inputNeeded());
      while (inputFifo_->frames() < need) {
        AudioTimeStamp ts;
        // Input time, not render time: when the duration changes the two drift apart. At double
        // speed the input advances two frames for each one rendered.
        ts.mSampleTime = framesPulled_;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags pullFlags = 0;
        const UInt32 ask = std::min<UInt32>(GetMaxFramesPerSlice(), PitchEngine::kBlock);
        const OSStatus status = PullInput(0, pullFlags, ts, ask);
        if (status != noErr) {
          std::printf("PITCH: PullInput() FAILED (%ld)\n", long(status));
          std::fflush(stdout);
          return 1;
        }
        const AudioBufferList& pulled = Input(0)->GetBufferList();
        const AudioBuffer& first = pulled.mBuffers[0];
        // The byte count covers all channels of the first buffer: 4096 bytes with two interleaved
        // channels are 512 frames, as are 2048 bytes with one. A channel count of 0 is taken as 1
        // to avoid dividing by zero.
        const UInt32 got = std::min(first.mDataByteSize / (4 * std::max<UInt32>(first.mNumberChannels, 1)), ask);
        if (got == 0) {
          // A source that answers with no frames would keep this loop pulling forever.
          std::printf("PITCH: PullInput() FAILED (%ld)\n", long(kAudio_ParamError));
          std::fflush(stdout);
          return 1;
        }
        inputFifo_->addBufferListFrames(pulled, got);
        // Counts what arrived rather than what was asked for, so after a short answer the next
        // time stamp still follows on without a gap.
        framesPulled_ += got;
      }
      // Fetched inside the loop because appending above can reallocate the channel arrays.
      const float* in[2] = {inputFifo_->channel(0), inputFifo_->channel(1)};
      float* out[2] = {step_->channel(0), step_->channel(1)};
      int produced = 0;
      const int status = engine_->process(in, int(need), out, produced);
      if (status != 0) {
        say("ProcessData returned: ", status);
        return status;
      }
      // Input is dropped only after a successful step. Frames pulled beyond `need` stay at the
      // front for the next one.
      inputFifo_->removeFrames(need);
      if (produced > 0) outputFifo_->addBufferFrames(*step_, UInt32(produced));
    }

    AudioBufferList& output = Output(0)->GetBufferList();
    outputFifo_->copyToBufferList(output, frames);
    outputFifo_->removeFrames(frames);

    // The scan covers just the delivered samples, since copyToBufferList has set the byte sizes. A
    // render of zero frames is never flagged.
    bool silent = frames > 0;
    for (UInt32 b = 0; b < output.mNumberBuffers && silent; ++b) {
      const auto* d = static_cast<const float*>(output.mBuffers[b].mData);
      const UInt32 n = output.mBuffers[b].mDataByteSize / 4;
      for (UInt32 i = 0; i < n; ++i)
        if (!(d[i] == 0.0f)) {  // a NaN is not silence
          silent = false;
          break;
        }
    }
    if (silent) ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  }

 private:
  void applyShift() {
    const float a = GetGlobalParameter(kParameterAdjustment);
    // Rounds to the nearest mode: 1.4 selects mode 1, 2.6 becomes 3 and is reported as illegal.
    const long mode = std::lround(GetGlobalParameter(kParameterShiftMode));
    float stretch = 1.0f;
    if (mode == 0) {
      float pitch = a;
      if (const int status = engine_->setStretchPitchQFactor(1.0f, pitch)) say("SetStretchPitchQFactor returned: ", status);
    } else if (mode == 1 || mode == 2) {
      // Mode 1 changes speed, so duration and pitch move together: an adjustment of 2 gives
      // stretch 0.5 and pitch 2. Mode 2 changes duration alone: 2 gives stretch 2 and pitch 1.
      stretch = mode == 1 ? 1.0f / a : a;
      if (const int status = engine_->setStretchQPitchFactor(stretch, mode == 1 ? a : 1.0f))
        say("SetStretchQPitchFactor returned: ", status);
    } else {
      say("Illegal mode: ", mode);
    }
    effectiveStretch_.store(stretch, std::memory_order_relaxed);
  }

  // Input frames pulled but not yet delivered as output: inside the engine or in the output buffer.
  double bufferSize() {
    if (!engine_) return 0.0;
    double size = framesPulled_ - engine_->inputPosition();
    const float stretch = effectiveStretch_.load(std::memory_order_relaxed);
    // Converts waiting output back into input frames: at stretch 2, 256 buffered output frames
    // stand for 128 input frames.
    if (stretch != 0.0f) size += outputFifo_->frames() / stretch;
    return size;
  }

  std::unique_ptr<PitchEngine> engine_;
  std::unique_ptr<Buffer> inputFifo_, outputFifo_;
  std::unique_ptr<Buffer> step_;  // one engine step's output
  double framesPulled_ = 0;
  // Written by applyShift() and read by bufferSize(). Relaxed order is enough because no other
  // data is published through it.
  std::atomic<float> effectiveStretch_{1.0f};
  std::vector<CFStringRef> names_;
};

}  // namespace

// This factory and the selector entry below are looked up in the bundle by these exact names.
VL_EXTERN_C AudioComponentPlugInInterface* TransponaFactory(const AudioComponentDescription* description) {
  return vl::au::AUFactory<Transpona>(description);
}

VL_EXTERN_C OSStatus TransponaEntry(vl::au::ComponentParameters* params, void* storage) {
  return vl::au::AUComponentEntry<Transpona>(params, storage);
}
