#pragma once

#include <corvessa/model/Components.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/Events.h>

#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <string>

// Keeps the 64 host automation slots of a host plug-in in step: the slot assignments of the
// root context, the slot components of the host model (whose data slots persist the paths),
// and the automation mapping the DSP side forwards slot values with. Names each slot's "Value"
// after its target and mirrors gestures and values between a slot and its target.
//
// The listeners connected by setModel are owned by the controller's self reference and live as
// long as the controller; those of each binding run are owned by `token_`, which the next run
// replaces.
namespace corvessa {

class AutomationController : public boost::enable_shared_from_raw {
 public:
  AutomationController();
  ~AutomationController();

  void setModel(boost::shared_ptr<EditorModel> editorModel, boost::shared_ptr<AutomationEditorModel> automationModel);
  void updateSlotBindings();
  void refreshSlots();
  static std::wstring defaultSlotLabel(int n) { return L"Slot " + std::to_wstring(n); }

  void onAutomationSlotChanged(std::int32_t slot, const ParameterPath& old, const ParameterPath& now);
  void onSlotPathChanged(int v, const boost::shared_ptr<const void>& old, const boost::shared_ptr<const void>& now);

 private:
  // The target parameter of a path in `model`, or null when the index is out of range.
  static ParameterBase* targetOf(EditorModel& model, const ParameterPath& path);
  void setValueName(ParameterBase& value, const std::wstring& name);

  EventToken token_;
  boost::shared_ptr<EditorModel> editorModel_;
  boost::shared_ptr<AutomationEditorModel> automationModel_;
  std::array<boost::shared_ptr<EditorModel>, AutomationEditorModel::kSlots> boundModels_;
};

}  // namespace corvessa
