/*
 * Shows the iPad welcome screen: a picture, a title and a tip, picked at random from four pages
 * and faded in each time the view is about to appear. The shared controller is made on first use
 * with a copy of the seams, the replaceable functions that supply the buddy count, random numbers
 * and the availability bar mode. While on screen it listens for availability bar changes and dims
 * itself during status editing. It also takes over as the navigation controller's delegate, passes
 * those events on to the delegate it replaced, and uses them to tidy up the chats container.
 */
#include "ipad/vl_ipad_welcome_view_controller.h"

#include <random>

#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/image_view.h"
#include "ui/label.h"

namespace ipad {

namespace {

constexpr const char* kAvailabilityBarModeChanged = "VLAvailabilityBarModeChanged";
constexpr double kWelcomeLineHeight = 30;

// Returns the slot itself by reference, so that sharedController() can fill it and resetShared()
// can empty it.
std::shared_ptr<VLiPadWelcomeViewController>& welcomeInstance() {
  static std::shared_ptr<VLiPadWelcomeViewController> instance;
  return instance;
}

VLiPadWelcomeSeams& welcomeSeams() {
  static VLiPadWelcomeSeams seams = VLiPadWelcomeSeams::defaults();
  return seams;
}

}  // namespace

VLiPadWelcomeSeams VLiPadWelcomeSeams::defaults() {
  VLiPadWelcomeSeams s;
  s.numberOfBuddies = [] {
    auto store = model::VLDataCacheContacts::defaultCache();
    return store ? store->numberOfBuddies() : int64_t{0};
  };
  // The generator is static and seeded once, so later calls continue one sequence instead of
  // reseeding.
  s.random = [] {
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<unsigned>(generator());
  };
  s.availabilityBarMode = [](const fnd::Notification&) { return 0; };
  return s;
}

std::shared_ptr<VLiPadWelcomeViewController> VLiPadWelcomeViewController::sharedController() {
  auto& instance = welcomeInstance();
  if (!instance) instance = std::make_shared<VLiPadWelcomeViewController>(welcomeSeams());
  return instance;
}

// Affects only a shared controller made afterwards; an existing one keeps the copy it was
// constructed with. Call resetShared() first to have new seams picked up.
void VLiPadWelcomeViewController::setSharedSeams(VLiPadWelcomeSeams seams) { welcomeSeams() = std::move(seams); }
const VLiPadWelcomeSeams& VLiPadWelcomeViewController::sharedSeams() { return welcomeSeams(); }

// Empties the slot, so the next sharedController() makes a new controller. The observer and bar
// controller are dropped explicitly because someone else may still hold the old instance and keep
// it alive.
void VLiPadWelcomeViewController::resetShared() {
  auto instance = std::move(welcomeInstance());
  welcomeInstance().reset();
  if (!instance) return;
  instance->barObserver_.reset();
  instance->notificationBars_.reset();
}

VLiPadWelcomeViewController::VLiPadWelcomeViewController(VLiPadWelcomeSeams seams) : seams_(std::move(seams)) {
  pages_ = {{fnd::Bundle::localized("Lighten up your conversations with emoticons"), "bgd-smiley.png"},
            {fnd::Bundle::localized("Chat with your contacts"), "bgd-bubble.png"},
            {fnd::Bundle::localized("Send a text to your friend on the go"), "bgd-mobile.png"},
            {fnd::Bundle::localized("Send photos instantly to your friends"), "bgd-photo.png"}};
  // Made once and kept, because availabilityBarUpdated() takes the buttons off the navigation item
  // and later puts this same object back.
  if (auto delegate = base::applicationDelegate())
    controlButtons_ = delegate->createCompositeRightBarButtonItemForNavigationItem(*navigationItem());
}

VLiPadWelcomeViewController::~VLiPadWelcomeViewController() = default;

// ---- the pages ----

void VLiPadWelcomeViewController::displayWelcomeMessage() {
  ui::View& root = *view();
  // Walks a copy of the list, since removing a view changes the root's own list. The overlay is
  // spared because only viewDidLoad() creates it.
  for (const auto& subview : std::vector<std::shared_ptr<ui::View>>(root.subviews()))
    if (subview != overlay_) subview->removeFromSuperview();
  // The mask reduces any draw to 0..3, one of the four pages. With current_ at 2, a draw of 6
  // gives 2 and is rejected, then a draw of 5 gives 1 and is taken.
  unsigned index = current_;
  // Never the same page twice in a row.
  while (index == current_) index = (seams_.random ? seams_.random() : 1u) & 3u;
  double duration = kLaterFade;
  // Runs once per controller. A user without buddies gets page 0 first, whatever was drawn; a
  // missing seam or cache counts as no buddies.
  if (!didDisplayAddbuddyMessage_) {
    didDisplayAddbuddyMessage_ = true;
    if ((seams_.numberOfBuddies ? seams_.numberOfBuddies() : 0) == 0) index = 0;
    duration = kFirstFade;
  }
  current_ = index;
  lastFade_ = duration;
  const Page& page = pages_[index];
  const ui::Image image = ui::Image::named(page.image);
  const ui::Size size = image.size();
  auto imageView = ui::ImageView::create(ui::Rect{0, 0, size.width, size.height});
  imageView->setImage(image);
  imageView->setContentMode(ui::ContentMode::Center);
  imageView->setAlpha(0);
  auto title = ui::Label::create({0, size.height, size.width, kWelcomeLineHeight});
  title->setText(fnd::Bundle::localized(kTitle));
  title->setTextAlignment(ui::TextAlign::Center);
  title->setTextColor(ui::Color::black());
  title->setFont(ui::Font::system(20));
  title->setNumberOfLines(1);
  title->setBackgroundColor(ui::Color::clear());
  title->setAlpha(0);
  auto message = ui::Label::create({0, size.height + kWelcomeLineHeight, size.width, kWelcomeLineHeight});
  message->setText(page.message);
  message->setTextAlignment(ui::TextAlign::Center);
  message->setTextColor(ui::Color::white(0.5));
  message->setFont(ui::Font::system(16));
  message->setNumberOfLines(2);
  message->setBackgroundColor(ui::Color::clear());
  message->setAlpha(0);
  const ui::Rect b = root.bounds();
  // The picture and two 30-point lines are stacked and centred as one block. A 200 by 150 picture
  // makes the block 210 high, so in bounds of 768 by 1024 its origin is (284, 407).
  const double height = size.height + 2 * kWelcomeLineHeight;
  auto holder = ui::View::create({b.width() / 2 - size.width / 2, b.height() / 2 - height / 2, size.width, height});
  holder->setBackgroundColor(ui::Color::clear());
  // With all four margins flexible and the size fixed, the block stays centred when the root is
  // resized.
  holder->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                              ui::kFlexibleBottomMargin);
  holder->addSubview(imageView);
  holder->addSubview(title);
  holder->addSubview(message);
  // Index 0 puts the block behind the overlay, so that the overlay can dim it.
  root.insertSubviewAt(holder, 0);
  ui::Animation::animate(duration, [imageView, title, message] {
    message->setAlpha(1);
    title->setAlpha(1);
    imageView->setAlpha(1);
  });
}

