// The URL manager's queue under reachability, its handlers and storage, and
// the URL loader, against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>

#include "doubles/server_thread.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/reachability.h"
#include "fnd/run_loop.h"
#include "toolkit/url_loader.h"
#include "toolkit/url_manager.h"

using namespace toolkit;

namespace {

class RecordingDelegate : public URLManagerLoadDelegate {
 public:
  void managerDidLoadData(const std::optional<std::string>& data, const std::string& encoding) override {
    loaded.push_back(data.value_or("<none>"));
    lastEncoding = encoding;
  }
  void managerDidFailWithError(const fnd::ErrorPtr& error) override { failures.push_back(error); }
  std::vector<std::string> loaded;
  std::vector<fnd::ErrorPtr> failures;
  std::string lastEncoding;
};

// Runs a real HTTP server on its own thread while the test drives the main run loop. The handlers
// therefore share state with the test across threads, which is why the counters are atomic and the
// release flag has a mutex.
class UrlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      ++stallRequests;
      // The reply is held until the test releases it, with a limit of five seconds so that a
      // failed test does not hang. The condition is checked before waiting, so once released,
      // later requests are answered at once.
      std::unique_lock lock(mutex);
      released.wait_for(lock, std::chrono::seconds(5), [this] { return release; });
      res.set_content("stalled", "text/plain");
    });
    server.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
      ++bodyRequests;
      res.set_content("hello", "text/plain; charset=utf-8");
    });
    server.Post("/post", [this](const httplib::Request&, httplib::Response& res) {
      ++postRequests;
      res.set_content("posted", "text/plain");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/body");
      // The redirect carries a body of its own, to show that it does not end up in the final
      // result.
      res.set_content("first body", "text/plain");
    });
    server.Get("/parts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("--part\r\nContent-Type: text/plain\r\n\r\nfirst body\r\n"
                      "--part\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nsecond body\r\n--part--\r\n",
                      "multipart/x-mixed-replace; boundary=part");
    });
    server.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
      // Sends three pieces of ten bytes, at offsets 0, 10 and 20, and ends at 30. Sent in chunks,
      // the reply has no Content-Length, so the client cannot know the size beforehand.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset < 30) {
          sink.write("0123456789", 10);
        } else {
          sink.done();
        }
        return true;
      });
    });
    port = thread.start();
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    // Stalled handlers are let go first, so the server does not sit out their wait. The forced
    // network status is shared by the whole process and has to be lifted, or it would reach the
    // next test. The last turn of the loop runs callbacks that are already due.
    releaseStalls();
    fnd::Reachability::forceStatus(std::nullopt);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  void releaseStalls() {
    {
      // The flag changes under the mutex, so a handler that has just checked it and is about to
      // sleep cannot miss the wake-up.
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }
  fnd::HttpRequest get(const std::string& path) {
    fnd::HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return r;
  }
  // Keeps the main loop turning so that callbacks can arrive, and returns false if the condition
  // is not met within ten seconds.
  bool runUntil(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, fnd::Ms(10000)); }

  // Declared before the thread that refers to it, so it is still alive when the thread object is
  // destroyed.
  httplib::Server server;
  doubles::ServerThread thread{server};
  int port = 0;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> stallRequests{0}, bodyRequests{0}, postRequests{0};
};

}  // namespace

