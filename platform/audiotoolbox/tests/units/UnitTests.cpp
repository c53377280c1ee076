/*
 * Drives units through the calls a host makes and checks the status codes, flags and samples that
 * come back. The fixture opens a fresh delay unit for each test; audio runs from a SignalSource
 * through its render callback and the unit into a buffer list. The order of calls matters:
 * formats, delay and callback are set first, then the unit is initialised, then rendered. The
 * closing tests cover the component registry and the string functions used to read component
 * names.
 */
#include "TestSupport.h"
#include "TestUnits.h"

#include <vlaudio/AUPlugInDispatch.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vltest;

namespace {

// Registered before any test runs, so it is the first component of the test manufacturer whatever
// order the tests run in: the registration tests load bundles of the same manufacturer.
[[maybe_unused]] const AudioComponent kTestDelayRegisteredFirst = testDelayComponent();

class UnitTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use unit() without
  // checking it.
  void SetUp() override {
    ASSERT_NE(testDelayComponent(), nullptr);
    ASSERT_NE(unit(), nullptr);
  }
  AudioUnit unit() { return handle.unit; }
  // Members are initialised in the order they are declared, so this line has to stay above
  // `handle`.
  AudioComponent registered = testDelayComponent();  // before the handle looks it up
  UnitHandle handle{kTestDelayDescription};
};

TEST_F(UnitTest, StartsWithTwoChannelNonInterleavedFloatAt44100) {
  for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output, kAudioUnitScope_Global}) {
    AudioStreamBasicDescription f;
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(unit(), kAudioUnitProperty_StreamFormat, scope, 0, &f, &size), noErr);
    EXPECT_EQ(size, sizeof f);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mFormatFlags, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
    // With non-interleaved data a frame in the format is one channel's sample, so it is 4 bytes
    // for two channels as well.
    EXPECT_EQ(f.mBytesPerFrame, 4u);
  }
}

// One property query and the status it must get; `what` names the case in a failure message.
struct StatusCase {
  const char* what;
  AudioUnitPropertyID id;
  AudioUnitScope scope;
  OSStatus expected;
};

TEST_F(UnitTest, PropertyQueriesAnswerCoreAudioStatusCodes) {
  const StatusCase cases[] = {
      {"unknown id", 64123, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty},
      {"latency outside global scope", kAudioUnitProperty_Latency, kAudioUnitScope_Input, kAudioUnitErr_InvalidScope},
      {"render callback on output", kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Output,
       kAudioUnitErr_InvalidScope},
      {"no tail on this unit", kAudioUnitProperty_TailTime, kAudioUnitScope_Global, kAudioUnitErr_InvalidProperty},
      {"no channel list", kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global,
       kAudioUnitErr_InvalidProperty},
      {"value strings", kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global,
       kAudioUnitErr_InvalidProperty},
      {"stream format of a missing scope", kAudioUnitProperty_StreamFormat, 7, kAudioUnitErr_InvalidScope},
      {"latency", kAudioUnitProperty_Latency, kAudioUnitScope_Global, noErr},
  };
  // The info call and the get call must give the same status for each row, so a property can't be
  // announced by one and refused by the other.
  for (const auto& c : cases) {
    UInt32 size = 0;
    Boolean writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit(), c.id, c.scope, 0, &size, &writable), c.expected) << c.what;
    std::byte buffer[512];
    // Set again because the info call may have written the property's own size here; the 512 bytes
    // are roomy, so that size is not the reason for a refusal.
    size = sizeof buffer;
    EXPECT_EQ(AudioUnitGetProperty(unit(), c.id, c.scope, 0, buffer, &size), c.expected) << c.what;
  }
  UInt32 value = 1;
  EXPECT_EQ(AudioUnitSetProperty(unit(), 64123, kAudioUnitScope_Global, 0, &value, sizeof value),
            kAudioUnitErr_InvalidProperty);
  // Latency can be read, as the table shows, so writing it must fail as not writable and not as an
  // unknown property.
  Float64 latency = 1;
  EXPECT_EQ(AudioUnitSetProperty(unit(), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency,
                                 sizeof latency),
            kAudioUnitErr_PropertyNotWritable);
}

