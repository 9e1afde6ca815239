// The SIP run loop: drives the SIP stack on the signalling machine's thread.
// It owns the stack (transactions) and its one transport; frames received
// bytes into messages; routes what the stack delivers to the registration,
// subscription or call utility; sends what the utilities build (with the
// proxy header); re-arms one process timer after every step; counts messages
// and stores a statistics text as call statistic 701 every 241st step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kcl/sf/service.h"
#include "kcl/sys/timer.h"
#include "p2p/types.h"
#include "st_protocol/records.h"
#include "sip/framer.h"
#include "sip/message.h"
#include "sip/transactions.h"

class st_protocol_rsip_reg_utl;
class st_protocol_rsip_sub_utl;
class st_protocol_rsip_sess_utl;
class st_protocol_rsip_runloop_cb;

namespace st_protocol {

class service;

// Where the stack's bytes go: the transport over one engine connection, or a
// test double.
class sip_transport {
 public:
  virtual ~sip_transport() = default;
  // Writes one message. `host`/`port` are the forced destination; the single
  // connection takes every message whatever it says.
  virtual void write(const std::string& bytes, const std::string& host, int port) = 0;
  // Closes the connection; no callback comes after it returns.
  virtual void close() = 0;
};

class st_protocol_rsip_runloop;
using transport_factory = std::function<std::unique_ptr<sip_transport>(
    service* owner, const login_info& login, const p2p::proxy_info& proxy, std::weak_ptr<st_protocol_rsip_runloop> runloop)>;

// The stack's method numbering, used for routing.
enum class sip_method : int {
  UNKNOWN = 0, ACK, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, REGISTER, SUBSCRIBE, RESPONSE, MESSAGE, INFO,
  PRACK, PUBLISH, SERVICE, UPDATE,
};
sip_method method_number(std::string_view method);

// Message counts, by CSeq method.
struct message_counts {
  uint64_t requests_received = 0;
  uint64_t requests_sent = 0;
  uint64_t responses_received = 0;
  uint64_t responses_sent = 0;
  std::map<std::string, uint64_t> request_in, request_out;
  std::map<std::string, std::map<int, uint64_t>> response_in, response_out;  // method -> status -> count
};

class st_protocol_rsip_runloop : public std::enable_shared_from_this<st_protocol_rsip_runloop> {
 public:
  static constexpr int kProcessPeriodMs = 250;

  explicit st_protocol_rsip_runloop(service* owner);
  virtual ~st_protocol_rsip_runloop();
  st_protocol_rsip_runloop(const st_protocol_rsip_runloop&) = delete;
  st_protocol_rsip_runloop& operator=(const st_protocol_rsip_runloop&) = delete;

  void set_reg_utl(st_protocol_rsip_reg_utl* utl) { reg_utl_ = utl; }
  void set_sub_utl(st_protocol_rsip_sub_utl* utl) { sub_utl_ = utl; }
  void set_sess_utl(st_protocol_rsip_sess_utl* utl) { sess_utl_ = utl; }
  st_protocol_rsip_sess_utl* sess_utl() const { return sess_utl_; }

  // Client transaction time-outs of every stack in the process: Timer B for
  // INVITE, Timer F for every other request.
  static void set_transaction_timeouts(int invite_ms, int non_invite_ms);
  static int invite_timeout_ms();
  static int non_invite_timeout_ms();

  void start(const login_info& login);
  // Starts the stack unless it already talks to this login's server for the
  // same user over a connection that has neither failed nor gone silent: a
  // connection is reused while the server answered something since the
  // last register_sent(). True when a new stack (and connection) began.
  bool start_or_reuse(const login_info& login);
  // A REGISTER went out: until the server answers, the connection is not
  // known to be alive.
  void register_sent() { heard_since_register_ = false; }
  // Stops the stack and closes its connection; a connection that had not
  // failed is reported closed (code 34), as its dialogs end with it.
  void stop();
  // The same for the owner going away: nothing is reported.
  void shut_down();
  virtual void process();
  // The caller keeps its message; a copy is sent.
  void send(const sip::Message& msg);
  // The message, which the caller owns, is handed over and sent without a copy.
  void send(sip::Message&& msg);
  void process_incoming_data(std::string bytes);
  void set_connection_tuple(const std::string& host, int port);
  // A message from the stack: `how` tells a received one (matched or
  // stray) from the stack's own time-out. The time-out of a request sent
  // inside a dialog ends that request alone; any other (the REGISTER, the
  // registration's INFO, a new call's INVITE, a CANCEL, which the server
  // itself answers) is reported as the connection lost.
  void process_incoming_msg(sip::Message msg, sip::Delivery how = sip::Delivery::transaction);
  // The process timer's callback: posts one process_event.
  static void timer_handler(void* context);
  // A failure of the connection or the stack: code 3 to the callbacks.
  void report_connection_fail();

