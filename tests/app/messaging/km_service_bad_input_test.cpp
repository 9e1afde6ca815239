// Replies the client must survive: not JSON, not UTF-8, the wrong shape,
// fields missing or of the wrong kind, truncated, huge or nested without end.
// Each gives the operation's failure with a coded error, or its success with
// what could be read; nothing crashes.
#include <gtest/gtest.h>

#include "messaging/config.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

// One reading operation with the exact names of its two possible events. errorArgument is the
// position of the error in the failure event; it is 1 where another argument precedes the error,
// as for a single contact or group.
struct Operation {
  const char* name;
  std::function<void(KMService&)> call;
  const char* success;
  const char* failure;
  size_t errorArgument = 0;
};

// Each entry is run against every reply in the test below, so a new operation needs only a line
// here. Its event names must match in full because they are compared for equality.
const Operation kOperations[] = {
    {"presence", [](KMService& c) { c.requestPresence(); }, "DidReceivePresence", "DidFailReceivePresence"},
    {"contacts", [](KMService& c) { c.requestContactsChangedSinceFlags({}, std::nullopt, 30); }, "DidReceiveContacts",
     "DidFailReceiveContacts"},
    {"contact", [](KMService& c) { c.requestContactInfoFlags(KMIdentity::initWithUid("bob"), 30); },
     "DidReceiveContactInfoForIdentity", "DidFailReceiveContactInfoError", 1},
    {"groups", [](KMService& c) { c.requestGroupsFlags({"Friends"}, 31); }, "DidReceiveGroups", "DidFailReceiveGroups"},
    {"group", [](KMService& c) { c.requestGroupInfoFlags("Friends", 31); }, "DidReceiveGroupInfoGroupName",
     "DidFailReceiveGroupInfoError", 1},
    {"ignore list", [](KMService& c) { c.requestIgnoreList(); }, "DidReceiveIgnoreList", "DidFailReceiveIgnoreList"},
    {"preferences", [](KMService& c) { c.requestAllPreferences(); }, "DidReceivePreferences",
     "DidFailReceivePreferences"},
    {"log-in information", [](KMService& c) { c.requestLoginInfo(); }, "DidReceiveLoginInfo",
     "DidFailReceiveLoginInfo"},
    {"log-in", [](KMService& c) { c.loginWithPresenceContactInfoFlagsClientCapabilities(nullptr, 30, 0x843e); },
     "DidBeginLogin", "DidFailBeginLogin"},
};

class KMServiceBadInput : public ServiceFixture {
 protected:
  // The limit of 65536 bytes is set after the base set-up and before a test starts its session.
  // The oversized bodies below are built to exceed this number, so raising it means enlarging them
  // too.
  void SetUp() override {
    messaging::Config config;
    config.maxReplyBytes = 64 * 1024;
    ServiceFixture::SetUp();
    messaging::setConfig(config);
  }
};

