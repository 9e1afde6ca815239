// The screens that fill the tab slots: the Contacts tab holds the contact
// list, the Settings tab the settings table; the other tabs keep their
// placeholders until their screens exist.
#include "chat/vl_chat_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "shell/app_delegate.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "shell/features_manager.h"

namespace shell {

void VLAppDelegate::installContactScreenSeams() {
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
  contacts::VLContactsNavigationController::setSharedSeams(std::move(seams));
}

std::shared_ptr<ui::ViewController> VLAppDelegate::defaultTabScreen(int tab) {
  // The Settings tab on the phone, the settings popover's content on the tablet.
  if (tab == 3) return settings::VLSettingsTabNavigationController::sharedController();
  if (tab != 0) return nullptr;
  static const bool wired = [] {
    installContactScreenSeams();
    return true;
  }();
  (void)wired;
  return contacts::VLContactsNavigationController::sharedController();
}

}  // namespace shell
