#include "runloop.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <sstream>
#include <utility>

#include "events.h"
#include "kcl/log.h"
#include "service.h"
#include "sip/builders.h"
#include "sip/refusal.h"
#include "transport.h"
#include "utilities.h"

namespace st_protocol {

namespace {

constexpr const char* kRunloopCtx = "st_protocol_rsip_runloop";
std::atomic<int> g_invite_timeout_ms{sip::TransactionLayer::kDefaultTimeoutMs};
std::atomic<int> g_non_invite_timeout_ms{sip::TransactionLayer::kDefaultTimeoutMs};

}  // namespace

void st_protocol_rsip_runloop::set_transaction_timeouts(int invite_ms, int non_invite_ms) {
  if (invite_ms > 0) g_invite_timeout_ms = invite_ms;
  if (non_invite_ms > 0) g_non_invite_timeout_ms = non_invite_ms;
}
int st_protocol_rsip_runloop::invite_timeout_ms() { return g_invite_timeout_ms; }
int st_protocol_rsip_runloop::non_invite_timeout_ms() { return g_non_invite_timeout_ms; }

sip_method method_number(std::string_view method) {
  static constexpr std::array<std::pair<std::string_view, sip_method>, 15> kMethods = {{
      {"ACK", sip_method::ACK}, {"BYE", sip_method::BYE}, {"CANCEL", sip_method::CANCEL},
      {"INVITE", sip_method::INVITE}, {"NOTIFY", sip_method::NOTIFY}, {"OPTIONS", sip_method::OPTIONS},
      {"REFER", sip_method::REFER}, {"REGISTER", sip_method::REGISTER}, {"SUBSCRIBE", sip_method::SUBSCRIBE},
      {"MESSAGE", sip_method::MESSAGE}, {"INFO", sip_method::INFO}, {"PRACK", sip_method::PRACK},
      {"PUBLISH", sip_method::PUBLISH}, {"SERVICE", sip_method::SERVICE}, {"UPDATE", sip_method::UPDATE},
  }};
  for (const auto& [name, number] : kMethods) {
    if (name == method) return number;
  }
  return sip_method::UNKNOWN;
}

std::pair<std::string, int> forced_destination(const sip::Message& msg) {
  osip_message_t* m = msg.get();
  if (!m || !m->to || !m->to->url) return {"", 0};
  osip_uri_t* uri = m->to->url;
  std::string host = uri->host ? uri->host : "";
  osip_uri_param_t* maddr = nullptr;
  osip_uri_uparam_get_byname(uri, const_cast<char*>("maddr"), &maddr);
  if (maddr && maddr->gvalue) host = maddr->gvalue;
  int port = uri->port ? std::atoi(uri->port) : 0;
  return {host, port};
}

st_protocol_rsip_runloop::st_protocol_rsip_runloop(service* owner) : service_(owner), factory_(&make_engine_transport) {}

st_protocol_rsip_runloop::~st_protocol_rsip_runloop() {
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::~st_protocol_rsip_runloop", "enter, SipUAC=[0x%" PRIxPTR "]",
               reinterpret_cast<uintptr_t>(stack_.get()));
  timer_.reset();
  if (transport_) transport_->close();
  transport_.reset();
  stack_.reset();
}

bool st_protocol_rsip_runloop::start_or_reuse(const login_info& login) {
  if (running_ && stack_ && transport_ && !connection_failed_ && heard_since_register_ &&
      started_user_ == login.user && started_host_ == login.server_address && started_port_ == login.server_port) {
    kcl_log_info(kCategory, "st_protocol_rsip_runloop::start", "%s", "reusing the running stack");
    return false;
  }
  start(login);
  return true;
}

