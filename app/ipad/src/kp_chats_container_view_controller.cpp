/*
 * Keeps the screens of open conversations in slots that follow the swipe order, lays them out in a
 * horizontally paging scroll view and decides which one is current. A drag notes where it began,
 * shows a placeholder over a slot without a screen, and a short timer after the finger lifts
 * settles on a slot. There either the screen found is made current, or the chat controller is
 * asked to build one. Layout after a change of order rebuilds the slots and moves the surviving
 * pages. isScrolling_, isRotating_ and ignoreScrollViewDelegateCallback_ share one task: while one
 * of them is set, scrollViewDidScroll() does not pull the pages back to the recorded offset.
 */
#include "ipad/kp_chats_container_view_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/application_delegate.h"
#include "chat/vl_chat_view_controller.h"
#include "fnd/bundle.h"
#include "messaging/vl_chat_controller.h"
#include "widgets/bar_button_factories.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image.h"
#include "ui/navigation_controller.h"

namespace ipad {

using messaging::VLChatScreenPtr;

namespace {

// Handed out by reference so that the static functions below can fill, test and empty the one
// holder.
std::shared_ptr<KPChatsContainerViewController>& containerInstance() {
  static std::shared_ptr<KPChatsContainerViewController> instance;
  return instance;
}

// The defaults are put in on first use. An instance copies the seams when it is made, so replacing
// them later changes only the next instance.
KPChatsContainerSeams& containerSeams() {
  static KPChatsContainerSeams seams = KPChatsContainerSeams::defaults();
  return seams;
}

// Rounds instead of truncating, so a product that lands just under a whole number does not lose a
// millisecond: 0.3 gives 300.
std::chrono::milliseconds containerDelay(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(std::lround(seconds * 1000)));
}

// A slot counts as a page only with a chat screen in it; a null slot and a screen of another kind
// are both treated as not built.
bool isPage(const VLChatScreenPtr& screen) { return screen && screen->isChatScreen(); }

// The index of a conversation in the order, or -1. A message moves one
// conversation, so most pages are found at their old slot or next to it.
long indexInOrder(const std::vector<model::VLChatPtr>& order, const model::VLChatPtr& chat, size_t hint) {
  // For hint 0, hint - 1 wraps round to the largest size_t, which the range test on the next line
  // rejects.
  for (size_t g : {hint, hint + 1, hint - 1})
    if (g < order.size() && order[g] == chat) return static_cast<long>(g);
  // The full search serves the conversation that moved far. When slot 5 moves to the front, slots
  // 0 to 4 are found at hint + 1 and only the moved one gets here.
  auto found = std::find(order.begin(), order.end(), chat);
  return found == order.end() ? -1 : static_cast<long>(found - order.begin());
}

// Null for an empty slot and for a screen that is not a view controller, so callers test the
// result.
std::shared_ptr<ui::View> pageView(const VLChatScreenPtr& screen) {
  auto controller = std::dynamic_pointer_cast<ui::ViewController>(screen);
  return controller ? controller->view() : nullptr;
}

}  // namespace

// The shared chat controller is looked up at each call, not held, and without one the calls do
// nothing or give an empty order. The seams not set here stay empty: with no availabilityBarMode
// each notification reads as "not editing", and with no showContactsPopover the Contacts item does
// nothing.
KPChatsContainerSeams KPChatsContainerSeams::defaults() {
  KPChatsContainerSeams s;
  s.allChats = [] {
    auto controller = messaging::VLChatController::sharedController();
    return controller ? controller->swipeableChatsArray() : std::vector<model::VLChatPtr>();
  };
  s.bringChatToFront = [](const model::VLChatPtr& chat) {
    if (auto controller = messaging::VLChatController::sharedController())
      controller->bringChatToFrontUsingModeAnimated(chat, messaging::kVLChatScreenModeNormal, true);
  };
  s.setIsInChatContainer = [](bool in) {
    if (auto controller = messaging::VLChatController::sharedController()) controller->setIsInChatContainer(in);
  };
  return s;
}

// ---- the single instance ----

std::shared_ptr<KPChatsContainerViewController> KPChatsContainerViewController::sharedController() {
  auto& instance = containerInstance();
  if (!instance) instance = std::make_shared<KPChatsContainerViewController>(containerSeams());
  return instance;
}

bool KPChatsContainerViewController::hasSharedController() { return containerInstance() != nullptr; }

const KPChatsContainerSeams& KPChatsContainerViewController::sharedSeams() { return containerSeams(); }

