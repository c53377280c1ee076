// The repair graph's shape: clipped-peak repair, pitch shift and the generic output, set up the
// way the file enhancer does it (formats: only the sample rate changes on every unit; the
// generic output delivers float interleaved). The units' latencies sum to where the output lines
// up with the input.
#include <vlaudio/AUGraph.h>
#include <vlaudio/AudioUnitRegistration.h>
#include <vlunits/Peakmender.h>
#include <vlunits/Transpona.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kChainRate = 48000;

struct Reader {
  std::vector<float> signal;
  std::size_t position = 0;
  static OSStatus read(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* io) {
    auto* r = static_cast<Reader*>(refCon);
    bool any = false;
    for (UInt32 c = 0; c < io->mNumberBuffers; ++c)
      for (UInt32 i = 0; i < frames; ++i) {
        const std::size_t n = r->position + i;
        any = any || n < r->signal.size();
        static_cast<float*>(io->mBuffers[c].mData)[i] = n < r->signal.size() ? r->signal[n] : 0.0f;
      }
    r->position += frames;
    if (!any) *flags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  }
};

OSStatus setRate(AudioUnit unit, AudioUnitScope scope, double rate) {
  AudioStreamBasicDescription f;
  UInt32 size = sizeof f;
  if (OSStatus s = AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size)) return s;
  f.mSampleRate = rate;
  return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
}

struct ChainCase {
  float adjustment;
  double tolerance;  // frames
};

// At ratio 1 the engine's start delay is exact. For other ratios it is the engine's own estimate:
// a pitch-shifted onset has no single exact position (the engine smears it over its analysis
// window), and over the tuning range (427 to 453 Hz against 440 Hz) it lands within 1 ms of the
// estimate.
class RepairChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RepairChain, LatencySumLinesTheOutputUpWithTheInput) {
  const auto c = GetParam();
  for (const char* bundle : {"Peakmender.component", "Transpona.component"})
    ASSERT_GT(vl::au::registerAudioUnitsInBundle(std::string(VL_APP_CONTENTS_DIR "/Resources/audio units/") + bundle), 0);
  const AudioComponentDescription generic{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                          kAudioUnitManufacturer_Apple, 0, 0};
  AUGraph graph = nullptr;
  ASSERT_EQ(NewAUGraph(&graph), noErr);
  std::vector<AUNode> nodes;
  for (const auto* d : {&vl::peakmender::kDescription, &vl::transpona::kDescription, &generic}) {
    AUNode node = 0;
    ASSERT_EQ(AUGraphAddNode(graph, d, &node), noErr);
    if (!nodes.empty()) {
      ASSERT_EQ(AUGraphConnectNodeInput(graph, nodes.back(), 0, node, 0), noErr);
    }
    nodes.push_back(node);
  }
  ASSERT_EQ(AUGraphOpen(graph), noErr);
  std::vector<AudioUnit> units;
  for (AUNode n : nodes) {
    AudioUnit u = nullptr;
    ASSERT_EQ(AUGraphNodeInfo(graph, n, nullptr, &u), noErr);
    units.push_back(u);
  }
  const auto floatFormat = makeFloatFormat(kChainRate, 2);
  ASSERT_EQ(AudioUnitSetProperty(units[2], kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &floatFormat,
                                 sizeof floatFormat),
            noErr);
  for (AudioUnit u : units) {
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
      ASSERT_EQ(setRate(u, scope, kChainRate), noErr);
    }
  }

  // A burst of a 600 Hz tone after 20000 frames of silence, with clipped tops.
  Reader reader;
  reader.signal.assign(60000, 0.0f);
  for (std::size_t i = 20000; i < reader.signal.size(); ++i)
    reader.signal[i] = std::clamp(float(1.2 * std::sin(2 * M_PI * 600 * double(i - 20000) / kChainRate)), -1.0f, 1.0f);
  AURenderCallbackStruct cb{&Reader::read, &reader};
  ASSERT_EQ(AudioUnitSetProperty(units[0], kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb),
            noErr);
  ASSERT_EQ(AUGraphInitialize(graph), noErr);
  ASSERT_EQ(AudioUnitSetParameter(units[1], vl::transpona::kParameterAdjustment, kAudioUnitScope_Global, 0,
                                  c.adjustment, 0),
            noErr);

  Float64 rate = 0;
  UInt32 size = sizeof rate;
  ASSERT_EQ(AudioUnitGetProperty(units[2], kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, &size),
            noErr);
  EXPECT_EQ(rate, kChainRate);
  double seconds = 0;
  for (AudioUnit u : units) {
    Float64 latency = 0;
    size = sizeof latency;
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size), noErr);
    seconds += latency;
  }
  const long latency = std::lround(seconds * rate);
  EXPECT_EQ(latency, 2560);  // the repair unit's look-ahead: the pitch unit adds none

  std::vector<float> out;
  AudioTimeStamp ts;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  for (int block = 0; block < 100; ++block) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, 2 * 2048, nullptr};
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(units[2], &flags, &ts, 0, 512, &list), noErr);
    const auto* d = static_cast<const float*>(list.mBuffers[0].mData);
    for (UInt32 i = 0; i < 512; ++i) out.push_back(d[2 * i]);
    ts.mSampleTime += 512;
  }
  std::size_t inFirst = 0, outFirst = 0;
  while (std::fabs(reader.signal[inFirst]) <= 0.05f) ++inFirst;
  while (std::fabs(out[outFirst]) <= 0.05f) ++outFirst;
  EXPECT_NEAR(double(outFirst) - double(inFirst), double(latency), c.tolerance);

  UInt32 peaks = 0;
  size = sizeof peaks;
  ASSERT_EQ(AudioUnitGetProperty(units[0], kPeakmenderPeakCount, kAudioUnitScope_Global, 0, &peaks, &size), noErr);
  EXPECT_GT(peaks, 0u);
  DisposeAUGraph(graph);
}

INSTANTIATE_TEST_SUITE_P(Ratios, RepairChain,
                         ::testing::Values(ChainCase{1.0f, 1.0}, ChainCase{float(440.0 / 436.0), 48.0},
                                           ChainCase{float(440.0 / 452.0), 48.0}, ChainCase{float(440.0 / 428.0), 48.0}));

}  // namespace
