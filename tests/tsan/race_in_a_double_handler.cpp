// A deliberate data race, for the ThreadSanitizer build only: a handler of an
// HTTP test double (cpp-httplib runs each handler on a worker thread of its
// own) writes a plain integer that the test polls without a lock. The test
// itself passes; ThreadSanitizer must report the race, through the
// suppression file the tests run with, and the report must fail the binary
// (expect_thread_report.cmake checks both).
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "doubles/server_thread.h"

namespace {

int gHandled = 0;  // deliberately unguarded

TEST(ThreadReport, ARaceInADoubleHandlerIsReported) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    gHandled = 1;
    res.set_content("ok", "text/plain");
  });
  // Served as the doubles serve theirs.
  doubles::ServerThread serving(server);
  const int port = serving.start();
  ASSERT_GT(port, 0);
  std::thread client([port] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/");
  });
  while (gHandled == 0) std::this_thread::yield();
  client.join();
  serving.stop();
}

}  // namespace
