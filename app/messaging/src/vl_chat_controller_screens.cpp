// Bringing conversations to the screen: the phone's navigation stack and
// swiping, and the pages of the tablet's chats container.
#include "messaging/vl_chat_controller.h"

#include <algorithm>
#include <chrono>

#include "fnd/run_loop.h"

namespace messaging {

using model::VLChatPtr;

namespace {

// Page geometry: inset 15 points on each side of the page.
constexpr double kPageInset = 15;
// The tablet's wait between bringing the container forward and placing the page in it.
constexpr auto kTabletDelay = std::chrono::milliseconds(200);

// False for an empty slot or a screen that isn't a chat, so callers may pass any entry of a stack
// or page list.
bool shows(const VLChatScreenPtr& screen, const VLChatPtr& chat) {
  return screen && screen->isChatScreen() && screen->chat() == chat;
}

}  // namespace

// An index in this list doubles as a page number in the container and a position in the phone's
// stack. Empty chats come first: with two of them, the first entry of chats() has index 2.
std::vector<VLChatPtr> VLChatController::swipeableChatsArray() {
  std::vector<VLChatPtr> order = emptyChats_;
  const auto& list = chats();
  order.insert(order.end(), list.begin(), list.end());
  return order;
}

// On the phone, the lowest chat screen in the stack decides: if it already shows the chat it is
// reused and mode is ignored, otherwise it and all above it make way for a new screen.
void VLChatController::bringChatToFrontUsingModeAnimated(const VLChatPtr& chat, int32_t mode, bool animated) {
  if (!chat || !screens_) return;
  if (isTablet()) {
    bringChatToFrontForiPadUsingModeAnimated(chat, mode, animated);
    return;
  }
  VLChatNavigation* navigation = screens_->mainNavigation();
  if (!navigation) return;
  // A copy, so the iterator and indexes below stay valid while the navigation pops.
  const auto stack = navigation->viewControllers();
  auto first = std::find_if(stack.begin(), stack.end(), [](const VLChatScreenPtr& s) { return s && s->isChatScreen(); });
  if (first != stack.end() && (*first)->chat() == chat) {
    (*first)->setupNetworkSelector();
    navigation->popToViewController(*first, animated);
    return;
  }
  if (first != stack.end()) {
    const size_t index = static_cast<size_t>(first - stack.begin());
    // With the chat at index 2, the pop goes to stack[1]. At 0 or 1 the root is the target, which
    // also keeps index - 1 from wrapping around. Only the push that follows may animate.
    if (index <= 1) navigation->popToRoot(false);
    else navigation->popToViewController(stack[index - 1], false);
  }
  navigation->push(screens_->makeChatScreen(chat, mode), animated);
}

void VLChatController::switchToChatFromChat(const VLChatPtr& to, const VLChatPtr& from) {
  if (!screens_ || !to) return;
  VLChatNavigation* navigation = screens_->mainNavigation();
  if (!navigation) return;
  const auto order = swipeableChatsArray();
  // A chat missing from the order gets order.size(), which compares as later than every listed
  // one.
  const auto a = static_cast<size_t>(std::find(order.begin(), order.end(), to) - order.begin());
  const auto b = static_cast<size_t>(std::find(order.begin(), order.end(), from) - order.begin());
  auto stack = navigation->viewControllers();
  VLChatScreenPtr target;
  if (stack.size() > a) {
    if (!shows(stack[a], to)) {
      stack[a] = screens_->makeChatScreen(to, kVLChatScreenModeNormal);
      navigation->setViewControllers(stack);
    }
    target = stack[a];
  } else {
    stack.push_back(screens_->makeChatScreen(to, kVLChatScreenModeNormal));
    navigation->setViewControllers(stack);
    target = stack.back();
  }
  // Moving to an earlier position pops and moving to a later one pushes; equal positions leave the
  // stack as set above.
  if (a < b) navigation->popToViewController(target, true);
  else if (b < a) navigation->push(screens_->makeChatScreen(target->chat(), kVLChatScreenModeNormal), true);
}

void VLChatController::bringChatToFrontForiPadUsingModeAnimated(const VLChatPtr& chat, int32_t, bool animated) {
  if (!screens_) return;
  VLChatNavigation* detail = screens_->detailNavigation();
  auto container = screens_->sharedContainer();
  if (!detail || !container) return;
  const auto stack = detail->viewControllers();
  if (std::find(stack.begin(), stack.end(), container) != stack.end()) {
    detail->popToViewController(container, false);
    isInChatContainer_ = true;
  } else {
    // isInChatContainer_ is not set on this path; addChatViewControllerToContainerAtIndex reads it
    // to choose between a jump and an animated scroll.
    detail->push(container, animated);
  }
  // The page is always made in the normal mode on the tablet.
  if (tabletTimer_) tabletTimer_->invalidate();
  // The pending timer must not keep the controller alive; the chat itself is held until then.
  std::weak_ptr<VLChatController> weak = weak_from_this();
  // As the earlier timer was invalidated, requests in quick succession end with just the last
  // chat's page.
  tabletTimer_ = fnd::RunLoop::main().performAfter(kTabletDelay, [weak, chat] {
    if (auto self = weak.lock()) self->continueBringChatToFrontForiPad(chat);
  });
}

// Everything is looked up afresh, because during the delay the container may have left the top or
// the chat may have gone from the lists. In either case nothing happens.
void VLChatController::continueBringChatToFrontForiPad(const VLChatPtr& chat) {
  if (!screens_ || !screens_->detailNavigation()) return;
  auto container = std::dynamic_pointer_cast<VLChatsContainer>(screens_->detailNavigation()->topViewController());
  if (!container) return;
  const auto order = swipeableChatsArray();
  const auto found = std::find(order.begin(), order.end(), chat);
  if (found == order.end()) return;
  const size_t i = static_cast<size_t>(found - order.begin());
  // A reference: inserting or clearing entries here changes the container's own pages.
  auto& pages = container->orderedChatViews();
  if (i < pages.size() && shows(pages[i], chat)) {
    const VLChatScreenPtr& page = pages[i];
    page->takeInputBar();
    page->setChatDelegate(true);
    if (auto current = container->currentChatViewController()) current->setChatDelegate(false);
    container->scrollToRectAnimated(container->adjustedViewFrameForChatViewFrame(page->viewFrame()), true);
    container->setCurrentChatViewController(page);
    // Needed again: when the page was already the current one, the call on current has just
    // switched its delegate off.
    page->setChatDelegate(true);
    page->updateNetworkSelector();
    page->updateChatViewForNewMessages(true);
    page->viewDidAppear(true);
    return;
  }
  const bool inEmpty = std::find(emptyChats_.begin(), emptyChats_.end(), chat) != emptyChats_.end();
  if (inEmpty && !pages.empty() && pages[0] && pages[0]->isChatScreen()) {
    const auto& list = chats();
    // Tells whether page 0's chat has moved from the empty chats into chats() since its page was
    // made.
    const bool gotMessages = std::find(list.begin(), list.end(), pages[0]->chat()) != list.end();
    const double width = container->pageWidth();
    if (gotMessages) {
      // That page is kept, and a free slot opens in front of it. Every chat page then moves right
      // by one width to match its new index.
      pages.insert(pages.begin(), nullptr);
      size_t screensCount = 0;
      for (const auto& p : pages) {
        if (p && p->isChatScreen()) {
          ++screensCount;
          ui::Rect frame = p->viewFrame();
          p->setViewFrame({frame.x() + width, frame.y(), frame.width(), frame.height()});
        }
      }
      // The extra width is for the new front page: three chat screens at width 700 give 2800.
      container->setContentSize({static_cast<double>(screensCount + 1) * width, container->contentSize().height});
    } else {
      pages[0]->removeViewFromSuperview();
      // The slot must be emptied, since adding a page does not replace a chat screen already
      // there.
      pages[0] = nullptr;
    }
  }
  addChatViewControllerToContainerAtIndex(*container, i, screens_->makeChatScreen(chat, kVLChatScreenModeNormal), true);
}

// Places the screen at its index, makes it current and scrolls to it. The final bool is unused.
void VLChatController::addChatViewControllerToContainerAtIndex(VLChatsContainer& container, size_t index,
                                                               const VLChatScreenPtr& screen, bool) {
  if (!screen) return;
  screen->takeInputBar();
  const double width = container.pageWidth();
  const ui::Rect old = screen->viewFrame();
  // At width 700, index 2 gives x = 1415 and a page 670 wide.
  screen->setViewFrame({static_cast<double>(index) * width + kPageInset, old.y(), width - 2 * kPageInset,
                        container.scrollViewHeight()});
  screen->setViewShadow(true);
  screen->setViewAlpha(1);
  if (container.contentSize().width <= width * static_cast<double>(index + 1)) {
    const bool more = swipeableChatsArray().size() > index + 1;
    // Leaves room for one more page when another chat follows: at index 2 and width 700, 2800
    // instead of 2100. The content never shrinks here.
    const double grown = width * static_cast<double>(index + (more ? 2 : 1));
    if (grown > container.contentSize().width) container.setContentSize({grown, container.scrollViewHeight()});
  }
  auto& pages = container.orderedChatViews();
  // Skipped indexes become null entries, so readers of the list must check for them.
  if (pages.size() <= index) pages.resize(index + 1);
  if (!pages[index] || !pages[index]->isChatScreen()) pages[index] = screen;
  if (auto current = container.currentChatViewController()) current->setChatDelegate(false);
  container.setIgnoreScrollViewDelegateCallback(true);
  container.setCurrentChatViewController(screen);
  screen->viewWillAppear(true);
  const ui::Rect adjusted = container.adjustedViewFrameForChatViewFrame(screen->viewFrame());
  // When the container was not yet entered or is still scrolling, the page is reached by a jump
  // hidden under the fading placeholder; otherwise it fades in during an animated scroll.
  if (!isInChatContainer_ || container.isScrolling()) {
    container.scrollToRectAnimated(adjusted, false);
    VLChatsContainer* c = &container;
    container.fadeOutPlaceholder(0.3, [c, screen] {
      c->setIgnoreScrollViewDelegateCallback(false);
      c->setIsScrolling(false);
      c->recordCurrentContentOffset();
      screen->viewDidAppear(true);
    });
  } else {
    screen->setViewAlpha(0);
    container.scrollToRectAnimated(adjusted, true);
    container.animate(0.5, [screen] {
      screen->viewDidAppear(true);
      screen->setViewAlpha(1);
    });
  }
}

void VLChatController::scheduleOrRearrangeChatViews() {
  if (!screens_) return;
  auto container = screens_->sharedContainer();
  if (!container) return;
  // Outside the container the work is left as a flag on it, to be done after the push.
  if (isInChatContainer_) container->reArrangeChatViews();
  else container->setShouldRearrangeChatViewsAfterPush(true);
}

}  // namespace messaging
