/*
 * Checks what the call-record loader puts on the wire and how it treats each kind of reply. A
 * local HTTP server hands out queued replies and notes each request, while a recording delegate
 * collects methods, records and errors. A test queues replies, starts a load, turns the main run
 * loop until an update or an error has arrived, and then compares both sides. The server answers
 * on its own threads, so the queue and the notes are shared under one mutex. Counters are not
 * cleared between loads, so a test that loads again resets them first.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/kmedia_call_record_loader.h"
#include "calls/kmedia_errors.h"
#include "doubles/server_thread.h"
#include "fnd/cookie_store.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"

namespace {

using calls::KMediaCallRecordLoader;
using calls::KMediaCallRecordPtr;

// A call-log service answering each POST with the next scripted reply.
struct ScriptedCallLogServer {
  struct Reply {
    int status = 200;
    std::string body;
    int delayMs = 0;
    std::string setCookie;
  };
  struct Seen {
    std::string target;
    std::string body;
    std::string contentType;
    std::string cookie;
    // Tells a missing header from an empty one, since the header lookup gives an empty string for
    // both.
    bool hasCookie = false;
  };

  ScriptedCallLogServer() {
    server.Post("/ws/archiveretrieval/v1/jsonrpc", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        // The lock covers just the notes and the queue. It is released before the delay below, so
        // a slow reply does not hold up a test that reads requests or queues more.
        std::lock_guard lock(mutex);
        seen.push_back({req.target, req.body, req.get_header_value("Content-Type"), req.get_header_value("Cookie"),
                        req.has_header("Cookie")});
        if (!replies.empty()) {
          reply = replies.front();
          replies.pop_front();
        } else {
          // An empty queue is no error: the fallback is a successful answer with no records.
          reply = fallback;
        }
      }
      if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      res.status = reply.status;
      if (!reply.setCookie.empty()) res.set_header("Set-Cookie", reply.setCookie);
      res.set_content(reply.body, "application/json");
    });
    // The handler is registered before the server starts listening, and the port is known from
    // here on.
    port = thread.start();
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    // The copy is made while the lock is held, so the caller can read it freely as more requests
    // arrive.
    return seen;
  }
  // Queues the next reply. The handler reads the queue on a worker thread of
  // the server; the test's write takes the same lock, since the only other
  // order between them is the request on the socket, which ThreadSanitizer
  // cannot see.
  void script(Reply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  }

  httplib::Server server;
  doubles::ServerThread thread{server};
  int port = 0;
  std::mutex mutex;
  std::deque<Reply> replies;
  Reply fallback{200, R"({"result":{"message":[]},"error":null})"};
  std::vector<Seen> seen;
};

struct RecordingController : calls::KMediaCallRecordLoaderDelegate {
  void recordLoaderWillBeginUpdatingCallRecordsWithMethod(KMediaCallRecordLoader&, const std::string& method) override {
    methods.push_back(method);
  }
  void recordLoaderDidUpdateCallRecords(KMediaCallRecordLoader&, const std::vector<KMediaCallRecordPtr>& r) override {
    records = r;
    ++updates;
  }
  void recordLoaderDidFailUpdatingCallRecordsWithError(KMediaCallRecordLoader&, const fnd::ErrorPtr& e) override {
    errors.push_back(e);
  }
  // Tests change the credentials between loads, and the loader must use the values current when it
  // asks.
  fnd::Dict recordLoaderLoginCredentials() override { return credentials; }

  std::vector<std::string> methods;
  std::vector<KMediaCallRecordPtr> records;
  int updates = 0;
  std::vector<fnd::ErrorPtr> errors;
  fnd::Dict credentials{{"kCookie", "kv"}, {"tCookie", "tv"}};
};

class CallLogLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fnd::UserDefaults::standard().set("CallLogServer", fnd::Value("127.0.0.1:" + std::to_string(server.port)));
  }
  void TearDown() override { fnd::UserDefaults::standard().remove("CallLogServer"); }

  // True as soon as one load has ended either way, and it stays true until the counters are reset.
  bool finished() { return controller.updates + controller.errors.size() > 0; }
  void runUntilFinished() {
    // Ten seconds leaves room for the loader's own 3-second time-out to expire first.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return finished(); }, fnd::Ms(10000)));
  }

  ScriptedCallLogServer server;
  RecordingController controller;
  std::shared_ptr<KMediaCallRecordLoader> loader = KMediaCallRecordLoader::initWithMediaController(&controller);
};

TEST_F(CallLogLoaderTest, ListsTheLatestRecordsWithTheExactBodyAndCookies) {
  server.script(
      {200, R"({"result":{"message":[)"
            R"({"msgId":"m1","record":["4^$bob^$5^$ann^$15^$1700000000^$16003^$MISSED^$16004^$PC2PC^$16005^$AV"]},)"
            R"({"msgId":"m2","record":["4^$ann^$5^$+14085551212^$16003^$OUTGOING^$16004^$PC2PSTN"]},)"
            R"({"msgId":"m3","record":["4^$nobody"]}]},"error":null})"});
  loader->loadCallRecordsWithLimit(20);
  runUntilFinished();

  EXPECT_EQ(controller.methods, std::vector<std::string>{"ListMessages"});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/ws/archiveretrieval/v1/jsonrpc?wssid=");
  // The limit travels as a string here, unlike the plain number in the search request.
  EXPECT_EQ(seen[0].body, R"({"id":"","method":"ListMessages","params":[{"fid":"CallLogs","listMsgNum":"20"}]})");
  EXPECT_EQ(seen[0].contentType, "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].cookie, "K=kv; T=tv");
  ASSERT_EQ(controller.records.size(), 2u);
  EXPECT_EQ(controller.records[0]->recordType(), calls::KMediaCallRecordTypeMissed);
  EXPECT_EQ(controller.records[0]->callType(), calls::KMediaCallTypePC2PCVideo);
  EXPECT_EQ(controller.records[1]->callType(), calls::KMediaCallTypePC2PSTN);
  EXPECT_EQ(controller.records[1]->recipient()->displayID(), "+14085551212");
}

TEST_F(CallLogLoaderTest, SendsNoCookieHeaderWithoutBothCookies) {
  // One of the two cookies is not enough: the loader then leaves out the whole header and still
  // sends the request.
  controller.credentials = fnd::Dict{{"kCookie", "kv"}};
  loader->loadCallRecordsWithLimit(20);
  runUntilFinished();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasCookie);
}

// The request carries the login cookies and nothing else: neither the shared
// cookie store's cookies for the host nor a cookie the server set earlier.
TEST_F(CallLogLoaderTest, SendsExactlyTheLoginCookiesAndKeepsNoneTheServerSets) {
  auto& store = fnd::CookieStore::shared();
  store.removeAll();
  // The domain is the test server's own host, so a client that used the shared store would send
  // this cookie.
  store.set({.name = "stored", .value = "1", .domain = "127.0.0.1"});
  // This reply answers the first step, and the later steps get the fallback. If the loader kept
  // the cookie, the second step's header would show it.
  server.script({200, R"({"result":{"message":[]},"error":null})", 0, "fromServer=2"});
  struct Step {
    fnd::Dict credentials;
    std::optional<std::string> cookie;
  };
  const Step steps[] = {
      {fnd::Dict{{"kCookie", "kv"}, {"tCookie", "tv"}}, "K=kv; T=tv"},
      {fnd::Dict{{"kCookie", "kv"}, {"tCookie", "tv"}}, "K=kv; T=tv"},  // after the Set-Cookie reply
      {fnd::Dict{{"kCookie", "kv"}}, std::nullopt},                     // no half header, no stored ones
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    controller.credentials = steps[i].credentials;
    // Without the reset the wait below would end at once on the previous step's update, before the
    // new request was noted.
    controller.updates = 0;
    loader->loadCallRecordsWithLimit(20);
    runUntilFinished();
    auto seen = server.requests();
    // Stops the test before seen[i] is read past the end, and shows that a step makes exactly one
    // request.
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].hasCookie, steps[i].cookie.has_value()) << i;
    if (steps[i].cookie) {
      EXPECT_EQ(seen[i].cookie, *steps[i].cookie) << i;
    }
  }
  // Copied before the store is emptied, so a failed check afterwards leaves no cookies for other
  // tests.
  const auto kept = store.cookies();
  store.removeAll();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "stored");
}

TEST_F(CallLogLoaderTest, AReissuedSessionIdIsUsedForTheSameBodyAndKept) {
  // The new session id is taken from the wssid parameter of the url in the error, here S2, even
  // though another parameter stands before it.
  server.script({200, R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue",)"
                      R"("detail":{"url":"http://h/ws?x=1&wssid=S2"}}})"});
  server.script({200, R"({"result":{"message":[{"msgId":"m","record":["4^$a^$5^$b"]}]}})"});
  loader->loadCallRecordsWithLimit(20);
  runUntilFinished();
  // The reissue stays inside the loader: the delegate sees one update and no error for the two
  // requests.
  ASSERT_EQ(controller.updates, 1);
  EXPECT_TRUE(controller.errors.empty());
  EXPECT_EQ(controller.records.size(), 1u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/ws/archiveretrieval/v1/jsonrpc?wssid=S2");
  EXPECT_EQ(seen[1].body, seen[0].body);
  // The re-send has the same body but goes without the content type that a first request carries.
  EXPECT_EQ(seen[1].contentType, "");
  EXPECT_EQ(loader->wssid(), "S2");

  controller.updates = 0;
  loader->loadCallRecordsWithLimit(5);
  runUntilFinished();
  // The kept id is used from the start, so this load needs no reissue although its limit differs.
  EXPECT_EQ(server.requests().back().target, "/ws/archiveretrieval/v1/jsonrpc?wssid=S2");
}

TEST_F(CallLogLoaderTest, FailuresReachTheControllerWithTheirCodes) {
  const std::string reissueForever = R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue",)"
                                     R"("detail":{"url":"http://h/ws?wssid=again"}}})";
  struct Case {
    const char* name;
    std::vector<ScriptedCallLogServer::Reply> replies;
    long code;
    std::string description;
    // How many requests the load may make. It shows which failures lead to a re-send: 1 means none
    // did.
    size_t requests;
  };
  const Case cases[] = {
      {"error with a message", {{500, R"({"result":null,"error":{"message":"boom"}})"}}, 500,
       "Problem loading call records: boom", 1},
      {"null error", {{200, R"({"result":null,"error":null})"}}, 4001, "", 1},
      {"reissue without a session id",
       {{200, R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue","detail":{"url":"http://h/ws?abc"}}})"}},
       4001, "", 1},
      {"endless reissues", {{200, reissueForever}, {200, reissueForever}, {200, reissueForever}}, 4001, "", 2},
      {"unreadable reply", {{502, "<html>bad gateway</html>"}}, 4001, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(server.mutex);
      server.seen.clear();
      // Assigning replaces the whole queue, which also drops the reply the endless case leaves
      // unused; otherwise it would answer the next case.
      server.replies.assign(c.replies.begin(), c.replies.end());
    }
    controller.errors.clear();
    controller.updates = 0;
    loader->loadCallRecordsWithLimit(20);
    runUntilFinished();
    ASSERT_EQ(controller.errors.size(), 1u);
    EXPECT_EQ(controller.updates, 0);
    EXPECT_EQ(controller.errors[0]->domain(), calls::kKMediaErrorDomain);
    EXPECT_EQ(controller.errors[0]->code(), c.code);
    // An empty description in the table means that the text is not checked for that case.
    if (!c.description.empty()) {
      EXPECT_EQ(controller.errors[0]->localizedDescription(), c.description);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST_F(CallLogLoaderTest, ATransferFailureIsCodeZeroWithTheUnderlyingError) {
  // The service never answers within the 3-second time-out.
  server.script({200, "{}", 3300});
  loader->loadCallRecordsWithLimit(20);
  runUntilFinished();
  ASSERT_EQ(controller.errors.size(), 1u);
  // No HTTP status exists for a failed transfer. The code is 0 and the cause is found in the user
  // info instead.
  EXPECT_EQ(controller.errors[0]->code(), 0);
  EXPECT_TRUE(controller.errors[0]->userInfo().contains(fnd::kUnderlyingErrorKey));
  // The handler may still be sleeping when the load has failed, so the server is stopped here,
  // before the fixture is taken apart.
  server.thread.stop();
}

TEST_F(CallLogLoaderTest, SearchesFromADateWithNumbersForDates) {
  loader->loadCallRecordSinceDate(1700000000);
  runUntilFinished();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(controller.methods, std::vector<std::string>{"SearchMessages"});
  // A search backwards limited to position 0 is a test for a prefix. The body is compared in two
  // parts because the end date between them is not fixed by the test.
  EXPECT_EQ(seen[0].body.rfind(R"({"id":"","method":"SearchMessages","params":[{"fid":"CallLogs","sortKey":"date",)"
                               R"("sortOrder":"up","search":{"searchType":"header","startDate":1700000000,"endDate":)",
                               0),
            0u);
  // The closing part shows that nothing follows the end date within the search object and that the
  // limit is the number 100.
  EXPECT_NE(seen[0].body.find(R"(},"listMsgNum":100}]})"), std::string::npos);
}

}  // namespace
