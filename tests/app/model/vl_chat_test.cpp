// Conversations: unique ids, the unread rules with and without a screen,
// buzz, add requests and their store, identities and participants.
#include "model/vl_chat.h"
#include "model/vl_instant_message_document.h"

#include <regex>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "base/core_data_manager.h"
#include "store_test_support.h"

namespace model {
namespace {

using testing::kim;
using testing::phone;
using testing::StoreTest;

// Checks how a conversation counts, stores and announces what is added to it. The chats run from
// ann to contacts built here, each a new contact identity with the given messenger or phone
// identities attached as its other identities. Effects are read from the chat itself, from a
// notification, from the add-request store, and from a fake screen and a fake controller that
// write down their calls in order. Whether a screen is attached decides much of the outcome, so a
// test sets or drops it before the step it examines.
VLContactPtr contactWith(std::vector<VLIdentityPtr> identities) {
  auto contact = VLContact::initWithIdentity(VLIdentityContact::init());
  contact->setDetails(fnd::Dict{{vlci_otherIdentites, valueWithIdentities(identities)}});
  return contact;
}

// Goes from bob to ann and is not local, so it counts as incoming. With echo set it is still not
// local; the chat has to go by the echo flag.
VLInstantMessagePtr message(const char* text, bool echo = false) {
  return VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(text, kim("bob"), kim("ann"), false,
                                                                                   echo, std::nullopt);
}

// A conversation screen that records what it is told and answers as set.
class RecordingDelegate : public VLChatDelegate {
 public:
  // The answer to both "will" questions. These are not recorded, so `calls` holds only what the
  // chat went on to do.
  bool agree = true;
  std::vector<std::string> calls;

  void handleError(const fnd::ErrorPtr&) override { calls.push_back("error"); }
  void didUpdateContactWithContact(const VLContactPtr&, const VLContactPtr&) override { calls.push_back("didContact"); }
  bool willUpdateContactWithContact(const VLContactPtr&, const VLContactPtr&) override { return agree; }
  void didUpdateLocalIdentityTo(const VLIdentityPtr&) override { calls.push_back("didLocal"); }
  bool willUpdateLocalIdentityTo(const VLIdentityPtr&) override { return agree; }
  void displayDocumentForMessageFromPoint(const VLInstantMessagePtr&, ui::Point) override {}
  void chatDidReceiveDismissAuthorizationRequestWithStatus(VLChat&, const VLInstantMessageAuthorizationPtr&,
                                                           int32_t status) override {
    calls.push_back("dismiss " + std::to_string(status));
  }
  void chatDidReceiveAuthorizationRequest(VLChat&, const VLInstantMessageAuthorizationPtr&) override {
    calls.push_back("request");
  }
  void chatDidReceiveFileTransferInvite(VLChat&, const VLInstantMessageDocumentPtr&) override {
    calls.push_back("invite");
  }
  void chatDidAddMessage(VLChat&, const VLInstantMessagePtr& m) override { calls.push_back("add " + m->text()); }
};

// Keeps the three calls in one list, so a test can compare their order as well as their number.
class RecordingController : public VLChat::Controller {
 public:
  std::vector<std::string> calls;
  void chatsWillChange() override { calls.push_back("will"); }
  void chatsDidChange() override { calls.push_back("did"); }
  void updateUnreadMessageCount() override { calls.push_back("update"); }
};

class VLChatTest : public StoreTest {
 protected:
  void TearDown() override {
    // The controller is set for the class and not for one chat, so it would stay in place for the
    // next test.
    VLChat::setController({});
    // Released while the home folder of the test still exists; the base class removes that folder.
    base::VLCoreDataManager::sharedManager().dispose();
    StoreTest::TearDown();
  }