void KPChatsContainerViewController::setSharedSeams(KPChatsContainerSeams seams) {
  containerSeams() = std::move(seams);
}

void KPChatsContainerViewController::uninitializeSharedController() {
  // The holder is emptied before the chat controller is told, so code run by that call already
  // finds no shared instance. The local pointer keeps the object alive until the call is over.
  auto instance = std::move(containerInstance());
  containerInstance().reset();
  if (instance && instance->seams_.setIsInChatContainer) instance->seams_.setIsInChatContainer(false);
}

void KPChatsContainerViewController::popToWelcomeViewController(
    const std::shared_ptr<ui::NavigationController>& detail) {
  auto instance = containerInstance();
  if (!instance) return;
  // This branch only pops and does not empty the holder itself; the local pointer keeps the
  // controller alive during the pop.
  if (detail && detail->topViewController() == instance) detail->popViewController(false);
  else uninitializeSharedController();
}

KPChatsContainerViewController::KPChatsContainerViewController(KPChatsContainerSeams seams)
    : seams_(std::move(seams)) {
  // Kept as a member because availabilityBarChanged() takes the item off the bar during status
  // editing and puts it back afterwards. It stays null without an application delegate.
  if (auto delegate = base::applicationDelegate())
    controlButtons_ = delegate->createCompositeRightBarButtonItemForNavigationItem(*navigationItem());
}

KPChatsContainerViewController::~KPChatsContainerViewController() {
  // The timers' blocks hold the container weakly, so they never keep it alive; invalidating them
  // also ends the wait.
  for (auto* timer : {&scrollingOffTimer_, &settleTimer_, &scrollingOffBlock_})
    if (*timer) (*timer)->invalidate();
  if (chatScrollView_) chatScrollView_->setDelegate({});
}

// Made on first use, with the close-conversation seam the instance was built with.
const std::shared_ptr<messaging::KPDisplayedChatTracker>& KPChatsContainerViewController::displayedChatTracker() {
  if (!tracker_) tracker_ = std::make_shared<messaging::KPDisplayedChatTracker>(seams_.closeChat);
  return tracker_;
}

// ---- the view ----

void KPChatsContainerViewController::loadView() {
  const ui::Rect app = ui::Application::shared().applicationFrame();
  auto view = ui::View::create({0, 0, app.width(), app.height()});
  view->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  view->setAutoresizesSubviews(true);
  view->setBackgroundPattern(ui::Image::named("bgd-conversation.png"));
  const ui::Rect b = view->bounds();
  // The scroll view reaches 15 points past the pane on both sides, so one paging step is the pane
  // plus 30. With a pane of 703 the step is 733: page 1 lies at 733 + 15 = 748 and, at offset 733,
  // fills the pane exactly, while the 30 points between pages stay out of sight.
  chatScrollView_ = ui::ScrollView::create({-kPageInset, 0, b.width() + 2 * kPageInset, b.height()});
  chatScrollView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  chatScrollView_->setPagingEnabled(true);
  chatScrollView_->setShowsHorizontalScrollIndicator(true);
  chatScrollView_->setShowsVerticalScrollIndicator(false);
  chatScrollView_->setAlwaysBounceHorizontal(true);
  chatScrollView_->setBackgroundColor(ui::Color::clear());
  view->addSubview(chatScrollView_);
  chatInputBar_ = chat::VLChatInputBar::create({0, b.height() - kInputBarHeight, b.width(), kInputBarHeight});
  view->addSubview(chatInputBar_);
  setView(view);
  // shared_from_this() needs the container to be owned by a shared_ptr already, so the view must
  // not be loaded from the constructor.
  chatScrollView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this())));
  // The way back is the left item that showBackButton() sets, not the navigation bar's own button.
  navigationItem()->setHidesBackButton(true);
  // Dims the pages while the status message is edited.
  overlayView_ = ui::View::create(view->bounds());
  // Starts clear; availabilityBarChanged() gives it its colour, opacity and place among the
  // subviews.
  overlayView_->setBackgroundColor(ui::Color::clear());
  overlayView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  overlayView_->setUserInteractionEnabled(false);
  view->addSubview(overlayView_);
}

// Asking for the frame must not load the view, hence the test first and an empty rectangle before
// loading. The cast is needed because view() is not const.
ui::Rect KPChatsContainerViewController::viewFrame() const {
  return isViewLoaded() ? const_cast<KPChatsContainerViewController*>(this)->view()->frame() : ui::Rect();
}
void KPChatsContainerViewController::setViewFrame(ui::Rect frame) { view()->setFrame(frame); }
void KPChatsContainerViewController::setViewAlpha(double alpha) { view()->setAlpha(alpha); }

