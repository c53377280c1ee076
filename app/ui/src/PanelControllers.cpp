/*
 * Connects the template and preferences panels to the main window and the processor. install()
 * gives a window one controllers object and fills the window's callbacks; each panel controller is
 * built when first asked for and then reused. The callbacks hold the window and the controllers
 * through QPointer, so a call that comes after either is destroyed does nothing or returns null.
 */
#include <vlui/PanelControllers.h>

#include <vlui/MainWindow.h>

#include <vlui/ProcessFilesPane.h>

#include <vlpipeline/Processor.h>

#include <QComboBox>

namespace vl::ui {

namespace {
constexpr const char* kObjectName = "panelControllers";
}

VLPanelControllers::VLPanelControllers(VLMainWindow& window, vl::pipeline::VLProcessor& processor, Services services)
    : QObject(&window), window_(window), processor_(processor), services_(std::move(services)) {
  // of() finds the object by this name; without it, install() would add a second set to the same
  // window.
  setObjectName(QString::fromLatin1(kObjectName));
}

VLPanelControllers& VLPanelControllers::install(VLMainWindow& window, vl::pipeline::VLProcessor& processor,
                                                Services services) {
  // A second call for the same window returns the first object and ignores the processor and
  // services passed. It also keeps onChange from being wrapped twice.
  if (auto* existing = of(window)) return *existing;
  auto* controllers = new VLPanelControllers(window, processor, std::move(services));
  QPointer<VLPanelControllers> self(controllers);
  window.makeTemplatePanel = [self] { return self ? self->templateTabController().view() : nullptr; };
  window.makePreferencesPanel = [self] { return self ? self->preferencesController().view() : nullptr; };
  // Goes through preferencesController(), so the first call builds the preferences even if their
  // panel was not made yet.
  window.setShowsHiddenPreferences = [self](bool shows) {
    if (!self) return;
    auto& preferences = self->preferencesController();
    preferences.setShowsHiddenPreferences(shows);
    preferences.setShowsSupportSection(shows);
    // The section list takes the keyboard when the panel opens.
    preferences.categoryTableView()->setFocus(Qt::OtherFocusReason);
  };
  // The template tab follows the batch: no edits while it runs.
  auto previous = processor.onChange;
  // The handler already installed is kept and runs first. templates_ is tested directly, since
  // templateTabController() would build the editor on a mere batch change.
  processor.onChange = [previous, self] {
    if (previous) previous();
    if (self && self->templates_) self->templates_->processingDidChange();
  };
  return *controllers;
}

VLPanelControllers* VLPanelControllers::of(VLMainWindow& window) {
  // Only direct children are searched, so controllers belonging to a window nested in this one are
  // not taken for its own. Null until install() has run.
  return window.findChild<VLPanelControllers*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly);
}

VLTemplateTabController& VLPanelControllers::templateTabController() {
  if (!templates_) {
    VLTemplateTabController::Services services;
    services.presenter = services_.presenter;
    // The processor is captured by plain reference, unlike the window, so it must live as long as
    // this callback can be called.
    services.isProcessing = [&processor = processor_] { return processor.isProcessing(); };
    services.logPage = [window = QPointer<VLMainWindow>(&window_)](const QString& page) {
      if (window && window->logPage) window->logPage(page);
    };
    templates_ = new VLTemplateTabController(std::move(services), this);
    // The process pane's template menu shows what the editor just made, renamed, removed or
    // selected, without waiting for a restart.
    connect(templates_, &VLTemplateTabController::templatesChanged, this, [window = QPointer<VLMainWindow>(&window_)] {
      if (window && window->processFilesPane()) window->processFilesPane()->fillTemplates();
    });
    // And the editor follows a template chosen in that menu.
    if (QComboBox* chooser = window_.templateChooser())
      connect(chooser, &QComboBox::activated, templates_, [this] {
        // Qt sends activated only when the user picks an entry, so refilling the menu from code
        // does not lead back here. The connection ends with templates_, its context object.
        auto& list = templates_->templateController();
        const auto chosen = templates_->templateManager().selectedTemplate();
        // Picking the current entry again also sends activated; the comparison leaves the list
        // alone then, as it does when no template is selected.
        if (chosen && chosen != list.selectedObject()) {
          list.rearrangeObjects();
          list.setSelectedObject(chosen);
        }
      });
  }
  return *templates_;
}

// The services are copied in when the controller is first built, and later calls return that same
// controller. It is a child of this object, so it goes when the window does.
VLPreferencesViewController& VLPanelControllers::preferencesController() {
  if (!preferences_) {
    PreferenceServices services;
    services.defaults = services_.defaults;
    services.checkpointSummary = services_.checkpointSummary;
    services.resetAllCheckpoints = services_.resetAllCheckpoints;
    services.logPage = [window = QPointer<VLMainWindow>(&window_)](const std::optional<QString>& page) {
      // A section without a page name of its own clears the current page.
      if (window && window->logPage) window->logPage(page.value_or(QString()));
    };
    services.showFilesPanel = [window = QPointer<VLMainWindow>(&window_)] {
      if (window) window->showFilesPanel();
    };
    services.cannotOpen = [window = QPointer<VLMainWindow>(&window_)](const QString& what, const QString& why) {
      if (window && window->cannotOpen) window->cannotOpen(what, why);
    };
    preferences_ = new VLPreferencesViewController(std::move(services), this);
  }
  return *preferences_;
}

}  // namespace vl::ui
