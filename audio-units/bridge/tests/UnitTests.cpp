/*
 * Checks the audio unit from outside, through its properties, parameters and render calls, against
 * the journal kept by the test plug-ins. Most tests set a plug-in path on a fresh unit, render a
 * known signal and compare the output sample by sample with the plug-in's delay taken into
 * account. Closing a plug-in is put off to the main queue, so tests that check it drain that queue
 * first. Tests without a plug-in expect the input back unchanged.
 */
#include "UnitTestSupport.h"

#include <gmock/gmock.h>

#include <numeric>

using namespace bridgeling_test;

namespace {

// Band n's switch has the id kBand0 + n, so band 1 is 64004.
constexpr AudioUnitPropertyID kCorePath = 64000, kPresetPath = 64001, kParameterCount = 64002, kBand0 = 64003;
constexpr std::int32_t kCompensation = 20480;
constexpr int kPrimingFrames = 2205;  // 0.05 s at 44100 Hz

// Builds a bank file: a 160-byte header, zero except for two tags and the length, and then the
// chunk. The length is big-endian in the last four header bytes, so the 10 bytes of "gain state"
// give 0, 0, 0, 10 and a file of 170 bytes.
std::string bankFile(const std::string& chunk) {
  std::string file(160, '\0');
  file.replace(0, 4, "CcnK");
  file.replace(8, 4, "FBCh");
  const auto size = std::uint32_t(chunk.size());
  file[156] = char(size >> 24), file[157] = char(size >> 16), file[158] = char(size >> 8), file[159] = char(size);
  return file + chunk;
}

// Left climbs from 0 to 0.99 every 100 frames, right falls from 0 to -36/37 every 37. The opposite
// signs make swapped channels show up.
Source ramp(std::size_t frames) {
  Source s;
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s.left[i] = float(i % 100) / 100.0f;
    s.right[i] = -float(i % 37) / 37.0f;
  }
  return s;
}

using Unit = PluginFixture;

}  // namespace

TEST(BridgelingComponent, IsRegisteredFromItsBundleWithItsVersion) {
  ASSERT_NE(bridgelingComponent(), nullptr);
  UInt32 version = 0;
  ASSERT_EQ(AudioComponentGetVersion(bridgelingComponent(), &version), noErr);
  EXPECT_EQ(version, 0x10000u);
  auto bundle = vl::bundle::Bundle::open(BRIDGELING_COMPONENT);
  ASSERT_TRUE(bundle);
  for (const char* name : {"BridgelingEntry", "BridgelingFactory", "QuarrionShutdownHosts"})
    EXPECT_NE(bundle->function(name), nullptr) << name;
}

TEST_F(Unit, LoadsThePlugInWithItsPresetAndPublishesItsParameters) {
  BridgelingUnit u;
  // The preset path set first is applied as soon as the plug-in is loaded.
  writeFile(dir_.path() / "Gain.fxb", bankFile("gain state"));
  ASSERT_EQ(u.setString(kPresetPath, (dir_.path() / "Gain.fxb").string()), noErr);
  // No plug-in exists yet, so the preset can only have been remembered.
  EXPECT_TRUE(journal_.chunks.empty());
  ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_qbrd")), noErr);
  ASSERT_EQ(journal_.openThreads.size(), 1u);
  // The path was set from another thread, yet the plug-in was opened on this one, the main thread.
  EXPECT_EQ(journal_.openThreads[0], std::this_thread::get_id());
  // The preset's 10 bytes are not the 20 of a parameter chunk, so the band splitter stores them
  // and keeps its parameters.
  ASSERT_EQ(journal_.chunks.size(), 1u);
  EXPECT_EQ(std::string(journal_.chunks[0].begin(), journal_.chunks[0].end()), "gain state");

  EXPECT_EQ(u.getUInt32(kParameterCount), UInt32(kCrossoverParams));
  ASSERT_EQ(AudioUnitSetParameter(u.unit, 3, kAudioUnitScope_Global, 0, 0.375f, 0), noErr);
  AudioUnitParameterValue value = 0;
  ASSERT_EQ(AudioUnitGetParameter(u.unit, 3, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 0.375f);
  // Valid indices are 0 to 4, so the count itself is the first one refused.
  EXPECT_EQ(AudioUnitGetParameter(u.unit, kCrossoverParams, kAudioUnitScope_Global, 0, &value),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitSetParameter(u.unit, kCrossoverParams, kAudioUnitScope_Global, 0, 1.0f, 0),
            kAudioUnitErr_InvalidParameter);

  AudioUnitParameterInfo info;
  UInt32 size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size),
            noErr);
  EXPECT_STREQ(info.name, "Split 1 Frequency");
  EXPECT_EQ(info.minValue, 0.0f);
  EXPECT_EQ(info.maxValue, 1.0f);
  EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
  // A name longer than the 52-byte field is cut there and whole in the string.
  ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 4, &info, &size),
            noErr);
  const std::string longName = "Splits In Use: how many of the four split frequencies shape the bands";
  // 51 characters and the terminator fill the field; the whole name has 69.
  EXPECT_EQ(std::string(info.name), longName.substr(0, 51));
  EXPECT_EQ(std::string(CFStringGetCStringPtr(info.cfNameString, kCFStringEncodingUTF8)), longName);

  EXPECT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, &size),
            kAudioUnitErr_InvalidParameter);
  EXPECT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 99, &info, &size),
            kAudioUnitErr_InvalidParameter);
  UInt32 listSize = 0;
  Boolean writable = false;
  EXPECT_EQ(AudioUnitGetPropertyInfo(u.unit, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0,
                                     &listSize, &writable),
            kAudioUnitErr_InvalidProperty);

  // The core path reads back as set.
  CFStringRef path = nullptr;
  size = sizeof path;
  ASSERT_EQ(AudioUnitGetProperty(u.unit, kCorePath, kAudioUnitScope_Global, 0, &path, &size), noErr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(CFStringGetCStringPtr(path, kCFStringEncodingUTF8)), core("VSTPluginMain_qbrd"));
  // The read hands over a reference that the caller has to release.
  CFStringRelease(path);
}

