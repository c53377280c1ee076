// Braidline from the engine bundle in the bridge unit, as the pipeline's second pass drives it: a
// state from the preset property, the band switches that take out the crossover's phase, the
// splits and the Lane 7 gain set by host index.
#include "UnitTestSupport.h"

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/braidline/BraidlineFactory.h>
#include <corvessa/vst2/Vst2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace bridgeling_test;

namespace {

constexpr AudioUnitPropertyID kCorePath = 64000, kPresetPath = 64001, kFirstBandSwitch = 64003;
const std::string kCore = std::string(CORVESSA_BUNDLE) + ":VSTPluginMain_qbrd";

// The pipeline's maps from Hz and dB to Braidline's normalised split and gain values.
double crossoverToParameter(double f) { return std::clamp(std::log(f / 60.0) / std::log(200.0), 0.0, 1.0); }
double decibelsToParameter(double x) {
  if (x >= 10.0) return 1.0;
  if (x < -200.0) return 0.0;
  const double a = std::pow(10.0, x / 20.0);
  const double s = 1.0 / (std::exp((x + 23.4702) * -0.276768) + 1.00013);
  return std::clamp(4.8 * a * (1.0 - s) + (1.0 + (x - 10.1256) / 36.7989) * s, 0.0, 1.0);
}

// Every test here runs for a user whose preset folders and default preset are named outside
// ASCII ("\u00DCbung"), as a German user's are: the engine in this process and the one the
// bridge loads both read them, whatever the process's locale.
class UserFoldersNamedOutsideAscii : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "braidline-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::filesystem::path data = root_ / "Quarrion";
    const std::filesystem::path user = data / "Presets" / "Braidline" / "User Presets";
    std::filesystem::create_directories(user / "\xC3\x9C" "bung");
    std::ofstream(user / "\xC3\x9C" "bung" / "Leise.qbrd", std::ios::binary) << "not a preset";
    std::ofstream(data / "Braidline.conf", std::ios::binary)
        << "{\"preset_defaults\": {\"file\": \"user/\xC3\x9C" "bung.qbrd\"}}";
    ASSERT_EQ(::setenv("XDG_DATA_HOME", root_.c_str(), 1), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

 private:
  std::filesystem::path root_;
};
[[maybe_unused]] ::testing::Environment* const kUserFolders =
    ::testing::AddGlobalTestEnvironment(new UserFoldersNamedOutsideAscii);

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// A state of a Braidline with Lanes 1 to 4 on and Lane 5 off, made by this process's own copy
// of the engine.
std::string fourBandState() {
  using namespace corvessa;
  static const bool registered = braidline::registerBraidline();
  EXPECT_TRUE(registered);
  Vst2* plugin = createVst2Plugin(&versionHost, fourCharId("qbrd"));
  auto& model = static_cast<braidline::BraidlineEditorModel&>(*plugin->getComponents().editorModel);
  model.lanes[4].enabled.setValue(0, ChangeFlags::Interactive);
  AEffect* e = plugin->getAeffect();
  void* data = nullptr;
  const auto size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
  std::string state(static_cast<const char*>(data), std::size_t(std::max<VstIntPtr>(size, 0)));
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  return state;
}

std::string bankFile(const std::string& chunk) {
  std::string file(160, '\0');
  file.replace(0, 4, "CcnK");
  file.replace(8, 4, "FBCh");
  const auto size = std::uint32_t(chunk.size());
  file[156] = char(size >> 24), file[157] = char(size >> 16), file[158] = char(size >> 8), file[159] = char(size);
  return file + chunk;
}

Source noise(std::size_t frames) {
  Source s;
  std::mt19937 random(99);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (std::size_t i = 0; i < frames; ++i) {
    s.left.push_back(uniform(random));
    s.right.push_back(0.5f * s.left.back());
  }
  return s;
}

// Energy of (out - gain × in delayed by `delay`) against the energy of the input, in dB, over the
// part where the delayed input is available.
double residualDb(const std::vector<float>& in, const std::vector<float>& out, std::size_t delay, double gain = 1.0) {
  double e = 0.0, r = 0.0;
  for (std::size_t t = delay + 4096; t < out.size(); ++t) {
    const double x = gain * in[t - delay];
    e += x * x;
    r += (out[t] - x) * (out[t] - x);
  }
  return 10.0 * std::log10(r / e);
}

class BridgeBraidline : public ::testing::Test {
 protected:
  void TearDown() override { drainMainQueue(); }

  // A unit with the four-band state loaded, its band switches on and the splits at 100, 1000 and
  // 5000 Hz.
  void open(BridgelingUnit& u) {
    const std::string state = fourBandState();
    ASSERT_FALSE(state.empty());
    writeFile(dir_.path() / "Four.fxb", bankFile(state));
    ASSERT_EQ(u.setString(kPresetPath, (dir_.path() / "Four.fxb").string()), noErr);
    ASSERT_EQ(u.setString(kCorePath, kCore), noErr);
    for (AudioUnitPropertyID b = 0; b < 4; ++b) ASSERT_EQ(u.setUInt32(kFirstBandSwitch + b, 1), noErr);
    const double splits[] = {100.0, 1000.0, 5000.0};
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(AudioUnitSetParameter(u.unit, AudioUnitParameterID(k), kAudioUnitScope_Global, 0,
                                      float(crossoverToParameter(splits[k])), 0),
                noErr);
  }