void st_protocol_rsip_runloop::start(const login_info& login) {
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::start", "%s", "starting stack");
  // What waits for the next registration is another user's no more.
  if (login.user != started_user_) after_registration_.clear();
  running_ = true;
  started_user_ = login.user;
  started_host_ = login.server_address;
  started_port_ = login.server_port;
  // A connection replaced here carried every dialog: they end with it.
  close_transport(true);
  dialog_requests_.clear();
  connection_failed_ = false;
  heard_since_register_ = false;
  ++connection_number_;
  registered_ = false;
  parser_.reset();
  stack_ = std::make_unique<sip::TransactionLayer>(sip::TransactionLayer::Callbacks{
      [this](const std::string& bytes, const sip::Message&) {
        if (!transport_) return false;
        transport_->write(bytes, dest_host_, dest_port_);
        return true;
      },
      [this](sip::Message msg, sip::Delivery how) { process_incoming_msg(std::move(msg), how); },
      [this] { report_connection_fail(); },
  });
  if (factory_) transport_ = factory_(service_, login, service_->info().proxy, weak_from_this());
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::start", "%s", "started stack");
}

void st_protocol_rsip_runloop::stop() {
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::stop", "%s", "stopping stack");
  timer_.reset();
  running_ = false;
  close_transport(true);
  parser_.reset();
  stack_.reset();
  dialog_requests_.clear();
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::stop", "%s", "stopped stack");
}

void st_protocol_rsip_runloop::shut_down() {
  timer_.reset();
  running_ = false;
  close_transport(false);
  parser_.reset();
  stack_.reset();
  dialog_requests_.clear();
  after_registration_.clear();
}

void st_protocol_rsip_runloop::send_when_registered(sip::Message msg) {
  if (registered_ && connection_alive()) {
    send(std::move(msg));
    return;
  }
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::send_when_registered", "%s %s waits for the next registration",
               msg.method().c_str(), msg.call_id().c_str());
  after_registration_.push_back(std::move(msg));
}

void st_protocol_rsip_runloop::registered() {
  registered_ = true;
  // Taken out first: each goes out once, whatever sending it leads to.
  std::vector<sip::Message> waiting = std::exchange(after_registration_, {});
  for (auto& msg : waiting) send(std::move(msg));
}

void st_protocol_rsip_runloop::close_transport(bool report) {
  if (!transport_) return;
  transport_->close();
  transport_.reset();
  // A failed connection was reported as such (code 3) when it failed.
  if (!report || connection_failed_) return;
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::close_transport", "%s",
               "closing a live connection; its dialogs end with it");
  if (service_->system()) service_->system()->report(st_protocol_connection_closed, nullptr);
}

void st_protocol_rsip_runloop::process() {
  if (!running_ || !stack_) {
    kcl_log_info(kCategory, "st_protocol_rsip_runloop::process", "%s", "dropping message");
    return;
  }
  stack_->process();
  timer_.reset();
  int64_t next = stack_ ? stack_->next_timer_ms() : -1;
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::process", "Setting process timer to %d", static_cast<int>(next));
  if (next >= 1) {
    int ms = next > INT32_MAX ? INT32_MAX : static_cast<int>(next);
    timer_ = std::make_shared<kcl::sys::timer>(ms, [this] { timer_handler(this); }, false);
  } else if (next == 0) {
    // A timer that is already due runs at once, not at the next traffic.
    post_process_now();
  }
  if (++step_counter_ > 60000 / kProcessPeriodMs) {
    step_counter_ = 0;
    std::string text = statistics_text();
    service* owner = service_;
    owner->post_call([owner, text] {
      if (owner->system()) owner->system()->set_sip_stats(text);
    });
  }
}

void st_protocol_rsip_runloop::post_process_now() {
  static const fsm::event::process_event kProcess;
  service_->get_queue().post(kProcess);
}

void st_protocol_rsip_runloop::timer_handler(void* context) {
  if (!context) {
    kcl_log_error(kCategory, kRunloopCtx, "%s", "failed to cast service handle");
    return;
  }
  static_cast<st_protocol_rsip_runloop*>(context)->post_process_now();
}

