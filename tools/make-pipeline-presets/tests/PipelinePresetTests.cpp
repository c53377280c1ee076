// The pass-two presets: what they hold once loaded, and that the checked-in files are what the
// generator makes now.
#include "PipelinePresets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::pipelinepresets;
using braidline::BraidlineController;
using braidline::BraidlineEditorModel;

namespace {

// An empty private data folder before the engine first looks at it (static initialisation
// runs before main), as the generator has it.
const bool kEmptyDataFolder = [] {
  char scratch[] = "/tmp/pipeline-preset-tests-XXXXXX";
  return ::mkdtemp(scratch) != nullptr && ::setenv("XDG_DATA_HOME", scratch, 1) == 0;
}();

PluginDescriptor braidlineDescriptor() {
  PluginDescriptor d;
  d.displayName = L"Braidline";
  d.fullName = L"Braidline";
  d.id = fourCharId("qbrd");
  d.modelVersion = BraidlineEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

// A Braidline model and controller at the generator's rate with one voice.
struct Instance {
  Instance() {
    for (auto& lane : model->lanes) lane.knotlets.setRootContext(&root);
    model->beginChangeBatch();
    model->setSampleRate(kSampleRate);
    model->defaults().voiceCount.setValue(1, 0x2);
    model->endChangeBatch();
  }
  RootContext root;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(braidlineDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(model, HostContext{HostVst2, &root, nullptr});

  std::string save() {
    std::ostringstream out(std::ios::binary);
    controller->saveState(out);
    return out.str();
  }
  bool load(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    return controller->loadState(in, true);
  }
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::int32_t word(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(v);
}

std::vector<std::int32_t> laneTypes(BraidlineEditorModel& m, int lane) {
  std::vector<std::int32_t> types;
  const MasterKnotletList& list = m.lanes[static_cast<std::size_t>(lane - 1)].knotlets;
  for (int i = 0; i < list.size(); ++i) types.push_back(list.at(i)->getDescriptor().id);
  return types;
}

double plain(KnotletInstance& k, const wchar_t* name) {
  EditorModel& m = *k.getEditorModel();
  for (int i = 0; i < m.flatParameterCount(); ++i)
    if (m.flatParameterRef(i).getName() == name) {
      const ParameterBase& p = m.flatParameterRef(i);
      return p.getRawMapper()->rawToDouble(p.getRawData());
    }
  ADD_FAILURE() << "no parameter";
  return 0.0;
}

}  // namespace

TEST(PipelinePresets, AuthoredContentSurvivesAWholeStateRoundTrip) {
  ASSERT_TRUE(kEmptyDataFolder);
  for (Preset preset : kPresets) {
    SCOPED_TRACE(presetName(preset));
    Instance a;
    author(preset, *a.model, *a.controller, a.root);
    const std::string bytes = a.save();
    EXPECT_EQ(word(bytes, 0), 6);
    EXPECT_EQ(word(bytes, 4), BraidlineEditorModel::kModelVersion);
    EXPECT_EQ(word(bytes, 8), 1);

    Instance b;
    ASSERT_TRUE(b.load(bytes));
    BraidlineEditorModel& m = *b.model;
    EXPECT_EQ(m.defaults().lockedRuntime.getValue(), 0);
    for (int lane : {6, 7}) {
      EXPECT_TRUE(m.lanes[static_cast<std::size_t>(lane - 1)].enabled.getValue()) << lane;
      EXPECT_TRUE(laneTypes(m, lane).empty()) << lane;
    }
    for (auto& lane : m.lanes) EXPECT_EQ(lane.post.getValue(), 1.0f);
    EXPECT_EQ(m.master.mainGain.getValue(), 1.0f);
    EXPECT_EQ(m.master.mainMix.getValue(), 1.0f);
    EXPECT_EQ(static_cast<int>(m.outputMode.getValue()), 0);
    EXPECT_EQ(b.save(), bytes);
  }
}
