// The call utility's records: the record map keyed by Call-ID, the routing of
// received call messages, and the call statistics attached to a BYE.
#include "utilities.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "call_addresses.h"
#include "kcl/callstat.h"
#include "kcl/log.h"
#include "kcl/log_config.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"

namespace {

using st_protocol::kCategory;
namespace calls = st_protocol::calls;

constexpr const char* kCtx = "st_protocol_rsip_sess_utl";

// Timer B and Timer F of every client transaction of the process.
constexpr int kTransactionTimeoutMs = 16000;

}  // namespace

st_protocol_rsip_sess_utl::st_protocol_rsip_sess_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop,
                                                     kcl::sf::service* service)
    : runloop_(std::move(runloop)),
      service_(service),
      allowed_methods_{"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE", "MESSAGE", "OPTIONS"} {
  if (runloop_) runloop_->set_sess_utl(this);
  // Over the one TCP connection nothing is retransmitted; the client
  // transactions keep their 16 s time-out.
  st_protocol_rsip_runloop::set_transaction_timeouts(kTransactionTimeoutMs, kTransactionTimeoutMs);
}

// Handles still alive die with the utility that made them.
st_protocol_rsip_sess_utl::~st_protocol_rsip_sess_utl() {
  for (const void* session : sessions_) delete static_cast<const sip::Message*>(session);
  sessions_.clear();
  call_infos_.clear();
  answered_transactions_.clear();
  callstat_handles_.clear();
  allocations_.clear();
}

std::string st_protocol_rsip_sess_utl::call_info_text(const tag_call_info& info) {
  std::ostringstream out;
  out << "inv=" << (info.inv ? info.inv : static_cast<const void*>(nullptr)) << ";connected=" << info.connected
      << ";seq=" << info.seq << ";terminated=" << info.terminated << ";caller=" << info.caller;
  return out.str();
}

namespace {

// A record's text for an info line of the log; made only when such lines
// are written (a string stream costs more than the lookup it is logged for).
std::string logged_text(const st_protocol_rsip_sess_utl::tag_call_info& info) {
  return kcl::log::enabled(KCL_LOG_INFO) ? st_protocol_rsip_sess_utl::call_info_text(info) : std::string();
}

}  // namespace

void st_protocol_rsip_sess_utl::add_call_info(const sip::Message& msg, const tag_call_info& info) {
  const std::string key = msg.call_id();
  kcl_log_info(kCategory, kCtx, "added map for callid callid=[%s], info=[%s]", key.c_str(),
               logged_text(info).c_str());
  auto [it, added] = call_infos_.emplace(key, info);
  if (added && runloop_) it->second.connection = runloop_->connection_number();
}

bool st_protocol_rsip_sess_utl::update_call_info(const sip::Message& msg, const tag_call_info& info) {
  const std::string key = msg.call_id();
  auto it = call_infos_.find(key);
  if (it == call_infos_.end()) {
    kcl_log_info(kCategory, kCtx, "updated map failed for callid callid=[%s], info=[%s]", key.c_str(),
                 logged_text(info).c_str());
    return false;
  }
  it->second = info;
  kcl_log_info(kCategory, kCtx, "updated map for callid callid=[%s], info=[%s]", key.c_str(),
               logged_text(info).c_str());
  return true;
}

const st_protocol_rsip_sess_utl::tag_call_info* st_protocol_rsip_sess_utl::find_call_info(const std::string& key) const {
  auto it = call_infos_.find(key);
  if (it == call_infos_.end()) {
    kcl_log_info(kCategory, kCtx, "match not found callid=[%s]", key.c_str());
    return nullptr;
  }
  kcl_log_info(kCategory, kCtx, "match found callid=[%s], info=[%s]", key.c_str(), logged_text(it->second).c_str());
  return &it->second;
}

bool st_protocol_rsip_sess_utl::get_call_info(const std::string& key, tag_call_info& info) const {
  const tag_call_info* found = find_call_info(key);
  if (!found) return false;
  info = *found;
  return true;
}

