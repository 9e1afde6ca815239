// The registration utility: REGISTER, its digest answer, the refresh INFO and
// the unregistering REGISTER, and the registration codes their responses give.
#include "utilities.h"

#include "bodies.h"
#include "kcl/log.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"
#include "sip/digest.h"

namespace {

using st_protocol::kCategory;

// Timer B and Timer F of every client transaction of the process.
constexpr int kTransactionTimeoutMs = 16000;

// Slots of the system's stored messages.
constexpr int kStoredRegister = 0;
// Filled by process_cb on a 401 and read by auth_response, which has nothing to answer until then.
constexpr int kStoredChallenge = 1;
// Holds the one INFO that refresh builds on its first call and sends again, renumbered, on later
// calls.
constexpr int kStoredInfo = 2;

// The system behind a handle, or null (logged).
st_protocol::system* system_of(tag_service_handle* handle, const char* context) {
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (!owner || !owner->system()) {
    kcl_log_error(kCategory, context, "%s", "***error**** service handle cast failed");
    return nullptr;
  }
  kcl_log_info(kCategory, context, "ServiceHandle=%p", static_cast<void*>(handle));
  return owner->system();
}

void entering(const char* context) { kcl_log_info(kCategory, context, "%s", "entering function"); }

// Why a REGISTER failed, from its final status.
int32_t fail_reason(int status) {
  // process_cb handles 401 before it asks for a reason, so that status never reaches this switch.
  // A 486 gives unavailable, while a 500 or a 603 falls to other.
  switch (status) {
    case 408:
      return st_register_fail_timeout;
    case 480:
    case 486:
    case 503:
    case 504:
      return st_register_fail_unavailable;
    case 403:
      return st_register_fail_forbidden;
    default:
      return st_register_fail_other;
  }
}

// The nonce of the first WWW-Authenticate between double quotes; null when
// the response has no WWW-Authenticate.
std::optional<std::string> quoted_nonce(const sip::Message& msg) {
  osip_www_authenticate_t* auth = nullptr;
  if (osip_message_get_www_authenticate(msg.get(), 0, &auth) < 0 || !auth) return std::nullopt;
  const char* raw = osip_www_authenticate_get_nonce(auth);
  // A challenge without a nonce still gives a value, a bare pair of quotes. Null is kept for a
  // missing header, which process_cb reports as a failure.
  std::string nonce = raw ? raw : "";
  // The size test keeps a lone quote character from passing as both the opening and the closing
  // one.
  if (nonce.size() >= 2 && nonce.front() == '"' && nonce.back() == '"') return nonce;
  return "\"" + nonce + "\"";
}

// Both parts are cloned before the target is touched, so a failed clone leaves the target as it
// was. The target then owns its copies, independent of the source.
bool replace_to_and_uri(sip::Message& target, const sip::Message& source) {
  osip_message_t* dst = target.get();
  osip_message_t* src = source.get();
  if (!dst || !src || !src->to || !src->req_uri) return false;
  osip_to_t* to = nullptr;
  osip_uri_t* uri = nullptr;
  if (osip_to_clone(src->to, &to) != 0) return false;
  if (osip_uri_clone(src->req_uri, &uri) != 0) {
    osip_to_free(to);
    return false;
  }
  osip_to_free(dst->to);
  dst->to = to;
  osip_uri_free(dst->req_uri);
  dst->req_uri = uri;
  // osip keeps the serialized text of a message, so it must be told that fields were changed
  // directly, or the old To and URI could still go out.
  osip_message_force_update(dst);
  return true;
}

std::string host_port(const st_protocol::login_info& login) {
  return login.server_address + ":" + std::to_string(login.server_port);
}

}  // namespace

st_protocol_rsip_reg_utl::st_protocol_rsip_reg_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop,
                                                   kcl::sf::service* service)
    : runloop_(std::move(runloop)), service_(service) {
  // The run loop's route returns this object for REGISTER messages and for INFO answers, and the
  // calls it posts carry a bare pointer, so this object must still exist when they run.
  if (runloop_) runloop_->set_reg_utl(this);
  // These limits are process-wide, not per run loop. The run loop reads them at each request it
  // sends, so they hold for calls and subscriptions too.
  st_protocol_rsip_runloop::set_transaction_timeouts(kTransactionTimeoutMs, kTransactionTimeoutMs);
}

