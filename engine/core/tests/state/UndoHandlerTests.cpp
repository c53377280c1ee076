/*
 * Checks the undo history through its public calls, its step lists and the events it fires. The
 * fixture subscribes a counter to six events of one handler, while a recorder supplies operations
 * that log their name and direction when they run. A test therefore adds steps, drives undo, redo
 * or atomic blocks, and then compares the log, the counters and the remaining steps.
 */
#include <corvessa/state/UndoHandler.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvessa;

namespace {

struct Recorder {
  std::vector<std::string> calls;
  // The lambda keeps the address of this recorder, so the recorder must stay alive and in place
  // for as long as the operation can run.
  Operation op(const std::string& name) {
    return Operation([this, name](bool redo) { calls.push_back((redo ? "do " : "undo ") + name); },
                     std::wstring(name.begin(), name.end()));
  }
};

struct Counts {
  int changed = 0, starting = 0, finished = 0, begun = 0, ending = 0, ended = 0;
};

struct Fixture : ::testing::Test {
  UndoHandler handler;
  Recorder rec;
  Counts counts;
  EventToken token = boost::shared_ptr<int>(new int(0));
  void SetUp() override {
    handler.changed.thenPlain(token, [this] { ++counts.changed; });
    handler.stepStarting.thenPlain(token, [this] { ++counts.starting; });
    handler.stepFinished.thenPlain(token, [this] { ++counts.finished; });
    handler.blockBegun.thenPlain(token, [this] { ++counts.begun; });
    handler.blockEnding.thenPlain(token, [this] { ++counts.ending; });
    handler.blockEnded.thenPlain(token, [this] { ++counts.ended; });
  }
};

using UndoHandlerTest = Fixture;

TEST_F(UndoHandlerTest, KeepsTheNewestHundredAndRecordingEmptiesRedo) {
  // Adds s0 to s100, which is 101 steps. With room for 100 the oldest, s0, is dropped and s1
  // becomes the front, while the step id still counts all 101.
  for (int i = 0; i < 101; ++i) handler.addStep(rec.op("s" + std::to_string(i)));
  ASSERT_EQ(handler.undoSteps().size(), 100u);
  EXPECT_EQ(handler.undoSteps().front().operation.getName(), L"s1");
  EXPECT_EQ(handler.currentStepId(), 101);
  handler.undo();
  EXPECT_TRUE(handler.canRedo());
  handler.addStep(rec.op("x"));
  EXPECT_FALSE(handler.canRedo());
}

TEST_F(UndoHandlerTest, UndoOnEmptyHistoryOnlyFiresChanged) {
  handler.undo();
  EXPECT_EQ(counts.changed, 1);
  EXPECT_EQ(counts.starting, 0);
  EXPECT_EQ(counts.finished, 0);
  EXPECT_FALSE(handler.canUndo());
  EXPECT_EQ(handler.currentStepId(), 0);
}

TEST_F(UndoHandlerTest, BlockNamesAndOrder) {
  struct Case {
    std::wstring outer, inner;
    std::vector<std::string> ops;
    std::wstring expected;
  };
  const std::vector<Case> cases{
      {L"Named", L"", {"X"}, L"X"},                            // one operation keeps its own name
      {L"Load preset", L"Load data", {"A", "B"}, L"Load preset"},  // first non-empty name wins
      {L"", L"", {"X", "Y"}, L"X Y"},                          // names joined with one space
      {L"", L"Inner", {"X", "Y"}, L"Inner"},
  };
  for (const auto& c : cases) {
    // A fresh handler per row keeps the history at exactly one step, whatever earlier rows
    // recorded.
    UndoHandler h;
    Recorder r;
    h.beginAtomicBlock(c.outer);
    h.beginAtomicBlock(c.inner);
    for (const auto& o : c.ops) h.addStep(r.op(o));
    h.endAtomicBlock();
    EXPECT_FALSE(h.canUndo());  // held back until the outermost block closes
    h.endAtomicBlock();
    ASSERT_EQ(h.undoSteps().size(), 1u);
    EXPECT_EQ(h.undoSteps().back().operation.getName(), c.expected);
  }
}

TEST_F(UndoHandlerTest, CombinedStepUndoesBackwardsAndRedoesForwards) {
  handler.beginAtomicBlock();
  handler.addStep(rec.op("X"));
  handler.addStep(rec.op("Y"));
  handler.endAtomicBlock();
  // A single undo call runs both operations of the block, last one first, because Y may build on
  // what X did. Redo runs them in the recorded order.
  handler.undo();
  handler.redo();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"undo Y", "undo X", "do X", "do Y"}));
}

