// The backend's outgoing side against the messenger double: the queue's order
// and its drain on connecting, sounds and transfer invitations, send
// failures, delivery errors, the account operations' requests, the choice
// of picture sent again once a new own picture is up, and the push
// registration stand-in.
#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"
#include "display_image_double/display_image_double.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/alert_presenter.h"
#include "messaging/config.h"
#include "messaging/km_service_errors.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message_document.h"
#include "support/test_common.h"

namespace messaging {
namespace {

using messaging::testing::kLimit;
using messaging::testing::kDay;

using model::VLIdentityPtr;


// A messenger identity (named apart from the chat fixture's kim, which shares
// this unity batch).
VLIdentityPtr outgoingKim(const char* id) { return model::VLIdentityKIM::identityWithIdentifier(id); }

// The sender is ann, the same name SetUp installs as the user name, so an item belongs to the
// account that signs in. The recipient defaults to bob, the one buddy the double is given.
model::VLInstantMessagePtr text(const char* body, const char* to = "bob") {
  return model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(body, outgoingKim("ann"), outgoingKim(to), true);
}

// Each test gets a fresh shared backend that talks to a messenger double, while sounds, transfer
// invitations, handled errors and send-failure notifications land in the vectors below. Tests
// therefore check two sides: what the double recorded as requests, and what the backend handed to
// its seams.
class BackendOutgoingTest : public ::testing::Test {
 protected:
  // Process-wide state is wiped first, and the user name, the double and its address are in place
  // before sharedBackend() is called, so the backend starts from this test's settings and not from
  // those an earlier test left behind.
  void SetUp() override {
    setConfig(Config());
    fnd::Bundle::resetOverrides();
    fnd::UserDefaults::standard().resetPersistentDomain();
    base::VLAppPreferences::dispose();
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    double_ = std::make_unique<messenger_double::MessengerDouble>();
    messenger_double::Buddy bob;
    bob.id = "bob";
    bob.groups = {"Friends"};
    double_->addBuddy(bob);
    // The server address is looked up as a localized string in the URLs table, so overriding that
    // string is enough to send the backend's requests to the double.
    fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, double_->host());
    auto& center = fnd::NotificationCenter::defaultCenter();
    // The null object means the observer takes the notification whatever object it carries; the
    // backend posts it with the error as its object. The handler captures the fixture, so the
    // handle has to be reset before the fixture goes, which TearDown does.
    failures_ =
        fnd::ObserverHandle(center, center.addObserver(kVLBackendIMKorviSendIMFailure, nullptr,
                                                       [this](const fnd::Notification& n) { failed_.push_back(n); }));
    backend_ = VLBackendIMKorvi::sharedBackend();
    // An invitation stops at this seam and makes no message request, which is why the tests below
    // count a photo in invited_ and not among the sent bodies.
    VLBackendSeams seams;
    seams.playSoundForEvent = [this](const std::string& name) { sounds_.push_back(name); };
    seams.sendFileTransferInvitation = [this](const model::VLInstantMessagePtr& item) { invited_.push_back(item); };
    seams.handleError = [this](const fnd::ErrorPtr& error) { errors_.push_back(error); };
    backend_->setSeams(seams);
  }
  // The order matters: contact lists still in flight are waited for, the observer is dropped, the
  // backend is disposed of and given time to die, and only then does the double go, so that late
  // requests still have a server to reach. The wiped preferences and overrides keep the next test
  // independent.
  void TearDown() override {
    fnd::RunLoop::main().runUntil([] { return VLBackendIMKorvi::contactListsInFlight() == 0; }, kLimit);
    failures_.reset();
    VLBackendIMKorvi::dispose();
    // dispose() and the reset give up the references known here, but work still queued can hold
    // others. Turning the run loop until the weak pointer expires lets that work finish first, for
    // at most kLimit.
    std::weak_ptr<VLBackendIMKorvi> gone = backend_;
    backend_.reset();
    fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
    double_.reset();
    VLCredentialManagerKorvi::dispose();
    base::VLAppPreferences::dispose();
    base::setUserNameSource({});
    fnd::UserDefaults::standard().resetPersistentDomain();
    fnd::Bundle::resetOverrides();
  }

