#pragma once

#include <brvtoolkit/Desktop.h>
#include <vlplatform/Export.h>

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vl::pipeline {
class UserDefaults;
}

namespace vl::ui {

// The output settings that the assistant, the preferences and the first-run pane share.
namespace output {
inline constexpr const char* kOptionKey = "output option";
inline constexpr const char* kFormatKey = "output file format";
inline constexpr const char* kOutputFolderKey = "output folder bookmark";
inline constexpr const char* kBackupFolderKey = "backup folder bookmark";
inline constexpr std::int64_t kOutputFolder = 0;
inline constexpr std::int64_t kNextToInput = 1;
inline constexpr std::int64_t kReplaceOriginals = 2;
// A replaced original keeps its own format, so replacing always writes the input's format.
inline constexpr std::int64_t kInputFormat = 5;
}  // namespace output

// Tells every view that shows the output option when it changes; all writers go through
// writeOutputOption, so no view misses a change another view made.
class VL_EXPORT VLOutputOptionNotifier : public QObject {
  Q_OBJECT
 public:
  static VLOutputOptionNotifier& shared();
 signals:
  void outputOptionChanged();
};

VL_EXPORT std::int64_t outputOption(const vl::pipeline::UserDefaults& defaults);
// Stores the option; replacing the originals also stores the input's own format. Observers are
// told afterwards.
VL_EXPORT void writeOutputOption(vl::pipeline::UserDefaults& defaults, std::int64_t option);

// Asks the user for one folder (creating folders allowed); none when the panel is cancelled.
// Tests install their own chooser; an empty one restores the file dialog.
using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& title)>;
VL_EXPORT void setFolderChooser(FolderChooser chooser);
VL_EXPORT std::optional<QString> chooseFolder(QWidget* parent, const QString& title);
// The same, opening at a start folder (the panel's own choice when empty). A chooser installed
// with setFolderChooserAt is told the start folder and goes before one without it.
using FolderChooserAt =
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)>;
VL_EXPORT void setFolderChooserAt(FolderChooserAt chooser);
VL_EXPORT std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& start);

// Runs the folder panel, opened at the folder the key holds now (the home folder when it holds
// none that exists), and stores the chosen folder's bookmark under the key; a folder whose
// bookmark cannot be made removes the key. Cancelling changes nothing. True when a folder was
// chosen. An output folder other users can write is taken, with the warning above.
VL_EXPORT bool chooseFolderBookmark(QWidget* parent, vl::pipeline::UserDefaults& defaults, const char* key,
                                    const QString& title);
// The warning a user gets where an output folder that other users can write is chosen, and at
// the start of a batch into it.
VL_EXPORT brv::Alert outputFolderOthersCanWriteAlert(const QString& folder);
// Where chooseFolderBookmark says it (the widgets' message box unless set; none restores it).
VL_EXPORT void setFolderAlertPresenter(std::shared_ptr<brv::AlertPresenter> presenter);

// Stores the folder's bookmark under the key, or removes the key when none can be made.
VL_EXPORT void storeFolderBookmark(vl::pipeline::UserDefaults& defaults, const char* key, const QString& folder);

}  // namespace vl::ui
