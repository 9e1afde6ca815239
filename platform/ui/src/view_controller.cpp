// View controller: lazy view, items, modal presentation and edit mode.
#include "ui/view_controller.h"

#include "ui/application.h"
#include "ui/device.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace ui {

ViewController::~ViewController() = default;

// Loads the view on first use. An override of loadView() may leave view_ empty, in which case a
// plain view fills in. viewDidLoad() may call view() because view_ is set by then; loadView() must
// not before setting it, or it would call itself again.
std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = View::create();
    viewDidLoad();
  }
  return view_;
}

// viewDidUnload() runs while the view still exists. The next call of view() loads it afresh.
void ViewController::unloadView() {
  if (!view_) return;
  viewDidUnload();
  view_.reset();
}

void ViewController::loadView() {
  Rect frame = Screen::main().applicationFrame();
  view_ = View::create(Rect(0, 0, frame.width(), frame.height()));
  view_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

void ViewController::setTitle(std::string title) {
  title_ = std::move(title);
  // Only an item already made needs the new title; one made later takes title_ when it is created.
  if (navigationItem_) navigationItem_->setTitle(title_);
}

const std::shared_ptr<NavigationItem>& ViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
  return navigationItem_;
}

// The search begins at the parent, so a tab bar controller does not find itself, and the nearest
// one wins.
std::shared_ptr<TabBarController> ViewController::tabBarController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
  return nullptr;
}

std::shared_ptr<SplitViewController> ViewController::splitViewController() const {
  for (auto p = parentViewController(); p; p = p->parentViewController())
    if (auto split = std::dynamic_pointer_cast<SplitViewController>(p)) return split;
  return nullptr;
}

TabBarItem& ViewController::tabBarItem() {
  if (!tabBarItem_) tabBarItem_ = std::make_unique<TabBarItem>(title_, Image(), 0);
  return *tabBarItem_;
}

InterfaceOrientation ViewController::interfaceOrientation() const {
  return Application::shared().statusBarOrientation();
}

void ViewController::presentModalViewController(std::shared_ptr<ViewController> vc, bool animated) {
  // One controller is presented at a time: while one is up, further calls are ignored.
  if (!vc || modal_ || vc.get() == this) return;
  auto self = shared_from_this();
  std::shared_ptr<Window> window;
  // Testing isViewLoaded() first avoids loading this controller's view merely to look for a
  // window. The key window serves when there is none.
  if (isViewLoaded() && view()->window()) window = std::static_pointer_cast<Window>(view()->window()->shared_from_this());
  if (!window) window = Application::shared().keyWindow();
  modal_ = vc;
  // The links are set before viewWillAppear(), so the presented controller can already find its
  // presenter there.
  vc->presenter_ = self;
  vc->parent_ = self;
  vc->viewWillAppear(animated);
  if (window) {
    window->placeControllerView(*vc);
    window->addSubview(vc->view());
  }
  vc->viewDidAppear(animated);
}

// Called on a controller that presents nothing, this goes to its presenter, so a presented
// controller can dismiss itself. Chains close from the innermost: if A presents B and B presents
// C, dismissing from A removes C without animation, then B.
void ViewController::dismissModalViewController(bool animated) {
  auto self = shared_from_this();
  if (!modal_) {
    if (auto presenter = presentingViewController()) presenter->dismissModalViewController(animated);
    return;
  }
  // What the presented controller presents goes with it.
  if (modal_->modal_) modal_->dismissModalViewController(false);
  // The local pointer keeps the controller alive through its callbacks, while modal_ is already
  // empty when they run.
  auto vc = std::move(modal_);
  modal_.reset();
  vc->viewWillDisappear(animated);
  // Asking for view() would load it, so the check avoids creating a view only to remove it.
  if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
  vc->presenter_.reset();
  vc->parent_.reset();
  vc->viewDidDisappear(animated);
}

// The button is updated only if it exists; editButtonItem() reads editing_ when it makes one
// later.
void ViewController::setEditing(bool editing, bool) {
  editing_ = editing;
  if (editItem_) editItem_->setTitle(editing ? "Done" : "Edit");
  if (editItem_) editItem_->setStyle(editing ? BarButtonItemStyle::Done : BarButtonItemStyle::Bordered);
}

std::shared_ptr<BarButtonItem> ViewController::editButtonItem() {
  if (!editItem_) {
    editItem_ = BarButtonItem::withTitle(editing_ ? "Done" : "Edit",
                                         editing_ ? BarButtonItemStyle::Done : BarButtonItemStyle::Bordered);
    // The controller owns the item and the item owns the closure, so capturing a strong pointer
    // would keep all of them alive forever.
    std::weak_ptr<ViewController> weak = weak_from_this();
    editItem_->setTarget(weak, [weak](BarButtonItem&) {
      if (auto self = weak.lock()) self->setEditing(!self->isEditing(), true);
    });
  }
  return editItem_;
}

}  // namespace ui