  base::VLAppPreferences& prefs() { return *base::VLAppPreferences::sharedPreferences(); }
  // Stored cookies valid for 20 days and a resource id: signIn logs in at once.
  void signIn() {
    // Twenty days is beyond the twelve-day limit signInPathFor applies. With a resource id but no
    // saved session that gives a plain login; a test that stores session info beforehand gets the
    // resume path from the same call.
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    prefs().setKtCookies(cookies);
    prefs().setKtCookiesExpirationDate(fnd::Date{fnd::Clock::secondsSince2001() + 20 * kDay});
    prefs().setMpopResourceId(11);
    backend_->signIn();
  }
  // Being connected is not enough: a scheduled poll also means that no poll is under way, since
  // the timer is made only after a reply. The ASSERT leaves just this helper when it fails, so the
  // calling test carries on.
  void connect() {
    signIn();
    ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && backend_->pollSchedule().hasScheduledPoll(); }));
  }
  // Replies are handled on the main run loop, so a test has to turn it while waiting. The result
  // is false when kLimit passes first, which callers turn into a failure with ASSERT_TRUE.
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  // The path is compared by its beginning, after decoding. "/v1/message/" thus finds both the
  // korvi and the sms sends but not "/v1/messages", while "/v1/ignorelist" also finds
  // "/v1/ignorelist/korvi/x".
  std::vector<messenger_double::RecordedRequest> requestsTo(const std::string& method,
                                                            const std::string& prefix) const {
    std::vector<messenger_double::RecordedRequest> found;
    for (const auto& request : double_->requests())
      if (request.method == method && request.decodedPath().starts_with(prefix)) found.push_back(request);
    return found;
  }
  // The bodies keep the order in which the double recorded the requests, which is what lets a test
  // compare them with an expected sequence.
  std::vector<std::string> sentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : requestsTo("POST", "/v1/message/")) bodies.push_back(request.body);
    return bodies;
  }

  std::unique_ptr<messenger_double::MessengerDouble> double_;
  std::shared_ptr<VLBackendIMKorvi> backend_;
  fnd::ObserverHandle failures_;
  std::vector<fnd::Notification> failed_;
  std::vector<std::string> sounds_;
  std::vector<model::VLInstantMessagePtr> invited_;
  std::vector<fnd::ErrorPtr> errors_;
};

// A message queued in one user's session never goes out in the next one.
TEST_F(BackendOutgoingTest, EverySignOutEmptiesTheQueue) {
  // Both ways of signing out run through the same steps, so one that forgot the queue would fail
  // under its own trace name.
  const std::pair<const char*, std::function<void(VLBackendIMKorvi&)>> signOuts[] = {
      {"sign-out", [](VLBackendIMKorvi& backend) { backend.signOutWithType(0); }},
      {"sign-out and reset", [](VLBackendIMKorvi& backend) { backend.signOutAndReset(); }},
  };
  for (const auto& [name, signOut] : signOuts) {
    SCOPED_TRACE(name);
    backend_->sendInstantMessage(text("left behind"));  // disconnected: queued
    ASSERT_EQ(backend_->pendingMessages().size(), 1u);
    signOut(*backend_);
    EXPECT_TRUE(backend_->pendingMessages().empty());
    connect();
    // Nothing signals that a message was not sent, so the loop runs 50 ms longer to let a leftover
    // item reach the double before the list is checked for being empty.
    fnd::RunLoop::main().runFor(fnd::Ms(50));
    EXPECT_TRUE(sentBodies().empty());
    // Ends the session before the next pass, whose message must again meet a disconnected backend
    // to be queued and not sent straight away.
    backend_->signOutWithTypeSynchronous(0, true);
  }
}

