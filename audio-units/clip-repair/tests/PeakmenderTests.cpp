/*
 * Runs Peakmender as a host would: the component is registered from its bundle, instantiated, fed
 * through a render callback and read through properties. Harness holds one such unit, and a test
 * that renders has to initialise it first, then render, then query. Expected audio is worked out
 * from the input signal, the 2560-frame delay and the headroom gain. The last test goes past the
 * harness and calls the bundle's exported entry point directly.
 */
#include "ClipSignals.h"
#include "VLClip.h"

#include <vlaudio/AUGraph.h>
#include <vlaudio/AUPlugInDispatch.h>
#include <vlplatform/Bundle.h>
#include <vlaudio/AudioUnitRegistration.h>
#include <vlunits/Peakmender.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace cliptest;

namespace {


// The static makes registration happen once per process, however many harnesses ask for the
// component. The expectation is checked on each call, so a failed registration shows up in each
// test that needs the unit.
AudioComponent peakmender() {
  static const bool registered =
      vl::au::registerAudioUnitsInBundle(VL_APP_CONTENTS_DIR "/Resources/audio units/Peakmender.component") > 0;
  EXPECT_TRUE(registered);
  return AudioComponentFindNext(nullptr, &vl::peakmender::kDescription);
}

// One Peakmender fed by a render callback from per-channel signals and pulled in blocks.
class Harness {
 public:
  // Leaves the unit uninitialised, so a test can query it in that state or set it up further.
  // Empty channel vectors are valid and play as silence.
  explicit Harness(std::vector<std::vector<float>> channels, double rate = 44100) : channels_(std::move(channels)) {
    EXPECT_EQ(AudioComponentInstanceNew(peakmender(), &unit), noErr);
    const auto format = makeFloatFormat(rate, UInt32(channels_.size()), false);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format), noErr);
    // The callback keeps a raw pointer to this harness, so the object must stay at its address for
    // as long as the unit lives.
    AURenderCallbackStruct cb{&Harness::feed, this};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
  }
  ~Harness() { AudioComponentInstanceDispose(unit); }

  // Renders `frames` frames (whole 512-frame blocks) and appends them to `output`.
  void render(std::size_t frames) {
    // Keeps what earlier calls produced, so two renders in a row leave one continuous output.
    output.resize(channels_.size());
    std::vector<std::byte> storage(AudioBufferListSize(UInt32(channels_.size())));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    // Rounds up to whole blocks: 32560 frames take 64 blocks, which is 32768 frames.
    for (std::size_t done = 0; done < frames; done += 512) {
      list->mNumberBuffers = UInt32(channels_.size());
      // A null mData asks the unit to supply its own buffer. The render call writes its pointers
      // into the list, so the entries are cleared before each block.
      for (UInt32 c = 0; c < list->mNumberBuffers; ++c) list->mBuffers[c] = {1, 0, nullptr};
      AudioUnitRenderActionFlags flags = 0;
      // A failed ASSERT leaves render() alone; the calling test goes on with a shorter output.
      ASSERT_EQ(AudioUnitRender(unit, &flags, &ts_, 0, 512, list), noErr);
      for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
        const auto* d = static_cast<const float*>(list->mBuffers[c].mData);
        output[c].insert(output[c].end(), d, d + 512);
      }
      ts_.mSampleTime += 512;
    }
  }

  // The size query has to come first: it sizes the vector here, and it also sets how many entries
  // the unit will copy. `writable` starts as true so that the false has to come from the unit.
  template <typename T>
  std::vector<T> listProperty(AudioUnitPropertyID id) {
    UInt32 size = 0;
    Boolean writable = true;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, kAudioUnitScope_Global, 0, &size, &writable), noErr);
    EXPECT_FALSE(writable);
    std::vector<T> values(size / sizeof(T));
    EXPECT_EQ(AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, values.data(), &size), noErr);
    EXPECT_EQ(size, values.size() * sizeof(T));
    return values;
  }

  UInt32 count() {
    // Starts at 99 so that a count of 0 must have been written by the unit.
    UInt32 n = 99, size = sizeof n;
    EXPECT_EQ(AudioUnitGetProperty(unit, kPeakmenderPeakCount, kAudioUnitScope_Global, 0, &n, &size), noErr);
    return n;
  }

  AudioUnit unit = nullptr;
  std::vector<std::vector<float>> output;

 private:
  static OSStatus feed(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* io) {
    auto* self = static_cast<Harness*>(refCon);
    for (UInt32 c = 0; c < io->mNumberBuffers; ++c) {
      auto* d = static_cast<float*>(io->mBuffers[c].mData);
      for (UInt32 i = 0; i < frames; ++i) {
        const std::size_t n = self->position_ + i;
        // Silence follows the end of the signal, which pushes its last samples out of the delay
        // line.
        d[i] = n < self->channels_[c].size() ? self->channels_[c][n] : 0.0f;
      }
    }
    // All channels read from the same position, so it moves once per callback, after the last
    // channel is filled.
    self->position_ += frames;
    return noErr;
  }

  std::vector<std::vector<float>> channels_;
  std::size_t position_ = 0;
  AudioTimeStamp ts_;
};