TEST_F(UnitTest, ParameterCallsAnswerInvalidParameterForUnknownIds) {
  AudioUnitParameterValue v = 0;
  EXPECT_EQ(AudioUnitGetParameter(unit(), 7, kAudioUnitScope_Global, 0, &v), kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitSetParameter(unit(), 7, kAudioUnitScope_Global, 0, 1.0f, 0), kAudioUnitErr_InvalidParameter);
  // The parameter id is valid in this call and the next, so the status has to come from the scope,
  // then from the element.
  EXPECT_EQ(AudioUnitGetParameter(unit(), 0, 9, 0, &v), kAudioUnitErr_InvalidScope);
  EXPECT_EQ(AudioUnitGetParameter(unit(), 0, kAudioUnitScope_Input, 3, &v), kAudioUnitErr_InvalidElement);
  AudioUnitParameterInfo info;
  UInt32 size = sizeof info;
  // For this property the element argument carries the parameter id, so 7 is an unknown parameter
  // and not a missing element.
  EXPECT_EQ(AudioUnitGetProperty(unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 7, &info, &size),
            kAudioUnitErr_InvalidParameter);
  ASSERT_EQ(AudioUnitGetProperty(unit(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 1, &info, &size),
            noErr);
  EXPECT_STREQ(info.name, "Gain");
  EXPECT_EQ(info.maxValue, 4.0f);

  ASSERT_EQ(AudioUnitSetParameter(unit(), TestDelay::kGain, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);
  ASSERT_EQ(AudioUnitGetParameter(unit(), TestDelay::kGain, kAudioUnitScope_Global, 0, &v), noErr);
  // 0.25 has an exact binary form, so the exact comparison holds after the round trip.
  EXPECT_EQ(v, 0.25f);

  AudioUnitParameterID ids[4] = {};
  // Room for four ids goes in; the call must cut the size to the two that exist, from 16 bytes to
  // 8.
  size = sizeof ids;
  ASSERT_EQ(AudioUnitGetProperty(unit(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size),
            noErr);
  EXPECT_EQ(size, 2 * sizeof(AudioUnitParameterID));
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 1u);
}

TEST_F(UnitTest, FormatsAreCheckedAndFrozenWhileInitialised) {
  AudioStreamBasicDescription bad = makeFloatFormat(44100, 2, false);
  // Makes the format contradict itself: float samples with 16 bits per channel.
  bad.mBitsPerChannel = 16;
  EXPECT_EQ(setFormat(unit(), kAudioUnitScope_Input, bad), kAudioUnitErr_FormatNotSupported);
  // Only the input changes; the output keeps its two channels at 44100 Hz, which is what makes the
  // following initialise fail.
  EXPECT_EQ(setFormat(unit(), kAudioUnitScope_Input, makeFloatFormat(48000, 1, false)), noErr);
  // One channel in, two out: an effect needs equal counts.
  EXPECT_EQ(AudioUnitInitialize(unit()), kAudioUnitErr_FormatNotSupported);
  // The failed initialise must leave the unit uninitialised, or this format change would be
  // refused as well.
  ASSERT_EQ(setFormat(unit(), kAudioUnitScope_Output, makeFloatFormat(48000, 1, false)), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit()), noErr);
  EXPECT_EQ(setFormat(unit(), kAudioUnitScope_Output, makeFloatFormat(44100, 1, false)),
            kAudioUnitErr_PropertyNotWritable);
  Float64 rate = 0;
  UInt32 size = sizeof rate;
  ASSERT_EQ(AudioUnitGetProperty(unit(), kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, &size),
            noErr);
  // Still 48000: the refused format must not have been applied in part.
  EXPECT_EQ(rate, 48000.0);
  ASSERT_EQ(AudioUnitUninitialize(unit()), noErr);
  // The same format that was refused above is accepted once the unit is uninitialised.
  EXPECT_EQ(setFormat(unit(), kAudioUnitScope_Output, makeFloatFormat(44100, 1, false)), noErr);
}

TEST_F(UnitTest, RenderChecksItsPreconditions) {
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts;
  // AudioBufferList declares room for one buffer only, so a list of two needs storage sized for
  // it.
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, 0, nullptr};
  list->mBuffers[1] = {1, 0, nullptr};
  // The steps below lift one obstacle at a time, so each status belongs to one precondition; this
  // first render comes before initialisation.
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 512, list), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(AudioUnitInitialize(unit()), noErr);
  // Initialised now, but neither a callback nor a connection feeds the input.
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 512, list), kAudioUnitErr_NoConnection);
  // The input is still missing here, so this answer also shows that the frame count is checked
  // before input is pulled.
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 5000, list), kAudioUnitErr_TooManyFramesToProcess);
  // The unit has a single output element, 0.
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 1, 512, list), kAudioUnitErr_InvalidElement);
  // One buffer can't take the two channels of a non-interleaved output.
  list->mNumberBuffers = 1;
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 512, list), kAudio_ParamError);
}

