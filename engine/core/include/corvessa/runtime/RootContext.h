#pragma once

#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/ChangeBatch.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

// The shared context of one top-level plug-in instance and every knotlet nested in it: the
// change batch, the latency update handler, the 64 host automation slots, the controllers of
// the instance by model instance name, the undo handler and the pre-calculator. Everything runs
// on the thread that owns the model; there is no lock.
namespace corvessa {

class RootContext;
class EditorModel;
class UndoHandler;
class PreCalculator;

// What the root context needs of a controller (the controller implements it).
class RootContextController {
 public:
  virtual ~RootContextController() = default;
  // The instance name of the controller's model.
  virtual std::u16string getInstanceName() const = 0;
  virtual boost::shared_ptr<EditorModel> getEditorModel() const = 0;
  // The model's four-character id ('prox' for a Host Proxy).
  virtual std::int32_t getPluginId() const = 0;
  virtual void setModelAttached(bool attached) = 0;
  // KnotletInstance::attachToRootContext / detachFromRootContext for every knotlet of every
  // knotlet list of the model, in order.
  virtual void attachKnotlets(RootContext& context) = 0;
  virtual void detachKnotlets(RootContext& context) = 0;
  virtual void updateLatency() = 0;
  // Host Proxy only: the flat index, in the nested host's model, of the parameter that this
  // proxy model's flat parameter `index` stands for; -1 when none.
  virtual std::int32_t getProxiedParameterIndex(std::int32_t /*index*/) { return -1; }
};

class LatencyUpdateHandler : public EventTokenProvider {
 public:
  // Stores the controller and follows the ending event of `batch`.
  void setController(const boost::shared_ptr<RootContextController>& controller, ChangeBatch& batch);
  // Something that can change the latency changed: updated at once outside a batch, else when
  // the outermost batch is about to close (so the update belongs to that batch).
  void onChange();
  bool isPending() const { return pending_; }

 private:
  void onEnding();
  boost::shared_ptr<RootContextController> controller_;
  ChangeBatch* batch_ = nullptr;
  bool pending_ = false;
};

class RootContext {
 public:
  static constexpr int kAutomationSlots = 64;
  static constexpr std::int32_t kHostProxyId = 0x70726F78;  // 'prox'

  // Every instance has one undo history and one pre-calculator; each is made here when none is
  // given (tests pass their own to watch them).
  explicit RootContext(boost::shared_ptr<UndoHandler> undoHandler = {},
                       boost::shared_ptr<PreCalculator> preCalculator = {});
  ~RootContext();
  RootContext(const RootContext&) = delete;
  RootContext& operator=(const RootContext&) = delete;

  EventSlot<std::int32_t, const ParameterPath&, const ParameterPath&> automationSlotChanged;
  EventSlot<const boost::shared_ptr<RootContextController>&> controllerAdded;
  EventSlot<const boost::shared_ptr<RootContextController>&> controllerRemoved;

  void setMainController(const boost::shared_ptr<RootContextController>& controller);
  void addController(const boost::shared_ptr<RootContextController>& controller);
  void removeController(const boost::shared_ptr<RootContextController>& controller);
  boost::shared_ptr<RootContextController> findController(const std::u16string& name) const;
  boost::shared_ptr<EditorModel> findEditorModel(const std::u16string& name) const;
  const boost::shared_ptr<RootContextController>& getMainController() const { return mainController_; }

  const std::array<ParameterPath, kAutomationSlots>& getAutomationSlots() const { return automationSlots_; }
  void setAutomationSlot(std::int32_t slot, ParameterPath path);
  std::int32_t findAutomationSlot(ParameterPath path) const;

  ChangeBatch& getChangeBatch() { return changeBatch_; }
  LatencyUpdateHandler& getLatencyUpdateHandler() { return latencyUpdateHandler_; }
  const boost::shared_ptr<UndoHandler>& getUndoHandler() const { return undoHandler_; }
  const boost::shared_ptr<PreCalculator>& getPreCalculator() const { return preCalculator_; }

 private:
  ParameterPath normalize(ParameterPath path) const;

  std::array<ParameterPath, kAutomationSlots> automationSlots_;
  std::unordered_map<std::u16string, boost::weak_ptr<RootContextController>> controllers_;
  LatencyUpdateHandler latencyUpdateHandler_;
  ChangeBatch changeBatch_;
  boost::shared_ptr<RootContextController> mainController_;
  boost::shared_ptr<UndoHandler> undoHandler_;
  boost::shared_ptr<PreCalculator> preCalculator_;
};

}  // namespace corvessa