// A presence set while the service cannot be reached goes out once it
// answers again; one it has taken is not sent twice.
TEST_F(BackendOutgoingTest, APresenceSetWhileTheServiceIsUnreachableGoesOutWhenItIsBack) {
  connect();
  double_->suspend();
  backend_->setPresenceWithMessage(3, "out for lunch");
  // An empty service queue means the presence request has already failed. Resuming earlier could
  // let that first attempt through, and the test would no longer show a second one.
  ASSERT_TRUE(waitFor([&] { return backend_->messengerService()->queue().pending() == 0; }));
  fnd::RunLoop::main().runFor(fnd::Ms(50));  // the failure's report
  ASSERT_TRUE(double_->resume());
  // The failed attempt left no record in the double, so the single request counted further down
  // can only be the repeat.
  EXPECT_TRUE(requestsTo("POST", "/v1/presence").empty());
  // A poll that succeeds is what tells the backend the service answers again. It is started by
  // hand so that the test need not wait for the schedule's timer.
  backend_->pollSchedule().pollForNotifications();
  ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "/v1/presence").size() == 1; }));
  EXPECT_NE(requestsTo("POST", "/v1/presence").front().body.find("out for lunch"), std::string::npos);
  // A second good poll would send the presence again if it were still held as unsent. The queue is
  // drained and the loop run on before counting, so a repeat would have shown up.
  backend_->pollSchedule().pollForNotifications();
  ASSERT_TRUE(waitFor([&] { return backend_->messengerService()->queue().pending() == 0; }));
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  EXPECT_EQ(requestsTo("POST", "/v1/presence").size(), 1u) << "taken once, sent once";
}

TEST_F(BackendOutgoingTest, ItemsQueuedWhileSigningInGoOutOnConnectingInOrder) {
  // The first item is queued while disconnected and the second while logging in, so both states
  // have to hold items back and share one queue.
  backend_->sendInstantMessage(text("one"));  // disconnected
  signIn();
  // The run loop has not turned since signIn(), so the login reply cannot have been handled yet
  // and the state is sure to be LoggingIn for the next send.
  ASSERT_EQ(backend_->connectionState(), VLBackendIMKorvi::LoggingIn);
  backend_->sendInstantMessage(text("two"));
  EXPECT_EQ(backend_->pendingMessages().size(), 2u) << "nothing goes out before the login reply";
  ASSERT_TRUE(waitFor([&] { return sentBodies().size() == 2; }));
  EXPECT_TRUE(backend_->pendingMessages().empty());
  // Sent once the queue is empty, this one goes out directly and has to come after the two that
  // waited.
  backend_->sendInstantMessage(text("three"));
  ASSERT_TRUE(waitFor([&] { return sentBodies().size() == 3; }));
  const std::vector<std::string> expected = {R"({"message":"one","sendAs":"ann"})",
                                             R"({"message":"two","sendAs":"ann"})",
                                             R"({"message":"three","sendAs":"ann"})"};
  EXPECT_EQ(sentBodies(), expected);
  // Counts the sends by full path: all three went to bob on the korvi network, and none to another
  // recipient.
  EXPECT_EQ(requestsTo("POST", "/v1/message/korvi/bob").size(), 3u);
}

TEST_F(BackendOutgoingTest, AResumedSessionSendsTheQueueAtItsFirstPoll) {
  // The session is opened at the double first, so the saved sid is one it knows, and srv names the
  // double's own host. Together with the cookies and resource id from signIn() this makes the path
  // a resume, so it must be stored before signIn() runs.
  fnd::Dict info;
  info.set("srv", double_->host());
  info.set("sid", double_->openSession());
  info.set("seq", int64_t{0});
  info.set("crumb", "CR");
  prefs().setSessionInfo(info);
  backend_->sendInstantMessage(text("queued"));
  signIn();  // resumes: connected at the first poll, which sends the queue
  ASSERT_TRUE(waitFor([&] { return sentBodies().size() == 1; }));
  EXPECT_EQ(sentBodies()[0], R"({"message":"queued","sendAs":"ann"})");
}

