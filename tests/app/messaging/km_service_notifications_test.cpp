// The notification poll: sequence order, the joining of buddy-request
// answers, every kind's parser, the order of callbacks, the sequence
// bookkeeping and what an unreadable or failed poll does to it.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "base/session_logger.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

using messenger_double::Json;

// Feeds the client one scripted notification reply at a time and checks the callbacks and the
// sequence that result. Each test hands a body to poll(), which forgets the earlier callbacks,
// sends the request and waits for the callback that ends the poll. The readers first(), messages()
// and updateFor() then look only at what the delegate recorded, so they describe the latest poll.
// The client itself is not reset between polls: its sequence carries over from one to the next
// within a test, unless the test sets it.
class KMServicePoll : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // 41 is the sequence every test here starts from; the tables further down count on it as their
    // "before" value.
    startSession(41);
  }

  // Polls once with the reply scripted (status and body) and waits for the
  // poll's last callback; answers the names of the callbacks after "begin".
  std::vector<std::string> poll(const std::string& body, int status = 200,
                                const std::string& contentType = "application/json") {
    // Must come before the request: an end callback left from an earlier poll would satisfy the
    // wait below at once.
    delegate_->clear();
    // A 5xx reply is tried three times, so it is scripted three times; otherwise a retry would run
    // out of scripted replies and the poll would no longer end in the failure under test.
    double_->script("GET", "/v1/notifications", {status, body, contentType}, status >= 500 ? 3 : 1);
    client_->requestNotificationsWithMaxCount(100);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Success and failure each have their own end callback, so either one stops
    // the wait.
    EXPECT_TRUE(waitFor([&] {
      return !delegate_->named("DidReceiveNotifications").empty() ||
             !delegate_->named("DidFailReceiveNotifications").empty();
    }));
    return delegate_->names();
  }
  // When the callback never came, the result is an event with the name but no arguments, so
  // callers must check the arguments before they index into them.
  Event first(const std::string& name) const {
    auto events = delegate_->named(name);
    return events.empty() ? Event{name} : events.front();
  }
  // The messages of the last poll's DidReceiveMessages.
  std::vector<KMMessagePtr> messages() const {
    // An absent callback and an argument that is not an array both give an empty list, so a size
    // of 0 means that no message was delivered.
    std::vector<KMMessagePtr> out;
    Event received = first("DidReceiveMessages");
    if (received.args.empty() || !received.args[0].isArray()) return out;
    for (const fnd::Value& m : *received.args[0].asArray()) out.push_back(m.asObjectOf<KMMessage>());
    return out;
  }
  // The presence (or capability) entries of the last poll, as "uid/cloud" -> value.
  fnd::Value updateFor(size_t argument, const std::string& uid, int32_t cloud) const {
    // Argument 0 holds the presences and argument 1 the capabilities, both as lists of identity
    // and value. The uid and the cloud must both match, since the same uid may exist on two
    // networks. The first match wins; no match gives a null value.
    Event e = first("DidReceivePresenceUpdatesClientCapabilities");
    if (e.args.size() <= argument || !e.args[argument].isArray()) return {};
    for (const fnd::Value& entry : *e.args[argument].asArray()) {
      auto identity = entry["identity"].asObjectOf<KMIdentity>();
      if (identity && identity->uid() == uid && identity->cloud() == cloud) return entry["value"];
    }
    return {};
  }
  // The presence update of a buddy as state and message, or nothing.
  using StateAndMessage = std::pair<int32_t, std::string>;
  // The cloud defaults to korvi, so a buddy of another network is found only when its cloud is
  // passed as well, as with "d" on msn.
  std::optional<StateAndMessage> presenceOf(const std::string& uid, int32_t cloud = kKMCloudKorvi) const {
    KMPresencePtr presence = updateFor(0, uid, cloud).asObjectOf<KMPresence>();
    if (!presence) return std::nullopt;
    return StateAndMessage{presence->state(), presence->message()};
  }
  // For checks that do not care about the message. A missing update gives nullopt, which equals no
  // number, so comparing it with a state fails instead of crashing.
  std::optional<int32_t> stateOf(const std::string& uid, int32_t cloud = kKMCloudKorvi) const {
    auto presence = presenceOf(uid, cloud);
    return presence ? std::optional<int32_t>(presence->first) : std::nullopt;
  }
};

