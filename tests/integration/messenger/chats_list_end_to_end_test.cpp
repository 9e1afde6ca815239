// The Messages tab end to end, as a person walks it after `make run`: the
// tab lists bob's conversation with his greeting and counts it on the tab's
// badge; erin's add request (the double's demo script) heads the list as
// "1 Add Requests" and the bar opens the inbox with her request, her row
// her conversation, whose "Add to Contact List" presents the add screen for
// her and whose Accept makes her a buddy in "Friends" on the service and
// leaves her page titled with her name, her request's words on it; a tap
// on bob's row opens his conversation, whose "Contact Details" pushes his
// details; a new message to "dave" opens his conversation, whose Report
// Abuse sends a spam report the double records; edit mode deletes bob's
// row, and the archive forgets it.
#include <gtest/gtest.h>

#include "chat/kp_add_request_table_view_controller.h"
#include "chat/vl_chat_view.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_instant_message_envelope_view.h"
#include "chat/vl_report_abuse_view_controller.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "ui/action_sheet.h"
#include "ui/keyboard.h"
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
  // The row showing the conversation with the raw ID, or -1.
  static int rowOf(const std::string& rawID) {
    const auto& chats = list()->displayableChats();
    for (size_t i = 0; i < chats.size(); ++i)
      if (chats[i]->remoteIdentity() && chats[i]->remoteIdentity()->rawID() == rawID) return static_cast<int>(i);
    return -1;
  }
  // The conversation screen on top of the Messages tab.
  static std::shared_ptr<chat::VLChatViewController> shownConversation() {
    return std::dynamic_pointer_cast<chat::VLChatViewController>(navigation()->topViewController());
  }
  // The phone's contact-options button of the screen, then the choice with the title.
  static bool chooseContactOption(chat::VLChatViewController& screen, const std::string& title) {
    auto button = screen.navigationItem()->rightBarButtonItem();
    if (!button || !button->sendAction()) return false;
    auto sheets = ui::ActionSheet::visibleSheets();
    if (sheets.size() != 1) return false;
    for (int i = 0; i < sheets[0]->numberOfButtons(); ++i) {
      if (sheets[0]->buttonTitleAtIndex(i) != title) continue;
      sheets[0]->clickButtonAtIndex(i);
      return true;
    }
    return false;
  }
  // The add request's envelope in the conversation's message area.
  static std::shared_ptr<chat::KPInstantMessageAddRequestEnvelopeView> requestEnvelope(chat::VLChatViewController& screen) {
    for (const auto& view : screen.chatView()->subviews())
      if (auto envelope = std::dynamic_pointer_cast<chat::KPInstantMessageAddRequestEnvelopeView>(view)) return envelope;
    return nullptr;
  }
  bool erinIsAFriend() const {
    for (const auto& buddy : messenger_->buddies())
      if (buddy.id == "erin") return buddy.groups == std::vector<std::string>{"Friends"};
    return false;
  }
};

