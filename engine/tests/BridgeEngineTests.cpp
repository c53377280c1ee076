// The bridge unit hosting an engine plug-in: a gain effect built with the engine's core into a
// bundle of its own, loaded by Bridgeling through its VST2 entry point, driven through the Audio
// Unit layer as the pipeline drives it.
#include "UnitTestSupport.h"

#include <cmath>

using namespace bridgeling_test;

namespace {

constexpr AudioUnitPropertyID kCorePath = 64000, kPresetPath = 64001, kParameterCount = 64002;
constexpr AudioUnitParameterID kGain = 1;  // host-automation order: "Enabled", "Gain", "Mix", "Mode"
constexpr UInt32 kAutomatable = 4;

// The part after the colon is the entry point's name, the same symbol stateWithGain looks up in
// the bundle directly.
const std::string kCore = std::string(CORVESSA_TEST_BUNDLE) + ":VSTPluginMain_qtst";

// "Gain" runs from -24 to +24 dB over the normalised range.
float gainFactor(float normalized) { return std::pow(10.0f, (-24.0f + 48.0f * normalized) / 20.0f); }

// Host callback for the instance opened directly in this process: it reports VST version 2400 and
// answers every other opcode with 0.
VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// The whole state of an instance whose "Gain" is set to `normalized`, taken from the effect
// opened in this process through the same entry point.
std::string stateWithGain(float normalized) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(CORVESSA_TEST_BUNDLE, &error);
  EXPECT_TRUE(bundle) << error;
  // A function that returns a value can't use ASSERT_, so each failed step records an EXPECT
  // failure and returns an empty string, which the callers then reject.
  if (!bundle) return {};
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_qtst", &error);
  EXPECT_NE(entry, nullptr) << error;
  if (entry == nullptr) return {};
  AEffect* effect = entry(&versionHost);
  EXPECT_NE(effect, nullptr);
  if (effect == nullptr) return {};
  effect->setParameter(effect, kGain, normalized);
  void* data = nullptr;
  const auto size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
  // The bytes are copied before effClose, because the chunk memory belongs to the effect. A
  // negative size is raised to 0, as the cast to size_t would otherwise turn it into a huge
  // length.
  std::string state(static_cast<const char*>(data), std::size_t(std::max<VstIntPtr>(size, 0)));
  effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  return state;
}

// Wraps a chunk as a VST2 bank file: a 160-byte header, zero except for its two tags and the chunk
// length, then the chunk. The length is stored big-endian in bytes 156 to 159, so 300 bytes give
// 00 00 01 2C.
std::string bankFile(const std::string& chunk) {
  std::string file(160, '\0');
  file.replace(0, 4, "CcnK");
  file.replace(8, 4, "FBCh");
  const auto size = std::uint32_t(chunk.size());
  file[156] = char(size >> 24), file[157] = char(size >> 16), file[158] = char(size >> 8), file[159] = char(size);
  return file + chunk;
}

// The channels carry different signals, a sine on the left and a 50-sample ramp from -0.125 to
// -0.076 on the right, so swapped channels would fail the comparison. At +12 dB the sine still
// peaks just below 1 (0.25 × 3.98).
Source tone(std::size_t frames) {
  Source s;
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s.left[i] = 0.25f * std::sin(0.03f * float(i));
    s.right[i] = -0.125f + 0.001f * float(i % 50);
  }
  return s;
}

// Compares sample t with sample t, so it holds only for a unit without latency. A failed ASSERT_
// leaves this helper at the first bad sample, but the calling test carries on.
void expectScaled(const Source& in, const std::vector<float>& left, const std::vector<float>& right, float factor) {
  ASSERT_EQ(left.size(), in.left.size());
  for (std::size_t t = 0; t < left.size(); ++t) {
    ASSERT_NEAR(left[t], factor * in.left[t], 1e-5f) << t;
    ASSERT_NEAR(right[t], factor * in.right[t], 1e-5f) << t;
  }
}

class BridgeEngine : public ::testing::Test {
 protected:
  // Runs after the test body has returned, when the unit declared there is already destroyed.
  void TearDown() override { drainMainQueue(); }
  TempDir dir_;
};