  TempDir dir_;
};

TEST_F(BridgeBraidline, NeutralLanesGiveTheInputDelayedByTheReportedLatency) {
  BridgelingUnit u;
  open(u);
  const auto latency = std::size_t(std::lround(u.latency() * 44100.0));
  EXPECT_GT(latency, 0u);
  Source source = noise(3 * 44100);
  std::vector<float> left, right;
  ASSERT_EQ(renderAll(u.unit, source, left, right), noErr);
  const double l = residualDb(source.left, left, latency), r = residualDb(source.right, right, latency);
  std::printf("Braidline through the bridge: latency %zu, residual %.1f / %.1f dB\n", latency, l, r);
  EXPECT_LT(l, -80.0);
  EXPECT_LT(r, -80.0);
}

TEST_F(BridgeBraidline, Lane7GainByIndexMovesTheLevelByItsDecibels) {
  for (double x : {-12.0, -3.0, 0.0, 4.5}) {
    BridgelingUnit u;
    open(u);
    ASSERT_EQ(AudioUnitSetParameter(u.unit, 40, kAudioUnitScope_Global, 0, float(decibelsToParameter(x)), 0), noErr);
    const auto latency = std::size_t(std::lround(u.latency() * 44100.0));
    Source source = noise(2 * 44100);
    std::vector<float> left, right;
    ASSERT_EQ(renderAll(u.unit, source, left, right), noErr);
    double in = 0.0, out = 0.0;
    for (std::size_t t = latency + 4096; t < left.size(); ++t) {
      in += double(source.left[t - latency]) * source.left[t - latency];
      out += double(left[t]) * left[t];
    }
    EXPECT_NEAR(10.0 * std::log10(out / in), x, 0.03) << x;
    // Gain only: the shape of the signal is untouched.
    EXPECT_LT(residualDb(source.left, left, latency, std::pow(10.0, (10.0 * std::log10(out / in)) / 20.0)), -80.0) << x;
  }
}

// Renders `frames` more samples of a steady sine through an initialised unit and returns the RMS
// level of the second half of the left output against that of the input, in dB.
struct SteadyRender {
  explicit SteadyRender(AudioUnit u) : unit(u) {
    AURenderCallbackStruct callback{&Source::callback, &source};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   sizeof callback),
              noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
  }
  double levelDb(std::size_t frames) {
    const std::size_t start = source.position;
    for (std::size_t t = 0; t < frames; ++t) {
      // 882 Hz: a whole number of periods in every 2048-sample window at 44.1 kHz... near enough.
      const float v = 0.25f * std::sin(2.0f * 3.14159265f * 882.0f * float(start + t) / 44100.0f);
      source.left.push_back(v);
      source.right.push_back(v);
    }
    std::vector<float> left(frames), right(frames);
    std::vector<std::byte> listMemory(AudioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
    for (std::size_t at = 0; at < frames; at += 512) {
      const auto n = UInt32(std::min<std::size_t>(512, frames - at));
      list->mNumberBuffers = 2;
      list->mBuffers[0] = {1, n * 4, left.data() + at};
      list->mBuffers[1] = {1, n * 4, right.data() + at};
      AudioTimeStamp ts{};
      ts.mFlags = kAudioTimeStampSampleTimeValid;
      ts.mSampleTime = double(start + at);
      AudioUnitRenderActionFlags flags = 0;
      EXPECT_EQ(AudioUnitRender(unit, &flags, &ts, 0, n, list), noErr);
    }
    double out = 0.0, in = 0.0;
    for (std::size_t t = frames / 2; t < frames; ++t) {
      out += double(left[t]) * left[t];
      in += double(source.left[start + t]) * source.left[start + t];
    }
    return 10.0 * std::log10(out / in);
  }
  AudioUnit unit;
  Source source;
};

TEST_F(BridgeBraidline, AutomationSlotIndicesReachTheKnotletsBoundToThem) {
  std::string error;
  auto bundle = vl::bundle::Bundle::open(BRAIDLINE_TEST_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto makeState = bundle->function<int(int, int, char*, int)>("braidlineTestAutomationState", &error);
  ASSERT_NE(makeState, nullptr) << error;
  // Slots 5 to 40 (zero-based 4 to 39), one test gain effect each, all in Lane 6.
  std::string chunk(1 << 20, '\0');
  const int size = makeState(4, 36, chunk.data(), int(chunk.size()));
  ASSERT_GT(size, 0);
  chunk.resize(std::size_t(size));
  writeFile(dir_.path() / "Slots.fxb", bankFile(chunk));

  BridgelingUnit u;
  ASSERT_EQ(u.setString(kPresetPath, (dir_.path() / "Slots.fxb").string()), noErr);
  ASSERT_EQ(u.setString(kCorePath, std::string(BRAIDLINE_TEST_BUNDLE) + ":VSTPluginMain_qbrd"), noErr);
  SteadyRender render(u.unit);
  EXPECT_NEAR(render.levelDb(4096), 0.0, 0.01);

  // Host index of automation slot s (1-based): 113 + (s - 1) up to slot 36, 151 + (s - 37) after.
  // The test effect's "Gain" spans -24 to +24 dB, so 0.5625 is +3 dB.
  for (int slot = 5; slot <= 40; ++slot) {
    const AudioUnitParameterID index = slot <= 36 ? AudioUnitParameterID(112 + slot) : AudioUnitParameterID(114 + slot);
    ASSERT_EQ(AudioUnitSetParameter(u.unit, index, kAudioUnitScope_Global, 0, 0.5625f, 0), noErr);
    EXPECT_NEAR(render.levelDb(4096), 3.0, 0.01) << "index " << index;
    ASSERT_EQ(AudioUnitSetParameter(u.unit, index, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    EXPECT_NEAR(render.levelDb(4096), 0.0, 0.01) << "index " << index;
  }
}

}  // namespace
