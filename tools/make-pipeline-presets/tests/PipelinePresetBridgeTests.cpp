// The pass-two presets in Braidline opened as the bridge opens it (the VST2 entry, the state as
// a bank chunk, parameters by index): the checked-in files are what the generator makes now,
// and after pass two's values the band knotlets and the crossover hold the template's settings.
#include "PresetTestSupport.h"
#include "PipelinePresets.h"

#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/MainThread.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/vst2/Vst2.h>
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/TemplateManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvessa;
using namespace corvessa::pipelinepresets;
using braidline::BraidlineEditorModel;

using pipelinepresettest::readFile;

namespace {

std::string storedPreset(Preset p) {
  return readFile(std::filesystem::path(PIPELINE_PRESETS_DIR) / (std::string(presetName(p)) + ".dat"));
}

VstIntPtr versionHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// Braidline through its VST2 entry, as the bridge hosts it.
struct Hosted {
  explicit Hosted(float rate) {
    if (!registerEngineTypes()) return;
    effect = vst2PluginMain(&versionHost, fourCharId("qbrd"));
    if (effect == nullptr) return;
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~Hosted() {
    if (effect != nullptr) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }
  Vst2& adapter() { return *static_cast<Vst2*>(Vst2Effect::fromAeffect(effect)); }
  BraidlineEditorModel& model() { return dynamic_cast<BraidlineEditorModel&>(*adapter().getComponents().editorModel); }
  DspModel& dsp() { return *adapter().getComponents().dspModel; }
  void load(std::string chunk) {
    effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0.0f);
  }
  void set(int index, double value) { effect->setParameter(effect, index, static_cast<float>(value)); }
  // A few silent blocks, so that every value has reached the DSP.
  void run() {
    // Every input and output the plug-in announces (side inputs and aux outputs included).
    std::vector<std::vector<float>> buffers(std::size_t(effect->numInputs + effect->numOutputs), std::vector<float>(512));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    for (int i = 0; i < 4; ++i)
      effect->processReplacing(effect, pointers.data(), pointers.data() + effect->numInputs, 512);
  }

  AEffect* effect = nullptr;
};

// A knotlet's DSP-side plain value of its parameter `name`.
double dspValue(KnotletInstance& k, const wchar_t* name) {
  EditorModel& m = *k.getEditorModel();
  for (int i = 0; i < m.flatParameterCount(); ++i)
    if (m.flatParameterRef(i).getName() == name)
      return m.flatParameterRef(i).getRawMapper()->rawToDouble(ParameterRawData{k.getDspParameter(i)});
  ADD_FAILURE() << "no parameter";
  return 0.0;
}

// Pass two's writes for one dynamics stage: the band table, then the crossovers 3, 2, 1, then
// the two lane gains.
void writeDynamics(Hosted& h, const vl::pipeline::VLMultibandSettings& settings, bool expansion) {
  using namespace vl::pipeline;
  VLMultibandSettings bands = settings;
  for (int b = 0; b < 4; ++b) {
    const VLBandSettings* band = bands.getBand(b + 1);
    const double r = expansion ? 1.0 / band->ratio : band->ratio;
    using hostparams::DynamicsParameter;
    const auto set = [&](DynamicsParameter p, double value) { h.set(hostparams::dynamicsIndex(p, b), value); };
    set(DynamicsParameter::HighThreshold, clampUnit((band->threshold + 50.0) / 50.0));
    set(DynamicsParameter::HighRatio,
        std::max(1e-8, clampUnit((ratioToParameter(r) - 0.39810247645474695) / 0.601897523545253)));
    set(DynamicsParameter::Attack, 0.5);
    set(DynamicsParameter::Release, 0.5);
    set(DynamicsParameter::InGain, 0.5);
    set(DynamicsParameter::OutGain, clampUnit((band->gain + 24.0) / 48.0));
    set(DynamicsParameter::LowThreshold, 0.0);
    set(DynamicsParameter::LowRatio, 0.5);
    set(DynamicsParameter::Knee, 0.1);
  }
  for (int n = 3; n >= 1; --n) h.set(hostparams::crossover(n), crossoverToParameter(settings.getBandCrossover(n)));
  h.set(hostparams::kLane6Gain, decibelsToParameter(0.0));
  h.set(hostparams::kLane7Gain, decibelsToParameter(-10.0));
}

}  // namespace

