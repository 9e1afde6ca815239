// The backend's service callbacks into the model: the real contact controller
// and buddy-list group on a fresh store, and a recording chat controller,
// sound set and connector behind the backend's seams.
#include <gtest/gtest.h>

#include <typeinfo>

#include "../model/contacts_test_support.h"
#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "messaging/alert_presenter.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_chat.h"
#include "model/vl_connector.h"
#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "model/vl_instant_message_authorization.h"
#include "support/test_common.h"

namespace messaging {
namespace {

using messaging::testing::kLimit;
using messaging::testing::km;
using messaging::testing::RecordingAlerts;

using model::VLIdentityPtr;




// What the chat controller, the sound set, the connector and the screens are
// asked, one line per call.
struct SeamLog {
  // One list for several seams, so that a test can check the order of calls across them as well as
  // their arguments. Errors and presence batches are not written here; they have lists of their
  // own.
  std::vector<std::string> calls;
  std::vector<model::VLInstantMessagePtr> messages;
  std::vector<fnd::ErrorPtr> errors;
  // Guarded by informedMutex because a contact list is applied on a thread of its own and reports
  // from there. Tests poll this from the main thread, so they take the lock before they look.
  std::vector<model::VLPresenceBatch> informed;
  std::mutex informedMutex;
  // What the chatWithContact seam hands back. It is null until a test sets it.
  std::shared_ptr<model::VLChat> chat;

  // The closures capture this, so the log must outlive the backend that holds them. The fixture
  // declares log before backend for that reason: members are destroyed in reverse order.
  VLBackendSeams seams() {
    VLBackendSeams s;
    s.playSoundForEvent = [this](const std::string& name) { calls.push_back("sound " + name); };
    s.setMute = [this](bool mute) { calls.push_back(mute ? "mute" : "unmute"); };
    s.addInstantMessageForContactWithIdentity = [this](const model::VLInstantMessagePtr& m, const VLIdentityPtr& i) {
      messages.push_back(m);
      calls.push_back("add for " + i->rawID());
    };
    s.chatWithContact = [this](const model::VLContactPtr& contact) {
      calls.push_back("chat with " + contact->displayName());
      return chat;
    };
    s.addInstantMessageToChatShouldArchiveAndNotify =
        [this](const model::VLInstantMessagePtr& m, const std::shared_ptr<model::VLChat>&, bool archive, bool notify) {
          messages.push_back(m);
          // The flags are spelled out only when set, so "add to chat archive notify" means that
          // both were true.
          calls.push_back(std::string("add to chat") + (archive ? " archive" : "") + (notify ? " notify" : ""));
        };
    s.setSelfStatusMessagePresenceState = [this](const model::VLStatusMessagePtr& status, int32_t availability) {
      // A missing status is logged as "none", while a status without text leaves the place empty.
      // A status "lunch" with availability 3 reads "self lunch 3".
      calls.push_back("self " + (status ? status->fullText().value_or("") : std::string("none")) + " " +
                      std::to_string(availability));
    };
    s.markAllChatsAsRead = [this] { calls.push_back("all read"); };
    s.addAuthorizationMessageForContactWithIdentity = [this](const model::VLInstantMessageAuthorizationPtr& m,
                                                             const VLIdentityPtr& i) {
      messages.push_back(m);
      calls.push_back("request from " + i->rawID());
    };
    s.removeAuthorizationMessageForContactWithIdentity = [this](const VLIdentityPtr& i) {
      calls.push_back("request answered " + i->rawID());
    };
    s.handleError = [this](const fnd::ErrorPtr& e) { errors.push_back(e); };
    s.informOfIdentitiesAndDetails = [this](const model::VLPresenceBatch& batch) {
      std::lock_guard lock(informedMutex);
      informed.push_back(batch);
    };
    s.updateContactsTableForSearchString = [this] { calls.push_back("refresh list"); };
    s.resetDisplayImageForIdentities = [this](const std::vector<KMIdentityPtr>& ids) {
      calls.push_back("reset images " + std::to_string(ids.size()));
    };
    return s;
  }
};

// Gives each test a new backend wired to a new log, on top of the contact store that ContactsTest
// prepares. The contact controller and the buddy-list group are shared objects, so they are
// fetched in SetUp, after the base class has run, and not created here.
class BackendCallbacksTest : public model::testing::ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    setAlertPresenter(alerts);
    backend = std::make_shared<VLBackendIMKorvi>();
    backend->setSeams(log.seams());
    controller = model::VLContactController::sharedController();
    group = model::VLGroupController::korviMessengerGroup();
  }
  void TearDown() override {
    // A contact list still being applied on its own thread would go on using the controllers and
    // the log. Waiting until none is in flight keeps it out of the teardown and of the next test.
    fnd::RunLoop::main().runUntil([] { return VLBackendIMKorvi::contactListsInFlight() == 0; }, kLimit);
    backend.reset();
    setAlertPresenter(nullptr);
    ContactsTest::TearDown();
  }
  // Puts a buddy in place as if it had been listed before the callback under test. The flush
  // writes the groups to the store, where groupsOf reads them. With an empty list the contact
  // exists but no groups are set.
  VLIdentityPtr withContact(const std::string& id, std::vector<std::string> groups) {
    auto identity = buddy(id, 1);
    controller->contactWithIdentity(identity);
    if (!groups.empty()) group->setMessengerGroupNamesForIdentity(groups, identity);
    group->flushWritesNow();
    return identity;
  }
  // The stored groups, once the buddy-list group has written what it holds.
  std::set<std::string> groupsOf(const VLIdentityPtr& identity) {
    group->flushWritesNow();
    return controller->messengerGroupNamesForIdentity(identity);
  }

