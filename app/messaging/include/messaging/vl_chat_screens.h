// What the chat controller asks of the screens when it brings a conversation
// forward: the conversation screen, the navigation stacks, and the tablet's
// paged container. The screens themselves live above the messaging core and
// install a provider of these.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "model/vl_chat.h"
#include "ui/geometry.h"

namespace messaging {

// A conversation screen (or any other screen on a navigation stack).
class VLChatScreen {
 public:
  virtual ~VLChatScreen() = default;
  // Null for a screen that is no conversation screen.
  virtual model::VLChatPtr chat() const = 0;
  virtual bool isChatScreen() const { return true; }
  virtual void setupNetworkSelector() {}
  virtual void updateNetworkSelector() {}
  virtual void updateChatViewForNewMessages(bool) {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  // Takes the container's input bar (and becomes its delegate).
  virtual void takeInputBar() {}
  // The screen's view frame and alpha, and a shadow equal to its bounds.
  virtual ui::Rect viewFrame() const = 0;
  virtual void setViewFrame(ui::Rect frame) = 0;
  virtual void setViewAlpha(double alpha) = 0;
  virtual void setViewShadow(bool on) = 0;
  // Becomes its chat's delegate (true) or stops being it.
  virtual void setChatDelegate(bool on) = 0;
  virtual void removeViewFromSuperview() {}
};

using VLChatScreenPtr = std::shared_ptr<VLChatScreen>;

// A navigation stack.
class VLChatNavigation {
 public:
  virtual ~VLChatNavigation() = default;
  virtual std::vector<VLChatScreenPtr> viewControllers() const = 0;
  virtual void setViewControllers(std::vector<VLChatScreenPtr> screens) = 0;
  virtual void popToViewController(const VLChatScreenPtr& screen, bool animated) = 0;
  virtual void popToRoot(bool animated) = 0;
  virtual void push(const VLChatScreenPtr& screen, bool animated) = 0;
  VLChatScreenPtr topViewController() const {
    auto list = viewControllers();
    return list.empty() ? nullptr : list.back();
  }
};

// The tablet's paged container of conversation screens. Page i shows entry
// i of the swipe order; a page without a screen holds null.
class VLChatsContainer : public VLChatScreen {
 public:
  model::VLChatPtr chat() const override { return nullptr; }
  bool isChatScreen() const override { return false; }
  virtual std::vector<VLChatScreenPtr>& orderedChatViews() = 0;
  virtual VLChatScreenPtr currentChatViewController() const = 0;
  virtual void setCurrentChatViewController(VLChatScreenPtr screen) = 0;
  virtual void setIgnoreScrollViewDelegateCallback(bool ignore) = 0;
  virtual bool isScrolling() const = 0;
  virtual void setIsScrolling(bool scrolling) = 0;
  virtual void recordCurrentContentOffset() = 0;
  virtual double pageWidth() const = 0;
  virtual double scrollViewHeight() const = 0;
  virtual ui::Size contentSize() const = 0;
  virtual void setContentSize(ui::Size size) = 0;
  virtual ui::Rect adjustedViewFrameForChatViewFrame(ui::Rect frame) const = 0;
  virtual void scrollToRectAnimated(ui::Rect rect, bool animated) = 0;
  virtual void reArrangeChatViews() = 0;
  virtual void setShouldRearrangeChatViewsAfterPush(bool on) = 0;
  // The placeholder view (tag 1000) fades out, then is removed; `done` runs
  // when the fade has finished.
  virtual void fadeOutPlaceholder(double seconds, std::function<void()> done) = 0;
  // Animates for the given time; the screen's alpha goes to 1.
  virtual void animate(double seconds, std::function<void()> changes) = 0;
};

// The provider the application installs.
class VLChatScreens {
 public:
  virtual ~VLChatScreens() = default;
  // The selected tab's navigation, or the split view's detail navigation
  // when there is one (the phone has none).
  virtual VLChatNavigation* mainNavigation() = 0;
  // The split view's detail navigation on the tablet; null on the phone.
  virtual VLChatNavigation* detailNavigation() = 0;
  virtual VLChatScreenPtr makeChatScreen(const model::VLChatPtr& chat, int32_t mode) = 0;
  virtual std::shared_ptr<VLChatsContainer> sharedContainer() = 0;
  // A conversation the user deleted from the list: the tablet removes its
  // page; nothing on the phone.
  virtual void removeChat(const model::VLChatPtr& chat) { (void)chat; }
  // Every conversation deleted at once: the tablet goes back to its welcome
  // page; nothing on the phone.
  virtual void removeAllChats() {}
};

}  // namespace messaging