// What a poll that did not fail but had nothing to report looks like. An unusable body gives the
// same list; only the argument of the callback, a map or null, tells the two apart.
const std::vector<std::string> kOnlyEnd{"DidReceiveNotifications"};

TEST_F(KMServicePoll, LogInThenOnePollInOrder) {
  // Replaces the session that SetUp started, so that the log-in has to fetch a crumb before it can
  // begin.
  client_->setSessionInfo(fnd::Dict{{"srv", double_->host()}});  // no crumb, no session
  client_->loginWithPresenceContactInfoFlagsClientCapabilities(nullptr, 6, 0x843e);
  ASSERT_TRUE(waitFor([&] { return !delegate_->named("DidBeginLogin").empty(); }));
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{"DidReceiveCrumb", "DidBeginLogin"}));
  EXPECT_EQ(client_->server(), double_->host());
  EXPECT_EQ(client_->sessionId(), double_->sessionId());

  // queueNotification answers the sequence it gave out. The lambda returns that of the last one
  // queued, which is the highest of the four and so decides where the client stands after the
  // poll.
  const uint32_t last = [&] {
    double_->queueNotification("message",
                               {{"sender", "bob"}, {"network", "korvi"}, {"receiver", "ann"}, {"msg", "hi"}});
    double_->queueNotification(
        "buddyStatus",
        {{"sender", "carol"}, {"presenceState", 99}, {"customDNDStatus", 1}, {"presenceMessage", "In a meeting"}});
    double_->queueNotification("buddyAuthorize", {{"sender", "dave"},
                                                  {"network", "korvi"},
                                                  {"receiver", "ann"},
                                                  {"authState", 0},
                                                  {"fname", "Dave"},
                                                  {"msg", "add me"}});
    return double_->queueNotification("logOff", {{"buddy", "bob"}, {"network", "korvi"}});
  }();
  delegate_->clear();
  // All four notifications are queued before this single request, so one reply carries them
  // together.
  client_->requestNotificationsWithMaxCount(100);
  ASSERT_TRUE(waitFor([&] { return !delegate_->named("DidReceiveNotifications").empty(); }));
  // The add request was queued third but is reported first: it is passed on as it is read, while
  // messages and presences are collected and handed over in one callback each after the whole
  // reply has been read.
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage",
                                      "DidReceiveMessages", "DidReceivePresenceUpdatesClientCapabilities",
                                      "DidReceiveNotifications"}));
  Event request = first("DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage");
  auto from = request.object<KMIdentity>(0), to = request.object<KMIdentity>(1);
  ASSERT_TRUE(from && to);
  EXPECT_EQ(from->uid(), "dave");
  EXPECT_EQ(to->uid(), "ann");
  EXPECT_EQ(request.arg(2), fnd::Value("Dave"));
  EXPECT_EQ(request.arg(4), fnd::Value("add me"));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]->content(), "hi");
  // State 99 with customDNDStatus 1 is reported as state 2, and the presence message is kept.
  EXPECT_EQ(presenceOf("carol"), StateAndMessage(2, "In a meeting"));
  EXPECT_EQ(stateOf("bob"), kKMPresenceOffline);
  // A logOff sets the buddy's capabilities to 0 along with the offline presence, so both lists
  // have an entry for bob.
  EXPECT_EQ(updateFor(1, "bob", kKMCloudKorvi), fnd::Value(0));
  // The client holds the next sequence it wants, not the last one it saw.
  EXPECT_EQ(client_->sequence(), last + 1);

  client_->requestNotificationsWithMaxCount(100);
  ASSERT_TRUE(waitFor([&] { return delegate_->named("DidReceiveNotifications").size() == 2; }));
  // The new sequence goes out with the next request, which is what keeps the service from sending
  // the same four notifications again.
  EXPECT_NE(lastRequest().query.find("&seq=" + std::to_string(last + 1) + "&count=100&"), std::string::npos);
  // The delegate was not cleared in between: four callbacks from the first poll and one end
  // callback from the second.
  EXPECT_EQ(delegate_->names().size(), 5u);  // nothing new came
}