TEST_F(KMServiceBadInput, EveryReadingOperationGivesACodedErrorOrWhatItCouldRead) {
  // This is valid JSON of 100015 bytes, nearly all spaces. Only its size can make it fail.
  const std::string huge = R"({"contacts":[)" + std::string(100000, ' ') + "]}";
  // The brackets balance, so the text is well formed, but its 200000 bytes are over the size limit
  // as well as deeply nested.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Columns: the reply; whether it fails every operation, and how.
  struct Row {
    // When fails is false, domain and code are placeholders that the test does not read.
    const char* name;
    int status;
    std::string body;
    bool fails;
    const char* domain;
    long code;
  };
  // Unparsable, oversized and overly nested replies share one domain and code. A list or a bare
  // text does parse and is refused later for not being an object, hence the other error. The 502
  // page is also over the size limit, yet its HTTP status decides the error. Missing or mistyped
  // fields do not make an operation fail.
  const Row rows[] = {
      {"not JSON", 200, "{oops", true, "NSCocoaErrorDomain", 3840},
      {"not UTF-8", 200, "{\"msg\":\"\xff\xfe\"}", true, "NSCocoaErrorDomain", 3840},
      {"truncated", 200, R"({"contacts":[{"contact":{"id":"b)", true, "NSCocoaErrorDomain", 3840},
      {"a list", 200, "[]", true, kKMServiceErrorDomain, kKMServiceErrorUnexpectedObjectType},
      {"a bare text", 200, "\"text\"", true, kKMServiceErrorDomain, kKMServiceErrorUnexpectedObjectType},
      {"huge", 200, huge, true, "NSCocoaErrorDomain", 3840},
      {"nested without end", 200, deep, true, "NSCocoaErrorDomain", 3840},
      {"huge error page", 502, std::string(200000, '<'), true, kKMServiceErrorDomain, kKMServiceErrorHttpFailure},
      {"fields missing", 200, "{}", false, "", 0},
      {"fields of the wrong kind", 200,
       R"({"contacts":"x","groups":[5,{"group":[1]},{"group":{"name":7,"contacts":{"a":1}}}],"group":[1],
           "ignoredUsers":{"a":1},"preferences":[1,"x",{"preference":5},{"preference":{"key":"displayImage","value":[]}}],
           "presenceState":"busy","presenceMessage":{"a":1},"profileLoginIds":"ann","primaryLoginId":5,
           "contact":"bob","mpopInfo":null,"server":42})",
       false, "", 0},
  };
  startSession();
  for (const Row& row : rows) {
    for (const Operation& operation : kOperations) {
      SCOPED_TRACE(std::string(row.name) + " / " + operation.name);
      // Clearing for each pair keeps an earlier outcome from being taken for this one.
      delegate_->clear();
      // The empty method and path let one scripted reply serve every operation, whatever resource
      // it asks for. Replies from 500 up are scripted three times so that repeated attempts meet
      // the same failure.
      double_->script("", "", {row.status, row.body}, row.status >= 500 ? 3 : 1);
      operation.call(*client_);
      ASSERT_TRUE(waitFor([&] { return delegate_->count() >= 1; }));
      // The outcome is taken from the last event, so the queue has to be idle before it is read.
      ASSERT_TRUE(waitForIdleQueue());
      Event outcome = delegate_->events().back();
      if (row.fails) {
        ASSERT_EQ(outcome.name, operation.failure);
        auto error = outcome.object<fnd::Error>(operation.errorArgument);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), row.domain);
        EXPECT_EQ(error->code(), row.code);
      } else {
        EXPECT_EQ(outcome.name, operation.success);
      }
      startSession();  // a log-in or its failure may have changed the session
    }
  }
}

TEST_F(KMServiceBadInput, ContactReplyWithoutARecordConvertsAsAnEmptyOne) {
  startSession();
  // The record is missing, of the wrong kind, or null. The raw conversion gives no result for such
  // input, but the client still reports success, with the values of an empty record.
  for (const char* body : {"{}", R"({"contact":"bob"})", R"({"contact":null,"other":1})"}) {
    SCOPED_TRACE(body);
    delegate_->clear();
    double_->script("GET", "", {200, body});
    client_->requestContactInfoFlags(KMIdentity::initWithUid("bob"), 30);
    ASSERT_TRUE(waitForEvents(1));
    Event outcome = delegate_->events().back();
    ASSERT_EQ(outcome.name, "DidReceiveContactInfoForIdentity");
    const fnd::Value& info = outcome.arg(0);
    EXPECT_EQ(info[KMServiceCapabilitiesKey], fnd::Value(0));
    EXPECT_FALSE(info.asDict()->contains(KMServiceIdentityKey));
    auto presence = info[KMServicePresenceKey].asObjectOf<KMPresence>();
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->state(), kKMPresenceOffline);
    // The reply names nobody, so this identity can only come from the request. It tells the
    // delegate which contact the empty information belongs to.
    auto asked = outcome.object<KMIdentity>(1);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->uid(), "bob");
  }
}

TEST_F(KMServiceBadInput, UnreadablePollsMoveOnWithoutCrashing) {
  startSession(10);
  // The first body is 200000 unclosed brackets; the second is valid JSON padded past the
  // 65536-byte limit.
  for (const std::string& body : {std::string(200000, '['), R"({"responses":)" + std::string(70000, ' ') + "[]}"}) {
    delegate_->clear();
    double_->script("GET", "/v1/notifications", {200, body});
    client_->requestNotificationsWithMaxCount(100);
    ASSERT_TRUE(waitForEvents(1));
    // An unreadable poll is reported through the ordinary success event, not through a failure.
    EXPECT_EQ(delegate_->names(), std::vector<std::string>{"DidReceiveNotifications"});
  }
  // The session starts at 10 and each of the two polls adds one: 10, 11, 12. Without that step the
  // client would keep asking from the same position.
  EXPECT_EQ(client_->sequence(), 12u);
}

}  // namespace
}  // namespace messaging_test
