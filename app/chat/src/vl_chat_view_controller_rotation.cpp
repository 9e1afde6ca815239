// The conversation screen following the device and the user's gestures:
// turning between portrait and landscape (the phone's own landscape bar, the
// typed text and the insertion panel restored after the turn), the pull-down
// menu above the messages, the swipe order of conversations and the title's
// availability icon.
#include <algorithm>
#include <cctype>

#include "chat/vl_chat_view_controller.h"
#include "fnd/run_loop.h"
#include "model/vl_identity_im.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "widgets/availability_icons.h"
#include "widgets/navigation_bar.h"

namespace chat {

namespace {

// Serves as the pull distance that opens the menu, the inset that makes room for it and the test
// for its being open, so the three stay equal.
constexpr double kCommOptionsHeight = 44;
constexpr double kCommOptionsShownFor = 3;
constexpr double kCommOptionsHideDuration = 1.5;
// Key under which willRotateToInterfaceOrientation stores the window's fade and
// didRotateFromInterfaceOrientation erases it.
constexpr const char* kChatRotationAnimation = "chatRotationAnimation";
constexpr double kRestoreAfterRotation = 0.5;
const ui::Rect kLandscapeBarFrame{0, 0, 480, 31};

// Reads the device's physical position, not the interface's; anything but the two landscape values
// counts as not landscape.
bool deviceIsLandscape() {
  const auto o = ui::Device::current().orientation();
  return o == ui::DeviceOrientation::LandscapeLeft || o == ui::DeviceOrientation::LandscapeRight;
}

bool sameIdentifier(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// ---- the pull-down menu ----

void VLChatViewController::scrollViewDidScroll(ui::ScrollView& sv) {
  if (ui::Device::current().isPad()) return;
  // The offset turns negative when the messages are pulled below their top: -50 opens the menu,
  // exactly -44 does not. The visibility test keeps further scroll events of the same pull from
  // showing it again and restarting its timer.
  if (sv.contentOffset().y < -kCommOptionsHeight && !isCommOptionsVisible()) showCommOptionsAnimated(true);
}

// The top inset is itself the open state, with no separate flag to keep in step; hideCommOptions
// closes the menu by setting it to 0.
bool VLChatViewController::isCommOptionsVisible() const {
  return chatView_ && chatView_->contentInset().top >= kCommOptionsHeight;
}

void VLChatViewController::showCommOptionsAnimated(bool animated) {
  if (ui::Device::current().isPad() || !chatView_) return;
  auto changes = [this] {
    chatView_->setContentInset({kCommOptionsHeight, 0, 0, 0});
    // At the top of the messages the strip comes into view; a pull already
    // past it stays under the finger and springs back onto it.
    const ui::Point at = chatView_->contentOffset();
    // An offset of -10 moves to -44 and uncovers the strip; -60 is left to spring back, and 200 is
    // left so that someone reading further down keeps their place.
    if (at.y <= 0 && at.y > -kCommOptionsHeight) chatView_->setContentOffset({at.x, -kCommOptionsHeight});
  };
  if (animated) {
    ui::Animation::begin("showCommOptions");
    changes();
    ui::Animation::commit();
  } else {
    changes();
  }
  // Drops the earlier countdown, so that showing the menu again gives it the full 3000 ms. The new
  // timer holds the screen weakly and does nothing once the screen is gone.
  if (hideCommOptionsTimer_) hideCommOptionsTimer_->invalidate();
  std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
  hideCommOptionsTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(static_cast<int64_t>(kCommOptionsShownFor * 1000)),
                                                            [weak] {
                                                              if (auto s = weak.lock()) s->hideCommOptions();
                                                            });
}

void VLChatViewController::hideCommOptions() {
  // The timer may fire when the screen is no longer shown. isViewLoaded is asked before view(), so
  // that the check does not itself cause a view to be loaded.
  if (ui::Device::current().isPad() || !isViewLoaded() || !view()->superview() || !chatView_) return;
  if (chatView_->isTracking() || chatView_->isDragging() || chatView_->isDecelerating()) {
    // The finger is still on the messages, or they still move: try again later.
    std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
    // Each retry waits the full three seconds again, for as long as the messages are being touched
    // or moving.
    hideCommOptionsTimer_ = fnd::RunLoop::main().performAfter(
        fnd::Ms(static_cast<int64_t>(kCommOptionsShownFor * 1000)), [weak] {
          if (auto s = weak.lock()) s->hideCommOptions();
        });
    return;
  }
  ui::Animation::begin("hideComm");
  ui::Animation::setDuration(kCommOptionsHideDuration);
  chatView_->setContentInset({0, 0, 0, 0});
  const ui::Point at = chatView_->contentOffset();
  // Only an offset above the first message is brought back to 0; a position further down is
  // untouched.
  if (at.y < 0) chatView_->setContentOffset({at.x, 0});
  ui::Animation::commit();
}

// ---- swiping ----

std::vector<model::VLChatPtr> VLChatViewController::swipeableChatsArray() const {
  return seams_.swipeableChats ? seams_.swipeableChats() : std::vector<model::VLChatPtr>{};
}

// Goes to the chat before this one in the swipe order. Nothing happens on the first chat, or when
// the current chat is not in the list, so at - 1 stays inside the array.
void VLChatViewController::swipeChatViewRightAction() {
  const auto chats = swipeableChatsArray();
  auto at = std::find(chats.begin(), chats.end(), chat_);
  if (at == chats.end() || at == chats.begin() || !seams_.switchToChat) return;
  seams_.switchToChat(*(at - 1), chat_);
}

void VLChatViewController::swipeChatViewLeftAction() {
  const auto chats = swipeableChatsArray();
  auto at = std::find(chats.begin(), chats.end(), chat_);
  // The test for end() must come first, since at + 1 is valid only if the chat was found.
  if (at == chats.end() || at + 1 == chats.end() || !seams_.switchToChat) return;
  seams_.switchToChat(*(at + 1), chat_);
}

// ---- turning ----

bool VLChatViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (ui::Device::current().isPad()) return true;
  // Asked at every turn, so a changed preference takes effect at once. With the seam unset the
  // phone refuses every turn, even to portrait.
  const bool allowed = seams_.allowHorizontalKeyboard && seams_.allowHorizontalKeyboard();
  return allowed && o != ui::InterfaceOrientation::PortraitUpsideDown;
}

void VLChatViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation, double) {
  if (auto* window = isViewLoaded() ? view()->window() : nullptr) {
    window->layer().animations[kChatRotationAnimation] = {"fade", 0.75, 0.5, ui::AnimationCurve::EaseOut};
  }
  // With the keyboard down nothing is recorded, and the restore after the turn then has no text to
  // put back.
  if (!isKeyboardUp() || !inputBar_) return;
  isKeyboardInserting_ = inputBar_->isInserting();
  // Even an empty text sets the optional, and that is how didRotateFromInterfaceOrientation knows
  // the input was open. The panel state and text are read before the input is closed.
  pendingMessageText_ = inputBar_->text();
  inputBar_->closeTextInput();
  if (isKeyboardInserting_) inputBar_->hideInsertionKeyboardWithAnimation(true);
}

void VLChatViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation) {
  isLandscape_ = deviceIsLandscape();
  const bool pad = ui::Device::current().isPad();
  if (chatView_) {
    const ui::Rect bar = ui::Application::shared().statusBarFrame();
    // In landscape the status bar's long side is taken from its height. On the tablet 320 points
    // and a 1 point line come off: a height of 1024 gives 1024 - 1 - 320 = 703. The phone uses the
    // full height, and portrait uses the width.
    const double width = isLandscape_ ? (pad ? bar.height() - 1 - 320 : bar.height()) : bar.width();
    chatView_->setContentSize({width, chatView_->contentSize().height});
  }
  if (inputBar_) inputBar_->didRotateToOrientation(static_cast<int>(ui::Device::current().orientation()));
  if (!pad) {
    auto nav = navigationController();
    if (isLandscape_) {
      // The replacement bar is in place before the navigation controller's own is hidden; the
      // portrait branch reverses this and shows the real bar before removing the other. Hiding is
      // animated only if the messages are scrolled below their top.
      insertNavigationBarForLandscape();
      if (nav) nav->setNavigationBarHidden(true, chatView_ && chatView_->contentOffset().y > 0);
    } else {
      if (nav) nav->setNavigationBarHidden(false, false);
      removeNavigationBarForLandscape();
    }
  }
  if (auto* window = isViewLoaded() ? view()->window() : nullptr) window->layer().animations.erase(kChatRotationAnimation);
  // Whether to reopen the input is decided now, but the text itself is read from
  // pendingMessageText_ when the delay ends.
  const bool visible = pendingMessageText_.has_value();
  after(kRestoreAfterRotation, [visible](VLChatViewController& s) { s.scrollChatWithInputBarVisible(visible); });
}

// Second half of the turn begun in willRotateToInterfaceOrientation. It clears the saved text and
// the panel flag as it uses them, so that a later turn does not restore them again.
void VLChatViewController::scrollChatWithInputBarVisible(bool visible) {
  if (!inputBar_) return;
  if (visible) {
    inputBar_->setText(pendingMessageText_.value_or(""));
    pendingMessageText_.reset();
    inputBar_->openTextInput();
  }
  if (isKeyboardInserting_) {
    inputBar_->showInsertionKeyboardWithAnimation(true);
    isKeyboardInserting_ = false;
  }
}