sip::Message st_protocol_rsip_reg_utl::create_register_message(const st_protocol::login_info& login) {
  const std::string server = host_port(login);
  sip::RequestSpec spec;
  spec.method = "REGISTER";
  spec.request_uri = "sip:" + server + ";transport=tcp";
  spec.to = "<sip:" + login.user + "@" + server + ";transport=tcp>";
  spec.from = "<sip:" + login.user + "@" + server + ">";
  spec.contact = "<sip:" + login.user + "@127.0.0.1:" + std::to_string(login.server_port) + ";transport=tcp>";
  // Each new REGISTER gets its own Call-ID, which is also the key under which handles_ finds the
  // service for an answer.
  spec.call_id = st_protocol::generate_uuid();
  // The prefix is the fixed start that SIP requires of a Via branch, marking it as a unique
  // transaction id.
  spec.branch = "z9hG4bK-" + st_protocol::generate_uuid();
  sip::Message msg = sip::make_request(spec);
  // The empty message is handed back as it is, and reg sends nothing when it gets one.
  if (!msg) {
    kcl_log_error(kCategory, "st_protocol_rsip_reg_utl::create_register_message", "%s",
                  "***error*** login information does not make a valid address");
    return msg;
  }
  // Clamped before the cast, so a lifetime of 3000000000 becomes 2147483647 instead of a negative
  // number.
  msg.set_expires(static_cast<int>(login.expires > INT32_MAX ? INT32_MAX : login.expires));
  msg.set_user_agent(st_protocol::kUserAgent);
  kcl_log_info(kCategory, "st_protocol_rsip_reg_utl::create_register_message", "created register message callid=%s",
               msg.call_id().c_str());
  return msg;
}

void st_protocol_rsip_reg_utl::add_handle(const sip::Message& msg, tag_service_handle* handle) {
  std::string id = msg.call_id();
  kcl_log_info(kCategory, "st_protocol_rsip_reg_utl::add_handle", "callId=%s service_handle=%p", id.c_str(),
               static_cast<void*>(handle));
  handles_.emplace(std::move(id), handle);
}

// The handle is written only when the Call-ID is known; on false the caller's value is unchanged.
bool st_protocol_rsip_reg_utl::get_handle(const sip::Message& msg, tag_service_handle*& handle) const {
  std::string id = msg.call_id();
  kcl_log_info(kCategory, "st_protocol_rsip_reg_utl::get_handle", "callId=%s", id.c_str());
  auto it = handles_.find(id);
  if (it == handles_.end()) return false;
  handle = it->second;
  return true;
}

void st_protocol_rsip_reg_utl::remove_handle(const sip::Message& msg) { handles_.erase(msg.call_id()); }

// Only checks and logs the handle. The login and the parameters are not used here, and the
// connection is opened by reg.
void st_protocol_rsip_reg_utl::create(tag_service_handle* handle, st_protocol::login_info, rmp::custom_params) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::create";
  entering(kCtx);
  system_of(handle, kCtx);
}

void st_protocol_rsip_reg_utl::reg(tag_service_handle* handle, st_protocol::login_info login,
                                   rmp::custom_params custom) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::reg";
  entering(kCtx);
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys || !runloop_) return;
  // Re-registrations to the same server keep the connection (and the address
  // the registrar bound to it); a new server, user or a failed or silent
  // connection gets a new one.
  runloop_->start_or_reuse(login);
  // The login is moved only after start_or_reuse has compared it with the running connection.
  // Everything later, from the message to the digest answer, reads this stored copy.
  sys->login() = std::move(login);
  sip::Message msg = create_register_message(sys->login());
  if (!msg) return;
  // Added before the copy is stored, so the REGISTER that unreg sends again carries them as well.
  st_protocol::add_custom_params(msg, custom);
  sip::Message& stored = sys->stored_message(kStoredRegister);
  // The old Call-ID is read from the slot, so this must come before the slot is overwritten. A
  // late answer to the replaced REGISTER then finds no handle and process_cb drops it.
  if (stored) remove_handle(stored);
  add_handle(msg, handle);
  stored = msg.clone();
  runloop_->register_sent();
  runloop_->send(msg);
  kcl_log_info(kCategory, kCtx, "%s", "Sent Register message");
}

