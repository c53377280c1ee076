/*
 * Tests an editor model end to end: parameter tables and names, the exact bytes of its saved
 * state, reads at different versions and levels, edit and load events, and the bookkeeping of
 * modulation slots. Most tests use a fixture that builds a model on a root context and moves state
 * through string streams, so one model's bytes can be read into another. Expected bytes are also
 * built by hand, which pins the stored layout and not just the round trip. Ids pair an owner with
 * an index: owner 0xFFFF is the model itself, 0xFFFD the amount of a modulation slot.
 */
#include "TestEffectModel.h"

#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace corvessa {
namespace {

using test::TestEffectModel;

// The order of the members matters: the initialiser of model calls make(), which takes the address
// of root. Members are destroyed in reverse, so model lets go before the context it was given
// disappears.
struct Fixture : ::testing::Test {
  RootContext root;
  boost::shared_ptr<TestEffectModel> model = make(HostVst2);

  // Tests call this again when they need a second model on the same root, for instance a knotlet
  // beside a stand-alone model. The kind is the one thing that differs between them.
  boost::shared_ptr<TestEffectModel> make(std::int32_t kind) {
    return makeEditorModel<TestEffectModel>(test::testDescriptor(), HostContext{kind, &root, nullptr});
  }
  // A value is written when its own level is at least the level passed here. Level 2 therefore
  // gives a preset, level 1 adds the level-1 values, and level-0 values appear in neither. The
  // context also serves reading, so its input stream stays null.
  std::string write(EditorModel& m, std::int32_t level) {
    std::ostringstream out;
    StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
    m.writeState(ctx);
    return out.str();
  }
  // The version and format describe the bytes and not the reader, so a test can present data as
  // older, newer or differently laid out without changing the model.
  void read(EditorModel& m, const std::string& bytes, std::int32_t level, std::int32_t version = TestEffectModel::kVersion,
            std::int32_t format = 6) {
    std::istringstream in(bytes);
    StateReadContext ctx{format, version, &in, nullptr, level};
    m.readState(ctx, false);
  }
};

// Spells out four bytes with the lowest first, whatever the byte order of the machine: le(1) is 01
// 00 00 00. The last shift needs no mask because v has just 32 bits. Negative ids are cast to
// unsigned first, so -1 becomes four FF bytes.
std::string le(std::uint32_t v) {
  return std::string{static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255), static_cast<char>((v >> 16) & 255),
                     static_cast<char>(v >> 24)};
}
// Stores the bit pattern of the float and not a converted number: -6.0f is 0xC0C00000 and comes
// out as 00 00 C0 C0.
std::string lef(float f) { return le(std::bit_cast<std::uint32_t>(f)); }

TEST_F(Fixture, ComponentTreeAndTables) {
  std::vector<EditorModelComponent*> all;
  collectComponents(*model, all);
  // Parents come before their children: the model at 0, globalsModel at 1, its 100 slots from 2 to
  // 101, then defaultsModel at 102. That is 1 + 1 + 100 + 1 = 103.
  EXPECT_EQ(all.size(), 103u);
  EXPECT_EQ(all[1], &model->globalsModel);
  EXPECT_EQ(all[102], &model->defaultsModel);
  // This counts direct children, so the 100 slots below globalsModel are not included.
  EXPECT_EQ(model->componentCount(), 2);
  // Eight parameters come ahead of the slots, then six for each of the 100 slots: 8 + 6 * 100 =
  // 608. Parameter p of slot s sits at 8 + 6 * s + p, which puts the last one at 8 + 594 + 5 =
  // 607.
  EXPECT_EQ(model->modulationConfigParameterCount(), 608);
  EXPECT_EQ(model->flatParameterCount(), 4 + 608 + 11);
  std::set<ParameterBase*> seen;
  for (int i = 0; i < model->flatParameterCount(); ++i) {
    auto p = model->flatParameter(i);
    // insert() reports false for a pointer it already holds, so this fails if one parameter is
    // reachable through two flat indices.
    EXPECT_TRUE(seen.insert(p.get()).second);
    EXPECT_EQ(p->index, i);
    // The flat index is also the index half of the id that modulation targets store. Reordering
    // the flat table would make saved targets point at other parameters.
    EXPECT_EQ(p->targetId, (ModulationTargetId{0xFFFF, static_cast<std::uint16_t>(i)}));
  }
  EXPECT_EQ(model->automatableParameterCount(), 4);
  EXPECT_EQ(model->automatableParameter(1)->getName(), L"Gain");
  EXPECT_EQ(model->gain.automationIndex, 1);
  EXPECT_EQ(model->modulationConfigParameter(8)->getName(), L"Source");
  EXPECT_EQ(model->modulationConfigParameter(8 + 6 * 99 + 5)->modulationConfigIndex, 607);
  EXPECT_EQ(model->defaultsModel.rawParameter(7)->getName(), L"Sample Rate");
  EXPECT_EQ(model->globalTimeOffsetParameter()->getName(), L"GTO");
}

