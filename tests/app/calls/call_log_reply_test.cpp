/*
 * Checks how a call log reply becomes call records. parseCallLogReply sorts a body into a kind and
 * keeps the usable messages, and KMediaCallRecord then builds a record from the text or the
 * numbered fields of a message. wssidFromUrl is tested by itself; it takes the session id from a
 * URL like the one a reissue reply carries. The larger tests are tables whose rows are compared in
 * a loop, and no state is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "call_log/call_log_reply.h"
#include "calls/kmedia_call_record.h"

namespace {

using calls::KMediaCallRecord;
using calls::call_log::CallLogReply;
using calls::call_log::parseCallLogReply;
using ReplyKind = CallLogReply::Kind;

// The error is looked at when result is present and null. A body without any result, even one with
// an error, reads as Records with no messages.
TEST(CallLogReply, ReadsEachKindOfReply) {
  struct Case {
    const char* name;
    std::string body;
    ReplyKind kind;
    // Counts the entries kept, not those sent. An entry needs a string msgId and a string as its
    // first record text, so the row with five entries keeps only msgId 5. An entry with two record
    // texts still counts once.
    size_t messages;
    std::string detail;  // reissue address or failure message
  };
  // The code alone does not make a reissue: the row with the same code but no detail is a Failure
  // with an empty message.
  const std::string reissue =
      R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue",)"
      R"("detail":{"url":"http://h/ws?wssid=NEW"}}})";
  const Case cases[] = {
      {"two entries", R"({"result":{"message":[{"msgId":"1","record":["4^$a^$5^$b"]},)"
                      R"({"msgId":"2","record":["4^$c^$5^$d","x"]}]},"error":null})",
       ReplyKind::Records, 2, ""},
      {"empty list", R"({"result":{"message":[]},"error":null})", ReplyKind::Records, 0, ""},
      {"missing result", R"({"error":{"message":"x"}})", ReplyKind::Records, 0, ""},
      {"entries without id or text skipped",
       R"({"result":{"message":[{"record":["4^$a"]},{"msgId":"2","record":[]},{"msgId":3,"record":["4^$a"]},)"
       R"({"msgId":"4","record":[7]},{"msgId":"5","record":["4^$a^$5^$b"]}]}})",
       ReplyKind::Records, 1, ""},
      {"null error", R"({"result":null,"error":null})", ReplyKind::NoError, 0, ""},
      {"error not an object", R"({"result":null,"error":"boom"})", ReplyKind::NoError, 0, ""},
      {"reissue", reissue, ReplyKind::Reissue, 0, "http://h/ws?wssid=NEW"},
      {"reissue code without detail", R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue"}})",
       ReplyKind::Failure, 0, ""},
      {"failure", R"({"result":null,"error":{"code":"Server","message":"boom"}})", ReplyKind::Failure, 0, "boom"},
      {"not json", "<html>502</html>", ReplyKind::Unreadable, 0, ""},
      {"not an object", "[1,2]", ReplyKind::Unreadable, 0, ""},
      {"bad utf-8", "{\"result\":{\"message\":[{\"msgId\":\"\xff\",\"record\":[\"4^$a\"]}]}}", ReplyKind::Unreadable, 0,
       ""},
      {"too deep", std::string(40, '[') + std::string(40, ']'), ReplyKind::Unreadable, 0, ""},
      {"empty", "", ReplyKind::Unreadable, 0, ""},
  };
  for (const auto& c : cases) {
    CallLogReply reply = parseCallLogReply(c.body);
    EXPECT_EQ(reply.kind, c.kind) << c.name;
    EXPECT_EQ(reply.messages.size(), c.messages) << c.name;
    // detail stands for reissueUrl here and for message in a Failure. For the other kinds it is
    // not compared, so their empty detail says nothing about those fields.
    if (c.kind == ReplyKind::Reissue) {
      EXPECT_EQ(reply.reissueUrl, c.detail) << c.name;
    }
    if (c.kind == ReplyKind::Failure) {
      EXPECT_EQ(reply.message, c.detail) << c.name;
    }
  }
}

TEST(CallLogReply, DeepNestingInsideAResultIsDroppedNotFollowed) {
  // The 100000 nested arrays sit in x, beside the message list, so the one message must survive.
  // In the "too deep" row above the nesting starts at the root and the whole body is Unreadable.
  std::string deep = R"({"result":{"message":[{"msgId":"1","record":["4^$a^$5^$b"]}],"x":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}}";
  CallLogReply reply = parseCallLogReply(deep);
  // The over-deep member is discarded; the reply around it still reads.
  EXPECT_EQ(reply.kind, ReplyKind::Records);
  EXPECT_EQ(reply.messages.size(), 1u);
}

// Keys and values alternate, separated by ^$, with 4 for the sender and 5 for the recipient:
// "4^$ann^$5^$bob" splits into 4, ann, 5, bob.
TEST(CallLogReply, SplitsRecordTextIntoPairs) {
  struct Case {
    const char* text;
    const char* sender;  // null: no record
    const char* recipient;
  };
  const Case cases[] = {
      {"4^$ann^$5^$bob", "ann", "bob"},
      {"4^$ann^$5", nullptr, nullptr},  // trailing key dropped: no recipient
      {"4^$^$5^$b", "", "b"},           // an empty value is still a value
      {"4^$a^$4^$b^$5^$c^$5^$d", "a", "c"},  // a repeated key keeps its first value
      {"", nullptr, nullptr},
      {"^$", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto record = calls::KMediaCallRecord::initWithIDAndKMSGFieldText("m", c.text);
    if (!c.sender) {
      EXPECT_EQ(record, nullptr) << c.text;
      continue;
    }
    // ASSERT leaves the test on an unexpected null, because the next lines dereference the record.
    ASSERT_NE(record, nullptr) << c.text;
    EXPECT_EQ(record->sender()->displayID(), c.sender) << c.text;
    EXPECT_EQ(record->recipient()->displayID(), c.recipient) << c.text;
  }
}

// An empty value and an absent name differ: "wssid=" gives an empty string, no wssid at all gives
// nullopt. The name has to match whole, so wssidx does not count.
TEST(CallLogReply, TakesTheSessionIdFromTheQueryByName) {
  using calls::call_log::wssidFromUrl;
  EXPECT_EQ(wssidFromUrl("http://h/p?wssid=abc"), "abc");
  EXPECT_EQ(wssidFromUrl("http://h/p?x=1&wssid=abc&y=2"), "abc");
  EXPECT_EQ(wssidFromUrl("http://h/p?wssid="), "");
  EXPECT_EQ(wssidFromUrl("http://h/p?abc&x"), std::nullopt);
  EXPECT_EQ(wssidFromUrl("http://h/p?wssidx=1"), std::nullopt);
  EXPECT_EQ(wssidFromUrl("http://h/p"), std::nullopt);
  EXPECT_EQ(wssidFromUrl(""), std::nullopt);
}

TEST(CallLogRecord, ReadsTypesFromTheNumberedFields) {
  struct Case {
    std::map<std::string, std::string> fields;
    int32_t recordType;
    int32_t callType;
  };
  // Field 16003 sets the record type and is case-sensitive: "outgoing" gives 0 where "OUTGOING"
  // gives 2. Field 16004 decides the call type before 16005 does: AV gives 2 with PC2PC, but 1
  // with PC2PSTN.
  const Case cases[] = {
      {{{"4", "bob"}, {"5", "ann"}, {"16003", "MISSED"}, {"16004", "PC2PC"}, {"16005", "AV"}}, 3, 2},
      {{{"4", "bob"}, {"5", "ann"}, {"16003", "MISSED"}, {"16004", "PC2PSTN"}, {"16005", "AV"}}, 3, 1},
      {{{"4", "bob"}, {"5", "ann"}, {"16003", "INCOMING"}, {"16004", "PSTN2PC"}}, 1, 1},
      {{{"4", "ann"}, {"5", "bob"}, {"16003", "OUTGOING"}, {"16004", "PC2PC"}, {"16005", "A"}}, 2, 0},
      {{{"4", "ann"}, {"5", "bob"}, {"16003", "outgoing"}, {"16004", "SOMETHING"}}, 0, 0},
      {{{"4", "ann"}, {"5", "bob"}}, 0, 0},
  };
  for (const auto& c : cases) {
    auto record = KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("m1", c.fields);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType(), c.recordType);
    EXPECT_EQ(record->callType(), c.callType);
  }
}

TEST(CallLogRecord, NeedsAnIdASenderAndARecipient) {
  std::map<std::string, std::string> both{{"4", "a"}, {"5", "b"}};
  EXPECT_TRUE(KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("m", both));
  EXPECT_FALSE(KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("", both));
  EXPECT_FALSE(KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("m", {{"4", "a"}}));
  EXPECT_FALSE(KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("m", {{"5", "b"}}));
}

TEST(CallLogRecord, ReadsDateAndDurationAsNumbersAndZeroOtherwise) {
  auto record = KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
      "m", {{"4", "a"}, {"5", "b"}, {"15", "1700000000"}, {"16002", "65.5"}});
  // Field 15 counts from 1970 and the date from 2001, which is 978307200 seconds later, so
  // 1700000000 becomes 721692800.
  EXPECT_DOUBLE_EQ(record->date().secondsSince2001, 1700000000.0 - 978307200.0);
  EXPECT_DOUBLE_EQ(record->duration(), 65.5);
  // Text that is no number and a number too large for a double both read as 0. For the date that
  // zero is taken before the shift to 2001, so the result is -978307200 and not 0.
  auto bad = KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
      "m", {{"4", "a"}, {"5", "b"}, {"15", "soon"}, {"16002", "1e999"}});
  EXPECT_DOUBLE_EQ(bad->date().secondsSince2001, -978307200.0);  // 1 January 1970
  EXPECT_DOUBLE_EQ(bad->duration(), 0);
  EXPECT_NE(bad->description().find("from:a to:b"), std::string::npos);
}

}  // namespace
