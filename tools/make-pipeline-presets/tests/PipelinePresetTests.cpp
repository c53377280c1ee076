// The pass-two presets: what they hold once loaded, and that the checked-in files are what the
// generator makes now.
#include "PresetTestSupport.h"
#include "PipelinePresets.h"

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/RootContext.h>
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/TemplateManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <span>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::pipelinepresets;
using braidline::BraidlineController;
using braidline::BraidlineEditorModel;

using pipelinepresettest::readFile;

namespace {

// The id and model version here are set by hand. The version has to stay kModelVersion, since the
// round-trip test expects it as the second word of a saved state.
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
  // Runs once root, model and controller exist. Each lane's list gets the root context here,
  // before author() or load() can put knotlets in, so that loaded knotlets and the automation
  // slots meet in the same root.
  Instance() {
    for (auto& lane : model->lanes) lane.knotlets.setRootContext(&root);
    model->beginChangeBatch();
    model->setSampleRate(kSampleRate);
    model->defaults().voiceCount.setValue(1, 0x2);
    model->endChangeBatch();
  }
  // Declared first because the model and the controller are both built with its address. Members
  // are destroyed in reverse order, so it also outlives the two of them.
  RootContext root;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(braidlineDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<BraidlineController> controller =
      makeController<BraidlineController>(model, HostContext{HostVst2, &root, nullptr});

  // Returns the whole state as raw bytes, so two states can be compared with == and their header
  // read with word().
  std::string save() {
    std::ostringstream out(std::ios::binary);
    controller->saveState(out);
    return out.str();
  }
  // Hands back loadState's own result. Callers assert on it, because after a failed load the later
  // expectations would be reading a model that is not the preset.
  bool load(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    return controller->loadState(in, true);
  }
};

// Reads four bytes as a little-endian number, starting from the highest: 2C 01 00 00 gives 0, 0,
// 1, then (1 << 8) | 0x2C = 300. The cast to unsigned char keeps bytes from 0x80 up from
// sign-extending over the higher ones. A state shorter than at + 4 bytes makes at() throw.
std::int32_t word(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(v);
}

// Takes the lane number counted from 1, as the tables here do, and looks at lanes[lane - 1]. The
// ids come back in list order, so comparing two results checks the order of the knotlets too.
std::vector<std::int32_t> laneTypes(BraidlineEditorModel& m, int lane) {
  std::vector<std::int32_t> types;
  const MasterKnotletList& list = m.lanes[static_cast<std::size_t>(lane - 1)].knotlets;
  for (int i = 0; i < list.size(); ++i) types.push_back(list.at(i)->getDescriptor().id);
  return types;
}

// Finds the first parameter called `name` in flat order and turns its raw value into plain units
// through its own mapper. The value is the editor model's, not the DSP's. An unknown name records
// a failure and returns 0.0, so the test goes on but cannot pass, even where 0.0 is the value
// expected.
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
  ASSERT_TRUE(pipelinepresettest::kEmptyDataFolder);
  for (Preset preset : kPresets) {
    SCOPED_TRACE(presetName(preset));
    Instance a;
    author(preset, *a.model, *a.controller, a.root);
    const std::string bytes = a.save();
    EXPECT_EQ(word(bytes, 0), 6);
    EXPECT_EQ(word(bytes, 4), BraidlineEditorModel::kModelVersion);
    EXPECT_EQ(word(bytes, 8), 1);

    // A second instance, so that whatever it holds came through the bytes and not from author().
    Instance b;
    ASSERT_TRUE(b.load(bytes));
    BraidlineEditorModel& m = *b.model;
    EXPECT_EQ(m.defaults().lockedRuntime.getValue(), 0);
    // Lanes 6 and 7 are on and hold no knotlets in every preset; lanes 1 to 5 differ by preset and
    // are checked against kExpected.
    for (int lane : {6, 7}) {
      EXPECT_TRUE(m.lanes[static_cast<std::size_t>(lane - 1)].enabled.getValue()) << lane;
      EXPECT_TRUE(laneTypes(m, lane).empty()) << lane;
    }
    for (auto& lane : m.lanes) EXPECT_EQ(lane.post.getValue(), 1.0f);
    EXPECT_EQ(m.master.mainGain.getValue(), 1.0f);
    EXPECT_EQ(m.master.mainMix.getValue(), 1.0f);
    EXPECT_EQ(static_cast<int>(m.outputMode.getValue()), 0);
    // Saving once more catches a value that the load dropped or altered even if no expectation
    // above reads it.
    const std::string again = b.save();
    EXPECT_TRUE(again == bytes) << "the state read back saves differently from byte "
                                << std::mismatch(again.begin(), again.end(), bytes.begin(), bytes.end()).first - again.begin();
  }
}

