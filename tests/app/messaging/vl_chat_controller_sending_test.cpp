// Sending, parsed content, acknowledgement, errors, failed messages and the
// own status of the chat controller.
#include "messaging/vl_chat_controller.h"

#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "model/vl_data_cache_contacts.h"
#include "support/chat_fixture.h"

namespace messaging {
namespace {

using model::VLChatPtr;
using model::VLInstantMessagePtr;
using testing::kim;
using testing::mobile;

// A conversation screen that records the errors it is handed.
class ErrorScreen : public model::VLChatDelegate {
 public:
  void handleError(const fnd::ErrorPtr& error) override { errors.push_back(error); }
  void didUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override {}
  bool willUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override { return true; }
  void didUpdateLocalIdentityTo(const model::VLIdentityPtr&) override {}
  bool willUpdateLocalIdentityTo(const model::VLIdentityPtr&) override { return true; }
  void displayDocumentForMessageFromPoint(const model::VLInstantMessagePtr&, ui::Point) override {}
  void chatDidReceiveDismissAuthorizationRequestWithStatus(model::VLChat&, const model::VLInstantMessageAuthorizationPtr&,
                                                           int32_t) override {}
  void chatDidReceiveAuthorizationRequest(model::VLChat&, const model::VLInstantMessageAuthorizationPtr&) override {}
  void chatDidReceiveFileTransferInvite(model::VLChat&, const model::VLInstantMessageDocumentPtr&) override {}
  void chatDidAddMessage(model::VLChat&, const model::VLInstantMessagePtr&) override {}
  std::vector<fnd::ErrorPtr> errors;
};

class ChatSendingTest : public testing::ChatControllerTest {
 protected:
  VLChatPtr bobChat() { return controller->chatWithIdentity(kim("bob")); }
  std::vector<std::string> texts(const VLChatPtr& chat) {
    std::vector<std::string> out;
    for (const auto& m : chat->instantMessages()) out.push_back(m ? m->text() : "(placeholder)");
    return out;
  }
};

TEST_F(ChatSendingTest, TextGoesToTheConnectorAndTheChat) {
  VLChatPtr chat = bobChat();
  controller->sendMessageTextForChatAsSMS("hi", chat, false);
  controller->sendMessageTextForChatAsSMS("<ding>", chat, false);
  ASSERT_EQ(backend.sent.size(), 2u);
  EXPECT_EQ(backend.sent[0]->recipient()->rawID(), "bob");
  EXPECT_EQ(backend.sent[0]->sender()->rawID(), "ann");
  EXPECT_TRUE(backend.sent[0]->isLocal());
  EXPECT_EQ(texts(chat), (std::vector<std::string>{"hi", "<ding>"}));
  EXPECT_EQ(controller->chats().front(), chat);
  const auto& buzz = chat->instantMessages()[1]->attributes();
  ASSERT_EQ(buzz.size(), 1u);
  EXPECT_EQ(buzz[0].get(model::VLIMAttributeTitle).toString(), "<ding>");
  EXPECT_EQ(buzz[0].get(model::VLIMAttributeSourceLength).toInteger(), 6);
}

TEST_F(ChatSendingTest, RecipientRules) {
  // SMS: the first mobile number of the contact; none without one.
  contact(kim("cy"), {mobile("+15551111", "home"), mobile("+15552222")});
  VLChatPtr cy = controller->chatWithIdentity(kim("cy"));
  controller->sendMessageTextForChatAsSMS("sms", cy, true);
  ASSERT_EQ(backend.sent.size(), 1u);
  EXPECT_EQ(backend.sent[0]->recipient()->rawID(), mobile("+15552222")->rawID());
  EXPECT_EQ(backend.sent[0]->sender()->rawID(), mobile("+15550000")->rawID());
  contact(kim("dee"), {mobile("+15553333", "home")});
  controller->sendMessageTextForChatAsSMS("sms", controller->chatWithIdentity(kim("dee")), true);
  EXPECT_EQ(backend.sent.size(), 1u);
  // IM without an IM account: nothing.
  contact(mobile("+15554444"));
  controller->sendMessageTextForChatAsSMS("im", controller->chatWithIdentity(mobile("+15554444")), false);
  EXPECT_EQ(backend.sent.size(), 1u);
  // IM with a local identity of another class: the connector's me.
  VLChatPtr bob = bobChat();
  bob->setLocalIdentity(mobile("+15550000"));
  controller->sendMessageTextForChatAsSMS("im", bob, false);
  ASSERT_EQ(backend.sent.size(), 2u);
  EXPECT_EQ(backend.sent[1]->sender()->rawID(), "ann");
}

TEST_F(ChatSendingTest, AttributesOfTransfersLinksAndEmoticons) {
  struct Case {
    const char* name;
    bool photo;
    const char* icon;
    double side;
  };
  const Case cases[] = {{"Image.jpg", true, "chats_photo_icon", 19}, {"REPORT.DOCX", false, "chats_icon_doc", 16},
                        {"clip.3gp", false, "chats_icon_mov", 16},    {"a.pdf", false, "chats_icon_pdf", 16},
                        {"b.xlsx", false, "chats_icon_xls", 16},      {"c.ppt", false, "chats_icon_ppt", 16},
                        {"noext", false, "chats_icon_txt", 16}};
  for (const Case& c : cases) {
    model::VLInstantMessagePtr item =
        c.photo ? model::VLInstantMessagePtr(model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
                      c.name, 1, kim("ann"), kim("bob"), true))
                : model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(c.name, 1, kim("ann"),
                                                                                                   kim("bob"), true);
    controller->interrogateInstantMessageForParsedContent(item);
    const auto& a = item->attributes();
    ASSERT_EQ(a.size(), 2u) << c.name;
    EXPECT_NE(a[0].get(model::VLIMAttributeImageURL).toString().find(std::string(c.icon) + ".png"), std::string::npos)
        << c.name;
    EXPECT_EQ(a[0].get(model::VLIMAttributeImageSize), fnd::Value(fnd::Array{c.side, c.side})) << c.name;
    const std::string url = a[0].get(model::VLIMAttributeImageURL).toString();
    EXPECT_TRUE(ui::Image::load(url.substr(std::string("file://").size()))) << url;  // the icon is shipped
    EXPECT_EQ(a[1].get(model::VLIMAttributeTitle).toString(), " " + item->text());
    EXPECT_TRUE(a[1].get(model::VLIMAttributeHighlight).toBool());
  }
  auto linkFirst = incoming("see www.example.com :)");
  controller->interrogateInstantMessageForParsedContent(linkFirst);
  ASSERT_EQ(linkFirst->attributes().size(), 2u);
  EXPECT_TRUE(linkFirst->attributes()[0].contains(model::VLIMAttributeURL));
  EXPECT_TRUE(linkFirst->attributes()[1].contains(model::VLIMAttributeImageURL));
  auto emoticonFirst = incoming(":) see www.example.com");
  controller->interrogateInstantMessageForParsedContent(emoticonFirst);
  ASSERT_EQ(emoticonFirst->attributes().size(), 2u);
  EXPECT_TRUE(emoticonFirst->attributes()[0].contains(model::VLIMAttributeImageURL));
}

TEST_F(ChatSendingTest, PhotosAndMoviesBecomeQueuedTransferItems) {
  VLChatPtr chat = bobChat();
  controller->sendPhotoForChat(ui::Image::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF336699u)), chat);
  const auto moviePath = fnd::Paths::tmp() / "clip.mov";
  std::filesystem::create_directories(moviePath.parent_path());
  std::ofstream(moviePath) << std::string(3000, 'm');
  controller->sendMovieForChat(moviePath.string(), chat);
  ASSERT_EQ(backend.sent.size(), 2u);
  ASSERT_EQ(controller->fileTransfers().size(), 2u);
  auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(controller->fileTransfers()[0]);
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->isDownload());
  EXPECT_TRUE(photo->image());
  auto movie = controller->fileTransfers()[1];
  EXPECT_EQ(movie->size(), 3000u);
  EXPECT_EQ(movie->path(), moviePath.string());
  EXPECT_EQ(chat->instantMessages().size(), 2u);
  movie->setSessionID("s-9");
  EXPECT_EQ(controller->fileTransferWithSessionID("s-9"), movie);
  EXPECT_EQ(controller->fileTransferWithSessionID("nope"), nullptr);
}

