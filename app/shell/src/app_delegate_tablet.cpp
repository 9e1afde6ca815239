// VLAppDelegate beyond the plain screen switches: fitting a screen to the
// device's orientation, the tablet's popovers, the split view's Contacts
// button, the composite bar item and the call screens over the split view;
// on the phone, the call screen in the main interface's place and the tab
// bar view's slide.
#include <cmath>
#include <numbers>

#include "fnd/bundle.h"
#include "settings/vl_settings_tab_footer_view.h"
#include "shell/app_delegate.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/navigation_bar.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "widgets/bar_button_factories.h"
#include "widgets/kp_popover_controller.h"
#include "widgets/navigation_controller.h"

namespace shell {

namespace {

constexpr ui::Size kPopoverSize{320, 480};
// Where a fitted tablet screen goes: the whole screen, in portrait points.
const ui::Rect kTabletScreen(0, 0, 768, 1024);
// The tab bar view slides this long.
constexpr double kTabBarSlide = 0.3;

bool isTabletDevice() { return ui::Device::current().isPad(); }

// The status bar follows the device: upside down and the two landscapes
// keep their numbers, anything else (flat, unknown) is portrait.
ui::InterfaceOrientation statusBarOrientationFor(ui::DeviceOrientation device) {
  const int n = static_cast<int>(device);
  return n >= 2 && n <= 4 ? static_cast<ui::InterfaceOrientation>(n) : ui::InterfaceOrientation::Portrait;
}

// The first navigation item of the detail pane's bar.
std::shared_ptr<ui::NavigationItem> detailRootItem(ui::SplitViewController& svc) {
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(svc.detail());
  if (!nav || nav->viewControllers().empty()) return nullptr;
  return nav->viewControllers().front()->navigationItem();
}

}  // namespace

// ---- orientation fitting ----

void VLAppDelegate::fit(ui::View& view, const ui::Transform& transform) {
  // The turned view covers its area exactly: the main interface the screen
  // below the status bar (the application frame, in the status bar's
  // orientation), the sign-in and unlock pages the whole screen. A quarter
  // turn keeps the landscape size in its bounds, and the centre makes up for
  // the transform's own translation.
  const ui::Rect area = &view == mainView_.get() ? ui::Application::shared().applicationFrame() : kTabletScreen;
  const bool sideways = std::abs(transform.b) > 0.5;
  const ui::Size size = sideways ? ui::Size{area.height(), area.width()} : area.size;
  view.setTransform(transform);
  view.setBounds(ui::Rect(ui::Point{}, size));
  view.setCenter({area.midX() - transform.tx, area.midY() - transform.ty});
}

void VLAppDelegate::transformViewToPortrait(ui::View& view) {
  ui::Application& app = ui::Application::shared();
  if (!isTabletDevice()) {
    app.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
    return;
  }
  const ui::InterfaceOrientation o = statusBarOrientationFor(ui::Device::current().orientation());
  app.setStatusBarOrientation(o);
  if (o == ui::InterfaceOrientation::PortraitUpsideDown) {
    fit(view, ui::Transform::rotation(std::numbers::pi).translated(180, 180));
  } else if (!view.transform().isIdentity() || &view == mainView_.get()) {
    // A screen built earlier in another orientation is set upright again;
    // the main interface is placed below the status bar.
    fit(view, ui::Transform::identity());
  }
}

void VLAppDelegate::transformViewToLandscape(ui::View& view) {
  const ui::InterfaceOrientation o = statusBarOrientationFor(ui::Device::current().orientation());
  ui::Application::shared().setStatusBarOrientation(o);
  // A quarter turn towards the edge the status bar now takes, the same turn
  // the window gives a controller's view in that orientation.
  const double degrees = ui::interfaceTurn(o) > 0 ? 90 : -90;
  fit(view, ui::Transform::rotation(degrees * std::numbers::pi / 180).translated(degrees, degrees));
}

void VLAppDelegate::fitForTablet(ui::View& view) {
  switch (ui::Device::current().orientation()) {
    case ui::DeviceOrientation::LandscapeLeft:
    case ui::DeviceOrientation::LandscapeRight: transformViewToLandscape(view); break;
    case ui::DeviceOrientation::Portrait:
    case ui::DeviceOrientation::PortraitUpsideDown: transformViewToPortrait(view); break;
    default: break;  // flat or unknown: left as it is
  }
}

// ---- popovers ----

namespace {

class SettingsSheetGuard : public ui::PopoverControllerDelegate {
 public:
  bool popoverControllerShouldDismissPopover(ui::PopoverController&) override {
    return settings::VLSettingsTabFooterView::popoverMayDismiss();
  }
};

}  // namespace

std::shared_ptr<ui::PopoverController> VLAppDelegate::makePopover(std::shared_ptr<ui::ViewController> content) const {
  // Branded navigation takes the popover look while it is shown in one.
  return widgets::KPPopoverController::initWithContentViewController(std::move(content));
}

void VLAppDelegate::setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) {
  if (contactsPopover_ && contactsPopover_->isPopoverVisible()) contactsPopover_->dismiss(true);
  if (popover == currentPopover_) return;
  if (currentPopover_ && currentPopover_->isPopoverVisible()) currentPopover_->dismiss(true);
  currentPopover_ = popover;
  if (!popover || !popover->contentViewController()) return;
  const auto& content = popover->contentViewController();
  if (seams_.isAddContactFlow && seams_.isAddContactFlow(*content)) {
    addContactPopover_ = popover;
  } else if (auto nav = std::dynamic_pointer_cast<widgets::NavigationController>(content)) {
    auto top = nav->topViewController();
    if (top && seams_.isAddChatScreen && seams_.isAddChatScreen(*top)) newConversationPopover_ = popover;
  }
}