TEST(PipelinePresetFiles, CheckedInFilesAreWhatTheGeneratorMakes) {
  ASSERT_TRUE(pipelinepresettest::kEmptyDataFolder);
  for (Preset p : kPresets) {
    SCOPED_TRACE(presetName(p));
    const std::string made = makePreset(p), stored = storedPreset(p);
    ASSERT_FALSE(stored.empty()) << "missing " << presetName(p) << ".dat";
    if (made != stored) {
      const auto at = std::mismatch(made.begin(), made.end(), stored.begin(), stored.end()).first - made.begin();
      ADD_FAILURE() << "the generator now makes other bytes (from byte " << at << "; sizes " << made.size() << " and "
                    << stored.size() << "): run make-pipeline-presets resources/presets";
    }
    // The files are whole states of the current format and model.
    std::int32_t header[3];
    std::memcpy(header, stored.data(), sizeof header);
    EXPECT_EQ(header[0], 6);
    EXPECT_EQ(header[1], BraidlineEditorModel::kModelVersion);
    EXPECT_EQ(header[2], 1);
  }
}

TEST(PipelinePresetFiles, EachFileLoadsAsTheBridgeHandsIt) {
  for (Preset p : kPresets) {
    SCOPED_TRACE(presetName(p));
    Hosted h(44100.0f);
    ASSERT_NE(h.effect, nullptr);
    void* data = nullptr;
    const VstIntPtr before = h.effect->dispatcher(h.effect, effGetChunk, 0, 0, &data, 0.0f);
    const std::string fresh(static_cast<const char*>(data), static_cast<std::size_t>(before));
    h.load(storedPreset(p));
    EXPECT_EQ(h.model().defaults().lockedRuntime.getValue(), 0);
    const VstIntPtr after = h.effect->dispatcher(h.effect, effGetChunk, 0, 0, &data, 0.0f);
    const std::string loaded(static_cast<const char*>(data), static_cast<std::size_t>(after));
    EXPECT_TRUE(loaded != fresh);
    EXPECT_TRUE(loaded == storedPreset(p));
  }
}

namespace {

// Every band's Dynamics holds the template's values on the DSP side, and the DSP's splits are
// its crossovers; with `editor`, the editor's splits and the host's read-back are too.
void expectTemplateValues(Hosted& h, const vl::pipeline::VLMultibandSettings& settings, bool expansion, bool editor) {
  auto bands = settings;
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    const auto* band = bands.getBand(b + 1);
    ASSERT_EQ(h.model().lanes[static_cast<std::size_t>(b)].knotlets.size(), 1);
    KnotletInstance& k = *h.model().lanes[static_cast<std::size_t>(b)].knotlets.at(0);
    const double r = band->ratio;
    EXPECT_NEAR(dspValue(k, L"High Threshold"), std::clamp(double(band->threshold), -50.0, 0.0), 1e-3);
    const double slope = expansion ? std::min(r, 2.0) : 1.0 / r;
    EXPECT_NEAR(dspValue(k, L"High Ratio"), slope, 2e-3 * slope);
    EXPECT_NEAR(dspValue(k, L"Out Gain"), std::clamp(double(band->gain), -24.0, 24.0), 1e-3);
    EXPECT_NEAR(dspValue(k, L"In Gain"), 0.0, 1e-4);
    EXPECT_NEAR(dspValue(k, L"Low Threshold"), -50.0, 1e-4);
    EXPECT_NEAR(dspValue(k, L"Low Ratio"), 1.0, 1e-4);
    EXPECT_NEAR(dspValue(k, L"Attack"), 1.0, 1e-4);
    EXPECT_NEAR(dspValue(k, L"Release"), 1.0, 1e-4);
    EXPECT_NEAR(dspValue(k, L"Knee"), 2.5, 1e-4);
  }
  for (int n = 1; n <= 3; ++n) {
    const double hz = settings.getBandCrossover(n);
    const auto& split = h.model().splitFrequency[static_cast<std::size_t>(n - 1)];
    EXPECT_NEAR(h.dsp().flatParameter(split.index).value.asFloat(), hz, 1e-3 * hz) << "DSP split " << n;
    if (!editor) continue;
    EXPECT_NEAR(split.getValue(), hz, 1e-3 * hz) << "editor split " << n;
    EXPECT_FLOAT_EQ(h.effect->getParameter(h.effect, n - 1),
                    static_cast<float>(vl::pipeline::crossoverToParameter(hz)))
        << "read-back of split " << n;
  }
}

