// KPChatsContainerViewController: the tablet's conversations side by side as
// pages of one horizontally paging scroll view in the detail pane, one
// shared input bar at the bottom whose dots show the pages. Page i is the
// conversation at index i of the chat controller's swipe order; a page
// without a screen shows, while swiping, a fading placeholder until the chat
// controller builds it. One instance at a time. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "chat/vl_chat_input_bar.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "ui/bar_button_item.h"
#include "messaging/kp_displayed_chat_tracker.h"
#include "messaging/vl_chat_screens.h"
#include "ui/image_view.h"
#include "ui/navigation_controller.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"

namespace ipad {

// What the container asks of the chat controller; defaults() reaches the
// shared one.
struct KPChatsContainerSeams {
  // The swipe order: the empty conversations, then the others.
  std::function<std::vector<model::VLChatPtr>()> allChats;
  // Builds the page of a conversation (the normal mode, animated).
  std::function<void(const model::VLChatPtr&)> bringChatToFront;
  std::function<void(bool)> setIsInChatContainer;
  // The close-conversation the tracker sends (empty: the chat controller's).
  messaging::KPDisplayedChatTracker::CloseChat closeChat;
  // The availability bar's mode, for its mode-change notification.
  std::function<int(const fnd::Notification&)> availabilityBarMode;
  // Portrait's "Contacts" item: shows the lists' popover from the item.
  std::function<void(const std::shared_ptr<ui::BarButtonItem>&)> showContactsPopover;
  static KPChatsContainerSeams defaults();
};

class KPChatsContainerViewController : public ui::ViewController,
                                       public messaging::VLChatsContainer,
                                       public ui::ScrollViewDelegate {
 public:
  static constexpr double kPageInset = 15;
  static constexpr double kInputBarHeight = 60;
  static constexpr int kPlaceholderTag = 1000;
  static constexpr double kPlaceholderStartAlpha = 0.2;
  static constexpr double kPinSlack = 9;
  static constexpr double kSettleDelay = 0.3;
  static constexpr double kScrollingOffDelay = 0.5;

  // The single instance, made on first use with the seams last installed.
  static std::shared_ptr<KPChatsContainerViewController> sharedController();
  static bool hasSharedController();
  static void setSharedSeams(KPChatsContainerSeams seams);
  // The seams the instance is (or will be) made with.
  static const KPChatsContainerSeams& sharedSeams();
  // Drops the instance (when there is one); the chat controller hears it is
  // no longer in the container.
  static void uninitializeSharedController();
  // When an instance exists: pops it off the detail pane's navigation
  // controller (no animation) when it is on top there, else drops it.
  static void popToWelcomeViewController(const std::shared_ptr<ui::NavigationController>& detail);

  explicit KPChatsContainerViewController(KPChatsContainerSeams seams);
  ~KPChatsContainerViewController() override;

  const std::shared_ptr<ui::ScrollView>& chatScrollView() const { return chatScrollView_; }
  const std::shared_ptr<chat::VLChatInputBar>& chatInputBar() const { return chatInputBar_; }
  const std::shared_ptr<messaging::KPDisplayedChatTracker>& displayedChatTracker();

  // ---- the pages ----
  std::vector<messaging::VLChatScreenPtr>& orderedChatViews() override;
  size_t numberOfOrderedChatViews() const;
  messaging::VLChatScreenPtr currentChatViewController() const override { return current_; }
  void setCurrentChatViewController(messaging::VLChatScreenPtr screen) override;
  void reArrangeChatViews() override;
  void removeChat(const model::VLChatPtr& chat);
  // Settles on the slot for page number n after a drag.
  void scrollToPageAtIndex(long n);
  // The slot a drag that ended on page number n settles on.
  long indexForPageNumber(long n);

  // ---- scrolling ----
  bool isScrolling() const override { return isScrolling_; }
  void setIsScrolling(bool scrolling) override { isScrolling_ = scrolling; }
  bool ignoreScrollViewDelegateCallback() const { return ignoreScrollViewDelegateCallback_; }
  void setIgnoreScrollViewDelegateCallback(bool ignore) override { ignoreScrollViewDelegateCallback_ = ignore; }
  ui::Point currentContentOffset() const { return currentContentOffset_; }
  void setCurrentContentOffset(ui::Point p) { currentContentOffset_ = p; }
  void recordCurrentContentOffset() override;
  double pageWidth() const override;
  double scrollViewHeight() const override;
  ui::Size contentSize() const override;
  void setContentSize(ui::Size size) override;
  ui::Rect adjustedViewFrameForChatViewFrame(ui::Rect frame) const override;
  void scrollToRectAnimated(ui::Rect rect, bool animated) override;
  bool shouldRearrangeChatViewsAfterPush() const { return shouldRearrange_; }
  void setShouldRearrangeChatViewsAfterPush(bool on) override { shouldRearrange_ = on; }
  void fadeOutPlaceholder(double seconds, std::function<void()> done) override;
  void animate(double seconds, std::function<void()> changes) override;
  std::shared_ptr<ui::View> placeholder() const;

  // ---- bar items and the status editing overlay ----
  const std::shared_ptr<ui::BarButtonItem>& controlButtons() const { return controlButtons_; }
  const std::shared_ptr<ui::View>& overlayView() const { return overlayView_; }
  void availabilityBarChanged(const fnd::Notification& n);
  // Portrait: a "Contacts" item on the left; landscape: none.
  void toggleContactsButtonByOrientation();
  void goBack();
  // Landscape: a back button to the welcome page on the left.
  void showBackButton();
  // A shake goes to the page in view.
  void motionEnded(const ui::Event& event);

  // ---- rotation ----
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation old) override;
  bool isRotating() const { return isRotating_; }