TEST_F(KMServicePoll, SequenceOrderAndBookkeeping) {
  // The items arrive as 7, 5, 6 and are delivered as 5, 6, 7. The sequence becomes 7 + 1 = 8
  // although it was 41 before, so it follows the reply and is not held at its earlier maximum.
  poll(R"({"responses":[{"message":{"sequence":7,"msg":"7"}},{"message":{"sequence":5,"msg":"5"}},
                        {"message":{"sequence":6,"msg":"6"}}]})");
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0]->content(), "5");
  EXPECT_EQ(messages()[2]->content(), "7");
  EXPECT_EQ(client_->sequence(), 8u);

  // An empty list has no highest sequence to follow, so the client stays at 8. The reply is still
  // usable, which is why the end callback carries a map and not null.
  EXPECT_EQ(poll(R"({"responses":[]})"), kOnlyEnd);
  EXPECT_EQ(client_->sequence(), 8u);
  ASSERT_TRUE(first("DidReceiveNotifications").arg(0).isDict());
}

TEST_F(KMServicePoll, ItemsThatAreNotMapsSortAsSequenceZero) {
  // The sequence "9" is text and counts as 0. Read as a number, it would put "text" after "two"
  // and move the client to 10.
  poll(R"({"responses":[5,{"message":3},{"message":{"sequence":2,"msg":"two"}},"x",{"message":{"msg":"none"}},
                        {"message":{"sequence":"9","msg":"text"}},null,[],{}]})");
  std::vector<std::string> texts;
  for (const auto& m : messages()) texts.push_back(m->content());
  // "none" and "text" both sort as 0 and keep the order of the list; "two" follows with its
  // sequence 2, which leaves the client at 3. The items that are not maps, or hold none, disappear
  // without spoiling the rest.
  EXPECT_EQ(texts, (std::vector<std::string>{"none", "text", "two"}));
  EXPECT_EQ(client_->sequence(), 3u);
}

TEST_F(KMServicePoll, BuddyRequestAndItsAnswerElsewhereCancelOut) {
  // Bob's request to ann and ann's echoed answer to bob have sender and receiver swapped. Found in
  // one poll they cancel out: the user has already answered on another device, so there is nothing
  // left to ask.
  EXPECT_EQ(poll(R"({"responses":[
      {"buddyAuthorize":{"sequence":1,"sender":"bob","network":"korvi","receiver":"ann","authState":0}},
      {"buddyAuthorize":{"sequence":2,"sender":"ann","receiver":"bob","authState":1,"echo":1}}]})"),
            kOnlyEnd);
  // The pair is not reported but still counts, 2 + 1 = 3; otherwise the next poll would fetch it
  // again.
  EXPECT_EQ(client_->sequence(), 3u);

  // Without its request in the same poll, the echoed answer is reported by itself. The arguments
  // are the authState, the two identities and the echo flag.
  poll(R"({"responses":[{"buddyAuthorize":{"sequence":4,"sender":"ann","receiver":"bob","authState":2,"echo":1}}]})");
  Event answer = first("DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho");
  EXPECT_EQ(answer.arg(0), fnd::Value(2L));
  auto asker = answer.object<KMIdentity>(1);
  ASSERT_TRUE(asker);
  EXPECT_EQ(asker->uid(), "ann");
  EXPECT_EQ(answer.arg(3), fnd::Value(true));
}

