// Asynchronous connections: delegate callbacks arrive on the main loop in
// transfer order, failures are delivered, and cancelling or dropping a
// connection (also from inside a callback) stops every later callback.
#include "fnd/http_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "fnd/cookie_store.h"
#include "fnd/run_loop.h"
#include "support/local_http_server.h"

namespace {

using fnd::HttpConnection;
using fnd::Ms;
using fnd::RunLoop;

// Writes down every callback; hooks let a test act from inside one.
struct Recorder : fnd::HttpConnectionDelegate {
  std::vector<std::string> events;  // consecutive repeats collapsed
  // Running totals as reported by the callback, not the size of each step.
  std::vector<int64_t> sentTotals;
  int64_t expectedToSend = 0;
  long status = 0;
  std::string body;
  std::vector<fnd::HttpResponse> responses;
  fnd::ErrorPtr error;
  // Set on success and on failure alike, so a test can wait for the end without knowing which it
  // will be.
  bool done = false;
  bool offMainThread = false;
  std::function<void(HttpConnection&)> onResponse;
  std::function<void(HttpConnection&)> onData;

  void note(const std::string& event) {
    // Sticks once set, so a single callback on the wrong thread is still seen at the end.
    if (!RunLoop::isMainThread()) offMainThread = true;
    // The number of data and progress callbacks depends on how the bytes were split. Collapsing
    // repeats gives a fixed list, while data, response, data still stays three entries.
    if (events.empty() || events.back() != event) events.push_back(event);
  }
  void connectionDidSendBodyData(HttpConnection&, int64_t written, int64_t expected) override {
    note("sent");
    sentTotals.push_back(written);
    expectedToSend = expected;
  }
  void connectionDidReceiveResponse(HttpConnection& c, const fnd::HttpResponse& response) override {
    note("response");
    status = response.status;
    responses.push_back(response);
    // Runs before any bytes of this response are appended, so a hook sees the body as it stood at
    // the boundary.
    if (onResponse) onResponse(c);
  }
  void connectionDidReceiveData(HttpConnection& c, std::string_view data) override {
    note("data");
    body.append(data);
    // Last statement on purpose: the hook may drop the connection, and nothing here uses it
    // afterwards.
    if (onData) onData(c);
  }
  void connectionDidFinishLoading(HttpConnection&) override {
    note("finished");
    done = true;
  }
  void connectionDidFailWithError(HttpConnection&, const fnd::ErrorPtr& e) override {
    note("failed");
    error = e;
    done = true;
  }
};

class HttpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fnd::CookieStore::shared().removeAll();
    // The handlers reach the fixture through this and are registered before the server starts at
    // the end of SetUp.
    server.server().Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(bigBody, "application/octet-stream");
    });
    server.server().Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      log.record(req);
      res.set_content("got " + std::to_string(req.body.size()), "text/plain");
    });
    server.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("small", "text/plain");
    });
    server.server().Get("/parts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("--frame\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n"
                      "--frame\r\nContent-Type: text/html\r\n\r\n<b>second</b>\r\n--frame--\r\n",
                      "multipart/x-mixed-replace; boundary=frame");
    });
    server.server().Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
      // The body is produced piece by piece as it is sent, so the server does not hold all 12 MiB.
      res.set_content_provider(
          hugeSize, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
            // At most 64 KiB at a time, filled with a letter chosen by the 64 KiB block the offset
            // lies in: offset 0 gives 'a', 65536 gives 'b', and after 26 blocks it starts again at
            // 'a'.
            std::string chunk(std::min<size_t>(length, 64 * 1024), static_cast<char>('a' + (offset / 65536) % 26));
            return sink.write(chunk.data(), chunk.size());
          });
    });
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // server.
    ASSERT_TRUE(server.start());
  }

  fnd::HttpRequest request(const std::string& method, const std::string& path) {
    fnd::HttpRequest r;
    r.method = method;
    r.url = server.url(path);
    return r;
  }

  // Starts a connection on the main loop and keeps it until the test ends.
  std::shared_ptr<HttpConnection> start(const fnd::HttpRequest& r, const std::shared_ptr<Recorder>& recorder) {
    // The caller has to hold on to the returned pointer, because dropping the last reference ends
    // the transfer. The recorder must be held as well, since the connection does not keep its
    // delegate alive.
    auto connection = HttpConnection::create(r, recorder);
    connection->start();
    return connection;
  }

  // Runs a fresh request to its end, so that anything an earlier transfer
  // would still deliver has had its chance to arrive.
  void runBarrier() {
    auto barrier = std::make_shared<Recorder>();
    auto connection = start(request("GET", "/small"), barrier);
    // Waits only for the barrier's own recorder. The recorder under test is left alone, and the
    // caller then checks that nothing was added to it.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return barrier->done; }, Ms(10000)));
    RunLoop::main().runFor(Ms(0));
  }

  // 307203 bytes, enough to arrive in several pieces. The differing tail makes a cut or shifted
  // ending visible.
  std::string bigBody = std::string(300 * 1024, 'x') + "end";
  size_t hugeSize = 12 * 1024 * 1024;
  fnd_test::LocalHttpServer server;
  fnd_test::RequestLog log;
};