  // ---- scroll view delegate ----
  void scrollViewWillBeginDragging(ui::ScrollView& sv) override;
  void scrollViewDidScroll(ui::ScrollView& sv) override;
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;
  void scrollViewDidEndScrollingAnimation(ui::ScrollView& sv) override;

  // The container as a screen of the navigation stack.
  ui::Rect viewFrame() const override;
  void setViewFrame(ui::Rect frame) override;
  void setViewAlpha(double alpha) override;
  void setViewShadow(bool) override {}
  void setChatDelegate(bool) override {}
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void loadView() override;
  std::string className() const { return "KPChatsContainerViewController"; }

 private:
  long slotOf(const messaging::VLChatScreenPtr& screen) const;
  void attachPage(const messaging::VLChatScreenPtr& screen);
  static void detachPage(const messaging::VLChatScreenPtr& screen);
  // Slots rebuilt in the current order (dropped screens' views leave).
  std::vector<messaging::VLChatScreenPtr> rebuiltSlots(double* largestX, long* largestIndex);
  void addPlaceholderForSlot(long slot);
  void removePlaceholder();
  long nearestPage() const;

  KPChatsContainerSeams seams_;
  std::shared_ptr<ui::ScrollView> chatScrollView_;
  std::shared_ptr<chat::VLChatInputBar> chatInputBar_;
  std::vector<messaging::VLChatScreenPtr> orderedChatViews_;
  std::vector<messaging::VLChatScreenPtr> spareSlots_;
  std::weak_ptr<ui::View> placeholder_;
  bool slotsMade_ = false;
  messaging::VLChatScreenPtr current_;
  std::shared_ptr<messaging::KPDisplayedChatTracker> tracker_;
  bool isScrolling_ = false;
  bool ignoreScrollViewDelegateCallback_ = false;
  bool isRotating_ = false;
  double initialContentOffsetX_ = 0;
  long pageNumberBeforeScrolling_ = 0;
  bool scrollRight_ = false;
  ui::Point currentContentOffset_;
  bool shouldRearrange_ = false;
  double widthBeforeRotation_ = 0;
  std::shared_ptr<fnd::Timer> scrollingOffTimer_;
  std::shared_ptr<fnd::Timer> settleTimer_;
  std::shared_ptr<fnd::Timer> scrollingOffBlock_;
  std::shared_ptr<ui::BarButtonItem> controlButtons_;
  std::shared_ptr<ui::View> overlayView_;
  fnd::ObserverHandle barObserver_;
};

}  // namespace ipad