void KPChatsContainerViewController::viewWillAppear(bool) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<KPChatsContainerViewController> weak =
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
  // The observation lasts from here until viewWillDisappear() resets the handle, so mode changes
  // are followed only while the container is on show. The block holds the container weakly.
  barObserver_ = fnd::ObserverHandle(center, center.addObserver("VLAvailabilityBarModeChanged", nullptr,
                                                                [weak](const fnd::Notification& n) {
                                                                  if (auto self = weak.lock()) self->availabilityBarChanged(n);
                                                                }));
  toggleContactsButtonByOrientation();
}

void KPChatsContainerViewController::viewDidAppear(bool) {
  // Runs after viewWillAppear() has set or cleared the left item from the device's orientation.
  // This test reads the interface's orientation instead, and in landscape the back button replaces
  // whatever is there.
  if (seams_.setIsInChatContainer) seams_.setIsInChatContainer(true);
  if (ui::isLandscape(interfaceOrientation())) showBackButton();
}

void KPChatsContainerViewController::showBackButton() {
  std::weak_ptr<KPChatsContainerViewController> weak =
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
  navigationItem()->setLeftBarButtonItem(widgets::barItemWithImage(
      ui::Image::named("btn-back-44x38.png"), std::weak_ptr<void>(weak.lock()),
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->goBack();
      },
      ui::BarButtonItemStyle::Plain));
}

void KPChatsContainerViewController::viewWillDisappear(bool) { barObserver_.reset(); }

void KPChatsContainerViewController::goBack() {
  if (auto navigation = navigationController()) navigation->popViewController(true);
}

void KPChatsContainerViewController::toggleContactsButtonByOrientation() {
  if (!ui::Device::current().isPad()) return;
  // 1 and 2 are the two portrait orientations. Any other value clears the left item, so a back
  // button has to be set after this call, as viewDidAppear() and
  // didRotateFromInterfaceOrientation() do.
  const int o = static_cast<int>(ui::Device::current().orientation());
  if (o == 1 || o == 2) {
    auto item = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Contacts"));
    std::weak_ptr<KPChatsContainerViewController> weak =
        std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
    // The item's action holds the container weakly, since the container owns the item through its
    // navigation item and a strong capture would form a cycle.
    item->setTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::BarButtonItem& sender) {
      auto self = weak.lock();
      if (self && self->seams_.showContactsPopover)
        self->seams_.showContactsPopover(std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
    });
    navigationItem()->setLeftBarButtonItem(item);
  } else {
    navigationItem()->setLeftBarButtonItem(nullptr);
  }
}

void KPChatsContainerViewController::availabilityBarChanged(const fnd::Notification& n) {
  // The overlay exists only once loadView() has run.
  if (!isViewLoaded()) return;
  // Mode 6 is the value the welcome page names kEditingStatusMode; the two must stay equal for
  // both to dim together.
  const bool editing = seams_.availabilityBarMode && seams_.availabilityBarMode(n) == 6;
  const bool landscape = ui::isLandscape(ui::Application::shared().statusBarOrientation());
  if (editing) {
    overlayView_->setBackgroundColor(ui::Color::black());
    overlayView_->setAlpha(0.8);
    view()->bringSubviewToFront(*overlayView_);
    navigationItem()->setRightBarButtonItem(nullptr);
    if (landscape) navigationItem()->setHidesBackButton(true);
  } else {
    // Undoes each step of the editing branch. The overlay goes behind the pages as well as turning
    // transparent, and the right item comes back from controlButtons_.
    overlayView_->setBackgroundColor(ui::Color::clear());
    overlayView_->setAlpha(0);
    view()->sendSubviewToBack(*overlayView_);
    navigationItem()->setRightBarButtonItem(controlButtons_);
    if (landscape) navigationItem()->setHidesBackButton(false);
  }
}

// Reaches only a current page that is a VLChatViewController; with no current page or another kind
// of screen the cast gives null and the shake is dropped.
void KPChatsContainerViewController::motionEnded(const ui::Event& event) {
  if (auto page = std::dynamic_pointer_cast<chat::VLChatViewController>(current_)) page->motionEnded(event);
}

// ---- geometry ----

double KPChatsContainerViewController::pageWidth() const {
  // The paging step, 30 points wider than the pane, and 0 before the view is loaded; nearestPage()
  // guards its division against that 0.
  return chatScrollView_ ? chatScrollView_->bounds().width() : 0;
}