TEST_F(Unit, RendersThroughThePlugInAfterPrimingItWithSilence) {
  BridgelingUnit u;
  ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_gain")), noErr);
  EXPECT_DOUBLE_EQ(u.latency(), kGainLatency / 44100.0);
  ASSERT_EQ(AudioUnitSetParameter(u.unit, 0, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);  // gain 0.5

  Source source = ramp(3000);
  std::vector<float> left, right;
  ASSERT_EQ(renderAll(u.unit, source, left, right), noErr);
  // The first 37 output samples are still priming silence and are not compared; output t + 37 must
  // be input t at half level. Halving is exact in floating point, so exact equality can be asked
  // for.
  for (std::size_t t = 0; t + kGainLatency < left.size(); ++t) {
    ASSERT_EQ(left[t + kGainLatency], 0.5f * source.left[t]) << t;
    ASSERT_EQ(right[t + kGainLatency], 0.5f * source.right[t]) << t;
  }
  // Priming: the note-off flush, then 2205 frames of silence in blocks of 512, then the audio.
  ASSERT_GE(journal_.blocks.size(), 5u);
  // Four blocks of 512 make 2048 frames, which leaves 157 for the fifth.
  EXPECT_THAT(std::vector<int>(journal_.blocks.begin(), journal_.blocks.begin() + 5),
              ::testing::ElementsAre(512, 512, 512, 512, kPrimingFrames - 4 * 512));
  EXPECT_EQ(journal_.eventLists.back().size(), 130u);
  // The last event list came before any block, so neither priming nor the audio after it sent
  // another.
  EXPECT_EQ(journal_.eventListBeforeBlock.back(), 0);
}

TEST_F(Unit, InterleavedStreamsGoThroughThePlugInToo) {
  for (bool withPlugIn : {false, true}) {
    BridgelingUnit u;
    if (withPlugIn) {
      ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_gain")), noErr);
    }
    const auto format = floatFormat(44100, true);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
      ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format),
                noErr);
    Source source = ramp(1024);
    std::vector<float> left, right;
    ASSERT_EQ(renderAll(u.unit, source, left, right, true), noErr);
    // The gain parameter stays at its default of 0.5, which is a gain of 1, so the plug-in adds
    // nothing but its delay.
    const std::size_t delay = withPlugIn ? kGainLatency : 0;
    for (std::size_t t = 0; t + delay < left.size(); ++t) {
      ASSERT_EQ(left[t + delay], source.left[t]) << t;
      ASSERT_EQ(right[t + delay], source.right[t]) << t;
    }
  }
}

TEST_F(Unit, APlugInThatDoesNotLoadLeavesAudioUnchanged) {
  // In order: no such bundle, no such entry point, a wrong magic number, an empty entry name and a
  // relative path.
  const std::string cases[] = {
      (dir_.path() / "Missing.vst").string() + ":VSTPluginMain_gain",
      core("VSTPluginMain_nosuchentry"),
      core("VSTPluginMain_badmagic"),
      bundle_.string() + ":",
      "TestPlugins.vst:VSTPluginMain_gain",
  };
  const fs::path cwd = fs::current_path();
  // The relative path in the last case is resolved against the test's directory. The old working
  // directory is put back after the loop.
  fs::current_path(dir_.path());
  for (const auto& c : cases) {
    BridgelingUnit u;
    ::testing::internal::CaptureStdout();
    // Setting the path succeeds even though nothing loads; the failure shows in the parameter
    // count and latency of 0 below.
    EXPECT_EQ(u.setString(kCorePath, c), noErr) << c;
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.find("badmagic") != std::string::npos) {
      EXPECT_EQ(out, "Plugin's magic number is bad\n");
    }
    EXPECT_EQ(u.getUInt32(kParameterCount), 0u) << c;
    EXPECT_EQ(u.latency(), 0.0) << c;
    AudioUnitParameterValue v;
    EXPECT_EQ(AudioUnitGetParameter(u.unit, 0, kAudioUnitScope_Global, 0, &v), kAudioUnitErr_InvalidParameter);
    Source source = ramp(1300);
    std::vector<float> left, right;
    ASSERT_EQ(renderAll(u.unit, source, left, right), noErr) << c;
    EXPECT_EQ(left, source.left) << c;
    EXPECT_EQ(right, source.right) << c;
  }
  fs::current_path(cwd);
  // The entry with the bad magic does run, but it returns a static effect and creates no instance.
  EXPECT_EQ(journal_.created, 0);
}

