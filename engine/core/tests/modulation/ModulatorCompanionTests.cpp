/*
 * Exercises the clampers behind dragged handles, the display history fed by a DspGraphStream, the
 * texts of modulation amounts, and a full save and load of a model. The tests act through ordinary
 * parameter writes or stream pushes and read the outcome from the same objects. In the clamper
 * tests the gesture decides: the same write is limited inside beginEdit and endEdit and passes
 * untouched outside them. In the history tests a pushed entry shows up after update(), which moves
 * what waits in the stream into the history's own buffers, newest last.
 */
#include "TestHostModel.h"

#include <corvessa/modulation/ModulationFormatters.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/modulation/ParameterClampers.h>
#include <corvessa/state/Controller.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <sstream>

namespace corvessa {
namespace {

using test::TestHostModel;
using Type = ModulatorConstants::ModulatorType;

// --- clampers ----------------------------------------------------------------------------------------

struct ClamperFixture : ::testing::Test {
  // Must be declared before the clampers, since members are built in this order. Each clamper gets
  // an aliasing pointer: it points at one part of the model but shares ownership of the whole, so
  // the part cannot outlive its owner.
  boost::shared_ptr<ModulatorEditorModel> mod = boost::make_shared<ModulatorEditorModel>();
  PitchTrackerClamper pitch{boost::shared_ptr<PitchTrackerEditorModel>(mod, &mod->pitchTracker)};
  CurveLoopClamper loop{boost::shared_ptr<CurveModulatorEditorModel>(mod, &mod->curveModulator)};

  // One complete user gesture. The tests read the value after endEdit, so they hold whether a
  // clamper acts on the write or at the end of the gesture.
  template <typename P, typename V>
  void drag(P& p, V v) {
    p.beginEdit();
    p.setValue(v, ChangeFlags::Interactive);
    p.endEdit();
  }
};

TEST_F(ClamperFixture, DraggedNoteRangeStaysASemitoneWide) {
  auto& t = mod->pitchTracker;
  // The highest note starts at 84, so a drag to 90 stops one semitone below it, at 83.
  drag(t.lowestNote, 90);
  EXPECT_EQ(t.lowestNote.getValue(), 83);
  drag(t.lowestNote, 36);
  // The same rule from the other side: with the lowest note at 36, a drag to 20 lands on 36 + 1 =
  // 37.
  drag(t.highestNote, 20);
  EXPECT_EQ(t.highestNote.getValue(), 37);
  // Puts the upper limit back to 84, so that the plain write of 90 really crosses it and shows
  // that no clamp took place.
  drag(t.highestNote, 84);
  t.lowestNote.setValue(90, ChangeFlags::Interactive);  // automation: no gesture
  EXPECT_EQ(t.lowestNote.getValue(), 90);
  // A drag while the other handle is held is left alone.
  t.lowestNote.setValue(36, ChangeFlags::Interactive);
  // Keeps a gesture open on the highest note while the lowest is dragged past it; 95 stays
  // although the highest note is still 84.
  t.highestNote.beginEdit();
  drag(t.lowestNote, 95);
  t.highestNote.endEdit();
  EXPECT_EQ(t.lowestNote.getValue(), 95);
}

TEST_F(ClamperFixture, DraggedLoopNeverPassesTheCurveEnd) {
  auto& l = mod->curveModulator.loop;
  // Start plus length may reach 1 and no more. A length of 0.25 leaves 1 - 0.25 = 0.75 as the last
  // start, and from there a length of 0.5 is cut back to 0.25.
  l.length.setValue(0.25f, ChangeFlags::Interactive);
  drag(l.start, 0.9f);
  EXPECT_FLOAT_EQ(l.start.getValue(), 0.75f);
  drag(l.length, 0.5f);
  EXPECT_FLOAT_EQ(l.length.getValue(), 0.25f);
  // At start 0.5 a length of 0.4 ends at 0.9, inside the curve, so this drag is kept as it is.
  drag(l.start, 0.5f);
  drag(l.length, 0.4f);
  EXPECT_FLOAT_EQ(l.length.getValue(), 0.4f);
  l.start.setValue(0.9f, ChangeFlags::FromState);  // a load is not clamped
  EXPECT_FLOAT_EQ(l.start.getValue(), 0.9f);
}

// --- display history ---------------------------------------------------------------------------------

struct HistoryBench {
  boost::shared_ptr<DspGraphStream> stream = DspGraphStream::create();
  ModulatorDisplayHistory history{stream};
  std::unique_ptr<DspGraphStreamEntry> entry{new DspGraphStreamEntry()};
  std::vector<DspGraphStreamEntry> sink = std::vector<DspGraphStreamEntry>(100);

