// The tab slots the launch fills with the screens that exist.
#include <gtest/gtest.h>

#include "chat/vl_chats_table_view_controller.h"

#include "contacts/vl_contacts_table_view_controller.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "shell/app_delegate.h"

namespace shell {
namespace {

// Asks the delegate for the screen of each tab slot and checks its concrete type, its root screen
// and that a second request returns the same object. Slot 0 holds Contacts, 1 Messages and 3
// Settings, while slot 2 gives null. The three controllers are shared by the whole process, so the
// test resets each one after its checks.
TEST(LaunchTabs, TheContactsMessagesAndSettingsTabsHoldTheirScreensAndCallsStaysEmpty) {
  auto tab = VLAppDelegate::defaultSeams().tabScreen(0);
  auto contactsTab = std::dynamic_pointer_cast<contacts::VLContactsNavigationController>(tab);
  ASSERT_NE(contactsTab, nullptr);
  EXPECT_EQ(contactsTab->title(), "Contacts");
  EXPECT_EQ(contactsTab->topViewController(), contactsTab->contactsTableViewController());
  // The first request went through the seam and this one goes through the static function, so
  // pointer equality also shows that both routes reach one shared controller.
  EXPECT_EQ(VLAppDelegate::defaultTabScreen(0), tab) << "one Contacts tab for the process";
  EXPECT_EQ(VLAppDelegate::defaultTabScreen(2), nullptr);
  auto messagesTab = std::dynamic_pointer_cast<chat::VLChatsNavigationController>(VLAppDelegate::defaultTabScreen(1));
  ASSERT_NE(messagesTab, nullptr);
  EXPECT_EQ(messagesTab->title(), "Messages");
  EXPECT_EQ(messagesTab->topViewController(), messagesTab->chatsTableViewController());
  EXPECT_EQ(VLAppDelegate::defaultTabScreen(1), messagesTab) << "one Messages tab for the process";
  // The list hosts the shared availability bar.
  EXPECT_TRUE(chat::VLChatsNavigationController::sharedSeams().availabilityBarController);
  // The local pointer still holds the old controller; only the shared one is dropped here.
  chat::VLChatsNavigationController::resetShared();
  auto settingsTab = std::dynamic_pointer_cast<settings::VLSettingsTabNavigationController>(VLAppDelegate::defaultTabScreen(3));
  ASSERT_NE(settingsTab, nullptr);
  EXPECT_EQ(settingsTab->topViewController(), settingsTab->tableViewController());
  EXPECT_EQ(VLAppDelegate::defaultTabScreen(3), settingsTab) << "one Settings tab for the process";
  contacts::VLContactsNavigationController::resetShared();
  settings::VLSettingsTabNavigationController::resetShared();
}

}  // namespace
}  // namespace shell
