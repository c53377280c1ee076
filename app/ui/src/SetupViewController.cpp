#include <vlui/SetupViewController.h>

#include <vlui/Colors.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPalette>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace vl::ui {

VLSetupViewController* VLSetupViewController::viewController() { return new VLSetupViewController(); }

VLSetupViewController::~VLSetupViewController() {
  if (container_) container_->removeEventFilter(this);
  // A view that left its container on closing belongs to nobody else.
  if (isViewLoaded() && view() && !view()->parent()) delete view();
}

QWidget* VLSetupViewController::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("setupView"));
  view->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(view);
  layout->addStretch();
  auto* title = new QLabel(tr("Where should processed files go?"), view);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* done = new QPushButton(tr("Done"), view);
  done->setObjectName(QStringLiteral("nextButton"));
  connect(done, &QPushButton::clicked, this, [this] { closeView(); });
  layout->addWidget(done, 0, Qt::AlignHCenter);
  layout->addStretch();
  return view;
}

void VLSetupViewController::showInView(QWidget* container) {
  if (!container) return;
  QWidget* own = view();
  if (container_) container_->removeEventFilter(this);
  container_ = container;
  // Only what this assistant hides is shown again on closing; views the window keeps hidden
  // for its own reasons stay hidden.
  hidden_.clear();
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == own || child->isHidden()) continue;
    child->hide();
    hidden_.emplace_back(child);
  }
  own->setParent(container);
  own->setGeometry(container->rect());
  container->installEventFilter(this);
  own->show();
  own->raise();
}

bool VLSetupViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_ && event->type() == QEvent::Resize && isViewLoaded()) view()->setGeometry(container_->rect());
  return VLViewController::eventFilter(watched, event);
}

void VLSetupViewController::closeView() {
  if (closing_) return;
  closing_ = true;
  for (const auto& child : hidden_)
    if (child) child->show();
  hidden_.clear();
  QWidget* own = view();
  auto* effect = new QGraphicsOpacityEffect(own);
  effect->setOpacity(1.0);
  own->setGraphicsEffect(effect);
  fade_ = new QPropertyAnimation(effect, "opacity", this);
  fade_->setDuration(500);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::finished, this, &VLSetupViewController::didClose);
  fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void VLSetupViewController::finishAnimations() {
  if (fade_) fade_->setCurrentTime(fade_->duration());
}

void VLSetupViewController::didClose() {
  if (container_) container_->removeEventFilter(this);
  if (isViewLoaded()) {
    view()->hide();
    view()->setParent(nullptr);
  }
  container_ = nullptr;
  // The owner may drop the assistant in here; nothing of it is touched afterwards.
  if (auto close = onClose) close();
}

}  // namespace vl::ui