namespace {

struct Expected {
  Preset preset;
  std::vector<int> bandLanes;  // the band lanes switched on
  std::vector<std::vector<std::int32_t>> knotlets;  // lanes 1..5
  // Points at the shared split table and does not own it.
  const std::array<float, 4>* splits;  // null: left as they are
};

const std::int32_t kQnot = fourCharId("qnot"), kQcrw = fourCharId("qcrw");

// A lane can be on and still be empty, as lane 1 of Warmth1 is, so the switches and the knotlets
// are listed apart. The ids above must stay defined before this table, which copies them during
// static initialisation.
const std::vector<Expected> kExpected = {
    {Preset::Gain, {1}, {{}, {}, {}, {}, {}}, nullptr},
    {Preset::Dynamics, {1, 2, 3, 4}, {{kQnot}, {kQnot}, {kQnot}, {kQnot}, {}}, &kDynamicsSplits},
    {Preset::Warmth1, {1, 2, 3}, {{}, {kQcrw}, {}, {}, {}}, &kWarmthSplits},
    {Preset::Warmth2, {1, 2, 3}, {{kQcrw}, {kQcrw}, {}, {}, {}}, &kWarmthSplits},
};

using vl::pipeline::hostparams::hostIndexOfSlot;

}  // namespace

TEST(PipelinePresets, LanesKnotletsAndSplitsAreThePresets) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(presetName(e.preset));
    Instance a;
    author(e.preset, *a.model, *a.controller, a.root);
    Instance b;
    const std::string fresh = b.save();
    ASSERT_TRUE(b.load(a.save()));
    EXPECT_TRUE(b.save() != fresh);  // the load changed the model
    BraidlineEditorModel& m = *b.model;
    // Lanes missing from bandLanes must be off, not merely unmentioned.
    for (int lane = 1; lane <= 5; ++lane) {
      const bool on = std::find(e.bandLanes.begin(), e.bandLanes.end(), lane) != e.bandLanes.end();
      EXPECT_EQ(m.lanes[static_cast<std::size_t>(lane - 1)].enabled.getValue(), on) << lane;
      EXPECT_EQ(laneTypes(m, lane), e.knotlets[static_cast<std::size_t>(lane - 1)]) << lane;
    }
    // The tolerance is relative, a thousandth of each split: a split at 1000 may be off by 1.
    if (e.splits != nullptr) {
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(m.splitFrequency[static_cast<std::size_t>(i)].getValue(), (*e.splits)[static_cast<std::size_t>(i)],
                    1e-3 * (*e.splits)[static_cast<std::size_t>(i)])
            << i;
    }
  }
}

TEST(PipelinePresets, PassTwoIndicesReachEachBandsDynamics) {
  Instance a;
  author(Preset::Dynamics, *a.model, *a.controller, a.root);
  Instance b;
  ASSERT_TRUE(b.load(a.save()));
  BraidlineEditorModel& m = *b.model;
  for (int band = 0; band < 4; ++band) {
    SCOPED_TRACE(band);
    KnotletInstance& dynamics = *m.lanes[static_cast<std::size_t>(band)].knotlets.at(0);
    EditorModel& target = *dynamics.getEditorModel();
    EXPECT_DOUBLE_EQ(plain(dynamics, L"Low Threshold"), -50.0);
    for (const BandBinding& binding : kDynamicsBindings) {
      SCOPED_TRACE(std::string(binding.parameter, binding.parameter + std::wcslen(binding.parameter)));
      // Slots count from 1 and a binding takes four in a row, one for each band: with firstSlot 5,
      // bands 0 to 3 use slots 5 to 8, at places 4 to 7 of the array.
      const int slot = binding.firstSlot + band;
      const ParameterPath& path = b.root.getAutomationSlots()[static_cast<std::size_t>(slot - 1)];
      // The path names the knotlet and gives the parameter's flat index. The name must be that of
      // this band's own knotlet, as all four bands have parameters of the same names.
      EXPECT_EQ(path.getName(), dynamics.getName());
      // Asserted, not expected: the index is used to reach into the parameters just below.
      ASSERT_GE(path.getIndex(), 0);
      ASSERT_LT(path.getIndex(), target.flatParameterCount());
      const ParameterBase& bound = target.flatParameterRef(path.getIndex());
      EXPECT_EQ(bound.getName(), binding.parameter);
      // The slot's "Value" is the host parameter pass two writes, and it holds the bound value.
      const auto host = m.automatableParameter(hostIndexOfSlot(slot));
      ASSERT_TRUE(host);
      // Compares addresses, since another parameter could happen to hold an equal value.
      EXPECT_EQ(host.get(), &m.automation.slot(slot - 1).value);
      EXPECT_FLOAT_EQ(host->getNormalized(), bound.getNormalized());
    }
  }
}

