#include <vlui/OutputSettings.h>

#include <vlui/Utilities.h>

#include <vlpipeline/UserDefaults.h>

#include <QFileDialog>

#include <utility>

namespace vl::ui {

namespace {
FolderChooser& folderChooser() {
  static FolderChooser chooser;
  return chooser;
}
}  // namespace

VLOutputOptionNotifier& VLOutputOptionNotifier::shared() {
  static auto* notifier = new VLOutputOptionNotifier;
  return *notifier;
}

std::int64_t outputOption(const vl::pipeline::UserDefaults& defaults) {
  return defaults.integerForKey(output::kOptionKey);
}

void writeOutputOption(vl::pipeline::UserDefaults& defaults, std::int64_t option) {
  defaults.setInteger(output::kOptionKey, option);
  if (option == output::kReplaceOriginals) defaults.setInteger(output::kFormatKey, output::kInputFormat);
  defaults.synchronize();
  emit VLOutputOptionNotifier::shared().outputOptionChanged();
}

void setFolderChooser(FolderChooser chooser) { folderChooser() = std::move(chooser); }

std::optional<QString> chooseFolder(QWidget* parent, const QString& title) {
  if (folderChooser()) return folderChooser()(parent, title);
  const QString folder = QFileDialog::getExistingDirectory(parent ? parent->window() : nullptr, title, QString(),
                                                           QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

void storeFolderBookmark(vl::pipeline::UserDefaults& defaults, const char* key, const QString& folder) {
  if (const auto bookmark = bookmarkData(folder))
    defaults.setString(key, bookmark->toStdString());
  else
    defaults.removeObject(key);
  defaults.synchronize();
}

bool chooseFolderBookmark(QWidget* parent, vl::pipeline::UserDefaults& defaults, const char* key,
                          const QString& title) {
  const auto folder = chooseFolder(parent, title);
  if (!folder) return false;
  storeFolderBookmark(defaults, key, *folder);
  return true;
}

}  // namespace vl::ui