void st_protocol_rsip_reg_utl::auth_response(tag_service_handle* handle, st_protocol::auth_response auth) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::auth_response";
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys || !runloop_) return;
  kcl_log_info(kCategory, kCtx, "username=%s", sys->login().user.c_str());
  sip::Message& stored = sys->stored_message(kStoredRegister);
  const sip::Message& challenge_msg = sys->stored_message(kStoredChallenge);
  std::optional<sip::DigestChallenge> challenge;
  if (challenge_msg) challenge = sip::digest_challenge(challenge_msg);
  // Both are needed: a REGISTER sent by reg, and a stored 401 from which a digest challenge could
  // be read.
  if (!stored || !challenge) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** no challenged register to answer");
    return;
  }
  // The number is raised on the stored REGISTER, not just on the copy, so that the next answer or
  // unreg counts on from it. If the first REGISTER had CSeq 1, this one has 2 and a following
  // unreg 3.
  stored.bump_cseq();
  sip::Message copy = stored.clone();
  // The answer is a transaction of its own; with the old branch it would look like a
  // retransmission of the challenged request.
  copy.new_branch("-");
  // The credentials come from the login that reg stored; the auth argument supplies only custom
  // parameters. They go on the copy, so the stored REGISTER stays without an authorization.
  if (!sip::add_authorization(copy, *challenge, sys->login().user, sys->login().password)) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** could not add the authorization");
    return;
  }
  for (const auto& header : copy.extension_headers()) {
    kcl_log_info(kCategory, kCtx, "removed Header %s", header.name.c_str());
  }
  // Clears the extension headers copied from the stored REGISTER before this answer's own
  // parameters go in. Swapping the two steps would risk removing the new ones.
  copy.remove_extension_headers();
  st_protocol::add_custom_params(copy, auth);
  runloop_->send(copy);
  kcl_log_info(kCategory, kCtx, "%s", "Sent Register message with authorization");
}

// The first call builds an INFO with its own Call-ID, and later calls reuse it. Its To has no tag,
// so the run loop counts it as outside any dialog: a time-out marks the connection failed, and the
// next reg opens a new one.
void st_protocol_rsip_reg_utl::refresh(tag_service_handle* handle) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::refresh";
  entering(kCtx);
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys || !runloop_) return;
  kcl_log_info(kCategory, kCtx, "username=%s", sys->login().user.c_str());
  const sip::Message& stored = sys->stored_message(kStoredRegister);
  if (!stored) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** no register to refresh");
    return;
  }
  sip::Message& info = sys->stored_message(kStoredInfo);
  if (info) {
    // The run loop takes the destination host and port from To, so copying it from the latest
    // REGISTER makes the INFO follow a change of server.
    replace_to_and_uri(info, stored);
    info.bump_cseq();
    info.new_branch("-");
  } else {
    const std::string server = host_port(sys->login());
    sip::RequestSpec spec;
    spec.method = "INFO";
    spec.request_uri = stored.request_uri();
    spec.to = "<sip:" + sys->login().user + "@" + server + ";transport=tcp>";
    spec.from = "<sip:" + sys->login().user + "@" + server + ">";
    spec.call_id = st_protocol::generate_uuid();
    sip::Message built = sip::make_request(spec);
    if (!built || !replace_to_and_uri(built, stored)) {
      kcl_log_error(kCategory, kCtx, "%s", "***error*** could not build the refresh");
      return;
    }
    // Needed only once, as later refreshes keep this Call-ID. Without the entry process_cb would
    // drop the answers.
    add_handle(built, handle);
    // The slot is filled only once the INFO is complete, so after a failed build the next refresh
    // starts afresh.
    info = std::move(built);
  }
  runloop_->send(info);
  kcl_log_info(kCategory, kCtx, "%s", "Sent Register refresh INFO message");
}

void st_protocol_rsip_reg_utl::keepalive(tag_service_handle* handle) {
  entering("st_protocol_rsip_reg_utl::keepalive");
  refresh(handle);
}

// Sends the stored REGISTER again under the same Call-ID, so the handle entry made by reg still
// matches the answer. It carries no authorization, so the server may challenge it.
void st_protocol_rsip_reg_utl::unreg(tag_service_handle* handle) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::unreg";
  entering(kCtx);
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys || !runloop_) return;
  kcl_log_info(kCategory, kCtx, "username=%s", sys->login().user.c_str());
  sip::Message& stored = sys->stored_message(kStoredRegister);
  if (!stored) {
    kcl_log_error(kCategory, kCtx, "%s", "***error*** no register to undo");
    return;
  }
  stored.bump_cseq();
  // This zero in the stored message is also how process_cb knows that an unregistration is under
  // way, until the next reg replaces the message.
  stored.set_expires(0);
  stored.new_branch("-");
  runloop_->send(stored);
  kcl_log_info(kCategory, kCtx, "%s", "unregister message");
}