TEST_F(HttpConnectionTest, DownloadCallbacksArriveOnTheMainLoopInOrder) {
  auto recorder = std::make_shared<Recorder>();
  auto connection = start(request("GET", "/big"), recorder);
  EXPECT_TRUE(connection->isRunning());
  EXPECT_TRUE(recorder->events.empty());  // nothing synchronously inside start()

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));

  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finished"}));
  EXPECT_EQ(recorder->status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 300 KB of text.
  EXPECT_TRUE(recorder->body == bigBody) << recorder->body.size() << " bytes";
  EXPECT_FALSE(recorder->offMainThread);
  EXPECT_FALSE(connection->isRunning());
}

// Server push: every part of a multipart/x-mixed-replace reply is a response
// of its own, followed by its body.
TEST_F(HttpConnectionTest, EveryPartOfAMixedReplaceReplyIsAResponse) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<size_t> bodyAtResponse;
  // Notes how much body had arrived when each response was announced.
  recorder->onResponse = [&](HttpConnection&) { bodyAtResponse.push_back(recorder->body.size()); };
  auto connection = start(request("GET", "/parts"), recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "response", "data", "finished"}));
  ASSERT_EQ(recorder->responses.size(), 2u);
  EXPECT_EQ(recorder->responses[0].status, 200);
  EXPECT_EQ(recorder->responses[0].headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(recorder->responses[1].headers.get("Content-Type"), "text/html");
  // The type comes from the part's own header; a part that states no length must not be given one.
  EXPECT_FALSE(recorder->responses[1].headers.contains("Content-Length"));
  // The first part, "first part", is 10 bytes long and was delivered in full before the second
  // response. The line break before the boundary belongs to the framing and is not counted.
  EXPECT_EQ(bodyAtResponse, (std::vector<size_t>{0, 10}));
  EXPECT_EQ(recorder->body, "first part<b>second</b>");
}

TEST_F(HttpConnectionTest, UploadReportsProgressBeforeTheResponse) {
  auto recorder = std::make_shared<Recorder>();
  fnd::HttpRequest r = request("POST", "/upload");
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.body = bigBody;
  auto connection = start(r, recorder);

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));

  // Progress comes in one unbroken run before the response; a late "sent" would appear as a
  // further entry.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"sent", "response", "data", "finished"}));
  ASSERT_FALSE(recorder->sentTotals.empty());
  // Totals may repeat but never fall, and the last one equals the whole body.
  EXPECT_TRUE(std::is_sorted(recorder->sentTotals.begin(), recorder->sentTotals.end()));
  EXPECT_EQ(recorder->sentTotals.back(), static_cast<int64_t>(bigBody.size()));
  EXPECT_EQ(recorder->expectedToSend, static_cast<int64_t>(bigBody.size()));
  EXPECT_EQ(recorder->status, 200);
  EXPECT_EQ(recorder->body, "got " + std::to_string(bigBody.size()));
  EXPECT_TRUE(log.last().body == bigBody) << log.last().body.size() << " bytes";
}