TEST_F(BackendOutgoingTest, SoundsAndInvitationsWhileConnected) {
  connect();
  auto photo = [] {
    return model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("p.jpg", 10, outgoingKim("ann"),
                                                                                          outgoingKim("bob"), true);
  };
  // Each row gives the sounds expected in playing order, the number of invitations handed to the
  // seam and the number of message requests the double should receive.
  struct Row {
    const char* name;
    model::VLInstantMessagePtr item;
    std::vector<std::string> sounds;
    size_t invitations;
    size_t messages;
  };
  // The "<ding>" text plays the buzz sound ahead of the usual sending sound yet is still one
  // message. A photo is silent and makes an invitation in place of a message, and a telephone
  // recipient sounds like any other text.
  const Row rows[] = {
      {"text", text("hi"), {"send_message.aif"}, 0, 1},
      {"buzz", text("<ding>"), {"buzz.aif", "send_message.aif"}, 0, 1},
      {"photo", photo(), {}, 1, 0},
      {"sms",
       model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
           "txt", outgoingKim("ann"), model::VLIdentityTelephone::identityWithIdentifier("+14155550100"), true),
       {"send_message.aif"},
       0,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sounds_.clear();
    invited_.clear();
    // The double's record is not cleared between rows, so each row waits for its own growth over
    // this count: with one message sent before, a text row waits for two.
    size_t before = sentBodies().size();
    backend_->sendInstantMessage(row.item);
    // Checked before the run loop turns again: sounds and invitations are made inside
    // sendInstantMessage and do not wait for the service's reply.
    EXPECT_EQ(sounds_, row.sounds);
    EXPECT_EQ(invited_.size(), row.invitations);
    EXPECT_TRUE(backend_->pendingMessages().empty());
    if (row.messages) {
      ASSERT_TRUE(waitFor([&] { return sentBodies().size() == before + row.messages; }));
    }
    // An invitation leaves the interval at its 8-second start; scheduling a poll moves it on from
    // there in steps of 6, to 14 and then 20.
    if (row.invitations) {
      EXPECT_EQ(backend_->pollSchedule().pollInterval(), 8u);
    }
  }
  EXPECT_EQ(requestsTo("POST", "/v1/message/sms/14155550100").size(), 1u) << "sent without its +";
}

TEST_F(BackendOutgoingTest, APhotoAndATextQueuedOfflineGoOutTogether) {
  backend_->sendInstantMessage(model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "p.jpg", 10, outgoingKim("ann"), outgoingKim("bob"), true));
  backend_->sendInstantMessage(text("look"));
  // Sounds go with the sending and not with the queuing, so both items stay silent until the queue
  // is drained.
  EXPECT_TRUE(sounds_.empty());
  connect();
  // One body and not two, because the photo leaves through the invitation seam.
  ASSERT_TRUE(waitFor([&] { return sentBodies().size() == 1; }));
  EXPECT_EQ(invited_.size(), 1u);
  // The login sound comes first because the queue is drained only on connecting; after it the text
  // adds its sending sound and the photo adds none.
  EXPECT_EQ(sounds_, (std::vector<std::string>{"login.aif", "send_message.aif"}));
  EXPECT_TRUE(backend_->pendingMessages().empty());
}

TEST_F(BackendOutgoingTest, AFailedSendIsReportedOnceWithTheMessage) {
  connect();
  double_->script("POST", "/v1/message/korvi/bob", {500, "down"}, 3);
  backend_->sendInstantMessage(text("lost"));
  ASSERT_TRUE(waitFor([&] { return !failed_.empty(); }));
  // The first report has arrived; the extra 50 ms give a second one time to follow, so the count
  // of one really means reported once.
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  ASSERT_EQ(failed_.size(), 1u);
  // The notification carries the message itself in its userInfo, so an observer can tell which
  // text failed and for whom, and the error as its object.
  auto message = failed_[0].userInfo.get("message").asObjectOf<model::VLInstantMessage>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "lost");
  EXPECT_EQ(message->recipient()->rawID(), "bob");
  EXPECT_TRUE(std::dynamic_pointer_cast<fnd::Error>(failed_[0].object));
  EXPECT_TRUE(backend_->pendingMessages().empty()) << "not retried";
}