  // Made together with the fixture object, thus before SetUp changes the home folder and signs the
  // user in.
  VLChatPtr chat = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contactWith({kim("bob")}));
};

TEST_F(VLChatTest, UniqueIdsNameTheContactAndTheMillisecond) {
  // Time stands still until advance() is called. With a running clock the two ids below could
  // differ by a millisecond.
  fnd::ManualClock clock;
  VLContactPtr bob = contactWith({kim("bob")});
  auto first = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), bob);
  auto second = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), bob);
  std::regex form("Conversation-" + bob->identity()->identifier() +
                  "-\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d+");
  EXPECT_TRUE(std::regex_match(first->uniqueID(), form)) << first->uniqueID();
  EXPECT_EQ(first->uniqueID(), second->uniqueID());  // same contact, same millisecond
  clock.advance(fnd::Ms(1));
  EXPECT_NE(VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), bob)->uniqueID(), first->uniqueID());

  auto conference = VLChat::chatAsIdentityWithParticipants(kim("ann"), {bob, contactWith({kim("cy")})});
  // A search from the end limited to position 0 is a test for the prefix. A conference has no
  // single contact to name, so "(null)" stands in that place.
  EXPECT_EQ(conference->uniqueID().rfind("Conference-(null)-", 0), 0u) << conference->uniqueID();
  // An id handed in is kept as it is, with no new time stamp, and the chat starts without
  // messages.
  auto restored = VLChat::chatWithUniqueIDLocalIdentityAndParticipants("stored-id", kim("ann"), {bob});
  EXPECT_EQ(restored->uniqueID(), "stored-id");
  EXPECT_TRUE(restored->instantMessages().empty());
}

TEST_F(VLChatTest, UnreadCountOffScreen) {
  int notified = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle observer(center, center.addObserver(kVLChatDidUpdateUnreadMessageCountNotification, nullptr,
                                                          [&](const fnd::Notification&) { ++notified; }));
  // One's own items, a text or a photo being sent, are never unread.
  auto local = VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("mine", kim("ann"), kim("bob"), true);
  auto photo = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("Image.jpg", 100, kim("ann"),
                                                                                 kim("bob"), true);
  photo->setStatus(VLInstantMessageDocument::kStatusOffered);
  EXPECT_TRUE(chat->addInstantMessage(message("one")));
  chat->addInstantMessage(local);
  chat->addInstantMessage(photo);
  // Three items were added, but only bob's text counts.
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  // This text is a buzz: it marks the chat as pending and also counts as an ordinary unread
  // message.
  chat->addInstantMessage(message("<ding>"));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 2u);
  EXPECT_TRUE(chat->buzzPending());
  EXPECT_EQ(chat->lastIncomingMessage()->text(), "<ding>");
  // With false as second argument the message is kept and becomes the last incoming one, but the
  // count stays at 2.
  chat->addInstantMessage(message("quiet"), false);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 2u);
  EXPECT_EQ(chat->lastIncomingMessage()->text(), "quiet");
  // The list holds every item, counted or not: "one", "mine", the photo, the buzz and "quiet".
  EXPECT_EQ(chat->instantMessages().size(), 5u);

  // A copy of something the user sent elsewhere means the user is reading.
  chat->addInstantMessage(message("from my other device", true));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  EXPECT_FALSE(chat->buzzPending());
  // The count went from 0 to 1, 2 and back to 0, yet the notification was posted only once in all.
  EXPECT_EQ(notified, 1);
}