TEST_F(Fixture, AttachSetsOwnersAndSharesTheRootsOwnership) {
  for (int s = 0; s < 100; ++s) {
    EXPECT_EQ(model->globalsModel.slot(s).getIndex(), s);
    EXPECT_EQ(model->globalsModel.slot(s).amount.getOwner().get(), &model->globalsModel.slot(s));
  }
  // Gain is entry 0 here although its automationIndex is 1, so parameter() and the automation
  // table number the same parameter differently.
  auto gain = model->parameter(0);
  std::weak_ptr<void> none;
  // The weak pointer adds no owner, so it can tell when the last real one has gone. After
  // model.reset() that owner is the parameter handle.
  boost::weak_ptr<TestEffectModel> weak = model;
  model.reset();
  EXPECT_FALSE(weak.expired());  // the parameter keeps the model alive
  EXPECT_EQ(gain->getName(), L"Gain");
  gain.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(Fixture, ParameterNames) {
  EXPECT_EQ(model->getParameterName({0, 3}), L"Unknown");
  // The count itself is the first index past the end of the flat table, here 4 + 608 + 11 = 623.
  EXPECT_EQ(model->getParameterName({0xFFFF, static_cast<std::uint16_t>(model->flatParameterCount())}), L"Unknown");
  EXPECT_EQ(model->getParameterName({0xFFFF, 1}), L"Gain");
  model->setParameterNameOverride({0xFFFF, 1}, L"Drive");
  EXPECT_EQ(model->getParameterName({0xFFFF, 1}), L"Drive");
  // An override needs no parameter behind it: owner 0x0042 is not known to this model, yet the
  // name comes back.
  model->setParameterNameOverride({0x0042, 9}, L"Ghost");
  EXPECT_EQ(model->getParameterName({0x0042, 9}), L"Ghost");
  EXPECT_EQ(model->getParameterName({0xFFFF, 0x8005}), L"Unknown");
  // An alias redirects the lookup: the id had no name a moment ago and now takes that of flat
  // parameter 2.
  model->setPathAlias({0xFFFF, 0x8005}, {0xFFFF, 2});
  EXPECT_EQ(model->getParameterName({0xFFFF, 0x8005}), L"Mix");
  // The amount of a slot has no name of its own in this lookup. It takes the name of what the slot
  // modulates, so amount 4 reads as parameter 3, "Mode".
  model->globalsModel.slot(4).target.setValue({0xFFFF, 3}, 0);
  EXPECT_EQ(model->getParameterName({0xFFFD, 4}), L"Mode");
}

// Slot targets come from presets unchecked: an amount aiming at itself, or a ring of amounts,
// used to recurse until the stack ran out.
TEST_F(Fixture, AmountsThatAimAtEachOtherAreUnknownNotEndless) {
  // Slot 0 aims at its own amount, the shortest possible ring. Looking up the name would lead
  // straight back to the same slot.
  model->globalsModel.slot(0).target.setValue({0xFFFD, 0}, 0);
  EXPECT_EQ(model->getParameterName({0xFFFD, 0}), L"Unknown");
  // Slots 1 and 2 aim at each other's amounts, so following the targets goes 1, 2, 1 and so on
  // without reaching a parameter.
  model->globalsModel.slot(1).target.setValue({0xFFFD, 2}, 0);
  model->globalsModel.slot(2).target.setValue({0xFFFD, 1}, 0);
  EXPECT_EQ(model->getParameterName({0xFFFD, 1}), L"Unknown");
  // A chain that ends at a parameter still names it.
  model->globalsModel.slot(2).target.setValue({0xFFFF, 3}, 0);
  // The lookup now goes from amount 1 through slot 1 to amount 2, and through slot 2 to parameter
  // 3. A limit that gave up after a single step would break this case.
  EXPECT_EQ(model->getParameterName({0xFFFD, 1}), L"Mode");
}

TEST_F(Fixture, StateBytesOfAPreset) {
  model->gain.setValue(-6.0f, ChangeFlags::Interactive);
  model->defaultsModel.minimized.setValue(1, ChangeFlags::Interactive);  // level 1: not in a preset
  const std::string preset = write(*model, 2);
  // Flag, Enabled, Gain, Mix, Mode, "Active modulations", 100 x 5 slot values, "Locked", the
  // side-input slot (id, name) and the text slot; level-0 parameters and data slots are absent.
  const std::string head = le(1) + le(1) + lef(-6.0f) + lef(0.5f) + le(2) + le(0);
  EXPECT_EQ(preset.substr(0, head.size()), head);
  // An untouched slot stores empty source and target ids, zero amount and curve, and an enabled
  // flag of 1. That is five values, although a slot has six entries in the configuration table.
  const std::string slot0 = le(0) + le(0) + lef(0.0f) + lef(0.0f) + le(1);
  EXPECT_EQ(preset.substr(head.size(), slot0.size()), slot0);
  // With nothing selected the side input stores id -1 and the name "Off", written as a length of 3
  // and three bytes. The final zero is the length of the empty text.
  const std::string tail = le(0) + le(static_cast<std::uint32_t>(-1)) + le(3) + "Off" + le(0);
  // The first 4 is the flag. The 505 values are Enabled, Gain, Mix, Mode and "Active modulations",
  // plus 100 * 5 slot values. With the 19 bytes of the tail the preset has 4 + 2020 + 19 = 2043
  // bytes.
  EXPECT_EQ(preset.size(), 4u + 4u * 505 + tail.size());  // "Locked" is in the tail
  EXPECT_EQ(preset.substr(preset.size() - tail.size()), tail);
  const std::string full = write(*model, 1);
  EXPECT_EQ(full.size(), preset.size() + 12);  // "Minimized", the workaround flag, "Parent Group"
}

// A text travels by its range and its own level: read, consumed and dropped, or reset (flags 2).
TEST_F(Fixture, TextSlotsFollowTheirRangeAndTheirLevel) {
  // The writing model keeps its own level and ranges, so the same bytes serve all the cases. What
  // varies below is how the reader is set up.
  model->note.setValue(L"stored", 2);
  const std::string preset = write(*model, 2);
  EventTokenProvider owner;
  struct Case {
    const char* name;
    std::int32_t ownLevel;
    VersionRanges ranges;
    std::wstring before, after;
    std::vector<std::uint32_t> resets, loads;  // flags seen by a mask-2 and a mask-4 listener
  } cases[] = {
      {"carried and kept", 2, TestEffectModel::kAlways, L"old", L"stored", {}, {4}},
      {"carried, own level below: consumed, kept", 1, TestEffectModel::kAlways, L"old", L"old", {}, {}},
      {"no ranges: emptied", 2, {}, L"old", L"", {2}, {}},
      {"range level below the chunk's: emptied", 2, TestEffectModel::kFullOnly, L"old", L"", {2}, {}},
      {"range not covering the version: emptied", 2, VersionRanges{{0, 1000, 2}}, L"old", L"", {2}, {}},
      {"not carried, own level below: left", 1, {}, L"old", L"old", {}, {}},
  };
  for (const Case& c : cases) {
    auto other = make(HostVst2);
    // The two settings answer different questions. The ranges decide whether the stream is
    // expected to hold the text, and the own level decides whether this read may change the
    // string.
    other->note.setPersistenceLevel(c.ownLevel);
    other->note.setVersionRanges(c.ranges);
    // The old value is set before the listeners are attached, so the flags they collect come from
    // the read alone.
    other->note.setValue(c.before, 0);
    std::vector<std::uint32_t> resets, loads;
    other->note.changedEvent.then(owner.getEventToken(),
                                  [&](ModelString&, const std::wstring&, const std::wstring&, std::uint32_t f) { resets.push_back(f); },
                                  ChangeFlags::Interactive);
    other->note.changedEvent.then(owner.getEventToken(),
                                  [&](ModelString&, const std::wstring&, const std::wstring&, std::uint32_t f) { loads.push_back(f); },
                                  ChangeFlags::FromState);
    // The stream is opened here and not through the fixture's read(), because its position has to
    // be examined afterwards.
    std::istringstream in(preset);
    StateReadContext ctx{6, TestEffectModel::kVersion, &in, nullptr, 2};
    other->readState(ctx, false);
    EXPECT_EQ(other->note.value(), c.after) << c.name;
    EXPECT_EQ(resets, c.resets) << c.name;
    EXPECT_EQ(loads, c.loads) << c.name;
    // A carried text is consumed whatever the string's own level: the stream stays in step.
    in.peek();
    // eof() turns true once a read has run into the end, which is why peek() comes first. The text
    // is the last item of the preset, so a carried text that was not consumed would leave bytes
    // behind. Cases with other ranges pass whatever remains.
    EXPECT_TRUE(in.eof() || c.ranges != TestEffectModel::kAlways) << c.name;
  }
}

TEST_F(Fixture, RoundTripAndLevelsOnRead) {
  model->gain.setValue(3.0f, 2);
  model->mode.setValue(0, 2);
  model->defaultsModel.minimized.setValue(1, 2);
  model->note.setValue(L"n\u00F6te", 2);
  model->sidechain.select(-2);
  const std::string full = write(*model, 1);
  const std::string preset = write(*model, 2);

  auto other = make(HostVst2);
  // The value set here must outlive the load: the sample rate has level 0 and is in neither kind
  // of state, so the read has no business resetting it either.
  other->defaultsModel.sampleRate.setValue(48000.0f, 2);
  read(*other, full, 1);
  EXPECT_EQ(other->gain.getValue(), 3.0f);
  EXPECT_EQ(other->mode.getValue(), 0);
  EXPECT_EQ(other->defaultsModel.minimized.getValue(), 1);
  EXPECT_EQ(other->note.value(), L"n\u00F6te");
  EXPECT_EQ(other->sidechain.selectedSourceId(), -2);
  EXPECT_EQ(other->defaultsModel.sampleRate.getValue(), 48000.0f);  // level 0: untouched
  // Writing the loaded model again compares the complete level-1 state at once, including values
  // that have no check of their own above.
  EXPECT_EQ(write(*other, 1), full);

  auto third = make(HostVst2);
  // The value differs from the default, so a read that wrongly reset level-1 values would show up
  // as 0.
  third->defaultsModel.minimized.setValue(1, 2);
  read(*third, preset, 2);
  EXPECT_EQ(third->gain.getValue(), 3.0f);
  EXPECT_EQ(third->defaultsModel.minimized.getValue(), 1);  // a preset leaves level 1 alone
}

// The value order shows that nothing is consumed for Mix. Had it taken four bytes, it would have
// swallowed the 1 meant for Mode, and Mode would have read the following 0. Mix itself goes from
// 0.9 back to its default of 0.5.
TEST_F(Fixture, OlderVersionWithoutMixResetsItAndConsumesNothing) {
  model->mix.setValue(0.9f, 2);
  // Version 1004 data: flag, Enabled, Gain, (no Mix), Mode, ...
  std::string data = le(1) + le(1) + lef(12.0f) + le(1) + le(0);
  for (int s = 0; s < 100; ++s) data += le(0) + le(0) + lef(0) + lef(0) + le(1);
  // The data stops here, with no bytes for the side input or the text.
  data += le(1);  // Locked
  read(*model, data, 2, 1004);
  EXPECT_EQ(model->mix.getValue(), 0.5f);
  EXPECT_EQ(model->gain.getValue(), 12.0f);
  EXPECT_EQ(model->mode.getValue(), 1);
  EXPECT_EQ(model->defaultsModel.locked.getValue(), 1);
}

TEST_F(Fixture, NewerVersionHoldsNothingAndShortStreamFallsBackToDefaults) {
  model->gain.setValue(5.0f, 2);
  // The bytes would give a Gain of 9.0 at a known version. Getting 0.0 shows that the value was
  // neither read nor left at 5.0.
  read(*model, le(1) + le(1) + lef(9.0f), 2, 2000);
  EXPECT_EQ(model->gain.getValue(), 0.0f);  // no range holds version 2000: reset
  model->gain.setValue(5.0f, 2);
  // Mode is moved off its default of 2 first, otherwise the fallback could not be told from a
  // value left alone.
  model->mode.setValue(0, 2);
  read(*model, le(1) + le(1) + lef(9.0f), 2);  // ends after Gain
  EXPECT_EQ(model->gain.getValue(), 9.0f);
  EXPECT_EQ(model->mode.getValue(), 2);  // default after the short read
}

TEST_F(Fixture, FormatThreeHasNoFlagSection) {
  const std::string preset = write(*model, 2);
  model->gain.setValue(5.0f, 2);
  // substr(4) cuts off the leading flag, so the data starts with Enabled. A reader that still
  // looked for a flag would take Enabled for it and be four bytes off from then on.
  read(*model, preset.substr(4), 2, TestEffectModel::kVersion, 3);
  EXPECT_EQ(model->gain.getValue(), 0.0f);
  // The second write uses format 6 again, so the flag is back and the bytes match the uncut
  // preset.
  EXPECT_EQ(write(*model, 2), preset);
}

TEST_F(Fixture, KnotletStatesAndStandAloneStates) {
  model->globalsModel.slot(0).amount.setValue(0.25f, 2);
  model->globalsModel.activeModulations.setValue(1, 2);
  auto knotlet = make(HostKnotlet);
  const std::string knotletState = write(*knotlet, 2);
  // The leading flag tells the reader whether the modulation configuration follows. A knotlet
  // writes 0 and leaves that part out.
  EXPECT_EQ(knotletState.substr(0, 4), le(0));
  // Of the 505 values plus "Locked", 501 are configuration: "Active modulations" and 500 slot
  // values. That leaves 4 + 4 * 5 = 24 bytes, then the side input with 4 + 4 + 3 and the length of
  // the empty text with 4, together 39.
  EXPECT_EQ(knotletState.size(), 4u + 4u * (506 - 501) + 4 + 4 + 3 + 4);
  // A stand-alone reader of a knotlet's state resets its configuration.
  read(*model, knotletState, 2);
  // The amount was 0.25 before the read. An absent configuration means defaults to a stand-alone
  // model, not "keep what you have".
  EXPECT_EQ(model->globalsModel.slot(0).amount.getValue(), 0.0f);
  EXPECT_EQ(model->globalsModel.activeModulations.getValue(), 0);
  // A knotlet reading a stand-alone state skips the configuration and keeps its own.
  model->globalsModel.slot(0).amount.setValue(0.25f, 2);
  model->gain.setValue(7.0f, 2);
  // A different amount from the one in the stream, so keeping it can be told from loading 0.25 and
  // from resetting to 0.
  knotlet->globalsModel.slot(0).amount.setValue(-0.5f, 2);
  read(*knotlet, write(*model, 2), 2);
  EXPECT_EQ(knotlet->gain.getValue(), 7.0f);
  EXPECT_EQ(knotlet->globalsModel.slot(0).amount.getValue(), -0.5f);
}

TEST_F(Fixture, ReadIsOneBatchBetweenLoadEvents) {
  std::vector<std::string> events;
  EventTokenProvider owner;
  // The callbacks record isLoading() at the moment they run. The flag is already set when
  // loadBegin fires, and it is cleared before loadEnd fires.
  model->loadBegin.then(owner.getEventToken(), [&](EditorModel& m, PersistenceLevel) {
    events.push_back(m.isLoading() ? "begin loading" : "begin");
  });
  model->loadEnd.then(owner.getEventToken(), [&](EditorModel& m, PersistenceLevel) {
    events.push_back(m.isLoading() ? "end loading" : "end");
  });
  // The batch belongs to the root context and not to the model. It has to end between the two load
  // events, so listeners of loadEnd see changes that have been delivered.
  root.getChangeBatch().ending.then(owner.getEventToken(), [&] { events.push_back("batch ending"); });
  std::vector<bool> silent;
  model->stateEdited.then(owner.getEventToken(), [&](EditorModel&, const StateEditInfo& i) { silent.push_back(i.silent); });
  const int version = model->globalsModel.modulationConfigurationVersion.getValue();
  model->gain.setValue(1.0f, 2);
  const std::string preset = write(*model, 2);
  // Moves Gain away from the stored 1.0, so the read has something to change and at least one edit
  // is reported.
  model->gain.setValue(2.0f, 2);
  // Drops the edits made by the two setValue() calls above. They were not part of a load and would
  // fail the silent check.
  silent.clear();
  read(*model, preset, 2);
  EXPECT_EQ(events, (std::vector<std::string>{"begin loading", "batch ending", "end"}));
  ASSERT_FALSE(silent.empty());
  for (bool s : silent) EXPECT_TRUE(s);
  // One increment for the whole load, although it covers 500 slot values; the Gain edits before it
  // add none.
  EXPECT_EQ(model->globalsModel.modulationConfigurationVersion.getValue(), version + 1);
}

TEST_F(Fixture, StateEditedByFlags) {
  int edits = 0;
  EventTokenProvider owner;
  model->stateEdited.then(owner.getEventToken(), [&](EditorModel&, const StateEditInfo& i) {
    ++edits;
    EXPECT_FALSE(i.silent);
    EXPECT_EQ(i.level, 2);
  });
  // The model reports a state edit for a change made interactively, but not for one that comes
  // back from the DSP or the host.
  model->gain.setValue(1.0f, ChangeFlags::FromDspOrHost);
  EXPECT_EQ(edits, 0);
  model->gain.setValue(2.0f, ChangeFlags::Interactive);
  EXPECT_EQ(edits, 1);
}

TEST_F(Fixture, EnablingASlotRaisesTheVersionOnce) {
  const int v = model->globalsModel.modulationConfigurationVersion.getValue();
  // A slot is enabled by default, so this switches it off. The change counts as a change of
  // configuration, with one step of the version for one edit.
  model->globalsModel.slot(3).enabled.setValue(0, ChangeFlags::Interactive);
  EXPECT_EQ(model->globalsModel.modulationConfigurationVersion.getValue(), v + 1);
}

TEST_F(Fixture, SampleRateAndInputSources) {
  model->setSampleRate(44100.0f);
  EXPECT_EQ(model->getSampleRate(), 44100.0f);
  model->sidechain.select(-2);
  // The signed source id is reported in its unsigned form: -2 becomes 0xFFFFFFFE.
  EXPECT_EQ(model->getUsedInputSources(), (std::set<std::uint32_t>{static_cast<std::uint32_t>(-2)}));
}

// Owners are relative to whoever holds the id. Going into knotlet 3, the host's own 0xFFFF becomes
// 0xFFFE, and ids of knotlet 3 become 0xFFFF because they are now its own. Coming back, the two
// replacements are undone. The index half stays the same, and ids of another knotlet, such as
// 0x0007, pass through.
TEST(ModulationIds, OwnerRemappingBetweenHostAndKnotlet) {
  const std::uint16_t suffix = 0x0003;
  EXPECT_EQ(EditorModel::remapIntoKnotlet(ModulationTargetId{0xFFFF, 12}.packed(), suffix),
            (ModulationTargetId{0xFFFE, 12}.packed()));
  EXPECT_EQ(EditorModel::remapIntoKnotlet(ModulationTargetId{suffix, 5}.packed(), suffix),
            (ModulationTargetId{0xFFFF, 5}.packed()));
  EXPECT_EQ(EditorModel::remapIntoKnotlet(ModulationTargetId{0x0007, 5}.packed(), suffix),
            (ModulationTargetId{0x0007, 5}.packed()));
  EXPECT_EQ(EditorModel::remapFromKnotlet(ModulationTargetId{0xFFFF, 5}.packed(), suffix),
            (ModulationTargetId{suffix, 5}.packed()));
  EXPECT_EQ(EditorModel::remapFromKnotlet(ModulationTargetId{0xFFFE, 12}.packed(), suffix),
            (ModulationTargetId{0xFFFF, 12}.packed()));
}

TEST_F(Fixture, ConfigurationValuesCrossToAndFromKnotlets) {
  auto& slot = model->globalsModel.slot(0);
  slot.target.setValue({0xFFFF, 12}, 2);
  slot.amount.setValue(0.5f, 2);
  // Eight entries precede slot 0, and within a slot the source is entry 0, the target 1 and the
  // amount 2.
  const int targetIndex = 8 + 1, amountIndex = 8 + 2;
  EXPECT_EQ(model->modulationConfigValueForKnotlet(targetIndex, 3).bits, (ModulationTargetId{0xFFFE, 12}.packed()));
  EXPECT_EQ(model->modulationConfigValueForKnotlet(amountIndex, 3).asFloat(), 0.5f);  // plain values stay
  // The reverse direction: knotlet 3 names its own parameter 5 as {0xFFFF, 5}, and the host has to
  // store {3, 5}. Stored as it came, the id would mean the host's parameter 5.
  model->mirrorKnotletModulationConfig(3, targetIndex, {ModulationTargetId{0xFFFF, 5}.packed()});
  EXPECT_EQ(slot.target.getValue(), (ModulationTargetId{3, 5}));
}

// --- modulation slots ------------------------------------------------------------------------------

ModulationSourceId src(std::uint16_t i) { return {0xFFFF, i}; }
// Names a parameter of the model itself. Amount targets need owner 0xFFFD and are written out
// where they are used.
ModulationTargetId tgt(std::uint16_t i) { return {0xFFFF, i}; }

TEST_F(Fixture, AddingAnExistingPairReturnsItUnchanged) {
  auto a = model->addModulation(src(0), tgt(1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->getIndex(), 0);
  const int v = model->globalsModel.modulationConfigurationVersion.getValue();
  // The pair identifies a modulation, so a second add hands back the same slot. The used count and
  // the version stay put, which keeps listeners from rebuilding for nothing.
  EXPECT_EQ(model->addModulation(src(0), tgt(1)), a);
  EXPECT_EQ(model->globalsModel.activeModulations.getValue(), 1);
  EXPECT_EQ(model->globalsModel.modulationConfigurationVersion.getValue(), v);
  EXPECT_EQ(model->findModulation(src(0), tgt(1)), a);
  EXPECT_FALSE(model->getModulationSlot(100));
  EXPECT_FALSE(model->getModulationSlot(-1));
}

TEST_F(Fixture, PerSourceLimitCountsDisabledSlots) {
  // The targets must differ, since repeating a pair would return the existing slot and use up
  // nothing. Nine modulations of one source are accepted, and the tenth is refused even with one
  // of the nine disabled.
  for (std::uint16_t t = 0; t < 9; ++t) ASSERT_TRUE(model->addModulation(src(0x8001), tgt(t)));
  model->globalsModel.slot(0).enabled.setValue(0, 2);
  EXPECT_FALSE(model->addModulation(src(0x8001), tgt(20)));
  EXPECT_TRUE(model->addModulation(src(1), tgt(20)));
  // With this flag set even a source that has no modulation yet is turned away.
  model->globalsModel.modulationSourceMaxedOut.setValue(1, 2);
  EXPECT_FALSE(model->addModulation(src(2), tgt(20)));
}

// Used slots stay packed from 0, so removal fills the gap with the last one: slot 4 moves to 2
// with its source and amount, and slot 4 goes back to empty ids. Slot 3 aimed at amount 4 and must
// follow the move to amount 2, or it would modulate an empty slot. The whole operation raises the
// version once.
TEST_F(Fixture, RemovingMovesTheLastSlotAndRetargetsAmountModulations) {
  for (std::uint16_t t = 0; t < 4; ++t) model->addModulation(src(t), tgt(t));
  model->addModulation(src(9), {0xFFFD, 4});  // slot 4 would modulate slot 4's amount: never mind
  auto& g = model->globalsModel;
  // Slot 3 modulates the amount of slot 4; remove slot 2: slot 4 moves into 2.
  g.slot(3).target.setValue({0xFFFD, 4}, 2);
  g.slot(4).amount.setValue(0.75f, 2);
  const int v = g.modulationConfigurationVersion.getValue();
  model->removeModulationAt(2);
  EXPECT_EQ(g.activeModulations.getValue(), 4);
  EXPECT_EQ(g.slot(2).source.getValue(), src(9));
  EXPECT_EQ(g.slot(2).amount.getValue(), 0.75f);
  EXPECT_EQ(g.slot(4).source.getValue(), ModulationSourceId{});
  EXPECT_EQ(g.slot(4).target.getValue(), ModulationTargetId{});
  EXPECT_EQ(g.slot(3).target.getValue(), (ModulationTargetId{0xFFFD, 2}));
  EXPECT_EQ(g.modulationConfigurationVersion.getValue(), v + 1);
}

TEST_F(Fixture, RemovingAModulatedSlotRemovesItsModulator) {
  auto a = model->addModulation(src(0), tgt(1));
  model->addModulation(src(1), tgt(2));
  // Removing slot 0 has to take this slot along, because its target would be gone. Of the three
  // only the one from source 1 survives, and it ends up in slot 0.
  model->addModulation(src(2), {0xFFFD, 0});  // modulates slot 0's amount
  model->removeModulation(a);
  EXPECT_EQ(model->globalsModel.activeModulations.getValue(), 1);
  EXPECT_EQ(model->globalsModel.slot(0).source.getValue(), src(1));
}

TEST_F(Fixture, RemovingTheOnlySlot) {
  model->addModulation(src(0), tgt(1));
  const int v = model->globalsModel.modulationConfigurationVersion.getValue();
  model->removeModulationAt(0);
  EXPECT_EQ(model->globalsModel.activeModulations.getValue(), 0);
  EXPECT_EQ(model->globalsModel.slot(0).target.getValue(), ModulationTargetId{});
  EXPECT_EQ(model->globalsModel.modulationConfigurationVersion.getValue(), v + 1);
  // The call is ignored and does not raise the version, so a stale index causes no update.
  model->removeModulationAt(0);  // outside the used range: nothing
  EXPECT_EQ(model->globalsModel.modulationConfigurationVersion.getValue(), v + 1);
}

TEST_F(Fixture, QueriesBySourceAndTarget) {
  model->addModulation(src(0), tgt(1));
  model->addModulation(src(1), tgt(1));
  model->addModulation(src(0), tgt(2));
  model->globalsModel.slot(1).enabled.setValue(0, 2);
  // The second argument says whether disabled slots count. Slots 0 and 1 aim at target 1 and slot
  // 1 is off, which gives 2 with it and 1 without.
  EXPECT_EQ(model->countModulationsForTarget(tgt(1), true), 2);
  EXPECT_EQ(model->countModulationsForTarget(tgt(1), false), 1);
  EXPECT_EQ(model->getModulationsForSource(src(0), false).size(), 2u);
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

// The loop variable is unsigned char on purpose. With a signed char, a byte such as 0xC0 would be
// negative and c >> 4 would index before the start of the digit table.
std::string hexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(DefaultsLayout, ElevenPositionsWithTheReservedOne) {
  DefaultsEditorModel d;
  const wchar_t* names[] = {L"Enabled", L"", L"Minimized", L"Use Low Precision Logic Workaround", L"Locked", L"Locked",
                            L"Parent Group", L"Sample Rate", L"Voice Count", L"Latency", L"Global Time Offset"};
  const int levels[] = {2, 0, 1, 1, 0, 2, 1, 0, 0, 0, 0};
  // A fatal check, because the loop below reads eleven entries from two fixed arrays.
  ASSERT_EQ(d.parameterCount(), 11);
  for (int i = 0; i < 11; ++i) {
    // Two positions are called "Locked". Position 4 has level 0 and position 5 level 2, so just
    // the second one is stored in a preset; a lookup by name could not tell them apart.
    EXPECT_EQ(d.rawParameter(i)->getName(), names[i]) << i;
    EXPECT_EQ(d.rawParameter(i)->level, levels[i]) << i;
  }
  EXPECT_EQ(d.enabled.getDescription(), L"Enable/disable this knotlet. A disabled knotlet may still cause a CPU load.");
  EXPECT_TRUE(d.enabled.modulatable);
}

TEST(DefaultsLayout, DefaultsFlagsAndTextsOfEachPosition) {
  DefaultsEditorModel d;
  const struct {
    int index;
    float defaultNormalized;
    bool automatable, undoable, ownUnits;
  } cases[] = {
      {0, 1, true, true, false},    {2, 0, false, true, false},  {3, 0, false, true, false},
      {4, 0, false, false, false},  {5, 0, false, true, false},  {6, 0, false, true, false},
      {7, 0, false, false, true},   {8, 0, false, false, true},  {9, 0, false, false, true},
      {10, 0, false, false, true},
  };
  // The column names differ from the fields they are compared with: automatable is checked against
  // modulatable, and undoable against showInEditor. Position 1 has no row.
  for (const auto& c : cases) {
    ParameterBase& p = *d.rawParameter(c.index);
    EXPECT_EQ(p.modulatable, c.automatable) << c.index;
    EXPECT_EQ(p.showInEditor, c.undoable) << c.index;
    EXPECT_EQ(p.ownUnitsModulation, c.ownUnits) << c.index;
    EXPECT_FALSE(p.hidden) << c.index;
    // The normalised default is compared where the parameter has a mapper to derive it from; the
    // others are skipped.
    if (p.hasMapper()) {
      EXPECT_EQ(p.getDefaultNormalized(), c.defaultNormalized) << c.index;
    }
  }
  EXPECT_EQ(d.parentGroup.getValue(), 0);
  // Ranges: the rate up to 1048576 Hz, up to 128 voices, latency and offset up to 1048576 samples.
  d.sampleRate.setValue(2e6f, ChangeFlags::Interactive);
  d.voiceCount.setValue(1000, ChangeFlags::Interactive);
  d.latency.setValue(2000000, ChangeFlags::Interactive);
  d.globalTimeOffset.setValue(-5, ChangeFlags::Interactive);
  EXPECT_EQ(d.sampleRate.getValue(), 1048576.0f);
  EXPECT_EQ(d.voiceCount.getValue(), 128);
  EXPECT_EQ(d.latency.getValue(), 1048576);
  EXPECT_EQ(d.globalTimeOffset.getValue(), 0);
  // "Sample Rate" shows with a metric prefix and "Hz"; "Minimized" shows nothing whatever its
  // value; text entry into "Parent Group" parses as 0.
  d.sampleRate.setValue(44100.0f, ChangeFlags::Interactive);
  const std::wstring rate = d.sampleRate.getText();
  EXPECT_EQ(rate.substr(0, 4), L"44.1") << std::string(rate.begin(), rate.end());
  // Must be fatal: with fewer than three characters, size() - 3 would wrap to a huge offset and
  // substr() would throw.
  ASSERT_GE(rate.size(), 3u);
  EXPECT_EQ(rate.substr(rate.size() - 3), L"kHz") << std::string(rate.begin(), rate.end());
  for (int v : {0, 1}) {
    d.minimized.setValue(v, ChangeFlags::Interactive);
    EXPECT_EQ(d.minimized.getText(), L"") << v;
  }
  EXPECT_EQ(d.enabled.getText(), L"On");
  EXPECT_EQ(d.parentGroup.getFormatter()->parse(L"7"), 0);
  EXPECT_EQ(d.parentGroup.getFormatter()->parse(L""), 0);
}

TEST(StateFixtures, ParameterPathHex) {
  std::ostringstream out;
  ParameterPath::write(out, ParameterPath(u"Limiter", 12));
  // The name is stored as its length, 7, followed by seven 16-bit units with the low byte first,
  // so "L" is 4c 00. The index 12 closes the path as 0c 00 00 00.
  EXPECT_EQ(hexOf(out.str()), "01000000" "07000000" "4c0069006d0069007400650072" "00" "0c000000");
}

// The expected bytes are literal digits, so a mistake in le() cannot hide a change of layout. An
// id is stored owner first: {0xFFFF, 3} gives ff ff 03 00. The 64 bytes hold 16 values: six ahead
// of the slots and five for each of slots 0 and 1.
TEST_F(Fixture, PresetHeadHex) {
  model->gain.setValue(-6.0f, 2);
  model->globalsModel.activeModulations.setValue(1, 2);
  model->globalsModel.slot(0).source.setValue({0xFFFF, 3}, 2);
  model->globalsModel.slot(0).target.setValue({0xFFFF, 1}, 2);
  model->globalsModel.slot(0).amount.setValue(0.5f, 2);
  const std::string preset = write(*model, 2);
  // flag 1 | Enabled 1 | Gain -6.0 | Mix 0.5 | Mode 2 | Active 1 | slot 0: source {ffff,3},
  // target {ffff,1}, Amount 0.5, Curve 0, Enabled 1 | slot 1: ...
  EXPECT_EQ(hexOf(preset.substr(0, 64)),
            "01000000" "01000000" "0000c0c0" "0000003f" "02000000" "01000000"
            "ffff0300" "ffff0100" "0000003f" "00000000" "01000000"
            "00000000" "00000000" "00000000" "00000000" "01000000");
}

}  // namespace
}  // namespace corvessa

namespace corvessa {
namespace {

// A model that declares one sample slot, as a plug-in that holds a sample would.
class SampleSlotTestModel : public test::TestEffectModel {
 public:
  using TestEffectModel::TestEffectModel;
  // The index check has to agree with sampleSlotCount(): one slot at index 0 and null beyond it.
  // The pointer leads into the model, which owns the slot.
  SampleSlot* rawSampleSlot(int i) override { return i == 0 ? &sample : nullptr; }
  int sampleSlotCount() const override { return 1; }
  SampleSlot sample;
};

TEST(SampleSlots, AChangedSampleSlotIsAStateEditAtItsLevel) {
  RootContext root;
  auto model = makeEditorModel<SampleSlotTestModel>(test::testDescriptor(), HostContext{HostVst2, &root, nullptr});
  ASSERT_EQ(model->sampleSlotCount(), 1);
  ASSERT_EQ(model->sampleSlot(0).get(), &model->sample);
  EXPECT_FALSE(model->sampleSlot(1));
  std::vector<StateEditInfo> seen;
  const EventToken token = boost::make_shared<int>(0);
  model->stateEdited.then(token, [&](EditorModel&, const StateEditInfo& info) { seen.push_back(info); });

  struct Case {
    const char* name;
    PersistenceLevel level;
    bool loading;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"preset level, edited", 2, false, ChangeFlags::Interactive},
      {"state level, from a state", 1, false, ChangeFlags::FromState},
      {"while loading", 2, true, ChangeFlags::FromState},
      {"any flag at all", 0, false, 0x80000000u},
  };
  // Unlike Gain, which reports no edit for a change from the DSP or host, a sample slot reports
  // one for each of the flags tried here. The level in the report is the slot's level at the time
  // of the change.
  for (const Case& c : cases) {
    seen.clear();
    model->sample.setPersistenceLevel(c.level);
    // Firing the load events by hand stands in for a real read. Between them the model treats
    // itself as loading, and the edit is marked silent.
    if (c.loading) model->loadBegin.fire(*model, 2);
    model->sample.notifyChanged(c.flags);
    if (c.loading) model->loadEnd.fire(*model, 2);
    // Fatal, since the lines below read the first entry. It also rules out a second report for the
    // same change.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_FALSE(seen[0].hidden) << c.name;
    EXPECT_FALSE(seen[0].modulationConfig) << c.name;
    EXPECT_EQ(seen[0].silent, c.loading) << c.name;
    EXPECT_EQ(seen[0].level, c.level) << c.name;
  }
}

}  // namespace
}  // namespace corvessa
