/*
 * Checks the Group knotlet from two sides: as a model, through its descriptor, parameter order and
 * saved state, and as a member of a lane, where it can bypass the knotlets behind it. The free
 * helpers build a Group model and pass its state through in-memory streams at a given level.
 * LaneWalkTest fills a KnotletList, runs blocks through processKnotletLane and reads back what
 * each recording voice saw. The last test drives a host's master DSP instead of the lane walk and
 * logs the calls its nested knotlets receive.
 */
#include "KnotletTestTypes.h"

#include <corvessa/knotlets/KnotletGroup.h>
#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/Text.h>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <sstream>

using namespace corvessa;
using namespace corvessa::knotletgroup;

namespace {

// The same kind goes into the descriptor and the host context. The context takes the root by
// address, so callers declare the RootContext before the model and it is destroyed after it.
boost::shared_ptr<KnotletGroupEditorModel> makeGroupModel(RootContext& root, std::int32_t kind = HostKnotlet) {
  PluginDescriptor d;
  knotletGroupInfo(d, kind);
  return makeEditorModel<KnotletGroupEditorModel>(d, HostContext{kind, &root, nullptr});
}

std::string writeGroupState(EditorModel& m, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext c;
  c.modelVersion = knotletgroup::kModelVersion;
  c.out = &out;
  c.level = level;
  m.writeState(c);
  return std::move(out).str();
}

// The level must be the one the bytes were written with, because the two levels hold different
// numbers of values.
void readGroupState(EditorModel& m, const std::string& bytes, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext c;
  c.modelVersion = knotletgroup::kModelVersion;
  c.in = &in;
  c.level = level;
  m.readState(c, true);
}

TEST(KnotletGroup, DescriptorAndTables) {
  PluginDescriptor d;
  knotletGroupInfo(d, 3);
  EXPECT_EQ(d.id, fourCharId("grup"));
  EXPECT_EQ(d.version, 0);
  EXPECT_EQ(d.modelVersion, 1007);
  EXPECT_TRUE(d.productInfo.isKnotlet());
  EXPECT_FALSE(d.isEffectsHost);

  RootContext root;
  auto m = makeGroupModel(root);
  ASSERT_EQ(m->flatParameterCount(), 620);
  ASSERT_EQ(m->automatableParameterCount(), 1);
  EXPECT_EQ(m->automatableParameter(0).get(), &m->defaultsModel.enabled);
  // The rows pin the ends of each run of parameters. The slots fill 6 to 605, which is 100 slots
  // of 6: parameter p of slot s is at 6 + 6 * s + p, so slot 99, parameter 5 gives 6 + 594 + 5 =
  // 605.
  struct Row {
    int index;
    const ParameterBase* parameter;
  } rows[] = {{0, &m->globalsModel.modulationConfigurationVersion},
              {5, &m->globalsModel.modulationSourceMaxedOut},
              {6, m->globalsModel.slot(0).rawParameter(0)},
              {605, m->globalsModel.slot(99).rawParameter(5)},
              {606, &m->defaultsModel.enabled},
              {612, &m->defaultsModel.parentGroup},
              {613, &m->globalsModel.highlightedModulationAuxSource},
              {614, &m->gto},
              {615, &m->defaultsModel.sampleRate},
              {618, m->defaultsModel.rawParameter(10)},
              {619, &m->globalsModel.monoLegato}};
  for (const Row& r : rows) EXPECT_EQ(&m->flatParameterRef(r.index), r.parameter) << r.index;

  KnotletGroupDspModel dsp;
  ASSERT_EQ(dsp.flatParameterCount(), 620);
  EXPECT_TRUE(dsp.flatParameter(0).changesRouting);
  EXPECT_EQ(&dsp.flatParameter(606), &dsp.getDefaults().getParameter(DefaultsDspModel::Enabled));
  EXPECT_EQ(&dsp.flatParameter(614), &dsp.getParameter(0));
  // Index 300 falls in the slot run (slot 49, parameter 0). Its delay is a pointer to the value of
  // flat parameter 614, so it follows that value without being updated itself.
  EXPECT_EQ(dsp.flatParameter(300).delay, &dsp.getParameter(0).value);
}

TEST(KnotletGroup, StateSizesAndTitle) {
  RootContext root;
  auto m = makeGroupModel(root);
  // Level 1: the configuration flag 0, five Defaults values, an empty title.
  EXPECT_EQ(writeGroupState(*m, 1).size(), 4u + 5u * 4u + 4u);
  // 16 bytes against 28 at level 1: three Defaults values fewer.
  EXPECT_EQ(writeGroupState(*m, 2).size(), 4u + 2u * 4u + 4u);

  // The dash does not fit in one byte, so a title narrowed to 8-bit characters would fail the
  // comparison below.
  m->groupTitle.setValue(L"Drums \u2013 bus", 0x2);
  m->defaultsModel.minimized.setValue(1, 0x2);
  m->defaultsModel.parentGroup.setValue(9, 0x2);
  const std::string full = writeGroupState(*m, 1), preset = writeGroupState(*m, 2);

  for (const auto& [bytes, level] : {std::pair{full, 1}, std::pair{preset, 2}}) {
    auto other = makeGroupModel(root);
    // 3 differs from the saved 9, so the check can tell a restored value from one left alone.
    other->defaultsModel.parentGroup.setValue(3, 0x2);
    readGroupState(*other, bytes, level);
    EXPECT_EQ(other->groupTitle.value(), L"Drums \u2013 bus") << level;
    // A preset leaves "Minimized" and "Parent Group" alone.
    EXPECT_EQ(other->defaultsModel.minimized.getValue(), level == 1 ? 1 : 0);
    EXPECT_EQ(other->defaultsModel.parentGroup.getValue(), level == 1 ? 9 : 3);
  }
}

class LaneWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::knotletTypesRegistered);
  }

  // Adds a knotlet; a Group when `group`, else a Limiter whose DSP-side "Parent Group" is `parent`.
  boost::shared_ptr<KnotletInstance> add(bool group, char16_t suffix, std::int32_t value) {
    auto k = boost::make_shared<KnotletInstance>(fourCharId(group ? "grup" : "qnlt"), std::u16string(u"L") + suffix, &root);
    auto& defaults = k->getDspModel()->getDefaults();
    // Written straight into the DSP model, so the walk sees it without a synchroniser pass. For a
    // Group, 0 means switched off; for a Limiter it is the suffix of the Group it belongs to.
    defaults.getParameter(group ? DefaultsDspModel::Enabled : DefaultsDspModel::ParentGroup).value =
        ParameterRawData::fromInt(value);
    lane.add(k);
    return k;
  }
  // The cast holds because createType gives every registered type a TestKnotletDspModel. The
  // reference is live: each block the voice runs appends one entry.
  static const std::vector<bool>& runs(const boost::shared_ptr<KnotletInstance>& k) {
    return static_cast<test::TestKnotletDspModel&>(*k->getDspModel()).master.voice.bypassed;
  }
  int walk() {
    std::vector<float> l(16, 0.0f), r(16, 0.0f);
    ProcessContext c;
    c.main.set(l.data(), r.data());
    c.frames = 16;
    return processKnotletLane(lane, c, 0, true);
  }

  // Declared before the lane so that it outlives it: the knotlets are built with its address, and
  // members are destroyed in reverse order.
  RootContext root;
  KnotletList lane;
};