TEST_F(BackendOutgoingTest, DeliveryErrorsByDomainAndCode) {
  // The same code can mean different things on the two channels: 15 is a delivery failure for an
  // SMS and nothing for a message, while 34 is the reverse. The sms flag picks which delegate
  // method the row calls.
  struct Row {
    bool sms;
    long code;
    const char* domain;  // "" for nothing
    const char* title;
    const char* text;
  };
  const Row rows[] = {
      {false, 34, kVLBackendIMKorviErrorDomain, "Message Rejected",
       "Your message was rejected by the destination service."},
      {false, 35, kVLBackendIMKorviErrorDomain, "Message Rejected",
       "Your message was rejected by the destination service."},
      {false, 36, kVLBackendIMKorviErrorDomain, "Message Limit Exceeded",
       "You cannot send any more messages until your friend responds."},
      {false, 37, "", "", ""},
      {false, 15, "", "", ""},
      {true, 15, kVLBackendIMKorviSMSErrorDomain, "SMS Delivery Failed",
       "Your SMS message could not be delivered at this time."},
      {true, 16, kVLBackendIMKorviSMSErrorDomain, "Couldn't Send SMS",
       "+14155550100 is not able to receive SMS messages."},
      {true, 17, kVLBackendIMKorviSMSErrorDomain, "SMS Service Unavailable",
       "SMS messages cannot be sent at this time. Please try again later."},
      {true, 18, kVLBackendIMKorviSMSErrorDomain, "SMS Service Unavailable",
       "SMS messages cannot be sent at this time. Please try again later."},
      {true, 19, kVLBackendIMKorviSMSErrorDomain, "SMS Limit Exceeded",
       "You cannot send any more SMS messages until your friend responds."},
      {true, 20, "", "", ""},
      {true, 22, kVLBackendIMKorviSMSErrorDomain, "Invalid Number", "+14155550100 is not a valid mobile number."},
      {true, 34, "", "", ""},
  };
  auto& service = *KMService::initWithCookies({});
  // The uid has no plus sign, yet the expected SMS texts show +14155550100: the number is
  // formatted for display, while the identity in the error keeps the bare digits as its raw id.
  auto recipient = KMIdentity::initWithUidCloud("14155550100", kKMCloudPhone);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + (row.sms ? " sms" : " message"));
    errors_.clear();
    // The error comes in under the service's domain. The backend makes a new one with the same
    // code under its own message or SMS domain, so code 16 stays 16 while the domain and texts
    // change.
    auto error = fnd::Error::make(kKMServiceErrorDomain, row.code);
    if (row.sms) {
      backend_->messengerServiceDidReceiveSMSErrorForIdentity(service, error, recipient);
    } else {
      backend_->messengerServiceDidReceiveMessageErrorForIdentity(service, error, recipient);
    }
    // Codes with an empty domain must be dropped in silence, so here even one handled error is a
    // failure.
    if (!*row.domain) {
      EXPECT_TRUE(errors_.empty());
      continue;
    }
    ASSERT_EQ(errors_.size(), 1u);
    const fnd::ErrorPtr& made = errors_[0];
    EXPECT_EQ(made->domain(), row.domain);
    EXPECT_EQ(made->code(), row.code);
    // The title travels as the localized failure reason and the longer text as the localized
    // description.
    EXPECT_EQ(made->userInfo().get(kLocalizedFailureReasonErrorKey), fnd::Value(row.title));
    EXPECT_EQ(made->localizedDescription(), row.text);
    auto identity = made->userInfo().get("identity").asObjectOf<model::VLIdentityTelephone>();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->rawID(), recipient->uid());
  }
  // Of these two calls only the second may produce an error: a null error is ignored, while a null
  // identity still gives the code 34 error, with no identity in its userInfo. The count of one
  // covers both.
  errors_.clear();
  backend_->messengerServiceDidReceiveSMSErrorForIdentity(service, nullptr, recipient);
  backend_->messengerServiceDidReceiveMessageErrorForIdentity(service, fnd::Error::make(kKMServiceErrorDomain, 34),
                                                              nullptr);
  ASSERT_EQ(errors_.size(), 1u) << "no identity: the error without one";
  EXPECT_TRUE(errors_[0]->userInfo().get("identity").isNull());
}