// A message whose sender or recipient reads exactly as the previous
// message's takes that identity object; one that differs in anything shown
// or stored keeps its own.
TEST_F(VLChatTest, MessagesShareIdentitiesThatReadTheSame) {
  // kim() returns the general identity pointer, and the cast gives access to the messenger fields.
  // A label can be set without it, as `labelled` does.
  auto named = [](const char* id, const char* first) {
    auto identity = std::static_pointer_cast<VLIdentityIM>(kim(id));
    identity->setFirstName(first);
    return identity;
  };
  auto away = [](const char* id) {
    auto identity = std::static_pointer_cast<VLIdentityIM>(kim(id));
    identity->setAvailability(2);
    return identity;
  };
  auto labelled = [](const char* id) {
    auto identity = kim(id);
    identity->setLabel(kVLIdentityLabelWork);
    return identity;
  };
  struct Case {
    const char* name;
    VLIdentityPtr sender;
    bool shared;
  } cases[] = {
      {"the same account", kim("bob"), true},
      {"the id in another case", kim("Bob"), false},
      {"another account", kim("cy"), false},
      {"a first name", named("bob", "Bob"), false},
      {"another availability", away("bob"), false},
      {"another label", labelled("bob"), false},
      {"a telephone number", phone("5551234"), false},
  };
  for (const auto& c : cases) {
    // A new chat for each row keeps "one" from bob as the previous message. In a common chat each
    // row would be compared with the sender of the row before.
    auto fresh = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contactWith({kim("bob")}));
    auto first = message("one");
    fresh->addInstantMessage(first);
    auto second = VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("two", c.sender, kim("ann"), false);
    fresh->addInstantMessage(second);
    // Compares pointers, not contents: the question is whether both messages hold the same object.
    EXPECT_EQ(second->sender() == first->sender(), c.shared) << c.name;
    // Sharing must not change what the message says: a sender "Bob" may not turn into the earlier
    // "bob".
    EXPECT_EQ(second->sender()->identifier(), c.sender->identifier()) << c.name;
    // Sender and recipient are decided separately, so ann is shared in each row even where the
    // sender is not.
    EXPECT_EQ(second->recipient(), first->recipient()) << c.name;
  }
}

TEST_F(VLChatTest, OnScreenNothingIsCountedAndTheScreenIsTold) {
  auto screen = std::make_shared<RecordingDelegate>();
  chat->setDelegate(screen);
  chat->addInstantMessage(message("seen"));
  chat->addFileTransferInvite(VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "f", 1, kim("bob"), kim("ann"), false));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  // An invite reaches the screen as a call of its own, without an "add" entry beside it.
  EXPECT_EQ(screen->calls, (std::vector<std::string>{"add seen", "invite"}));
  screen.reset();  // the screen went away: the chat holds it weakly
  chat->addInstantMessage(message("later"));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
}

TEST_F(VLChatTest, WithdrawingAMessageLowersTheCountAndTellsTheController) {
  auto controller = std::make_shared<RecordingController>();
  VLChat::setController(controller);
  chat->addInstantMessage(message("one"));
  chat->removeInstantMessageAndNotify(chat->instantMessages().back(), true);
  // Withdrawing lowers the count but leaves the message in the list, so back() is the same message
  // again. The count is already 0 and must stay there instead of dropping below it.
  chat->removeInstantMessageAndNotify(chat->instantMessages().back(), true);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  EXPECT_EQ(chat->instantMessages().size(), 1u);
  EXPECT_EQ(controller->calls, (std::vector<std::string>{"will", "did", "update", "will", "did", "update"}));
}

TEST_F(VLChatTest, OneAddRequestAtATimeCountedAndStored) {
  auto request = VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      "add me", kim("bob"), kim("ann"), "Bob", "Lee");
  chat->setAuthorizationRequest(request);
  EXPECT_TRUE(chat->shouldProcessAuthorizationRequest());
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  auto stored = base::VLCoreDataManager::sharedManager().allAddRequests();
  // Stops the test here if the store gave no result, as the lines below dereference it.
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front()->stringValue("message"), "add me");
  EXPECT_EQ(stored->front()->stringValue("firstName"), "Bob");

  // A second request waits; nothing is counted or stored for it.
  chat->setAuthorizationRequest(VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      "again", kim("bob"), kim("ann"), "Bob", "Lee"));
  // Compares pointers, since the second request has the same names and identities as the first.
  EXPECT_EQ(chat->authorizationRequest(), request);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);

  chat->clearCachedAuthorizationRequest();
  // Clearing removes only the stored record. The request stays on the chat, and it goes on
  // counting until null is set below.
  EXPECT_TRUE(base::VLCoreDataManager::sharedManager().allAddRequests()->empty());
  EXPECT_EQ(chat->authorizationRequest(), request);
  chat->setAuthorizationRequest(nullptr);
  EXPECT_FALSE(chat->shouldProcessAuthorizationRequest());
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  // A repeated null has nothing left to take back, so the count may not fall a second time.
  chat->setAuthorizationRequest(nullptr);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);

  // A request restored from the store is neither counted nor stored again.
  request->setArchived(true);
  chat->setAuthorizationRequest(request);
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
  EXPECT_TRUE(base::VLCoreDataManager::sharedManager().allAddRequests()->empty());
}