TEST(PipelinePresets, WarmthLanesHoldTheTunedCrunchwell) {
  struct Case {
    Preset preset;
    // A view of the preset's own table, so a retuned entry there is followed here without a
    // change.
    std::span<const Saturation> lanes;
  };
  for (const Case& c : {Case{Preset::Warmth1, kWarmth1}, Case{Preset::Warmth2, kWarmth2}}) {
    SCOPED_TRACE(presetName(c.preset));
    Instance a;
    author(c.preset, *a.model, *a.controller, a.root);
    Instance b;
    ASSERT_TRUE(b.load(a.save()));
    for (const Saturation& s : c.lanes) {
      KnotletInstance& k = *b.model->lanes[static_cast<std::size_t>(s.lane - 1)].knotlets.at(0);
      EXPECT_NEAR(plain(k, L"Drive"), s.drive, 1e-6);
      EXPECT_NEAR(plain(k, L"Mix"), s.mix, 1e-6);
      // Fuzz, Width and Color are expected to be the same in every lane of both presets.
      EXPECT_NEAR(plain(k, L"Fuzz"), 0.0, 1e-6);
      EXPECT_NEAR(plain(k, L"Width"), 0.0, 1e-6);
      EXPECT_NEAR(plain(k, L"Color"), 50.0, 1e-3);
    }
  }
}

namespace {

// Every multiband setting of the shipped templates.
std::vector<vl::pipeline::VLMultibandSettings> shippedBandSettings() {
  // Each template adds two entries, expansion first. The result is empty if no template loads,
  // which the caller must rule out or its loop would check nothing.
  std::vector<vl::pipeline::VLMultibandSettings> all;
  for (const auto& t : vl::pipeline::VLTemplateManager::loadTemplatesFromFile(std::string(VL_RESOURCES_SOURCE_DIR) +
                                                                            "/Templates.xml")) {
    all.push_back(t->expansionSettings);
    all.push_back(t->compressionSettings);
  }
  return all;
}

}  // namespace

// Pass two writes crossovers 3, 2, 1 into the stored splits; a host poll brings them to the
// editor in index order. Neither order may let the split ordering move a written value.
TEST(PipelinePresets, DynamicsSplitsTakeEveryShippedCrossoverInEitherOrder) {
  Instance source;
  author(Preset::Dynamics, *source.model, *source.controller, source.root);
  const std::string bytes = source.save();
  const auto settings = shippedBandSettings();
  ASSERT_FALSE(settings.empty());
  for (const auto& s : settings) {
    SCOPED_TRACE(std::to_string(s.getBandCrossover(1)) + " " + std::to_string(s.getBandCrossover(2)) + " " +
                 std::to_string(s.getBandCrossover(3)));
    // Together these two show that crossover 1 lies below crossover 2 in every shipped setting.
    EXPECT_LT(s.getBandCrossover(1), 370.0f);
    EXPECT_GT(s.getBandCrossover(2), 370.0f);
    for (const bool descending : {true, false}) {
      // A fresh instance for each order, so the splits start from the stored ones and not from the
      // previous round's values.
      Instance b;
      ASSERT_TRUE(b.load(bytes));
      for (int k = 0; k < 3; ++k) {
        // For k = 0, 1, 2 this gives n = 3, 2, 1 or 1, 2, 3; crossover n is host parameter n - 1.
        const int n = descending ? 3 - k : k + 1;
        b.model->automatableParameter(n - 1)->setNormalized(
            static_cast<float>(vl::pipeline::crossoverToParameter(s.getBandCrossover(n))), ChangeFlags::Interactive);
      }
      // Read only after all three writes, because a later write could still push a split that was
      // set earlier.
      for (int n = 1; n <= 3; ++n) {
        const float written = static_cast<float>(vl::pipeline::crossoverToParameter(s.getBandCrossover(n)));
        EXPECT_NEAR(b.model->splitFrequency[static_cast<std::size_t>(n - 1)].getNormalized(), written, 1e-6f)
            << "split " << n << (descending ? " written 3, 2, 1" : " written 1, 2, 3");
      }
    }
  }
}