TEST_F(ChatSendingTest, InvitesAnswersAndCompletion) {
  auto invite = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 5, kim("bob"),
                                                                                                 kim("ann"), false);
  invite->setStatus(model::VLInstantMessageDocument::kStatusOffered);
  controller->addDocumentMessageForContactWithIdentity(invite, kim("bob"));
  VLChatPtr chat = bobChat();
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  controller->sendResponseForDocument(true, invite);
  EXPECT_EQ(backend.responses.size(), 1u);
  invite->setStatus(model::VLInstantMessageDocument::kStatusAccepted);
  controller->sendResponseForDocument(false, invite);  // no longer an invite
  EXPECT_EQ(backend.responses.size(), 1u);
  controller->removeDocumentMessageForContactWithIdentity(invite, kim("bob"));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  EXPECT_EQ(chat->instantMessages().size(), 1u);
  EXPECT_EQ(model::VLDataCacheContacts::defaultCache()
                ->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(chat->uniqueID(), std::nullopt, 0, true)
                .size(),
            1u);
  // Each completion leaves one archived line, the final one.
  invite->setStatus(model::VLInstantMessageDocument::kStatusComplete);
  invite->setStatus(model::VLInstantMessageDocument::kStatusFailed);
  auto archived = model::VLDataCacheContacts::defaultCache()->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(
      chat->uniqueID(), std::nullopt, 0, true);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0]->text(), "a.pdf failed");
}

