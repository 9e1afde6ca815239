// Window: the root controller, placement of controller views and rotation.
#include "ui/window.h"

#include "ui/application.h"
#include "ui/view_controller.h"

namespace ui {

namespace {

// Installs the root controller's view and keeps the shown controllers, the root and its chain of
// modal controllers, fitted to the interface orientation. Device orientation changes reach
// rotateTo through one observer; the topmost controller alone is asked for consent, and then the
// whole chain is told, placed again and told once more.
std::vector<std::shared_ptr<ViewController>> shownControllers(const std::shared_ptr<ViewController>& root) {
  std::vector<std::shared_ptr<ViewController>> out;
  for (auto vc = root; vc; vc = vc->modalViewController()) out.push_back(vc);
  return out;
}

}  // namespace

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  if (vc == root_) return;
  auto self = shared_from_this();
  const bool visible = !isHidden();
  auto old = root_;
  if (old && visible) old->viewWillDisappear(false);
  if (vc && visible) vc->viewWillAppear(false);
  // Checked first, so that a view which was never loaded is not asked for just to be removed.
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  root_ = std::move(vc);
  if (root_) {
    placeControllerView(*root_);
    addSubview(root_->view());
  }
  if (old && visible) old->viewDidDisappear(false);
  if (root_ && visible) root_->viewDidAppear(false);
  // One observer serves later roots too, since rotateTo reads root_ when it runs. Its weak pointer
  // does not keep the window alive.
  if (root_ && !observingOrientation_) {
    observingOrientation_ = true;
    auto& center = fnd::NotificationCenter::defaultCenter();
    std::weak_ptr<View> weak = weak_from_this();
    orientationObserver_ = fnd::ObserverHandle(
        center, center.addObserver(kDeviceOrientationDidChangeNotification, nullptr, [weak](const fnd::Notification&) {
          auto w = std::static_pointer_cast<Window>(weak.lock());
          if (!w || !w->isKeyWindow()) return;
          int d = static_cast<int>(Device::current().orientation());
          // Device and interface orientations share the numbers 1-4.
          if (d >= 1 && d <= 4) w->rotateTo(static_cast<InterfaceOrientation>(d));
        }));
  }
}

void Window::placeControllerView(ViewController& vc) {
  auto v = vc.view();
  InterfaceOrientation o = Application::shared().statusBarOrientation();
  Rect area = vc.wantsFullScreenLayout() ? bounds() : Application::shared().applicationFrame();
  // Bounds are measured in the view's own turned axes: a landscape area 300 wide and 480 high
  // needs bounds of 480 by 300.
  Size size = isLandscape(o) ? Size{area.height(), area.width()} : area.size;
  v->setTransform(Transform::rotation(interfaceTurn(o)));
  v->setBounds(Rect(Point{}, size));
  v->setCenter(area.center());
  v->layoutIfNeeded();
}

std::shared_ptr<ViewController> Window::topViewController() const {
  auto shown = shownControllers(root_);
  return shown.empty() ? nullptr : shown.back();
}

bool Window::rotateTo(InterfaceOrientation o) { return rotateShownTo(root_, o); }

bool Window::rotateShownTo(const std::shared_ptr<ViewController>& first, InterfaceOrientation o) {
  auto self = shared_from_this();
  InterfaceOrientation from = Application::shared().statusBarOrientation();
  auto shown = shownControllers(first);
  auto top = shown.empty() ? nullptr : shown.back();
  // Every reason to refuse is tested before the first rotation callback, so controllers never see
  // a turn that is then called off.
  if (!top || o == from || !top->shouldAutorotateToInterfaceOrientation(o)) return false;
  for (auto& vc : shown) vc->willRotateToInterfaceOrientation(o, 0.3);
  // Must precede the placing, because placeControllerView reads the orientation back from the
  // application.
  Application::shared().setStatusBarOrientation(o);
  for (auto& vc : shown) placeControllerView(*vc);
  layoutIfNeeded();
  for (auto& vc : shown) vc->didRotateFromInterfaceOrientation(from);
  return true;
}

}  // namespace ui
