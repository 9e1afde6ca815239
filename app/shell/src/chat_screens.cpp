#include "shell/chat_screens.h"

#include <algorithm>

#include "base/application_delegate.h"
#include "calls/vl_media_controller_delegate.h"
#include "calls/vl_swipe_menu_view_controller.h"
#include "fnd/run_loop.h"
#include "chat_contact_screens.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "shell/app_delegate.h"
#include "ui/device.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"

namespace shell {

using messaging::VLChatScreen;
using messaging::VLChatScreenPtr;

namespace {

// Any screen on a stack that is not a conversation screen.
class OtherScreenStandIn : public VLChatScreen {
 public:
  explicit OtherScreenStandIn(const std::shared_ptr<ui::ViewController>& controller) : controller_(controller) {}
  model::VLChatPtr chat() const override { return nullptr; }
  bool isChatScreen() const override { return false; }
  // Asks isViewLoaded first, so that reading a frame does not load a view; an unloaded or vanished
  // controller gives a default rectangle.
  ui::Rect viewFrame() const override {
    auto c = controller_.lock();
    return c && c->isViewLoaded() ? c->view()->frame() : ui::Rect();
  }
  void setViewFrame(ui::Rect) override {}
  void setViewAlpha(double) override {}
  void setViewShadow(bool) override {}
  void setChatDelegate(bool) override {}
  std::shared_ptr<ui::ViewController> controller() const { return controller_.lock(); }

 private:
  std::weak_ptr<ui::ViewController> controller_;
};

// The pull-down menu above a conversation's messages: its buttons act as the
// conversation screen's own.
class ConversationMenu : public calls::VLSwipeMenuViewController, public calls::VLSwipeMenuDelegate {
 public:
  // The menu is its own delegate, which takes a shared pointer to it and so cannot be set up in
  // the constructor. The screen is held weakly, as it may own the menu it got through
  // makeCommOptions; a press after the screen has gone does nothing.
  static std::shared_ptr<ConversationMenu> create(chat::VLChatViewController& screen, model::VLIdentityPtr identity) {
    auto menu = std::make_shared<ConversationMenu>();
    menu->screen_ = std::static_pointer_cast<chat::VLChatViewController>(screen.shared_from_this());
    menu->setIdentity(std::move(identity));
    menu->setDelegate(std::static_pointer_cast<calls::VLSwipeMenuDelegate>(menu));
    return menu;
  }
  void pictureButtonPressed() override {
    if (auto screen = screen_.lock()) screen->pictureButtonPressed();
  }
  void smsButtonPressed() override {
    if (auto screen = screen_.lock()) screen->smsButtonPressed();
  }
  void voiceButtonPressed() override {
    if (auto screen = screen_.lock()) screen->voiceButtonPressed();
  }
  void videoButtonPressed() override {
    if (auto screen = screen_.lock()) screen->videoButtonPressed();
  }