// Records what a render notification sees: `flags` gains an entry on each call, `firstSamples`
// only after a successful render. One good render therefore adds two flags and one sample, a
// failed one two flags and no sample.
struct NotifyLog {
  std::vector<AudioUnitRenderActionFlags> flags;
  std::vector<Float32> firstSamples;
  static OSStatus notify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* io) {
    // `refCon` is the pointer given when the notification was added, here the log itself.
    auto* self = static_cast<NotifyLog*>(refCon);
    self->flags.push_back(*flags);
    // Before the render the caller's buffer pointers may still be null, and after a failed one the
    // samples mean nothing, so neither is read.
    if ((*flags & kAudioUnitRenderAction_PostRender) && !(*flags & kAudioUnitRenderAction_PostRenderError))
      self->firstSamples.push_back(static_cast<Float32*>(io->mBuffers[0].mData)[0]);
    return noErr;
  }
};

TEST_F(UnitTest, NotificationsSurroundEveryRenderAndSilenceFollowsLatency) {
  // Must come before AudioUnitInitialize, which fixes the delay; set later, the unit would run
  // with a delay of 0.
  ASSERT_EQ(AudioUnitSetParameter(unit(), TestDelay::kDelay, kAudioUnitScope_Global, 0, 100.0f, 0), noErr);
  SignalSource source;
  // 64 frames are exactly one pull, so the signal ends with pull 0. The channels differ in sign,
  // and the log looks at the first, the positive one.
  source.channels = {std::vector<Float32>(64, 0.5f), std::vector<Float32>(64, -0.5f)};
  auto cb = source.asCallback();
  ASSERT_EQ(AudioUnitSetProperty(unit(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb),
            noErr);
  ASSERT_EQ(AudioUnitInitialize(unit()), noErr);
  NotifyLog log;
  ASSERT_EQ(AudioUnitAddRenderNotify(unit(), &NotifyLog::notify, &log), noErr);

  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  AudioTimeStamp ts;
  std::vector<AudioUnitRenderActionFlags> answers;
  for (int pull = 0; pull < 4; ++pull) {
    // The list is filled in anew for each pull: a render may put its own pointers and sizes into
    // it, and null data asks the unit for its buffers again.
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, 0, nullptr};
    list->mBuffers[1] = {1, 0, nullptr};
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 64, list), noErr);
    answers.push_back(flags);
    // Moves the time on by the frames just rendered, so the pulls follow each other without a gap.
    ts.mSampleTime += 64;
  }
  // Pull 0 carries the signal; pulls 1 and 2 are silent input but still inside the 100-frame
  // memory of the delay; pull 3 starts after 128 silent frames, beyond it.
  EXPECT_EQ(answers[0] & kAudioUnitRenderAction_OutputIsSilence, 0u);
  // Input frames 0 to 63 come out as frames 100 to 163. Pull 1 covers 64 to 127 and pull 2 covers
  // 128 to 191, so both hold some signal; pull 3 covers 192 to 255 and holds none.
  EXPECT_EQ(answers[1] & kAudioUnitRenderAction_OutputIsSilence, 0u);
  EXPECT_EQ(answers[2] & kAudioUnitRenderAction_OutputIsSilence, 0u);
  EXPECT_NE(answers[3] & kAudioUnitRenderAction_OutputIsSilence, 0u);

  // Four pulls with two notifications each; the even entries come before a render and the odd ones
  // after it.
  ASSERT_EQ(log.flags.size(), 8u);
  for (std::size_t i = 0; i < log.flags.size(); i += 2) {
    EXPECT_TRUE(log.flags[i] & kAudioUnitRenderAction_PreRender);
    EXPECT_TRUE(log.flags[i + 1] & kAudioUnitRenderAction_PostRender);
  }
  // Entry 7 follows pull 3: the notification must see the silence flag that the caller gets.
  EXPECT_NE(log.flags[7] & kAudioUnitRenderAction_OutputIsSilence, 0u);
  // Post-render notifications see the rendered samples: output frame 128 is input frame 28.
  EXPECT_EQ(log.firstSamples[0], 0.0f);
  // Output frames 0 and 64 lie before frame 100, where the signal begins, so both are zeros the
  // delay line started with.
  EXPECT_EQ(log.firstSamples[1], 0.0f);
  EXPECT_EQ(log.firstSamples[2], 0.5f);
  // The log is a local and goes before the fixture's unit does, so the unit must let go of its
  // address first.
  ASSERT_EQ(AudioUnitRemoveRenderNotify(unit(), &NotifyLog::notify, &log), noErr);
}