  // The callbacks take a service as their first argument; this one has no cookies and just fills
  // that place.
  std::shared_ptr<KMService> service = KMService::initWithCookies({});
  std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
  SeamLog log;
  std::shared_ptr<VLBackendIMKorvi> backend;
  std::shared_ptr<model::VLContactController> controller;
  std::shared_ptr<model::VLGroupSmartKMsgr> group;
};

TEST_F(BackendCallbacksTest, MessagesReachTheirChats) {
  model::VLConnectorSMS::sharedConnector();  // its own identity exists before the SMS arrives
  controller->contactWithIdentity(model::VLIdentityMSN::identityWithIdentifier("carol"));
  struct Row {
    const char* name;
    KMMessagePtr message;
    std::vector<std::string> calls;
  };
  // Fills in what the rows do not vary: no date, no external hash, not local and no message id.
  // Rows differ in text, sender, target, type and the echo flag; type 2 is the system message.
  auto make = [](const char* text, KMIdentityPtr from, KMIdentityPtr to, int32_t type, bool echo) {
    return KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocalIsEchoMessageId(
        text, from, to, std::nullopt, "", type, false, echo, "");
  };
  const Row rows[] = {
      {"from korvi", make("hi", km("bob"), km("ann"), 0, false), {"add for bob"}},
      {"echo goes to the recipient's chat", make("hi", km("ann"), km("bob"), 0, true), {"add for bob"}},
      {"msn through the coalesced contact",
       make("yo", km("carol", kKMCloudMsn), km("ann"), 0, false),
       {"chat with carol@msn.com", "add to chat archive notify"}},
      {"sms from a phone",
       make("txt", km("14155550100", kKMCloudPhone), km("ann"), 0, false),
       {"chat with +14155550100", "add to chat archive notify"}},
      {"system message", make("maintenance", km("korvi"), km("ann"), 2, false), {}},
      {"no sender", make("lost", nullptr, km("ann"), 0, false), {}},
  };
  // The msn and sms rows go through the chatWithContact seam and expect the message to be added to
  // the chat it returns, so there has to be one.
  log.chat = model::VLChat::chatAsIdentityToRemoteIdentity(nullptr, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.calls.clear();
    log.messages.clear();
    alerts->alerts.clear();
    // Korvi messages are expected to go straight to the identity, while msn and phone messages
    // first look up a chat by contact. An echo carries the user's own id as its sender, so it is
    // filed under the target: ann to bob gives "add for bob".
    backend->messengerServiceDidReceiveMessages(*service, {row.message});
    EXPECT_EQ(log.calls, row.calls);
  }
  // Each pass clears the alerts first, so what is left here belongs to the last row: a message
  // without a sender raises no alert.
  ASSERT_EQ(alerts->alerts.size(), 0u) << "cleared per row";
  // Sent again because the loop cleared the alert that this message raised in its own row.
  backend->messengerServiceDidReceiveMessages(*service, {make("maintenance", km("korvi"), km("ann"), 2, false)});
  ASSERT_EQ(alerts->alerts.size(), 1u);
  EXPECT_EQ(alerts->alerts[0], (Alert{"Message from Korvi!", "maintenance", {"OK"}}));

  // Looks at the message itself this time. The phone sender is labelled "mobile", and the
  // recipient is the SMS connector's own identity, although the service addressed the message to
  // ann.
  log.messages.clear();
  backend->messengerServiceDidReceiveMessages(*service,
                                              {make("txt", km("14155550100", kKMCloudPhone), km("ann"), 0, false)});
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0]->sender()->label(), "mobile");
  EXPECT_EQ(log.messages[0]->recipient(), model::VLConnectorSMS::sharedConnector()->me());
}