TEST_F(ChatSendingTest, AcknowledgingAndClosing) {
  VLChatPtr chat = bobChat();
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("r1"), chat, false, true);
  auto local = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("l", kim("ann"), kim("bob"), true);
  controller->addInstantMessageToChatShouldArchiveAndNotify(local, chat, false, true);
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("r2", "bob2"), chat, false, true);
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("r3"), chat, false, true);
  chat->setNumberOfUnreadMessages(3);
  controller->markUnreadMessagesAsReadInChat(chat);
  ASSERT_EQ(backend.acks.size(), 1u);
  EXPECT_EQ(backend.acks[0].first, (std::vector<std::string>{"bob", "bob2"}));
  EXPECT_EQ(backend.acks[0].second, "ann");
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  controller->markUnreadMessagesAsReadInChat(chat);  // nothing unread: nothing sent
  EXPECT_EQ(backend.acks.size(), 1u);

  controller->closeChat(chat);  // newest two are remote, then a local one stops the walk
  ASSERT_EQ(backend.closes.size(), 1u);
  EXPECT_EQ(backend.closes[0].first, (std::vector<std::string>{"bob", "bob2"}));
  controller->addInstantMessageToChatShouldArchiveAndNotify(
      model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("l2", kim("ann"), kim("bob"), true), chat, false,
      true);
  controller->closeChat(chat);
  EXPECT_EQ(backend.closes.size(), 1u);

  // A loaded chat with 5 unread holds only its placeholder: the walk stops at the start.
  chat->mutableInstantMessages() = {nullptr};
  chat->setNumberOfUnreadMessages(5);
  controller->markUnreadMessagesAsReadInChat(chat);
  EXPECT_EQ(backend.acks.size(), 1u);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  controller->closeChat(chat);
  // A telephone local identity acknowledges as the messenger's me.
  chat->setLocalIdentity(mobile("+15550000"));
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("r4"), chat, false, true);
  controller->markUnreadMessagesAsReadInChat(chat);
  ASSERT_EQ(backend.acks.size(), 2u);
  EXPECT_EQ(backend.acks[1].second, "ann");
}