TEST_F(UnitTest, RendersIntoCallerBuffersOrLendsItsOwn) {
  SignalSource source;
  source.channels = {std::vector<Float32>(32, 0.25f), std::vector<Float32>(32, 0.75f)};
  auto cb = source.asCallback();
  ASSERT_EQ(AudioUnitSetProperty(unit(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb),
            noErr);
  ASSERT_EQ(AudioUnitInitialize(unit()), noErr);
  // 9 is a value the source never supplies, so frames the render leaves alone can be told from
  // rendered ones.
  std::vector<Float32> left(32, 9), right(32, 9);
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  // Each buffer states its full capacity, 32 samples of 4 bytes, although only 16 frames are asked
  // for.
  list->mBuffers[0] = {1, 32 * 4, left.data()};
  list->mBuffers[1] = {1, 32 * 4, right.data()};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts;
  ASSERT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 16, list), noErr);
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(right[15], 0.75f);
  // The first frame past the 16 rendered: the unit must not write beyond the request even where
  // the buffer has room.
  EXPECT_EQ(left[16], 9.0f);
  // The size comes back as the bytes written, 64, in place of the 128 offered.
  EXPECT_EQ(list->mBuffers[0].mDataByteSize, 16u * 4);
  // A caller buffer too small for the frames is refused.
  list->mBuffers[0] = {1, 8, left.data()};
  // 8 bytes hold two samples, while 16 frames need 64 bytes. The second buffer is still large
  // enough, so the first one alone causes the refusal.
  EXPECT_EQ(AudioUnitRender(unit(), &flags, &ts, 0, 16, list), kAudio_ParamError);
}

// An effect whose processing throws its status, the way units report deep failures.
class ThrowingEffect : public AUEffectBase {
 public:
  using AUEffectBase::AUEffectBase;
  OSStatus ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList&, AudioBufferList&, UInt32) override {
    // The cast fixes the type of the exception: a handler is chosen by type, so a constant of
    // another integer type would pass by a handler for OSStatus.
    throw OSStatus(kAudio_UnimplementedError);
  }
};

TEST(UnitErrors, AThrownStatusIsTheRenderAnswerAndNotificationsSeeIt) {
  const AudioComponentDescription d{kAudioUnitType_Effect, vl::fourcc("thrw"), kTestManufacturer, 0, 0};
  // The subtype differs from the delay's, so the exact description used for the handle can't match
  // that component.
  ASSERT_NE(AudioComponentRegister(&d, nullptr, 1, &vl::au::AUFactory<ThrowingEffect>), nullptr);
  UnitHandle h(d);
  SignalSource source;
  source.channels = {std::vector<Float32>(8, 0.5f), std::vector<Float32>(8, 0.5f)};
  auto cb = source.asCallback();
  // Without input the render would stop at kAudioUnitErr_NoConnection and never reach the throwing
  // code.
  ASSERT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb),
            noErr);
  ASSERT_EQ(AudioUnitInitialize(h.unit), noErr);
  NotifyLog log;
  ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &NotifyLog::notify, &log), noErr);
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = list->mBuffers[1] = {1, 0, nullptr};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts;
  EXPECT_EQ(AudioUnitRender(h.unit, &flags, &ts, 0, 8, list), kAudio_UnimplementedError);
  ASSERT_EQ(log.flags.size(), 2u);
  // The post-render call is made despite the exception, with the error flag set, so a listener
  // still gets a closing call for each opening one.
  EXPECT_NE(log.flags[1] & kAudioUnitRenderAction_PostRenderError, 0u);
  OSStatus last = 0;
  UInt32 size = sizeof last;
  ASSERT_EQ(AudioUnitGetProperty(h.unit, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size),
            noErr);
  // The status is also kept in the unit, where a host can ask for it after the render.
  EXPECT_EQ(last, kAudio_UnimplementedError);
}