TEST_F(BackendCallbacksTest, OwnStatusVisibilityAndMobileIdle) {
  // The service's states are translated into the model's availability numbers: 2 with the text
  // "lunch" is logged as 3, and 999 without a text as 2.
  backend->messengerServiceDidReceiveSelfPresenceUpdate(*service, KMPresence::initWithStateMessage(2, "lunch"));
  backend->messengerServiceDidReceiveSelfPresenceUpdate(*service, KMPresence::initWithState(999));
  backend->messengerServiceDidReceiveSelfPresenceUpdate(*service, nullptr);
  backend->messengerServiceDidReceiveVisibilityStateTypeEcho(*service, 2, 0, false);
  backend->messengerServiceDidReceiveVisibilityStateTypeEcho(*service, 1, 0, true);
  backend->messengerServiceDidReceiveTriggerMobileIdle(*service, 1);
  backend->messengerServiceDidReceiveTriggerMobileIdle(*service, 0);
  // Comparing the whole log checks the order too: the chats are marked as read before the sound is
  // muted, and unmuting comes last.
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"self lunch 3", "self none 2", "self none 6", "all read", "mute", "unmute"}));
}

TEST_F(BackendCallbacksTest, PendingBuddyGoesIntoFriendsOrTheSmallestGroup) {
  struct Row {
    const char* name;
    std::vector<std::vector<std::string>> existing;  // groups of other buddies
    std::string expected;
  };
  // In the second row both groups hold one buddy, so size does not decide; Family is expected,
  // which comes first by name although it is added second. In the third row Alpha is as small as
  // Friends and sorts before it, yet Friends wins.
  const Row rows[] = {
      {"no groups", {}, "Friends"},
      {"Work and Family", {{"Work"}, {"Family"}}, "Family"},
      {"Friends among others", {{"Alpha"}, {"Friends"}}, "Friends"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Contacts and groups carry over from row to row within this one test. Without clearing both
    // the group object and the stored list, the third row would still find Work and Family.
    group->resetForSignOut();
    // Each row starts from an empty stored list: the store lists every member.
    model::VLDataCacheContacts::defaultCache()->resetMessengerGroups();
    // The row number and the index go into the name, so buddies of different rows are not mixed
    // up: the second row makes other10 and other11, the third other20 and other21.
    for (size_t i = 0; i < row.existing.size(); ++i)
      group->setMessengerGroupNamesForIdentity(row.existing[i], buddy("other" + std::to_string(n) + std::to_string(i)));
    // Writes the groups out before the callback has to choose among them.
    group->flushWritesNow();
    // A new name per row, pending1 to pending3, because the contacts of earlier rows are still
    // there and a known buddy would keep its groups.
    std::string id = "pending" + std::to_string(++n);
    log.calls.clear();
    backend->messengerServiceDidReceivePendingBuddyResponse(*service, km(id.c_str()));
    auto identity = model::VLIdentityKIM::identityWithIdentifier(id);
    // Looks the contact up without creating it, so finding one proves that the callback made it.
    auto contact = controller->contactWithIdentityCoalescedAllowCreate(identity, false, false);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->displayName(), id);
    EXPECT_EQ(groupsOf(identity), (std::set<std::string>{row.expected}));
    EXPECT_EQ(log.calls, std::vector<std::string>{"refresh list"});
  }
  // A buddy already in the list keeps its groups.
  auto kept = withContact("kept", {"Work"});
  // The third row left a Friends group behind, which a new buddy would be put into. Finding just
  // Work afterwards shows that no default group was chosen for a buddy that has one.
  backend->messengerServiceDidReceivePendingBuddyResponse(*service, km("kept"));
  EXPECT_EQ(groupsOf(kept), (std::set<std::string>{"Work"}));
  // A missing identity has to be tolerated; the call returning is the whole check.
  backend->messengerServiceDidReceivePendingBuddyResponse(*service, nullptr);
}