  // The running connection's number: a new one for every start(), so that a
  // dialog can tell whether it still has the connection it began on.
  uint64_t connection_number() const { return connection_number_; }
  // Whether the running connection still carries messages: started and not
  // failed.
  bool connection_alive() const { return running_ && stack_ && transport_ && !connection_failed_; }
  // A request for a dialog whose connection was lost (its BYE): it goes out
  // once, over the running connection, as soon as the server has registered
  // this side on it (at once when it has). It outlasts a stop (the
  // registration stops the stack of a failed connection before it logs in
  // again); a start for another user, or the owner going away, drops it.
  void send_when_registered(sip::Message msg);
  // The server accepted a REGISTER on the running connection: what waited
  // for it is sent.
  void registered();
  size_t waiting_for_registration() const { return after_registration_.size(); }
  // Requests sent inside a dialog whose transaction is still open.
  size_t open_dialog_requests() const { return dialog_requests_.size(); }

  std::string statistics_text() const;
  const message_counts& counts() const { return counts_; }
  bool running() const { return running_; }
  bool timer_armed() const { return timer_ != nullptr; }
  const std::string& connection_host() const { return tuple_host_; }

  // Test seam: how start() makes its transport (default: the engine's).
  void set_transport_factory(transport_factory factory) { factory_ = std::move(factory); }

 private:
  // Hands one framed message to the stack, or answers or drops it.
  void take_framed(std::string_view bytes);
  // Answers or drops a message past the size limit, of which only the
  // header block was kept.
  void take_oversized(std::string_view header_block);
  void count_received(const sip::Message& msg);
  // Forgets the transaction a final response (or the stack's time-out)
  // ends; true when its request was one sent inside a dialog.
  bool ended_dialog_request(const sip::Message& final_response);
  void count_sent(bool request, const std::string& method, int status);
  st_protocol_rsip_runloop_cb* route(const sip::Message& msg) const;
  void post_process_now();
  // Closes the transport; code 34 when `report` and it had not failed.
  void close_transport(bool report);

  service* service_;
  st_protocol_rsip_reg_utl* reg_utl_ = nullptr;
  st_protocol_rsip_sub_utl* sub_utl_ = nullptr;
  st_protocol_rsip_sess_utl* sess_utl_ = nullptr;
  bool running_ = false;
  std::unique_ptr<sip::TransactionLayer> stack_;
  std::unique_ptr<sip::StreamFramer> parser_;
  std::unique_ptr<sip_transport> transport_;
  transport_factory factory_;
  std::string tuple_host_;
  int tuple_port_ = 0;
  int step_counter_ = 0;
  std::shared_ptr<kcl::sys::timer> timer_;
  message_counts counts_;
  std::string dest_host_;
  int dest_port_ = 0;
  // What the running stack was started for, and how its connection fares.
  std::string started_user_, started_host_;
  int started_port_ = 0;
  bool connection_failed_ = false;
  bool heard_since_register_ = false;
  uint64_t connection_number_ = 0;
  bool registered_ = false;  // on the running connection
  // The open client transactions of requests sent inside a dialog (their To
  // carries the peer's tag), by top Via branch and method: the peer, not the
  // server, answers them, so a peer that has gone lets them time out on a
  // sound connection. Each leaves at its final answer or time-out; all go
  // with the stack.
  std::set<std::pair<std::string, std::string>> dialog_requests_;
  std::vector<sip::Message> after_registration_;
};

// The forced destination of a message: the To URI's maddr parameter when
// present, else its host; the To URI's port.
std::pair<std::string, int> forced_destination(const sip::Message& msg);

}  // namespace st_protocol
