// The exact request of every web-service operation, checked against the
// double's record: method, path, query (with the time field in its "l" and
// bare forms) and body, plus the callback that reports success.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "messaging/config.h"
#include "messaging/km_service_keys.h"
#include "support/service_fixture.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::kNow;
using messaging::testing::korvi;

// Operations write the time field in one of two spellings, with or without a trailing "l", and
// queries are compared as whole strings, so each row must name the right one. Both start with "&"
// because they follow other fields; the crumb request has nothing before it and spells the field
// out.
const std::string kL = "&.rand=1325376000l";
const std::string kBare = "&.rand=1325376000";

KMIdentityPtr msn(const char* uid) { return KMIdentity::initWithUidCloud(uid, kKMCloudMsn); }
// The uid passes through phone normalisation, so phone("4155550100") holds "+14155550100".
KMIdentityPtr phone(const char* uid) { return KMIdentity::initWithUidCloud(uid, kKMCloudPhone); }

// Columns: what the client is asked; the request the double must see (query
// without the time field when `rand` is given; "" for no body, and then no
// Content-Type either); the callback that follows ("" when success is not
// reported).
struct Row {
  const char* name;
  // Receives the client as an argument, so a row can be written down before anything is sent;
  // runRow makes the call when the row's turn comes.
  std::function<void(KMService&)> call;
  const char* method;
  const char* path;
  // A std::string where the other columns are plain literals, because most queries are joined from
  // pieces such as kL, and a pointer into such a temporary would dangle.
  std::string query;
  const char* body;
  const char* callback;
};

// Adds to the fixture a clock that stands still and runRow, which sends one table row and compares
// the recorded request. The still clock is what allows a query to be compared in full, time field
// included.
class KMServiceWire : public ServiceFixture {
 protected:
  void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    // Requests and events are both emptied, so that the callback waited for and the last request
    // can only come from this row.
    double_->clearRequests();
    delegate_->clear();
    // Set again for each row, so that a log-in, log-out or poll in an earlier row cannot alter
    // what later rows send. That is why the tables can spell out c=CR, sid=S1 and seq=41.
    client_->setSessionInfo(fnd::Dict{{"srv", double_->host()}, {"sid", "S1"}, {"seq", 41}, {"crumb", "CR"}});
    row.call(*client_);
    if (*row.callback) {
      // A failed ASSERT leaves only runRow, so the loop in the test still goes on to the next row.
      ASSERT_TRUE(waitFor([&] { return !delegate_->named(row.callback).empty(); }));
    }
    // Rows without a callback have nothing else to wait for. For the others this lets the rest of
    // the operation finish before the record is read.
    ASSERT_TRUE(waitForIdleQueue());
    auto requests = double_->requests();
    ASSERT_FALSE(requests.empty());
    // Should a call send more than one request, the last one is the one compared.
    const auto& request = requests.back();
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.path, row.path);
    EXPECT_EQ(request.query, row.query);
    EXPECT_EQ(request.body, row.body);
    EXPECT_EQ(request.header("Cookie"), "K=kv; T=tv");
    // The upload is the one body that is not JSON; its type is checked after the table that
    // contains it.
    if (*row.body && std::string(row.path) != "/upload") {
      EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    }
    // Only a body has a type; a bodiless POST or PUT claims no form content.
    if (!*row.body) {
      EXPECT_FALSE(request.hasHeader("Content-Type")) << request.header("Content-Type");
    }
    // Catches failures in rows that name no callback too, where an error would otherwise pass
    // unnoticed.
    for (const Event& event : delegate_->events())
      EXPECT_EQ(event.name.find("DidFail"), std::string::npos) << event.name;
  }

  // Constructing it is enough to fix the time for the code under test; nothing here touches it
  // again. Every time field therefore shows kNow, 1325376000.
  fnd::ManualClock clock_{1'000'000, kNow};
};