TEST_F(BackendCallbacksTest, AddedAndDeletedBuddies) {
  // Added: a new contact, or the existing one changed.
  backend->messengerServiceDidAddBuddyFromGroupName(*service, km("dave"), km("ann"), "Work");
  auto dave = model::VLIdentityKIM::identityWithIdentifier("dave");
  EXPECT_TRUE(controller->contactWithIdentityCoalescedAllowCreate(dave, false, false));
  // The notification counts run on through the test and are not reset between steps. The later
  // figures for deletions, 0, 1, 2 and 3, are therefore running totals.
  EXPECT_EQ(notes->count(model::kVLContactWasCreatedNotification), 1);
  backend->messengerServiceDidAddBuddyFromGroupName(*service, km("dave"), km("ann"), "Home");
  EXPECT_EQ(notes->count(model::kVLContactDidChangeNotification), 1);
  EXPECT_EQ(groupsOf(dave), (std::set<std::string>{"Home", "Work"})) << "added to one more group";

  // Deleted from one of two groups: kept in the other; from the last: out of
  // the buddy list, availability unknown.
  auto two = withContact("two", {"Work", "Home"});
  backend->messengerServiceDidDeleteBuddyFromGroupName(*service, km("two"), "Work");
  EXPECT_EQ(groupsOf(two), (std::set<std::string>{"Home"}));
  // Work is still listed although this buddy has left it, because dave is still a member.
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Home", "Work"}));
  // Leaving one of two groups is a change of membership, not a deletion, so nothing is announced
  // until the last group is gone.
  EXPECT_EQ(notes->count(model::kVLContactWasDeletedNotification), 0);
  backend->messengerServiceDidDeleteBuddyFromGroupName(*service, km("two"), "Home");
  EXPECT_EQ(notes->count(model::kVLContactWasDeletedNotification), 1);
  EXPECT_TRUE(groupsOf(two).empty());
  EXPECT_EQ(group->availabilityForIdentity(two), 0);

  // A failed delete counts only for "user does not exist" (code 3).
  auto gone = withContact("gone", {"Work"});
  // Code 5 stands for a failure that leaves the list alone. The same call with code 3 then empties
  // the groups and raises the total of deletions to 2.
  backend->messengerServiceDidFailDeleteBuddyFromGroupNameError(*service, km("gone"), "Work",
                                                                fnd::Error::make(kKMServiceErrorDomain, 5));
  EXPECT_EQ(groupsOf(gone), std::set<std::string>{"Work"});
  backend->messengerServiceDidFailDeleteBuddyFromGroupNameError(*service, km("gone"), "Work",
                                                                fnd::Error::make(kKMServiceErrorDomain, 3));
  EXPECT_TRUE(groupsOf(gone).empty());
  EXPECT_EQ(notes->count(model::kVLContactWasDeletedNotification), 2);

  // A failed add removes the contact made for it.
  auto refused = withContact("refused", {"Work"});
  // The contact is put in place first, since by the time the service refuses an add it already
  // exists. The check is that the contact itself is gone, not just its group.
  backend->messengerServiceDidFailAddBuddyFromGroupNameError(*service, km("refused"), km("ann"), "Work",
                                                             fnd::Error::make(kKMServiceErrorDomain, 9));
  EXPECT_FALSE(controller->contactWithIdentityCoalescedAllowCreate(refused, false, false));
  EXPECT_EQ(notes->count(model::kVLContactWasDeletedNotification), 3);
  // Unknown or missing buddies change nothing.
  backend->messengerServiceDidDeleteBuddyFromGroupName(*service, km("stranger"), "Work");
  // Neither a buddy without a contact nor a null identity may announce a deletion, so the total
  // has to stay at 3.
  backend->messengerServiceDidDeleteBuddyFromGroupName(*service, nullptr, "Work");
  backend->messengerServiceDidAddBuddyFromGroupName(*service, nullptr, km("ann"), "Work");
  EXPECT_EQ(notes->count(model::kVLContactWasDeletedNotification), 3);
}