bool st_protocol_rsip_sess_utl::get_call_info(const sip::Message& msg, tag_call_info& info) const {
  return get_call_info(msg.call_id(), info);
}

void st_protocol_rsip_sess_utl::remove_call_info(const std::string& key) {
  call_infos_.erase(key);
  kcl_log_info(kCategory, kCtx, "removed from map callid=[%s]", key.c_str());
}

void st_protocol_rsip_sess_utl::remove_call_info(const sip::Message& msg) { remove_call_info(msg.call_id()); }

void st_protocol_rsip_sess_utl::set_callstat_handle(tag_service_handle* handle, void* session,
                                                    tag_service_handle* callstat) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::set_callstat_handle";
  kcl_log_info(kCategory, kName, "Call=[%p]", session);
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (!owner || !owner->system()) {
    kcl_log_info(kCategory, kName, "invalid service handle Call=[%p]", session);
    return;
  }
  kcl_log_info(kCategory, kName, "username=%s", owner->system()->login().user.c_str());
  if (!session) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  callstat_handles_[session] = callstat;
}

bool st_protocol_rsip_sess_utl::add_call_stats(sip::Message& msg, void* session) const {
  auto it = callstat_handles_.find(session);
  if (it == callstat_handles_.end() || !it->second) {
    kcl_log_error(kCategory, kCtx, "%s", "Couldn't find stats handle in map ***error adding callstats");
    return false;
  }
  kcl::string text;
  callstat_get_summary(it->second, text);
  const std::string value(text.c_str());
  msg.add_extension_header("K-Call-Stats", value);
  kcl_log_info(kCategory, kCtx, "Added callstats=%s", value.c_str());
  return true;
}

void st_protocol_rsip_sess_utl::process_cb(sip::Message msg, kcl::sf::service* service) {
  kcl_log_info(kCategory, kCtx, "%s", "recd message");
  if (!msg) return;
  if (!service) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** service handle cast failed");
    return;
  }
  route(msg);
}

bool st_protocol_rsip_sess_utl::in_call(const sip::Message& msg, const tag_call_info& info,
                                        const std::string& method) const {
  if (method == "CANCEL") {
    // A CANCEL belongs to the transaction of the INVITE it cancels: the one
    // this side received, with the same top Via branch and From tag.
    if (info.caller || !live_session(info.inv)) return false;
    const sip::Message& invite = *message_of(info.inv);
    return invite && msg.branch() == invite.branch() && msg.from_tag() == invite.from_tag();
  }
  // Any other request belongs to the call's dialog: To names this side's
  // tag, From the peer's (no tag from a peer that never sends one). Before
  // an outgoing call is answered its dialogs are the early ones, one for
  // each fork that answered provisionally with its tag.
  const std::string local = st_protocol::calls::tag_of(info.local_addr);
  if (local.empty() || msg.to_tag() != local) return false;
  const std::string from = msg.from_tag();
  if (info.caller && !info.answer) {
    return !from.empty() && std::find(info.early_tags.begin(), info.early_tags.end(), from) != info.early_tags.end();
  }
  return from == st_protocol::calls::tag_of(info.remote_addr);
}

void st_protocol_rsip_sess_utl::answer_with_allow(const sip::Message& msg, int status, const char* reason) {
  sip::Message response = sip::make_response(msg, status, reason ? reason : "");
  if (!response) return;
  calls::set_allow(response, allowed_methods_);
  send(std::move(response));
}

void st_protocol_rsip_sess_utl::refuse_pending_offer(const sip::Message& msg, bool crossed) {
  sip::Message response = crossed ? sip::make_response(msg, 491, "Request Pending")
                                  : sip::make_response(msg, 500, "Server Internal Error");
  if (!response) return;
  if (!crossed) response.add_header("Retry-After", std::to_string(std::random_device{}() % 11));
  calls::set_allow(response, allowed_methods_);
  send(std::move(response));
}

