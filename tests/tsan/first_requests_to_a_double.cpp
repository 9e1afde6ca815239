// For the ThreadSanitizer build only, in a process of its own: the first
// requests a fresh test double serves arrive together, as when a program
// signs in and asks several services at once. cpp-httplib checks a request's
// method against a set it builds on first use, behind a guard its
// uninstrumented code reads without ThreadSanitizer seeing it; a worker
// thread that parses a request while another one's first request is still in
// its handler must still not be reported (the binary fails on any report).
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/server_thread.h"

namespace {

// A plain HTTP/1.1 GET over a socket of its own; returns the status line.
std::string getStatusLine(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[512];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST(FirstRequests, ArrivingTogetherAtAFreshDoubleAreNotReported) {
  // Each handler waits until all requests are inside the server, so every
  // worker parses its request while the others' are in flight.
  constexpr int kRequests = 4;
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  httplib::Server server;
  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    ++inside;
    arrived.notify_all();
    arrived.wait(lock, [&] { return inside == kRequests; });
    response.set_content("ok", "text/plain");
  });
  doubles::ServerThread serving(server);
  const int port = serving.start();
  ASSERT_GT(port, 0);

  std::vector<std::string> statusLines(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&statusLines, i, port] { statusLines[static_cast<size_t>(i)] = getStatusLine(port); });
  }
  for (auto& client : clients) client.join();
  serving.stop();
  for (const auto& line : statusLines) EXPECT_EQ(line, "HTTP/1.1 200 OK");
}

}  // namespace