TEST_F(KMServiceWire, SessionResources) {
  // The crumb request carries neither crumb nor session id, and log-in only the crumb, although
  // the client holds both. The capability mask turns into a list: 0x843e has seven bits set and
  // yields seven names, 0x1 yields richText alone. Field order is part of the check: keep-alive
  // puts _method=put after the session id, while state transfer puts it first.
  const Row rows[] = {
      {"crumb", [](KMService& c) { c.requestCrumb(); }, "GET", "/v1/session", ".rand=1325376000l", "",
       "DidCheckForExistingLogin"},
      {"log-in", [](KMService& c) { c.loginWithPresenceContactInfoFlagsClientCapabilities(nullptr, 6, 0x843e); },
       "POST", "/v1/session", "c=CR&fieldsBuddyList=%2Bgroups&fieldsBuddyList=-uri&fieldsBuddyList=%2Baddressbook" + kL,
       R"({"clientCapabilities":[{"clientCapability":"buzz"},{"clientCapability":"smiley"},)"
       R"({"clientCapability":"fileXfer"},{"clientCapability":"interop"},)"
       R"({"clientCapability":"contactsDisplayImage"},{"clientCapability":"sms"},{"clientCapability":"mpop"}],)"
       R"("mpopLoginInfo":{"loginType":0},"loginTriggers":[{"loginTrigger":"mpopStateTransfer"}]})",
       "DidBeginLogin"},
      {"log-in with presence, no fields",
       [](KMService& c) {
         // With flags 0 no fieldsBuddyList is sent. The presence adds its state to the body, even
         // -1, but its message "x" does not appear there.
         c.loginWithPresenceContactInfoFlagsClientCapabilities(KMPresence::initWithStateMessage(-1, "x"), 0, 0x1);
       },
       "POST", "/v1/session", "c=CR" + kL,
       R"({"clientCapabilities":[{"clientCapability":"richText"}],"mpopLoginInfo":{"loginType":0},)"
       R"("loginTriggers":[{"loginTrigger":"mpopStateTransfer"}],"presenceState":-1})",
       "DidBeginLogin"},
      {"log-in information", [](KMService& c) { c.requestLoginInfo(); }, "GET", "/v1/session", "c=CR&sid=S1" + kL, "",
       "DidReceiveLoginInfo"},
      {"keep-alive", [](KMService& c) { c.sendKeepAlive(); }, "POST", "/v1/session/keepalive",
       "c=CR&sid=S1&_method=put" + kBare, "", "DidSendKeepAlive"},
      {"log-out", [](KMService& c) { c.logoutWithType(2); }, "DELETE", "/v1/session", "c=CR&sid=S1" + kL,
       R"({"logoffType":2})", "DidLogout"},
      {"endpoint activation", [](KMService& c) { c.activateMpopEndpoint(); }, "POST", "/v1/session",
       "action=mpop-activate&_method=put&c=CR&sid=S1" + kBare, "", ""},
      {"state transfer", [](KMService& c) { c.requestStateTransfer(); }, "POST", "/v1/statetransfer",
       "_method=put&c=CR&sid=S1" + kBare, "", ""},
      {"poll", [](KMService& c) { c.requestNotificationsWithMaxCount(100); }, "GET", "/v1/notifications",
       "c=CR&sid=S1&seq=41&count=100" + kL, "", "DidReceiveNotifications"},
  };
  for (const Row& row : rows) runRow(row);
}

