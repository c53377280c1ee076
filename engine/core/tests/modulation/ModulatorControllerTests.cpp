/*
 * Drives ModulatorController on a TestHostModel and checks how it assigns slots, orders the active
 * list, keeps groups together and maintains DSP objects, names and routings. A test either calls
 * the controller or writes a slot's type and other parameters directly; the controller reacts to
 * both, and the result is read from the model. Two numberings run side by side: a slot number is
 * fixed, while the position in the active list is kept in `index` and changes with moves and
 * removals. Group membership refers to the slot number, so it survives reordering.
 */
#include "TestHostModel.h"

#include <corvessa/knotlets/HostProxy.h>
#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/model/TreeWalks.h>

#include <gtest/gtest.h>

#include <set>

namespace corvessa {
namespace {

using test::TestHostModel;
using Type = ModulatorConstants::ModulatorType;
using ModulatorPtr = ModulatorController::ModulatorPtr;

struct ControllerFixture : ::testing::Test {
  RootContext root;
  boost::shared_ptr<TestHostModel> model =
      makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<DspGraphStream> stream = DspGraphStream::create();
  boost::shared_ptr<ModulatorController> controller;

  void SetUp() override {
    // Set before the controller is created, so DSP objects made later are built for 48 kHz and 8
    // voices.
    model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
    model->defaults().voiceCount.setValue(8, ChangeFlags::Interactive);
    controller = ModulatorController::create(boost::make_shared<PreCalculator>(), model->modulatorList(),
                                             model->macroList(), {{L"Main", fourCharId("main"), 0, true}}, stream);
  }