TEST_F(UrlServer, LimitsFollowReachability) {
  fnd::Reachability::forceStatus(fnd::Reachability::NotReachable);
  URLManager manager;
  int posts = 0;
  auto token = fnd::NotificationCenter::defaultCenter().addObserver(
      kURLManagerNetworkStatusChangedNotification, &manager, [&](const fnd::Notification&) { ++posts; });
  auto delegate = std::make_shared<RecordingDelegate>();
  for (int i = 0; i < 7; ++i) manager.loadRequest(get("/stall"), delegate);
  // The manager learns the network status through the run loop, which has not turned yet, so even
  // a forced status still reads as unknown.
  EXPECT_EQ(manager.networkStatus(), 0);
  EXPECT_EQ(manager.runningCount(), 3u);  // not yet known: 3
  EXPECT_EQ(manager.waitingCount(), 4u);
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 1; }));
  EXPECT_EQ(posts, 1);
  // Without a network no waiting load is started, but the three already running are not stopped.
  EXPECT_EQ(manager.runningCount(), 3u);

  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 3; }));
  EXPECT_EQ(posts, 2);
  // The limit is five here: two of the four waiting loads join the three that run, which leaves
  // two.
  EXPECT_EQ(manager.runningCount(), 5u);  // 1 -> 3 starts waiting loads at once
  EXPECT_EQ(manager.waitingCount(), 2u);

  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWWAN);
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 2; }));
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(manager.runningCount(), 5u);  // 3 -> 2 only posts

  releaseStalls();
  // All seven finish although only five could run together, so each one that ends must make room
  // for a waiting one.
  ASSERT_TRUE(runUntil([&] { return delegate->loaded.size() == 7; }));
  EXPECT_EQ(manager.runningCount(), 0u);
  EXPECT_EQ(manager.waitingCount(), 0u);
  // The observer refers to a local counter, so it must not remain registered after the test
  // returns.
  fnd::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(UrlServer, CancelledAndRemovedHandlersReportNothing) {
  fnd::Reachability::forceStatus(fnd::Reachability::NotReachable);
  URLManager manager;
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 1; }));
  auto queued = std::make_shared<RecordingDelegate>();
  manager.loadRequest(get("/body"), queued);
  EXPECT_EQ(manager.waitingCount(), 1u);
  // A delegate is identified by its address, and removing it takes its waiting loads out of the
  // queue.
  manager.removeAllConnectionsForDelegate(queued.get());
  EXPECT_EQ(manager.waitingCount(), 0u);

  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 3; }));
  auto cancelled = std::make_shared<RecordingDelegate>();
  auto handler = manager.loadRequest(get("/stall"), cancelled);
  EXPECT_EQ(manager.runningCount(), 1u);
  handler->cancel();
  // Cancelling frees the slot immediately, without waiting for the server.
  EXPECT_EQ(manager.runningCount(), 0u);
  releaseStalls();
  // That nothing arrives can only be shown by waiting: the stalled reply has been released and
  // gets 300 ms to turn up.
  fnd::RunLoop::main().runFor(fnd::Ms(300));
  EXPECT_TRUE(cancelled->loaded.empty() && cancelled->failures.empty());
  EXPECT_TRUE(queued->loaded.empty() && queued->failures.empty());
  // The network came back after the removal, so a load left in the queue would have reached the
  // server by now.
  EXPECT_EQ(bodyRequests.load(), 0);
}

TEST_F(UrlServer, BodiesRedirectsAndStorage) {
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  URLManager manager;
  auto trace = std::make_shared<std::vector<std::string>>();
  manager.setTrace(trace);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.loadRequest(get("/hop"), delegate, URLManager::OnDisk);   // only the last body is kept
  manager.loadRequest(get("/nolength"), delegate);
  manager.loadRequest(get("/loop"), delegate);                       // an endless chain fails
  manager.loadRequest(get("/body"), delegate, URLManager::NoStorage);
  // Successes and failures are counted together, because the four loads can end in any order. The
  // results are sorted for the same reason.
  ASSERT_TRUE(runUntil([&] { return delegate->loaded.size() + delegate->failures.size() == 4; }));
  std::sort(delegate->loaded.begin(), delegate->loaded.end());
  EXPECT_EQ(delegate->loaded, (std::vector<std::string>{"012345678901234567890123456789", "<none>", "hello"}));
  ASSERT_EQ(delegate->failures.size(), 1u);
  EXPECT_TRUE(delegate->failures[0]);
  const std::string hop = "302 : " + get("/body").url + "\n";
  EXPECT_NE(std::find(trace->begin(), trace->end(), hop), trace->end());
  // At least 16 redirects in the self-referring chain are followed before the load gives up.
  EXPECT_GE(std::count_if(trace->begin(), trace->end(), [](const std::string& l) { return l.find("/loop\n") != std::string::npos && l[0] == '3'; }), 16);

  std::filesystem::path scratch;
  {
    URLStorageOnDisk storage;
    scratch = storage.path();
    storage.appendData("abc");
    storage.appendData("def");
    EXPECT_EQ(storage.data(), "abcdef");
    // Without a real truncation the next read would give "abcdefx" and not "x".
    storage.reset();
    storage.appendData("x");
    EXPECT_EQ(storage.data(), "x");
    EXPECT_TRUE(std::filesystem::exists(scratch));
    EXPECT_NE(scratch.filename().string().find("URLonDiskScratch-"), std::string::npos);
  }
  // The storage chose this file itself and deletes it when destroyed. A file whose path was passed
  // in is left in place, as the block below shows, so the test has to remove that one.
  EXPECT_FALSE(std::filesystem::exists(scratch));
  auto kept = std::filesystem::temp_directory_path() / "toolkit_kept_storage";
  { URLStorageOnDisk storage(kept); storage.appendData("k"); }
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::remove(kept);
}