  // Pushes one entry whose display row holds `mark` and whose active voices are `voices`.
  void push(float mark, std::vector<int> voices, int row = 0) {
    // The entry is reused, so it is cleared first to keep marks and voices of an earlier push out.
    // Zeroing alone would name row 0, which is why displayRow is written afterwards in every case,
    // -1 included.
    std::memset(entry.get(), 0, sizeof *entry);
    entry->voiceCount = static_cast<std::int32_t>(voices.size());
    for (std::size_t i = 0; i < voices.size(); ++i) entry->voices[i] = voices[i];
    entry->displayRow = row;
    if (row >= 0) std::fill(entry->rows[row], entry->rows[row] + 96, mark);
    ASSERT_TRUE(stream->push(*entry));
  }
  // Moves both indices to `at` through the stream's own operations.
  void advanceTo(int at) {
    // Pops what it pushed before the history sees it, so both indices move and the history stays
    // empty. The sink takes 100 entries, which bounds `at`.
    for (int i = 0; i < at; ++i) push(0.0f, {});
    ASSERT_EQ(stream->pop(sink.data(), 100), at);
  }
  // Returns the first of a row's 96 values, counted from the end: back = 1 is the newest row. A
  // back of 0 would read past the buffer.
  float lastRow(int back) const { return history.rows()[history.rows().size() - static_cast<std::size_t>(back) * 96]; }
};

struct HistoryFixture : ::testing::Test, HistoryBench {};

// Every history holds its own buffers from construction on, zeroed and naming no row, and its
// updates copy into them: the editor's drawing never waits for an allocation.
TEST(ModulatorDisplayHistory, HoldsItsOwnBuffersFromConstructionAndUpdatesInPlace) {
  HistoryBench a, b;
  for (const HistoryBench* f : {&a, &b}) {
    ASSERT_EQ(f->history.entries().size(), 100u);
    ASSERT_EQ(f->history.rows().size(), 3000u * 96u);
    EXPECT_TRUE(std::all_of(f->history.entries().begin(), f->history.entries().end(),
                            [](const DspGraphStreamEntry& e) { return e.displayRow == -1 && e.voiceCount == 0; }));
    EXPECT_TRUE(std::all_of(f->history.rows().begin(), f->history.rows().end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(f->history.entryTotal(), 0u);
  }
  EXPECT_NE(a.history.entries().data(), b.history.entries().data());
  EXPECT_NE(a.history.rows().data(), b.history.rows().data());

  // The addresses are taken before the update and compared after it; a buffer that was replaced or
  // had grown would show here.
  const DspGraphStreamEntry* entries = a.history.entries().data();
  const float* rows = a.history.rows().data();
  a.push(7.0f, {2});
  a.history.update();
  EXPECT_EQ(a.history.entries().data(), entries);
  EXPECT_EQ(a.history.rows().data(), rows);
  EXPECT_FLOAT_EQ(a.lastRow(1), 7.0f);
  EXPECT_EQ(a.history.entries().back().voices[0], 2);
  // One update moved a single entry in at the back, so the front still holds an entry from
  // construction.
  EXPECT_EQ(a.history.entries().front().displayRow, -1);
  EXPECT_EQ(a.history.voiceActivity(2), 1);
  // The other history is untouched.
  EXPECT_FLOAT_EQ(b.lastRow(1), 0.0f);
  EXPECT_EQ(b.history.entries().back().voiceCount, 0);
}

TEST_F(HistoryFixture, WrappedReadsTakeEveryWaitingEntry) {
  struct Case {
    int read, write;
  };
  // A push that ends exactly at slot 99 leaves the write index at 100, which stands for 0.
  for (const Case& c : std::vector<Case>{{98, 3}, {95, 100}}) {
    // A new bench for each case, because the indices must start from zero to reach the wanted
    // position.
    HistoryBench f;
    f.advanceTo(c.read);
    // Five pushes from 98 use slots 98, 99, 0, 1 and 2 and leave the write index at 3; from 95
    // they use 95 to 99 and leave it at 100.
    for (int i = 0; i < 5; ++i) f.push(static_cast<float>(i + 1), {});
    EXPECT_EQ(f.stream->writeIndex(), c.write);
    f.history.update();
    EXPECT_EQ(f.history.entryTotal(), 5u);
    EXPECT_EQ(f.stream->readIndex(), c.write);
    // Marks 1 to 5 were pushed in order, so counting back gives 5, 4, 3, 2, 1.
    for (int k = 1; k <= 5; ++k) EXPECT_FLOAT_EQ(f.lastRow(k), static_cast<float>(6 - k));
    EXPECT_FLOAT_EQ(f.history.entries().back().rows[0][0], 5.0f);
    EXPECT_EQ(f.history.entries().front().displayRow, -1);  // the untouched start
    // Nothing is waiting now. With both indices at 100 this must not be taken for a full round of
    // old entries.
    f.history.update();
    EXPECT_EQ(f.history.entryTotal(), 5u);
  }
}

TEST_F(HistoryFixture, VoiceCountersCountRunsAndStopAtTenThousand) {
  EXPECT_EQ(history.voiceActivity(3), 0);
  // 102 rounds of 99 entries make 10098, enough to pass the limit of 10000. The update in each
  // round empties the stream before the next 99 pushes.
  for (int round = 0; round < 102; ++round) {
    for (int i = 0; i < 99; ++i) push(0.0f, {3, 64});
    history.update();
  }
  EXPECT_EQ(history.entryTotal(), 102u * 99u);
  EXPECT_EQ(history.voiceActivity(3), 10000);
  EXPECT_EQ(history.voiceActivity(64), 10000);
  // A missing voice is set to -1 and stays there; its absence is not counted further down.
  EXPECT_EQ(history.voiceActivity(5), -1);
  push(0.0f, {64, 70, -2});  // numbers outside 0..64 are ignored
  history.update();
  EXPECT_EQ(history.voiceActivity(3), -1);
  EXPECT_EQ(history.voiceActivity(64), 10000);
  // A counter starts at 0 and grows by one with each entry naming the voice. After a gap it grows
  // from -1, so the first entry of a new run gives 0, whereas the very first run begins at 1.
  push(0.0f, {3});
  history.update();
  EXPECT_EQ(history.voiceActivity(3), 0);
  EXPECT_EQ(history.voiceActivity(65), -1);
}

TEST_F(HistoryFixture, AnEntryWithoutARowAddsZeros) {
  push(7.0f, {1});
  // An entry without a row still takes up one history row. The 7 therefore moves to second from
  // the end, and rows stay in step with entries.
  push(0.0f, {}, -1);
  history.update();
  EXPECT_FLOAT_EQ(lastRow(2), 7.0f);
  EXPECT_FLOAT_EQ(lastRow(1), 0.0f);
  EXPECT_EQ(history.voiceActivity(1), -1);
}

// --- modulation amounts on a host's slots --------------------------------------------------------------

class PlainController : public Controller {
 public:
  using Controller::Controller;
  boost::shared_ptr<MasterDsp> createMasterDsp(float) override { return {}; }
};

struct AmountFixture : ::testing::Test {
  RootContext root;
  boost::shared_ptr<TestHostModel> model =
      makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<Controller> controller{new PlainController(model, HostContext{HostVst2, &root, nullptr})};

  // Each call takes a further modulation slot, so the number of calls made so far tells which slot
  // a later lookup finds.
  std::wstring show(const ParameterBase& target, float amount) {
    const auto slot = model->addModulation({0xFFFF, 24}, {0xFFFF, target.targetId.index});
    slot->amount.setValue(amount, ChangeFlags::Interactive);
    return slot->amount.getText();
  }
};

TEST_F(AmountFixture, AmountsShowInTheTargetsOwnUnitsWhereAsked) {
  auto& m = model->modulators[1];
  // Without units of its own a target shows percent with one decimal. The escapes are a narrow
  // no-break space before the percent sign and a true minus sign instead of a hyphen.
  EXPECT_EQ(show(m.gain, 0.25f), L"+25.0\u202F%");
  EXPECT_EQ(show(m.rate.rate, -0.5f), L"\u221250.0\u202F%");
  EXPECT_EQ(show(m.depth, -0.5f), L"\u221250\u202F%");  // own units: the depth change itself
  EXPECT_EQ(show(m.lfo.frame, 0.5f), L"+128");  // 127.5 frames, rounded by the number text
  // A quarter of the full 360 degrees; parse() below turns 90 back into 0.25, even without the
  // degree sign.
  EXPECT_EQ(show(m.lfo.phaseOffset, 0.25f), L"+90\u00B0");
  const auto slot = model->getModulationSlot(4);  // the phase offset's
  const auto& formatter = *boost::dynamic_pointer_cast<const ModulationFormatter>(slot->amount.getRawFormatter());
  EXPECT_NEAR(formatter.parse(L"+90"), 0.25f, 1e-6f);
  slot->target.setValue({0xFFFF, 60000}, ChangeFlags::Interactive);  // names no parameter
  EXPECT_EQ(formatter.format(0.25f), L"+25.0\u202F%");
}

TEST_F(AmountFixture, AFormatterOutlivingItsModelShowsPercent) {
  auto formatter = boost::dynamic_pointer_cast<const ModulationFormatter>(model->getModulationSlot(0)->amount.getRawFormatter());
  ASSERT_TRUE(formatter);
  // Drops both owners the fixture holds. The formatter kept above must then answer without
  // reaching into the model.
  controller.reset();
  model.reset();
  EXPECT_EQ(formatter->format(0.25f), L"+25.0\u202F%");
}

// --- state ------------------------------------------------------------------------------------------

std::string writeState(EditorModel& m, int level) {
  std::ostringstream out;
  // Carries an output stream and no input. The read further down uses the same 6 and the same
  // level, so that both directions agree.
  StateReadContext ctx{6, m.modelVersion(), nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

TEST(ModulatorState, OneModulatorOfEveryTypeRoundTripsByteForByte) {
  RootContext root;
  auto model = makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  auto controller = ModulatorController::create(boost::make_shared<PreCalculator>(), model->modulatorList(),
                                                model->macroList(), {{L"Main", fourCharId("main"), 0, true}},
                                                DspGraphStream::create());
  for (int t = 1; t <= 22; ++t) ASSERT_TRUE(controller->addModulator(static_cast<Type>(t)));
  auto& m = model->modulators[4];
  // These values move away from their defaults, so that a field lost in saving or loading cannot
  // pass unnoticed.
  m.depth.setValue(0.3f, ChangeFlags::Interactive);
  m.note.text.setValue(L"note text", ChangeFlags::Interactive);
  m.envelope.sustain.setValue(0.25f, ChangeFlags::Interactive);
  model->macros[1].rangeMode.setValue(2, ChangeFlags::Interactive);
  model->addModulation({0xFFFF, 24}, {0xFFFF, m.inputA.targetId.index});
  const std::string saved = writeState(*model, 2);

  RootContext root2;
  auto copy = makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root2, nullptr});
  // Created before the load, so the names and DSP objects checked at the end come from its
  // reaction to the loaded types.
  auto controller2 = ModulatorController::create(boost::make_shared<PreCalculator>(), copy->modulatorList(),
                                                 copy->macroList(), {{L"Main", fourCharId("main"), 0, true}},
                                                 DspGraphStream::create());
  std::istringstream in(saved);
  StateReadContext ctx{6, TestHostModel::kVersion, &in, nullptr, 2};
  copy->readState(ctx, true);
  // Writing the copy again and comparing the bytes covers all that is saved, without naming each
  // field.
  EXPECT_EQ(writeState(*copy, 2), saved);
  EXPECT_EQ(controller2->getActiveModulatorCount(), 22);
  // Slot k holds type k + 1; the controller names and equips what the load brought.
  EXPECT_EQ(copy->modulators[4].getName(), L"Pressure");
  EXPECT_TRUE(copy->modulators[4].dspSlot.get());
  EXPECT_FLOAT_EQ(copy->modulators[4].envelope.sustain.getValue(), 0.25f);
  EXPECT_EQ(copy->modulators[16].curvePath().value(), L"factory/Simple/Linear.remap");
  EXPECT_EQ(copy->macros[1].value.getText(), L"100\u202F%");  // inverted macro at 0
}

}  // namespace
}  // namespace corvessa