TEST_F(KMServicePoll, PresenceKinds) {
  // One poll with a case per rule: "a" to "c" vary customDNDStatus, "d" is on another network,
  // "ann" is the user's own echo, one sender is empty, "e" logs off, and "f" comes inside a
  // contact list next to two unusable entries.
  poll(R"({"responses":[
      {"buddyStatus":{"sender":"a","presenceState":99,"customDNDStatus":1,"presenceMessage":"In a meeting"}},
      {"buddyStatus":{"sender":"b","presenceState":99,"customDNDStatus":2}},
      {"buddyStatus":{"sender":"c","presenceState":99,"customDNDStatus":5,"presenceMessage":"mine"}},
      {"buddyStatus":{"sender":"d","network":"msn","presenceState":2,"presenceMessage":"dropped"}},
      {"buddyStatus":{"sender":"ann","presenceState":2,"echo":true}},
      {"buddyStatus":{"sender":"","presenceState":2}},
      {"logOff":{"buddy":"e","network":"aim"}},
      {"buddyInfo":{"network":"msn","contact":[
          {"sender":"f","presenceState":2,"presenceMessage":"kept","clientCapabilities":[{"clientCapability":"voice"}],
           "avatarPreference":1,"checksum":"c1"},
          7,{"sender":""}]}}]})");
  EXPECT_EQ(presenceOf("a"), StateAndMessage(2, "In a meeting"));
  // With state 99, a customDNDStatus of 1 gives state 2 and a 2 gives idle. The 5 of "c" has no
  // such mapping here, so 99 stays, together with its own message.
  EXPECT_EQ(stateOf("b"), kKMPresenceIdle);
  EXPECT_EQ(presenceOf("c"), StateAndMessage(99, "mine"));
  // The message of an msn buddy is dropped when it comes in a buddyStatus, but "f", also on msn,
  // keeps its message because it came in a buddyInfo.
  EXPECT_EQ(presenceOf("d", kKMCloudMsn), StateAndMessage(2, ""));
  // The user's own echoed status goes to the self-presence callback and must not show up among the
  // buddies.
  EXPECT_FALSE(presenceOf("ann"));
  auto own = first("DidReceiveSelfPresenceUpdate").object<KMPresence>(0);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->state(), 2);
  EXPECT_EQ(stateOf("e", kKMCloudAim), kKMPresenceOffline);
  EXPECT_EQ(updateFor(1, "e", kKMCloudAim), fnd::Value(0));
  EXPECT_EQ(presenceOf("f", kKMCloudMsn), StateAndMessage(2, "kept"));
  EXPECT_TRUE(updateFor(1, "f", kKMCloudMsn).isArray());  // capabilities as received
  Event images = first("DidReceiveDisplayImageUpdates");
  ASSERT_EQ(images.args.size(), 1u);
  EXPECT_EQ(images.arg(0)[0]["value"], fnd::Value(fnd::Dict{{"preferenceDisplayImage", 1}, {"checksum", "c1"}}));
  // The six are "a" to "f". The user's own echo, the empty senders and the bare 7 add no entry.
  EXPECT_EQ(first("DidReceivePresenceUpdatesClientCapabilities").arg(0).size(), 6u);
}

TEST_F(KMServicePoll, EchoesOfSomeKindsAreNotParsed) {
  // The first three kinds are dropped when they carry an echo, the sysMsg even though its echo is
  // 0. A message and a fileTransferSend are still parsed with an echo of 1.
  poll(R"({"responses":[
      {"sysMsg":{"sequence":1,"msg":"s","echo":0}},
      {"offlineMessage":{"sequence":2,"echo":1,"messages":[{"message":{"msg":"o"}}]}},
      {"fileTransferReceive":{"sequence":3,"echo":1,"status":1}},
      {"message":{"sequence":4,"msg":"m","sender":"ann","echo":1}},
      {"fileTransferSend":{"sequence":5,"echo":1,"sender":"bob","receiver":"ann","sessionId":"F1",
                           "transferTag":"127.0.0.1:9"}}]})");
  // The file transfer has sequence 5 and the message 4, yet the transfer is reported first,
  // because messages wait for the end of the reply.
  EXPECT_EQ(delegate_->names(), (std::vector<std::string>{
                                    "DidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken",
                                    "DidReceiveMessages", "DidReceiveNotifications"}));
  ASSERT_EQ(messages().size(), 1u);
  // The echo was sent by ann, the user, so the message counts as local and not as one received
  // from a buddy.
  EXPECT_TRUE(messages()[0]->isLocal());
  EXPECT_EQ(client_->sequence(), 6u);
}