TEST_F(BackendCallbacksTest, BuddyRequestsMovesAndRenames) {
  backend->messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(
      *service, km("eve"), km("ann"), "Eve", "Adams", "add me");
  // With the echo flag set this is the user's own answer, sent from ann to eve. The waiting
  // request is therefore looked up by the target, which gives "request answered eve".
  backend->messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(*service, 1, km("ann"), km("eve"),
                                                                                    true);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"request from eve", "request answered eve"}));
  // The log keeps messages by their base type, so the cast also checks that the seam was handed an
  // authorization and not a plain message. Using at() makes an empty log throw instead of reading
  // past the end.
  auto request = std::dynamic_pointer_cast<model::VLInstantMessageAuthorization>(log.messages.at(0));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text(), "add me");
  EXPECT_EQ(request->firstName(), "Eve");
  EXPECT_EQ(request->recipient()->rawID(), "ann");

  // An answer from the buddy goes to the contact controller (1: accepted).
  backend->messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(*service, 1, km("newpal"),
                                                                                    km("ann"), false);
  auto newpal = model::VLIdentityKIM::identityWithIdentifier("newpal");
  EXPECT_TRUE(controller->contactWithIdentityCoalescedAllowCreate(newpal, false, false));

  auto mover = withContact("mover", {"Work"});
  fnd::Dict move;
  move.set(KMServiceBuddyMoveIdentifierKey, km("mover"));
  move.set(KMServiceBuddyMoveFromGroupKey, "Work");
  move.set(KMServiceBuddyMoveToGroupKey, "Home");
  // An entry without an identity and one that is not a dictionary travel in the same array as the
  // good move. They must be passed over without spoiling it.
  fnd::Dict noIdentity;
  noIdentity.set(KMServiceBuddyMoveFromGroupKey, "Work");
  backend->messengerServiceDidReceiveBuddyMoves(*service, fnd::Array{move, noIdentity, "odd"});
  EXPECT_EQ(groupsOf(mover), (std::set<std::string>{"Home"}));
  // Renaming carries the members along: mover was moved to Home above and is now found in House
  // without a move of its own.
  backend->messengerServiceDidReceiveRenameGroupNewGroupName(*service, "Home", "House");
  EXPECT_EQ(groupsOf(mover), (std::set<std::string>{"House"}));
}

TEST_F(BackendCallbacksTest, IgnoreListFailuresPreferencesAndDisplayImages) {
  // The alert is raised even though the error is null. A single buddy is named in the text, while
  // a list of several gets the general wording "some users".
  backend->messengerServiceDidFailAddToIgnoreListError(*service, km("spammer"), nullptr);
  backend->messengerServiceDidFailAddUsersToIgnoreListError(*service, {km("a"), km("b")}, nullptr);
  ASSERT_EQ(alerts->alerts.size(), 2u);
  EXPECT_EQ(alerts->alerts[0], (Alert{"Error", "There was an error blocking spammer. Please try again.", {"OK"}}));
  EXPECT_EQ(alerts->alerts[1], (Alert{"Error", "There was an error blocking some users. Please try again.", {"OK"}}));

  auto& prefs = *base::VLAppPreferences::sharedPreferences();
  backend->messengerServiceDidReceivePreferences(
      *service, fnd::Dict{{"preferenceDisplayImage", 2}, {"filterIMNonBuddies", true}});
  EXPECT_EQ(prefs.displayImageState(), 2);
  EXPECT_TRUE(prefs.filterNonBuddyIMs());
  // Holds just one of the two keys. The display image state must stay at 2, so an absent key may
  // not be read as zero.
  backend->messengerServiceDidReceivePreferences(*service, fnd::Dict{{"filterIMNonBuddies", false}});
  EXPECT_EQ(prefs.displayImageState(), 2) << "absent keys leave their preference";
  EXPECT_FALSE(prefs.filterNonBuddyIMs());

  // The values are empty dictionaries; the identities alone decide what is reset. Both go to the
  // seam in one call, hence "reset images 2" and not two lines.
  KMDisplayImageUpdates updates;
  updates.set(km("bob"), fnd::Dict{});
  updates.set(km("carol"), fnd::Dict{});
  backend->messengerServiceDidReceiveDisplayImageUpdates(*service, updates);
  EXPECT_EQ(log.calls, std::vector<std::string>{"reset images 2"});
}