TEST_F(VLChatTest, TheScreenDecidesOnIdentitiesAndHearsOfRequests) {
  VLIdentityPtr other = kim("ann.other");
  chat->updateLocalIdentityTo(other);
  EXPECT_EQ(chat->localIdentity()->rawID(), "ann");  // no screen: unchanged

  auto screen = std::make_shared<RecordingDelegate>();
  chat->setDelegate(screen);
  screen->agree = false;
  chat->updateLocalIdentityTo(other);
  EXPECT_EQ(chat->localIdentity()->rawID(), "ann");
  screen->agree = true;
  chat->updateLocalIdentityTo(other);
  // The chat takes over the very object it was given.
  EXPECT_EQ(chat->localIdentity(), other);

  // A second contact around the identity of the present participant. The screen still agrees, so
  // it takes the place of the old one and the number of participants stays 1.
  VLContactPtr renamed = VLContact::initWithIdentity(chat->participants().front()->identity());
  chat->updateParticipantsWithParticipants({renamed});
  ASSERT_EQ(chat->participants().size(), 1u);
  EXPECT_EQ(chat->participants().front(), renamed);

  auto request = VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      "add me", kim("bob"), kim("ann"), "", "");
  chat->setAuthorizationRequest(request);
  chat->setAuthorizationRequest(nullptr);
  chat->removeAuthorizationRequestWithStatus(request, 2);
  // The refused change left no entry. Setting null dismisses the request with status 1, and the
  // explicit removal passes on its own status 2 although the request is already gone from the
  // chat.
  EXPECT_EQ(screen->calls, (std::vector<std::string>{"didLocal", "didContact", "request", "dismiss 1", "dismiss 2"}));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
}

TEST_F(VLChatTest, RemoteIdentitiesPreferMessengerThenMobile) {
  VLIdentityPtr home = phone("4155550111", "home");
  VLIdentityPtr mobile = phone("4155550100");
  // The home number comes first in the list, so the mobile number is chosen by its label and not
  // by its position.
  auto smsOnly = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contactWith({home, mobile}));
  EXPECT_EQ(smsOnly->remoteIdentitySMS(), mobile);
  // Without a messenger identity the remote identity falls back to the number used for SMS.
  EXPECT_EQ(smsOnly->remoteIdentity(), mobile);
  EXPECT_EQ(smsOnly->remoteIdentityIM(), nullptr);
  auto homeOnly = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contactWith({home}));
  // A number with another label is accepted when there is no mobile one.
  EXPECT_EQ(homeOnly->remoteIdentitySMS(), home);
  // The mobile number comes first here, and bob is still preferred.
  auto both = VLChat::chatAsIdentityToRemoteIdentity(kim("ann"), contactWith({mobile, kim("bob")}));
  EXPECT_EQ(both->remoteIdentity()->rawID(), "bob");
  // The contact is found through an attached identity, not only through its own; an identity that
  // nobody has gives null.
  EXPECT_EQ(both->participantWithIdentity(kim("bob")), both->participants().front());
  EXPECT_EQ(both->participantWithIdentity(kim("zed")), nullptr);
  // A chat without participants is allowed and has no remote identity.
  auto nobody = VLChat::chatAsIdentityWithParticipants(kim("ann"), {});
  EXPECT_EQ(nobody->remoteIdentity(), nullptr);
  EXPECT_NE(both->description().find("ann -> bob 0 messages"), std::string::npos) << both->description();
}

}  // namespace
}  // namespace model