TEST_F(ChatsListEndToEnd, TheMessagesTabListsOpensAndDeletesAsAPersonDoes) {
  // make run's double: erin asks to be added after the log-in.
  messenger_double::DemoScript script;
  script.addRequest = messenger_double::DemoScript::erinsRequest();
  messenger_->playDemo(script);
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

  // Erin asked to be added after the log-in: the list's header counts the request.
  ASSERT_TRUE(waitOn([&] { return list()->addRequestInfoBar() != nullptr; })) << "erin's request";
  EXPECT_EQ(list()->addRequestInfoBar()->requestCount(), 1u);
  EXPECT_EQ(list()->addRequestInfoBar()->accessibilityLabel(), "1 Add Requests");
  // Bob's greeting and erin's request are unread.
  EXPECT_EQ(navigation()->tabBarItem().badgeValue(), std::optional<std::string>("2"));
  EXPECT_TRUE(driver_->snapshot(testsupport::outputPath("chats_list_end_to_end_requests.png")));
  // A tap on the bar opens the inbox with erin's request.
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
  // Her row opens her conversation with the request.
  ASSERT_TRUE(driver_->selectRow(*inbox->tableView(), 0, 0));
  driver_->advance(0.6);
  auto erins = shownConversation();
  ASSERT_TRUE(erins) << "erin's conversation";
  EXPECT_EQ(erins->chat()->remoteIdentity()->rawID(), "erin");
  ASSERT_TRUE(requestEnvelope(*erins)) << "her request in the conversation";
  {
    // Titled with her name as her request gives it, not her ID, at once;
    // nothing can be written before an answer, so the keyboard stays down.
    std::vector<std::string> drawn;
    for (const auto& text : driver_->drawnTexts()) drawn.push_back(text.text);
    const std::string listing = ui::TestDriver::textListing(driver_->drawnTexts());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "Erin"), drawn.end()) << listing;
    EXPECT_EQ(std::find(drawn.begin(), drawn.end(), "erin"), drawn.end()) << listing;
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    EXPECT_EQ(std::find(drawn.begin(), drawn.end(), "space"), drawn.end()) << "the keyboard drawn: " << listing;
    EXPECT_TRUE(driver_->snapshot(testsupport::outputPath("chats_list_end_to_end_erins_request.png")));
  }
  // "Add to Contact List": the add screen for her, presented by the Messages tab.
  ASSERT_TRUE(chooseContactOption(*erins, "Add to Contact List"));
  driver_->advance(0.6);
  auto adding = std::dynamic_pointer_cast<contacts::VLAddContactNavigationController>(navigation()->modalViewController());
  ASSERT_TRUE(adding) << "the add screen";
  auto addDetails = adding->contactDetailsViewController();
  EXPECT_EQ(addDetails->mode(), contacts::kVLContactDetailsModeAdd);
  ASSERT_TRUE(addDetails->currentContact());
  ASSERT_TRUE(addDetails->currentContact()->KIMAccount());
  EXPECT_EQ(addDetails->currentContact()->KIMAccount()->rawID(), "erin");
  addDetails->navigationItem()->leftBarButtonItem()->sendAction();
  driver_->advance(0.6);
  EXPECT_FALSE(navigation()->modalViewController()) << "Cancel closes it";
  // Accept: erin becomes a buddy in "Friends" on the service.
  erins = shownConversation();
  ASSERT_TRUE(erins);
  auto envelope = requestEnvelope(*erins);
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(driver_->tap(*envelope->acceptButton()));
  // At once, before anything more comes from the service: the page names
  // her as her new contact does and goes on from her request's words.
  driver_->advance(0.3);
  auto erinsTitle = std::dynamic_pointer_cast<chat::VLChatNavBarTitleView>(erins->navigationItem()->titleView());
  ASSERT_TRUE(erinsTitle);
  EXPECT_EQ(erinsTitle->title(), "Erin");
  EXPECT_FALSE(requestEnvelope(*erins)) << "the request answered";
  EXPECT_TRUE(std::any_of(erins->chat()->instantMessages().begin(), erins->chat()->instantMessages().end(),
                          [](const model::VLInstantMessagePtr& m) {
                            return m && !m->isLocal() && m->text() == "Add me?";
                          }))
      << "her words stay in the conversation";
  std::vector<std::string> drawn;
  for (const auto& text : driver_->drawnTexts()) drawn.push_back(text.text);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), "Add me?"), drawn.end()) << "shown on her page";
  EXPECT_EQ(erins->chat()->numberOfUnreadMessages(), 0u);
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return erinIsAFriend();
  })) << "the double has erin in Friends";
  EXPECT_TRUE(driver_->snapshot(testsupport::outputPath("chats_list_end_to_end_accepted.png")));
  navigation()->popToRootViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), list());
  ASSERT_TRUE(waitOn([&] { return list()->addRequestInfoBar() == nullptr; })) << "no request left";

  // A tap on bob's row opens his conversation on this tab; back is the list.
  ASSERT_TRUE(driver_->selectRow(*table, 0, rowOf("bob")));
  driver_->advance(0.6);
  auto screen = std::dynamic_pointer_cast<chat::VLChatViewController>(navigation()->topViewController());
  ASSERT_TRUE(screen) << "the conversation is pushed on the Messages tab";
  EXPECT_EQ(screen->chat()->remoteIdentity()->rawID(), "bob");
  ASSERT_TRUE(waitOn([&] { return screen->chat()->numberOfUnreadMessages() == 0; })) << "read";
  // "Contact Details" pushes bob's details on this tab; back is his conversation.
  ASSERT_TRUE(chooseContactOption(*screen, "Contact Details"));
  driver_->advance(0.6);
  auto details = std::dynamic_pointer_cast<contacts::VLContactDetailsViewController>(navigation()->topViewController());
  ASSERT_TRUE(details) << "bob's details";
  ASSERT_TRUE(details->currentContact() && details->currentContact()->KIMAccount());
  EXPECT_EQ(details->currentContact()->KIMAccount()->rawID(), "bob");
  navigation()->popViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), screen);
  navigation()->popViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), list());
  EXPECT_FALSE(std::dynamic_pointer_cast<chat::VLChatTableCell>(table->cellForRow({0, rowOf("bob")}))->hasUnreadMessages());

  // Compose, "dave", return: his conversation; Report Abuse, "Spam", Send.
  list()->addChat();
  driver_->advance(0.6);
  driver_->type("dave");
  driver_->advance(0.3);
  driver_->pressReturn();
  driver_->advance(0.8);
  auto daves = shownConversation();
  ASSERT_TRUE(daves) << "dave's conversation";
  EXPECT_EQ(daves->chat()->remoteIdentity()->rawID(), "dave");
  ASSERT_TRUE(chooseContactOption(*daves, "Report Abuse"));
  driver_->advance(0.6);
  auto form = std::dynamic_pointer_cast<chat::VLReportAbuseViewController>(navigation()->topViewController());
  ASSERT_TRUE(form) << "the abuse form";
  ASSERT_TRUE(driver_->selectRow(*form->tableView(), 1, 0));
  driver_->advance(0.6);
  auto categories = std::dynamic_pointer_cast<chat::VLAbuseCategoriesViewController>(navigation()->topViewController());
  ASSERT_TRUE(categories) << "the categories";
  ASSERT_TRUE(driver_->selectRow(*categories->tableView(), 0, 1));
  navigation()->popViewController(true);
  driver_->advance(0.6);
  EXPECT_EQ(form->category(), 1) << "Spam";
  ASSERT_TRUE(form->navigationItem()->rightBarButtonItem()->sendAction());
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return !messenger_->abuseReports().empty();
  })) << "the report reaches the double";
  const auto report = messenger_->abuseReports().front();
  EXPECT_EQ(report.method, "POST");
  EXPECT_EQ(report.path, "/app/abuse/1.0/report");
  EXPECT_EQ(report.queryValues("c"), std::vector<std::string>{messenger_->options().crumb});
  EXPECT_EQ(report.body.rfind("entity-type=person&entity-id=dave&", 0), 0u) << report.body;
  EXPECT_NE(report.body.find("&category=spam&"), std::string::npos) << report.body;
  driver_->advance(0.6);
  EXPECT_EQ(navigation()->topViewController(), daves) << "dave is a buddy: the form closes without the ignore offer";
  navigation()->popToRootViewController(true);
  driver_->advance(0.6);
  ASSERT_EQ(navigation()->topViewController(), list());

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