double KPChatsContainerViewController::scrollViewHeight() const {
  return chatScrollView_ ? chatScrollView_->bounds().height() : 0;
}

ui::Size KPChatsContainerViewController::contentSize() const {
  return chatScrollView_ ? chatScrollView_->contentSize() : ui::Size();
}

void KPChatsContainerViewController::setContentSize(ui::Size size) {
  // The scroll view is made in loadView(), so the view is loaded before it is touched.
  if (!isViewLoaded()) view();
  chatScrollView_->setContentSize(size);
}

ui::Rect KPChatsContainerViewController::adjustedViewFrameForChatViewFrame(ui::Rect frame) const {
  const double offset = chatScrollView_ ? chatScrollView_->contentOffset().x : 0;
  // Widens the reach by the inset on the side the page comes from, so that the smallest scroll
  // showing it ends on a page boundary. With a step of 733, page 1 is at 748 and 703 wide. Seen
  // from offset 0 it moves to 763 and ends at 1466, which gives offset 733; seen from offset 1466
  // it moves to 733, which gives 733 too.
  frame.origin.x += frame.x() >= offset ? kPageInset : -kPageInset;
  return frame;
}

void KPChatsContainerViewController::scrollToRectAnimated(ui::Rect rect, bool animated) {
  if (!isViewLoaded()) view();
  // Set before the scroll, because scrollViewDidScroll() would otherwise put the recorded offset
  // back at once.
  isScrolling_ = true;
  chatScrollView_->scrollRectToVisible(rect, animated);
  // One pending end of scrolling: a later scroll moves it on.
  if (scrollingOffBlock_ && scrollingOffBlock_->isValid()) {
    scrollingOffBlock_->setFireAfter(containerDelay(kScrollingOffDelay));
    return;
  }
  std::weak_ptr<KPChatsContainerViewController> weak =
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
  scrollingOffBlock_ = fnd::RunLoop::main().performAfter(containerDelay(kScrollingOffDelay), [weak] {
    if (auto self = weak.lock()) self->isScrolling_ = false;
  });
}

void KPChatsContainerViewController::recordCurrentContentOffset() {
  if (chatScrollView_) currentContentOffset_ = chatScrollView_->contentOffset();
}

// ---- the pages ----

std::vector<VLChatScreenPtr>& KPChatsContainerViewController::orderedChatViews() {
  // The flag is set before the order is asked for, so an empty order is not asked for again, and a
  // call back into this method returns the vector instead of starting over. Later changes in
  // length come from rebuiltSlots().
  if (!slotsMade_) {
    slotsMade_ = true;
    orderedChatViews_.assign(seams_.allChats ? seams_.allChats().size() : 0, nullptr);
  }
  return orderedChatViews_;
}

// Counts built pages only, so it can be smaller than the number of slots.
size_t KPChatsContainerViewController::numberOfOrderedChatViews() const {
  return static_cast<size_t>(std::count_if(orderedChatViews_.begin(), orderedChatViews_.end(), isPage));
}

long KPChatsContainerViewController::slotOf(const VLChatScreenPtr& screen) const {
  if (!screen) return -1;
  auto found = std::find(orderedChatViews_.begin(), orderedChatViews_.end(), screen);
  return found == orderedChatViews_.end() ? -1 : static_cast<long>(found - orderedChatViews_.begin());
}

// Adds the view only if it is not in the scroll view yet, so a repeated call leaves the order of
// the subviews alone.
void KPChatsContainerViewController::attachPage(const VLChatScreenPtr& screen) {
  if (!isViewLoaded()) view();
  auto page = pageView(screen);
  if (page && page->superview() != chatScrollView_.get()) chatScrollView_->addSubview(page);
}

void KPChatsContainerViewController::detachPage(const VLChatScreenPtr& screen) {
  if (auto page = pageView(screen)) page->removeFromSuperview();
  // Also called for a screen that is not a view controller, for which pageView() gave nothing to
  // remove.
  if (screen) screen->removeViewFromSuperview();
}

void KPChatsContainerViewController::setCurrentChatViewController(VLChatScreenPtr screen) {
  // The old conversation is reported closed before the new one is reported shown. Null leaves no
  // page current and reports only the closing; passing the current screen again reports both.
  if (current_) displayedChatTracker()->didCloseChat();
  current_ = std::move(screen);
  chat::VLChatViewController::setPageInView(std::dynamic_pointer_cast<chat::VLChatViewController>(current_));
  if (current_) {
    attachPage(current_);
    displayedChatTracker()->didShowChat(current_->chat());
  }
}