TEST_F(BridgeEngine, PublishesTheEnginePlugInsAutomatableParameters) {
  BridgelingUnit u;
  ASSERT_EQ(u.setString(kCorePath, kCore), noErr);
  EXPECT_EQ(u.getUInt32(kParameterCount), kAutomatable);
  AudioUnitParameterInfo info;
  UInt32 size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(u.unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, kGain, &info, &size),
            noErr);
  EXPECT_STREQ(info.name, "Gain");
  // -1 lies outside the normalised range, so a call that reports success without writing the value
  // still fails the check below.
  AudioUnitParameterValue value = -1;
  ASSERT_EQ(AudioUnitGetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_FLOAT_EQ(value, 0.5f);  // 0 dB by default
  EXPECT_EQ(u.latency(), 0.0);
}

TEST_F(BridgeEngine, AParameterSetByIndexScalesTheAudio) {
  // The steps are -6, 0 and +6 dB: 0.375 gives -24 + 48 × 0.375 = -6, a factor of about 0.501.
  // Each value gets a fresh unit, so none inherits the previous gain.
  for (float normalized : {0.375f, 0.5f, 0.625f}) {
    BridgelingUnit u;
    ASSERT_EQ(u.setString(kCorePath, kCore), noErr);
    ASSERT_EQ(AudioUnitSetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, normalized, 0), noErr);
    AudioUnitParameterValue value = -1;
    ASSERT_EQ(AudioUnitGetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, &value), noErr);
    EXPECT_FLOAT_EQ(value, normalized);
    Source source = tone(3000);
    std::vector<float> left, right;
    ASSERT_EQ(renderAll(u.unit, source, left, right), noErr);
    expectScaled(source, left, right, gainFactor(normalized));
  }
}

TEST_F(BridgeEngine, AStateChunkFromThePresetPropertyReachesTheDsp) {
  const std::string state = stateWithGain(0.75f);  // +12 dB
  ASSERT_FALSE(state.empty());
  writeFile(dir_.path() / "Loud.fxb", bankFile(state));

  // The preset path set before the plug-in is applied as soon as it is loaded.
  BridgelingUnit u;
  ASSERT_EQ(u.setString(kPresetPath, (dir_.path() / "Loud.fxb").string()), noErr);
  ASSERT_EQ(u.setString(kCorePath, kCore), noErr);
  AudioUnitParameterValue value = -1;
  // Read before any rendering: 0.75 rather than the default 0.5 shows that the state set the
  // parameter, and the render below shows that it reached the audio.
  ASSERT_EQ(AudioUnitGetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_FLOAT_EQ(value, 0.75f);
  Source source = tone(2000);
  std::vector<float> left, right;
  ASSERT_EQ(renderAll(u.unit, source, left, right, false, 300), noErr);
  expectScaled(source, left, right, gainFactor(0.75f));
}

TEST_F(BridgeEngine, ADamagedStateKeepsThePreviousOne) {
  std::string state = stateWithGain(0.75f);
  ASSERT_GT(state.size(), 8u);
  // The cut is made before bankFile writes the header, so the stored length matches the shortened
  // chunk and only the state inside is incomplete. The size check above keeps the remaining half
  // from being empty.
  state.resize(state.size() / 2);
  writeFile(dir_.path() / "Cut.fxb", bankFile(state));
  BridgelingUnit u;
  ASSERT_EQ(u.setString(kCorePath, kCore), noErr);
  // Differs from both the default 0.5 and the 0.75 in the cut state, so the final value tells a
  // kept setting from a reset or a partly applied state.
  ASSERT_EQ(AudioUnitSetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, 0.375f, 0), noErr);
  // Setting the property is expected to return noErr even though the state is damaged, so only the
  // parameter and the audio can show that it was refused.
  ASSERT_EQ(u.setString(kPresetPath, (dir_.path() / "Cut.fxb").string()), noErr);
  AudioUnitParameterValue value = -1;
  ASSERT_EQ(AudioUnitGetParameter(u.unit, kGain, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_FLOAT_EQ(value, 0.375f);
  Source source = tone(1500);
  std::vector<float> left, right;
  ASSERT_EQ(renderAll(u.unit, source, left, right), noErr);
  expectScaled(source, left, right, gainFactor(0.375f));
}

}  // namespace