TEST_F(KMServiceWire, MessagePresenceAndConversationResources) {
  // The path names the network and then the user, and a phone identity goes out as "sms" with its
  // plus removed: +14155550100 becomes sms/14155550100. Empty input still gives a request: no
  // participants send an empty "convs" list, and a null presence sends state 0.
  const Row rows[] = {
      {"message",
       [](KMService& c) {
         // The source becomes "sendAs". The two rows after this one leave that field out, one for
         // the phone user "0" and one for a null source.
         c.sendMessage(KMMessage::initWithContentSourceTargetType("hi", korvi("ann"), korvi("bob"), 0));
       },
       "POST", "/v1/message/korvi/bob", "c=CR&sid=S1" + kL, R"({"message":"hi","sendAs":"ann"})", "DidSendMessage"},
      {"SMS from the phone user 0",
       [](KMService& c) {
         c.sendMessage(KMMessage::initWithContentSourceTargetType("hi", phone("0"), phone("+14155550100"), 0));
       },
       "POST", "/v1/message/sms/14155550100", "c=CR&sid=S1" + kL, R"({"message":"hi"})", "DidSendMessage"},
      {"message without a sender id",
       [](KMService& c) { c.sendMessage(KMMessage::initWithContentSourceTargetType("yo", nullptr, msn("carol"), 0)); },
       "POST", "/v1/message/msn/carol", "c=CR&sid=S1" + kL, R"({"message":"yo"})", "DidSendMessage"},
      {"acknowledge",
       [](KMService& c) {
         // The body has one entry for each participant, all with the same sender. The network is
         // given per entry, so a single request can mix korvi and sms.
         c.ackConversationWithParticipantsFrom({korvi("bob"), phone("+14155550100")}, korvi("ann"));
       },
       "POST", "/v1/messages", "action=ack-conv&c=CR&sid=S1" + kBare,
       R"({"convs":[{"sender":"ann","receiver":"bob","network":"korvi"},)"
       R"({"sender":"ann","receiver":"14155550100","network":"sms"}]})",
       "DidAckConversationWithParticipantsFrom"},
      {"close", [](KMService& c) { c.closeConversationWithParticipantsFrom({msn("carol")}, korvi("ann")); }, "POST",
       "/v1/messages", "action=close-conv&c=CR&sid=S1" + kBare,
       R"({"convs":[{"sender":"ann","receiver":"carol","network":"msn"}]})",
       "DidCloseConversationWithParticipantsFrom"},
      {"acknowledge nobody", [](KMService& c) { c.ackConversationWithParticipantsFrom({}, korvi("ann")); }, "POST",
       "/v1/messages", "action=ack-conv&c=CR&sid=S1" + kBare, R"({"convs":[]})",
       "DidAckConversationWithParticipantsFrom"},
      {"set presence", [](KMService& c) { c.setPresence(KMPresence::initWithStateMessage(2, "x")); }, "POST",
       "/v1/presence", "_method=put&c=CR&sid=S1" + kL, R"({"presenceState":2,"presenceMessage":"x"})",
       "DidSetPresence"},
      {"set no presence", [](KMService& c) { c.setPresence(nullptr); }, "POST", "/v1/presence",
       "_method=put&c=CR&sid=S1" + kL, R"({"presenceState":0})", "DidSetPresence"},
      {"read presence", [](KMService& c) { c.requestPresence(); }, "GET", "/v1/presence", "c=CR&sid=S1" + kL, "",
       "DidReceivePresence"},
      {"subscribe with refresh", [](KMService& c) { c.subscribePresenceWithRefresh(true); }, "PUT",
       "/v1/subscription/presence", "c=CR&sid=S1" + kBare + "&refresh=1", "", ""},
      {"subscribe", [](KMService& c) { c.subscribePresenceWithRefresh(false); }, "PUT", "/v1/subscription/presence",
       "c=CR&sid=S1" + kBare, "", ""},
      {"summaries", [](KMService& c) { c.requestSummaries(); }, "GET", "/v1/summaries", "c=CR&sid=S1" + kL, "", ""},
  };
  for (const Row& row : rows) runRow(row);
}