void VLAppDelegate::showSettingsPopoverForItem(const std::shared_ptr<ui::BarButtonItem>& item) {
  if (!isTabletDevice()) return;
  if (!settingsPopover_) {
    auto popover = widgets::KPPopoverController::initWithContentViewController(
        slotOrPlaceholder(seams_.tabScreen ? seams_.tabScreen(3) : nullptr, kTabTitles[3]));
    popover->setContentSize(kPopoverSize);
    // While a sign-out or reset sheet is up, an outside tap leaves the
    // popover open.
    static const auto sheetGuard = std::make_shared<SettingsSheetGuard>();
    popover->setDelegate(sheetGuard);
    settingsPopover_ = popover;
  }
  if (currentPopover_ == settingsPopover_ && settingsPopover_->isPopoverVisible()) {
    settingsPopover_->dismiss(true);
    currentPopover_.reset();
    settingsPopover_.reset();
    return;
  }
  settingsPopover_->presentFromBarButtonItem(item, ui::kPopoverArrowUp, true);
  setCurrentVisiblePopover(settingsPopover_);
}

void VLAppDelegate::dismissPopovers(bool animated) {
  if (currentPopover_ && currentPopover_->isPopoverVisible()) currentPopover_->dismiss(animated);
  currentPopover_.reset();
  if (contactsPopover_ && contactsPopover_->isPopoverVisible()) contactsPopover_->dismiss(animated);
  contactsPopover_.reset();
}

// ---- the split view ----

void VLAppDelegate::willHideViewController(ui::SplitViewController& svc, ui::ViewController& /*master*/,
                                           const std::shared_ptr<ui::BarButtonItem>& item,
                                           const std::shared_ptr<ui::PopoverController>& popover) {
  if (item) {
    item->setTitle(fnd::localized("Contacts"));
    if (auto navItem = detailRootItem(svc)) navItem->setLeftBarButtonItem(item, true);
  }
  if (popover) popover->setContentSize(kPopoverSize);
  if (seams_.setContactsListPopover) seams_.setContactsListPopover(popover);
  if (seams_.setChatsListPopover) seams_.setChatsListPopover(popover);
  contactsPopover_ = popover;
}

void VLAppDelegate::willShowViewController(ui::SplitViewController& svc, ui::ViewController& /*master*/,
                                           const std::shared_ptr<ui::BarButtonItem>& /*item*/) {
  if (auto navItem = detailRootItem(svc)) navItem->setLeftBarButtonItem(nullptr, true);
  if (seams_.setContactsListPopover) seams_.setContactsListPopover(nullptr);
  if (seams_.setChatsListPopover) seams_.setChatsListPopover(nullptr);
  contactsPopover_.reset();
}

void VLAppDelegate::showContactsPopoverFromItem(const std::shared_ptr<ui::BarButtonItem>& item) {
  if (!contactsPopover_ || !item) return;
  contactsPopover_->presentFromBarButtonItem(item, ui::kPopoverArrowUp, true);
  if (seams_.setContactsListPopover) seams_.setContactsListPopover(contactsPopover_);
  if (seams_.setChatsListPopover) seams_.setChatsListPopover(contactsPopover_);
}

// ---- the composite bar item ----