void st_protocol_rsip_sess_utl::answer_other_method(const sip::Message& msg, const std::string& method) {
  if (method == "INFO") {
    // Nothing in a call is carried by INFO: it is accepted and ignored, so
    // the peer's transaction ends instead of timing out.
    send(sip::make_response(msg, 200));
  } else if (method == "OPTIONS") {
    sip::Message response = sip::make_response(msg, 200);
    if (!response) return;
    calls::set_allow(response, allowed_methods_);
    calls::add_supported_timer(response);
    response.add_header("Accept", "application/sdp");
    send(std::move(response));
  } else if (method == "SUBSCRIBE" || method == "NOTIFY") {
    // No event package is taken inside a call.
    send(sip::make_response(msg, 489));
  } else if (method == "REFER" || method == "PRACK" || method == "REGISTER" || method == "PUBLISH") {
    // Known methods a call does not take (no transfer, no reliable
    // provisional answers): refused, the call going on.
    answer_with_allow(msg, 405);
  } else {
    answer_with_allow(msg, 501);
  }
  kcl_log_info(kCategory, kCtx, "answered %s inside the call Call-ID=[%s]", method.c_str(), msg.call_id().c_str());
}

void st_protocol_rsip_sess_utl::refuse_outside_call(const sip::Message& msg, const std::string& method) {
  kcl_log_error(kCategory, kCtx, "no call or transaction for %s Call-ID=[%s]; refused", method.c_str(),
                msg.call_id().c_str());
  // An ACK is never answered.
  if (method == "ACK") return;
  sip::Message refusal = sip::make_response(msg, 481);
  if (refusal) send(std::move(refusal));
}