// Editing the status shows the overlay and removes the right bar buttons; any other mode undoes
// both. Needs overlay_, which exists by then because the observer is registered only in
// viewWillAppear(), after the view has loaded.
void VLiPadWelcomeViewController::availabilityBarUpdated(const fnd::Notification& n) {
  const int mode = seams_.availabilityBarMode ? seams_.availabilityBarMode(n) : 0;
  if (mode == kEditingStatusMode) {
    overlay_->setAlpha(0.8);
    overlay_->setHidden(false);
    navigationItem()->setRightBarButtonItem(nullptr);
  } else {
    overlay_->setHidden(true);
    overlay_->setAlpha(0);
    navigationItem()->setRightBarButtonItem(controlButtons_);
  }
}

// ---- appearing ----

void VLiPadWelcomeViewController::loadView() {
  // Only the size of the application frame is used; the root starts at the origin.
  const ui::Rect app = ui::Application::shared().applicationFrame();
  auto root = ui::View::create({0, 0, app.width(), app.height()});
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setAutoresizesSubviews(true);
  root->setBackgroundColor(ui::Color::whiteColor());
  setView(root);
}

void VLiPadWelcomeViewController::viewDidLoad() {
  overlay_ = ui::View::create(view()->bounds());
  overlay_->setBackgroundColor(ui::Color::black());
  overlay_->setHidden(true);
  overlay_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  view()->addSubview(overlay_);
  viewAppeared_ = false;
  becomeNavigationDelegate();
}