TEST_F(BackendOutgoingTest, AccountOperationsReachTheService) {
  connect();
  auto phone = model::VLIdentityTelephone::identityWithIdentifier("+14155550100");
  // The path is matched by its beginning and the body in full. A null body means only the method
  // and path are checked for that row.
  struct Row {
    const char* name;
    std::function<void(VLBackendIMKorvi&)> call;
    const char* method;
    const char* path;
    const char* body;  // nullptr: not checked
  };
  // Presence states are translated on the way out: 6 is sent as -1 and 4 as 0, and an empty
  // presence message is left out of the body altogether.
  const Row rows[] = {
      {"invisible goes out as offline", [](VLBackendIMKorvi& b) { b.setPresenceWithMessage(6, "gone"); }, "POST",
       "/v1/presence", R"({"presenceState":-1,"presenceMessage":"gone"})"},
      {"sms availability as available", [](VLBackendIMKorvi& b) { b.setPresenceWithMessageSyncronous(4, "", false); },
       "POST", "/v1/presence", R"({"presenceState":0})"},
      {"add buddy",
       [](VLBackendIMKorvi& b) {
         b.addBuddySenderToGroupMessageContactInfo(outgoingKim("carol"), outgoingKim("ann"), "Work", "hi", std::nullopt);
       },
       "PUT", "/v1/group/Work/contact/korvi/carol", nullptr},
      {"remove buddy", [](VLBackendIMKorvi& b) { b.removeBuddyFromGroup(outgoingKim("bob"), "Friends"); }, "DELETE",
       "/v1/group/Friends/contact/korvi/bob", nullptr},
      {"accept", [](VLBackendIMKorvi& b) { b.acceptBuddyAuthorizationSender(outgoingKim("eve"), outgoingKim("ann")); }, "POST",
       "/v1/buddyrequest/korvi/eve", nullptr},
      {"deny", [](VLBackendIMKorvi& b) { b.denyBuddyAuthorizationSenderMessage(outgoingKim("eve"), outgoingKim("ann"), "no"); },
       "DELETE", "/v1/buddyrequest/korvi/eve", nullptr},
      {"ignore", [](VLBackendIMKorvi& b) { b.ignoreUser(model::VLIdentityMSN::identityWithIdentifier("spammer")); },
       "PUT", "/v1/ignorelist/msn/spammer", nullptr},
      {"unignore", [](VLBackendIMKorvi& b) { b.unignoreUser(outgoingKim("x")); }, "DELETE", "/v1/ignorelist/korvi/x", nullptr},
      {"ignore many",
       [](VLBackendIMKorvi& b) {
         // Several users go in one PUT as a members list, where a single ignored user is named in
         // the path.
         b.ignoreUsersMarkAsSpim({outgoingKim("x"), outgoingKim("y")}, true);
       },
       "PUT", "/v1/ignorelist", R"({"members":[{"id":"x"},{"id":"y"}]})"},
      {"acknowledge",
       [phone](VLBackendIMKorvi& b) {
         // Each participant becomes an entry of its own with the local identity as sender. The
         // network follows from the kind of identity, so the telephone goes out as sms and without
         // its plus sign.
         b.ackConversationWithParticipantsLocalIdentity({outgoingKim("bob"), phone}, outgoingKim("ann"));
       },
       "POST", "/v1/messages",
       R"({"convs":[{"sender":"ann","receiver":"bob","network":"korvi"},)"
       R"({"sender":"ann","receiver":"14155550100","network":"sms"}]})"},
      {"close", [](VLBackendIMKorvi& b) { b.closeConversationWithParticipantsLocalIdentity({outgoingKim("bob")}, outgoingKim("ann")); },
       "POST", "/v1/messages", R"({"convs":[{"sender":"ann","receiver":"bob","network":"korvi"}]})"},
      {"spam report",
       [](VLBackendIMKorvi& b) { b.reportSpamFromSpammedAsMessages(outgoingKim("bob"), outgoingKim("ann"), {text("buy")}); }, "POST",
       "/v1/abuse/spim", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share paths, and a path is matched by its beginning, so old requests would satisfy
    // later rows. The single ignore of the msn user, for one, would already match the
    // "/v1/ignorelist" of the row that ignores many.
    double_->clearRequests();
    row.call(*backend_);
    ASSERT_TRUE(waitFor([&] { return !requestsTo(row.method, row.path).empty(); }));
    if (row.body) {
      EXPECT_EQ(requestsTo(row.method, row.path).back().body, row.body);
    }
  }
  // The update call takes no argument and sends what is stored, so the preference has to be set
  // before it. The boolean true goes out as "yes".
  prefs().setFilterNonBuddyIMs(true);
  double_->clearRequests();
  backend_->updateFilterNonBuddyIMsPreference();
  ASSERT_TRUE(waitFor([&] { return !requestsTo("PUT", "/v1/preferences").empty(); }));
  EXPECT_NE(requestsTo("PUT", "/v1/preferences").back().body.find(R"("key":"filterIMNonBuddies","value":"yes")"),
            std::string::npos);
}

// A new own picture, its choice unchanged (the custom picture before and
// after): once the picture service has taken the upload the choice goes to
// the messenger service again, which tells the buddies to fetch it afresh.
// A refused upload sends nothing.
TEST_F(BackendOutgoingTest, ANewOwnPictureSendsTheChoiceAgainOnceItIsUp) {
  display_image_double::DisplayImageDouble pictures;
  // Starts from a copy of the current seams, so that adding the messenger identity keeps the
  // recorders SetUp installed.
  VLBackendSeams seams = backend_->seams();
  seams.messengerIdentity = [] { return outgoingKim("ann"); };
  backend_->setSeams(seams);
  connect();
  ASSERT_TRUE(backend_->displayImageService());
  // The picture service has an address of its own, apart from the messenger's, so it is pointed at
  // the second double before the first upload starts.
  backend_->displayImageService()->setServer(pictures.host());
  // The choice is made once, before the loop, and never changed in it. With both records cleared
  // on each pass, a preference request can then come only from the upload.
  prefs().setDisplayImageState(2);
  const ui::Image picture = ui::Image::fromPixels(8, 8, std::vector<uint32_t>(64, 0xffc08020u));
  // The refusal comes first, so the pass with 200 also shows that a failed upload does not keep a
  // later one from sending the choice.
  for (const int status : {500, 200}) {
    SCOPED_TRACE(status);
    display_image_double::Knobs knobs;
    knobs.status = status;
    pictures.setKnobs(knobs);
    pictures.clearRequests();
    double_->clearRequests();
    ASSERT_TRUE(backend_->displayImages());
    backend_->displayImages()->setMyCustomImage(picture, "crumb");
    // Three waits in this order: the upload reaches the picture double, the service's queue
    // finishes with its reply, and one turn of the main loop delivers the outcome. Without the
    // last two, the check for no request after a 500 could pass before the refusal had been
    // handled.
    ASSERT_TRUE(pictures.waitForRequestCount(1, std::chrono::milliseconds(10000)));
    backend_->displayImageService()->queue().waitUntilAllDone();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    if (status != 200) {
      EXPECT_TRUE(requestsTo("PUT", "/v1/preferences").empty());
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return !requestsTo("PUT", "/v1/preferences").empty(); }));
    EXPECT_NE(requestsTo("PUT", "/v1/preferences").back().body.find(R"("key":"displayImage","value":"custom")"),
              std::string::npos)
        << requestsTo("PUT", "/v1/preferences").back().body;
  }
}