void st_protocol_rsip_sess_utl::route(sip::Message& msg) {
  const bool request = msg.is_request();
  const std::string method = request ? msg.method() : msg.cseq_method();
  const int number = static_cast<int>(st_protocol::method_number(method));
  auto it = call_infos_.find(msg.call_id());
  if (it != call_infos_.end()) {
    const tag_call_info& info = it->second;
    void* session = info.inv;
    if (request) {
      kcl_log_info(kCategory, kCtx, "recd message = %d Call=[%p]", number, session);
      // An INVITE outside any dialog reusing the call's Call-ID: a copy of
      // the INVITE this side received is its transaction's; any other (this
      // side's own INVITE come back, or one merged from another path) is
      // refused as a loop.
      if (method == "INVITE" && msg.to_tag().empty()) {
        const sip::Message* received = info.caller ? nullptr : message_of(session);
        const bool copy = received && *received && msg.branch() == received->branch() &&
                          msg.from_tag() == received->from_tag() && msg.cseq() == received->cseq();
        if (!copy) answer_with_allow(msg, 482);
        return;
      }
      // Only the call's two parties act on it: a request under its Call-ID
      // from anyone else changes nothing.
      if (!in_call(msg, info, method)) {
        refuse_outside_call(msg, method);
        return;
      }
      // A request below the peer's last number is out of order: refused,
      // the call kept. ACK and CANCEL carry their INVITE's number.
      if (method != "ACK" && method != "CANCEL") {
        if (info.remote_seq && msg.cseq() < *info.remote_seq) {
          kcl_log_error(kCategory, kCtx, "%s CSeq %u below the peer's last %u; refused Call=[%p]", method.c_str(),
                        msg.cseq(), *info.remote_seq, session);
          answer_with_allow(msg, 500, "Out of Order");
          return;
        }
        it->second.remote_seq = msg.cseq();
      }
      // Before the call's answer its dialog is an early one: on the calling
      // side this side's offer waits for the callee's answer, on the called
      // side the caller's offer waits for this side's.
      const bool early = info.caller ? !info.answer : !info.answered;
      if (method == "ACK") {
        if (info.connected) handleReInviteAck(msg, session);
        else handleInviteAck(msg, session);
      } else if (method == "BYE") {
        handleBye(msg, session);
      } else if (method == "CANCEL") {
        handleCancel(msg, session);
      } else if (method == "MESSAGE") {
        handleMessage(msg, session);
      } else if (early && (method == "INVITE" || (method == "UPDATE" && msg.body_count() != 0))) {
        // A new offer meets the INVITE's, still unanswered.
        refuse_pending_offer(msg, info.caller);
      } else if (early && method == "UPDATE") {
        // No session timer runs before the answer: a refresh changes nothing.
        answer_in_dialog(msg, session);
      } else if (method == "UPDATE") {
        handleUpdate(msg, session);
      } else if (method == "INVITE") {
        if (info.seq != 0) handleReInvite(msg, session);
      } else {
        answer_other_method(msg, method);
      }
      return;
    }
    kcl_log_info(kCategory, kCtx, "recd response for message = %d Call=[%p]", number, session);
    if (method == "INVITE") {
      // The answers to the call's own INVITE (its copies and other forks'
      // included) go to it however far the call got.
      const bool first = info.caller && message_of(session)->cseq() == msg.cseq();
      if (info.connected && !first) handleReInviteResponse(msg, session);
      else handleInviteResponse(msg, session);
    } else if (method == "MESSAGE") {
      handleMessageResponse(msg, session);
    } else if (method == "UPDATE") {
      handleUpdateResponse(msg, session);
    } else if (method == "BYE" || method == "CANCEL") {
      kcl_log_info(kCategory, method == "BYE" ? "st_protocol_rsip_sess_utl::handleByeResponse"
                                              : "st_protocol_rsip_sess_utl::handleCancelResponse",
                   "entering function Call=[%p]", session);
    }
    return;
  }
  // An INVITE naming a dialog (a To tag) that is not here is no new call.
  if (request && method == "INVITE" && msg.to_tag().empty()) {
    kcl_log_info(kCategory, kCtx, "%s", "Incoming invite");
    handleInInvite(msg);
    return;
  }
  auto allocation = allocations_.find(msg.call_id());
  if (!request && allocation != allocations_.end()) {
    kcl_log_info(kCategory, kCtx, "%s", "Allocate response");
    handleAllocateResponse(msg, allocation->second);
    return;
  }
  kcl_log_error(kCategory, kCtx, "%s", "***error*** couldnt find session service handle dropping message ");
  // A request of a call that does not exist is refused, so its sender is not
  // left waiting for its own time-out.
  if (request) refuse_outside_call(msg, method);
}

st_protocol::system* st_protocol_rsip_sess_utl::owner_system() const {
  auto* owner = dynamic_cast<st_protocol::service*>(service_);
  return owner ? owner->system() : nullptr;
}

void st_protocol_rsip_sess_utl::report(int code, void* data) const {
  if (st_protocol::system* sys = owner_system()) sys->report(code, data);
}

st_protocol::system* st_protocol_rsip_sess_utl::checked(tag_service_handle* handle, void* session,
                                                         const char* context, bool blank) const {
  kcl_log_info(kCategory, context, blank ? " Call=[%p]" : "Call=[%p]", session);
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (!owner || !owner->system()) {
    kcl_log_info(kCategory, context, "invalid service handle Call=[%p]", session);
    return nullptr;
  }
  kcl_log_info(kCategory, context, "username=%s", owner->system()->login().user.c_str());
  // Only handles made here are followed: anything else is not dereferenced.
  if (!live_session(session)) {
    kcl_log_info(kCategory, context, "invalid session handle Call=[%p]", session);
    return nullptr;
  }
  return owner->system();
}

void st_protocol_rsip_sess_utl::send(const sip::Message& msg) {
  if (runloop_ && msg) runloop_->send(msg);
}

void st_protocol_rsip_sess_utl::send(sip::Message&& msg) {
  if (runloop_ && msg) runloop_->send(std::move(msg));
}