TEST_F(HttpConnectionTest, FailuresArriveThroughTheDelegate) {
  struct Case {
    const char* url;
    long code;
  };
  fnd_test::RefusingPort refusing;
  // Kept in a named string because Case stores only the pointer; a temporary would be gone before
  // the loop body uses it.
  std::string refusedUrl = refusing.url("/");
  for (const Case& c : {Case{"gopher://127.0.0.1/", fnd::kURLErrorUnsupportedURL},
                        Case{refusedUrl.c_str(), fnd::kURLErrorCannotConnectToHost}}) {
    SCOPED_TRACE(c.url);
    auto recorder = std::make_shared<Recorder>();
    fnd::HttpRequest r;
    r.url = c.url;
    auto connection = start(r, recorder);
    // Even a URL that can be refused at once must not call back from inside start(), where the
    // caller does not yet hold the connection.
    EXPECT_TRUE(recorder->events.empty());

    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));

    EXPECT_EQ(recorder->events, std::vector<std::string>{"failed"});
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), fnd::kURLErrorDomain);
    EXPECT_EQ(recorder->error->code(), c.code);
    EXPECT_FALSE(recorder->offMainThread);
  }
}

TEST_F(HttpConnectionTest, CancelOrDropBeforeAnyCallbackDeliversNothing) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    auto recorder = std::make_shared<Recorder>();
    auto connection = start(request("GET", "/big"), recorder);
    if (drop) {
      // Releases the only strong reference held by the test, which has to work as a cancel.
      connection.reset();
    } else {
      connection->cancel();
      connection->cancel();  // twice is harmless
      EXPECT_FALSE(connection->isRunning());
    }
    // Silence cannot be waited for directly, so a second transfer is run to its end before the
    // recorder is checked.
    runBarrier();
    EXPECT_TRUE(recorder->events.empty());
  }
}

TEST_F(HttpConnectionTest, CancelInsideACallbackStopsTheRest) {
  auto recorder = std::make_shared<Recorder>();
  recorder->onResponse = [](HttpConnection& c) { c.cancel(); };
  auto connection = start(request("GET", "/big"), recorder);

  // Waits for the first event and not for done, which a cancelled transfer never sets.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !recorder->events.empty(); }, Ms(10000)));
  runBarrier();

  EXPECT_EQ(recorder->events, std::vector<std::string>{"response"});
  connection->start();  // a cancelled connection does not start again
  runBarrier();
  EXPECT_EQ(recorder->events, std::vector<std::string>{"response"});
}

TEST_F(HttpConnectionTest, OwnerDroppingTheConnectionInsideACallbackIsSafe) {
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<HttpConnection> connection;
  // Captures the owner's variable by reference, because the connection is created only after the
  // hook is set. The reset happens while the connection is still making the call, so it has to
  // survive until the callback returns.
  recorder->onData = [&](HttpConnection&) { connection.reset(); };
  connection = start(request("GET", "/big"), recorder);

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return connection == nullptr; }, Ms(10000)));
  runBarrier();

  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data"}));
  // How much had arrived by the first data callback is not fixed, so any size up to the full body
  // is accepted.
  EXPECT_LT(recorder->body.size(), bigBody.size() + 1);
  // Holds even if that first piece was the whole body: no finish is reported after the drop.
  EXPECT_FALSE(recorder->done);
}

TEST_F(HttpConnectionTest, VanishedDelegateCancelsTheTransfer) {
  auto recorder = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> watch = recorder;
  auto connection = start(request("GET", "/big"), recorder);
  recorder.reset();
  // Shows that the connection keeps no strong reference to its delegate.
  ASSERT_TRUE(watch.expired());

  // There is no callback left to wait for; the loop has to run so that the connection can find its
  // delegate gone and stop.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !connection->isRunning(); }, Ms(10000)));
}