TEST_F(ChatSendingTest, ErrorsAreRoutedByDomain) {
  controller->handleError(fnd::Error::make(kVLBackendIMKorviErrorDomain, 36,
                                           fnd::Dict{{"NSLocalizedFailureReason", "Not delivered"},
                                                     {"NSLocalizedDescription", "bob is not reachable"}}));
  ASSERT_EQ(alerts->alerts.size(), 1u);
  EXPECT_EQ(alerts->alerts[0], (Alert{"Not delivered", "bob is not reachable", {"Continue"}}));
  controller->handleError(fnd::Error::make("OtherDomain", 1));
  controller->handleError(fnd::Error::make(kVLBackendIMKorviSMSErrorDomain, 16));  // no identity: nothing
  controller->handleError(nullptr);
  EXPECT_EQ(alerts->alerts.size(), 1u);
  EXPECT_TRUE(controller->chats().empty());
  EXPECT_TRUE(controller->emptyChats().empty());

  // An SMS error reaches the screen of the SMS chat it names.
  auto number = mobile("+15557777");
  contact(number);
  VLChatPtr sms = controller->chatWithIdentity(number);
  auto screen = std::make_shared<ErrorScreen>();
  sms->setDelegate(screen);
  auto error = fnd::Error::make(kVLBackendIMKorviSMSErrorDomain, 16, fnd::Dict{{"identity", number}, {"uid", "u-1"}});
  controller->handleError(error);
  ASSERT_EQ(screen->errors.size(), 1u);
  EXPECT_EQ(screen->errors[0]->userInfo().get("uid").toString(), "u-1");
  sms->setDelegate({});
  controller->handleError(error);  // no screen shows it: nothing
  EXPECT_EQ(screen->errors.size(), 1u);
}

TEST_F(ChatSendingTest, ResendReplacesTheFailedMessageMatchedByContent) {
  VLChatPtr chat = bobChat();
  controller->sendMessageTextForChatAsSMS("one", chat, false);
  controller->sendMessageTextForChatAsSMS("two", chat, false);
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("reply"), chat, true, true);
  // The backend reports converted copies, not the objects the chat holds.
  std::vector<VLInstantMessagePtr> failed;
  for (int i = 0; i < 2; ++i) failed.push_back(chat->instantMessages()[static_cast<size_t>(i)]->copy());
  backend.sent.clear();
  controller->resendFailedMessages(failed);
  EXPECT_EQ(backend.sent.size(), 2u);
  EXPECT_EQ(texts(chat), (std::vector<std::string>{"reply", "one", "two"}));
  controller->reset();
  VLChatPtr again = bobChat();
  controller->willLoadViewForChat(again);
  EXPECT_EQ(texts(again), (std::vector<std::string>{"reply", "one", "two"}));
  controller->deleteFailedMessages({again->instantMessages()[0]});
  controller->reset();
  controller->willLoadViewForChat(bobChat());
  EXPECT_EQ(texts(bobChat()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ChatSendingTest, OwnStatusIsSentOnceAndHiddenWhileInvisible) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  int posted = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle observer(center,
                               center.addObserver(kSelfStatusDidChangeNotification, nullptr, [&](auto&) { ++posted; }));
  prefs->setIntegerForUserKey(0, base::prefs::kPresenceState);
  controller->setSelfStatusMessage(model::VLStatusMessage::initWithText("at lunch"));
  controller->setSelfStatusMessage(model::VLStatusMessage::initWithText("at lunch"));
  EXPECT_EQ(backend.presences, (std::vector<std::pair<int32_t, std::string>>{{0, "at lunch"}}));
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(controller->selfStatusMessage()->text(), "at lunch");
  EXPECT_EQ(controller->selfAvailabilityState(), 0);
  controller->setSelfStatusMessagePresenceState(model::VLStatusMessage::initWithText("away"), 6);
  EXPECT_EQ(controller->selfStatusMessage(), nullptr);
  EXPECT_EQ(backend.presences.size(), 1u);
  connected = false;
  EXPECT_EQ(controller->selfAvailabilityState(), 5);
  EXPECT_EQ(controller->selfStatusMessage(), nullptr);
  controller->setSelfStatusMessage(model::VLStatusMessage::initWithText("back"));
  EXPECT_EQ(backend.signIns, 1);
  EXPECT_EQ(backend.presences.size(), 1u);
}

}  // namespace
// A photo sent from the running application goes out as JPEG at 0.8.
TEST(ChatControllerSeams, DefaultPhotoEncodingIsJPEG) {
  auto seams = VLChatController::defaultSeams();
  ASSERT_TRUE(seams.encodeJPEG);
  const auto bytes = seams.encodeJPEG(ui::Image::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF336699u)), 0.8);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
}

}  // namespace messaging