void VLChatViewController::insertNavigationBarForLandscape() {
  if (ui::Device::current().isPad() || !background_) return;
  auto item = std::make_shared<ui::NavigationItem>();
  auto title = VLChatNavBarTitleView::create({0, 0, 200, 30});
  title->setShowsFullName(true);
  // The landscape bar gets its own title view, filled from the portrait one: the contact if it has
  // one, else the plain title, and the icon. If the portrait title view is of another class, the
  // new one stays unfilled.
  if (auto shown = std::dynamic_pointer_cast<VLChatNavBarTitleView>(navigationItem()->titleView())) {
    if (shown->contact()) title->setContact(shown->contact());
    else title->setTitle(shown->title());
    title->setIcon(shown->icon());
  }
  item->setTitleView(title);
  std::string backTitle;
  if (auto nav = navigationController()) {
    const auto& items = nav->navigationBar()->items();
    // The last item is this conversation, so the one before it names the screen to go back to:
    // with three items that is index 1. A single item has none before it and index 0 is used.
    if (!items.empty()) backTitle = items[items.size() >= 2 ? items.size() - 2 : 0]->title();
  }
  auto backItem = std::make_shared<ui::NavigationItem>(backTitle);
  auto bar = widgets::NavigationBar::create(kLandscapeBarFrame);
  // The bar's back button: popping the conversation's item asks the screen.
  auto back = ui::BarButtonItem::withTitle(backTitle, ui::BarButtonItemStyle::Bordered);
  // The bar holds the item, the item its button and the button this handler. Weak references avoid
  // a cycle that would keep them and the screen alive.
  std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
  std::weak_ptr<ui::NavigationBar> weakBar = bar;
  std::weak_ptr<ui::NavigationItem> weakItem = item;
  back->setTarget(std::weak_ptr<void>(weak.lock()), [weak, weakBar, weakItem](ui::BarButtonItem&) {
    auto screen = weak.lock();
    auto b = weakBar.lock();
    auto i = weakItem.lock();
    if (screen && b && i && screen->navigationBarShouldPopItem(*b, *i)) b->popItem(true);
  });
  item->setLeftBarButtonItem(back);
  // The item for the previous screen lies underneath, which gives the bar something to pop back
  // to.
  bar->setItems({backItem, item}, false);
  // Kept so that navigationBarShouldPopItem can recognise this bar and identityAvailabilityUpdated
  // can reach its title.
  landscapeBar_ = bar;
  background_->setNavigationBar(bar);
  background_->setNeedsLayout();
}

void VLChatViewController::removeNavigationBarForLandscape() {
  landscapeBar_.reset();
  if (!background_) return;
  background_->setNavigationBar(nullptr);
  background_->setNeedsLayout();
}

// Leaving by the landscape bar also has to leave the conversation, so the navigation controller is
// popped here. For another bar the answer is simply yes, with no side effects.
bool VLChatViewController::navigationBarShouldPopItem(ui::NavigationBar& bar, ui::NavigationItem&) {
  if (&bar == landscapeBar_.get()) {
    // Popping may release the last other owner of this screen while the method is still running.
    auto keep = shared_from_this();
    if (seams_.setAllowChatLandscape) seams_.setAllowChatLandscape(false);
    bar.setHidden(true);
    if (auto nav = navigationController()) {
      // The real bar is shown again before the pop, so that the screen underneath does not appear
      // without one.
      nav->setNavigationBarHidden(false, false);
      nav->popViewController(true);
    }
  }
  return true;
}

// ---- the title's icon ----

void VLChatViewController::setTitleIcon(const ui::Image& icon) {
  if (auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(navigationItem()->titleView())) title->setIcon(icon);
}

// Takes two forms of notification. One with entries changes the icon only if the remote identity
// is among them, compared regardless of case. One without entries refreshes the icon from the
// first participant that has a messenger account.
void VLChatViewController::presenceValuesChanged(const fnd::Notification& n) {
  if (ui::Device::current().isPad()) return;
  auto remote = remoteIdentity();
  if (!n.userInfo.empty()) {
    // Keyed by identifier; the identity already carries its new availability.
    for (const auto& entry : n.userInfo) {
      if (!remote || !sameIdentifier(entry.first, remote->identifier())) continue;
      if (seams_.availabilityIcon) setTitleIcon(ui::Image::named(seams_.availabilityIcon(remote)));
      break;
    }
  } else if (chat_ && seams_.availabilityIcon) {
    for (const auto& participant : chat_->participants()) {
      if (auto im = participant ? participant->KIMAccount() : nullptr) {
        setTitleIcon(ui::Image::named(seams_.availabilityIcon(im)));
        break;
      }
    }
  }
  if (commOptions_) commOptions_->setNeedsDisplay();
}

// Reports a single identity, so anyone but this conversation's partner is ignored.
void VLChatViewController::identityAvailabilityUpdated(const fnd::Notification& n) {
  if (ui::Device::current().isPad()) return;
  auto identity = std::dynamic_pointer_cast<model::VLIdentityIM>(n.object);
  auto remote = remoteIdentity();
  if (!identity || !remote || !remote->isEqual(*identity)) return;
  const ui::Image icon = widgets::iconForAvailability(static_cast<int>(identity->availability()));
  setTitleIcon(icon);
  // The landscape title is a separate view that setTitleIcon does not reach, so it needs the icon
  // as well.
  if (landscapeBar_) {
    if (auto top = landscapeBar_->topItem()) {
      if (auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(top->titleView())) title->setIcon(icon);
    }
  }
}

}  // namespace chat