TEST(Peakmender, ParameterTable) {
  Harness h(std::vector<std::vector<float>>(2));
  struct Row {
    AudioUnitParameterID id;
    const char* name;
    AudioUnitParameterUnit unit;
    float min, max, def;
  };
  // The ids, ranges and defaults are written out rather than taken from the header, so a change to
  // what hosts see fails here.
  const Row rows[] = {{0, "Headroom", kAudioUnitParameterUnit_Decibels, 0, 10, 1.5f},
                      {1, "Threshold", kAudioUnitParameterUnit_Percent, 95, 100, 99.7f}};
  for (const auto& r : rows) {
    AudioUnitParameterInfo info;
    UInt32 size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, r.id, &info,
                                   &size),
              noErr);
    EXPECT_STREQ(info.name, r.name);
    EXPECT_STREQ(CFStringGetCStringPtr(info.cfNameString, kCFStringEncodingUTF8), r.name);
    EXPECT_EQ(info.unit, r.unit);
    EXPECT_EQ(info.minValue, r.min);
    EXPECT_EQ(info.maxValue, r.max);
    EXPECT_EQ(info.defaultValue, r.def);
    EXPECT_EQ(info.flags, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                              kAudioUnitParameterFlag_HasCFNameString);
    AudioUnitParameterValue v = 0;
    ASSERT_EQ(AudioUnitGetParameter(h.unit, r.id, kAudioUnitScope_Global, 0, &v), noErr);
    EXPECT_EQ(v, r.def);
  }
  AudioUnitParameterInfo info;
  UInt32 size = sizeof info;
  // Id 2 is the first one past the table. The next check asks for a valid id in the wrong scope.
  EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 2, &info, &size),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, &size),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitGetPropertyInfo(h.unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0,
                                     nullptr, nullptr),
            kAudioUnitErr_InvalidProperty);
}

// Two rates show that the delay is fixed in frames, not in seconds: about 58.0 ms at 44100 Hz and
// 53.3 ms at 48000 Hz. The tail starts at 1 so that the 0 must come from the unit.
TEST(Peakmender, LatencyIs2560FramesAndTailIsZero) {
  for (double rate : {44100.0, 48000.0}) {
    Harness h(std::vector<std::vector<float>>(2), rate);
    Float64 latency = 0, tail = 1;
    UInt32 size = sizeof latency;
    ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size),
              noErr);
    EXPECT_DOUBLE_EQ(latency, 2560.0 / rate);
    ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &tail, &size),
              noErr);
    EXPECT_EQ(tail, 0.0);
  }
}

// The peaks live in state made by the first Process call, so until then the count and both list
// sizes have to be 0, not an error.
TEST(Peakmender, NoPeaksBeforeTheFirstRender) {
  Harness h(std::vector<std::vector<float>>(2));
  EXPECT_EQ(h.count(), 0u);
  for (AudioUnitPropertyID id : {kPeakmenderPeakPositions, kPeakmenderPeakTimes}) {
    UInt32 size = 1;
    ASSERT_EQ(AudioUnitGetPropertyInfo(h.unit, id, kAudioUnitScope_Global, 0, &size, nullptr), noErr);
    EXPECT_EQ(size, 0u);
  }
  UInt32 value = 1;
  EXPECT_EQ(AudioUnitSetProperty(h.unit, kPeakmenderPeakCount, kAudioUnitScope_Global, 0, &value, sizeof value),
            kAudioUnitErr_PropertyNotWritable);
}

TEST(Peakmender, StereoPeaksAreListedPerChannelSortedWithPositionsFromTimes) {
  // The right channel clips a little later than the left, so the kernels' lists interleave.
  const auto left = clip(sine(30000, 150, 1.2, 44100, 0.0), 1.0f);
  // At 150 Hz a period is 294 frames, so a phase of 0.4 rad shifts this channel by about 19 frames
  // against the left one.
  const auto right = clip(sine(30000, 150, 1.2, 44100, 0.4), 1.0f);
  Harness h({left, right});
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  // A clipped run is examined when it reaches the far end of the delay line, so 2560 more frames
  // are needed for the runs near the end of the signal to be counted.
  h.render(30000 + VLClip::kDelay);

  const UInt32 n = h.count();
  const auto positions = h.listProperty<UInt64>(kPeakmenderPeakPositions);
  const auto times = h.listProperty<Float64>(kPeakmenderPeakTimes);
  // Keeps the comparisons below from passing on empty lists. The signal has about 204 half cycles
  // per channel, so the real count lies far above this.
  ASSERT_GT(n, 10u);
  ASSERT_EQ(positions.size(), n);
  ASSERT_EQ(times.size(), n);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // Each half cycle clips in both channels: listed twice, once per channel.
  EXPECT_EQ(n % 2, 0u);
  // Exact equality holds because the unit cuts the same product to a whole frame in the same way.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(positions[i], UInt64(times[i] * 44100.0));
  // Same signal in both channels (a mono file): every peak twice with the same time.
  Harness mono({left, left});
  ASSERT_EQ(AudioUnitInitialize(mono.unit), noErr);
  mono.render(30000 + VLClip::kDelay);
  const auto monoTimes = mono.listProperty<Float64>(kPeakmenderPeakTimes);
  ASSERT_EQ(monoTimes.size(), n);
  // The list is sorted, so equal times from the two channels sit side by side.
  for (std::size_t i = 0; i < monoTimes.size(); i += 2) EXPECT_EQ(monoTimes[i], monoTimes[i + 1]);
  EXPECT_EQ(mono.output[0], mono.output[1]);
}