std::vector<VLChatScreenPtr> KPChatsContainerViewController::rebuiltSlots(double* largestX, long* largestIndex) {
  const double w = pageWidth();
  const auto order = seams_.allChats ? seams_.allChats() : std::vector<model::VLChatPtr>();
  // Built in the spare buffer, which keeps its room from one layout to the next.
  std::vector<VLChatScreenPtr> slots = std::move(spareSlots_);
  // The taken buffer gets one empty slot per conversation, whatever it held before.
  slots.assign(order.size(), nullptr);
  // The old slots are only read here; the caller installs the result. This may also clear
  // current_, so callers must look at current_ after the call, not before.
  const std::vector<VLChatScreenPtr>& old = orderedChatViews();
  for (size_t i = 0; i < old.size(); ++i) {
    const VLChatScreenPtr& screen = old[i];
    if (!isPage(screen)) continue;
    const long g = indexInOrder(order, screen->chat(), i);
    if (g < 0) {
      // A page whose conversation has gone takes its view with it.
      detachPage(screen);
      if (screen == current_) setCurrentChatViewController(nullptr);
      continue;
    }
    ui::Rect frame = screen->viewFrame();
    // Only x changes: slot g starts at g steps plus the left inset. Size and y stay as the screen
    // had them.
    frame.origin.x = static_cast<double>(g) * w + kPageInset;
    screen->setViewFrame(frame);
    slots[static_cast<size_t>(g)] = screen;
    if (largestX) *largestX = std::max(*largestX, frame.x());
    if (largestIndex) *largestIndex = std::max(*largestIndex, g);
  }
  return slots;
}

void KPChatsContainerViewController::reArrangeChatViews() {
  if (!isViewLoaded()) view();
  const double w = pageWidth();
  // Read before the slots are replaced, to tell below whether the dots need a new count.
  const size_t oldCount = orderedChatViews().size();
  // With no built page, largestX + w is 0, so the content is not widened on account of pages.
  double largestX = -w;
  long largestIndex = -1;
  auto slots = rebuiltSlots(&largestX, &largestIndex);
  auto found = std::find(slots.begin(), slots.end(), current_);
  // current_ is tested first because a null current_ would match the first empty slot in the
  // search.
  const long d = current_ && found != slots.end() ? static_cast<long>(found - slots.begin()) : -1;
  if (largestX + w > contentSize().width || d >= 0) {
    // Leaves room for one slot past the last built page when there is a current page, so the user
    // can swipe on to a conversation not built yet. With 5 conversations, pages at 0 and 2 and
    // slot 2 current, the count is min(2 + 1 + 1, 5) = 4.
    const size_t count = std::min(static_cast<size_t>(largestIndex + 1 + (d >= 0 ? 1 : 0)), slots.size());
    setContentSize({w * static_cast<double>(count), chatScrollView_->frame().height()});
  }
  // Conversations that left the order (cleared, or closed) take their pages
  // with them: the pages scroll no further than the last one left.
  const double pagesWidth = w * static_cast<double>(slots.size());
  if (contentSize().width > pagesWidth) setContentSize({pagesWidth, chatScrollView_->frame().height()});
  // The dots count the pages whether they grew or shrank.
  if (slots.size() != oldCount) {
    chatInputBar_->setNumberOfPages(static_cast<int>(slots.size()));
    chatInputBar_->setPageNumber(static_cast<int>(d));
  }
  // The old vector becomes the spare buffer. Clearing it keeps its room but lets go of the
  // screens, so a dropped page is not kept alive by it.
  spareSlots_ = std::move(orderedChatViews_);
  spareSlots_.clear();
  orderedChatViews_ = std::move(slots);
  // The scroll is immediate, but isScrolling_ stays set for another half second.
  if (current_) scrollToRectAnimated(adjustedViewFrameForChatViewFrame(current_->viewFrame()), false);
}