  // Takes a fixed slot number, not a position in the active list.
  ModulatorEditorModel& slot(int k) { return model->modulators[static_cast<std::size_t>(k)]; }
  // Slot numbers in list order: {1, 2, 0} means that slot 1 comes first in the list and slot 0
  // last.
  std::vector<int> activeSlots() {
    std::vector<int> out;
    for (const auto& m : controller->getActiveModulators()) out.push_back(controller->indexOfModulator(m));
    return out;
  }
  // The stored `index` values in list order. On a properly numbered list they read 0, 1, 2 and so
  // on.
  std::vector<int> indexes() {
    std::vector<int> out;
    for (const auto& m : controller->getActiveModulators()) out.push_back(m->index.getValue());
    return out;
  }
  ModulationTargetId target(const ParameterBase& p) { return {0xFFFF, p.targetId.index}; }
  // Modulation ids hold 16 bits, so the source's id is narrowed here.
  ModulationSourceId source(const ModulatorEditorModel& m) { return {0xFFFF, static_cast<std::uint16_t>(m.source.id())}; }
};

TEST_F(ControllerFixture, AddingModulatorsFillsFreeSlotsWithTheTypeDefaults) {
  const ModulatorPtr lfo = controller->addModulator(Type::Lfo);
  // Compares addresses: the controller hands out the model's own slot, not a copy, so later writes
  // through the pointer reach the model.
  ASSERT_EQ(lfo.get(), &slot(0));
  EXPECT_EQ(lfo->index.getValue(), 0);
  EXPECT_EQ(lfo->rangeMode.getValue(), 0);
  EXPECT_EQ(lfo->curveModulator.loop.mode.getValue(), 1);
  EXPECT_EQ(lfo->curveName().value(), L"Pyramid");
  EXPECT_EQ(lfo->curvePath().value(), L"factory/Classic/Pyramid.lfo");
  EXPECT_EQ(lfo->presetEdited.getValue(), 0);
  EXPECT_EQ(lfo->audioSource.selectedName(), L"Main");

  const ModulatorPtr remap = controller->addModulator(Type::Remap);
  ASSERT_EQ(remap.get(), &slot(1));
  EXPECT_EQ(remap->index.getValue(), 1);
  EXPECT_EQ(remap->rangeMode.getValue(), 1);
  EXPECT_EQ(remap->curveName().value(), L"Linear");

  const std::vector<std::pair<Type, std::int32_t>> rangeModes{
      {Type::Envelope, 0}, {Type::Note, 1},  {Type::Scale, 1},   {Type::Random, 1},     {Type::LowerLimit, 1},
      {Type::Velocity, 0}, {Type::Group, 0}, {Type::PitchWheel, 1}, {Type::SlewLimiter, 1}, {Type::LfoTable, 0}};
  // Each call takes another free slot, so the model needs room for the two modulators above, these
  // ten and the two that follow.
  for (const auto& [type, mode] : rangeModes) EXPECT_EQ(controller->addModulator(type)->rangeMode.getValue(), mode);
  EXPECT_FLOAT_EQ(controller->addModulator(Type::Scale)->inputB.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(controller->addModulator(Type::PitchTracker)->trigger.threshold.getValue(), 0.0031622776f);
}

// Every type's "Range Mode" after it is set: bipolar for 3, 7-11, 14, 15, 17, 18 and 22.
TEST_F(ControllerFixture, EveryTypeStartsWithItsRangeMode) {
  const std::set<int> bipolar{3, 7, 8, 9, 10, 11, 14, 15, 17, 18, 22};
  // One slot goes through all 22 types, so a setting left over from the type before would be
  // noticed.
  const ModulatorPtr m = controller->getModulator(0);
  for (int t = 1; t <= 22; ++t) {
    m->rangeMode.setValue(2, ChangeFlags::Interactive);  // "Inverted": neither answer
    controller->setModulatorType(m, static_cast<Type>(t), 0);
    EXPECT_EQ(m->type.getValue(), t);
    EXPECT_EQ(m->rangeMode.getValue(), bipolar.count(t) != 0 ? 1 : 0) << "type " << t;
  }
}

TEST_F(ControllerFixture, NoFreeSlotGivesNullAndChangesNothing) {
  // Occupies each slot, so that both ways of adding have nowhere to go.
  for (int k = 0; k < TestHostModel::kModulators; ++k) ASSERT_TRUE(controller->addModulator(Type::Envelope));
  // The saved state serves as a snapshot: equal text before and after shows that the refused calls
  // changed none of the saved values.
  std::ostringstream before;
  StateReadContext w{6, TestHostModel::kVersion, nullptr, &before, 2};
  model->writeState(w);
  EXPECT_FALSE(controller->addModulator(Type::Lfo));
  EXPECT_FALSE(controller->insertModulator(Type::Lfo, nullptr, nullptr));
  std::ostringstream after;
  StateReadContext w2{6, TestHostModel::kVersion, nullptr, &after, 2};
  model->writeState(w2);
  EXPECT_EQ(before.str(), after.str());
}

TEST_F(ControllerFixture, TypeChangesNameTheModulatorAndManageItsDspObject) {
  // Records each signal with the slot number it was raised for, which lets one comparison at the
  // end check order, count and slot together.
  std::vector<std::pair<std::string, int>> events;
  const auto token = boost::make_shared<int>(0);
  controller->modulatorAdded.then(token, [&](ModulatorController& c, ModulatorPtr m) {
    events.emplace_back("added", c.indexOfModulator(m));
  });
  controller->modulatorRemoved.then(token, [&](ModulatorController& c, ModulatorPtr m) {
    events.emplace_back("removed", c.indexOfModulator(m));
  });

  // Inside a batch the type is already written but the controller's work waits; the DSP object
  // appears with endChangeBatch().
  model->beginChangeBatch();
  slot(3).type.setValue(static_cast<std::int32_t>(Type::Lfo), ChangeFlags::Interactive);
  EXPECT_FALSE(slot(3).dspSlot.get());  // made when the batch ends
  model->endChangeBatch();
  ASSERT_TRUE(slot(3).dspSlot.get());
  EXPECT_EQ(slot(3).dspSlot.get()->type(), Type::Lfo);
  EXPECT_EQ(slot(3).getName(), L"LFO");
  EXPECT_EQ(slot(3).source.name(), L"LFO");
  // The prefix has to reach nested parameters as well, so the whole tree is collected and checked.
  for (const auto& p : collectAllParameters(slot(3))) EXPECT_EQ(p->getNamePrefix(), L"LFO > ") ;

  // Outside a batch the reaction comes at once: the next lines already find the slot unnamed and
  // without a DSP object.
  slot(3).type.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(slot(3).getName(), L"None");
  EXPECT_FALSE(slot(3).dspSlot.get());
  // Exactly one signal for each direction; a repeated notification would lengthen the list and
  // fail.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, int>>{{"added", 3}, {"removed", 3}}));
  EXPECT_EQ(controller->getTypeName(Type::SampleAndHold), L"Sample & Hold");
}

TEST_F(ControllerFixture, ActiveListSortsStablyByIndexAndRenumbers) {
  // The batch holds the writes together, so that sorting sees the finished numbers and not a
  // half-written set.
  model->beginChangeBatch();
  // Slots 1 and 2 tie on 2 and keep their slot order, and slot 0 with 5 goes last. The list
  // becomes 1, 2, 0 and is then numbered 0, 1, 2, which turns slot 0's 5 into 2.
  const std::int32_t order[3] = {5, 2, 2};
  for (int k = 0; k < 3; ++k) {
    slot(k).type.setValue(static_cast<std::int32_t>(Type::Envelope), ChangeFlags::Interactive);
    slot(k).index.setValue(order[k], ChangeFlags::Interactive);
  }
  model->endChangeBatch();
  EXPECT_EQ(activeSlots(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slot(0).index.getValue(), 2);
  EXPECT_EQ(controller->getActiveModulatorCount(), 3);
  // Three are active, so position 3 is the first one out of range; this throws instead of
  // returning null.
  EXPECT_THROW(controller->getActiveModulator(3), std::out_of_range);
  // A modulator that is not found gives the slot count, one past the last valid slot number.
  // Callers must check for it before indexing.
  EXPECT_EQ(controller->indexOfModulator(ModulatorPtr()), TestHostModel::kModulators);
}

struct GroupFixture : ControllerFixture {
  // Active list A, G, m1, m2, B with m1 and m2 members of G.
  ModulatorPtr a, g, m1, m2, b;
  void SetUp() override {
    // The base SetUp creates the controller, so it has to run before anything is added.
    ControllerFixture::SetUp();
    a = controller->addModulator(Type::Lfo);
    g = controller->addModulator(Type::Group);
    // The second argument names the modulator to insert in front of and the third the group to
    // join. With null and a group, the new one goes behind the group's present members, which puts
    // m1 before m2.
    m1 = controller->insertModulator(Type::Envelope, nullptr, g);
    m2 = controller->insertModulator(Type::Random, nullptr, g);
    b = controller->addModulator(Type::Note);
    ASSERT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{a, g, m1, m2, b}));
  }
};

TEST_F(GroupFixture, MovingAGroupTakesItsMembersAlong) {
  // The size includes the group itself: G, m1 and m2 make 3. A modulator that is no group gives 0.
  EXPECT_EQ(controller->getGroupSize(g), 3);
  EXPECT_EQ(controller->getGroupSize(a), 0);
  // Null for both places means the end of the list, outside any group. The members follow as one
  // block in their old order.
  controller->moveModulator(g, nullptr, nullptr);
  EXPECT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{a, b, g, m1, m2}));
  EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 2, 3, 4}));
  // The parent is stored as the group's slot number, which the move does not change, although the
  // group's list position went from 1 to 2.
  EXPECT_EQ(m1->parentGroupModulator.getValue(), controller->indexOfModulator(g));

  // A modulator as second argument puts the moved one directly in front of it.
  controller->moveModulator(b, a, nullptr);
  EXPECT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{b, a, g, m1, m2}));
  controller->moveModulator(a, g, g);  // into the group, in front of it
  EXPECT_EQ(a->parentGroupModulator.getValue(), controller->indexOfModulator(g));
}