TEST_F(KMServicePoll, OfflineMessagesComeInServerTimeOrder) {
  // Listed out of order; two share a time and keep the list's order. Other
  // lists keep theirs.
  poll(R"({"responses":[
      {"offlineMessage":{"messages":[{"message":{"sender":"bob","msg":"late","timeStamp":1700000300}},
                                     {"message":{"sender":"bob","msg":"early","timeStamp":1700000100}},
                                     {"sms":{"sender":"4155550100","msg":"mid-a","timeStamp":1700000200}},
                                     {"message":{"sender":"bob","msg":"mid-b","timeStamp":1700000200}}]}},
      {"stateTransfer":{"messageList":[{"message":{"sender":"bob","msg":"t2","timeStamp":1700000900}},
                                       {"message":{"sender":"bob","msg":"t1","timeStamp":1700000800}}]}}]})");
  std::vector<std::string> texts;
  for (const auto& message : messages()) texts.push_back(message->content());
  // The sort covers message and sms entries alike: "mid-a" is an sms and "mid-b" a message. The
  // stateTransfer list is not sorted, so "t2" stays ahead of "t1" although its time is later.
  EXPECT_EQ(texts, (std::vector<std::string>{"early", "mid-a", "mid-b", "late", "t2", "t1"}));
}

TEST_F(KMServicePoll, MessageListsAndErrorReports) {
  poll(R"({"responses":[
      {"offlineMessage":{"messages":[{"message":{"sender":"bob","msg":"o1"},"sms":{"sender":"4155550100","msg":"o2"}}]}},
      {"stateTransfer":{"messageList":[{"sms":{"sender":"+447700900123","msg":"t"}}]}},
      {"sysMsg":{"msg":"notice","errorCode":3}},
      {"message":{"sender":"bob","network":"korvi","errorCode":15}},
      {"sms":{"sender":"4155550100","errorCode":22}},
      {"stateTransfer":{"messageList":"none"}}]})");
  // The four are "o1", "o2", "t" and "notice". A single list entry holding both a message and an
  // sms yields two messages, and a messageList that is not a list yields none.
  ASSERT_EQ(messages().size(), 4u);
  EXPECT_EQ(messages()[0]->type(), kKMMessageOffline);
  EXPECT_EQ(messages()[1]->type(), kKMMessageOffline);
  ASSERT_TRUE(messages()[1]->source());
  // A ten-digit sms sender is completed with +1: 4155550100 becomes +14155550100.
  EXPECT_EQ(messages()[1]->source()->uid(), "+14155550100");
  EXPECT_EQ(messages()[2]->type(), kKMMessageNormal);
  // An errorCode does not turn a sysMsg into an error report, unlike the message and the sms
  // below, which reach the delegate only as errors.
  EXPECT_EQ(messages()[3]->type(), kKMMessageSystem);
  Event messageError = first("DidReceiveMessageErrorForIdentity");
  auto error = messageError.object<fnd::Error>(0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 15);
  // The text is chosen by the error code: 15 gives this one and the 22 of the sms below gives "SMS
  // invalid number".
  EXPECT_EQ(error->localizedDescription(), "SMS not delivered");
  auto sender = messageError.object<KMIdentity>(1);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->uid(), "bob");
  Event smsError = first("DidReceiveSMSErrorForIdentity");
  auto smsFailure = smsError.object<fnd::Error>(0);
  auto smsSender = smsError.object<KMIdentity>(1);
  ASSERT_TRUE(smsFailure && smsSender);
  EXPECT_EQ(smsFailure->localizedDescription(), "SMS invalid number");
  EXPECT_EQ(smsSender->cloud(), kKMCloudPhone);
}

