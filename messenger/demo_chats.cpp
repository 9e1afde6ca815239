// The demo's walk through the Messages tab: the list with bob's
// conversation and erin's add request, the inbox, her conversation and
// Accept, and her thanks; a new message to sam, who is no buddy, and his
// conversation, its contact options, an abuse report about him ("Spam",
// Send) and the confirmation that offers to ignore him; edit mode, and his
// conversation's row deleted when the walk made it (never a conversation the
// user had before).
// A step that finds its screen missing says so and the walk goes on.
#include <algorithm>
#include <vector>

#include "chat/kp_add_request_table_view_controller.h"
#include "chat/vl_chat_input_bar.h"
#include "chat/vl_chat_view.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "chat/vl_instant_message_envelope_view.h"
#include "chat/vl_report_abuse_view_controller.h"
#include "demo.h"
#include "ui/action_sheet.h"

namespace messenger {

namespace {

// Someone who is no buddy: reporting him is confirmed with the offer to ignore him.
constexpr const char* kStranger = "sam";
// What erin says once she has been added.
constexpr const char* kErinsThanks = "Thank you!";
// What the new message to the stranger says.
constexpr const char* kStrangersLine = "Hello, who is this?";

std::shared_ptr<chat::VLChatsNavigationController> demoMessagesTab() {
  return chat::VLChatsNavigationController::sharedController();
}

template <class Screen>
std::shared_ptr<Screen> demoTopScreen() {
  return std::dynamic_pointer_cast<Screen>(demoMessagesTab()->topViewController());
}

std::shared_ptr<chat::KPInstantMessageAddRequestEnvelopeView> demoRequestEnvelope(chat::VLChatViewController& screen) {
  for (const auto& view : screen.chatView()->subviews())
    if (auto envelope = std::dynamic_pointer_cast<chat::KPInstantMessageAddRequestEnvelopeView>(view)) return envelope;
  return nullptr;
}

// The shown sheet's button with the title, or -1.
int demoSheetButton(const ui::ActionSheet& sheet, const std::string& title) {
  for (int i = 0; i < sheet.numberOfButtons(); ++i)
    if (sheet.buttonTitleAtIndex(i) == title) return i;
  return -1;
}

}  // namespace

Demo::Stage Demo::walkMessages() {
  launch_.delegate()->selectTabIndex(chat::VLChatsNavigationController::kTabIndex);
  driver_.advance(0.6);
  picture("25-messages.png");
  auto table = demoMessagesTab()->chatsTableViewController()->tableView();
  if (table->numberOfRows(0) == 0) {
    say_("demo: the Messages tab lists no conversation");
    return Stage::Settings;
  }
  return acceptAddRequest() ? Stage::ErinThanked : walkNewMessageAndReport();
}

// The bar over the list opens the inbox, erin's row her conversation, and
// Accept makes her a buddy; false (said why) when it could not be accepted.
bool Demo::acceptAddRequest() {
  auto list = demoMessagesTab()->chatsTableViewController();
  auto bar = list->addRequestInfoBar();
  if (!bar) {
    say_("demo: no add request came");
    return false;
  }
  driver_.tap(*bar);
  driver_.advance(0.6);
  picture("26-add-requests.png");
  auto inbox = demoTopScreen<chat::KPAddRequestTableViewController>();
  if (!inbox || inbox->addBuddyChats().empty()) {
    say_("demo: the inbox did not open");
    demoMessagesTab()->popToRootViewController(false);
    return false;
  }
  driver_.selectRow(*inbox->tableView(), 0, 0);
  driver_.advance(0.6);
  auto screen = demoTopScreen<chat::VLChatViewController>();
  auto envelope = screen ? demoRequestEnvelope(*screen) : nullptr;
  picture("27-erin-request.png");
  if (!envelope) {
    say_("demo: erin's request did not open");
    demoMessagesTab()->popToRootViewController(false);
    return false;
  }
  driver_.tap(*envelope->acceptButton());
  return true;
}

bool Demo::erinThanked() {
  driver_.runUntilIdle();
  for (const std::string& text : driver_.visibleTexts())
    if (text.find(kErinsThanks) != std::string::npos) return true;
  return false;
}

// erin's page once she has answered being added; back to the list.
void Demo::showErinThanked() {
  if (!erinThanked()) say_("demo: erin did not answer being added");
  picture("28-erin-accepted.png");
  demoMessagesTab()->popToRootViewController(true);
  driver_.advance(0.6);
}

namespace {

// The row of the conversation among the list's rows, or -1.
int demoRowOf(chat::VLChatsTableViewController& list, const model::VLChatPtr& chat) {
  const auto& rows = list.displayableChats();
  const auto at = std::find(rows.begin(), rows.end(), chat);
  return chat && at != rows.end() ? static_cast<int>(at - rows.begin()) : -1;
}

}  // namespace

// Compose: a stranger's ID, return: his conversation; then an abuse report
// about him; edit mode and his conversation's row deleted, when this walk
// made the conversation.
Demo::Stage Demo::walkNewMessageAndReport() {
  auto list = demoMessagesTab()->chatsTableViewController();
  auto table = list->tableView();
  const std::vector<model::VLChatPtr> before = list->displayableChats();
  model::VLChatPtr made;
  list->addChat();
  driver_.advance(0.6);
  driver_.type(kStranger);
  driver_.advance(0.3);
  picture("29-new-message.png");
  driver_.pressReturn();
  driver_.advance(0.8);
  auto strangers = demoTopScreen<chat::VLChatViewController>();
  if (strangers) {
    // A line to him: his conversation holds something, so the list shows it.
    driver_.tap(*strangers->inputBar()->textInput());
    driver_.advance(0.3);
    driver_.type(kStrangersLine);
    driver_.pressReturn();
    driver_.advance(0.8);
  }
  picture("30-stranger-conversation.png");
  if (strangers) {
    if (std::find(before.begin(), before.end(), strangers->chat()) == before.end()) made = strangers->chat();
    reportAbuseAbout(*strangers);
  } else
    say_(std::string("demo: ") + kStranger + "'s conversation did not open");
  demoMessagesTab()->popToRootViewController(true);
  driver_.advance(0.6);
  list->toggleEditMode();
  driver_.advance(0.4);
  picture("36-messages-editing.png");
  const int row = demoRowOf(*list, made);
  if (row < 0)
    say_(std::string("demo: no conversation of this walk with ") + kStranger + " to delete");
  else if (!driver_.commitEdit(*table, 0, row))
    say_("demo: the conversation's row could not be deleted");
  driver_.advance(0.6);
  picture("37-row-deleted.png");
  if (table->isEditing()) list->toggleEditMode();
  return Stage::Settings;
}

// The contact options, Report Abuse, the category "Spam", Send.
void Demo::reportAbuseAbout(chat::VLChatViewController& screen) {
  auto options = screen.navigationItem()->rightBarButtonItem();
  if (options) options->sendAction();
  driver_.advance(0.3);
  picture("31-contact-options.png");
  auto sheets = ui::ActionSheet::visibleSheets();
  const int report = sheets.size() == 1 ? demoSheetButton(*sheets[0], "Report Abuse") : -1;
  if (report < 0) {
    say_("demo: the contact options did not offer Report Abuse");
    for (const auto& sheet : sheets) sheet->clickButtonAtIndex(sheet->cancelButtonIndex());
    return;
  }
  sheets[0]->clickButtonAtIndex(report);
  driver_.advance(0.6);
  picture("32-report-abuse.png");
  auto form = demoTopScreen<chat::VLReportAbuseViewController>();
  if (!form) {
    say_("demo: the abuse form did not open");
    return;
  }
  driver_.selectRow(*form->tableView(), 1, 0);
  driver_.advance(0.6);
  if (auto categories = demoTopScreen<chat::VLAbuseCategoriesViewController>()) {
    driver_.selectRow(*categories->tableView(), 0, 1);
    driver_.advance(0.3);
    picture("33-abuse-categories.png");
    demoMessagesTab()->popViewController(true);
    driver_.advance(0.6);
  }
  picture("34-abuse-spam.png");
  if (auto send = form->navigationItem()->rightBarButtonItem()) send->sendAction();
  driver_.advance(0.6);
  picture("35-abuse-report-sent.png");
  // The confirmation offers to ignore him: not now.
  auto alert = driver_.alert();
  if (!alert || alert->title() != "Abuse Report Sent") {
    say_("demo: the report was not confirmed");
    return;
  }
  driver_.clickAlertButton("No");
  driver_.advance(0.6);
}

}  // namespace messenger