// A reply in two parts is two responses on one connection: only the second
// body is kept, with the second part's encoding.
TEST_F(UrlServer, TwoPartReplyKeepsOnlyTheLastBody) {
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  // Memory and disk storage must both drop the first part when the second begins.
  for (auto storage : {URLManager::InMemory, URLManager::OnDisk}) {
    SCOPED_TRACE(storage);
    URLManager manager;
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.loadRequest(get("/parts"), delegate, storage);
    // The two responses belong to one load, so the delegate hears of it once. The encoding is that
    // of the last part, reported in upper case although the server sent it in lower case.
    ASSERT_TRUE(runUntil([&] { return delegate->loaded.size() + delegate->failures.size() == 1; }));
    EXPECT_EQ(delegate->loaded, (std::vector<std::string>{"second body"}));
    EXPECT_EQ(delegate->lastEncoding, "ISO-8859-1");
  }
}

TEST_F(UrlServer, LoaderPassesArgumentsBodyAndContextInOrder) {
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  URLManager manager;
  std::vector<fnd::Value> received;
  int calls = 0;
  auto loader = URLLoader::loaderWithURL(get("/body").url, manager);
  loader->setReturnString(true);
  loader->addArgument(fnd::Value("first"));
  loader->addArgument(fnd::Value(2));
  loader->setContext(fnd::Value("context"));
  loader->setTarget([&](const std::vector<fnd::Value>& args) {
    received = args;
    ++calls;
  });
  loader->connect();
  auto handler = loader->handler();
  loader->connect();  // ignored while the first runs
  EXPECT_EQ(loader->handler(), handler);
  // One loader is alive, and the test then gives up its own pointer. The list of running loaders
  // must keep it until the reply has been delivered, or the target would never be called.
  EXPECT_EQ(URLLoader::liveLoaders(), 1u);
  loader.reset();  // the class-level list keeps it
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  // The target gets the added arguments in the order they were added, then the body, then the
  // context.
  EXPECT_EQ(received, (std::vector<fnd::Value>{fnd::Value("first"), fnd::Value(2), fnd::Value("hello"),
                                               fnd::Value("context")}));
  EXPECT_EQ(URLLoader::liveLoaders(), 0u);
  // A single request confirms that the second connect() sent nothing.
  EXPECT_EQ(bodyRequests.load(), 1);

  // Data instead of text, no context.
  auto dataLoader = std::make_shared<URLLoader>(get("/body").url, manager);
  dataLoader->setReturnData(true);
  dataLoader->addArgument(fnd::Value("url"));
  dataLoader->setTarget([&](const std::vector<fnd::Value>& args) { received = args; });
  dataLoader->connect();
  // The handler is released when the load is over, so its absence serves as the signal for
  // completion.
  ASSERT_TRUE(runUntil([&] { return !dataLoader->handler(); }));
  // The added argument and the data make two. A context that was not set leaves no empty place at
  // the end.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], fnd::Value(fnd::Data{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(UrlServer, LoaderTimeOutAndCancel) {
  // Time-outs follow this clock, so the test can step over two seconds without waiting for them.
  fnd::ManualClock clock;
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  URLManager manager;
  std::vector<fnd::ErrorPtr> failures;
  int completions = 0;
  auto slow = URLLoader::loaderWithURL(get("/stall").url, manager);
  slow->setTimeOut(2);
  slow->setTarget([&](const std::vector<fnd::Value>&) { ++completions; });
  slow->setFailureTarget([&](const fnd::ErrorPtr& e) { failures.push_back(e); });
  slow->connect();
  // One millisecond before the limit nothing may fire. Two more bring the total to 2,001 ms, and
  // the next turn of the loop runs the timer.
  clock.advance(fnd::Ms(1999));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(failures.empty());
  clock.advance(fnd::Ms(2));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_TRUE(failures[0]);
  EXPECT_EQ(failures[0]->domain(), "VFErrorDomain");
  EXPECT_EQ(failures[0]->code(), -1);
  // The time-out also ends the connection, so the slot is free although the server has not
  // answered.
  EXPECT_EQ(manager.runningCount(), 0u);

  auto cancelled = std::make_shared<URLLoader>(get("/stall").url, manager);
  cancelled->setFailureTarget([&](const fnd::ErrorPtr& e) { failures.push_back(e); });
  cancelled->setTarget([&](const std::vector<fnd::Value>&) { ++completions; });
  cancelled->connect();
  cancelled->cancel();
  // Cancelling calls the failure target before it returns, with a null error. That is how a
  // receiver tells it from a time-out, which carries an error with code -1.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_FALSE(failures[1]);
  releaseStalls();
  fnd::RunLoop::main().runFor(fnd::Ms(300));
  // Both replies were released afterwards and had time to arrive, yet neither may count as a
  // completion.
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(URLLoader::liveLoaders(), 0u);
}