TEST_F(BackendOutgoingTest, PushRegistration) {
  connect();
  // The stand-in's answer (3000) is silent: no report.
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  // The shorter "/v1/alertchannel" also covers the apns path below it, so this shows that nothing
  // is registered before a token arrives.
  EXPECT_TRUE(requestsTo("POST", "/upload").empty());
  EXPECT_TRUE(requestsTo("POST", "/v1/alertchannel").empty());
  // The empty token is given first on purpose: a request for it would go ahead of the real one and
  // make the count below two.
  backend_->didRegisterForRemoteNotificationsWithDeviceToken({});
  backend_->didRegisterForRemoteNotificationsWithDeviceToken({0x0a, 0xff});
  ASSERT_TRUE(waitFor([&] { return !requestsTo("POST", "/v1/alertchannel/apns").empty(); }));
  EXPECT_EQ(requestsTo("POST", "/v1/alertchannel/apns").size(), 1u) << "an empty token is not registered";
  // Each byte becomes two lowercase hex digits, the leading zero kept: 0x0a gives "0a" and 0xff
  // gives "ff".
  EXPECT_EQ(requestsTo("POST", "/v1/alertchannel/apns")[0].body, R"({"deviceToken":"0aff"})");
}

}  // namespace
}  // namespace messaging
