// The SIP transport over one connection of the connection engine: direct, or
// through a SOCKS v4, SOCKS v5 or HTTP CONNECT proxy. The stack sees a
// reliable TCP transport at 127.0.0.1:5061; every message goes to the one
// connection. Bytes written before the connection is made wait in order and
// go out when it is; the rest of a short write follows when the socket takes
// it. Received bytes and failures (code 3) reach the signalling thread as
// posted calls, never a callback on the network thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/timer_slot.h"
#include "runloop.h"

namespace st_protocol {

// Bytes waiting to be sent, oldest first, with the unsent rest of a message.
class outbound_queue {
 public:
  // Takes bytes, returns how many it took: 0 when it would block, below 0 on a failure.
  using send_fn = std::function<int(const char* data, int length)>;

  void push(std::string bytes);
  // Sends as much as the socket takes; false on a failure (what is left stays).
  bool flush(const send_fn& send);
  bool empty() const { return items_.empty(); }
  size_t pending_bytes() const;

 private:
  std::deque<std::string> items_;
  size_t offset_ = 0;  // bytes of the front item already sent
};

// A message as it may be logged: values of K-Cookie, Authorization and
// Proxy-Authorization replaced by "***".
std::string redact_for_log(std::string_view message);
// "***" for a non-empty secret, "" otherwise.
std::string mask_secret(const std::string& secret);

class rsip_connection : public p2p::P2PCETimer, public p2p::IP2PCEGenericCB {
 public:
  static constexpr int kReadSize = 4096;

  rsip_connection(service* owner, std::weak_ptr<st_protocol_rsip_runloop> runloop);
  ~rsip_connection() override;
  rsip_connection(const rsip_connection&) = delete;
  rsip_connection& operator=(const rsip_connection&) = delete;

  // Stores where to connect and arms a 10 ms timer that builds the socket.
  bool connect(const p2p::proxy_info& proxy, const std::string& address, uint16_t port);
  void on_timer_event() override;
  void processEvent(p2p::IP2PCEGenericCB* source, int event) override;
  // Sends now when connected, else queues; returns the bytes sent now.
  int write(const char* data, int count);
  // Stops the socket and the network thread; nothing is reported afterwards.
  void close();
  bool connected() const;

 private:
  void handle_data();
  void handle_connected();
  // Sends what is queued and arms the retry timer when some is left.
  void flush();
  // The same under lock_: returns the retry timer to arm once lock_ is
  // released (null when nothing is left or the connection failed).
  std::shared_ptr<p2p::P2PCETimerSlot> flush_locked();
  void report_failure();

  service* service_;
  std::weak_ptr<st_protocol_rsip_runloop> runloop_;
  std::shared_ptr<p2p::P2PCENetManager> manager_;
  std::shared_ptr<p2p::P2PCESocketImp_NSPR> socket_;
  std::shared_ptr<p2p::P2PCETimerSlot> retry_;
  p2p::proxy_info proxy_;
  std::string address_;
  uint16_t port_ = 0;
  char buffer_[kReadSize];
  // Taken inside the network manager's callbacks, which run under the
  // manager's lock: so nothing that takes the manager's lock (arming or
  // stopping a timer, releasing a socket) runs while lock_ is held.
  mutable std::recursive_mutex lock_;
  outbound_queue pending_;
  bool connected_ = false;
  bool closed_ = false;
};

class rsip_transport : public sip_transport {
 public:
  rsip_transport(service* owner, const std::string& address, uint16_t port, const p2p::proxy_info& proxy,
                 std::weak_ptr<st_protocol_rsip_runloop> runloop);
  ~rsip_transport() override;
  void write(const std::string& bytes, const std::string& host, int port) override;
  void close() override;
  bool finished() const { return finished_; }

 private:
  std::shared_ptr<rsip_connection> connection_;
  bool finished_ = false;
};

std::unique_ptr<sip_transport> make_engine_transport(service* owner, const login_info& login, const p2p::proxy_info& proxy,
                                                     std::weak_ptr<st_protocol_rsip_runloop> runloop);

}  // namespace st_protocol