TEST_F(KMServicePoll, OwnStateBuddyListAndFileTransferKinds) {
  // Several items differ from a reported one in a single detail and must stay silent: the
  // setVisibilityState without echo, the removeBuddy without a type and the invite with action 5.
  // The emailAlert and the unknown kind have no callback either.
  poll(R"({"responses":[
      {"setVisibilityState":{"echo":true,"type":0,"state":3}},
      {"setVisibilityState":{"echo":false,"type":0,"state":4}},
      {"endPointState":{"endPointInfo":{"state":2,"numberOfEndPoints":3}}},
      {"triggerMobileIdle":{"state":1}},
      {"removeBuddy":{"type":1,"errorCode":0,"buddy":"bob","network":"korvi","groupName":"Friends"}},
      {"removeBuddy":{"errorCode":0,"buddy":"carol"}},
      {"renameGroup":{"type":1,"errorCode":0,"groupName":"Friends","newGroupName":"Pals"}},
      {"buddyMove":{"type":1,"echo":1,"buddyInfo":[{"errorCode":0,"buddy":"bob","group":"Pals","targetGroup":"Work"}]}},
      {"addResponse":{"buddy":"carol","network":"msn","errorCode":0,"echo":0}},
      {"fileTransferInvite":{"action":1,"sender":"bob","receiver":"ann","sessionId":"F2","fileInfo":[{"fileName":"a.png"}]}},
      {"fileTransferInvite":{"action":5,"sender":"bob"}},
      {"fileTransferReceive":{"status":-1,"sender":"ann","receiver":"bob","errorCode":7}},
      {"emailAlert":{"count":3}},
      {"brandNewKind":{"sequence":12}}]})");
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceiveVisibilityStateTypeEcho", "DidReceiveEndpointStateNumberOfEndpoints",
                                      "DidReceiveTriggerMobileIdle", "DidDeleteBuddyFromGroupName",
                                      "DidReceiveRenameGroupNewGroupName", "DidReceivePendingBuddyResponse",
                                      "DidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho",
                                      "DidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError",
                                      "DidReceiveBuddyMoves", "DidReceiveNotifications"}));
  EXPECT_EQ(first("DidReceiveVisibilityStateTypeEcho").args, (fnd::Array{3L, 0L, true}));
  // The state 2 of the endPointInfo reaches the delegate as 1; the number of endpoints is passed
  // on as it is.
  EXPECT_EQ(first("DidReceiveEndpointStateNumberOfEndpoints").args, (fnd::Array{1L, 3L}));
  EXPECT_EQ(first("DidReceiveRenameGroupNewGroupName").args, (fnd::Array{"Friends", "Pals"}));
  Event moves = first("DidReceiveBuddyMoves");
  const fnd::Value& move = moves.arg(0)[0];
  // In a buddyMove, "targetGroup" is where the buddy goes and "group" is where it came from.
  EXPECT_EQ(move[KMServiceBuddyMoveToGroupKey], fnd::Value("Work"));
  EXPECT_EQ(move[KMServiceBuddyMoveFromGroupKey], fnd::Value("Pals"));
  auto moved = move[KMServiceBuddyMoveIdentifierKey].asObjectOf<KMIdentity>();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->uid(), "bob");
  EXPECT_EQ(first("DidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho").arg(3)[0]["fileName"],
            fnd::Value("a.png"));
  EXPECT_EQ(client_->sequence(), 13u);  // an unknown kind's sequence still counts
}