TEST_F(KMServiceWire, ContactAndGroupResources) {
  // The fields that flags 30 (2+4+8+16) asks for. Log-in with flags 6 (2+4) gets only the groups
  // and addressbook fields out of these. For a group, flags 31 brings "+contacts" and no
  // "+groups".
  const std::string all = "&fields=%2Bgroups&fields=%2Baddressbook&fields=%2Bpresence&fields=%2Bclientcap";
  // The phone number is passed as an identity and reaches the body as its normalised uid,
  // "+14155550100", under "mobileno".
  fnd::Dict info{{KMServiceFirstNameKey, "Bob"}, {KMServiceMobilePhoneKey, phone("4155550100")}};
  // The contact list adds "-uri" to its fields even with flags 0, while the request for a single
  // contact does not. Setting no contact information still sends a body, the empty object "{}".
  const Row rows[] = {
      {"contact list", [](KMService& c) { c.requestContactsChangedSinceFlags({}, std::nullopt, 30); }, "GET",
       "/v1/contacts", "c=CR&sid=S1" + all + "&fields=-uri" + kL, "", "DidReceiveContacts"},
      {"contact list since a date",
       [](KMService& c) {
         // fnd::Date counts from 2001 and kNow from 1970, hence the subtraction. The client
         // converts back, so the query shows time=1325376000l, the same number as the clock.
         c.requestContactsChangedSinceFlags({korvi("x")}, fnd::Date{kNow - fnd::kSecondsFrom1970To2001}, 0);
       },
       "GET", "/v1/contacts", "c=CR&sid=S1&time=1325376000l&fields=-uri" + kL, "", "DidReceiveContacts"},
      {"contact", [](KMService& c) { c.requestContactInfoFlags(korvi("bob"), 30); }, "GET", "/v1/contact/korvi/bob",
       "c=CR&sid=S1" + all + kL, "", "DidReceiveContactInfoForIdentity"},
      {"set contact", [info](KMService& c) { c.setContactInfoForIdentity(info, korvi("bob")); }, "PUT",
       "/v1/contact/korvi/bob", "c=CR&sid=S1" + kL, R"({"addressbook":{"firstname":"Bob","mobileno":"+14155550100"}})",
       "DidSetContactInfoForIdentity"},
      {"set no contact", [](KMService& c) { c.setContactInfoForIdentity(std::nullopt, korvi("bob")); }, "PUT",
       "/v1/contact/korvi/bob", "c=CR&sid=S1" + kL, "{}", "DidSetContactInfoForIdentity"},
      {"remove from group", [](KMService& c) { c.deleteBuddyFromGroupName(korvi("bob"), "Friends"); }, "DELETE",
       "/v1/group/Friends/contact/korvi/bob", "c=CR&sid=S1" + kL, "", "DidDeleteBuddyFromGroupName"},
      {"delete buddy", [](KMService& c) { c.deleteBuddy(korvi("bob")); }, "DELETE", "/v1/contact/korvi/bob",
       "c=CR&sid=S1" + kL, "", "DidDeleteBuddy"},
      {"add buddy",
       [](KMService& c) {
         // A blank in a group name is written as "+" in the path, unlike a blank in a user id,
         // which becomes %20. The own identity goes out as "addAs", and the contact fields sit in
         // their own "addressbook" object.
         c.addBuddyFromGroupNameMessageContactInfo(korvi("carol"), korvi("ann"), "Co workers", "hi",
                                                   fnd::Dict{{KMServiceFirstNameKey, "Carol"}});
       },
       "PUT", "/v1/group/Co+workers/contact/korvi/carol", "c=CR&sid=S1" + kL,
       R"({"addAs":"ann","message":"hi","addressbook":{"firstname":"Carol"}})", "DidAddBuddyFromGroupName"},
      {"groups",
       [](KMService& c) {
         // The empty name is dropped, so no stray comma appears. The names are encoded one by one
         // and joined with a plain comma: Friends,Co+workers.
         c.requestGroupsFlags({"Friends", "", "Co workers"}, kKMContactInfoContacts | kKMContactInfoPresence);
       },
       "GET", "/v1/groups", "c=CR&sid=S1&fields=%2Bcontacts&fields=%2Bpresence&groupnames=Friends,Co+workers" + kL, "",
       "DidReceiveGroups"},
      {"group", [](KMService& c) { c.requestGroupInfoFlags("Friends", 31); }, "GET", "/v1/group/Friends",
       "c=CR&sid=S1&fields=%2Bcontacts&fields=%2Baddressbook&fields=%2Bpresence&fields=%2Bclientcap" + kL, "",
       "DidReceiveGroupInfoGroupName"},
      {"create group", [](KMService& c) { c.createGroupName("New Group"); }, "PUT", "/v1/group/New+Group",
       "c=CR&sid=S1" + kL, "", "DidCreateGroup"},
      {"rename group", [](KMService& c) { c.renameGroupNameTo("Friends", "Relatives"); }, "POST", "/v1/group/Friends",
       "c=CR&sid=S1" + kL, R"({"groupName":"Relatives"})", "DidRenameGroupTo"},
      {"delete group", [](KMService& c) { c.deleteGroupName("Relatives"); }, "DELETE", "/v1/group/Relatives",
       "c=CR&sid=S1" + kL, "", "DidDeleteGroup"},
  };
  // Table order matters here: "rename group" turns Friends into Relatives, which "delete group"
  // then names, and the rows that use Friends come before the rename.
  for (const Row& row : rows) runRow(row);
}