void st_protocol_rsip_runloop::report_connection_fail() {
  connection_failed_ = true;
  int32_t zero = 0;
  if (service_->system()) service_->system()->report(3, &zero);
}

void st_protocol_rsip_runloop::send(const sip::Message& original) { send(original.clone()); }

void st_protocol_rsip_runloop::send(sip::Message&& msg) {
  if (!stack_) {
    kcl_log_error(kCategory, "st_protocol_rsip_runloop::send", "%s", "Stack NULL; Dropping message");
    if (msg.is_request()) process_incoming_msg(sip::make_response(msg, 603, "Stack Null"));
    return;
  }
  msg.remove_header("K-Proxy-Info");
  const p2p::proxy_info& proxy = service_->info().proxy;
  static constexpr const char* kTypes[] = {"", "socks_v4", "socks_v5", "https"};
  if (proxy.type >= 1 && proxy.type <= 3) {
    msg.add_header("K-Proxy-Info", "addr=" + proxy.address + ":" + std::to_string(proxy.port) +
                                       "; type=" + kTypes[proxy.type]);
  }
  auto [host, port] = forced_destination(msg);
  dest_host_ = host;
  dest_port_ = port;
  // What the counts need, read before the stack takes the message.
  const bool request = msg.is_request();
  const std::string counted_method = msg.cseq_method();
  const int counted_status = msg.status();
  if (request) {
    int timeout = msg.method() == "INVITE" ? invite_timeout_ms() : non_invite_timeout_ms();
    // A request inside a dialog names the peer's tag in To (an ACK opens no
    // transaction).
    const bool in_dialog = msg.method() != "ACK" && !msg.to_tag().empty();
    const std::pair<std::string, std::string> key{msg.branch(), msg.method()};
    if (in_dialog) dialog_requests_.insert(key);
    if (!stack_->send_request(std::move(msg), timeout) && in_dialog) dialog_requests_.erase(key);
  } else {
    stack_->send_response(std::move(msg));
  }
  process();
  count_sent(request, counted_method, counted_status);
}

void st_protocol_rsip_runloop::process_incoming_data(std::string bytes) {
  if (!running_ || !stack_) {
    kcl_log_info(kCategory, "st_protocol_rsip_runloop::process_incoming_data", "%s", "stale message received\n");
    return;
  }
  if (!parser_) {
    parser_ = std::make_unique<sip::StreamFramer>([this](std::string_view one) { take_framed(one); },
                                                  sip::StreamFramer::kDefaultMaxMessage,
                                                  [this](std::string_view head) { take_oversized(head); });
  }
  if (parser_->failed()) return;  // a broken stream was reported once
  heard_since_register_ = true;
  if (parser_->feed(bytes) == sip::StreamFramer::Status::failed) {
    kcl_log_error(kCategory, "st_protocol_rsip_runloop::data_parser", "received exception name=%s message=%s",
                  "FramingException", "header block past the size limit or malformed framing");
    report_connection_fail();
    return;
  }
  process();
}

// One framed message. A message that does not parse, or a request that
// breaks the rules every request keeps, is that message's problem: the
// framing still holds, so the connection, the registration and the calls
// on it go on. Such a request is answered when it can be, and nothing
// else this side sees it.
void st_protocol_rsip_runloop::take_framed(std::string_view bytes) {
  static constexpr const char* kName = "st_protocol_rsip_runloop::data_parser";
  std::string error;
  auto msg = sip::Message::parse(bytes, &error);
  if (!msg) {
    auto answer = sip::answer_unparsable(bytes);
    kcl_log_error(kCategory, kName, "received exception name=%s message=%s; %s", "ParseException", error.c_str(),
                  answer ? "answered" : "dropped");
    if (answer) send(std::move(*answer));
    return;
  }
  if (msg->is_request()) {
    if (auto fault = sip::request_fault(*msg)) {
      kcl_log_error(kCategory, kName, "refusing %s callid=[%s]: %d %s", msg->method().c_str(),
                    msg->call_id().c_str(), fault->status, fault->reason.c_str());
      // An ACK is never answered, nor a request without a Via to answer by.
      if (msg->method() != "ACK" && osip_list_size(&msg->get()->vias) > 0) {
        send(sip::make_response(*msg, fault->status, fault->reason));
      }
      return;
    }
  }
  if (stack_) stack_->receive(std::move(*msg));
}