TEST_F(KMServicePoll, NotificationsWithoutTheirIdentitiesAreSkipped) {
  // Each item lacks something its callback could not do without: the sender in 1, 3 and 5, the
  // receiver in 2 and 4, the buddy in 6 and 7, and a usable avatarPreference in 8 and 9.
  poll(R"({"responses":[
      {"buddyAuthorize":{"sequence":1,"network":"korvi","receiver":"ann","authState":0,"msg":"add me"}},
      {"buddyAuthorize":{"sequence":2,"sender":"bob","authState":1}},
      {"fileTransferReceive":{"sequence":3,"status":-1,"errorCode":7}},
      {"fileTransferSend":{"sequence":4,"sender":"bob","sessionId":"F1","transferTag":"127.0.0.1:9"}},
      {"fileTransferInvite":{"sequence":5,"action":2,"receiver":"ann","sessionId":"F2"}},
      {"addResponse":{"sequence":6,"buddy":"","errorCode":0,"echo":1}},
      {"removeBuddy":{"sequence":7,"type":1,"errorCode":0,"groupName":"Friends"}},
      {"displayImagePrefs":{"sequence":8,"sender":"bob","avatarPreference":null}},
      {"buddyInfo":{"sequence":9,"contact":[{"sender":"carol","presenceState":2,"avatarPreference":null}]}}]})");
  // Only carol's presence is usable; her display image is not.
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceivePresenceUpdatesClientCapabilities", "DidReceiveNotifications"}));
  EXPECT_EQ(stateOf("carol"), 2);
  // Skipped notifications count towards the sequence, 9 + 1 = 10, so an unusable one is not
  // fetched again with every poll.
  EXPECT_EQ(client_->sequence(), 10u);
  // Skipping makes no callback, so the reason can be seen only in the session log.
  const std::string log = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  EXPECT_NE(log.find("Skipping buddyAuthorize notification: no sender"), std::string::npos);
  EXPECT_NE(log.find("Skipping fileTransferReceive notification: no sender"), std::string::npos);
  EXPECT_NE(log.find("avatarPreference is null"), std::string::npos);
}

TEST_F(KMServicePoll, SequencesBeyondTheClientsRangeAreRefusedNeverWrapped) {
  // Columns: the "sequence" of a lone message; whether it is delivered, and
  // the client's sequence afterwards (41 before).
  struct Row {
    // Kept as text and pasted into the JSON as it stands, so that numbers no C++ integer holds,
    // such as 1e300, reach the client's own parser.
    const char* sequence;
    bool delivered;
    uint32_t after;
  };
  const Row rows[] = {
      {"4294967294", true, 4294967295u},  // the last number whose next one fits
      {"4294967295", false, 41},
      {"9223372036854775807", false, 41},
      {"18446744073709551615", false, 41},
      {"1e300", false, 41},
      {"-3", false, 41},
      {"7.0", true, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    // Needed for every row, since a delivered one moves the sequence: the first row leaves it at
    // 4294967295.
    client_->setSequence(41);
    poll(std::string(R"({"responses":[{"message":{"msg":"m","sequence":)") + row.sequence + "}}]}");
    EXPECT_EQ(messages().size(), row.delivered ? 1u : 0u);
    // The client stores the sequence plus one in 32 bits. 4294967294 gives 4294967295, which fits;
    // 4294967295 would give 0 and start over, so it is refused and 41 stays. 7.0 is a whole number
    // despite its form and gives 8.
    EXPECT_EQ(client_->sequence(), row.after);
  }
  // A refused notification leaves the others to move the sequence.
  client_->setSequence(41);
  // 4294967296 is one past the 32-bit range and would be 0 if cut down. It is left out, and the 50
  // alone decides: 50 + 1 = 51.
  poll(R"({"responses":[{"message":{"msg":"bad","sequence":4294967296}},{"message":{"msg":"ok","sequence":50}}]})");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]->content(), "ok");
  EXPECT_EQ(client_->sequence(), 51u);
}

TEST_F(KMServicePoll, CollectedCallbacksComeLastInTheirOrder) {
  poll(R"({"responses":[
      {"buddyMove":{"sequence":1,"type":1,"echo":1,"buddyInfo":[{"errorCode":0,"buddy":"bob"}]}},
      {"displayImage":{"sequence":2,"sender":"bob","checksum":"c"}},
      {"buddyStatus":{"sequence":3,"sender":"bob","presenceState":0}},
      {"message":{"sequence":4,"sender":"bob","msg":"x"}},
      {"triggerMobileIdle":{"sequence":5,"state":0}}]})");
  // The kinds arrive in nearly the reverse of this order. The triggerMobileIdle comes last in the
  // reply but is reported while it is read; the collected ones follow in a fixed order that does
  // not depend on their sequences.
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidReceiveTriggerMobileIdle", "DidReceiveMessages",
                                      "DidReceivePresenceUpdatesClientCapabilities", "DidReceiveDisplayImageUpdates",
                                      "DidReceiveBuddyMoves", "DidReceiveNotifications"}));
}

