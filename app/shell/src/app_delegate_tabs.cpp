// The screens that fill the tab slots: the Contacts tab holds the contact
// list, the Settings tab the settings table; the other tabs keep their
// placeholders until their screens exist.
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "shell/app_delegate.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "shell/features_manager.h"

namespace shell {

namespace {
VLAppDelegate::CallActions& contactCallActions() {
  static VLAppDelegate::CallActions actions;
  return actions;
}
}  // namespace

void VLAppDelegate::setCallActions(CallActions actions) { contactCallActions() = std::move(actions); }

void VLAppDelegate::installContactScreenSeams() {
  // The bar's picture opens the my-status screen of the contact screens.
  widgets::VLAvailabilityBarController::setSharedSeams(contacts::availabilityBarSeamsWithMyStatusScreen());
  contacts::VLContactScreenSeams seams = contacts::VLContactScreenSeams::defaultSeams();
  // The list turns to landscape only when the application allows it.
  seams.allowChatLandscape = [] { return VLApplication::allowChatLandscape(); };
  // Calls to phone numbers follow the features the content service grants.
  seams.remoteFeatures = [] { return static_cast<uint64_t>(VLFeaturesManager::sharedManager()->features()); };
  // The list's SMS button opens the row's conversation, then turns the shown
  // conversation screen to SMS.
  seams.switchShownChatToSMS = [] {
    if (auto screen = chat::VLChatViewController::currentController()) screen->smsButtonPressed();
  };
  // The compose button opens the new-message screen over the Contacts tab;
  // the conversation list answers its choice.
  seams.showNewMessage = [] {
    auto contactsTab = contacts::VLContactsNavigationController::sharedController();
    auto list = chat::VLChatsNavigationController::sharedController()->chatsTableViewController();
    auto top = contactsTab->topViewController();
    widgets::PushSender sender;
    if (top) sender.barItem = top->navigationItem()->rightBarButtonItem();
    list->presentNewMessageFrom(*contactsTab, sender);
  };
  seams.makeVoiceCallFor = contactCallActions().makeVoiceCallFor;
  seams.makeVideoCallFor = contactCallActions().makeVideoCallFor;
  contacts::VLContactsNavigationController::setSharedSeams(std::move(seams));
}

void VLAppDelegate::installChatsListSeams() {
  chat::VLChatsListSeams seams = chat::VLChatsListSeams::defaultSeams();
  chat::VLChatsTableViewController::setAllowLandscape([] { return VLApplication::allowChatLandscape(); });
  chat::VLChatsNavigationController::setSharedSeams(std::move(seams));
}

std::shared_ptr<ui::ViewController> VLAppDelegate::defaultTabScreen(int tab) {
  // The Settings tab on the phone, the settings popover's content on the tablet.
  if (tab == 3) return settings::VLSettingsTabNavigationController::sharedController();
  if (tab == 1) {
    static const bool chatsWired = [] {
      installChatsListSeams();
      return true;
    }();
    (void)chatsWired;
    return chat::VLChatsNavigationController::sharedController();
  }
  if (tab != 0) return nullptr;
  static const bool wired = [] {
    installContactScreenSeams();
    return true;
  }();
  (void)wired;
  return contacts::VLContactsNavigationController::sharedController();
}

}  // namespace shell
