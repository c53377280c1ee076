#pragma once

#include <vlplatform/Export.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QTextBrowser;
class QWidget;

namespace vl::ui {

// The sheet that warns before processed files replace their originals. Its owner holds it
// while it is up, sets onAccept and onCancel and drops it in both.
class VL_EXPORT VLConfirmReplaceOriginalsWindowController : public QObject {
  Q_OBJECT
 public:
  // The warning text comes from the file at `warningPath`, or from the bundle's
  // "ConfirmReplaceOriginals.html" when none is given.
  explicit VLConfirmReplaceOriginalsWindowController(std::optional<QString> warningPath = std::nullopt,
                                                     QObject* parent = nullptr);
  ~VLConfirmReplaceOriginalsWindowController() override;

  // The sheet, made on first use.
  QDialog* window();
  QTextBrowser* warningView();
  // Runs the sheet window-modal on the parent's window; it ends with accept or cancel.
  void showInWindow(QWidget* parent);
  QWidget* parentWindow() const { return parent_; }

  void accept();
  void cancel();

  std::function<void()> onAccept;
  std::function<void()> onCancel;

 private:
  void windowDidLoad();
  void sheetDidEnd(int response);
  std::optional<QString> warningPath_;
  QPointer<QDialog> window_;
  QTextBrowser* text_ = nullptr;
  QPointer<QWidget> parent_;
  bool ended_ = false;
};

}  // namespace vl::ui
