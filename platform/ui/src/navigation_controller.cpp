// Navigation controller: the controller stack, the bar and the shown view.
#include "ui/navigation_controller.h"

#include <algorithm>

#include "ui/device.h"
#include "ui/tab_bar_controller.h"

namespace ui {

namespace {

// The container view: it keeps the bar and the top view laid out when its size changes.
class NavigationView : public View {
 public:
  // The owner is held weakly, since the controller keeps this view through setView and a strong
  // pointer back would keep both alive.
  NavigationView(const Rect& frame, std::weak_ptr<NavigationController> owner) : View(frame), owner_(std::move(owner)) {}
  void layoutSubviews() override {
    if (auto nc = owner_.lock()) nc->layoutContent();
  }

 private:
  std::weak_ptr<NavigationController> owner_;
};

}  // namespace

// The root is pushed here and not in the constructor because pushViewController calls
// shared_from_this, which needs a shared_ptr that already owns the object. A null root leaves the
// stack empty.
std::shared_ptr<NavigationController> NavigationController::create(std::shared_ptr<ViewController> root) {
  auto nc = std::make_shared<NavigationController>();
  if (root) nc->pushViewController(std::move(root), false);
  return nc;
}

// The width of 320 only holds until layoutContent fits the bar to the loaded view. The delegate
// cannot be set here, as shared_from_this does not work in a constructor; listenToBar does it on
// the first push.
NavigationController::NavigationController() : bar_(NavigationBar::create(Rect(0, 0, 320, NavigationBar::kHeight))) {
  bar_->setAutoresizingMask(kFlexibleWidth);
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

// NavigationBar::goBack asks this when the back button is tapped. For the top controller's item
// the whole pop runs here, bar included, so the answer is false and the bar has nothing left to
// pop. Another bar, or an item that is not the top controller's, gets true and the bar pops it
// alone.
bool NavigationController::shouldPopItem(NavigationBar& bar, NavigationItem& item) {
  auto top = topViewController();
  if (&bar != bar_.get() || !top || top->navigationItem().get() != &item) return true;
  popViewController(true);
  return false;
}

// A delegate that someone else has set on the bar is left in place.
void NavigationController::listenToBar() {
  if (!bar_->delegate()) bar_->setDelegate(std::static_pointer_cast<NavigationController>(shared_from_this()));
}

// Null and a controller already in the stack are ignored, so each controller appears at most once.
// The links to this controller are set before show, so the appearance calls can already use them.
void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  listenToBar();
  auto from = topViewController();
  vc->setNavigationController(std::static_pointer_cast<NavigationController>(shared_from_this()));
  vc->setParentViewController(shared_from_this());
  stack_.push_back(vc);
  bar_->pushItem(vc->navigationItem(), animated);
  show(from, animated);
}

// The root is never popped: with fewer than two controllers the result is null. The bar drops its
// item in step with the stack, and the links are cleared only after show, so the leaving
// controller still has them in its disappearance calls.
std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  if (stack_.size() < 2) return nullptr;
  auto from = stack_.back();
  stack_.pop_back();
  bar_->popItem(animated);
  show(from, animated);
  from->setNavigationController({});
  from->setParentViewController({});
  return from;
}

// The popped controllers are returned from the top down: with A, B, C on the stack the result is
// C, B. Only one show runs, from C to A, so B gets no appearance calls.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  if (stack_.size() < 2) return popped;
  auto from = stack_.back();
  while (stack_.size() > 1) {
    popped.push_back(stack_.back());
    stack_.pop_back();
    bar_->popItem(animated);
  }
  show(from, animated);
  for (auto& vc : popped) {
    vc->setNavigationController({});
    vc->setParentViewController({});
  }
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& target, bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  // A target that is missing or already on top changes nothing. Past this check the target is
  // known to be in the stack, so the loop below stops at it before the stack can run empty.
  if (std::find(stack_.begin(), stack_.end(), target) == stack_.end() || stack_.back() == target) return popped;
  auto from = stack_.back();
  while (stack_.back() != target) {
    popped.push_back(stack_.back());
    stack_.pop_back();
    bar_->popItem(animated);
  }
  show(from, animated);
  for (auto& vc : popped) {
    vc->setNavigationController({});
    vc->setParentViewController({});
  }
  return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> list, bool animated) {
  std::vector<std::shared_ptr<ViewController>> kept;
  // Nulls are dropped and the first of any duplicates is kept: A, null, B, A becomes A, B. A list
  // with nothing left is refused, leaving the old stack as it was.
  for (auto& vc : list)
    if (vc && std::find(kept.begin(), kept.end(), vc) == kept.end()) kept.push_back(std::move(vc));
  if (kept.empty()) return;
  listenToBar();
  auto from = topViewController();
  for (auto& vc : stack_) {
    if (std::find(kept.begin(), kept.end(), vc) != kept.end()) continue;
    vc->setNavigationController({});
    vc->setParentViewController({});
  }
  auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (auto& vc : kept) {
    vc->setNavigationController(self);
    vc->setParentViewController(self);
    items.push_back(vc->navigationItem());
  }
  stack_ = std::move(kept);
  bar_->setItems(std::move(items));
  // A controller that was on top and still is keeps its view.
  if (from != topViewController()) show(from, animated);
}