TEST_F(LaneWalkTest, ADisabledGroupBypassesItsMembersOnly) {
  auto g = add(true, 5, 0);
  auto a = add(false, 1, 5);
  auto b = add(false, 2, 0);
  EXPECT_EQ(walk(), 2);
  EXPECT_TRUE(runs(g).empty());  // a Group's DSP is not run
  // A bypassed member is still processed, only with the mark set; had the walk skipped it, this
  // would be empty.
  EXPECT_EQ(runs(a), std::vector<bool>{true});
  EXPECT_EQ(runs(b), std::vector<bool>{false});

  // Switched back on: A runs unmarked from the next walk.
  g->getDspModel()->getDefaults().getParameter(DefaultsDspModel::Enabled).value = ParameterRawData::fromInt(1);
  walk();
  EXPECT_EQ(runs(a), (std::vector<bool>{true, false}));
}

TEST_F(LaneWalkTest, OnlyTheNearestGroupBeforeAKnotletCounts) {
  add(true, 5, 0);
  add(true, 6, 1);
  // The nearest Group has suffix 6, not 5, so the switched-off Group 5 further ahead has no say.
  auto a = add(false, 1, 5);
  walk();
  EXPECT_EQ(runs(a), std::vector<bool>{false});
}

TEST_F(LaneWalkTest, AGroupAfterTheKnotletDoesNotBypassIt) {
  auto a = add(false, 1, 5);
  add(true, 5, 0);
  walk();
  EXPECT_EQ(runs(a), std::vector<bool>{false});
}

// A host's master DSP gives every knotlet of its model's lists its begin and end calls, in list
// order, and keeps each instance alive for the length of its call.
TEST_F(LaneWalkTest, AHostBeginsAndEndsItsNestedKnotletsInListOrder) {
  struct HostModel : corvessa::testing::PlainKnotletModel {
    KnotletList* lists[2] = {};
    int getKnotletListCount() const override { return 2; }
    KnotletList& getKnotletList(int index) override { return *lists[index]; }
  };
  KnotletList second;
  HostModel model;
  model.lists[0] = &lane;
  model.lists[1] = &second;
  std::string calls;
  std::vector<boost::weak_ptr<KnotletInstance>> held;
  const char16_t suffixes[] = {u'a', u'b', u'c'};
  for (int i = 0; i < 3; ++i) {
    auto k = boost::make_shared<KnotletInstance>(fourCharId("qnlt"), std::u16string(u"L") + suffixes[i], &root);
    // A shared pointer captured here would keep the instance alive through its own DSP model and
    // raise the count being logged.
    const boost::weak_ptr<KnotletInstance> weak = k;
    const char name = static_cast<char>('a' + i);
    static_cast<test::TestKnotletDspModel&>(*k->getDspModel()).master.onBlockCall = [&calls, weak, name](char c) {
      calls += name;
      calls += c;
      calls += static_cast<char>('0' + weak.use_count());  // the list's reference and the walk's
    };
    (i < 2 ? lane : second).add(k);
  }
  test::RecordingMaster host;
  host.setDspModel(&model);
  std::vector<float> l(16, 0.0f), r(16, 0.0f);
  ProcessContext c;
  c.main.set(l.data(), r.data());
  c.frames = 16;
  // Called directly because RecordingMaster's beginBlock does not forward to the base class, while
  // its endBlock does.
  host.beginNestedKnotlets(c);
  // Three characters per call: name, 'b' for begin, reference count. Knotlet c comes last because
  // it is in the second list.
  EXPECT_EQ(calls, "ab2bb2cb2");
  calls.clear();
  host.endBlock(c);
  EXPECT_EQ(calls, "ae2be2ce2");
}

}  // namespace