// Goes through the single entry point that takes a selector and packed arguments. `storage`
// carries the instance from call to call: open fills it, the calls between use it and close sets
// it back to null.
TEST_F(UnitTest, SelectorEntryServesTheSameUnit) {
  void* storage = nullptr;
  vl::au::ComponentParameters p;
  p.what = vl::au::kComponentOpenSelect;
  p.params[0] = 0;
  ASSERT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), noErr);
  ASSERT_NE(storage, nullptr);

  AudioUnitParameterValue v = 0;
  p = {};
  p.what = kAudioUnitGetParameterSelect;
  p.params[0] = TestDelay::kGain;
  p.params[1] = kAudioUnitScope_Global;
  // Arguments sit in the order id, scope, element, value address; slot 2, the element, stays 0
  // from the reset above.
  p.params[3] = reinterpret_cast<std::uintptr_t>(&v);
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), noErr);
  // 1 is the gain set by the constructor, so the call has reached a real TestDelay.
  EXPECT_EQ(v, 1.0f);
  // Only the id changes, so the new status can come from nothing else.
  p.params[0] = 9;
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), kAudioUnitErr_InvalidParameter);

  p = {};
  p.what = vl::au::kComponentVersionSelect;
  // For this selector the return value is the answer itself, not a status; the same goes for the
  // can-do queries below, with 1 for yes and 0 for no.
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), 0x10000);
  p.what = vl::au::kComponentCanDoSelect;
  p.params[0] = std::uintptr_t(kAudioUnitRenderSelect);
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), 1);
  p.params[0] = 0x55;
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), 0);
  p.what = vl::au::kComponentCloseSelect;
  EXPECT_EQ(vl::au::AUComponentEntry<TestDelay>(&p, &storage), noErr);
  EXPECT_EQ(storage, nullptr);
}

TEST(Registry, FindsComponentsByDescriptionWithWildcards) {
  ASSERT_NE(testDelayComponent(), nullptr);
  const AudioComponentDescription generic{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
  EXPECT_NE(AudioComponentFindNext(nullptr, &generic), nullptr);
  // A zero field matches anything, so only the manufacturer counts. Other tests add components of
  // the same manufacturer, and the expected result relies on the delay being registered first.
  const AudioComponentDescription anyTest{0, 0, kTestManufacturer, 0, 0};
  EXPECT_EQ(AudioComponentFindNext(nullptr, &anyTest), testDelayComponent());
  const AudioComponentDescription missing{kAudioUnitType_Effect, vl::fourcc("none"), kTestManufacturer, 0, 0};
  EXPECT_EQ(AudioComponentFindNext(nullptr, &missing), nullptr);
  // Registration needs a full description and a factory.
  const AudioComponentDescription partial{kAudioUnitType_Effect, 0, kTestManufacturer, 0, 0};
  // Zero is the wildcard of a search, so a component can't be registered with it as its subtype.
  EXPECT_EQ(AudioComponentRegister(&partial, nullptr, 1, &vl::au::AUFactory<TestDelay>), nullptr);
  EXPECT_EQ(AudioComponentRegister(&kTestDelayDescription, nullptr, 1, nullptr), nullptr);

  CFStringRef name = nullptr;
  ASSERT_EQ(AudioComponentCopyName(testDelayComponent(), &name), noErr);
  // The pointer belongs to the string, so the name is released only after the comparison.
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "Test: Delay");
  CFRelease(name);
}

TEST(CFStringTest, CopiesOutOnlyWhenTheBufferFits) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "Headroom", kCFStringEncodingUTF8);
  EXPECT_EQ(CFStringGetLength(s), 8);
  // One byte short: the eight letters need nine bytes with the terminator.
  char small[8];
  EXPECT_FALSE(CFStringGetCString(s, small, sizeof small, kCFStringEncodingUTF8));
  // `small` starts uninitialised, so this terminator was written by the failing call, which leaves
  // an empty string and no cut-off text.
  EXPECT_EQ(small[0], '\0');
  char fits[9];
  EXPECT_TRUE(CFStringGetCString(s, fits, sizeof fits, kCFStringEncodingUTF8));
  EXPECT_STREQ(fits, "Headroom");
  // CFRetain adds a second reference, so the text must survive the first release; the second
  // balances the retain and ends the string's life.
  CFStringRef t = CFRetain(s);
  CFRelease(s);
  EXPECT_STREQ(CFStringGetCStringPtr(t, kCFStringEncodingUTF8), "Headroom");
  CFRelease(t);
}

}  // namespace