void VLiPadWelcomeViewController::becomeNavigationDelegate() {
  auto nav = navigationController();
  // The check against this matters because the method runs on load and again on each appearance.
  // Without it the second call would store this controller as its own former delegate, and the
  // forwarding methods would call themselves without end.
  if (!nav || nav->delegate().get() == this) return;
  formerDelegate_ = nav->delegate();
  nav->setDelegate(std::weak_ptr<ui::NavigationControllerDelegate>(
      std::static_pointer_cast<VLiPadWelcomeViewController>(shared_from_this())));
}

void VLiPadWelcomeViewController::willShowViewController(ui::NavigationController& nc, ui::ViewController& vc,
                                                         bool animated) {
  if (formerDelegate_) formerDelegate_->willShowViewController(nc, vc, animated);
}

void VLiPadWelcomeViewController::viewWillAppear(bool) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The observer captures a weak pointer, so the registration does not keep the controller alive.
  std::weak_ptr<VLiPadWelcomeViewController> weak =
      std::static_pointer_cast<VLiPadWelcomeViewController>(shared_from_this());
  barObserver_ = fnd::ObserverHandle(center, center.addObserver(kAvailabilityBarModeChanged, nullptr,
                                                                [weak](const fnd::Notification& n) {
                                                                  if (auto self = weak.lock()) self->availabilityBarUpdated(n);
                                                                }));
  // The navigation controller may have been set after the view loaded.
  becomeNavigationDelegate();
  notificationBars_ = chat::VLChatNotificationBarController::create();
  notificationBars_->setDelegate(this);
  displayWelcomeMessage();
}

void VLiPadWelcomeViewController::viewDidAppear(bool) { viewAppeared_ = true; }
void VLiPadWelcomeViewController::viewDidDisappear(bool) { viewAppeared_ = false; }

// Undoes viewWillAppear(), which registers a new observer and creates a new bar controller the
// next time.
void VLiPadWelcomeViewController::viewWillDisappear(bool) {
  barObserver_.reset();
  notificationBars_.reset();
}

void VLiPadWelcomeViewController::didShowViewController(ui::NavigationController& nc, ui::ViewController& vc,
                                                        bool animated) {
  // The former delegate hears of the event first, before the chats container is released or
  // rearranged below.
  if (formerDelegate_) formerDelegate_->didShowViewController(nc, vc, animated);
  if (&vc == this) {
    KPChatsContainerViewController::uninitializeSharedController();
    return;
  }
  // Other kinds of controller give null here and are ignored. Clearing the flag makes a requested
  // rearrangement happen once, not on every later showing.
  if (auto* container = dynamic_cast<KPChatsContainerViewController*>(&vc);
      container && container->shouldRearrangeChatViewsAfterPush()) {
    container->reArrangeChatViews();
    container->setShouldRearrangeChatViewsAfterPush(false);
  }
}

// ---- the notification bar ----

bool VLiPadWelcomeViewController::shouldDisplayNotificationBarForChat(const model::VLChatPtr&) {
  // The chat plays no part: bars are allowed for any chat unless the status bar is in landscape.
  return !ui::isLandscape(ui::Application::shared().statusBarOrientation());
}

void VLiPadWelcomeViewController::displayNotificationBar(const std::shared_ptr<chat::VLChatNotificationBar>& bar) {
  // The bar goes on top of the page and the overlay. As a plain subview of the root, it is removed
  // if still there when displayWelcomeMessage() next runs.
  view()->addSubview(bar);
}

}  // namespace ipad
