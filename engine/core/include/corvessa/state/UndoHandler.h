#pragma once

#include <corvessa/runtime/Events.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The undo history of one plug-in instance, shared by every model and controller of it through
// the root context. Operations recorded between beginAtomicBlock and endAtomicBlock become one
// step. Runs on the thread that edits the models; no lock.
namespace corvessa {

class Operation {
 public:
  using Action = std::function<void(bool redo)>;
  Operation() = default;
  Operation(Action action, std::wstring name) : action(std::move(action)), name(std::move(name)) {}
  virtual ~Operation() = default;
  virtual std::wstring getName() const { return name; }

  Action action;
  std::wstring name;
};

struct UndoStep {
  Operation operation;
  std::int32_t stepId = 0;
  std::uint64_t tag = 0;
};

class UndoHandler {
 public:
  UndoHandler() = default;
  virtual ~UndoHandler() = default;
  UndoHandler(const UndoHandler&) = delete;
  UndoHandler& operator=(const UndoHandler&) = delete;

  EventSlot<> changed;
  EventSlot<> stepStarting;
  EventSlot<> stepFinished;
  EventSlot<> blockBegun;
  EventSlot<> blockEnding;
  EventSlot<> blockEnded;

  void addStep(const Operation& operation, std::uint64_t tag = 0);
  void beginAtomicBlock(const std::wstring& name = {});
  void endAtomicBlock();
  virtual void undo();
  virtual void redo();
  bool canUndo() const { return !undoSteps_.empty(); }
  bool canRedo() const { return !redoSteps_.empty(); }
  bool isUndoingOrRedoing() const { return runningStep_; }
  std::int32_t currentStepId() const { return undoSteps_.empty() ? 0 : undoSteps_.back().stepId; }
  std::uint64_t newTag() { return ++tagCounter_; }
  void removeStepsWithTag(std::uint64_t tag);
  void setLimit(std::int32_t limit);
  void clear();

  const std::vector<UndoStep>& undoSteps() const { return undoSteps_; }
  const std::vector<UndoStep>& redoSteps() const { return redoSteps_; }
  std::int32_t blockDepth() const { return blockDepth_; }

  // Opens a block for the lifetime of the scope; the block is closed also when the scope is left
  // by an exception. A null handler makes the scope do nothing.
  class Block {
   public:
    Block(UndoHandler* handler, const std::wstring& name) : handler_(handler) {
      if (handler_) handler_->beginAtomicBlock(name);
    }
    ~Block() {
      if (handler_) handler_->endAtomicBlock();
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

   private:
    UndoHandler* handler_;
  };

 private:
  void trimTo(std::int32_t limit);
  void run(std::vector<UndoStep>& from, std::vector<UndoStep>& to, bool redo);

  std::int32_t limit_ = 100;
  std::int32_t stepCounter_ = 0;
  std::vector<UndoStep> undoSteps_;
  std::vector<UndoStep> redoSteps_;
  std::int32_t blockDepth_ = 0;
  std::vector<UndoStep> blockSteps_;
  bool runningStep_ = false;
  std::uint64_t tagCounter_ = 1;
  std::wstring blockName_;
};

}  // namespace corvessa
