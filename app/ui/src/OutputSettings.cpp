/*
 * Reads and writes the output option, and lets the user pick folders that are kept in the defaults
 * as bookmarks. A pick runs from chooseFolderBookmark through chooseFolder to storeFolderBookmark,
 * and ends with a warning if others can write into the chosen output folder. The replaceable
 * choosers and the alert presenter sit in function-local statics, so one set through a setter
 * serves every later call in the process until it is set again.
 */
#include <vlui/OutputSettings.h>

#include <vlui/Utilities.h>

#include <vlpipeline/FolderIdentity.h>
#include <vlpipeline/UserDefaults.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <string_view>
#include <utility>

namespace vl::ui {

namespace {
FolderChooser& folderChooser() {
  static FolderChooser chooser;
  return chooser;
}
FolderChooserAt& folderChooserAt() {
  static FolderChooserAt chooser;
  return chooser;
}
std::shared_ptr<brv::AlertPresenter>& folderAlertPresenter() {
  static std::shared_ptr<brv::AlertPresenter> presenter;
  return presenter;
}
}  // namespace

brv::Alert outputFolderOthersCanWriteAlert(const QString& folder) {
  brv::Alert alert;
  alert.style = brv::Alert::Style::Warning;
  alert.messageText = "Other users can write into the output folder";
  alert.informativeText = "Other users of this computer can write into the output folder '" + folder.toStdString() +
                          "': they can replace or remove the results Velmora puts there, and put files of their own "
                          "in their place. Choose a folder only you can write to keep your results to yourself.";
  alert.buttons = {"OK"};
  return alert;
}

void setFolderAlertPresenter(std::shared_ptr<brv::AlertPresenter> presenter) {
  folderAlertPresenter() = std::move(presenter);
}

// Allocated on first use and not deleted here, so no static destructor takes the notifier away
// from its listeners at exit.
VLOutputOptionNotifier& VLOutputOptionNotifier::shared() {
  static auto* notifier = new VLOutputOptionNotifier;
  return *notifier;
}

std::int64_t outputOption(const vl::pipeline::UserDefaults& defaults) {
  return defaults.integerForKey(output::kOptionKey);
}

void writeOutputOption(vl::pipeline::UserDefaults& defaults, std::int64_t option) {
  defaults.setInteger(output::kOptionKey, option);
  // Replacing the originals forces the input format. The format stored before is overwritten, so
  // switching to another option later does not bring it back.
  if (option == output::kReplaceOriginals) defaults.setInteger(output::kFormatKey, output::kInputFormat);
  defaults.synchronize();
  // Emitted last, so a directly connected slot that reads these defaults finds the new option and
  // its format together.
  emit VLOutputOptionNotifier::shared().outputOptionChanged();
}

void setFolderChooser(FolderChooser chooser) { folderChooser() = std::move(chooser); }

void setFolderChooserAt(FolderChooserAt chooser) { folderChooserAt() = std::move(chooser); }

std::optional<QString> chooseFolder(QWidget* parent, const QString& title) { return chooseFolder(parent, title, QString()); }

std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& start) {
  // The chooser that takes a start folder wins when both are set; the other one is called without
  // the start. With neither set, the Qt dialog opens.
  if (folderChooserAt()) return folderChooserAt()(parent, title, start);
  if (folderChooser()) return folderChooser()(parent, title);
  const QString folder = QFileDialog::getExistingDirectory(parent ? parent->window() : nullptr, title, start,
                                                           QFileDialog::ShowDirsOnly);
  // Qt returns an empty string when the dialog is cancelled; callers get nullopt instead.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

void storeFolderBookmark(vl::pipeline::UserDefaults& defaults, const char* key, const QString& folder) {
  // If no bookmark can be made, the key is removed, so it doesn't go on naming the folder chosen
  // before. This comes before the identity is recorded, because that call gets only the key and
  // not the folder.
  if (const auto bookmark = bookmarkData(folder))
    defaults.setString(key, bookmark->toStdString());
  else
    defaults.removeObject(key);
  // The folder chosen is known by its identity too: another put at its place later is refused.
  vl::pipeline::recordFolderIdentity(defaults, key);
  defaults.synchronize();
}

bool chooseFolderBookmark(QWidget* parent, vl::pipeline::UserDefaults& defaults, const char* key,
                          const QString& title) {
  // The panel opens where the folder is now, so a small change is a small step.
  QString start;
  // A bookmark that is missing, empty, unresolvable or no longer leads to a directory leaves start
  // empty, and the panel opens in the home folder.
  if (const auto current = defaults.stringForKey(key); current && !current->empty())
    if (const auto path = urlForBookmark(QString::fromStdString(*current)); path && QFileInfo(*path).isDir()) start = *path;
  if (start.isEmpty()) start = QDir::homePath();
  const auto folder = chooseFolder(parent, title, start);
  // Cancelling returns before anything is stored, so the earlier folder stays in place.
  if (!folder) return false;
  storeFolderBookmark(defaults, key, *folder);
  // Taken, since it may be meant (a folder shared to work together), but said where it is chosen.
  if (std::string_view(key) == output::kOutputFolderKey && vl::pipeline::othersCanWriteFolder(folder->toStdString())) {
    // The default presenter is made at the first warning and then kept; one set beforehand is used
    // as it is.
    if (!folderAlertPresenter()) folderAlertPresenter() = brv::makeWidgetsAlertPresenter();
    folderAlertPresenter()->runModal(outputFolderOthersCanWriteAlert(*folder));
  }
  return true;
}

}  // namespace vl::ui
