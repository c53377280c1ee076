/*
 * Builds audio graphs through the AUGraph calls, pulls their last unit by hand and compares the
 * samples, flags and status codes that come out. The fixture chains two test delays into a generic
 * output: a rendering test fills `source`, calls `start`, then pulls, and the request travels back
 * through both delays to the source's callback. The delays add up to 128 frames and the gains 0.5
 * and 2 cancel, so the signal comes back exact but 128 frames late. The tests outside the fixture
 * use a graph of one generic output.
 */
#include "TestSupport.h"
#include "TestUnits.h"

#include <vlaudio/AUGraph.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vltest;

namespace {

constexpr AudioComponentDescription kGenericOutput{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                                   kAudioUnitManufacturer_Apple, 0, 0};

// delay(100 frames, gain 0.5) -> delay(28 frames, gain 2) -> generic output, fed by a callback.
class GraphTest : public ::testing::Test {
 protected:
  // Registration comes first because adding a node fails with badComponentType when no component
  // matches its description. The parameters wait until after AUGraphOpen, since a node has no unit
  // before it.
  void SetUp() override {
    ASSERT_NE(testDelayComponent(), nullptr);
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    ASSERT_EQ(AUGraphAddNode(graph, &kTestDelayDescription, &first), noErr);
    ASSERT_EQ(AUGraphAddNode(graph, &kTestDelayDescription, &second), noErr);
    ASSERT_EQ(AUGraphAddNode(graph, &kGenericOutput, &output), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, first, 0, second, 0), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph, second, 0, output, 0), noErr);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    AudioUnit a = unitOf(first), b = unitOf(second);
    ASSERT_EQ(AudioUnitSetParameter(a, TestDelay::kDelay, kAudioUnitScope_Global, 0, 100, 0), noErr);
    ASSERT_EQ(AudioUnitSetParameter(a, TestDelay::kGain, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    ASSERT_EQ(AudioUnitSetParameter(b, TestDelay::kDelay, kAudioUnitScope_Global, 0, 28, 0), noErr);
    ASSERT_EQ(AudioUnitSetParameter(b, TestDelay::kGain, kAudioUnitScope_Global, 0, 2.0f, 0), noErr);
  }
  void TearDown() override { DisposeAUGraph(graph); }

  // Uses EXPECT, as the other helpers that return a value do: gtest's ASSERT macros compile only
  // in functions returning void.
  AudioUnit unitOf(AUNode node) {
    AudioUnit u = nullptr;
    EXPECT_EQ(AUGraphNodeInfo(graph, node, nullptr, &u), noErr);
    return u;
  }

  // Sets the output format, installs the source and initialises the graph.
  void start(UInt32 outputChannels) {
    ASSERT_EQ(setFormat(unitOf(output), kAudioUnitScope_Output, makeFloatFormat(44100, outputChannels)), noErr);
    auto cb = source.asCallback();
    ASSERT_EQ(AudioUnitSetProperty(unitOf(first), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                   sizeof cb),
              noErr);
    ASSERT_EQ(AUGraphInitialize(graph), noErr);
  }

  // Pulls the last unit in 512-frame blocks the way the file enhancer does; returns the
  // interleaved output and the flags of every pull.
  std::vector<Float32> pull(int blocks, UInt32 channels, std::vector<AudioUnitRenderActionFlags>* flagsOut = nullptr) {
    std::vector<Float32> all;
    AudioTimeStamp ts;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioBufferList list;
    for (int i = 0; i < blocks; ++i) {
      list.mNumberBuffers = 1;
      // Null data asks the unit to lend a buffer of its own, and the render call writes its
      // address here, so the entry is reset before every pull. 512 frames of 4-byte floats make
      // 2048 bytes a channel, 4096 for interleaved stereo.
      list.mBuffers[0] = {channels, channels * 2048, nullptr};
      AudioUnitRenderActionFlags flags = 0;
      EXPECT_EQ(AudioUnitRender(unitOf(output), &flags, &ts, 0, 512, &list), noErr);
      const auto* data = static_cast<const Float32*>(list.mBuffers[0].mData);
      all.insert(all.end(), data, data + 512 * channels);
      if (flagsOut) flagsOut->push_back(flags);
      ts.mSampleTime += 512;
    }
    return all;
  }

  Float64 latencySum() {
    Float64 sum = 0;
    for (AUNode node : {first, second, output}) {
      Float64 latency = 0;
      UInt32 size = sizeof latency;
      EXPECT_EQ(AudioUnitGetProperty(unitOf(node), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency,
                                     &size),
                noErr);
      sum += latency;
    }
    return sum;
  }

  AUGraph graph = nullptr;
  AUNode first = 0, second = 0, output = 0;
  SignalSource source;
};

TEST_F(GraphTest, ChainRendersStereoDelayedByTheLatencySum) {
  const std::size_t n = 8000;
  source.channels = {sine(n, 441, 44100, 0.5), sine(n, 1000, 44100, 0.25, 1.0)};
  start(2);
  EXPECT_EQ(std::lround(latencySum() * 44100), 128);
  // 18 blocks give 9216 frames, enough for the signal's 8000 and the 128 of delay.
  const auto out = pull(18, 2);
  for (std::size_t i = 0; i < n + 128; ++i) {
    const Float32 l = i < 128 ? 0.0f : source.channels[0][i - 128];
    const Float32 r = i < 128 ? 0.0f : source.channels[1][i - 128];
    // Exact equality holds because scaling by 0.5 and then by 2 changes only a float's exponent.
    ASSERT_EQ(out[2 * i], l) << i;
    ASSERT_EQ(out[2 * i + 1], r) << i;
  }
  // Every pull of the source came in blocks of 512.
  for (UInt32 frames : source.pulls) EXPECT_EQ(frames, 512u);
}

TEST_F(GraphTest, MonoOutputAveragesTheTwoChannels) {
  source.channels = {std::vector<Float32>(1024, 0.5f), std::vector<Float32>(1024, 0.25f)};
  start(1);
  const auto out = pull(2, 1);
  // Frame 127 is the last of the delay and frame 128 the first of the signal: (0.5 + 0.25) / 2 =
  // 0.375. Two pulls give 1024 frames, so the last one holds source frame 895, still inside the
  // signal.
  EXPECT_EQ(out[127], 0.0f);
  EXPECT_EQ(out[128], 0.375f);
  EXPECT_EQ(out[1023], 0.375f);
}

TEST_F(GraphTest, MonoSignalAsTwoEqualChannelsComesBackUnchanged) {
  const auto tone = sine(2048, 300, 44100, 0.9);
  source.channels = {tone, tone};
  start(1);
  // 2560 frames cover the tone's 2048 and the delay. Averaging two equal floats gives the same
  // float back, so the match is exact.
  const auto out = pull(5, 1);
  for (std::size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(out[i + 128], tone[i]) << i;
}

TEST_F(GraphTest, OutputIsSilenceReachesTheCallerAfterTheLatency) {
  source.channels = {std::vector<Float32>(1000, 0.5f), std::vector<Float32>(1000, 0.5f)};
  start(2);
  std::vector<AudioUnitRenderActionFlags> flags;
  // The source's last frame, 999, leaves the chain at 999 + 128 = 1127, in block 2. Block 3 is
  // therefore silent already, but must not be flagged yet.
  const auto out = pull(6, 2, &flags);
  // The source runs dry in block 2. Each unit passes the flag on only once its input has been
  // silent for longer than its own latency, so the first unit flags block 3 and the second,
  // which sees the flag from block 3 on, flags block 4.
  for (int b = 0; b < 4; ++b) EXPECT_EQ(flags[std::size_t(b)] & kAudioUnitRenderAction_OutputIsSilence, 0u) << b;
  for (int b = 4; b < 6; ++b) EXPECT_NE(flags[std::size_t(b)] & kAudioUnitRenderAction_OutputIsSilence, 0u) << b;
  for (std::size_t i = 2 * 4 * 512; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST_F(GraphTest, ASourceFailureIsTheRenderStatus) {
  source.channels = {std::vector<Float32>(10, 0.5f), std::vector<Float32>(10, 0.5f)};
  // The callback still fills the buffers and then returns this code, which has to come through
  // both delays and the output unchanged.
  source.failWith = -39;
  start(2);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 2 * 2048, nullptr};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts;
  EXPECT_EQ(AudioUnitRender(unitOf(output), &flags, &ts, 0, 512, &list), -39);
}

TEST_F(GraphTest, StructureErrors) {
  const AudioComponentDescription missing{kAudioUnitType_Effect, vl::fourcc("none"), vl::fourcc("Qelt"), 0, 0};
  // Starts at a value other than 0 so that the check below shows the failed call writing 0.
  AUNode node = 7;
  EXPECT_EQ(AUGraphAddNode(graph, &missing, &node), badComponentType);
  EXPECT_EQ(node, 0);
  // SetUp already feeds input 0 of `second`, and an input takes one source.
  EXPECT_EQ(AUGraphConnectNodeInput(graph, first, 0, second, 0), kAUGraphErr_InvalidConnection);
  EXPECT_EQ(AUGraphConnectNodeInput(graph, first, 0, 99, 0), kAUGraphErr_NodeNotFound);
  UInt32 count = 0;
  ASSERT_EQ(AUGraphGetNodeCount(graph, &count), noErr);
  EXPECT_EQ(count, 3u);
}

TEST(Graph, GenericOutputDuplicatesAMonoInput) {
  AUGraph graph = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  AUNode node = 0;
  ASSERT_EQ(AUGraphAddNode(graph, &kGenericOutput, &node), noErr);
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  AudioUnit unit = nullptr;
  ASSERT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), noErr);
  ASSERT_EQ(setFormat(unit, kAudioUnitScope_Input, makeFloatFormat(44100, 1, false)), noErr);
  ASSERT_EQ(setFormat(unit, kAudioUnitScope_Output, makeFloatFormat(44100, 2, false)), noErr);
  SignalSource source;
  source.channels = {sine(64, 1000, 44100, 0.5)};
  auto cb = source.asCallback();
  ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
            noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  // AudioBufferList declares room for one buffer, so a list of two needs storage sized for it. The
  // non-interleaved output puts each channel in a buffer of its own.
  std::vector<std::byte> storage(AudioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = list->mBuffers[1] = {1, 0, nullptr};
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts;
  ASSERT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 64, list), noErr);
  for (UInt32 c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < 64; ++i)
      ASSERT_EQ(static_cast<const Float32*>(list->mBuffers[c].mData)[i], source.channels[0][i]) << c << " " << i;
  DisposeAUGraph(graph);
}