// Sends no unregistering REGISTER. Stopping the run loop closes the connection, and a live one is
// reported as closed.
void st_protocol_rsip_reg_utl::destroy(tag_service_handle* handle) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::destroy";
  entering(kCtx);
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys || !runloop_) return;
  kcl_log_info(kCategory, kCtx, "username=%s", sys->login().user.c_str());
  runloop_->stop();
}

// Runs as a call posted by the run loop. The Call-ID leads to the handle, the handle to the
// system, and the CSeq method with the stored Expires decides which code is reported.
void st_protocol_rsip_reg_utl::process_cb(sip::Message msg, kcl::sf::service*) {
  static constexpr const char* kCtx = "st_protocol_rsip_reg_utl::process_cb";
  kcl_log_info(kCategory, kCtx, "%s", "Received register response");
  if (!msg || !msg.is_response()) return;
  const int status = msg.status();
  kcl_log_info(kCategory, kCtx, " Received register response code=%d", status);
  tag_service_handle* handle = nullptr;
  if (!get_handle(msg, handle)) {
    kcl_log_error(kCategory, kCtx, "%s", " ***error*** couldnt find service handle dropping message ");
    return;
  }
  st_protocol::system* sys = system_of(handle, kCtx);
  if (!sys) return;
  // A provisional answer only says the request is on its way.
  if (status < 200) return;

  const std::string method = msg.cseq_method();
  const bool is_register = method == "REGISTER";
  const sip::Message& stored = sys->stored_message(kStoredRegister);
  // Judged from the request, not from the answer. A missing Expires counts as -1, thus as
  // registering, while a reg with a lifetime of 0 counts as unregistering.
  const bool unregistering = stored && stored.expires().value_or(-1) == 0;

  if (status <= 299) {
    if (is_register && !unregistering) {
      kcl_log_info(kCategory, kCtx, "%s", "Register response success");
      rmp::custom_params custom;
      st_protocol::extract_custom_params(msg, custom);
      st_register_result result;
      result.registered = 1;
      result.local_address = st_protocol::view_of(sys->local_ip());
      result.server_port = sys->login().server_port;
      custom.to_custom_params(result.custom);
      sys->report(st_protocol_register_ok, &result);
      // Called after the success is reported, because it sends the messages that were waiting for
      // the registration.
      if (runloop_) runloop_->registered();
    } else if (is_register) {
      kcl_log_info(kCategory, kCtx, "%s", "UnRegister response success");
      // The entry goes only on success; after a failed unregistration it stays, so the answer to
      // another try is still matched.
      remove_handle(msg);
      sys->report(st_protocol_unregister_ok, nullptr);
    } else if (method == "INFO") {
      kcl_log_info(kCategory, kCtx, "%s", "INFO response success");
    }
    return;
  }
  // Tested before the method, so a challenged unregistration or INFO takes this path too. A 407
  // does not: for a registering REGISTER it ends as a failure with reason other.
  if (status == 401) {
    kcl_log_info(kCategory, kCtx, "%s", "Register response auth required");
    if (auto nonce = quoted_nonce(msg)) {
      // Stored before the report, since auth_response reads the challenge from this slot.
      sys->stored_message(kStoredChallenge) = msg.clone();
      tag_pod_string text = st_protocol::view_of(*nonce);
      sys->report(st_protocol_register_auhenticating, &text);
    } else {
      st_register_failure failure;
      sys->report(st_protocol_register_fail, &failure);
    }
    return;
  }
  // Whatever the log text says, this covers every final status from 300 up except 401, so a 500 to
  // the INFO also reports a failed connection.
  if (method == "INFO") {
    kcl_log_error(kCategory, kCtx, "%s", "INFO timed out");
    int32_t zero = 0;
    sys->report(st_protocol_register_connection_fail, &zero);
  } else if (is_register && !unregistering) {
    kcl_log_info(kCategory, kCtx, "%s", "Register response failure");
    rmp::custom_params custom;
    st_protocol::extract_custom_params(msg, custom);
    st_register_failure failure;
    failure.reason = fail_reason(status);
    // A missing or negative Retry-After becomes 0. A 503 with Retry-After 30 is reported as
    // unavailable with 30.
    failure.retry_after = std::max(0, msg.retry_after().value_or(0));
    custom.to_custom_params(failure.custom);
    sys->report(st_protocol_register_fail, &failure);
  } else if (is_register) {
    kcl_log_info(kCategory, kCtx, "%s", "UnRegister response failure");
    sys->report(st_protocol_unregister_fail, nullptr);
  }
}