void KPChatsContainerViewController::removeChat(const model::VLChatPtr& chat) {
  if (!current_ || !chat) return;
  auto& slots = orderedChatViews();
  // Stays -1 when the conversation has no built page.
  long index = -1;
  for (size_t i = 0; i < slots.size(); ++i)
    if (isPage(slots[i]) && slots[i]->chat() == chat) index = static_cast<long>(i);
  VLChatScreenPtr next;
  if (index >= 0) {
    // The nearest built page to the right is preferred, then the nearest to the left.
    for (size_t i = static_cast<size_t>(index) + 1; i < slots.size() && !next; ++i)
      if (isPage(slots[i])) next = slots[i];
    for (long i = index - 1; i >= 0 && !next; --i)
      if (isPage(slots[static_cast<size_t>(i)])) next = slots[static_cast<size_t>(i)];
  } else {
    // With no page to take away, this mainly finds out whether a built page is left at all; the
    // current one stays unless the new layout drops it.
    for (auto it = slots.rbegin(); it != slots.rend() && !next; ++it)
      if (isPage(*it)) next = *it;
  }
  const double w = pageWidth();
  if (next) {
    if (index >= 0) {
      // A copy, because emptying the slot two lines on may release the last other reference to the
      // screen.
      VLChatScreenPtr removed = slots[static_cast<size_t>(index)];
      detachPage(removed);
      slots[static_cast<size_t>(index)] = nullptr;
      if (removed == current_) setCurrentChatViewController(nullptr);
    }
    // Moves the remaining pages to their places in the order as it stands now.
    orderedChatViews_ = rebuiltSlots(nullptr, nullptr);
    setContentSize({w * static_cast<double>(numberOfOrderedChatViews()), chatScrollView_->frame().height()});
    bool animated = false;
    // Only when the page in view was lost does another become current, and then the scroll is
    // animated; otherwise the current page is just brought back into view.
    if (!current_) {
      setCurrentChatViewController(next);
      animated = true;
    }
    scrollToRectAnimated(adjustedViewFrameForChatViewFrame(current_->viewFrame()), animated);
  } else {
    setContentSize({w * static_cast<double>(numberOfOrderedChatViews()), chatScrollView_->frame().height()});
    if (auto navigation = navigationController()) navigation->popToRootViewController(true);
  }
  chatInputBar_->setNumberOfPages(static_cast<int>(numberOfOrderedChatViews()));
  chatInputBar_->setPageNumber(static_cast<int>(slotOf(current_)));
}

// ---- swiping ----

long KPChatsContainerViewController::nearestPage() const {
  const double w = pageWidth();
  if (w <= 0) return 0;
  // Rounds to the nearest page, changing over at half a step: with a step of 733, offset 366 gives
  // 0 and 367 gives 1. Pulling far past the left edge gives a negative number, which
  // indexForPageNumber() brings into range.
  return static_cast<long>(std::floor((chatScrollView_->contentOffset().x - w / 2) / w)) + 1;
}

long KPChatsContainerViewController::indexForPageNumber(long n) {
  scrollRight_ = chatScrollView_->contentOffset().x > initialContentOffsetX_;
  const long b = pageNumberBeforeScrolling_;
  // b is the page after the one the drag began on. Starting from page 2, b is 3: to the right, n =
  // 2 or 3 gives slot 3 and n = 4 gives slot 4, so a drag moves on by one or two slots. To the
  // left, n = 2 or 1 gives slot 1, so it goes back by one.
  long slot = scrollRight_ ? std::clamp(n, b, b + 1) : std::max(n, b - 1) - 1;
  const long count = static_cast<long>(orderedChatViews().size());
  if (slot < 0) slot = 0;
  // An empty order ends up as -1 here, which is why callers test for a negative slot.
  if (slot >= count) slot = count - 1;
  return slot;
}

std::shared_ptr<ui::View> KPChatsContainerViewController::placeholder() const {
  // The one this container added (tag 1000), while it is in the scroll view.
  auto picture = placeholder_.lock();
  // The scroll view owns the picture, so one that was released or taken out elsewhere simply
  // counts as absent.
  return picture && picture->superview() == chatScrollView_.get() ? picture : nullptr;
}

void KPChatsContainerViewController::addPlaceholderForSlot(long slot) {
  const bool landscape = ui::isLandscape(ui::Application::shared().statusBarOrientation());
  auto picture = ui::ImageView::create(ui::Image::named(landscape ? "pmt-switching-placeholder-landscape.png"
                                                                  : "pmt-switching-placeholder-portrait.png"));
  const ui::Rect b = chatScrollView_->bounds();
  // Placed like a real page of that slot; 703 and 768 are the pane's widths in landscape and
  // portrait.
  picture->setFrame({static_cast<double>(slot) * pageWidth() + kPageInset, b.y(), landscape ? 703.0 : 768.0,
                     b.height()});
  picture->setTag(kPlaceholderTag);
  picture->setAlpha(kPlaceholderStartAlpha);
  chatScrollView_->addSubview(picture);
  placeholder_ = picture;
}

void KPChatsContainerViewController::removePlaceholder() {
  while (auto picture = placeholder()) picture->removeFromSuperview();
}

