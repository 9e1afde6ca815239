// Split view controller: the master column, hiding it in portrait, forwarding.
#include "ui/split_view_controller.h"

#include "ui/application.h"
#include "ui/device.h"

namespace ui {

namespace {

// The container view: it lays the two panes out again when its size changes.
class SplitView : public View {
 public:
  SplitView(const Rect& frame, std::weak_ptr<ViewController> owner) : View(frame), owner_(std::move(owner)) {}
  void layoutSubviews() override {
    if (auto svc = std::static_pointer_cast<SplitViewController>(owner_.lock())) svc->layoutContent();
  }

 private:
  std::weak_ptr<ViewController> owner_;
};

}  // namespace

std::shared_ptr<ViewController> SplitViewController::master() const {
  return controllers_.empty() ? nullptr : controllers_[0];
}

std::shared_ptr<ViewController> SplitViewController::detail() const {
  return controllers_.size() < 2 ? nullptr : controllers_[1];
}

void SplitViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs) {
  auto self = shared_from_this();
  for (auto& vc : controllers_) {
    if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
    vc->setParentViewController({});
  }
  controllers_ = std::move(vcs);
  for (auto& vc : controllers_) vc->setParentViewController(self);
  placed_ = false;
  if (isViewLoaded()) layoutContent();
}

void SplitViewController::loadView() {
  Rect frame = Screen::main().applicationFrame();
  auto v = std::make_shared<SplitView>(Rect(0, 0, frame.width(), frame.height()), weak_from_this());
  v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  v->setBackgroundColor(Color::black());
  setView(v);
  layoutContent();
}

void SplitViewController::updateMasterVisibility() {
  auto m = master();
  if (!m) return;
  const bool hide = !isLandscape(Application::shared().statusBarOrientation());
  if (placed_ && hide == masterHidden_) return;
  placed_ = true;
  masterHidden_ = hide;
  auto d = delegate_.lock();
  if (hide) {
    if (m->isViewLoaded()) m->view()->removeFromSuperview();
    popover_ = PopoverController::create(m);
    item_ = BarButtonItem::withTitle(m->title().empty() ? "Master" : m->title(), BarButtonItemStyle::Bordered);
    std::weak_ptr<ViewController> weak = weak_from_this();
    item_->setTarget(weak, [weak](BarButtonItem& item) {
      auto self = std::static_pointer_cast<SplitViewController>(weak.lock());
      if (!self || !self->popover_ || self->popover_->isPopoverVisible()) return;
      if (auto d2 = self->delegate_.lock()) d2->popoverWillPresentViewController(*self, *self->popover_, *self->master());
      self->popover_->presentFromBarButtonItem(std::static_pointer_cast<BarButtonItem>(item.shared_from_this()),
                                               kPopoverArrowAny, true);
    });
    if (d) d->willHideViewController(*this, *m, item_, popover_);
  } else {
    if (popover_) {
      popover_->dismiss(false);
      popover_->setContentViewController(nullptr);
    }
    if (d) d->willShowViewController(*this, *m, item_);
    item_.reset();
    popover_.reset();
    view()->addSubview(m->view());
  }
}

void SplitViewController::layoutContent() {
  if (!isViewLoaded()) return;
  updateMasterVisibility();
  Rect b = view()->bounds();
  auto m = master();
  auto dvc = detail();
  if (m && !masterHidden_) {
    if (m->view()->superview() != view().get()) view()->addSubview(m->view());
    m->view()->setFrame(Rect(b.x(), b.y(), kMasterWidth, b.height()));
  }
  if (dvc) {
    if (dvc->view()->superview() != view().get()) view()->addSubview(dvc->view());
    double x = masterHidden_ || !m ? 0 : kMasterWidth + kDividerWidth;
    dvc->view()->setFrame(Rect(b.x() + x, b.y(), b.width() - x, b.height()));
  }
}

void SplitViewController::viewWillAppear(bool animated) {
  layoutContent();
  if (auto m = master(); m && !masterHidden_) m->viewWillAppear(animated);
  if (auto d = detail()) d->viewWillAppear(animated);
}
void SplitViewController::viewDidAppear(bool animated) {
  if (auto m = master(); m && !masterHidden_) m->viewDidAppear(animated);
  if (auto d = detail()) d->viewDidAppear(animated);
}
void SplitViewController::viewWillDisappear(bool animated) {
  if (auto m = master(); m && !masterHidden_) m->viewWillDisappear(animated);
  if (auto d = detail()) d->viewWillDisappear(animated);
}
void SplitViewController::viewDidDisappear(bool animated) {
  if (auto m = master(); m && !masterHidden_) m->viewDidDisappear(animated);
  if (auto d = detail()) d->viewDidDisappear(animated);
}

bool SplitViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
  for (auto& vc : controllers_)
    if (!vc->shouldAutorotateToInterfaceOrientation(o)) return false;
  return true;
}

void SplitViewController::willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) {
  for (auto& vc : controllers_) vc->willRotateToInterfaceOrientation(o, duration);
}

void SplitViewController::didRotateFromInterfaceOrientation(InterfaceOrientation from) {
  layoutContent();
  for (auto& vc : controllers_) vc->didRotateFromInterfaceOrientation(from);
}

}  // namespace ui
