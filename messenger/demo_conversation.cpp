// The headless demo's walk through bob's conversation: his row tapped opens
// it with his greeting; his photo offer is accepted, the photo fetched over
// the file relay and opened in the media viewer; "hello" typed and sent,
// his reply awaited; the network button turns the conversation to SMS and a
// text goes to his mobile. bob offers his photo once to the account: a run
// on a kept home finds the photo of an earlier run in the conversation and
// shows that one. Each step leaves a PNG; a step whose wait runs out says so
// and the walk goes on without it.
#include "chat/vl_chat_media_viewer.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_instant_message_view.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "demo.h"
#include "model/vl_instant_message_document.h"

namespace messenger {

namespace {

constexpr const char* kDemoGreeter = "bob";
constexpr const char* kDemoText = "hello";
constexpr const char* kDemoSMS = "On my way";

std::shared_ptr<chat::VLChatViewController> demoConversation(const std::shared_ptr<ui::ViewController>& screen) {
  return std::dynamic_pointer_cast<chat::VLChatViewController>(screen);
}

// Takes the first photo message in list order whose image is loaded. Neither sender nor transfer
// status is looked at, so this test is looser than the one in holdsReceivedPhoto.
std::shared_ptr<model::VLInstantMessagePhoto> demoPhoto(const chat::VLChatViewController& screen) {
  if (!screen.chat()) return nullptr;
  for (const auto& message : screen.chat()->instantMessages())
    if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message); photo && photo->image())
      return photo;
  return nullptr;
}

}  // namespace

// Counts only a finished download sent by the partner; an offer still pending or half fetched does
// not count. The tablet walk uses it too, to word its note when no offer came.
bool Demo::holdsReceivedPhoto(const model::VLChatPtr& chat, const std::string& partner) {
  if (!chat) return false;
  for (const auto& message : chat->instantMessages()) {
    auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message);
    if (photo && photo->isDownload() && photo->sender() && photo->sender()->rawID() == partner &&
        photo->status() == model::VLInstantMessageDocument::kStatusComplete)
      return true;
  }
  return false;
}

// Returns Done when there is no contact list at all, but Settings when only the conversation
// failed to open, so the later walks still run. A missing row is not reported here: nothing is
// selected, and the cast of the top screen below fails instead.
Demo::Stage Demo::openConversation() {
  if (!contacts::VLContactsNavigationController::exists()) return Stage::Done;
  auto navigation = contacts::VLContactsNavigationController::sharedController();
  auto table = navigation->contactsTableViewController()->tableView();
  for (const auto& cell : table->visibleCells()) {
    auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
    if (!row || !row->identity() || row->identity()->rawID() != kDemoGreeter) continue;
    if (auto at = table->indexPathForCell(*row)) driver_.selectRow(*table, at->section, at->row);
    break;
  }
  driver_.advance(0.6);
  auto screen = demoConversation(navigation->topViewController());
  if (!screen) {
    say_("demo: bob's conversation did not open; the walk through the conversation stops");
    return Stage::Settings;
  }
  conversation_ = screen;
  // Must be read before the offer is accepted, since afterwards a photo fetched in this run would
  // look the same as a kept one.
  photoOfEarlierRun_ = holdsReceivedPhoto(screen->chat(), kDemoGreeter);
  picture("17-conversation.png");
  return Stage::OfferAsked;
}

// Both outcomes lead to PhotoReceived, because a photo kept from an earlier run satisfies
// photoArrived just as a new one does. The title check leaves any other alert unanswered.
Demo::Stage Demo::answerOffer() {
  auto alert = driver_.alert();
  if (!alert || alert->title() != "Incoming File Transfer") {
    say_(photoOfEarlierRun_ ? "demo: bob's photo came in an earlier run" : "demo: no file offer came");
    return Stage::PhotoReceived;
  }
  picture("18-file-offer.png");
  driver_.clickAlertButton("Accept");
  return Stage::PhotoReceived;
}

bool Demo::photoArrived() const {
  auto screen = demoConversation(conversation_);
  return screen && demoPhoto(*screen);
}