TEST_F(KMServiceWire, BuddyRequestIgnoreListAndAccountResources) {
  // Missing values are left out of the body, not sent empty: a denial without own identity or
  // reason sends just "{}". Reading preferences without a category, or with an empty one, asks for
  // "general".
  const Row rows[] = {
      {"accept", [](KMService& c) { c.acceptBuddyAuthorizationFromReason(korvi("bob"), korvi("ann"), "ok"); }, "POST",
       "/v1/buddyrequest/korvi/bob", "c=CR&sid=S1" + kL, R"({"authAs":"ann","authReason":"ok"})",
       "DidAcceptBuddyAuthorization"},
      {"deny", [](KMService& c) { c.denyBuddyAuthorizationFromReason(msn("eve"), nullptr, ""); }, "DELETE",
       "/v1/buddyrequest/msn/eve", "c=CR&sid=S1" + kL, "{}", "DidDenyBuddyAuthorization"},
      {"ignore", [](KMService& c) { c.addToIgnoreList(msn("spammer")); }, "PUT", "/v1/ignorelist/msn/spammer",
       "c=CR&sid=S1" + kL, "", "DidAddToIgnoreList"},
      {"stop ignoring", [](KMService& c) { c.deleteFromIgnoreList(msn("spammer")); }, "DELETE",
       "/v1/ignorelist/msn/spammer", "c=CR&sid=S1" + kL, "", "DidDeleteFromIgnoreList"},
      {"ignore many as spam",
       [](KMService& c) {
         // The flag becomes type=spim in the query. In the body a korvi user is listed by id
         // alone, while a user of another network also carries "network".
         c.addUsersToIgnoreListMarkAsSpim({korvi("x"), msn("y")}, true);
       },
       "PUT", "/v1/ignorelist", "c=CR&sid=S1&type=spim" + kL, R"({"members":[{"id":"x"},{"id":"y","network":"msn"}]})",
       "DidAddUsersToIgnoreList"},
      {"read ignore list", [](KMService& c) { c.requestIgnoreList(); }, "GET", "/v1/ignorelist", "c=CR&sid=S1" + kL, "",
       "DidReceiveIgnoreList"},
      {"set preferences",
       [](KMService& c) {
         // Values are translated to the server's words: true becomes "yes" and display image 1
         // becomes "avatar". The entries come out with displayImage first, although it is given
         // second here.
         c.setPreferences(fnd::Dict{{KMServiceFilterIMNonBuddiesKey, true}, {KMServicePreferenceDisplayImageKey, 1}});
       },
       "PUT", "/v1/preferences", "c=CR&sid=S1" + kL,
       R"({"prefs":[{"key":"displayImage","value":"avatar","cat":"general"},)"
       R"({"key":"filterIMNonBuddies","value":"yes","cat":"general"}]})",
       "DidSetPreferences"},
      {"unknown display image",
       [](KMService& c) {
         // A number without a word of its own, such as 7, is sent as "none" and does not stop the
         // request.
         c.setPreferences(fnd::Dict{{KMServicePreferenceDisplayImageKey, 7}});
       },
       "PUT", "/v1/preferences", "c=CR&sid=S1" + kL,
       R"({"prefs":[{"key":"displayImage","value":"none","cat":"general"}]})", "DidSetPreferences"},
      {"no preferences", [](KMService& c) { c.setPreferences({}); }, "PUT", "/v1/preferences", "c=CR&sid=S1" + kL,
       R"({"prefs":[]})", "DidSetPreferences"},
      {"all preferences", [](KMService& c) { c.requestAllPreferences(); }, "GET", "/v1/preferences",
       "c=CR&sid=S1&cat=general" + kL, "", "DidReceivePreferences"},
      {"one preference", [](KMService& c) { c.requestPreferencesForCategoryKey("", "displayImage"); }, "GET",
       "/v1/preferences", "c=CR&sid=S1&cat=general&key=displayImage" + kL, "", "DidReceivePreferences"},
      {"spam report",
       [](KMService& c) {
         // The two messages go in opposite directions, and each gets its own "initiatedBy": 2 for
         // the spammer's, 1 for the user's reply. The outer field follows the bool argument in the
         // same way. Only the first message has a hash, so the second entry has no "hash" field.
         auto spam = KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocal(
             "buy", korvi("bob"), korvi("ann"), std::nullopt, "h1", 0, false);
         auto reply = KMMessage::initWithContentSourceTargetType("no", korvi("ann"), korvi("bob"), 0);
         c.reportSpamFromSpammedAsInitiatedBySpammerMessages(korvi("bob"), korvi("ann"), true, {spam, reply});
       },
       "POST", "/v1/abuse/spim", "c=CR&sid=S1" + kL,
       R"({"spammerId":"bob","network":"korvi","initiatedBy":2,"spammedAs":"ann",)"
       R"("spims":[{"initiatedBy":2,"message":"buy","hash":"h1"},{"initiatedBy":1,"message":"no"}]})",
       "DidReportSpamFrom"},
      {"spam report without own identity",
       [](KMService& c) { c.reportSpamFromSpammedAsInitiatedBySpammerMessages(msn("eve"), nullptr, false, {}); },
       "POST", "/v1/abuse/spim", "c=CR&sid=S1" + kL,
       R"({"spammerId":"eve","network":"msn","initiatedBy":1,"spims":[]})", "DidReportSpamFrom"},
      {"push channel",
       [](KMService& c) {
         // Each byte becomes two lower-case hex digits with leading zeros kept, so the four bytes
         // give the eight digits 0aff0010.
         c.registerForNotifications({0x0a, 0xff, 0x00, 0x10});
       },
       "POST", "/v1/alertchannel/apns", "c=CR&sid=S1" + kL, R"({"deviceToken":"0aff0010"})",
       "DidRegisterForNotifications"},
      {"problem report", [](KMService& c) { c.reportProblemComment("log text\n", "it broke"); }, "POST", "/upload",
       "intl=us&f=KorviMessenger.log&bn=1.0+%281%29&r=it+broke&vid=507", "log text\n", ""},
  };
  const std::string builtIn = messaging::config()->problemReportUploadAddress;
  // Has to be in place before the rows run, since the problem report goes to whatever address this
  // entry gives. The key is the configured address itself.
  fnd::Bundle::setLocalized("URLs", builtIn, "http://" + double_->host() + "/upload");
  for (const Row& row : rows) runRow(row);
  // Relies on "problem report" being the last row of the table; a row added after it would make
  // lastRequest() return another request.
  EXPECT_EQ(lastRequest().header("Content-Type"), "text/plain");
  EXPECT_FALSE(lastRequest().hasHeader("User-Agent"));
}