TEST_F(UrlServer, TimeOutZeroSetsNoTimerAndTheScratchFileGoes) {
  fnd::ManualClock clock;
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  URLManager manager;
  int completions = 0, failures = 0;
  auto loader = URLLoader::loaderWithURL(get("/stall").url, manager);
  loader->setTimeOut(0);
  loader->setReturnString(true);
  loader->setTarget([&](const std::vector<fnd::Value>&) { ++completions; });
  loader->setFailureTarget([&](const fnd::ErrorPtr&) { ++failures; });
  loader->connect();
  auto* storage = dynamic_cast<URLStorageOnDisk*>(loader->handler()->storage());
  ASSERT_TRUE(storage);
  // The path is copied now, because the storage belongs to the handler and is gone once the load
  // ends.
  const std::filesystem::path scratch = storage->path();
  // An hour passes on the clock. A time-out of 0 means no limit, not one that expires at once.
  clock.advance(fnd::Ms(3'600'000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(failures, 0);
  releaseStalls();
  ASSERT_TRUE(runUntil([&] { return completions == 1; }));
  // One more turn lets the loader let go of its handler, and with it the storage that owns the
  // file, before the check.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

TEST_F(UrlServer, ATimedOutOrCancelledWaitingLoadIsNeverSent) {
  fnd::ManualClock clock;
  fnd::Reachability::forceStatus(fnd::Reachability::NotReachable);
  URLManager manager;
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 1; }));
  std::vector<fnd::ErrorPtr> failures;
  auto timed = URLLoader::loaderWithURL(get("/post").url, manager);
  timed->request().method = "POST";
  timed->request().body = "x=1";
  timed->setTimeOut(2);
  timed->setFailureTarget([&](const fnd::ErrorPtr& e) { failures.push_back(e); });
  timed->connect();
  auto cancelled = std::make_shared<URLLoader>(get("/post").url, manager);
  cancelled->request().method = "POST";
  cancelled->connect();
  auto handler = manager.loadRequest(get("/post"), std::make_shared<RecordingDelegate>());
  EXPECT_EQ(manager.waitingCount(), 3u);

  // The time-out runs from connect(), so it also expires for a load that is still waiting for a
  // network.
  clock.advance(fnd::Ms(2001));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_TRUE(failures[0]);
  EXPECT_EQ(failures[0]->code(), -1);
  cancelled->cancel();
  handler->cancel();
  // A time-out, a cancelled loader and a cancelled handler must each remove their own entry from
  // the queue.
  EXPECT_EQ(manager.waitingCount(), 0u);

  // The return of the network starts whatever still waits, so a forgotten entry would show up here
  // as a request.
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  ASSERT_TRUE(runUntil([&] { return manager.networkStatus() == 3; }));
  fnd::RunLoop::main().runFor(fnd::Ms(300));
  EXPECT_EQ(manager.runningCount(), 0u);
  EXPECT_EQ(postRequests.load(), 0);
}