TEST_F(UndoHandlerTest, EmptyBlockFiresBlockEventsOnce) {
  // Nested blocks count as one for the events: the second begin and the first end change the depth
  // but fire nothing, and with no step collected no history entry appears.
  handler.beginAtomicBlock(L"Nothing");
  handler.beginAtomicBlock(L"");
  handler.endAtomicBlock();
  handler.endAtomicBlock();
  EXPECT_EQ(counts.begun, 1);
  EXPECT_EQ(counts.ending, 1);
  EXPECT_EQ(counts.ended, 1);
  EXPECT_EQ(counts.changed, 0);
  EXPECT_FALSE(handler.canUndo());
  handler.endAtomicBlock();  // unmatched: stays at depth 0, fires nothing
  EXPECT_EQ(handler.blockDepth(), 0);
  EXPECT_EQ(counts.ended, 1);
}

TEST_F(UndoHandlerTest, UndoRefusedWhileABlockHasCollectedSteps) {
  handler.addStep(rec.op("A"));
  handler.beginAtomicBlock(L"B");
  handler.addStep(rec.op("B"));
  const int before = counts.changed;
  // Step A is already in the history, yet this undo neither runs it nor fires changed, because the
  // open block has collected B. Closing the block then adds B as the second step.
  handler.undo();
  EXPECT_EQ(counts.changed, before);
  EXPECT_TRUE(rec.calls.empty());
  handler.endAtomicBlock();
  EXPECT_EQ(handler.undoSteps().size(), 2u);
}

TEST_F(UndoHandlerTest, RunningFlagAndStepIds) {
  bool sawRunning = false;
  // This step is recorded first and so undone last. The flag is therefore captured during the
  // third undo.
  handler.addStep(Operation([&](bool) { sawRunning = handler.isUndoingOrRedoing(); }, L"a"));
  handler.addStep(rec.op("b"));
  handler.addStep(rec.op("c"));
  handler.undo();
  // The three steps have ids 1, 2 and 3, so after c is undone the current step is b with id 2.
  EXPECT_EQ(handler.currentStepId(), 2);
  handler.undo();
  handler.undo();
  EXPECT_TRUE(sawRunning);
  EXPECT_FALSE(handler.isUndoingOrRedoing());
  // This is the test's first call to newTag, and it already yields 2.
  EXPECT_EQ(handler.newTag(), 2u);
}

TEST_F(UndoHandlerTest, LimitKeepsRedoSteps) {
  struct Case {
    int undo, redo, limit;
    std::size_t undoLeft, redoLeft;
  };
  // The limit covers undo and redo steps together, but it is met by dropping undo steps. With 40
  // undo and 5 redo steps, a limit of 10 leaves 5 and 5. With 40 and 12 the undo side empties and
  // all 12 redo steps stay, although that is more than 10.
  for (const Case c : {Case{40, 5, 10, 5, 5}, Case{40, 12, 10, 0, 12}}) {
    UndoHandler h;
    for (int i = 0; i < c.undo + c.redo; ++i) h.addStep(Operation([](bool) {}, L"s"));
    for (int i = 0; i < c.redo; ++i) h.undo();
    h.setLimit(c.limit);
    EXPECT_EQ(h.undoSteps().size(), c.undoLeft);
    EXPECT_EQ(h.redoSteps().size(), c.redoLeft);
  }
}

TEST_F(UndoHandlerTest, RemoveStepsWithTag) {
  const auto tag = handler.newTag();
  handler.addStep(rec.op("a"), tag);
  handler.addStep(rec.op("b"));
  handler.addStep(rec.op("c"), tag);
  handler.undo();  // c goes to redo
  const int before = counts.changed;
  // Tag 0 matches nothing here, even though b was added without a tag, and changed does not fire.
  handler.removeStepsWithTag(0);
  EXPECT_EQ(counts.changed, before);
  // Removes a from the undo side and c from the redo side in one call, with a single changed event
  // for both.
  handler.removeStepsWithTag(tag);
  EXPECT_EQ(counts.changed, before + 1);
  ASSERT_EQ(handler.undoSteps().size(), 1u);
  EXPECT_EQ(handler.undoSteps()[0].operation.getName(), L"b");
  EXPECT_FALSE(handler.canRedo());
}

TEST_F(UndoHandlerTest, ThrowingActionDropsTheStep) {
  handler.addStep(Operation([](bool) { throw std::runtime_error("no"); }, L"bad"));
  const int changedBefore = counts.changed;
  // The exception reaches the caller and the step ends up in neither list. The finished event
  // still fires and the running flag is cleared, but changed is not fired.
  EXPECT_THROW(handler.undo(), std::runtime_error);
  EXPECT_FALSE(handler.canUndo());
  EXPECT_FALSE(handler.canRedo());
  EXPECT_EQ(counts.finished, 1);
  EXPECT_EQ(counts.changed, changedBefore);
  EXPECT_FALSE(handler.isUndoingOrRedoing());
}

}  // namespace