 private:
  std::weak_ptr<chat::VLChatViewController> screen_;
};

}  // namespace

// ---- the navigation stack ----

VLChatScreenPtr VLChatNavigationStack::screenFor(const std::shared_ptr<ui::ViewController>& controller) const {
  if (auto screen = std::dynamic_pointer_cast<VLChatScreen>(controller)) return screen;
  // Stand-ins whose controller has gone are dropped as they are met.
  std::erase_if(standIns_, [](const VLChatScreenPtr& s) {
    return !std::static_pointer_cast<OtherScreenStandIn>(s)->controller();
  });
  for (const VLChatScreenPtr& s : standIns_)
    if (std::static_pointer_cast<OtherScreenStandIn>(s)->controller() == controller) return s;
  standIns_.push_back(std::make_shared<OtherScreenStandIn>(controller));
  return standIns_.back();
}

std::shared_ptr<ui::ViewController> VLChatNavigationStack::controllerFor(const VLChatScreenPtr& screen) const {
  if (!screen) return nullptr;
  if (auto controller = std::dynamic_pointer_cast<ui::ViewController>(screen)) return controller;
  for (const VLChatScreenPtr& s : standIns_)
    if (s == screen) return std::static_pointer_cast<OtherScreenStandIn>(s)->controller();
  return nullptr;
}

std::vector<VLChatScreenPtr> VLChatNavigationStack::viewControllers() const {
  std::vector<VLChatScreenPtr> list;
  if (auto navigation = navigation_.lock())
    for (const auto& controller : navigation->viewControllers()) list.push_back(screenFor(controller));
  return list;
}

void VLChatNavigationStack::setViewControllers(std::vector<VLChatScreenPtr> screens) {
  auto navigation = navigation_.lock();
  if (!navigation) return;
  std::vector<std::shared_ptr<ui::ViewController>> list;
  for (const VLChatScreenPtr& screen : screens)
    if (auto controller = controllerFor(screen)) list.push_back(std::move(controller));
  navigation->setViewControllers(std::move(list), false);
}

void VLChatNavigationStack::popToViewController(const VLChatScreenPtr& screen, bool animated) {
  auto navigation = navigation_.lock();
  auto controller = controllerFor(screen);
  if (navigation && controller) navigation->popToViewController(controller, animated);
}

void VLChatNavigationStack::popToRoot(bool animated) {
  if (auto navigation = navigation_.lock()) navigation->popToRootViewController(animated);
}

void VLChatNavigationStack::push(const VLChatScreenPtr& screen, bool animated) {
  auto navigation = navigation_.lock();
  auto controller = controllerFor(screen);
  if (navigation && controller) navigation->pushViewController(controller, animated);
}

// ---- the provider ----

VLProgramChatScreens::VLProgramChatScreens() : seams_(defaultScreenSeams()) {}

VLProgramChatScreens& VLProgramChatScreens::shared() {
  static VLProgramChatScreens screens;
  return screens;
}

chat::VLChatScreenSeams VLProgramChatScreens::defaultScreenSeams() {
  chat::VLChatScreenSeams seams = chat::VLChatScreenSeams::defaults();
  seams.setAllowChatLandscape = [](bool allow) {
    VLApplication::setAllowChatLandscape(allow);
    if (allow) return;
    // The conversation is left: a phone turned for it comes back to what the
    // screen shown then allows, once the change of screens has finished.
    fnd::RunLoop::current().perform([] {
      // The delegate is looked up when the task runs, not when it is queued, and one that is not a
      // VLAppDelegate is ignored.
      if (auto delegate = std::dynamic_pointer_cast<VLAppDelegate>(base::applicationDelegate())) delegate->turnWithDevice();
    });
  };
  seams.signedInUserName = [] { return messaging::VLCredentialManagerKorvi::defaultManager()->userName(); };
  seams.sharedInputBar = []() -> std::shared_ptr<chat::VLChatInputBar> {
    if (!ui::Device::current().isPad()) return nullptr;
    auto container = ipad::KPChatsContainerViewController::sharedController();
    // Called for its effect, not its result: the container's view is loaded before its input bar
    // is asked for.
    container->view();
    return container->chatInputBar();
  };
  seams.makeCommOptions = [](chat::VLChatViewController& screen,
                             const model::VLIdentityPtr& identity) -> std::shared_ptr<ui::ViewController> {
    return ConversationMenu::create(screen, identity);
  };
  seams.placeCall = [](const std::string& remoteID, const std::optional<std::string>& localID, bool video) {
    auto manager = calls::VLMediaControllerDelegate::sharedDelegate();
    if (video) manager->makeVideoCallForUsingIdentity(remoteID, localID);
    else manager->makeVoiceCallForUsingIdentity(remoteID, localID);
  };
  seams.showContactDetails = showChatContactDetails;
  seams.showAddContact = showChatAddContact;
  return seams;
}

// Retargets the one main_ stack at the tab selected now and returns a pointer to it. The provider
// keeps ownership, and a pointer kept from an earlier call follows the later target too, so ask
// again instead of storing it. Null means no delegate, no tab bar or a selected tab that is not a
// navigation controller.
messaging::VLChatNavigation* VLProgramChatScreens::mainNavigation() {
  auto delegate = base::applicationDelegate();
  auto tabs = delegate ? delegate->tabBarController() : nullptr;
  auto navigation = tabs ? std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController()) : nullptr;
  if (!navigation) return nullptr;
  main_.setNavigation(navigation);
  return &main_;
}

namespace {

// Null without a delegate, without a split view, or when the detail side is not a navigation
// controller; removeAllChats passes that null on.
std::shared_ptr<ui::NavigationController> detailNavigationController() {
  auto delegate = base::applicationDelegate();
  auto split = delegate ? delegate->splitViewController() : nullptr;
  return split ? std::dynamic_pointer_cast<ui::NavigationController>(split->detail()) : nullptr;
}

}  // namespace

messaging::VLChatNavigation* VLProgramChatScreens::detailNavigation() {
  auto navigation = detailNavigationController();
  if (!navigation) return nullptr;
  detail_.setNavigation(navigation);
  return &detail_;
}

std::shared_ptr<messaging::VLChatsContainer> VLProgramChatScreens::sharedContainer() {
  if (!ui::Device::current().isPad()) return nullptr;
  return ipad::KPChatsContainerViewController::sharedController();
}

void VLProgramChatScreens::removeChat(const model::VLChatPtr& chat) {
  // Asked first, so that a removal goes to a container that is already there and does not bring
  // one up merely to take a chat out.
  if (ipad::KPChatsContainerViewController::hasSharedController())
    ipad::KPChatsContainerViewController::sharedController()->removeChat(chat);
}

void VLProgramChatScreens::removeAllChats() {
  ipad::KPChatsContainerViewController::popToWelcomeViewController(detailNavigationController());
}

VLChatScreenPtr VLProgramChatScreens::makeChatScreen(const model::VLChatPtr& chat, int32_t mode) {
  return chat::VLChatViewController::initWithChatUsingMode(chat, mode, seams_);
}

}  // namespace shell