// A summary sounds when a conversation counts more unread messages than it
// was heard with (a buzz when all its news are buzzes); counts restored at a
// sign-in (after the sign-out's clearing, in one summary or several) or at a
// start (the counts the last session saved) are no news.
TEST_F(BackendCallbacksTest, UnreadSummariesPlayTheirSoundsForNewsOnly) {
  // Four conversations, told apart by their unique ids. The fourth has a saved count from an
  // earlier session and is left alone until a row gives it a number.
  std::vector<std::shared_ptr<model::VLChat>> chats;
  for (int i = 0; i < 4; ++i)
    chats.push_back(model::VLChat::chatWithUniqueIDLocalIdentityAndParticipants("chat-" + std::to_string(i), nullptr, {}));
  // The last session saved 2 unread for the fourth conversation.
  base::VLAppPreferences::sharedPreferences()->setObjectForUserKey(
      fnd::Value(fnd::Dict{{chats[3]->uniqueID(), int64_t{2}}}), base::prefs::kUnreadMessageCounts);
  // Sets the counts on the conversations, then posts the summary with their sum. A row {0, 3, 0}
  // posts count 3 and lists one conversation. Conversations beyond the end of the row keep their
  // own count and are not listed.
  auto post = [&](const std::vector<int>& counts) {
    fnd::Array unread;
    int64_t sum = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
      chats[i]->setNumberOfUnreadMessages(static_cast<uint32_t>(counts[i]));
      // A read conversation is not listed, so the backend learns that it was read from its
      // absence.
      if (counts[i] == 0) continue;
      sum += counts[i];
      unread.push_back(chats[i]);
    }
    fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, nullptr,
                                                  fnd::Dict{{"count", sum}, {"unreadChats", unread}});
    return sum;
  };
  // A conversation's news is its count less the count it was last heard with. From {1, 1, 0} to
  // {2, 2, 0} with one buzz pending on the first, the first has one new item, a buzz, and the
  // second one new message, so both sounds are expected.
  struct Row {
    const char* name;
    std::vector<int> counts;  // per conversation; missing ones 0
    std::vector<bool> buzzes;  // pending before the summary
    // A sound is played once per summary however many conversations call for it: three buzzing
    // ones give a single "sound buzz.aif".
    std::vector<std::string> sounds;
    bool clearedBefore = false;  // the sign-out's clearing summary comes first
  };
  // Rows run in order: each starts from what the one before left.
  const Row rows[] = {
      {"three buzzes, one in each of three", {1, 1, 1}, {true, true, true}, {"sound buzz.aif"}},
      {"one read: nothing", {1, 1, 0}, {}, {}},
      {"a buzz and a message", {2, 2, 0}, {true}, {"sound buzz.aif", "sound receive_message.aif"}},
      {"a message while another is read", {0, 3, 0}, {}, {"sound receive_message.aif"}},
      {"the same restored after a sign-out", {0, 3, 0}, {}, {}, true},
      {"one more", {0, 4, 0}, {}, {"sound receive_message.aif"}},
      {"all read", {0, 0, 0}, {}, {}},
      {"a message in a read one", {1, 0, 0}, {}, {"sound receive_message.aif"}},
      {"the last session's count restored", {1, 0, 0, 2}, {}, {}},
      {"and one more there", {1, 0, 0, 3}, {}, {"sound receive_message.aif"}},
      // After a sign-out a conversation may be listed later than the others
      // (an add request the service sends again): left out until then, it
      // was not read.
      {"after a sign-out, one listed before the other", {1, 0, 0, 0}, {}, {}, true},
      {"and the other after it", {1, 0, 0, 3}, {}, {}},
      {"then the other left out: read", {1, 0, 0, 0}, {}, {}},
      {"and a message there", {1, 0, 0, 1}, {}, {"sound receive_message.aif"}},
  };
  // Reading everything lowers the heard counts, so a following count of 1 sounds. A sign-out's
  // clearing keeps them: 3 heard, cleared, 3 again is silent, and 4 sounds. After a clearing, the
  // fourth conversation may be missing from one summary and return with 3 in silence; once it has
  // been listed, being left out means read, and the next 1 sounds.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.clearedBefore) {
      // This summary has no unreadChats entry at all, unlike the "all read" row, which posts an
      // empty list.
      fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, nullptr,
                                                    fnd::Dict{{"count", int64_t{0}}});
      EXPECT_EQ(backend->unreadMessageCount(), 0);
    }
    // The marks must be set before the summary is posted, because handling it reads and clears
    // them.
    for (size_t i = 0; i < row.buzzes.size(); ++i) chats[i]->setBuzzPending(row.buzzes[i]);
    // Emptied after the clearing summary, so the expected sounds belong to the row's own summary.
    log.calls.clear();
    const int64_t sum = post(row.counts);
    EXPECT_EQ(log.calls, row.sounds);
    // The total follows the summary even when no sound is due.
    EXPECT_EQ(backend->unreadMessageCount(), sum);
    for (size_t i = 0; i < row.buzzes.size(); ++i) EXPECT_FALSE(chats[i]->buzzPending()) << "buzz marks are taken";
  }
  // A summary without a count counts as 0.
  fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, nullptr,
                                                fnd::Dict{{"count", "x"}});
  // The last row left the total at 2, so 0 shows that the unusable value was taken as zero and not
  // ignored.
  EXPECT_EQ(backend->unreadMessageCount(), 0);
}