TEST(Graph, UnitsExistOnlyWhileOpen) {
  ASSERT_NE(testDelayComponent(), nullptr);
  AUGraph graph = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  AUNode node = 0;
  ASSERT_EQ(AUGraphAddNode(graph, &kGenericOutput, &node), noErr);
  EXPECT_EQ(node, 1);
  // A non-null start value, never dereferenced, so that the null below must have been written by
  // the call on the unopened graph.
  AudioUnit unit = reinterpret_cast<AudioUnit>(1);
  AudioComponentDescription d;
  ASSERT_EQ(AUGraphNodeInfo(graph, node, &d, &unit), noErr);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(d.componentSubType, kAudioUnitSubType_GenericOutput);
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  ASSERT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), noErr);
  EXPECT_NE(unit, nullptr);
  // The generic output takes one or two channels at one rate.
  EXPECT_EQ(setFormat(unit, kAudioUnitScope_Output, makeFloatFormat(44100, 3)), kAudioUnitErr_FormatNotSupported);
  // A 48000 Hz output is accepted on its own; the clash with the input's rate, left at its
  // default, comes out only at initialisation.
  ASSERT_EQ(setFormat(unit, kAudioUnitScope_Output, makeFloatFormat(48000, 2)), noErr);
  EXPECT_EQ(AUGraphInitialize(graph), kAudioUnitErr_FormatNotSupported);
  ASSERT_EQ(AUGraphClose(graph), noErr);
  // Closing keeps the node but takes its unit away: the query succeeds and gives null.
  ASSERT_EQ(AUGraphNodeInfo(graph, node, nullptr, &unit), noErr);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(DisposeAUGraph(graph), noErr);
}

}  // namespace
