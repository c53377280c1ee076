/*
 * Links the root context's automation slots with parameters of the loaded controllers, in both
 * directions. setModel must run first, since the other methods use the two models it stores; it
 * subscribes to slot and controller changes. Slot paths are kept equal between the root context
 * and the automation model, and each slot or controller change makes updateSlotBindings rebuild
 * the bindings of all slots. That rebuild connects values and edit gestures, then publishes a new
 * mapping and the time offsets in one change batch. token_ carries the listeners of the current
 * bindings, so replacing it ends them together.
 */
#include <corvessa/state/AutomationController.h>

#include <corvessa/runtime/DspModel.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/ModelSynchronizer.h>

namespace corvessa {

AutomationController::AutomationController() : token_(boost::shared_ptr<int>(new int(0))) {}

AutomationController::~AutomationController() {
  // The subscriptions end before the slot entries and the two models are let go, so no listener
  // can run into a controller that is half torn down while a model it holds goes away.
  token_.reset();
}

// editorModel must not be null and must already have a root context. No binding is made here: the
// first one comes with the next slot or controller event.
void AutomationController::setModel(boost::shared_ptr<EditorModel> editorModel,
                                    boost::shared_ptr<AutomationEditorModel> automationModel) {
  editorModel_ = std::move(editorModel);
  automationModel_ = std::move(automationModel);
  RootContext& root = *editorModel_->getRootContext();
  // These subscriptions hang on the controller itself and not on token_, which updateSlotBindings
  // replaces; otherwise the first rebuild would end them.
  const EventToken self = boost::shared_from_raw(this);
  root.automationSlotChanged.then(self, [this](std::int32_t slot, const ParameterPath& old, const ParameterPath& now) {
    onAutomationSlotChanged(slot, old, now);
  });
  root.automationSlotChanged.thenPlain(self, [this] { updateSlotBindings(); });
  root.controllerAdded.thenPlain(self, [this] { updateSlotBindings(); });
  root.controllerRemoved.thenPlain(self, [this] { updateSlotBindings(); });
  for (int v = 0; v < AutomationEditorModel::kSlots; ++v) {
    automationModel_->slot(v).path.changedEvent.then(
        self,
        [this, v](DataSlotEditorBase&, boost::shared_ptr<const void> old, boost::shared_ptr<const void> now,
                  std::uint32_t) { onSlotPathChanged(v, old, now); },
        0xFFFFFFFF);
    automationModel_->slot(v).setName(L"Automation slot " + std::to_wstring(v + 1));
  }
}

void AutomationController::onAutomationSlotChanged(std::int32_t slot, const ParameterPath&, const ParameterPath& now) {
  // The cast turns a negative slot into a huge number (-1 into 4294967295), so one comparison
  // rejects both ends.
  if (static_cast<std::uint32_t>(slot) >= AutomationEditorModel::kSlots) return;
  editorModel_->beginChangeBatch();
  auto& data = automationModel_->slot(slot).path;
  // An empty path is stored as null, and onSlotPathChanged turns null back into an empty path.
  if (now.isEmpty())
    data.setValue({}, ChangeFlags::Interactive);
  else
    data.setValue(boost::shared_ptr<const ParameterPath>(new ParameterPath(now)), ChangeFlags::Interactive);
  editorModel_->endChangeBatch();
}

void AutomationController::onSlotPathChanged(int v, const boost::shared_ptr<const void>& old,
                                             const boost::shared_ptr<const void>& now) {
  // The event passes untyped pointers, so the cast relies on this data slot holding nothing but
  // ParameterPath objects.
  const auto* a = static_cast<const ParameterPath*>(old.get());
  const auto* b = static_cast<const ParameterPath*>(now.get());
  // Compares contents as well as pointers: onAutomationSlotChanged allocates a new path each time,
  // so equal paths can have different addresses. This stops the two sides from echoing an
  // unchanged path to each other.
  if (a == b || (a != nullptr && b != nullptr && *a == *b)) return;
  editorModel_->getRootContext()->setAutomationSlot(v, b != nullptr ? *b : ParameterPath());
}

// The result points into the model and does not keep it alive. Null means there is nothing to
// bind, which callers must check.
ParameterBase* AutomationController::targetOf(EditorModel& model, const ParameterPath& path) {
  // Paths come from states: an index the model does not have binds nothing.
  if (path.getIndex() < 0 || path.getIndex() >= model.flatParameterCount()) return nullptr;
  return &model.flatParameterRef(path.getIndex());
}

void AutomationController::setValueName(ParameterBase& value, const std::wstring& name) {
  // Each rebuild names every slot again; without this test, unchanged names would be announced
  // too.
  if (value.getName() == name) return;
  value.setName(name);  // fires nameChangedEvent
}

void AutomationController::updateSlotBindings() {
  // Ends the listeners of the previous bindings before new ones are added; otherwise each rebuild
  // would stack another set and changes would be forwarded several times.
  token_ = boost::shared_ptr<int>(new int(0));
  RootContext& root = *editorModel_->getRootContext();
  // Stays null until a slot is bound, so with no bound slot a null mapping is published.
  boost::shared_ptr<AutomationMapping> mapping;
  for (int v = 0; v < AutomationEditorModel::kSlots; ++v) {
    ParameterBase& value = automationModel_->slot(v).value;
    const std::wstring label = defaultSlotLabel(v + 1);
    const ParameterPath path = root.getAutomationSlots()[static_cast<std::size_t>(v)];
    if (path.isEmpty()) {
      boundModels_[static_cast<std::size_t>(v)].reset();
      setValueName(value, label);
      continue;
    }
    const auto controller = root.findController(path.getName());
    boost::shared_ptr<EditorModel> model = controller ? controller->getEditorModel() : nullptr;
    // Assigned even when the lookup gave null, so the slot does not keep the model of an earlier
    // path.
    boundModels_[static_cast<std::size_t>(v)] = model;
    ParameterBase* target = model ? targetOf(*model, path) : nullptr;
    if (target == nullptr) {
      setValueName(value, label);
      continue;
    }
    // The listeners capture value by reference, so they must end before automationModel_ is let
    // go, which is why the destructor resets token_ first.
    target->editBeginEvent.thenPlain(token_, [&value] { value.beginEdit(); });
    target->editEndEvent.thenPlain(token_, [&value] { value.endEdit(); });
    // Target to slot: the target's own mapper normalizes the raw value, since both sides may have
    // different ranges. The masks 0x22 here and 0x01 below share no bit, so a change marked with a
    // single flag bit cannot pass both.
    target->changedEvent.then(
        token_,
        [&value](const ParameterBase& t, ParameterRawData, ParameterRawData now, std::uint32_t) {
          const RawParameterMapper* mapper = t.getRawMapper();
          if (mapper != nullptr) value.setNormalized(mapper->rawToNormalized(now), ChangeFlags::Interactive);
        },
        0x22);
    // Slot to target: path, model and target are looked up again on each change instead of being
    // captured, and the change is dropped if one of them is missing.
    value.changedEvent.then(
        token_,
        [this, v](const ParameterBase& slotValue, ParameterRawData, ParameterRawData now, std::uint32_t) {
          const ParameterPath& p = editorModel_->getRootContext()->getAutomationSlots()[static_cast<std::size_t>(v)];
          const auto& bound = boundModels_[static_cast<std::size_t>(v)];
          const RawParameterMapper* mapper = slotValue.getRawMapper();
          if (p.isEmpty() || !bound || mapper == nullptr) return;
          ParameterBase* t = targetOf(*bound, p);
          if (t == nullptr) return;
          t->setNormalized(mapper->rawToNormalized(now), ChangeFlags::FromDspOrHost);
          // Fired after the value is set, so listeners already read the new one.
          t->externalChangeEvent.fire(*t);
        },
        0x01);
    if (!mapping) mapping = boost::shared_ptr<AutomationMapping>(new AutomationMapping());
    AutomationBinding binding;
    binding.slot = v;
    binding.sourceParameter = value.index;
    binding.targetParameter = path.getIndex();
    ModelSynchronizer* sync = model->getSynchronizer();
    binding.targetSynchronizer = sync;
    // A model without a synchronizer is still bound, with both pointers null; readers of the
    // mapping must expect that.
    binding.targetModel = sync != nullptr ? sync->getDspParameterStore() : nullptr;
    mapping->push_back(binding);
    setValueName(value, target->getName());
  }
  // The mapping is published once, after the loop has filled it, and shares a batch with the
  // offsets that belong to it.
  editorModel_->beginChangeBatch();
  editorModel_->defaults().automationMapping.setValue(mapping, ChangeFlags::Interactive);
  refreshSlots();
  editorModel_->endChangeBatch();
}

void AutomationController::refreshSlots() {
  RootContext& root = *editorModel_->getRootContext();
  for (int v = 0; v < AutomationEditorModel::kSlots; ++v) {
    const ParameterPath& path = root.getAutomationSlots()[static_cast<std::size_t>(v)];
    if (path.isEmpty()) continue;
    const auto model = root.findEditorModel(path.getName());
    if (!model) continue;
    ParameterBase* target = targetOf(*model, path);
    if (target == nullptr) continue;
    // Sums the global time offsets of the target's owner and its ancestors: 10 on the owner and 5
    // on its parent give 15. Slots skipped above keep the offset they had.
    std::int32_t offset = 0;
    for (auto c = target->getOwner(); c; c = c->getParent()) {
      if (const auto gto = c->globalTimeOffsetParameter()) offset += gto->getRawData().asInt();
    }
    automationModel_->slot(v).gto.setValue(offset, ChangeFlags::Interactive);
  }
}

}  // namespace corvessa
