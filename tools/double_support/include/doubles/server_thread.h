// Serves a cpp-httplib server (plain or TLS) on 127.0.0.1 with an ephemeral
// port on a thread of its own, from start() until stop() or destruction. A
// suspended server refuses connections and keeps its port until restart().
//
// Under ThreadSanitizer the first start in a process first has a throwaway
// server parse one request (see warmUpRequestParsing below).
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define DOUBLES_WARM_UP_REQUEST_PARSING 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOUBLES_WARM_UP_REQUEST_PARSING 1
#endif
#endif

#ifdef DOUBLES_WARM_UP_REQUEST_PARSING
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#endif

namespace doubles {

#ifdef DOUBLES_WARM_UP_REQUEST_PARSING
// cpp-httplib checks each request's method against a set it builds the first
// time any server of the process parses a request, and its other workers
// later read that set behind the compiler's guard for the static. The library
// is not instrumented, so ThreadSanitizer sees neither the guard's load nor
// its store: a worker that reads its request while the worker that built the
// set is still in its first handler (no socket write in between) is reported
// as racing with the set's construction, although the guard orders the two.
// No symbol of the library can name those accesses (they are in its unnamed
// string helpers), and a line naming the library would hide the handlers'
// races too. So, once a process, a throwaway server answers one request
// before any double serves: the worker that builds the set then writes its
// answer, which this thread reads, and ThreadSanitizer orders every later
// socket read (so every later parse) after the set is built. The answer is
// chunked and ends, as the file relay's downloads do: the end of a chunked
// answer is written from a string the library builds, the same way, the
// first time any of its answers ends.
inline void warmUpRequestParsing() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    server.Get("/warm-up", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("ok", 2);
        sink.done();
        return true;
      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    std::thread listening([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "GET /warm-up HTTP/1.1\r\nConnection: close\r\n\r\n";
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[256];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
    }
    if (fd >= 0) close(fd);
    server.stop();
    listening.join();
  });
}
#endif

class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server) : server_(server) {}
  ~ServerThread() {
    stop();
    release();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Binds 127.0.0.1 on `preferred` while it is free (else, or when 0, on an
  // ephemeral port) and starts serving. Returns the port, or 0 when nothing
  // could be bound.
  int start(int preferred = 0) {
    if (preferred > 0 && preferred < 65536) {
      // The server shares its port through SO_REUSEPORT, so its own bind
      // would join another server of this user on that port: a port that
      // something listens on is left to it. Otherwise a socket bound with
      // sharing (which passes over the closed connections of an earlier
      // server on the port, TIME_WAIT) holds the port until the server is
      // bound beside it.
      const int held = listenedOn(preferred) ? -1 : holdFree(preferred);
      if (held >= 0) {
        const int port = bindAndServe(preferred);
        ::close(held);
        if (port > 0) return port;
      }
    }
    return bindAndServe(0);
  }

  // Stops serving but keeps the port: connections are refused, and no other
  // socket (another test's server or a client's ephemeral port) can take it
  // before restart(). A socket that is bound but does not listen holds the
  // port; it is bound beside the listening one (both share the port through
  // SO_REUSEPORT, which the server sets on its own), so the port is never
  // free in between.
  void suspend() {
    if (port_ > 0 && reserved_ < 0) reserved_ = reserve(port_);
    stop();
  }

  // Serves again on the port of the last start (a suspended service coming
  // back), then lets the reservation go. Returns the port, or 0 when it could
  // not be bound.
  int restart() {
    stop();
    const int port = port_ > 0 ? bindAndServe(port_) : 0;
    if (port > 0) release();
    return port;
  }

  // Stops serving and joins the thread; safe to call twice.
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }

 private:
  static int reserve(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // A reservation of a port nothing listens on (checked once it is held).
  static int holdFree(int port) {
    const int fd = reserve(port);
    if (fd >= 0 && listenedOn(port)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Whether a TCP socket listens on the port of 127.0.0.1 or of every
  // address (the kernel's table of IPv4 sockets).
  static bool listenedOn(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
      const std::string address = local.substr(0, local.size() - 5);
      if (address == "0100007F" || address == "00000000") return true;
    }
    return false;
  }
  void release() {
    if (reserved_ >= 0) ::close(reserved_);
    reserved_ = -1;
  }

  int bindAndServe(int port) {
#ifdef DOUBLES_WARM_UP_REQUEST_PARSING
    warmUpRequestParsing();
#endif
    // One request per connection, so that stopping never waits for an idle
    // keep-alive connection to time out.
    server_.set_keep_alive_max_count(1);
    if (port > 0) {
      if (!server_.bind_to_port("127.0.0.1", port)) return 0;
      port_ = port;
    } else {
      port_ = server_.bind_to_any_port("127.0.0.1");
    }
    if (port_ <= 0) return port_ = 0;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop has begun, so wait for it
    // (it begins at once: a start-up handshake, not a delay).
    while (!server_.is_running()) std::this_thread::yield();
    return port_;
  }

  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
  int reserved_ = -1;  // the socket holding the port while suspended
};

}  // namespace doubles
