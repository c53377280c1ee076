/*
 * Keeps two stacks of operations, newest step at the back of each. A new step clears the redo
 * stack; undo or redo runs the newest step's action and then moves that step to the other stack.
 * While an atomic block is open, added steps collect in a separate list, and closing the outermost
 * block joins them into a single step.
 */
#include <corvessa/state/UndoHandler.h>

#include <algorithm>

namespace corvessa {

void UndoHandler::trimTo(std::int32_t limit) {
  const std::int64_t excess = static_cast<std::int64_t>(undoSteps_.size() + redoSteps_.size()) - limit;
  if (excess <= 0) return;
  // Only undo steps are dropped, oldest first; redo steps stay even above the limit. With 1 undo
  // step, 4 redo steps and a limit of 2, the excess is 3 but n is 1.
  const auto n = std::min<std::int64_t>(excess, static_cast<std::int64_t>(undoSteps_.size()));
  undoSteps_.erase(undoSteps_.begin(), undoSteps_.begin() + n);
}

void UndoHandler::addStep(const Operation& operation, std::uint64_t tag) {
  if (blockDepth_ > 0) {
    blockSteps_.push_back(UndoStep{operation, 0, tag});
    return;
  }
  ++stepCounter_;
  redoSteps_.clear();
  undoSteps_.push_back(UndoStep{operation, stepCounter_, tag});
  trimTo(limit_);
  changed.fire();
}

void UndoHandler::beginAtomicBlock(const std::wstring& name) {
  // With nested blocks the first non-empty name wins.
  if (blockName_.empty()) blockName_ = name;
  if (blockDepth_++ == 0) blockBegun.fire();
}

void UndoHandler::endAtomicBlock() {
  const std::int32_t d = blockDepth_;
  if (d == 1) blockEnding.fire();
  // Lowered before addStep below, which would otherwise put the result back into blockSteps_.
  // blockEnding fires earlier, so steps its listeners add still join the block.
  --blockDepth_;
  if (d > 1) return;
  blockDepth_ = 0;
  if (!blockSteps_.empty()) {
    std::vector<UndoStep> steps;
    steps.swap(blockSteps_);
    if (steps.size() == 1) {
      addStep(steps.front().operation, steps.front().tag);
    } else {
      std::wstring name = blockName_;
      if (name.empty()) {
        for (const auto& s : steps) {
          if (&s != &steps.front()) name += L' ';
          name += s.operation.getName();
        }
      }
      std::uint64_t tag = steps.front().tag;
      // Mixed tags give 0, which removeStepsWithTag ignores, so a combined step is removed by tag
      // only if all its parts shared that tag.
      for (const auto& s : steps)
        if (s.tag != tag) tag = 0;
      std::vector<Operation> operations;
      operations.reserve(steps.size());
      for (auto& s : steps) operations.push_back(std::move(s.operation));
      Operation combined(
          [operations = std::move(operations)](bool redo) {
            if (redo) {
              for (const auto& o : operations)
                if (o.action) o.action(true);
            } else {
              // Undone newest first, since a later operation may build on an earlier one.
              for (auto it = operations.rbegin(); it != operations.rend(); ++it)
                if (it->action) it->action(false);
            }
          },
          name);
      addStep(combined, tag);
    }
  }
  blockName_.clear();
  if (d > 0) blockEnded.fire();
}

void UndoHandler::run(std::vector<UndoStep>& from, std::vector<UndoStep>& to, bool redo) {
  // An open block that already holds steps refuses undo and redo; an empty one does not.
  if (blockDepth_ >= 1 && !blockSteps_.empty()) return;
  runningStep_ = true;
  if (!from.empty()) {
    stepStarting.fire();
    UndoStep step = std::move(from.back());
    from.pop_back();
    try {
      if (step.operation.action) step.operation.action(redo);
    } catch (...) {
      // The step has left its list and is dropped; the caller sees the exception.
      stepFinished.fire();
      runningStep_ = false;
      throw;
    }
    to.push_back(std::move(step));
    stepFinished.fire();
  }
  changed.fire();
  runningStep_ = false;
}

void UndoHandler::undo() { run(undoSteps_, redoSteps_, false); }
void UndoHandler::redo() { run(redoSteps_, undoSteps_, true); }

void UndoHandler::setLimit(std::int32_t limit) {
  limit_ = limit;
  trimTo(limit);
}

void UndoHandler::clear() {
  undoSteps_.clear();
  redoSteps_.clear();
  changed.fire();
}

void UndoHandler::removeStepsWithTag(std::uint64_t tag) {
  if (tag == 0) return;
  const auto removed = std::erase_if(undoSteps_, [tag](const UndoStep& s) { return s.tag == tag; }) +
                       std::erase_if(redoSteps_, [tag](const UndoStep& s) { return s.tag == tag; });
  if (removed > 0) changed.fire();
}

}  // namespace corvessa
