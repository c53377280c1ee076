#pragma once

#include <QDialog>

class QTextBrowser;

namespace vl::ui {

// The end-user agreement shown at the first start of a version: Accept or Decline.
class AgreementDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AgreementDialog(QWidget* parent = nullptr);
  QTextBrowser* text() const { return text_; }
  static QString agreementHTML();
  static QString privacyHTML();

 private:
  QTextBrowser* text_ = nullptr;
};

}  // namespace vl::ui
