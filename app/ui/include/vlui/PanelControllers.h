#pragma once

#include <vlui/Preferences.h>
#include <vlui/TemplateEditor.h>

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>

#include <memory>

namespace brv {
class AlertPresenter;
}
namespace vl::pipeline {
class UserDefaults;
class VLProcessor;
}  // namespace vl::pipeline

namespace vl::ui {

class VLMainWindow;

// The controllers of the main window's "template" and "preferences" panels. They belong to the
// window (the application has one), are made when their panel is first shown and live as long
// as the window.
class VL_EXPORT VLPanelControllers : public QObject {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<vl::pipeline::UserDefaults> defaults;
    std::shared_ptr<brv::AlertPresenter> presenter;
    // The achievements the preferences show and reset; none until the tracker is there.
    std::function<QString()> checkpointSummary;
    std::function<void()> resetAllCheckpoints;
  };

  // Gives the window its panel makers and the preferences' hidden-section switch.
  static VLPanelControllers& install(VLMainWindow& window, vl::pipeline::VLProcessor& processor, Services services);
  // The window's controllers (none when nothing was installed).
  static VLPanelControllers* of(VLMainWindow& window);

  VLTemplateTabController& templateTabController();
  VLPreferencesViewController& preferencesController();

 private:
  VLPanelControllers(VLMainWindow& window, vl::pipeline::VLProcessor& processor, Services services);
  VLMainWindow& window_;
  vl::pipeline::VLProcessor& processor_;
  Services services_;
  QPointer<VLTemplateTabController> templates_;
  QPointer<VLPreferencesViewController> preferences_;
};

}  // namespace vl::ui