TEST_F(GroupFixture, RemovingAGroupRemovesEveryMemberAndClosesTheGap) {
  // With no place named, the new member goes to the end of the list, behind b, which is not in the
  // group.
  controller->moveModulator(a, nullptr, g);  // a member that does not follow its group
  EXPECT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{g, m1, m2, b, a}));
  // The member at the end must go as well, so removal has to follow the parent link and cannot
  // stop at the first outsider.
  controller->removeModulator(g);
  EXPECT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{b}));
  EXPECT_EQ(b->index.getValue(), 0);
  for (const auto& m : {g, m1, m2, a}) EXPECT_EQ(m->type.getValue(), 0);
  // -1 stands for no group, so a slot used again later does not start as a member.
  EXPECT_EQ(m1->parentGroupModulator.getValue(), -1);
}

TEST_F(GroupFixture, DisablingAGroupTurnsOffFullyEnabledOfItsDirectMembers) {
  // fullyEnabled combines a modulator's own switch with that of its group. Turning the group off
  // leaves the members' `enabled` at 1, and turning it on again restores them without any memory
  // of earlier states.
  g->enabled.setValue(0, ChangeFlags::Interactive);
  for (const auto& m : {g, m1, m2}) {
    EXPECT_EQ(m->fullyEnabled.getValue(), 0);
  }
  EXPECT_EQ(m1->enabled.getValue(), 1);
  EXPECT_EQ(a->fullyEnabled.getValue(), 1);
  g->enabled.setValue(1, ChangeFlags::Interactive);
  EXPECT_EQ(m2->fullyEnabled.getValue(), 1);
  // The effect runs from group to member, not back: m2 is off and the group stays on.
  m2->enabled.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(m2->fullyEnabled.getValue(), 0);
  EXPECT_EQ(g->fullyEnabled.getValue(), 1);
}

