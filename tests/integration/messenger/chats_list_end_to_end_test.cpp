// The Messages tab end to end, as a person walks it after `make run`: the
// tab lists bob's conversation with his greeting and counts it on the tab's
// badge; erin's add request heads the list as "1 Add Requests" and the
// bar opens the inbox with her request; a tap on
// bob's row opens his conversation on the Messages tab and back returns to
// the list; edit mode deletes his row, and the archive forgets it.
#include <gtest/gtest.h>

#include "chat/kp_add_request_table_view_controller.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "end_to_end_fixture.h"
#include "messaging/vl_chat_controller.h"

namespace {

class ChatsListEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  using Json = messenger_double::Json;
  static std::shared_ptr<chat::VLChatsNavigationController> navigation() {
    return chat::VLChatsNavigationController::sharedController();
  }
  static std::shared_ptr<chat::VLChatsTableViewController> list() { return navigation()->chatsTableViewController(); }
  bool waitOn(const std::function<bool()>& done) {
    return waitFor([&] {
      driver_->advance(0.1);
      return done();
    });
  }
  // The row showing the conversation with the raw ID, or -1.
  static int rowOf(const std::string& rawID) {
    const auto& chats = list()->displayableChats();
    for (size_t i = 0; i < chats.size(); ++i)
      if (chats[i]->remoteIdentity() && chats[i]->remoteIdentity()->rawID() == rawID) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(ChatsListEndToEnd, TheMessagesTabListsOpensAndDeletesAsAPersonDoes) {
  run();
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs(); }));
  launch_->delegate()->selectTabIndex(chat::VLChatsNavigationController::kTabIndex);
  driver_->advance(0.5);
  auto table = list()->tableView();
  ASSERT_TRUE(waitOn([&] { return rowOf("bob") >= 0 && table->numberOfRows(0) > 0; })) << "bob's greeting";
  auto bobsCell = std::dynamic_pointer_cast<chat::VLChatTableCell>(table->cellForRow({0, rowOf("bob")}));
  ASSERT_TRUE(bobsCell);
  EXPECT_EQ(bobsCell->message(), "Hi there! Good to see you online.");
  EXPECT_TRUE(bobsCell->hasUnreadMessages());
  EXPECT_EQ(navigation()->tabBarItem().badgeValue(), std::optional<std::string>("1"));

  // Erin asks to be added: the list's header counts the request.
  messenger_->queueNotification("buddyAuthorize", Json{{"sender", "erin"},
                                                       {"network", "korvi"},
                                                       {"receiver", "ann"},
                                                       {"authState", 0},
                                                       {"fname", "Erin"},
                                                       {"lname", "Ek"},
                                                       {"msg", "Add me?"}});
  ASSERT_TRUE(waitOn([&] { return list()->addRequestInfoBar() != nullptr; })) << "erin's request";
  EXPECT_EQ(list()->addRequestInfoBar()->requestCount(), 1u);
  // A tap on the bar opens the inbox with erin's request; back is the list.
  ASSERT_TRUE(driver_->tap(*list()->addRequestInfoBar()));
  driver_->advance(0.6);
  auto inbox = std::dynamic_pointer_cast<chat::KPAddRequestTableViewController>(navigation()->topViewController());
  ASSERT_TRUE(inbox) << "the inbox";
  ASSERT_EQ(inbox->addBuddyChats().size(), 1u);
  auto erinsRow = std::dynamic_pointer_cast<chat::KPAddRequestTableViewCell>(inbox->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(erinsRow);
  EXPECT_EQ(erinsRow->nameLabel()->text(), "Erin Ek (erin)");
  EXPECT_EQ(erinsRow->messageLabel()->text(), "Add me?");
  EXPECT_TRUE(driver_->snapshot(testsupport::outputPath("chats_list_end_to_end_inbox.png")));
  navigation()->popViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), list());

  // A tap on bob's row opens his conversation on this tab; back is the list.
  ASSERT_TRUE(driver_->selectRow(*table, 0, rowOf("bob")));
  driver_->advance(0.6);
  auto screen = std::dynamic_pointer_cast<chat::VLChatViewController>(navigation()->topViewController());
  ASSERT_TRUE(screen) << "the conversation is pushed on the Messages tab";
  EXPECT_EQ(screen->chat()->remoteIdentity()->rawID(), "bob");
  ASSERT_TRUE(waitOn([&] { return screen->chat()->numberOfUnreadMessages() == 0; })) << "read";
  // Only erin's request is left unread.
  EXPECT_EQ(navigation()->tabBarItem().badgeValue(), std::optional<std::string>("1"));
  navigation()->popViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), list());
  EXPECT_FALSE(std::dynamic_pointer_cast<chat::VLChatTableCell>(table->cellForRow({0, rowOf("bob")}))->hasUnreadMessages());

  // Edit, delete bob's row: gone from the list and the controller.
  list()->toggleEditMode();
  driver_->advance(0.4);
  ASSERT_TRUE(driver_->commitEdit(*table, 0, rowOf("bob")));
  driver_->advance(0.6);
  EXPECT_EQ(rowOf("bob"), -1);
  for (const auto& chat : messaging::VLChatController::sharedController()->chats())
    EXPECT_FALSE(chat->remoteIdentity() && chat->remoteIdentity()->rawID() == "bob");
  EXPECT_TRUE(driver_->snapshot(testsupport::outputPath("chats_list_end_to_end.png")));
}

}  // namespace