// The 0.8 peaks stay below the detection level, which is about 0.997 at the default threshold, so
// no run is found and the samples may only be delayed and scaled.
TEST(Peakmender, UnclippedAudioComesOutDelayedAndScaledInBothChannels) {
  const auto left = sine(5000, 300, 0.8), right = sine(5000, 500, -0.5);
  Harness h({left, right});
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  h.render(8192);
  // Computed with the same steps as in VLClipProcess, about 0.841, so the outputs can be compared
  // exactly instead of within a tolerance.
  const float g = float(std::pow(10.0, -1.5 / 20.0));
  for (std::size_t i = 0; i < 8192; ++i) {
    // The signal occupies output frames 2560 to 7559; the silence before and after it must be
    // exactly 0.
    const bool inside = i >= VLClip::kDelay && i - VLClip::kDelay < 5000;
    ASSERT_EQ(h.output[0][i], inside ? left[i - VLClip::kDelay] * g : 0.0f) << i;
    ASSERT_EQ(h.output[1][i], inside ? right[i - VLClip::kDelay] * g : 0.0f) << i;
  }
  EXPECT_EQ(h.count(), 0u);
}

TEST(Peakmender, ResetKeepsPeaksAndHistoryAndParametersApplyFromTheFirstRender) {
  const auto signal = clip(sine(20000, 200, 1.2), 1.0f);
  Harness once({signal, signal});
  ASSERT_EQ(AudioUnitInitialize(once.unit), noErr);
  // The reference: 40 blocks in one go, without a reset or a parameter change. The other harness
  // renders the same length as two halves of 20 blocks.
  once.render(20480);

  Harness split({signal, signal});
  ASSERT_EQ(AudioUnitInitialize(split.unit), noErr);
  split.render(10240);
  const UInt32 halfway = split.count();
  // Without a peak by now, the check after the reset would prove nothing.
  ASSERT_GT(halfway, 0u);
  ASSERT_EQ(AudioUnitReset(split.unit, kAudioUnitScope_Global, 0), noErr);
  EXPECT_EQ(split.count(), halfway);
  // Changing the headroom now does not reach the running states.
  ASSERT_EQ(AudioUnitSetParameter(split.unit, vl::peakmender::kParameterHeadroom, kAudioUnitScope_Global, 0, 6.0f, 0),
            noErr);
  split.render(10240);
  // A headroom of 6 dB would bring the gain down from about 0.841 to 0.501, and a cleared delay
  // line would leave a gap of silence; either would show as a difference here.
  EXPECT_EQ(split.output, once.output);
  EXPECT_EQ(split.count(), once.count());

  // Uninitialising drops the kernels; the new ones take the new headroom.
  ASSERT_EQ(AudioUnitUninitialize(split.unit), noErr);
  EXPECT_EQ(split.count(), 0u);
}

// Looks the two functions up by their exported names, then drives the entry point by selector:
// open, get a parameter, ask for the version, close.
TEST(Peakmender, BundleExportsTheFactoryAndTheSelectorEntry) {
  auto bundle = vl::bundle::Bundle::open(VL_APP_CONTENTS_DIR "/Resources/audio units/Peakmender.component");
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->function("PeakmenderFactory"), nullptr);
  auto entry = bundle->function<OSStatus(vl::au::ComponentParameters*, void*)>("PeakmenderEntry");
  ASSERT_NE(entry, nullptr);
  // Open fills this with the instance, and the later calls pass it back to reach the same one.
  void* storage = nullptr;
  vl::au::ComponentParameters p;
  p.what = vl::au::kComponentOpenSelect;
  ASSERT_EQ(entry(&p, &storage), noErr);
  p = {};
  p.what = kAudioUnitGetParameterSelect;
  AudioUnitParameterValue threshold = 0;
  // The slots follow the argument order of AudioUnitGetParameter: id, scope, element, address of
  // the result. Slots 1 and 2 stay 0 from the reset above, which means the global scope and
  // element 0.
  p.params[0] = vl::peakmender::kParameterThreshold;
  p.params[3] = reinterpret_cast<std::uintptr_t>(&threshold);
  EXPECT_EQ(entry(&p, &storage), noErr);
  EXPECT_EQ(threshold, 99.7f);
  p = {};
  p.what = vl::au::kComponentVersionSelect;
  // The version comes back as the return value itself, so a nonzero result is the right answer
  // here and not an error.
  EXPECT_EQ(entry(&p, &storage), 0x10000);
  p.what = vl::au::kComponentCloseSelect;
  EXPECT_EQ(entry(&p, &storage), noErr);
}

}  // namespace
