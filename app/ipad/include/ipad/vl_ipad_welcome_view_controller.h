// VLiPadWelcomeViewController: the root of the tablet's detail pane, shown
// when no conversation is open: one of four pages (a picture, the welcome
// title and a feature's message) chosen at random each time it comes into
// view and faded in. It hosts the new-message bar in portrait, dims itself
// while the status message is edited, and, as its navigation controller's
// delegate, finishes the chats container's pending layout and releases the
// container when the user comes back to it. One instance. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/vl_chat_notification_bar.h"
#include "fnd/notification.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/view_controller.h"

namespace ipad {

struct VLiPadWelcomeSeams {
  // The buddy-list entries of the user's contact store.
  std::function<int64_t()> numberOfBuddies;
  // A random number (its two low bits choose a page).
  std::function<unsigned()> random;
  // The availability bar's mode, for its mode-change notification.
  std::function<int(const fnd::Notification&)> availabilityBarMode;
  static VLiPadWelcomeSeams defaults();
};

class VLiPadWelcomeViewController : public ui::ViewController,
                                    public ui::NavigationControllerDelegate,
                                    public chat::VLChatNotificationBarControllerDelegate {
 public:
  static constexpr const char* kTitle = "Welcome to Korvi! Zevavorad";
  static constexpr double kFirstFade = 0.3;
  static constexpr double kLaterFade = 2.0;
  static constexpr int kEditingStatusMode = 6;
  struct Page {
    std::string message;
    std::string image;
  };

  static std::shared_ptr<VLiPadWelcomeViewController> sharedController();
  static void setSharedSeams(VLiPadWelcomeSeams seams);
  // The seams the instance is (or will be) made with.
  static const VLiPadWelcomeSeams& sharedSeams();
  // Forgets the instance, as the end of the process does (it stops
  // following the notifications then).
  static void resetShared();
  explicit VLiPadWelcomeViewController(VLiPadWelcomeSeams seams);
  ~VLiPadWelcomeViewController() override;

  const std::vector<Page>& welcomeMessagesAndImages() const { return pages_; }
  unsigned currentWelcomeMessageIndex() const { return current_; }
  // How long the last page took to fade in.
  double lastFadeDuration() const { return lastFade_; }
  void displayWelcomeMessage();
  void availabilityBarUpdated(const fnd::Notification& n);
  const std::shared_ptr<ui::View>& overlayView() const { return overlay_; }
  const std::shared_ptr<ui::BarButtonItem>& controlButtons() const { return controlButtons_; }
  const std::shared_ptr<chat::VLChatNotificationBarController>& chatNotificationBarController() const {
    return notificationBars_;
  }
  bool hasViewAppeared() const { return viewAppeared_; }
  const std::shared_ptr<ui::NavigationControllerDelegate>& formerNavigationDelegate() const { return formerDelegate_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Both also reach the delegate the navigation controller had before (the
  // tablet navigation's close-conversation observer).
  void willShowViewController(ui::NavigationController& nc, ui::ViewController& vc, bool animated) override;
  void didShowViewController(ui::NavigationController& nc, ui::ViewController& vc, bool animated) override;

  bool shouldDisplayNotificationBarForChat(const model::VLChatPtr& chat) override;
  ui::Point originForNotificationBar() override { return {0, 0}; }
  void displayNotificationBar(const std::shared_ptr<chat::VLChatNotificationBar>& bar) override;
  void willDisplayNotificationBar(chat::VLChatNotificationBar&) override {}
  void willRemoveNotificationBar(chat::VLChatNotificationBar&) override {}

 private:
  void becomeNavigationDelegate();
  VLiPadWelcomeSeams seams_;
  std::vector<Page> pages_;
  unsigned current_ = 0;
  bool didDisplayAddbuddyMessage_ = false;
  double lastFade_ = 0;
  std::shared_ptr<ui::BarButtonItem> controlButtons_;
  std::shared_ptr<ui::View> overlay_;
  std::shared_ptr<chat::VLChatNotificationBarController> notificationBars_;
  fnd::ObserverHandle barObserver_;
  std::shared_ptr<ui::NavigationControllerDelegate> formerDelegate_;
  bool viewAppeared_ = false;
};

}  // namespace ipad
