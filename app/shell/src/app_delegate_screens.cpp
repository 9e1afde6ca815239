// VLAppDelegate, the screens: building the sign-in screen, the main tabs and
// the unlock page, flipping between them, and the two teardown paths
// (disconnection and erasing everything).
#include <thread>

#include "base/app_preferences.h"
#include "contacts/vl_account_settings_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/cookie_store.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "shell/app_delegate.h"
#include "toolkit/url_cache.h"
#include "ui/alert_view.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "widgets/navigation_controller.h"

namespace shell {

namespace {

template <class F, class... Args>
void run(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

// A screen not built yet: its title in the middle.
class PlaceholderViewController : public ui::ViewController {
 public:
  explicit PlaceholderViewController(std::string title) { setTitle(std::move(title)); }
  void loadView() override {
    auto root = ui::View::create(ui::Application::shared().applicationFrame());
    root->setBackgroundColor(ui::Color::whiteColor());
    auto label = ui::Label::create(ui::Rect(0, root->bounds().height() / 2 - 20, root->bounds().width(), 40));
    label->setText(title());
    label->setTextAlignment(ui::TextAlign::Center);
    // Stays in the middle as the screen's size changes (a turn of the tablet).
    label->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
    root->addSubview(label);
    setView(root);
  }
};

bool isPad() { return ui::Device::current().isPad(); }

}  // namespace

std::shared_ptr<ui::ViewController> VLAppDelegate::slotOrPlaceholder(std::shared_ptr<ui::ViewController> screen,
                                                                      const std::string& title) const {
  if (screen) return screen;
  return std::make_shared<PlaceholderViewController>(title);
}

std::shared_ptr<ui::View> VLAppDelegate::shownView() const {
  if (!window_ || window_->subviews().empty()) return nullptr;
  return window_->subviews().front();
}

std::shared_ptr<ui::ViewController> VLAppDelegate::shownViewController() const {
  auto shown = shownView();
  if (!shown || isPad()) return nullptr;
  if (shown == mainView_) return tabBarController_;
  auto showing = [&shown](const std::shared_ptr<ui::ViewController>& vc) {
    return vc && vc->isViewLoaded() && vc->view() == shown;
  };
  if (auto replacing = replacingController_.lock(); showing(replacing)) return replacing;
  if (showing(loginViewController_)) return loginViewController_;
  if (showing(unlockAccountViewController_)) return unlockAccountViewController_;
  return nullptr;
}

bool VLAppDelegate::turnWithDevice() {
  if (isPad() || !window_) return false;
  // Device and interface orientations share the numbers 1-4; flat or
  // unknown leaves the interface as it is.
  const int device = static_cast<int>(ui::Device::current().orientation());
  const auto shown = shownViewController();
  if (device >= 1 && device <= 4 && window_->rotateShownTo(shown, static_cast<ui::InterfaceOrientation>(device)))
    return true;
  // The screen on top now may not allow the interface's orientation (the
  // one that allowed the turn was left): it comes upright then, without
  // waiting for the device to turn.
  const ui::InterfaceOrientation now = ui::Application::shared().statusBarOrientation();
  if (now == ui::InterfaceOrientation::Portrait || !shown) return false;
  auto top = shown;
  while (top->modalViewController()) top = top->modalViewController();
  if (top->shouldAutorotateToInterfaceOrientation(now)) return false;
  return window_->rotateShownTo(shown, ui::InterfaceOrientation::Portrait);
}

void VLAppDelegate::afterDelay(double seconds, std::function<void()> work) {
  std::weak_ptr<VLAppDelegate> weak = weak_from_this();
  fnd::RunLoop::current().performAfter(fnd::Ms(static_cast<int64_t>(seconds * 1000)), [weak, work = std::move(work)] {
    if (weak.lock()) work();
  });
}

void VLAppDelegate::flipTo(const std::shared_ptr<ui::View>& view, bool fromLeft, std::function<void()> completion) {
  (void)fromLeft;  // the stand-in window has no 3-D flip; the swap and its timing are what matter
  std::weak_ptr<VLAppDelegate> weak = weak_from_this();
  auto windowNow = window_;
  ui::Animation::animate(
      kFlipDuration,
      [windowNow, view] {
        if (!windowNow->subviews().empty()) windowNow->subviews().front()->removeFromSuperview();
        windowNow->insertSubviewAt(view, 0);
      },
      [weak, completion = std::move(completion)](bool) {
        if (weak.lock() && completion) completion();
      });
}

std::shared_ptr<ui::View> VLAppDelegate::createLoginUI() {
  VLApplication::setAllowChatLandscape(false);
  if (!loginViewController_) loginViewController_ = slotOrPlaceholder(seams_.loginScreen ? seams_.loginScreen() : nullptr, "Sign In");
  auto view = loginViewController_->view();
  if (isPad()) fitForTablet(*view);
  else transformViewToPortrait(*view);
  return view;
}

std::shared_ptr<ui::View> VLAppDelegate::createMainUI() {
  const bool built = mainView_ != nullptr;
  if (!mainView_) {
    tabBarController_ = std::make_shared<ui::TabBarController>();
    std::vector<std::shared_ptr<ui::ViewController>> tabs;
    const int count = isPad() ? 3 : 4;
    for (int i = 0; i < count; ++i) {
      tabs.push_back(slotOrPlaceholder(seams_.tabScreen ? seams_.tabScreen(i) : nullptr, kTabTitles[i]));
    }
    tabBarController_->setViewControllers(tabs);
    const long stored = base::VLAppPreferences::sharedPreferences()->selectedTab();
    if (stored >= 0 && stored <= 3 && stored < count) tabBarController_->setSelectedIndex(static_cast<int>(stored));
    if (isPad()) {
      splitViewController_ = std::make_shared<ui::SplitViewController>();
      std::shared_ptr<ui::SplitViewControllerDelegate> self = shared_from_this();
      splitViewController_->setDelegate(self);
      auto welcome = slotOrPlaceholder(seams_.welcomeScreen ? seams_.welcomeScreen() : nullptr, "Welcome");
      splitViewController_->setViewControllers({tabBarController_, widgets::NavigationController::create(welcome)});
      mainView_ = splitViewController_->view();
    } else {
      mainView_ = tabBarController_->view();
      // Below the 20-point status bar, where the platform puts a window's
      // first view (the tab bar then ends at the bottom of the screen).
      mainView_->setFrame(ui::Application::shared().applicationFrame());
    }
  }
  if (isPad()) {
    const ui::InterfaceOrientation before = ui::Application::shared().statusBarOrientation();
    const ui::DeviceOrientation o = ui::Device::current().orientation();
    if (o == ui::DeviceOrientation::LandscapeLeft || o == ui::DeviceOrientation::LandscapeRight) {
      transformViewToLandscape(*mainView_);
      if (hideMainUI_ && shownView() != mainView_ && !mainView_->viewWithTag(kPlaceholderTag)) {
        // Covers the main interface until the flip to it has ended (none
        // when it shows already: no flip would take it away).
        auto placeholder = ui::ImageView::create(ui::Image::named(kPlaceholderImageName));
        placeholder->setFrame(ui::Rect(0, 0, 1024, 768));
        placeholder->setTag(kPlaceholderTag);
        mainView_->addSubview(placeholder);
      }
    } else if (o == ui::DeviceOrientation::Portrait || o == ui::DeviceOrientation::PortraitUpsideDown) {
      transformViewToPortrait(*mainView_);
    }
    // The stand-in split view learns the orientation when laid out again.
    splitViewController_->layoutContent();
    // Its screens hear of the turn (the chats container lays its pages out
    // for the new width).
    const ui::InterfaceOrientation after = ui::Application::shared().statusBarOrientation();
    if (after != before && built) {
      splitViewController_->willRotateToInterfaceOrientation(after, 0);
      splitViewController_->didRotateFromInterfaceOrientation(before);
    }
  }
  return mainView_;
}

std::shared_ptr<ui::View> VLAppDelegate::createUnlockAccountUI() {
  if (!unlockAccountViewController_) {
    unlockAccountViewController_ = std::make_shared<KPUnlockAccountWebViewController>();
    unlockAccountViewController_->setDelegate(
        std::static_pointer_cast<KPUnlockAccountWebViewControllerDelegate>(shared_from_this()));
  }
  auto view = unlockAccountViewController_->view();
  if (isPad()) fitForTablet(*view);
  return view;
}

void VLAppDelegate::detailPaneAppears(bool will, bool did) {
  // The detail pane's screen (the welcome page) comes into view with the
  // main interface.
  if (!isPad() || !splitViewController_) return;
  if (auto detail = splitViewController_->detail()) {
    if (will) detail->viewWillAppear(false);
    if (did) detail->viewDidAppear(false);
  }
}

void VLAppDelegate::switchToMainUI() {
  hideMainUI_ = true;
  createMainUI();
  const int number = ++screenSwitches_;
  afterDelay(kSwitchDelay, [this, number] {
    if (number != screenSwitches_) return;
    run(seams_.loadConnectors);
    run(seams_.setMe, seams_.userName ? seams_.userName() : std::string());
    if (shownView() == mainView_) {
      hideMainUI_ = false;
      detailPaneAppears(true, true);
      return;
    }
    detailPaneAppears(true, false);
    flipToMainUIWhenContactsListed(number, 0);
  });
}

void VLAppDelegate::flipToMainUIWhenContactsListed(int number, double waited) {
  if (number != screenSwitches_) return;
  // The sign-in screen, still busy signing in, stays until the contact list
  // can be shown, so that the list turning in shows its rows rather than an
  // empty table while the session's list is still on its way; a list that
  // never comes holds the sign-in a while only.
  if (seams_.contactsListed && waited < kContactsListWait && !seams_.contactsListed()) {
    afterDelay(kContactsListLook,
               [this, number, waited] { flipToMainUIWhenContactsListed(number, waited + kContactsListLook); });
    return;
  }
  // The contacts start over for the user signed in before the flip, so
  // that the list turning in shows the buddies the store knows at once
  // rather than no rows until the flip has ended.
  run(seams_.resetContacts);
  flipTo(mainView_, true, [this, number] {
    // Signed out while turning: the sign-in screen stays.
    if (number != screenSwitches_) return;
    if (isPad() && mainView_) {
      if (auto placeholder = mainView_->viewWithTag(kPlaceholderTag)) {
        placeholder->setAlpha(0);
        placeholder->removeFromSuperview();
      }
    }
    loginViewController_.reset();
    hideMainUI_ = false;
    detailPaneAppears(false, true);
    run(seams_.startLoading);
    std::thread([] { fnd::NotificationCenter::defaultCenter().post("Account Settings Initial Creation Complete"); })
        .join();
    run(seams_.updateUnreadMessageCount);
  });
}

void VLAppDelegate::switchToLoginUI() {
  createLoginUI();
  const int number = ++screenSwitches_;
  // Back from the main interface: the controls come in slower and later. A
  // screen still busy with the sign-in that led here gets its controls back.
  if (auto signIn = std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(loginViewController_)) {
    signIn->setAnimateControlsDuration(2);
    signIn->setAnimateControlsDelay(1);
    if (signIn->isSigningIn()) signIn->endSigningIn();
  }
  afterDelay(kSwitchDelay, [this, number] {
    if (number != screenSwitches_) return;
    auto login = loginViewController_ ? loginViewController_->view() : nullptr;
    if (login && shownView() != login) {
      flipTo(login, false, [this, number] {
        if (number != screenSwitches_) return;
        if (tabBarController_) tabBarController_->setSelectedIndex(0);
        splitViewController_.reset();
        tabBarController_.reset();
        mainView_.reset();
      });
    }
    run(seams_.clearUnreadCount);
  });
}

void VLAppDelegate::switchToUnlockAccountUI() {
  auto page = createUnlockAccountUI();
  afterDelay(kSwitchDelay, [this, page] {
    if (shownView() == page) return;
    flipTo(page, false, [this] { loginViewController_.reset(); });
  });
}

void VLAppDelegate::switchFromUnlockAccountToLoginUIWithResult(bool unblocked) {
  if (unblocked) {
    ui::AlertView::create("Sign In", "Your account is now unblocked. Please login to continue.", {},
                          std::string("Continue"))
        ->show();
  }
  auto login = createLoginUI();
  if (shownView() == login) return;
  // The page calls us from its own handlers: keep it alive until the flip ends.
  flipTo(login, false, [this] {
    if (unlockAccountViewController_) unlockAccountViewController_->setDelegate(nullptr);
    fnd::RunLoop::current().perform([page = std::move(unlockAccountViewController_)] {});
  });
}

void VLAppDelegate::connectorIMKorviDisconnected() {
  // The next sign-in opens the tab the person leaves now, as a restart
  // opens the one left at the quit.
  if (tabBarController_) base::VLAppPreferences::sharedPreferences()->setSelectedTab(tabBarController_->selectedIndex());
  // The chats restored at the next sign-in take the counts saved last: the
  // ones of now, before the chats go.
  run(seams_.saveUnreadMessageCounts);
  run(seams_.resetChats);
  run(seams_.disposeStore);
  if (isPad()) {
    dismissPopovers(true);
    run(seams_.popChatsToWelcome);
  }
  switchToLoginUI();
}

void VLAppDelegate::availabilityBarUpdate() {
  if (!tabBarController_) return;
  const int mode = seams_.availabilityBarMode ? seams_.availabilityBarMode() : 0;
  tabBarController_->tabBar()->setUserInteractionEnabled(mode != 6);
}

int VLAppDelegate::selectedTabIndex() const { return tabBarController_ ? tabBarController_->selectedIndex() : -1; }

void VLAppDelegate::selectTabIndex(int index) {
  if (tabBarController_) tabBarController_->setSelectedIndex(index);
}

void VLAppDelegate::resetAllDataAndSettings() {
  fnd::NotificationCenter::defaultCenter().post("AppWillResetAllData", this);
  run(seams_.eraseReceivedFiles);
  // The preferences go for good: memory and file, so that no later
  // synchronize writes the old values back.
  fnd::UserDefaults::standard().resetPersistentDomain();
  fnd::CookieStore::shared().removeAll();
  std::error_code ec;
  std::filesystem::remove(fnd::Paths::library() / "Cookies" / "Cookies.plist", ec);
  if (seams_.backendConnected && seams_.backendConnected()) run(seams_.signOutAndReset);
  run(seams_.eraseStores);
  // Caches go too: an installed response cache is emptied on disk and in memory.
  if (auto cache = toolkit::URLCache::shared()) cache->removeAllCachedResponses();
  fnd::UserDefaults::standard().set("fullPresenceState", fnd::Value(int64_t{0}));
  fnd::UserDefaults::standard().synchronize();
}

}  // namespace shell