template <typename F>
void onTaskThread(F&& work) {
  std::thread task(std::forward<F>(work));
  task.join();
}

}  // namespace

TEST(PipelinePresetFiles, PassTwoValuesReachTheBandsAndTheCrossover) {
  const auto templates =
      vl::pipeline::VLTemplateManager::loadTemplatesFromFile(std::string(VL_RESOURCES_SOURCE_DIR) + "/Templates.xml");
  ASSERT_FALSE(templates.empty());
  for (float rate : {44100.0f, 48000.0f})
    for (const auto& t : templates)
      for (const bool expansion : {true, false}) {
        SCOPED_TRACE(t->name.value_or("") + (expansion ? " expansion " : " compression ") + std::to_string(rate));
        const auto& settings = expansion ? t->expansionSettings : t->compressionSettings;
        Hosted h(rate);
        ASSERT_NE(h.effect, nullptr);
        h.load(storedPreset(Preset::Dynamics));
        writeDynamics(h, settings, expansion);
        h.run();
        expectTemplateValues(h, settings, expansion, true);
      }
}

// The bridge writes pass two's values from its file task, where it also renders; only the main
// thread's heartbeat brings them into the editor model. The poll (which applies the split
// ordering in index order) moves no value the DSP took, the host reads back what it wrote, and a
// state saved afterwards gives a fresh instance the same bands and crossovers.
TEST(PipelinePresetFiles, ValuesWrittenFromTheFileTaskHoldAfterThePollAndInASavedState) {
  const auto templates =
      vl::pipeline::VLTemplateManager::loadTemplatesFromFile(std::string(VL_RESOURCES_SOURCE_DIR) + "/Templates.xml");
  ASSERT_FALSE(templates.empty());
  for (float rate : {44100.0f, 48000.0f})
    for (const auto& t : templates)
      for (const bool expansion : {true, false}) {
        SCOPED_TRACE(t->name.value_or("") + (expansion ? " expansion " : " compression ") + std::to_string(rate));
        const auto& settings = expansion ? t->expansionSettings : t->compressionSettings;
        Hosted h(rate);
        ASSERT_NE(h.effect, nullptr);
        h.load(storedPreset(Preset::Dynamics));
        onTaskThread([&] {
          writeDynamics(h, settings, expansion);
          h.run();
        });
        expectTemplateValues(h, settings, expansion, false);

        HeartBeat* beat = HeartBeat::getInstance();
        ASSERT_NE(beat, nullptr);
        beat->beat();
        onTaskThread([&] { h.run(); });
        expectTemplateValues(h, settings, expansion, true);

        void* data = nullptr;
        const VstIntPtr size = h.effect->dispatcher(h.effect, effGetChunk, 0, 0, &data, 0.0f);
        ASSERT_GT(size, 0);
        Hosted fresh(rate);
        ASSERT_NE(fresh.effect, nullptr);
        fresh.load(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)));
        fresh.run();
        expectTemplateValues(fresh, settings, expansion, true);
      }
}

// The knotlets a loaded state builds join the instance's root context, where the automation
// slots look them up by name, and leave it when the next state replaces them.
TEST(PipelinePresetFiles, LoadedKnotletsJoinAndLeaveTheRootContext) {
  Hosted h(44100.0f);
  ASSERT_NE(h.effect, nullptr);
  h.load(storedPreset(Preset::Dynamics));
  std::vector<std::u16string> names;
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(h.model().lanes[static_cast<std::size_t>(b)].knotlets.size(), 1);
    names.push_back(h.model().lanes[static_cast<std::size_t>(b)].knotlets.at(0)->getName());
    const auto controller = h.adapter().getRootContext().findController(names.back());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getPluginId(), fourCharId("qnot"));
  }
  h.load(storedPreset(Preset::Gain));
  for (const auto& name : names) EXPECT_FALSE(h.adapter().getRootContext().findController(name));
}