void KPChatsContainerViewController::fadeOutPlaceholder(double seconds, std::function<void()> done) {
  auto picture = placeholder();
  if (!picture) {
    // done runs in either case: at once without a placeholder, else after the fade, once the
    // picture has been removed.
    if (done) done();
    return;
  }
  std::weak_ptr<ui::View> weak = picture;
  ui::Animation::animate(
      seconds, [picture] { picture->setAlpha(0); },
      [weak, done = std::move(done)](bool) {
        if (auto p = weak.lock()) p->removeFromSuperview();
        if (done) done();
      });
}

void KPChatsContainerViewController::animate(double seconds, std::function<void()> changes) {
  ui::Animation::animate(seconds, changes);
}

void KPChatsContainerViewController::scrollViewWillBeginDragging(ui::ScrollView& sv) {
  // A drag begun within half a second of the last one coming to rest cancels the pending end of
  // scrolling, which would otherwise clear isScrolling_ in mid-drag.
  if (scrollingOffTimer_) {
    scrollingOffTimer_->invalidate();
    scrollingOffTimer_.reset();
  }
  isScrolling_ = true;
  // The starting offset and page are what indexForPageNumber() measures the drag against, both
  // while it moves and when it settles.
  initialContentOffsetX_ = sv.contentOffset().x;
  pageNumberBeforeScrolling_ = chatInputBar_->currentPage() + 1;
}

void KPChatsContainerViewController::scrollViewDidScroll(ui::ScrollView& sv) {
  const ui::Point offset = sv.contentOffset();
  // Pulls back any shift to the left and shifts to the right of less than 9 points: with 733
  // recorded, 741 is put back and 742 is not. A recorded x of 0 turns this off. The inner
  // comparison matters because setting the offset can call this method again, and equal offsets
  // end that.
  if (currentContentOffset_.x > 0 && offset.x < currentContentOffset_.x + kPinSlack && !isScrolling_ &&
      !ignoreScrollViewDelegateCallback_ && !isRotating_) {
    // Outside drags, programmatic scrolls and turns the pages stay put.
    if (offset.x != currentContentOffset_.x || offset.y != currentContentOffset_.y)
      sv.setContentOffset(currentContentOffset_, false);
    return;
  }
  if (!isScrolling_) return;
  const long n = nearestPage();
  auto picture = placeholder();
  if (!picture) {
    const long slot = indexForPageNumber(n);
    // Indexing orderedChatViews_ directly works because indexForPageNumber() has made the slots by
    // now.
    if (slot >= 0 && !isPage(orderedChatViews_[static_cast<size_t>(slot)])) addPlaceholderForSlot(slot);
  } else if (picture->alpha() < 1) {
    // Each further scroll event adds 0.1, so a placeholder that starts at 0.2 is opaque after
    // about eight events.
    picture->setAlpha(std::min(1.0, picture->alpha() + 0.1));
  }
  chatInputBar_->setPageNumber(static_cast<int>(n));
}

void KPChatsContainerViewController::scrollViewDidEndDragging(ui::ScrollView&, bool) {
  // The page is fixed when the finger lifts, not when the scroll view comes to rest. A later
  // drag's end replaces a settling still pending.
  const long n = nearestPage();
  std::weak_ptr<KPChatsContainerViewController> weak =
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
  if (settleTimer_) settleTimer_->invalidate();
  settleTimer_ = fnd::RunLoop::main().performAfter(containerDelay(kSettleDelay), [weak, n] {
    if (auto self = weak.lock()) self->scrollToPageAtIndex(n);
  });
}

void KPChatsContainerViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
  std::weak_ptr<KPChatsContainerViewController> weak =
      std::static_pointer_cast<KPChatsContainerViewController>(shared_from_this());
  scrollingOffTimer_ = fnd::RunLoop::main().performAfter(containerDelay(kScrollingOffDelay), [weak] {
    if (auto self = weak.lock()) self->isScrolling_ = false;
  });
}

void KPChatsContainerViewController::scrollViewDidEndScrollingAnimation(ui::ScrollView& sv) {
  // Acts only on the end of a scroll for which the flag was set, and clears it, so it serves one
  // scroll. The offset reached becomes the one the pages are held at.
  if (!ignoreScrollViewDelegateCallback_) return;
  ignoreScrollViewDelegateCallback_ = false;
  isScrolling_ = false;
  currentContentOffset_ = sv.contentOffset();
  if (current_) current_->viewDidAppear(true);
}