Demo::Stage Demo::showPhoto() {
  auto screen = demoConversation(conversation_);
  if (!screen) return Stage::Settings;
  if (auto photo = demoPhoto(*screen)) {
    screen->chatView()->scrollToNewContent();
    driver_.advance(0.5);
    picture("19-photo-received.png");
    // A photo without a bubble view is not tapped; the viewer check below then fails and reports
    // it.
    if (auto bubble = screen->chatView()->viewForInstantMessage(photo)) driver_.tap(*bubble);
    driver_.advance(0.6);
    if (std::dynamic_pointer_cast<chat::VLChatMediaPlayerViewController>(screen->navigationController()
                                                                              ? screen->navigationController()->topViewController()
                                                                              : nullptr)) {
      picture("20-media-viewer.png");
      driver_.tapText("Done");
      driver_.advance(0.6);
    } else {
      say_("demo: the photo did not open");
    }
  } else {
    say_("demo: no photo came");
  }
  // "hello", sent with the Send key.
  driver_.tap(*screen->inputBar()->textInput());
  driver_.advance(0.4);
  driver_.type(kDemoText);
  picture("21-hello-typed.png");
  // A kept home may already hold a "hello", so finding one after Return proves nothing. The newest
  // one is remembered first, and only a different message object counts as sent; two nulls also
  // compare equal and mean not sent.
  const model::VLInstantMessagePtr before = lastSentByUser(screen->chat(), kDemoText, kDemoGreeter);
  driver_.pressReturn();
  driver_.runUntilIdle();
  hello_ = lastSentByUser(screen->chat(), kDemoText, kDemoGreeter);
  if (hello_ == before) {
    // With hello_ empty, answeredAfter stays false, so an old reply is not taken for an answer to
    // a message that never went out.
    hello_.reset();
    say_("demo: \"hello\" was not sent");
  }
  return Stage::ReplyShown;
}

// Searches from the newest message back, and takes any sender other than the partner for the user.
// For hello (user), hi (bob), hello (user) it returns the third message.
model::VLInstantMessagePtr Demo::lastSentByUser(const model::VLChatPtr& chat, const std::string& text,
                                                const std::string& partner) {
  if (!chat) return nullptr;
  const auto& messages = chat->instantMessages();
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (*it && (*it)->sender() && (*it)->text() == text && (*it)->sender()->rawID() != partner) return *it;
  return nullptr;
}

// Compares message objects, not texts, to find the starting point. For hello A, reply, hello B
// with B as said, it is false until the partner's next message is listed after B.
bool Demo::answeredAfter(const model::VLChatPtr& chat, const model::VLInstantMessagePtr& said,
                         const std::string& partner) {
  if (!chat || !said) return false;
  bool after = false;
  for (const auto& message : chat->instantMessages()) {
    if (message == said) after = true;
    else if (after && message && message->sender() && message->sender()->rawID() == partner) return true;
  }
  return false;
}

bool Demo::replyArrived() const {
  auto screen = demoConversation(conversation_);
  return screen && answeredAfter(screen->chat(), hello_, kDemoGreeter);
}

// A missing reply is only reported and does not hold back the SMS. The walk goes to Messages after
// the text, or to Settings if the conversation is gone or the network did not change.
Demo::Stage Demo::sendSMS() {
  auto screen = demoConversation(conversation_);
  if (!screen) return Stage::Settings;
  if (!replyArrived()) say_("demo: bob did not answer");
  driver_.advance(0.5);
  picture("22-reply.png");
  auto bar = screen->inputBar();
  driver_.tap(*bar->networkButton());
  driver_.advance(0.4);
  // Checked before typing, so that the text cannot go out over the network that was selected
  // before.
  if (bar->selectedNetwork() != chat::kVLChatNetworkSMS) {
    say_("demo: the conversation did not turn to SMS");
    return Stage::Settings;
  }
  driver_.tap(*bar->textInput());
  driver_.type(kDemoSMS);
  driver_.advance(0.4);
  picture("23-sms-typed.png");
  driver_.pressReturn();
  driver_.advance(1);
  picture("24-sms-sent.png");
  return Stage::Messages;
}

}  // namespace messenger
