/*
 * Shows the licence and reports the user's answer as the dialog's result. Two built-in HTML pages
 * share one text browser; a click on a link comes back to the constructor's handler, which swaps
 * the page or hands the address to the desktop.
 */
#include <vlui/AgreementDialog.h>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vl::ui {

QString AgreementDialog::agreementHTML() {
  return QStringLiteral(R"(<h2>Velmora licence</h2>
<p>Velmora is free software: you can redistribute it and/or modify it under the terms of the GNU
General Public License as published by the Free Software Foundation, either version 3 of the
License, or (at your option) any later version.</p>
<p>Velmora is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without
even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU
General Public License for more details: <a href="https://www.gnu.org/licenses/gpl-3.0.html">https://www.gnu.org/licenses/gpl-3.0.html</a>.</p>
<p>Please read the <a href="privacy.html">privacy notice</a>.</p>)");
}

QString AgreementDialog::privacyHTML() {
  return QStringLiteral(R"(<h2>Privacy</h2>
<p>Velmora processes your music on this computer. Nothing is sent anywhere unless you allow it in
the preferences (usage statistics, crash reports, feedback).</p>
<p><a href="eula.html">Back to the licence</a></p>)");
}

AgreementDialog::AgreementDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Velmora licence agreement"));
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  text_ = new QTextBrowser(this);
  // Left on, the browser would try to load the clicked address itself; off, it only emits
  // anchorClicked and the handler below decides.
  text_->setOpenLinks(false);
  text_->setHtml(agreementHTML());
  connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    // The whole address is compared, so these names must match the href texts in the two pages.
    // The licence's web link matches neither and goes to the desktop.
    if (url.toString() == QStringLiteral("privacy.html"))
      text_->setHtml(privacyHTML());
    else if (url.toString() == QStringLiteral("eula.html"))
      text_->setHtml(agreementHTML());
    else
      QDesktopServices::openUrl(url);  // other links open in the browser
  });
  layout->addWidget(text_, 1);
  auto* buttons = new QDialogButtonBox(this);
  auto* accept = buttons->addButton(tr("Accept"), QDialogButtonBox::AcceptRole);
  buttons->addButton(tr("Decline"), QDialogButtonBox::RejectRole);
  // Return presses Accept; Escape still rejects, as QDialog does by default.
  accept->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

}  // namespace vl::ui
