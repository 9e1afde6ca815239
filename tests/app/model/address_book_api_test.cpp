// The web address-book client against its local double: the URL of each
// request type, POST and GET, where and when the reply arrives, and what a
// failure, a reply that is not UTF-8 or an unknown type do.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "fnd/reachability.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "model/address_book_api.h"
#include "store_test_support.h"
#include "toolkit/url_manager.h"
#include "web_address_book_double/web_address_book_double.h"

namespace model::testing {
namespace {

using web_address_book_double::WebAddressBookDouble;

// Each test runs the real client and loader against an HTTP double on this machine. The manager
// outlives the client, which works through it, and target is the object whose lifetime decides
// whether a reply is still delivered.
class AddressBookAPITest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_GT(server.port(), 0);
    // Forced, so that the result does not depend on the network of the machine running the tests.
    fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
    // The client finds its server name in the localized URLs table, so this override leads it to
    // the double. It is in place before the client is built.
    fnd::Bundle::setLocalized("URLs", kVLAddressBookServer, server.host());
    manager = std::make_unique<toolkit::URLManager>();
    api = std::make_unique<AddressBookAPI>(*manager);
  }
  void TearDown() override {
    // The client goes before the manager it refers to, and the turn of the loop between them lets
    // work already queued on the main thread run while the manager still exists.
    api.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    manager.reset();
    fnd::Reachability::forceStatus(std::nullopt);
    fnd::Bundle::resetOverrides();
    StoreTest::TearDown();
  }
  // Sends from the main thread and turns the loop until the double answered
  // and the loader is done.
  std::vector<std::string> sendOnMain(int type, const std::optional<std::string>& xml) {
    std::vector<std::string> replies;
    // Taken before sending, so that the wait below looks for a new request and not for an earlier
    // one.
    size_t before = server.requestCount();
    api->sendRequestOfTypeWithXMLTargetCallback(type, xml, target, [&](const std::string& reply) {
      EXPECT_TRUE(fnd::RunLoop::isMainThread());
      replies.push_back(reply);
    });
    // Both conditions are needed: the running count can be zero before the request has gone out,
    // and the double can have counted it before the loader has finished. After five seconds the
    // wait gives up, and a missing reply shows as an empty list.
    fnd::RunLoop::main().runUntil([&] { return server.requestCount() > before && manager->runningCount() == 0; },
                                  fnd::Ms(5000));
    // One more turn delivers what was queued just as the wait ended.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    return replies;
  }

  WebAddressBookDouble server;
  std::unique_ptr<toolkit::URLManager> manager;
  std::unique_ptr<AddressBookAPI> api;
  std::shared_ptr<int> target = std::make_shared<int>(0);
};

TEST_F(AddressBookAPITest, EachTypeAsksItsOwnUrl) {
  struct Case {
    int type;
    std::string timestamp;
    std::string path;
    std::string query;
  };
  // Types 2, 3 and 4 share this query, which carries no timestamp, so the "55" set for them does
  // not appear.
  const std::string sync = "v=XM&prog=vexaLink&sync=1&attrs=1&tags=short";
  // The timestamp is escaped, so the "&x=1" in it becomes %26x%3D1 and cannot start a parameter of
  // its own. An empty one is sent as t=0.
  const std::vector<Case> cases = {
      {0, "0", "/yab/us", "v=XM&prog=kmsgr&useutf8=1&t=0&tags=short&rt=0&showc=1"},
      {1, "0", "/", "v=XM&diffs=1&attrs=1&tags=short&t=0"},
      {1, "", "/", "v=XM&diffs=1&attrs=1&tags=short&t=0"},
      {1, "17 Mar&x=1", "/", "v=XM&diffs=1&attrs=1&tags=short&t=17%20Mar%26x%3D1"},
      {2, "55", "/", sync},
      {3, "55", "/", sync},
      {4, "55", "/", sync},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.timestamp);
    server.clearRequests();
    api->setTimestamp(c.timestamp);
    EXPECT_EQ(sendOnMain(c.type, std::nullopt), (std::vector<std::string>{web_address_book_double::kDefaultXML}));
    // Ends the test if no request arrived, since the next line reads the first one.
    ASSERT_EQ(server.requestCount(), 1u);
    auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.rawQuery, c.query);
    EXPECT_TRUE(seen.body.empty());
  }
  EXPECT_EQ(api->timestamp(), "55");
  // After a request with an empty timestamp, the client itself reports "0".
  api->setTimestamp("");
  sendOnMain(1, std::nullopt);
  EXPECT_EQ(api->timestamp(), "0");

  // An unknown type sends nothing.
  server.clearRequests();
  bool called = false;
  api->sendRequestOfTypeWithXMLTargetCallback(9, "<x/>", target, [&](const std::string&) { called = true; });
  // Nothing is running or waiting, so the unknown type was turned down before it reached the
  // loader.
  EXPECT_EQ(manager->runningCount() + manager->waitingCount(), 0u);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_FALSE(called);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(api->urlForRequestTypeDictionary().size(), 5u);
}