// A modal of this controller wins over a modal of the top controller, which wins over the top
// controller itself.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (auto modal = modalViewController()) return modal;
  return top && top->modalViewController() ? top->modalViewController() : top;
}

// Expects the stack and the bar to be changed already; `from` is the controller that was on top
// before. While the view is not loaded nothing is called, and loadView adds the top view later.
void NavigationController::show(const std::shared_ptr<ViewController>& from, bool animated) {
  auto to = topViewController();
  if (!isViewLoaded() || from == to) return;
  // Keeps this controller alive while the delegate and the controllers run code that may let go of
  // it.
  auto self = shared_from_this();
  auto d = delegate_.lock();
  if (d && to) d->willShowViewController(*this, *to, animated);
  if (from) from->viewWillDisappear(animated);
  if (to) to->viewWillAppear(animated);
  if (from && from->isViewLoaded()) from->view()->removeFromSuperview();
  if (to) view()->addSubview(to->view());
  // Follows addSubview because layoutContent skips a top controller whose view is not loaded.
  layoutContent();
  if (auto tab = std::dynamic_pointer_cast<TabBarController>(parentViewController())) tab->layoutContent();
  if (from) from->viewDidDisappear(animated);
  if (to) to->viewDidAppear(animated);
  if (d && to) d->didShowViewController(*this, *to, animated);
}

void NavigationController::setNavigationBar(std::shared_ptr<NavigationBar> bar) {
  if (!bar || bar == bar_) return;
  // The new bar takes the items before the old one is emptied. Each item then points at the new
  // bar, and leaveBar ignores the old bar's call, so the link survives.
  bar->setItems(bar_->items());
  bar_->setItems({});
  bar->setFrame(bar_->frame());
  bar->setAutoresizingMask(bar_->autoresizingMask());
  bar->setHidden(barHidden_);
  if (bar_->superview()) {
    // The old bar marks the place among its siblings, so it is removed only after the new one is
    // inserted above it.
    bar_->superview()->insertSubviewAbove(bar, *bar_);
    bar_->removeFromSuperview();
  }
  bar_ = std::move(bar);
  // Must follow the swap, as it sets the delegate of whatever bar_ holds.
  listenToBar();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  bar_->setHidden(hidden);
  if (isViewLoaded()) layoutContent();
}

// Only the size of the application frame is used; the view starts at the origin. setView comes
// before layoutContent, which does nothing until a view is loaded.
void NavigationController::loadView() {
  Rect frame = Screen::main().applicationFrame();
  auto v = std::make_shared<NavigationView>(Rect(0, 0, frame.width(), frame.height()),
                                            std::static_pointer_cast<NavigationController>(shared_from_this()));
  v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  setView(v);
  v->addSubview(bar_);
  if (auto top = topViewController()) v->addSubview(top->view());
  layoutContent();
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  bar_->setFrame(Rect(b.x(), b.y(), b.width(), NavigationBar::kHeight));
  // A hidden bar keeps its frame but takes no room: the content then fills the bounds, and
  // otherwise it starts kHeight lower and is kHeight shorter.
  double top = barHidden_ ? 0 : NavigationBar::kHeight;
  if (auto vc = topViewController(); vc && vc->isViewLoaded())
    vc->view()->setFrame(Rect(b.x(), b.y() + top, b.width(), b.height() - top));
}

// This and the next three pass the container's own appearance on to the top controller; changes
// within the stack are reported by show.
void NavigationController::viewWillAppear(bool animated) {
  if (auto top = topViewController()) top->viewWillAppear(animated);
}
void NavigationController::viewDidAppear(bool animated) {
  if (auto top = topViewController()) top->viewDidAppear(animated);
}
void NavigationController::viewWillDisappear(bool animated) {
  if (auto top = topViewController()) top->viewWillDisappear(animated);
}
void NavigationController::viewDidDisappear(bool animated) {
  if (auto top = topViewController()) top->viewDidDisappear(animated);
}

// The top controller decides; an empty stack accepts portrait only.
bool NavigationController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
  auto top = topViewController();
  return top ? top->shouldAutorotateToInterfaceOrientation(o) : o == InterfaceOrientation::Portrait;
}
void NavigationController::willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) {
  if (auto top = topViewController()) top->willRotateToInterfaceOrientation(o, duration);
}
void NavigationController::didRotateFromInterfaceOrientation(InterfaceOrientation from) {
  if (auto top = topViewController()) top->didRotateFromInterfaceOrientation(from);
}

}  // namespace ui