TEST_F(Unit, BandSwitchesAddTheCompensationLatencyForBraidlineOnly) {
  BridgelingUnit u;
  // Switches set before the plug-in are handed to it.
  ASSERT_EQ(u.setUInt32(kBand0 + 0, 5), noErr);
  EXPECT_EQ(u.getUInt32(kBand0 + 0), 1u);
  EXPECT_EQ(u.getUInt32(kBand0 + 1), 0u);
  ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_qbrd")), noErr);
  // Band 0 is already on here and adds nothing to the plug-in's own 64 samples.
  EXPECT_DOUBLE_EQ(u.latency(), kCrossoverLatency / 44100.0);
  ASSERT_EQ(u.setUInt32(kBand0 + 1, 1), noErr);
  // Band 1 brings the compensation: 64 + 20480 = 20544 samples, about 0.466 s.
  EXPECT_DOUBLE_EQ(u.latency(), (kCrossoverLatency + kCompensation) / 44100.0);
  ASSERT_EQ(u.setUInt32(kBand0 + 1, 0), noErr);
  EXPECT_DOUBLE_EQ(u.latency(), kCrossoverLatency / 44100.0);

  UInt32 size = 0;
  // Starts as true, so the false expected below must have been written by the call. The second
  // query then has to turn it back.
  Boolean writable = true;
  ASSERT_EQ(AudioUnitGetPropertyInfo(u.unit, kParameterCount, kAudioUnitScope_Global, 0, &size, &writable), noErr);
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(writable);
  ASSERT_EQ(AudioUnitGetPropertyInfo(u.unit, kBand0 + 4, kAudioUnitScope_Global, 0, &size, &writable), noErr);
  EXPECT_TRUE(writable);
  EXPECT_EQ(u.setUInt32(kParameterCount, 3), kAudioUnitErr_InvalidProperty);
  EXPECT_EQ(u.getUInt32(kParameterCount), UInt32(kCrossoverParams));

  // Replacing the plug-in with one that is not Braidline drops the compensation.
  ASSERT_EQ(u.setUInt32(kBand0 + 1, 1), noErr);
  // Band 1 is still on, yet only the gain's 37 samples are reported.
  ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_gain")), noErr);
  EXPECT_DOUBLE_EQ(u.latency(), kGainLatency / 44100.0);
  drainMainQueue();
  // The band splitter was created first and has id 1. The gain, id 2, is still in use by the unit
  // and stays open.
  EXPECT_EQ(journal_.closedIds, std::vector<int>{1});
}

TEST_F(Unit, APlugInThatThrowsWhileRenderingFailsTheRenderNotTheProcess) {
  {
    BridgelingUnit u;
    ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_gain")), noErr);
    // Set after loading, so opening succeeds and the faults strike while rendering and closing.
    journal_.throwOn = kThrowOnProcess | kThrowOnClose;
    Source source = ramp(1024);
    std::vector<float> left, right;
    // renderAll returns the first failing status, whether from initializing or from a slice, so
    // the test does not depend on which call reports it.
    EXPECT_NE(renderAll(u.unit, source, left, right), noErr);
  }
  // The unit is disposed of at the end of the scope above. The plug-in enters its id before it
  // throws, so the failed close still counts once.
  drainMainQueue();
  EXPECT_EQ(journal_.closedIds.size(), 1u);
}

TEST_F(Unit, DisposingTheUnitClosesItsPlugInOnTheMainThread) {
  {
    BridgelingUnit u;
    ASSERT_EQ(u.setString(kCorePath, core("VSTPluginMain_gain")), noErr);
    std::thread([&] {
      AudioComponentInstanceDispose(u.unit);
      // Keeps the destructor of u from disposing of the unit a second time.
      u.unit = nullptr;
    }).join();
  }
  // Disposing on another thread has only queued the close; it runs when this thread drains the
  // main queue.
  EXPECT_TRUE(journal_.closedIds.empty());
  drainMainQueue();
  EXPECT_EQ(journal_.closedIds, std::vector<int>{1});
  EXPECT_EQ(journal_.closeThreads[0], std::this_thread::get_id());
}