TEST_F(AddressBookAPITest, XmlGoesAsAUtf8PostBody) {
  const std::string xml = "<?xml version=\"1.0\"?><ab><ct fn=\"Zo\xc3\xab\"/></ab>";
  server.setXML("<ab ts=\"2\">caf\xc3\xa9</ab>");
  // Giving an XML text is what turns the request into a POST. The two-byte characters must pass
  // unchanged both ways, in the body and in the reply.
  EXPECT_EQ(sendOnMain(2, xml), (std::vector<std::string>{"<ab ts=\"2\">caf\xc3\xa9</ab>"}));
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, xml);
  EXPECT_NE(seen.contentType.find("utf-8"), std::string::npos);
}

TEST_F(AddressBookAPITest, FromAWorkerTheReplyRunsOnTheMainThreadWhileTheWorkerWaits) {
  std::vector<std::string> order;
  // The list is written from the main thread and from the worker.
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  auto worker = fnd::Thread::start("abapi", [&] {
    // On a worker the call returns only after the callback has run, so "main:" must come before
    // "returned". The reply is cut to five characters, which leaves "<?xml" of the default text.
    api->sendRequestOfTypeWithXMLTargetCallback(0, "<q/>", target, [&](const std::string& reply) {
      note(std::string(fnd::RunLoop::isMainThread() ? "main:" : "worker:") + reply.substr(0, 5));
    });
    note("returned");
  });
  worker->join();  // serves the main-thread call
  EXPECT_EQ(order, (std::vector<std::string>{"main:<?xml", "returned"}));
  EXPECT_EQ(server.requests().at(0).method, "POST");
}

TEST_F(AddressBookAPITest, FailuresAndRepliesThatAreNotTextCallNothing) {
  int calls = 0;
  auto count = [&](const std::string&) { ++calls; };
  // A reply in another charset, on the main thread and from a worker.
  server.setCharset("iso-8859-1");
  // The byte E9 is a letter in ISO 8859-1 but not valid UTF-8 before a "<", so the reply cannot be
  // read as text.
  server.setXML("<ab>caf\xe9</ab>");
  api->sendRequestOfTypeWithXMLTargetCallback(0, std::nullopt, target, count);
  fnd::RunLoop::main().runUntil([&] { return server.requestCount() == 1 && manager->runningCount() == 0; }, fnd::Ms(5000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // The worker's request is synchronous, so after join it is finished and no loop has to be
  // turned.
  fnd::Thread::start("abapi", [&] { api->sendRequestOfTypeWithXMLTargetCallback(0, std::nullopt, target, count); })->join();
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(logMentions("not UTF-8"));

  // A target that is gone hears nothing.
  server.setCharset("utf-8");
  server.setXML("<ab/>");
  auto gone = std::make_shared<int>(0);
  api->sendRequestOfTypeWithXMLTargetCallback(0, std::nullopt, gone, count);
  // Drops the only owner outside the client while the request is under way. The request still
  // reaches the double, as the count of 3 shows, but its callback is not run.
  gone.reset();
  fnd::RunLoop::main().runUntil([&] { return server.requestCount() == 3 && manager->runningCount() == 0; }, fnd::Ms(5000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(calls, 0);

  // A synchronous request that fails calls nothing back.
  int closedPort = 0;
  {
    // This double lives just long enough to obtain a port number; once it is destroyed, that port
    // has no listener and a connection to it fails.
    WebAddressBookDouble closed;
    closedPort = closed.port();
  }
  // Replaces the whole table, which now knows only type 0.
  api->setUrlForRequestTypeDictionary({{0, "http://127.0.0.1:" + std::to_string(closedPort) + "/yab/us"}});
  fnd::Thread::start("abapi", [&] { api->sendRequestOfTypeWithXMLTargetCallback(0, std::nullopt, target, count); })->join();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace model::testing