// erin's add request, heard, then her conversation read with the request
// still waiting: after a sign-out the service sends the request again, to a
// conversation made anew, and it is no news. A message after it is, and so is
// the request of someone not heard before.
TEST_F(BackendCallbacksTest, AnAddRequestSentAgainAfterASignOutIsNoNewsOnceHeard) {
  // Builds a new contact and a new chat on each call, as a sign-in would. Two requests from erin
  // thus share nothing but the identity of the sender, and that is what has to recognise the
  // second one.
  auto requestFrom = [](const std::string& who) {
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({model::VLIdentityKIM::identityWithIdentifier(who)});
    auto chat = model::VLChat::chatAsIdentityToRemoteIdentity(model::VLIdentityKIM::identityWithIdentifier("ann"), contact);
    chat->setAuthorizationRequest(model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
        "Add me?", model::VLIdentityKIM::identityWithIdentifier(who), model::VLIdentityKIM::identityWithIdentifier("ann"),
        "", ""));
    return chat;
  };
  // Returns a copy of the calls this one summary caused, since the log is emptied just before
  // posting. A conversation given as 0 is left out of the list, which marks it as read.
  auto post = [&](const std::vector<std::pair<std::shared_ptr<model::VLChat>, int>>& listed) {
    fnd::Array unread;
    int64_t sum = 0;
    for (const auto& [chat, count] : listed) {
      chat->setNumberOfUnreadMessages(static_cast<uint32_t>(count));
      sum += count;
      if (count > 0) unread.push_back(chat);
    }
    log.calls.clear();
    fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, nullptr,
                                                  fnd::Dict{{"count", sum}, {"unreadChats", unread}});
    return log.calls;
  };
  const std::vector<std::string> sound = {"sound receive_message.aif"};
  auto erin = requestFrom("erin");
  EXPECT_EQ(post({{erin, 1}}), sound) << "the request arrives";
  EXPECT_TRUE(post({{erin, 0}}).empty()) << "read, not answered";
  fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, nullptr,
                                                fnd::Dict{{"count", int64_t{0}}});  // the sign-out's clearing
  // Another chat object for the same person, so nothing remembered by conversation alone could
  // match it.
  auto erinAgain = requestFrom("erin");
  EXPECT_TRUE(post({{erinAgain, 1}}).empty()) << "the same request, sent again after the sign-in";
  // The request accounts for one of the two unread, and it was heard before the sign-out. The
  // second is new, so it sounds.
  EXPECT_EQ(post({{erinAgain, 2}}), sound) << "a message of hers";
  // Erin's count stays at 2 and is no news, so the sound can only be for frank's request.
  EXPECT_EQ(post({{erinAgain, 2}, {requestFrom("frank"), 1}}), sound) << "a request not heard before";
}

TEST_F(BackendCallbacksTest, PresenceUpdatesGoToTheContactController) {
  controller->addContactWithIdentityAndInformation(
      model::VLIdentityContact::init(), fnd::Dict{{model::vlci_firstName, "Bob"}, {model::vlci_lastName, "Baker"}});
  auto bobContact = controller->contactWithIdentity(buddy("bob"));
  // Covers three cases at once: a state with a message, a bare state, and an identity whose
  // presence is null.
  KMPresenceUpdates presences;
  presences.set(km("bob"), KMPresence::initWithStateMessage(999, "away"));
  presences.set(km("carol"), KMPresence::initWithState(10));
  presences.set(km("nopresence"), nullptr);
  KMClientCapabilityUpdates bits;
  bits.set(km("bob"), fnd::Value(0x8000));
  // Read before the callback, because the worker may finish the batch before the next line here
  // runs.
  uint64_t before = controller->processedBatches();
  backend->messengerServiceDidReceivePresenceUpdatesClientCapabilities(*service, presences, bits);
  // The batch is counted on its worker before the notification is queued to
  // the main thread: wait for both. The notification is this batch's own
  // (the one naming bob), not one a batch of an earlier test posted late.
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  fnd::Dict info;
  // The predicate fills info by reference, so when the wait succeeds info holds the very
  // notification that named bob, and the size check below can use it.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] {
        if (controller->processedBatches() <= before) return false;
        info = notes->last(model::kVLContactPresenceValuesChangedNotification).userInfo;
        return info.contains(bob->identifier());
      },
      kLimit));
  drainMain();
  // State 999 becomes availability 2 and state 10 becomes 0. The capabilities travel in a separate
  // map and are stored for bob as they came, 0x8000.
  EXPECT_EQ(group->availabilityForIdentity(bob), 2);
  EXPECT_EQ(group->availabilityForIdentity(model::VLIdentityKIM::identityWithIdentifier("carol")), 0);
  EXPECT_EQ(controller->clientCapabilitiesForIdentity(bob), 0x8000);
  EXPECT_EQ(info.size(), 2u) << "the entry without a presence is left out";
}