// A message past the size limit whose body the framer reads past: the
// framing holds, so only that message is lost. A request is told so (513)
// when its essential lines read; a response is dropped.
void st_protocol_rsip_runloop::take_oversized(std::string_view header_block) {
  auto answer = sip::answer_oversized(header_block);
  kcl_log_error(kCategory, "st_protocol_rsip_runloop::data_parser", "message past the size limit; %s",
                answer ? "answered 513" : "dropped");
  if (answer) send(std::move(*answer));
}

void st_protocol_rsip_runloop::set_connection_tuple(const std::string& host, int port) {
  tuple_host_ = host;
  tuple_port_ = port;
}

st_protocol_rsip_runloop_cb* st_protocol_rsip_runloop::route(const sip::Message& msg) const {
  switch (method_number(msg.is_request() ? msg.method() : msg.cseq_method())) {
    case sip_method::ACK:
    case sip_method::BYE:
    case sip_method::CANCEL:
    case sip_method::INVITE:
    case sip_method::OPTIONS:
    case sip_method::REFER:
    case sip_method::MESSAGE:
    case sip_method::UPDATE:
      return sess_utl_;
    case sip_method::NOTIFY:
    case sip_method::SUBSCRIBE:
      return sub_utl_;
    case sip_method::REGISTER:
      return reg_utl_;
    case sip_method::INFO:
      // The registration is refreshed by INFO, so the answers to it are the
      // registration's; an INFO this side receives comes inside a call.
      if (msg.is_request()) return sess_utl_;
      return reg_utl_;
    default:
      // Any other request gets its answer from the calls: inside one, what
      // its method gets there; outside any, 481.
      return msg.is_request() ? sess_utl_ : nullptr;
  }
}

namespace {

// A response that matches no client transaction answers nothing this side
// is waiting for (a late answer, one of a request already timed out here, a
// retransmission): it is dropped. Only a 2xx to an INVITE goes on, as the
// INVITE's transaction ends at its first 2xx and the call acknowledges a
// repeated one itself.
bool dropped_stray(const sip::Message& msg, sip::Delivery how) {
  if (how != sip::Delivery::stray || !msg.is_response()) return false;
  return msg.cseq_method() != "INVITE" || msg.status() < 200 || msg.status() > 299;
}

}  // namespace

void st_protocol_rsip_runloop::process_incoming_msg(sip::Message msg, sip::Delivery how) {
  if (!msg) return;
  if (how == sip::Delivery::unacknowledged) {
    // Nothing was received: a 2xx this side sent went unacknowledged, and
    // the call it answered ends its dialog.
    st_protocol_rsip_sess_utl* target = sess_utl_;
    if (!target) return;
    auto shared = std::make_shared<sip::Message>(std::move(msg));
    service_->post_call([target, shared] { target->answer_unacknowledged(*shared); });
    return;
  }
  count_received(msg);
  int type = static_cast<int>(method_number(msg.is_request() ? msg.method() : msg.cseq_method()));
  if (dropped_stray(msg, how)) {
    kcl_log_info(kCategory, "st_protocol_rsip_runloop::process_incoming_msg",
                 "dropping response status=%d callid=[%s], type=[%d]: no transaction", msg.status(),
                 msg.call_id().c_str(), type);
    return;
  }
  // Only the stack's own time-out of a request the server answers speaks of
  // the connection; a 408 from the far side, or the time-out of a request
  // inside a dialog (a peer that has gone), ends just that request.
  const bool in_dialog = how != sip::Delivery::stray && ended_dialog_request(msg);
  if (how == sip::Delivery::timeout) {
    if (in_dialog) {
      kcl_log_info(kCategory, "st_protocol_rsip_runloop::process_incoming_msg",
                   "%s timed out inside its dialog callid=[%s]; the connection stands", msg.cseq_method().c_str(),
                   msg.call_id().c_str());
    } else {
      kcl_log_error(kCategory, "st_protocol_rsip_runloop::process_incoming_msg", "%s",
                    "Message timed out; reporting connection failed");
      report_connection_fail();
    }
  }
  kcl_log_info(kCategory, "st_protocol_rsip_runloop::process_incoming_msg", "submitting message callid=[%s], type=[%d]",
               msg.call_id().c_str(), type);
  st_protocol_rsip_runloop_cb* target = route(msg);
  if (!target) return;
  service* owner = service_;
  auto shared = std::make_shared<sip::Message>(std::move(msg));
  owner->post_call([target, shared, owner] { target->process_cb(std::move(*shared), owner); });
}

