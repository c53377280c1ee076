#include <corvessa/model/PreCalculator.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/UndoHandler.h>

#include <boost/make_shared.hpp>

namespace corvessa {

void LatencyUpdateHandler::setController(const boost::shared_ptr<RootContextController>& controller, ChangeBatch& batch) {
  controller_ = controller;
  if (batch_ != nullptr) batch_->ending.disconnect(getEventToken());
  batch_ = &batch;
  batch.ending.then(getEventToken(), this, &LatencyUpdateHandler::onEnding);
}

void LatencyUpdateHandler::onChange() {
  pending_ = true;
  if (batch_ == nullptr || !batch_->isActive()) {
    if (controller_) controller_->updateLatency();
    pending_ = false;
  }
}

void LatencyUpdateHandler::onEnding() {
  if (!pending_) return;
  if (controller_) controller_->updateLatency();
  pending_ = false;
}

RootContext::RootContext(boost::shared_ptr<UndoHandler> undoHandler, boost::shared_ptr<PreCalculator> preCalculator)
    : controllers_(), undoHandler_(std::move(undoHandler)), preCalculator_(std::move(preCalculator)) {
  controllers_.max_load_factor(1.0f);
  if (!preCalculator_) preCalculator_.reset(new PreCalculator());
  if (!undoHandler_) undoHandler_ = boost::make_shared<UndoHandler>();
}

RootContext::~RootContext() {
  try {
    if (mainController_) removeController(mainController_);
  } catch (const std::exception& e) {
    logException(e);
  } catch (...) {
    logUnknownException();
  }
  preCalculator_.reset();
  undoHandler_.reset();
  mainController_.reset();
}

void RootContext::setMainController(const boost::shared_ptr<RootContextController>& controller) {
  mainController_ = controller;
  latencyUpdateHandler_.setController(controller, changeBatch_);
  addController(controller);
}

void RootContext::addController(const boost::shared_ptr<RootContextController>& controller) {
  controllers_[controller->getInstanceName()] = controller;
  controller->setModelAttached(true);
  controllerAdded.fire(controller);
  controller->attachKnotlets(*this);
}

void RootContext::removeController(const boost::shared_ptr<RootContextController>& controller) {
  controller->detachKnotlets(*this);
  controller->setModelAttached(false);
  const auto it = controllers_.find(controller->getInstanceName());
  if (it == controllers_.end()) return;
  controllers_.erase(it);
  controllerRemoved.fire(controller);
}

boost::shared_ptr<RootContextController> RootContext::findController(const std::u16string& name) const {
  const auto it = controllers_.find(name);
  return it == controllers_.end() ? boost::shared_ptr<RootContextController>() : it->second.lock();
}

boost::shared_ptr<EditorModel> RootContext::findEditorModel(const std::u16string& name) const {
  const auto c = findController(name);
  return c ? c->getEditorModel() : boost::shared_ptr<EditorModel>();
}

ParameterPath RootContext::normalize(ParameterPath path) const {
  const auto controller = findController(path.getName());
  if (!controller || controller->getPluginId() != kHostProxyId) return path;
  // The nested host behind a proxy is registered under the proxy's name + one unit of value 1.
  std::u16string nested = path.getName() + u'\x0001';
  const std::int32_t index = controller->getProxiedParameterIndex(path.getIndex());
  if (index < 0) return path;
  return ParameterPath(std::move(nested), index);
}

void RootContext::setAutomationSlot(std::int32_t slot, ParameterPath path) {
  if (slot < 0 || slot >= kAutomationSlots) return;
  path = normalize(std::move(path));
  ParameterPath& held = automationSlots_[static_cast<std::size_t>(slot)];
  if (held == path) return;
  const ParameterPath old = held;
  held = path;
  automationSlotChanged.fire(slot, old, held);
}

std::int32_t RootContext::findAutomationSlot(ParameterPath path) const {
  path = normalize(std::move(path));
  for (int i = 0; i < kAutomationSlots; ++i)
    if (automationSlots_[static_cast<std::size_t>(i)] == path) return i;
  return -1;
}

}  // namespace corvessa