TEST_F(GroupFixture, DuplicatingAGroupCopiesItsMembersAndInternalModulations) {
  m2->depth.setValue(0.25f, ChangeFlags::Interactive);
  // Both ends of this routing lie inside the group; the next one comes from `a`, outside it.
  ASSERT_TRUE(model->addModulation(source(*m1), target(m2->depth)));
  ASSERT_TRUE(model->addModulation(source(*a), target(m2->inputA)));
  controller->duplicateModulator(g, nullptr, nullptr);
  const auto& list = controller->getActiveModulators();
  // Five modulators and a copied group of three give 8. Without a place to insert at, the copies
  // follow b, at positions 5 to 7.
  ASSERT_EQ(list.size(), 8u);
  const ModulatorPtr g2 = list[5], c1 = list[6], c2 = list[7];
  EXPECT_EQ(g2->type.getValue(), static_cast<std::int32_t>(Type::Group));
  EXPECT_EQ(g2->parentGroupModulator.getValue(), -1);
  EXPECT_EQ(c1->parentGroupModulator.getValue(), controller->indexOfModulator(g2));
  EXPECT_EQ(c2->parentGroupModulator.getValue(), controller->indexOfModulator(g2));
  EXPECT_FLOAT_EQ(c2->depth.getValue(), 0.25f);
  // The copy's internal modulation comes from the copied member; the outside one stays outside.
  EXPECT_EQ(model->getModulationsForTarget(target(c2->depth), true).size(), 1u);
  // Were the source not mapped to the copy, c2 would still be driven by the original m1.
  EXPECT_EQ(model->getModulationsForTarget(target(c2->depth), true).front()->source.getValue(), source(*c1));
  EXPECT_EQ(model->getModulationsForTarget(target(c2->inputA), true).front()->source.getValue(), source(*a));
  EXPECT_EQ(controller->getGroupSize(g2), 3);
}

TEST_F(ControllerFixture, DuplicateNeedsOneFreeSlotMoreThanItCopies) {
  // Leaves a single slot free, which is not enough to copy one modulator: the call returns without
  // a change.
  for (int k = 0; k < TestHostModel::kModulators - 1; ++k) controller->addModulator(Type::Envelope);
  controller->duplicateModulator(controller->getActiveModulator(0), nullptr, nullptr);
  EXPECT_EQ(controller->getActiveModulatorCount(), TestHostModel::kModulators - 1);
  // Now two slots are free and the copy goes through, which brings the count from two below the
  // total back to one below.
  controller->removeModulator(controller->getActiveModulator(0));
  controller->duplicateModulator(controller->getActiveModulator(0), controller->getActiveModulator(0), nullptr);
  EXPECT_EQ(controller->getActiveModulatorCount(), TestHostModel::kModulators - 1);
  // The copy was placed in front of position 0 and has to be numbered 0 itself.
  EXPECT_EQ(controller->getActiveModulator(0)->index.getValue(), 0);
}