bool st_protocol_rsip_runloop::ended_dialog_request(const sip::Message& response) {
  if (!response.is_response() || response.status() < 200) return false;
  return dialog_requests_.erase({response.branch(), response.cseq_method()}) != 0;
}

namespace {

int status_key(int status) { return status < 0 || status >= 700 ? 0 : status; }

}  // namespace

void st_protocol_rsip_runloop::count_received(const sip::Message& msg) {
  std::string method = msg.cseq_method();
  if (msg.is_request()) {
    ++counts_.requests_received;
    ++counts_.request_in[method];
  } else {
    ++counts_.responses_received;
    ++counts_.response_in[method][status_key(msg.status())];
  }
}

void st_protocol_rsip_runloop::count_sent(bool request, const std::string& method, int status) {
  if (request) {
    ++counts_.requests_sent;
    ++counts_.request_out[method];
  } else {
    ++counts_.responses_sent;
    ++counts_.response_out[method][status_key(status)];
  }
}

std::string st_protocol_rsip_runloop::statistics_text() const {
  auto get = [](const std::map<std::string, uint64_t>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? uint64_t{0} : it->second;
  };
  auto range = [](const std::map<std::string, std::map<int, uint64_t>>& m, const std::string& k, int lo, int hi) {
    uint64_t n = 0;
    auto it = m.find(k);
    if (it == m.end()) return n;
    for (const auto& [code, count] : it->second) {
      if (code >= lo && code <= hi) n += count;
    }
    return n;
  };
  std::ostringstream out;
  out << "TU summary: 0 TRANSPORT 0 TRANSACTION 0 CLIENTTX 0 SERVERTX 0 TIMERS 0\n";
  out << "Transaction summary: reqi " << counts_.requests_received << " reqo " << counts_.requests_sent << " rspi "
      << counts_.responses_received << " rspo " << counts_.responses_sent << "\n";
  out << "Details:";
  auto both = [&](const char* in, const char* outname, const std::string& m) {
    out << " " << in << " " << get(counts_.request_in, m) << "/S" << range(counts_.response_out, m, 200, 299) << "/F"
        << range(counts_.response_out, m, 300, 699) << " " << outname << " " << get(counts_.request_out, m) << "/S"
        << range(counts_.response_in, m, 200, 299) << "/F" << range(counts_.response_in, m, 300, 699);
  };
  both("INVi", "INVo", "INVITE");
  out << " ACKi " << get(counts_.request_in, "ACK") << " ACKo " << get(counts_.request_out, "ACK");
  both("BYEi", "BYEo", "BYE");
  both("CANi", "CANo", "CANCEL");
  both("REGi", "REGo", "REGISTER");
  both("SUBi", "SUBo", "SUBSCRIBE");
  both("NOTi", "NOTo", "NOTIFY");
  out << "\nRetransmissions: INVx 0 BYEx 0 CANx 0 REGx 0 finx 0 nonx 0 SUBx 0 NOTx 0";
  return out.str();
}

}  // namespace st_protocol
