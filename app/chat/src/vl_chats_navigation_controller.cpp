#include "chat/vl_chat_notification_bar.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "model/vl_instant_message_document.h"
#include "ui/application.h"
#include "ui/tab_bar_controller.h"
#include "widgets/device_additions.h"

namespace chat {

namespace {

std::shared_ptr<VLChatsNavigationController>& sharedChatsNavigation() {
  static std::shared_ptr<VLChatsNavigationController> controller;
  return controller;
}

std::optional<VLChatsListSeams>& chatsListSeams() {
  static std::optional<VLChatsListSeams> seams;
  return seams;
}

std::shared_ptr<messaging::VLChatController> chatsTabChatController(const VLChatsTableViewController* list) {
  const VLChatsListSeams& seams = list ? list->seams() : *chatsListSeams();
  return seams.chatController ? seams.chatController() : messaging::VLChatController::sharedController();
}

}  // namespace

void VLChatsNavigationController::setSharedSeams(VLChatsListSeams seams) { chatsListSeams() = std::move(seams); }

VLChatsListSeams VLChatsNavigationController::sharedSeams() {
  return chatsListSeams() ? *chatsListSeams() : VLChatsListSeams::defaultSeams();
}

std::shared_ptr<VLChatsNavigationController> VLChatsNavigationController::sharedController() {
  auto& shared = sharedChatsNavigation();
  if (!shared) shared = create(VLChatsTableViewController::create(sharedSeams()));
  return shared;
}

bool VLChatsNavigationController::exists() { return sharedChatsNavigation() != nullptr; }

void VLChatsNavigationController::resetShared() { sharedChatsNavigation().reset(); }

std::shared_ptr<VLChatsNavigationController> VLChatsNavigationController::create(
    std::shared_ptr<VLChatsTableViewController> list) {
  auto controller = widgets::NavigationController::create<VLChatsNavigationController>(list);
  controller->list_ = std::move(list);
  controller->setTitle(fnd::localized("Messages"));
  controller->tabBarItem().setImage(ui::Image::named("messages-default.png"));
  controller->start();
  return controller;
}

VLChatsNavigationController::~VLChatsNavigationController() = default;

void VLChatsNavigationController::start() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLChatsNavigationController> weak =
      std::static_pointer_cast<VLChatsNavigationController>(shared_from_this());
  observers_.emplace_back(center, center.addObserver(kVLChatRequestNotification, nullptr, [weak](const fnd::Notification& n) {
    if (auto self = weak.lock()) self->displayRequestedChat(n);
  }));
  observers_.emplace_back(center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr,
                                                     [weak](const fnd::Notification& n) {
                                                       if (auto self = weak.lock()) self->updateUnreadChatsBadge(n);
                                                     }));
}

bool VLChatsNavigationController::needsKorviLogo() const { return widgets::isPad(); }

bool VLChatsNavigationController::isAddRequestList(const std::shared_ptr<ui::ViewController>& vc) const {
  const VLChatsListSeams& seams = list_ ? list_->seams() : *chatsListSeams();
  return vc && seams.isAddRequestList && seams.isAddRequestList(*vc);
}

void VLChatsNavigationController::bringChatToFront(const model::VLChatPtr& chat) {
  if (auto controller = chatsTabChatController(list_.get())) controller->bringChatToFront(chat);
}

void VLChatsNavigationController::updateUnreadChatsBadge(const fnd::Notification& note) {
  if (!fnd::RunLoop::isMainThread()) {
    std::weak_ptr<VLChatsNavigationController> weak =
        std::static_pointer_cast<VLChatsNavigationController>(shared_from_this());
    fnd::RunLoop::main().perform([weak, note] {
      if (auto self = weak.lock()) self->updateUnreadChatsBadge(note);
    });
    return;
  }
  const fnd::Value* value = note.userInfo.find("count");
  const int64_t count = value && value->asInteger() ? *value->asInteger() : 0;
  if (count > 0) {
    tabBarItem().setBadgeValue(std::to_string(count));
  } else {
    tabBarItem().setBadgeValue(std::nullopt);
  }
  ui::Application::shared().setApplicationIconBadgeNumber(static_cast<int>(count));
}

void VLChatsNavigationController::displayRequestedChat(const fnd::Notification& note) {
  auto controller = chatsTabChatController(list_.get());
  if (!controller) return;
  auto contact = std::dynamic_pointer_cast<model::VLContact>(note.object);
  if (contact) {
    if (auto chat = controller->chatWithContact(contact)) bringChatToFront(chat);
    return;
  }
  const fnd::Value* only = note.userInfo.find(kVLChatRequestAddRequestsOnly);
  if (only && only->asBool().value_or(false)) {
    auto tabs = tabBarController();
    auto self = shared_from_this();
    if (tabs && tabs->selectedViewController() == self) {
      if (!isAddRequestList(topViewController())) popToRootViewController(false);
    } else if (tabs) {
      if (auto selected = std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController())) {
        selected->popToRootViewController(true);
      }
      tabs->setSelectedIndex(kTabIndex);
    }
    if (list_) list_->showAddRequestList();
    return;
  }
  if (auto chat = gotoMostRecentChat()) bringChatToFront(chat);
}

model::VLChatPtr VLChatsNavigationController::gotoMostRecentChat() {
  auto controller = chatsTabChatController(list_.get());
  if (!controller) return nullptr;
  model::VLChatPtr best;
  double bestDate = 0;
  for (const auto& chat : controller->chats()) {
    if (chat->numberOfUnreadMessages() == 0) continue;
    const auto& messages = chat->instantMessages();
    model::VLInstantMessagePtr last = messages.empty() ? nullptr : messages.back();
    if (std::dynamic_pointer_cast<model::VLInstantMessageDocument>(last) || chat->authorizationRequest()) return chat;
    const double date = last ? last->date().secondsSince2001 : 0;
    if (!best || date > bestDate) {
      best = chat;
      bestDate = date;
    }
  }
  return best;
}

void VLChatsNavigationController::pushViewController(std::shared_ptr<ui::ViewController> vc, bool animated) {
  const bool chatScreen = std::dynamic_pointer_cast<VLChatViewController>(vc) != nullptr;
  widgets::NavigationController::pushViewController(std::move(vc), animated);
  if (chatScreen) {
    if (auto controller = chatsTabChatController(list_.get())) controller->updateUnreadMessageCount();
  }
}

std::shared_ptr<ui::ViewController> VLChatsNavigationController::popViewController(bool animated) {
  const auto& stack = viewControllers();
  if (stack.size() >= 3 && isAddRequestList(stack[stack.size() - 2])) {
    auto controller = chatsTabChatController(list_.get());
    if (!controller || controller->addBuddyRequestChats().empty()) {
      // The emptied inbox is skipped: back goes to the screen below it.
      auto top = stack.back();
      popToViewController(stack[stack.size() - 3], animated);
      return top;
    }
  }
  return widgets::NavigationController::popViewController(animated);
}

void VLChatsNavigationController::viewWillAppear(bool animated) {
  auto tabs = tabBarController();
  if (tabs && tabs->selectedIndex() != kTabIndex) {
    popToRootViewController(false);
    if (list_) list_->tableView()->setContentOffset({0, 0}, false);
  }
  widgets::NavigationController::viewWillAppear(animated);
}

void VLChatsNavigationController::viewWillDisappear(bool animated) {
  widgets::NavigationController::viewWillDisappear(animated);
}

}  // namespace chat