TEST_F(BackendCallbacksTest, ContactListIsAppliedOnItsOwnThreadAndInformsTheConnector) {
  fnd::Dict bob;
  bob.set(KMServiceIdentityKey, km("bob"));
  bob.set(KMServicePresenceKey, KMPresence::initWithState(0));
  bob.set(KMServiceGroupsKey, fnd::Array{"Friends"});
  // Has neither a presence nor groups, to show what a bare entry is given.
  fnd::Dict dave;
  dave.set(KMServiceIdentityKey, km("dave"));
  uint64_t before = controller->processedBatches();
  // The unusable entry stands between the two good ones, so dave arriving proves that the list is
  // read on past it.
  backend->messengerServiceDidReceiveContacts(*service, fnd::Array{bob, "odd", dave});
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] {
        // The seam appends from the list's thread, so looking at the vector needs its lock.
        std::lock_guard lock(log.informedMutex);
        // The contact controller and the connector are informed separately; waiting for one would
        // not show that the other has been reached.
        return controller->processedBatches() > before && !log.informed.empty();
      },
      kLimit));
  drainMain();
  // Held until the end of the test, through the handleContacts calls below. The lists given there
  // must not reach the seam on this thread, since it takes the same mutex.
  std::lock_guard lock(log.informedMutex);
  // The whole list arrives as one batch with two entries, not one batch per buddy.
  ASSERT_EQ(log.informed.size(), 1u);
  ASSERT_EQ(log.informed[0].size(), 2u);
  // State 0 becomes availability 1. An entry without a presence gets 5.
  EXPECT_EQ(group->availabilityForIdentity(model::VLIdentityKIM::identityWithIdentifier("bob")), 1);
  EXPECT_EQ(group->availabilityForIdentity(model::VLIdentityKIM::identityWithIdentifier("dave")), 5);

  // A list with nothing usable reaches neither.
  log.informed.clear();
  backend->handleContacts(fnd::Array{"odd", fnd::Dict{}});
  backend->handleContacts(fnd::Array{});
}

// The list at log-in carries no presence; the first poll's presence, which
// comes after it, stays however late the list's own thread runs.
TEST_F(BackendCallbacksTest, APresenceThatCameAfterTheContactListIsNotOverwrittenByIt) {
  // Carries no presence on purpose: an entry like this gave dave availability 5 in the test above.
  fnd::Dict bob;
  bob.set(KMServiceIdentityKey, km("bob"));
  bob.set(KMServiceGroupsKey, fnd::Array{"Friends"});
  const uint64_t before = controller->processedBatches();
  // The list is handed over first and the presence right after it, without waiting, so the list's
  // thread may still be at work when the presence comes in.
  backend->messengerServiceDidReceiveContacts(*service, fnd::Array{bob});
  KMPresenceUpdates presences;
  presences.set(km("bob"), KMPresence::initWithState(0));
  backend->messengerServiceDidReceivePresenceUpdatesClientCapabilities(*service, presences, {});
  // Two batches are due, one for the list and one for the presence. Waiting for both, and for no
  // list in flight, means that a late overwrite would already have happened when the values are
  // checked.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] { return controller->processedBatches() >= before + 2 && VLBackendIMKorvi::contactListsInFlight() == 0; },
      kLimit));
  drainMain();
  auto identity = model::VLIdentityKIM::identityWithIdentifier("bob");
  // State 0 gives 1. A 5 here would mean that the list had been applied over the presence. The
  // group and the controller are asked separately, so both have to agree.
  EXPECT_EQ(group->availabilityForIdentity(identity), 1);
  EXPECT_EQ(controller->availabilityForIdentity(identity), 1);
}

}  // namespace
}  // namespace messaging