TEST_F(KMServiceWire, UserIdsThatCannotStandInAPathAreEncoded) {
  // Blanks and "+" survive sanitising; an id restored from an archive is not
  // sanitised at all. Ordinary ids go out byte for byte.
  auto spaced = KMIdentity::initWithUidCloud("John Doe+1", kKMCloudMsn);
  // Built from an archive because the normal constructor would drop some of these characters.
  // Cloud 0 is korvi, hence the network in the path below.
  auto hostile = KMIdentity::initWithArchivedDictionary(fnd::Dict{{"uid", "a/b?c#d%"}, {"cld", 0}});
  // A "/", "?" or "#" left as it is would split the path or end it early, and a bare "%" would
  // read as the start of an escape. The id "John Doe+1" is lower-cased when the identity is made
  // and encoded when it is sent: john%20doe%2B1.
  const Row rows[] = {
      {"blank and plus",
       [spaced](KMService& c) { c.sendMessage(KMMessage::initWithContentSourceTargetType("hi", nullptr, spaced, 0)); },
       "POST", "/v1/message/msn/john%20doe%2B1", "c=CR&sid=S1" + kL, R"({"message":"hi"})", "DidSendMessage"},
      {"path characters", [hostile](KMService& c) { c.deleteFromIgnoreList(hostile); }, "DELETE",
       "/v1/ignorelist/korvi/a%2Fb%3Fc%23d%25", "c=CR&sid=S1" + kL, "", "DidDeleteFromIgnoreList"},
      {"ordinary", [](KMService& c) { c.deleteFromIgnoreList(korvi("bob.smith_1@x-y")); }, "DELETE",
       "/v1/ignorelist/korvi/bob.smith_1@x-y", "c=CR&sid=S1" + kL, "", "DidDeleteFromIgnoreList"},
  };
  for (const Row& row : rows) runRow(row);

  // The double reads the ids back as they were meant.
  client_->addToIgnoreList(spaced);
  client_->addToIgnoreList(hostile);
  // Both calls are only queued, so the double's list is complete once the queue is idle.
  ASSERT_TRUE(waitForIdleQueue());
  auto ignored = double_->ignoreList();
  // The rows above only removed ids from the ignore list, so exactly the two just added are
  // expected. The ASSERT also guards the two index accesses that follow.
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0], (std::pair<std::string, std::string>{"msn", "john doe+1"}));
  EXPECT_EQ(ignored[1], (std::pair<std::string, std::string>{"korvi", "a/b?c#d%"}));
}

}  // namespace
}  // namespace messaging_test