std::shared_ptr<ui::BarButtonItem> VLAppDelegate::createCompositeRightBarButtonItemForNavigationItem(
    ui::NavigationItem& navigationItem) {
  std::weak_ptr<VLAppDelegate> weak = weak_from_this();
  std::weak_ptr<void> target = weak;
  auto settings = [weak](ui::BarButtonItem& sender) {
    if (auto self = weak.lock())
      self->showSettingsPopoverForItem(std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
  };
  auto addContact = [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock(); self && self->seams_.beginAddNewContact) self->seams_.beginAddNewContact();
  };
  auto newConversation = [weak](ui::BarButtonItem& sender) {
    if (auto self = weak.lock(); self && self->seams_.addChat)
      self->seams_.addChat(std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
  };
  auto item = widgets::barItemWithMultipleItems(
      {target, target, target}, {settings, addContact, newConversation},
      {std::string(kCompositeItemImages[0]), std::string(kCompositeItemImages[1]),
       std::string(kCompositeItemImages[2])});
  navigationItem.setRightBarButtonItem(item);
  return item;
}

// ---- call screens ----

void VLAppDelegate::showMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) {
  if (!screen) return;
  if (currentPopover_ && currentPopover_->isPopoverVisible()) currentPopover_->dismiss(false);
  if (contactsPopover_ && contactsPopover_->isPopoverVisible()) contactsPopover_->dismiss(false);
  if (screen->wantsFullScreenLayout()) {
    ui::Application::shared().setStatusBarStyle(ui::StatusBarStyle::BlackTranslucent);
  }
  if (splitViewController_) splitViewController_->presentModalViewController(screen, true);
}

void VLAppDelegate::dismissMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) {
  if (screen && screen->wantsFullScreenLayout()) {
    ui::Application::shared().setStatusBarStyle(ui::StatusBarStyle::BlackOpaque);
    ui::Application::shared().setStatusBarHidden(false);
  }
  if (splitViewController_) splitViewController_->dismissModalViewController(true);
}

void VLAppDelegate::replaceMainViewWith(const std::shared_ptr<ui::View>& view,
                                        const std::shared_ptr<ui::ViewController>& owner) {
  if (!view || view == mainView_ || !window_) return;
  if (mainView_) mainView_->removeFromSuperview();
  // The screen shown stays the window's first subview.
  window_->insertSubviewAt(view, 0);
  replacingController_.reset();
  if (owner && owner->isViewLoaded() && owner->view() == view) replacingController_ = owner;
}

void VLAppDelegate::restoreMainViewAfter(const std::shared_ptr<ui::View>& view) {
  if (!view || !view->superview() || view == mainView_) return;
  view->removeFromSuperview();
  replacingController_.reset();
  if (!mainView_ || !window_) return;
  window_->insertSubviewAt(mainView_, 0);
  // A call screen turned with its video call leaves the interface on its
  // side: the screen under it comes back upright, then turns again as far as
  // it allows the device's orientation.
  if (!isTabletDevice() && ui::Application::shared().statusBarOrientation() != ui::InterfaceOrientation::Portrait) {
    window_->rotateShownTo(shownViewController(), ui::InterfaceOrientation::Portrait);
    turnWithDevice();
  }
}

// ---- the tab bar view ----

std::shared_ptr<ui::View> VLAppDelegate::tabBarView() const {
  if (!window_ || window_->subviews().size() < 2) return nullptr;
  return window_->subviews()[1];
}

void VLAppDelegate::showTabBar() {
  auto bar = tabBarView();
  if (!bar) return;
  ui::Animation::animate(kTabBarSlide, [bar] {
    ui::Rect frame = bar->frame();
    frame.origin.y = kTabBarShownY;
    bar->setFrame(frame);
  });
}

void VLAppDelegate::hideTabBar() {
  auto bar = tabBarView();
  if (!bar || bar->frame().y() != kTabBarShownY) return;
  std::weak_ptr<ui::View> weakBar = bar;
  ui::Animation::animate(
      kTabBarSlide,
      [bar] {
        ui::Rect frame = bar->frame();
        frame.origin.y += frame.height();
        bar->setFrame(frame);
      },
      [weakBar](bool) {
        auto shownBar = weakBar.lock();
        if (!shownBar || !shownBar->superview()) return;
        ui::View* parent = shownBar->superview();
        ui::Rect frame = parent->frame();
        frame.size.height += kTabBarHiddenGrowth;
        parent->setFrame(frame);
      });
}

}  // namespace shell