TEST_F(HttpConnectionTest, ASlowLoopHoldsTheDownloadBackInsteadOfBufferingIt) {
  auto recorder = std::make_shared<Recorder>();
  auto connection = start(request("GET", "/huge"), recorder);
  // The loop does not run: the transfer must fill the backlog and stop near
  // its limit. Watched until the backlog has held still for half a second
  // past half the limit (a loaded machine may take long to get there); a
  // transfer that is not held back goes on growing past the limit instead.
  size_t peak = 0;
  size_t last = 0;
  int still = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Fifty unchanged samples, 10 ms apart, make the half second; the 30 second limit only keeps a
  // stuck transfer from hanging the test.
  while (still < 50 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = connection->backlogBytes();
    peak = std::max(peak, now);
    // A sample counts only if it equals the previous one and is at least half the limit; any other
    // sets the count back to 0. Without the second condition, the zeros read before the first
    // bytes arrive would pass as a steady backlog.
    still = now == last && now >= HttpConnection::kBacklogLimit / 2 ? still + 1 : 0;
    last = now;
  }
  EXPECT_GE(peak, HttpConnection::kBacklogLimit / 2);
  // Some overshoot is allowed, since data can still be added around the moment the limit is
  // reached.
  EXPECT_LE(peak, HttpConnection::kBacklogLimit + 512 * 1024);

  // Only now does the loop run and empty the backlog, which must let the paused transfer go on to
  // its end with nothing lost.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(20000)));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finished"}));
  ASSERT_EQ(recorder->body.size(), hugeSize);
  EXPECT_EQ(recorder->body[0], 'a');
  // 12 MiB is 192 blocks, so the last byte lies in block 191, and 191 % 26 = 9 gives 'j'. A
  // missing or repeated block would shift the letter or change the size.
  EXPECT_EQ(recorder->body[hugeSize - 1], static_cast<char>('a' + ((hugeSize - 1) / 65536) % 26));
  EXPECT_EQ(connection->backlogBytes(), 0u);
}

class HttpBodyFileTest : public HttpConnectionTest {
 protected:
  // Removing a file that does not exist is no error, which matters for the test that never writes
  // it.
  void TearDown() override { std::filesystem::remove(path); }
  // The process id keeps test runs going on side by side from sharing the file.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("fnd-body-" + std::to_string(::getpid()) + ".bin");
};

TEST_F(HttpBodyFileTest, BodyStreamsFromAFileWithoutAContentType) {
  struct Case {
    bool defaultType;
    size_t size;  // the double refuses large form bodies
    const char* expectedType;
  };
  for (const Case& c : {Case{false, bigBody.size() + 70000, ""}, Case{true, 4000, "application/x-www-form-urlencoded"}}) {
    // The first case takes all 307203 bytes of bigBody and adds 70000 'y'; the second takes 4000
    // 'x' and adds none. The inner condition keeps the unsigned subtraction from wrapping around
    // when the size is smaller.
    std::string contents = bigBody.substr(0, c.size) + std::string(c.size > bigBody.size() ? c.size - bigBody.size() : 0, 'y');
    // The temporary stream is closed at the end of the statement, before the upload reads the
    // file. Truncation matters in the second round, whose contents are shorter.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    auto recorder = std::make_shared<Recorder>();
    fnd::HttpRequest r = request("POST", "/upload");
    r.bodyFile = path;
    // Set on purpose: with bodyFile given, this text must not reach the server or the totals.
    r.body = "ignored";
    r.defaultContentType = c.defaultType;
    auto connection = start(r, recorder);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));
    EXPECT_EQ(recorder->status, 200);
    EXPECT_EQ(recorder->expectedToSend, static_cast<int64_t>(contents.size()));
    ASSERT_FALSE(recorder->sentTotals.empty());
    EXPECT_EQ(recorder->sentTotals.back(), static_cast<int64_t>(contents.size()));
    EXPECT_TRUE(log.last().body == contents) << log.last().body.size() << " bytes";
    EXPECT_EQ(log.last().header("Content-Type"), c.expectedType);
  }
}

TEST_F(HttpBodyFileTest, MissingBodyFileFailsThroughTheDelegate) {
  auto recorder = std::make_shared<Recorder>();
  fnd::HttpRequest r = request("POST", "/upload");
  r.bodyFile = path;  // never written
  auto connection = start(r, recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->done; }, Ms(10000)));
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), fnd::kURLErrorUnknown);
  // The upload handler logged nothing, so no request with an empty body was sent in place of the
  // file.
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