TEST_F(ControllerFixture, DspObjectsFollowTheVoiceLayout) {
  struct Case {
    std::int32_t voiceCount;
    bool extra;
    std::int32_t voices, shared;
    bool polyphonic;
  };
  const ModulatorPtr m = controller->addModulator(Type::Envelope);
  ASSERT_TRUE(m->dspSlot.get());
  EXPECT_EQ(m->dspSlot.get()->voiceCount(), 8);
  // One voice needs no shared voice, given as -1. With 4 voices the last one, 3, is shared. With
  // the extra voice the object has 65 voices and shares number 64.
  for (const Case& c : std::vector<Case>{{1, false, 1, -1, false}, {4, false, 4, 3, true}, {1, true, 65, 64, true}}) {
    if (c.extra) controller->enableExtraVoice();
    // The third case writes a count of 2 instead of the 1 in its row, so 65 does not follow from
    // the count. It has to come last, as nothing here turns the extra voice off again.
    model->defaults().voiceCount.setValue(c.voiceCount == 1 && c.extra ? 2 : c.voiceCount, ChangeFlags::Interactive);
    // Read again in each round, so the checks see the object the slot holds after the change.
    const auto dsp = m->dspSlot.get();
    ASSERT_TRUE(dsp);
    EXPECT_EQ(dsp->voiceCount(), c.voices);
    EXPECT_EQ(dsp->sharedVoice(), c.shared);
    EXPECT_EQ(dsp->isPolyphonic(), c.polyphonic);
  }
  EXPECT_FALSE(slot(5).dspSlot.get());  // free slots stay empty
}

TEST_F(ControllerFixture, MacrosAreNamedAndShowTheirRangeMode) {
  for (int i = 0; i < TestHostModel::kMacros; ++i) {
    const auto& macro = model->macros[static_cast<std::size_t>(i)];
    EXPECT_EQ(macro.name.value(), L"Macro " + std::to_wstring(i + 1));
    EXPECT_EQ(macro.getName(), macro.name.value());
    EXPECT_EQ(macro.source.name(), macro.name.value());
  }
  auto& macro = model->macros[2];
  // The text follows the range mode while the stored value stays 0.25: unipolar shows 25 %,
  // bipolar shows 2 * 0.25 - 1 = -50 %.
  macro.value.setValue(0.25f, ChangeFlags::Interactive);
  EXPECT_EQ(macro.value.getText(), L"25\u202F%");
  macro.rangeMode.setValue(1, ChangeFlags::Interactive);
  EXPECT_EQ(macro.value.getText(), L"\u221250\u202F%");
  // A new name has to reach both the macro and its modulation source.
  macro.name.setValue(L"Cutoff", ChangeFlags::Interactive);
  EXPECT_EQ(macro.getName(), L"Cutoff");
  EXPECT_EQ(macro.source.name(), L"Cutoff");
}

TEST(ModulatorControllerProxy, ProxyMacrosShowTheirMacrosRangeMode) {
  RootContext root;
  auto model = makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  std::vector<ModulatorController::ProxyMacroPtr> proxies;
  // Two proxies for a model with more macros; they are matched by position, so proxy 1 belongs to
  // macro 1.
  for (int i = 0; i < 2; ++i) proxies.push_back(boost::make_shared<hostproxy::ProxyMacroModulationSourceEditorModel>());
  auto controller = ModulatorController::create(boost::make_shared<PreCalculator>(), model->modulatorList(),
                                                model->macroList(), {}, DspGraphStream::create(), proxies);
  proxies[1]->value.setValue(0.25f, ChangeFlags::Interactive);
  EXPECT_EQ(proxies[1]->value.getText(), L"25\u202F%");
  // The proxy has its own value, but the range mode comes from the model's macro.
  model->macros[1].rangeMode.setValue(1, ChangeFlags::Interactive);
  EXPECT_EQ(proxies[1]->value.getText(), L"\u221250\u202F%");
  // Macro and proxy share one formatter object, so their texts cannot drift apart.
  EXPECT_EQ(proxies[1]->value.getFormatter(), model->macros[1].value.getFormatter());
  // Macros without a proxy keep working.
  model->macros[5].rangeMode.setValue(2, ChangeFlags::Interactive);
  EXPECT_EQ(model->macros[5].value.getText(), L"100\u202F%");
}