void KPChatsContainerViewController::scrollToPageAtIndex(long n) {
  if (!chatScrollView_) return;
  const long slot = indexForPageNumber(n);
  const ui::Point offset = chatScrollView_->contentOffset();
  // indexForPageNumber() treats an unchanged offset as a move to the left, so this case has to
  // leave before the slot is used.
  if (offset.x == initialContentOffsetX_) {
    // The drag went nowhere.
    removePlaceholder();
    if (n != 0) {
      currentContentOffset_ = offset;
      chatInputBar_->setPageNumber(static_cast<int>(n));
    }
    return;
  }
  if (slot < 0 || slot >= static_cast<long>(orderedChatViews_.size())) return;
  // A copy of the pointer, so the screen outlives any change the calls below make to the slots.
  const VLChatScreenPtr screen = orderedChatViews_[static_cast<size_t>(slot)];
  if (!isPage(screen)) {
    const auto order = seams_.allChats ? seams_.allChats() : std::vector<model::VLChatPtr>();
    // The conversation is taken from the order as it is now. The placeholder stays up on this
    // path, to be taken away through fadeOutPlaceholder().
    if (static_cast<size_t>(slot) < order.size() && seams_.bringChatToFront)
      seams_.bringChatToFront(order[static_cast<size_t>(slot)]);
    return;
  }
  removePlaceholder();
  screen->takeInputBar();
  screen->setChatDelegate(true);
  // Must come before setCurrentChatViewController(), while current_ still names the page being
  // left.
  if (current_ && current_ != screen) current_->setChatDelegate(false);
  setCurrentChatViewController(screen);
  screen->updateNetworkSelector();
  screen->updateChatViewForNewMessages(true);
  // Called by hand because a swipe pushes nothing on the navigation stack that would report the
  // page as shown.
  screen->viewDidAppear(true);
}

// ---- rotation ----

void KPChatsContainerViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double) {
  // Keeps scrollViewDidScroll() from restoring the recorded offset during the turn. The pages
  // other than the current one stay hidden until the turn is over.
  isRotating_ = true;
  widthBeforeRotation_ = pageWidth();
  for (const VLChatScreenPtr& screen : orderedChatViews_)
    if (isPage(screen) && screen != current_)
      if (auto page = pageView(screen)) page->setHidden(true);
  if (chatInputBar_) chatInputBar_->updateKeyboardRectOnOrientationChange(static_cast<int>(o));
}

void KPChatsContainerViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation old) {
  const double w = pageWidth();
  const auto order = seams_.allChats ? seams_.allChats() : std::vector<model::VLChatPtr>();
  for (const VLChatScreenPtr& screen : orderedChatViews_) {
    if (!isPage(screen)) continue;
    auto found = std::find(order.begin(), order.end(), screen->chat());
    if (found == order.end()) continue;
    ui::Rect frame = screen->viewFrame();
    frame.origin.x = static_cast<double>(found - order.begin()) * w + kPageInset;
    // The page width is the step less both insets, which is the width of the pane.
    frame.size.width = w - 2 * kPageInset;
    screen->setViewFrame(frame);
    screen->setViewShadow(true);
  }
  // The old pane was 768 wide when the new page is 703 wide, else 703.
  const double oldPane = w - 2 * kPageInset == 703 ? 768 : 703;
  // Recovers how many pages the content held from its old width; truncating drops what the gaps
  // add. Three portrait pages are 3 * 798 = 2394 wide, and 2394 / 768 = 3.1 gives 3.
  const double oldCount = std::trunc(contentSize().width / oldPane);
  setContentSize({w * oldCount, chatScrollView_->frame().height()});
  if (current_) {
    ui::Rect frame = current_->viewFrame();
    // Shifts the frame so the smallest scroll lands on the page's start. Turning to landscape,
    // page 1 is at 748 and the old offset is 798: 748 - 15 = 733 is the new offset. Turning to
    // portrait, 813 + 15 = 828 plus 768 ends at 1596, which gives offset 798.
    frame.origin.x += ui::isLandscape(old) ? kPageInset : -kPageInset;
    chatScrollView_->scrollRectToVisible(frame, false);
  }
  for (const VLChatScreenPtr& screen : orderedChatViews_)
    if (auto page = pageView(screen)) page->setHidden(false);
  toggleContactsButtonByOrientation();
  const int device = static_cast<int>(ui::Device::current().orientation());
  // 3 and 4 are the landscape orientations. This follows the toggle because the toggle has just
  // cleared the left item.
  if (ui::Device::current().isPad() && (device == 3 || device == 4)) showBackButton();
  // Cleared last, so the scrolling done above is not pulled back.
  isRotating_ = false;
}

}  // namespace ipad
