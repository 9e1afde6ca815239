// The conversation screens of the program: the chat controller brings a
// conversation forward on the selected tab's navigation stack (the phone)
// or as a page of the paged chats container in the split view's detail pane
// (the tablet), and the screens it makes are the conversation screen with
// the program's seams. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "chat/vl_chat_view_controller.h"
#include "messaging/vl_chat_screens.h"
#include "ui/navigation_controller.h"

namespace shell {

// A navigation controller seen as a stack of chat screens. Conversation
// screens stand for themselves; any other screen is shown through one
// stand-in per controller, so the same controller always answers the same
// stand-in and the controller can compare them.
class VLChatNavigationStack : public messaging::VLChatNavigation {
 public:
  void setNavigation(std::weak_ptr<ui::NavigationController> navigation) { navigation_ = std::move(navigation); }
  std::shared_ptr<ui::NavigationController> navigation() const { return navigation_.lock(); }

  std::vector<messaging::VLChatScreenPtr> viewControllers() const override;
  void setViewControllers(std::vector<messaging::VLChatScreenPtr> screens) override;
  void popToViewController(const messaging::VLChatScreenPtr& screen, bool animated) override;
  void popToRoot(bool animated) override;
  void push(const messaging::VLChatScreenPtr& screen, bool animated) override;

  // The controller behind a screen this stack answered (or a conversation screen).
  std::shared_ptr<ui::ViewController> controllerFor(const messaging::VLChatScreenPtr& screen) const;

 private:
  messaging::VLChatScreenPtr screenFor(const std::shared_ptr<ui::ViewController>& controller) const;

  std::weak_ptr<ui::NavigationController> navigation_;
  mutable std::vector<messaging::VLChatScreenPtr> standIns_;
};

class VLProgramChatScreens : public messaging::VLChatScreens {
 public:
  static VLProgramChatScreens& shared();

  // The seams each conversation screen is made with: the chat screen's own,
  // the shell's landscape switch, the pull-down menu above the messages and
  // the contact screens the conversation opens.
  void setScreenSeams(chat::VLChatScreenSeams seams) { seams_ = std::move(seams); }
  const chat::VLChatScreenSeams& screenSeams() const { return seams_; }

  messaging::VLChatNavigation* mainNavigation() override;
  // The split view's detail pane; null without a split view.
  messaging::VLChatNavigation* detailNavigation() override;
  messaging::VLChatScreenPtr makeChatScreen(const model::VLChatPtr& chat, int32_t mode) override;
  // The paged chats container (made now when there is none); null on the phone.
  std::shared_ptr<messaging::VLChatsContainer> sharedContainer() override;
  // The container drops the conversation's page, when there is a container.
  void removeChat(const model::VLChatPtr& chat) override;
  // The detail pane goes back to its welcome page.
  void removeAllChats() override;

  static chat::VLChatScreenSeams defaultScreenSeams();

 private:
  VLProgramChatScreens();
  chat::VLChatScreenSeams seams_;
  VLChatNavigationStack main_;
  VLChatNavigationStack detail_;
};

}  // namespace shell