TEST_F(KMServicePoll, SyncStatusAsksForTheBuddyListAfterThePoll) {
  poll(R"({"@syncStatus":1,"responses":[]})");
  // The two follow-up requests run after the poll's end callback, for which poll() waits, so the
  // queue has to drain before they can be counted.
  ASSERT_TRUE(waitForIdleQueue());
  auto requests = double_->requests();
  // The first is the poll itself. The contact list must come before the presence subscription.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].decodedPath(), "/v1/contacts");
  EXPECT_EQ(requests[2].decodedPath(), "/v1/subscription/presence");
  EXPECT_EQ(requests[2].queryValues("refresh"), std::vector<std::string>{"1"});
}

TEST_F(KMServicePoll, FailedPollsKeepTheSequenceUnusableServiceRepliesMoveOn) {
  // Columns: status, body and type of the reply; whether the poll fails (else
  // it reports no reply), the error, and the sequence afterwards (41 before).
  // Only the service's own JSON that cannot be used moves the sequence on;
  // a page from something in between leaves it, or the next real
  // notification would be acknowledged unseen.
  struct Row {
    int status;
    const char* body;
    const char* type;
    bool fails;
    const char* domain;
    long code;
    // The client is not reset between rows, so the values build on each other: the last three rows
    // each add one, from 41 to 44.
    uint32_t sequence;
  };
  const char* json = "application/json";
  // An empty error body gives ObjectNotFound, an error object in the body gives its own code, here
  // 28, and any other body gives HttpFailure. Among the 200 replies, valid JSON that is no map is
  // as unusable as garbage, and a body opening like JSON counts as the service's even when it is
  // labelled text/plain.
  const Row rows[] = {
      {503, "", json, true, kKMServiceErrorDomain, kKMServiceErrorObjectNotFound, 41},  // a proxy's 503, tried 3 times
      {400, "", json, true, kKMServiceErrorDomain, kKMServiceErrorObjectNotFound, 41},
      {401, R"({"error":{"code":28}})", json, true, kKMServiceErrorDomain, 28, 41},
      {500, "<html/>", json, true, kKMServiceErrorDomain, kKMServiceErrorHttpFailure, 41},
      {200, "<html><body>Sign in to the hotel network</body></html>", "text/html", false, "", 0, 41},
      {200, "Welcome! Accept the terms to go on.", "text/plain", false, "", 0, 41},
      {200, "", json, false, "", 0, 41},
      {200, "garbage", json, false, "", 0, 42},
      {200, "[1,2]", "application/json; charset=utf-8", false, "", 0, 43},
      {200, R"({"responses":[{"message":{"msg":"\xff"})", "text/plain", false, "", 0, 44},  // opens like JSON
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    poll(row.body, row.status, row.type);
    if (row.fails) {
      EXPECT_EQ(delegate_->names(), std::vector<std::string>{"DidFailReceiveNotifications"});
      auto error = first("DidFailReceiveNotifications").object<fnd::Error>(0);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), row.domain);
      EXPECT_EQ(error->code(), row.code);
    } else {
      EXPECT_EQ(delegate_->names(), kOnlyEnd);
      // Null tells the delegate that there was no usable reply, where an empty but valid reply
      // gives a map.
      EXPECT_TRUE(first("DidReceiveNotifications").arg(0).isNull());
    }
    EXPECT_EQ(client_->sequence(), row.sequence);
  }
  // With the service gone there is no HTTP reply at all. That too must end in the failure callback
  // and leave the sequence at 44.
  double_.reset();
  delegate_->clear();
  client_->requestNotificationsWithMaxCount(100);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"DidFailReceiveNotifications"});
  EXPECT_EQ(client_->sequence(), 44u);
}

}  // namespace
}  // namespace messaging_test