TEST_F(ControllerFixture, TriggerConnectionsFollowTheModulations) {
  const ModulatorPtr lfo = controller->addModulator(Type::Lfo);
  const ModulatorPtr env = controller->addModulator(Type::Envelope);
  EXPECT_EQ(env->trigger.hasConnection.getValue(), 0);
  const auto slot = model->addModulation(source(*lfo), target(env->trigger.trigger));
  ASSERT_TRUE(slot);
  EXPECT_EQ(env->trigger.hasConnection.getValue(), 1);
  // Switches the routing off and raises the configuration version, which makes the controller
  // count again. The flag must still be 1 after that.
  slot->enabled.setValue(0, ChangeFlags::Interactive);
  model->increaseModulationConfigVersion();
  EXPECT_EQ(env->trigger.hasConnection.getValue(), 1);  // disabled routings count too
  controller->removeModulator(lfo);                      // removes its routings
  EXPECT_EQ(env->trigger.hasConnection.getValue(), 0);
  EXPECT_EQ(lfo->trigger.hasConnection.getValue(), 0);
}

TEST_F(ControllerFixture, RangeModeFollowsTheOnlySourceOfATarget) {
  const ModulatorPtr random = controller->addModulator(Type::Random);  // bipolar
  const ModulatorPtr remap = controller->addModulator(Type::Remap);
  // Starts from the opposite mode, so that the change to 1 is visible.
  remap->rangeMode.setValue(0, ChangeFlags::Interactive);
  auto slot = model->addModulation(source(*random), target(remap->inputA));
  controller->matchRangeModeToSource(slot, remap);
  EXPECT_EQ(remap->rangeMode.getValue(), 1);
  random->rangeMode.setValue(2, ChangeFlags::Interactive);
  controller->matchRangeModeToSource(slot, remap);
  EXPECT_EQ(remap->rangeMode.getValue(), 0);  // inverted sources give unipolar
  // The macro is bipolar, so following it would set 1; a mode still at 0 shows that a second
  // source stops the matching.
  model->macros[0].rangeMode.setValue(1, ChangeFlags::Interactive);
  model->addModulation({0xFFFF, static_cast<std::uint16_t>(model->macros[0].source.id())}, target(remap->inputA));
  controller->matchRangeModeToSource(slot, remap);  // two sources: nothing changes
  EXPECT_EQ(remap->rangeMode.getValue(), 0);
}

TEST_F(ControllerFixture, ResetClearsTheModulatorAndItsRoutings) {
  const ModulatorPtr lfo = controller->addModulator(Type::Lfo);
  const ModulatorPtr env = controller->addModulator(Type::Envelope);
  // The LFO is the source of one routing and the target of the other, and the reset has to remove
  // both.
  model->addModulation(source(*lfo), target(env->depth));
  model->addModulation(source(*env), target(lfo->rate.rate));
  lfo->depth.setValue(0.5f, ChangeFlags::Interactive);
  controller->resetModulator(lfo);
  EXPECT_EQ(lfo->type.getValue(), 0);
  // 1 is the default depth, so the 0.5 written before does not stay in the freed slot.
  EXPECT_FLOAT_EQ(lfo->depth.getValue(), 1.0f);
  EXPECT_EQ(lfo->curveName().value(), L"");
  EXPECT_EQ(lfo->curvePath().value(), L"");
  EXPECT_EQ(model->globals().activeModulations.getValue(), 0);
  EXPECT_EQ(controller->getActiveModulators(), (std::vector<ModulatorPtr>{env}));
}

}  // namespace
}  // namespace corvessa
